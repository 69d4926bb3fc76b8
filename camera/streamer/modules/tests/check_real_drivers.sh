#!/bin/sh
# check_real_drivers.sh <streamer>
# The daemon carries the FCB and ZKR drivers themselves: their log texts are
# in it, and none of their recording fakes or silent stand-ins.
set -u
daemon=$1
failed=0
for text in 'MODEL : FCB-SE600' 'Not support module[%04X]' 'cannot receive data and cancel previous command!!!'; do
  if ! strings -a "$daemon" | grep -qF -- "$text"; then
    echo "no driver text '$text' in $daemon"
    failed=1
  fi
done
for sym in ispFCB_SetGain ispFCB_ZoomTele ispZKR_SetMaskOff ispZKR_SetHighLightMaskParam; do
  if ! nm -C "$daemon" | grep -q " T $sym("; then
    echo "$sym is not defined in $daemon"
    failed=1
  fi
done
found=$(nm -C "$daemon" | grep -E 'fake_call_marked|fake_get|fake_modules_')
if [ -n "$found" ]; then
  echo "recording fakes in $daemon:"
  echo "$found"
  failed=1
fi
[ "$failed" = 0 ] && echo "the FCB and ZKR drivers are the real ones in $daemon"
exit "$failed"
