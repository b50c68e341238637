# shellcheck shell=bash
# Helpers the benchmark scripts share: sourced, not run.

# ✓ when VALUE OP LIMIT holds (OP is <= or >=), ✗ otherwise or when VALUE is
# no number.
judge() {
  awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN {
    if (v !~ /^-?[0-9.]+$/) { print "✗"; exit }
    ok = (op == "<=") ? (v + 0 <= l + 0) : (v + 0 >= l + 0)
    print ok ? "✓" : "✗"
  }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b > 0) printf "%.2f", a / b; else printf "n/a" }'; }
mib() { awk -v k="$1" 'BEGIN{printf "%.1f", k / 1024}'; }
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# Every line read, stamped with the time it arrived.
stamp() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }

# kB of resident and of anonymous memory of PID, as the kernel counts them.
status_memory() { awk '/^VmRSS:/{r=$2} /^RssAnon:/{a=$2} END{print r, a}' "/proc/$1/status"; }

# CPU of PID: its own in nanoseconds, summed over its threads (clock ticks
# would round a minute of a nearly idle process to nothing), its own in
# clock ticks, and the clock ticks of the children it waited for (ping, ps).
cpu_times() {
  local own
  own=$(cat "/proc/$1"/task/*/schedstat | awk '{s += $1} END {printf "%.0f", s}')
  # The name in field 2 may hold spaces: count from the closing parenthesis.
  sed 's/^.*) //' "/proc/$1/stat" | awk -v own="$own" '{print own, $12 + $13, $14 + $15}'
}

# Per cent of one core: NANOSECONDS over the wall time from A to B (seconds).
ns_share() { awk -v c="$1" -v a="$2" -v b="$3" 'BEGIN{printf "%.3f", 100 * c / 1e9 / (b - a)}'; }
# Per cent of one core: clock TICKS over the wall time from A to B.
tick_share() { awk -v t="$(getconf CLK_TCK)" -v c="$1" -v a="$2" -v b="$3" 'BEGIN{printf "%.3f", 100 * c / t / (b - a)}'; }

# The device's view of the keep-alives (RX lines starting with ~U) in lines
# FROM+1..TO of a simulator's log, and the last one before them, so that the
# interval across an event at FROM counts: their count, the median interval
# and the interval farthest from 3 s, with the targets judged.
rhythm() {
  awk -v from="$2" -v to="$3" '
    NR > to { exit }
    / RX ~U/ { if (NR <= from) { before = $1; next } stamps[++n] = $1 }
    END {
      if (before != "") { for (i = n; i >= 1; i--) stamps[i + 1] = stamps[i]; stamps[1] = before; n++ }
      for (i = 1; i <= n; i++) print stamps[i]
    }' "$1" | awk -F'T' '
  {
    split($2, t, ":"); s = t[1] * 3600 + t[2] * 60 + t[3]
    if (n && s < last) s += 86400   # past midnight
    if (n++) d[n - 1] = s - last
    last = s
  }
  END {
    m = n - 1
    if (m < 1) { printf "%d keep-alives  ✗ (too few to time)", n; exit }
    worst = d[1]
    for (i = 1; i <= m; i++) {
      dev = d[i] - 3; if (dev < 0) dev = -dev
      w = worst - 3; if (w < 0) w = -w
      if (dev > w) worst = d[i]
    }
    for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (d[j] < d[i]) { x = d[i]; d[i] = d[j]; d[j] = x }
    med = (m % 2) ? d[(m + 1) / 2] : (d[m / 2] + d[m / 2 + 1]) / 2
    mdev = med - 3; if (mdev < 0) mdev = -mdev
    wdev = worst - 3; if (wdev < 0) wdev = -wdev
    # Sums of decimal seconds: a hair of rounding is no miss.
    printf "%3d keep-alives  median %.3f s %s  worst %.3f s %s", n, med, (mdev <= 0.0011) ? "✓" : "✗", worst, (wdev <= 0.2001) ? "✓" : "✗"
  }'
}
