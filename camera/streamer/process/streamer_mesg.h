// Message routines of the streamer: internal commands to its threads, notices
// to the system manager, and the senders its threads use.
#pragma once
#include <cstdint>
#include <deque>

#include "queue_msg.h"

// Message ids the streamer sends or receives.
enum : uint32_t {
  MSG_FM_STREAMERCODEC_TERMINATED = 299,
  MSG_TO_STREAMERCODEC_TERMINATE = 300,
  MSG_STREAMER_PROBE = 200,
  MSG_STREAMER_STOP = 208,
  MSG_STREAMER_RECORD_INFO = 122,
  MSG_STREAMER_ENDING = 202,
  MSG_STREAMER_EFOCUS_EXPIRED = 14,
};

// A message taken from the private queue while the stop handshake waited.
struct KeptMessage {
  QueueMsgHeader header;
  uint32_t param;
};

int streamerMesg_SendToCodec(int queue, uint32_t id, const uint32_t* param);
int streamerMesg_SendToPtz(int queue, uint32_t id, const uint32_t* param);
int streamerMesg_SendToSystem(int queue, uint32_t id, const uint32_t* param);
// Sends 300 to the codec thread and waits up to 15 s for 299. Messages of
// other ids that arrive meanwhile are appended to kept (at most 64) instead of
// being lost; kept may be null.
int streamerMesg_StopCodec(int queue, std::deque<KeptMessage>* kept);
int streamerMesg_CodecReply(int queue, uint32_t id, const uint32_t* param);
int streamerMesg_PtzReport(int queue, uint32_t id, const uint32_t* param);
// The 12-byte event block kept from message 232.
extern uint8_t g_eventCaptureBlock[12];
