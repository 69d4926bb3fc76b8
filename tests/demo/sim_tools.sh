#!/usr/bin/env bash
# The demo's stand-in tools against the segments of a stand-in system manager,
# with Perl as the outside reader and writer of the shared segments:
#   eventsrc  the flags of stream index 0 in 239 become motion states in 235
#             (word 0 of 72-byte region records), held and then ended; other
#             streams' bytes of 239 are kept; a state another writer sets stays
#             until the flags of that region change; "input N 0|1" writes word
#             0 of the 76-byte input record N-1 of 236 and nothing else
#   gsput     pairs stored in the shared setting, a bad pair stores nothing,
#             mutated input never crashes it
#   sdcard    a prepared card passes check_storage; a second check finds it,
#             bad counts and folder names are refused, a missing card fails
#
#   sim_tools.sh BUILD_DIR     exit 0 passed, 1 failed, 77 skipped (no Perl;
#                              with CI=true that fails)
set -uo pipefail
bin=${1:?usage: sim_tools.sh BUILD_DIR}/camera/sim
if ! command -v perl >/dev/null; then
  [ "${CI:-}" = true ] && { echo "FAIL: CI=true and perl is missing"; exit 1; }
  echo "SKIP: perl is not installed"; exit 77
fi
export CAMERA_ROOT=$(mktemp -d /tmp/simtools.XXXXXX)
export CAMERA_IPC_BASE=$(( 0x5e000000 + ($$ % 2048) * 0x1000 ))
passed=0 failed=0
ok() { echo "ok   $1"; passed=$((passed + 1)); }
bad() { echo "FAIL $1"; failed=$((failed + 1)); }
is() { if [ "$2" = "$3" ]; then ok "$1"; else bad "$1: got '$2', wanted '$3'"; fi; }

# Words of a segment as an outside process sees them: KEY OFFSET COUNT.
words() {
  perl -e 'my $id = shmget($ARGV[0], 0, 0) // die "no segment"; my $b;
           shmread($id, $b, $ARGV[1], 4 * $ARGV[2]) || die; print join(" ", unpack("V*", $b)), "\n";' \
    $(( CAMERA_IPC_BASE + $1 )) "$2" "$3"
}
put_word() {
  perl -e 'my $id = shmget($ARGV[0], 0, 0) // die "no segment"; shmwrite($id, pack("V", $ARGV[2]), $ARGV[1], 4) || die;' \
    $(( CAMERA_IPC_BASE + $1 )) "$2" "$3"
}
# The four motion states (word 0 of each 72-byte record of 235).
motion() { echo "$(words 235 0 1) $(words 235 72 1) $(words 235 144 1) $(words 235 216 1)"; }
# Waits up to 10 s for the motion states to be $1.
wait_motion() {
  local i
  for ((i = 0; i < 100; i++)); do [ "$(motion)" = "$1" ] && return 0; sleep 0.1; done
  return 1
}

"$bin/sysmgr" run >"$CAMERA_ROOT/sysmgr.out" 2>&1 &
sysmgr=$!
for _ in $(seq 100); do grep -q running "$CAMERA_ROOT/sysmgr.out" 2>/dev/null && break; sleep 0.05; done
# A hold that the checks within it cannot outlast on a busy machine.
"$bin/eventsrc" run --hold-ms 5000 >"$CAMERA_ROOT/eventsrc.out" 2>&1 &
eventsrc=$!
sleep 0.3

# 239: stream 0 regions 1 and 3, stream 2 region 0 (bytes 0 and 2).
put_word 239 0 $(( 0x0a | (0x01 << 16) ))
if wait_motion "0 1 0 1"; then ok motion_flags_become_states; else bad "motion_flags_become_states: $(motion)"; fi
is flags_taken_other_streams_kept "$(words 239 0 1)" $(( 0x01 << 16 ))
# Seen again within the hold: still in motion; then the hold ends it.
put_word 239 0 $(( 0x02 | (0x01 << 16) ))
sleep 0.25
is motion_held "$(motion)" "0 1 0 1"
if wait_motion "0 0 0 0"; then ok motion_ends_after_the_hold; else bad "motion_ends_after_the_hold: $(motion)"; fi
# Another writer's state stays while the streamer's flags of it do not change.
put_word 235 144 1
sleep 0.5
is foreign_state_kept "$(motion)" "0 0 1 0"
put_word 239 0 4
sleep 0.3
if wait_motion "0 0 0 0"; then ok foreign_state_follows_the_next_change; else bad "foreign_state_follows_the_next_change: $(motion)"; fi
grep -q '^motion region 1 1$' "$CAMERA_ROOT/eventsrc.out" && grep -q '^motion region 1 0$' "$CAMERA_ROOT/eventsrc.out" &&
  ok changes_printed || bad "changes_printed: $(cat "$CAMERA_ROOT/eventsrc.out")"

