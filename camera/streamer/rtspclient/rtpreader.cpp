// RTP reader: creation, the open text, connecting, the codecs of the session
// description, block dispatch, close and status.
#include <arpa/inet.h>
#include <netdb.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "camlog.h"
#include "kandor_host.h"
#include "rtpreader_internal.h"

// Adapts the RTSP client to a block reader with the life cycle create, open, get block repeatedly,
// close. Opening parses a key=value text, connects, sets the latency window and derives the codecs
// and decoder setup from the session description. Each block call then picks transport stream,
// audio or video and lets the matching builder fill a buffer owned by the reader. This flag is
// shared by all readers in the process: while it is set, another open skips connecting, and the
// reader that set it clears it on close.
std::atomic<int> g_rtpReaderConnected{0};

// The entries are positional and must follow the member order of BitstreamReaderOps. Two slots are
// null, so a caller has to test them before calling.
const BitstreamReaderOps g_rtpReaderOps = {
    rtpReaderCreate, rtpReaderOpen, rtpReaderClose, rtpReaderGetBlock, rtpReaderCommand,
    rtpReaderShow,   nullptr,       nullptr,        rtpReaderQuery,
};

namespace {

std::mutex g_defaultLock;
// Sixteen bytes hold the longest dotted IPv4 address, 15 characters, and its terminator. Guarded
// by g_defaultLock.
char g_defaultServer[16] = "127.0.0.1";
std::atomic<int> g_retryDelayMs{2000};

// fmt is used as a format string, so it must be a literal with at most one %s.
void err(const char* fmt, const char* a = "") { std::fprintf(stderr, fmt, a); }

// Tests the shape only: four groups of one to three digits. Three groups are closed by a dot and
// the last by the end of the text, hence the separate test on digits. For 10.0.0 only two dots are
// found, and the caller goes on to a name lookup.
bool dotted_quad(const std::string& v) {
  int groups = 0, digits = 0, dots = 0;
  for (char ch : v) {
    if (std::isdigit(static_cast<unsigned char>(ch))) {
      if (++digits > 3) return false;
    } else if (ch == '.') {
      if (digits == 0) return false;
      ++groups;
      ++dots;
      digits = 0;
    } else {
      return false;
    }
  }
  return dots == 3 && digits > 0 && groups == 3;
}

// Text without leading digits gives 0 and trailing text is ignored, so 12ab gives 12. Callers do
// their own range checks.
int to_int(const std::string& v) { return static_cast<int>(std::strtol(v.c_str(), nullptr, 10)); }

// Clears the pointers too, so it can run after a failed open and again at close.
void free_buffers(RtpReader* r) {
  std::free(r->prefix);
  r->prefix = nullptr;
  r->prefix_size = 0;
  std::free(r->aac_config);
  r->aac_config = nullptr;
}

}  // namespace

