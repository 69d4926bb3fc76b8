// RTP client: receive threads that read RTP straight into per-stream rings,
// the packet parser, the per-stream packet queues (reordering, latency
// window, loss accounting) and the reader's take and release calls.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kandor.h"
#include "rtsp_client_internal.h"

namespace {

// Receive threads write each packet once into a stream's ring, and the parsed packet only points
// at those bytes, so ring space and packet lifetime are tied together. A receive loop asks
// rtpc_ring_room for space, reads into it, parses in place, queues the packet and signals the
// reader. The reader moves a packet from the queue to the held list and must give it back, because
// the release is what moves the ring's read offset. queue_lock guards both lists and the packet
// bookkeeping, wait_lock guards sleeping and waking, and they nest in the order g_waiterLock,
// wait_lock, queue_lock.
std::atomic<uint32_t> g_lostCount{0};
// The stream a reader waits on; guarded by g_waiterLock so that a wake from
// another thread never signals a stream that is going away.
std::mutex g_waiterLock;
RtspClientStream* g_waiter = nullptr;
// May be null; the take call tests for that before asking it. While it answers true, a take on an
// empty queue returns at once instead of sleeping.
std::atomic<RTPClientAudioFileArmedFn> g_audioFileArmed{nullptr};

bool codec_ok(int codec) {
  switch (codec) {
    case RTSPC_CODEC_H264:
    case RTSPC_CODEC_MP4V:
    case RTSPC_CODEC_JPEG:
    case RTSPC_CODEC_PCMA:
    case RTSPC_CODEC_PCMU:
    case RTSPC_CODEC_AAC:
    case RTSPC_CODEC_G726: return true;
    default: return false;
  }
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Distance from b to a that survives the 32-bit wrap: a = 10 and b = 0xFFFFFFF6 give 20. It holds
// as long as the two timestamps are less than half the range apart.
int32_t ts_diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// The lock is needed although nothing is written here. The reader tests the queue while holding
// wait_lock, so a signal cannot fall between its test and its sleep. Call it after the insert and
// without queue_lock, since the reader takes the two locks in the opposite order.
void signal_stream(RtspClientStream* s) {
  ClientMutexLock(&s->wait_lock);
  ClientCondSignal(&s->wait_cond);
  ClientMutexUnlock(&s->wait_lock);
}

bool client_ending(const RtspClient* c) { return c->state.load() == CLIENT_INIT_STATE || c->destroying.load() != 0; }

// Removes the pid file that RTPDataReceiveThread created, so each way out of the loops has to come
// through here or remove the file itself.
void thread_end(const char* why) {
  if (why) CLIENT_LINE(RTPCLT_SRC_RTP, "%s\n", why);
  pidfile_remove(RTPC_PIDFILE);
}

void* udp_loop(RtspClientStream* s) {
  RtspClient* c = s->owner;
  for (;;) {
    if (client_ending(c)) {
      thread_end("Stopping Thread");
      return nullptr;
    }
    if (s->state.load() != RTSPC_STREAM_PLAYING) {
      ClientSleepMs(10);
      continue;
    }
    int mtu = c->mtu.load();
    // A datagram's size is unknown before it is read, so room for a whole MTU is asked for. Only
    // the bytes that arrive are used up, since the insert sets the write offset from the real
    // packet length.
    int64_t off = rtpc_ring_room(s, static_cast<uint32_t>(mtu));
    if (off < 0) {
      // The reader has not released enough yet; datagrams wait in the socket.
      s->ring_full.store(1);
      ClientSleepMs(1);
      continue;
    }
    s->ring_full.store(0);
    sockaddr_in from{};
    socklen_t fl = sizeof(from);
    int fd = s->udp_sock.load();
    ssize_t n =
        fd >= 0 ? ClientUdpRecv(fd, s->ring + off, static_cast<size_t>(mtu), reinterpret_cast<sockaddr*>(&from), &fl)
                : -1;
    if (n < 1) {
      CLIENT_LINE(RTPCLT_SRC_RTP, "Stopping Thread\n");
      ClientLogError("Exiting: %s\n", std::strerror(errno));
      pidfile_remove(RTPC_PIDFILE);
      return nullptr;
    }
    s->last_source = from;
    if (n > mtu) {
      // Truncated by the socket: only mtu bytes are in the ring.
      CLIENT_RED(RTPCLT_SRC_RTP, "Datagram of %d bytes above the MTU size %d dropped\n", static_cast<int>(n), mtu);
      continue;
    }
    RTPStreamData* p = ParseRTPData(s->ring + off, static_cast<int>(n), s, 1);
    // The insert moves the write offset past the packet; a rejected packet's
    // bytes are simply written over by the next one.
    if (p) {
      rtpc_queue_insert(s, p, 1);
      signal_stream(s);
    }
  }
}

// One thread serves all streams of the client here, because their frames share a single
// connection. It can therefore not wait for one slow reader: a frame that finds its ring full is
// read and dropped, where the UDP loop would pause.
void* interleaved_loop(RtspClientStream* first) {
  RtspClient* c = first->owner;
  for (;;) {
    if (client_ending(c)) {
      thread_end("Stopping Thread");
      return nullptr;
    }
    const uint8_t* hdr = nullptr;
    if (!rtspc_peek(c, 4, &hdr)) {
      thread_end("Stopping Thread");
      return nullptr;
    }
    if (std::memcmp(hdr, "RTSP", 4) == 0) {
      // A response while this thread owns the connection: hand it over.
      ReceiveBuffer* rb = nullptr;
      if (rtspc_read_response(c, -1, 0, &rb) != 0 || !rb) {
        thread_end("Stopping Thread");
        return nullptr;
      }
      // The exchange publishes the new response and hands back one that nobody collected, which is
      // freed. At most one response is waiting at a time.
      rtspc_receive_buffer_free(c->pending.exchange(rb));
      continue;
    }
    if (hdr[0] != '$') {
      rtspc_skip(c, 4);
      continue;
    }
    // Frame header: '$', one channel byte, then a 16-bit big-endian length. Bytes 24 02 05 78 mean
    // channel 2 with 1400 bytes to follow. The fields are taken out before the skip consumes the
    // peeked bytes.
    int channel = hdr[1];
    uint32_t length = be16(hdr + 2);
    rtspc_skip(c, 4);
    int mtu = c->mtu.load();
    RtspClientStream* target = nullptr;
    for (RtspClientStream* s = c->streams; s; s = s->next)
      if (s->rtp_channel == channel) {
        target = s;
        break;
      }
    // Frames that are not stored are read and dropped so that the next read
    // starts at the next frame.
    if (!target || target->state.load() != RTSPC_STREAM_PLAYING || length > static_cast<uint32_t>(mtu) || length == 0) {
      if (!rtspc_skip(c, length)) {
        thread_end("Stopping Thread");
        return nullptr;
      }
      continue;
    }
    // The length is already known from the frame header, so exactly that much is asked for instead
    // of a full MTU.
    int64_t off = target->ring ? rtpc_ring_room(target, length) : -1;
    if (off < 0) {
      target->ring_full.store(1);
      if (!rtspc_skip(c, length)) {
        thread_end("Stopping Thread");
        return nullptr;
      }
      continue;
    }
    target->ring_full.store(0);
    if (!rtspc_read_exact(c, target->ring + off, length)) {
      thread_end("Stopping Thread");
      return nullptr;
    }
    RTPStreamData* p = ParseRTPData(target->ring + off, static_cast<int>(length), target, 0);
    if (p) {
      rtpc_queue_insert(target, p, 0);
      signal_stream(target);
    }
  }
}

}  // namespace

// Gives the configured size or four MTUs, whichever is larger. A configured size of 0 with an MTU
// of 1500 yields 6000 bytes.
uint32_t rtpc_ring_size(const RtspClient* c, const RtspClientStream* s, int mtu) {
  int64_t want = s->info.media_kind == 1 ? c->video_ring_size.load() : c->audio_ring_size.load();
  // A ring must hold a few datagrams of the MTU size, else the room rules
  // never find space (and the latency window could never fill).
  int64_t floor = 4 * int64_t(mtu);
  return static_cast<uint32_t>(want > floor ? want : floor);
}

// Does nothing when the ring exists, so a size configured later does not change a ring already in
// use. Returns -1 when memory runs out, leaving the stream without a ring.
int rtpc_ring_alloc(RtspClientStream* s, int mtu) {
  if (s->ring) return 0;
  uint32_t size = rtpc_ring_size(s->owner, s, mtu);
  s->ring = static_cast<uint8_t*>(std::malloc(size));
  if (!s->ring) return -1;
  s->ring_size = size;
  s->read_off.store(0);
  s->write_off.store(0);
  s->end_off.store(size);
  return 0;
}

// Returns the offset where need contiguous bytes may be written, or -1. It reserves nothing; the
// space is taken when the insert moves write_off. A packet is never split across the end of the
// ring, so the parser can work on it in place.
int64_t rtpc_ring_room(RtspClientStream* s, uint32_t need) {
  uint32_t r = s->read_off.load(std::memory_order_acquire);
  uint32_t w = s->write_off.load(std::memory_order_relaxed);
  uint32_t e = s->end_off.load(std::memory_order_relaxed);
  if (need > s->ring_size) return -1;
  if (r == w) {
    // Everything released: start again at the beginning.
    s->read_off.store(0, std::memory_order_relaxed);
    s->write_off.store(0, std::memory_order_relaxed);
    s->end_off.store(s->ring_size, std::memory_order_relaxed);
    return 0;
  }
  // Already wrapped: the free space is the gap up to the oldest packet in use. The comparison is
  // strict because filling the gap exactly would make both offsets equal, which means empty.
  if (w < r) return r - w > need ? int64_t(w) : -1;
  // Not wrapped: try the tail first, then the front. With size 6000, read 2000, write 5000 and
  // need 1500, the tail has 1000 and is too short, but 2000 bytes are free in front, so writing
  // restarts at 0.
  if (e - w > need) return w;
  if (r > need) {
    s->write_off.store(0, std::memory_order_relaxed);
    return 0;
  }
  return -1;
}

// Checks the header against n step by step and returns null for anything that does not fit. The
// caller owns the result. Payload and packet_start point into data, so those bytes must stay
// untouched until the packet is released; only the header fields and the extension are copied.
RTPStreamData* ParseRTPData(const uint8_t* data, int n, RtspClientStream* s, int udp) {
  if (!data || n < 12 || !s) return nullptr;
  if ((data[0] >> 6) != 2) {
    CLIENT_RED(RTPCLT_SRC_RTP, "RTP Version Invalid Found\n");
    return nullptr;
  }
  int cc = data[0] & 0x0f;
  // The fixed header is 12 bytes and each contributing source adds 4, so the 4-bit count puts the
  // end between 12 and 72.
  int offset = 12 + 4 * cc;
  bool has_ext = (data[0] & 0x10) != 0;
  bool has_pad = (data[0] & 0x20) != 0;
  uint16_t ext_profile = 0, ext_len = 0;
  if (offset > n) return nullptr;
  if (has_ext) {
    if (offset + 4 > n) return nullptr;
    ext_profile = be16(data + offset);
    uint32_t words = be16(data + offset + 2);
    if (offset + 4 + int(words) * 4 > n) return nullptr;
    // The extension length is kept in 16 bits, while the word count can describe up to 262140
    // bytes. From 16384 words on (65536 bytes) the packet is refused, so a clamped value is not
    // used.
    ext_len = static_cast<uint16_t>(words * 4 > 0xffff ? 0xffff : words * 4);
    if (words * 4 > 0xffff) return nullptr;
  }
  int payload_off = offset + (has_ext ? 4 + ext_len : 0);
  // The last byte of a padded packet says how many bytes to cut, itself included. Header and
  // padding may fill the packet exactly, so a payload length of 0 is possible and must be expected
  // by readers.
  int pad = has_pad ? data[n - 1] : 0;
  if (payload_off + pad > n) return nullptr;
  int pt = data[1] & 0x7f;
  // Accepts the static types 0, 8 and 26 and the dynamic range 96 to 127.
  if (!(pt == 0 || pt == 8 || pt == 26 || (pt >= 96 && pt <= 127))) {
    CLIENT_RED(RTPCLT_SRC_RTP, "RTP Payload Type %d unsupported\n", pt);
    return nullptr;
  }
  auto* p = static_cast<RTPStreamData*>(std::calloc(1, sizeof(RTPStreamData)));
  auto* h = static_cast<RtpHeaderInfo*>(std::calloc(1, sizeof(RtpHeaderInfo)));
  if (!p || !h) {
    CLIENT_RED(RTPCLT_SRC_RTP, "Memory Allocation Failed\n");
    std::free(p);
    std::free(h);
    return nullptr;
  }
  p->header = h;
  if (has_ext && ext_len > 0) {
    p->extension_data = static_cast<uint8_t*>(std::malloc(ext_len));
    if (!p->extension_data) {
      rtpc_packet_free(p);
      return nullptr;
    }
    std::memcpy(p->extension_data, data + offset + 4, ext_len);
  }
  h->version = 2;
  h->padding = has_pad;
  h->extension = has_ext;
  h->csrc_count = static_cast<uint8_t>(cc);
  h->marker = (data[1] >> 7) & 1;
  h->payload_type = static_cast<uint8_t>(pt);
  if (pt == 97) h->marker = 1;
  h->sequence_number = be16(data + 2);
  h->timestamp = be32(data + 4);
  h->ssrc = be32(data + 8);
  for (int i = 0; i < cc; ++i) h->csrc[i] = be32(data + 12 + 4 * i);
  p->codec_type = s->info.codec_type;
  uint32_t zero = 0;
  // The first non-zero source id is kept for the stream; later packets do not replace it. Zero
  // stands for not yet known.
  s->ssrc.compare_exchange_strong(zero, h->ssrc);
  if (udp) {
    uint16_t expected = static_cast<uint16_t>(s->last_seq + 1);
    if (h->sequence_number != expected) {
      // Signed distance, so a late packet counts what it jumped back and a
      // gap across the wrap counts only the missing numbers.
      int d = static_cast<int16_t>(static_cast<uint16_t>(h->sequence_number - s->last_seq - 1));
      uint32_t lost = static_cast<uint32_t>(d < 0 ? -d : d);
      uint32_t total = g_lostCount.fetch_add(lost) + lost;
      CLIENT_LINE(RTPCLT_SRC_RTP, "Pkt Lost/Total %d:%d \n", static_cast<int>(lost), static_cast<int>(total));
      p->loss = 1;
    }
    s->last_seq = h->sequence_number;
  }
  p->extension_profile = ext_profile;
  p->extension_length = ext_len;
  p->payload = const_cast<uint8_t*>(data) + payload_off;
  p->payload_length = n - payload_off - pad;
  p->packet_length = n;
  p->packet_start = const_cast<uint8_t*>(data);
  // Local arrival time in microseconds, which RTPClientGetStreamPktCount reports for the head of
  // the queue.
  p->order_time = ClientMonotonicUs();
  return p;
}

// Frees the descriptor, not the ring bytes it points at. Unlink the packet from its list first.
// Null is accepted.
void rtpc_packet_free(RTPStreamData* p) {
  if (!p) return;
  std::free(p->header);
  std::free(p->extension_data);
  std::free(p);
}

// Frees the held packets as well as the queued ones, so any packet pointer a reader still has
// becomes invalid. The ring offsets stay as they are.
void rtpc_queue_clear(RtspClientStream* s) {
  ClientMutexLock(&s->queue_lock);
  RTPStreamData* p = s->head;
  while (p) {
    RTPStreamData* n = p->next;
    rtpc_packet_free(p);
    p = n;
  }
  s->head = s->tail = nullptr;
  s->count = 0;
  p = s->held;
  while (p) {
    RTPStreamData* n = p->next;
    rtpc_packet_free(p);
    p = n;
  }
  s->held = nullptr;
  ClientMutexUnlock(&s->queue_lock);
}

namespace {

// Needs queue_lock and a non-empty queue. The packet is detached but not freed, which lets the
// take call move it to the held list.
void unlink_head(RtspClientStream* s) {
  RTPStreamData* h = s->head;
  s->head = h->next;
  if (s->head)
    s->head->prev = nullptr;
  else
    s->tail = nullptr;
  h->next = h->prev = nullptr;
  s->count -= 1;
}

}  // namespace

// Takes ownership of p and may drop old packets from the head to make room. Dropping moves no ring
// offset; those bytes come back at the next release, which works out the oldest packet still in
// use.
void rtpc_queue_insert(RtspClientStream* s, RTPStreamData* p, int udp) {
  RtspClient* c = s->owner;
  ClientMutexLock(&s->queue_lock);
  p->next = p->prev = nullptr;
  // Numbers packets in the order they were written to the ring. Queue order can differ after
  // reordering, so the release relies on this number.
  p->arrival = ++s->arrivals;
  // Under the queue lock with the insert, so a release never sees the packet's
  // bytes written but the packet not yet counted as in use.
  if (s->ring && p->packet_start >= s->ring && p->packet_start < s->ring + s->ring_size)
    s->write_off.store(static_cast<uint32_t>(p->packet_start - s->ring) + static_cast<uint32_t>(p->packet_length),
                       std::memory_order_release);
  if (!s->head) {
    s->head = s->tail = p;
    s->count = 1;
    ClientMutexUnlock(&s->queue_lock);
    return;
  }
  int target = c->target_latency.load();
  if (target != 0) {
    // Times 90 turns milliseconds into ticks of a 90 kHz timestamp. With target 200 and overflow
    // 500, nothing is dropped until the new packet is more than 45000 ticks ahead of the head;
    // then heads go until it is at most 18000 ahead. The gap between the limits avoids dropping on
    // each insert. A target of 0 turns this off.
    int64_t overflow = int64_t(c->overflow_latency.load()) * 90;
    if (ts_diff(p->header->timestamp, s->head->header->timestamp) > overflow) {
      while (s->head && ts_diff(p->header->timestamp, s->head->header->timestamp) > int64_t(target) * 90) {
        RTPStreamData* h = s->head;
        unlink_head(s);
        rtpc_packet_free(h);
      }
      if (!s->head) {
        s->head = s->tail = p;
        s->count = 1;
        ClientMutexUnlock(&s->queue_lock);
        return;
      }
    }
  }
  // Where the packet goes: after `after`, or at the head when after is null.
  RTPStreamData* after = s->tail;
  if (udp) {
    uint16_t seq = p->header->sequence_number;
    uint16_t tail_seq = s->tail->header->sequence_number;
    // With 10, 11 and 13 queued, a late 12 walks back past 13 and goes in after 11. A packet
    // further back than the window is appended like a new one. Equal numbers stop the walk, so a
    // duplicate lands behind its twin.
    if (tail_seq > seq && tail_seq - seq <= RTPC_REORDER_WINDOW) {
      RTPStreamData* q = s->tail;
      while (q && q->header->sequence_number > seq) {
        CLIENT_LINE(RTPCLT_SRC_RTP, "Reordering :: sequenceNumber : sequenceNumber prev :: %d : %d \n", seq,
                    q->header->sequence_number);
        q = q->prev;
      }
      after = q;
    }
  }
  if (s->count >= RTPC_QUEUE_LIMIT) {
    RTPStreamData* h = s->head;
    unlink_head(s);
    rtpc_packet_free(h);
    // The insert position is taken anew because it may have been the head that was just freed.
    after = s->tail;
    if (!after) {
      s->head = s->tail = p;
      s->count = 1;
      ClientMutexUnlock(&s->queue_lock);
      return;
    }
  }
  if (!after) {
    p->next = s->head;
    s->head->prev = p;
    s->head = p;
  } else {
    p->prev = after;
    p->next = after->next;
    if (after->next)
      after->next->prev = p;
    else
      s->tail = p;
    after->next = p;
  }
  s->count += 1;
  ClientMutexUnlock(&s->queue_lock);
}

void* RTPDataReceiveThread(void* arg) {
  auto* s = static_cast<RtspClientStream*>(arg);
  RtspClient* c = s->owner;
  pidfile_create(RTPC_PIDFILE);
  int mtu = c->mtu.load();
  bool interleaved = c->data_proto == RTSPC_DATA_INTERLEAVED;
  // In interleaved mode this thread fills the rings of all streams, so they must all exist before
  // the first frame is read.
  for (RtspClientStream* t = interleaved ? c->streams : s; t; t = interleaved ? t->next : nullptr) {
    if (rtpc_ring_alloc(t, mtu) != 0) {
      CLIENT_RED(RTPCLT_SRC_RTP, "Memory Allocation Failed\n");
      pidfile_remove(RTPC_PIDFILE);
      return nullptr;
    }
  }
  return interleaved ? interleaved_loop(s) : udp_loop(s);
}

// ---- reader side -------------------------------------------------------

int RTPClientSetAudioVideoBufferSize(RTSPClientHandle h, int video_size, int audio_size) {
  RtspClient* c = ValidateClientHandle(h);
  if (!c || video_size < 0 || audio_size < 0) {
    CLIENT_EXIT("RTPClientSetAudioVideoBufferSize", "Invalid input argument");
    return RTSPC_ERR_ARGUMENT;
  }
  c->video_ring_size.store(video_size);
  c->audio_ring_size.store(audio_size);
  return 0;
}

// Requires underflow <= target <= overflow, none negative. Underflow comes before overflow in the
// argument list. A target of 0 switches off both the latency dropping and the underflow pause.
int RTPClientSetLatency(RTSPClientHandle h, int target_ms, int underflow_ms, int overflow_ms) {
  RtspClient* c = ValidateClientHandle(h);
  if (!c) {
    CLIENT_EXIT("RTPClientSetLatency", "Invalid client handle");
    return RTSPC_ERR_ARGUMENT;
  }
  if (target_ms < 0 || underflow_ms < 0 || overflow_ms < 0 || underflow_ms > target_ms || target_ms > overflow_ms) {
    CLIENT_EXIT("RTPClientSetLatency", "Invalid Input arguments");
    return RTSPC_ERR_ARGUMENT;
  }
  c->target_latency.store(target_ms);
  c->underflow_latency.store(underflow_ms);
  c->overflow_latency.store(overflow_ms);
  return 0;
}

// Hands out the head packet, waiting for one if the queue is empty. It returns 0 with a packet, or
// -1 when there is no such stream, nothing arrived or the queue is refilling. Each packet taken
// must go back through RTPClientFreeRTPStreamData, or the ring fills up behind it.
int RTPClientGetRTPStreamData(RTSPClientHandle h, RTPStreamData** packet, int codec_type) {
  RtspClient* c = ValidateClientHandle(h);
  if (!c || !packet || !codec_ok(codec_type)) {
    CLIENT_EXIT("RTPClientGetRTPStreamData", "Invalid input argument");
    return RTSPC_ERR_ARGUMENT;
  }
  *packet = nullptr;
  RtspClientStream* s = rtspc_stream_by_codec(c, codec_type);
  if (!s) return -1;
  RTPClientAudioFileArmedFn armed = g_audioFileArmed.load();
  ClientMutexLock(&s->queue_lock);
  bool empty = s->count == 0;
  ClientMutexUnlock(&s->queue_lock);
  if (empty && !(armed && armed())) {
    {
      std::lock_guard<std::mutex> lock(g_waiterLock);
      // Registered before the wait starts, so a wake arriving in between sets wake_pending and the
      // loop below sees it.
      g_waiter = s;
    }
    ClientMutexLock(&s->wait_lock);
    // At most 5 s in all, whatever wakes the wait early.
    int64_t end = ClientMonotonicUs() + 5000000;
    for (;;) {
      ClientMutexLock(&s->queue_lock);
      empty = s->count == 0;
      ClientMutexUnlock(&s->queue_lock);
      if (!empty || s->wake_pending || ClientMonotonicUs() >= end) break;
      if (ClientCondTimedWait(&s->wait_cond, &s->wait_lock) != 0) break;
    }
    s->wake_pending = 0;
    ClientMutexUnlock(&s->wait_lock);
    std::lock_guard<std::mutex> lock(g_waiterLock);
    g_waiter = nullptr;
  }
  ClientMutexLock(&s->queue_lock);
  if (!s->head) {
    ClientMutexUnlock(&s->queue_lock);
    return -1;
  }
  int target = c->target_latency.load();
  if (target != 0) {
    // Delivery pauses when the queued span falls to the underflow limit and resumes at the target.
    // With 50 and 200 ms it stops at 4500 ticks and starts again at 18000. A full ring overrides
    // the pause, because no more packets could come in to widen the span.
    int64_t span = ts_diff(s->tail->header->timestamp, s->head->header->timestamp);
    if (s->underflow) {
      if (span >= int64_t(target) * 90 || s->ring_full.load()) s->underflow = 0;
    } else if (span <= int64_t(c->underflow_latency.load()) * 90 && !s->ring_full.load()) {
      s->underflow = 1;
    }
    if (s->underflow) {
      ClientMutexUnlock(&s->queue_lock);
      CLIENT_LINE(RTPCLT_SRC_API, "underflow\n");
      return -1;
    }
  }
  RTPStreamData* p = s->head;
  unlink_head(s);
  // A taken packet stays on the held list so that the release can recognise it and its ring bytes
  // stay reserved.
  p->next = s->held;
  if (s->held) s->held->prev = p;
  s->held = p;
  *packet = p;
  ClientMutexUnlock(&s->queue_lock);
  return 0;
}

namespace {

// Releases a packet held from stream s; false when s does not hold it.
bool release_from(RtspClientStream* s, RTPStreamData* packet) {
  ClientMutexLock(&s->queue_lock);
  bool held = false;
  for (RTPStreamData* q = s->held; q; q = q->next)
    if (q == packet) {
      held = true;
      break;
    }
  if (held) {
    if (packet->prev)
      packet->prev->next = packet->next;
    else
      s->held = packet->next;
    if (packet->next) packet->next->prev = packet->prev;
    // The ring is free up to the oldest packet still in use, which need not
    // follow the released one when packets were reordered or dropped.
    const RTPStreamData* oldest = nullptr;
    // Compared by arrival, not by offset, since newer packets sit at lower offsets after a wrap.
    // If packets 1 and 2 are held and 2 is released first, the read offset stays at 1; releasing 1
    // then frees both.
    for (const RTPStreamData* q = s->head; q; q = q->next)
      if (!oldest || q->arrival < oldest->arrival) oldest = q;
    for (const RTPStreamData* q = s->held; q; q = q->next)
      if (!oldest || q->arrival < oldest->arrival) oldest = q;
    if (s->ring) {
      // With nothing left in use the read offset meets the write offset, which rtpc_ring_room
      // takes as an empty ring.
      uint32_t r =
          oldest ? static_cast<uint32_t>(oldest->packet_start - s->ring) : s->write_off.load(std::memory_order_acquire);
      s->read_off.store(r, std::memory_order_release);
    }
  }
  ClientMutexUnlock(&s->queue_lock);
  return held;
}

}  // namespace

int RTPClientFreeRTPStreamData(RTSPClientHandle h, RTPStreamData* packet, int codec_type) {
  RtspClient* c = ValidateClientHandle(h);
  if (!c || !packet || !codec_ok(codec_type)) {
    CLIENT_EXIT("RTPClientFreeRTPStreamData", "Invalid input argument");
    return RTSPC_ERR_ARGUMENT;
  }
  // A packet is only freed by the stream that handed it out; one that no
  // stream holds is not touched.
  RtspClientStream* s = rtspc_stream_by_codec(c, codec_type);
  bool released = s && release_from(s, packet);
  // A codec that does not match the packet is tolerated: the other streams are searched before the
  // call fails.
  for (RtspClientStream* t = c->streams; t && !released; t = t->next)
    if (t != s) released = release_from(t, packet);
  if (!released) {
    CLIENT_EXIT("RTPClientFreeRTPStreamData", "Packet was not taken from this client");
    return RTSPC_ERR_ARGUMENT;
  }
  rtpc_packet_free(packet);
  return 0;
}

// Counts queued packets only; those a reader has taken are not included.
int RTPClientGetNbOfPktInBuffer(RTSPClientHandle h, int codec_type) {
  RtspClient* c = ValidateClientHandle(h);
  if (!c || !codec_ok(codec_type)) {
    CLIENT_EXIT("RTPClientGetNbOfPktInBuffer", "Invalid Codec Type");
    return RTSPC_ERR_ARGUMENT;
  }
  RtspClientStream* s = rtspc_stream_by_codec(c, codec_type);
  if (!s) return -1;
  ClientMutexLock(&s->queue_lock);
  int n = s->count;
  ClientMutexUnlock(&s->queue_lock);
  return n;
}

// Returns the arrival time of the head packet in microseconds, not a count. Zero means an empty
// queue, no such stream or bad arguments.
int64_t RTPClientGetStreamPktCount(RTSPClientHandle h, int codec_type) {
  RtspClient* c = ValidateClientHandle(h);
  if (!c || !((codec_type >= 100 && codec_type <= 103) || (codec_type >= 200 && codec_type <= 204))) return 0;
  RtspClientStream* s = rtspc_stream_by_codec(c, codec_type);
  if (!s) return 0;
  ClientMutexLock(&s->queue_lock);
  int64_t t = s->head ? s->head->order_time : 0;
  ClientMutexUnlock(&s->queue_lock);
  return t;
}

// g_waiterLock is held through the signal, so the reader cannot deregister and leave while its
// stream is being touched. Without a waiter the call has no effect and is not remembered.
void RTPClientWakeWaiter() {
  std::lock_guard<std::mutex> lock(g_waiterLock);
  if (!g_waiter) return;
  ClientMutexLock(&g_waiter->wait_lock);
  g_waiter->wake_pending = 1;
  ClientCondSignal(&g_waiter->wait_cond);
  ClientMutexUnlock(&g_waiter->wait_lock);
}

// The total covers all clients and streams of the process, and so does the reset.
uint32_t RTPClientGetLostCount() { return g_lostCount.load(); }
void RTPClientResetLostCount() { g_lostCount.store(0); }
void RTPClientSetAudioFileProbe(RTPClientAudioFileArmedFn fn) { g_audioFileArmed.store(fn); }
