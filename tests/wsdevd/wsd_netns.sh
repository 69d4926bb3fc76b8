#!/usr/bin/env bash
# Runs inside "unshare -rn": loopback with multicast, the stand-in system
# manager and wsdevd on the discovery port, then the probes, the npm onvif
# Discovery.probe, SetDiscoveryMode, a port change (611 -> 633 -> Hello) and
# SIGTERM (Bye), then 601 (exit 0, no Bye). Arguments: WSDEVD SYSMGR TESTS_DIR. Prints result lines.
set -u
wsdevd=$1 sysmgr=$2 tests=$3
here=$(cd "$(dirname "$0")" && pwd)
ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo src 127.0.0.1 || { echo "netns failed"; exit 1; }
"$sysmgr" run >"$CAMERA_ROOT/sysmgr.out" 2>&1 & sm=$!
for i in $(seq 100); do grep -q running "$CAMERA_ROOT/sysmgr.out" 2>/dev/null && break; sleep 0.05; done
python3 "$here/wsd_probe.py" listen 90 >"$CAMERA_ROOT/listen.out" 2>&1 & li=$!
for i in $(seq 200); do grep -q listening "$CAMERA_ROOT/listen.out" 2>/dev/null && break; sleep 0.1; done
"$wsdevd" --soap-port "$SOAP_PORT" >"$CAMERA_ROOT/wsdevd.out" 2>&1 & wd=$!
sleep 3
python3 "$here/wsd_probe.py" noscopes selfclosing emptyscopes foreignfirst typeprefix repeat1 repeat2 urnattr badtype big garbage
if [ -d "$tests/node_modules/onvif" ]; then
  node -e "
    const { Discovery } = require('$tests/node_modules/onvif');
    Discovery.probe({ timeout: 2000, resolve: false }, (err, cams) => {
      if (err) { console.log('discovery error ' + err.message); return; }
      for (const c of cams) console.log('discovery found ' + JSON.stringify(c.probeMatches.probeMatch.XAddrs));
    });"
fi
# A new HTTP port: 611 reaches the stand-in, which answers 633; Hello with the new XAddrs.
body='<tds:SetNetworkProtocols><tds:NetworkProtocols><tt:Name>HTTP</tt:Name><tt:Enabled>true</tt:Enabled><tt:Port>8088</tt:Port></tds:NetworkProtocols></tds:SetNetworkProtocols>'
"$here/soap_call.sh" "$CAMERA_ROOT/tmp/sckonvif.0" admin adminpw "$body" >/dev/null
sleep 2
# Mode 0 written by SetDiscoveryMode: no answers.
"$here/soap_call.sh" "$CAMERA_ROOT/tmp/sckonvif.0" admin adminpw '<tds:SetDiscoveryMode><tds:DiscoveryMode>NonDiscoverable</tds:DiscoveryMode></tds:SetDiscoveryMode>' >/dev/null
echo "modefile $(cat "$CAMERA_ROOT/mnt/user/conf.d/onvif_discovery")"
python3 "$here/wsd_probe.py" noscopes | sed 's/^noscopes/mode0/'
"$here/soap_call.sh" "$CAMERA_ROOT/tmp/sckonvif.0" admin adminpw '<tds:SetDiscoveryMode><tds:DiscoveryMode>Discoverable</tds:DiscoveryMode></tds:SetDiscoveryMode>' >/dev/null
echo "modefile $(cat "$CAMERA_ROOT/mnt/user/conf.d/onvif_discovery")"
sleep 0.5
kill -TERM $wd; wait $wd; echo "wsdevd exit $?"
sleep 0.5
kill $li 2>/dev/null; wait $li 2>/dev/null
cat "$CAMERA_ROOT/listen.out"
# 601 from the system manager: the daemon leaves with status 0 and says no Bye.
python3 "$here/wsd_probe.py" listen 60 >"$CAMERA_ROOT/listen601.out" 2>&1 & li=$!
for i in $(seq 200); do grep -q listening "$CAMERA_ROOT/listen601.out" 2>/dev/null && break; sleep 0.1; done
"$wsdevd" --soap-port "$SOAP_PORT" >"$CAMERA_ROOT/wsdevd601.out" 2>&1 & wd=$!
for i in $(seq 400); do grep -q Hello "$CAMERA_ROOT/listen601.out" 2>/dev/null && break; sleep 0.1; done
perl -e 'use IPC::SysV; msgsnd(msgget($ENV{CAMERA_IPC_BASE} + 1, 0), pack("l! V5", 0x700, 0x700, 0x100, 601, 0, 0), 0) or die "msgsnd: $!"'
for i in $(seq 100); do kill -0 $wd 2>/dev/null || break; sleep 0.1; done
wait $wd; echo "wsdevd601 exit $?"
sleep 1
kill $li 2>/dev/null; wait $li 2>/dev/null
sed 's/^/after601 /' "$CAMERA_ROOT/listen601.out"
grep -q Hello "$CAMERA_ROOT/listen601.out" || echo "wsdevd601 log: $(head -c 1500 "$CAMERA_ROOT/wsdevd601.out" | tr "\n" " ")"
kill -TERM $sm; wait $sm
