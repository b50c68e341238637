#!/bin/sh
# Installs the user unit into a scratch prefix, puts the built program where
# the unit expects it, and lets systemd check the unit: any complaint, even
# one systemd only warns about, fails the test.
#   verify-unit.sh CMAKE BUILD_DIR PROGRAM
set -eu
cmake=$1 build=$2 program=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --component service --prefix "$prefix" >/dev/null
unit="$prefix/lib/systemd/user/varnac3.service"
[ -f "$unit" ] || { echo "no unit installed at $unit"; exit 1; }
grep -qx "ExecStart=$prefix/bin/varnac3 --headless" "$unit" || { echo "ExecStart does not run the installed program headless:"; cat "$unit"; exit 1; }
# Headless needs no display platform; one set here would only hide a start that is not headless.
! grep -q "QT_QPA_PLATFORM\|QT_QUICK_BACKEND" "$unit" || { echo "the unit sets a display platform:"; cat "$unit"; exit 1; }
mkdir -p "$prefix/bin"
[ -e "$prefix/bin/varnac3" ] || ln -s "$program" "$prefix/bin/varnac3"

# The user manager's paths need a runtime folder, which a test run may lack.
export XDG_RUNTIME_DIR="$prefix/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
out=$(systemd-analyze --user verify "$unit" 2>&1) || { echo "$out"; exit 1; }
[ -z "$out" ] || { echo "$out"; exit 1; }

# The service manager's watchdog must allow whole supervision ticks.
wd=$(sed -n 's/^WatchdogSec=\([0-9]*\)s\{0,1\}$/\1/p' "$unit")
[ -n "$wd" ] && [ "$wd" -ge 6 ] && [ $((wd % 3)) -eq 0 ] || { echo "WatchdogSec is not a multiple of the 3 s tick: '$wd'"; exit 1; }
echo "varnac3.service verified"
