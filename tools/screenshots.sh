#!/bin/bash
# Takes pictures of the program's window: one PNG per tab and one of the open
# tray menu, in a private X server with a tray host and the device simulator.
#
#   tools/screenshots.sh OUTPUT_FOLDER [BUILD_FOLDER]
#
# BUILD_FOLDER is the CMake build folder holding the targets varnac3 and
# varnac3-devsim (default: build/ at the top of the repository, or
# $VARNAC3_BUILD_DIR). Needs Xvfb, trayer, xdotool and ImageMagick's import
# (Debian packages xvfb, trayer, xdotool, imagemagick). The program runs with
# HOME in a temporary folder, so the user's own settings are never touched.
#
# VARNAC3_SHOTS_LANG=ru takes the pictures with the Russian interface.
#
# Writes: tab-main.png, tab-settings.png, tab-application.png (the 580x540
# window), tray-menu.png (the screen corner with the tray and its menu),
# tab-main-min.png, tab-settings-min.png, tab-application-min.png (each tab at
# the window's minimum height), language-list.png (the language selector
# open), process-picker.png (the process list) and update-notice.png (the
# Application tab showing an update found in a feed served on 127.0.0.1).
# focus-main.png, focus-settings.png and focus-application.png show the
# keyboard focus mark on a control of each tab.
# main-grace.png, main-observe.png and main-reset-guard.png show the Main
# tab in the grace period (with a failing check command), in observe-only
# mode, and after a reset that tripped the reset-loop guard; checks-dialog.png
# the dialog that edits the checks, checks-dialog-test.png the same after a
# Test of its first command.
# state-{fed,withheld,suspended,nodevice}.png show the Main tab in each state
# of the feeding, tray-{fed,withheld,suspended,nodevice}.png the tray icon then.
# The first four are the README's pictures under docs/screenshots/.

set -u

usage() {
    echo "usage: $0 OUTPUT_FOLDER [BUILD_FOLDER]" >&2
    exit 2
}
[ $# -ge 1 ] && [ $# -le 2 ] || usage
[ "$1" = "--inner" ] || [ "${1#-}" = "$1" ] || usage

out=$1
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-${VARNAC3_BUILD_DIR:-$repo/build}}
program=$build/src/app/varnac3
devsim=$build/tools/devsim/varnac3-devsim

fail() {
    echo "screenshots.sh: $*" >&2
    exit 1
}

for tool in Xvfb trayer xdotool import python3; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (apt-get install xvfb trayer xdotool imagemagick python3)"
done

# Only one instance of the program may run on a machine (shared memory plus
# the socket /tmp/<key>), and a second start would hand over to whichever
# instance already runs here. So, where the system allows it, the pictures are
# taken in private IPC and mount namespaces with a private /tmp: a folder of
# the real /tmp bound over /tmp, holding copies of the two programs and the
# pictures, which are copied out at the end.
inner=
if [ "${1:-}" = "--inner" ]; then
    inner=1
    stage=$2
    mount --bind "$stage" /tmp || fail "cannot bind $stage over /tmp"
    program=/tmp/bin/varnac3
    devsim=/tmp/bin/varnac3-devsim
    out=/tmp/shots
    mkdir -p "$out"
