// RTP send operations: one H.264 NAL unit, one JPEG frame or one block of
// G.711 samples per call. Each checks the session, computes the RTP
// timestamp and runs the medium's packetizer once for the UDP receivers and
// once for the interleaved receivers. The G.711 and metadata packetizer is
// here too.
#include <cstring>

#include "rtsp_internal.h"

namespace {

enum class Medium { H264, JPEG, PCMA, PCMU, Meta };

struct MediumInfo {
  const char* encoding;
  const char* missing;  // log line when the session lacks the medium
};

MediumInfo info_of(Medium m) {
  switch (m) {
    case Medium::H264: return {"H264", "H264 is not added in this session\n"};
    case Medium::JPEG: return {"JPEG", nullptr};
    case Medium::PCMA: return {"PCMA", "G711 ALaw is not added in this session\n"};
    case Medium::PCMU: return {"PCMU", "G711 ULaw is not added in this session\n"};
    default: return {"meta", nullptr};
  }
}

int send_medium(Medium medium, RtspServerSession* s, const uint8_t* data, int length, uint64_t cts,
                uint32_t timestamp_override, bool use_override, int mapped, int fd, const uint8_t* map_base,
                const void* target) {
  if (!s) {
    RTSP_ERROR(RTSP_SRC_API, "Invalid RTSP session Handle passed \n");
    return RTSP_ERR_INVALID;
  }
  if (!data || length < 1) {
    RTSP_ERROR(RTSP_SRC_API, "Invalid input arguments\n");
    return RTSP_ERR_INVALID;
  }
  MediumInfo mi = info_of(medium);
  int payload_type = -1, clock_rate = 0;
  {
    std::lock_guard<std::mutex> lock(s->server->session_lock);
    if (s->stream_count == 0) {
      RTSP_ERROR(RTSP_SRC_API, "No stream added to this session\n");
      return RTSP_ERR_NO_STREAM;
    }
    for (RtspServerStream* st = s->streams; st; st = st->next) {
      if (std::strcmp(st->encoding, mi.encoding) == 0) {
        payload_type = st->payload_type;
        clock_rate = st->clock_rate;
        break;
      }
    }
  }
  if (payload_type < 0) {
    if (mi.missing) RTSP_ERROR(RTSP_SRC_API, "%s", mi.missing);
    return RTSP_ERR_INVALID;
  }
  bool video = medium == Medium::H264 || medium == Medium::JPEG;
  bool receivers = s->connection_count.load() > 0 ||
                   (video && (s->udp_receivers.load() != 0 || s->interleaved_receivers.load() != 0));
  if (!receivers) return RTSP_ERR_NO_RECEIVER;

  uint32_t ts;
  if (use_override)
    ts = timestamp_override;
  else if (medium == Medium::PCMA || medium == Medium::PCMU)
    ts = static_cast<uint32_t>(static_cast<uint64_t>(clock_rate / 1000) * cts / 90);
  else
    ts = static_cast<uint32_t>(cts);

  RtpPass p{s, 0, s->udp_mtu, payload_type, ts, mapped ? fd : 0, mapped ? map_base : nullptr, target};
  for (int pass = 0; pass < 2; ++pass) {
    int counter = pass == 0 ? s->udp_receivers.load() : s->interleaved_receivers.load();
    if (counter == 0) continue;
    p.pass = pass;
    p.mtu = pass == 0 ? s->udp_mtu : s->tcp_mtu;
    int rc;
    switch (medium) {
      case Medium::H264: rc = rtp_packetize_h264(p, data, length); break;
      case Medium::JPEG: rc = rtp_packetize_jpeg(p, data, length); break;
      case Medium::Meta: rc = rtp_packetize_plain(p, mi.encoding, data, length, 1); break;
      default: rc = rtp_packetize_plain(p, mi.encoding, data, length, 0); break;
    }
    if (rc < 0) return rc;
  }
  return 0;
}

// Key unit memory of a session: at most this much is kept; a longer group
// of pictures is not replayed (its new receivers start with the next unit).
constexpr size_t kGopMaxBytes = 4u << 20;

// Receivers that play and have not had H.264 yet: each gets the units of the
// current key unit so far, then the live ones. Before a unit that starts a
// key unit (an SPS) they simply start with it. Called before the unit goes
// out to everyone; the replay goes only to the new receiver.
void start_new_receivers(RtspServerSession* s, bool key_start) {
  std::vector<RtspConnection*> fresh;
  {
    std::lock_guard<std::mutex> lock(s->conn_lock);
    for (RtspConnection* c = s->connections; c; c = c->next) {
      if (c->h264_started || c->state.load() != RTSP_STATE_PLAYING) continue;
      c->h264_started = true;
      if (!key_start && s->gop_valid && !s->gop_units.empty()) fresh.push_back(c);
    }
  }
  // The connection may have gone meanwhile: a target is only compared with
  // the connections present when each packet goes out.
  for (RtspConnection* c : fresh)
    for (const RtspServerSession::GopUnit& u : s->gop_units)
      RTPServerSendH264(s, s->gop_bytes.data() + u.at, static_cast<int>(u.length), u.cts, 0, 0, nullptr, c);
}

// Remembers a unit sent to every receiver.
void remember_unit(RtspServerSession* s, const uint8_t* data, int length, uint64_t cts, bool key_start) {
  if (key_start) {
    s->gop_bytes.clear();
    s->gop_units.clear();
    s->gop_valid = true;
  }
  if (!s->gop_valid) return;
  if (s->gop_bytes.size() + static_cast<size_t>(length) > kGopMaxBytes) {
    s->gop_bytes.clear();
    s->gop_units.clear();
    s->gop_valid = false;
    return;
  }
  s->gop_units.push_back({static_cast<uint32_t>(s->gop_bytes.size()), static_cast<uint32_t>(length), cts});
  s->gop_bytes.insert(s->gop_bytes.end(), data, data + length);
}

}  // namespace