# 236: input 1 at word 0, input 2 at word 19; suppression words untouched.
put_word 236 8 7
"$bin/eventsrc" input 2 1 >/dev/null
is input2_raised "$(words 236 0 22)" "0 0 7 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1 0 0"
"$bin/eventsrc" input 1 1 >/dev/null && "$bin/eventsrc" input 2 0 >/dev/null
is input1_raised_input2_cleared "$(words 236 0 1) $(words 236 8 1) $(words 236 76 1)" "1 7 0"
is show "$("$bin/eventsrc" show | tr '\n' ';')" "motion region 0 0;motion region 1 0;motion region 2 0;motion region 3 0;alarm input 1 1;alarm input 2 0;"
for args in "input 3 1" "input 1 2" "input 1" "run --hold-ms 5" "bogus"; do
  # shellcheck disable=SC2086
  "$bin/eventsrc" $args >/dev/null 2>&1
  is "refused: eventsrc $args" "$?" 2
done

# gsput: stored pairs, and a bad pair stores nothing.
"$bin/gsput" record.record_pre_time 2 record.device_folder CARD01
is gsput_pairs "$("$bin/sysmgr" get record.record_pre_time) $("$bin/sysmgr" get record.device_folder)" "2 CARD01"
printf 'record.record_post_time 9\n# a comment\n\nrecord.storage.record_dir /mnt/sd/record/with space\n' | "$bin/gsput"
is gsput_lines "$("$bin/sysmgr" get record.record_post_time)|$("$bin/sysmgr" get record.storage.record_dir)" \
  "9|/mnt/sd/record/with space"
"$bin/gsput" record.record_post_time 11 record.no_such_field 1 2>/dev/null
is gsput_bad_name_status "$?" 2
"$bin/gsput" record.record_post_time 12 record.record_enable 300 2>/dev/null
is gsput_bad_value_status "$?" 2
is gsput_bad_pair_stores_nothing "$("$bin/sysmgr" get record.record_post_time)" 9

# Random mutations of a valid input (fixed seeds): gsput stores or refuses
# (status 0 or 2), never crashes and never trips a sanitizer.
crashes=0
for i in $(seq 100); do
  perl -e 'srand($ARGV[0]); my @b = split //, "record.record_post_time 9\nrecord.device_folder CARD01\n" .
           "vmd[0].region[1].md_rgn_left 480\nrtp.rtp_mcast_ip[0] 239.0.1.1\n";
           for (0 .. int(rand(6))) { $b[int(rand(@b))] = chr(int(rand(256))) } print @b;' "$i" |
    "$bin/gsput" >/dev/null 2>"$CAMERA_ROOT/mutation.err"
  st=$?
  if { [ "$st" -ne 0 ] && [ "$st" -ne 2 ]; } || grep -q 'Sanitizer\|runtime error' "$CAMERA_ROOT/mutation.err"; then
    crashes=$((crashes + 1))
    echo "     | seed $i: status $st $(head -3 "$CAMERA_ROOT/mutation.err")"
  fi
done
is gsput_mutations_never_crash "$crashes" 0

kill -TERM "$eventsrc"; wait "$eventsrc"
kill -TERM "$sysmgr"; wait "$sysmgr"

# sdcard: prepare, check, refusals.
"$bin/sdcard" check >/dev/null 2>&1
is sdcard_no_card "$?" 1
"$bin/sdcard" prepare --files 3 --folder CARD_2 >"$CAMERA_ROOT/card.out"
is sdcard_prepare "$?" 0
is sdcard_settings "$(grep -E '^record.(device_folder|storage.(status|file_count|record_dir)) ' "$CAMERA_ROOT/card.out" | tr '\n' ';')" \
  "record.device_folder CARD_2;record.storage.record_dir /mnt/sd/record/CARD_2;record.storage.file_count 3;record.storage.status 3;"
is sdcard_files "$(cd "$CAMERA_ROOT/mnt/sd/record/CARD_2" && ls ./*.rec | tr '\n' ' ')" "./1.rec ./2.rec ./3.rec "
"$bin/sdcard" check --folder CARD_2 | grep -q '^record.storage.status 3$' && ok sdcard_check || bad sdcard_check
for args in "prepare --files 1" "prepare --files 5000" "prepare --files x" "prepare --folder ../x" "prepare --folder abcdefghijklm" "check --files 3" "format"; do
  # shellcheck disable=SC2086
  "$bin/sdcard" $args >/dev/null 2>&1
  is "refused: sdcard $args" "$?" 2
done
rm -f "$CAMERA_ROOT/mnt/sd/record/CARD_2/filecount.info"
"$bin/sdcard" check --folder CARD_2 >/dev/null 2>&1
is sdcard_damaged_card "$?" 1

rm -rf "$CAMERA_ROOT"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
