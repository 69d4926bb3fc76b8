#!/bin/sh
# Talk-back against an RTSP stub that records what reaches its server port
# and interleaved channel 0:
# - 16-bit linear PCM goes out high byte first (the file is little-endian);
#   over UDP the packets start 0x80 0x61, the sequence numbers run from 0
#   and the timestamps grow by the bytes of each packet; over TCP they stay 0.
# - G.711 bytes go out unchanged.
# - Over TCP nothing is sent once the server has been silent for 3 s (the
#   stub sends no media): of 6 s of audio the first 3 to 4 s arrive.
# - InitializeSendAudio refuses a session whose audio is not the track right
#   after the selected one (audio first, or metadata in between): nothing is
#   sent.
#   livecat_talk_stub.sh LIVECAT
set -u
livecat=$1
here=$(dirname "$0")
tmp=$(mktemp -d)
pids=""
trap 'for p in $pids; do kill $p 2>/dev/null; done; rm -rf "$tmp"' EXIT
wait_line() {
  for i in $(seq 1 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
fail=0
# 20 blocks of 320 bytes: sample k of block b is 0x01bb then k (little-endian).
/usr/bin/python3 -c '
import struct, sys
sys.stdout.buffer.write(b"".join(struct.pack("<H", (b << 8) | (k & 0xff)) for b in range(20) for k in range(160)))' >"$tmp/pcm.raw"
head -c 5120 /dev/urandom >"$tmp/g711.raw"
head -c 48000 /dev/urandom >"$tmp/six.raw"
# run NAME ORDER METHOD FILE BITS BLOCK: livecat against a fresh stub
run() {
  /usr/bin/python3 "$here/rtsp_talk_stub.py" "$2" 30 >"$tmp/$1.stub" 2>&1 &
  sp=$!; pids="$pids $sp"
  wait_line "$tmp/$1.stub" '^port ' || { echo "$1: stub did not start"; fail=1; return; }
  port=$(sed -n 's/^port //p' "$tmp/$1.stub")
  "$livecat" -m "$3" -t "${8:-4}" --talk "$4" --talk-bits "$5" --talk-block "$6" --talk-rate "${7:-64000}" \
    "rtsp://127.0.0.1:$port/stub" >"$tmp/$1.out" 2>&1
  sleep 0.3
  kill $sp 2>/dev/null; wait $sp 2>/dev/null
}
for m in 1 2; do
  run pcm$m video,l16 $m "$tmp/pcm.raw" 16 320
  grep -qx 'talk init 1' "$tmp/pcm$m.out" || { echo "pcm method $m:"; cat "$tmp/pcm$m.out"; fail=1; }
  /usr/bin/python3 - "$tmp/pcm$m.stub" "$tmp/pcm.raw" $m <<'PY' || fail=1
import sys
lines = [l.split() for l in open(sys.argv[1]) if l.startswith("rtp ")]
source = open(sys.argv[2], "rb").read()
method = sys.argv[3]
packets = [bytes.fromhex(l[2]) for l in lines]
want_transport = "udp" if method == "1" else "tcp"
ok = len(packets) == 20 and all(l[1] == want_transport for l in lines)
for i, p in enumerate(packets):
    seq = p[2] << 8 | p[3]
    ts = int.from_bytes(p[4:8], "big")
    ssrc = int.from_bytes(p[8:12], "big")
    block = source[320 * i:320 * (i + 1)]
    swapped = b"".join(block[j + 1:j + 2] + block[j:j + 1] for j in range(0, len(block), 2))
    want_ts = 320 * (i + 1) if method == "1" else 0
    if p[:2] != b"\x80\x61" or seq != i or ts != want_ts or p[12:] != swapped or \
            (method == "1" and ssrc != 0x0A0B0C0D):
        print("method %s packet %d: %s seq %d ts %d ssrc %08x" % (method, i, p[:2].hex(), seq, ts, ssrc))
        ok = False
        break
if not ok:
    print("method %s: %d packets (%s)" % (method, len(packets), set(l[1] for l in lines)))
sys.exit(0 if ok else 1)
PY
done
run g711 video,pcmu 1 "$tmp/g711.raw" 8 256
/usr/bin/python3 - "$tmp/g711.stub" "$tmp/g711.raw" <<'PY' || fail=1
import sys
packets = [bytes.fromhex(l.split()[2]) for l in open(sys.argv[1]) if l.startswith("rtp ")]
if b"".join(p[12:] for p in packets) != open(sys.argv[2], "rb").read():
    print("G.711: the bytes sent differ from the file (%d packets)" % len(packets)); sys.exit(1)
PY
run silent video,pcmu 2 "$tmp/six.raw" 8 256 8000 8
got=$(grep -c '^rtp tcp ' "$tmp/silent.stub")
# (whole seconds: the last send comes 3 to 4 s after the last receive)
if [ "$got" -lt 90 ] || [ "$got" -gt 130 ]; then
  echo "TCP with a silent server: $got of 188 blocks sent (3 to 4 s of them wanted)"; fail=1
fi
for order in pcmu,video video,meta,pcmu; do
  run refuse "$order" 1 "$tmp/g711.raw" 8 256
  if ! grep -qx 'talk init 0' "$tmp/refuse.out" || grep -q '^rtp ' "$tmp/refuse.stub"; then
    echo "order $order:"; cat "$tmp/refuse.out"; grep -c '^rtp ' "$tmp/refuse.stub"; fail=1
  fi
done
[ $fail = 0 ] && echo "livecat talk-back against the stub: ok"
exit $fail
