// Two-way audio relay: the guarded relay target, the interleaved filter and
// the UDP talk-back reader thread.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "client_test_util.h"
#include "rtpreader.h"
#include "twoway_relay.h"

using namespace clienttest;

namespace {

// These tests drive the relay through real sockets: a local stream pair takes the place of the
// local connection, and a loopback UDP socket feeds the talk-back reader. Data enters through
// TwoWay_RelayInterleaved or as datagrams for the reader thread, and what comes out is collected
// at the peer end of the pair. The relay target, the reader and the connected flag are shared by
// the whole process. So the fixture sets and restores the flag and the waits, and tests that
// register a connection end it before its sockets close.
struct Pair {
  int local = -1;  // the server's end of the local connection
  int peer = -1;   // the reader's end
  Pair() {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    local = sv[0];
    peer = sv[1];
    // Without this, read_all would block once the data runs out; now recv fails on an empty socket
    // and the loop ends.
    fcntl(peer, F_SETFL, O_NONBLOCK);
  }
  ~Pair() {
    if (local >= 0) close(local);
    if (peer >= 0) close(peer);
  }
  std::string read_all() {
    std::string out;
    char buf[8192];
    ssize_t n;
    while ((n = recv(peer, buf, sizeof(buf), 0)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
};

// Each frame is 4 bytes of interleaved header, 12 of RTP header and the payload: 256 gives 272
// bytes, 160 gives 176. The index becomes the sequence number, so frames in one buffer differ.
std::vector<uint8_t> frames(int count, int payload) {
  std::vector<uint8_t> all;
  for (int i = 0; i < count; ++i) {
    std::string f =
        interleaved(2, rtp_packet(static_cast<uint16_t>(i), 0, 8, false, std::vector<uint8_t>(payload, 0xd5)));
    all.insert(all.end(), f.begin(), f.end());
  }
  return all;
}

struct Relay : ::testing::Test {
  std::string root;
  void SetUp() override {
    // mkdtemp writes the final name into its argument, so this must be a writable array.
    char tmpl[] = "/tmp/twoway-XXXXXX";
    root = mkdtemp(tmpl);
    setenv("CAMERA_ROOT", root.c_str(), 1);
    // The reader's pid file is expected in this directory.
    std::filesystem::create_directories(root + "/var/run");
    g_rtpReaderConnected.store(1);
    TwoWay_SetWaitsMs(20, 20);
  }
  void TearDown() override {
    g_rtpReaderConnected.store(0);
    TwoWay_SetWaitsMs(1000, 2000);
    unsetenv("CAMERA_ROOT");
    std::filesystem::remove_all(root);
  }
};

TEST_F(Relay, InterleavedFramesOf272BytesAreRelayedWhole) {
  Pair p;
  int conn = 0;
  TwoWay_SetLocalConnection(&conn, p.local, nullptr);
  std::vector<uint8_t> one = frames(1, 256), three = frames(3, 256), short_frames = frames(2, 160);
  ASSERT_EQ(one.size(), 272u);
  EXPECT_EQ(TwoWay_RelayInterleaved(one.data(), static_cast<int>(one.size())), 1);
  EXPECT_EQ(TwoWay_RelayInterleaved(three.data(), static_cast<int>(three.size())), 1);
  // Two 176-byte frames make 352 bytes, which must be refused even though they start with a valid
  // frame.
  EXPECT_EQ(TwoWay_RelayInterleaved(short_frames.data(), static_cast<int>(short_frames.size())), 0);
  std::vector<uint8_t> no_dollar(272, 0x11);
  EXPECT_EQ(TwoWay_RelayInterleaved(no_dollar.data(), 272), 0);
  EXPECT_EQ(TwoWay_RelayInterleaved(one.data(), 0), 0);
  // The same 272 bytes passed above, so only the cleared flag can explain this refusal.
  g_rtpReaderConnected.store(0);
  EXPECT_EQ(TwoWay_RelayInterleaved(one.data(), 272), 0);
  // A stream keeps no message borders, so the two accepted sends are compared as one run of 272 +
  // 816 = 1088 bytes; a refused buffer that leaked would show up here.
  std::string got = p.read_all();
  std::string expect(one.begin(), one.end());
  expect.append(three.begin(), three.end());
  EXPECT_EQ(got, expect);
  TwoWay_ConnectionEnded(&conn);
}

TEST_F(Relay, AnEndedConnectionNeverReceivesAgainUnderItsReusedNumber) {
  // Held on the heap so that the test can close the descriptors midway and free their numbers.
  auto* first = new Pair;
  int conn = 0;
  TwoWay_SetLocalConnection(&conn, first->local, nullptr);
  EXPECT_EQ(TwoWay_HasTarget(), 1);
  int number = first->local;
  TwoWay_ConnectionEnded(&conn);
  EXPECT_EQ(TwoWay_HasTarget(), 0);
  delete first;
  // Another client's connection gets the same descriptor number.
  Pair other;
  int fd = other.local;
  if (fd != number) {
    // dup2 leaves both descriptors open, so the old one is closed and the pair takes over the
    // wanted number, which its destructor then closes.
    ASSERT_GE(dup2(fd, number), 0);
    close(fd);
    other.local = number;
  }
  std::vector<uint8_t> one = frames(1, 256);
  EXPECT_EQ(TwoWay_RelayInterleaved(one.data(), 272), 0);
  EXPECT_EQ(other.read_all(), "");
  // Ending some other connection leaves a target alone.
  int conn2 = 0, unrelated = 0;
  TwoWay_SetLocalConnection(&conn2, other.local, nullptr);
  TwoWay_ConnectionEnded(&unrelated);
  EXPECT_EQ(TwoWay_HasTarget(), 1);
  TwoWay_ConnectionEnded(&conn2);
}

// Binds to port 0, so the kernel picks a free port, and getsockname reports which one. The caller
// closes the socket.
int udp_socket(int* port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t l = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  *port = ntohs(a.sin_port);
  return fd;
}

TEST_F(Relay, UdpTalkBackBecomesChannelZeroFrames) {
  Pair p;
  int local_conn = 0, remote_conn = 0;
  TwoWay_SetLocalConnection(&local_conn, p.local, nullptr);
  int port = 0;
  int sock = udp_socket(&port);
  // The reader thread watches this value through a pointer and ends when it equals the last
  // argument, 5. It must outlive the thread, hence the wait before the test returns.
  std::atomic<int> state{3};
  ASSERT_EQ(TwoWay_StartReader(&remote_conn, sock, &state, 5), 1);
  EXPECT_EQ(TwoWay_ReaderStarted(), 1);
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(root + "/var/run/streamer_rtpreader.pid"); }));
  // One reader in the process.
  int other_conn = 0;
  EXPECT_EQ(TwoWay_StartReader(&other_conn, sock, &state, 5), 0);
  std::vector<uint8_t> dgram = rtp_packet(1, 0, 8, false, std::vector<uint8_t>(160, 0x55));
  ASSERT_EQ(dgram.size(), 172u);
  ASSERT_EQ(udp_send(port, dgram), 0);
  std::string got;
  ASSERT_TRUE(wait_for([&] {
    // A stream may deliver the frame in pieces, so the parts are added up until all 4 + 172 bytes
    // are in.
    got += p.read_all();
    return got.size() >= 176;
  }));
  ASSERT_EQ(got.size(), 176u);
  EXPECT_EQ(got[0], '$');
  EXPECT_EQ(got[1], 0);
  // The length is two bytes, high byte first: 172 is 0 then 172.
  EXPECT_EQ(static_cast<uint8_t>(got[2]), 0);
  EXPECT_EQ(static_cast<uint8_t>(got[3]), 172);
  EXPECT_EQ(got.substr(4), std::string(dgram.begin(), dgram.end()));
  // Without a target the datagrams are not relayed, and the thread goes on.
  TwoWay_ConnectionEnded(&local_conn);
  ASSERT_EQ(udp_send(port, dgram), 0);
  Pair later;
  TwoWay_SetLocalConnection(&local_conn, later.local, nullptr);
  // The closing connection ends the thread.
  state.store(5);
  ASSERT_TRUE(wait_for([] { return TwoWay_ReaderStarted() == 0; }));
  // Checked without waiting: the pid file must be gone by the time the reader reports itself
  // stopped.
  EXPECT_FALSE(std::filesystem::exists(root + "/var/run/streamer_rtpreader.pid"));
  TwoWay_ConnectionEnded(&remote_conn);
  TwoWay_ConnectionEnded(&local_conn);
  close(sock);
}

TEST_F(Relay, NoTwoWaySocketStartsNoReader) {
  int conn = 0;
  std::atomic<int> state{3};
  // Descriptor 0 counts as no socket here, just like -1.
  EXPECT_EQ(TwoWay_StartReader(&conn, 0, &state, 5), 0);
  EXPECT_EQ(TwoWay_StartReader(&conn, -1, &state, 5), 0);
  EXPECT_EQ(TwoWay_ReaderStarted(), 0);
}

TEST_F(Relay, RepeatedSendFailuresEndTheReader) {
  Pair p;
  int local_conn = 0, remote_conn = 0;
  TwoWay_SetLocalConnection(&local_conn, p.local, nullptr);
  close(p.peer);  // the local reader went away: every send fails
  // Keeps the destructor from closing the same number a second time.
  p.peer = -1;
  int port = 0;
  int sock = udp_socket(&port);
  std::atomic<int> state{3};
  ASSERT_EQ(TwoWay_StartReader(&remote_conn, sock, &state, 5), 1);
  std::vector<uint8_t> dgram = rtp_packet(1, 0, 8, false, std::vector<uint8_t>(16, 1));
  // One failure need not end the reader, so datagrams keep coming for at most 40 rounds of 30 ms,
  // about 1.2 seconds.
  for (int i = 0; i < 40 && TwoWay_ReaderStarted(); ++i) {
    udp_send(port, dgram);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_TRUE(wait_for([] { return TwoWay_ReaderStarted() == 0; }));
  // A later PLAY may start a new reader.
  EXPECT_EQ(TwoWay_StartReader(&remote_conn, sock, &state, 5), 1);
  // The state still holds 3, so it is this call that stops the second reader, and it must have
  // done so by the time it returns.
  TwoWay_ConnectionEnded(&remote_conn);
  EXPECT_EQ(TwoWay_ReaderStarted(), 0);
  TwoWay_ConnectionEnded(&local_conn);
  close(sock);
}

}  // namespace
