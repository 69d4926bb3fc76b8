// The PTZ layers' channels in process: the unit conversions, and the dome
// query against the scripted box-237 responder on a fake clock. The test
// binary wraps host_sleep_us (the clock advances by each pause, nothing
// sleeps) and msgRecv (polls are counted) at link time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <sys/msg.h>
#include <unistd.h>

#include "DeviceBinding.nsmap"  // the SOAP runtime's namespace table, for the link
#include "dome_responder.h"
#include "kandor_host.h"
#include "onvif_ptz.h"
#include "wsdevd.h"

// Sum of the wrapped pauses since SetUp, in microseconds, so a test can compare elapsed time
// exactly instead of with a tolerance.
std::atomic<int64_t> g_fakeUs{0};
std::atomic<int> g_polls{0};
// Called after a wrapped pause with the fake time that already includes it. SetUp clears it so
// that one test's hook does not run in the next test.
std::function<void(int64_t)> g_onPause;

extern "C" {
// With the linker's wrap option, calls to a symbol go to its __wrap_ name and __real_ reaches the
// original. The part after the prefix is the mangled C++ name, parameter types included, so a
// changed signature of host_sleep_us or msgRecv must be followed here. The extern "C" block keeps
// these names from being mangled a second time.
void __real__Z13host_sleep_usl(int64_t us);
void __wrap__Z13host_sleep_usl(int64_t us) {
  g_fakeUs += us;
  if (g_onPause) g_onPause(g_fakeUs.load());
}
int __real__Z7msgRecvP6MsgBoxPvi(MsgBox* box, void* buffer, int length);
// The count goes up before the real receive runs, so polls that find the box empty are counted
// too.
int __wrap__Z7msgRecvP6MsgBoxPvi(MsgBox* box, void* buffer, int length) {
  ++g_polls;
  return __real__Z7msgRecvP6MsgBoxPvi(box, buffer, length);
}
}

namespace {

class PtzChannel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char dir[] = "/tmp/ptz_channel.XXXXXX";
    // mkdtemp replaces the X's in place, hence the writable array instead of a string literal.
    root_ = mkdtemp(dir);
    setenv("CAMERA_ROOT", root_.c_str(), 1);
    // Gives each test process its own range of 0x1000 keys: pid 5000 leaves 904 (0x388), so the
    // base is 0x36388000. Two processes share a range only when their pids differ by a multiple of
    // 4096.
    setenv("CAMERA_IPC_BASE", std::to_string(0x36000000L + (getpid() % 4096) * 0x1000).c_str(), 1);
    g_onvif.sys_queue = OpenMsgQueue(SYSTEM_QUEUE_KEY);
    // Static, because g_onvif.shm still points at it after this function has returned.
    static GlobalSetting image{};
    g_onvif.shm = &image;
    ASSERT_GE(g_onvif.sys_queue, 0);
    ASSERT_EQ(ovAPI_PtzBoxOpen(), 0);
  }
  static void TearDownTestSuite() {
    // A System V queue outlives the process that made it, so it has to be removed explicitly.
    if (g_onvif.sys_queue >= 0) msgctl(g_onvif.sys_queue, IPC_RMID, nullptr);
    std::system(("rm -rf '" + root_ + "'").c_str());
  }
  void SetUp() override {
    g_fakeUs = 0;
    g_polls = 0;
    g_onPause = nullptr;
  }
  // The system manager's place: wsdevd's messages to it, by their ids as groups.
  static DomeResponder::Source system_side() {
    return [](DomeGroup* g) {
      static thread_local QueueMsgPayload p;
      QueueMsgHeader h{};
      if (RecvQDXMessage(g_onvif.sys_queue, MODULE_SYSTEM, &h, &p) <= 0) return false;
      g->group = g->forwarded = h.id;
      g->kind = h.kind;
      // The payload is kept between calls. Param and data are therefore taken only for the kinds
      // that carry them; otherwise values of an earlier message would show up in this group.
      g->param = h.kind == 0 ? 0 : p.param;
      g->data.assign(reinterpret_cast<const char*>(p.data), h.kind == 2 ? h.length : 0);
      return true;
    };
  }
  static std::string root_;
};
std::string PtzChannel::root_;

}  // namespace

TEST_F(PtzChannel, UnitConversions) {
  struct Row {
    double pan, tilt, zoom;
    int32_t pu, tu, zu;
  };
  // Pan and tilt units run against the axis: pan 1 is 0 and pan -1 is 153599, so the centre is
  // 76799.5, cut to 76799. Tilt and zoom beyond their range are held at its ends: tilt -3 gives
  // 42666 and zoom 2 gives 16383.
  for (const Row& r :
       {Row{0, 0, 1, 76799, 21333, 16383}, Row{-1, -1, 0, 153599, 42666, 0}, Row{1, 1, 0, 0, 0, 0},
        Row{0, 1.5, 0, 76799, 0, 0}, Row{0, -3, 2, 76799, 42666, 16383}, Row{0, 0, -1, 76799, 21333, 0}}) {
    int32_t pu, tu, zu;
    ovAPI_PTZ_ToUnits(r.pan, r.tilt, r.zoom, &pu, &tu, &zu);
    EXPECT_EQ(pu, r.pu) << r.pan;
    EXPECT_EQ(tu, r.tu) << r.tilt;
    EXPECT_EQ(zu, r.zu) << r.zoom;
  }
  double pan, tilt, zoom;
  ovAPI_PTZ_FromUnits(0, 42666, 8191, &pan, &tilt, &zoom);
  EXPECT_EQ(pan, 1.0);
  EXPECT_EQ(tilt, -1.0);
  EXPECT_NEAR(zoom, 8191.0 / 16383.0, 1e-6);
  // Nonsense units from the wire stay finite numbers.
  int32_t pu, tu, zu;
  ovAPI_PTZ_ToUnits(std::nan(""), 0, 0, &pu, &tu, &zu);
  EXPECT_EQ(pu, 0);
  // Pan is not held at 153599 as tilt is held at its end; a huge value saturates at the largest
  // int32_t instead.
  ovAPI_PTZ_ToUnits(-1e300, 0, 0, &pu, &tu, &zu);
  EXPECT_EQ(pu, 2147483647);
}

