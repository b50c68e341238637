#!/usr/bin/env bash
# Runs the program against the device simulator next to floors measured in
# the same run and prints its cost as ratios to them, each beside its target
# with ✓ or ✗; exits with 1 when any is ✗.
#
#   bench/program/measure.sh [build-dir] [--duration S] [--settle S]
#                            [--launches N] [--floors DIR] [--headless-only]
#
# build-dir   where the program and the simulator are taken from (default
#             build): src/app/varnac3, src/app/libvarnac3window.so and
#             tools/devsim/varnac3-devsim.
# --floors    the folder holding varnac3-floor and varnac3-headlessfloor
#             (default build-dir/bench/program), so that floors built in one
#             tree can be set beside a program built in another.
# --duration  seconds each program runs (default 60). Memory is read at 60 s
#             and at the end, so `--duration 3600` is the one-hour check that
#             memory does not grow.
# --settle    seconds after launch before CPU time and keep-alives are counted
#             (default 10), so that start-up work is left out.
# --launches  starts of each, one at a time, for the launch time (default 5).
# --headless-only  only the copy without a window and its floor; no X server.
#
# What is printed:
#   without a window  `varnac3 --headless` (own home, own simulator, no display
#                     variables, checks off) against the headless floor, a
#                     bare core application doing the same wire work (open the
#                     port, write ~U, read the answer, close, every 3 s):
#                     resident / floor (target <= 1.3), anonymous / floor
#                     (<= 2.0), CPU / floor (<= 1.5), and that no window
#                     library is mapped.
#   with a window     against a minimal Qt Quick Controls 2 Material window:
#                     resident (<= 1.4) and anonymous (<= 2.0) memory, launch
#                     to first frame, CPU with the checks off (<= 0.1 % of a
#                     core) and on (<= 0.25 %), window shown and hidden.
#   keep-alives       for every copy of the program and for the headless
#                     floor: the interval between keep-alives as the simulator
#                     logged them over the counted window (median within one
#                     millisecond, the log's resolution, of 3.000 s; worst,
#                     the interval farthest from 3 s, within 0.2 s of it).
#
# Copies of the program run side by side, each with its own home, run folder
# and simulator, and no session bus (bench/corewindow/measure.sh measures the
# core and the window apart):
#   headless       no display, checks off
#   mem            offscreen, checks off, window shown (memory, launch time)
#   off-shown      under Xvfb with a tray, checks off, window shown
#   off-hidden     the same, window hidden in the tray
#   on-shown       checks on: pings 127.0.0.1 and watches a process of ours
#   on-hidden      the same, window hidden in the tray
# and three floors: headless (with a simulator of its own), offscreen (memory,
# launch time) and under the same X server (CPU). The machine's load moves CPU
# and timing figures: repeat the run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# judge, ratio, mib, median, stamp, rhythm
# shellcheck source=../common.sh
source "$here/../common.sh"
headlessOnly=0
for a in "$@"; do case $a in --headless-only|-h|--help) headlessOnly=1 ;; esac; done
if [ $headlessOnly -eq 0 ] && [ -z "${VARNAC3_BENCH_IN_TRAY:-}" ]; then
  # The hidden-window cases need a tray host; the wrapper supplies Xvfb and trayer.
  export VARNAC3_BENCH_IN_TRAY=1
  exec "$here/../../tests/desktop/with-tray.sh" "$0" "$@"
fi

build=build
floors=""
duration=60
settle=10
launches=5
while [ $# -gt 0 ]; do
  case "$1" in
    --duration) duration=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --launches) launches=$2; shift 2 ;;
    --floors) floors=$2; shift 2 ;;
    --headless-only) shift ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
[ "$duration" -gt "$settle" ] || { echo "--duration must exceed --settle" >&2; exit 2; }
memAt=$(( duration < 60 ? duration : 60 ))
floors=${floors:-$build/bench/program}