// Walks the streams of the session description, which are numbered from 1, and returns -1 at the
// first one that cannot be used. If two streams are of the same kind, the later one decides the
// codec.
int rtpr_learn_codecs(RtpReader* r) {
  r->video_codec = RTPR_CODEC_NONE;
  r->audio_codec = RTPR_CODEC_NONE;
  for (int i = 1; i <= r->stream_count; ++i) {
    const SdpStreamInfo* in = RTSPClientGetSDPInfo(r->client, i);
    if (!in) {
      err("RTPERROR :: Unable to get SDP Information \n");
      return -1;
    }
    switch (in->codec_type) {
      case RTSPC_CODEC_H264: {
        r->video_codec = RTPR_VIDEO_H264;
        if (in->sps_length <= 0 || in->pps_length <= 0) {
          // Parameter sets come in band; the first sample starts at them.
          std::fprintf(stderr, "RTPINFO :: SPS PPS not present in SDP \n");
          // Marked as sent because there is nothing to put in front of the first sample.
          r->ps_sent = 1;
          r->prefix_size = 0;
          break;
        }
        // Both lengths are capped before they size the block and the copies, so the two always
        // agree.
        int sps = in->sps_length < RTSPC_MAX_PARAMETER_SET ? in->sps_length : RTSPC_MAX_PARAMETER_SET;
        int pps = in->pps_length < RTSPC_MAX_PARAMETER_SET ? in->pps_length : RTSPC_MAX_PARAMETER_SET;
        std::free(r->prefix);
        // The block holds each parameter set behind a 4-byte big-endian length, which accounts for
        // the extra 8 bytes. An SPS of 20 bytes and a PPS of 4 give 32 bytes; a length of 300 is
        // written as 00 00 01 2C.
        r->prefix = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(sps + pps + 8)));
        if (!r->prefix) {
          err("RTPERROR: Unable to allocate memory to rtpReaderHandle->firstVideoQBoxDataBuffer \n");
          return -1;
        }
        uint8_t* p = r->prefix;
        p[0] = uint8_t(sps >> 24), p[1] = uint8_t(sps >> 16), p[2] = uint8_t(sps >> 8), p[3] = uint8_t(sps);
        std::memcpy(p + 4, in->sps, static_cast<size_t>(sps));
        p += 4 + sps;
        p[0] = uint8_t(pps >> 24), p[1] = uint8_t(pps >> 16), p[2] = uint8_t(pps >> 8), p[3] = uint8_t(pps);
        std::memcpy(p + 4, in->pps, static_cast<size_t>(pps));
        r->prefix_size = static_cast<uint32_t>(sps + pps + 8);
        // The prefix is still to be delivered.
        r->ps_sent = 0;
        break;
      }
      case RTSPC_CODEC_JPEG:
        r->video_codec = RTPR_VIDEO_MJPEG;
        std::fprintf(stderr, "MJPEG Codec Present in SDP \n");
        break;
      case RTSPC_CODEC_MP2T:
        r->video_codec = RTPR_VIDEO_MP2T;
        // From here on rtpReaderGetBlock takes the transport stream path and does not look at the
        // separate audio and video codecs.
        r->ts_mode = 1;
        break;
      case RTSPC_CODEC_AAC: {
        r->audio_codec = RTPR_AUDIO_AAC;
        if (in->aac_config_length <= 0) {
          err("RTPERROR :: AAC Config not present in SDP \n");
          return -1;
        }
        std::free(r->aac_config);
        r->aac_config = static_cast<char*>(std::calloc(1, RTSPC_MAX_AAC_CONFIG));
        if (!r->aac_config) {
          err("RTPERROR: Unable to allocate memory to rtpReaderHandle->aacConfigData \n");
          return -1;
        }
        std::snprintf(r->aac_config, RTSPC_MAX_AAC_CONFIG, "%s", in->aac_config);
        // The configuration is hexadecimal text and its first four digits become two bytes: 1210
        // gives 0x12 and 0x10. The array is zeroed and one longer than the copy, so it stays
        // terminated for shorter text too.
        char hex[5] = {};
        std::memcpy(hex, r->aac_config, std::strlen(r->aac_config) < 4 ? std::strlen(r->aac_config) : 4);
        unsigned long v = std::strtoul(hex, nullptr, 16);
        r->aac_bytes[0] = uint8_t(v >> 8);
        r->aac_bytes[1] = uint8_t(v);
        r->channels = in->channels;
        r->clock_rate = in->clock_rate;
        std::fprintf(stderr, "AAC Config Data : %s \n", r->aac_config);
        std::fprintf(stderr, "Total Number of Channels : %d \n", r->channels);
        std::fprintf(stderr, "Audio Clock Rate : %d \n", r->clock_rate);
        break;
      }
      case RTSPC_CODEC_PCMA:
      case RTSPC_CODEC_PCMU:
        r->audio_codec = in->codec_type == RTSPC_CODEC_PCMA ? RTPR_AUDIO_G711A : RTPR_AUDIO_G711U;
        r->channels = in->channels;
        r->clock_rate = in->clock_rate;
        break;
      case RTSPC_CODEC_G726: {
        r->audio_codec = RTPR_AUDIO_G726;
        r->channels = in->channels;
        r->clock_rate = in->clock_rate;
        // Stays 0 if the encoding name matches none of the table entries; G726-32 gives 32000.
        r->bit_rate = 0;
        static const struct {
          const char* name;
          int rate;
        } kRates[] = {{"G726-16", 16000}, {"G726-24", 24000}, {"G726-32", 32000}, {"G726-40", 40000}};
        for (const auto& k : kRates)
          if (std::strstr(in->encoding_name, k.name)) r->bit_rate = k.rate;
        std::fprintf(stderr, "G726 Codec is present in SDP\n");
        std::fprintf(stderr, "Total Number of Channels : %d \n", r->channels);
        std::fprintf(stderr, "G726 BitRate : %d \n", r->bit_rate);
        std::fprintf(stderr, "G726 ClockRate : %d \n", r->clock_rate);
        break;
      }
      default:
        err("RTPERROR :: Codec Not Supported \n");
        // One unsupported stream fails the whole open, even if the others could be played, so
        // codecs found earlier are cleared as well.
        r->video_codec = RTPR_CODEC_NONE;
        r->audio_codec = RTPR_CODEC_NONE;
        return -1;
    }
  }
  return 0;
}

