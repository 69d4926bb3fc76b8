#!/bin/sh
# livecat's multicast sessions (method 1 on a description with a group)
# against GStreamer's RTSP server (a multicast address pool; its description
# leaves the port to the SETUP answer) and the camera's live server (stream0's
# group and port in the description), in network namespaces of the test's
# own (loopback and a veth pair, 224.0.0.0/4 routed on them; nothing on the
# host's interfaces). Each session receives whole frames that decode; its RTP/RTCP
# pair is the group's port and the next one (bound by livecat alone, the
# port counter is not taken); both sockets join the group on the RTSP
# connection's interface and leave it at the end. Interleaved and tunnelled
# sessions to the camera receive on their connection.
#   livecat_multicast.sh LIVECAT GST_SERVER_SCRIPT LIVE_CAMERA
set -u
if [ "${LIVECAT_NETNS:-}" != 1 ]; then
  for tool in /usr/bin/unshare /usr/bin/nsenter /usr/sbin/ip; do
    [ -x "$tool" ] || { echo "peer $tool missing"; exit 1; }
  done
  LIVECAT_NETNS=1 exec /usr/bin/unshare -rn /bin/sh "$0" "$@"
fi
/usr/sbin/ip link set lo up && /usr/sbin/ip link set lo multicast on && /usr/sbin/ip route add 224.0.0.0/4 dev lo ||
  { echo "no loopback multicast in the namespace"; exit 1; }
livecat=$1 gst=$2 camera=$3
for tool in /usr/bin/ffmpeg /usr/bin/ffprobe /usr/bin/python3 /usr/bin/ss "$camera"; do
  [ -x "$tool" ] || { echo "peer $tool missing"; exit 1; }
done
tmp=$(mktemp -d)
pids=""
. "$(dirname "$0")/livecat_rtsp_lib.sh"
# A fresh port counter of this test's own: a multicast session leaves it.
export MEDIATAP_CONFIG="$tmp/mediatap.conf"
printf 'PortCounter.Lock = LivecatMc%s\nPortCounter.Mapping = LivecatMcMem%s\n' $$ $$ >"$MEDIATAP_CONFIG"
trap 'for p in $pids; do kill $p 2>/dev/null; done; rm -rf "$tmp" /dev/shm/LivecatMc$$.lock /dev/shm/LivecatMcMem$$' EXIT
# The counter's next port (offset 0, u16) starts at 9000 and must stay there.
/usr/bin/python3 -c 'import os, struct, sys; open(sys.argv[1], "wb").write(struct.pack("<HHI", 9000, 0, os.getpid()))' \
  /dev/shm/LivecatMcMem$$
counter() { /usr/bin/python3 -c 'import struct, sys; print(struct.unpack("<H", open(sys.argv[1], "rb").read(2))[0])' /dev/shm/LivecatMcMem$$; }

# The users of a group on an interface in /proc/net/igmp (the group in the
# kernel's hex of the network-order word).
group_users() {
  hex=$(echo "$1" | awk -F. '{ printf "%02X%02X%02X%02X", $4, $3, $2, $1 }')
  awk -v g="$hex" -v d="$2" '$1 ~ /^[0-9]+$/ { dev = $2 } $1 == g && dev == d { print $2; found = 1 } END { if (!found) print 0 }' /proc/net/igmp
}
# The UDP ports a process has bound, in order.
udp_ports() {
  /usr/bin/ss -Hunap 2>/dev/null | grep "pid=$1," | awk '{ n = split($4, a, ":"); print a[n] }' | sort -n | tr '\n' ' '
}
# session NAME URL GROUP DEVICE PORT TYPE FMT [livecat options]: one
# multicast session of 100 frames and its checks.
session() {
  name=$1 url=$2 group=$3 dev=$4 port=$5 type=$6 fmt=$7
  shift 7
  before=$(group_users "$group" "$dev")
  "$livecat" -m 1 -n 100 -t 30 "$@" -o "$tmp/$name" "$url" >"$tmp/$name.out" &
  lp=$!
  wait_line "$tmp/$name.out" '^frame ' || { echo "$name: no frame"; fail=1; }
  ports=$(udp_ports $lp)
  during=$(group_users "$group" "$dev")
  wait $lp
  after=$(group_users "$group" "$dev")
  check "$name" "$tmp/$name.out" "$tmp/$name" "$type" "$fmt"
  [ "$ports" = "$port $((port + 1)) " ] || { echo "$name: livecat bound '$ports', not $port and $((port + 1))"; fail=1; }
  [ "$during" = $((before + 2)) ] && [ "$after" = "$before" ] ||
    { echo "$name: users of $group on $dev $before, $during with livecat, $after after"; fail=1; }
}

