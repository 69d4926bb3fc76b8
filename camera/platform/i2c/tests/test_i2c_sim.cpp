// The I2C stand-in's simulated devices, faults and call log.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libi2c.h"
#include "mt9d131_sim.h"

namespace {

namespace fs = std::filesystem;

// Runs the library against a fresh temporary directory per test, which CAMERA_ROOT turns into the
// root of the device paths. put() writes bus nodes, rules and register files before or between
// calls, get() reads back what the library stored, and log() returns the call log for exact
// comparison. State inside the process outlives a test, so handles have to be closed, while
// transfer counts start anew because the bus path differs each time.
class I2cSim : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the chosen name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/i2c-sim-XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("CAMERA_ROOT", root_.c_str(), 1);
    put("/dev/i2c-0", "");
    put("/dev/i2c-0.0x50", std::string(16, '\0'));
  }
  void TearDown() override { fs::remove_all(root_); }
  void put(const std::string& p, const std::string& bytes) {
    fs::create_directories(fs::path(root_ + p).parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next library call.
    std::ofstream(root_ + p, std::ios::binary) << bytes;
  }
  std::string get(const std::string& p) {
    std::ifstream f(root_ + p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string log() { return get("/dev/i2c-0.log"); }
  std::string root_;
};

TEST_F(I2cSim, BusesAreFoundByPathNumberOrDefault) {
  EXPECT_EQ(i2c_open("/dev/i2c-2", 0x50, 0), -ENOENT);
  put("/dev/i2c-2", "");
  int a = i2c_open("/dev/i2c-2", 0x50, 0);
  int b = i2c_open("2", 0x50, 0);
  int c = i2c_open(nullptr, 0x50, 0);
  EXPECT_GE(a, 0);
  EXPECT_GE(b, 0);
  EXPECT_GE(c, 0);
  // Path and number name the same node, so both opens land in one log; the failed open returned
  // before logging.
  EXPECT_EQ(get("/dev/i2c-2.log"), "open 0x50 type 0\nopen 0x50 type 0\n");
  EXPECT_EQ(log(), "open 0x50 type 0\n");
  for (int h : {a, b, c}) EXPECT_EQ(i2c_close(h), 0);
  EXPECT_EQ(i2c_close(a), -EBADF);
}

TEST_F(I2cSim, BlockAccessWrapsAtTheEndOfTheRegisters) {
  int h = i2c_open(nullptr, 0x50, 0);
  ASSERT_GE(h, 0);
  const uint8_t data[] = {7, 8, 9};
  EXPECT_EQ(i2c_write_block(h, 0xfe, data, 3), 3);
  uint8_t got[3] = {};
  EXPECT_EQ(i2c_read_block(h, 0xfe, got, 3), 3);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 3), std::vector<uint8_t>({7, 8, 9}));
  std::string regs = get("/dev/i2c-0.0x50");
  // The setup file has 16 bytes; writing at 0xfe extended it to 256, and the third byte wrapped to
  // register 0 instead of making it longer.
  ASSERT_EQ(regs.size(), 256u);
  EXPECT_EQ(regs[0], 9);
  EXPECT_EQ(regs[0xfe], 7);
  EXPECT_EQ(i2c_write_block(h, 0x100, data, 1), -EINVAL);
  EXPECT_EQ(i2c_read_block(h, -2, got, 1), -EINVAL);
  EXPECT_EQ(i2c_write_block(h, -2, data, 1), -EINVAL);
  // Refused before got is touched, though got has only 3 bytes.
  EXPECT_EQ(i2c_read_block(h, 0, got, I2C_MAX_TRANSFER + 1), -EINVAL);
  // No register byte: a plain read from the register pointer (past 0xff it
  // wrapped to 0x01) and a plain write of the bytes as they are.
  got[0] = 0xAA;
  EXPECT_EQ(i2c_read_block(h, I2C_NO_SUBADDR, got, 1), 1);
  EXPECT_EQ(got[0], 0);
  // The single byte 07 is taken as a register number, so this sets the pointer and stores nothing.
  EXPECT_EQ(i2c_write_block(h, I2C_NO_SUBADDR, data, 1), 1);
  i2c_close(h);
  EXPECT_EQ(log(),
            "open 0x50 type 0\nwrite 0x50: fe 07 08 09\nwriteread 0x50: fe / 07 08 09\nread 0x50: 00\n"
            "write 0x50: 07\nclose 0x50\n");
}

