# Shell helpers of the livecat RTSP tests (sourced): free_port, wait_line and
# check, which sets fail=1 on a fault.
free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_line() {   # file text: up to 20 s
  for i in $(seq 1 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
fail=0
# check NAME OUT FILE FRAMETYPE: 1094 with 0 the first message (frames come
# from the receiving thread and may print before the window's pump has
# dispatched it), at least 50 pictures, 1095 with 0 after the last frame, and
# the pictures written out decode to their count.
check() {
  name=$1 out=$2 file=$3 type=$4 fmt=$5
  pictures=$(grep -c "^frame 0 $type 0 [0-9]* [0-9]*x[0-9]* [0-9]* [0-9]*$" "$out")
  # Pictures ahead of the first key picture (a session joins a running
  # stream) cannot be decoded; H.264 decodes from its first IDR (kind 10).
  decodable=$pictures
  [ $type = 1 ] && decodable=$(awk '$1 == "frame" && $7 == 10 { k = 1 } k && $1 == "frame" && $4 == 0 { n++ } END { print n + 0 }' "$out")
  if [ "$(grep -m1 '^msg ' "$out")" != 'msg 1094 0 0' ] || [ "$pictures" -lt 50 ] ||
     [ "$(tail -2 "$out" | head -1)" != 'msg 1095 0 0' ] || ! tail -1 "$out" | grep -q '^frames '; then
    echo "$name:"; head -5 "$out"; tail -3 "$out"; fail=1; return
  fi
  decoded=$(/usr/bin/ffprobe -v error -f "$fmt" -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$file")
  # The bytes from the first key unit to the last picture decode without an
  # error. A session that joins a running stream begins with the
  # description's parameter sets and the pictures ahead of the first key
  # unit; one that ends on a frame count may end on a key unit's parameter
  # sets without their picture. For H.264 the key unit is the IDR (kind 10)
  # and the parameter sets (kinds 14 and 15) just ahead of it.
  from=0 upto=$(wc -c <"$file")
  if [ $type = 1 ]; then
    set -- $(awk '$1 != "frame" { next }
      !k && ($7 == 14 || $7 == 15) { if (!p) { p = 1; ps = s } }
      !k && $7 == 10 { k = 1; from = p ? ps : s }
      !k && $7 != 14 && $7 != 15 { p = 0 }
      { s += $5 } k && $4 == 0 { upto = s }
      END { print from + 0, upto + 0 }' "$out")
    from=$1 upto=$2
  fi
  if [ "$decoded" != "$decodable" ] ||
     ! tail -c +$((from + 1)) "$file" | head -c $((upto - from)) |
       /usr/bin/ffmpeg -v error -xerror -f "$fmt" -i - -f null - ; then
    echo "$name: $decoded pictures decode of $decodable ($pictures delivered)"; fail=1
  fi
}
