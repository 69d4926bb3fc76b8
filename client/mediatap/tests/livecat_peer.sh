#!/bin/sh
# livecat against ffmpeg's mpjpeg server (async and sync) and a closed port.
set -u
livecat=$1
for tool in /usr/bin/ffmpeg /usr/bin/python3; do
  [ -x "$tool" ] || { echo "peer $tool missing"; exit 1; }
done
tmp=$(mktemp -d)
trap 'kill $ff 2>/dev/null; rm -rf "$tmp"' EXIT
free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
fail=0
for mode in async sync; do
  port=$(free_port)
  /usr/bin/ffmpeg -nostdin -hide_banner -loglevel fatal -re -f lavfi -i testsrc=size=320x240:rate=25 \
    -f mpjpeg -listen 1 -content_type 'multipart/x-mixed-replace;boundary=ffmpeg' \
    "http://127.0.0.1:$port/s" &
  ff=$!
  flag=""; [ $mode = sync ] && flag=--sync
  ok=0
  for attempt in $(seq 1 50); do
    if "$livecat" $flag -n 15 -t 20 -o "$tmp/$mode.mjpeg" "http://127.0.0.1:$port/s" >"$tmp/$mode.out"; then
      ok=1; break
    fi
    grep -q '^msg 1094 0 10061$\|^connect 0$' "$tmp/$mode.out" || break   # refused: not listening yet
    sleep 0.1
  done
  kill $ff 2>/dev/null; wait $ff 2>/dev/null
  out="$tmp/$mode.out"
  # 1094 with 0 the first message (a frame from the receiving thread may
  # print before the pump dispatches it), at least 15 JPEG frames (type 3,
  # source kind 4), the close with reason 0 and no frame after it, then the
  # count.
  lines=$(grep -c '^frame 0 3 0 [0-9]* 0x0 0 4$' "$out")
  if [ $ok != 1 ] || [ "$(grep -m1 '^msg ' "$out")" != 'msg 1094 0 0' ] || [ "$lines" -lt 15 ] ||
     [ "$(tail -2 "$out" | head -1)" != 'msg 1095 0 0' ] || [ "$(tail -1 "$out")" != "frames $lines" ] ||
     [ "$(grep -vc '^frame ' "$out")" != 3 ]; then
    echo "livecat $mode:"; cat "$out"; fail=1
  fi
  frames=$(/usr/bin/ffprobe -v error -f mjpeg -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$tmp/$mode.mjpeg")
  [ "$frames" = "$lines" ] || { echo "livecat $mode: $frames decodable frames of $lines in the payload file"; fail=1; }
done
port=$(free_port)
"$livecat" "http://127.0.0.1:$port/s" >"$tmp/refused.out"
rc=$?
if [ $rc != 1 ] || ! grep -qx 'msg 1094 0 10061' "$tmp/refused.out"; then
  echo "livecat to a closed port (rc $rc):"; cat "$tmp/refused.out"; fail=1
fi
[ $fail = 0 ] && echo "livecat: ffmpeg async and sync, closed port: ok"
exit $fail
