#!/bin/sh
# livecat over live RTSP (methods 1 UDP, 2 interleaved TCP, 3 HTTP tunnel)
# against GStreamer's RTSP server and the camera's own live server.
#   livecat_rtsp_peer.sh LIVECAT GST_SERVER_SCRIPT LIVE_CAMERA
set -u
livecat=$1 gst=$2 camera=$3
for tool in /usr/bin/ffmpeg /usr/bin/ffprobe /usr/bin/python3 "$camera"; do
  [ -x "$tool" ] || { echo "peer $tool missing"; exit 1; }
done
tmp=$(mktemp -d)
pids=""
trap 'for p in $pids; do kill -CONT $p 2>/dev/null; kill $p 2>/dev/null; done; rm -rf "$tmp"' EXIT
. "$(dirname "$0")/livecat_rtsp_lib.sh"
# check_info NAME OUT CODEC WIDTH HEIGHT RATE: the session's video description
# (codec, size, set-up data present for H.264) and the last whole second's
# frame count near the source's rate, 5 either way (GetMediaInfo, GetVideoInfo;
# the second's edges need not meet the session's start, and a late second on a
# busy machine delivers what it owes in the next).
check_info() {
  name=$1 out=$2 codec=$3 w=$4 h=$5 rate=$6
  line=$(grep '^mediainfo video ' "$out")
  set -- $line
  if [ "$3" != "$codec" ] || [ "$4" != "$w" ] || [ "$5" != "$h" ] ||
     { [ "$codec" = 1 ] && [ "${6:-0}" -lt 8 ]; }; then
    echo "$name: media info '$line'"; fail=1
  fi
  line=$(grep '^videoinfo ' "$out")
  set -- $line
  if [ -z "$line" ] || [ "$2" -lt $((rate - 5)) ] || [ "$2" -gt $((rate + 5)) ] || [ "$3" -le 0 ]; then
    echo "$name: video info '$line'"; fail=1
  fi
  grep -qx 'mediainfo audio -1 0 0 0' "$out" || { echo "$name: audio info of a video-only session"; grep mediainfo "$out"; fail=1; }
}

# GStreamer.
for kind in h264 mjpeg; do
  port=$(free_port)
  /usr/bin/python3 "$gst" "$port" "$kind" 120 >"$tmp/gst.$kind" 2>&1 &
  gp=$!; pids="$pids $gp"
  wait_line "$tmp/gst.$kind" serving || { echo "gst $kind did not start"; cat "$tmp/gst.$kind"; exit 1; }
  case $kind in h264) type=1 fmt=h264;; mjpeg) type=3 fmt=mjpeg;; esac
  for m in 1 2 3; do
    "$livecat" -m $m -n 60 -t 20 -o "$tmp/$kind.$m" "rtsp://127.0.0.1:$port/ch1/test" >"$tmp/$kind.$m.out"
    check "gst $kind method $m" "$tmp/$kind.$m.out" "$tmp/$kind.$m" $type $fmt
    check_info "gst $kind method $m" "$tmp/$kind.$m.out" $type 320 240 25
  done
  if [ $kind = h264 ]; then
    # A server that stops answering: closed with reason 1 after 6 s of silence
    # (well before livecat's own 20 s; a loaded machine adds a few seconds).
    for m in 1 2; do
      "$livecat" -m $m -n 100000 -t 20 "rtsp://127.0.0.1:$port/ch1/test" >"$tmp/stop.$m.out" &
      lp=$!
      wait_line "$tmp/stop.$m.out" '^frame ' || { echo "silence $m: no frame"; fail=1; }
      kill -STOP $gp; start=$(date +%s)
      wait $lp; took=$(( $(date +%s) - start ))
      kill -CONT $gp
      if ! grep -qx 'msg 1095 0 1' "$tmp/stop.$m.out" || [ $took -lt 5 ] || [ $took -gt 15 ]; then
        echo "silence method $m (${took}s):"; tail -3 "$tmp/stop.$m.out"; fail=1
      fi
    done
  fi
  kill $gp; wait $gp 2>/dev/null
done

# Basic authentication against GStreamer's server: the right credentials play
# over every method; wrong or none give 1094 with 6 and no 1095.
port=$(free_port)
GST_RTSP_BASIC=viewer:s3cret /usr/bin/python3 "$gst" "$port" h264 120 >"$tmp/gst.auth" 2>&1 &
gp=$!; pids="$pids $gp"
wait_line "$tmp/gst.auth" serving || { echo "gst with auth did not start"; cat "$tmp/gst.auth"; exit 1; }
for m in 1 2 3; do
  "$livecat" -m $m -n 60 -t 20 -u viewer -p s3cret -o "$tmp/auth.$m" "rtsp://127.0.0.1:$port/ch1/test" >"$tmp/auth.$m.out"
  check "gst basic method $m" "$tmp/auth.$m.out" "$tmp/auth.$m" 1 h264
  for pass in wrong ""; do
    "$livecat" -m $m -t 10 -u viewer -p "$pass" "rtsp://127.0.0.1:$port/ch1/test" >"$tmp/auth.bad.out"
    if [ "$(head -1 "$tmp/auth.bad.out")" != 'msg 1094 0 6' ] || grep -q '^msg 1095' "$tmp/auth.bad.out"; then
      echo "gst basic method $m password '$pass':"; cat "$tmp/auth.bad.out"; fail=1
    fi
  done
