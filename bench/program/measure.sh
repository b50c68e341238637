#!/usr/bin/env bash
# Runs the program against the device simulator next to the framework's floor
# (a minimal Qt Quick Controls 2 Material window) and prints the program's
# cost as ratios to the floor measured in the same run: resident and
# anonymous memory, CPU with the health checks off and on, window shown and
# hidden in the tray, launch-to-first-frame time, and the keep-alive rhythm
# the simulated device saw.
#
#   bench/program/measure.sh [build-dir] [--duration S] [--settle S]
#
# --duration  seconds each program runs (default 60). Memory is read at 60 s
#             and at the end, so `--duration 3600` is the one-hour check that
#             memory does not grow.
# --settle    seconds after launch before CPU time is counted (default 10), so
#             that start-up work is left out.
# --launches  starts of each, one at a time, for the launch time (default 5).
#
# Five copies of the program run side by side, each with its own home, run
# folder and simulator:
#   mem            offscreen, checks off, window shown (memory, launch time)
#   off-shown      under Xvfb with a tray, checks off, window shown
#   off-hidden     the same, window hidden in the tray
#   on-shown       checks on: pings 127.0.0.1 and watches a process of ours
#   on-hidden      the same, window hidden in the tray
# and two floors: offscreen (memory, launch time) and under the same X server
# (CPU). The machine's load moves CPU and timing figures: repeat the run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${VARNAC3_BENCH_IN_TRAY:-}" ]; then
  # The hidden-window cases need a tray host; the wrapper supplies Xvfb and trayer.
  export VARNAC3_BENCH_IN_TRAY=1
  exec "$here/../../tests/desktop/with-tray.sh" "$0" "$@"
fi

build=build
duration=60
settle=10
launches=5
while [ $# -gt 0 ]; do
  case "$1" in
    --duration) duration=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --launches) launches=$2; shift 2 ;;
    -h|--help) sed -n '2,28p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
[ "$duration" -gt "$settle" ] || { echo "--duration must exceed --settle" >&2; exit 2; }
memAt=$(( duration < 60 ? duration : 60 ))

prog="$build/src/app/varnac3"
sim="$build/tools/devsim/varnac3-devsim"
floor="$build/bench/program/varnac3-floor"
for f in "$prog" "$sim" "$floor"; do
  [ -x "$f" ] || { echo "$f is missing: build the project first" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ticks=$(getconf CLK_TCK)
declare -A pid simPid launched stampLog simLog

# Every line of a run's output, stamped with the time it arrived.
stamp() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }

# Environment of one run: its own home and run folder, the software scene
# graph, and a log line for every frame rendered. Offscreen runs do not see
# the X server: with one, the offscreen platform loads OpenGL (and LLVM).
run_env() {
  local dir=$1 platform=$2
  [ "$platform" = offscreen ] && echo -u DISPLAY
  echo HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" \
    XDG_DATA_HOME="$dir/home/.local/share" XDG_CACHE_HOME="$dir/home/.cache" \
    XDG_RUNTIME_DIR="$dir/run" QT_QPA_PLATFORM="$platform" QT_QUICK_BACKEND=software \
    QT_LOGGING_RULES="qt.scenegraph.time.renderloop.debug=true"
}

# start_program NAME PLATFORM MONITORS(off|on) VISIBLE(true|false)
start_program() {
  local name=$1 platform=$2 monitors=$3 visible=$4 dir="$work/$1"
  mkdir -p "$dir/home/.config/Halberk" "$dir/run"
  chmod 700 "$dir/run"
  "$sim" --link "$dir/ttyWDG" >"$dir/sim.log" 2>&1 &
  simPid[$name]=$!
  pids+=($!)
  local port="" i
  # The log is created in the background job: it may not exist yet.
  for i in $(seq 100); do port=$(head -n 1 "$dir/sim.log" 2>/dev/null || true); [ -n "$port" ] && break; sleep 0.1; done
  [ -n "$port" ] || { echo "the simulator did not start:" >&2; cat "$dir/sim.log" >&2; exit 1; }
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
  env $(run_env "$dir" "$platform") VARNAC3_EXTRA_PORTS="$port" "$prog" > >(stamp >"$dir/out.log") 2>&1 &
  pid[$name]=$!
  pids+=($!)
  stampLog[$name]="$dir/out.log"
  simLog[$name]="$dir/sim.log"
}

