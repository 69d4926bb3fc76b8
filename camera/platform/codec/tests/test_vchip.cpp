// The virtual codec chip at its QHAL devices: power-up, loader, GPB, the
// command mailbox, the event ring, bitstream memory and the G.711 coder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "codec_protocol.h"
#include "qhal.h"
#include "vchip.h"
#include "vchip_internal.h"

namespace {

// Tests the virtual codec chip from power-up to its event ring, using the same device calls as a
// host. Each VChip test gets its own temporary root directory and a default configuration, boots
// the chip with this image, then polls codec memory until the chip has published its GPB and
// command block. Commands and events are then exchanged through memory and mailbox signals. The
// BitRing and G711 tests call the chip's inner code directly and need no boot. The image is filler
// apart from the four magic bytes at its start.
std::vector<uint8_t> good_image() {
  std::vector<uint8_t> img(VCHIP_FIRMWARE_SIZE, 0x5a);
  std::memcpy(img.data(), "MBY0", 4);
  return img;
}

class VChip : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vchip-test-XXXXXX";
    // mkdtemp rewrites the X characters in place, so the template must be a writable array.
    root_ = mkdtemp(tmpl);
    setenv("CAMERA_ROOT", root_.c_str(), 1);
    // A default configuration clears what an earlier test may have set, such as a missing chip or
    // a tiny ring.
    VChipConfig cfg;
    vchip_Configure(&cfg);
  }
  void TearDown() override {
    // The chip is powered off before its root is deleted, because its memory and device files live
    // there.
    vchip_PowerOff();
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    unsetenv("CAMERA_ROOT");
  }
  // Power, reset, clock and load; 0 or the first failing result.
  int boot(const std::vector<uint8_t>& image) {
    int pm = qhalpm_open(0, 27000000);
    if (pm < 0) return pm;
    int rc = qhalpm_reset(pm);
    if (rc) return rc;
    rc = qhalpm_setclock(pm, 540000000, 27000000);
    if (rc) return rc;
    return qmmloader(0, image.data(), static_cast<uint32_t>(image.size()), nullptr);
  }
  uint32_t wait_gpb(QhalEm* em) {
    // Polls for about 2.5 seconds, 500 rounds of 5 ms. A result of 0 means the pointer did not
    // appear, which callers have to check.
    for (int i = 0; i < 500; ++i) {
      uint32_t gpb = 0;
      EXPECT_EQ(qhalem_read(em, MWARE_MEMSPACE, MWARE_GPB_POINTER_ADDR, &gpb, 4), 0);
      if (gpb >= MWARE_GPB_VALID) return gpb;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }
  // The GPB once its command block is there: the chip publishes that word
  // after the GPB's pointer, as the real one does.
  MediawareGpb wait_command_block(QhalEm* em, uint32_t gpb) {
    MediawareGpb g{};
    // On a timeout the block is returned with command_block still 0, so a caller tests that field
    // before sending commands.
    for (int i = 0; i < 500 && g.command_block == 0; ++i) {
      EXPECT_EQ(qhalem_read(em, MWARE_MEMSPACE, gpb, &g, sizeof(g)), 0);
      if (g.command_block == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return g;
  }
  // One command through the mailbox, as the host's core sends it.
  int command(QhalEm* em, QhalMbox* mb, uint32_t cmd_addr, MediawareCommand* cmd) {
    // The order is the protocol: the command must be in memory before the signal, and the reply is
    // read only after the chip's answer. The reply overwrites cmd, which is where callers find
    // retval. Codes -100 to -103 show which step failed.
    if (qhalem_write(em, MWARE_MEMSPACE, cmd_addr, cmd, sizeof(*cmd)) != 0) return -100;
    if (qhalmbox_signal(mb, QHALMBOX_EVENT_CMD_READY) != 0) return -101;
    if (qhalmbox_wait(mb, QHALMBOX_EVENT_READ) != 0) return -102;
    if (qhalem_read(em, MWARE_MEMSPACE, cmd_addr, cmd, sizeof(*cmd)) != 0) return -103;
    return static_cast<int32_t>(cmd->ret);
  }
  std::string root_;
};

TEST_F(VChip, StaysOffWithoutRoot) {
  unsetenv("CAMERA_ROOT");
  // The root is looked up when the device is opened, so removing it after SetUp is enough to make
  // the open fail.
  EXPECT_LT(qhalpm_open(0, 27000000), 0);
  setenv("CAMERA_ROOT", root_.c_str(), 1);
  EXPECT_GE(qhalpm_open(0, 27000000), 0);
}

TEST_F(VChip, ResetReportsAMissingChip) {
  VChipConfig cfg;
  cfg.present = 0;
  vchip_Configure(&cfg);
  int pm = qhalpm_open(0, 27000000);
  // Opening succeeds even without a chip; the absence shows at the reset.
  ASSERT_GE(pm, 0);
  EXPECT_EQ(qhalpm_reset(pm), -11);
  // Starts at 1 so that the 0 expected below must come from the read.
  uint32_t id = 1;
  EXPECT_EQ(qhal_read_chip_id(0, &id), 0);
  EXPECT_EQ(id, 0u);
}

TEST_F(VChip, ResetCreatesTheMemoryFileUnderTheRoot) {
  int pm = qhalpm_open(0, 27000000);
  ASSERT_EQ(qhalpm_reset(pm), 0);
  struct stat st {};
  ASSERT_EQ(stat((root_ + "/dev/mem").c_str(), &st), 0);
  // st_size is the file's nominal length, while st_blocks counts the 512-byte units really stored.
  // Together they show a full-sized file that takes under 4 MiB on disk.
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), uint64_t{VCHIP_MEM_SIZE});
  // Sparse: a reset writes only the firmware's records.
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{4} << 20);
  EXPECT_EQ(access((root_ + "/dev/qhal0_em_cmd").c_str(), F_OK), 0);
}

