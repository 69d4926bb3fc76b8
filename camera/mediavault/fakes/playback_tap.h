// Playback tap of the mediavault tests. A test executable that links it
// (the mediavault_playback_tap target) defines pb_sleep_us and pb_read_block
// itself and exports them (the target gives
//   -Wl,--export-dynamic-symbol=_Z11pb_sleep_usl
//   -Wl,--export-dynamic-symbol=_Z13pb_read_blockP17RecordReaderStatei),
// so that libmediavault's calls to them, which go through its PLT, bind to
// the tap's: the installed hooks see every sleep of the senders and the pump
// and may replace the pump's record reader. Without a hook the library's own
// function runs. The library has neither the tap nor a place for one.
#pragma once
#include <cstdint>

#include "record_read.h"

// Watches (and takes the place of) every playback sleep. Null restores the
// library's sleep.
using PlaybackTapSleepFn = void (*)(int64_t us);
void playbackTap_SetSleep(PlaybackTapSleepFn fn);

// Reads the pump's next block in place of SAPI_GetPBStream. Null restores the
// library's reader.
using PlaybackTapReaderFn = int (*)(RecordReaderState* reader, int seek);
void playbackTap_SetReader(PlaybackTapReaderFn fn);