TEST_F(I2cSim, SixteenBitAddressesAndRegisters) {
  int h = i2c_open(nullptr, 0x50, I2C_TYPE_SUB16 | I2C_TYPE_REG16);
  ASSERT_GE(h, 0);
  const uint8_t word[] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(i2c_write_block(h, 0x0102, word, 4), 4);
  std::string regs = get("/dev/i2c-0.0x50");
  ASSERT_GE(regs.size(), 0x208u);
  // Register 0x0102 of 16 bits starts at byte 2 * 0x102 = 0x204; four bytes end at 0x208.
  EXPECT_EQ(regs.substr(0x204, 4), "\x12\x34\x56\x78");
  uint8_t got[2] = {};
  EXPECT_EQ(i2c_read_block(h, 0x0103, got, 2), 2);
  EXPECT_EQ(got[0], 0x56);
  EXPECT_EQ(got[1], 0x78);
  EXPECT_EQ(i2c_write_block(h, 0x10000, word, 1), -EINVAL);
  i2c_close(h);
  EXPECT_EQ(log(), "open 0x50 type 3\nwrite 0x50: 01 02 12 34 56 78\nwriteread 0x50: 01 03 / 56 78\nclose 0x50\n");
}

TEST_F(I2cSim, RawTransfersFollowTheRegisterPointer) {
  // The length is given because the literal starts with a zero byte.
  put("/dev/i2c-0.0x50", std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08", 9));
  int h = i2c_open(nullptr, 0x50, 0);
  const uint8_t sub = 5;
  uint8_t got[2] = {};
  EXPECT_EQ(i2c_write(h, &sub, 1), 1);
  EXPECT_EQ(i2c_read(h, got, 2), 2);
  EXPECT_EQ(got[0], 5);
  EXPECT_EQ(got[1], 6);
  // The pointer stood at 7 after reading registers 5 and 6.
  EXPECT_EQ(i2c_read(h, got, 1), 1);
  EXPECT_EQ(got[0], 7);
  const uint8_t at[] = {2};
  EXPECT_EQ(i2c_write_read(h, at, 1, got, 2), 2);
  EXPECT_EQ(got[0], 2);
  // Past the end of the file the registers read as zero.
  const uint8_t far[] = {0x40};
  EXPECT_EQ(i2c_write_read(h, far, 1, got, 1), 1);
  EXPECT_EQ(got[0], 0);
  i2c_close(h);
  EXPECT_EQ(log(),
            "open 0x50 type 0\nwrite 0x50: 05\nread 0x50: 05 06\nread 0x50: 07\n"
            "writeread 0x50: 02 / 02 03\nwriteread 0x50: 40 / 00\nclose 0x50\n");
}

TEST_F(I2cSim, AbsentSlaveDoesNotAnswer) {
  int h = i2c_open(nullptr, 0x60, 0);
  // Opening does not look for the register file; its absence shows at the first transfer.
  ASSERT_GE(h, 0);
  const uint8_t b[] = {0, 1};
  EXPECT_EQ(i2c_write(h, b, 2), -ENXIO);
  EXPECT_EQ(i2c_set_slave(h, 0x50, 0), 0);
  EXPECT_EQ(i2c_write(h, b, 2), 2);
  i2c_close(h);
  EXPECT_EQ(log(), "open 0x60 type 0\nwrite 0x60: 00 01 -> -6\nslave 0x50 type 0\nwrite 0x50: 00 01\nclose 0x50\n");
  EXPECT_FALSE(fs::exists(root_ + "/dev/i2c-0.0x60"));
}

TEST_F(I2cSim, NakOnTheNthTransferHasNoEffect) {
  put("/dev/i2c-0", "# faults\nnak 2\nnak 3 -5\n");
  int h = i2c_open(nullptr, 0x50, 0);
  const uint8_t one[] = {0, 1}, two[] = {0, 2}, three[] = {0, 3}, four[] = {0, 4};
  EXPECT_EQ(i2c_write(h, one, 2), 2);
  EXPECT_EQ(i2c_write(h, two, 2), -EREMOTEIO);
  EXPECT_EQ(i2c_write(h, three, 2), -5);
  // Still the value of the first write: neither failed transfer reached the register file.
  EXPECT_EQ(get("/dev/i2c-0.0x50")[0], 1);
  EXPECT_EQ(i2c_write(h, four, 2), 2);
  EXPECT_EQ(get("/dev/i2c-0.0x50")[0], 4);
  i2c_close(h);
}

TEST_F(I2cSim, OpenFaultsForOneAddressOrAll) {
  put("/dev/i2c-0", "open -16 0x51\n");
  int h = i2c_open(nullptr, 0x50, 0);
  EXPECT_GE(h, 0);
  EXPECT_EQ(i2c_open(nullptr, 0x51, 0), -16);
  EXPECT_EQ(i2c_set_slave(h, 0x51, 0), -16);
  i2c_close(h);
  // Takes effect in the running process, since the rules are read again on each call.
  put("/dev/i2c-0", "open -19\n");
  EXPECT_EQ(i2c_open(nullptr, 0x50, 0), -19);
  EXPECT_EQ(log(),
            "open 0x50 type 0\nopen 0x51 type 0 -> -16\nslave 0x51 type 0 -> -16\nclose 0x50\n"
            "open 0x50 type 0 -> -19\n");
}

TEST_F(I2cSim, HandlesAreBounded) {
  std::vector<int> hs;
  // Needs the whole table free, so a handle left open by an earlier test in this process would
  // fail the loop.
  for (int i = 0; i < I2C_MAX_HANDLES; ++i) {
    hs.push_back(i2c_open(nullptr, 0x50, 0));
    ASSERT_GE(hs.back(), 0);
  }
  EXPECT_EQ(i2c_open(nullptr, 0x50, 0), -EMFILE);
  for (int h : hs) i2c_close(h);
  // The handle is checked before the buffer, so a closed handle gives -EBADF even for an empty
  // write.
  EXPECT_EQ(i2c_write(hs[0], nullptr, 0), -EBADF);
}

// Sensor and module threads share a bus: every call stays one whole log line.
TEST_F(I2cSim, ConcurrentCallersKeepTheLogWhole) {
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([t] {
      int h = i2c_open(nullptr, 0x50, 0);
      const uint8_t b[] = {static_cast<uint8_t>(t), static_cast<uint8_t>(t)};
      for (int i = 0; i < 100; ++i) i2c_write(h, b, 2);
      i2c_close(h);
    });
  }
  for (auto& t : ts) t.join();
  std::istringstream in(log());
  std::string line;
  int writes = 0;
  while (std::getline(in, line)) {
    if (line.rfind("write", 0) == 0) {
      ++writes;
      // The data bytes are two digits each, so a line of another length means that two lines were
      // mixed.
      ASSERT_EQ(line.size(), std::string("write 0x50: 00 00").size()) << line;
    }
  }
  EXPECT_EQ(writes, 400);
}