TEST_F(PtzChannel, QueryWithoutAnswerFailsAfter150PollsWithinTheRelay) {
  DomeResponder dome(system_side(), 30);  // no script: no answer
  ASSERT_TRUE(dome.box_open());
  // An answer that comes too late, after the last poll: dropped with the box.
  g_onPause = [&](int64_t now) {
    // Reached by the pause that follows the last poll: 150 polls in 15,000,000 us make 100,000 us
    // a pause.
    if (now == int64_t{PTZ_BOX_POLLS} * PTZ_BOX_POLL_US) {
      MsgBox late;
      if (msgOpen(&late, PTZ_MSGBOX, PTZ_MSGBOX_SIZE) == 0) {
        msgSend(&late, "x", 1);
        msgClose(&late);
      }
    }
  };
  uint8_t bitmap[30] = {};
  testing::internal::CaptureStderr();
  EXPECT_EQ(ovAPI_PtzBoxQuery(630, 1, nullptr, 0, bitmap, sizeof bitmap), -1);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Failed to receive PTZ mesbox"), std::string::npos) << log;
  EXPECT_EQ(g_polls.load(), 150);
  EXPECT_EQ(g_fakeUs.load(), 15000000) << "15 s: the answer is back before the tunnel's 20-s relay ends";
  MsgBox box;
  ASSERT_EQ(msgOpen(&box, PTZ_MSGBOX, PTZ_MSGBOX_SIZE), 0);
  // An answer left behind would be taken for the reply to the next query.
  EXPECT_EQ(msgCount(&box), 0) << "the box is left empty";
  msgClose(&box);
  // The responder works on its own thread, so its record of the query has to be waited for before
  // it is read.
  ASSERT_TRUE(dome.wait_seen(1));
  const DomeGroup g = dome.seen()[0];
  EXPECT_EQ(g.group, 630u);
  EXPECT_EQ(g.kind, 1u);
  EXPECT_EQ(g.param, 1u);
}

TEST_F(PtzChannel, AnswersAreCutToTheBlockAndWritesCarryTheirBlock) {
  DomeResponder dome(system_side(), 30);
  ASSERT_TRUE(dome.box_open());
  // The responder's thread needs real time to answer.
  g_onPause = [](int64_t) { usleep(5000); };
  dome.answer(630, 10, std::string(40, '\x7f'));
  // Echoes the received block, so the comparison below covers both the way out and the way back.
  dome.script(632, [](const DomeGroup& g) { return std::optional<DomeReply>(DomeReply{{DomePart{26, g.data}}}); });
  uint8_t answer[32];
  // Two bytes more than the 30 offered to the query; the fill pattern shows whether anything was
  // written past the limit.
  std::memset(answer, 0xAA, sizeof answer);
  // Packs 3 into the low 16 bits and 12 above them: 12 * 65536 + 3 = 786435, the param expected
  // below.
  EXPECT_EQ(ovAPI_PtzBoxQuery(630, 3 + 12 * 65536, nullptr, 0, answer, 30), 0);
  EXPECT_EQ(answer[29], 0x7f);
  EXPECT_EQ(answer[30], 0xAA) << "40 bytes answered, 30 taken";
  EXPECT_LT(g_polls.load(), 150);
  const uint8_t home[4] = {1, 9, 100, 1};
  uint8_t back[4] = {};
  EXPECT_EQ(ovAPI_PtzBoxQuery(632, 2, home, sizeof home, back, sizeof back), 0);
  EXPECT_EQ(std::memcmp(back, home, 4), 0);
  ASSERT_TRUE(dome.wait_seen(2));
  const auto seen = dome.seen();
  EXPECT_EQ(seen[0].param, 786435u);
  EXPECT_EQ(seen[1].kind, 2u);
  EXPECT_EQ(seen[1].data, std::string("\x01\x09\x64\x01", 4));
  // Only the dome write ids carry a block.
  EXPECT_EQ(onvifMesg_SendDomeBlock(g_onvif.sys_queue, 604, 2, home, 4), -10);
}

TEST_F(PtzChannel, RecordsAreDroppedWhenTheStreamerIsNotListening) {
  testing::internal::CaptureStderr();
  PtzOnvifRecord r{};
  ptzOnvif_PutI32(r.command, PTZ_ONVIF_CONTINUOUS_MOVE);
  EXPECT_EQ(onvifMesg_SendPtzRecord(&r), -1);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("CANNOT SEND PTZ COMMAND TO SERVER"), std::string::npos) << log;
  size_t connects = 0;
  // Stepping one character past each hit lets the search find the next one. Two hits mean the
  // first attempt and one reconnect.
  for (size_t at = 0; (at = log.find("connect() error", at)) != std::string::npos; ++at) ++connects;
  EXPECT_EQ(connects, 2u) << "one reconnect, no more";
}
