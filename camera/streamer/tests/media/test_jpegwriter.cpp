// Snapshot writer and image buffer: the picture ring read back by an outside
// process (Python), event capture files decoded by djpeg, the recent-files
// ring, base-name cleaning and segment permissions.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <thread>

#include "jpegwriter.h"
#include "media_test_util.h"
#include "streamer_threads.h"
#include "trovan.h"

using namespace media_test;

namespace {

// Pushes ffmpeg-made pictures through the snapshot writer and checks what reaches shared memory
// and the snapshot folder. A global environment makes the pictures, the push module and the shared
// segments once, and the tests reuse them, so control fields left by one test are seen by the next
// until a new writer is opened. Each test opens a Writer from a key=value text, pushes pictures as
// boxes and reads the control block, the files or an outside process's copy. Pre-event files are
// written by the image buffer thread, which therefore has to be running in the event test.
std::string g_pics;  // folder of ffmpeg-made pictures
std::vector<std::vector<uint8_t>> g_pictures;

class JpegEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    camera_root();
    // Gives each test process its own range of 64 keys, so that parallel runs do not share
    // segments: process 1234 gets 2097152 + 78976 = 2176128. It has to be set before the segments
    // are created below.
    std::string base = std::to_string(0x200000 + (getpid() % 20000) * 64);
    setenv("CAMERA_IPC_BASE", base.c_str(), 1);
    g_pics = make_temp_dir("pics");
    ASSERT_EQ(run("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=25 -frames:v 30 -q:v 1 -f image2 " +
                  g_pics + "/p%02d.jpg"),
              0);
    for (int i = 1; i <= 30; ++i) {
      char name[32];
      std::snprintf(name, sizeof(name), "/p%02d.jpg", i);
      g_pictures.push_back(read_file(g_pics + name));
      ASSERT_GT(g_pictures.back().size(), 30000u);
    }
    JpegmConfig config{0, 0, nullptr};
    push = jpegm_create(&config);
    ASSERT_NE(push, nullptr);
    jpegm_OnOff(push, 1);
    ASSERT_EQ(jpegImgBuf_Attach(), 1);
  }
  void TearDown() override {
    jpegImgBuf_Detach();
    for (int key : {JPEG_SHM_CTRL_KEY, JPEG_SHM_DATA_KEY}) {
      // System V segments outlive the process that made them, so they are removed by key after
      // detaching.
      int id = shmget(host_ipc_key(key), 0, 0);
      if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    }
    jpegm_delete(push, JPEGM_DELETE_ALL);
    run("rm -rf " + g_pics);
  }
  JpegmHandle push = nullptr;
};
// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// object and deletes it.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new JpegEnv);

std::vector<uint8_t> jpeg_box(const std::vector<uint8_t>& picture) { return make_qbox(13, 48, picture); }

void push(void* writer, const std::vector<uint8_t>& picture) {
  auto box = jpeg_box(picture);
  ASSERT_EQ(jpegWriterNewBlock(writer, box.data(), static_cast<uint32_t>(box.size())), 1);
}

std::string vbuf() { return host_path("/tmp/vbuf/"); }

int file_mode(const std::string& path) {
  struct stat st {};
  // lstat looks at the name itself, so a symlink counts as present and is not followed. A missing
  // file gives -1.
  return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

bool djpeg_ok(const std::string& path) { return run("djpeg -outfile /dev/null '" + path + "' 2>/dev/null") == 0; }

// Ties an open writer to a scope, so that it is closed even when an assertion leaves the test
// early.
struct Writer {
  void* h = nullptr;
  explicit Writer(const std::string& text) {
    h = jpegWriterCreate();
    EXPECT_EQ(jpegWriterOpen(h, text.c_str()), 1);
  }
  ~Writer() { EXPECT_EQ(jpegWriterClose(h), 1); }
};

struct ImgBufThread {
  StreamerThreadSlot slot{};
  std::thread t;
  ImgBufThread() {
    // The flag is set before the thread starts, because the thread runs only as long as it is
    // nonzero. The destructor clears it and then joins, so the slot outlives its user.
    slot.run = 1;
    t = std::thread([this] { streamerImgBuf_Thread(&slot); });
  }
  ~ImgBufThread() {
    std::atomic_ref<int32_t>(slot.run).store(0);
    t.join();
  }
};

}  // namespace

