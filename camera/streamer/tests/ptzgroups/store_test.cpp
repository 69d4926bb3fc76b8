// The zoom preset store of the built-in block ("presetpos.conf", read with
// od) and the event presets that use it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "ptz_test_support.h"

using namespace ptzt;

namespace {

class Store : public ::testing::Test {
 protected:
  std::string root;
  void SetUp() override {
    char tmpl[] = "/tmp/ptzstore.XXXXXX";
    root = mkdtemp(tmpl);
    std::filesystem::create_directories(root + "/mnt/user/conf.d");
    setenv("CAMERA_ROOT", root.c_str(), 1);
    std::memset(&g_currset, 0, sizeof g_currset);
    g_streamer.model = ModelParam{};
    set_model(4, 3);
    fake_reset();
    g_ptz.rememberedZoom.store(0xfffe);
    g_ptz.afFixState.store(-1);
  }
  void TearDown() override {
    unsetenv("CAMERA_ROOT");
    std::filesystem::remove_all(root);
  }
  std::string file() const { return root + "/mnt/user/conf.d/presetpos.conf"; }
  // The sixteen entries as od prints them (little-endian words).
  std::string od() const {
    const std::string cmd = "od -An -v -tx4 " + file();
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "no od";
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    std::string words;
    for (size_t i = 0; i < out.size();) {
      while (i < out.size() && std::isspace(static_cast<unsigned char>(out[i]))) ++i;
      size_t j = i;
      while (j < out.size() && !std::isspace(static_cast<unsigned char>(out[j]))) ++j;
      if (j > i) words += (words.empty() ? "" : " ") + out.substr(i, j - i);
      i = j;
    }
    return words;
  }
  static std::string entries(std::initializer_list<std::pair<int, const char*>> set) {
    std::vector<std::string> w(16, "0000ffff");
    for (auto& [n, v] : set) w[static_cast<size_t>(n - 1)] = v;
    std::string s;
    for (auto& x : w) s += (s.empty() ? "" : " ") + x;
    return s;
  }
  static void position(int mode, int n) {
    CamLock lock;
    streamerPTZ_PresetPosition(mode, n);
  }
  static void event(uint32_t n) {
    CamLock lock;
    streamerPTZ_LensEventPreset(n);
  }
};

}  // namespace

TEST_F(Store, FirstSaveCreatesTheFileAndSavesOneEntry) {
  fake_set_result("ispFCB_GetZoomPosition", 0x1234);
  position(1, 3);
  struct stat st;
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 64);
  EXPECT_EQ(od(), entries({{3, "00001234"}}));
  // Preset 16: bytes 60..63 only.
  fake_set_result("ispFCB_GetZoomPosition", 0x4000);
  position(1, 16);
  EXPECT_EQ(od(), entries({{3, "00001234"}, {16, "00004000"}}));
  // A failed position read leaves the file.
  fake_set_result("ispFCB_GetZoomPosition", -1);
  position(1, 5);
  EXPECT_EQ(od(), entries({{3, "00001234"}, {16, "00004000"}}));
  // Preset 0 and 17 do nothing.
  fake_set_result("ispFCB_GetZoomPosition", 7);
  fake_calls_take();
  position(1, 0);
  position(1, 17);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(od(), entries({{3, "00001234"}, {16, "00004000"}}));
}

TEST_F(Store, GoMovesTheZoomWithFocusModeAndExposure) {
  g_currset.aeawb.ae_mode = 4;  // shutter priority: block code 2
  g_currset.image.af_mode = 1;
  g_currset.image.af_limit = 3;
  g_currset.image.af_active = 4;
  g_currset.image.af_interval = 5;
  fake_set_result("ispFCB_GetZoomPosition", 0x2222);
  position(1, 2);
  position(0, 9);  // not stored
  fake_set_out("ispFCB_GetAEMode", 2);
  fake_calls_take();
  position(0, 2);
  EXPECT_EQ(calls(), (std::vector<std::string>{"ispFCB_GetAEMode()", "ispFCB_SetFocusModeModel3(1,3,4,5)",
                                               "ispFCB_SetZoomPosition(8738)"}));
  // Model 4 with manual focus and the trigger word: the delayed focus is armed.
  set_model(4, 4);
  g_currset.image.af_mode = 3;
  g_currset.image.af_smart_focus = 3;
  position(0, 2);
  EXPECT_EQ(g_ptz.afFixState.load(), 1);
  // ZKR: zoom, exposure applier (lock released), re-focus.
  set_model(5);
  g_currset.image.af_mode = 1;
  fake_calls_take();
  position(0, 2);
  auto c = calls();
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.front(), "ispZKR_SetZoomPosition(8738)");
  EXPECT_EQ(c.back(), "ispZKR_ReFocus()");
  // The dome block keeps its own presets.
  set_model(2);
  fake_calls_take();
  position(0, 2);
  position(1, 2);
  EXPECT_TRUE(calls().empty());
}