void rtp_fixed_header(uint8_t* h, int payload_type, bool marker, uint32_t timestamp) {
  h[0] = 0x80;
  h[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payload_type & 0x7f));
  h[2] = h[3] = 0;
  h[4] = uint8_t(timestamp >> 24);
  h[5] = uint8_t(timestamp >> 16);
  h[6] = uint8_t(timestamp >> 8);
  h[7] = uint8_t(timestamp);
  h[8] = h[9] = h[10] = h[11] = 0;
}

int rtp_packetize_plain(const RtpPass& p, const char* encoding, const uint8_t* data, int length, int key) {
  int room = p.mtu - 12;
  if (room < 1) return RTSP_ERR_SEND;
  uint8_t headers[RTP_BATCH_MAX][12];
  RtpOutPacket out[RTP_BATCH_MAX];
  int n = 0;
  bool failed = false;
  for (int off = 0; off < length; off += room) {
    int chunk = length - off < room ? length - off : room;
    bool last = off + chunk >= length;
    rtp_fixed_header(headers[n], p.payload_type, last, p.timestamp);
    out[n] = {headers[n], 12, data + off, chunk, 1};
    if (++n == RTP_BATCH_MAX || last) {
      if (rtp_send_batch(p, encoding, out, n, key) < 0) failed = true;
      n = 0;
    }
  }
  return failed ? RTSP_ERR_SEND : 0;
}

int RTPServerSendH264(RtspServerSession* session, const uint8_t* data, int length, uint64_t cts, int mapped, int fd,
                      const uint8_t* map_base, const void* target) {
  if (session && data && length >= 5 && !target) {
    int type = data[4] & 0x1f;
    bool key_start = type == 7;
    start_new_receivers(session, key_start);
    if (type != 6) remember_unit(session, data, length, cts, key_start);  // SEI is never sent
  }
  return send_medium(Medium::H264, session, data, length, cts, 0, false, mapped, fd, map_base, target);
}

int RTPServerSendJPEG(RtspServerSession* session, const uint8_t* data, int length, uint64_t cts, int mapped, int fd,
                      const uint8_t* map_base, const void* target) {
  return send_medium(Medium::JPEG, session, data, length, cts, 0, false, mapped, fd, map_base, target);
}

int RTPServerSendPCMA(RtspServerSession* session, const uint8_t* data, int length, uint64_t cts, int mapped, int fd,
                      const uint8_t* map_base, const void* target) {
  return send_medium(Medium::PCMA, session, data, length, cts, 0, false, mapped, fd, map_base, target);
}

int RTPServerSendPCMU(RtspServerSession* session, const uint8_t* data, int length, uint64_t cts, int mapped, int fd,
                      const uint8_t* map_base, const void* target) {
  return send_medium(Medium::PCMU, session, data, length, cts, 0, false, mapped, fd, map_base, target);
}

int RTPServerSendMetaPayload(RtspServerSession* session, const uint8_t* data, int length, uint32_t timestamp,
                             const void* target) {
  return send_medium(Medium::Meta, session, data, length, 0, timestamp, true, 0, 0, nullptr, target);
}
