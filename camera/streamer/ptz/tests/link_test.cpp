// The controller link against the dome simulator: maintenance requests, the
// speed switch, upload and backup transfers, the checked receive.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "dome_fixture.h"
#include "dome_line.h"
#include "test_seams.h"

namespace {

// Adds test files and expected frames to the simulator fixture. The simulator's log grows through
// a whole test, so later checks count on top of earlier transfers.
class LinkTest : public DomeSimTest {
 protected:
  // Fills the file with pseudo-random bytes. The same seed and size give the same contents, and
  // random data makes a swapped or repeated block visible.
  std::string file(const std::string& name, size_t size, uint8_t seed = 1) {
    std::string path = sim.path("/" + name);
    std::ofstream f(path, std::ios::binary);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < size; ++i) f.put(static_cast<char>(rng()));
    return path;
  }
  std::vector<std::string> blocks() {
    std::vector<std::string> out;
    for (const std::string& l : sim.lines("rx 5A ")) out.push_back(l);
    return out;
  }
  // Builds the log line expected for one upload block: 5A, the index high byte first, 128 data
  // bytes and a sum over the 131 bytes before it. For block 1 of a 129-byte file, p[3] is file
  // byte 128 and p[4] to p[130] stay FF.
  std::string block_line(const std::string& path, int index) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), {});
    uint8_t p[132];
    // Filling with FF before the copy provides the padding of a short last block, and the sum
    // taken afterwards includes it.
    std::fill(p, p + 132, 0xFF);
    p[0] = 0x5A;
    p[1] = static_cast<uint8_t>(index >> 8);
    p[2] = static_cast<uint8_t>(index);
    for (size_t i = 0; i < 128 && index * 128 + i < data.size(); ++i) p[3 + i] = data[index * 128 + i];
    p[131] = ptzctrl_byte_sum(p, 131);
    return "rx " + hex_of(p, 132);
  }
  // Asks the terminal itself for its speed instead of trusting the code that set it. Error output
  // is merged in, so a failing command shows its message in the comparison.
  std::string stty() {
    std::string cmd = "stty -F " + sim.path("/dev/ttyS2") + " speed 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[64] = {};
    if (p) {
      if (!fgets(buf, sizeof buf, p)) buf[0] = 0;
      pclose(p);
    }
    std::string s = buf;
    while (!s.empty() && (s.back() == '\n')) s.pop_back();
    return s;
  }
};

}  // namespace

TEST_F(LinkTest, MaintenanceAndSpeedRequests) {
  EXPECT_EQ(ptzctrl_do_maintenance(sim.fd, 1, 1), 0);
  EXPECT_EQ(ptzctrl_do_maintenance(sim.fd, 1, 0), 0);
  // Only 38400 is accepted. The other speeds are refused before anything is sent, which the log at
  // the end confirms: it holds no frame for them.
  EXPECT_EQ(ptzctrl_change_baudrate(sim.fd, 1, 9600), -1);
  EXPECT_EQ(ptzctrl_change_baudrate(sim.fd, 1, 19200), -1);
  EXPECT_EQ(ptzctrl_change_baudrate(sim.fd, 1, 38400), 0);
  ASSERT_EQ(sim.ctl("maint refuse"), "ok");
  // The request still goes out when the simulator refuses, so -1 here means a bad answer and not
  // an unsent frame.
  EXPECT_EQ(ptzctrl_do_maintenance(sim.fd, 1, 1), -1);
  EXPECT_EQ(ptzctrl_change_baudrate(sim.fd, 1, 38400), -1);
  // The last byte is the low byte of the sum of the others: FA+50+01+48 = 0x193 gives 93. Asking
  // for maintenance with 1 or 0 changes the fourth byte, 48 against 47.
  EXPECT_EQ(sim.lines("rx "),
            (std::vector<std::string>{"rx FA 50 01 48 93", "rx FA 50 01 47 92", "rx FA 50 01 1F 34 00 9E",
                                      "rx FA 50 01 48 93", "rx FA 50 01 1F 34 00 9E"}));
}

TEST_F(LinkTest, UploadOfTwoPaddedBlocksAtTheMaintenanceSpeed) {
  // 129 bytes is one more than a block holds, the smallest size that needs a second one.
  const std::string path = file("image.bin", 129);
  ASSERT_EQ(ptzctrl_do_maintenance(sim.fd, 1, 0), 0);
  ASSERT_EQ(ptzctrl_change_baudrate(sim.fd, 1, 38400), 0);
  // The speed request goes out at the old speed, and only after it is accepted is the host's side
  // reopened at 38400.
  ASSERT_GT(sim.reopen(38400), 0);
  EXPECT_EQ(stty(), "38400");
  EXPECT_EQ(ptzctrl_upload_file(sim.fd, 1, path.c_str()), 0);
  EXPECT_EQ(stty(), "38400");
  ASSERT_GT(sim.reopen(9600), 0);
  EXPECT_EQ(stty(), "9600");
  // The start frame carries the number of blocks, here 00 02, before its sum.
  EXPECT_EQ(sim.lines("rx C9"), std::vector<std::string>{"rx C9 50 01 00 02 1C"});
  EXPECT_EQ(blocks(), (std::vector<std::string>{block_line(path, 0), block_line(path, 1)}));
  // The second block carries one file byte and 127 bytes of padding.
  EXPECT_NE(blocks()[1].find(" FF FF FF FF"), std::string::npos);
}

