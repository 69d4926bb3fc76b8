// Encoder event handlers on the virtual chip: block hand-over and statistics,
// end of stream, the burn-in clock and minute mark, overlay refreshes, the
// quality log, motion flags in segment 239 (read back by Perl) and the
// motion-triggered bit rate.
#include <cmath>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "codec_objects.h"
#include "codec_protocol.h"
#include "codec_sdk.h"
#include "codec_test_env.h"
#include "encevent.h"
#include "state_reset.h"
#include "streamer.h"
#include "kandor.h"
#include "mware.h"
#include "ptz_services.h"
#include "writestreamer.h"

namespace {

using codec_test::CodecEnv;
using codec_test::read_text;
using codec_test::run;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr int64_t kT = 1700000000;  // 2023-11-14 22:13:20 UTC

int64_t at(int h, int m, int s) { return (kT / 86400 * 86400 + h * 3600 + m * 60 + s) * 1000000; }

std::string local_text(int64_t sec) {
  time_t t = static_cast<time_t>(sec);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

MediawareEvent ev(uint32_t object, uint32_t code, std::initializer_list<std::pair<int, uint32_t>> words) {
  MediawareEvent e{};
  e.object_id = object;
  e.code = code;
  for (auto& [n, v] : words) mware_event_set_word(&e, n, v);
  return e;
}

class EncEvent : public CodecEnv {
 protected:
  void SetUp() override {
    CodecEnv::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    stateReset_EncoderEvents();
    ASSERT_EQ(hal_Init(), 0);
    sys_ = hal_GetSystemControl();
    vpp_ = VPP_CreateLvpp(sys_, "lvpp0", 0, 320, 240);
    ASSERT_NE(vpp_, nullptr);
    enc_ = make_encoder("avcenc0", 16);
  }
  void TearDown() override {
    for (AVCEncoder* e : encoders_) AVCEncoder_Destroy(sys_, e);
    VPP_Destroy(sys_, vpp_);
    g_streamerMotionReport.store(1);
    CodecEnv::TearDown();
  }
  AVCEncoder* make_encoder(const char* name, int32_t stream_id) {
    AVCEncoder* e = AVCEncoder_Create(sys_, name, vpp_, 320, 240, 4, 1 << 20, 64, nullptr, stream_id, nullptr, nullptr);
    EXPECT_NE(e, nullptr);
    encoders_.push_back(e);
    return e;
  }
  int32_t param(uint32_t id) {
    int32_t v = -12345;
    vchip_ObjectParam(enc_->head.object_id, id, &v);
    return v;
  }
  uint32_t chip_bitrate() {
    VChipObjectInfo info{};
    vchip_ObjectInfo(enc_->head.object_id, &info);
    return info.bitrate;
  }
  SystemControl* sys_ = nullptr;
  VideoPreProcessor* vpp_ = nullptr;
  AVCEncoder* enc_ = nullptr;
  std::vector<AVCEncoder*> encoders_;
};

TEST_F(EncEvent, TwoEncodersShareOneReading) {
  AVCEncoder* b = make_encoder("avcenc1", 18);
  char ta[32], tb[32];
  host_clock_override(kT * 1000000 + 400000);
  AVCEncoderUpdateBurnInTime(enc_, ta, 1);
  host_clock_override((kT + 5) * 1000000);  // b does not read the clock
  AVCEncoderUpdateBurnInTime(b, tb, 1);
  EXPECT_EQ(std::string(ta), local_text(kT + 1));
  EXPECT_EQ(std::string(tb), local_text(kT + 1));
  // The first encoder's second refresh reads the clock again.
  host_clock_override((kT + 1) * 1000000);
  AVCEncoderUpdateBurnInTime(enc_, ta, 0);
  AVCEncoderUpdateBurnInTime(b, tb, 0);
  EXPECT_EQ(std::string(ta), local_text(kT + 1));
  EXPECT_EQ(std::string(tb), local_text(kT + 1));
  EXPECT_EQ(enc_->burnin_usec, 400000);
}

TEST_F(EncEvent, EncoderClockFollowsTheWallClock) {
  struct Case {
    int64_t before;  // the encoder's clock, relative to the wall clock
    int64_t after;
  } cases[] = {{-10, 0}, {-3, 0}, {-2, -1}, {-1, 0}, {0, 1}, {5, 0}};
  char t[32];
  for (const Case& c : cases) {
    stateReset_EncoderEvents();
    host_clock_override(kT * 1000000);
    enc_->burnin_sec = kT + c.before;
    AVCEncoderUpdateBurnInTime(enc_, t, 0);
    EXPECT_EQ(enc_->burnin_sec - kT, c.after) << "clock " << c.before;
    EXPECT_EQ(std::string(t), local_text(kT + c.after));
  }
}

TEST_F(EncEvent, MinuteMark) {
  struct Case {
    int h, m, s, mark;
  } cases[] = {{12, 10, 0, 0}, {12, 11, 0, 1}, {12, 11, 1, 0}, {12, 0, 0, 0}, {23, 59, 0, 1}, {12, 19, 59, 0}};
  char t[32];
  for (const Case& c : cases) {
    host_clock_override(at(c.h, c.m, c.s));
    EXPECT_EQ(JpegEncoderBurnInTime(t, 0), c.mark) << c.h << ":" << c.m << ":" << c.s;
    host_clock_override(at(c.h, c.m, c.s) - 1000000);
    EXPECT_EQ(JpegEncoderBurnInTime(t, 1), c.mark);
  }
}

TEST_F(EncEvent, OverlayRefreshWritesTimeTextAndMinuteMark) {
  ASSERT_EQ(AVCEncoder_SetTimeOverlay(enc_, 1, 1, 30, 8, 24, 0), 0);
  ASSERT_EQ(AVCEncoder_SetOverlayMinuteMark(enc_, 1, 1), 0);
  host_clock_override(at(12, 10, 59));
  MediawareEvent e = ev(enc_->head.object_id, CODEC_EV_AVC_OVERLAY, {{3, 1}, {4, 16}});
  EXPECT_EQ(AVCEncoder_OnEvent(&e, enc_), 0);
  char text[40];
  ASSERT_EQ(vchip_OverlayText(enc_->head.object_id, 1, text, sizeof(text)), 0);
  std::string expect = local_text(at(12, 11, 0) / 1000000);
  EXPECT_EQ(std::string(text), expect);
  int32_t v = 0;
  ASSERT_EQ(vchip_OverlayParam(enc_->head.object_id, 1, 8, &v), 0);
  EXPECT_EQ(v, 2);
  ASSERT_EQ(vchip_OverlayParam(enc_->head.object_id, 1, 3, &v), 0);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(vchip_OverlayParam(enc_->head.object_id, 1, 11, &v), 0);
  EXPECT_EQ(static_cast<uint32_t>(v), codec_pack_text_word(expect.c_str(), 19, 0));
  MediawareCommand last{};
  vchip_LastCommand(&last);
  EXPECT_EQ(last.opcode, uint32_t{OP_APPLY});
  // Another stream's refresh, or a region without date and time: nothing.
  uint32_t before = vchip_CommandCount();
  e = ev(enc_->head.object_id, CODEC_EV_AVC_OVERLAY, {{3, 1}, {4, 17}});
  AVCEncoder_OnEvent(&e, enc_);
  e = ev(enc_->head.object_id, CODEC_EV_AVC_OVERLAY, {{3, 2}, {4, 16}});
  AVCEncoder_OnEvent(&e, enc_);
  e = ev(enc_->head.object_id, CODEC_EV_AVC_OVERLAY, {{3, 900}, {4, 16}});
  AVCEncoder_OnEvent(&e, enc_);
  EXPECT_EQ(vchip_CommandCount(), before);
}

TEST_F(EncEvent, BlockStatisticsAndHandOver) {
  int64_t t = kT * 1000000;
  host_clock_override(t);
  uint32_t released = enc_->release.commands.load();
  auto blocks = [&](uint32_t stream, std::vector<std::pair<uint32_t, uint32_t>> pairs) {
    MediawareEvent e = ev(enc_->head.object_id, CODEC_EV_AVC_BLOCKS, {{3, stream}, {4, uint32_t(pairs.size())}});
    for (size_t i = 0; i < pairs.size(); ++i) {
      mware_event_set_word(&e, 5 + 2 * int(i), pairs[i].first);
      mware_event_set_word(&e, 6 + 2 * int(i), pairs[i].second);
    }
    return AVCEncoder_OnEvent(&e, enc_);
  };
  EXPECT_EQ(blocks(16, {{0, 100}}), 0);
  EXPECT_EQ(enc_->stats.min_interval, 0x10000000);
  host_clock_override(t += 33000);
  blocks(16, {{100, 100}});
  host_clock_override(t += 40000);
  blocks(16, {{200, 100}, {300, 50}});
  EXPECT_EQ(enc_->stats.min_interval, 0);
  EXPECT_EQ(enc_->stats.max_interval, 40);
  // (0*63 + 0 + 33) / 64 = 0 r 33; (0*63 + 33 + 40) / 64 = 1 r 9; (1*63 + 9 + 0) / 64 = 1 r 8
  EXPECT_EQ(enc_->stats.avg_interval, 1);
  EXPECT_EQ(enc_->stats.avg_remainder, 8);
  EXPECT_EQ(enc_->stats.window_bytes, 350u);
  host_clock_override(t += 2000001);
  blocks(16, {{350, 10}});
  EXPECT_EQ(enc_->stats.last_window_bytes.load(), 360u);
  EXPECT_EQ(enc_->stats.window_bytes, 0u);
  // Without a write streamer every block goes back to the codec at once.
  EXPECT_EQ(enc_->release.commands.load(), released + 5);
  // Another stream's blocks, and a count beyond the event's room.
  blocks(17, {{400, 10}});
  EXPECT_EQ(enc_->release.commands.load(), released + 5);
  // The event has room for 9 pairs: a larger count reads no further.
  MediawareEvent e = ev(enc_->head.object_id, CODEC_EV_AVC_BLOCKS, {{3, 16}, {4, 1000}});
  for (int w = 5; w < MWARE_EVENT_WORDS; ++w) mware_event_set_word(&e, w, w % 2 ? 1000u + w : 10u);
  AVCEncoder_OnEvent(&e, enc_);
  EXPECT_EQ(enc_->release.commands.load(), released + 5 + CODEC_MAX_BLOCK_PAIRS);
}

TEST_F(EncEvent, StopMarksTheEncoder) {
  MediawareEvent e = ev(enc_->head.object_id, CODEC_EV_AVC_STOPPED, {{3, 17}});
  AVCEncoder_OnEvent(&e, enc_);
  EXPECT_EQ(enc_->state.load(), 0);
  e = ev(enc_->head.object_id, CODEC_EV_AVC_STOPPED, {{3, 16}});
  AVCEncoder_OnEvent(&e, enc_);
  EXPECT_EQ(enc_->state.load(), 3);
}

int consume_all(const MediawareEvent*, void* owner) {
  ++*static_cast<int*>(owner);
  return 1;
}

TEST_F(EncEvent, HookConsumesEvents) {
  int seen = 0;
  enc_->event_hook = consume_all;
  enc_->hook_owner = &seen;
  MediawareEvent e = ev(enc_->head.object_id, CODEC_EV_AVC_STOPPED, {{3, 16}});
  EXPECT_EQ(AVCEncoder_OnEvent(&e, enc_), 1);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(enc_->state.load(), 0);
  enc_->event_hook = nullptr;
}

TEST_F(EncEvent, QualityLogInFloatingPoint) {
  host_make_parent_dirs(path("/tmp/quality.csv"));
  ASSERT_EQ(AVCEncoder_SetQualityLog(enc_, 1, "/tmp/quality.csv"), 0);
  auto stats = [&](uint32_t frame_size, uint32_t distortion) {
    MediawareEvent e = ev(
        enc_->head.object_id, CODEC_EV_AVC_STATS,
        {{3, 16}, {4, 1}, {5, 3000}, {6, (1u << 21) | (1u << 13) | 28}, {7, frame_size}, {8, distortion}, {10, 1234}});
    AVCEncoder_OnEvent(&e, enc_);
  };
  stats(5000, 0);
  stats(4000, 100000);  // above 65025: an integer quotient would give log10(0)
  stats(3000, 65);
  CaptureStdout();
  ASSERT_EQ(AVCEncoder_SetQualityLog(enc_, 0, nullptr), 0);
  stats(2000, 10);
  EXPECT_EQ(GetCapturedStdout(), "closing quality log");
  std::string log = read_text(path("/tmp/quality.csv"));
  EXPECT_EQ(log,
            "Frame Number,PTS (MSB),PTS (LSB),Picture Type (top),Picture Type (bottom),QP,Frame Size (bytes),"
            "Encode Time (usec),Distortion (bits), Distortion (dB)\n"
            "0,1,3000,1,1,28,5000,1234,0,50.000000\n"
            "1,1,3000,1,1,28,4000,1234,100000,-1.869196\n"
            "2,1,3000,1,1,28,3000,1234,65,30.001670\n");
  EXPECT_EQ(AVCEncoder_SetQualityLog(enc_, 1, ""), -1);
}

// Segment 239 as the rest of the camera sees it, read by an outside process.
class MotionShm : public EncEvent {
 protected:
  void SetUp() override {
    setenv("CAMERA_IPC_BASE", std::to_string(0x4c000000 + (getpid() & 0xffff) * 16).c_str(), 1);
    EncEvent::SetUp();
    ASSERT_GE(cmLib_SharedMemCreate(239, 2048, &seg_), 0);
    std::memset(seg_, 0, 2048);
    g_streamer.vmd_shm = seg_;
  }
  void TearDown() override {
    g_streamer.vmd_shm = nullptr;
    cmLib_SharedMemClose(seg_);
    int id = shmget(host_ipc_key(239), 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    EncEvent::TearDown();
    unsetenv("CAMERA_IPC_BASE");
  }
  // The first four bytes as Perl's shmread gives them.
  std::string peer_read() {
    std::string cmd = "perl -e 'my $id = shmget(" + std::to_string(host_ipc_key(239)) +
                      ", 0, 0) // die; my $b; shmread($id, $b, 0, 4) || die; print unpack(\"H8\", $b);'";
    int st = -1;
    std::string out = run(cmd, &st);
    EXPECT_EQ(st, 0);
    return out;
  }
  void motion(uint32_t when, uint32_t stream, uint32_t region) {
    MediawareEvent e = ev(enc_->head.object_id, CODEC_EV_AVC_MOTION, {{2, when}, {3, stream}, {4, region << 16}});
    AVCEncoder_OnEvent(&e, enc_);
  }
  void* seg_ = nullptr;
};

TEST_F(MotionShm, FlagsReachSegment239AtMostEvery500ms) {
  motion(1000000, 1, 2);  // region 2 of stream index 1
  EXPECT_EQ(peer_read(), "00040000");
  motion(1200000, 1, 0);  // pending until the next copy
  motion(1300000, 2, 7);  // region above 3: no flag
  motion(1400000, 6, 1);  // stream index above 3: no flag
  EXPECT_EQ(peer_read(), "00040000");
  motion(1500001, 0, 3);
  EXPECT_EQ(peer_read(), "08010000");
  g_streamerMotionReport.store(0);  // the camera is moving
  motion(3000000, 3, 3);
  g_streamerMotionReport.store(1);
  motion(3100000, 3, 0);
  EXPECT_EQ(peer_read(), "00000001");
  // Bytes beyond the flags stay untouched.
  EXPECT_EQ(static_cast<uint8_t*>(seg_)[4], 0);
}

TEST_F(EncEvent, MotionRaisesTheBitRateForTheHoldTime) {
  ASSERT_EQ(AVCEncoder_SetMotionBoost(enc_, 1, 6000000, 2000000, 10, 20, 5), 0);
  EXPECT_EQ(chip_bitrate(), 4000000u);
  int64_t t = kT * 1000000;
  host_clock_override(t);
  CaptureStdout();
  MediawareEvent m = ev(enc_->head.object_id, CODEC_EV_AVC_MOTION, {{2, 1}, {3, 0}, {4, 0}});
  AVCEncoder_OnEvent(&m, enc_);
  EXPECT_EQ(GetCapturedStdout(), "AVCENC: Motion triggered high bitrate triggered");
  EXPECT_EQ(chip_bitrate(), 6000000u);
  EXPECT_EQ(param(AVC_PARAM_BOOST), 10);
  // A region beyond the flags still restarts the hold.
  host_clock_override(t + 3000000);
  m = ev(enc_->head.object_id, CODEC_EV_AVC_MOTION, {{2, 2}, {3, 0}, {4, 9u << 16}});
  CaptureStdout();
  AVCEncoder_OnEvent(&m, enc_);
  EXPECT_EQ(GetCapturedStdout(), "");
  MediawareEvent other = ev(enc_->head.object_id, 0x5ffff, {});
  host_clock_override(t + 8000000);  // 5 s after the last motion: not more than the hold
  AVCEncoder_OnEvent(&other, enc_);
  EXPECT_EQ(chip_bitrate(), 6000000u);
  host_clock_override(t + 8000001);
  CaptureStdout();
  AVCEncoder_OnEvent(&other, enc_);
  EXPECT_EQ(GetCapturedStdout(), "AVCENC: Motion triggered high bitrate expired");
  EXPECT_EQ(chip_bitrate(), 2000000u);
  EXPECT_EQ(param(AVC_PARAM_BOOST), 20);
  EXPECT_EQ(enc_->boost_start_us, 0);
}

TEST_F(EncEvent, BoostWithoutNormalRateOnlyApplies) {
  ASSERT_EQ(AVCEncoder_SetMotionBoost(enc_, 1, 0, 0, 0, 0, 1), 0);
  int64_t t = kT * 1000000;
  host_clock_override(t);
  MediawareEvent m = ev(enc_->head.object_id, CODEC_EV_AVC_MOTION, {{2, 1}, {3, 0}, {4, 0}});
  CaptureStdout();
  AVCEncoder_OnEvent(&m, enc_);
  host_clock_override(t + 2000000);
  MediawareEvent other = ev(enc_->head.object_id, 0x5ffff, {});
  uint32_t before = vchip_CommandCount();
  AVCEncoder_OnEvent(&other, enc_);
  GetCapturedStdout();
  EXPECT_EQ(vchip_CommandCount(), before + 1);
  MediawareCommand last{};
  vchip_LastCommand(&last);
  EXPECT_EQ(last.opcode, uint32_t{OP_APPLY});
  EXPECT_EQ(chip_bitrate(), 4000000u);
}

TEST_F(EncEvent, JpegBurnInParameters) {
  VideoPreProcessor* nvpp = VPP_CreateNvpp(sys_, "nvppmjpeg", vpp_, 320, 240);
  JpegEncoder* j = JpegEncoder_Create(sys_, "jpegenc0", nvpp, 320, 240, 1 << 20, nullptr, 49);
  ASSERT_NE(j, nullptr);
  host_clock_override(at(8, 0, 0));
  ASSERT_EQ(JpegEncoder_SetBurnIn(j, 2, 1, 15, 40, 50, 1), 0);
  std::string text = local_text(at(8, 0, 0) / 1000000);
  int len = static_cast<int>(text.size());
  const int32_t expect[][2] = {{0, 1}, {3, 0}, {4, 40}, {5, 50}, {6, 1}, {7, len}, {8, 0}, {9, 15}, {10, len - 1}};
  for (auto& pv : expect) {
    int32_t v = -1;
    ASSERT_EQ(vchip_OverlayParam(j->head.object_id, 2, pv[0], &v), 0);
    EXPECT_EQ(v, pv[1]) << "parameter " << pv[0];
  }
  char got[40];
  vchip_OverlayText(j->head.object_id, 2, got, sizeof(got));
  EXPECT_EQ(std::string(got), text);
  // The refresh event of that region rewrites the text for the next second.
  host_clock_override(at(8, 0, 59));
  MediawareEvent e = ev(j->head.object_id, CODEC_EV_JPEG_OVERLAY, {{3, 2}});
  JpegEncoder_OnEvent(&e, j);
  vchip_OverlayText(j->head.object_id, 2, got, sizeof(got));
  EXPECT_EQ(std::string(got), local_text(at(8, 1, 0) / 1000000));
  int32_t v = 0;
  vchip_OverlayParam(j->head.object_id, 2, 8, &v);
  EXPECT_EQ(v, 2);
  ASSERT_EQ(JpegEncoder_SetBurnIn(j, 2, 0, 15, 40, 50, 1), 0);
  vchip_OverlayParam(j->head.object_id, 2, 0, &v);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(JpegEncoder_SetBurnIn(j, 8, 1, 15, 40, 50, 1), -1);
  JpegEncoder_Destroy(sys_, j);
  VPP_Destroy(sys_, nvpp);
}

TEST_F(EncEvent, AudioStopAndForeignStreams) {
  AudioEncoder* a = AudioEncoder_Create(sys_, "audenc0", nullptr, CODEC_AUDIO_G711, 131072);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(AudioEncoder_SetStreamId(a, 1), 0);
  MediawareEvent e = ev(a->head.object_id, CODEC_EV_AUD_STOPPED, {{3, 2}});
  AudioEncoder_OnEvent(&e, a);
  EXPECT_EQ(a->state.load(), 0);
  e = ev(a->head.object_id, CODEC_EV_AUD_STOPPED, {{3, 1}});
  AudioEncoder_OnEvent(&e, a);
  EXPECT_EQ(a->state.load(), 4);
  EXPECT_EQ(AVCEncoder_SetReleaseBatch(enc_, 3), 1);
  EXPECT_EQ(AVCEncoder_SetReleaseBatch(nullptr, 3), 0);
  AudioEncoder_Destroy(sys_, a);
}

// The write streamer may still hold blocks of an encoder that is destroyed:
// their release finds the encoder gone and does nothing.
TEST_F(EncEvent, ReleaseAfterDestroyIsDropped) {
  AVCEncoder* e = AVCEncoder_Create(sys_, "avcenc9", vpp_, 320, 240, 4, 1 << 20, 64, nullptr, 20, nullptr, nullptr);
  ASSERT_NE(e, nullptr);
  CodecBlock b{};
  b.offset = 0;
  b.size = 100;
  b.release = AVCEncoder_ReleaseBlock;
  b.release_arg = e;
  uint32_t before = vchip_CommandCount();
  AVCEncoder_Destroy(sys_, e);
  uint32_t after_destroy = vchip_CommandCount();
  EXPECT_GT(after_destroy, before);
  b.release(&b, b.release_arg);
  EXPECT_EQ(vchip_CommandCount(), after_destroy);
}

}  // namespace