namespace {

// Connects with up to 20 attempts. 0, or -1.
int connect_server(RtpReader* r) {
  for (int attempt = 1; attempt <= RTPR_CONNECT_ATTEMPTS; ++attempt) {
    // Has to precede the connect, since a stream's ring takes its size when it is allocated. A
    // negative size from the open text is refused here and ends the open.
    if (RTPClientSetAudioVideoBufferSize(r->client, r->video_buffer_size, r->audio_buffer_size) != 0) {
      err("RTPERROR : %s : Unable to set Audio and Video Buffer Size \n", "OpenNormalClient");
      return -1;
    }
    bool tcp = std::strcmp(r->data_proto, "TCP") == 0 || std::strcmp(r->data_proto, "tcp") == 0;
    RTSPHeaderListHandle list = 0;
    // A Transport header is built only for UDP with a chosen client port. Port 5000 gives
    // client_port=5000-5001, the usual pair for RTP and RTCP. Otherwise list stays 0 and no header
    // is added.
    if (!tcp && r->client_port > 0) {
      list = RTSPCreateHeaderList();
      if (list <= 0) {
        err("RTPERROR : %s : Unable to create headerlist \n", "OpenNormalClient");
        return -1;
      }
      char transport[80];
      std::snprintf(transport, sizeof(transport), "RTP/AVP/UDP;unicast;client_port=%d-%d", r->client_port,
                    r->client_port + 1);
      if (RTSPAddHeaderToList(list, "Transport", transport, 0) != 0) {
        err("RTPERROR : %s : Unable to add header to list \n", "OpenNormalClient");
        RTSPDestroyHeaderList(list);
        return -1;
      }
    }
    int rc =
        RTSPClientConnectAndPlay(r->client, r->server, static_cast<uint16_t>(r->port), r->session,
                                 tcp ? RTSPC_DATA_INTERLEAVED : RTSPC_DATA_UDP, 0, 0, list, 0, 0, nullptr, nullptr);
    // The list belongs to this attempt and is destroyed whatever the result; the next attempt
    // builds its own.
    if (list > 0) RTSPDestroyHeaderList(list);
    if (rc == 0) return 0;
    // This error is final, while other failures are tried again after the delay.
    if (rc == RTSPC_ERR_SEND) {
      CAM_ERR(RTPR_TAG, RTPR_SRC, "RTPERROR: %s : Error in connecting to RTSP Server\n", "OpenNormalClient");
      return -1;
    }
    // No pause after the last attempt. With 20 attempts and the default delay of 2000 ms the
    // pauses add up to 19 times 2 s, or 38 s, on top of the time the attempts take.
    if (attempt == RTPR_CONNECT_ATTEMPTS) break;
    host_sleep_us(int64_t(g_retryDelayMs.load()) * 1000);
  }
  CAM_ERR(RTPR_TAG, RTPR_SRC,
          "RTPERROR: %s : Maximum tries to connect to Server done, unable to establish RTSP connection\n",
          "OpenNormalClient");
  return -1;
}

}  // namespace