TEST_F(Store, EventPresetThenReturn) {
  fake_set_result("ispFCB_GetZoomPosition", 0x1000);
  position(1, 3);
  fake_set_result("ispFCB_GetZoomPosition", 0x2000);
  position(1, 5);
  fake_set_out("ispFCB_GetAEMode", 0);
  // The zoom stands at 0x0777 when preset 3 comes; home preset 0: back there.
  fake_set_result("ispFCB_GetZoomPosition", 0x0777);
  fake_calls_take();
  event(3);
  event(5);  // a second event preset remembers nothing new
  auto c = calls("ispFCB_GetZoomPosition");
  EXPECT_EQ(c.size(), 1u);
  EXPECT_EQ(g_ptz.rememberedZoom.load(), 0x0777);
  fake_calls_take();
  event(0xfffe);
  EXPECT_EQ(calls("ispFCB_SetZoomPosition"), (std::vector<std::string>{"ispFCB_SetZoomPosition(1911)"}));
  EXPECT_EQ(g_ptz.rememberedZoom.load(), 0xfffe);
  // Home preset 5: the return goes to preset 5.
  g_currset.ptzserial.preset_out_home = 5;
  event(3);
  fake_calls_take();
  event(0xfffe);
  EXPECT_EQ(calls("ispFCB_SetZoomPosition"), (std::vector<std::string>{"ispFCB_SetZoomPosition(8192)"}));
  EXPECT_EQ(g_ptz.rememberedZoom.load(), 0xfffe);
  // Nothing remembered: the return does nothing.
  fake_calls_take();
  event(0xfffe);
  EXPECT_TRUE(calls("ispFCB_SetZoomPosition").empty());
}

TEST_F(Store, EventPresetOnlyWithoutDomeAndRs485) {
  g_currset.ptzserial.ptz1_enable = 1;
  event(3);
  EXPECT_TRUE(calls().empty());
  g_currset.ptzserial.ptz1_enable = 0;
  set_model(4, 3, true);
  event(3);
  EXPECT_TRUE(calls().empty());
  set_model(2);
  event(4);
  EXPECT_EQ(calls(), (std::vector<std::string>{"ispOrvel_GotoPreset(4)"}));
}

TEST_F(Store, AnyFileContentIsSafe) {
  // Files of any length and content: a short file reads as empty entries past
  // its end, a long one as its first 64 bytes; nothing crashes.
  std::mt19937 rng(105);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> bytes(rng() % 100);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    {
      FILE* f = std::fopen(file().c_str(), "w");
      ASSERT_NE(f, nullptr);
      if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    const int n = static_cast<int>(rng() % 16) + 1;
    fake_calls_take();
    position(0, n);
    const size_t at = static_cast<size_t>(4 * (n - 1));
    uint32_t entry = 0xffff;
    if (bytes.size() >= at + 4) std::memcpy(&entry, bytes.data() + at, 4);
    auto moves = calls("ispFCB_SetZoomPosition");
    if (entry == 0xffff) {
      EXPECT_TRUE(moves.empty());
    } else {
      ASSERT_EQ(moves.size(), 1u);
      EXPECT_EQ(moves[0], "ispFCB_SetZoomPosition(" + std::to_string(static_cast<int>(entry)) + ")");
    }
    // A save rewrites the whole store: 64 bytes.
    fake_set_result("ispFCB_GetZoomPosition", 0x55);
    position(1, n);
    struct stat st;
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 64);
  }
}