TEST_F(VChip, LoaderChecksTheMagic) {
  std::vector<uint8_t> bad = good_image();
  // Changes one byte of the magic, giving "MBYX", so a loader that compared fewer than four bytes
  // would fail this test.
  bad[3] = 'X';
  EXPECT_EQ(boot(bad), -ENOEXEC);
  EXPECT_EQ(vchip_Running(), 0);
  EXPECT_EQ(qmm_SetParam(32, 1), -EINVAL);
  EXPECT_EQ(qmm_SetParam(31, 1), 0);
  // A rejected image must not block the next load.
  EXPECT_EQ(boot(good_image()), 0);
  EXPECT_EQ(vchip_Running(), 1);
}

TEST_F(VChip, GpbIsPublishedLate) {
  VChipConfig cfg;
  // The delay is long enough for the first read to find the pointer still 0, before the polling
  // begins.
  cfg.gpb_delay_ms = 150;
  vchip_Configure(&cfg);
  ASSERT_EQ(boot(good_image()), 0);
  QhalEm* em = nullptr;
  ASSERT_EQ(qhalem_open_codec(0, QHALEM_CMD, QHALEM_MODE_RW, &em), 0);
  uint32_t gpb = 1;
  ASSERT_EQ(qhalem_read(em, MWARE_MEMSPACE, MWARE_GPB_POINTER_ADDR, &gpb, 4), 0);
  EXPECT_EQ(gpb, 0u);
  gpb = wait_gpb(em);
  ASSERT_GE(gpb, MWARE_GPB_VALID);
  const MediawareGpb g = wait_command_block(em, gpb);
  EXPECT_GE(g.command_block, MWARE_GPB_VALID);
  EXPECT_EQ(mware_ring_size(g.ring_state), 64u);
  // Reads outside the codec's memory fail instead of reaching the host's.
  uint8_t b[8];
  // Starts 4 bytes before the end and asks for 8, so the start is valid and just the length
  // crosses the limit.
  EXPECT_NE(qhalem_read(em, MWARE_MEMSPACE, VCHIP_CODEC_BASE + VCHIP_MEM_SIZE - 4, b, 8), 0);
  EXPECT_NE(qhalem_read(em, 7, gpb, b, 4), 0);
  qhalem_close(em);
}