else
    [ -x "$program" ] || fail "no program at $program (build the target varnac3)"
    [ -x "$devsim" ] || fail "no device simulator at $devsim (build the target varnac3-devsim)"
    mkdir -p "$out" || fail "cannot create $out"
    out=$(cd "$out" && pwd)
    if unshare --ipc --mount --propagation private true 2>/dev/null; then
        stage=$(mktemp -d "/tmp/varnac3-shots-stage.XXXXXX") || exit 1
        mkdir -p "$stage/bin"
        # The window module goes beside the program, where it looks for it first.
        install -m 0755 "$program" "$(dirname "$program")/libvarnac3window.so" "$devsim" "$stage/bin/" || fail "cannot copy the programs"
        unshare --ipc --mount --propagation private -- "$0" --inner "$stage"
        status=$?
        for f in "$stage"/shots/*.png; do
            [ -e "$f" ] || continue
            install -m 0644 "$f" "$out/" && echo "$out/$(basename "$f")"
        done
        rm -rf "$stage"
        exit $status
    fi
    key=$(printf '%s' Varnacle3 | sha256sum | cut -d' ' -f1)
    [ -S "/tmp/$key" ] && fail "another instance of the program is running on this machine; stop it first (or run as root, for private namespaces)"
fi

work=$(mktemp -d "/tmp/varnac3-shots.XXXXXX") || exit 1
xvfb_pid=
trayer_pid=
devsim_pid=
program_pid=
feed_pid=

cleanup() {
    local pid
    for pid in "$program_pid" "$feed_pid" "$devsim_pid" "$trayer_pid" "$xvfb_pid"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# Waits up to $1 tenths of a second for the rest of the line to succeed.
wait_for() {
    local tenths=$1 i
    shift
    for ((i = 0; i < tenths; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# The private user folders: nothing of the real user is read or written.
export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config
export XDG_DATA_HOME=$HOME/.local/share
export XDG_CACHE_HOME=$HOME/.cache
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# Logging on, so that the Application tab shows its journal links too; the
# interface language from VARNAC3_SHOTS_LANG ("en" or "ru", default "en");
# and no update check leaving the machine (the last check is "now" and the
# feed, should one be asked for, a closed port on this machine).
mkdir -p "$XDG_CONFIG_HOME/Halberk"
cat >"$XDG_CONFIG_HOME/Halberk/Varnacle3.conf" <<EOF
[UI]
Language=${VARNAC3_SHOTS_LANG:-en}

[Update]
URL=http://127.0.0.1:9/appcast.json

[Updates]
LastCheck=$(date '+%Y.%m.%d %H:%M:%S')

[logging]
enable=true
EOF

# X server on a free display (it picks the number itself).
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for 100 test -s "$work/display" || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
export DISPLAY=":$(head -n 1 "$work/display")"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

trayer --edge top --align right --widthtype request --height 28 \
    --SetDockType true --transparent false >"$work/trayer.log" 2>&1 &
trayer_pid=$!
wait_for 100 xdotool search --classname trayer >/dev/null 2>&1 || fail "trayer did not start"

# The device, on a pseudo-terminal the program is told about.
"$devsim" --link "$work/ttyWatchdog" >"$work/devsim.log" 2>&1 &
devsim_pid=$!
wait_for 100 test -L "$work/ttyWatchdog" || { cat "$work/devsim.log" >&2; fail "the device simulator did not start"; }
export VARNAC3_EXTRA_PORTS=$work/ttyWatchdog

"$program" >"$work/program.log" 2>&1 &
program_pid=$!

find_window() {
    window=$(xdotool search --onlyvisible --name '^USB Varnacle' 2>/dev/null | head -n 1)
    [ -n "$window" ]
}
window=
wait_for 200 find_window || { head -n 30 "$work/program.log" >&2; fail "the program's window did not appear"; }
xdotool windowmove "$window" 0 40
# Let the first keep-alive and the device's answers arrive.
sleep 4

# Tab buttons share the width of the fixed 580-pixel window; the tab bar is
# the window's header.
shoot_tab() {
    local index=$1 name=$2 x
    x=$((580 * (2 * index + 1) / 6))
    xdotool mousemove --window "$window" "$x" 20 click 1
    # Away from the controls, so that no hover highlight or tool tip shows.
    sleep 1
    xdotool mousemove --window "$window" 575 535
    sleep 1.5
    shoot "$name"
}

shoot() {
    import -window "$window" "$out/$1.png" || fail "cannot capture $1"
    [ -n "$inner" ] || echo "$out/$1.png"
}

select_tab() {
    xdotool mousemove --window "$window" $((580 * (2 * $1 + 1) / 6)) 20 click 1
    sleep 1
}

shoot_tab 0 tab-main
shoot_tab 1 tab-settings
shoot_tab 2 tab-application

# The keyboard focus mark: the tab's button is clicked, then Tab pressed
# until the focus is on a control of the page (a text field, a chooser, a
# link).
shoot_focus() {
    local index=$1 presses=$2 name=$3
    select_tab "$index"
    xdotool mousemove --window "$window" 575 535
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    xdotool key --delay 150 --repeat "$presses" Tab
    sleep 1
    shoot "$name"
}
shoot_focus 0 5 focus-main
shoot_focus 1 4 focus-settings
shoot_focus 2 6 focus-application

# The language selector, open: the bottom right corner of the Application tab.
xdotool mousemove --window "$window" 520 512 click 1
sleep 1.5
shoot language-list
xdotool key Escape
sleep 0.5

# The process picker: tick Process Monitoring, then the list button beside
# its field.
select_tab 0
xdotool mousemove --window "$window" 303 139 click 1
sleep 0.5
xdotool mousemove --window "$window" 519 203 click 1
sleep 3
xdotool mousemove --window "$window" 575 535
sleep 1
shoot process-picker
xdotool key Escape
sleep 0.5
xdotool mousemove --window "$window" 303 139 click 1
sleep 0.5

# Each tab at the window's smallest height, where the tabs scroll. Without a
# window manager nothing holds the window to its minimum size: read it from
# the window's size hints.
min_height=$(xprop -id "$window" WM_NORMAL_HINTS | sed -n 's/.*minimum size: [0-9]* by \([0-9]*\).*/\1/p')
[ -n "$min_height" ] || fail "the window states no minimum size"
xdotool windowsize "$window" 580 "$min_height"
sleep 1
shoot_tab 0 tab-main-min
shoot_tab 1 tab-settings-min
shoot_tab 2 tab-application-min
xdotool windowsize "$window" 580 540
sleep 1
select_tab 0

