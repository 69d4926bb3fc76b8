// ONVIF metadata stream: event notifications of the two alarm inputs and the
// four motion regions of the first stream, as XML on the application medium.
// A connection that has just started playing gets the current states
// ("Initialized"); afterwards only changes go out ("Changed"). The last
// reported values are kept per session, so each session sees every change.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "global_setting.h"
#include "kandor.h"
#include "kandor_timefmt.h"
#include "rtsp_internal.h"
#include "streamer.h"

namespace {

// Compares the alarm and motion words in shared memory with the values last stored in the session
// and sends the differences as XML. RTPServerSendMetadata checks the session, takes one snapshot
// through read_inputs, then picks either an initial report or a change report. Each notification
// is built in g_text by head plus a source and data part, and passed to RTPServerSendMetaPayload
// by send_text. g_metaLock must be held from the snapshot to the last send, because the text
// buffer is shared and the session's stored state is updated on the way.
constexpr int kTextSize = 8192;
constexpr int kRegions = 4;
// Byte distance between region records; the flag is the first word of each, so the third region (r
// = 2) is read at byte 144.
constexpr size_t kMotionRecord = 72;
constexpr size_t kAlarmWords = 1024 / 4;
constexpr size_t kMotionBytes = 32768;

// Word indexes of the alarm-input segment.
constexpr int kInput1 = 0, kSuppress1 = 2, kInput2 = 19, kSuppress2 = 21;

constexpr const char* kTopicNs = "http://www.qdx-camera.example/2011/event/topics";
constexpr const char* kSimpleDialect = "http://docs.oasis-open.org/wsn/t-1/TopicExpression/Simple";
constexpr const char* kConcreteDialect = "http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete";

// One call at a time (the write streamer's thread in the camera; tests may
// call from elsewhere): the text buffer is shared.
std::mutex g_metaLock;
char g_text[kTextSize];

// What one call reads: the alarm inputs, the region flags and the settings of
// the shared global-setting image. Outside processes write these segments,
// so every word is read once, whole.
struct MetaInputs {
  // The zero defaults matter: a segment that is not attached leaves its fields at 0, which reads
  // as inactive and disabled.
  uint32_t input[2] = {};
  uint32_t suppress[2] = {};
  uint32_t motion[kRegions] = {};
  uint32_t input_enable[2] = {};
  uint32_t input_time[2] = {};
  uint32_t md_enable = 0;
  uint32_t region_reported[kRegions] = {};
  uint32_t region_time[kRegions] = {};
};

// The atomic load keeps the compiler from splitting or repeating the read. Relaxed order promises
// nothing between different words, so two fields may come from different updates. The offset must
// be a multiple of 4.
uint32_t load32(const void* base, size_t offset) {
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(base) + offset),
                         __ATOMIC_RELAXED);
}

uint16_t load16(const void* base, size_t offset) {
  return __atomic_load_n(reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(base) + offset),
                         __ATOMIC_RELAXED);
}