// Affects readers created afterwards, because rtpReaderCreate copies the address. Null restores
// the loopback address.
void rtpReaderSetDefaultServer(const char* address) {
  std::lock_guard<std::mutex> lock(g_defaultLock);
  std::snprintf(g_defaultServer, sizeof(g_defaultServer), "%s", address ? address : "127.0.0.1");
}

// Zero retries without a pause; a negative value restores the default.
void rtpReaderSetRetryDelayMs(int ms) { g_retryDelayMs.store(ms >= 0 ? ms : 2000); }

// Returns true only with a packet in p, which the caller must hand back through rtpr_release. With
// no_wait set the count is checked first, because taking from an empty queue can sleep for up to 5
// s and would hold up the other stream. False can also mean that the queue is refilling to its
// target latency.
bool rtpr_take(RtpReader* r, int codec, RTPStreamData** p) {
  *p = nullptr;
  if (r->no_wait && RTPClientGetNbOfPktInBuffer(r->client, codec) <= 0) return false;
  return RTPClientGetRTPStreamData(r->client, p, codec) == 0 && *p;
}

// Null is accepted, so callers can release without checking.
void rtpr_release(RtpReader* r, RTPStreamData* p, int codec) {
  if (p) RTPClientFreeRTPStreamData(r->client, p, codec);
}

// Returns null on any failure, with everything allocated so far freed. One id pair means video
// only, two mean video and audio. The client is created last, so the failure paths have no client
// to destroy.
void* rtpReaderCreate(const int32_t* first_ids, const int32_t* second_ids, int count) {
  auto* r = new (std::nothrow) RtpReader;
  if (r) {
    r->video_buf = static_cast<uint8_t*>(std::calloc(1, RTPR_VIDEO_BUFFER));
    r->audio_buf = static_cast<uint8_t*>(std::calloc(1, RTPR_AUDIO_BUFFER));
  }
  if (!r || !r->video_buf || !r->audio_buf) {
    std::fprintf(stderr, "RTPERROR: %s: Can not allocate memory for RTPReader handle\n", "rtpReaderCreate");
    if (r) {
      std::free(r->video_buf);
      std::free(r->audio_buf);
      delete r;
    }
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(g_defaultLock);
    std::snprintf(r->server, sizeof(r->server), "%s", g_defaultServer);
  }
  bool ok = first_ids && second_ids;
  if (ok && (count == 1 || count == 2)) {
    // The second list takes precedence and -1 there means unset: first 7 with second -1 gives 7.
    // If both are negative the creation fails.
    r->video_id = second_ids[0] != -1 ? second_ids[0] : first_ids[0];
    if (count == 2) r->audio_id = second_ids[1] != -1 ? second_ids[1] : first_ids[1];
    if (r->video_id < 0) {
      std::fprintf(stderr, "RTPERROR: %s: Video Stream ID \n", "rtpReaderCreate");
      ok = false;
    } else if (count == 2 && r->audio_id < 0) {
      std::fprintf(stderr, "RTPERROR: %s: Audio Stream ID \n", "rtpReaderCreate");
      ok = false;
    }
  } else {
    std::fprintf(stderr, "RTPERROR: %s : Only two streams are supported \n", "rtpReaderCreate");
    ok = false;
  }
  if (ok) {
    r->client = RTSPClientCreate();
    if (r->client <= 0) {
      std::fprintf(stderr, "RTPERROR: Unable to create RTSPClient \n");
      ok = false;
    }
  }
  if (!ok) {
    std::free(r->video_buf);
    std::free(r->audio_buf);
    delete r;
    return nullptr;
  }
  // The probe is one setting for the whole process. It lets a take on an empty queue return
  // without waiting.
  RTPClientSetAudioFileProbe(rtpReaderAudioFileArmed);
  return r;
}

