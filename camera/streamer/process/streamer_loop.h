// Internals of the settings-message loop, visible to the process frame and tests.
#pragma once
#include <cstddef>
#include <cstdint>

#include "queue_msg.h"

void streamer_HandleSystemMessage(const QueueMsgHeader& h, const QueueMsgPayload& p, uint32_t* param);
void streamer_HandlePrivateMessage(const QueueMsgHeader& h, uint32_t* param);
void streamer_LoopStart();
// One pass of the loop; returns the run flag.
int streamer_LoopPass();
// The values staged for the PTZ thread from incoming id 244-290.
int streamer_PtzBlock(uint32_t incoming_id, void* out, size_t size);
int streamer_SettingFlag();
