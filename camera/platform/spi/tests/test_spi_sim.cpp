// The SPI stand-in's loopback and EEPROM, faults and call log.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libspi.h"

namespace {

namespace fs = std::filesystem;
// Exercises the public SPI calls against device nodes written into a fresh temporary directory, to
// which CAMERA_ROOT points. A test puts the node's text and any sibling files in place, opens a
// handle, runs transfers, then checks the returned bytes, the log or the memory image. The node
// has to exist before spi_open, and the log is compared as a whole, so each logged call matters.
const std::string kDev = "/dev/spidev0.0";

class SpiSim : public ::testing::Test {
 protected:
  // A new directory gives each test a host path of its own, so the transfer counters, which are
  // kept per path for the whole process, start from zero.
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array.
    char tmpl[] = "/tmp/spi-sim-XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("CAMERA_ROOT", root_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }
  void put(const std::string& p, const std::string& bytes) {
    fs::create_directories(fs::path(root_ + p).parent_path());
    std::ofstream(root_ + p, std::ios::binary) << bytes;
  }
  std::string get(const std::string& p) {
    std::ifstream f(root_ + p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // One full-duplex transfer of the given bytes; returns what came back.
  std::vector<uint8_t> xfer(int h, std::vector<uint8_t> tx) {
    std::vector<uint8_t> rx(tx.size());
    int r = spi_access(h, tx.data(), rx.data(), static_cast<int>(tx.size() * 8));
    EXPECT_EQ(r, static_cast<int>(tx.size()));
    return rx;
  }
  std::string root_;
};

using Bytes = std::vector<uint8_t>;

TEST_F(SpiSim, OpenFindsTheNodeOrSaysItIsMissing) {
  EXPECT_EQ(spi_open(nullptr), SPI_E_NODEV);
  EXPECT_EQ(spi_open("/dev/spidev1.0"), SPI_E_NODEV);
  put(kDev, "");
  int h = spi_open(nullptr);
  EXPECT_GE(h, 0);
  EXPECT_EQ(spi_close(h), 0);
  EXPECT_EQ(spi_close(h), -EBADF);
  put(kDev, "open -13\n");
  EXPECT_EQ(spi_open(kDev.c_str()), -13);
  // The two opens of a missing node left no line, because spi_open returns before it logs; the
  // refused second close left none either.
  EXPECT_EQ(get(kDev + ".log"), "open\nclose\nopen -> -13\n");
}

TEST_F(SpiSim, LoopbackEchoesAndReadsServeTheRxFile) {
  put(kDev, "loopback\n");
  // The file holds two bytes, so the three-byte read below ends in a zero.
  put(kDev + ".rx", "\x01\x02");
  int h = spi_open(nullptr);
  EXPECT_EQ(xfer(h, {9, 8, 7}), Bytes({9, 8, 7}));
  uint8_t rx[3] = {0xee, 0xee, 0xee};
  EXPECT_EQ(spi_read(h, rx, 20), 3);  // 20 bits move 3 bytes
  EXPECT_EQ(Bytes(rx, rx + 3), Bytes({1, 2, 0}));
  EXPECT_EQ(spi_write(h, rx, 0), 0);
  spi_close(h);
  EXPECT_EQ(get(kDev + ".log"), "open\naccess 24: 09 08 07 / 09 08 07\nread 20: 01 02 00\nwrite 0:\nclose\n");
}

TEST_F(SpiSim, BadTransfersAreRefused) {
  put(kDev, "");
  int h = spi_open(nullptr);
  uint8_t b[1] = {};
  EXPECT_EQ(spi_write(h, b, -1), -EINVAL);
  EXPECT_EQ(spi_write(h, nullptr, 8), -EFAULT);
  std::vector<uint8_t> big(SPI_MAX_TRANSFER + 1);
  // One byte above the limit: 65537 * 8 bits round to 65537 bytes.
  EXPECT_EQ(spi_write(h, big.data(), static_cast<int>(big.size() * 8)), -EMSGSIZE);
  EXPECT_EQ(spi_set_speed(h, 0), -EINVAL);
  EXPECT_EQ(spi_set_speed(h, 1000000), 0);
  EXPECT_EQ(spi_read(99, b, 8), -EBADF);
  spi_close(h);
}

TEST_F(SpiSim, FaultsOnTheNthTransferAndOnSpeed) {
  // Failed transfers count as well: the second write is number 2, the read number 3, and the
  // access number 4, which succeeds again.
  put(kDev, "fail 2\nfail 3 -110\nspeed -22\n");
  int h = spi_open(nullptr);
  uint8_t b[1] = {5};
  EXPECT_EQ(spi_write(h, b, 8), 1);
  EXPECT_EQ(spi_write(h, b, 8), -EIO);
  EXPECT_EQ(spi_read(h, b, 8), -110);
  // The failed read left b at 5, which is why the log shows 05 sent here.
  EXPECT_EQ(spi_access(h, b, b, 8), 1);
  EXPECT_EQ(spi_set_speed(h, 1000), -22);
  spi_close(h);
  EXPECT_EQ(get(kDev + ".log"),
            "open\nwrite 8: 05\nwrite 8: 05 -> -5\nread 8: -> -110\naccess 8: 05 / 05\nspeed 1000 -> -22\nclose\n");
}

TEST_F(SpiSim, EepromLatchStatusAndProtection) {
  put(kDev, "eeprom 1024 16\n");
  int h = spi_open(nullptr);
  // The leading 0xff came back while the command byte was clocked in; the status starts with the
  // second byte.
  EXPECT_EQ(xfer(h, {0x05, 0}), Bytes({0xff, 0x00}));
  xfer(h, {0x01, 0x0c});  // no latch: status unchanged
  EXPECT_EQ(xfer(h, {0x05, 0}), Bytes({0xff, 0x00}));
  xfer(h, {0x06});
  EXPECT_EQ(xfer(h, {0x05, 0, 0}), Bytes({0xff, 0x02, 0x02}));
  xfer(h, {0x04});
  EXPECT_EQ(xfer(h, {0x05, 0}), Bytes({0xff, 0x00}));
  // Protect the upper quarter, then write across its border.
  xfer(h, {0x06});
  // 0x04 sets BP to 1, which protects 0x300 and up in a 1024-byte memory.
  xfer(h, {0x01, 0x04});
  EXPECT_EQ(xfer(h, {0x05, 0}), Bytes({0xff, 0x04}));
  // The status write used up the latch, so the data write needs a new WREN.
  xfer(h, {0x06});
  xfer(h, {0x02, 0x02, 0xfe, 0xaa, 0xbb, 0xcc, 0xdd});  // 0x2fe..0x301, page 0x2f0
  spi_close(h);

  // The status register survives a new handle (another process, same chip).
  h = spi_open(nullptr);
  EXPECT_EQ(xfer(h, {0x05, 0}), Bytes({0xff, 0x04}));
  EXPECT_EQ(xfer(h, {0x03, 0x02, 0xfe, 0, 0}), Bytes({0xff, 0xff, 0xff, 0xaa, 0xbb}));
  // The page rolled over to 0x2f0: outside the protected quarter (0x300-0x3ff).
  EXPECT_EQ(xfer(h, {0x03, 0x02, 0xf0, 0, 0}), Bytes({0xff, 0xff, 0xff, 0xcc, 0xdd}));
  // 0x300 still holds the 0xff fill, since the write wrapped within its page and never reached it.
  EXPECT_EQ(xfer(h, {0x03, 0x03, 0x00, 0}), Bytes({0xff, 0xff, 0xff, 0xff}));
  spi_close(h);
}

TEST_F(SpiSim, EepromProtectedAreaIsNotWritten) {
  put(kDev, "eeprom 1024 16\n");
  // Seeds the status register directly, without WREN and WRSR.
  put(kDev + ".status", "\x0c");  // BP = 3: everything
  int h = spi_open(nullptr);
  xfer(h, {0x06});
  xfer(h, {0x02, 0x00, 0x10, 0x42});
  // The image is created and filled with 0xff before protection is checked byte by byte, so the
  // read returns the fill and not 0x42.
  EXPECT_EQ(xfer(h, {0x03, 0x00, 0x10, 0}), Bytes({0xff, 0xff, 0xff, 0xff}));
  EXPECT_EQ(xfer(h, {0x05, 0}), Bytes({0xff, 0x0c}));  // latch cleared all the same
  spi_close(h);
}

TEST_F(SpiSim, EepromReadWrapsAndPlainReadsStayIdle) {
  put(kDev, "eeprom 256 16 1\n");
  // Each byte equals its own address, so the data read back shows which addresses were used.
  std::string mem(256, '\0');
  for (int i = 0; i < 256; ++i) mem[static_cast<size_t>(i)] = static_cast<char>(i);
  put(kDev + ".mem", mem);
  int h = spi_open(nullptr);
  // With one address byte the data starts at index 2: addresses 0xfe, 0xff, then 0x00 after the
  // wrap.
  EXPECT_EQ(xfer(h, {0x03, 0xfe, 0, 0, 0}), Bytes({0xff, 0xff, 0xfe, 0xff, 0x00}));
  uint8_t rx[2] = {};
  EXPECT_EQ(spi_read(h, rx, 16), 2);
  EXPECT_EQ(Bytes(rx, rx + 2), Bytes({0xff, 0xff}));
  // Write without the latch: nothing changes.
  uint8_t wr[] = {0x02, 0x10, 0x99};
  EXPECT_EQ(spi_write(h, wr, 24), 3);
  EXPECT_EQ(get(kDev + ".mem"), mem);
  spi_close(h);
}

TEST_F(SpiSim, EepromThreeAddressBytes) {
  // 131072 is 0x20000, so address 0x010005 does not fit in two bytes.
  put(kDev, "eeprom 131072 256 3\n");
  int h = spi_open(nullptr);
  xfer(h, {0x06});
  xfer(h, {0x02, 0x01, 0x00, 0x05, 0x77});
  EXPECT_EQ(xfer(h, {0x03, 0x01, 0x00, 0x05, 0}), Bytes({0xff, 0xff, 0xff, 0xff, 0x77}));
  spi_close(h);
  std::string mem = get(kDev + ".mem");
  // Writing one byte extends the image to the full size. ASSERT stops the test here, so the index
  // below cannot run past a shorter string.
  ASSERT_EQ(mem.size(), 131072u);
  EXPECT_EQ(mem[0x10005], '\x77');
}

}  // namespace
