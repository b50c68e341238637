#!/bin/bash
# Starts the program the way a screen reader meets it and runs a checker
# against it: inside an X server (run this under with-tray.sh) and a private
# session bus (dbus-run-session), starts the accessibility bus, publishes its
# address on the root window, starts the device simulator and the program with
# private user folders, then runs
#
#   CHECKER PROGRAM_PID [ARGS...]
#
# and exits with the checker's status.
#
#   with-atspi.sh PROGRAM DEVSIM CHECKER [ARGS...]

set -u

if [ $# -lt 3 ]; then
    echo "usage: $0 PROGRAM DEVSIM CHECKER [ARGS...]" >&2
    exit 2
fi
program=$1 devsim=$2
shift 2

# The build script installs all of these: a missing one fails the run.
missing() {
    echo "with-atspi.sh: $*" >&2
    exit 1
}

[ -n "${DISPLAY:-}" ] || missing "no X server (run under with-tray.sh)"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || missing "no session bus (run under dbus-run-session)"
launcher=
for f in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
    [ -x "$f" ] && launcher=$f && break
done
[ -n "$launcher" ] || missing "the accessibility bus launcher is missing (Debian package at-spi2-core)"
command -v xprop >/dev/null 2>&1 || missing "xprop is missing (Debian package x11-utils)"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || missing "pyatspi is missing (Debian package python3-pyatspi)"

work=$(mktemp -d "${TMPDIR:-/tmp}/with-atspi.XXXXXX") || exit 1
launcher_pid= devsim_pid= program_pid= watched_pid=
cleanup() {
    local pid
    # The window started a core of its own on this session bus; it outlives
    # the window by design, so it is asked to end.
    dbus-send --session --print-reply --dest=org.halberk.varnac3 /org/halberk/varnac3/Core \
        org.halberk.varnac3.Core.Quit boolean:false >/dev/null 2>&1
    for pid in "$program_pid" "$devsim_pid" "$launcher_pid" "$watched_pid"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

wait_for() {
    local tenths=$1 i
    shift
    for ((i = 0; i < tenths; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

"$launcher" --launch-immediately >"$work/launcher.log" 2>&1 &
launcher_pid=$!
bus_address() {
    address=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus \
        /org/a11y/bus org.a11y.Bus.GetAddress 2>/dev/null | tr -d ' ')
    [ -n "$address" ]
}
address=
wait_for 100 bus_address || { cat "$work/launcher.log" >&2; echo "the accessibility bus did not start" >&2; exit 1; }
# Qt looks here first; asking the session bus at the moment the launcher
# starts can miss it.
xprop -root -f AT_SPI_BUS 8s -set AT_SPI_BUS "$address" || exit 1

export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export XDG_RUNTIME_DIR=$work/runtime
# A temporary folder of its own: the instance guard also listens in a
# per-user folder there, where copies of parallel runs would meet.
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR" && chmod 1777 "$TMPDIR"
mkdir -p "$XDG_CONFIG_HOME/Halberk" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The watched process: one of our own, so that the check passes whatever
# else runs on the machine.
cp /bin/sleep "$work/vnc3a11ywatched" || missing "no /bin/sleep (Debian package coreutils)"
"$work/vnc3a11ywatched" 600 &
watched_pid=$!

# Every control in reach: logging (its links), both checks and manual
# control on; nothing leaves the machine.
cat >"$XDG_CONFIG_HOME/Halberk/Varnacle3.conf" <<CONF
[General]
manualon=true
monitor=vnc3a11ywatched
monitoron=true

[UI]
Language=${VARNAC3_A11Y_LANG:-en}

[Update]
URL=http://127.0.0.1:9/appcast.json

[Updates]
LastCheck=$(date '+%Y.%m.%d %H:%M:%S')

[logging]
enable=true

[ping]
on=true
url=127.0.0.1
CONF

"$devsim" --link "$work/ttyWatchdog" >"$work/devsim.log" 2>&1 &
devsim_pid=$!
wait_for 100 test -L "$work/ttyWatchdog" || { cat "$work/devsim.log" >&2; echo "the device simulator did not start" >&2; exit 1; }
export VARNAC3_EXTRA_PORTS=$work/ttyWatchdog
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
unset WAYLAND_DISPLAY

"$program" >"$work/program.log" 2>&1 &
program_pid=$!

"$@" "$program_pid"
status=$?
if [ $status -ne 0 ]; then
    echo "--- program output (last lines) ---" >&2
    tail -n 20 "$work/program.log" >&2
fi
exit $status
