// Random commands: whatever a caller puts into the record (classes, channels,
// region ids, line counts, sizes, values), the layer neither crashes nor
// reads or writes outside its records. Without a codec (every SDK call
// fails and fail-stops through the counting hook) and on a started camera.
#include <random>

#include "extapi_camera.h"

namespace {

using namespace extapi_test;

Cmd random_command(std::mt19937& rng, bool allow_sys) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Cmd c;
  c.channel = static_cast<uint16_t>(pick(0, 9) < 8 ? pick(0, 4) : pick(0, 65535));
  do {
    c.cls = static_cast<uint8_t>(pick(0, 9) < 9 ? pick(2, 14) : pick(0, 255));
  } while (!allow_sys && c.cls == 1);
  c.sub = static_cast<uint8_t>(pick(0, 9) < 9 ? pick(1, 11) : pick(0, 255));
  c.vpp = static_cast<uint8_t>(pick(0, 9) < 8 ? pick(2, 3) : pick(0, 255));
  c.width = static_cast<uint16_t>(pick(0, 3) ? pick(0, 2048) : pick(0, 65535));
  c.height = static_cast<uint16_t>(pick(0, 3) ? pick(0, 2048) : pick(0, 65535));
  c.name = static_cast<uint16_t>(pick(0, 9) < 8 ? pick(0, 32) : pick(0, 65535));
  c.value_size = static_cast<uint8_t>(pick(0, 3) ? (pick(0, 1) ? 2 : 4) : pick(0, 255));
  for (uint8_t& b : c.params.bytes) b = static_cast<uint8_t>(pick(0, 3) ? pick(0, 40) : pick(0, 255));
  return c;
}

// Texts and blocks that callers stage, including hostile ones.
void random_staging(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  if (pick(0, 9) == 0) {
    char text[80];
    int n = pick(0, 79);
    for (int i = 0; i < n; ++i) text[i] = static_cast<char>(pick(1, 255));
    text[n] = 0;
    ExtApi_StageBurnInText(text, pick(0, 9) ? n : pick(-5, 200));
  }
  if (pick(0, 19) == 0) {
    uint8_t block[sizeof(BurnInBlock)];
    for (uint8_t& b : block) b = static_cast<uint8_t>(pick(0, 255));
    reinterpret_cast<BurnInBlock*>(block)->line_count =
        static_cast<uint32_t>(pick(0, 9) ? pick(0, 6) : pick(0, 1 << 30));
    ExtApi_StageBurnInBlock(block);
  }
}

class FuzzNoCodec : public codec_test::CodecEnv {
 protected:
  void SetUp() override {
    CodecEnv::SetUp();
    reset_layer();
    parkTap_Set(&ParkCounter::hook, &parks_);
  }
  void TearDown() override {
    send({0, 1, 2});
    parkTap_Set(nullptr, nullptr);
    reset_layer();
    CodecEnv::TearDown();
  }
  ParkCounter parks_;
};

TEST_F(FuzzNoCodec, RandomCommandsStayInBounds) {
  std::mt19937 rng(20261216);
  CaptureStderr();
  for (int i = 0; i < 20000; ++i) {
    // Mostly a started layer, sometimes another system state.
    if (i % 500 == 0) {
      ea_set(EA_ST_SYSTEM, std::uniform_int_distribution<int>(0, 9)(rng));
      g_extapi.state.audio_enable = g_extapi.state.tv_enable = g_extapi.state.snapshot_enable = 1;
      g_extapi.state.tv_preview_mode = 1;
      for (int n = 0; n < 4; ++n) {
        g_extapi.net.entry[n].kind = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 3)(rng));
        g_extapi.net.entry[n].enc_idx = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 3)(rng));
      }
    }
    random_staging(rng);
    send(random_command(rng, false));
    if (ea_sys() == 2) ea_set(EA_ST_SYSTEM, 5);
  }
  GetCapturedStderr();
  SUCCEED() << parks_.parks << " parks";
}

class FuzzCamera : public Camera {
 protected:
  FuzzCamera() { budget_ = 1; }
  void configure(VChipConfig& c) override {
    Camera::configure(c);
    c.detail = 0;
  }
};

TEST_F(FuzzCamera, RandomCommandsOnAStartedCamera) {
  use_model({1, 9, {{1, 1}, {2, 1}, {3, 1}, {100, 1}}});
  put_stream(0, StreamConfig{1, 1, 1152, 864, 30, 1000000});
  put_stream(1, StreamConfig{1, 0, 320, 240});
  put_stream(2, StreamConfig{1, 1, 320, 240});
  put_stream(3, StreamConfig{1, 1, 320, 240});
  g_currset.audio.en = 1;
  sys_create(1152, 864);
  create_streams();
  send({0, 7, 1, 0, 0, 0, 0, 2, Params{4, 5}});
  send({0, 3, 1, 0, 0, 0, 1, 2, Params{5, 8000, 0, 5, 5}});
  run_streams();
  std::mt19937 rng(777);
  CaptureStderr();
  for (int i = 0; i < 400; ++i) {
    random_staging(rng);
    Cmd c = random_command(rng, false);
    // Class 5 stops wait half a second; keep them rare.
    if (c.cls == 5 && c.sub == 5 && i % 10) continue;
    send(c);
    // A fatal state would refuse everything that follows: keep going.
    if (ea_sys() == 2) ea_set(EA_ST_SYSTEM, 9);
  }
  GetCapturedStderr();
  SUCCEED() << parks_.parks << " parks";
}

}  // namespace