TEST(JpegWriter, SegmentsAreNotWorldWritable) {
  for (int key : {JPEG_SHM_CTRL_KEY, JPEG_SHM_DATA_KEY}) {
    int id = shmget(host_ipc_key(key), 0, 0);
    ASSERT_GE(id, 0);
    shmid_ds ds{};
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    // Only the owner may write; outside readers get read access.
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0644) << key;
  }
  // The outside reader parses this block by offset, so a changed size means that the layout it
  // relies on has changed.
  EXPECT_EQ(sizeof(JpegShmCtrl), 824u);
}

// 30 pictures of about 46 KB: the ring wraps, and the outside reader
// reassembles every stored picture, the wrapped one included.
TEST(JpegWriter, OutsideReaderReconstructsTheRingByteForByte) {
  Writer w("basefilename=/tmp/vbuf/snap, imgbuf = 30 ,suffix=2");
  JpegShmCtrl* c = jpegImgBuf_Ctrl();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->entries_in_use, 16);  // 14 images + 2
  EXPECT_EQ(c->buffer_mode, 2);
  EXPECT_EQ(c->capture_phase, 1);
  for (auto& p : g_pictures) push(w.h, p);

  std::string out_dir = make_temp_dir("shm");
  std::string out = capture("/usr/bin/python3 " + std::string(MEDIA_TEST_DIR) + "/jpegshm_peer.py " + out_dir);
  // Picture i goes to entry i % 16, so the last one, 29, is in entry 13.
  EXPECT_NE(out.find("newest 13 available 1"), std::string::npos) << out;
  int wrapped = 0;
  for (int n = 0; n < 16; ++n) {
    // Entries 0 to 13 were used twice and hold pictures 16 to 29, while entries 14 and 15 still
    // hold pictures 14 and 15.
    int picture = n <= 13 ? n + 16 : n;  // pictures 14..29 hold the ring
    char name[32];
    std::snprintf(name, sizeof(name), "/entry_%02d.jpg", n);
    auto got = read_file(out_dir + name);
    EXPECT_EQ(got, g_pictures[picture]) << "entry " << n;
    char line[64];
    std::snprintf(line, sizeof(line), "entry %d offset", n);
    size_t at = out.find(line);
    ASSERT_NE(at, std::string::npos);
    if (out.compare(out.find("wrapped", at), 9, "wrapped 1") == 0) {
      ++wrapped;
      EXPECT_TRUE(djpeg_ok(out_dir + name));
    }
  }
  // Exactly one picture runs past the end of the ring and continues at its start.
  EXPECT_EQ(wrapped, 1) << out;
  std::vector<uint8_t> latest(JPEGM_MAX_PICTURE);
  uint32_t size = 0;
  ASSERT_GT(jpegm_GetLatest(0, latest.data(), static_cast<uint32_t>(latest.size()), &size), 0);
  latest.resize(size);
  EXPECT_EQ(latest, g_pictures.back());
  run("rm -rf " + out_dir);
}

