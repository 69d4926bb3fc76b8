// A camera on the virtual chip driven through the command layer the way the
// codec thread drives it: the commands of the stream, title, TV, audio and
// event-capture operations, a model description, dump writers beside the
// layer's own writers, and ffprobe on what they collect.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "codec_objects.h"
#include "codec_sdk.h"
#include "dumpwriter.h"
#include "encevent.h"
#include "state_reset.h"
#include "extapi_test_env.h"
#include "park_tap.h"
#include "qbox.h"
#include "rtpreader.h"
#include "rtpwriter.h"
#include "vchip.h"
#include "writestreamer.h"

// The "dump" writer of the tests, added once per process before any test runs.
inline const bool kExtApiDumpWriter = dumpWriter_Register();

namespace extapi_test {

using codec_test::read_file;
using codec_test::run;
using codec_test::wait_for;

using test_support::free_port;

// Tests fill this by position, as in {1, 1, 640, 480, 30, 500000} for en, codec, width, height,
// fps and br, so a new field belongs at the end. put_stream copies each field into the settings
// record.
struct StreamConfig {
  int en = 1;
  int codec = 1;  // 1 H.264, 0 Motion JPEG
  int width = 0, height = 0;
  int fps = 30;
  uint32_t br = 2000000;
  int rc = 0;  // 1 = fixed quality
  int gop = 30;
  int gop_struct = 1;
  int quality = 50;
  int pf = 2;
  int scale = 0;  // roi_zoom_enable: the frame divider of an NVPP stream
};

// A stream left out of max_resol gets no override from use_model, so an earlier one stays in force
// until TearDown.
struct ModelDesc {
  int sensor_type = 1;
  int input_resol = 9;
  std::map<int, int> max_resol;  // stream (1-3, 100) -> class, 0 = none
};

// A test describes the model and streams first (use_model, put_stream), then sends sys_create and
// the stream creates, opens its dumps, runs the streams, and reads the files after wait_coded and
// settle. Dumps go between create and run: they need the write streamer to exist, and should be
// there before the first coded block.
class Camera : public codec_test::CodecEnv {
 protected:
  // A derived fixture sets the budgets in its constructor, ahead of SetUp. Later changes go
  // through set_budget.
  void configure(VChipConfig& c) override {
    c.frame_budget = budget_;
    c.audio_budget = audio_budget_;
  }
  void SetUp() override {
    CodecEnv::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    // Gives each test process its own range of 16 keys from the low 16 bits of its pid, so tests
    // running side by side do not share IPC objects. Pid 3 gives 0x4e000030.
    setenv("CAMERA_IPC_BASE", std::to_string(0x4e000000 + (getpid() & 0xffff) * 16).c_str(), 1);
    stateReset_EncoderEvents();
    rtpReaderSetRetryDelayMs(10);
    ASSERT_EQ(rtpWriterRegisterType(), 1);  // the streams' "rtp" writers, as the daemon's main registers them
    std::memset(&g_currset, 0, sizeof(g_currset));
    // Set after the memset, which would wipe it.
    g_currset.network.rtsp_port = static_cast<uint32_t>(free_port());
    ExtApi_SetSettingPointer(&g_currset);
    parkTap_Set(&ParkCounter::hook, &parks_);
    reset_layer();
    g_extapi.alloc_total = 0;
  }
  // The order matters: writers close while the write streamer still exists, the class 1 command
  // then takes the system down, and the park hook stays until that command has returned.
  // reset_layer comes later because it only zeroes the records and would lose pointers to live
  // codec objects.
  void TearDown() override {
    for (const std::string& n : dumps_)
      WriteStreamer_CloseBitstreamWriterWait(g_extapi.obj.ws, "dump", n.c_str(), 2000);
    send({0, 1, 2});
    parkTap_Set(nullptr, nullptr);
    ExtApi_SetSettingPointer(nullptr);
    // -1 withdraws the override, so one test's limits do not reach the next.
    for (int s : {0, 1, 2, 3, 100}) ExtApi_SetMaxResolOverride(s, -1);
    ExtApi_SetModel(nullptr);
    reset_layer();
    CodecEnv::TearDown();
    unsetenv("CAMERA_IPC_BASE");
  }

