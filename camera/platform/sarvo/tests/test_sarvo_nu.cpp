// NU_ helpers against real loopback peers: time-outs end with the documented
// result, partial sends, UDP, socket options, the camera's own address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kandor_host.h"
#include "sarvo.h"
#include "peer_check.h"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is set. The tests ask for at least 0.9 s
// after a one-second time-out, which leaves a tenth for rounding, and they set no upper bound, so
// a slow machine does not fail them.
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Two connected local stream sockets, closed when the test ends. A test that closes an end early
// must set it to -1, or the destructor would close the same number again, which may by then belong
// to another descriptor. If socketpair() fails both stay -1 and nothing is closed.
struct Pair {
  int a = -1, b = -1;
  Pair() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
      a = sv[0];
      b = sv[1];
    }
  }
  ~Pair() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
};

// The zeroed port in the bind makes the kernel pick a free one, which getsockname() reads back.
// The kernel completes handshakes into the listen queue, so one thread can connect first and
// accept afterwards. The caller closes the descriptor.
int tcp_listener(int* port, int backlog = 8) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
  listen(fd, backlog);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  return fd;
}

// Binding before any send fixes the source port, so a test can compare the port reported by
// NU_RecvFrom with the one returned here.
int udp_socket(int* port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  return fd;
}

TEST(SarvoNu, RecvTimesOutWithNothingToRead) {
  Pair p;
  char buf[8];
  // Starts non-zero so that the check for 0 below proves the call wrote the count on a time-out.
  int got = 7;
  auto t0 = Clock::now();
  EXPECT_EQ(NU_Recv(p.a, buf, sizeof buf, &got, 1), NU_TIMEOUT);
  EXPECT_GE(since(t0), 0.9);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(NU_Recv(p.a, buf, sizeof buf, &got, 0), NU_TIMEOUT);  // 0: no waiting
}

TEST(SarvoNu, RecvDataAndEnd) {
  Pair p;
  ASSERT_EQ(write(p.b, "abc", 3), 3);
  char buf[8];
  int got = 0;
  EXPECT_EQ(NU_Recv(p.a, buf, sizeof buf, &got, 5), NU_OK);
  EXPECT_EQ(got, 3);
  // The three bytes have been read, so the next receive meets the end of the stream and not
  // leftover data.
  close(p.b);
  p.b = -1;
  EXPECT_EQ(NU_Recv(p.a, buf, sizeof buf, &got, 5), NU_CLOSED);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(NU_Recv(-1, buf, sizeof buf, &got, 1), NU_ERROR);
  // A zero-size receive returns 0, just as a closed peer does, so it has to be refused as a bad
  // argument.
  EXPECT_EQ(NU_Recv(p.a, buf, 0, &got, 1), NU_ERROR);
}