# GStreamer binds its group's port pair itself (for the receivers' reports),
# so it serves from a second namespace behind a veth pair, as from another
# host: the pool's first group and port pair reach livecat on "va".
/usr/bin/unshare -n sleep 600 &
bp=$!; pids="$pids $bp"
for i in $(seq 1 50); do [ "$(readlink /proc/$bp/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break; sleep 0.1; done
/usr/sbin/ip link add va type veth peer name vb netns $bp &&
  /usr/sbin/ip addr add 10.77.0.1/24 dev va && /usr/sbin/ip link set va up &&
  /usr/bin/nsenter -t $bp -n /bin/sh -c '/usr/sbin/ip link set lo up && /usr/sbin/ip addr add 10.77.0.2/24 dev vb &&
    /usr/sbin/ip link set vb up && /usr/sbin/ip route add 224.0.0.0/4 dev vb' ||
  { echo "no veth pair between the namespaces"; exit 1; }
gport=$(free_port)
GST_RTSP_ADDRESS=10.77.0.2 GST_RTSP_MULTICAST=224.3.0.1-224.3.0.9:5000-5099 \
  /usr/bin/nsenter -t $bp -n /usr/bin/python3 "$gst" "$gport" h264 120 >"$tmp/gst.out" 2>&1 &
gp=$!; pids="$pids $gp"
wait_line "$tmp/gst.out" serving || { echo "gst did not start"; cat "$tmp/gst.out"; exit 1; }
session gst "rtsp://10.77.0.2:$gport/ch1/test" 224.3.0.1 va 5000 1 h264
kill $gp; wait $gp 2>/dev/null

# The camera: stream0 by multicast on 239.7.7.7, port 5004, TTL 1.
root="$tmp/root"
mkdir -p "$root/mnt/user/conf.d"
printf '3:admin:secret\n' >"$root/mnt/user/conf.d/users"
printf 'enable=1\n' >"$root/mnt/user/conf.d/secure"
/usr/bin/ffmpeg -v error -f lavfi -i testsrc2=size=640x360:rate=25 -t 10 -c:v libx264 -preset ultrafast \
  -profile:v baseline -pix_fmt yuv420p -g 25 -bf 0 -x264-params repeat-headers=1 -f h264 "$tmp/video.h264"
cport=$(free_port)
CAMERA_ROOT="$root" CAMERA_IP=127.0.0.2 "$camera" --port "$cport" --h264 "$tmp/video.h264" --fps 25 --audio 0 \
  --rtp-start 41000 --rtp-end 41090 --mcast 239.7.7.7:5004:1 --mcast-enable 1 --seconds 200 \
  >"$tmp/live_camera.out" 2>"$tmp/live_camera.err" &
cp=$!; pids="$pids $cp"
wait_line "$tmp/live_camera.out" READY || { echo "camera did not start"; cat "$tmp/live_camera.err"; exit 1; }
session camera "rtsp://127.0.0.1:$cport/ch1/stream0" 239.7.7.7 lo 5004 1 h264 -u admin -p secret
[ "$(counter)" = 9000 ] || { echo "the multicast sessions moved the port counter to $(counter)"; fail=1; }
# Interleaved and tunnelled sessions to the camera that describes its group
# ask for unicast: the frames come on the connection, no group is joined.
for m in 2 3; do
  "$livecat" -m $m -u admin -p secret -n 100 -t 30 -o "$tmp/camtcp.$m" "rtsp://127.0.0.1:$cport/ch1/stream0" \
    >"$tmp/camtcp.$m.out"
  check "camera method $m" "$tmp/camtcp.$m.out" "$tmp/camtcp.$m" 1 h264
done
[ "$(group_users 239.7.7.7 lo)" = 0 ] || { echo "the group is still joined"; fail=1; }
[ $fail = 0 ] && echo "livecat multicast: GStreamer and the camera deliver on their groups: ok"
exit $fail
