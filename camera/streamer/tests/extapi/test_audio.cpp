// The audio class: sample and bit rates by codec, gains and mute at the
// board's audio codec, the microphone's G.711 through the write streamer
// (decoded by ffmpeg, the tone found again), the back-channel decoder path,
// and the alert clips.
#include <cmath>

#include "codec_sdk_tv.h"
#include "extapi_camera.h"
#include "fake_log.h"
#include "vchip_ext.h"

namespace {

using namespace extapi_test;

// ---- without a codec -----------------------------------------------------------------

struct RateRow {
  int codec;
  // Passed to ExtApi_SetSampleBitrate; 0 asks for the codec's default.
  uint32_t rate_in, bitrate_in;
  // Expected in the layer's audio record afterwards.
  uint32_t rate, bitrate;
};

// With a rate of 0, codecs 1 and 2 come out at 48000 Hz and the others at 8000. Codec 7 keeps
// 16000 and 24000 bit/s but turns 20000 into 40000, and codec 0 ends at 40000 even when 64000 is
// asked for.
TEST(AudioRates, ByCodec) {
  const RateRow rows[] = {
      {7, 8000, 20000, 8000, 40000}, {7, 8000, 24000, 8000, 24000},   {7, 8000, 16000, 8000, 16000},
      {7, 0, 0, 8000, 40000},        {2, 0, 0, 48000, 64000},         {1, 0, 96000, 48000, 96000},
      {4, 0, 0, 8000, 64000},        {5, 16000, 32000, 16000, 32000}, {6, 0, 0, 8000, 64000},
      {3, 0, 0, 8000, 40000},        {0, 0, 64000, 8000, 40000},
  };
  for (const RateRow& r : rows) {
    // Each row starts from fresh defaults, so no rate carries over from the row before.
    reset_layer();
    ExtApi_AudioDefaults(&g_extapi.state, &g_extapi.audio);
    g_extapi.audio.codec = static_cast<uint8_t>(r.codec);
    ExtApi_SetSampleBitrate(r.rate_in, r.bitrate_in);
    EXPECT_EQ(g_extapi.audio.sample_rate, r.rate) << "codec " << r.codec;
    EXPECT_EQ(g_extapi.audio.bitrate, r.bitrate) << "codec " << r.codec << " " << r.bitrate_in;
  }
  reset_layer();
}

// Runs the audio commands with no virtual chip: the system state is set by hand instead of by a
// create command, and the fake log records the calls that would reach the board.
class AudioClass : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_layer();
    std::memset(&setting_, 0, sizeof(setting_));
    ExtApi_SetSettingPointer(&setting_);
    ExtApi_AudioDefaults(&g_extapi.state, &g_extapi.audio);
    ea_set(EA_ST_SYSTEM, 9);
    g_extapi.state.audio_enable = 1;
    fake_reset();
  }
  void TearDown() override {
    // reset_layer keeps the setting pointer, so it must be cleared here before setting_ goes away
    // with the fixture.
    ExtApi_SetSettingPointer(nullptr);
    reset_layer();
  }
  GlobalSetting setting_;
};

// The third word is the mute flag. Muting changes only the last write, from (3,5) to (0,0); the
// two gain writes before it are the same.
TEST_F(AudioClass, GainsAndMuteReachTheBoard) {
  // codec 5, 8000 Hz, sound on, input gain 3, output gain 5
  send({0, 3, 8, 0, 0, 0, 1, 2, Params{5, 8000, 0, 3, 5}});
  EXPECT_EQ(fake_calls_take(), (std::vector<std::string>{"wrAK4633(3,255)", "wrAK4633(255,5)", "wrAK4633(3,5)"}));
  send({0, 3, 8, 0, 0, 0, 1, 2, Params{5, 8000, 1, 3, 5}});
  EXPECT_EQ(fake_calls_take(), (std::vector<std::string>{"wrAK4633(3,255)", "wrAK4633(255,5)", "wrAK4633(0,0)"}));
  EXPECT_EQ(g_extapi.audio.codec, 5);
  EXPECT_EQ(g_extapi.audio.sample_rate, 8000u);
  // With the audio encoder switched off the class does nothing.
  g_extapi.state.audio_enable = 0;
  // Taken after audio_enable is cleared, so the comparison sees only what the two commands do.
  // They carry a different codec and different gains, so a stray write would show.
  std::vector<uint8_t> before = snapshot();
  EXPECT_EQ(send_logged({0, 3, 8, 0, 0, 0, 1, 2, Params{4, 8000, 0, 9, 7}}), "");
  EXPECT_EQ(send_logged({0, 3, 10, 0, 0, 0, 1, 2, Params{1, 0}}), "");
  EXPECT_TRUE(fake_calls_take().empty());
  EXPECT_TRUE(snapshot() == before);
}

