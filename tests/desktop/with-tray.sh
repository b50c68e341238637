#!/bin/bash
# Runs a command inside a private X server that has a system tray.
#
#   with-tray.sh COMMAND [ARGS...]
#
# Starts Xvfb on the first free display number (Xvfb picks it itself through
# -displayfd, so parallel runs never race for one), starts trayer as the tray
# host, waits until trayer owns the tray selection, runs COMMAND with DISPLAY
# set, stops both and exits with COMMAND's status. COMMAND sees:
#   DISPLAY              the private display
#   VARNAC3_XVFB_PID     the X server's process id
#   VARNAC3_TRAYER_PID   the tray host's process id (a test may kill it to
#                        see the tray go away)
# With VARNAC3_WM set to a window manager's command (such as openbox), that
# window manager runs on the display too, started before the tray host.
# The build script installs Xvfb and trayer, so when either is missing or does
# not start, COMMAND is not run and the wrapper fails: a test that needs a tray
# must never pass for want of one.

set -u

if [ $# -eq 0 ]; then
    echo "usage: $0 COMMAND [ARGS...]" >&2
    exit 2
fi

workdir=$(mktemp -d "${TMPDIR:-/tmp}/with-tray.XXXXXX") || exit 1
xvfb_pid=
wm_pid=
trayer_pid=
command_pid=

cleanup() {
    [ -n "$command_pid" ] && kill "$command_pid" 2>/dev/null && wait "$command_pid" 2>/dev/null
    [ -n "$trayer_pid" ] && kill "$trayer_pid" 2>/dev/null && wait "$trayer_pid" 2>/dev/null
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$workdir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

without_tray() {
    echo "with-tray.sh: $1; the command is not run" >&2
    exit 1
}

# Waits up to $2 tenths of a second for the shell function $1 to succeed.
wait_for() {
    local i
    for ((i = 0; i < $2; i++)); do
        "$1" && return 0
        sleep 0.1
    done
    return 1
}

display_known() { [ -s "$workdir/display" ]; }

# True once a window manager announces itself on the root window (EWMH).
wm_running() {
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

# True once some client owns the tray selection of screen 0, which is the
# moment QSystemTrayIcon::isSystemTrayAvailable() turns true.
tray_owned() {
    if command -v python3 >/dev/null 2>&1; then
        python3 - <<'EOF' 2>/dev/null
import ctypes, ctypes.util, sys
x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
if not d:
    sys.exit(1)
owner = x.XGetSelectionOwner(d, x.XInternAtom(d, b"_NET_SYSTEM_TRAY_S0", 0))
x.XCloseDisplay(d)
sys.exit(0 if owner else 1)
EOF
    else
        # Without python: trayer maps its panel right after taking the selection.
        xwininfo -root -tree 2>/dev/null | grep -q '"panel": ("panel" "trayer")'
    fi
}

command -v Xvfb >/dev/null 2>&1 || without_tray "Xvfb is not installed (Debian package xvfb)"
command -v trayer >/dev/null 2>&1 || without_tray "trayer is not installed (Debian package trayer)"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$workdir/display" \
    2>"$workdir/xvfb.log" &
xvfb_pid=$!
if ! wait_for display_known 100; then
    cat "$workdir/xvfb.log" >&2
    without_tray "Xvfb did not start"
fi
export DISPLAY=":$(head -n 1 "$workdir/display")"
export VARNAC3_XVFB_PID=$xvfb_pid

if [ -n "${VARNAC3_WM:-}" ]; then
    command -v "$VARNAC3_WM" >/dev/null 2>&1 || without_tray "$VARNAC3_WM is not installed"
    "$VARNAC3_WM" >"$workdir/wm.log" 2>&1 &
    wm_pid=$!
    if ! wait_for wm_running 100; then
        cat "$workdir/wm.log" >&2
        without_tray "$VARNAC3_WM did not start on $DISPLAY"
    fi
fi

trayer --edge top --align right --widthtype request --height 24 \
    --SetDockType true --transparent false >"$workdir/trayer.log" 2>&1 &
trayer_pid=$!
export VARNAC3_TRAYER_PID=$trayer_pid
if ! wait_for tray_owned 100; then
    cat "$workdir/trayer.log" >&2
    without_tray "trayer did not take the tray selection on $DISPLAY"
fi

# In the background, so that a TERM from the test driver is handled at once.
"$@" &
command_pid=$!
wait "$command_pid"
status=$?
command_pid=
exit $status
