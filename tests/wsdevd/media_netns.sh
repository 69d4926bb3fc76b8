#!/usr/bin/env bash
# Runs inside "unshare -rn": loopback with multicast; the stand-in system
# manager, readiness collector, front end, the real streamer and wsdevd; then
# StartMulticastStreaming and StopMulticastStreaming of profile 1 through the
# front end, with a listener joined to stream 0's group and no viewer.
# Arguments: SYSMGR READYD FRONTEND STREAMER WSDEVD. Prints result lines.
set -u
sysmgr=$1 readyd=$2 frontend=$3 streamer=$4 wsdevd=$5
root=$CAMERA_ROOT
ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo src 127.0.0.1 || { echo "netns failed"; exit 1; }

listen() {  # GROUP PORT SECONDS ENOUGH: packets seen
  python3 - "$@" <<'PY'
import socket, struct, sys, time
g, p, dur, want = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((g, p))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, struct.pack('4s4s', socket.inet_aton(g), socket.inet_aton('127.0.0.1')))
s.settimeout(0.2)
n, end = 0, time.time() + dur
while time.time() < end and n < want:
    try:
        s.recv(65536)
        n += 1
    except socket.timeout:
        pass
print(n)
PY
}

call() {  # BODY: the HTTP status of one request as the operator
  local nonce created digest
  nonce=$(openssl rand 16 | base64 -w0)
  created=$(date -u +%Y-%m-%dT%H:%M:%SZ)
  digest=$( (echo -n "$nonce" | base64 -d; echo -n "${created}operpw") | openssl dgst -sha1 -binary | base64 -w0)
  curl -s -o "$root/netns_rsp.xml" -w '%{http_code}' --max-time 20 -H 'Content-Type: application/soap+xml' \
    --data-binary @- "http://127.0.0.1:$port/onvif/device_service" <<XML
<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" xmlns:trt="http://www.onvif.org/ver10/media/wsdl"><s:Header><wsse:Security xmlns:wsse="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd" xmlns:wsu="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"><wsse:UsernameToken><wsse:Username>oper</wsse:Username><wsse:Password Type="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest">$digest</wsse:Password><wsse:Nonce>$nonce</wsse:Nonce><wsu:Created>$created</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header><s:Body>$1</s:Body></s:Envelope>
XML
}

"$sysmgr" run >"$root/sysmgr.out" 2>&1 & sm=$!
for _ in $(seq 200); do grep -q running "$root/sysmgr.out" 2>/dev/null && break; sleep 0.05; done
for kv in stream[0].fps=10 stream[0].gop=10 stream[1].fps=5 stream[2].fps=10 stream[3].fps=10; do
  "$sysmgr" set "${kv%%=*}" "${kv#*=}" >/dev/null 2>&1
done
"$readyd" >"$root/readyd.out" 2>&1 & rd=$!
"$frontend" --port 0 >"$root/frontend.out" 2>&1 & fe=$!
port=""
for _ in $(seq 200); do port=$(sed -n 's/^port \([0-9]*\).*/\1/p' "$root/frontend.out" 2>/dev/null); [ -n "$port" ] && break; sleep 0.05; done
"$streamer" >"$root/streamer.out" 2>&1 & st=$!
for _ in $(seq 600); do grep -q '^1' "$root/var/run/codec_status" 2>/dev/null && break; sleep 0.1; done
"$wsdevd" --soap-port "$SOAP_PORT" --wsd-port 0 >"$root/wsdevd.out" 2>&1 & wd=$!
for _ in $(seq 200); do [ -S "$root/tmp/sckonvif.0" ] && break; sleep 0.05; done
sleep 2.5  # the daemon's start-up pause

group=239.0.1.1  # stream 0's group in the default setting
echo "baseline $(listen "$group" 40000 2 1000)"
echo "start $(call '<trt:StartMulticastStreaming><trt:ProfileToken>1</trt:ProfileToken></trt:StartMulticastStreaming>')"
echo "started $(listen "$group" 40000 30 50)"
echo "stop $(call '<trt:StopMulticastStreaming><trt:ProfileToken>1</trt:ProfileToken></trt:StopMulticastStreaming>')"
sleep 8  # the stop message settles and the codec restarts
echo "stopped $(listen "$group" 40000 3 1000)"
for p in $wd $st $fe $rd; do kill -TERM "$p" 2>/dev/null; done
for p in $wd $st $fe $rd; do wait "$p" 2>/dev/null; done
kill -TERM $sm; wait $sm
