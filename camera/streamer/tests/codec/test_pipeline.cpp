// The whole media path on the virtual chip: encoders configured through the
// SDK operations, blocks through the encoder event handlers and the write
// streamer into dump writers, and the result judged by ffprobe/ffmpeg.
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
#include "qbox.h"
#include "dumpwriter.h"
#include "writestreamer.h"

namespace {

// The "dump" writer of the tests, added before any test fills the type table.
const bool kDumpWriter = dumpWriter_Register();

using codec_test::CodecEnv;
using codec_test::read_file;
using codec_test::run;
using codec_test::wait_for;

class Pipeline : public CodecEnv {
 protected:
  void configure(VChipConfig& c) override {
    // The budget ends the coding after a fixed number of pictures, which lets the tests expect
    // exact counts. The derived fixtures set it in their constructors, because these run before
    // SetUp.
    c.frame_budget = budget_;
    c.audio_budget = audio_budget_;
  }
  void SetUp() override {
    CodecEnv::SetUp();
    // The burned-in time is local time, so the zone is fixed to keep the text the same on
    // different machines. tzset makes the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    stateReset_EncoderEvents();
    ASSERT_EQ(hal_Init(), 0);
    sys_ = hal_GetSystemControl();
    ws_ = WriteStreamer_Create(sys_, 2097152, 1, 1, 100);
    // The streamer exists and runs before an encoder is made, as the encoders are given a pointer
    // to it and deliver into it.
    ASSERT_NE(ws_, nullptr);
    ASSERT_EQ(WriteStreamer_Start(ws_), 0);
  }
  // Takes the path down from its users to its sources: encoders, then the NVPP, then the LVPP that
  // feeds it, and the streamer last, since the encoders refer to it. The null checks let a test
  // that made just part of the path end here.
  void TearDown() override {
    if (avc_) {
      // A test can end with its encoder still running, as Motion does, so coding is stopped before
      // the object goes.
      AVCEncoder_StopCoding(avc_);
      AVCEncoder_Destroy(sys_, avc_);
    }
    if (jpeg_) JpegEncoder_Destroy(sys_, jpeg_);
    if (aenc_) AudioEncoder_Destroy(sys_, aenc_);
    if (ain_) AudioInput_Destroy(sys_, ain_);
    if (nvpp_) VPP_Destroy(sys_, nvpp_);
    if (lvpp_) VPP_Destroy(sys_, lvpp_);
    if (ws_) WriteStreamer_Destroy(ws_);
    CodecEnv::TearDown();
  }
  void set_budget(int frames) {
    VChipConfig c;
    // Starts from the configuration in force, so raising the frame budget leaves the other
    // settings alone.
    vchip_GetConfig(&c);
    c.frame_budget = frames;
    vchip_Configure(&c);
  }
  // Stream 1 as the command layer sets it up: the LVPP at the capture size
  // and its H.264 encoder with preset, mode and parameters, then committed.
  void make_avc(int w, int h, int profile, int level, uint32_t bitrate, int gop, int fps) {
    lvpp_ = VPP_CreateLvpp(sys_, "lvpp0", 0, w, h);
    ASSERT_NE(lvpp_, nullptr);
    // Picture times are in units of 1/90000 second: 30 pictures a second give 3000 and 25 give
    // 3600.
    int period = 90000 / fps;
    ASSERT_EQ(VPP_Setup(lvpp_, w, h, 0, 1, 4, 4), 0);
    ASSERT_EQ(VPP_SetParam(lvpp_, VPP_PARAM_OUT_W, w), 0);
    ASSERT_EQ(VPP_SetParam(lvpp_, VPP_PARAM_OUT_H, h), 0);
    ASSERT_EQ(VPP_SetParam(lvpp_, VPP_PARAM_IN_PERIOD, period), 0);
    ASSERT_EQ(VPP_SetParam(lvpp_, VPP_PARAM_OUT_PERIOD, period), 0);
    ASSERT_EQ(VPP_Commit(lvpp_), 0);
    // 16 is the stream id. The coded boxes carry it and open_dump must be given the same number to
    // receive them.
    avc_ = AVCEncoder_Create(sys_, "avcenc0", lvpp_, w, h, 4, 10u << 20, 64, ws_, 16, nullptr, nullptr);
    ASSERT_NE(avc_, nullptr);
    ASSERT_EQ(hal_SetAvcencPreset1(avc_, profile, level, bitrate, gop, 0), 0);
    ASSERT_EQ(AVCEncoder_SetMode(avc_, 1), 0);
    // Sent in the order listed. AVC_PARAM_REARM appears twice, first 0 and then 1, so the list
    // must not be sorted or have its repeats removed.
    const int32_t params[][2] = {{AVC_PARAM_GOP, gop},
                                 {AVC_PARAM_REARM, 0},
                                 {AVC_PARAM_REARM, 1},
                                 {AVC_PARAM_PERIOD, period},
                                 {0, 1},
                                 {14, 0},
                                 {318, 1},
                                 {1, 0},
                                 {31, 400}};
    for (auto& p : params) ASSERT_EQ(AVCEncoder_SetParam(avc_, static_cast<uint32_t>(p[0]), p[1]), 0);
    ASSERT_EQ(AVCEncoder_Commit(avc_), 0);
  }
  int open_dump(int32_t id, const std::string& file, const char* format) {
    // This text is also the writer's name later on: stop_avc asks for the writer by it, so both
    // places must spell it alike.
    std::string name = "file=" + file + ",format=" + format;
    int32_t ids[1] = {id};
    return WriteStreamer_OpenBitstreamWriter(ws_, "dump", ids, 1, name.c_str(), 0);
  }
  void run_avc() {
    // The encoder is started before the LVPP, so it is ready when the first picture comes.
    ASSERT_EQ(AVCEncoder_SetSource(avc_, lvpp_), 0);
    ASSERT_EQ(AVCEncoder_Start(avc_), 0);
    ASSERT_EQ(VPP_Start(lvpp_), 0);
  }
  VChipObjectInfo info(const CodecObjectHead& h) {
    VChipObjectInfo i{};
    // The result is not checked: for an unknown object the zeroed fields are returned, and a wait
    // on a frame count just goes on.
    vchip_ObjectInfo(h.object_id, &i);
    return i;
  }
  // Every coded block delivered and released.
  void wait_coded(const CodecObjectHead& h, uint32_t frames) {
    // The count alone is not enough. A block may still be on its way through the handlers and the
    // streamer, and outstanding falls to 0 once they have been given back.
    ASSERT_TRUE(wait_for([&] { return info(h).frames >= frames && info(h).outstanding == 0; }, 120000))
        << "coded " << info(h).frames << ", outstanding " << info(h).outstanding;
  }
  // Stops the encoder; its end of stream closes the writers of its stream.
  void stop_avc(const std::vector<std::string>& names) {
    // The source stops first so that no new picture enters, then the encoder goes through its own
    // steps in order.
    ASSERT_EQ(VPP_Stop(lvpp_), 0);
    ASSERT_EQ(AVCEncoder_StopCoding(avc_), 0);
    ASSERT_EQ(AVCEncoder_StopInput(avc_), 0);
    ASSERT_EQ(AVCEncoder_StopOutput(avc_), 0);
    ASSERT_EQ(AVCEncoder_StopFinish(avc_), 0);
    for (const std::string& n : names) {
      // The end of stream travels the same way as the coded blocks, so the writers close some time
      // after the calls return. Their files are complete only then.
      ASSERT_TRUE(wait_for([&] { return WriteStreamer_IsBitstreamWriterOpen(ws_, "dump", n.c_str()) == 0; })) << n;
    }
    ASSERT_TRUE(wait_for([&] { return avc_->state.load() == 3; }));
  }
  std::string probe(const std::string& file, const char* extra = "") {
    // Errors are joined to the output, so comparing the text exactly also shows that ffprobe had
    // nothing to report. Frames are counted by decoding them.
    return run(std::string("ffprobe -v error ") + extra +
               " -count_frames -select_streams 0 -show_entries "
               "stream=codec_name,profile,level,width,height,r_frame_rate,nb_read_frames,sample_rate "
               "-of default=nw=1 '" +
               file + "' 2>&1");
  }

