#!/bin/bash
# Remakes the RTP header fixtures: packets from rtp_gen.py (CSRC lists,
# extensions, padding, refused forms) and from real senders (GStreamer H.264
# with a header extension, GStreamer PCMU, ffmpeg's MPEG-4 RTP muxer), captured
# with tshark on loopback; tshark's own dissection of each capture is kept
# beside it (FIELDS below) for the parser test to compare with.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/fixtures
FIELDS=(-T fields -E separator=/t -E occurrence=a -E aggregator=, -e frame.number -e udp.length -e rtp.version
  -e rtp.padding -e rtp.ext -e rtp.cc -e rtp.marker -e rtp.p_type -e rtp.seq -e rtp.timestamp -e rtp.ssrc
  -e rtp.csrc.item -e rtp.ext.profile -e rtp.ext.len -e rtp.padding.count -e rtp.payload)

capture() {  # name filter command...
  local name=$1 filter=$2
  shift 2
  tshark -q -i lo -f "$filter" -F pcap -w "$out/$name.pcap" -a duration:8 2>/dev/null &
  local t=$!
  sleep 2
  "$@"
  wait $t
  chmod 644 "$out/$name.pcap"
}

capture rtp_gen "udp dst port 47100" /usr/bin/python3 "$here/rtp_gen.py" 47100
peers() {
  gst-launch-1.0 -q videotestsrc num-buffers=3 ! video/x-raw,width=160,height=120,framerate=10/1 \
    ! x264enc key-int-max=5 tune=zerolatency ! rtph264pay mtu=1000 config-interval=-1 \
    ! 'application/x-rtp,extmap-1=(string)urn:ietf:params:rtp-hdrext:ntp-64' ! udpsink host=127.0.0.1 port=47101
  gst-launch-1.0 -q audiotestsrc num-buffers=3 samplesperbuffer=160 ! audio/x-raw,rate=8000,channels=1 \
    ! mulawenc ! rtppcmupay ! udpsink host=127.0.0.1 port=47102
  ffmpeg -v error -re -f lavfi -i testsrc=size=160x120:rate=5 -t 0.6 -c:v mpeg4 -f rtp rtp://127.0.0.1:47103 >/dev/null
}
capture rtp_peers "udp dst portrange 47101-47103" peers
for n in rtp_gen rtp_peers; do
  tshark -r "$out/$n.pcap" -d udp.port==47100,rtp -d udp.port==47101,rtp -d udp.port==47102,rtp \
    -d udp.port==47103,rtp "${FIELDS[@]}" 2>/dev/null > "$out/$n.fields"
done
