#!/usr/bin/env bash
# In the VM: the setup checker against the real v4l2loopback module in each state a user meets.
#   check-guest.sh TAVLO_CAMERA SETUP_CHECK_PROBE
set -u
service_binary=$1 check=$2
device=/dev/video10
runtime=$(mktemp -d /tmp/tavlo-runtime.XXXXXX)
export TAVLO_RUNTIME_DIR=$runtime
failures=0
service=
writer=
cleanup() {
  [ -n "$service" ] && kill "$service" 2>/dev/null
  [ -n "$writer" ] && kill "$writer" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

# expect NAME STATUS TEXT: the checker exits with STATUS and prints TEXT.
expect() {
  local name=$1 status=$2 text=$3 out got
  out=$("$check" 2>&1)
  got=$?
  if [ "$got" = "$status" ] && grep -qF -- "$text" <<<"$out"; then
    echo "  ok    $name"
  else
    echo "  FAIL  $name: exit $got (wanted $status), output:"
    sed 's/^/          /' <<<"$out"
    failures=$((failures + 1))
  fi
}
start_service() {
  "$service_binary" 2>/dev/null &
  service=$!
  for _ in $(seq 100); do [ -S "$runtime/tavlo/camera" ] && break; sleep 0.1; done
}
stop_service() { kill "$service" 2>/dev/null; wait "$service" 2>/dev/null; service=; }
# The checker's view of the service's hold on the device lags the service's 2 s rescan.
wait_for() { for _ in $(seq 100); do "$@" && return 0; sleep 0.1; done; return 1; }
service_holds() { ls -l /proc/"$service"/fd 2>/dev/null | grep -q "$device"; }

echo "== the module as the VM loads it: devices=1 video_nr=10 card_label=\"Phone Webcam\" exclusive_caps=1"
cat /sys/module/v4l2loopback/parameters/exclusive_caps
expect "no camera service" 1 "The camera service tavlo-camera is not running."
start_service
wait_for service_holds
expect "the service writes the device: video applications see the camera" 0 \
  "Video applications can choose \"Phone Webcam\"."
stop_service

echo "== another program writes the device"
v4l2loopback-reload
ffmpeg -hide_banner -loglevel error -re -f lavfi -i testsrc=size=640x480:rate=10 -pix_fmt yuyv422 -f v4l2 $device &
writer=$!
wait_for bash -c "ls -l /proc/$writer/fd | grep -q $device"
start_service
sleep 2.5 # one rescan of the service: it cannot take the device
expect "the device is held by another writer" 1 "Another program, ffmpeg (process $writer), holds $device"
stop_service
kill "$writer" 2>/dev/null; wait "$writer" 2>/dev/null; writer=

echo "== loaded with the wrong options"
modprobe -r v4l2loopback
modprobe v4l2loopback devices=1 video_nr=10 card_label="Phone Webcam" exclusive_caps=0
expect "exclusive_caps=0" 1 "\"Phone Webcam\" was loaded with exclusive_caps=0, so browsers skip it."

echo "== loaded by another program, for its own camera"
modprobe -r v4l2loopback
modprobe v4l2loopback devices=1 video_nr=11 card_label="Other Camera" exclusive_caps=1
expect "no Phone Webcam device" 1 "loaded without a \"Phone Webcam\" device (its devices: \"Other Camera\")"

echo "== not loaded"
modprobe -r v4l2loopback
expect "the module is installed but not loaded" 1 "The camera module is installed but not loaded."
expect "its fix is the module's load command" 1 "sudo modprobe v4l2loopback exclusive_caps=1 card_label=\"Phone Webcam\""

v4l2loopback-reload 2>/dev/null || modprobe v4l2loopback $TAVLO_V4L2LOOPBACK_ARGS
echo "$failures failed"
[ "$failures" = 0 ]
