// The "rtp" writer of the write streamer: one per encoder stream, each owning
// one session of the live RTSP server.
#include "rtpwriter.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>

#include "camlog.h"
#include "kandor.h"
#include "qbox.h"
#include "recorder.h"
#include "rtsp_internal.h"
#include "writestreamer.h"

#define RTPW_TAG "MGAPP"
#define RTPW_SRC "rtpwriter"
// __VA_OPT__ drops the comma when a call passes only a format string, so both forms expand to a
// valid argument list.
#define RTPW_ERR(fmt, ...) CAM_ERR(RTPW_TAG, RTPW_SRC, fmt __VA_OPT__(, ) __VA_ARGS__)
#define RTPW_LOG(fmt, ...) CAM_LOG(RTPW_TAG, RTPW_SRC, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Clients admitted across all writers and sessions. Only rtpWriterAdmitClient changes it, by
// compare-and-swap, so it can't fall below zero.
std::atomic<int> g_admitted{0};
// Both places that store this write RTSP_MAX_CLIENTS: the "mcli" parameter ignores its value, and
// rtpWriterOpen sets it again after parsing.
std::atomic<int> g_clientLimit{RTSP_MAX_CLIENTS};
int g_sessionCount = 0;  // the write streamer's thread only
// One slot per index from session_index, so writers whose session names give the same index share
// one metadata interval.
struct timeval g_lastMetadata[4] = {};

// Marks a medium the writer doesn't carry. It has to differ from the RTSP_CODEC_ values, because
// the codec ids are compared with it to decide what is added and sent.
constexpr int kNoCodec = 204;

// The match is exact and case-sensitive; any other name, including the default "NULL", means no
// video.
int video_id(const char* name) {
  if (std::strcmp(name, "h264") == 0) return RTSP_CODEC_H264;
  if (std::strcmp(name, "mjpeg") == 0) return RTSP_CODEC_JPEG;
  return kNoCodec;
}

int audio_id(const char* name) {
  if (std::strcmp(name, "g711a") == 0) return RTSP_CODEC_PCMA;
  if (std::strcmp(name, "g711u") == 0) return RTSP_CODEC_PCMU;
  return kNoCodec;
}

// Cuts text that doesn't fit and still terminates it; room is the size of the whole array,
// terminator included.
void copy_text(char* dst, size_t room, const char* src) { std::snprintf(dst, room, "%s", src); }

// Clamps to 0..1000000 so that the long fits an int. Text without leading digits gives 0, and
// "1450x" gives 1450.
int to_int(const char* v) {
  long x = std::strtol(v, nullptr, 10);
  if (x < 0) return 0;
  if (x > 1000000) return 1000000;
  return static_cast<int>(x);
}

// Registered at start (rtpWriterSetRecordConsumer); read on the write
// streamer's thread.
std::atomic<RtpWriterFrameConsumer> g_recordConsumer{nullptr};

// Hands one NAL unit to the consumer on the caller's thread. The unit must have at least one byte,
// since its type is read from unit[0]. The payload pointer still refers to the caller's block, not
// to a copy. A null template means this stream isn't being recorded.
void record(const RecordFrame* templ, const uint8_t* unit, uint32_t length) {
  RtpWriterFrameConsumer consumer = g_recordConsumer.load(std::memory_order_acquire);
  if (!consumer || !templ) return;
  RecordFrame f = *templ;
  f.payload = unit;
  f.nal_type = unit[0] & 0x1f;
  f.frame_kind = f.nal_type == 5 ? 1 : 0;
  f.nal_length = length;
  consumer(&f, 0);
}

// Adds a parameter set, behind a start code, to the block that later describes the stream. A
// 20-byte SPS and then a 4-byte PPS take params_length from 0 to 24 to 32. A unit that doesn't fit
// changes nothing.
bool append_unit(RtpWriter* w, const uint8_t* unit, uint32_t length) {
  // The single-unit limit is tested first, so length is already small when it is cast to int for
  // the sum.
  if (length > static_cast<uint32_t>(RTPW_SPS_MAX) || w->params_length + 4 + static_cast<int>(length) > RTPW_PARAMS_MAX)
    return false;
  static const uint8_t kStart[4] = {0, 0, 0, 1};
  std::memcpy(w->params + w->params_length, kStart, 4);
  std::memcpy(w->params + w->params_length + 4, unit, length);
  w->params_length += 4 + static_cast<int>(length);
  return true;
}

