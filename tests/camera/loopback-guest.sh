#!/usr/bin/env bash
# In the VM: tavlo-camera writes to the loopback device "Phone Webcam" and ffmpeg reads it back, first
# the idle picture, then frames fed through CameraBridge.
#   loopback-guest.sh TAVLO_CAMERA CAMERA_VM_PROBE
set -u
service_binary=$1 probe=$2
device=/dev/video10
runtime=$(mktemp -d /tmp/tavlo-runtime.XXXXXX)
export TAVLO_RUNTIME_DIR=$runtime
fail() { echo "loopback check: $*" >&2; exit 1; }

[ -e $device ] || fail "no $device"
[ "$(cat /sys/class/video4linux/video10/name)" = "Phone Webcam" ] || fail "$device is not labelled Phone Webcam"

"$service_binary" &
service=$!
trap 'kill $service 2>/dev/null' EXIT
# With exclusive_caps=1 the device offers capture only while a producer streams.
for _ in $(seq 600); do
  v4l2-ctl -d $device --info 2>/dev/null | grep -q "Video Capture" && break
  kill -0 $service 2>/dev/null || fail "tavlo-camera ended"
  sleep 0.1
done
v4l2-ctl -d $device --info | grep -q "Video Capture" || fail "tavlo-camera does not stream to $device"
v4l2-ctl -d $device --get-fmt-video-out | sed 's/^/  /'

read_frames() {
  timeout 90 ffmpeg -hide_banner -loglevel error -f v4l2 -i $device -frames:v 30 -f rawvideo -pix_fmt yuyv422 -
}
echo "== the idle picture"
read_frames | "$probe" idle 30 || fail "ffmpeg did not read 30 idle frames from Phone Webcam"

echo "== frames through the bridge"
"$probe" feed 60 > "$runtime/feed.out" &
feeder=$!
for _ in $(seq 300); do grep -q feeding "$runtime/feed.out" 2>/dev/null && break; sleep 0.1; done
grep -q feeding "$runtime/feed.out" || fail "the bridge did not attach"
read_frames | "$probe" fed 30 || fail "ffmpeg did not read 30 bridged frames from Phone Webcam"
kill $feeder 2>/dev/null; wait $feeder 2>/dev/null

kill -TERM $service
wait $service
status=$?
trap - EXIT
[ $status -eq 0 ] || fail "tavlo-camera exited with $status"
echo "loopback check: passed"
