#!/usr/bin/env bash
# The ramp check of the VM chain test, on this host: frames of the phone's brightness ramp as the
# loopback device gives them (1920x1080 YUYV, each picture read several times) pass in display order,
# across a new round of the ramp and after the idle picture; the same pictures in the order a decoder
# that ignores reordering would show them (two B-frames: 0 3 1 2 6 4 5 ...) fail.
#   ramp-probe.sh CAMERA_VM_PROBE
set -u
probe=$1
frames() { # the luma levels of the pictures in order; every picture read 3 times, an idle-like frame first
  python3 -c '
import sys
width, height = 1920, 1080
out = sys.stdout.buffer
# Not flat: left half dark, right half bright, as no ramp picture is.
row = bytes([40, 128]) * (width // 2) + bytes([200, 128]) * (width // 2)
out.write(row * height)
for level in map(int, sys.argv[1:]):
    frame = bytes([level, 128]) * (width * height)
    for _ in range(3):
        out.write(frame)
' "$@"
}
level() { echo $((16 + ($1 % 27) * 8)); }
display=() decode=()
for picture in $(seq 20 40); do display+=("$(level "$picture")"); done
for start in 20 23 26 29 32 35; do
  for offset in 0 3 1 2; do decode+=("$(level $((start + offset)))"); done
done
count=$(( 1 + 3 * ${#display[@]} ))
frames "${display[@]}" | "$probe" ramp $count || { echo "display order refused"; exit 1; }
count=$(( 1 + 3 * ${#decode[@]} ))
if frames "${decode[@]}" | "$probe" ramp $count; then echo "decoding order passed"; exit 1; fi
echo "ramp probe: passed"