int parseClientCommandArgs(RtpReader* r, const char* text) {
  static const char* const kKeys[] = {"sip", "prt", "dat", "ses", "tlt", "tlo", "tlu", "cpt", "vbs", "abs",
                                      "sat", "tvc", "tvp", "tac", "tap", "tcr", "tnc", "tbr", "mcr"};
  std::string all(text ? text : "");
  int rc = 0;
  size_t start = 0;
  while (start <= all.size()) {
    size_t comma = all.find(',', start);
    std::string item = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // After the last item start is set beyond the end, which stops the loop. A trailing comma
    // yields one empty item, which matches no key.
    start = comma == std::string::npos ? all.size() + 1 : comma + 1;
    const char* key = nullptr;
    // Keys are matched at the start of an item, so a value never names a key.
    for (const char* k : kKeys)
      if (item.size() > 3 && item.compare(0, 3, k) == 0 && item[3] == '=') {
        key = k;
        break;
      }
    if (!key) continue;
    std::string v = item.substr(4);
    if (!std::strcmp(key, "sip")) {
      if (dotted_quad(v)) {
        std::snprintf(r->server, sizeof(r->server), "%s", v.c_str());
      } else {
        addrinfo hints{};
        // Limited to IPv4 because the result is read as a sockaddr_in and server holds a dotted
        // address. The first address found is used. A failed lookup keeps the previous server and
        // does not fail the open.
        hints.ai_family = AF_INET;
        addrinfo* res = nullptr;
        if (!v.empty() && getaddrinfo(v.c_str(), nullptr, &hints, &res) == 0 && res) {
          inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, r->server, sizeof(r->server));
          freeaddrinfo(res);
        } else {
          std::fprintf(stderr, "RTPERROR : %s : Invalid Server IP = %s\n", "parseClientCommandArgs", v.c_str());
        }
      }
    } else if (!std::strcmp(key, "prt")) {
      int p = to_int(v);
      if (p > 0 && p <= 65535) r->port = p;
    } else if (!std::strcmp(key, "dat")) {
      if (v == "TCP" || v == "tcp" || v == "UDP" || v == "udp") {
        std::snprintf(r->data_proto, sizeof(r->data_proto), "%s", v.c_str());
      } else {
        CAM_ERR(RTPR_TAG, RTPR_SRC, "RTPERROR : %s : Invalid Data Proto \n", "parseClientCommandArgs");
        rc = -1;
      }
    } else if (!std::strcmp(key, "ses")) {
      // A name that does not fit is ignored as a whole, since a shortened one would ask for a
      // different session.
      if (v.size() < sizeof(r->session)) std::snprintf(r->session, sizeof(r->session), "%s", v.c_str());
    } else if (!std::strcmp(key, "tlt")) {
      // The three latency values are not checked here. RTPClientSetLatency does that during open
      // and needs tlu <= tlt <= tlo.
      r->tlt = to_int(v);
    } else if (!std::strcmp(key, "tlo")) {
      r->tlo = to_int(v);
    } else if (!std::strcmp(key, "tlu")) {
      r->tlu = to_int(v);
    } else if (!std::strcmp(key, "cpt")) {
      int p = to_int(v);
      // The upper limit leaves space for the second port of the pair, which is one higher.
      // Anything out of range becomes 0, meaning no particular port is requested.
      r->client_port = p > 0 && p < 65535 ? p : 0;
    } else if (!std::strcmp(key, "vbs")) {
      r->video_buffer_size = to_int(v);
    } else if (!std::strcmp(key, "abs")) {
      r->audio_buffer_size = to_int(v);
    } else if (!std::strcmp(key, "sat")) {
      r->foreign = to_int(v);
    } else if (!std::strcmp(key, "tvc")) {
      int codec = RTPR_CODEC_NONE;
      if (v == "h264") codec = RTPR_VIDEO_H264;
      if (v == "mjpg") codec = RTPR_VIDEO_MJPEG;
      if (v == "mp2t") codec = RTPR_VIDEO_MP2T;
      r->video_codec = codec;
    } else if (!std::strcmp(key, "tvp")) {
      r->video_pt = static_cast<uint16_t>(to_int(v));
    } else if (!std::strcmp(key, "tac")) {
      int codec = RTPR_CODEC_NONE;
      if (v == "aac") codec = RTPR_AUDIO_AAC;
      if (v == "g711a") codec = RTPR_AUDIO_G711A;
      if (v == "g711u") codec = RTPR_AUDIO_G711U;
      if (v == "g726") codec = RTPR_AUDIO_G726;
      r->audio_codec = codec;
    } else if (!std::strcmp(key, "tap")) {
      r->audio_pt = static_cast<uint16_t>(to_int(v));
    } else if (!std::strcmp(key, "tcr")) {
      r->audio_clock_setting = to_int(v);
    } else if (!std::strcmp(key, "tnc")) {
      r->audio_channels_setting = to_int(v);
    } else if (!std::strcmp(key, "tbr")) {
      r->audio_bitrate_setting = to_int(v);
    } else if (!std::strcmp(key, "mcr")) {
      r->max_retry = static_cast<uint8_t>(to_int(v));
      std::fprintf(stderr, "RTPINFO: %s: rtpReaderHandle->maxConnectRetry = %d\n", "parseClientCommandArgs",
                   r->max_retry);
    }
  }
  return rc;
}

