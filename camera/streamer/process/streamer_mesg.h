// Message routines of the streamer: internal commands to its threads, notices
// to the system manager, and the senders its threads use.
#pragma once
#include <cstdint>
#include <deque>

#include "queue_msg.h"
#include "streamer_ids.h"

// A message taken from the private queue while the stop handshake waited.
struct KeptMessage {
  QueueMsgHeader header;
  uint32_t param;
};

int streamerMesg_SendToCodec(int queue, uint32_t id, const uint32_t* param);
int streamerMesg_SendToPtz(int queue, uint32_t id, const uint32_t* param);
// A forwarded PTZ write (327..377) with its staged block (at most 128 bytes)
// as the message's data, so that a second message of the same id cannot
// change the block before the PTZ thread has read the first.
int streamerMesg_SendBlockToPtz(int queue, uint32_t id, const uint32_t* param, const void* block, uint32_t length);
int streamerMesg_SendToSystem(int queue, uint32_t id, const uint32_t* param);
// Sends 300 to the codec thread and waits up to 15 s for 299. Messages of
// other ids that arrive meanwhile are appended to kept (at most 64) instead of
// being lost; kept may be null.
int streamerMesg_StopCodec(int queue, std::deque<KeptMessage>* kept);
int streamerMesg_CodecReply(int queue, uint32_t id, const uint32_t* param);
int streamerMesg_PtzReport(int queue, uint32_t id, const uint32_t* param);
// The 12-byte event block kept from message 232.
extern uint8_t g_eventCaptureBlock[12];
