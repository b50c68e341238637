#!/usr/bin/env bash
# Runs the program offscreen against the device simulator for a while and
# reports its memory, CPU time and the keep-alive rhythm the device saw.
#
#   bench/program/measure.sh [build-dir] [seconds] [monitors: off|on]
#
# With "on", network monitoring pings 127.0.0.1 and process monitoring
# watches a process of this script's own, so the cost of both checks shows.
set -euo pipefail
build=${1:-build}
secs=${2:-60}
monitors=${3:-off}
prog="$build/src/app/varnac3"
sim="$build/tools/devsim/varnac3-devsim"
floor="$build/bench/program/varnac3-floor"

work=$(mktemp -d)
cleanup() { kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"; }
pids=()
trap cleanup EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
mkdir -p "$XDG_CONFIG_HOME/Halberk" "$XDG_RUNTIME_DIR"

"$sim" --link "$work/ttyWDG" >"$work/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/sim.log" ] && break; sleep 0.1; done
port=$(head -n 1 "$work/sim.log")

{
  echo "[General]"
  echo "port=$port"
  echo "visible=true"
  if [ "$monitors" = on ]; then
    cp /bin/sleep "$work/benchwatched"
    "$work/benchwatched" 100000 &
    pids+=($!)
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
} >"$XDG_CONFIG_HOME/Halberk/Varnacle3.conf"

VARNAC3_EXTRA_PORTS="$port" "$prog" >"$work/prog.log" 2>&1 &
ppid=$!
pids+=($ppid)
sleep "$secs"

read -r hwm rss < <(awk '/VmHWM/{h=$2} /VmRSS/{r=$2} END{print h, r}' "/proc/$ppid/status")
ticks=$(getconf CLK_TCK)
# Own CPU time, and that of the ping and ps runs it waited for.
read -r cpu childcpu < <(awk -v t="$ticks" '{printf "%.2f %.2f\n", ($14+$15)/t, ($16+$17)/t}' "/proc/$ppid/stat")

# Keep-alive writes as the device saw them: RX lines starting with ~U.
intervals=$(grep -E ' RX ~U' "$work/sim.log" | awk '{print $1}' | awk -F'T' '
  { split($2, t, ":"); s = t[1] * 3600 + t[2] * 60 + t[3]; if (n++) d[n - 1] = s - last; last = s }
  END {
    m = n - 1
    if (m < 1) { printf "%d keep-alives\n", n; exit }
    for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (d[j] < d[i]) { x = d[i]; d[i] = d[j]; d[j] = x }
    med = (m % 2) ? d[(m + 1) / 2] : (d[m / 2] + d[m / 2 + 1]) / 2
    printf "%d keep-alives, interval median %.3f s, worst %.3f s\n", n, med, d[m]
  }')

echo "program ($monitors monitors, ${secs}s): peak RSS ${hwm} kB, RSS at end ${rss} kB, CPU ${cpu} s (+${childcpu} s in ping/ps runs)"
echo "device saw: $intervals"

if [ -x "$floor" ]; then
  "$floor" >/dev/null 2>&1 &
  fpid=$!
  pids+=($fpid)
  sleep 5
  fl=$(awk '/VmHWM/{print $2}' "/proc/$fpid/status")
  echo "floor (minimal Qt Quick Controls 2 Material window): peak RSS ${fl} kB"
fi