prog="$build/src/app/varnac3"
sim="$build/tools/devsim/varnac3-devsim"
floor="$floors/varnac3-floor"
hfloor="$floors/varnac3-headlessfloor"
needed=("$prog" "$sim" "$hfloor")
[ $headlessOnly -eq 1 ] || needed+=("$floor")
for f in "${needed[@]}"; do
  [ -x "$f" ] || { echo "$f is missing: build the project first" >&2; exit 1; }
done
# Without its module the program would run without a window and the window
# rows would measure the wrong thing.
if [ $headlessOnly -eq 0 ] && [ ! -f "$build/src/app/libvarnac3window.so" ]; then
  echo "$build/src/app/libvarnac3window.so is missing: build the project first" >&2
  exit 1
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ticks=$(getconf CLK_TCK)
declare -A pid simPid simPort launched stampLog simLog

# Environment of one run: its own home and run folder, and for a window the
# software scene graph and a log line for every frame rendered. Offscreen runs
# do not see the X server: with one, the offscreen platform loads OpenGL (and
# LLVM). Headless runs see no display at all, as a service would.
run_env() {
  local dir=$1 platform=$2
  # No session bus: every copy runs its core in its own process, and copies
  # side by side never meet on the user's bus.
  echo -u DBUS_SESSION_BUS_ADDRESS
  case $platform in
    offscreen) echo -u DISPLAY ;;
    headless) echo -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY -u QT_QPA_PLATFORM -u QT_QUICK_BACKEND ;;
  esac
  echo HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" \
    XDG_DATA_HOME="$dir/home/.local/share" XDG_CACHE_HOME="$dir/home/.cache" \
    XDG_RUNTIME_DIR="$dir/run"
  [ "$platform" = headless ] ||
    echo QT_QPA_PLATFORM="$platform" QT_QUICK_BACKEND=software \
      QT_LOGGING_RULES="qt.scenegraph.time.renderloop.debug=true"
}

# A folder of its own for run NAME, with a home and a private run folder.
make_dir() {
  mkdir -p "$work/$1/home/.config/Halberk" "$work/$1/run"
  chmod 700 "$work/$1/run"
}

# start_sim NAME: a simulator of its own; its port lands in simPort[NAME].
start_sim() {
  local name=$1 dir="$work/$1" port="" i
  "$sim" --link "$dir/ttyWDG" >"$dir/sim.log" 2>&1 &
  simPid[$name]=$!
  pids+=($!)
  # The log is created in the background job: it may not exist yet.
  for i in $(seq 100); do port=$(head -n 1 "$dir/sim.log" 2>/dev/null || true); [ -n "$port" ] && break; sleep 0.1; done
  [ -n "$port" ] || { echo "the simulator did not start:" >&2; cat "$dir/sim.log" >&2; exit 1; }
  simPort[$name]=$port
  simLog[$name]="$dir/sim.log"
}

# start_program NAME PLATFORM(headless|offscreen|xcb) MONITORS(off|on) VISIBLE(true|false)
start_program() {
  local name=$1 platform=$2 monitors=$3 visible=$4 dir="$work/$1" port args=()
  make_dir "$name"
  start_sim "$name"
  port=${simPort[$name]}
  [ "$platform" = headless ] && args=(--headless)
  {
    echo "[General]"
    echo "port=$port"
    echo "visible=$visible"
    if [ "$monitors" = on ]; then
      echo "monitoron=true"
      echo "monitor=benchwatched"
      echo "[ping]"
      echo "on=true"
      echo "url=127.0.0.1"
    fi
    # Keep the update check on this machine: not due, and on loopback if it were.
    echo "[Update]"
    echo "URL=https://127.0.0.1:9/appcast.json"
    echo "[Updates]"
    echo "LastCheck=$(date '+%Y.%m.%d %H:%M:%S')"
  } >"$dir/home/.config/Halberk/Varnacle3.conf"
  launched[$name]=$EPOCHREALTIME
  env $(run_env "$dir" "$platform") VARNAC3_EXTRA_PORTS="$port" "$prog" "${args[@]}" > >(stamp >"$dir/out.log") 2>&1 &
  pid[$name]=$!
  pids+=($!)
  stampLog[$name]="$dir/out.log"
}