TEST_F(VChip, CommandsRunBehindTheMailbox) {
  ASSERT_EQ(boot(good_image()), 0);
  QhalEm* em = nullptr;
  QhalMbox* mb = nullptr;
  ASSERT_EQ(qhalem_open_codec(0, QHALEM_CMD, QHALEM_MODE_RW, &em), 0);
  ASSERT_EQ(qhalmbox_open_codec(0, 1, &mb), 0);
  const MediawareGpb g = wait_command_block(em, wait_gpb(em));
  ASSERT_NE(g.command_block, 0u);

  MediawareCommand c{};
  c.object_id = CODEC_SYSCTL_OBJECT;
  c.opcode = OP_SYS_CREATE;
  c.args[0] = CODEC_KIND_LVPP;
  // The name is packed into the words from args[1] on, and the sizes start at args[6]. The zeroed
  // command supplies the end of the string.
  std::memcpy(&c.args[1], "lvpp0", 5);
  c.args[6] = 640;
  c.args[7] = 360;
  ASSERT_EQ(command(em, mb, g.command_block, &c), 0);
  uint32_t id = c.retval[0];
  EXPECT_GE(id, 16u);
  EXPECT_EQ(vchip_FindObject("lvpp0"), id);

  struct Case {
    uint32_t object, opcode, a0, a1, a2;
    int32_t rc;
  } cases[] = {
      {id, OP_SET_PARAM, VPP_PARAM_OUT_W, 320, 0, CODEC_OK},
      {id, OP_COMMIT, 0, 0, 0, CODEC_OK},
      {id, 0x7777, 0, 0, 0, CODEC_ERR_OPCODE},
      {id + 1000, OP_START, 0, 0, 0, CODEC_ERR_NO_OBJECT},
      {CODEC_SYSCTL_OBJECT, OP_SYS_CREATE, 99, 0, 0, CODEC_ERR_ARG},
      {CODEC_SYSCTL_OBJECT, OP_SYS_INPUT_PORT, 9, 1, 0, CODEC_ERR_ARG},
      {id, OP_OVERLAY_PARAM, 0, 0, 0, CODEC_ERR_OPCODE},
  };
  // The cases run in order on the same object, so the width set by the first is what is read back
  // after the loop.
  for (const Case& k : cases) {
    MediawareCommand m{};
    m.object_id = k.object;
    m.opcode = k.opcode;
    m.args[0] = k.a0;
    m.args[1] = k.a1;
    m.args[2] = k.a2;
    EXPECT_EQ(command(em, mb, g.command_block, &m), k.rc) << "opcode " << k.opcode;
  }
  int32_t v = 0;
  ASSERT_EQ(vchip_ObjectParam(id, VPP_PARAM_OUT_W, &v), 0);
  EXPECT_EQ(v, 320);
  // One create and seven cases make 8; commands that were refused count as well.
  EXPECT_GE(vchip_CommandCount(), 8u);
  qhalmbox_close(mb);
  qhalem_close(em);
}