// Returns 1 on success and -1 on failure. A failed open does not free the handle: the caller still
// has to call rtpReaderClose, which also tears down a connection this open had already made.
int rtpReaderOpen(void* handle, const char* params) {
  auto* r = static_cast<RtpReader*>(handle);
  if (!r) {
    std::fprintf(stderr, "RTPERROR : %s : Invalid handle passed \n", "rtpReaderOpen");
    return -1;
  }
  // An unknown transport ends the open rather than retrying forever.
  if (parseClientCommandArgs(r, params) != 0) {
    std::fprintf(stderr, "RTPERROR : %s : Unable to open normal client\n", "rtpReaderOpen");
    return -1;
  }
  // Any non-zero sat value is refused before a connection is attempted.
  if (r->foreign) {
    std::fprintf(stderr, "RTPERROR : Third Party client is disabled \n");
    std::fprintf(stderr, "RTPERROR : %s : Unable to open third party client\n", "rtpReaderOpen");
    return -1;
  }
  auto failed = [r]() {
    free_buffers(r);
    std::fprintf(stderr, "RTPERROR : %s : Unable to open normal client\n", "rtpReaderOpen");
    return -1;
  };
  if (!g_rtpReaderConnected.load()) {
    if (connect_server(r) != 0) return failed();
    // Set after the connect succeeded, so a failed open leaves the next reader free to try.
    // connected_here records that the teardown is this reader's job.
    g_rtpReaderConnected.store(1);
    r->connected_here = 1;
  }
  // The underflow value goes before the overflow value here, unlike the order of the keys in the
  // open text.
  if (RTPClientSetLatency(r->client, r->tlt, r->tlu, r->tlo) != 0) {
    std::fprintf(stderr, "RTPERROR :: Unable to set the target latency values\n");
    return failed();
  }
  r->stream_count = RTSPClientGetStreamCount(r->client);
  if (r->stream_count <= 0) {
    std::fprintf(stderr, "RTPERRROR: No Stream Present in Session Description as received from server\n");
    // Not treated as an error: no codecs are learned, the open succeeds and each block call then
    // returns -1.
    r->stream_count = 0;
  }
  if (rtpr_learn_codecs(r) != 0) return failed();
  return 1;
}

