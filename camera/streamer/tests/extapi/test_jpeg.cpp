// Stream 2 (Motion JPEG) and the snapshot path through classes 4, 5 and 11:
// every Motion JPEG picture is baseline with 8-bit quantisation tables and
// the standard Huffman tables (compared with what cjpeg writes), snapshots
// decode with djpeg, and the image-buffer writer and the event capture get
// their parameters.
#include "extapi_camera.h"
#include <sys/ipc.h>
#include <sys/shm.h>

#include "jpegwriter.h"

namespace {

using namespace extapi_test;

struct Segment {
  uint8_t marker;
  std::vector<uint8_t> body;
};

// The marker segments of one JPEG up to the start of scan.
std::vector<Segment> segments(const std::vector<uint8_t>& j) {
  std::vector<Segment> out;
  if (j.size() < 4 || j[0] != 0xff || j[1] != 0xd8) return out;
  size_t p = 2;
  while (p + 4 <= j.size() && j[p] == 0xff) {
    uint8_t m = j[p + 1];
    size_t len = (static_cast<size_t>(j[p + 2]) << 8) | j[p + 3];
    if (len < 2 || p + 2 + len > j.size()) break;
    out.push_back(
        {m, std::vector<uint8_t>(j.begin() + static_cast<long>(p + 4), j.begin() + static_cast<long>(p + 2 + len))});
    if (m == 0xda) break;
    p += 2 + len;
  }
  return out;
}

// Huffman tables by class and id (0x00 DC0, 0x10 AC0, 0x01 DC1, 0x11 AC1).
std::map<int, std::vector<uint8_t>> huffman_tables(const std::vector<Segment>& segs) {
  std::map<int, std::vector<uint8_t>> t;
  for (const Segment& s : segs) {
    if (s.marker != 0xc4) continue;
    size_t p = 0;
    while (p + 17 <= s.body.size()) {
      int tc_th = s.body[p];
      size_t n = 0;
      for (int i = 0; i < 16; ++i) n += s.body[p + 1 + i];
      if (p + 17 + n > s.body.size()) break;
      t[tc_th] = std::vector<uint8_t>(s.body.begin() + static_cast<long>(p + 1),
                                      s.body.begin() + static_cast<long>(p + 17 + n));
      p += 17 + n;
    }
  }
  return t;
}

std::vector<std::vector<uint8_t>> split_pictures(const std::vector<uint8_t>& all) {
  std::vector<std::vector<uint8_t>> pics;
  size_t start = 0;
  for (size_t i = 0; i + 1 < all.size(); ++i) {
    if (all[i] == 0xff && all[i + 1] == 0xd9) {
      pics.emplace_back(all.begin() + static_cast<long>(start), all.begin() + static_cast<long>(i + 2));
      start = i + 2;
    }
  }
  return pics;
}

class Jpeg : public Camera {
 protected:
  Jpeg() { budget_ = 3; }
  void start(int snapshot_class) {
    use_model({1, 9, {{1, 1}, {2, 0}, {3, 0}, {100, snapshot_class}}});
    put_stream(0, StreamConfig{1, 1, 1152, 864, 30, 1000000});
    put_stream(1, StreamConfig{1, 0, 320, 240, 30, 2000000, 0, 30, 1, 70});
    sys_create(1152, 864);
    create_streams();
  }
  // The event-capture path's create as the codec thread sends it.
  void snapshot_create(int w, int h, int quality, int fps, const char* base, int suffix) {
    send({0, 5, 6, 0, w, h, 0});
    send({0, 5, 1, 0, w, h, 26, 2, Params{2, quality, fps}});
    ExtApi_StageBurnInText(base, static_cast<int>(std::strlen(base)));
    send({0, 11, 1, 0, 0, 0, 0, 2, Params{2, 1, suffix}});
  }
};

TEST_F(Jpeg, MotionJpegIsBaselineWithStandardTables) {
  start(0);
  std::string es = dump(49, "s2.mjpeg");
  stream_run(0);
  stream_run(1);
  EXPECT_EQ(ea_get(EA_ST_MJPEG), 5);
  EXPECT_EQ(g_extapi.net.entry[1].codec, 3u);
  wait_coded(&g_extapi.obj.mjpeg_enc->head, 3);
  settle();
  std::vector<std::vector<uint8_t>> pics = split_pictures(read_file(es));
  ASSERT_EQ(pics.size(), 3u);
  // The reference: cjpeg's baseline output with its standard tables.
  std::string ppm = root_ + "/ref.ppm", ref = root_ + "/ref.jpg";
  FILE* f = std::fopen(ppm.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "P6\n16 16\n255\n");
  for (int i = 0; i < 16 * 16 * 3; ++i) std::fputc(i & 0xff, f);
  std::fclose(f);
  int st = -1;
  run("cjpeg -baseline -outfile '" + ref + "' '" + ppm + "' 2>&1", &st);
  ASSERT_EQ(st, 0);
  auto standard = huffman_tables(segments(read_file(ref)));
  ASSERT_EQ(standard.size(), 4u);
  for (size_t k = 0; k < pics.size(); ++k) {
    std::vector<Segment> segs = segments(pics[k]);
    int sof0 = 0, other_sof = 0, dqt8 = 0;
    for (const Segment& s : segs) {
      if (s.marker == 0xc0) {
        ++sof0;
        ASSERT_GE(s.body.size(), 6u);
        EXPECT_EQ(s.body[0], 8);  // sample precision
        EXPECT_EQ((s.body[1] << 8) | s.body[2], 240);
        EXPECT_EQ((s.body[3] << 8) | s.body[4], 320);
      }
      if (s.marker >= 0xc1 && s.marker <= 0xcf && s.marker != 0xc4 && s.marker != 0xc8 && s.marker != 0xcc) ++other_sof;
      if (s.marker == 0xdb) {
        for (size_t p = 0; p + 65 <= s.body.size(); p += 65) {
          EXPECT_EQ(s.body[p] >> 4, 0);  // 8-bit entries
          ++dqt8;
        }
      }
    }
    EXPECT_EQ(sof0, 1) << k;
    EXPECT_EQ(other_sof, 0) << k;
    EXPECT_EQ(dqt8, 2) << k;  // luma table 0 and chroma table 1
    EXPECT_EQ(huffman_tables(segs), standard) << k;
    std::string one = root_ + "/pic" + std::to_string(k) + ".jpg";
    FILE* o = std::fopen(one.c_str(), "wb");
    std::fwrite(pics[k].data(), 1, pics[k].size(), o);
    std::fclose(o);
    EXPECT_TRUE(contains(run("djpeg -pnm '" + one + "' | head -c 16 2>&1"), "320 240")) << k;
  }
  EXPECT_EQ(probe(es), "codec_name=mjpeg\nprofile=Baseline\nwidth=320\nheight=240\nlevel=-99\nr_frame_rate=25/1\n");
  // Stopping: the stream's states go to 3, the system to 7.
  send({1, 4, 5, 3, 320, 240, 0});
  EXPECT_EQ(ea_get(EA_ST_MJPEG), 3);
  EXPECT_EQ(g_extapi.net.entry[1].state, 3u);
  EXPECT_EQ(ea_sys(), 7);
  EXPECT_EQ(parks_.parks, 0);
}

TEST_F(Jpeg, QualityRules) {
  start(0);
  int32_t q = 0;
  CaptureStderr();
  send({1, 4, 8, 0, 0, 0, 22, 2, Params{100}});
  EXPECT_TRUE(contains(GetCapturedStderr(), "[EA_VID] Error : invalid mjpeg quality(100) \n"));
  EXPECT_EQ(g_extapi.video.mjpeg.quality, 55u);
  send({1, 4, 8, 0, 0, 0, 22, 2, Params{40}});
  EXPECT_EQ(g_extapi.video.mjpeg.quality, 40u);
  (void)q;
}

TEST_F(Jpeg, SnapshotsDecodeWithDjpeg) {
  start(4);
  stream_run(0);
  stream_run(1);
  snapshot_create(640, 480, 60, 1, "EventCapture_", 2);
  EXPECT_EQ(ea_get(EA_ST_SNAPSHOT), 2);
  EXPECT_EQ(g_extapi.video.snap.save_mode, 2);
  EXPECT_EQ(g_extapi.video.snap.period, 30u * 3000u);  // one picture a second
  EXPECT_EQ(std::string(g_extapi.imgbuf_open_text), "basefilename=/tmp/vbuf/EventCapture_,imgbuf=30,suffix=2");
  // Not running yet: no picture.
  CaptureStderr();
  send({0, 5, 4, 0, 0, 0, 0});
  EXPECT_TRUE(contains(GetCapturedStderr(), "[EA]TakeSnapshot Not Available!, state(2) \n"));
  // Single pictures on request.
  send({0, 5, 8, 0, 0, 0, 29, 2, Params{1}});
  std::string es = dump(32, "snap.jpg");
  send({0, 5, 3});
  EXPECT_EQ(ea_get(EA_ST_SNAPSHOT), 5);
  send({0, 5, 4, 0, 0, 0, 0});
  send({0, 5, 4, 0, 0, 0, 0});
  EXPECT_EQ(ea_get(EA_ST_SNAPSHOT), 6);
  EXPECT_EQ(g_extapi.video.snap.count, 2u);
  wait_coded(&g_extapi.obj.snap_enc->head, 2);
  settle();
  std::vector<std::vector<uint8_t>> pics = split_pictures(read_file(es));
  ASSERT_EQ(pics.size(), 2u);
  for (size_t k = 0; k < pics.size(); ++k) {
    std::string one = root_ + "/snap" + std::to_string(k) + ".jpg";
    FILE* o = std::fopen(one.c_str(), "wb");
    std::fwrite(pics[k].data(), 1, pics[k].size(), o);
    std::fclose(o);
    int st = -1;
    std::string out = run("djpeg -pnm -outfile '" + root_ + "/snap.pnm' '" + one + "' 2>&1", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_TRUE(contains(run("head -c 15 '" + root_ + "/snap.pnm'"), "640 480"));
  }
  // The count stops at its maximum.
  g_extapi.video.snap.count = 0xffffffffu;
  CaptureStderr();
  send({0, 5, 4, 0, 0, 0, 0});
  EXPECT_TRUE(contains(GetCapturedStderr(), "[EA]TakeSnapshot Err, Cnt MAX!\n"));
  // A second create while the path runs stops it and leaves it stopped.
  snapshot_create(640, 480, 60, 1, "EventCapture_", 2);
  EXPECT_EQ(ea_get(EA_ST_SNAPSHOT), 2);
  EXPECT_EQ(g_extapi.video.snap.nvpp_in_use, 0u);
  VChipObjectInfo info = info_of(&g_extapi.obj.snap_enc->head);
  EXPECT_EQ(info.state, 2);
  EXPECT_EQ(parks_.parks, 0);
}

TEST_F(Jpeg, EventCaptureRequestAndImageBuffer) {
  ASSERT_EQ(jpegImgBuf_Attach(), 1);
  start(4);
  snapshot_create(640, 480, 45, 2, "gate", 1);
  send({0, 5, 3});
  // No stream runs: the image-buffer writer stays unopened (its open, on
  // the first picture, would reset the block).
  JpegShmCtrl* c = jpegImgBuf_Ctrl();
  ASSERT_NE(c, nullptr);
  // Save mode 2 with name 26: a capture request to the image buffer, no
  // codec command.
  uint32_t commands = vchip_CommandCount();
  send({0, 5, 4, 0, 0, 0, 26, 2, Params{1, 5, 2, 1, 7}});
  EXPECT_EQ(vchip_CommandCount(), commands);
  EXPECT_EQ(c->capture_phase, 1);
  EXPECT_EQ(c->pre_a, 5);
  EXPECT_EQ(c->pre_b, 2);
  EXPECT_EQ(c->pre_limit, 30);
  EXPECT_EQ(c->capture_flags, 1);
  EXPECT_EQ(c->capture_param, 7);
  // Save without text: the image buffer goes off and no new text is sent.
  std::string open_text = g_extapi.imgbuf_open_text;
  send({0, 11, 2, 0, 0, 0, 0, 2, Params{2, 1}});
  EXPECT_EQ(g_extapi.state.imgbuf_enable, 0);
  EXPECT_EQ(std::string(g_extapi.imgbuf_open_text), open_text);
  EXPECT_EQ(open_text, "basefilename=/tmp/vbuf/gate,imgbuf=30,suffix=1");
  jpegImgBuf_Detach();
  for (int key : {JPEG_SHM_CTRL_KEY, JPEG_SHM_DATA_KEY}) {
    int id = shmget(host_ipc_key(key), 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  }
}

}  // namespace
