// ONVIF metadata notifications on the application medium: the alarm inputs
// and motion flags live in shared memory segments of the platform stand-in,
// the settings in the shared global-setting image; a viewer plays the
// medium over interleaved TCP and every payload is checked with xmllint.
#include <sys/shm.h>

#include "kandor.h"
#include "rtsp_fixture.h"
#include "streamer.h"

using namespace rtsptest;

namespace {

// One notification as the viewer received it.
struct Note {
  std::string xml;
  std::string op;    // PropertyOperation
  std::string kind;  // "port" or "region"
  int id = 0;        // port or region number
  int value = -1;    // state or motion flag
  uint32_t timestamp = 0;
};

// The quoted value that follows the text before (empty when absent).
std::string attr(const std::string& xml, const std::string& before) {
  // The opening quote is searched along with the text, so the value starts at before.size() + 1
  // past the match. Only the first match counts. Without a closing quote the length wraps to a
  // huge number and substr cuts it at the end of the document.
  size_t at = xml.find(before + "\"");
  if (at == std::string::npos) return "";
  at += before.size() + 1;
  return xml.substr(at, xml.find('"', at) - at);
}

// The port item decides the kind, and a document without one is taken as a region. Missing numbers
// become 0 because atoi of an empty string is 0, so an unrelated document would show up in a
// summary as region0=0.
Note parse(const std::string& xml, uint32_t ts) {
  Note n;
  n.xml = xml;
  n.timestamp = ts;
  n.op = attr(xml, "PropertyOperation=");
  std::string port = attr(xml, "Name=\"port\" Value=");
  if (!port.empty()) {
    n.kind = "port";
    n.id = std::atoi(port.c_str());
    n.value = std::atoi(attr(xml, "Name=\"state\" Value=").c_str());
  } else {
    n.kind = "region";
    n.id = std::atoi(attr(xml, "Name=\"region\" Value=").c_str());
    n.value = std::atoi(attr(xml, "Name=\"motion\" Value=").c_str());
  }
  return n;
}

// A viewer of the application medium on channel 4.
struct Viewer {
  RtspClient c;
  explicit Viewer(int port) : c(port) {}
  // Notifications that arrive within the wait (payloads joined up to the
  // marker bit).
  std::vector<Note> take(double wait = 0.3) {
    std::vector<Note> out;
    std::string doc;
    Frame f;
    // The wait is handed to each read, not to the call as a whole, so a steady flow of frames
    // keeps the loop going past it.
    while (c.read_frame(&f, wait)) {
      EXPECT_EQ(f.channel, 4);
      // Anything shorter than the 12-byte fixed RTP header has no payload to join.
      if (f.data.size() < 12) continue;
      EXPECT_EQ(f.data[1] & 0x7f, 98);
      doc.append(f.data.begin() + 12, f.data.end());
      // The top bit of the second byte is the RTP marker, the low seven bits the payload type
      // checked above. The note takes the timestamp (bytes 4 to 7) of the packet that closes the
      // document.
      if (f.data[1] & 0x80) {
        out.push_back(parse(doc, be32(&f.data[4])));
        doc.clear();
      }
    }
    // Text left over here belongs to a document whose marker packet never came.
    EXPECT_TRUE(doc.empty());
    return out;
  }
};

// One line to compare against, such as "Changed port1=1; ". Each note ends in "; ", the last one
// too, so expected strings need that tail, and no notes give an empty string.
std::string summary(const std::vector<Note>& notes) {
  std::string s;
  for (const Note& n : notes) s += n.op + " " + n.kind + std::to_string(n.id) + "=" + std::to_string(n.value) + "; ";
  return s;
}

class Metadata : public LiveServerTest {
 protected:
  void SetUp() override {
    // Before the server's threads start: they read the environment.
    setenv("CAMERA_IPC_BASE", std::to_string(0x5a000000 + (getpid() & 0xffff) * 16).c_str(), 1);
    LiveServerTest::SetUp();
    ids_[0] = cmLib_SharedMemCreate(236, 1024, &alarm_);
    ids_[1] = cmLib_SharedMemCreate(235, 32768, &motion_);
    ids_[2] = cmLib_SharedMemCreate(238, sizeof(GlobalSetting), reinterpret_cast<void**>(&image_));
    ASSERT_GE(ids_[0], 0);
    ASSERT_GE(ids_[1], 0);
    ASSERT_GE(ids_[2], 0);
    // The tests rely on this zero state: they expect port2=0 or region1=0 without having written
    // either.
    std::memset(alarm_, 0, 1024);
    std::memset(motion_, 0, 32768);
    std::memset(image_, 0, sizeof(GlobalSetting));
    // Input 1 holds its state 5 s, input 2 not at all; regions 1, 3 and 4
    // are reported, region 3 holds for 10 s.
    image_->alarm.alarm_in_1_enable = 1;
    image_->alarm.alarm_in_1_time = 5;
    image_->alarm.alarm_in_2_enable = 1;
    image_->vmd[0].md_enable = 1;
    // The index is zero-based while notifications count from 1: hold[2] = 10 belongs to region 3.
    const uint16_t reported[4] = {1, 0, 1, 1}, hold[4] = {0, 0, 10, 0};
    for (int r = 0; r < 4; ++r) {
      image_->vmd[0].region[r].md_rgn_enable = reported[r];
      image_->vmd[0].region[r].md_rgn_time = hold[r];
    }
    // The global pointers are set only after the segments are zeroed and the settings filled in.
    g_streamer.alarm_in_shm = alarm_;
    g_streamer.motion_shm = motion_;
    g_streamer.shm_set = image_;
    cmLib_GenerateDeviceUUID(g_streamer.device_uuid);
    // Microseconds since the epoch. 1700000000 s is 2023-11-14T22:13:20Z, the UtcTime the first
    // test looks for. The cast keeps the product from overflowing 32 bits.
    now_ = int64_t(1700000000) * 1000000;
    host_clock_override(now_);
  }
  void TearDown() override {
    LiveServerTest::TearDown();
    // g_streamer outlives the test, so its pointers are cleared before the memory behind them is
    // closed.
    g_streamer.alarm_in_shm = nullptr;
    g_streamer.motion_shm = nullptr;
    g_streamer.shm_set = nullptr;
    // GoogleTest runs TearDown even after a failed assertion in SetUp, so each segment is checked
    // on its own. A System V segment outlives its process unless it is removed with IPC_RMID.
    void* seg[3] = {alarm_, motion_, image_};
    for (int i = 0; i < 3; ++i) {
      if (seg[i]) cmLib_SharedMemClose(seg[i]);
      if (ids_[i] >= 0) shmctl(ids_[i], IPC_RMID, nullptr);
    }
    unsetenv("CAMERA_IPC_BASE");
  }
  // The index counts 32-bit words, not bytes. The rows below use word 0 for the state of input 1
  // and word 2 for its suppression, and words 19 and 21 for input 2.
  void alarm_word(int index, uint32_t v) {
    __atomic_store_n(static_cast<uint32_t*>(alarm_) + index, v, __ATOMIC_RELAXED);
  }
  // Flags lie 72 bytes apart and the region is zero-based: region 2 writes at byte 144 and is
  // reported as region3.
  void motion_flag(int region, uint32_t v) {
    __atomic_store_n(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(motion_) + region * 72), v, __ATOMIC_RELAXED);
  }
  void advance(int seconds) {
    now_ += int64_t(seconds) * 1000000;
    host_clock_override(now_);
  }
  // Viewers is the number expected to be playing on the session in total, so a second viewer
  // passes 2. Waiting for it matters because a send with no receiver returns an error.
  bool start(Viewer& v, RtspServerSession* s, const char* name = "stream0", int viewers = 1) {
    return play_tcp(v.c, url(name), "application", 4) && wait_playing(s, viewers);
  }
  // Every notification is a well-formed XML document.
  void well_formed(const std::vector<Note>& notes) {
    // Without xmllint on the machine this check is skipped and the test still passes.
    if (system("command -v xmllint >/dev/null 2>&1") != 0) return;
    int i = 0;
    for (const Note& n : notes) {
      std::string path = root_ + "/note" + std::to_string(i++) + ".xml";
      write_file(path, n.xml);
      EXPECT_EQ(system(("xmllint --noout " + path).c_str()), 0) << n.xml;
    }
  }