// The handle is gone after this call even when it returns -1; that result only says that the
// teardown or the destroy failed. The order matters: the carried packet is released and the
// teardown sent while the client still exists, and the reader's own memory goes last.
int rtpReaderClose(void* handle) {
  auto* r = static_cast<RtpReader*>(handle);
  if (!r) {
    std::fprintf(stderr, "RTPERROR : %s : Invalid handle passed \n", "rtpReaderClose");
    return -1;
  }
  int rc = 1;
  if (r->video_carry.p) rtpr_release(r, r->video_carry.p, r->video_carry.codec);
  r->video_carry = {};
  // Only the reader that made the connection tears it down and clears the flag.
  if (r->connected_here && g_rtpReaderConnected.load()) {
    std::fprintf(stderr, "Sending Teardown Request to Server \n");
    if (RTSPClientSendTeardownRequest(r->client, 0, nullptr, nullptr) != 0) {
      std::fprintf(stderr, "RTPERROR : %s : Unable to send teardown request to server \n", "rtpReaderClose");
      rc = -1;
    }
    g_rtpReaderConnected.store(0);
    r->connected_here = 0;
  }
  std::fprintf(stderr, "Destroying RTSP client \n");
  if (RTSPClientDestroy(r->client) != 0) {
    std::fprintf(stderr, "RTPERROR : %s : Unable to destroy the RTSP Client \n", "rtpReaderClose");
    rc = -1;
  }
  if (r->prefix) std::fprintf(stderr, "Freeing the memory of firstVideoQBoxDataBuffer \n");
  if (r->aac_config) std::fprintf(stderr, "Freeing the memory of aacConfigData\n");
  free_buffers(r);
  std::fprintf(stderr, "Freeing the memory of RTP Reader\n");
  std::free(r->video_buf);
  std::free(r->audio_buf);
  delete r;
  return rc;
}

// Returns 1 with a block or -1 when none is ready. data points into the reader's own buffer, which
// later blocks reuse, so the caller must finish with it or copy it first and must not free it.
// kind is 1 for video, 2 for audio and 3 for a transport stream, and it is set on a -1 result too
// once the arguments are valid.
int rtpReaderGetBlock(void* handle, uint8_t** data, int32_t* size, int32_t* units, int32_t* stream_id, int32_t* kind) {
  auto* r = static_cast<RtpReader*>(handle);
  if (data) *data = nullptr;
  if (size) *size = 0;
  if (units) *units = 0;
  if (!r || !data || !size || !stream_id || !kind) {
    std::fprintf(stderr, "RTPERROR : %s : Invalid handle passed \n", "rtpReaderGetBlock");
    return -1;
  }
  uint32_t n = 0;
  if (r->ts_mode) {
    *kind = 3;
    *stream_id = r->video_id;
    if (!OutputTSData(r, &n)) return -1;
    *data = r->video_buf;
    *size = static_cast<int32_t>(n);
    *units = 1;
    return 1;
  }
  bool video = r->video_codec != RTPR_CODEC_NONE;
  bool audio = r->audio_codec != RTPR_CODEC_NONE;
  bool build_audio = audio && !video;
  // Only a reader with both kinds avoids waiting. With a single stream there is nothing else to
  // deliver, so the take may sleep until a packet arrives.
  r->no_wait = video && audio;
  if (video && audio) {
    int64_t ta = rtpr_audio_pending_time(r);
    int64_t tv = rtpr_video_pending_time(r);
    // A time of 0 means nothing is pending. The short sleep keeps a caller that polls in a loop
    // from using a whole processor.
    if (!ta && !tv) {
      *kind = 2;
      *stream_id = r->audio_id;
      host_sleep_us(1000);
      return -1;
    }
    // The kind that has waited longer goes first, and audio wins a tie. Times 1000 for audio and
    // 1500 for video choose audio; 0 and 1500 choose video.
    build_audio = ta && (!tv || ta <= tv);
  }
  if (!video && !audio) {
    *kind = 2;
    *stream_id = r->audio_id;
    return -1;
  }
  if (build_audio) {
    *kind = 2;
    *stream_id = r->audio_id;
    int ok = 0;
    switch (r->audio_codec) {
      case RTPR_AUDIO_AAC: ok = OutputAACAudioData(r, &n); break;
      case RTPR_AUDIO_G711A:
      case RTPR_AUDIO_G711U: ok = OutputG711AudioData(r, &n); break;
      case RTPR_AUDIO_G726: ok = OutputG726AudioData(r, &n); break;
      default: break;
    }
    if (!ok) return -1;
    *data = r->audio_buf;
  } else {
    *kind = 1;
    *stream_id = r->video_id;
    // A transport stream has already returned above, which leaves MJPEG as the other case.
    int ok = r->video_codec == RTPR_VIDEO_H264 ? OutputH264VideoData(r, &n) : OutputMJPEGVideoData(r, &n);
    if (!ok) return -1;
    *data = r->video_buf;
  }
  *size = static_cast<int32_t>(n);
  *units = 1;
  return 1;
}

