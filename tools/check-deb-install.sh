#!/bin/bash
# Proves that the package's dependencies are complete: installs it on a
# minimal Debian 12 that has nothing but what the package pulls in, and starts
# it there as an ordinary user.
#
#   tools/check-deb-install.sh [--base DIR] [--keep] build/varnac3_<version>_<arch>.deb
#
# --base DIR  copy of a pristine minimal system to start from (made once with
#             debootstrap --variant=minbase bookworm DIR); without it one is
#             made here, which needs a Debian mirror and a few minutes.
# --keep      leave the scratch system in place and print where it is.
#
# Run as root (debootstrap, chroot, mounts). Slow, so not part of the tests.
# In the scratch system it:
#   1. installs the package with apt-get, without recommended packages;
#   2. runs `varnac3 --version`;
#   3. starts varnac3-devsim and then varnac3 without a display for a few
#      seconds, and checks that the window document loaded without QML import
#      or plug-in errors and that the program's supervision cycle reached the
#      simulated watchdog (which only the loaded window drives);
#   4. checks that the commands the health checks run (ping, ps) are there.
set -euo pipefail

base=""
keep=0
while [ $# -gt 1 ]; do
    case "$1" in
        --base) base=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        *) break ;;
    esac
done
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    sed -n '2,13p' "$0" >&2
    exit 2
fi
deb=$(readlink -f "$1")
[ "$(id -u)" -eq 0 ] || { echo "$0: must run as root" >&2; exit 2; }

work=$(mktemp -d /var/tmp/varnac3-debcheck.XXXXXX)
root=$work/root
cleanup() {
    if [ $keep -eq 1 ]; then
        echo "scratch system kept at $root"
    else
        rm -rf --one-file-system "$work"
    fi
}
trap cleanup EXIT

if [ -n "$base" ]; then
    echo "== copying the minimal system from $base"
    cp -a "$base" "$root"
else
    command -v debootstrap >/dev/null ||
        { echo "$0: needs debootstrap (apt-get install debootstrap), or --base" >&2; exit 2; }
    echo "== making a minimal Debian 12 with debootstrap"
    debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >"$work/debootstrap.log" 2>&1 ||
        { tail -n 20 "$work/debootstrap.log"; exit 1; }
fi
cp "$deb" "$root/tmp/"
pkg=/tmp/$(basename "$deb")

# Everything below runs in a private mount namespace, so the mounts go away
# with it whatever happens.
unshare -m --propagation private bash -s "$root" "$pkg" <<'EOF'
set -euo pipefail
root=$1 pkg=$2
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts"
mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
cp /etc/resolv.conf "$root/etc/resolv.conf"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

echo "== installing $pkg and its dependencies only"
in_root apt-get update -qq
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$pkg" \
    >/tmp/varnac3-debcheck-apt.log 2>&1 || { tail -n 30 /tmp/varnac3-debcheck-apt.log; exit 1; }
in_root dpkg-query -W -f='${Package} ${Version}\n' varnac3

failed=0
fail() { echo "FAILED: $*"; failed=1; }

in_root useradd --create-home --user-group watcher
in_root setpriv --reuid=watcher --regid=watcher --init-groups install -d -m 0700 /home/watcher/run
user_env=(setpriv --reuid=watcher --regid=watcher --init-groups
          env HOME=/home/watcher XDG_RUNTIME_DIR=/home/watcher/run LANG=C.UTF-8)

echo "== varnac3 --version"
in_root "${user_env[@]}" QT_QPA_PLATFORM=offscreen varnac3 --version | tee /tmp/varnac3-debcheck-version.txt ||
    fail "varnac3 --version exited with $?"
grep -q '^Varnacle3 [0-9]' /tmp/varnac3-debcheck-version.txt || fail "no version line"

echo "== the commands the health checks run"
for cmd in ping ps which; do
    in_root sh -c "command -v $cmd" || fail "$cmd is missing"
done

echo "== a short start without a display, as an ordinary user, fed by the simulator"
# exec, so that $! is the simulator itself and not a subshell around it.
(exec chroot "$root" env -i PATH=/usr/bin:/bin "${user_env[@]}" varnac3-devsim --link /home/watcher/devsim \
    >"$root/tmp/devsim.log" 2>&1) &
sim=$!
for _ in $(seq 50); do [ -s "$root/tmp/devsim.log" ] && break; sleep 0.1; done
in_root "${user_env[@]}" QT_QPA_PLATFORM=offscreen VARNAC3_EXTRA_PORTS=/home/watcher/devsim \
    timeout -s TERM 10 varnac3 >"$root/tmp/varnac3.log" 2>&1 || true
kill "$sim" 2>/dev/null || true
wait "$sim" 2>/dev/null || true
echo "-- program output:"
cat "$root/tmp/varnac3.log"
echo "-- simulator output (first lines):"
head -n 8 "$root/tmp/devsim.log"
if grep -E 'is not installed|failed to load component|Could not find the Qt platform plugin|could not be loaded|Cannot load library|plugin .*not found|ReferenceError|TypeError' \
        "$root/tmp/varnac3.log"; then
    fail "the window document did not load cleanly"
fi
grep -q 'RX .*~U' "$root/tmp/devsim.log" || fail "the simulated watchdog never got a keep-alive"

[ $failed -eq 0 ] && echo "== all checks passed"
exit $failed
EOF
