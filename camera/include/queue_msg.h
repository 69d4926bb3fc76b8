// Queue records shared by every camera daemon and the system manager, and the
// module addresses. The records are binding: they travel between processes.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t {
  MODULE_SYSTEM = 0x100,
  MODULE_STREAMER = 0x200,
  MODULE_STREAMER_CODEC = 0x201,
  MODULE_STREAMER_PTZ = 0x202,
  MODULE_WEB = 0x300,
  MODULE_WEB_CGI = 0x301,
  MODULE_READY = 0x500,
  MODULE_WSDEVD = 0x700,
  MODULE_WSDEVD_DISCOVERY = 0x703,
};

// Queue keys before the host's key base is added.
constexpr int SYSTEM_QUEUE_KEY = 1;

enum : uint32_t { MSG_KIND_NONE = 0, MSG_KIND_PARAM = 1, MSG_KIND_DATA = 2 };

struct QueueMsgHeader {
  uint32_t destination;  // receiver's module address, also the queue message type
  uint32_t source;
  uint32_t id;
  uint32_t length;  // data bytes after the payload's three head words
  uint32_t kind;    // MSG_KIND_*
};
static_assert(sizeof(QueueMsgHeader) == 20);
static_assert(offsetof(QueueMsgHeader, id) == 8);
static_assert(offsetof(QueueMsgHeader, kind) == 16);

// Largest data block any daemon sends: the whole global setting (19208) with room.
constexpr uint32_t QUEUE_MSG_MAX_DATA = 20000;

struct QueueMsgPayload {
  uint32_t destination;
  uint32_t source;
  uint32_t param;
  uint8_t data[QUEUE_MSG_MAX_DATA];
};
static_assert(offsetof(QueueMsgPayload, param) == 8);
static_assert(offsetof(QueueMsgPayload, data) == 12);
constexpr uint32_t QUEUE_PAYLOAD_HEAD = 12;