// The handle is not used, because the wake goes to whichever stream is registered as waiting in
// the process. Other codes are accepted and have no effect.
int rtpReaderCommand(void*, int code, int32_t, int32_t) {
  // A close follows code 8: a reader waiting for packets lets go at once.
  if (code == 8) RTPClientWakeWaiter();
  return 1;
}

int rtpReaderShow(void* handle) {
  auto* r = static_cast<RtpReader*>(handle);
  if (!r) {
    std::fprintf(stderr, "RTPERROR : %s : Invalid handle passed \n", "rtpReaderShow");
    return -1;
  }
  // Indexed by the reader's codec value, so the order must match the RTPR_VIDEO constants counted
  // from 0. The audio table is indexed from RTPR_AUDIO_AAC, and its 0 fills a position that has no
  // codec. A new codec constant needs an entry here.
  static const int kVideo[] = {RTSPC_CODEC_H264, RTSPC_CODEC_MP2T, RTSPC_CODEC_JPEG};
  static const int kAudio[] = {RTSPC_CODEC_AAC, RTSPC_CODEC_PCMA, RTSPC_CODEC_PCMU, 0, RTSPC_CODEC_G726};
  int video = 0, audio = 0, ts = 0;
  if (r->video_codec != RTPR_CODEC_NONE && !r->ts_mode) {
    video = RTPClientGetNbOfPktInBuffer(r->client, kVideo[r->video_codec]);
    // A stream that cannot be counted is shown as 0 and the report goes on.
    if (video < 0) {
      std::fprintf(stderr, "RTPERROR : %s \n", "rtpReaderShow");
      video = 0;
    }
  }
  if (r->audio_codec != RTPR_CODEC_NONE) {
    audio = RTPClientGetNbOfPktInBuffer(r->client, kAudio[r->audio_codec - RTPR_AUDIO_AAC]);
    if (audio < 0) {
      std::fprintf(stderr, "RTPERROR : %s \n", "rtpReaderShow");
      audio = 0;
    }
  }
  if (r->ts_mode) ts = static_cast<int>(r->ts_packets);
  std::printf("\n    Rtp Reader Info:");
  std::printf("\tVideo Packet Count : %d \n", video);
  std::printf("\tAudio Packet Count : %d \n", audio);
  std::printf("\tTS Packet Count    : %d \n", ts);
  return 1;
}

// Code 3 stores 1 in value and succeeds. A null value, code 1 and all other codes give -1 and
// leave value unwritten.
int rtpReaderQuery(void* handle, int code, int64_t* value) {
  if (!handle) {
    std::fprintf(stderr, "RTPERROR : %s : Invalid handle passed \n", "rtpReaderQuery");
    return -1;
  }
  if (code == 1) {
    std::printf("RTP Reader: ERROR: Get file position feature is not supported.\n");
    return -1;
  }
  if (code == 3 && value) {
    *value = 1;
    return 1;
  }
  return -1;
}

// Reports success without touching the reader or the id lists.
int rtpReaderSwitchFile(void*, const int32_t*, const int32_t*, int, int) {
  std::printf(" %s \n", "rtpReaderSwitchFile");
  return 1;
}
