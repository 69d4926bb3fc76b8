// JPEG file reader: ffmpeg-made Motion JPEG cut into decodable boxes, markers
// split across read pieces, truncated files, byte limit, loop, named pipe,
// and mutated input.
#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>
#include <thread>

#include "jpegreader.h"
#include "media_test_util.h"
#include "readstreamer.h"

using namespace media_test;

namespace {

// Feeds Motion JPEG files and a named pipe to the JPEG reader and checks the boxes it hands back.
// The fixture makes a five-picture clip with ffmpeg, open() creates a reader on a path, next()
// fetches one result and checks its box header, and all() collects results up to the closing code.
// A positive size carries a picture, zero carries none, and a negative size is a status such as
// end or limit. A test that opens more than one reader must close the old one first, because the
// fixture holds a single handle.
struct Box {
  int32_t size;
  std::vector<uint8_t> picture;
};

class JpegReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_temp_dir("jpgr");
    mjpeg = dir + "/clip.mjpeg";
    ASSERT_EQ(
        run("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=5 -t 1 -c:v mjpeg -f mjpeg " + mjpeg), 0);
  }
  void TearDown() override {
    // Tests that close the reader themselves set r to null, so it is not closed twice here.
    if (r) jpgReaderClose(r);
    run("rm -rf " + dir);
  }
  void open(const std::string& path, int32_t id = 50) {
    int32_t first[RS_MAX_IDS] = {id};
    int32_t second[RS_MAX_IDS];
    for (auto& v : second) v = -1;
    r = jpgReaderCreate(first, second, 1);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(jpgReaderOpen(r, path.c_str()), 1);
  }
  Box next() {
    uint8_t* data = nullptr;
    int32_t size = 0, units = 0, id = 0, kind = 0;
    EXPECT_EQ(jpgMakeQBox(r, &data, &size, &units, &id, &kind), 1);
    Box b{size, {}};
    if (size > 0) {
      EXPECT_EQ(QBox_GetStreamType(data), 13);
      EXPECT_EQ(QBox_GetVersion(data), 1);
      EXPECT_EQ(QBox_GetStreamId(data), 50);
      EXPECT_EQ(units, 5);
      EXPECT_EQ(kind, 1);
      uint32_t box = QBox_GetBoxSize(data);
      // The returned size is the box size rounded up to a multiple of four: a box of 1001 bytes is
      // returned as 1004 and flagged as padded, one of 1000 is returned as it is.
      EXPECT_EQ(static_cast<uint32_t>(size), (box + 3) & ~3u);
      EXPECT_EQ(QBox_IsPadded(data), box % 4 ? 1 : 0);
      // Copies up to the unpadded box size, so padding bytes never end up in the picture.
      b.picture.assign(data + QBOX_HEADER_V1, data + box);
    }
    return b;
  }
  // Every box until the end.
  std::vector<Box> all(int limit = 1000) {
    std::vector<Box> out;
    for (int i = 0; i < limit; ++i) {
      Box b = next();
      // The status code is kept as the last element, which is why a clip of five pictures yields
      // six entries. Results of size zero are dropped.
      if (b.size < 0) {
        out.push_back(b);
        break;
      }
      if (b.size > 0) out.push_back(b);
    }
    return out;
  }
  std::string dir, mjpeg;
  void* r = nullptr;
};

}  // namespace

TEST_F(JpegReaderTest, SplitsAnFfmpegMotionJpegIntoDecodableBoxes) {
  open(mjpeg);
  auto boxes = all();
  ASSERT_EQ(boxes.size(), 6u);
  EXPECT_EQ(boxes.back().size, JPGR_END);
  std::vector<uint8_t> joined;
  for (int i = 0; i < 5; ++i) {
    std::string path = dir + "/p" + std::to_string(i) + ".jpg";
    ASSERT_TRUE(write_file(path, boxes[i].picture));
    EXPECT_EQ(run("djpeg -outfile /dev/null " + path), 0);
    joined.insert(joined.end(), boxes[i].picture.begin(), boxes[i].picture.end());
  }
  // The clip is nothing but pictures back to back, so the joined boxes must equal the file byte
  // for byte.
  EXPECT_EQ(joined, read_file(mjpeg));
  int64_t pos = 0;
  EXPECT_EQ(jpgReaderQuery(r, 1, &pos), 1);
  EXPECT_EQ(pos, static_cast<int64_t>(joined.size()));
}

