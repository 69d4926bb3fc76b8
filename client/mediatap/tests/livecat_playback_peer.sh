#!/bin/sh
# livecat plays a recording of the camera's playback server (the recorded
# card of the playback end-to-end suite, served through the front-end
# stand-in) over RTSP in HTTP in playback mode.
#   livecat_playback_peer.sh LIVECAT PLAYBACK_E2E_TEST
# - Connecting sends DESCRIBE and SETUP, no PLAY, and no frame comes before
#   the first command.
# - The script 7, 7, 6, 9, 99, 9, 3 "4.0", 8 "2.0", 100, 110 sends exactly
#   the replay requests (read back from the tunnel's POST connection, in
#   CSeq order), calls the receiver's pacing slots as expected and posts 1224
#   with 7, 7, 6, 9, 9, 9, 3, 8; the frames carry the replay extension
#   (0xABAC) with the recording's time.
# - Command 3 delivers key pictures only, backwards in time.
# - Export mode: 1234 first, IsConnected 1, 1235 at the end.
# - Playback over UDP is refused (1094 with -1); a command on a slot without
#   an RTSP client (an HTTP stream) gives 1094 with 10.
set -u
livecat=$1 server=$2
here=$(dirname "$0")
for tool in /usr/bin/python3 "$server"; do
  [ -x "$tool" ] || { echo "peer $tool missing"; exit 1; }
