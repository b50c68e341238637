#!/usr/bin/env bash
# The core and the window as two processes, each beside a floor measured in
# the same run, and the keep-alive rhythm while windows come and go. Prints
# every figure and ratio beside its target with ✓ or ✗, and exits with 1 when
# any is ✗ (2 for a wrong call, 3 when a run could not be made).
#
#   bench/corewindow/measure.sh [build-dir] [--duration S] [--settle S]
#                               [--phase S] [--floors DIR]
#
# build-dir   where the program and the simulator are taken from (default
#             build): src/app/varnac3 and tools/devsim/varnac3-devsim.
# --floors    the folder holding varnac3-floor and varnac3-headlessfloor
#             (default build-dir/bench/program).
# --duration  seconds the measured runs last (default 60); memory is read at
#             the end.
# --settle    seconds after launch before CPU time and keep-alives are counted
#             (default 10), so that start-up work is left out.
# --phase     seconds of each phase of the rhythm run (default 30).
#
# Every run has its own home, run folder, simulator and, where it uses one,
# its own session bus (dbus-daemon on a socket in the run's folder), side by
# side:
#   floor-core     the headless floor: links Qt Core, Network, SerialPort and
#                  DBus, owns a name on its bus, and does the core's wire work
#                  (open the port, write ~U, read the answer, close, every 3 s)
#   core           varnac3 --headless on its bus, settings at their defaults
#                  (the port only): resident <= 1.3, anonymous <= 2.0 and CPU
#                  with children <= 1.5 times the floor
#   core-checks    the same with the checks on (pings 127.0.0.1, watches a
#                  process of ours): memory against the same targets; its CPU
#                  is shown beside the floor's, which starts no ping or ps
#   floor-window   a bare Qt Quick Controls 2 Material window, offscreen
#   window         varnac3 started as from the launcher, offscreen, shown,
#                  checks off: it starts its core on its bus and attaches;
#                  the window process alone: CPU <= 0.1 % of a core, resident
#                  <= 1.3 times the window floor
#   single         the same start with no session bus: the window runs its
#                  core in its own process, as one process did before; the
#                  window and its core together are set beside it (no target)
#   rhythm         varnac3 --headless on its bus as the user unit runs it, and
#                  a window attached; then that window ended (SIGTERM); then
#                  another window attached and killed (SIGKILL). For each
#                  phase, the intervals between keep-alives as the simulator
#                  logged them, the one across the event included: median
#                  within a millisecond (the log's resolution) of 3.000 s,
#                  worst within 0.2 s. The core a window started is timed
#                  too, while its window runs and after it was killed.
#
# Nothing leaves the machine: the update check is not due and its feed is on
# loopback, and the only address pinged is 127.0.0.1. Runs share the CPU with
# each other and with whatever else runs: repeat a run before trusting a miss.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../common.sh
source "$here/../common.sh"

build=build
floors=""
duration=60
settle=10
phase=30
while [ $# -gt 0 ]; do
  case "$1" in
    --duration) duration=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --phase) phase=$2; shift 2 ;;
    --floors) floors=$2; shift 2 ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
[ "$duration" -gt "$settle" ] || { echo "--duration must exceed --settle" >&2; exit 2; }
[ "$phase" -ge 12 ] || { echo "--phase must be at least 12 s" >&2; exit 2; }
floors=${floors:-$build/bench/program}

prog="$build/src/app/varnac3"
sim="$build/tools/devsim/varnac3-devsim"
floor="$floors/varnac3-floor"
hfloor="$floors/varnac3-headlessfloor"
for f in "$prog" "$sim" "$floor" "$hfloor"; do
  [ -x "$f" ] || { echo "$f is missing: build the project first" >&2; exit 3; }