start_floor() {
  local name=$1 platform=$2 dir="$work/$1"
  make_dir "$name"
  launched[$name]=$EPOCHREALTIME
  env $(run_env "$dir" "$platform") "$floor" > >(stamp >"$dir/out.log") 2>&1 &
  pid[$name]=$!
  pids+=($!)
  stampLog[$name]="$dir/out.log"
}

start_headless_floor() {
  local name=$1 dir="$work/$1"
  make_dir "$name"
  start_sim "$name"
  launched[$name]=$EPOCHREALTIME
  env $(run_env "$dir" headless) "$hfloor" "${simPort[$name]}" > >(stamp >"$dir/out.log") 2>&1 &
  pid[$name]=$!
  pids+=($!)
  stampLog[$name]="$dir/out.log"
}

# Seconds from launch to the first frame rendered, waiting up to 60 s.
first_frame() {
  local name=$1 i t
  for i in $(seq 600); do
    t=$(awk '/Frame rendered/{print $1; exit}' "${stampLog[$name]}" 2>/dev/null)
    if [ -n "$t" ]; then awk -v a="${launched[$name]}" -v b="$t" 'BEGIN{printf "%.3f", b - a}'; return; fi
    sleep 0.1
  done
  echo "none"
}

# kB of resident and of anonymous memory.
memory() { awk '/^Rss:/{r=$2} /^Anonymous:/{a=$2} END{print r, a}' "/proc/${pid[$1]}/smaps_rollup"; }
# CPU: own in nanoseconds (summed over the threads; clock ticks would round
# a 50 s window to steps of 0.02 %), and clock ticks of the children (ping,
# ps) waited for.
cputicks() {
  local own
  own=$(cat "/proc/${pid[$1]}"/task/*/schedstat | awk '{s += $1} END {printf "%.0f", s}')
  awk -v own="$own" '{print own, $16 + $17}' "/proc/${pid[$1]}/stat"
}
frames() { grep -c 'Frame rendered' "${stampLog[$1]}" || true; }
# Lines the simulator of run NAME has logged so far; 0 for a run without one.
simlines() { if [ -n "${simLog[$1]:-}" ]; then wc -l <"${simLog[$1]}"; else echo 0; fi; }

# Launch times first, one start at a time so that none competes with another,
# floor and program in turn; the median of several.
launchFloors=() launchProgs=()
if [ $headlessOnly -eq 0 ]; then
  cp /bin/sleep "$work/benchwatched"
  "$work/benchwatched" 1000000 &
  pids+=($!)

  for i in $(seq "$launches"); do
    start_floor "floor-launch$i" offscreen
    launchFloors+=("$(first_frame "floor-launch$i")")
    kill "${pid[floor-launch$i]}"
    start_program "launch$i" offscreen off true
    launchProgs+=("$(first_frame "launch$i")")
    kill "${pid[launch$i]}" "${simPid[launch$i]}"
    wait "${pid[launch$i]}" 2>/dev/null || true
  done
  launchFloor=$(printf '%s\n' "${launchFloors[@]}" | median)
  launchProg=$(printf '%s\n' "${launchProgs[@]}" | median)
fi

start_headless_floor floor-hl
start_program headless headless off true
all=(floor-hl headless)
if [ $headlessOnly -eq 0 ]; then
  start_floor floor-mem offscreen
  start_program mem offscreen off true

  start_floor floor-x xcb
  start_program off-shown xcb off true
  start_program off-hidden xcb off false
  start_program on-shown xcb on true
  start_program on-hidden xcb on false
  all+=(floor-mem mem floor-x off-shown off-hidden on-shown on-hidden)
fi

# The watch starts no process between readings: a process started every
# half second would cost the measured programs cache misses of their own at
# every wake-up, which the idle floor never pays.
mkfifo "$work/nap"
exec {nap}<>"$work/nap"
declare -A cpu0 child0 cpu1 child1 mem60 memEnd frames0 frames1 at0 at1 sim0 sim1 maps
while :; do
  pending=0
  now=${EPOCHREALTIME//[!0-9]/}
  for n in "${all[@]}"; do
    kill -0 "${pid[$n]}" 2>/dev/null || { echo "$n ended early:" >&2; tail -n 20 "${stampLog[$n]}" >&2; exit 1; }
    start=${launched[$n]//[!0-9]/}
    age=$(( (now - start) / 1000000 ))
    if [ -z "${cpu0[$n]:-}" ] && [ "$age" -ge "$settle" ]; then
      read -r cpu0[$n] child0[$n] < <(cputicks "$n"); at0[$n]=$EPOCHREALTIME; frames0[$n]=$(frames "$n")
      sim0[$n]=$(simlines "$n")
    fi
    if [ -z "${mem60[$n]:-}" ] && [ "$age" -ge "$memAt" ]; then mem60[$n]=$(memory "$n"); fi
    if [ -z "${cpu1[$n]:-}" ] && [ "$age" -ge "$duration" ]; then
      read -r cpu1[$n] child1[$n] < <(cputicks "$n"); at1[$n]=$EPOCHREALTIME; frames1[$n]=$(frames "$n")
      sim1[$n]=$(simlines "$n")
      memEnd[$n]=$(memory "$n")
      # The libraries a copy without a window must not load, as they stand at the end.
      maps[$n]=$(grep -oE '(libQt5(Gui|Qml|Quick|Widgets)|libvarnac3window)[^/ ]*$' "/proc/${pid[$n]}/maps" | sort -u | tr '\n' ' ' || true)
    fi
    [ -n "${cpu1[$n]:-}" ] || pending=1
  done
  [ $pending -eq 1 ] || break
  read -rt 0.5 -u "$nap" || true
done

# CPU share over the counted window, in per cent of one core.
share() { awk -v t="$ticks" -v c="$1" -v a="$2" -v b="$3" 'BEGIN{printf "%.3f", 100 * c / t / (b - a)}'; }
nsShare() { awk -v c="$1" -v a="$2" -v b="$3" 'BEGIN{printf "%.3f", 100 * c / 1e9 / (b - a)}'; }
# CPU of run NAME, own and with its children, in per cent of one core.
cpuOf() {
  local n=$1 own children
  own=$(nsShare $(( cpu1[$n] - cpu0[$n] )) "${at0[$n]}" "${at1[$n]}")
  children=$(share $(( child1[$n] - child0[$n] )) "${at0[$n]}" "${at1[$n]}")
  echo "$own $(awk -v a="$own" -v b="$children" 'BEGIN{printf "%.3f", a + b}')"
}
# memrow LABEL PROGRAM-kB FLOOR-kB TARGET
memrow() {
  local r
  r=$(ratio "$2" "$3")
  printf '  %-10s program %6s MiB  floor %6s MiB  ratio %4s  (target <= %s) %s\n' "$1" "$(mib "$2")" "$(mib "$3")" "$r" "$4" "$(judge "$r" "<=" "$4")"
}
# growthrow LABEL PROGRAM-kB FLOOR-kB PROGRAM-kB-AT-memAt
growthrow() {
  printf '  %-10s program %6s MiB  floor %6s MiB  ratio %4s  growth since %s s %s\n' "$1" "$(mib "$2")" "$(mib "$3")" "$(ratio "$2" "$3")" "$memAt" "$(ratio "$2" "$4")"
}

# The report is written whole, then judged: any ✗ makes the exit status 1.
exec {out}>&1 >"$work/report"
echo "== without a window: varnac3 --headless beside the headless floor"
read -r pR pA <<<"${mem60[headless]}"
read -r fR fA <<<"${mem60[floor-hl]}"
echo "  memory at ${memAt} s"
memrow resident "$pR" "$fR" 1.3
memrow anonymous "$pA" "$fA" 2.0
if [ "$duration" -gt "$memAt" ]; then
  read -r pRe pAe <<<"${memEnd[headless]}"
  read -r fRe fAe <<<"${memEnd[floor-hl]}"
  echo "  memory at ${duration} s"
  growthrow resident "$pRe" "$fRe" "$pR"
  growthrow anonymous "$pAe" "$fAe" "$pA"
fi
read -r hOwn hAll <<<"$(cpuOf headless)"
read -r fOwn fAll <<<"$(cpuOf floor-hl)"
hRatio=$(ratio "$hAll" "$fAll")
echo "  CPU from ${settle} s to ${duration} s, per cent of one core (own; with children)"
printf '  program %7s %%  %7s %%  floor %7s %%  ratio %4s  (target <= 1.5) %s\n' "$hOwn" "$hAll" "$fAll" "$hRatio" "$(judge "$hRatio" "<=" 1.5)"
if [ -z "${maps[headless]}" ]; then
  echo "  window libraries mapped: none ✓"
else
  echo "  window libraries mapped: ${maps[headless]}✗"
fi

if [ $headlessOnly -eq 0 ]; then
  read -r pR pA <<<"${mem60[mem]}"
  read -r fR fA <<<"${mem60[floor-mem]}"
  echo "== with a window: memory at ${memAt} s (offscreen, checks off, window shown)"
  memrow resident "$pR" "$fR" 1.4
  memrow anonymous "$pA" "$fA" 2.0
  if [ "$duration" -gt "$memAt" ]; then
    read -r pRe pAe <<<"${memEnd[mem]}"
    read -r fRe fAe <<<"${memEnd[floor-mem]}"
    echo "== with a window: memory at ${duration} s"
    growthrow resident "$pRe" "$fRe" "$pR"
    growthrow anonymous "$pAe" "$fAe" "$pA"
  fi
  echo "== with a window: launch to first frame (offscreen, one at a time, median of $launches)"
  printf '  program %s s  floor %s s  ratio %s\n' "$launchProg" "$launchFloor" "$(ratio "$launchProg" "$launchFloor")"
  echo "  program each: ${launchProgs[*]}"

  echo "== with a window: CPU from ${settle} s to ${duration} s, per cent of one core (own; with ping/ps runs)"
  for n in floor-mem mem floor-x off-shown off-hidden on-shown on-hidden; do
    read -r own withc <<<"$(cpuOf "$n")"
    case $n in
      floor-*|mem) target="" ;;
      off-*) target="(target <= 0.1) $(judge "$withc" "<=" 0.1)" ;;
      # The program's own: the ping and ps it starts are the system's tools, shown beside it.
      on-*) target="(target <= 0.25, own) $(judge "$own" "<=" 0.25)" ;;
    esac
    printf '  %-10s %7s %%  %7s %%  frames %4s  %s\n' "$n" "$own" "$withc" $(( frames1[$n] - frames0[$n] )) "$target"
  done
fi

echo "== keep-alive rhythm as the device saw it, from ${settle} s to ${duration} s (target median 3.000 s, worst within 0.2 s)"
rhythmRuns=(headless floor-hl)
[ $headlessOnly -eq 1 ] || rhythmRuns+=(mem off-shown off-hidden on-shown on-hidden)
for n in "${rhythmRuns[@]}"; do
  printf '  %-10s %s\n' "$n" "$(rhythm "${simLog[$n]}" "${sim0[$n]}" "${sim1[$n]}")"
done

exec >&"$out"
cat "$work/report"
if grep -q '✗' "$work/report"; then exit 1; fi
