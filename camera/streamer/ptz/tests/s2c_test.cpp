// The S2C layer against the dome simulator.
#include <algorithm>
#include <cstring>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dome_fixture.h"
#include "dome_line.h"
#include "kandor_host.h"
#include "test_seams.h"

namespace {

class S2cTest : public DomeSimTest {
 protected:
  // Gives an empty string when the simulator has logged no frame yet, so a comparison fails
  // instead of reading past an empty list.
  std::string last_rx() {
    auto rx = sim.lines("rx ");
    return rx.empty() ? "" : rx.back();
  }
};

// Builds the log line expected for a request. The length byte leaves out the operation byte, and
// the checksum is the low byte of the sum of everything after 0xAC. Body 83 05 gives AC 01 83 05
// 89, as 01 + 83 + 05 = 89 in hex. The body must not be empty, or the length would wrap to FF.
std::string frame(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> f = {0xAC, static_cast<uint8_t>(body.size() - 1)};
  f.insert(f.end(), body.begin(), body.end());
  unsigned sum = 0;
  for (size_t i = 1; i < f.size(); ++i) sum += f[i];
  f.push_back(static_cast<uint8_t>(sum));
  return "rx " + hex_of(f.data(), f.size());
}

}  // namespace

// Runs each row of the operation table with index 5, number 7 and a record whose byte i holds i +
// 1, then rebuilds the expected frame from the row's form. A wrong offset in a request therefore
// shows up as a wrong value.
TEST_F(S2cTest, RequestFrameOfEveryOperation) {
  ASSERT_EQ(sizeof s2c_cmd_table / sizeof s2c_cmd_table[0], 84u);
  for (const S2cOperation& op : s2c_operation_table) {
    SCOPED_TRACE(op.name);
    uint8_t record[256];
    for (int i = 0; i < 256; ++i) record[i] = static_cast<uint8_t>(i + 1);
    // Reads need a reply of the length the row expects, so the simulator is told first. Its
    // control lines take codes and lengths in decimal but record bytes in hex.
    if (!op.direction) {
      ASSERT_EQ(sim.ctl("rlen " + std::to_string(op.code) + " " + std::to_string(op.reply_length)), "ok");
    }
    // Zero status bytes let the call return 0; a 1 in the second byte would keep it polling until
    // its timeout.
    if (op.form == S2C_DOME_STATUS) {
      ASSERT_EQ(sim.ctl("record 33 00 00 00"), "ok");
    }
    // Counted before the call, so the wait below is for this operation's frame and not satisfied
    // by an earlier one.
    const size_t before = sim.lines("rx ").size();
    EXPECT_EQ(op.call(sim.fd, record, 5, 7), 0);
    ASSERT_TRUE(sim.wait_lines("rx ", before + 1));
    // Reads carry the operation code with the top bit set, so code 3 goes out as 83; writes send
    // the code as it is.
    std::vector<uint8_t> body = {static_cast<uint8_t>(op.direction ? op.code : (op.code | 0x80))};
    switch (op.form) {
      case S2C_PLAIN:
        for (int i = 0; i < op.data_bytes; ++i) body.push_back(static_cast<uint8_t>(i + 1));
        break;
      case S2C_TOUR_ORVEL:
        if (op.direction) {
          // Record bytes 0 to 2 and 9 to 92 are sent, 87 in all; with the operation byte the body
          // is 88 and the whole request 91.
          for (int i = 0; i < 3; ++i) body.push_back(static_cast<uint8_t>(i + 1));
          for (int i = 9; i < 93; ++i) body.push_back(static_cast<uint8_t>(i + 1));
        } else {
          body.push_back(5);
        }
        break;
      case S2C_INDEXED_GET:
      case S2C_NUMBER: body.push_back(5); break;
      case S2C_TWO_BYTES: body = {body[0], 5, 7}; break;
      default: break;
    }
    // The three extra bytes are 0xAC, the length and the checksum.
    EXPECT_EQ(body.size() + 3, op.request_length);
    EXPECT_EQ(last_rx(), frame(body));
  }
  // The request bytes of three of them, written out.
  uint8_t rec[64];
  ASSERT_EQ(sim.ctl("rlen 0 6"), "ok");
  ASSERT_EQ(sim.ctl("rlen 3 27"), "ok");
  ASSERT_EQ(ptzS2C_FocusGet(sim.fd, rec), 0);
  EXPECT_EQ(last_rx(), "rx AC 00 80 80");
  ASSERT_EQ(ptzS2C_Reboot(sim.fd), 0);
  EXPECT_EQ(last_rx(), "rx AC 00 1C 1C");
  ASSERT_EQ(ptzS2C_PresetGet(sim.fd, 5, rec), 0);
  EXPECT_EQ(last_rx(), "rx AC 01 83 05 89");
}