void read_inputs(MetaInputs* in) {
  // The word indexes and region records are checked against the segment sizes at compile time,
  // since the loads below have no bounds check.
  static_assert(kSuppress2 < static_cast<int>(kAlarmWords));
  static_assert(kRegions * kMotionRecord <= kMotionBytes);
  if (const void* alarm = g_streamer.alarm_in_shm) {
    in->input[0] = load32(alarm, kInput1 * 4);
    in->suppress[0] = load32(alarm, kSuppress1 * 4);
    in->input[1] = load32(alarm, kInput2 * 4);
    in->suppress[1] = load32(alarm, kSuppress2 * 4);
  }
  if (const void* motion = g_streamer.motion_shm)
    for (int r = 0; r < kRegions; ++r) in->motion[r] = load32(motion, r * kMotionRecord);
  if (const GlobalSetting* gs = g_streamer.shm_set) {
    in->input_enable[0] = load32(gs, offsetof(GlobalSetting, alarm.alarm_in_1_enable));
    in->input_time[0] = load32(gs, offsetof(GlobalSetting, alarm.alarm_in_1_time));
    in->input_enable[1] = load32(gs, offsetof(GlobalSetting, alarm.alarm_in_2_enable));
    in->input_time[1] = load32(gs, offsetof(GlobalSetting, alarm.alarm_in_2_time));
    // The motion settings are 16-bit fields, unlike the alarm settings above; a 32-bit load would
    // mix in the neighbouring field.
    in->md_enable = load16(gs, offsetof(GlobalSetting, vmd[0].md_enable));
    for (int r = 0; r < kRegions; ++r) {
      in->region_reported[r] = load16(
          gs, offsetof(GlobalSetting, vmd[0].region) + r * sizeof(VmdRegion) + offsetof(VmdRegion, md_rgn_enable));
      in->region_time[r] =
          load16(gs, offsetof(GlobalSetting, vmd[0].region) + r * sizeof(VmdRegion) + offsetof(VmdRegion, md_rgn_time));
    }
  }
}

// The head shared by both notification kinds, up to the tt:Message start tag.
int head(char* out, int room, const char* dialect, const char* topic, const char* operation) {
  char when[32];
  // If the time cannot be formatted, the notification still goes out with an empty UtcTime.
  if (cmLib_DateTime2String(KANDOR_NOW, when, sizeof(when)) < 0) when[0] = 0;
  // One byte more than the field, and a precision in the format, so the UUID is copied correctly
  // even when it fills the field without a terminator.
  char uuid[sizeof(g_streamer.device_uuid) + 1];
  std::snprintf(uuid, sizeof(uuid), "%.*s", static_cast<int>(sizeof(g_streamer.device_uuid)), g_streamer.device_uuid);
  // The result is the length the full text needs, which can exceed room; callers must compare it
  // with the buffer size before appending.
  return std::snprintf(out, static_cast<size_t>(room),
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                       "<tt:MetadataStream xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
                       "<tt:Event>"
                       "<wsnt:NotificationMessage xmlns:tns1=\"http://www.onvif.org/ver10/topics\" "
                       "xmlns:tnsqx=\"%s\" xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
                       "xmlns:wsa5=\"http://www.w3.org/2005/08/addressing\">"
                       "<wsnt:Topic Dialect=\"%s\">%s</wsnt:Topic>"
                       "<wsnt:ProducerReference><wsa5:Address>uri://%s/ProducerReference</wsa5:Address>"
                       "</wsnt:ProducerReference>"
                       "<wsnt:Message><tt:Message UtcTime=\"%s\" PropertyOperation=\"%s\">",
                       kTopicNs, dialect, topic, uuid, when, operation);
}

// Closes the elements that head leaves open, innermost first, so a change to the nesting there has
// to be mirrored here.
constexpr const char* kTail = "</tt:Message></wsnt:Message></wsnt:NotificationMessage></tt:Event></tt:MetadataStream>";

void send_text(RtspServerSession* s, int length, uint64_t cts, const void* target) {
  // A length of kTextSize or more means snprintf cut the text, and incomplete XML is dropped
  // rather than sent.
  if (length <= 0 || length >= kTextSize) return;
  RTPServerSendMetaPayload(s, reinterpret_cast<const uint8_t*>(g_text), length, static_cast<uint32_t>(cts), target);
}

void send_input(RtspServerSession* s, const char* operation, int port, int state, uint64_t cts, const void* target) {
  int n = head(g_text, kTextSize, kSimpleDialect, "tns1:Device/tnsqx:IO/Port", operation);
  // Must come before the append: a larger n would make the remaining size negative, and the cast
  // would turn it into a huge one.
  if (n < 0 || n >= kTextSize) return;
  int m = std::snprintf(g_text + n, static_cast<size_t>(kTextSize - n),
                        "<tt:Source><tt:SimpleItem Name=\"port\" Value=\"%d\"/></tt:Source>"
                        "<tt:Data><tt:SimpleItem Name=\"state\" Value=\"%d\"/></tt:Data>%s",
                        port, state, kTail);
  if (m < 0 || n + m >= kTextSize) return;
  send_text(s, n + m, cts, target);
}

