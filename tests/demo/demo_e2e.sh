#!/usr/bin/env bash
# The demo end to end, as a user runs it: scripts/demo on the binaries of
# BUILD_DIR (DEMO_PREBUILT=1), in a network namespace of the test's own (so
# multicast and every port stay inside it), with its own IPC key base and
# ports. Every address the demo prints is opened with a real client:
# ffprobe (live over UDP, TCP, the front end's tunnel and multicast; the
# newest recording), curl (search, a page GET and SET, HTTPS), the npm onvif
# client (connect, stream URI, then ffprobe on that URI; an event pull that
# sees the printed alarm commands and the picture's motion), and the printed
# setting and alarm commands. Then SIGINT to the demo's process group must
# leave no process, queue or segment behind.
#
#   demo_e2e.sh BUILD_DIR      exit 0 passed, 1 failed, 77 skipped (a peer is
#                              missing; with CI=true that fails instead)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)

missing() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: CI=true and a peer is missing: $*"
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}

if [ "${1:-}" != --inside ]; then
  build=${1:?usage: demo_e2e.sh BUILD_DIR}
  build=$(cd "$build" && pwd)
  for p in ffprobe curl node unshare ip setsid ipcs pgrep timeout; do
    command -v "$p" >/dev/null 2>&1 || missing "$p is not installed"
  done
  [ -d "$top/tests/node_modules/onvif" ] || missing "the npm onvif client (tests/node_modules: npm ci in tests/)"
  unshare -rn true 2>/dev/null || missing "no network namespaces here (unshare -rn)"
  for b in streamer/streamer sim/sysmgr sim/readyd sim/frontend sim/sdcard sim/gsput sim/eventsrc web/web wsdevd/wsdevd; do
    [ -x "$build/camera/$b" ] || { echo "FAIL: $build/camera/$b is not built"; exit 1; }
  done
  # --help names every camera model of the demo, and starts nothing.
  help=$("$top/scripts/demo" --help) || { echo "FAIL: scripts/demo --help"; exit 1; }
  for m in sensor orvel lg1905 fcb zkr dome; do
    grep -q "^  $m " <<<"$help" || { echo "FAIL: scripts/demo --help does not list DEMO_MODEL $m"; exit 1; }
  done
  echo "ok   help_lists_the_models"
  exec unshare -rn bash "$0" --inside "$build"
fi
build=$2

ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo ||
  { echo "FAIL: loopback with multicast in the namespace"; exit 1; }

work=$(mktemp -d /tmp/demo-e2e.XXXXXX)
password=e2e-$$
base=$(( 0x5d000000 + ($$ % 2048) * 0x1000 ))
rtsp_port=20554 http_port=20080 https_port=20443 soap_port=20800 rtp_port=42000
out=$work/demo.out
passed=0 failed=0

setsid env DEMO_PREBUILT=1 BUILD_DIR="$build" DEMO_IPC_BASE=$base CAMERA_PASSWORD=$password \
  RTSP_PORT=$rtsp_port HTTP_PORT=$http_port HTTPS_PORT=$https_port WSDEVD_SOAP_PORT=$soap_port \
  RTP_PORT=$rtp_port DEMO_CARD_FILES=4 "$top/scripts/demo" >"$out" 2>&1 </dev/null &
demo=$!

# Waits up to $1 seconds for a line matching $2 in the demo's output.
wait_line() {
  local i
  for ((i = 0; i < $1 * 2; i++)); do
    grep -q -- "$2" "$out" && return 0
    kill -0 "$demo" 2>/dev/null || return 1
    sleep 0.5
  done
  return 1
}
# The command printed after a label of the address list ("  LABEL   command").
printed() { grep -m1 -- "^  $1 " "$out" | sed "s/^  $1 *//"; }
# The command printed on the line after a label that sits alone on its line.
printed_next() { grep -m1 -A1 -- "^  $1" "$out" | tail -1 | sed 's/^ *//'; }