done
kill $gp; wait $gp 2>/dev/null

# Datagrams on the session's RTP/RTCP ports from another address than the
# camera's are not taken, even with the server's SSRC and payload type: the
# session goes on whole. The same forgery from the server's own address (the
# control) breaks the sequence every 20 ms, so that session loses most of its
# pictures: it shows that the injector reaches the ports.
forge=$(dirname "$gst")/forge_rtp.py
port=$(free_port)
/usr/bin/python3 "$gst" "$port" h264ssrc 120 >"$tmp/gst.ssrc" 2>&1 &
gp=$!; pids="$pids $gp"
wait_line "$tmp/gst.ssrc" serving || { echo "gst h264ssrc did not start"; cat "$tmp/gst.ssrc"; exit 1; }
for source in 127.0.0.3 127.0.0.1; do
  "$livecat" -m 1 -t 8 -o "$tmp/forged.$source" "rtsp://127.0.0.1:$port/ch1/test" >"$tmp/forged.$source.out" &
  lp=$!
  wait_line "$tmp/forged.$source.out" '^frame 0 1 0 ' || { echo "forged $source: no frame"; fail=1; }
  ports=$(ss -Hunap 2>/dev/null | grep "pid=$lp," | awk '{ n = split($4, a, ":"); print a[n] }')
  [ -n "$ports" ] || { echo "forged $source: no UDP port of livecat found"; fail=1; }
  /usr/bin/python3 "$forge" "$source" 0x11223344 300 $ports
  wait $lp
done
check "forged from 127.0.0.3" "$tmp/forged.127.0.0.3.out" "$tmp/forged.127.0.0.3" 1 h264
taken=$(grep -c '^frame 0 1 0 ' "$tmp/forged.127.0.0.3.out")
control=$(grep -c '^frame 0 1 0 ' "$tmp/forged.127.0.0.1.out")
if [ "$taken" -lt $((2 * control)) ]; then
  echo "forgery: $taken pictures with it from another address, $control from the server's"; fail=1
fi
kill $gp; wait $gp 2>/dev/null

# The camera's live server (H.264 on stream0, Motion JPEG on stream1). It
# sends no H.264 to a connection from its own address, so it is 127.0.0.2.
root="$tmp/root"
mkdir -p "$root/mnt/user/conf.d"
printf '3:admin:secret\n' >"$root/mnt/user/conf.d/users"
printf 'enable=1\n' >"$root/mnt/user/conf.d/secure"
/usr/bin/ffmpeg -v error -f lavfi -i testsrc2=size=640x360:rate=25 -t 10 -c:v libx264 -preset ultrafast \
  -profile:v baseline -pix_fmt yuv420p -g 25 -bf 0 -x264-params repeat-headers=1 -f h264 "$tmp/video.h264"
/usr/bin/ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=5 -t 10 -c:v mjpeg -q:v 5 -pix_fmt yuvj420p \
  -f mjpeg "$tmp/pics.mjpeg"
cport=$(free_port)
CAMERA_ROOT="$root" CAMERA_IP=127.0.0.2 "$camera" --port "$cport" --h264 "$tmp/video.h264" --fps 25 \
  --jpeg "$tmp/pics.mjpeg" --jpeg-fps 5 --audio 0 --rtp-start 41000 --rtp-end 41090 --seconds 200 \
  >"$tmp/camera.out" 2>"$tmp/camera.err" &
cp=$!; pids="$pids $cp"
wait_line "$tmp/camera.out" READY || { echo "camera did not start"; cat "$tmp/camera.err"; exit 1; }
for m in 1 2 3; do
  "$livecat" -m $m -u admin -p secret -n 60 -t 30 -o "$tmp/cam.$m" "rtsp://127.0.0.1:$cport/ch1/stream0" \
    >"$tmp/cam.$m.out"
  check "camera stream0 method $m" "$tmp/cam.$m.out" "$tmp/cam.$m" 1 h264
done
"$livecat" -m 2 -u admin -p secret -n 50 -t 30 -o "$tmp/camj" "rtsp://127.0.0.1:$cport/ch1/stream1" >"$tmp/camj.out"
check "camera stream1 method 2" "$tmp/camj.out" "$tmp/camj" 3 mjpeg
# A wrong password: 1094 with 6 and no close report.
"$livecat" -m 1 -u admin -p wrong -n 5 -t 10 "rtsp://127.0.0.1:$cport/ch1/stream0" >"$tmp/refused.out"
if [ "$(head -1 "$tmp/refused.out")" != 'msg 1094 0 6' ] || grep -q '^msg 1095' "$tmp/refused.out"; then
  echo "camera, wrong password:"; cat "$tmp/refused.out"; fail=1
fi
[ $fail = 0 ] && echo "livecat RTSP: GStreamer H.264 and JPEG and the camera over UDP, TCP and the tunnel: ok"
exit $fail