int session_index(const char* name) { return rtsp_session_index(name); }

// Walks a box laid out as header, optional padding, optional qmed box and payload. H.264 payloads
// are split into length-prefixed NAL units and sent one by one; a JPEG payload goes out whole. The
// caller ignores the result, so a return here only means that the rest of the block is dropped.
int send_video(RtpWriter* w, const uint8_t* box, uint32_t length, int mapped, int fd, const uint8_t* base,
               const void* target, int vcodec, const RtspSettings& st) {
  uint64_t cts = QBox_GetSampleCTS64(box);
  uint32_t size = QBox_GetBoxSize(box);
  // The size comes from the box itself, so it is held against the block's real length before any
  // offset is derived from it.
  if (size > length) {
    RTPW_ERR("RTPERROR: box size %d too big for block length %d\n", static_cast<int>(size), static_cast<int>(length));
    return 0;
  }
  if (QBox_GetBoxType(box) != QBOX_TYPE) {
    RTPW_ERR("RTPERROR: not a qBox 0x%x != 0x%x\n", QBox_GetBoxType(box), QBOX_TYPE);
    return 0;
  }
  uint32_t header = QBox_GetHeaderSize(box);
  uint32_t start = header;
  // Padding sits right after the header and rounds the box up to a multiple of 4: a size of 1002
  // skips 2 bytes, a size of 1000 none.
  if (QBox_IsPadded(box) && size % 4) start += 4 - size % 4;
  if (start > size) return 0;
  uint32_t qmed = 0;
  // Eight bytes must remain before the qmed size is read, and that size must fit in what remains;
  // otherwise the unsigned subtraction for payload_length would wrap.
  if (QBox_GetSampleFlags(box) & QBOX_SAMPLE_QMED) {
    if (size - start < 8) return 0;
    qmed = Qmed_GetBoxSize(box + start);
    if (qmed < 8 || qmed > size - start) return 0;
  }
  const uint8_t* payload = box + start + qmed;
  uint32_t payload_length = size - start - qmed;

  if (vcodec == RTSP_CODEC_H264) {
    if (!(QBox_GetBoxFlags(box) & QBOX_FLAG_INLINE)) return 0;
    if (payload_length > length) {
      RTPW_ERR("RTPERROR: %s: sample size too big!\n", "ProcessAndSendVideoData");
      return 0;
    }
    RecordFrame templ{};
    // Only the session named "stream0" feeds the recorder, whatever other writers are running.
    bool recording = st.record_enable && std::strcmp(w->session_name, "stream0") == 0;
    if (recording) {
      templ.media = 0;
      templ.codec_id = RTSP_CODEC_H264;
      templ.timestamp = cts;
    }
    const RecordFrame* rec = recording ? &templ : nullptr;
    uint32_t pos = 0;
    // pos never passes payload_length, so the difference can't wrap. A 6-byte payload with prefix
    // 2 gives n = 2, which equals 6 - 0 - 4, and pos ends at 6. One to three stray bytes at the
    // end are ignored.
    while (payload_length - pos >= 4) {
      uint32_t n = qbox_be32(payload + pos);
      // Comparing with the bytes left avoids the sum pos + 4 + n, which a huge prefix could
      // overflow. Units before the bad one have already gone out.
      if (n > payload_length - pos - 4) {
        RTPW_ERR("%s: Incomplete Frame Received; Discarding \n", "ProcessAndSendVideoData");
        break;
      }
      // The 4-byte length stays in front of the unit when it is sent: RTPServerSendH264 reads the
      // NAL type at data[4], so the prefix takes the place of a start code.
      const uint8_t* prefixed = payload + pos;
      const uint8_t* unit = prefixed + 4;
      pos += 4 + n;
      if (n == 0) continue;
      int type = unit[0] & 0x1f;
      if (!w->params_seen) {
        // Any other unit ends the whole box, not just itself, because the H.264 stream isn't
        // registered until the first usable PPS.
        if (type != 7 && type != 8) return 1;  // nothing is sent before the parameter sets
        if (type == 7) {
          if (append_unit(w, unit, n)) {
            // Copies back the 4 + n bytes just appended, start code included. With several SPS
            // units, params collects them all while sps holds the last one stored.
            std::memcpy(w->sps, w->params + w->params_length - 4 - n, 4 + n);
            w->sps_length = static_cast<int32_t>(4 + n);
          }
          record(rec, unit, n);
          continue;
        }
        // The first PPS: register the stream with the sets seen so far. A
        // PPS before any storable SPS would describe an undecodable stream.
        if (w->sps_length == 0 || !append_unit(w, unit, n)) continue;
        w->params_seen = 1;
        std::memcpy(w->pps, w->params + w->params_length - 4 - n, 4 + n);
        w->pps_length = static_cast<int32_t>(4 + n);
        record(rec, unit, n);
        if (RTSPServerAddStream(w->session, RTSP_CODEC_H264, RTSP_MEDIA_VIDEO, 90000, 0, w->params_length, w->params,
                                0) != 0) {
          RTPW_ERR("RTPERROR: %s:Error Occured while adding stream to session \n", "ProcessAndSendVideoData");
          return 0;
        }
        // These copies live in the writer, not in the codec's mapping, hence mapped 0 and no
        // descriptor. The SPS goes first because RTPServerSendH264 begins a new key unit with it,
        // and the PPS must fall inside that unit.
        RTPServerSendH264(w->session, w->sps, w->sps_length, cts, 0, 0, nullptr, target);
        RTPServerSendH264(w->session, w->pps, w->pps_length, cts, 0, 0, nullptr, target);
        continue;
      }
      RTPServerSendH264(w->session, prefixed, static_cast<int>(n + 4), cts, mapped, fd, base, target);
      record(rec, unit, n);
    }
  } else {
    if (payload_length == 0) return 0;
    RTPServerSendJPEG(w->session, payload, static_cast<int>(payload_length), cts, mapped, fd, base, target);
  }

  int idx = session_index(w->session_name);
  // Metadata follows the media of the same block and carries its cts. The time is stored before
  // sending, so the next attempt waits the full interval whatever the send returns.
  if (CalTimeDiff(&g_lastMetadata[idx]) < 500001) return 0;
  host_gettimeofday(&g_lastMetadata[idx]);
  RTPServerSendMetadata(w->session, cts, target);
  return 0;
}