// A "device" rule puts a device model at an address in place of a register
// file: the bus bytes go to the model, the log and the fault rules stay.
TEST_F(I2cSim, DeviceRuleServesAModel) {
  put("/dev/i2c-0", "device 0x90 mt9d131\ndevice 0x91 nosuchchip\nnak 3\n");
  // The model is one per process and keeps its state between tests.
  mt9d131sim_Reset();
  int h = i2c_open(nullptr, 0x90, 0);
  ASSERT_GE(h, 0);
  const uint8_t page2[] = {0x00, 0x02}, value[] = {0x12, 0x34};
  EXPECT_EQ(i2c_write_block(h, 0xF0, page2, 2), 2);
  EXPECT_EQ(i2c_write_block(h, 0x40, value, 2), 2);
  // The nak comes before the model is asked, so register 0x40 is not written a second time.
  EXPECT_EQ(i2c_write_block(h, 0x40, value, 2), -121);  // the third transfer
  uint8_t back[2] = {};
  EXPECT_EQ(i2c_read_block(h, 0x40, back, 2), 2);
  EXPECT_EQ(back[0] << 8 | back[1], 0x1234);
  EXPECT_EQ(mt9d131sim_Reg(2, 0x40), 0x1234);
  // 0x1234 is 4660. The page change is not listed and the refused write did not reach the model.
  EXPECT_EQ(mt9d131sim_WritesTake(), std::vector<std::string>{"2.0x40=4660"});
  EXPECT_EQ(i2c_set_slave(h, 0x91, 0), 0);
  // An unknown model name shows only here; selecting the address succeeded.
  EXPECT_EQ(i2c_write_block(h, 0x40, value, 2), -ENXIO);
  EXPECT_EQ(i2c_close(h), 0);
  EXPECT_EQ(log(),
            "open 0x90 type 0\nwrite 0x90: f0 00 02\nwrite 0x90: 40 12 34\nwrite 0x90: 40 12 34 -> -121\n"
            "writeread 0x90: 40 / 12 34\nslave 0x91 type 0\nwrite 0x91: 40 12 34 -> -6\nclose 0x91\n");
  EXPECT_FALSE(fs::exists(root_ + "/dev/i2c-0.0x90"));
}

}  // namespace
