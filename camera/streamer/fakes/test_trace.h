// Trace files of the streamer's test build (stub_threads.cpp, codec_tap.cpp).
#pragma once
#include "queue_msg.h"

// Appends "id=<id> kind=<kind> length=<length> param=<param> data=<hex>" to
// the host path of fixed_path.
void streamerTest_Trace(const char* fixed_path, const QueueMsgHeader& header, const QueueMsgPayload& payload);