  // The -1 and null defaults tell TearDown which segments were never made.
  int ids_[3] = {-1, -1, -1};
  void* alarm_ = nullptr;
  void* motion_ = nullptr;
  GlobalSetting* image_ = nullptr;
  int64_t now_ = 0;
};

TEST_F(Metadata, APlayingViewerGetsTheCurrentStatesFirst) {
  RtspServerSession* s = make_session("stream0", true, RTSP_CODEC_PCMA);
  alarm_word(0, 1);
  motion_flag(2, 1);
  Viewer v(port_);
  ASSERT_TRUE(start(v, s));
  ASSERT_EQ(RTPServerSendMetadata(s, 0x1234567890ull, nullptr), 0);
  std::vector<Note> notes = v.take();
  // Input 1 twice, input 2 once, one notification per reported region.
  EXPECT_EQ(summary(notes),
            "Initialized port1=1; Initialized port1=1; Initialized port2=0; Initialized region1=0; "
            "Initialized region3=1; Initialized region4=0; ");
  well_formed(notes);
  ASSERT_FALSE(notes.empty());
  const std::string& x = notes[0].xml;
  // Only the low 32 bits of the 0x1234567890 passed in fit the RTP timestamp.
  EXPECT_EQ(notes[0].timestamp, 0x34567890u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(
      x.rfind(
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><tt:MetadataStream xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
          "<tt:Event><wsnt:NotificationMessage xmlns:tns1=\"http://www.onvif.org/ver10/topics\" xmlns:tnsqx=",
          0),
      0u)
      << x;
  EXPECT_NE(x.find("<wsnt:Topic Dialect=\"http://docs.oasis-open.org/wsn/t-1/TopicExpression/Simple\">"
                   "tns1:Device/tnsqx:IO/Port</wsnt:Topic>"),
            std::string::npos);
  EXPECT_NE(x.find("<wsa5:Address>uri://" + std::string(g_streamer.device_uuid) + "/ProducerReference</wsa5:Address>"),
            std::string::npos);
  EXPECT_NE(x.find("UtcTime=\"2023-11-14T22:13:20Z\""), std::string::npos) << x;
  // The first blank after the topic's end tag must be the one before the UtcTime attribute.
  EXPECT_EQ(x.find(' ', x.find("</wsnt:Topic>")), x.find(" UtcTime")) << "no blanks between elements";
  // Index 4 is region 3, after three port notes and region 1.
  EXPECT_NE(notes[4].xml.find("TopicExpression/Concrete\">tns1:VideoAnalytics/tnsqx:MotionDetection<"),
            std::string::npos);
  EXPECT_NE(notes[4].xml.find("<tt:SimpleItem Name=\"VideoEncoderToken\" Value=\"1\"></tt:SimpleItem>"),
            std::string::npos);
  // Nothing changed: nothing more.
  ASSERT_EQ(RTPServerSendMetadata(s, 0, nullptr), 0);
  EXPECT_EQ(summary(v.take()), "");
}

// Each row changes the stand-in memory (or the clock), calls once and
// expects exactly these notifications; the rows run in order on one viewer.
struct ChangeRow {
  const char* what;
  int alarm_index;  // -1: none
  uint32_t alarm_value;
  int region;  // -1: none
  uint32_t flag;
  int advance;  // seconds before the call
  uint16_t md_enable;
  const char* expect;
};
// State carries over from row to row. Input 1 holds for 5 s: dropping 1 s after activity still
// reports 1, dropping 6 s after reports 0. Region 3 holds for 10 s from its last motion: moving
// again at 8 s restarts the count, so quiet at 16 s (8 s later) gives nothing and 19 s (11 s
// later) gives 0. The suppression words stay set for the remaining rows.
const ChangeRow kChanges[] = {
    {"input 1 goes active", 0, 1, -1, 0, 1, 1, "Changed port1=1; "},
    {"no change", -1, 0, -1, 0, 1, 1, ""},
    {"input 1 inactive within its hold time", 0, 0, -1, 0, 1, 1, "Changed port1=1; "},
    {"input 1 active again", 0, 1, -1, 0, 10, 1, "Changed port1=1; "},
    {"input 1 inactive after its hold time", 0, 0, -1, 0, 6, 1, "Changed port1=0; "},
    {"input 2 goes active", 19, 1, -1, 0, 1, 1, "Changed port2=1; "},
    {"input 2 has no hold time", 19, 0, -1, 0, 0, 1, "Changed port2=0; "},
    {"suppression word of input 1 set", 2, 1, -1, 0, 1, 1, ""},
    {"suppressed change of input 1", 0, 1, -1, 0, 1, 1, ""},
    {"suppression word of input 2 set", 21, 1, -1, 0, 1, 1, ""},
    {"suppressed change of input 2", 19, 1, -1, 0, 1, 1, ""},
    {"region 1 motion", -1, 0, 0, 1, 1, 1, "Changed region1=1; "},
    {"region 2 is not reported", -1, 0, 1, 1, 1, 1, ""},
    {"region 3 motion", -1, 0, 2, 1, 1, 1, "Changed region3=1; "},
    {"region 3 quiet within its hold time", -1, 0, 2, 0, 4, 1, ""},
    {"region 3 moving again within its hold time", -1, 0, 2, 1, 4, 1, ""},
    {"region 3 quiet within the hold time of the last motion", -1, 0, 2, 0, 8, 1, ""},
    {"region 3 quiet after its hold time", -1, 0, -1, 0, 3, 1, "Changed region3=0; "},
    {"motion off: region 4 not reported", -1, 0, 3, 1, 1, 0, ""},
};

TEST_F(Metadata, EveryChangeGivesOneNotification) {
  RtspServerSession* s = make_session("stream0", true, RTSP_CODEC_PCMA);
  Viewer v(port_);
  ASSERT_TRUE(start(v, s));
  ASSERT_EQ(RTPServerSendMetadata(s, 0, nullptr), 0);
  // Takes the six initial states off the connection, so the rows see changes only.
  ASSERT_EQ(v.take().size(), 6u);
  std::vector<Note> all;
  for (const ChangeRow& r : kChanges) {
    // Clock, setting and memory are all in place before the single call that evaluates them.
    advance(r.advance);
    image_->vmd[0].md_enable = r.md_enable;
    if (r.alarm_index >= 0) alarm_word(r.alarm_index, r.alarm_value);
    if (r.region >= 0) motion_flag(r.region, r.flag);
    ASSERT_EQ(RTPServerSendMetadata(s, 0, nullptr), 0);
    std::vector<Note> got = v.take(0.2);
    EXPECT_EQ(summary(got), r.expect) << r.what;
    all.insert(all.end(), got.begin(), got.end());
  }
  well_formed(all);
}

// Two viewers on two streams both learn of one change; a viewer joining a
// session that has one already gets its own current states.
TEST_F(Metadata, EverySessionLearnsOfEveryChange) {
  RtspServerSession* s0 = make_session("stream0", true, RTSP_CODEC_PCMA);
  RtspServerSession* s1 = make_session("stream1", false, 0, true);
  Viewer a(port_), b(port_);
  ASSERT_TRUE(start(a, s0));
  ASSERT_TRUE(start(b, s1, "stream1"));
  ASSERT_EQ(RTPServerSendMetadata(s0, 0, nullptr), 0);
  ASSERT_EQ(RTPServerSendMetadata(s1, 0, nullptr), 0);
  EXPECT_EQ(a.take().size(), 6u);
  EXPECT_EQ(b.take().size(), 6u);
  alarm_word(0, 1);
  motion_flag(0, 1);
  // Each session is called separately, and the call for s0 must not use up the change for s1.
  ASSERT_EQ(RTPServerSendMetadata(s0, 0, nullptr), 0);
  ASSERT_EQ(RTPServerSendMetadata(s1, 0, nullptr), 0);
  EXPECT_EQ(summary(a.take()), "Changed port1=1; Changed region1=1; ");
  EXPECT_EQ(summary(b.take()), "Changed port1=1; Changed region1=1; ");

  Viewer c(port_);
  ASSERT_TRUE(start(c, s0, "stream0", 2));
  ASSERT_EQ(RTPServerSendMetadata(s0, 0, nullptr), 0);
  std::string initial =
      "Initialized port1=1; Initialized port1=1; Initialized port2=0; Initialized region1=1; Initialized region3=0; "
      "Initialized region4=0; ";
  EXPECT_EQ(summary(c.take()), initial);
  EXPECT_EQ(summary(a.take()), initial);  // every playing viewer of the session
  // Only s0 was called since the last take, so the viewer of s1 must see nothing.
  EXPECT_EQ(summary(b.take()), "");
}

TEST_F(Metadata, BadSessionsAndNoReceivers) {
  EXPECT_EQ(RTPServerSendMetadata(nullptr, 0, nullptr), RTSP_ERR_INVALID);
  RtspServerSession* s = make_session("stream0", true, RTSP_CODEC_PCMA);
  // This session has streams but no viewer, which is a different error from having no stream at
  // all.
  EXPECT_EQ(RTPServerSendMetadata(s, 0, nullptr), RTSP_ERR_NO_RECEIVER);
  int err = 0;
  RtspServerSession* empty =
      RTSPServerCreateSession(server_, http_, "stream2", nullptr, 0, 1472, 8192, 0, 0, &err, nullptr, nullptr, 0);
  ASSERT_NE(empty, nullptr);
  sessions_.push_back(empty);
  EXPECT_EQ(RTPServerSendMetadata(empty, 0, nullptr), RTSP_ERR_NO_STREAM);
  RtspServerSession* back =
      RTSPServerCreateSession(server_, http_, "stream999", nullptr, 0, 1472, 8192, 0, 0, &err, nullptr, nullptr, 0);
  ASSERT_NE(back, nullptr);
  sessions_.push_back(back);
  // With a stream added, the refusal below cannot be for want of one, as it was for stream2.
  ASSERT_EQ(RTSPServerAddStream(back, RTSP_CODEC_PCMA, RTSP_MEDIA_AUDIO, 8000, 1, 0, nullptr, 0), 0);
  EXPECT_EQ(RTPServerSendMetadata(back, 0, nullptr), RTSP_ERR_INVALID);
  // The address of a local int was never handed out as a session, so the call has to refuse it
  // without treating that memory as one.
  RtspServerSession* unknown = reinterpret_cast<RtspServerSession*>(&err);
  EXPECT_EQ(RTPServerSendMetadata(unknown, 0, nullptr), RTSP_ERR_INVALID);
}

}  // namespace
