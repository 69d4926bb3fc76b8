// The stream, live-view window, live, viewer, webcast and audio pages:
// byte-exact against the shared image, their notices and groups.
#include <cmath>
#include <fstream>
#include <random>

#include "kandor_model_tables.h"
#include "kandor_web.h"
#include "web_test_env.h"

namespace {

// Reads 4 bytes at a byte offset of the shared image, so a field that moved in the record fails
// the checks. memcpy makes no demand on alignment.
uint32_t word(size_t offset) {
  uint32_t w;
  std::memcpy(&w, reinterpret_cast<const uint8_t*>(g_shmset) + offset, 4);
  return w;
}
int32_t sword(size_t offset) { return static_cast<int32_t>(word(offset)); }
float fword(size_t offset) {
  float f;
  std::memcpy(&f, reinterpret_cast<const uint8_t*>(g_shmset) + offset, 4);
  return f;
}
std::string bytes_at(const void* base, size_t offset, size_t n) {
  return std::string(static_cast<const char*>(base) + offset, n);
}
bool has(const std::string& reply, const std::string& item) { return reply.find(item) != std::string::npos; }

void write_root_file(const std::string& fixed, const std::string& text) {
  const std::string path = web_env().root + fixed;
  std::string dir = path.substr(0, path.rfind('/'));
  std::string cmd = "mkdir -p '" + dir + "'";
  // ASSERT returns from the function it stands in, which therefore has to be void. A failed mkdir
  // ends only this helper, and the calling test goes on.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // The unnamed stream is closed at the end of the statement, so the file is complete before the
  // next request can read it.
  std::ofstream(path) << text;
}
void remove_root_file(const std::string& fixed) { std::remove((web_env().root + fixed).c_str()); }

// The default camera with its codec running; model: the model file's text.
void reset(const std::string& model = "") {
  gs_default_image(g_shmset);
  // Both copies must start out equal. With only the shared image reset, a GET answered from the
  // process copy would show values of the previous case.
  std::memcpy(&g_currset, g_shmset, sizeof(GlobalSetting));
  if (model.empty())
    remove_root_file("/etc/model.conf");
  else
    write_root_file("/etc/model.conf", model);
  // This file marks the e-focus time as run out. It is removed and the codec started so that each
  // test begins from the same lock state: a stopped codec, or an e-focus still running, makes the
  // stream and audio pages refuse changes.
  remove_root_file("/mnt/user/conf.d/efocus_expired");
  SetCodecStatus(1);
  g_allStreamsDirty = 0;
  web_env().drain();
}

// Empties the private queue as it reads, so a bare call discards what earlier requests sent and
// the next count starts at zero.
std::vector<std::pair<uint32_t, uint32_t>> notices() {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  Msg m;
  while (take(web_env().priv_queue, MODULE_WEB, &m)) out.push_back({m.h.id, m.h.kind ? m.p->param : 0});
  return out;
}

// A request through the server's path: the request, then its notice step.
CgiCall serve(const std::string& text) {
  static int result = 0;
  CgiCall c = cgi_call(text, result);
  result = c.result;
  if (c.page_id != -1 && c.page_id != 1) webCGI_AfterChange(web_env().priv_queue, c.page_id, c.result);
  return c;
}

// Goes around serve, so the result kept there stays as it is and no notice step runs.
std::string get(const std::string& page) { return cgi_call("GET:" + page).reply; }

// The stream blocks are 1128 bytes apart: 340 + 1128 = 1468, and so on to 3724. The live-view
// window lies 92 bytes into its stream's block, so 1560 is stream 2's. In the checks below, + 8 is
// the width, + 12 the height, + 28 the rate cap, + 32 the frame rate and + 36 the rate.
constexpr size_t kStream[4] = {340, 1468, 2596, 3724};

// ---- the walk of every page ------------------------------------------------------
TEST(WebVideoWalk, EveryPageKeepsItsWalk) {
  // Where a prefix is enough, gop_struct has to be tried before gop, which would otherwise take
  // it. In "quality_=60" the underscore passes for the separator and "=60" is no number, so 50
  // stays. On the pages that stop at a refusal, the roi_x, stream or en after the bad value is not
  // stored.
  struct Case {
    const char* what;
    std::string request;
    int page_id;    // -1 refused
    size_t offset;  // a word of the shared image after it
    int32_t value;
  } const cases[] = {
      // Stream pages: prefix, value one character after the key, a bad value goes on.
      {"prefix, any separator", "SET:H264_CH1:fpsX12", 30, kStream[0] + 32, 12},
      {"bad value, walk goes on", "SET:H264_CH3:fps=99&quality=40", 32, kStream[2] + 52, 40},
      {"gop_struct before gop", "SET:H264_CH4:gop_struct=3", 33, kStream[3] + 44, 15},
      {"gop_struct stored", "SET:H264_CH4:gop_struct=3", 33, kStream[3] + 48, 3},
      {"MJPEG prefix", "SET:MJPEG_CH2:qualityX60", 31, kStream[1] + 52, 60},
      {"the character after the key is skipped", "SET:MJPEG_CH2:quality_=60", 31, kStream[1] + 52, 50},
      // LiveROI: exact key length before "=", a refused value ends the request.
      {"ROI longer key", "SET:LiveROI_CH2:roi_xx=400", 5, 1560, 0},
      {"ROI refused stops", "SET:LiveROI_CH3:roi_zoom=99&roi_x=400", -1, 2688, 0},
      {"ROI exact", "SET:LiveROI_CH4:roi_x=400", 7, 3816, 400},
      // Live: "=" right after the key.
      {"Live stream2=", "SET:Live:stream2=3", 9, 280, 1},
      {"Live no =", "SET:Live:stream", 9, 280, 1},
      {"Live exact", "SET:Live:stream=3", 9, 280, 3},
      {"Live refused stops", "SET:Live:source=9&stream=2", -1, 280, 1},
      // Audio: exact key length; a key without "=" takes an empty value.
      {"Audio enX=1", "SET:Audio:enX=1", 35, 4852, 0},
      {"Audio en=1", "SET:Audio:en=1", 35, 4852, 1},
      {"Audio refused stops", "SET:Audio:sr=1&en=1", -1, 4852, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets a fresh image, so where nothing was stored the expected value is the default.
    reset();
    const CgiCall r = cgi_call(c.request);
    EXPECT_EQ(r.page_id, c.page_id);
    EXPECT_EQ(sword(c.offset), c.value);
  }
  reset();
  ASSERT_EQ(cgi_call("SET:Audio:en=1").page_id, 35);
  // The en=1 just before makes sure that the 0 checked below comes from this request and not from
  // the default.
  EXPECT_EQ(cgi_call("SET:Audio:en").page_id, 35);
  EXPECT_EQ(word(4852), 0u) << "a key without a value reads as 0";
}

// ---- stream pages ------------------------------------------------------------------
TEST(WebVideoStreams, EdgeCasesByteExact) {
  reset();
  // All rows run on one image, each on what the rows before it left. br=102 stores 102 * 1024 =
  // 104448, and the refused 6145 in the next row leaves that number. The cap is kept the same way:
  // fps=5 gives 1000 * 1024 = 1024000, shown as maxbr=1000.
  struct Case {
    const char* request;
    size_t offset;
    uint32_t value;
    const char* reply_page;
    const char* reply_item;  // in the next GET
  } const cases[] = {
      {"SET:H264_CH1:br=102", kStream[0] + 36, 104448, "H264_CH1", "&br=102&"},
      {"SET:H264_CH1:br=6145", kStream[0] + 36, 104448, "H264_CH1", "res=400"},
      {"SET:H264_CH1:en=0&fps=15", kStream[0] + 32, 15, "H264_CH1", "res=400&en=1&"},
      {"SET:H264_CH1:fps=15&gop=100", kStream[0] + 44, 30, "H264_CH1", "res=200"},
      {"SET:H264_CH1:fps=5", kStream[0] + 28, 1024000, "H264_CH1", "&maxbr=1000&"},
      {"SET:H264_CH3:size=1280x960", kStream[2] + 8, 640, "H264_CH3", "res=400"},
      {"SET:H264_CH3:size=720x480", kStream[2] + 12, 480, "H264_CH3", "&size=720x480&"},
      {"SET:H264_CH4:pf=high&rc=cbr", kStream[3] + 56, 2, "H264_CH4", "&rc=cbr&"},
      {"SET:H264_CH4:rc=xyz", kStream[3] + 40, 0, "H264_CH4", "res=400"},
      {"SET:MJPEG_CH2:quality=20&t_location=-1", kStream[1] + 52, 20, "MJPEG_CH2", "res=400"},
      {"SET:MJPEG_CH2:br=300", kStream[1] + 36, 1024000, "MJPEG_CH2", "&codec=MJPEG&"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // A bad value on a stream page does not refuse the request: good values beside it are stored,
    // the page id comes back, and only the next GET says res=400. The window, live and audio pages
    // return -1 for a bad value.
    EXPECT_NE(serve(c.request).page_id, -1);
    EXPECT_EQ(word(c.offset), c.value);
    const std::string reply = get(c.reply_page);
    EXPECT_TRUE(has(reply, c.reply_item)) << reply;
  }
  EXPECT_EQ(word(kStream[0] + 4), 1u) << "stream 1 stays on";
  // A 25-character overlay text leaves 20 bytes; a shorter one is zero-padded.
  serve("SET:H264_CH3:t_content=ABCDEFGHIJKLMNOPQRSTUVWXY");
  // The text starts at + 68 and may fill all 20 bytes up to + 88. It then has no terminator, so
  // whoever reads it must stop at 20 bytes.
  EXPECT_EQ(bytes_at(g_shmset, kStream[2] + 68, 20), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(word(kStream[2] + 88), 0u) << "the field after it";
  EXPECT_TRUE(has(get("H264_CH3"), "&t_content=ABCDEFGHIJKLMNOPQRST&t_location="));
  serve("SET:H264_CH3:t_content=Hi");
  // The zeros also wipe out what the longer text had left behind the two letters.
  EXPECT_EQ(bytes_at(g_shmset, kStream[2] + 68, 20), std::string("Hi") + std::string(18, '\0'));
  // H264_CH4 answers pf twice: the number, then the text.
  const std::string ch4 = get("H264_CH4");
  EXPECT_TRUE(has(ch4, "&total_strm=4&pf=2&size=")) << ch4;
  EXPECT_TRUE(has(ch4, "&t_timer=0&pf=high&BUYER=")) << ch4;
  // Every notice names its stream.
  for (const auto& n : notices()) EXPECT_EQ(n.first, 511u);
}

TEST(WebVideoStreams, RepliesInPageOrder) {
  reset();
  // The whole reply is compared, so the order of the keys counts as much as their values.
  EXPECT_EQ(get("H264_CH1"),
            "res=200&en=1&resrc_1080p=1&resrc_uxga=0&resrc_sxga=1&resrc_960p=1&resrc_xgaplus=1&resrc_720p=1"
            "&resrc_576p=1&resrc_480p=1&resrc_vga=1&resrc_cif288=1&resrc_cif240=1&resrc_qvga=1&input_mode=1920x1080"
            "&total_ch=1&total_strm=4&size=1920x1080&rc=vbr&br=4000&maxbr=4000&fps=30&maxfps_crop=30&maxfps_scale=30"
            "&maxfps=30&quality=35&gop=30&gop_struct=0&pf=main&t_enable=0&t_content=&t_location=0&t_timer=0&BUYER=");
  // Stream 2 is scaled from the 1080-line picture: 15 frames/s at most; its sizes end at 1280x720.
  EXPECT_EQ(get("MJPEG_CH2"),
            "res=200&en=1&mode=1&resrc_sxga=0&resrc_xgaplus=0&resrc_720p=1&resrc_576p=1&resrc_480p=1&resrc_vga=1"
            "&resrc_cif288=1&resrc_cif240=1&resrc_qvga=1&input_mode=1920x1080&total_ch=1&total_strm=4&codec=MJPEG"
            "&size=640x480&quality=50&fps=15&maxfps_crop=30&maxfps_scale=15&maxfps=15&t_enable=0&t_content="
            "&t_location=0&t_timer=0");
  EXPECT_TRUE(has(get("H264_CH3"), "&maxfps=15&quality=35&gop=15&gop_struct=0&t_enable=0"));
  // On the dome block stream 1 reports the TV standard.
  reset("sensor_type=2\n");
  EXPECT_EQ(get("H264_CH1").substr(0, 25), "res=200&en=1&tv_mode=ntsc");
  // A model no table row names: no resolution keys.
  reset("model_name=OTHER-1\n");
  EXPECT_TRUE(has(get("H264_CH3"), "&mode=1&input_mode=1920x1080&"));
}

TEST(WebVideoStreams, MainStreamSizeResizesAllStreams) {
  reset();
  serve("SET:H264_CH1:size=1280x720");
  const auto n = notices();
  ASSERT_EQ(n.size(), 1u);
  // With param 16, group 24 carries the blocks of all four streams: 4 * 1128 = 4512 bytes from 340
  // on.
  EXPECT_EQ(n[0], (std::pair<uint32_t, uint32_t>{511, 16})) << "the bare sensor re-sends every stream";
  uint32_t param = 16;
  ASSERT_GE(webMesg_SendSettingGroup(web_env().sys_queue, 24, &param), 0);
  Msg g;
  ASSERT_TRUE(take(web_env().sys_queue, MODULE_SYSTEM, &g));
  EXPECT_EQ(g.h.id, 24u);
  EXPECT_EQ(g.data(), bytes_at(g_shmset, 340, 4512));
  EXPECT_EQ(word(kStream[0] + 8), 1280u);
  // Scaled sub-streams now show the whole 1280x720 picture.
  for (size_t block : {1560u, 2688u, 3816u}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(sword(block), 0);
    EXPECT_EQ(sword(block + 8), 1280);
    EXPECT_EQ(sword(block + 12), 720);
  }
  // The cap rises from 4000 * 1024 to 6000 * 1024, although the picture became smaller.
  EXPECT_EQ(word(kStream[0] + 28), 6144000u) << "the cap of 1280x720";
  // Stream 1 to 640x480: the sub-streams take their bounds, streams 2-4 at most stream 1's rate.
  serve("SET:H264_CH3:size=1280x720&fps=30");
  serve("SET:H264_CH1:size=640x480&fps=10");
  EXPECT_EQ(word(kStream[2] + 8), 640u);
  EXPECT_EQ(word(kStream[2] + 12), 480u);
  for (int i = 1; i < 4; ++i) EXPECT_LE(word(kStream[i] + 32), 10u) << i;
  // Stream 3 stood at 1280x720 when this SET came. Its size is cut to 640x480, but its cap is
  // still the one for the size it had.
  EXPECT_EQ(word(kStream[2] + 28), 6144000u) << "the cap of the size before the bound";
  notices();
}

TEST(WebVideoStreams, SizesWithoutAnIndexKeepRatesAndBoundsAreListedSizes) {
  // A sub-stream over its bound in one direction takes the bound's own size.
  reset();
  // 1152x864 is narrower than the bound of 1280x720 but taller. Cutting the height alone would
  // leave 1152x720, so both sides are replaced and the width grows.
  g_shmset->stream[2].width = 1152;
  g_shmset->stream[2].height = 864;
  serve("SET:H264_CH1:size=1280x720");
  EXPECT_EQ(word(kStream[2] + 8), 1280u);
  EXPECT_EQ(word(kStream[2] + 12), 720u);
  // Stream 1 at 1024x768: no cap and no bound known; rates and sizes stay.
  reset();
  serve("SET:H264_CH3:size=720x480");
  ASSERT_NE(serve("SET:H264_CH1:size=1024x768").page_id, -1);
  EXPECT_EQ(word(kStream[0] + 8), 1024u);
  EXPECT_EQ(word(kStream[0] + 36), 4096000u);
  EXPECT_EQ(word(kStream[0] + 28), 4096000u);
  EXPECT_EQ(word(kStream[1] + 8), 640u);
  EXPECT_EQ(word(kStream[2] + 8), 720u);
  EXPECT_EQ(word(kStream[2] + 12), 480u);
  // A new rate is still taken at this size; 2000 lies under the old cap of 4000 * 1024, which was
  // kept.
  EXPECT_NE(serve("SET:H264_CH1:br=2000").page_id, -1);
  EXPECT_EQ(word(kStream[0] + 36), 2000u * 1024);
  // Without a bound from the platform a sub-stream size cannot be checked.
  EXPECT_EQ(serve("SET:H264_CH3:size=320x240").page_id, 32);
  EXPECT_TRUE(has(get("H264_CH3"), "res=400"));
  EXPECT_EQ(word(kStream[2] + 8), 720u);
  notices();
}

TEST(WebVideoStreams, LockedWhileTheCodecIsStoppedOrTheEFocusRuns) {
  // The first pass stops the codec; the second turns the e-focus on while its time is running.
  // Either is enough to lock the pages. The state of the second pass is still in place after the
  // loop, where the marker file alone opens the pages again.
  for (int lock = 0; lock < 2; ++lock) {
    SCOPED_TRACE(lock);
    reset();
    if (lock == 0)
      SetCodecStatus(0);
    else
      g_shmset->liveview.tv_efocus = 1;
    const std::string before = bytes_at(g_shmset, 0, sizeof(GlobalSetting));
    for (const char* page : {"H264_CH1", "MJPEG_CH2", "H264_CH3", "H264_CH4", "Audio"}) {
      SCOPED_TRACE(page);
      // Each of the pages knows at least one of the two keys, fps for the stream pages and en for
      // Audio, so the request is not simply one without a usable parameter.
      EXPECT_EQ(serve(std::string("SET:") + page + ":fps=10&en=1").page_id, -1);
      EXPECT_EQ(get(page).substr(0, 7), "res=503");
    }
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(bytes_at(g_shmset, 0, sizeof(GlobalSetting)), before);
  }
  // Once the e-focus time has run out the pages take changes again.
  write_root_file("/mnt/user/conf.d/efocus_expired", "1\n");
  EXPECT_EQ(serve("SET:H264_CH3:fps=10").page_id, 32);
  notices();
}

// ---- live-view window pages -----------------------------------------------------------
TEST(WebVideoRoi, EdgeCases) {
  // The least width is half the stream's, 640 / 2 = 320, so 3 becomes 320 and x stops at 1920 -
  // 320 = 1600. Odd values go to the even number nearer zero: 101 to 100, -5 to -4. Recentring
  // puts a 640x480 window at (1920 - 640) / 2 = 640 and (1080 - 480) / 2 = 300.
  struct Case {
    const char* what;
    std::string request;
    int page_id;
    int32_t x, y, w, h;  // stream 2's stored window afterwards
    // What roi_move holds afterwards: the move itself, or a command word when the zoom level or
    // zoom enable was set. It stays empty when only the window changed or the request was refused.
    const char* command;
  } const cases[] = {
      {"x rounds toward zero", "roi_x=101", 5, 100, 0, 1920, 1080, ""},
      {"negative x", "roi_x=-5", 5, -4, 0, 1920, 1080, ""},
      {"right bound", "roi_x=1800", 5, 1600, 0, 1920, 1080, ""},
      {"width at least half", "roi_width=3", 5, 0, 0, 320, 1080, ""},
      {"width even", "roi_width=801", 5, 0, 0, 800, 1080, ""},
      {"move", "roi_move=telemax", 5, 0, 0, 1920, 1080, "telemax"},
      {"unknown move", "roi_move=pan", -1, 0, 0, 1920, 1080, ""},
      {"zoom", "roi_zoom=5", 5, 0, 0, 1920, 1080, "zoomlevel"},
      {"zoom over 16", "roi_zoom=17", -1, 0, 0, 1920, 1080, ""},
      {"preset and save", "roi_preset=2&roi_presetsave=3", -1, 0, 0, 1920, 1080, ""},
      {"empty preset", "roi_preset=2", -1, 0, 0, 1920, 1080, ""},
      {"zoom enable recentres", "roi_zoom_enable=0", 5, 640, 300, 640, 480, "zoomenable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    const CgiCall r = cgi_call("SET:LiveROI_CH2:" + c.request);
    EXPECT_EQ(r.page_id, c.page_id);
    const RoiBlock& b = g_shmset->stream[1].roi;
    EXPECT_EQ(b.roi_x, c.x);
    EXPECT_EQ(b.roi_y, c.y);
    EXPECT_EQ(b.roi_width, c.w);
    EXPECT_EQ(b.roi_height, c.h);
    EXPECT_STREQ(b.roi_move, c.command);
    EXPECT_EQ(get("LiveROI_CH2").substr(0, 7), c.page_id == -1 ? "res=400" : "res=200");
  }
  // Crop mode keeps the window's size: a size change moves nothing, a move alone moves.
  reset();
  g_shmset->stream[1].roi = RoiBlock{};
  g_shmset->stream[1].roi.roi_x = 640;
  g_shmset->stream[1].roi.roi_y = 300;
  g_shmset->stream[1].roi.roi_width = 640;
  g_shmset->stream[1].roi.roi_height = 480;
  EXPECT_EQ(cgi_call("SET:LiveROI_CH2:roi_x=100&roi_width=800").page_id, 5);
  EXPECT_EQ(g_shmset->stream[1].roi.roi_x, 640);
  EXPECT_EQ(g_shmset->stream[1].roi.roi_width, 640);
  EXPECT_EQ(cgi_call("SET:LiveROI_CH2:roi_x=100").page_id, 5);
  EXPECT_EQ(g_shmset->stream[1].roi.roi_x, 100);
  // Save, move away, recall: the window comes back with its zoom level.
  EXPECT_EQ(cgi_call("SET:LiveROI_CH2:roi_presetsave=2").page_id, 5);
  // The presets start 36 bytes into the window block. A group takes 100 bytes and a preset 20, so
  // this one lies at 1560 + 36 + 100 + 20 = 1716, with its x first.
  EXPECT_EQ(sword(1560 + 36 + 100 * 1 + 20), 100) << "group 1 (1920x1080), preset 2";
  cgi_call("SET:LiveROI_CH2:roi_x=200");
  // The move to 200 just before makes the recall visible. The zoom given in the same request gives
  // way to the preset.
  EXPECT_EQ(cgi_call("SET:LiveROI_CH2:roi_preset=2&roi_zoom=5").page_id, 5);
  EXPECT_EQ(g_shmset->stream[1].roi.roi_x, 100);
  EXPECT_EQ(g_shmset->stream[1].roi.roi_zoom,
            getROIArea(&g_currset.stream[1].roi.roi_x, &g_currset.stream[1].roi.roi_y,
                       &g_currset.stream[1].roi.roi_width, &g_currset.stream[1].roi.roi_height, 1920, 1080, 640, 480))
      << "the level of the window, not the request's 5";
  EXPECT_EQ(get("LiveROI_CH2"), "res=200&roi_ch=2&roi_x=100&roi_y=300&roi_zoom_enable=0&roi_zoom=" +
                                    std::to_string(g_shmset->stream[1].roi.roi_zoom) +
                                    "&roi_width=640&roi_height=480&rtsp_port=554&http_port=80&roi_preseten=1");
  // Stream 1 without a size class: every SET refused.
  reset();
  // The stream page accepts 1024x768, but the window pages have no class for it. The size is
  // written straight into the image here.
  g_shmset->stream[0].width = 1024;
  g_shmset->stream[0].height = 768;
  for (const char* page : {"LiveROI_CH2", "LiveROI_CH3", "LiveROI_CH4"}) {
    EXPECT_EQ(cgi_call(std::string("SET:") + page + ":roi_x=0").page_id, -1) << page;
    EXPECT_EQ(get(page).substr(0, 7), "res=400");
  }
  // Stream 1 at 352x288 (class 10): no preset slot; nothing past the block is touched.
  reset();
  g_shmset->stream[0].width = 352;
  g_shmset->stream[0].height = 288;
  // A slot for class 10 would begin at 1560 + 36 + 10 * 100 = 2596, the first byte of stream 3's
  // block. That whole block is therefore compared, in the shared image and in the process copy.
  const std::string next = bytes_at(g_shmset, 2596, 1128);
  for (const char* req : {"roi_preset=1", "roi_presetsave=1"}) {
    EXPECT_EQ(cgi_call(std::string("SET:LiveROI_CH2:") + req).page_id, -1) << req;
    EXPECT_EQ(bytes_at(g_shmset, 2596, 1128), next);
    EXPECT_EQ(bytes_at(&g_currset, 2596, 1128), next);
  }
  // roi_preseten: 0 only at 320x240 on CH3 and CH4.
  reset();
  // The size is changed in the process copy alone, which is where the GET of these pages takes it
  // from.
  g_currset.stream[0].width = 320;
  g_currset.stream[0].height = 240;
  EXPECT_TRUE(has(get("LiveROI_CH2"), "&roi_preseten=1"));
  EXPECT_TRUE(has(get("LiveROI_CH3"), "&roi_preseten=0"));
  EXPECT_TRUE(has(get("LiveROI_CH4"), "&roi_preseten=0"));
}

// ---- live, viewer, webcast -------------------------------------------------------------
TEST(WebVideoLive, ValuesNoticesAndReplies) {
  reset();
  // tv_source is stored one lower than it is sent: 6 is kept as 5 and shown as 6 again. The rows
  // share one image, so the refused rows before the first accepted value find the default still in
  // place.
  struct Case {
    const char* request;
    int page_id;
    size_t offset;
    uint32_t value;
  } const cases[] = {
      {"tv_source=5", -1, 304, 0},      {"tv_source=7", -1, 304, 0},      {"tv_source=6", 9, 304, 5},
      {"tv_seq_source=3", -1, 308, 0},  {"tv_seq_source=30", 9, 308, 30}, {"tv_seq_t4=2", -1, 328, 10},
      {"tv_seq_t4=3600", 9, 328, 3600}, {"tv_efocus_t=61", -1, 336, 10},  {"df_en=0", 9, 272, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(serve(std::string("SET:Live:") + c.request).page_id, c.page_id);
    EXPECT_EQ(word(c.offset), c.value);
  }
  EXPECT_TRUE(has(get("Live"), "&tv_source=6&tv_seq_source=30&"));
  EXPECT_EQ(serve("SET:Live:viewsize=352x240").page_id, -1);
  EXPECT_EQ(serve("SET:Live:viewsize=352x244").page_id, 9);
  EXPECT_EQ(bytes_at(g_shmset, 284, 16), std::string("352x244") + std::string(9, '\0'));
  // The size is compared as a whole: this text begins with the accepted 352x244 and is refused all
  // the same.
  EXPECT_EQ(serve("SET:Live:viewsize=352x2440").page_id, -1);
  notices();
  // NTSC -> PAL: notice 513 with 16, group 27 with the 68 bytes.
  serve("SET:Live:tv_mode=pal");
  auto n = notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0], (std::pair<uint32_t, uint32_t>{513, 16}));
  uint32_t param = 16;
  ASSERT_GE(webMesg_SendSettingGroup(web_env().sys_queue, 27, &param), 0);
  Msg g;
  ASSERT_TRUE(take(web_env().sys_queue, MODULE_SYSTEM, &g));
  // The section ends where stream 1's block begins, 272 + 68 = 340.
  EXPECT_EQ(g.data(), bytes_at(g_shmset, 272, 68));
  EXPECT_EQ(word(300), 1u);
  // The dome and FCB blocks keep their standard; their reply has no e-focus keys.
  for (const char* model : {"sensor_type=2\n", "sensor_type=4\n"}) {
    SCOPED_TRACE(model);
    reset(model);
    // The request counts as served and returns its page id, but the word stays 0. The id alone
    // does not show that the value was passed over.
    EXPECT_EQ(serve("SET:Live:tv_mode=secam").page_id, 9);
    EXPECT_EQ(word(300), 0u);
    EXPECT_FALSE(has(get("Live"), "tv_efocus"));
  }
  // Bare sensor: switching the e-focus needs the codec; on and running locks the page.
  reset();
  // The order of the steps matters. With the codec stopped the e-focus cannot be switched on; once
  // it is on, it locks the page even for the unrelated df_en, until the marker file exists.
  SetCodecStatus(0);
  EXPECT_EQ(serve("SET:Live:tv_efocus=1").page_id, -1);
  EXPECT_EQ(get("Live").substr(0, 7), "res=503");
  SetCodecStatus(1);
  EXPECT_EQ(serve("SET:Live:tv_efocus=1").page_id, 9);
  EXPECT_EQ(serve("SET:Live:df_en=0").page_id, -1) << "e-focus on and its time running";
  write_root_file("/mnt/user/conf.d/efocus_expired", "1\n");
  EXPECT_EQ(serve("SET:Live:df_en=0").page_id, 9);
  notices();
}

TEST(WebVideoLive, ViewerAndWebcast) {
  reset();
  // This reply begins with its first key and has no result item, unlike the Live page's.
  EXPECT_EQ(get("LiveActiveX"),
            "ch2_en=1&ch3_en=0&ch4_en=0&ch1_img_x=1920&ch1_img_y=1080&ch2_img_x=640&ch2_img_y=480&ch3_img_x=640"
            "&ch3_img_y=480&ch4_img_x=320&ch4_img_y=240&df_en=1&stream=1&source=1&viewsize=1280x720&rtsp_port=554"
            "&http_port=80&ptz1_enable=0");
  reset("ptz=1\n");
  EXPECT_TRUE(has(get("LiveActiveX"), "&ptz1_enable=1"));
  EXPECT_EQ(cgi_call("SET:LiveActiveX:ch2_en=0").page_id, 4);
  EXPECT_EQ(word(kStream[1] + 4), 1u) << "the viewer page changes nothing";
  EXPECT_TRUE(notices().empty());
  write_root_file("/mnt/user/conf.d/secure", "enable=0\n");
  // anonymous is the reverse of enable in the file. The expected address is asked of the same
  // machine, so the check does not depend on where the test runs.
  EXPECT_EQ(get("WebCast"), std::string("res=200&net_ip=") + get_my_ip("eth0") + "&anonymous=1");
  write_root_file("/mnt/user/conf.d/secure", "enable=1\n");
  EXPECT_TRUE(has(get("WebCast"), "&anonymous=0"));
}

// ---- audio ---------------------------------------------------------------------------------
TEST(WebVideoAudio, ValuesByteExact) {
  reset();
  // The word at 4868 holds the index of the gain and the one at 4876 the gain itself. 5.25 has an
  // exact binary form, so the float can be compared directly. The 5.2 below is not a listed step
  // and is refused.
  EXPECT_EQ(serve("SET:Audio:in_gain=5.25").page_id, 35);
  EXPECT_EQ(sword(4868), 6);
  EXPECT_EQ(fword(4876), 5.25f);
  EXPECT_EQ(serve("SET:Audio:in_gain=5.2").page_id, -1);
  EXPECT_EQ(get("Audio").substr(0, 7), "res=400");
  EXPECT_EQ(serve("SET:Audio:out_gain=-18.1").page_id, 35);
  EXPECT_EQ(sword(4872), 1);
  // Muting sets the index to 0, while the gain of 10.5 is stored beside it and still shown by the
  // GET.
  EXPECT_EQ(serve("SET:Audio:in_mute=1&in_gain=10.5").page_id, 35);
  EXPECT_EQ(sword(4868), 0);
  EXPECT_EQ(fword(4876), 10.5f);
  std::string reply = get("Audio");
  EXPECT_TRUE(has(reply, "&in_gain=10.50&") && has(reply, "&in_mute=1&")) << reply;
  for (const char* bad : {"codec=g726", "sr=44100", "codec=G711", "out_gain=1"}) {
    EXPECT_EQ(serve(std::string("SET:Audio:") + bad).page_id, -1) << bad;
  }
  // Refused values are tested before anything is stored.
  EXPECT_EQ(serve("SET:Audio:en=5").page_id, -1);
  reply = get("Audio");
  EXPECT_EQ(reply.substr(0, 12), "res=400&en=0") << reply;
  // Cleared by hand, so that the check after the refusal sees only what this request did to the
  // flag.
  g_allStreamsDirty = 0;
  EXPECT_EQ(serve("SET:Audio:twoway_en=2").page_id, -1);
  EXPECT_EQ(g_allStreamsDirty.load(), 0u);
  notices();
  // A codec change re-sends every stream: notice 512 with 16, then group 26 with the section.
  EXPECT_EQ(serve("SET:Audio:en=1&codec=G711A&sr=8000").page_id, 35);
  auto n = notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0], (std::pair<uint32_t, uint32_t>{512, 16}));
  EXPECT_EQ(word(4856), 6u);
  // A change of sr alone gives a different param, without the 16 that a codec change sends.
  EXPECT_EQ(serve("SET:Audio:sr=48000").page_id, 35);
  n = notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0], (std::pair<uint32_t, uint32_t>{512, 0x20000004}));
  EXPECT_EQ(get("Audio"),
            "res=200&en=1&codec=G711A&sr=48000&in_gain=10.50&out_gain=-18.1&in_mute=1&out_mute=0"
            "&twoway_en=0&total_snd_ch=1");
  // A mute that contradicts its index is cleared in the reply.
  g_currset.audio.out_mute = 1;
  EXPECT_TRUE(has(get("Audio"), "&out_gain=0.0&in_mute=1&out_mute=0&"));
}

