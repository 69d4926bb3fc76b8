// Read streamer against a small fake decoder input: blocks wait for room that
// only a fullness event gives, limits, the idle state, the bounded transfer
// retry, and JPEG pictures carried from a file into the decoder.
#include <gtest/gtest.h>

#include <mutex>

#include "jpegreader.h"
#include "media_test_util.h"
#include "readstreamer.h"

using namespace media_test;

namespace {

// The decoder input: what the transfer device consumed.
struct FakeDecoder {
  // Guards the members that the callbacks change, since the tests read them while the streamer is
  // still working.
  std::mutex lock;
  std::vector<uint8_t> consumed;
  int transfers = 0;
  int opens = 0;
  bool fail = false;
  ReadStreamerEventFn handler = nullptr;
  void* context = nullptr;
};
// The open, close and transfer callbacks get no context pointer, so they reach the current test's
// decoder through this. SetUp sets it and TearDown clears it.
FakeDecoder* g_dec = nullptr;

// Uses the running count as the descriptor, so each open returns a new positive number and the
// count doubles as a record of reopenings.
int fd_open(int, int) {
  std::lock_guard<std::mutex> l(g_dec->lock);
  return ++g_dec->opens;
}
void fd_close(int) {}
// Accepts the whole length at once. A refused write returns before the counter, so transfers
// counts successes only.
int fd_transfer(int, const void* data, uint32_t length) {
  std::lock_guard<std::mutex> l(g_dec->lock);
  if (g_dec->fail) return -1;
  auto* p = static_cast<const uint8_t*>(data);
  g_dec->consumed.insert(g_dec->consumed.end(), p, p + length);
  g_dec->transfers += 1;
  return static_cast<int>(length);
}
// The ids matter to the tests: 1 and 2 are the buffers named in post_level and the stream ids the
// readers use, and 7 is the first word of each posted event.
int fd_info(void*, int32_t* audio, int32_t* video, int32_t* object) {
  *audio = 1;
  *video = 2;
  *object = 7;
  return 0;
}
int fd_subscribe(void*, ReadStreamerEventFn handler, void* context, int on) {
  std::lock_guard<std::mutex> l(g_dec->lock);
  g_dec->handler = on ? handler : nullptr;
  g_dec->context = on ? context : nullptr;
  return 0;
}

// Posts a buffer-level event as the decoder would.
void post_level(int32_t buffer, uint32_t capacity, uint32_t fill) {
  // Word 2 names the buffer, word 3 is its capacity and word 4 its fill, so the free room is word
  // 3 minus word 4. The words not listed are zero.
  uint32_t ev[24] = {7, RS_EVENT_LEVEL_A, static_cast<uint32_t>(buffer), capacity, fill, 100, 0};
  ReadStreamerEventFn h;
  void* ctx;
  {
    std::lock_guard<std::mutex> l(g_dec->lock);
    // The handler is copied under the lock but called after it is released. The mutex is not
    // recursive, so a handler that reached one of the fake's locking callbacks on this thread
    // would otherwise deadlock.
    h = g_dec->handler;
    ctx = g_dec->context;
  }
  ASSERT_NE(h, nullptr);
  h(ev, ctx);
}

// A reader of prepared G.711 boxes for the audio stream.
std::vector<std::vector<uint8_t>> g_boxes;
// One open reader: its position in g_boxes and the stream id it reports for each box.
struct FakeReader {
  size_t next = 0;
  int32_t id = -1;
};
void* fr_create(const int32_t* first, const int32_t*, int) {
  auto* r = new FakeReader();
  // Reads the second id, so a caller has to pass at least two; open_audio passes {0, 1}, which
  // gives audio stream 1.
  r->id = first[1];
  return r;
}
int fr_open(void*, const char* name) { return std::strcmp(name, "bad") != 0; }
int fr_close(void* h) {
  delete static_cast<FakeReader*>(h);
  return 1;
}
// The data pointer leads straight into g_boxes, so that vector must not change while a reader
// runs. The end is reported as size -1 with a return value of 1, not as a failure.
int fr_get(void* h, uint8_t** data, int32_t* size, int32_t* units, int32_t* id, int32_t* kind) {
  auto* r = static_cast<FakeReader*>(h);
  *units = 1;
  *id = r->id;
  *kind = 2;
  if (r->next >= g_boxes.size()) {
    *size = -1;
    return 1;
  }
  *data = g_boxes[r->next].data();
  *size = static_cast<int32_t>(g_boxes[r->next].size());
  r->next += 1;
  return 1;
}
const BitstreamReaderOps kFakeOps = {fr_create, fr_open, fr_close, fr_get, nullptr, nullptr, nullptr, nullptr, nullptr};

// Fixture that binds a read streamer to the fake decoder and prepares five boxes. Tests open a
// reader, post buffer levels and then poll the status text, because the work goes on after the
// calls return.
class ReadStreamerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool once = ReadStreamer_RegisterReaderType("fakeg711", &kFakeOps);
    (void)once;
  }
  void SetUp() override {
    camera_root();
    // Set before the callbacks are installed and the decoder is bound, since the callbacks
    // dereference it without a check.
    g_dec = &dec;
    ReadStreamerDecoderIo io{};
    io.open_device = fd_open;
    io.close_device = fd_close;
    io.transfer = fd_transfer;
    io.decoder_info = fd_info;
    io.subscribe = fd_subscribe;
    ReadStreamer_SetDecoderIo(&io);
    g_boxes.clear();
    // 972 bytes of data and the 28-byte header make boxes of exactly 1000 bytes, which keeps the
    // room arithmetic simple. Each box has its own fill value, so a lost or swapped one is
    // noticed.
    for (int i = 0; i < 5; ++i) g_boxes.push_back(make_qbox(9, 1, std::vector<uint8_t>(972, uint8_t(i + 1)), 0x6));
    rs = ReadStreamer_Create(0, 0);
    ASSERT_NE(rs, nullptr);
    ASSERT_EQ(ReadStreamer_BindDecoder(rs, &dec), 1);
  }
  void TearDown() override {
    // The streamer goes first: its shutdown may still call the device callbacks, which need g_dec.
    ReadStreamer_Destroy(rs);
    ReadStreamer_SetDecoderIo(nullptr);
    g_dec = nullptr;
  }
  std::string reader_line(int i) {
    ReadStreamerStatus st{};
    ReadStreamer_GetStatus(rs, &st, 1);
    return st.readers[i];
  }
  std::string state() {
    ReadStreamerStatus st{};
    ReadStreamer_GetStatus(rs, &st, 1);
    return st.state;
  }
  int transfers() {
    std::lock_guard<std::mutex> l(dec.lock);
    return dec.transfers;
  }
  int open_audio(const char* name = "clip") {
    const int32_t first[RS_MAX_IDS] = {0, 1};
    int32_t second[RS_MAX_IDS];
    // Marks the second id of each entry as unused.
    for (auto& v : second) v = -1;
    return ReadStreamer_OpenBitstreamReader(rs, "fakeg711", name, first, second, 2, 0, 0, 0, 0);
  }
  FakeDecoder dec;
  ReadStreamer* rs = nullptr;
};

}  // namespace

