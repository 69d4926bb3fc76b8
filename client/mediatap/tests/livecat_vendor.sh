#!/bin/sh
# livecat against the Python KX7000/DOME device and the Sony UDP push: the
# connect, the frames (decoded by ffprobe) and the close.
set -u
livecat=$1
py=/usr/bin/python3
for peer in "$py" /usr/bin/ffmpeg /usr/bin/ffprobe /usr/bin/gst-launch-1.0; do
  if [ ! -x "$peer" ]; then
    [ "${CI:-}" = true ] && { echo "$peer missing (CI=true)"; exit 1; }
    echo "$peer missing"; exit 0
  fi
done
dir=$(dirname "$0")
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; rm -rf "$work"' EXIT
/usr/bin/ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 30 -c:v mpeg4 -g 10 \
  -f m4v "$work/src.m4v" || exit 1
cat >"$work/mediatap.conf" <<CONF
KX7000.ProtocolId = 0x11223344
KX7000.LoginTable = 1 2 3 4 5 6 7 8 9 10
DOME.ProtocolId = 0x55667788
DOME.LoginTable = 16 32 48 64 80 96 112 128 144 160
CONF
export MEDIATAP_CONFIG="$work/mediatap.conf"

start() {   # script args...: starts a peer, sets $port
  script=$1; shift
  "$py" "$dir/vendor/$script" "$@" >"$work/peer.out" 2>&1 &
  pid=$!
  i=0
  while ! grep -q '^port ' "$work/peer.out" && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  port=$(sed -n 's/^port //p' "$work/peer.out")
}

check() {   # method frames: runs livecat, checks its messages and the file
  rm -f "$work/out.m4v"
  res=$("$livecat" -m "$1" -u admin -p secret -n "$2" -t 15 -o "$work/out.m4v" 127.0.0.1 "$port")
  rc=$?
  echo "$res" | grep -v '^frame '
  kill $pid 2>/dev/null; wait $pid 2>/dev/null; pid=
  [ $rc -eq 0 ] || { echo "method $1: livecat exit $rc"; return 1; }
  echo "$res" | grep -qx 'msg 1094 0 0' || { echo "method $1: no connect"; return 1; }
  echo "$res" | grep -qx 'msg 1095 0 0' || { echo "method $1: no close"; return 1; }
  echo "$res" | grep -q '^videoinfo ' || { echo "method $1: no videoinfo"; return 1; }
  n=$(/usr/bin/ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
      -of csv=p=0 "$work/out.m4v")
  [ "$n" -ge "$2" ] || { echo "method $1: $n frames decoded"; return 1; }
}

start vendor_server.py --device kx7000 --m4v "$work/src.m4v" && check 20 30 || exit 1
start vendor_server.py --device dome --m4v "$work/src.m4v" --pattern split && check 21 30 || exit 1
start sony_push.py --seconds 6 && check 31 40 || exit 1
echo ok