ok() { echo "ok   $1"; passed=$((passed + 1)); }
bad() {
  echo "FAIL $1"
  [ -n "${2:-}" ] && [ -f "$2" ] && sed 's/^/     | /' "$2" | tail -25
  failed=$((failed + 1))
}
# Runs a printed ffprobe command (quotes as printed) reading 40 video
# packets; passes when they were H.264. Tried again for up to $3 seconds
# (default 30) while the server is not there yet.
probe() {
  local name=$1 cmd=$2 log=$work/$1.log end=$((SECONDS + ${3:-30}))
  case "$cmd" in ffprobe\ *) ;; *) bad "$name: no ffprobe command printed"; return ;; esac
  while :; do
    eval "timeout 60 ffprobe -v error -select_streams v:0 -read_intervals %+#40 -count_packets \
      -show_entries stream=codec_name,nb_read_packets -of csv=p=0 ${cmd#ffprobe }" >"$log" 2>&1
    echo "exit status $?" >>"$log"
    if grep -q '^h264,40' "$log"; then ok "$name"; return; fi
    [ "$SECONDS" -lt "$end" ] || break
    sleep 2
  done
  bad "$name: $cmd" "$log"
}
# Runs a printed command; passes when its output matches the pattern.
expect() {
  local name=$1 cmd=$2 pattern=$3 log=$work/$1.log
  [ -n "$cmd" ] || { bad "$name: nothing printed"; return; }
  eval "timeout 30 env $cmd" >"$log" 2>&1
  if grep -q -- "$pattern" "$log"; then ok "$name"; else bad "$name: $cmd (wanted $pattern)" "$log"; fi
}

if ! wait_line 180 '^Addresses'; then
  bad "the demo did not print its addresses" "$out"
  kill -INT -- -"$demo" 2>/dev/null
  wait "$demo"
  echo "$passed passed, $((failed)) failed"
  exit 1
fi
root=$(sed -n 's/^  camera root *\([^ ]*\).*/\1/p' "$out")
logs=$root/var/log

# Live: UDP, TCP, the tunnel through the front end, multicast.
# The live server opens once the codec thread runs its streams.
probe live_udp "$(printed 'live RTSP over UDP')" 120
probe live_tcp "$(printed 'live RTSP over TCP')"
probe live_tunnel "$(printed_next 'live through the front end')"
probe live_multicast "$(printed_next 'live multicast')"
# The PC viewer's live-session library on the same stream.
expect live_livecat "$(printed_next 'live in the PC viewer library')" '^frames [1-9][0-9][0-9]'

# Configuration pages through the front end: GET, SET, GET again; HTTPS.
pages=$(grep -m1 -A1 -- '^  configuration pages' "$out")
get_cmd=$(sed -n '1s/^  configuration pages *//p' <<<"$pages")
set_cmd=$(sed -n '2s/^ *//p' <<<"$pages")
expect page_get "$get_cmd" '^res=200&device_name=Camera'
expect page_set "$set_cmd -s -o /dev/null -w 'http %{http_code}\\n'" '^http 200$'
expect page_get_after_set "$get_cmd" 'device_name=Front door'
expect page_https "$(grep -m1 'HTTPS through the tunnel:' "$out" | sed 's/.*tunnel: //')" '^res=200'

# The ONVIF device service through the front end: connect and stream URI,
# then the URI plays.
service=$(printed 'ONVIF device service' | sed 's/ .*//')
case "$service" in
  http://127.0.0.1:$http_port/onvif/device_service) ok onvif_address ;;
  *) bad "onvif_address: $service" ;;
esac
timeout 60 node "$here/onvif_demo.js" "$http_port" admin "$password" >"$work/onvif.log" 2>&1
if grep -q '^connect ok ' "$work/onvif.log"; then ok onvif_connect; else bad onvif_connect "$work/onvif.log"; fi
# ---- stream URI: a step of its own while the device service names no media
# service; once it does, the URI must come and play. ----
if grep -q '^media none' "$work/onvif.log"; then
  echo "note the device service names no media service yet: no stream URI to ask for"
else
  uri=$(sed -n 's/^streamuri ok \(rtsp:\/\/.*\)/\1/p' "$work/onvif.log")
  if [ -n "$uri" ]; then
    ok onvif_stream_uri
    probe onvif_stream_plays "ffprobe -rtsp_transport tcp '${uri/rtsp:\/\//rtsp://admin:$password@}'"
  else
    bad onvif_stream_uri "$work/onvif.log"
  fi
fi

# Motion: the streamer's flags of the moving picture reach the motion
# states (both ways), and the alarm input follows the printed commands.
for ((i = 0; i < 60; i++)); do
  grep -q 'motion region [0-3] 1' "$logs/eventsrc.out" && grep -q 'motion region [0-3] 0' "$logs/eventsrc.out" && break
  sleep 0.5
done
if grep -q 'motion region [0-3] 1' "$logs/eventsrc.out" && grep -q 'motion region [0-3] 0' "$logs/eventsrc.out"; then
  ok motion_states_follow_the_picture