TEST_F(ReadStreamerTest, BlocksWaitForAFullnessEvent) {
  int r = open_audio();
  ASSERT_EQ(r, 0);
  ASSERT_EQ(ReadStreamer_StartReader(rs, r), 1);
  // No level reported yet: the first block is held back.
  ASSERT_TRUE(wait_for([&] { return reader_line(r).find("Paused 1 Last Block 1/1000") != std::string::npos; }));
  EXPECT_EQ(transfers(), 0);
  // Room for three blocks above the 20,480-byte reserve.
  post_level(1, RS_RESERVE + 3500, 0);
  // 3500 bytes above the reserve hold three 1000-byte blocks. The 500 left are too few for the
  // fourth, so the reader pauses again.
  ASSERT_TRUE(wait_for([&] { return transfers() == 3 && reader_line(r).find("Paused 1") != std::string::npos; }));
  EXPECT_EQ(transfers(), 3);
  // The same level again gives 3500 bytes of new room; the last two blocks need 2000, and the
  // reader then ends.
  post_level(1, RS_RESERVE + 3500, 0);
  ASSERT_TRUE(wait_for([&] { return reader_line(r).find("Active 0") != std::string::npos; }));
  std::vector<uint8_t> want;
  for (auto& b : g_boxes) want.insert(want.end(), b.begin(), b.end());
  std::lock_guard<std::mutex> l(dec.lock);
  EXPECT_EQ(dec.transfers, 5);
  EXPECT_TRUE(dec.consumed == want);
}

TEST_F(ReadStreamerTest, SixteenReadersAtMostAndUnknownTypes) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadStreamer_OpenBitstreamReader(rs, "nosuch", "x", nullptr, nullptr, 0, 0, 0, 0, 0), -1);
  std::fflush(stdout);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ReadStreamer Error: Could not find type nosuch\n"),
            std::string::npos);
  // The result is the slot index, handed out from 0 upwards; after the table is full, only a
  // closed slot such as 3 can be given out again.
  for (int i = 0; i < RS_MAX_READERS; ++i) EXPECT_EQ(open_audio(), i);
  EXPECT_EQ(open_audio(), -1);
  EXPECT_EQ(ReadStreamer_CloseBitstreamReader(rs, 3), 1);
  EXPECT_EQ(open_audio(), 3);  // the table stays usable
  EXPECT_EQ(ReadStreamer_CloseBitstreamReader(rs, 99), 0);
}

