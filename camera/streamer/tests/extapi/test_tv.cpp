// The TV output through class 7 on the virtual chip: the compositor's
// windows for every layout, the timing, running and stopping, and crops that
// follow onto the TV.
#include "codec_sdk_tv.h"
#include "extapi_camera.h"
#include "fake_log.h"
#include "vchip_ext.h"

namespace {

using namespace extapi_test;

// Calls logged by the board fakes since the last look that begin so.
int calls_with(const std::string& prefix) {
  int n = 0;
  // Taking the calls empties the log, so one look serves one prefix: a second count for another
  // prefix misses the calls already taken.
  for (const std::string& c : fake_calls_take()) n += c.rfind(prefix, 0) == 0;
  return n;
}

// Fixture for the class 7 tests. A test calls start() first, then sends create (1), run (3) or
// stop (5). The helpers read windows and parameters back from the chip through the compositor's
// object id, which is 0 until a create has made the compositor.
class Tv : public Camera {
 protected:
  Tv() { budget_ = 1; }
  // Stream 1 is set up in each case. Stream 3 is optional, so that a test can ask for a layout
  // whose stream has no entry.
  void start(bool stream3) {
    use_model({1, 9, {{1, 0}, {2, 1}, {3, 0}, {100, 0}}});
    put_stream(0, StreamConfig{1, 1, 1152, 864, 30, 1000000});
    if (stream3) put_stream(2, StreamConfig{1, 1, 320, 240, 30, 500000});
    sys_create(1152, 864);
    create_streams();
    // Drops the calls logged during set-up, so that later counts cover just the TV commands.
    fake_calls_take();
  }
  uint32_t avoc() { return g_extapi.obj.avoc ? g_extapi.obj.avoc->head.object_id : 0; }
  VChipTvWindow window(int32_t w) {
    VChipTvWindow out{};
    // A failed query marks the test as failed but doesn't end it; the window number in the message
    // tells which one it was.
    EXPECT_EQ(vchip_TvWindow(avoc(), w, &out), 0) << w;
    return out;
  }
  int32_t avoc_param(uint32_t p) {
    // The query's result is not checked. The -1 stays if the chip stores nothing, and no test here
    // expects that value.
    int32_t v = -1;
    vchip_ObjectParam(avoc(), p, &v);
    return v;
  }
  void expect_dst(const VChipTvWindow& w, int x, int y, int ww, int hh) {
    EXPECT_EQ(w.dst_x, x);
    EXPECT_EQ(w.dst_y, y);
    EXPECT_EQ(w.dst_w, ww);
    EXPECT_EQ(w.dst_h, hh);
  }
  void expect_src(const VChipTvWindow& w, int x, int y, int ww, int hh) {
    EXPECT_EQ(w.src_x, x);
    EXPECT_EQ(w.src_y, y);
    EXPECT_EQ(w.src_w, ww);
    EXPECT_EQ(w.src_h, hh);
  }
  ExtApiSysState& st() { return g_extapi.state; }
};

TEST_F(Tv, StreamOneFullScreenOnNtsc) {
  start(true);
  // The first parameter is the layout, the second the resolution class: layout 0 in class 5, which
  // gives 720x480.
  send({0, 7, 1, 0, 0, 0, 0, 2, Params{0, 5}});
  EXPECT_EQ(ea_get(EA_ST_TV), 2);
  EXPECT_EQ(st().tv_class, 5);
  EXPECT_EQ(st().tv_window_count, 2);
  EXPECT_EQ(calls_with("setSAA7121Standard(5)"), 1);
  VChipTvInfo info{};
  ASSERT_EQ(vchip_TvInfo(avoc(), &info), 0);
  EXPECT_EQ(info.windows, 7);
  EXPECT_EQ(info.standard, 5);
  EXPECT_EQ(info.background, 0x108080u);
  EXPECT_EQ(avoc_param(11), 720);
  EXPECT_EQ(avoc_param(12), 480);
  EXPECT_EQ(avoc_param(21), 720);
  EXPECT_EQ(avoc_param(22), 480);
  EXPECT_EQ(avoc_param(19), 0);
  // The same background as above, moved up by one byte: 0x108080 << 8.
  EXPECT_EQ(avoc_param(52), 0x10808000);
  // Before the run the main window covers the screen with a 16x16 source. The stream's own window
  // is looked at after the run.
  VChipTvWindow main = window(st().tv_main_window);
  expect_src(main, 0, 0, 16, 16);
  expect_dst(main, 0, 0, 720, 480);
  EXPECT_EQ(st().tv_window_used[0], 1);
  // The synchroniser takes stream 1's pre-processor.
  VChipObjectInfo sync = info_of(&g_extapi.obj.avsn->head);
  EXPECT_EQ(sync.source, g_extapi.obj.lvpp->head.object_id);
  // Running connects the layout's window to it.
  send({0, 7, 3});
  EXPECT_EQ(ea_get(EA_ST_TV), 4);
  EXPECT_EQ(st().avsync_running, 1);
  // The layout's window takes effect with the run's commit.
  VChipTvWindow w0 = window(st().tv_window[0]);
  expect_src(w0, 0, 0, 1152, 864);
  expect_dst(w0, 0, 0, 720, 480);
  EXPECT_EQ(window(st().tv_window[0]).sync, g_extapi.obj.avsn->head.object_id);
  EXPECT_EQ(info_of(&g_extapi.obj.avoc->head).state, 1);
  // Stopping disconnects, idles the synchroniser and holds the picture.
  send({0, 7, 5});
  EXPECT_EQ(ea_get(EA_ST_TV), 3);
  EXPECT_EQ(st().avsync_running, 0);
  // A sync of 0 means that the window is no longer connected to the synchroniser.
  EXPECT_EQ(window(st().tv_window[0]).sync, 0u);
  EXPECT_EQ(vchip_SyncIdles(g_extapi.obj.avsn->head.object_id), 1);
  EXPECT_EQ(window(st().tv_main_window).hold, 1);
  EXPECT_EQ(ea_sys(), 7);
  EXPECT_EQ(parks_.parks, 0);
}

TEST_F(Tv, ResolutionClassRules) {
  start(false);
  CaptureStderr();
  send({0, 7, 1, 0, 0, 0, 0, 2, Params{0, 7}});
  EXPECT_TRUE(contains(GetCapturedStderr(), "[EA]CreateTv unvalid tv resolution, resol:7\n"));
  VChipTvInfo info{};
  ASSERT_EQ(vchip_TvInfo(avoc(), &info), 0);
  // The unknown class 7 is reported but doesn't end the create: the output is set up as class 5,
  // at 720x480.
  EXPECT_EQ(info.standard, 5);
  EXPECT_EQ(g_extapi.video.tv.w, 720);
  EXPECT_EQ(g_extapi.video.tv.h, 480);
  // With an NTSC output stored, a PAL create does nothing; NTSC again lays out.
  std::vector<uint8_t> before = snapshot();
  send({0, 7, 1, 0, 0, 0, 0, 2, Params{5, 6}});
  // The state is compared as a whole, and the log is searched as well for a call that would switch
  // the encoder's standard.
  EXPECT_TRUE(snapshot() == before);
  EXPECT_EQ(calls_with("setSAA7121Standard(6)"), 0);
  send({0, 7, 1, 0, 0, 0, 0, 2, Params{5, 5}});
  EXPECT_EQ(st().tv_layout, 5);
}

TEST_F(Tv, QuadWithStreamsOneAndThreeFillsTheUpperQuarters) {
  start(true);
  // The crop is sent before any TV output exists. The create has to pick it up from what is stored
  // for stream 3, as the source of the second window shows.
  send({2, 2, 7, 3, 0, 0, 0, 2, Params{100, 60, 800, 450}});  // stream 3's crop
  send({0, 7, 1, 0, 0, 0, 0, 2, Params{4, 5}});
  EXPECT_EQ(avoc_param(19), 1);
  VChipTvWindow a = window(st().tv_window[0]), b = window(st().tv_window[1]);
  expect_src(a, 0, 0, 1152, 864);
  // A quarter is half the screen each way, 720 / 2 by 480 / 2. The second window starts at x 360
  // in the same row.
  expect_dst(a, 0, 0, 360, 240);
  expect_src(b, 100, 60, 800, 450);
  expect_dst(b, 360, 0, 360, 240);
  EXPECT_EQ(st().tv_window_used[0], 1);
  EXPECT_EQ(st().tv_window_used[1], 1);
  EXPECT_EQ(st().tv_window_used[2], 0);
  EXPECT_EQ(a.sync, g_extapi.obj.avsn->head.object_id);
  // Running: a new crop of stream 3 follows onto its window.
  send({0, 7, 3});
  // No TV command follows this crop, so the change on the window comes from the crop command
  // alone.
  send({2, 2, 7, 3, 0, 0, 0, 2, Params{0, 0, 640, 480}});
  b = window(st().tv_window[1]);
  expect_src(b, 0, 0, 640, 480);
  // A create while running stops, lays out again and runs.
  send({0, 7, 1, 0, 0, 0, 0, 2, Params{0, 5}});
  EXPECT_EQ(ea_get(EA_ST_TV), 4);
  EXPECT_EQ(st().tv_layout, 0);
  EXPECT_EQ(avoc_param(19), 0);
}

TEST_F(Tv, LayoutOfAMissingStreamFailsAfterTheSwitch) {
  start(false);
  send({0, 7, 1, 0, 0, 0, 0, 2, Params{2, 5}});
  // The chip has already been switched to the new layout mode when the missing stream is noticed.
  // The TV state stays at 1 and the stored layout at 0, so chip and stored state differ after this
  // failure.
  EXPECT_EQ(avoc_param(19), 1);
  EXPECT_EQ(ea_get(EA_ST_TV), 1);
  EXPECT_EQ(st().tv_layout, 0);
}

TEST_F(Tv, PictureInPictureOfAnXgaStream) {
  start(false);
  send({0, 7, 1, 0, 0, 0, 0, 2, Params{5, 5}});
  VChipTvWindow big = window(st().tv_pip_window[0]), inset = window(st().tv_pip_window[1]);
  expect_src(big, 0, 0, 1152, 864);
  expect_dst(big, 0, 0, 720, 480);
  // The inset shows a 240x180 cut from the middle of the picture: (1152 - 240) / 2 = 456 and (864
  // - 180) / 2 = 342.
  expect_src(inset, 456, (864 - 180) / 2, 240, 180);
  // It lands in the lower right corner at 480, 320, a third of the screen in each direction.
  expect_dst(inset, 720 - 240, 480 - 160, 240, 160);
  EXPECT_EQ(st().tv_window_used[0], 1);
  send({0, 7, 3});
  // Both windows hang on the same synchroniser, as they show the same stream.
  EXPECT_EQ(window(st().tv_pip_window[0]).sync, g_extapi.obj.avsn->head.object_id);
  EXPECT_EQ(window(st().tv_pip_window[1]).sync, g_extapi.obj.avsn->head.object_id);
}

TEST_F(Tv, ForbiddenAndDisabled) {
  start(false);
  st().tv_preview_mode = 0;
  CaptureStderr();
  send({0, 7, 1, 0, 0, 0, 0, 2, Params{0, 5}});
  EXPECT_TRUE(contains(GetCapturedStderr(), "[EA]CreateTv can't run, tvChMode:0, previewMode:0\n"));
  EXPECT_EQ(g_extapi.obj.avoc, nullptr);
  // The preview mode is set back first; otherwise its refusal, which prints a message, would hide
  // the effect of the enable flag.
  st().tv_preview_mode = 1;
  st().tv_enable = 0;
  // A disabled TV is passed over without a message, unlike the forbidden mode, and again no
  // compositor is created.
  EXPECT_EQ(send_logged({0, 7, 1, 0, 0, 0, 0, 2, Params{0, 5}}), "");
  EXPECT_EQ(g_extapi.obj.avoc, nullptr);
}

}  // namespace