  void use_model(const ModelDesc& m) {
    ModelParam p{};
    GetModelParam(&p);
    p.sensor_type = static_cast<uint32_t>(m.sensor_type);
    p.input_resol = static_cast<uint32_t>(m.input_resol);
    ExtApi_SetModel(&p);
    for (auto& [s, r] : m.max_resol) ExtApi_SetMaxResolOverride(s, r);
  }
  // Reads the chip's present configuration back first, so the audio budget and the rest stay as
  // they are.
  void set_budget(int frames) {
    VChipConfig c;
    vchip_GetConfig(&c);
    c.frame_budget = frames;
    vchip_Configure(&c);
  }

  // ---- the codec thread's commands ----------------------------------------------
  void sys_create(int w, int h) { send({0, 1, 1, 2, w, h, 0, 0}); }

  // Only fills the settings; nothing reaches the layer until a create or run command. The index
  // counts from 0, so slot 0 is stream 1.
  void put_stream(int index, const StreamConfig& s) {
    StreamRecord& r = g_currset.stream[index];
    r.stream_index = static_cast<uint32_t>(index);
    r.en = static_cast<uint32_t>(s.en);
    r.codec = static_cast<uint32_t>(s.codec);
    r.width = static_cast<uint32_t>(s.width);
    r.height = static_cast<uint32_t>(s.height);
    r.fps = static_cast<uint32_t>(s.fps);
    r.br = s.br;
    r.rc = static_cast<uint32_t>(s.rc);
    r.gop = static_cast<uint32_t>(s.gop);
    r.gop_struct = static_cast<uint32_t>(s.gop_struct);
    r.quality = static_cast<uint32_t>(s.quality);
    r.pf = static_cast<uint32_t>(s.pf);
    r.roi.roi_zoom_enable = static_cast<uint32_t>(s.scale);
  }
  static int vpp_of(int index) { return index == 0 ? 2 : 3; }

  void recheck_sizes() {
    for (int i = 0; i < 4; ++i) {
      const StreamRecord& r = g_currset.stream[i];
      if (r.en != 1) continue;
      int cls = r.codec == 1 ? 2 : 4;
      send({i, cls, 6, vpp_of(i), static_cast<int>(r.width), static_cast<int>(r.height), 20});
    }
  }
  void h264_create(int i) {
    const StreamRecord& r = g_currset.stream[i];
    int w = static_cast<int>(r.width), h = static_cast<int>(r.height);
    send({i, 2, 6, vpp_of(i), w, h, 0});
    // Bit rate and quality share the same two words, and the seventh word tells which one is
    // meant: 1 for bit rate, 0 for fixed quality. A rate of 2000000 is sent as 33920 (low) and 30
    // (high), since 30 * 65536 + 33920 = 2000000.
    uint32_t value = r.rc != 1 ? r.br : r.quality;
    Params p{2,
             r.roi.roi_zoom_enable ? 1 : 0,
             static_cast<int>(r.fps),
             static_cast<int>(value & 0xffff),
             static_cast<int>(value >> 16),
             static_cast<int>(r.pf),
             r.rc != 1 ? 1 : 0,
             static_cast<int>(r.gop_struct),
             static_cast<int>(r.gop)};
    send({i, 2, 1, vpp_of(i), w, h, 1, 2, p});
  }
  void mjpeg_create(int i) {
    const StreamRecord& r = g_currset.stream[i];
    int w = static_cast<int>(r.width), h = static_cast<int>(r.height);
    send({i, 4, 6, 3, w, h, 0});
    // Unlike H.264, quality and bit rate both travel here, each in its own place, with the
    // rate-control flag last.
    Params p{static_cast<int>(r.fps), static_cast<int>(r.quality), static_cast<int>(r.br & 0xffff),
             static_cast<int>(r.br >> 16), r.rc != 1 ? 1 : 0};
    send({i, 4, 1, 3, w, h, 1, 2, p});
  }
  void stream_create(int i) {
    if (g_currset.stream[i].codec == 1)
      h264_create(i);
    else
      mjpeg_create(i);
  }
  void stream_run(int i) {
    const StreamRecord& r = g_currset.stream[i];
    send({i, r.codec == 1 ? 2 : 4, 3, r.codec == 1 ? 0 : 3, static_cast<int>(r.width), static_cast<int>(r.height), 0});
  }
  void title(int i, const char* text, int x, int y, int timer) {
    // The command has room only for position and timer, so the text is staged beforehand.
    ExtApi_StageBurnInText(text, static_cast<int>(std::strlen(text)));
    send({i, 2, 8, 0, 0, 0, 17, 2, Params{x, y, 2, timer}});
  }
  // Stream 1 first, the other enabled streams after it, as at start-up.
  void create_streams() {
    // Every enabled stream's size is sent before the first create.
    recheck_sizes();
    for (int i = 0; i < 4; ++i)
      if (g_currset.stream[i].en == 1) stream_create(i);
  }
  void run_streams() {
    for (int i = 0; i < 4; ++i)
      if (g_currset.stream[i].en == 1) stream_run(i);
  }

