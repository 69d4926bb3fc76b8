// Message queues over System V queues (layout in kandor.h).
#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/msg.h>

#include "kandor.h"

namespace {

// System V wants the type first and leaves it out of the message size, hence the sizeof(long)
// taken off in the receive calls.
struct SysvMsg {
  long mtype;
  QueueMsgHeader header;
  QueueMsgPayload payload;
};

// Returns 1 for a message, 0 when none waits and -1 on failure. The buffer is per thread, so
// receivers in different threads do not overwrite each other.
int recv_one(int queue, long type, QueueMsgHeader* header, QueueMsgPayload* payload, int flags) {
  static thread_local SysvMsg m;
  for (;;) {
    ssize_t n = msgrcv(queue, &m, sizeof(m) - sizeof(long), type, flags);
    if (n < 0) {
      // Only a waiting receive starts again after a signal.
      if (errno == EINTR && !(flags & IPC_NOWAIT)) continue;
      if (errno == ENOMSG || errno == EAGAIN) return 0;
      return -1;
    }
    // The short message has already left the queue, so the loop simply takes the next one.
    if (static_cast<size_t>(n) < sizeof(QueueMsgHeader)) continue;  // not one of ours
    size_t body = static_cast<size_t>(n) - sizeof(QueueMsgHeader);
    QueueMsgHeader h = m.header;
    // Without a complete payload head the message is handed on as one without payload, and the
    // caller's head is zeroed so that old values are not taken for new ones.
    if (h.kind == MSG_KIND_NONE || body < QUEUE_PAYLOAD_HEAD) {
      h.length = 0;
      if (body < QUEUE_PAYLOAD_HEAD) h.kind = MSG_KIND_NONE;
      if (payload) std::memset(payload, 0, QUEUE_PAYLOAD_HEAD);
    } else {
      uint32_t arrived = static_cast<uint32_t>(body - QUEUE_PAYLOAD_HEAD);
      // The announced length is not relied on: 1000 announced with 4 bytes arrived becomes 4,
      // which bounds the copy below.
      if (h.length > arrived) h.length = arrived;
      if (payload) std::memcpy(payload, &m.payload, QUEUE_PAYLOAD_HEAD + h.length);
    }
    if (header) *header = h;
    return 1;
  }
}

}  // namespace

int OpenMsgQueue(int key) { return msgget(host_ipc_key(key), IPC_CREAT | 0660); }

void RemoveMessage(int queue, long type) {
  static thread_local SysvMsg m;
  // MSG_NOERROR cuts an oversized message; without it that message would fail the call and stay in
  // the queue, ending the drain early.
  while (msgrcv(queue, &m, sizeof(m) - sizeof(long), type, IPC_NOWAIT | MSG_NOERROR) >= 0) {
  }
}

// System V queues have no per-process handle; the queue stays for the others.
int CloseMsgQueue(int) { return 0; }

int SendQDXMessage(int queue, const QueueMsgHeader* header, const QueueMsgPayload* payload) {
  if (!header) return -1;
  static thread_local SysvMsg m;
  // The destination doubles as the System V type, which is how a receiver picks out its own
  // messages.
  m.mtype = header->destination;
  m.header = *header;
  // Only the bytes in use are sent: the header, then the payload head and data when there are any.
  size_t size = sizeof(QueueMsgHeader);
  if (header->kind != MSG_KIND_NONE) {
    if (!payload || header->length > QUEUE_MSG_MAX_DATA) return -1;
    std::memcpy(&m.payload, payload, QUEUE_PAYLOAD_HEAD + header->length);
    size += QUEUE_PAYLOAD_HEAD + header->length;
  }
  // System V accepts only types above 0.
  if (m.mtype <= 0) return -1;
  // A full queue gives -1 at once instead of blocking the sender.
  return msgsnd(queue, &m, size, IPC_NOWAIT) < 0 ? -1 : 0;
}

int RecvQDXMessage(int queue, long type, QueueMsgHeader* header, QueueMsgPayload* payload) {
  return recv_one(queue, type, header, payload, IPC_NOWAIT | MSG_NOERROR);
}

int RecvQDXMessageWait(int queue, long type, QueueMsgHeader* header, QueueMsgPayload* payload) {
  return recv_one(queue, type, header, payload, MSG_NOERROR);
}

int SendQDXReady(int queue, uint32_t own, uint32_t destination) {
  QueueMsgHeader h{destination, own, MSG_MODULE_READY, 0, MSG_KIND_NONE};
  return SendQDXMessage(queue, &h, nullptr);
}

// The kind follows from the pointers: data makes MSG_KIND_DATA (with param, or 0, in the head),
// param alone MSG_KIND_PARAM, neither MSG_KIND_NONE. Without data the length sent is 0, whatever
// was passed.
int kd_send(int queue, uint32_t dst, uint32_t src, uint32_t id, const uint32_t* param, const void* data,
            uint32_t length) {
  if (length > QUEUE_MSG_MAX_DATA) return -1;
  QueueMsgHeader h{dst, src, id, 0, MSG_KIND_NONE};
  if (!data && !param) return SendQDXMessage(queue, &h, nullptr);
  static thread_local QueueMsgPayload p;
  p.destination = dst;
  p.source = src;
  p.param = param ? *param : 0;
  if (data) {
    std::memcpy(p.data, data, length);
    h.length = length;
    h.kind = MSG_KIND_DATA;
  } else {
    h.kind = MSG_KIND_PARAM;
  }
  return SendQDXMessage(queue, &h, &p);
}
