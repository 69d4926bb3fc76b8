#!/bin/sh
# livecat against the Python GR recorder: the connect and its camera text.
set -u
livecat=$1
py=/usr/bin/python3
if [ ! -x "$py" ]; then
  [ "${CI:-}" = true ] && { echo "python3 missing (CI=true)"; exit 1; }
  echo "python3 missing"; exit 0
fi
dir=$(dirname "$0")
out=$(mktemp)
"$py" "$dir/gr/gr_server.py" >"$out" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; rm -f "$out"' EXIT
i=0
while ! grep -q '^port ' "$out" && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
port=$(sed -n 's/^port //p' "$out")
res=$("$livecat" -m 10 -u admin -p admin -t 2 127.0.0.1 "$port")
echo "$res"
echo "$res" | grep -qx 'msg 1094 0 0' &&
  echo "$res" | grep -qx 'grinfo <CameraInfo><Model>GR-4</Model><Channels>4</Channels></CameraInfo>'
