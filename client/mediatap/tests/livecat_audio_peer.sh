#!/bin/sh
# livecat receives audio beside the video over RTSP: from GStreamer's RTSP
# server (G.711 both laws, G.726 at every rate, L16 at 8000 and 16000 Hz,
# AAC), from an RTSP server that puts several AAC access units in a packet,
# and from the camera's live server (stream0, G.711 with H.264) over UDP,
# TCP and the tunnel. Every audio frame carries the type, clock rate,
# bitsOrRate and set-up data the session description gives; the audio
# written out decodes with ffmpeg to the source's 1 kHz tone.
#   livecat_audio_peer.sh LIVECAT GST_SERVER_SCRIPT LIVE_CAMERA
set -u
livecat=$1 gst=$2 camera=$3
here=$(dirname "$0")
for tool in /usr/bin/ffmpeg /usr/bin/ffprobe /usr/bin/python3 "$camera"; do
  [ -x "$tool" ] || { echo "peer $tool missing"; exit 1; }
done
tmp=$(mktemp -d)
pids=""
trap 'for p in $pids; do kill $p 2>/dev/null; done; rm -rf "$tmp"' EXIT
free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_line() {   # file text: up to 20 s
  for i in $(seq 1 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
fail=0
# check NAME OUT AUDIOFILE TYPE CLOCK BITS CONFIGLEN FFMPEG_ARGS...: audio
# frames of TYPE came beside the pictures, every one with the description's
# values (which GetMediaInfo gives as well), and the audio holds the tone.
check() {
  name=$1 out=$2 file=$3 type=$4 clock=$5 bits=$6 config=$7
  shift 7
  frames=$(grep -c "^frame 0 $type 1 " "$out")
  pictures=$(grep -c '^frame 0 1 0 ' "$out")
  wrong=$(grep '^audio ' "$out" | grep -vc "^audio $clock $bits $config ")
  info=$(grep '^mediainfo audio ' "$out")
  if [ "$frames" -lt 8 ] || [ "$pictures" -lt 40 ] || [ "$wrong" != 0 ] ||
     [ "$info" != "mediainfo audio $type $clock $bits $config" ]; then
    echo "$name: $frames audio frames, $pictures pictures, $wrong with other values, '$info'"
    grep '^audio ' "$out" | sort | uniq -c | head -3; fail=1; return
  fi
  [ $# = 0 ] && return   # no decoder to check with
  if ! /usr/bin/python3 "$here/tone_check.py" 1000 "$file" "$@" >"$tmp/tone.out" 2>&1; then
    echo "$name: the audio is not the tone:"; cat "$tmp/tone.out"; fail=1
  fi
}

# GStreamer: each audio kind beside H.264; the methods take turns, G.711
# mu-law runs over all three.
m=1
for kind in pcmu pcma8k g726-16 g726-24 g726-32 g726-40 l16-8000 l16-16000 aac; do
  port=$(free_port)
  /usr/bin/python3 "$gst" "$port" "h264+$kind" 60 >"$tmp/gst.$kind" 2>&1 &
  gp=$!; pids="$pids $gp"
  wait_line "$tmp/gst.$kind" serving || { echo "gst $kind did not start"; cat "$tmp/gst.$kind"; exit 1; }
  methods=$m
  [ $kind = pcmu ] && methods="1 2 3"
  for mm in $methods; do
    out="$tmp/$kind.$mm.out" file="$tmp/$kind.$mm.audio"
    "$livecat" -m $mm -n 300 -t 14 -a "$file" "rtsp://127.0.0.1:$port/ch1/test" >"$out"
    case $kind in
      pcmu) check "gst $kind method $mm" "$out" "$file" 4 8000 8000 0 -f mulaw -ar 8000 -ac 1;;
      pcma8k) check "gst $kind method $mm" "$out" "$file" 5 8000 8000 0 -f alaw -ar 8000 -ac 1;;
      # GStreamer's 24 and 40 kbit/s packings in the RFC 3551 order do not
      # decode, not even with GStreamer's own depayloader and decoder
      # (ffmpeg's own streams at these rates do): only the frames' values
      # are checked there.
      g726-24|g726-40) b=${kind#g726-}
        check "gst $kind method $mm" "$out" "$file" $((b / 8 + 4)) 8000 ${b}000 0;;
      g726-*) b=${kind#g726-}
        check "gst $kind method $mm" "$out" "$file" $((b / 8 + 4)) 8000 ${b}000 0 \
          -f g726le -code_size $((b / 8)) -sample_rate 8000;;
      l16-*) r=${kind#l16-}
        check "gst $kind method $mm" "$out" "$file" 2 $r 16 0 -f s16be -ar $r -ac 1;;
      aac) check "gst $kind method $mm" "$out" "$file" 10 16000 0 5 -f aac;;
    esac
  done
  kill $gp; wait $gp 2>/dev/null
  m=$((m % 3 + 1))