done
tmp=$(mktemp -d)
pids=""
trap 'for p in $pids; do kill $p 2>/dev/null; done; rm -rf "$tmp"' EXIT
wait_line() {   # file text: up to 30 s
  for i in $(seq 1 300); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
# The first word of the replay extension of every picture in livecat's
# output (the seconds of its recording time), "none" without one.
picture_times() {
  /usr/bin/python3 -c '
import sys
lines = open(sys.argv[1]).read().split("\n")
for i, l in enumerate(lines):
    f = l.split()
    if len(f) > 3 and f[0] == "frame" and f[3] == "0":
        e = lines[i + 1].split() if i + 1 < len(lines) else []
        print(int(e[3][:8], 16) if len(e) == 4 and e[0] == "ext" and e[1] == "0xABAC" else "none")
' "$1"
}
fail=0
PB_SERVE=200 "$server" --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_Serve' \
  >"$tmp/server.out" 2>"$tmp/server.err" &
sp=$!; pids="$pids $sp"
wait_line "$tmp/server.err" '^URL ' || { echo "playback server did not start"; cat "$tmp/server.err"; exit 1; }
fport=$(sed -n 's|^URL rtsp://[^@]*@127.0.0.1:\([0-9]*\)/.*|\1|p' "$tmp/server.err" | head -1)
mkdir "$tmp/conns"
/usr/bin/python3 "$here/tcp_recorder.py" "$fport" "$tmp/conns" 200 >"$tmp/relay.out" 2>&1 &
pids="$pids $!"
wait_line "$tmp/relay.out" '^port ' || { echo "relay did not start"; exit 1; }
port=$(sed -n 's/^port //p' "$tmp/relay.out")
path=1/20131105/102031/1/to/recording
url="rtsp://127.0.0.1:$port/$path"

# The script.
"$livecat" -m 3 -u admin -p pw123 -t 16 --gap 900 --start 20131105T102031 --end 20131105T102040 \
  --refresh 0 --playback 7,7,6,9,99,9,3:4.0,8:2.0,100,110 "127.0.0.1/$path" "$port" >"$tmp/script.out"
out="$tmp/script.out"
calls=$(grep -E '^(cmd|call) ' "$out" | grep -v '^cmd' | sed 's/^call //' | tr '\n' ',')
want_calls='StopPlayback,FlushLiveFrames,StopPlayback,StopPlayback,IsPlaybackActive,CreatePlaybackEvent,StartPlayback,PausePlayback 0,StopPlayback,StopPlayback,StopPlayback,StopPlayback,StopPlayback,'
# (the last StopPlayback is the close's)
[ "$calls" = "$want_calls" ] || { echo "pacing calls: $calls"; fail=1; }
status=$(sed -n 's/^msg 1224 \([0-9]*\) 0$/\1/p' "$out" | tr '\n' ' ')
[ "$status" = "7 7 6 9 9 9 3 8 " ] || { echo "1224 with: $status"; fail=1; }
[ "$(head -2 "$out" | tr '\n' ' ')" = "msg 1094 0 0 cmd 7 " ] || { echo "before the first command:"; head -3 "$out"; fail=1; }
tail -2 "$out" | head -1 | grep -qx 'msg 1095 0 0' || { echo "no 1095 at the end"; tail -3 "$out"; fail=1; }
frames=$(grep -c '^frame 0 1 0 ' "$out")
# Every picture carries the replay extension; its first word is the
# recording's time (seconds since 1970: 2013-11-05 10:20:30 is 1383646830).
bad_ext=$(picture_times "$out" | awk '$1 == "none" || $1 < 1383646830 || $1 > 1383646843 { n++ } END { print n + 0 }')
if [ "$frames" -lt 20 ] || [ "$bad_ext" != 0 ]; then
  echo "script: $frames pictures, $bad_ext without the recording's time"; fail=1
fi
/usr/bin/python3 "$here/tunnel_requests.py" "$tmp"/conns/conn-*.bin >"$tmp/requests.txt"
[ -n "${KEEP_REQUESTS:-}" ] && cp "$tmp/requests.txt" "$KEEP_REQUESTS"
/usr/bin/python3 - "$tmp/requests.txt" "$port" "$path" <<'PY' || fail=1
import re
import sys
text = open(sys.argv[1], encoding="latin-1", newline="").read()
requests = [r for r in text.split("----\n") if r]
url = "rtsp://127.0.0.1:%s/%s" % (sys.argv[2], sys.argv[3])
methods = [r.split(" ", 1)[0] for r in requests]
bad = [r for r in requests if not re.search(r"CSeq: (\d+)", r)]
if bad:
    print("requests without a CSeq:", [b[:200] for b in bad]); sys.exit(1)
cseqs = [int(re.search(r"CSeq: (\d+)", r).group(1)) for r in requests]
ok = True
if cseqs != list(range(cseqs[0], cseqs[0] + len(cseqs))):
    print("CSeq order:", cseqs); ok = False
setups = [i for i, m in enumerate(methods) if m == "SETUP"]
if methods[0] != "DESCRIBE" or not setups or "PLAY" in methods[:setups[-1] + 1]:
    print("connect requests:", methods); ok = False
plays = [r for r in requests if r.startswith("PLAY ")]
if not plays or "Session: " not in plays[0]:
    print("no PLAY with a session:", methods); sys.exit(1)
session = re.search(r"Session: [^\r]*\r\n", plays[0]).group(0)
head = lambda m, n: "%s %s RTSP/1.0\r\nCSeq: %d\r\n%sUser-agent: axo-client\r\nAuthorization: Basic YWRtaW46cHcxMjM=\r\n" \
    "Connection: Keep-Alive\r\nContent-Length: 0\r\nRequire: onvif-replay\r\n" % (m, url, n, session)
rng = "Range: clock=20131105T102031-20131105T102040\r\n"
def play(n, rate, frames, scale):
    return head("PLAY", n) + rng + "Rate-Control: %s\r\nRefresh: 0\r\nFrames: %s\r\nScale: %s\r\n\r\n" % (rate, frames, scale)
first = setups[-1] + 1
n = cseqs[first]
want = [play(n, "yes", "all", "1.0"), play(n + 1, "yes", "all", "1.0"),
        head("PAUSE", n + 2) + "Range: clock=20131105T102031-\r\nRate-Control: no\r\n\r\n",
        play(n + 3, "yes", "all", "0.1"), play(n + 4, "yes", "all", "0.1"),
        play(n + 5, "no", "intra", "-4.0"), play(n + 6, "no", "intra", "2.0"), play(n + 7, "no", "all", "1.0"),
        head("PLAY", n + 8) + "Range: clock=20131105T102031-\r\nRate-Control: no\r\nImmediate: yes\r\n\r\n"]
got = [r for r in requests[first:] if not r.startswith("OPTIONS ")]
if got != want:
    ok = False
    for i, (g, w) in enumerate(zip(got + [""] * 9, want)):
        if g != w:
            print("request %d:\n%r\nwanted\n%r" % (i, g, w))
            break
    if len(got) != len(want):
        print("%d requests after SETUP, %d wanted" % (len(got), len(want)))
sys.exit(0 if ok else 1)
PY

# Command 3 from later in the recording: key pictures only, backwards.
"$livecat" -m 3 -u admin -p pw123 -t 5 --gap 3000 --start 20131105T102038 --end 20131105T102042 \
  --refresh 0 --playback 3:4.0 "127.0.0.1/1/20131105/102038/1/to/recording" "$port" >"$tmp/reverse.out"
times=$(picture_times "$tmp/reverse.out" | tr '\n' ' ')
others=$(grep '^frame 0 1 0 ' "$tmp/reverse.out" | grep -vc ' 10 0$')
sorted=$(echo $times | tr ' ' '\n' | sort -rn | tr '\n' ' ')
distinct=$(echo $times | tr ' ' '\n' | sort -u | grep -c .)
if [ "$others" != 0 ] || [ "$distinct" -lt 3 ] || [ "$sorted" != "$times" ]; then
  echo "reverse: $others pictures that are not key pictures, times $times"; fail=1
fi

# Export mode.
"$livecat" -m 3 -u admin -p pw123 -t 4 --export --gap 1500 --start 20131105T102031 --end 20131105T102040 \
  --refresh 0 --playback 7 "127.0.0.1/$path" "$port" >"$tmp/export.out"
if [ "$(grep -m1 '^msg ' "$tmp/export.out")" != 'msg 1234 0 0' ] || ! grep -qx 'connected 1' "$tmp/export.out" ||
   [ "$(tail -2 "$tmp/export.out" | head -1)" != 'msg 1235 0 0' ] || grep -q '^msg 109[45]' "$tmp/export.out" ||
   ! grep -q '^frame 0 1 0 ' "$tmp/export.out"; then
  echo "export mode:"; grep -v '^frame\|^ext' "$tmp/export.out"; fail=1
fi

# Over UDP: refused.
"$livecat" -m 1 -u admin -p pw123 -t 4 --playback 7 "127.0.0.1/$path" "$port" >"$tmp/udp.out"
[ "$(head -1 "$tmp/udp.out")" = 'msg 1094 0 -1' ] || { echo "playback over UDP:"; cat "$tmp/udp.out"; fail=1; }

# A slot without an RTSP client: an HTTP stream session in playback mode.
/usr/bin/python3 "$here/multipart_server.py" event >"$tmp/http.out" 2>&1 &
pids="$pids $!"
wait_line "$tmp/http.out" '^port ' || { echo "multipart server did not start"; exit 1; }
hport=$(sed -n 's/^port //p' "$tmp/http.out" | head -1)
"$livecat" -m 6 -t 3 --playback 7 "127.0.0.1/stream" "$hport" >"$tmp/nortsp.out"
# The messages in order; the event stream's frames arrive on their own thread
# and may print between them.
if [ "$(grep -v '^frame ' "$tmp/nortsp.out" | sed -n 1,3p | tr '\n' ' ')" != 'msg 1094 0 0 cmd 7 msg 1094 0 10 ' ] ||
   grep -q '^msg 1224' "$tmp/nortsp.out"; then
  echo "no RTSP client:"; cat "$tmp/nortsp.out"; fail=1
fi
[ $fail = 0 ] && echo "livecat playback against the camera's playback server: ok"
exit $fail