// Unlike video, audio must have a qmed box and no padding is skipped. The caller has already ruled
// out kNoCodec, so whatever isn't PCMA here is PCMU.
int send_audio(RtpWriter* w, const uint8_t* box, uint32_t length, int mapped, int fd, const uint8_t* base,
               const void* target, int acodec) {
  uint32_t size = QBox_GetBoxSize(box);
  uint32_t header = QBox_GetHeaderSize(box);
  // With header no larger than size, and size no larger than the block, the subtractions below
  // can't wrap.
  if (size > length || header > size || QBox_GetBoxType(box) != QBOX_TYPE) return 0;
  if (!(QBox_GetSampleFlags(box) & QBOX_SAMPLE_QMED)) return 0;
  if (size - header < 8) return 0;
  uint32_t qmed = Qmed_GetBoxSize(box + header);
  if (qmed < 8 || qmed > size - header) return 0;
  const uint8_t* payload = box + header + qmed;
  int n = static_cast<int>(size - header - qmed);
  if (n <= 0) return 0;
  uint64_t cts = QBox_GetSampleCTS64(box);
  if (acodec == RTSP_CODEC_PCMA)
    RTPServerSendPCMA(w->session, payload, n, cts, mapped, fd, base, target);
  else
    RTPServerSendPCMU(w->session, payload, n, cts, mapped, fd, base, target);
  return 0;
}