done

# AAC from a server that aggregates: three access units per packet (ffmpeg's
# AAC sent by a server written from RFC 3640). Every unit is a frame.
/usr/bin/ffmpeg -v error -f lavfi -i sine=frequency=1000:sample_rate=16000 -t 4 -ac 1 -c:a aac -f adts "$tmp/src.aac"
/usr/bin/python3 "$here/aac_aggregate_server.py" "$tmp/src.aac" 3 30 >"$tmp/agg.server" 2>&1 &
pids="$pids $!"
wait_line "$tmp/agg.server" '^port ' || { echo "AAC server did not start"; exit 1; }
port=$(sed -n 's/^port //p' "$tmp/agg.server")
"$livecat" -m 2 -t 6 -a "$tmp/agg.aac" "rtsp://127.0.0.1:$port/aac" >"$tmp/agg.out"
units=$(sed -n 's/^units //p' "$tmp/agg.server")
got=$(grep -c '^frame 0 10 1 ' "$tmp/agg.out")
if [ -z "$units" ] || [ "$got" != "$units" ]; then
  echo "aggregated AAC: $got frames of ${units:-?} access units"; fail=1
elif ! /usr/bin/python3 "$here/tone_check.py" 1000 "$tmp/agg.aac" -f aac >"$tmp/tone.out" 2>&1; then
  echo "aggregated AAC: the audio is not the tone:"; cat "$tmp/tone.out"; fail=1
fi

# The camera's live server: stream0 carries G.711 A-law beside H.264 (it
# sends no H.264 to its own address, so it is 127.0.0.2).
root="$tmp/root"
mkdir -p "$root/mnt/user/conf.d"
printf '3:admin:secret\n' >"$root/mnt/user/conf.d/users"
printf 'enable=1\n' >"$root/mnt/user/conf.d/secure"
/usr/bin/ffmpeg -v error -f lavfi -i testsrc2=size=640x360:rate=25 -t 10 -c:v libx264 -preset ultrafast \
  -profile:v baseline -pix_fmt yuv420p -g 25 -bf 0 -x264-params repeat-headers=1 -f h264 "$tmp/video.h264"
/usr/bin/ffmpeg -v error -f lavfi -i sine=frequency=1000:sample_rate=8000 -t 10 -f alaw "$tmp/tone.alaw"
cport=$(free_port)
CAMERA_ROOT="$root" CAMERA_IP=127.0.0.2 "$camera" --port "$cport" --h264 "$tmp/video.h264" --fps 25 \
  --g711 "$tmp/tone.alaw" --audio 1 --rtp-start 41100 --rtp-end 41190 --seconds 200 \
  >"$tmp/camera.out" 2>"$tmp/camera.err" &
cp=$!; pids="$pids $cp"
wait_line "$tmp/camera.out" READY || { echo "camera did not start"; cat "$tmp/camera.err"; exit 1; }
for mm in 1 2 3; do
  out="$tmp/cam.$mm.out" file="$tmp/cam.$mm.audio"
  "$livecat" -m $mm -u admin -p secret -n 260 -t 30 -a "$file" "rtsp://127.0.0.1:$cport/ch1/stream0" >"$out"
  line=$(grep '^mediainfo audio ' "$out")
  set -- $line
  check "camera stream0 method $mm" "$out" "$file" 5 "${4:-x}" "${5:-x}" 0 -f alaw -ar 8000 -ac 1
  [ "${4:-}" = 8000 ] || { echo "camera method $mm: audio clock '$line'"; fail=1; }
done
[ $fail = 0 ] && echo "livecat audio: GStreamer G.711, G.726, L16, AAC and the camera's G.711 over UDP, TCP and the tunnel: ok"
exit $fail
