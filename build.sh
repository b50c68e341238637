#!/usr/bin/env bash
# Builds varnac3 and runs it or its tests, installing what is missing first.
#
#   ./build.sh run [--simulate] [program options...]
#   ./build.sh test [ctest options...]
#   ./build.sh build
#   ./build.sh package         (the Debian package build/varnac3_<version>_<arch>.deb)
#
# --simulate starts the device simulator first and offers its port to the
# program next to any real watchdog. Without it only real devices are used.
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  build-essential cmake pkg-config
  qtbase5-dev qtdeclarative5-dev qtquickcontrols2-5-dev libqt5serialport5-dev
  qttools5-dev qttools5-dev-tools qtdeclarative5-dev-tools qttranslations5-l10n
  qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-layouts
  qml-module-qtquick-controls2 qml-module-qtquick-templates2 qml-module-qt-labs-platform
  # Not used by the program: the lamp's test draws the classic indicator it must look like.
  qml-module-qtquick-controls qml-module-qtquick-extras
  qml-module-qtqml-models2 qml-module-qttest
  iputils-ping procps util-linux mount passwd acl python3
  xvfb xauth trayer x11-utils xdotool libsm-dev libice-dev openbox imagemagick
  systemd python3-prometheus-client
  # The lamp's OpenGL run draws through Mesa under Xvfb.
  libgl1-mesa-dri
  libqt5svg5-dev dpkg-dev fakeroot file desktop-file-utils appstream lintian udev
  dbus at-spi2-core python3-pyatspi
)

BUILD_DIR=${BUILD_DIR:-build}

install_missing() {
  local missing=() p
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$BUILD_DIR" -j2
}

run() {
  local simulate=0 args=()
  for a in "$@"; do
    if [ "$a" = "--simulate" ]; then simulate=1; else args+=("$a"); fi
  done
  simpid=""; tailpid=""
  if [ $simulate -eq 1 ]; then
    local log port=""
    log=$(mktemp)
    "$BUILD_DIR/tools/devsim/varnac3-devsim" >"$log" 2>"$log.err" &
    simpid=$!
    for _ in $(seq 100); do
      port=$(head -n 1 "$log")
      [ -n "$port" ] && break
      kill -0 "$simpid" 2>/dev/null || break
      sleep 0.1
    done
    if [ -z "$port" ] || [ ! -e "$port" ]; then
      echo "The device simulator did not start:"; cat "$log" "$log.err"; exit 1
    fi
    # Keep the simulator's record of what the device sees on screen.
    tail -n +2 -f "$log" | sed -u 's/^/[device simulator] /' &
    tailpid=$!
    trap 'kill $simpid $tailpid 2>/dev/null || true' EXIT
    export VARNAC3_EXTRA_PORTS="$port${VARNAC3_EXTRA_PORTS:+:$VARNAC3_EXTRA_PORTS}"
    echo "================================================================"
    echo " SIMULATION: the program is offered the device SIMULATOR at"
    echo "   $port"
    echo " This is not a real watchdog; nothing will reset this machine."
    echo "================================================================"
  fi
  "$BUILD_DIR/src/app/varnac3" "${args[@]}"
}

# Most tests wait for the program's ticks rather than for the processor, so
# twice as many run at once as there are processors; those that measure time
# take turns through a resource lock (see tests/CMakeLists.txt). A -j given to
# `./build.sh test` comes later and wins.
test_jobs() {
  echo $(( $(nproc) * 2 ))
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case "$cmd" in
  run)   install_missing; build; run "$@" ;;
  test)  install_missing; build; ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(test_jobs)" "$@" ;;
  build) install_missing; build ;;
  package) install_missing; build; (cd "$BUILD_DIR" && cpack -G DEB) ;;
  *) sed -n '2,10p' "$0"; exit 2 ;;
esac