# The tray menu: right click on the icon inside trayer's panel, then the
# corner of the screen holding the panel and the menu.
find_panel() {
    panel=$(xdotool search --onlyvisible --class '^trayer$' 2>/dev/null | head -n 1)
    [ -n "$panel" ]
}
panel=
wait_for 100 find_panel || fail "trayer's panel did not appear"
eval "$(xdotool getwindowgeometry --shell "$panel")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
sleep 0.5
xdotool click 3

# The menu is the only other visible window of some size (not the program's
# window, not the root).
find_menu() {
    local w
    for w in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
        [ "$w" = "$window" ] && continue
        eval "$(xdotool getwindowgeometry --shell "$w" | sed 's/^/M_/')"
        if [ "$M_WIDTH" -gt 60 ] && [ "$M_HEIGHT" -gt 60 ] && [ "$M_WIDTH" -lt 1024 ]; then
            menu=$w
            return 0
        fi
    done
    return 1
}
menu=
wait_for 50 find_menu || fail "the tray menu did not open"
sleep 0.5
left=$((M_X < X ? M_X : X))
left=$((left > 10 ? left - 10 : 0))
bottom=$((M_Y + M_HEIGHT + 10))
import -window root -crop "$((1024 - left))x${bottom}+${left}+0" +repage "$out/tray-menu.png" \
    || fail "cannot capture the tray menu"
[ -n "$inner" ] || echo "$out/tray-menu.png"
xdotool key Escape
sleep 0.5

# An update notice: a feed on this machine offering a newer version, found by
# the check at start (no last check recorded), in a second run of the program.
mkdir -p "$work/feed"
cat >"$work/feed/appcast.json" <<'EOF'
[{"version": "9.1.0",
  "url": "https://127.0.0.1/varnac3-9.1.0-x86_64.AppImage",
  "changelog": ["Tray: Show brings the window back from anywhere",
                "Application tab: the update notice wraps long lines such as this one, which goes on to say that nothing runs off to the right any more",
                "Settings tab: a refused write says Failed",
                "Main tab: the Manual Control panel holds its check box",
                "Process picker: says that processes of root are not listed"]}]
EOF
(cd "$work/feed" && exec python3 -m http.server --bind 127.0.0.1 0) >"$work/feed.log" 2>&1 &
feed_pid=$!
feed_port() { sed -n 's/.* port \([0-9][0-9]*\).*/\1/p' "$work/feed.log" | head -n 1; }
has_feed_port() { [ -n "$(feed_port)" ]; }
wait_for 100 has_feed_port || fail "the feed server did not start"
kill "$program_pid" 2>/dev/null
wait "$program_pid" 2>/dev/null
program_pid=
sed -i -e "s|^URL=.*|URL=http://127.0.0.1:$(feed_port)/appcast.json|" -e '/^LastCheck=/d' \
    "$XDG_CONFIG_HOME/Halberk/Varnacle3.conf"
"$program" >"$work/program2.log" 2>&1 &
program_pid=$!
window=
wait_for 200 find_window || { tail -n 30 "$work/program2.log" >&2; fail "the program's window did not appear again"; }
xdotool windowmove "$window" 0 40
# The question "Update to ...?" opens in a window of its own: answer No.
find_question() {
    local w
    for w in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
        [ "$w" = "$window" ] && continue
        eval "$(xdotool getwindowgeometry --shell "$w" | sed 's/^/Q_/')"
        if [ "$Q_WIDTH" -gt 100 ] && [ "$Q_HEIGHT" -gt 60 ] && [ "$Q_HEIGHT" -lt 400 ] && [ "$Q_Y" -gt 30 ]; then
            question=$w
            return 0
        fi
    done
    return 1
}
question=
if wait_for 150 find_question; then
    xdotool windowfocus "$question" key --window "$question" Escape
    sleep 1
    xdotool windowunmap "$question" 2>/dev/null
fi
select_tab 2
xdotool mousemove --window "$window" 575 535
sleep 1.5
shoot update-notice