start_floor() {
  local name=$1 platform=$2 dir="$work/$1"
  mkdir -p "$dir/home" "$dir/run"
  chmod 700 "$dir/run"
  launched[$name]=$EPOCHREALTIME
  env $(run_env "$dir" "$platform") "$floor" > >(stamp >"$dir/out.log") 2>&1 &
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

# The device's view of the keep-alives: RX lines starting with ~U.
rhythm() {
  grep -E ' RX ~U' "$1" | awk '{print $1}' | awk -F'T' '
  { split($2, t, ":"); s = t[1] * 3600 + t[2] * 60 + t[3]; if (n++) d[n - 1] = s - last; last = s }
  END {
    m = n - 1
    if (m < 1) { printf "%d keep-alives", n; exit }
    for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (d[j] < d[i]) { x = d[i]; d[i] = d[j]; d[j] = x }
    med = (m % 2) ? d[(m + 1) / 2] : (d[m / 2] + d[m / 2 + 1]) / 2
    printf "%d keep-alives, interval median %.3f s, worst %.3f s", n, med, d[m]
  }'
}

cp /bin/sleep "$work/benchwatched"
"$work/benchwatched" 1000000 &
pids+=($!)

# Launch times first, one start at a time so that none competes with another,
# floor and program in turn; the median of several.
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
launchFloors=() launchProgs=()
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

start_floor floor-mem offscreen
start_program mem offscreen off true

start_floor floor-x xcb
start_program off-shown xcb off true
start_program off-hidden xcb off false
start_program on-shown xcb on true
start_program on-hidden xcb on false

# The watch starts no process between readings: a process started every
# half second would cost the measured programs cache misses of their own at
# every wake-up, which the idle floor never pays.
mkfifo "$work/nap"
exec {nap}<>"$work/nap"
all=(floor-mem mem floor-x off-shown off-hidden on-shown on-hidden)
declare -A cpu0 child0 cpu1 child1 mem60 memEnd frames0 frames1 at0 at1
while :; do
  pending=0
  now=${EPOCHREALTIME//[!0-9]/}
  for n in "${all[@]}"; do
    kill -0 "${pid[$n]}" 2>/dev/null || { echo "$n ended early:" >&2; tail -n 20 "${stampLog[$n]}" >&2; exit 1; }
    start=${launched[$n]//[!0-9]/}
    age=$(( (now - start) / 1000000 ))
    if [ -z "${cpu0[$n]:-}" ] && [ "$age" -ge "$settle" ]; then
      read -r cpu0[$n] child0[$n] < <(cputicks "$n"); at0[$n]=$EPOCHREALTIME; frames0[$n]=$(frames "$n")
    fi
    if [ -z "${mem60[$n]:-}" ] && [ "$age" -ge "$memAt" ]; then mem60[$n]=$(memory "$n"); fi
    if [ -z "${cpu1[$n]:-}" ] && [ "$age" -ge "$duration" ]; then
      read -r cpu1[$n] child1[$n] < <(cputicks "$n"); at1[$n]=$EPOCHREALTIME; frames1[$n]=$(frames "$n")
      memEnd[$n]=$(memory "$n")
    fi
    [ -n "${cpu1[$n]:-}" ] || pending=1
  done
  [ $pending -eq 1 ] || break
  read -rt 0.5 -u "$nap" || true
done

# CPU share over the counted window, in per cent of one core.
share() { awk -v t="$ticks" -v c="$1" -v a="$2" -v b="$3" 'BEGIN{printf "%.3f", 100 * c / t / (b - a)}'; }
nsShare() { awk -v c="$1" -v a="$2" -v b="$3" 'BEGIN{printf "%.3f", 100 * c / 1e9 / (b - a)}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b > 0) printf "%.2f", a / b; else printf "n/a" }'; }
mib() { awk -v k="$1" 'BEGIN{printf "%.1f", k / 1024}'; }

read -r pR pA <<<"${mem60[mem]}"
read -r fR fA <<<"${mem60[floor-mem]}"
read -r pRe pAe <<<"${memEnd[mem]}"
echo "== memory at ${memAt} s (offscreen, checks off, window shown)"
printf '  resident   program %6s MiB  floor %6s MiB  ratio %s  (target <= 1.4)\n' "$(mib "$pR")" "$(mib "$fR")" "$(ratio "$pR" "$fR")"
printf '  anonymous  program %6s MiB  floor %6s MiB  ratio %s  (target <= 2.0)\n' "$(mib "$pA")" "$(mib "$fA")" "$(ratio "$pA" "$fA")"
if [ "$duration" -gt "$memAt" ]; then
  read -r fRe fAe <<<"${memEnd[floor-mem]}"
  echo "== memory at ${duration} s"
  printf '  resident   program %6s MiB  floor %6s MiB  ratio %s  growth since %s s %s\n' "$(mib "$pRe")" "$(mib "$fRe")" "$(ratio "$pRe" "$fRe")" "$memAt" "$(ratio "$pRe" "$pR")"
  printf '  anonymous  program %6s MiB  floor %6s MiB  ratio %s  growth since %s s %s\n' "$(mib "$pAe")" "$(mib "$fAe")" "$(ratio "$pAe" "$fAe")" "$memAt" "$(ratio "$pAe" "$pA")"
fi
echo "== launch to first frame (offscreen, one at a time, median of $launches)"
printf '  program %s s  floor %s s  ratio %s\n' "$launchProg" "$launchFloor" "$(ratio "$launchProg" "$launchFloor")"
echo "  program each: ${launchProgs[*]}"

echo "== CPU from ${settle} s to ${duration} s, per cent of one core (own; with ping/ps runs)"
for n in floor-mem mem floor-x off-shown off-hidden on-shown on-hidden; do
  own=$(nsShare $(( cpu1[$n] - cpu0[$n] )) "${at0[$n]}" "${at1[$n]}")
  children=$(share $(( child1[$n] - child0[$n] )) "${at0[$n]}" "${at1[$n]}")
  withc=$(awk -v a="$own" -v b="$children" 'BEGIN{printf "%.3f", a + b}')
  case $n in
    floor-*|mem) target="" ;;
    off-*) target="(target <= 0.1)" ;;
    on-*) target="(target <= 0.25)" ;;
  esac
  printf '  %-10s %7s %%  %7s %%  frames %4s  %s\n' "$n" "$own" "$withc" $(( frames1[$n] - frames0[$n] )) "$target"
done

echo "== keep-alive rhythm as the device saw it"
for n in mem off-shown off-hidden on-shown on-hidden; do
  printf '  %-10s %s\n' "$n" "$(rhythm "${simLog[$n]}")"
done
