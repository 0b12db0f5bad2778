#!/usr/bin/env bash
# In the VM: the whole receiving chain. The receiver connects to the phone on the host through the
# forwarded port, decodes into the camera service, and ffmpeg reads the loopback device "Phone Webcam":
# the phone's brightness ramp, in display order; and the libraries of every program are there.
#   chain-guest.sh TAVLO_RECEIVER TAVLO_CAMERA CAMERA_VM_PROBE LINK
set -u
receiver_binary=$1 service_binary=$2 probe=$3 link=$4
device=/dev/video10
runtime=$(mktemp -d /tmp/tavlo-runtime.XXXXXX)
export TAVLO_RUNTIME_DIR=$runtime XDG_RUNTIME_DIR=$runtime XDG_CONFIG_HOME=$runtime/config
export DBUS_SESSION_BUS_ADDRESS=disabled: # no Secret Service: the receiver's identity lasts the run
fail() { echo "chain check: $*" >&2; exit 1; }

for program in "$receiver_binary" "$service_binary" "$probe"; do
  missing=$(ldd "$program" | grep "not found")
  [ -z "$missing" ] || fail "$(basename "$program") cannot run here: $missing"
done

"$service_binary" &
service=$!
"$receiver_binary" --link "$link" --only 10.0.2.100 > "$runtime/receiver.out" 2>&1 &
receiver=$!
trap 'kill $receiver $service 2>/dev/null' EXIT
for _ in $(seq 600); do
  grep -q "event: streaming" "$runtime/receiver.out" && break
  kill -0 $receiver 2>/dev/null || { cat "$runtime/receiver.out" >&2; fail "tavlo-receiver ended"; }
  sleep 0.1
done
grep "event: streaming" "$runtime/receiver.out" || { cat "$runtime/receiver.out" >&2; fail "no stream from the phone"; }
for _ in $(seq 300); do
  v4l2-ctl -d $device --info 2>/dev/null | grep -q "Video Capture" && break
  sleep 0.1
done
# The reader starts at once: the idle picture it may see first is not the ramp, and the probe leaves it out.
# Every picture read is passed on as it is: by default ffmpeg repeats pictures up to the device's 30 fps,
# and a guest too slow to write 30 pictures a second falls ever further behind and reads the device
# seldom, each picture repeated for seconds, so the ramp seemed to stand still. Read as they come, 60
# pictures of the 2 fps ramp (and a few idle ones) take about 25 s.
timeout 120 ffmpeg -hide_banner -loglevel error -f v4l2 -i $device -fps_mode passthrough -frames:v 60 -f rawvideo -pix_fmt yuyv422 - \
  | "$probe" ramp 60 || { cat "$runtime/receiver.out" >&2; fail "the phone's pictures did not reach ffmpeg in display order"; }
echo "chain check: passed"