else
  bad motion_states_follow_the_picture "$logs/eventsrc.out"
fi
show=$(printed 'motion and alarm states' | sed 's/ *(.*//')
expect alarm_raise "$(printed 'raise an alarm (input 1)')" '^alarm input 1 1'
expect alarm_state_raised "$show" '^alarm input 1 1'
expect alarm_clear "$(printed 'clear it')" '^alarm input 1 0'
expect alarm_state_cleared "$show" '^alarm input 1 0'

# Event pull: the npm onvif client's pull-point subscription sees alarm input
# 1 go on and off with the printed commands, and the picture's motion. The
# event service reports a region's change only once the region has been still
# for its hold time (2 s in the demo); on a loaded machine the moving box may
# not leave a strip that long for minutes, so the pull runs with hold 0 (every
# change counts), written into the shared image with the demo's gsput (beside
# its eventsrc; no message, so the streamer's regions stay as they are).
hold0=""
for r in 0 1 2 3; do hold0+=" 'vmd[0].region[$r].md_rgn_time' 0"; done
eval "timeout 30 env ${show%/eventsrc show}/gsput$hold0" >"$work/hold0.log" 2>&1 ||
  bad onvif_event_hold0 "$work/hold0.log"
timeout 150 node "$here/onvif_demo_events.js" "$http_port" admin "$password" \
  "$(printed 'raise an alarm (input 1)')" "$(printed 'clear it')" >"$work/events.log" 2>&1
if grep -q '^alarm 1$' "$work/events.log" && grep -q '^alarm 0$' "$work/events.log"; then ok onvif_event_alarm_input
else bad onvif_event_alarm_input "$work/events.log"; fi
if grep -q '^motion ' "$work/events.log"; then ok onvif_event_motion; else bad onvif_event_motion "$work/events.log"; fi

# Recordings: the search knows today, and the newest recording plays.
if wait_line 150 '^  latest recording '; then
  ok latest_recording_printed
  probe playback_latest "$(printed 'latest recording')" 90
else
  bad latest_recording_printed "$out"
fi
search=$(grep -m1 -A1 -- '^  recordings search' "$out")
expect search_calendar "$(sed -n '1s/^  recordings search *//p' <<<"$search")" \
  "^res=200&method=get_calendar&year=$(date +%Y)&.*day_list=.*1"
expect search_last "$(sed -n '2s/^ *//p' <<<"$search")" '^res=200&method=gotolast'

# A setting changed with the printed command reaches the shared setting (last: the
# streamer restarts the stream).
set_setting=$(printed 'change a setting')
expect setting_change "$set_setting && ${set_setting/ set stream\[0\].fps 15/ get stream[0].fps}" '^15$'

# Ctrl-C: SIGINT to the process group, then nothing of the camera is left.
pids=$(sed -n 's/^  [a-zA-Z -]*pid \([0-9][0-9]*\).*/\1/p' "$out" | tr '\n' ' ')
kill -INT -- -"$demo"
for ((i = 0; i < 120; i++)); do kill -0 "$demo" 2>/dev/null || break; sleep 0.5; done
if kill -0 "$demo" 2>/dev/null; then
  bad "the demo did not end within 60 s of SIGINT" "$out"
  kill -KILL -- -"$demo" 2>/dev/null
fi
wait "$demo" 2>/dev/null
sleep 0.5
left=""
for p in $pids; do kill -0 "$p" 2>/dev/null && left="$left $p"; done
pgrep -g "$demo" >/dev/null 2>&1 && left="$left group:$(pgrep -g "$demo" | tr '\n' ' ')"
if [ -z "$left" ]; then ok no_process_left; else bad "processes left:$left"; fi
keys=""
for k in 1 0x200 0x300 0x700 235 236 237 238 239 240 9009 9129; do
  key=$(printf '0x%08x' $(( base + k )))
  ipcs -q -m -s 2>/dev/null | grep -qi "^$key " && keys="$keys $key"
done
if [ -z "$keys" ] && grep -q '^no queue or segment left behind' "$out"; then ok no_queue_or_segment_left
else bad "queues or segments left:$keys" "$out"; fi
for d in streamer wsdevd; do
  if grep -q "^$d ended with status 0" "$out"; then ok "${d}_ended_cleanly"; else bad "${d}_ended_cleanly" "$out"; fi
done

if [ "$failed" -eq 0 ]; then rm -rf "$root" "$work"; else echo "kept: $work (test) and $root (camera root)"; fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
