#!/usr/bin/env bash
# The v4l2loopback output for real: boots the small VM whose kernel has v4l2loopback loaded as "Phone
# Webcam" and runs loopback-guest.sh there with the binaries of this build. Exits 77 (skipped) when
# qemu, the VM tools or the VM image are missing.
#   loopback-vm.sh BUILD_DIR TAVLO_CAMERA CAMERA_VM_PROBE GUEST_SCRIPT
# The VM tools are looked for in $TAVLO_VM_TOOLS, then tools/vm and ../shared/tools/vm of the
# repository; the image in $VM_DIR (default /var/tmp/tavlo-vm), made by their build-image (as root).
set -u
build=$1 service=$2 probe=$3 guest=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
skip() { echo "SKIPPED: $*"; exit 77; }

tools=
for candidate in "${TAVLO_VM_TOOLS:-}" "$repo/tools/vm" "$repo/../shared/tools/vm"; do
  [ -n "$candidate" ] && [ -x "$candidate/run" ] && { tools=$candidate; break; }
done
[ -n "$tools" ] || skip "no VM tools (set TAVLO_VM_TOOLS to the folder with run and build-image)"
command -v qemu-system-x86_64 > /dev/null || skip "qemu-system-x86_64 is not installed"
vm_dir=${VM_DIR:-/var/tmp/tavlo-vm}
[ -f "$vm_dir/image.env" ] && [ -f "$vm_dir/rootfs.img" ] || skip "no VM image in $vm_dir (run $tools/build-image as root)"

# The build folder is shared with the guest at the same path; everything the guest runs is in it.
export VM_TIMEOUT=${VM_TIMEOUT:-240}
exec "$tools/run" --share "$build" -- bash "$guest" "$service" "$probe"