// SOI and EOI split across two 32,768-byte pieces, and a file that ends
// inside its second picture.
TEST_F(JpegReaderTest, MarkersAcrossPiecesAndATruncatedTail) {
  // The filler bytes run from 0x10 to 0xD7, so no 0xFF can form a marker inside the picture.
  std::vector<uint8_t> picture = {0xff, 0xd8};
  while (picture.size() < JPGR_PIECE) picture.push_back(uint8_t(0x10 + picture.size() % 200));
  picture.push_back(0xff);  // at offset 2 * 32768 - 1 below
  picture.push_back(0xd9);
  // The junk fills 32767 bytes, which puts the SOI's 0xFF last in the first piece and its 0xD8
  // first in the second.
  std::vector<uint8_t> file(JPGR_PIECE - 1, 0x00);  // junk, then SOI split at the first boundary
  file.insert(file.end(), picture.begin(), picture.end());
  ASSERT_EQ((file.size() - 2) % JPGR_PIECE, JPGR_PIECE - 1);  // the EOI's 0xFF ends a piece
  // A start marker with no end marker: the unfinished picture must be dropped, leaving one picture
  // and the end code.
  std::vector<uint8_t> tail = {0xff, 0xd8, 1, 2, 3};
  file.insert(file.end(), tail.begin(), tail.end());
  std::string path = dir + "/split.mjpeg";
  ASSERT_TRUE(write_file(path, file));
  open(path);
  auto boxes = all();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].picture, picture);
  EXPECT_EQ(boxes[1].size, JPGR_END);
}

TEST_F(JpegReaderTest, ByteLimitAndLoop) {
  open(mjpeg);
  jpgReaderCommand(r, 9, 1000, 0);
  EXPECT_EQ(next().size, JPGR_LIMIT);
  jpgReaderClose(r);
  r = nullptr;

  open(mjpeg);
  jpgReaderCommand(r, 2, 1, 0);
  testing::internal::CaptureStdout();
  int pictures = 0, loops = 0;
  // A zero size marks each return to the beginning, so two rounds take 12 calls: five pictures and
  // one zero, twice. The cap of 40 stops a reader that never loops.
  for (int i = 0; i < 40 && loops < 2; ++i) {
    Box b = next();
    ASSERT_GE(b.size, 0);
    if (b.size > 0)
      ++pictures;
    else
      ++loops;
  }
  std::fflush(stdout);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("JPEG Reader: Loop back to beginning"), std::string::npos);
  EXPECT_EQ(pictures, 10);
  EXPECT_EQ(loops, 2);
}

TEST_F(JpegReaderTest, NamedPipe) {
  std::string fifo = dir + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto bytes = read_file(mjpeg);
  // Opening a pipe for writing blocks until a reader opens it, so the writing side needs its own
  // thread.
  std::thread feeder([&] {
    FILE* f = std::fopen(fifo.c_str(), "wb");
    if (!f) return;
    // In small writes, so that pictures arrive in pieces.
    for (size_t at = 0; at < bytes.size(); at += 1000)
      std::fwrite(bytes.data() + at, 1, std::min<size_t>(1000, bytes.size() - at), f);
    std::fclose(f);
  });
  open(fifo);
  testing::internal::CaptureStdout();
  jpgReaderCommand(r, 6, 100, 0);
  std::fflush(stdout);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("JPG Reader: ERROR: File offset doesn't apply to named pipes"),
            std::string::npos);
  // The pipe is read to its end before the join, since the feeder can block on a full pipe. All
  // five pictures arrive, so the refused offset skipped nothing.
  auto boxes = all();
  feeder.join();
  ASSERT_EQ(boxes.size(), 6u);
  EXPECT_EQ(boxes.back().size, JPGR_END);
}

// Mutated input never yields a box that is not a whole SOI..EOI picture.
TEST_F(JpegReaderTest, RandomMutation) {
  auto original = read_file(mjpeg);
  // A fixed seed makes a failing round repeatable.
  std::mt19937 rng(99);
  for (int round = 0; round < 40; ++round) {
    auto bytes = original;
    int flips = 1 + int(rng() % 50);
    for (int i = 0; i < flips; ++i) {
      size_t at = rng() % bytes.size();
      // One change in three is a 0xFF, to produce many false or broken markers.
      bytes[at] = rng() % 3 == 0 ? 0xff : uint8_t(rng());
    }
    if (round % 5 == 0) bytes.resize(rng() % bytes.size());
    std::string path = dir + "/m.mjpeg";
    ASSERT_TRUE(write_file(path, bytes));
    open(path);
    auto boxes = all(200);
    ASSERT_FALSE(boxes.empty());
    // The end must come within the 200 results allowed, so damaged input may not keep the reader
    // going forever.
    EXPECT_EQ(boxes.back().size, JPGR_END);
    for (size_t i = 0; i + 1 < boxes.size(); ++i) {
      const auto& p = boxes[i].picture;
      ASSERT_GE(p.size(), 4u);
      EXPECT_EQ(p[0], 0xff);
      EXPECT_EQ(p[1], 0xd8);
      EXPECT_EQ(p[p.size() - 2], 0xff);
      EXPECT_EQ(p[p.size() - 1], 0xd9);
    }
    jpgReaderClose(r);
    r = nullptr;
  }
}