TEST_F(VChip, EventsGoThroughTheRingOneBatchAtATime) {
  VChipConfig cfg;
  // Equal read and write positions mean empty, so a ring of 4 holds at most 3 events. Seven events
  // need at least three batches, and the posts must succeed while the ring is full.
  cfg.ring_size = 4;
  vchip_Configure(&cfg);
  ASSERT_EQ(boot(good_image()), 0);
  QhalEm* em = nullptr;
  QhalMbox* mb = nullptr;
  ASSERT_EQ(qhalem_open_codec(0, QHALEM_CMD, QHALEM_MODE_RW, &em), 0);
  ASSERT_EQ(qhalmbox_open_codec(0, 1, &mb), 0);
  uint32_t gpb = wait_gpb(em);
  for (uint32_t i = 0; i < 7; ++i) {
    MediawareEvent e{};
    e.object_id = 20;
    e.code = 0x1234;
    e.data[0] = i;
    ASSERT_EQ(vchip_PostEvent(&e), 0);
  }
  std::vector<uint32_t> seen;
  while (seen.size() < 7) {
    ASSERT_EQ(qhalmbox_wait(mb, QHALMBOX_EVENT_READY), 0);
    MediawareGpb g{};
    // The ring positions are read afresh for each batch, because the chip moves them between
    // signals.
    ASSERT_EQ(qhalem_read(em, MWARE_MEMSPACE, gpb, &g, sizeof(g)), 0);
    uint32_t size = mware_ring_size(g.ring_state);
    ASSERT_EQ(size, 4u);
    for (uint32_t r = mware_ring_read(g.ring_state); r != mware_ring_write(g.ring_state); r = (r + 1) % size) {
      MediawareEvent e{};
      ASSERT_EQ(qhalem_read(em, MWARE_MEMSPACE, g.event_ring + r * sizeof(e), &e, sizeof(e)), 0);
      seen.push_back(e.data[0]);
    }
    // The signal tells the chip that the batch is consumed; the test does not write the read
    // position itself.
    ASSERT_EQ(qhalmbox_signal(mb, QHALMBOX_EVENT_DONE), 0);
  }
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(seen[i], i);
  qhalmbox_close(mb);
  qhalem_close(em);
}

TEST_F(VChip, InterruptedWaitFails) {
  ASSERT_EQ(boot(good_image()), 0);
  QhalMbox* mb = nullptr;
  ASSERT_EQ(qhalmbox_open_codec(0, 1, &mb), 0);
  std::thread t([&] { EXPECT_EQ(qhalmbox_wait(mb, QHALMBOX_EVENT_READY), -EINTR); });
  // Gives the thread time to block, so that the interrupt meets a waiting call.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  qhalmbox_interrupt(mb);
  // Joined before the close, so the mailbox is not closed under a waiting thread.
  t.join();
  qhalmbox_close(mb);
}

TEST(BitRing, BlocksAreNeverSplitAndComeBackInOrder) {
  vchip::BitRing r;
  r.base = 1000;
  r.size = 100;
  uint32_t a, b, c, d;
  ASSERT_TRUE(r.alloc(40, &a));
  // alloc just finds space; the block is listed in out by hand, which is what release_through
  // works through.
  r.out.emplace_back(a, 40);
  ASSERT_TRUE(r.alloc(40, &b));
  r.out.emplace_back(b, 40);
  EXPECT_EQ(a, 1000u);
  EXPECT_EQ(b, 1040u);
  EXPECT_FALSE(r.alloc(40, &c));  // 20 bytes at the end, nothing at the start
  r.release_through(a, 1);
  ASSERT_TRUE(r.alloc(40, &c));  // wraps to the start
  r.out.emplace_back(c, 40);
  EXPECT_EQ(c, 1000u);
  EXPECT_FALSE(r.alloc(4, &d));  // head has reached the oldest block
  r.release_through(c, 2);       // b and c
  EXPECT_TRUE(r.out.empty());
  EXPECT_FALSE(r.alloc(101, &d));
  // An empty ring offers its full 100 bytes again, although the last block ended at 1040.
  EXPECT_TRUE(r.alloc(100, &d));
}