  // ---- what the streams put out ---------------------------------------------------
  std::string dump(int32_t id, const std::string& file, const char* format = "es") {
    std::string name = "file=" + root_ + "/" + file + ",format=" + format;
    int32_t ids[1] = {id};
    EXPECT_GE(WriteStreamer_OpenBitstreamWriter(g_extapi.obj.ws, "dump", ids, 1, name.c_str(), 0), 0) << name;
    // The full name string is what TearDown closes the writer by.
    dumps_.push_back(name);
    return root_ + "/" + file;
  }
  static VChipObjectInfo info_of(const CodecObjectHead* h) {
    VChipObjectInfo i{};
    // A null head yields zeroed info.
    if (h) vchip_ObjectInfo(h->object_id, &i);
    return i;
  }
  // Every coded block of the encoder delivered and released.
  void wait_coded(const CodecObjectHead* h, uint32_t frames) {
    ASSERT_NE(h, nullptr);
    // Waiting for the frame count alone could end while blocks are still held downstream, so
    // outstanding must be zero too. A failed assertion leaves only this helper; the calling test
    // goes on.
    ASSERT_TRUE(wait_for([&] { return info_of(h).frames >= frames && info_of(h).outstanding == 0; }, 240000))
        << h->name << " coded " << info_of(h).frames << ", outstanding " << info_of(h).outstanding;
  }
  // Lets the write streamer pass what it has to the writers.
  void settle() {
    // A timeout is not reported here; it shows up in the caller's checks on the file.
    wait_for([&] {
      static WriteStreamerStatus st;
      WriteStreamer_GetStatus(g_extapi.obj.ws, &st, 1);
      return st.ready_count == 0;
    });
    // An empty ready list does not prove that the writers have finished with the last blocks,
    // hence the extra 50 ms.
    usleep(50000);
  }
  std::string probe(const std::string& file, const char* extra = "") {
    // Standard error is merged in, so ffprobe's complaints appear in the text a test compares.
    return run(std::string("ffprobe -v error ") + extra +
               " -select_streams 0 -show_entries stream=codec_name,profile,level,width,height,r_frame_rate "
               "-of default=nw=1 '" +
               file + "' 2>&1");
  }

  int budget_ = 0, audio_budget_ = 0;
  ParkCounter parks_;
  std::vector<std::string> dumps_;
};

// QBoxes of a dump file in qbox format.
struct Box {
  uint32_t stream_id;
  uint16_t type;
  uint64_t cts;
  std::vector<uint8_t> sample;
};
// Walks the file box by box and returns the complete ones. A truncated tail ends the walk without
// an error, so callers should check how many boxes they got.
inline std::vector<Box> read_boxes(const std::string& file) {
  std::vector<uint8_t> b = read_file(file);
  std::vector<Box> out;
  size_t off = 0;
  while (off + 28 <= b.size()) {
    const uint8_t* q = &b[off];
    uint32_t size = QBox_GetBoxSize(q);
    // A size below the 28-byte header would stall the walk (0 would loop forever), and one past
    // the end would read outside the buffer.
    if (size < 28 || off + size > b.size()) break;
    Box x;
    x.stream_id = QBox_GetStreamId(q);
    x.type = static_cast<uint16_t>(QBox_GetStreamType(q));
    x.cts = QBox_GetSampleCTS64(q);
    // The payload follows the 28-byte header: a box of size 100 gives a 72-byte sample, and one of
    // size 28 an empty one.
    x.sample.assign(q + 28, q + size);
    out.push_back(std::move(x));
    off += size;
  }
  return out;
}
// First NAL type of each H.264 access unit (7 = a key frame's SPS).
inline int first_nal(const Box& b) { return b.sample.size() > 4 ? (b.sample[4] & 0x1f) : -1; }

}  // namespace extapi_test
