// The lock rule with the streamer's own appliers: the codec thread's FCB
// appliers (each holding the camera-module lock) and a second thread that
// holds the lock around its own zoom sequence drive one block at once, and
// the simulator never sees a request before the previous one's reply.
#include <atomic>
#include <thread>
#include <unistd.h>

#include "codec_module.h"
#include "default_setting.h"
#include "fcb_internal.h"
#include "module_services.h"
#include "streamer.h"
#include "visca_fixture.h"

namespace {

class FcbLockTest : public ViscaSimTest {
 protected:
  const char* sim_path() const override { return FCBSIM_PATH; }
  const char* sim_name() const override { return "fcbsim"; }
  std::vector<std::string> sim_args() const override { return {"--travel-ms", "50"}; }
  void reset_driver() override {
    if (g_fcb.fd >= 0) close(g_fcb.fd);
    for (int fd : {g_fcb.gpio0, g_fcb.gpio64, g_fcb.gpio66})
      if (fd >= 0) close(fd);
    g_fcb = FcbDriver{};
    vseam::watch([] { return g_fcb.fd; });
  }
};

TEST_F(FcbLockTest, AppliersAndASecondLockHolderTakeTurns) {
  g_streamer.model = ModelParam{};
  g_streamer.model.sensor_type = 4;
  g_streamer.model.sensor_model_number = 3;
  GlobalSetting gs{};
  gs_default_image(&gs);
  {
    CamModuleLockGuard lock;
    ASSERT_GE(ispFCB_Init(), 1);
  }
  sim.mark();
  std::atomic<bool> stop{false};
  std::atomic<int> sequences{0};
  std::thread ptz([&] {
    while (!stop) {
      CamModuleLockGuard lock;
      ispFCB_ZoomTele(2);
      ispFCB_ZoomStop();
      ispFCB_ShowZoomLevel(ispFCB_GetZoomLevel(nullptr) > 0 ? 2 : 1);
      ++sequences;
    }
  });
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(streamerCodec_ApplyImageFCB(&gs.image), 0);
    EXPECT_EQ(streamerCodec_ApplyAeAwbFCB(&gs.aeawb), 0);
    EXPECT_EQ(streamerCodec_SetDayNightFCB(&gs.daynight), 0);
  }
  while (sequences.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop = true;
  ptz.join();
  EXPECT_EQ(sim.ctl("get overlap"), "0");
  // Both sides reached the block.
  size_t zoom_stops = 0, exposure = 0;
  for (const std::string& f : sim.rx()) {
    if (f == "81 01 04 07 00 FF") ++zoom_stops;
    if (f == "81 01 04 39 00 FF") ++exposure;
  }
  EXPECT_GE(zoom_stops, 3u);
  EXPECT_EQ(exposure, 3u);
  EXPECT_EQ(sim.driver_log().find("cannot recv data."), std::string::npos) << sim.driver_log();
}

}  // namespace
