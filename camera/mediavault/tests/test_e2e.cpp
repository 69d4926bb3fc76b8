// Thirty minutes of card time from an x264 stream (1280x720, 25 fps, one IDR
// per second) fed NAL by NAL on the injectable clock, read back by the
// Python reader and decoded by ffmpeg.
#include "h264_util.h"

using namespace rt;

GlobalSetting g_currset;

namespace {

struct Frame {
  std::vector<Nal> nals;  // parameter sets first, then the slice
};

std::vector<Frame> access_units(const std::vector<Nal>& nals) {
  std::vector<Frame> out;
  Frame cur;
  for (const Nal& n : nals) {
    cur.nals.push_back(n);
    if (n.type() == 1 || n.type() == 5) {
      out.push_back(cur);
      cur = Frame{};
    }
  }
  return out;
}

int feed_nal(const Nal& n, int64_t us) {
  host_clock_override(us);
  RecordFrame f{};
  f.codec_id = REC_CODEC_H264;
  f.nal_type = uint32_t(n.type());
  f.frame_kind = n.type() == 5 ? 1 : 0;
  f.payload = n.data.data();
  f.nal_length = uint32_t(n.data.size());
  return GetRecordFrame(&f, 0);
}

TEST(RecordEndToEnd, ThirtyMinutesOf720pDecode) {
  Card card(8);
  char tmpl[] = "/tmp/mve2e.XXXXXX";
  std::string tmp = mkdtemp(tmpl);
  ASSERT_TRUE(
      make_h264(tmp + "/s.h264", "1280x720", 10, "-x264-params keyint=25:min-keyint=25:scenecut=0:repeat-headers=1"));
  auto aus = access_units(split_annexb(read_file(tmp + "/s.h264")));
  ASSERT_EQ(aus.size(), 250u);
  start_recorder();
  const int64_t t0 = utc(2013, 11, 5, 10, 0, 0);
  const int seconds = 1800;
  int64_t frame = 0;
  for (int loop = 0; loop < seconds / 10; ++loop) {
    for (const Frame& au : aus) {
      int64_t us = t0 * 1000000 + frame * 40000;
      for (const Nal& n : au.nals) feed_nal(n, us);
      ++frame;
      // Keep the 15-entry queue from overflowing: the thread keeps pace.
      while (GetRecordStrmCount() >= 10) usleep(200);
    }
  }
  wait_idle();
  EXPECT_EQ(sdWriterM_Check_QFull(), 0);
  stop_recorder();

  int rc = -1;
  std::string out = shell_out("python3 '" + source_dir() + "/card_reader.py' summary '" + card.dir + "'", &rc);
  ASSERT_EQ(rc, 0) << out;
  // The last three seconds stay in the ring: 1797 blocks of IDR + 4 slices,
  // 30 recorded minutes, one segment.
  EXPECT_NE(out.find("\"blocks\": 1797"), std::string::npos) << out;
  EXPECT_NE(out.find("\"frames_per_block\": {\"5\": 1797}"), std::string::npos) << out;
  EXPECT_NE(out.find("\"minutes\": 30"), std::string::npos) << out;
  EXPECT_NE(out.find("\"slots\": [0]"), std::string::npos) << out;
  EXPECT_EQ(card.check("e2e_30min.py"), 0);

  // The payloads of a block decode on their own.
  // The first block, one in the middle and the last block of the last file written.
  std::string last = shell_out(
      "python3 -c \"import json,sys; f=json.loads(sys.argv[1])['files']; "
      "n=max(int(k) for k,v in f.items() if v); print(n, f[str(n)])\" '" +
      out + "'");
  int lf = 0, lb = 0;
  ASSERT_EQ(std::sscanf(last.c_str(), "%d %d", &lf, &lb), 2) << last;
  for (auto [file, block] : std::vector<std::pair<int, int>>{{1, 1}, {1, 100}, {lf, lb}}) {
    std::string cmd =
        "python3 '" + source_dir() + "/card_reader.py' payload '" + card.dir + "' " + std::to_string(file) + " " +
        std::to_string(block) + " > '" + tmp + "/b.h264' && " + "ffmpeg -nostdin -v error -f h264 -i '" + tmp +
        "/b.h264' -f null - 2>&1 && " +
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames,width,height "
        "-of csv=p=0 '" +
        tmp + "/b.h264'";
    std::string r = shell_out(cmd, &rc);
    EXPECT_EQ(rc, 0) << cmd << "\n" << r;
    EXPECT_EQ(r, "1280,720,5\n") << "block " << file << "/" << block;
  }
  shell_out("rm -rf '" + tmp + "'");
}

// The per-second gate on a real stream, without the record thread.
TEST(RecordIntake, GateKeepsTheIdrAndFourSlicesOfEachSecond) {
  Card card(2);
  char tmpl[] = "/tmp/mve2e.XXXXXX";
  std::string tmp = mkdtemp(tmpl);
  ASSERT_TRUE(make_h264(tmp + "/s.h264", "320x240", 3, "-x264-params keyint=25:min-keyint=25:scenecut=0"));
  auto aus = access_units(split_annexb(read_file(tmp + "/s.h264")));
  shell_out("rm -rf '" + tmp + "'");
  ASSERT_EQ(sdWriterM_Create(), 1);
  _sdRec_OnOff(1);
  const int64_t t0 = utc(2013, 11, 5, 10, 0, 0) * 1000000;
  // Before any SPS nothing is taken.
  Nal p = aus[1].nals.back();
  EXPECT_EQ(feed_nal(p, t0), 0);
  int sei = 0;
  std::vector<std::vector<StrmObject*>> per_second(3);
  for (size_t i = 0; i < aus.size(); ++i) {
    for (const Nal& n : aus[i].nals) {
      int r = feed_nal(n, t0 + int64_t(i) * 40000);
      if (n.type() == 6) sei += r;
      if (n.type() == 7 || n.type() == 8) {
        EXPECT_EQ(r, 0);
      }
    }
    while (StrmObject* o = GetRecordStrm()) per_second[i / 25].push_back(o);
  }
  EXPECT_GE(sei, 1);
  for (auto& sec : per_second) {
    ASSERT_EQ(sec.size(), 5u);
    StreamDataHeader* h = nullptr;
    uint8_t* data = nullptr;
    ASSERT_EQ(STRM_GetData(sec[0], &h, nullptr, &data), 1);
    EXPECT_TRUE(sdh_key(h));
    EXPECT_EQ(sdh_width(h), 320u);
    EXPECT_EQ(sdh_height(h), 240u);
    // SPS and PPS travel in front of the IDR, each with a start code.
    EXPECT_EQ(data[h->sps_offset - 1], 1);
    EXPECT_EQ(data[h->sps_offset] & 0x1F, 7);
    EXPECT_EQ(data[h->pps_offset] & 0x1F, 8);
    EXPECT_EQ(data[h->nal_offset] & 0x1F, 5);
    EXPECT_EQ(h->length, h->nal_offset + h->nal_length);
    for (size_t k = 1; k < sec.size(); ++k) {
      ASSERT_EQ(STRM_GetData(sec[k], &h, nullptr, &data), 1);
      EXPECT_FALSE(sdh_key(h));
      EXPECT_EQ(data[4] & 0x1F, 1);
    }
    for (StrmObject* o : sec) fn_free_data(o);
  }
  sdWriterM_Delete();
}

TEST(RecordIntake, FullQueueTakesOnlyKeyMaterialUntilItDrains) {
  Card card(2);
  ASSERT_EQ(sdWriterM_Create(), 1);
  _sdRec_OnOff(1);
  const int64_t t0 = utc(2013, 11, 5, 10, 0, 0) * 1000000;
  // JPEG frames pass the first-key gate and need only a known size.
  feed_nal(Nal{kSps320x240}, t0);
  int queued = 0;
  for (int i = 0; i < 16; ++i) {
    RecordFrame f{};
    f.codec_id = REC_CODEC_H264;
    Bytes idr = slice(0x65, 20, uint8_t(i));
    f.nal_type = 5;
    f.frame_kind = 1;
    f.payload = idr.data();
    f.nal_length = 20;
    host_clock_override(t0 + i * 1000000);  // one IDR per second passes the gate
    queued += GetRecordFrame(&f, 0);
  }
  EXPECT_EQ(queued, 15);
  EXPECT_EQ(sdWriterM_Check_QFull(), 1);
  // While full, a slice is refused even when the queue has room again.
  for (int i = 0; i < 5; ++i) fn_free_data(GetRecordStrm());
  Bytes p = slice(0x41, 20, 1);
  EXPECT_EQ(feed_nal(Nal{p}, t0 + 17 * 1000000), 0);
  // Drained to 5 or fewer: recording resumes at the next key frame.
  for (int i = 0; i < 5; ++i) fn_free_data(GetRecordStrm());
  EXPECT_EQ(feed_nal(Nal{p}, t0 + 18 * 1000000), 0);
  EXPECT_EQ(sdWriterM_Check_QFull(), 0);
  EXPECT_EQ(feed_nal(Nal{slice(0x65, 20, 9)}, t0 + 19 * 1000000), 1);
  sdWriterM_Delete();
}

}  // namespace