TEST(SarvoNu, RecvAllCountsWhatArrived) {
  Pair p;
  ASSERT_EQ(write(p.b, "abc", 3), 3);
  char buf[8] = {};
  int got = 0;
  auto t0 = Clock::now();
  // Five bytes are asked for and three are there, so the call waits out its whole second. The
  // three are consumed and counted, and the next read starts with fresh data.
  EXPECT_EQ(NU_RecvAll(p.a, buf, 5, &got, 1), NU_TIMEOUT);
  EXPECT_GE(since(t0), 0.9);
  EXPECT_EQ(got, 3);
  // Pieces arriving one by one within the time-out make a whole read.
  std::thread writer([&] {
    // Five writes 20 ms apart take about 100 ms, far inside the 30 s deadline of the read that
    // collects them.
    for (char c : std::string("12345")) {
      EXPECT_EQ(write(p.b, &c, 1), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  EXPECT_EQ(NU_RecvAll(p.a, buf, 5, &got, 30), NU_OK);
  writer.join();
  EXPECT_EQ(got, 5);
  EXPECT_EQ(std::string(buf, 5), "12345");
  close(p.b);
  p.b = -1;
  // With the peer gone and nothing buffered the result is NU_CLOSED, not a time-out after 5 s.
  EXPECT_EQ(NU_RecvAll(p.a, buf, 2, &got, 5), NU_CLOSED);
}

TEST(SarvoNu, SendIsPartialAndSendAllWaits) {
  Pair p;
  int small = 4096;
  // The small buffer makes sure 4 MiB cannot fit. The socket itself stays in blocking mode, so it
  // is NU_Send that must avoid waiting.
  setsockopt(p.a, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::vector<char> big(4 << 20, 'x');
  // One send never blocks: it takes a part.
  int n = NU_Send(p.a, big.data(), static_cast<int>(big.size()));
  EXPECT_GT(n, 0);
  EXPECT_LT(n, static_cast<int>(big.size()));
  // Socket full and nobody reading: 0, then SendAll gives up after its time-out.
  while (NU_Send(p.a, big.data(), static_cast<int>(big.size())) > 0) {
  }
  // The loop above ends on 0 and also on an error. This call tells the two apart: a full socket
  // gives 0, a broken one NU_ERROR.
  EXPECT_EQ(NU_Send(p.a, big.data(), 10), 0);
  auto t0 = Clock::now();
  // The result is -1 and not a partial count, whatever part was taken before the time-out.
  EXPECT_EQ(NU_SendAll(p.a, big.data(), static_cast<int>(big.size()), 1), -1);
  EXPECT_GE(since(t0), 0.9);
}

TEST(SarvoNu, SendAllDeliversEverythingToAReader) {
  Pair p;
  ASSERT_EQ(NU_SetNonBlock(p.a), 0);  // SendAll must cope with a non-blocking socket
  std::vector<char> data(3 << 20);
  // Since 7 is odd the pattern runs through all 256 byte values before it repeats: index 1 gives
  // 7, index 37 gives 259, stored as 3. A lost, doubled or swapped piece shows unless it shifts
  // the data by a multiple of 256.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::vector<char> got(data.size());
  // The reader must run beside the sender, so that a full socket drains while SendAll waits. The
  // join comes before the comparison because got is written by this thread.
  std::thread reader([&] {
    int n = 0;
    EXPECT_EQ(NU_RecvAll(p.b, got.data(), static_cast<int>(got.size()), &n, 60), NU_OK);
  });
  EXPECT_EQ(NU_SendAll(p.a, data.data(), static_cast<int>(data.size()), 60), static_cast<int>(data.size()));
  reader.join();
  EXPECT_EQ(got, data);
}

// The default action is set explicitly, since an inherited "ignore" would hide a signal raised by
// a send.
TEST(SarvoNu, SendToClosedPeerFailsWithoutSignal) {
  signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would kill the test
  Pair p;
  close(p.b);
  p.b = -1;
  EXPECT_EQ(NU_SendAll(p.a, "abc", 3, 1), -1);
  EXPECT_EQ(NU_Send(p.a, "abc", 3), NU_ERROR);
}

TEST(SarvoNu, ConnectRefusedAndAccepted) {
  int port = 0;
  int l = tcp_listener(&port);
  int c = NU_Connect("127.0.0.1", port, 5, 0);
  ASSERT_GE(c, 0);
  EXPECT_EQ(fcntl(c, F_GETFL) & O_NONBLOCK, 0);  // handed back blocking
  int s = accept(l, nullptr, nullptr);
  ASSERT_GE(s, 0);
  EXPECT_EQ(NU_SendAll(c, "hi", 2, 5), 2);
  char buf[2];
  int got = 0;
  EXPECT_EQ(NU_RecvAll(s, buf, 2, &got, 5), NU_OK);
  EXPECT_EQ(NU_Disconnect(c), 0);
  EXPECT_EQ(NU_Disconnect(-1), -1);
  close(s);
  close(l);
  // Nobody listens on that port any more.
  EXPECT_EQ(NU_Connect("127.0.0.1", port, 5, 0), -1);
  // 70000 is over 65535. Cut to 16 bits it would become port 4464, so the range has to be checked
  // before the conversion.
  EXPECT_EQ(NU_Connect("127.0.0.1", 70000, 5, 0), -1);
  EXPECT_EQ(NU_Connect("", 80, 5, 0), -1);
  EXPECT_EQ(NU_Connect(nullptr, 80, 5, 0), -1);
}

TEST(SarvoNu, ConnectTimesOutWhenTheListenerDoesNotAnswer) {
  // A listener whose queue is full drops further handshakes, so connect hangs.
  int port = 0;
  // With a backlog of 0 Linux still queues one connection, so several attempts are needed to fill
  // it.
  int l = tcp_listener(&port, 0);
  std::vector<int> fill;
  for (int i = 0; i < 8; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The result is ignored: a non-blocking connect normally reports that it is in progress.
    // Nothing is accepted from this listener, so the queue stays full.
    connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
    fill.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto t0 = Clock::now();
  int c = NU_Connect("127.0.0.1", port, 1, 0);
  double took = since(t0);
  // A connection here means the queue did not block the handshake, so there is no time-out to
  // measure. GTEST_SKIP leaves the test at once, hence the clean-up before it.
  if (c >= 0) {
    close(c);
    for (int fd : fill) close(fd);
    close(l);
    GTEST_SKIP() << "this kernel still completes handshakes on a full queue";
  }
  EXPECT_GE(took, 0.9);
  for (int fd : fill) close(fd);
  close(l);
}

TEST(SarvoNu, UdpDatagramsAndRecvFromTimeout) {
  int pa = 0, pb = 0;
  int a = udp_socket(&pa), b = udp_socket(&pb);
  EXPECT_EQ(NU_SendTo(a, "dgram", 5, "127.0.0.1", pb), 5);
  char buf[64];
  char host[NU_ADDR_SIZE];
  int port = 0;
  EXPECT_EQ(NU_RecvFrom(b, buf, sizeof buf, host, &port, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "dgram");
  EXPECT_STREQ(host, "127.0.0.1");
  EXPECT_EQ(port, pa);
  // One datagram per call, never merged.
  NU_SendTo(a, "one", 3, "127.0.0.1", pb);
  NU_SendTo(a, "two", 3, "127.0.0.1", pb);
  // Each call must give 3; merged datagrams would give 6. The null host and port also check that
  // both outputs are optional.
  EXPECT_EQ(NU_RecvFrom(b, buf, sizeof buf, nullptr, nullptr, 5), 3);
  EXPECT_EQ(NU_RecvFrom(b, buf, sizeof buf, nullptr, nullptr, 5), 3);
  auto t0 = Clock::now();
  EXPECT_EQ(NU_RecvFrom(b, buf, sizeof buf, host, &port, 1), NU_TIMEOUT);
  EXPECT_GE(since(t0), 0.9);
  EXPECT_EQ(NU_SendTo(a, "x", 1, "not an address at all..", pb), -1);
  close(a);
  close(b);
}

TEST(SarvoNu, SendRecvCollectsTheAnswerUpToTheLimit) {
  int port = 0;
  int l = tcp_listener(&port);
  // The thread serves exactly two connections, one for each of the first two NU_SendRecv calls,
  // and join() below waits for both. Closing s ends the first reply: "answer:" and "ping" make 7 +
  // 4 = 11 bytes, well below the limit of 64, so only the close tells the client it is complete.
  std::thread server([&] {
    for (int round = 0; round < 2; ++round) {
      int s = accept(l, nullptr, nullptr);
      char req[64];
      int got = 0;
      EXPECT_EQ(NU_RecvAll(s, req, 4, &got, 10), NU_OK);
      std::string answer = "answer:" + std::string(req, 4);
      NU_SendAll(s, answer.data(), static_cast<int>(answer.size()), 10);
      close(s);
    }
  });
  char reply[64] = {};
  EXPECT_EQ(NU_SendRecv("127.0.0.1", port, "ping", 4, reply, sizeof reply, 10), 11);
  EXPECT_EQ(std::string(reply, 11), "answer:ping");
  EXPECT_EQ(NU_SendRecv("127.0.0.1", port, "pong", 4, reply, 6, 10), 6);  // cut at the limit
  server.join();
  close(l);
  // The listener is closed by now, so the connection is refused and the result is -1, not the 0 of
  // an empty answer.
  EXPECT_EQ(NU_SendRecv("127.0.0.1", port, "ping", 4, reply, sizeof reply, 2), -1);
}

TEST(SarvoNu, SocketOptions) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Success returns the socket, not 0. DSCP fills the upper six bits of the TOS byte, so 46 is
  // read back as 46 << 2 = 184, while 64 << 2 = 256 would no longer fit in a byte.
  EXPECT_EQ(NU_SetDSCP(s, 46), s);
  int tos = 0;
  socklen_t len = sizeof tos;
  getsockopt(s, IPPROTO_IP, IP_TOS, &tos, &len);
  EXPECT_EQ(tos, 46 << 2);
  EXPECT_EQ(NU_SetDSCP(s, 64), -1);
  EXPECT_EQ(NU_SetDSCP(s, -1), -1);
  EXPECT_EQ(NU_SetSndBufSize(s, 210944), 0);
  int buf = 0;
  len = sizeof buf;
  getsockopt(s, SOL_SOCKET, SO_SNDBUF, &buf, &len);
  // Linux reports twice the size that was set, to cover its own bookkeeping, so the check is for
  // at least the requested value.
  EXPECT_GE(buf, 210944);
  EXPECT_EQ(NU_SetSndBufSize(s, 0), -1);
  EXPECT_EQ(NU_SetNonBlock(s), 0);
  EXPECT_NE(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
  close(s);
  Pair p;
  EXPECT_EQ(NU_SetDSCP(p.a, 10), -1);  // a local socket has no TOS
  EXPECT_EQ(NU_SetNonBlock(-1), -1);
}

TEST(SarvoNu, CameraAddress) {
  setenv("CAMERA_IP", "10.1.2.3", 1);
  int ip[4] = {};
  EXPECT_EQ(NU_GetIP(ip), 0);
  EXPECT_EQ(ip[0], 10);
  EXPECT_EQ(ip[1], 1);
  EXPECT_EQ(ip[2], 2);
  EXPECT_EQ(ip[3], 3);
  char text[NU_ADDR_SIZE];
  EXPECT_EQ(NU_GetIPStr("eth0", text, sizeof text), 8);
  EXPECT_STREQ(text, "10.1.2.3");
  EXPECT_EQ(NU_GetIPStr("eth0", text, 4), 0);  // does not fit
  setenv("CAMERA_IP", "camera", 1);
  EXPECT_EQ(NU_GetIP(ip), -1);
  unsetenv("CAMERA_IP");
  // An unset address is not a failure: it falls back to one starting with 127, unlike the unusable
  // text "camera" above, which gives -1.
  EXPECT_EQ(NU_GetIP(ip), 0);
  EXPECT_EQ(ip[0], 127);
  EXPECT_EQ(NU_GetIP(nullptr), -1);
  EXPECT_EQ(NU_GetMTU("lo"), [] {
    // the kernel's own view of lo
    char buf[32] = {};
    FILE* f = std::fopen("/sys/class/net/lo/mtu", "r");
    if (!f) return 0;
    std::fgets(buf, sizeof buf, f);
    std::fclose(f);
    return std::atoi(buf);
  }());
  EXPECT_EQ(NU_GetMTU("nosuchif0"), 1500);
  EXPECT_EQ(NU_GetMTU(""), 0);
}

TEST(SarvoNu, DnsFromTheCameraResolvConf) {
  char tmpl[] = "/tmp/sarvodnsXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  setenv("CAMERA_ROOT", tmpl, 1);
  std::string path = host_path("/etc/resolv.conf");
  host_make_parent_dirs(path);
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs("# comment\nsearch example\nnameserver 192.168.0.1\nnameserver 8.8.8.8\n", f);
  std::fclose(f);
  char out[NU_ADDR_SIZE];
  // The comment and search lines are passed over and the first of the two servers wins; its text
  // has 11 characters.
  EXPECT_EQ(NU_GetDNS(out, sizeof out), 11);
  EXPECT_STREQ(out, "192.168.0.1");
  unlink(path.c_str());
  EXPECT_EQ(NU_GetDNS(out, sizeof out), 0);
  unsetenv("CAMERA_ROOT");
  std::string cmd = std::string("rm -rf '") + tmpl + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(SarvoNu, MulticastBind) {
  EXPECT_EQ(NU_BindMulticastPort("10.0.0.1", 3702, nullptr), -1);  // not a group
  EXPECT_EQ(NU_BindMulticastPort("239.255.255.250", 0, nullptr), -1);
  EXPECT_EQ(NU_BindMulticastPort("nonsense", 3702, nullptr), -1);
  int port = 0;
  int probe = udp_socket(&port);  // a free port number
  close(probe);
  int s = NU_BindMulticastPort("239.255.255.250", port, "127.0.0.1");
  if (s < 0) PEER_MISSING("no multicast on loopback here");
  // A datagram to the group on loopback reaches the member.
  int out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct in_addr lo {};
  lo.s_addr = htonl(INADDR_LOOPBACK);
  setsockopt(out, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
  EXPECT_EQ(NU_SendTo(out, "probe", 5, "239.255.255.250", port), 5);
  char buf[16];
  int r = NU_RecvFrom(s, buf, sizeof buf, nullptr, nullptr, 5);
  // Only a time-out counts as missing multicast support. Any other result, such as NU_ERROR, goes
  // on to the check below and fails there.
  if (r == NU_TIMEOUT) {
    close(out);
    close(s);
    PEER_MISSING("loopback does not carry multicast here");
  }
  EXPECT_EQ(r, 5);
  close(out);
  close(s);
}

}  // namespace