# Starts the program again with the settings file as it now stands.
restart_program() {
    kill "$program_pid" 2>/dev/null
    wait "$program_pid" 2>/dev/null
    program_pid=
    "$program" >"$work/$1.log" 2>&1 &
    program_pid=$!
    window=
    wait_for 200 find_window || { tail -n 30 "$work/$1.log" >&2; fail "the program's window did not appear ($1)"; }
    xdotool windowmove "$window" 0 40
    # The check commands' first runs and the device's answers.
    sleep 5
}
conf=$XDG_CONFIG_HOME/Halberk/Varnacle3.conf
sed -i -e 's|^URL=.*|URL=http://127.0.0.1:9/appcast.json|' "$conf"
sed -i -e "/^\[Updates\]/a LastCheck=$(date '+%Y.%m.%d %H:%M:%S')" "$conf"

# The modes of the Main tab: a grace period with a failing check command of
# the user's, and the dialog that edits the checks.
cat >>"$conf" <<'EOF2'

[checks]
grace=600
failures=3

[commands]
size=2
1\name=web
1\command="echo HTTP 503 from /health; exit 22"
1\timeout=10
2\name=db
2\command=true
2\timeout=5
EOF2
restart_program program3
select_tab 0
xdotool mousemove --window "$window" 575 535
sleep 1
shoot main-grace
# "More checks..." ends the row under the checks.
xdotool mousemove --window "$window" "${VARNAC3_SHOTS_CHECKS_X:-530}" "${VARNAC3_SHOTS_CHECKS_Y:-307}" click 1
sleep 1.5
xdotool mousemove --window "$window" 575 535
sleep 0.5
shoot checks-dialog
# The first command's Test button: its exit and output below the list.
# (The Russian introduction takes a line more.)
test_y=184
[ "${VARNAC3_SHOTS_LANG:-en}" = ru ] && test_y=218
xdotool mousemove --window "$window" "${VARNAC3_SHOTS_TEST_X:-460}" "${VARNAC3_SHOTS_TEST_Y:-$test_y}" click 1
sleep 1.5
xdotool mousemove --window "$window" 575 535
sleep 0.5
shoot checks-dialog-test
xdotool key Escape
sleep 0.5

# Observe-only, set in the settings file.
sed -i -e 's/^grace=600/grace=0/' -e '/^\[checks\]/a observe=true' "$conf"
restart_program program4
select_tab 0
xdotool mousemove --window "$window" 575 535
sleep 1
shoot main-observe

# After a reset: the record of a withholding from an earlier boot, the third
# such restart within the hour, trips the reset-loop guard.
sed -i -e '/^observe=true/d' "$conf"
state=$HOME/.local/state/Halberk/Varnacle3
mkdir -p "$state"
now=$(date -u '+%Y-%m-%dT%H:%M:%SZ')
since=$(date -u -d '-7 minutes' '+%Y-%m-%dT%H:%M:%SZ')
cat >"$state/reset-record.json" <<EOF2
{"version": 1,
 "pending": {"check": "process", "detail": "process nginx is not running normally",
             "since": "$since", "t1Seconds": 300, "bootId": "an earlier boot"},
 "resets": ["$now", "$now"], "resetsTotal": 2}
EOF2
restart_program program5
select_tab 0
xdotool mousemove --window "$window" 575 535
sleep 1
shoot main-reset-guard

# How the feeding stands, on the Main tab (state-*.png) and as the mark on the
# tray icon (tray-*.png, the tray's corner magnified four times): fed,
# withheld by a failing check command, suspended, and no watchdog.
shoot_state() {
    select_tab 0
    xdotool mousemove --window "$window" 575 535
    sleep 1
    shoot "state-$1"
    import -window root -crop "40x28+984+0" +repage "$out/tray-$1.png" \
        && convert "$out/tray-$1.png" -scale 400% "$out/tray-$1.png" \
        || fail "cannot capture the tray icon"
    [ -n "$inner" ] || echo "$out/tray-$1.png"
}
# The tripped guard switched observe-only on; it goes with the record.
rm -f "$state/reset-record.json"
sed -i -e 's/^size=2/size=0/' -e 's/^failures=3/failures=1/' -e '/^observe=/d' "$conf"
restart_program program6
shoot_state fed
sed -i -e 's/^size=0/size=1/' "$conf"
restart_program program7
sleep 4
shoot_state withheld
sed -i -e 's/^size=1/size=0/' "$conf"
if grep -q '^\[General\]' "$conf"; then
    sed -i -e '/^\[General\]/a timerstop=true' "$conf"
else
    printf '\n[General]\ntimerstop=true\n' >>"$conf"
fi
restart_program program8
shoot_state suspended
sed -i -e '/^timerstop=/d' "$conf"
kill "$devsim_pid" 2>/dev/null
wait "$devsim_pid" 2>/dev/null
devsim_pid=
unset VARNAC3_EXTRA_PORTS
restart_program program9
sleep 3
shoot_state nodevice