TEST_F(LinkTest, UploadResendsFinishesEarlyAndGivesUp) {
  const std::string path = file("five.bin", 5 * 128);
  ASSERT_EQ(sim.ctl("upload resend 3 2"), "ok");
  testing::internal::CaptureStdout();
  EXPECT_EQ(ptzctrl_upload_file(sim.fd, 1, path.c_str()), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("request packet resend[3]"), std::string::npos);
  std::vector<std::string> want;
  // Two resend requests for block 3 make three copies of it in a row, after which the transfer
  // goes on with block 4.
  for (int i : {0, 1, 2, 3, 3, 3, 4}) want.push_back(block_line(path, i));
  EXPECT_EQ(blocks(), want);

  ASSERT_EQ(sim.ctl("upload reset"), "ok");
  // The controller may end the transfer before the last block, and the upload counts that as
  // success.
  ASSERT_EQ(sim.ctl("upload finish 1"), "ok");
  EXPECT_EQ(ptzctrl_upload_file(sim.fd, 1, path.c_str()), 0);
  EXPECT_EQ(blocks().size(), want.size() + 2);  // blocks 0 and 1 only

  ASSERT_EQ(sim.ctl("upload reset"), "ok");
  // Eleven requests are one more than the upload will follow: it sends the block, resends it ten
  // times and then gives up.
  ASSERT_EQ(sim.ctl("upload resend 0 11"), "ok");
  testing::internal::CaptureStdout();
  EXPECT_EQ(ptzctrl_upload_file(sim.fd, 1, path.c_str()), -1);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("failed to send data packet[0:129]"), std::string::npos) << out;
  EXPECT_EQ(blocks().size(), want.size() + 2 + 11);  // the block and ten resends

  const std::string empty = file("empty.bin", 0);
  // An empty file is valid: the start frame announces 0 blocks and no data follows.
  EXPECT_EQ(ptzctrl_upload_file(sim.fd, 1, empty.c_str()), 0);
  EXPECT_EQ(sim.lines("rx C9").back(), "rx C9 50 01 00 00 1A");
  EXPECT_EQ(ptzctrl_upload_file(sim.fd, 1, sim.path("/missing").c_str()), -1);
}

TEST_F(LinkTest, BackupIsByteIdentical) {
  const std::string data = file("dome-data.bin", 3 * 128, 7);
  const std::string target = sim.path("/backup.bin");
  ASSERT_EQ(sim.ctl("backup " + data), "ok");
  // The backup asks for maintenance with 1, where the upload above used 0.
  ASSERT_EQ(ptzctrl_do_maintenance(sim.fd, 1, 1), 0);
  ASSERT_EQ(ptzctrl_backup_file(sim.fd, 1, target.c_str()), 0);
  std::ifstream a(data, std::ios::binary), b(target, std::ios::binary);
  std::string da((std::istreambuf_iterator<char>(a)), {}), db((std::istreambuf_iterator<char>(b)), {});
  EXPECT_EQ(da, db);
  // Start, header received, blocks 0 and 1 received, last block (2) closes.
  EXPECT_EQ(sim.lines("rx CA"), (std::vector<std::string>{"rx CA 00 00 02 CC", "rx CA 00 00 01 CB", "rx CA 00 00 01 CB",
                                                          "rx CA 00 01 01 CC", "rx CA 00 02 03 CF"}));
  // No blocks: an empty file.
  const std::string none = file("none.bin", 0);
  ASSERT_EQ(sim.ctl("backup " + none), "ok");
  // The target still holds the 384 bytes of the first backup, so a size of 0 also shows that old
  // contents are dropped.
  ASSERT_EQ(ptzctrl_backup_file(sim.fd, 1, target.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(sim.lines("rx CA").back(), "rx CA 00 00 03 CD");
}

TEST_F(LinkTest, FailedBackupLeavesNoFile) {
  const std::string data = file("dome-data.bin", 3 * 128, 9);
  const std::string target = sim.path("/backup.bin");
  // Each fault is set after the data file is named and must make the backup fail with no file at
  // the target path, so a partial copy can't be taken for a good one.
  for (const char* fault : {"backup badsum 2", "backup silent 1", "backup badsum 0"}) {
    ASSERT_EQ(sim.ctl("backup " + data), "ok");
    ASSERT_EQ(sim.ctl(fault), "ok");
    EXPECT_EQ(ptzctrl_backup_file(sim.fd, 1, target.c_str()), -1) << fault;
    EXPECT_NE(access(target.c_str(), F_OK), 0) << fault;
  }
}

TEST_F(LinkTest, CheckedReceive) {
  uint8_t buf[8];
  // CA+00+00+01 is CB, but the frame ends in 00. The message prints the computed sum first and the
  // received one second.
  ASSERT_EQ(sim.ctl("stale CA 00 00 01 00"), "ok");
  testing::internal::CaptureStdout();
  // A bad sum gives -2 and a timeout -1, so callers can tell a damaged frame from silence.
  EXPECT_EQ(ptzctrl_recv_packet(sim.fd, buf, 5), -2);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("check sum error.[CB]:[00]"), std::string::npos) << out;
  EXPECT_NE(out.find("   PTZCTRL@     ptzProc("), std::string::npos) << out;

  ASSERT_EQ(sim.ctl("stale CA 00 00 01 CB"), "ok");
  EXPECT_EQ(ptzctrl_recv_packet(sim.fd, buf, 5), 5);

  // Clears the recorded sleeps so that the count below belongs to the timeout alone: 300 waits of
  // 500 microseconds, 150 ms in all.
  seam::reset();
  testing::internal::CaptureStdout();
  EXPECT_EQ(ptzctrl_recv_packet(sim.fd, buf, 5), -1);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("read time out error.[00]"), std::string::npos);
  auto sleeps = seam::sleeps();
  EXPECT_EQ(sleeps.size(), 300u);
  EXPECT_TRUE(std::all_of(sleeps.begin(), sleeps.end(), [](int64_t us) { return us == 500; }));
}
