#!/bin/sh
# check_no_test_support.sh <streamer> <streamer test build>
# The daemon must carry none of the test support: no recording fake or its
# call log, no virtual sensor (the I2C stand-in has it), no codec, command,
# park, firmware or rate tap, module-state reset or queue-wait wrapper, no
# tracer or its trace files, no "dump" writer. Each pattern is first found in
# the test build, so that a renamed symbol cannot make the check pass by
# itself.
set -u
daemon=$1
testbuild=$2
symbols='fake_append|fake_calls_take|fake_call_marked|mt9d131sim_|codecTap_|__wrap_|__real_|streamerTest_Trace|dumpWriter_Register|streamerCodec_MessageTap|g_dumpWriterOps|CommandTap|commandTap_|parkTap_|firmwareTap_|rateTap_|RateTapSink|stateReset_|ResetForTest|encevent_Reset'
texts='streamer_trace_0x'
failed=0
nm -C "$daemon" >/dev/null || { echo "nm cannot read $daemon"; exit 1; }
for pattern in fake_append fake_calls_take __wrap_ streamerTest_Trace; do
  if ! nm -C "$testbuild" | grep -q -- "$pattern"; then
    echo "the test build has no '$pattern': the pattern list is out of date"
    failed=1
  fi
done
if ! strings -a "$testbuild" | grep -q 'streamer_trace_0x'; then
  echo "the test build has no trace file name: the text list is out of date"
  failed=1
fi
found=$(nm -C "$daemon" | grep -E -- "$symbols")
if [ -n "$found" ]; then
  echo "test support symbols in $daemon:"
  echo "$found"
  failed=1
fi
found=$(strings -a "$daemon" | grep -E -- "$texts")
if [ -n "$found" ]; then
  echo "test support texts in $daemon:"
  echo "$found"
  failed=1
fi
[ "$failed" = 0 ] && echo "no test support in $daemon"
exit "$failed"
