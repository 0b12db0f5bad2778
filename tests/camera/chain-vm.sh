#!/usr/bin/env bash
# The whole receiving chain with a real loopback device: a tavlo-phone on this host plays a brightness
# ramp; in the VM, tavlo-receiver reaches it through a forwarded port and tavlo-camera writes
# /dev/video10, which ffmpeg reads. Exits 77 (skipped) without qemu, the VM tools or the VM image.
#   chain-vm.sh BUILD_DIR TAVLO_PHONE TAVLO_RECEIVER TAVLO_CAMERA CAMERA_VM_PROBE GUEST_SCRIPT
set -u
build=$1 phone_binary=$2 receiver=$3 service=$4 probe=$5 guest=$6
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
skip() { echo "SKIPPED: $*"; exit 77; }
tools=
for candidate in "${TAVLO_VM_TOOLS:-}" "$repo/tools/vm"; do
  [ -n "$candidate" ] && [ -x "$candidate/run" ] && { tools=$candidate; break; }
done
[ -n "$tools" ] || skip "no VM tools"
command -v qemu-system-x86_64 > /dev/null || skip "qemu-system-x86_64 is not installed"
command -v ffmpeg > /dev/null || skip "ffmpeg is not installed"
vm_dir=${VM_DIR:-/var/tmp/tavlo-vm}
[ -f "$vm_dir/image.env" ] && [ -f "$vm_dir/rootfs.img" ] || skip "no VM image in $vm_dir (run $tools/build-image as root)"

work=$(mktemp -d "$build/chain-vm.XXXXXX")
trap 'kill $phone 2>/dev/null; wait $phone 2>/dev/null; rm -rf "$work"' EXIT
# 100 frames from grey to bright, looped by the phone; encoded with B-frames, as cameras' files are.
ffmpeg -nostdin -v error -f lavfi -i "color=c=black:s=1280x720:r=30:d=3.34,format=yuv420p,geq=lum='80+N*1.5':cb=128:cr=128" \
  -c:v libx264 -preset veryfast -bf 2 "$work/ramp.mp4" || { echo "cannot make the ramp"; exit 1; }
XDG_CONFIG_HOME=$work/config DBUS_SESSION_BUS_ADDRESS=disabled: \
  "$phone_binary" --source "$work/ramp.mp4" --quality hd720 --port 0 --discovery-port 0 --quiet > "$work/phone.out" 2>&1 &
phone=$!
for _ in $(seq 100); do grep -q "connection link: " "$work/phone.out" && break; sleep 0.1; done
link=$(grep -o "tvl://[^ ]*" "$work/phone.out" | head -n1)
[ -n "$link" ] || { cat "$work/phone.out"; echo "the phone did not start"; exit 1; }
port=$(echo "$link" | sed -E 's|tvl://[^:]+:([0-9]+)/.*|\1|')
token=${link##*/}
export VM_TIMEOUT=${VM_TIMEOUT:-280}
"$tools/run" --share "$build" --forward "5960=$port" -- bash "$guest" "$receiver" "$service" "$probe" \
  "tvl://10.0.2.100:5960/$token"
status=$?
[ $status -eq 0 ] || { echo "--- phone"; cat "$work/phone.out"; }
exit $status