void send_motion(RtspServerSession* s, const char* operation, int region, uint32_t flag, uint64_t cts,
                 const void* target) {
  int n = head(g_text, kTextSize, kConcreteDialect, "tns1:VideoAnalytics/tnsqx:MotionDetection", operation);
  if (n < 0 || n >= kTextSize) return;
  int m = std::snprintf(g_text + n, static_cast<size_t>(kTextSize - n),
                        "<tt:Source><tt:SimpleItem Name=\"VideoEncoderToken\" Value=\"1\"></tt:SimpleItem>"
                        "</tt:Source>"
                        "<tt:Key><tt:SimpleItem Name=\"region\" Value=\"%d\"/></tt:Key>"
                        "<tt:Data><tt:SimpleItem Name=\"motion\" Value=\"%" PRIu32 "\"/></tt:Data>%s",
                        region, flag, kTail);
  // Here m is also the untruncated length, so the sum shows whether both parts and the terminator
  // fit.
  if (m < 0 || n + m >= kTextSize) return;
  send_text(s, n + m, cts, target);
}

// The reported state of an input: active now, or within its hold time since
// it was last seen active.
int input_state(RtspMetaState& m, int i, uint32_t word, uint32_t hold, int64_t now) {
  if (word) {
    m.input_active[i] = now;
    return 1;
  }
  // With a hold of 5 and last activity at second 100, the state is still 1 at 104 and becomes 0 at
  // 105. kNever is tested first so that it never enters the subtraction.
  if (m.input_active[i] != RtspMetaState::kNever && now - m.input_active[i] < static_cast<int64_t>(hold)) return 1;
  return 0;
}

// Looks the session up and checks that it carries the metadata medium.
int check_session(RtspServerSession* session) {
  RtspServer* server = rtsp_server_instance();
  bool known = false;
  if (server) {
    std::lock_guard<std::mutex> lock(server->session_lock);
    // Only addresses are compared here; the handle is not dereferenced until it has been found in
    // the server's list.
    for (RtspServerSession* s = server->sessions; s; s = s->next)
      if (s == session) known = true;
    if (known) {
      if (session->stream_count == 0) {
        RTSP_ERROR(RTSP_SRC_API, "No stream added to this session\n");
        return RTSP_ERR_NO_STREAM;
      }
      bool meta = false;
      for (RtspServerStream* st = session->streams; st; st = st->next)
        if (std::strcmp(st->encoding, "meta") == 0) meta = true;
      if (!meta) {
        RTSP_ERROR(RTSP_SRC_API, "meta is not added in this session\n");
        return RTSP_ERR_INVALID;
      }
    }
  }
  if (!known) {
    RTSP_ERROR(RTSP_SRC_API, "Invalid RTSP session Handle passed \n");
    return RTSP_ERR_INVALID;
  }
  return 0;
}

}  // namespace