// ---- mutations ------------------------------------------------------------------------------
TEST(WebVideoFuzz, MutatedRequestsOfThesePages) {
  reset();
  const char* const seeds[] = {
      "SET:H264_CH1:size=1280x720&br=2000&fps=15&gop=30&rc=vbr&pf=main",
      "SET:MJPEG_CH2:size=640x480&quality=50&t_content=Hello&t_location=1",
      "SET:H264_CH3:en=1&size=720x480&gop_struct=2&t_enable=1",
      "SET:H264_CH4:en=1&size=320x240&pf=base",
      "SET:LiveROI_CH3:roi_x=100&roi_y=-8&roi_width=400&roi_zoom_enable=1&roi_presetsave=1",
      "SET:LiveROI_CH4:roi_preset=1&roi_move=up",
      "SET:Live:viewsize=352x244&tv_mode=pal&tv_source=6&tv_efocus=1",
      "SET:Audio:en=1&codec=G711A&sr=8000&in_gain=-5.25&out_gain=2&twoway_en=1",
      "GET:H264_CH1",
      "GET:MJPEG_CH2",
      "GET:LiveROI_CH2",
      "GET:Live",
      "GET:LiveActiveX",
      "GET:WebCast",
      "GET:Audio",
  };
  const char alphabet[] = "=&x0123456789-.roi_sizeG ";
  // The fixed seed makes a run of the same build repeat its 6000 requests, and a failing one is
  // printed with the check.
  std::mt19937 rng(77);
  int result = 0;
  for (int i = 0; i < 6000; ++i) {
    std::string s = seeds[rng() % std::size(seeds)];
    for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k) {
      // The position may be one past the last character. That is a valid place to insert but not
      // to overwrite or erase, hence the tests of at below.
      const size_t at = rng() % (s.size() + 1);
      switch (rng() % 4) {
        case 0:
          if (at < s.size()) s[at] = static_cast<char>(rng());
          break;
        // The - 1 leaves out the zero that ends the array. Case 0 can still put a zero byte into
        // the request.
        case 1: s.insert(at, 1, alphabet[rng() % (sizeof(alphabet) - 1)]); break;
        case 2:
          if (at < s.size()) s.erase(at, 1 + rng() % 6);
          break;
        default: s.insert(at, std::string(rng() % 40, alphabet[rng() % (sizeof(alphabet) - 1)])); break;
      }
    }
    const CgiCall c = cgi_call(s, result);
    result = c.result;
    ASSERT_LE(c.reply.size(), static_cast<size_t>(CGI_REPLY_MAX)) << s;
    // The seeds can switch the e-focus on, which locks the stream, live and audio pages. The
    // regular reset opens them again, so later requests get past the lock, and it empties the
    // queues.
    if (i % 500 == 0) reset();
  }
  notices();
}

}  // namespace