class Alerts : public codec_test::CodecEnv {
 protected:
  void SetUp() override {
    CodecEnv::SetUp();
    reset_layer();
    ea_set(EA_ST_SYSTEM, 9);
    g_extapi.state.audio_enable = 1;
    // An armed clip belongs to the reader, not to the fixture, so it is stopped at both ends of
    // each test.
    rtpReaderStopAudioFiles();
  }
  void TearDown() override {
    rtpReaderStopAudioFiles();
    reset_layer();
    CodecEnv::TearDown();
  }
  // Writes a clip file of the given total size: a 100-byte head, zero except for the fields set
  // below, then constant sample bytes. The size must be at least 100, or clearing the head would
  // run past the buffer.
  void clip(int n, uint32_t size) {
    std::string p = path(("/data/audioalert/audio_alert_" + std::to_string(n) + ".arec").c_str());
    host_make_parent_dirs(p);
    std::vector<uint8_t> b(size, 0xd5);
    std::memset(b.data(), 0, 100);
    b[8] = 2;
    b[12] = 3;
    b[24] = 1;
    // The file size, low byte first: 4096 is stored as 0, 16, 0, 0.
    for (int i = 0; i < 4; ++i) b[36 + i] = static_cast<uint8_t>(size >> (8 * i));
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
};

TEST_F(Alerts, QueueAndStop) {
  clip(2, 4096);
  send({0, 3, 10, 0, 0, 0, 1, 2, Params{2, 1}});
  EXPECT_EQ(rtpReaderAudioFileArmed(), 1);
  send({0, 3, 11});
  EXPECT_EQ(rtpReaderAudioFileArmed(), 0);
  // Alert 0 names audio_alert_0.arec, which no page stores: nothing plays.
  send({0, 3, 10, 0, 0, 0, 1, 2, Params{0, 0}});
  EXPECT_EQ(rtpReaderAudioFileArmed(), 0);
  // The same command now arms the reader, which shows that the absent file, not the number 0, kept
  // it idle before.
  clip(0, 1024);
  send({0, 3, 10, 0, 0, 0, 1, 2, Params{0, 0}});
  EXPECT_EQ(rtpReaderAudioFileArmed(), 1);
}

// ---- on the virtual chip ---------------------------------------------------------------

class Microphone : public Camera {
 protected:
  // The audio budget of 32 is the block count that start_audio waits for and tone_of turns into an
  // expected length.
  Microphone() {
    budget_ = 1;
    audio_budget_ = 32;
  }
  // Brings up one video stream and the microphone, and returns once 32 audio blocks are coded and
  // passed to the dump file.
  void start_audio(int codec_code) {
    // Class 0 for every listed stream leaves slot 0 as the only stream in use.
    use_model({1, 7, {{1, 0}, {2, 0}, {3, 0}, {100, 0}}});
    put_stream(0, StreamConfig{1, 1, 640, 480, 30, 500000});
    g_currset.audio.en = 1;
    sys_create(1280, 720);
    create_streams();
    // create, run: codec, 8000 Hz, sound on, gains
    send({0, 3, 1, 0, 0, 0, 1, 2, Params{codec_code, 8000, 0, 5, 5, 0}});
    // Opened between create and run so that the file holds the first block too; tone_of checks the
    // exact length.
    es_ = dump(1, "mic.g711");
    send({0, 3, 3, 0, 0, 0, 1, 2, Params{codec_code, 8000, 0, 5, 5, 0}});
    ASSERT_NE(g_extapi.obj.audio_enc, nullptr);
    wait_coded(&g_extapi.obj.audio_enc->head, 32);
    settle();
  }
  // The tone's frequency from the decoded samples' zero crossings.
  double tone_of(const char* format) {
    std::string raw = root_ + "/mic.s16";
    int st = -1;
    std::string out = run(std::string("ffmpeg -v error -y -f ") + format + " -ar 8000 -ac 1 -i '" + es_ +
                              "' -f s16le -acodec pcm_s16le '" + raw + "' 2>&1",
                          &st);
    EXPECT_EQ(st, 0) << out;
    std::vector<uint8_t> b = read_file(raw);
    size_t n = b.size() / 2;
    // 32 blocks of 256 samples make 8192 samples, or 1.024 s at 8000 Hz.
    EXPECT_EQ(n, 32u * 256u);
    int crossings = 0;
    int16_t prev = 0;
    double energy = 0;
    for (size_t i = 0; i < n; ++i) {
      auto s = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
      // The first sample has no predecessor, and zero counts as positive.
      if (i && ((prev < 0) != (s < 0))) ++crossings;
      energy += static_cast<double>(s) * s;
      prev = s;
    }
    // A floor on the RMS level, so that near-silence with a lucky crossing count cannot pass.
    EXPECT_GT(std::sqrt(energy / static_cast<double>(n)), 1000.0);
    // A sine crosses zero twice per cycle: 2048 crossings in 1.024 s give 1000 Hz. One crossing
    // more or less shifts the result by about 0.5 Hz, well inside the tolerance of 20.
    return crossings / 2.0 / (static_cast<double>(n) / 8000.0);
  }
  std::string es_;
};

TEST_F(Microphone, ALawCarriesTheTone) {
  start_audio(4);
  EXPECT_EQ(ea_get(EA_ST_AUDIO), 2);
  EXPECT_EQ(g_extapi.audio.enc_state, 4);
  int32_t mode = 0;
  ASSERT_EQ(vchip_ObjectParam(g_extapi.obj.audio_enc->head.object_id, 5, &mode), 0);
  EXPECT_EQ(mode, 1);
  EXPECT_NEAR(tone_of("alaw"), 1000.0, 20.0);
}

TEST_F(Microphone, MuLawCarriesTheTone) {
  start_audio(5);
  int32_t rate = 0;
  ASSERT_EQ(vchip_ObjectParam(g_extapi.obj.audio_in->head.object_id, 2, &rate), 0);
  EXPECT_EQ(rate, 8000);
  EXPECT_NEAR(tone_of("mulaw"), 1000.0, 20.0);
  // The stream-1 writer carries the audio id beside the video id.
  stream_run(0);
  static WriteStreamerStatus st;
  WriteStreamer_GetStatus(g_extapi.obj.ws, &st, 1);
  bool found = false;
  // Collects every writer's line so that a failure prints what was there.
  std::string all;
  for (auto& line : st.writers) {
    all += std::string(line) + "\n";
    // Names and ids must match on the same line, or two different writers could satisfy the test
    // between them.
    found |= contains(line, "ses=stream0,vid=h264,aud=g711u") && contains(line, "Stream IDs 16 1 ");
  }
  EXPECT_TRUE(found) << all;
  // Moves the encoder state from 4 to 3 and the audio state from 2 to 3.
  send({0, 3, 5});
  EXPECT_EQ(g_extapi.audio.enc_state, 3);
  EXPECT_EQ(ea_get(EA_ST_AUDIO), 3);
  // The park hook returns at once, so a failed command would not stop the test; the zero count
  // shows that none parked.
  EXPECT_EQ(parks_.parks, 0);
}

// Two-way audio on: the decoder path with its synchroniser, TV window and
// TV audio channel, and the back channel's reader and writer.
TEST_F(Microphone, BackChannelDecoderPath) {
  // Does not use start_audio, because two-way audio has to be in the settings before sys_create:
  // decoder_enable is checked right after that command.
  use_model({1, 7, {{1, 0}, {2, 0}, {3, 0}, {100, 0}}});
  put_stream(0, StreamConfig{1, 1, 640, 480, 30, 500000});
  g_currset.audio.en = 1;
  g_currset.audio.twoway_en = 1;
  sys_create(1280, 720);
  EXPECT_EQ(g_extapi.state.decoder_enable, 1);
  create_streams();
  send({0, 7, 1, 0, 0, 0, 0, 2, Params{0, 5}});
  // The sixth word is 1 here and 0 in start_audio. The class 7 command goes first, as the checks
  // below expect this create to have left an audio channel and a window on o.avoc.
  send({0, 3, 1, 0, 0, 0, 1, 2, Params{5, 8000, 0, 5, 5, 1}});
  ExtApiObjects& o = g_extapi.obj;
  ASSERT_NE(o.decoder, nullptr);
  ASSERT_NE(o.avsndec, nullptr);
  ASSERT_NE(o.rs, nullptr);
  EXPECT_EQ(ea_get(EA_ST_DECODER), 2);
  int32_t v = 0;
  ASSERT_EQ(vchip_ObjectParam(o.decoder->head.object_id, 41, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(o.decoder->audio_buffer_id, 1);
  VChipTvInfo tv{};
  ASSERT_EQ(vchip_TvInfo(o.avoc->head.object_id, &tv), 0);
  EXPECT_EQ(tv.audio_channels, 1);
  EXPECT_EQ(tv.audio_enabled, 1);
  // The audio channel and the window below must name the same synchroniser, so that both follow
  // one clock.
  EXPECT_EQ(tv.audio_sync, o.avsndec->head.object_id);
  ASSERT_EQ(vchip_TvAudioParam(o.avoc->head.object_id, 5, &v), 0);
  EXPECT_EQ(v, 8000);
  VChipTvWindow w{};
  ASSERT_EQ(vchip_TvWindow(o.avoc->head.object_id, g_extapi.state.tv_decoder_window, &w), 0);
  EXPECT_EQ(w.sync, o.avsndec->head.object_id);
  EXPECT_EQ(w.src_w, 16);
  EXPECT_EQ(w.dst_h, 16);
  static WriteStreamerStatus st;
  WriteStreamer_GetStatus(o.ws, &st, 1);
  bool back = false;
  // The back channel's writer has no video: vid is null and audio id 1 stands alone in its id
  // list.
  for (auto& line : st.writers)
    back |= contains(line, "ses=stream999,tlt=0,tlo=0,tlu=0,vid=null,aud=g711u") && contains(line, "Stream IDs 1 ");
  EXPECT_TRUE(back);
  send({0, 3, 3, 0, 0, 0, 1, 2, Params{5, 8000, 0, 5, 5, 1}});
  // The run command takes the decoder from state 2 to 4 and starts its synchroniser.
  EXPECT_EQ(ea_get(EA_ST_DECODER), 4);
  EXPECT_EQ(g_extapi.state.decsync_running, 1);
  EXPECT_EQ(parks_.parks, 0);
}

}  // namespace