  int budget_ = 0, audio_budget_ = 0;
  SystemControl* sys_ = nullptr;
  WriteStreamer* ws_ = nullptr;
  VideoPreProcessor* lvpp_ = nullptr;
  VideoPreProcessor* nvpp_ = nullptr;
  AVCEncoder* avc_ = nullptr;
  JpegEncoder* jpeg_ = nullptr;
  AudioInput* ain_ = nullptr;
  AudioEncoder* aenc_ = nullptr;
};

class FullHd : public Pipeline {
 protected:
  FullHd() { budget_ = 20; }
};

TEST_F(FullHd, H264HighLevel40ThroughTheWriteStreamer) {
  // Profile number 2 is High. The key frame distance of 32 is longer than the 20 pictures, so it
  // is not reached in this run.
  make_avc(1920, 1080, 2, 40, 4000000, 32, 30);
  std::string es = root_ + "/out.h264", boxes = root_ + "/out.qbox";
  // Two writers on one stream id: each coded block has to reach both, one storing the bare stream
  // and the other the whole boxes.
  ASSERT_GE(open_dump(16, es, "es"), 0);
  ASSERT_GE(open_dump(16, boxes, "qbox"), 0);
  run_avc();
  wait_coded(avc_->head, 20);
  stop_avc({"file=" + es + ",format=es", "file=" + boxes + ",format=qbox"});
  EXPECT_EQ(info(avc_->head).frames, 20u);
  EXPECT_EQ(info(avc_->head).dropped, 0u);
  std::string out = probe(es);
  // 1080 is not a multiple of 16, the H.264 macroblock size, so the stream must carry cropping for
  // ffprobe to show this height and not 1088.
  EXPECT_EQ(out,
            "codec_name=h264\nprofile=High\nwidth=1920\nheight=1080\nlevel=40\nr_frame_rate=30/1\n"
            "nb_read_frames=20\n")
      << out;
  // The boxes as the writers got them: one version-1 QBox per picture.
  std::vector<uint8_t> b = read_file(boxes);
  size_t off = 0;
  int pictures = 0;
  // 28 bytes is the box header, and the coded data follows it. The loop needs a whole header
  // before it reads the size.
  while (off + 28 <= b.size()) {
    const uint8_t* q = &b[off];
    uint32_t size = QBox_GetBoxSize(q);
    // A header and at least four bytes of data. The lower bound also makes sure that the walk
    // moves forward.
    ASSERT_GE(size, 32u);
    ASSERT_LE(off + size, b.size());
    EXPECT_EQ(QBox_GetVersion(q), 1);
    EXPECT_EQ(QBox_GetStreamType(q), QBOX_STREAM_H264);
    EXPECT_EQ(QBox_GetStreamId(q), 16);
    EXPECT_EQ(size % 4, 0u);
    uint64_t cts = QBox_GetSampleCTS64(q);
    // Counted from zero in steps of 90000 / 30 = 3000, so picture 19 is at 57000.
    EXPECT_EQ(cts, static_cast<uint64_t>(pictures) * 3000);
    ++pictures;
    off += size;
  }
  // Ending exactly at the file's end means that no partial box was left behind.
  EXPECT_EQ(off, b.size());
  EXPECT_EQ(pictures, 20);
}

class Small : public Pipeline {
 protected:
  Small() { budget_ = 24; }
};

// Length-prefixed NAL units, SPS and PPS in front of every key frame.
TEST_F(Small, KeyFramesCarryTheirParameterSets) {
  // A key frame every 8 pictures: with a budget of 24 they fall on pictures 0, 8 and 16.
  make_avc(320, 240, 1, 30, 500000, 8, 25);
  std::string boxes = root_ + "/small.qbox";
  ASSERT_GE(open_dump(16, boxes, "qbox"), 0);
  run_avc();
  wait_coded(avc_->head, 24);
  stop_avc({"file=" + boxes + ",format=qbox"});
  std::vector<uint8_t> b = read_file(boxes);
  size_t off = 0;
  int pictures = 0, keys = 0;
  while (off + 28 <= b.size()) {
    const uint8_t* q = &b[off];
    uint32_t size = QBox_GetBoxSize(q);
    ASSERT_LE(off + size, b.size());
    const uint8_t* p = q + 28;
    uint32_t left = size - 28;
    std::vector<int> types;
    // Walks the NAL units by their four-byte big-endian lengths. A unit of length 10 takes 14
    // bytes together with its prefix.
    while (left >= 4) {
      uint32_t len = qbox_be32(p);
      if (len == 0) break;  // padding
      // Checked before the unit's first byte is read, so a wrong length cannot lead past the box.
      ASSERT_LE(len + 4, left);
      // The low five bits of that byte are the NAL unit type: 7 SPS, 8 PPS, 5 a slice of a key
      // frame, 1 a slice of another picture.
      types.push_back(p[4] & 0x1f);
      p += 4 + len;
      left -= 4 + len;
    }
    // Boxes are filled up to a multiple of four, so at most three bytes may remain after the last
    // unit.
    EXPECT_LT(left, 4u);
    ASSERT_FALSE(types.empty());
    if (types[0] == 7) {
      ++keys;
      ASSERT_GE(types.size(), 3u);
      EXPECT_EQ(types[1], 8);
      EXPECT_EQ(types[2], 5);
      EXPECT_EQ(pictures % 8, 0) << "key frame at " << pictures;
    } else {
      EXPECT_EQ(types[0], 1);
    }
    ++pictures;
    off += size;
  }
  EXPECT_EQ(pictures, 24);
  EXPECT_EQ(keys, 3);
  EXPECT_EQ(info(avc_->head).keyframes, 3u);
}

class Mjpeg : public Pipeline {
 protected:
  Mjpeg() { budget_ = 6; }
};

TEST_F(Mjpeg, PicturesDecodeOneByOne) {
  // Stream 2: an NVPP scales stream 1's picture, a JPEG encoder codes it.
  lvpp_ = VPP_CreateLvpp(sys_, "lvpp0", 0, 640, 480);
  ASSERT_NE(lvpp_, nullptr);
  // The NVPP takes its pictures from the LVPP and halves them from 640x480 to 320x240, so it is
  // created second and destroyed first.
  nvpp_ = VPP_CreateNvpp(sys_, "nvppmjpeg", lvpp_, 320, 240);
  ASSERT_NE(nvpp_, nullptr);
  ASSERT_EQ(VPP_SetParam(nvpp_, VPP_PARAM_OUT_W, 320), 0);
  ASSERT_EQ(VPP_SetParam(nvpp_, VPP_PARAM_OUT_H, 240), 0);
  ASSERT_EQ(VPP_Commit(nvpp_), 0);
  jpeg_ = JpegEncoder_Create(sys_, "jpegenc0", nvpp_, 320, 240, 2u << 20, ws_, 49);
  ASSERT_NE(jpeg_, nullptr);
  const int32_t first[][2] = {{1, 0}, {4, 400}, {2, -1}, {3, 1}};
  for (auto& p : first) ASSERT_EQ(JpegEncoder_SetParam(jpeg_, static_cast<uint32_t>(p[0]), p[1]), 0);
  ASSERT_EQ(JpegEncoder_Commit(jpeg_), 0);
  ASSERT_EQ(JpegEncoder_SetOutput(jpeg_, 49, 3), 0);
  ASSERT_EQ(JpegEncoder_SetQuality(jpeg_, 60), 0);
  std::string es = root_ + "/out.mjpeg";
  ASSERT_GE(open_dump(49, es, "es"), 0);
  ASSERT_EQ(JpegEncoder_SetSource(jpeg_, nvpp_), 0);
  // Started from the end of the path backwards, so each stage is ready before the one that feeds
  // it.
  ASSERT_EQ(JpegEncoder_Start(jpeg_), 0);
  ASSERT_EQ(VPP_Start(nvpp_), 0);
  ASSERT_EQ(VPP_Start(lvpp_), 0);
  wait_coded(jpeg_->head, 6);
  ASSERT_EQ(JpegEncoder_Stop(jpeg_), 0);
  ASSERT_TRUE(wait_for(
      [&] { return WriteStreamer_IsBitstreamWriterOpen(ws_, "dump", ("file=" + es + ",format=es").c_str()) == 0; }));
  std::vector<uint8_t> all = read_file(es);
  // Split at the end markers and decode each picture on its own.
  std::vector<std::vector<uint8_t>> pics;
  size_t start = 0;
  for (size_t i = 0; i + 1 < all.size(); ++i) {
    // In JPEG coded data a 0xff byte is followed by a stuffed zero or a restart marker, so this
    // pair does not occur inside the picture data and marks the end.
    if (all[i] == 0xff && all[i + 1] == 0xd9) {
      pics.emplace_back(all.begin() + static_cast<long>(start), all.begin() + static_cast<long>(i + 2));
      start = i + 2;
    }
  }
  ASSERT_EQ(pics.size(), 6u);
  for (size_t k = 0; k < pics.size(); ++k) {
    const std::vector<uint8_t>& p = pics[k];
    ASSERT_GE(p.size(), 4u);
    EXPECT_EQ(p[0], 0xff);
    EXPECT_EQ(p[1], 0xd8);
    // Baseline, both quantisation tables, the standard Huffman tables.
    int sof0 = 0, dqt_tables = 0, dht = 0;
    for (size_t i = 2; i + 4 < p.size();) {
      if (p[i] != 0xff) break;
      uint8_t m = p[i + 1];
      size_t len = (size_t(p[i + 2]) << 8) | p[i + 3];
      if (m == 0xc0) ++sof0;
      // An 8-bit quantisation table takes 65 bytes, one for its number and 64 for the values. Two
      // tables in one segment give a length of 132, and (132 - 2) / 65 = 2. Two segments of length
      // 67 count the same.
      if (m == 0xdb) dqt_tables += static_cast<int>((len - 2) / 65);
      if (m == 0xc4) ++dht;
      // The coded data after the scan header has no segment lengths, so the walk has to end here.
      if (m == 0xda) break;
      // The length counts its own two bytes but not the two of the marker.
      i += 2 + len;
    }
    EXPECT_EQ(sof0, 1);
    EXPECT_EQ(dqt_tables, 2);
    EXPECT_GE(dht, 1);
    std::string f = root_ + "/pic" + std::to_string(k) + ".jpg";
    FILE* fp = std::fopen(f.c_str(), "wb");
    std::fwrite(p.data(), 1, p.size(), fp);
    std::fclose(fp);
    std::string out =
        run("ffprobe -v error -show_entries stream=codec_name,width,height,pix_fmt -of default=nw=1 '" + f + "' 2>&1");
    EXPECT_EQ(out, "codec_name=mjpeg\nwidth=320\nheight=240\npix_fmt=yuvj420p\n") << out;
    int st = -1;
    std::string err = run("ffmpeg -v error -i '" + f + "' -f null - 2>&1", &st);
    // Both are checked, because ffmpeg can report decoding errors and still end with status 0.
    EXPECT_EQ(st, 0);
    EXPECT_EQ(err, "");
  }
  std::string out = run(
      "ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of default=nw=1 -f mjpeg '" + es + "' 2>&1");
  EXPECT_EQ(out, "nb_read_frames=6\n");
}

struct ToneCase {
  const char* name;
  int mode;  // audio encoder parameter 5: 1 A-law, 2 mu-law
  // Used twice, as the file's extension and as the name of ffmpeg's raw input format.
  const char* format;
  // In Hz. The same number is given to the audio input and expected back from the decoded samples.
  int tone;
};

void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.name; }