// Pre-event pictures from the ring, pictures while the event lasts, then a
// post-event capture of a x b pictures that ends in state 5 and resets the ring.
TEST(JpegWriter, EventCaptureWritesDecodableFiles) {
  run("rm -rf " + vbuf());
  // Declared before the writer, so the writer is closed first and the thread stops last.
  ImgBufThread thread;
  Writer w("basefilename=/tmp/vbuf/evt,imgbuf=4,suffix=2");
  JpegShmCtrl* c = jpegImgBuf_Ctrl();
  c->store_event_files = 1;  // set by the outside reader
  for (int i = 0; i < 8; ++i) push(w.h, g_pictures[i]);
  // The first two arguments multiply to the picture count, here 1 * 2, and the third is the event.
  // The call itself only moves the state to 1; the picture pushed next still counts as the newest
  // of the two.
  jpegWriterRequestCapture(1, 2, 1, 30, 1, 0);
  EXPECT_EQ(c->capture_state, 1);
  push(w.h, g_pictures[8]);
  // The thread writes the buffered pictures and moves on to phase 2 under the
  // snapshot lock; taking the lock after its last file orders the reads below.
  ASSERT_TRUE(wait_for([] { return file_mode(vbuf() + "evt0001.jpg") >= 0; }));
  c = jpegImgBuf_Ctrl();
  EXPECT_EQ(c->capture_phase, 2);
  EXPECT_EQ(read_file(vbuf() + "evt0000.jpg"), g_pictures[8]);  // newest first
  EXPECT_EQ(read_file(vbuf() + "evt0001.jpg"), g_pictures[7]);
  EXPECT_FALSE(std::ifstream(vbuf() + "evt0002.jpg").good());
  for (int i = 9; i < 12; ++i) push(w.h, g_pictures[i]);
  jpegWriterRequestCapture(2, 3, 3, 30, 1, 7);
  EXPECT_EQ(c->capture_state, 4);
  // 2 * 3 pictures are to follow the event.
  EXPECT_EQ(c->post_total, 6);
  EXPECT_EQ(c->capture_param, 7);
  // Pictures 12 to 17 complete the six and end the capture. The last two, 18 and 19, get no file
  // and go into the restarted ring.
  for (int i = 12; i < 20; ++i) push(w.h, g_pictures[i]);
  EXPECT_EQ(c->capture_state, 5);
  EXPECT_EQ(c->capture_phase, 1);
  EXPECT_EQ(c->post_active, 0);
  std::vector<std::string> files = {"evt0000.jpg", "evt0001.jpg"};
  // Names of pre-event files have four digits and those written directly have five, with the
  // number running on: pictures 9 to 17 become 00002 to 00010.
  for (int n = 2; n <= 10; ++n) {
    char name[32];
    std::snprintf(name, sizeof(name), "evt%05d.jpg", n);
    files.push_back(name);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    std::string path = vbuf() + files[i];
    EXPECT_EQ(file_mode(path), 0644) << path;
    EXPECT_TRUE(djpeg_ok(path)) << path;
  }
  EXPECT_EQ(read_file(vbuf() + "evt00002.jpg"), g_pictures[9]);
  EXPECT_EQ(read_file(vbuf() + "evt00010.jpg"), g_pictures[17]);
  EXPECT_FALSE(std::ifstream(vbuf() + "evt00011.jpg").good());
  // After the post-event capture the ring runs again from its start.
  EXPECT_EQ(c->published_end - c->ring_start, g_pictures[18].size() + g_pictures[19].size());
}

// After 32 files the oldest file the writer made goes; files it did not make
// (a planted symlink on one of its names, anything else) are left alone.
TEST(JpegWriter, RecentFilesRingRemovesOnlyItsOwnFiles) {
  run("rm -rf " + vbuf());
  host_make_parent_dirs(vbuf());
  std::string outside = make_temp_dir("outside");
  ASSERT_TRUE(write_file(outside + "/precious", {'k', 'e', 'e', 'p'}));
  // The link occupies a name the writer will reach. Writing through it would overwrite the file
  // outside the folder.
  ASSERT_EQ(symlink((outside + "/precious").c_str(), (vbuf() + "ring00005.jpg").c_str()), 0);
  ASSERT_TRUE(write_file(vbuf() + "foreign.jpg", {1}));
  Writer w("basefilename=/tmp/vbuf/ring,single=1,suffix=2");
  JpegShmCtrl* c = jpegImgBuf_Ctrl();
  c->store_event_files = 1;
  jpegWriterRequestCapture(1, 1, 1, 30, 1, 0);
  for (int i = 0; i < 40; ++i) push(w.h, g_pictures[i % g_pictures.size()]);
  for (int n = 0; n < 40; ++n) {
    char name[32];
    std::snprintf(name, sizeof(name), "ring%05d.jpg", n);
    bool present = file_mode(vbuf() + name) >= 0;
    // Forty numbers with 32 kept leave 8 to 39. Number 5 is the planted link, which the cleanup
    // must not remove.
    bool want = n >= 8 || n == 5;
    EXPECT_EQ(present, want) << name;
  }
  EXPECT_EQ(read_text(outside + "/precious"), "keep");
  EXPECT_GE(file_mode(vbuf() + "foreign.jpg"), 0);
  run("rm -rf " + outside);
}

