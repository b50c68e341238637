#!/bin/bash
# Runs `udevadm test` for a made-up USB device, so that a rules file can be
# tried without the hardware and without touching the machine's devices.
#
#   udev-fake-device.sh RULES_FILE VENDOR tty|hidraw alone|system
#
# Inside a private mount namespace (needs root) it puts a fake sysfs on /sys
# with one USB device of vendor id VENDOR whose interface carries either a
# serial port (ttyACM0) or a HID node (hidraw0); an empty /dev with that node
# (mode 0600, owner root) so udev can apply permissions to it; an empty /run;
# and RULES_FILE as the only file of /etc/udev/rules.d. With "alone" the
# system's own rules are hidden too, so only RULES_FILE acts; with "system"
# they run around it as on a real machine.
#
# Prints udevadm's output, then a line "NODE <octal mode> <group>" for the node.
set -euo pipefail

if [ $# -ne 4 ]; then
    sed -n '5p' "$0" >&2
    exit 2
fi
rules=$(readlink -f "$1")
vendor=$2 kind=$3 scope=$4
[ -f "$rules" ] || { echo "no such rules file: $1" >&2; exit 2; }

exec unshare --mount --propagation private bash -s "$rules" "$vendor" "$kind" "$scope" <<'EOF'
set -euo pipefail
rules=$1 vendor=$2 kind=$3 scope=$4
mount -t tmpfs fake-sysfs /sys
mount -t tmpfs fake-run /run
rulesdir=/run/rules-under-test
mkdir "$rulesdir"
cp "$rules" "$rulesdir/"
mount -t tmpfs fake-dev /dev
mknod -m 0666 /dev/null c 1 3
mount --bind "$rulesdir" /etc/udev/rules.d
if [ "$scope" = alone ]; then
    for d in /usr/lib/udev/rules.d /lib/udev/rules.d /usr/local/lib/udev/rules.d; do
        [ -d "$d" ] && mount -t tmpfs no-rules "$d"
    done
fi

# A USB device with one interface, as the kernel lays it out.
mkdir -p /sys/bus/usb /sys/class/tty /sys/class/hidraw
usb=/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1
mkdir -p "$usb/1-1:1.0"
echo "$vendor" >"$usb/idVendor"
echo 5740 >"$usb/idProduct"
printf 'DEVTYPE=usb_device\nPRODUCT=%s/5740/200\n' "$vendor" >"$usb/uevent"
ln -s ../../../../../bus/usb "$usb/subsystem"
printf 'DEVTYPE=usb_interface\n' >"$usb/1-1:1.0/uevent"
ln -s ../../../../../../bus/usb "$usb/1-1:1.0/subsystem"

case "$kind" in
    tty) name=ttyACM0 major=166 class=tty ;;
    hidraw) name=hidraw0 major=240 class=hidraw ;;
    *) echo "unknown kind $kind" >&2; exit 2 ;;
esac
node=$usb/1-1:1.0/$class/$name
mkdir -p "$node"
printf 'MAJOR=%s\nMINOR=0\nDEVNAME=%s\n' "$major" "$name" >"$node/uevent"
echo "$major:0" >"$node/dev"
ln -s ../../../../../../../../class/$class "$node/subsystem"
ln -s "../../devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/$class/$name" "/sys/class/$class/$name"
mknod -m 0600 "/dev/$name" c "$major" 0

# The fake sysfs is a tmpfs; tell udev not to insist on the real one.
SYSTEMD_DEVICE_VERIFY_SYSFS=0 udevadm test --action=add "/sys/class/$class/$name" 2>&1
echo "NODE $(stat -c '%a %G' "/dev/$name")"
EOF