TEST_F(ReadStreamerTest, IdleAfterTheLastReaderCloses) {
  int r = open_audio();
  ASSERT_EQ(r, 0);
  // Waits for the state to leave Idle first. Otherwise the later wait could be satisfied by the
  // idle state from before the reader opened.
  ASSERT_TRUE(wait_for([&] { return state() != "Idle"; }));
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadStreamer_CloseBitstreamReader(rs, r), 1);
  ASSERT_TRUE(wait_for([&] { return state() == "Idle"; }));
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ReadStreamer: BSR 0 close\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ReadStreamer Thread: Changing to IDLE since no BSR is in use\n"), std::string::npos) << out;
}

// A decoder input that refuses every write: each piece is retried a bounded
// number of times with the device reopened, then the block is dropped.
TEST_F(ReadStreamerTest, FailingTransferGivesUp) {
  dec.fail = true;
  int r = open_audio();
  ReadStreamer_StartReader(rs, r);
  // Gives 1 MiB of room, so the blocks are held back by the failing device and not by a full
  // buffer.
  post_level(1, 1 << 20, 0);
  ASSERT_TRUE(wait_for([&] { return reader_line(r).find("Active 0") != std::string::npos; }));
  std::lock_guard<std::mutex> l(dec.lock);
  EXPECT_EQ(dec.transfers, 0);
  // A lower bound: five blocks with at least RS_TRANSFER_RETRIES opens each. Any other open only
  // raises the count.
  EXPECT_GE(dec.opens, 5 * RS_TRANSFER_RETRIES);
}

TEST_F(ReadStreamerTest, FailedOpenFreesTheSlot) {
  int r = open_audio("bad");
  // Opening still returns slot 0 although the name is refused; the failure only shows later, when
  // the status line of the slot becomes the single space of a free one.
  ASSERT_EQ(r, 0);
  ASSERT_TRUE(wait_for([&] { return reader_line(0) == " "; }));
  EXPECT_EQ(open_audio(), 0);
}

// JPEG pictures of an ffmpeg-made Motion JPEG file travel through the read
// streamer into the decoder input; every picture there decodes.
TEST_F(ReadStreamerTest, JpegReaderFeedsTheDecoder) {
  std::string dir = make_temp_dir("rsjpeg");
  std::string file = dir + "/clip.mjpeg";
  // Five pictures per second for one second give the five pictures counted at the end.
  ASSERT_EQ(run("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=5 -t 1 -c:v mjpeg -f mjpeg " + file),
            0);
  int32_t first[RS_MAX_IDS] = {2};
  int32_t second[RS_MAX_IDS];
  for (auto& v : second) v = -1;
  int r = ReadStreamer_OpenBitstreamReader(rs, "jpeg", file.c_str(), first, second, 1, 0, 0, 0, 0);
  ASSERT_EQ(r, 0);
  ReadStreamer_StartReader(rs, r);
  // 8 MiB of room on buffer 2, the video stream, so that the short clip can pass on a single level
  // event.
  post_level(2, 8 << 20, 0);
  ASSERT_TRUE(wait_for([&] { return reader_line(r).find("Active 0") != std::string::npos; }));
  std::vector<uint8_t> in;
  {
    std::lock_guard<std::mutex> l(dec.lock);
    in = dec.consumed;
  }
  int pictures = 0;
  // Goes on only while a complete header is left, because the fields are read before the size is
  // known.
  for (size_t at = 0; at + QBOX_HEADER_V1 <= in.size();) {
    const uint8_t* box = in.data() + at;
    ASSERT_EQ(QBox_GetStreamType(box), 13);
    ASSERT_EQ(QBox_GetStreamId(box), 2);
    uint32_t size = QBox_GetBoxSize(box);
    // A smaller size would make the picture range run backwards, and a size of 0 would keep the
    // loop at the same place for ever.
    ASSERT_GE(size, QBOX_HEADER_V1);
    std::vector<uint8_t> picture(box + QBOX_HEADER_V1, box + size);
    std::string path = dir + "/pic" + std::to_string(pictures) + ".jpg";
    ASSERT_TRUE(write_file(path, picture));
    // The exit status of djpeg is the check; the decoded picture is thrown away.
    EXPECT_EQ(run("djpeg -outfile /dev/null " + path), 0) << path;
    ++pictures;
    // Boxes start at multiples of 4, so a size of 1001 moves on by 1004.
    at += (size + 3) & ~3u;
  }
  EXPECT_EQ(pictures, 5);
  run("rm -rf " + dir);
}