class G711 : public Pipeline, public testing::WithParamInterface<ToneCase> {
 protected:
  // Fifty blocks of 256 samples, 1.6 seconds at 8000 Hz.
  G711() { audio_budget_ = 50; }
};

// The dominant frequency of 16-bit samples, by counting rising zero
// crossings.
double tone_of(const std::vector<int16_t>& s, int rate) {
  int crossings = 0;
  size_t first = 0, last = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    // Zero counts as positive, so a wave that touches zero on its way up is counted once.
    if (s[i - 1] < 0 && s[i] >= 0) {
      if (!crossings) first = i;
      last = i;
      ++crossings;
    }
  }
  // A single crossing spans no period, and the division below would be by zero.
  if (crossings < 2) return 0;
  // The crossings bound one period fewer than their number. At 8000 Hz, five crossings that lie 32
  // samples apart in total give 4 * 8000 / 32 = 1000 Hz.
  return (crossings - 1) * static_cast<double>(rate) / static_cast<double>(last - first);
}

TEST_P(G711, ToneDecodesWithFfmpeg) {
  const ToneCase& c = GetParam();
  ain_ = AudioInput_Create(sys_, "sain0", 0, 32, 8192);
  ASSERT_NE(ain_, nullptr);
  const int32_t in_params[][2] = {
      {5, 2}, {0, 0}, {1, 0}, {AUDIN_PARAM_RATE, 8000}, {3, 16}, {AUDIN_PARAM_FRAME, 256}, {AUDIN_PARAM_TONE, c.tone}};
  for (auto& p : in_params) ASSERT_EQ(AudioInput_SetParam(ain_, static_cast<uint32_t>(p[0]), p[1]), 0);
  ASSERT_EQ(AudioInput_Commit(ain_), 0);
  aenc_ = AudioEncoder_Create(sys_, "audenc0", ws_, CODEC_AUDIO_G711, 131072);
  ASSERT_NE(aenc_, nullptr);
  ASSERT_EQ(AudioEncoder_SetStreamId(aenc_, 1), 0);
  ASSERT_EQ(AudioEncoder_SetSource(aenc_, ain_), 0);
  const int32_t enc_params[][2] = {
      {1, 1}, {AUD_PARAM_RATE, 8000}, {3, 16}, {AUD_PARAM_BITRATE, 64000}, {AUD_PARAM_MODE, c.mode}, {6, 2}};
  for (auto& p : enc_params) ASSERT_EQ(AudioEncoder_SetParam(aenc_, static_cast<uint32_t>(p[0]), p[1]), 0);
  ASSERT_EQ(AudioEncoder_Commit(aenc_), 0);
  std::string es = root_ + "/out." + c.format, boxes = root_ + "/audio.qbox";
  ASSERT_GE(open_dump(1, es, "es"), 0);
  ASSERT_GE(open_dump(1, boxes, "qbox"), 0);
  ASSERT_EQ(AudioEncoder_Start(aenc_), 0);
  ASSERT_EQ(AudioInput_Start(ain_), 0);
  ASSERT_EQ(AudioEncoder_SendStart(aenc_), 0);
  wait_coded(aenc_->head, 50);
  ASSERT_EQ(AudioEncoder_Stop(aenc_), 0);
  ASSERT_TRUE(wait_for([&] { return aenc_->state.load() == 4; }));
  ASSERT_TRUE(wait_for(
      [&] { return WriteStreamer_IsBitstreamWriterOpen(ws_, "dump", ("file=" + es + ",format=es").c_str()) == 0; }));
  std::vector<uint8_t> coded = read_file(es);
  // One byte per sample: 50 blocks of 256 are 12800 bytes, with no header or padding from the
  // boxes among them.
  EXPECT_EQ(coded.size(), 50u * 256);
  // Each box: G.711 stream type, qmed box first with the byte count.
  std::vector<uint8_t> b = read_file(boxes);
  ASSERT_GE(b.size(), 28u + 32u);
  EXPECT_EQ(QBox_GetStreamType(b.data()), QBOX_STREAM_G711);
  EXPECT_EQ(QBox_GetSampleFlags(b.data()) & QBOX_SAMPLE_QMED, QBOX_SAMPLE_QMED);
  const uint8_t* qmed = b.data() + 28;
  EXPECT_EQ(Qmed_GetMajorMediaType(qmed), 9u);
  // The minor type tells the two laws apart: mode 1, A-law, is 0 and mode 2, mu-law, is 1.
  EXPECT_EQ(Qmed_GetMinorMediaType(qmed), c.mode == 1 ? 0u : 1u);
  EXPECT_EQ(QmedG711_GetDataSize(qmed), 256u);
  // ffmpeg decodes what the dump writer collected.
  std::string pcm = root_ + "/out.pcm";
  int st = -1;
  // The file is bare samples, so ffmpeg has to be told the format, the rate and the channel count.
  std::string err = run(
      std::string("ffmpeg -v error -f ") + c.format + " -ar 8000 -ac 1 -i '" + es + "' -f s16le -y '" + pcm + "' 2>&1",
      &st);
  ASSERT_EQ(st, 0) << err;
  std::vector<uint8_t> raw = read_file(pcm);
  ASSERT_EQ(raw.size(), 2u * 50 * 256);
  std::vector<int16_t> s(raw.size() / 2);
  std::memcpy(s.data(), raw.data(), raw.size());
  // Within one per cent: 10 Hz for the 1000 Hz tone and 4.4 Hz for the 440 Hz one.
  EXPECT_NEAR(tone_of(s, 8000), c.tone, c.tone * 0.01);
  int16_t peak = 0;
  for (int16_t v : s) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(v)));
  // The frequency would come out right even at a wrong volume, so the height of the wave is
  // checked too. The margin allows for the coarse steps of G.711.
  EXPECT_NEAR(peak, 8000, 400);
}