TEST(JpegWriter, BaseNameStaysInTheSnapshotFolder) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Slashes and pairs of dots are dropped, which leaves one dot of three. Commas and equals signs
  // go too, since they would otherwise add keys to the writer's open text.
  const Case cases[] = {
      {"front", "front"}, {"../../etc/passwd", "etcpasswd"}, {"a/b", "ab"}, {"x,imgbuf=1", "ximgbuf1"}, {"...", "."},
      {"", ""},
  };
  for (const Case& k : cases) {
    char out[64];
    jpegWriterCleanBaseName(k.in, out, sizeof(out));
    EXPECT_STREQ(out, k.out) << k.in;
  }
  run("rm -rf " + vbuf());
  Writer w("basefilename=/tmp/vbuf/../../etc/evil,single=1,suffix=2");
  JpegShmCtrl* c = jpegImgBuf_Ctrl();
  c->store_event_files = 1;
  jpegWriterRequestCapture(1, 1, 1, 30, 1, 0);
  push(w.h, g_pictures[0]);
  EXPECT_EQ(read_file(vbuf() + "etcevil00000.jpg"), g_pictures[0]);
}

TEST(JpegWriter, CaptureStateMachine) {
  struct Step {
    uint8_t state;
    int event;
    uint8_t total;
    int result;
    uint8_t next_state;
    uint8_t next_phase;
  };
  // Columns are state, event, pictures left, result, next state and next phase. Event 3 in state 4
  // stays there with 6 left and finishes in state 5 with 1 left. A refused event returns -1 and
  // leaves state and phase as they were.
  const Step steps[] = {
      {0, 1, 0, 0, 1, 1}, {5, 1, 0, 0, 1, 1}, {1, 2, 0, 0, 2, 2}, {2, 2, 0, 0, 2, 1},  {0, 2, 0, -1, 0, 1},
      {3, 3, 0, 0, 4, 1}, {4, 3, 6, 0, 4, 1}, {4, 3, 1, 0, 5, 1}, {5, 3, 0, -1, 5, 1}, {4, 2, 0, -1, 4, 1},
  };
  for (const Step& s : steps) {
    // A local block for each step keeps the steps independent and the shared segment untouched.
    JpegShmCtrl c{};
    c.capture_state = s.state;
    c.capture_phase = 1;
    c.post_total = s.total;
    c.post_active = 1;
    EXPECT_EQ(jpegWriterUpdateCaptureState(&c, s.event), s.result) << int(s.state) << "/" << s.event;
    EXPECT_EQ(c.capture_state, s.next_state) << int(s.state) << "/" << s.event;
    EXPECT_EQ(c.capture_phase, s.next_phase) << int(s.state) << "/" << s.event;
  }
}

TEST(JpegWriter, OpenTextKeys) {
  testing::internal::CaptureStdout();
  Writer w("basefilename=/tmp/vbuf/k, imgbuf=3, suffix=2, jelem=1, colour=blue");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("jpegwriter.c: unrecognized param colour = blue\n"),
            std::string::npos);
  JpegShmCtrl* c = jpegImgBuf_Ctrl();
  // Three images plus the two extra entries.
  EXPECT_EQ(c->entries_in_use, 5);
  EXPECT_EQ(c->file_naming, 2);
  EXPECT_EQ(c->ring_end - c->ring_start, JPEG_SHM_DATA_SIZE);
  // Blocks that are not JPEG pictures are ignored.
  auto h264 = make_qbox(2, 16, h264_sample({5}));
  EXPECT_EQ(jpegWriterNewBlock(w.h, h264.data(), static_cast<uint32_t>(h264.size())), 0);
  // The same box cut to 10 bytes, shorter than its content, is also turned down with 0.
  EXPECT_EQ(jpegWriterNewBlock(w.h, h264.data(), 10), 0);
}