// Returns 0 both when notifications were handed on and when nothing had changed; otherwise an
// RTSP_ERR code from the checks. target is passed through unchanged to the payload sender.
int RTPServerSendMetadata(RtspServerSession* session, uint64_t cts, const void* target) {
  if (!session) {
    RTSP_ERROR(RTSP_SRC_API, "Invalid RTSP session Handle passed \n");
    return RTSP_ERR_INVALID;
  }
  int rc = check_session(session);
  if (rc != 0) return rc;
  // An always-on multicast session counts itself in udp_receivers, so it passes this test without
  // any connection.
  if (session->connection_count.load() == 0 && session->udp_receivers.load() == 0 &&
      session->interleaved_receivers.load() == 0)
    return RTSP_ERR_NO_RECEIVER;

  std::lock_guard<std::mutex> lock(g_metaLock);
  RtspMetaState& m = session->meta;
  MetaInputs in;
  read_inputs(&in);
  int64_t now = rtsp_now_seconds();

  // A connection that has just started playing: the first one in list order.
  bool initialise = false;
  {
    // Taken inside g_metaLock, so code needing both locks must keep that order. It covers just the
    // list walk and the claiming of the flag.
    std::lock_guard<std::mutex> clock(session->conn_lock);
    for (RtspConnection* c = session->connections; c; c = c->next) {
      if (c->state.load() == RTSP_STATE_PLAYING && c->metadata_initialised == 0) {
        // One connection is claimed per call; if two start playing together, the second triggers
        // its initial report on the next call.
        c->metadata_initialised = 1;
        initialise = true;
        break;
      }
    }
  }

  bool input_changed[2] = {false, false};
  bool region_changed[kRegions] = {};
  bool any_region = false;
  // The snapshot becomes the new baseline, so a change still pending is absorbed into the initial
  // report and not sent again as a change.
  if (initialise) {
    for (int i = 0; i < 2; ++i) {
      m.input[i] = in.input[i];
      m.suppress[i] = in.suppress[i];
    }
    for (int r = 0; r < kRegions; ++r) m.motion[r] = in.motion[r];
  } else {
    for (int i = 0; i < 2; ++i) {
      // Tests the suppress word of the previous call, since the new one is stored only after this
      // loop. A suppressed change leaves the baseline alone, so it is reported later if the input
      // still differs by then.
      if (in.input[i] != m.input[i] && m.suppress[i] == 0) {
        input_changed[i] = true;
        // Updated even when the input is disabled, so a change seen while disabled is not reported
        // after enabling.
        m.input[i] = in.input[i];
      }
    }
    for (int i = 0; i < 2; ++i) m.suppress[i] = in.suppress[i];
    for (int r = 0; r < kRegions; ++r) {
      // The hold includes its last second: with a time of 10 and motion last seen at 100, the
      // region is held through 110 and free at 111.
      bool held = m.motion_time[r] != RtspMetaState::kNever &&
                  now - m.motion_time[r] <= static_cast<int64_t>(in.region_time[r]);
      // The baseline stays put during a hold. If motion reported at 100 stops at 105, the stored 1
      // remains until 111, when the difference from 0 is sent as one change.
      if (!held) {
        if (in.motion[r] != m.motion[r]) {
          region_changed[r] = true;
          any_region = true;
        }
        if (in.motion[r]) m.motion_time[r] = now;
        m.motion[r] = in.motion[r];
      } else if (in.motion[r]) {
        // Motion during the hold restarts it, so continuous or flickering motion yields no further
        // notifications.
        m.motion_time[r] = now;
      }
    }
    if (!input_changed[0] && !input_changed[1] && !any_region) return 0;
  }

  const char* op = initialise ? "Initialized" : "Changed";
  if (in.input_enable[0] && (initialise || input_changed[0])) {
    int state = input_state(m, 0, in.input[0], in.input_time[0], now);
    send_input(session, op, 1, state, cts, target);
    if (initialise) send_input(session, op, 1, state, cts, target);
  }
  if (in.input_enable[1] && (initialise || input_changed[1])) {
    // An input that has just dropped to 0 can still be sent as 1 here, because input_state applies
    // the hold time.
    int state = input_state(m, 1, in.input[1], in.input_time[1], now);
    send_input(session, op, 2, state, cts, target);
  }
  // md_enable gates all regions and region_reported each one. Regions are numbered from 1 in the
  // XML, and the flag is sent as read, without reduction to 0 or 1.
  if (in.md_enable && (initialise || any_region)) {
    for (int r = 0; r < kRegions; ++r)
      if (in.region_reported[r] && (initialise || region_changed[r]))
        send_motion(session, op, r + 1, in.motion[r], cts, target);
  }
  return 0;
}
