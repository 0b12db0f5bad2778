#!/usr/bin/env bash
# The whole receiving chain with a real loopback device: a tavlo-phone on this host sends its brightness
# ramp as a B-frame stream whose SPS leaves the reorder depth out; in the VM, tavlo-receiver reaches it
# through a forwarded port and tavlo-camera writes /dev/video10, which ffmpeg reads. Exits 77 (skipped)
# without qemu, the VM tools or the VM image.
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
vm_dir=${VM_DIR:-/var/tmp/tavlo-vm}
[ -f "$vm_dir/image.env" ] && [ -f "$vm_dir/rootfs.img" ] || skip "no VM image in $vm_dir (run $tools/build-image as root)"

work=$(mktemp -d "$build/chain-vm.XXXXXX")
trap 'kill $phone 2>/dev/null; wait $phone 2>/dev/null; rm -rf "$work"' EXIT
XDG_CONFIG_HOME=$work/config DBUS_SESSION_BUS_ADDRESS=disabled: \
  "$phone_binary" --source ramp --test-b-frames 2 --port 0 --discovery-port 0 --quiet \
  > "$work/phone.out" 2>&1 &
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