// The chip's G.711 against libavcodec's coders, every 16-bit sample. The
// chip follows the standard's decision levels; libavcodec rounds to the
// nearest reconstruction value of its 13/14-bit index. The two may therefore
// differ at a decision level, but never by more than one step.
std::vector<uint8_t> av_encode(AVCodecID id, const std::vector<int16_t>& pcm) {
  const AVCodec* codec = avcodec_find_encoder(id);
  EXPECT_NE(codec, nullptr);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_fmt = AV_SAMPLE_FMT_S16;
  ctx->sample_rate = 8000;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  av_channel_layout_copy(&ctx->ch_layout, &mono);
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVFrame* f = av_frame_alloc();
  f->format = AV_SAMPLE_FMT_S16;
  // The whole input goes in as one frame, so a single packet holds one code byte for each sample.
  f->nb_samples = static_cast<int>(pcm.size());
  av_channel_layout_copy(&f->ch_layout, &mono);
  EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
  std::memcpy(f->data[0], pcm.data(), pcm.size() * 2);
  EXPECT_EQ(avcodec_send_frame(ctx, f), 0);
  AVPacket* p = av_packet_alloc();
  EXPECT_EQ(avcodec_receive_packet(ctx, p), 0);
  // Copied out before the packet that owns the bytes is freed.
  std::vector<uint8_t> out(p->data, p->data + p->size);
  av_packet_free(&p);
  av_frame_free(&f);
  avcodec_free_context(&ctx);
  return out;
}

// Magnitude index and sign of a code (A-law toggles the even bits).
std::pair<int, int> g711_mag(uint8_t code, bool alaw) {
  // Undoing the inversion makes neighbouring levels differ by 1. For A-law, 0xd5 ^ 0x55 is 0x80:
  // magnitude 0 with the sign bit set. For mu-law, ~0xff is 0.
  uint8_t v = alaw ? static_cast<uint8_t>(code ^ 0x55) : static_cast<uint8_t>(~code);
  return {v & 0x7f, v & 0x80};
}

TEST(G711, AgreesWithLibavcodecWithinOneStep) {
  std::vector<int16_t> pcm(65536);
  for (int i = 0; i < 65536; ++i) pcm[i] = static_cast<int16_t>(i - 32768);
  for (bool alaw : {true, false}) {
    std::vector<uint8_t> ref = av_encode(alaw ? AV_CODEC_ID_PCM_ALAW : AV_CODEC_ID_PCM_MULAW, pcm);
    ASSERT_EQ(ref.size(), pcm.size());
    int same = 0, adjacent = 0, far = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
      uint8_t ours = alaw ? vchip::g711_alaw(pcm[i]) : vchip::g711_ulaw(pcm[i]);
      if (ours == ref[i]) {
        ++same;
        continue;
      }
      auto [ma, sa] = g711_mag(ours, alaw);
      auto [mb, sb] = g711_mag(ref[i], alaw);
      // The two codes next to zero have different signs but both have magnitude 0, so they count
      // as one step apart.
      bool adj = (sa == sb && std::abs(ma - mb) == 1) || (ma == 0 && mb == 0);
      ++(adj ? adjacent : far);
    }
    EXPECT_EQ(far, 0) << (alaw ? "A-law" : "mu-law");
    // At most 1535 of the 65536 samples may differ, so a coder that was one step off throughout
    // would fail.
    EXPECT_GT(same, 64000) << (alaw ? "A-law" : "mu-law");
  }
  // Fixed points of the standard's tables.
  EXPECT_EQ(vchip::g711_alaw(0), 0xd5);
  // Samples 0 and -1 give 0xd5 and 0x55, which differ only in the sign bit.
  EXPECT_EQ(vchip::g711_alaw(-1), 0x55);
  EXPECT_EQ(vchip::g711_alaw(32767), 0xaa);
  EXPECT_EQ(vchip::g711_alaw(-32768), 0x2a);
  EXPECT_EQ(vchip::g711_ulaw(0), 0xff);
  EXPECT_EQ(vchip::g711_ulaw(32767), 0x80);
  EXPECT_EQ(vchip::g711_ulaw(-32768), 0x00);
}

}  // namespace