// Creates the session and adds the streams that can be described at once: audio, JPEG and
// metadata. H.264 is left out because its description needs the parameter sets; send_video adds it
// at the first usable PPS.
int create_session(RtpWriter* w, int vcodec, int acodec) {
  int err = 0;
  w->session =
      RTSPServerCreateSession(w->rtsp_server, w->http_server, w->session_name, nullptr, w->single_nal, w->udp_mtu,
                              w->tcp_mtu, w->rtcp_word, w->sri_word, &err, rtpWriterAdmitClient, nullptr, 0);
  if (!w->session || err) {
    RTPW_ERR("Can not create RTSP Session\n");
    // Cleared so that the next block tries again and rtpWriterClose has nothing to destroy.
    w->session = nullptr;
    return 0;
  }
  ++g_sessionCount;
  int rc = 0;
  // Each later stream is added only while rc is still 0, so the first failure stops the chain.
  if (acodec != kNoCodec) rc = RTSPServerAddStream(w->session, acodec, RTSP_MEDIA_AUDIO, 8000, 1, 0, nullptr, 0);
  if (rc == 0 && vcodec == RTSP_CODEC_JPEG)
    rc = RTSPServerAddStream(w->session, RTSP_CODEC_JPEG, RTSP_MEDIA_VIDEO, 90000, 0, 0, nullptr, 0);
  if (rc == 0) rc = RTSPServerAddStream(w->session, RTSP_CODEC_META, RTSP_MEDIA_APPLICATION, 90000, 0, 0, nullptr, 0);
  if (rc != 0) {
    RTPW_ERR("RTPERROR: %s:Error Occured while adding stream to session \n", "rtpWriterNewBlockUnified");
    return 0;
  }
  return 1;
}

}  // namespace

// Null turns recording off, as record checks the pointer for every unit.
void rtpWriterSetRecordConsumer(RtpWriterFrameConsumer consumer) {
  g_recordConsumer.store(consumer, std::memory_order_release);
}

// Zeroed memory matters: a null session makes the first block create one, and params_seen 0 makes
// send_video wait for parameter sets. "NULL" is text, not a pointer: as an address it makes
// rtpWriterOpen look one up, as a codec it yields kNoCodec. The memory is released with free.
void* rtpWriterCreate() {
  auto* w = static_cast<RtpWriter*>(std::calloc(1, sizeof(RtpWriter)));
  if (!w) {
    RTPW_ERR("Can not allocate memory for RTPWriter handle\n");
    return nullptr;
  }
  w->tunnel_port = 8080;
  w->rtsp_port = 554;
  w->udp_mtu = 1450;
  w->tcp_mtu = 8192;
  copy_text(w->server_address, sizeof(w->server_address), "NULL");
  copy_text(w->session_name, sizeof(w->session_name), "test");
  copy_text(w->video_codec, sizeof(w->video_codec), "NULL");
  copy_text(w->audio_codec, sizeof(w->audio_codec), "NULL");
  copy_text(w->interface_name, sizeof(w->interface_name), "eth0");
  copy_text(w->mcast_address, sizeof(w->mcast_address), "NULL");
  return w;
}

// Reads comma-separated pieces of a key, one separator character and a value; "prt:8554" skips 4
// characters and leaves "8554". Settings whose key is absent keep their values. Text beyond 127
// characters is cut.
void rtpWriterParseParams(RtpWriter* w, const char* params) {
  static const char* const kKeys[] = {"sip", "prt",  "ses",  "vid",  "aud",  "mod", "ums",  "msz", "inf", "tms",
                                      "mip", "mptv", "mpta", "mpts", "mcli", "htp", "rtcp", "sri", "cli"};
  char text[128];
  copy_text(text, sizeof(text), params ? params : "");
  char* save = nullptr;
  for (char* piece = strtok_r(text, ",", &save); piece; piece = strtok_r(nullptr, ",", &save)) {
    for (const char* key : kKeys) {
      // The key may stand anywhere in the piece and the first hit in table order wins, so the
      // order of kKeys matters: "ses:video" also contains "vid", but "ses" is listed earlier and
      // takes it.
      const char* at = std::strstr(piece, key);
      if (!at) continue;
      size_t skip = std::strlen(key) + 1;
      // A bare key without separator yields an empty value, which to_int turns into 0.
      const char* v = std::strlen(at) >= skip ? at + skip : "";
      std::string k(key);
      if (k == "sip")
        copy_text(w->server_address, sizeof(w->server_address), v);
      else if (k == "prt")
        w->rtsp_port = to_int(v);
      else if (k == "ses")
        copy_text(w->session_name, sizeof(w->session_name), v);
      else if (k == "vid")
        copy_text(w->video_codec, sizeof(w->video_codec), v);
      else if (k == "aud")
        copy_text(w->audio_codec, sizeof(w->audio_codec), v);
      else if (k == "mod")
        w->single_nal = to_int(v);
      else if (k == "ums" || k == "msz")
        w->udp_mtu = to_int(v);
      else if (k == "inf")
        copy_text(w->interface_name, sizeof(w->interface_name), v);
      else if (k == "tms")
        w->tcp_mtu = to_int(v);
      else if (k == "mip")
        copy_text(w->mcast_address, sizeof(w->mcast_address), v);
      else if (k == "mptv")
        w->mcast_ports[0] = to_int(v);
      else if (k == "mpta")
        w->mcast_ports[1] = to_int(v);
      else if (k == "mpts")
        w->mcast_ports[2] = to_int(v);
      else if (k == "mcli")
        g_clientLimit.store(RTSP_MAX_CLIENTS);
      else if (k == "htp")
        w->tunnel_port = to_int(v);
      else if (k == "rtcp")
        w->rtcp_word = to_int(v);
      else if (k == "sri")
        w->sri_word = to_int(v);
      else if (k == "cli")
        RTPW_ERR("DO NOT PROCESS THIRD PARTY CLIENTS \n");
      break;
    }
  }
}

