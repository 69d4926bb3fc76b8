// Puts the streamer's process-wide module state back to its start values, so
// that the tests of one executable each start as a fresh process would. The
// daemon starts once and has no such call.
#pragma once

// The encoder events: the shared burn-in clock and the pending motion flags.
void stateReset_EncoderEvents();
// The rate adaptation: ring, penalty, level, encoder values and drop flag
// as at process start (rtsp_rate_init then sets the server-start values).
void stateReset_RateAdaptation();
