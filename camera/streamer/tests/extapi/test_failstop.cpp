// Fail-stop: an SDK call that fails while a stream starts sets the system
// state to 2 with its texts and parks the thread through the hook, holding
// the command mutex until the hook lets go.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "extapi_camera.h"
#include "qhal.h"

namespace {

using namespace extapi_test;

// Direct calls into the layer stand in for a command's processor.
std::mutex g_stopLock;

class FailStop : public Camera {
 protected:
  FailStop() { budget_ = 1; }
  void start() {
    use_model({1, 9, {{1, 0}, {2, 0}, {3, 0}, {100, 0}}});
    put_stream(0, StreamConfig{1, 1, 1152, 864, 30, 1000000});
    sys_create(1152, 864);
    create_streams();
    ASSERT_EQ(ea_sys(), 5);
  }
};

TEST_F(FailStop, FailedSdkCallParksThroughTheHook) {
  start();
  vchip_FailNextWait(QHALMBOX_EVENT_READ);
  std::string log = send_logged({0, 2, 3, 0, 1152, 864, 0});
  EXPECT_TRUE(contains(log, "[EA]Fatal SysState Error!, lastState:5\n")) << log;
  EXPECT_TRUE(contains(log, "[EA]System pasuse! ret:-1\n")) << log;
  EXPECT_EQ(ea_sys(), 2);
  EXPECT_EQ(parks_.parks, 1);
  // Released by the hook: later commands are refused in the fatal state.
  log = send_logged({0, 2, 3, 0, 1152, 864, 0});
  EXPECT_TRUE(contains(log, "[CMD Vid] Proc, create Err! vpp:0, vidstate:5, sysstate:2\n")) << log;
  log = send_logged({0, 2, 5, 0, 1152, 864, 0});
  EXPECT_TRUE(contains(log, "[CMD Vid] Proc, create Err! vpp:0, vidstate:5, sysstate:2\n")) << log;
  EXPECT_EQ(parks_.parks, 1);
}

// Stopping a stream in the fatal state parks again, with the stop's texts.
TEST_F(FailStop, StopInTheFatalStateParks) {
  start();
  ea_set(EA_ST_SYSTEM, 2);
  CaptureStderr();
  {
    std::lock_guard<std::mutex> lock(g_stopLock);
    ExtApi_StopRecord(0);
  }
  std::string log = GetCapturedStderr();
  EXPECT_TRUE(contains(log, "[EA]Fatal SysState Error!, lastState:2, ret:0\n")) << log;
  EXPECT_TRUE(contains(log, "[EA]System pasuse!\n")) << log;
  EXPECT_EQ(parks_.parks, 1);
}

// While parked the thread keeps the mutex: another thread's command waits
// until the park ends.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool parked = false, release = false;
  static void hook(void* self) {
    auto* g = static_cast<Gate*>(self);
    std::unique_lock<std::mutex> lock(g->m);
    g->parked = true;
    g->cv.notify_all();
    g->cv.wait(lock, [&] { return g->release; });
  }
};

TEST_F(FailStop, ParkedThreadHoldsTheCommandMutex) {
  start();
  Gate gate;
  parkTap_Set(&Gate::hook, &gate);
  vchip_FailNextWait(QHALMBOX_EVENT_READ);
  std::thread parked([] { send({0, 2, 3, 0, 1152, 864, 0}); });
  {
    std::unique_lock<std::mutex> lock(gate.m);
    ASSERT_TRUE(gate.cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate.parked; }));
  }
  std::atomic<bool> done{false};
  std::thread other([&] {
    send({0, 12, 8, 0, 0, 0, 13, 2, Params{0}});
    done = true;
  });
  usleep(200000);
  EXPECT_FALSE(done.load());  // still waiting for the mutex
  {
    std::lock_guard<std::mutex> lock(gate.m);
    gate.release = true;
  }
  gate.cv.notify_all();
  parked.join();
  other.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(g_extapi.state.status_option, 0u);
  parkTap_Set(&ParkCounter::hook, &parks_);
}

TEST_F(FailStop, CodecLoaderFailureParks) {
  start();
  // The hardware layer is already up: a second start cannot load the codec.
  std::string log = send_logged({0, 1, 1, 2, 1152, 864, 0});
  EXPECT_TRUE(contains(log, "Hal QMM Fail!\n")) << log;
  EXPECT_EQ(ea_sys(), 2);
  EXPECT_EQ(parks_.parks, 1);
}

TEST_F(FailStop, UnknownDecoderCodecParks) {
  g_currset.audio.twoway_en = 1;
  start();
  std::string log = send_logged({0, 3, 1, 0, 0, 0, 1, 2, Params{0, 8000, 0, 5, 5, 1}});
  EXPECT_TRUE(contains(log, "[EA]CreateAudio Err, codec:0\n")) << log;
  EXPECT_TRUE(contains(log, "[EA]CreateDec_Audio Err, codec:0\n")) << log;
  EXPECT_TRUE(contains(log, "[EA]Fatal SysState Error!, lastState:5\n")) << log;
  EXPECT_EQ(parks_.parks, 1);
}

}  // namespace