int GetIP(const char*, char* address_out) {
  // The camera's own address comes from the platform.
  std::string ip = host_my_ip();
  // Fifteen characters is the longest dotted IPv4 address; with the terminator it fills the 16
  // bytes address_out must provide.
  if (ip.empty() || ip.size() > 15) {
    perror("SIOCGIFADDR");
    return -1;
  }
  std::snprintf(address_out, 16, "%s", ip.c_str());
  return 0;
}

// Prepares the addresses and servers only; the session waits for the first block. When a step
// fails the writer is freed here, so after a 0 the handle must not be used again or passed to
// rtpWriterClose.
int rtpWriterOpen(void* handle, const char* params) {
  auto* w = static_cast<RtpWriter*>(handle);
  if (!w) return 0;
  rtpWriterParseParams(w, params);
  g_clientLimit.store(RTSP_MAX_CLIENTS);
  if (std::strcmp(w->server_address, "NULL") == 0 || std::strcmp(w->server_address, "null") == 0) {
    char ip[16];
    if (GetIP(w->interface_name, ip) != 0) {
      RTPW_ERR("RTPERROR: Unable to get the IP Address of the system\n");
      std::free(w);
      return 0;
    }
    copy_text(w->server_address, sizeof(w->server_address), ip);
  }
  int err = 0;
  w->rtsp_server = RTSPServerStart(w->server_address, w->rtsp_port, 0, &err);
  if (!w->rtsp_server || err) {
    RTPW_ERR("Can not start RTSPServer on port= %d, err= %d\n", w->rtsp_port, err);
    std::free(w);
    return 0;
  }
  // The HTTP side is given the same port as RTSP.
  w->http_server = RTSPServerStartHTTP(w->server_address, w->rtsp_port, &err);
  if (!w->http_server || err) {
    RTPW_ERR("RTPERROR:Can not start HTTPServer on port= %d, err= %d\n", w->rtsp_port, err);
    std::free(w);
    return 0;
  }
  return 1;
}

// If the session can't be destroyed, the writer stays allocated with its session still set, so the
// call can be repeated. After a 1 the handle is gone.
int rtpWriterClose(void* handle) {
  auto* w = static_cast<RtpWriter*>(handle);
  if (!w) {
    RTPW_ERR("Invalid handle passed\n");
    return 0;
  }
  if (w->session) {
    if (RTSPServerDestroySession(w->session) != 0) {
      RTPW_ERR("Can not Destroying RTSP Session\n");
      return 0;
    }
    w->session = nullptr;
    --g_sessionCount;
  }
  std::free(w);
  return 1;
}