INSTANTIATE_TEST_SUITE_P(Laws, G711,
                         testing::Values(ToneCase{"alaw", 1, "alaw", 1000}, ToneCase{"mulaw", 2, "mulaw", 440}),
                         [](const testing::TestParamInfo<ToneCase>& i) { return std::string(i.param.name); });

class BurnIn : public Pipeline {
 protected:
  BurnIn() { budget_ = 2; }
};

std::string local_text(int64_t sec) {
  time_t t = static_cast<time_t>(sec);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[64];
  // The text has 19 characters, a width the pixel count in the test below relies on.
  std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The chip asks for the date and time once a second; the handler answers
// with the next second's text.
TEST_F(BurnIn, TimeTextRefreshesOnceASecond) {
  const int64_t t0 = 1700000000;
  // Set before the encoder starts, so that the first request for the text already sees this time.
  host_clock_override(t0 * 1000000 + 100000);
  make_avc(320, 240, 2, 30, 500000, 30, 30);
  ASSERT_EQ(AVCEncoder_SetTimeOverlay(avc_, 1, 1, 30, 8, 8, 0), 0);
  std::string es = root_ + "/burn.h264";
  ASSERT_GE(open_dump(16, es, "es"), 0);
  run_avc();
  char text[40];
  auto overlay = [&] {
    vchip_OverlayText(avc_->head.object_id, 1, text, sizeof(text));
    return std::string(text);
  };
  struct Step {
    // Relative to the step before, while frames is the total so far. The clock stands at 0.1, 0.4,
    // 1.1, 2.1 and 5.1 seconds after t0.
    int64_t advance_us;
    int frames;
  } steps[] = {{0, 2}, {300000, 4}, {700000, 6}, {1000000, 8}, {3000000, 10}};
  int64_t now = t0 * 1000000 + 100000;
  uint32_t refreshes = 0;
  for (const Step& s : steps) {
    now += s.advance_us;
    host_clock_override(now);
    // The budget is raised after the clock has moved. The other way round, the new pictures could
    // still be coded at the old time.
    set_budget(s.frames);
    wait_coded(avc_->head, static_cast<uint32_t>(s.frames));
    // The first step counts because there is no text yet. The second, from 0.1 to 0.4, stays
    // within its second, which leaves four refreshes in five steps.
    bool new_second = s.advance_us == 0 || (now / 1000000) != ((now - s.advance_us) / 1000000);
    if (new_second) ++refreshes;
    // The jump of three seconds brings one request and not three: the chip asks when a picture
    // falls into a new second.
    EXPECT_EQ(info(avc_->head).overlay_events, refreshes) << "at " << now;
    ASSERT_TRUE(wait_for([&] { return overlay() == local_text(now / 1000000 + 1); })) << overlay();
  }
  EXPECT_EQ(refreshes, 4u);
  // The text is burned into the picture: the picture's top left differs from
  // a picture without the overlay.
  int w = 0, h = 0;
  std::vector<uint8_t> luma(320 * 240);
  ASSERT_EQ(vchip_LastLuma(avc_->head.object_id, luma.data(), static_cast<int>(luma.size()), &w, &h), 320 * 240);
  int bright = 0;
  // Seven rows of 19 characters, six pixels wide each, make 798 pixels at the overlay's position
  // of 8, 8. More than 100 of them must be near white.
  for (int y = 8; y < 15; ++y)
    for (int x = 8; x < 8 + 19 * 6; ++x) bright += luma[static_cast<size_t>(y) * 320 + x] > 200;
  EXPECT_GT(bright, 100);
  stop_avc({"file=" + es + ",format=es"});
}

class Motion : public Pipeline {
 protected:
  Motion() { budget_ = 90; }
  void SetUp() override {
    // The process id goes into the key base, so that test processes running side by side do not
    // meet in one segment. It must be set before a key is formed.
    setenv("CAMERA_IPC_BASE", std::to_string(0x4d000000 + (getpid() & 0xffff) * 16).c_str(), 1);
    Pipeline::SetUp();
    ASSERT_GE(cmLib_SharedMemCreate(239, 2048, &seg_), 0);
    std::memset(seg_, 0, 2048);
    // The event handler finds the motion flags through this pointer, so it is set before coding
    // starts.
    g_streamer.vmd_shm = seg_;
  }
  void TearDown() override {
    // First, because handlers may write to the segment until the path is down. After that the
    // pointer is cleared and the memory released.
    Pipeline::TearDown();
    g_streamer.vmd_shm = nullptr;
    cmLib_SharedMemClose(seg_);
    // With size 0 and no flags shmget just looks the segment up and creates nothing. Removal is
    // explicit, since a System V segment outlives its process.
    int id = shmget(host_ipc_key(239), 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    // Last, as host_ipc_key above has to form the same key as at creation.
    unsetenv("CAMERA_IPC_BASE");
  }
  void* seg_ = nullptr;
};

TEST_F(Motion, MovingObjectInARegionSetsItsFlagAndRaisesTheBitRate) {
  make_avc(320, 240, 2, 30, 500000, 30, 30);
  // 1500000 is the rate expected once something moves, and 500000 is the normal rate given to
  // make_avc.
  ASSERT_EQ(AVCEncoder_SetMotionBoost(avc_, 1, 1500000, 500000, 0, 0, 60), 0);
  // Region 1 in the middle of the picture (16-pixel units), on stream index 0.
  ASSERT_EQ(AVCEncoder_AddMotionRegion(avc_, 1, 3, 4, 9, 5, 0), 0);
  ASSERT_EQ(AVCEncoder_SetMotionRegionParam(avc_, 1, 0, 1), 0);
  ASSERT_EQ(AVCEncoder_SetMotionRegionParam(avc_, 1, 1, 50), 0);
  // Region 2 above the object's path never sees it.
  ASSERT_EQ(AVCEncoder_AddMotionRegion(avc_, 2, 20, 2, 0, 0, 0), 0);
  ASSERT_EQ(AVCEncoder_SetMotionRegionParam(avc_, 2, 0, 1), 0);
  run_avc();
  ASSERT_TRUE(wait_for([&] { return info(avc_->head).motion_events > 0; }, 120000));
  // Another process reads the segment, which shows that the flags are in shared memory under the
  // expected key. The first four bytes read 02000000, bit 1 for region 1. Region 2 would have
  // added bit 2 and made it 06000000.
  std::string cmd = "perl -e 'my $id = shmget(" + std::to_string(host_ipc_key(239)) +
                    ", 0, 0) // die; my $b; shmread($id, $b, 0, 4) || die; print unpack(\"H8\", $b);'";
  ASSERT_TRUE(wait_for([&] { return run(cmd) == "02000000"; })) << run(cmd);
  // Polled by itself, since the new rate gets to the encoder by a different way than the flag gets
  // to the segment.
  ASSERT_TRUE(wait_for([&] { return info(avc_->head).bitrate == 1500000u; }));
  wait_coded(avc_->head, 90);
}

}  // namespace