TEST_F(S2cTest, RecordsAndStatus) {
  // Words go out lowest byte first. The checksum is 08 + 16 + 24 = 42 in hex, 24 being the sum of
  // the eight data bytes.
  ASSERT_EQ(ptzS2C_CameraSet(sim.fd, 0x04030201u, 0x08070605u), 0);
  EXPECT_EQ(last_rx(), "rx AC 08 16 01 02 03 04 05 06 07 08 42");
  uint8_t cam[8] = {};
  ASSERT_EQ(ptzS2C_CameraGet(sim.fd, cam), 0);
  EXPECT_EQ(hex_of(cam, 8), "01 02 03 04 05 06 07 08");
  // Only the low byte of 0x101 reaches the line.
  ASSERT_EQ(ptzS2C_CamResolutionSet(sim.fd, 0x101), 0);
  EXPECT_EQ(last_rx(), "rx AC 01 29 01 2B");

  // The status stays at 81 until set back to 80 below, which the successful reads after it depend
  // on.
  ASSERT_EQ(sim.ctl("s2c status 81"), "ok");
  uint8_t motor[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(ptzS2C_MotorSet(sim.fd, motor), 0);  // no status check
  EXPECT_EQ(ptzS2C_CameraSet(sim.fd, 1, 2), -1);
  ASSERT_EQ(sim.ctl("s2c status 80"), "ok");

  // A record longer than the reply's data: the last byte, then zeros.
  ASSERT_EQ(sim.ctl("rlen 22 14"), "ok");
  ASSERT_EQ(sim.ctl("record 22 11 12 13 14 15 16 17 18 19 1A"), "ok");
  uint8_t zkr[12];
  std::memset(zkr, 0xEE, sizeof zkr);
  ASSERT_EQ(ptzS2C_CameraGetZKR(sim.fd, zkr), 0);
  // A 14-byte reply holds 10 data bytes, so zkr[9] is the last of them and zkr[10] receives the
  // reply's checksum, here ED.
  const unsigned sum = (0x80 + 0x96 + 0x11 + 0x12 + 0x13 + 0x14 + 0x15 + 0x16 + 0x17 + 0x18 + 0x19 + 0x1A) & 0xFF;
  EXPECT_EQ(zkr[9], 0x1A);
  EXPECT_EQ(zkr[10], sum);
  EXPECT_EQ(zkr[11], 0);

  // Tour record of the Orvel form: bytes 3..8 are not on the line.
  uint8_t tour[93];
  for (int i = 0; i < 93; ++i) tour[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(ptzS2C_TourSetOrvel(sim.fd, tour), 0);
  uint8_t back[93];
  // The EE fill makes untouched bytes visible: 3 to 8 must still hold it after the read.
  std::memset(back, 0xEE, sizeof back);
  ASSERT_EQ(ptzS2C_TourGetOrvel(sim.fd, 2, back), 0);
  for (int i = 0; i < 93; ++i) EXPECT_EQ(back[i], (i >= 3 && i <= 8) ? 0xEE : i) << i;
}

TEST_F(S2cTest, FaultyRepliesAndSilence) {
  uint8_t rec[16];
  ASSERT_EQ(sim.ctl("s2c refuse"), "ok");
  EXPECT_EQ(ptzS2C_CameraGet(sim.fd, rec), -1);
  EXPECT_EQ(ptzS2C_Reboot(sim.fd), -1);
  ASSERT_EQ(sim.ctl("s2c garbage"), "ok");
  EXPECT_EQ(ptzS2C_CameraGet(sim.fd, rec), -1);
  ASSERT_EQ(sim.ctl("s2c short"), "ok");
  EXPECT_EQ(ptzS2C_CheckDomeGet(sim.fd, rec), -1);
  ASSERT_EQ(sim.ctl("s2c silence"), "ok");
  // Clears the recorded sleeps, so the list checked below belongs to this one call.
  seam::reset();
  testing::internal::CaptureStdout();
  // Silence gives -2 here, while ptzS2C_CameraGet returns -1 for the same silence.
  EXPECT_EQ(ptzS2C_CheckDomeGet(sim.fd, rec), -2);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("RECEIVE LENGTH[ 0], Expected Len[10]"), std::string::npos) << out;
  EXPECT_EQ(seam::sleeps(), std::vector<int64_t>(8, 200000));  // nine reads
  EXPECT_EQ(ptzS2C_CameraGet(sim.fd, rec), -1);
  std::memset(rec, 0xEE, sizeof rec);
  EXPECT_EQ(ptzS2C_PositionGet(sim.fd, rec), -1);
  // A failed position read still overwrites six bytes of the caller's buffer; the seventh keeps
  // its EE, so the write ends there.
  EXPECT_EQ(hex_of(rec, 7), "FF 00 00 FF 00 00 EE");
  // A descriptor below 1 sends nothing.
  const size_t frames = sim.lines("rx ").size();
  EXPECT_EQ(ptzS2C_CameraGet(0, rec), -1);
  EXPECT_EQ(ptzS2C_CheckDomeGet(-1, rec), -1);
  uint32_t r = 0;
  EXPECT_EQ(__ptz_s2c_send_cmd(3, 99, 0, nullptr, &r), -1);
  EXPECT_EQ(sim.lines("rx ").size(), frames);
}

TEST_F(S2cTest, StaleBytesAreDrained) {
  ASSERT_EQ(sim.ctl("record 22 21 22 23 24 25 26 27 28"), "ok");
  ASSERT_EQ(sim.ctl("stale AC 00 16 99 99 99 01 02"), "ok");
  struct pollfd p {
    sim.fd, POLLIN, 0
  };
  // Waits until the stale bytes are readable. Without this the request could go out before they
  // arrive, and the drain would not be exercised.
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  uint8_t cam[8];
  ASSERT_EQ(ptzS2C_CameraGet(sim.fd, cam), 0);
  EXPECT_EQ(hex_of(cam, 8), "21 22 23 24 25 26 27 28");
  EXPECT_EQ(last_rx(), "rx AC 00 96 96");
}

TEST_F(S2cTest, PositionFromTheSink) {
  // Protocol 1 moves: pan right at speed 6, twice; tilt down at speed 3.
  PtzSerialSetting s{};
  s.ptz1_protocol = 1;
  s.ptz1_device = 1;
  ASSERT_EQ(ptzctrl_load_protocol(&s), 1);
  ptzctrl_set_param(2, 1);
  ASSERT_EQ(ptzctrl_send_command(sim.fd, 22, 0, 0), 0);
  ASSERT_EQ(ptzctrl_send_command(sim.fd, 22, 0, 0), 0);
  ASSERT_EQ(ptzctrl_send_command(sim.fd, 21, 0, 0), 0);
  ASSERT_TRUE(sim.wait_lines("pos ", 3));
  // Two pans of 6 add up to 12, and one tilt of 3 down gives -3.
  EXPECT_EQ(sim.lines("pos ").back(), "pos 12 -3 0");
  uint8_t rec[12];
  ASSERT_EQ(ptzS2C_PositionGet(sim.fd, rec), 0);
  // Each axis is a signed 16-bit value, high byte first: 12 is 00 0C and -3 is FF FD.
  EXPECT_EQ(hex_of(rec, 6), "00 0C FF FD 00 00");
}

TEST_F(S2cTest, DomeStatusOnTheClockSeam) {
  host_clock_override(1700000000LL * 1000000);
  // Only the 5-ms pauses between polls move the clock (not the waits for a
  // reply that socat delivers a little late).
  seam::advance(5000);
  ASSERT_EQ(sim.ctl("record 33 00 01 00"), "ok");
  const size_t before = sim.lines("rx ").size();
  EXPECT_EQ(ptzS2C_GetDomeStatus(sim.fd, 100), -1);
  // Polls 5 ms apart on the clock until more than 100 ms have passed.
  const size_t polls = sim.lines("rx ").size() - before;
  // Twenty pauses of 5 ms reach exactly 100 ms, which is not yet past the limit, so there are at
  // least 21 polls; one more fits if the clock is checked after polling.
  EXPECT_GE(polls, 21u);
  EXPECT_LE(polls, 22u);
  // A nonzero fourth byte does not count as busy.
  ASSERT_EQ(sim.ctl("record 33 00 00 00 05"), "ok");
  EXPECT_EQ(ptzS2C_GetDomeStatus(sim.fd, 100), 0);
  ASSERT_EQ(sim.ctl("s2c short"), "ok");
  EXPECT_EQ(ptzS2C_GetDomeStatus(sim.fd, 100), -1);
  host_clock_override(0);
}

// Garbled replies from a responder that answers every request with random
// bytes: every operation ends with 0, -1 or -2, in bounds.
TEST(S2cFuzz, GarbledReplies) {
  int sv[2];
  // Non-blocking ends keep a read without data from hanging the test.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
  seam::cap(200);
  seam::watch(-1);
  std::atomic<bool> done{false};
  std::thread responder([&] {
    // Fixed seeds repeat the same random sequences in each run, though thread timing may still
    // change how bytes are grouped into reads.
    std::mt19937 rng(77);
    uint8_t buf[512];
    while (!done) {
      struct pollfd p {
        sv[1], POLLIN, 0
      };
      // The 20 ms timeout lets the thread notice done even when no request comes.
      if (poll(&p, 1, 20) <= 0) continue;
      if (read(sv[1], buf, sizeof buf) <= 0) continue;
      size_t n = rng() % 300;
      // About one byte in four is 0xAC, and a third of the non-empty replies are made to start
      // with it, so that parsing often gets beyond the first byte. A count of 0 sends nothing,
      // which covers silence too.
      for (size_t i = 0; i < n; ++i) buf[i % sizeof buf] = static_cast<uint8_t>(rng() % 4 ? rng() : 0xAC);
      if (rng() % 3 == 0 && n > 0) buf[0] = 0xAC;
      (void)!write(sv[1], buf, std::min(n, sizeof buf));
    }
  });
  std::mt19937 rng(5);
  for (int i = 0; i < 300; ++i) {
    const S2cOperation& op = s2c_operation_table[rng() % S2C_OPERATIONS];
    uint8_t record[256] = {};
    // The index may be any int, negative ones included; the last argument stays within 0 to 49.
    int rc = op.call(sv[0], record, static_cast<int>(rng()), static_cast<int>(rng() % 50));
    // EXPECT rather than ASSERT matters here: an early return would destroy a joinable thread and
    // terminate the program.
    EXPECT_TRUE(rc == 0 || rc == -1 || rc == -2) << op.name;
    uint8_t reply[256];
    // The requested length runs from 4 to 255, within the 256-byte buffer.
    rc = __ptz_s2c_recv_ack(sv[0], reply, 4 + static_cast<int>(rng() % 252));
    EXPECT_GE(rc, -2);
  }
  // Set before join, or the responder would loop forever; the sockets are closed only after it has
  // ended, as it still polls one of them.
  done = true;
  responder.join();
  close(sv[0]);
  close(sv[1]);
  seam::cap(20000);
}