// Common entry for plain, mapped and targeted blocks. A null target reaches every playing
// receiver, another value only the connection it equals. A 1 doesn't promise delivery, since the
// results of send_video and send_audio aren't passed on.
int rtpWriterNewBlockUnified(RtpWriter* w, const uint8_t* box, uint32_t length, int mapped, int fd,
                             const uint8_t* map_base, const void* target) {
  if (!w) {
    RTPW_ERR("RTPERROR: %s: Invalid handle passed\n", "rtpWriterNewBlockUnified");
    return 0;
  }
  int vcodec = video_id(w->video_codec);
  int acodec = audio_id(w->audio_codec);
  if (vcodec == kNoCodec && acodec == kNoCodec) {
    RTPW_ERR("RTPERROR: %s : Invalid Audio and/or Video Codec Added, Unable to start the session \n",
             "rtpWriterNewBlockUnified");
    return 1;
  }
  // This comes before the empty-block check on purpose of order: a call with no data still creates
  // the session and its first streams.
  if (!w->session && !create_session(w, vcodec, acodec)) return 0;
  if (length == 0 || !box) return 1;
  // The fields below lie inside the header; a block shorter than it is not a box.
  if (length < QBOX_HEADER_V0 || length < QBox_GetHeaderSize(box)) return 0;

  // Settings are fetched for every block, so a change to audio_en or record_enable takes effect
  // with the next one.
  RtspSettings st;
  rtsp_settings(&st);
  int type = QBox_GetStreamType(box);
  // The type only selects the video or audio path; the codec comes from the writer's own
  // parameters.
  bool video = type == 2 || type == 5 || type == 13;
  bool audio = type == 1 || type == 3 || type == 6 || type == 9 || type == 10 || type == 11 || type == 12;
  if (!video && !audio) {
    RTPW_ERR("RTPERROR: %s: Bad sample type %d\n", "rtpWriterNewBlockUnified", type);
    return 0;
  }
  if (video && vcodec != kNoCodec)
    send_video(w, box, length, mapped, fd, map_base, target, vcodec, st);
  else if (audio && acodec != kNoCodec && st.audio_en)
    send_audio(w, box, length, mapped, fd, map_base, target, acodec);
  return 1;
}

int rtpWriterNewBlock(void* writer, const uint8_t* box, uint32_t length) {
  return rtpWriterNewBlockUnified(static_cast<RtpWriter*>(writer), box, length, 0, 0, nullptr, nullptr);
}

int rtpWriterNewBlockMapped(void* writer, const uint8_t* box, uint32_t length, int fd, const uint8_t* map_base) {
  return rtpWriterNewBlockUnified(static_cast<RtpWriter*>(writer), box, length, 1, fd, map_base, nullptr);
}

// args[0] to args[2] are read before the code is checked, so three entries are needed whatever the
// code, and five for code 4, which adds the descriptor and mapping base.
int rtpWriterCommand(void* writer, int code, const uintptr_t* args) {
  auto* w = static_cast<RtpWriter*>(writer);
  if (!w || !args) return 0;
  const auto* box = reinterpret_cast<const uint8_t*>(args[0]);
  auto length = static_cast<uint32_t>(args[1]);
  const void* target = reinterpret_cast<const void*>(args[2]);
  if (code == 2) return rtpWriterNewBlockUnified(w, box, length, 0, 0, nullptr, target);
  if (code == 4)
    return rtpWriterNewBlockUnified(w, box, length, 1, static_cast<int>(args[3]),
                                    reinterpret_cast<const uint8_t*>(args[4]), target);
  RTPW_LOG("RTPINFO: invalid cmd: %d \n", code);
  return 1;
}

// Nonzero admit takes a place, zero gives one back. Each successful admit needs one matching
// release, or the place stays taken.
int rtpWriterAdmitClient(int admit) {
  if (admit) {
    int v = g_admitted.load();
    do {
      // A failed exchange reloads v, so the limit is tested again. If two threads compete for the
      // last place, one gets it and the other then sees the full count and returns 0.
      if (v >= g_clientLimit.load()) return 0;
    } while (!g_admitted.compare_exchange_weak(v, v + 1));
    return 1;
  }
  int v = g_admitted.load();
  // Stops at zero, so a surplus release changes nothing and still returns 1.
  while (v > 0 && !g_admitted.compare_exchange_weak(v, v - 1)) {
  }
  return 1;
}

int rtpWriterGetClientCount() { return g_admitted.load(); }

int rtpWriterGetSessionCount() { return g_sessionCount; }

namespace {
int rtp_valid(void* handle) { return handle ? 1 : 0; }
int rtp_query(void*) { return 1; }
}  // namespace

// A const object at namespace scope has internal linkage by default; extern makes the table
// visible to other files. Entries are positional and must follow the member order of
// BitstreamWriterOps.
extern const BitstreamWriterOps g_rtpWriterOps = {
    rtpWriterCreate,  rtpWriterOpen, rtpWriterClose, rtpWriterNewBlock, rtpWriterNewBlockMapped,
    rtpWriterCommand, nullptr,       rtp_valid,      rtp_query,         nullptr,
    nullptr,          nullptr,
};

int rtpWriterRegisterType() { return WriteStreamer_RegisterWriterType("rtp", &g_rtpWriterOps); }