done
for t in dbus-daemon dbus-send; do
  command -v "$t" >/dev/null || { echo "$t is missing: the core and its window meet on a session bus" >&2; exit 3; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  local p b
  # A core a window started is no child of ours: ended by its id, asked of
  # its bus while the bus still runs.
  for b in "${!busAddr[@]}"; do
    p=$(bus_owner "$b" || true)
    [ -z "$p" ] || corePid[$b]=$p
  done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${corePid[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
declare -A pid simPort simLog busAddr launched corePid stampLog homeOf
trap cleanup EXIT

fail() { echo "$*" >&2; exit 3; }

make_dir() {
  mkdir -p "$work/$1/home/.config/Halberk" "$work/$1/home/.local/state" "$work/$1/run"
  chmod 700 "$work/$1/run"
}

# start_bus NAME: a session bus of the run's own; its address lands in busAddr[NAME].
start_bus() {
  local dir="$work/$1" addr="" _
  dbus-daemon --session --nofork --print-address=1 --address="unix:path=$dir/bus" >"$dir/bus.addr" 2>"$dir/bus.err" &
  pids+=($!)
  for _ in $(seq 100); do addr=$(head -n 1 "$dir/bus.addr" 2>/dev/null || true); [ -n "$addr" ] && break; sleep 0.1; done
  [ -n "$addr" ] || fail "the session bus of $1 did not start: $(cat "$dir/bus.err")"
  busAddr[$1]=$addr
}

# start_sim NAME: a simulator of its own; its port lands in simPort[NAME].
start_sim() {
  local dir="$work/$1" port="" _
  "$sim" --link "$dir/ttyWDG" >"$dir/sim.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do port=$(head -n 1 "$dir/sim.log" 2>/dev/null || true); [ -n "$port" ] && break; sleep 0.1; done
  [ -n "$port" ] || fail "the simulator of $1 did not start: $(cat "$dir/sim.log")"
  simPort[$1]=$port
  simLog[$1]="$dir/sim.log"
}

# The environment of run NAME on PLATFORM (headless|offscreen), with its bus
# when it has one and none at all otherwise.
run_env() {
  local name=$1 platform=$2 dir="$work/${homeOf[$1]:-$1}"
  echo -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY -u QT_QPA_PLATFORM -u QT_QUICK_BACKEND -u DBUS_SESSION_BUS_ADDRESS
  echo HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share" \
    XDG_CACHE_HOME="$dir/home/.cache" XDG_STATE_HOME="$dir/home/.local/state" XDG_RUNTIME_DIR="$dir/run"
  [ -z "${busAddr[$name]:-}" ] || echo DBUS_SESSION_BUS_ADDRESS="${busAddr[$name]}"
  [ -z "${simPort[$name]:-}" ] || echo VARNAC3_EXTRA_PORTS="${simPort[$name]}"
  # A log line for every frame a window renders, counted beside its CPU.
  [ "$platform" = headless ] ||
    echo QT_QPA_PLATFORM="$platform" QT_QUICK_BACKEND=software \
      QT_LOGGING_RULES="qt.scenegraph.time.renderloop.debug=true"
}

# write_settings NAME CHECKS(off|on): the port; the checks when on; and the
# update check kept on this machine (not due, and on loopback if it were).
write_settings() {
  {
    echo "[General]"
    echo "port=${simPort[$1]}"
    echo "visible=true"
    if [ "$2" = on ]; then
      echo "monitoron=true"
      echo "monitor=benchwatched"
      echo "[ping]"
      echo "on=true"
      echo "url=127.0.0.1"
    fi
    echo "[Update]"
    echo "URL=https://127.0.0.1:9/appcast.json"
    echo "[Updates]"
    echo "LastCheck=$(date '+%Y.%m.%d %H:%M:%S')"
  } >"$work/$1/home/.config/Halberk/Varnacle3.conf"
}

# launch NAME PLATFORM COMMAND...: runs COMMAND in run NAME's environment.
launch() {
  local name=$1 platform=$2
  shift 2
  launched[$name]=$EPOCHREALTIME
  # shellcheck disable=SC2046
  env $(run_env "$name" "$platform") "$@" > >(stamp >"$work/$name/out.log") 2>&1 &
  pid[$name]=$!
  pids+=($!)
  stampLog[$name]="$work/$name/out.log"
}

# start_program NAME PLATFORM BUS(bus|nobus) CHECKS(off|on) [ARGS...]
start_program() {
  local name=$1 platform=$2 bus=$3 checks=$4
  shift 4
  make_dir "$name"
  [ "$bus" = nobus ] || start_bus "$name"
  start_sim "$name"
  write_settings "$name" "$checks"
  launch "$name" "$platform" "$prog" "$@"
}

# The process that owns the core's name on run NAME's bus, or nothing.
bus_owner() {
  dbus-send --bus="${busAddr[$1]}" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.halberk.varnac3 2>/dev/null |
    awk '/uint32/{print $2}'
}

frames() { grep -c 'Frame rendered' "${stampLog[$1]}" || true; }
# Whether process PID holds a connection to run NAME's bus: a window that
# attached to its core does.
on_bus() {
  local name
  for name in $(dbus-send --bus="${busAddr[$1]}" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
                  org.freedesktop.DBus.ListNames | awk -F'"' '/string ":/{print $2}'); do
    [ "$(dbus-send --bus="${busAddr[$1]}" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
           org.freedesktop.DBus.GetConnectionUnixProcessID "string:$name" 2>/dev/null | awk '/uint32/{print $2}')" = "$2" ] &&
      return 0
  done
  return 1
}
# A window of the rhythm run must have attached to the unit's core, not
# started a core of its own.
attached() {
  on_bus rhythm "${pid[$1]}" || { echo "$1 is not on the bus of the rhythm run:" >&2; tail -n 20 "${stampLog[$1]}" >&2; exit 3; }
  [ "$(bus_owner rhythm)" = "$rhythmCore" ] || { echo "the core of the rhythm run lost its name on the bus" >&2; exit 3; }
}

# Lines the simulator of run NAME has logged so far.
simlines() { wc -l <"${simLog[$1]}"; }

alive() { kill -0 "$1" 2>/dev/null; }
ended_early() { echo "$1 ended early:" >&2; tail -n 20 "$2" >&2; exit 3; }

# -- the runs ---------------------------------------------------------------

cp /bin/sleep "$work/benchwatched"
"$work/benchwatched" 1000000 &
pids+=($!)

make_dir floor-core
start_bus floor-core
start_sim floor-core
launch floor-core headless "$hfloor" "${simPort[floor-core]}"
start_program core headless bus off --headless
start_program core-checks headless bus on --headless
make_dir floor-window
launch floor-window offscreen "$floor"
start_program window offscreen bus off
start_program single offscreen nobus off
start_program rhythm headless bus off --headless
rhythmCore=${pid[rhythm]}
rhythmLog=${stampLog[rhythm]}
measured=(floor-core core core-checks floor-window window single)

# The rhythm run's windows: attached, ended, attached again and killed.
make_dir rhythm-w1
make_dir rhythm-w2
for w in rhythm-w1 rhythm-w2; do
  busAddr[$w]=${busAddr[rhythm]}
  simPort[$w]=${simPort[rhythm]}
  # One home and run folder for the core and its windows, as for one user.
  homeOf[$w]=rhythm
done
launch rhythm-w1 offscreen "$prog"
declare -A mark
mark[attached]=0
rhythmStart=${launched[rhythm]}

# The watch starts no process between readings (a process started every half
# second would cost the measured programs cache misses the idle floors never
# pay), but for the bus look-ups until the window's core is found.
mkfifo "$work/nap"
exec {nap}<>"$work/nap"
declare -A cpu0 cpu1 ticks0 ticks1 child0 child1 at0 at1 memEnd sim0 sim1 frames0 frames1 maps
rstate=attached
wstate=running
while :; do
  pending=0
  now=${EPOCHREALTIME//[!0-9]/}
  if [ -z "${corePid[window]:-}" ]; then
    p=$(bus_owner window || true)
    if [ -n "$p" ]; then
      corePid[window]=$p
      # Counted as a run of its own, from the window's launch.
      pid[window-core]=$p
      launched[window-core]=${launched[window]}
      stampLog[window-core]=${stampLog[window]}
      simLog[window-core]=${simLog[window]}
      measured+=(window-core)
    elif [ $(( (now - ${launched[window]//[!0-9]/}) / 1000000 )) -ge "$settle" ]; then
      echo "the window found no core on its bus within $settle s:" >&2
      tail -n 20 "${stampLog[window]}" >&2
      exit 3
    fi
  fi
  for n in "${measured[@]}"; do
    [ -n "${cpu1[$n]:-}" ] || alive "${pid[$n]}" || ended_early "$n" "${stampLog[$n]}"
    age=$(( (now - ${launched[$n]//[!0-9]/}) / 1000000 ))
    if [ -z "${cpu0[$n]:-}" ] && [ "$age" -ge "$settle" ]; then
      read -r "cpu0[$n]" "ticks0[$n]" "child0[$n]" < <(cpu_times "${pid[$n]}")
      at0[$n]=$EPOCHREALTIME
      frames0[$n]=$(frames "$n")
      [ -z "${simLog[$n]:-}" ] || sim0[$n]=$(simlines "$n")
    fi
    if [ -z "${cpu1[$n]:-}" ] && [ "$age" -ge "$duration" ]; then
      read -r "cpu1[$n]" "ticks1[$n]" "child1[$n]" < <(cpu_times "${pid[$n]}")
      at1[$n]=$EPOCHREALTIME
      frames1[$n]=$(frames "$n")
      [ -z "${simLog[$n]:-}" ] || sim1[$n]=$(simlines "$n")
      memEnd[$n]=$(status_memory "${pid[$n]}")
      maps[$n]=$(grep -oE '(libQt5(Gui|Qml|Quick|Widgets|SerialPort)|libvarnac3window)[^/ ]*$' "/proc/${pid[$n]}/maps" | sort -u | tr '\n' ' ' || true)
    fi
    [ -n "${cpu1[$n]:-}" ] || pending=1
  done

  # Once measured, the window that started its core is killed: the core
  # goes on feeding.
  case $wstate in
    running)
      if [ -n "${cpu1[window]:-}" ] && [ -n "${cpu1[window-core]:-}" ]; then
        on_bus window "${pid[window]}" || fail "the window is not on its bus: $(tail -n 20 "${stampLog[window]}")"
        mark[windowKilled]=$(simlines window)
        wkilled=${EPOCHREALTIME//[!0-9]/}
        kill -KILL "${pid[window]}"
        { wait "${pid[window]}"; } 2>/dev/null || true
        wstate=killed
      fi ;;
    killed)
      alive "${corePid[window]}" || ended_early "the core the window started, after the window was killed" "${stampLog[window]}"
      if [ $(( (now - wkilled) / 1000000 )) -ge "$phase" ]; then
        mark[windowKilledEnd]=$(simlines window)
        wstate=finished
      fi ;;
  esac
  [ "$wstate" = finished ] || pending=1

  # The rhythm run, phase by phase.
  alive "$rhythmCore" || ended_early "the core of the rhythm run" "$rhythmLog"
  age=$(( (now - ${rhythmStart//[!0-9]/}) / 1000000 ))
  case $rstate in
    attached)
      [ "${mark[attached]}" != 0 ] || [ "$age" -lt "$settle" ] || mark[attached]=$(simlines rhythm)
      alive "${pid[rhythm-w1]}" || ended_early "the first window of the rhythm run" "${stampLog[rhythm-w1]}"
      if [ "$age" -ge $(( settle + phase )) ]; then
        attached rhythm-w1
        mark[detached]=$(simlines rhythm)
        kill -TERM "${pid[rhythm-w1]}"
        rstate=detached
      fi ;;
    detached)
      if [ "$age" -ge $(( settle + 2 * phase )) ]; then
        mark[detachedEnd]=$(simlines rhythm)
        alive "${pid[rhythm-w1]}" && { echo "the first window did not end on SIGTERM" >&2; exit 3; }
        launch rhythm-w2 offscreen "$prog"
        rstate=attaching
      fi ;;
    attaching)
      # Killed once it has attached and drawn for a while, in the middle of a
      # tick's interval as much as at any other time.
      alive "${pid[rhythm-w2]}" || ended_early "the second window of the rhythm run" "${stampLog[rhythm-w2]}"
      if [ "$age" -ge $(( settle + 2 * phase + 10 )) ]; then
        attached rhythm-w2
        mark[killed]=$(simlines rhythm)
        kill -KILL "${pid[rhythm-w2]}"
        # Reaped here, so that the shell does not report the kill.
        { wait "${pid[rhythm-w2]}"; } 2>/dev/null || true
        rstate=killed
      fi ;;
    killed)
      if [ "$age" -ge $(( settle + 3 * phase + 10 )) ]; then
        mark[killedEnd]=$(simlines rhythm)
        rstate=finished
      fi ;;
  esac
  [ "$rstate" = finished ] || pending=1
  [ $pending -eq 1 ] || break
  read -rt 0.5 -u "$nap" || true
done

# -- the figures ------------------------------------------------------------

# CPU of run NAME over its counted window, per cent of one core: own (exact),
# own in clock ticks, own with the children it waited for.
cpu_of() {
  local n=$1 own ticks children
  own=$(ns_share $(( cpu1[$n] - cpu0[$n] )) "${at0[$n]}" "${at1[$n]}")
  ticks=$(tick_share $(( ticks1[$n] - ticks0[$n] )) "${at0[$n]}" "${at1[$n]}")
  children=$(tick_share $(( child1[$n] - child0[$n] )) "${at0[$n]}" "${at1[$n]}")
  echo "$own $ticks $(awk -v a="$own" -v b="$children" 'BEGIN{printf "%.3f", a + b}')"
}
# row LABEL VALUE BASE TARGET(or -) UNIT [BASE-NAME]: a figure beside what it
# is held against (the floor unless named) and the ratio.
row() {
  local r verdict=""
  r=$(ratio "$2" "$3")
  [ "$4" = - ] && verdict="(no target)" || verdict="(target <= $4) $(judge "$r" "<=" "$4")"
  printf '  %-22s %9s %-4s %-5s %9s %-4s ratio %5s  %s\n' "$1" "$2" "$5" "${6:-floor}" "$3" "$5" "$r" "$verdict"
}
kb_row() { row "$1" "$(mib "$2")" "$(mib "$3")" "$4" MiB; }

# The window's libraries must stay out of a core.
window_libraries() {
  local libs
  libs=$(tr ' ' '\n' <<<"${maps[$1]}" | { grep -v SerialPort || true; } | tr '\n' ' ' | sed 's/ *$//')
  if [ -z "$libs" ]; then echo "  window libraries mapped: none ✓"; else echo "  window libraries mapped: $libs ✗"; fi
}

report() {
  local fR fA pR pA fCpu fTicks fAll cOwn cTicks cAll
  echo "Figures measured from ${settle} s to ${duration} s after each launch, memory at ${duration} s;"
  echo "CPU in per cent of one core (own exact; own in clock ticks; own with the children waited for)."
  echo
  read -r fR fA <<<"${memEnd[floor-core]}"
  read -r fCpu fTicks fAll <<<"$(cpu_of floor-core)"
  echo "== the core: varnac3 --headless on a session bus, beside the headless floor"
  echo "  floor-core             CPU $fCpu % ($fTicks; $fAll)"
  for n in core core-checks; do
    read -r pR pA <<<"${memEnd[$n]}"
    read -r cOwn cTicks cAll <<<"$(cpu_of "$n")"
    echo "  $n: CPU $cOwn % ($cTicks; $cAll)"
    kb_row "resident" "$pR" "$fR" 1.3
    kb_row "anonymous" "$pA" "$fA" 2.0
    if [ "$n" = core ]; then
      row "CPU with children" "$cAll" "$fAll" 1.5 %
      window_libraries core
    else
      # The floor starts no ping or ps: no like work to hold these against.
      row "CPU own" "$cOwn" "$fCpu" - %
      row "CPU with ping, ps" "$cAll" "$fAll" - %
    fi
  done

  echo "== the window process: started as from the launcher, offscreen, shown, checks off, its core apart"
  read -r fR fA <<<"${memEnd[floor-window]}"
  read -r pR pA <<<"${memEnd[window]}"
  read -r fCpu fTicks fAll <<<"$(cpu_of floor-window)"
  read -r cOwn cTicks cAll <<<"$(cpu_of window)"
  kb_row "resident" "$pR" "$fR" 1.3
  kb_row "anonymous" "$pA" "$fA" -
  printf '  %-22s %9s %%    (target <= 0.1) %s   floor %s %%\n' "CPU own" "$cOwn" "$(judge "$cOwn" "<=" 0.1)" "$fCpu"
  echo "  (own in clock ticks: $cTicks %; the floor's: $fTicks %)"
  echo "  frames rendered while counted: window $(( ${frames1[window]} - ${frames0[window]} )), floor $(( ${frames1[floor-window]} - ${frames0[floor-window]} ))"

  echo "== the window and its core together, beside one process (the same start without a session bus)"
  local wR wA cR cA sR sA wCpu cCpu sCpu
  read -r wR wA <<<"${memEnd[window]}"
  read -r cR cA <<<"${memEnd[window-core]}"
  read -r sR sA <<<"${memEnd[single]}"
  wCpu=$(cpu_of window | awk '{print $1}')
  cCpu=$(cpu_of window-core | awk '{print $1}')
  sCpu=$(cpu_of single | awk '{print $1}')
  echo "  window $(mib "$wR") MiB resident, $(mib "$wA") MiB anonymous, CPU $wCpu %, $(( ${frames1[window]} - ${frames0[window]} )) frames"
  echo "  core   $(mib "$cR") MiB resident, $(mib "$cA") MiB anonymous, CPU $cCpu %"
  window_libraries window-core
  echo "  the window maps: ${maps[window]:-none}"
  echo "  one    $(mib "$sR") MiB resident, $(mib "$sA") MiB anonymous, CPU $sCpu %, $(( ${frames1[single]} - ${frames0[single]} )) frames"
  row "resident, both/one" "$(mib $(( wR + cR )))" "$(mib "$sR")" - MiB one
  row "anonymous, both/one" "$(mib $(( wA + cA )))" "$(mib "$sA")" - MiB one
  row "CPU, both/one" "$(awk -v a="$wCpu" -v b="$cCpu" 'BEGIN{printf "%.3f", a + b}')" "$sCpu" - % one

  echo "== keep-alive rhythm as the device saw it (target median 3.000 s, worst within 0.2 s)"
  printf '  %-33s %s\n' "floor-core" "$(rhythm "${simLog[floor-core]}" "${sim0[floor-core]}" "${sim1[floor-core]}")"
  for n in core core-checks window single; do
    label=$n
    [ "$n" = window ] && label="window's own core"
    printf '  %-33s %s\n' "$label" "$(rhythm "${simLog[$n]}" "${sim0[$n]}" "${sim1[$n]}")"
  done
  printf '  %-33s %s\n' "window's own core, window killed" "$(rhythm "${simLog[window]}" "${mark[windowKilled]}" "${mark[windowKilledEnd]}")"
  printf '  %-33s %s\n' "unit, window attached" "$(rhythm "${simLog[rhythm]}" "${mark[attached]}" "${mark[detached]}")"
  printf '  %-33s %s\n' "unit, window ended" "$(rhythm "${simLog[rhythm]}" "${mark[detached]}" "${mark[detachedEnd]}")"
  printf '  %-33s %s\n' "unit, window killed" "$(rhythm "${simLog[rhythm]}" "${mark[killed]}" "${mark[killedEnd]}")"
}

report | tee "$work/report"
if grep -q '✗' "$work/report"; then exit 1; fi
