// Multicast delivery of live sessions, inside a network namespace of the
// test's own (loopback up with multicast and a 224.0.0.0/4 route): the
// group, the per-medium ports the description announces, one copy for any
// number of viewers, the always-on sender without viewers, and the TTL.
#include <fcntl.h>
#include <sys/stat.h>
#include <set>
#include <sstream>
#include <sched.h>

#include "rtsp_fixture.h"
#include "streamer.h"
#include "peer_check.h"

using namespace rtsptest;

namespace {

constexpr const char* kGroup = "239.10.0.1";
constexpr int kPort = 42000;
constexpr int kTtl = 7;

// The namespace the whole test process runs in (made before any server
// thread, which inherits it).
class NamespaceEnv : public ::testing::Environment {
 public:
  static bool ready;
  static std::string why;
  void SetUp() override {
    name_ = "camrtsp" + std::to_string(getpid());
    if (geteuid() != 0) {
      why = "multicast tests need root for ip netns";
      return;
    }
    if (std::system(("ip netns add " + name_ + " 2>/dev/null").c_str()) != 0) {
      why = "ip netns is not available here";
      return;
    }
    made_ = true;
    std::string n = "ip -n " + name_ + " ";
    if (std::system((n + "link set lo up && " + n + "link set lo multicast on && " + n + "route add 224.0.0.0/4 dev lo")
                        .c_str()) != 0) {
      why = "cannot set up loopback multicast in the namespace";
      return;
    }
    original_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int ns = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || original_ < 0 || setns(ns, CLONE_NEWNET) != 0) {
      why = "cannot enter the namespace";
      if (ns >= 0) close(ns);
      return;
    }
    close(ns);
    ready = true;
  }
  void TearDown() override {
    if (original_ >= 0) {
      setns(original_, CLONE_NEWNET);
      close(original_);
    }
    if (made_) std::system(("ip netns del " + name_).c_str());
  }

 private:
  std::string name_;
  bool made_ = false;
  int original_ = -1;
};
bool NamespaceEnv::ready = false;
std::string NamespaceEnv::why;
const auto* g_env = ::testing::AddGlobalTestEnvironment(new NamespaceEnv);

// A member of the group on one port, reporting the TTL of what it receives.
class GroupReceiver {
 public:
  explicit GroupReceiver(int port) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, kGroup, &a.sin_addr);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ip_mreq m{};
    inet_pton(AF_INET, kGroup, &m.imr_multiaddr);
    m.imr_interface.s_addr = htonl(INADDR_ANY);
    ok_ = ok_ && setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m)) == 0;
  }
  ~GroupReceiver() { close(fd_); }
  bool ok() const { return ok_; }
  // Next datagram within seconds (empty on time-out); its TTL into ttl.
  std::vector<uint8_t> recv(double seconds = 2, int* ttl = nullptr) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, int(seconds * 1000)) <= 0) return {};
    std::vector<uint8_t> d(70000);
    char ctl[64];
    iovec iov{d.data(), d.size()};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = ctl;
    m.msg_controllen = sizeof(ctl);
    ssize_t n = recvmsg(fd_, &m, 0);
    if (n < 0) return {};
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL && ttl) std::memcpy(ttl, CMSG_DATA(c), sizeof(int));
    d.resize(size_t(n));
    return d;
  }
  int drain(double seconds = 0.3) {
    int n = 0;
    while (!recv(seconds).empty()) ++n;
    return n;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

std::vector<uint8_t> nal_unit(uint8_t header, size_t total) {
  std::vector<uint8_t> v(4 + total, 0x33);
  v[0] = uint8_t(total >> 24);
  v[1] = uint8_t(total >> 16);
  v[2] = uint8_t(total >> 8);
  v[3] = uint8_t(total);
  v[4] = header;
  return v;
}

int send_nal(RtspServerSession* s, uint64_t cts) {
  std::vector<uint8_t> v = nal_unit(0x65, 400);
  return RTPServerSendH264(s, v.data(), int(v.size()), cts, 0, 0, nullptr, nullptr);
}

class MulticastTest : public LiveServerTest {
 protected:
  void SetUp() override {
    if (!NamespaceEnv::ready) PEER_MISSING(NamespaceEnv::why);
    LiveServerTest::SetUp();
  }
  // Multicast settings of stream index 0.
  void configure(bool enable, bool always) {
    g_currset.rtp.rtp_mcast_enable[0] = enable;
    std::snprintf(g_currset.rtp.rtp_mcast_ip[0], sizeof(g_currset.rtp.rtp_mcast_ip[0]), "%s", kGroup);
    g_currset.rtp.rtp_mcast_port[0] = kPort;
    g_currset.rtp.rtp_mcast_ttl[0] = kTtl;
    g_currset.rtp.rtp_mcast_always_enable[0] = always;
  }
  // DESCRIBE and multicast SETUP of the media; the Transport answers.
  std::vector<std::string> setup(RtspClient& c, const std::string& u, const std::vector<const char*>& media,
                                 int* status = nullptr) {
    std::vector<std::string> out;
    Response r = c.request("DESCRIBE", u, 1, {auth()});
    if (status) *status = r.status;
    if (r.status != 200) return out;
    sdp_ = r.body;
    int cseq = 2;
    for (const char* m : media) {
      r = c.request("SETUP", u + "/" + m, cseq++, {"Transport: RTP/AVP;multicast"});
      if (status) *status = r.status;
      if (r.status != 200) return out;
      out.push_back(r.header("Transport"));
    }
    return out;
  }
  std::string sdp_;
};

TEST_F(MulticastTest, SetupAnswersTheAnnouncedPortOfEachMedium) {
  configure(true, false);
  make_session("stream0", true, RTSP_CODEC_PCMA);
  RtspClient c(port_);
  std::vector<std::string> t = setup(c, url(), {"video", "audio", "application"});
  ASSERT_EQ(t.size(), 3u);
  const int ports[3] = {kPort, kPort + 2, kPort + 4};
  for (int i = 0; i < 3; ++i) {
    std::string want = std::string("RTP/AVP/UDP;multicast;destination=") + kGroup +
                       ";port=" + std::to_string(ports[i]) + ";ttl=" + std::to_string(kTtl) + ";ssrc=";
    EXPECT_EQ(t[i].substr(0, want.size()), want) << t[i];
  }
  // The description announces the same ports and TTL.
  EXPECT_NE(sdp_.find("m=video " + std::to_string(kPort) + " RTP/AVP 99\r\nc=IN IP4 239.10.0.1/7\r\n"),
            std::string::npos)
      << sdp_;
  EXPECT_NE(sdp_.find("m=audio " + std::to_string(kPort + 2) + " RTP/AVP 8\r\n"), std::string::npos);
  EXPECT_NE(sdp_.find("m=application " + std::to_string(kPort + 4) + " RTP/AVP 98\r\n"), std::string::npos);
}

TEST_F(MulticastTest, MulticastByUrlOrSettingOnly) {
  struct Row {
    bool enable;
    const char* query;
    int status;
  };
  const Row rows[] = {{true, "", 200}, {false, "?multicast=1", 200}, {false, "", 400}};
  for (const Row& row : rows) {
    // The session takes the setting when it is made.
    configure(row.enable, false);
    RtspServerSession* s = make_session("stream0", true, RTSP_CODEC_PCMA);
    {
      RtspClient c(port_);
      int status = 0;
      setup(c, url() + row.query, {"video"}, &status);
      EXPECT_EQ(status, row.status) << row.enable << row.query;
    }
    sessions_.pop_back();
    ASSERT_EQ(RTSPServerDestroySession(s), 0);
  }
}

TEST_F(MulticastTest, TwoViewersShareOneCopyWithTheConfiguredTtl) {
  configure(true, false);
  RtspServerSession* s = make_session("stream0", true, RTSP_CODEC_PCMA);
  GroupReceiver group(kPort);
  ASSERT_TRUE(group.ok());
  RtspClient a(port_), b(port_);
  std::vector<std::string> ta = setup(a, url(), {"video"});
  std::vector<std::string> tb = setup(b, url(), {"video"});
  ASSERT_EQ(ta.size(), 1u);
  ASSERT_EQ(tb.size(), 1u);
  EXPECT_EQ(ta[0].substr(ta[0].find("ssrc=")), tb[0].substr(tb[0].find("ssrc=")));
  uint32_t ssrc = uint32_t(std::stoul(ta[0].substr(ta[0].find("ssrc=") + 5), nullptr, 16));

  // Set up but not playing: nothing goes to the group.
  send_nal(s, 1);
  EXPECT_EQ(group.drain(), 0);
  ASSERT_EQ(a.request("PLAY", url(), 5).status, 200);
  ASSERT_EQ(b.request("PLAY", url(), 5).status, 200);
  ASSERT_TRUE(wait_playing(s, 2));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(send_nal(s, uint64_t(10 + i)), 0);
  for (int i = 0; i < 3; ++i) {
    int ttl = -1;
    std::vector<uint8_t> d = group.recv(2, &ttl);
    ASSERT_GE(d.size(), 12u) << i;
    EXPECT_EQ(be16(&d[2]), i + 1);
    EXPECT_EQ(be32(&d[8]), ssrc);
    EXPECT_EQ(ttl, kTtl);
  }
  EXPECT_EQ(group.drain(), 0);  // one copy per packet, not one per viewer

  // One viewer leaves: the other still receives; both gone: nothing.
  ASSERT_EQ(a.request("TEARDOWN", url(), 6).status, 200);
  ASSERT_TRUE(wait_playing(s, 1));
  ASSERT_EQ(send_nal(s, 20), 0);
  EXPECT_EQ(group.drain(), 1);
  ASSERT_EQ(b.request("TEARDOWN", url(), 6).status, 200);
  ASSERT_TRUE(wait_for([&] { return s->connection_count.load() == 0; }));
  send_nal(s, 21);
  EXPECT_EQ(group.drain(), 0);
}

TEST_F(MulticastTest, AlwaysOnSessionSendsWithoutViewers) {
  configure(true, true);
  RtspServerSession* s = make_session("stream0", true, RTSP_CODEC_PCMA);
  GroupReceiver video(kPort);
  ASSERT_TRUE(video.ok());
  for (int i = 0; i < 2; ++i) ASSERT_EQ(send_nal(s, uint64_t(i)), 0);
  for (int i = 0; i < 2; ++i) {
    int ttl = -1;
    std::vector<uint8_t> d = video.recv(2, &ttl);
    ASSERT_GE(d.size(), 12u);
    EXPECT_EQ(be16(&d[2]), i + 1);
    EXPECT_EQ(be32(&d[8]), uint32_t(s->ssrc_video.load()));
    EXPECT_EQ(ttl, kTtl);
  }
  // A viewer joins and leaves: the group's stream goes on, SSRC unchanged.
  uint32_t before = uint32_t(s->ssrc_video.load());
  {
    RtspClient c(port_);
    std::vector<std::string> t = setup(c, url(), {"video"});
    ASSERT_EQ(t.size(), 1u);
    EXPECT_NE(t[0].find("ssrc=" +
                        [&] {
                          char x[16];
                          std::snprintf(x, sizeof(x), "%08X", before);
                          return std::string(x);
                        }()),
              std::string::npos)
        << t[0];
    ASSERT_EQ(c.request("PLAY", url(), 5).status, 200);
    ASSERT_TRUE(wait_playing(s, 1));
    ASSERT_EQ(send_nal(s, 5), 0);
    EXPECT_EQ(video.drain(), 1);  // still one copy
  }
  ASSERT_TRUE(wait_for([&] { return s->connection_count.load() == 0; }));
  ASSERT_EQ(send_nal(s, 6), 0);
  std::vector<uint8_t> d = video.recv();
  ASSERT_GE(d.size(), 12u);
  EXPECT_EQ(be16(&d[2]), 4);
  EXPECT_EQ(be32(&d[8]), before);
}

int open_descriptors() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// UDP sockets of this network bound to a port in [first, last], leaving out
// the sockets behind the descriptors in except (a viewer's own pair takes
// ephemeral ports, which can fall inside the server's range).
int bound_udp_ports(int first, int last, std::initializer_list<int> except = {}) {
  std::set<unsigned long> skip;
  for (int fd : except) {
    struct stat st {};
    if (fstat(fd, &st) == 0) skip.insert(static_cast<unsigned long>(st.st_ino));
  }
  std::ifstream f("/proc/self/net/udp");
  std::string line;
  std::getline(f, line);  // the column names
  int n = 0;
  while (std::getline(f, line)) {
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
    std::istringstream fields(line);
    std::string sl, local, column;
    fields >> sl >> local;
    for (int i = 0; i < 7; ++i) fields >> column;
    unsigned long inode = 0;
    if (!(fields >> inode)) continue;
    size_t colon = local.find(':');
    if (colon == std::string::npos) continue;
    int port = int(std::strtol(local.c_str() + colon + 1, nullptr, 16));
    if (port >= first && port <= last && !skip.count(inode)) ++n;
  }
  return n;
}

// Unicast viewers of a session that sends to its group come and go: every
// socket and port they took is given back (the RTCP socket too).
TEST_F(MulticastTest, UnicastViewersOfAMulticastSessionLeaveNothingBehind) {
  configure(true, true);
  RtspServerSession* s = make_session("stream0", true, RTSP_CODEC_PCMA);
  ASSERT_GE(s->mcast_sock, 0);
  const int first = int(g_currset.rtp.rtp_start_port), last = int(g_currset.rtp.rtp_end_port) + 1;
  const int fds = open_descriptors();
  const int ports = bound_udp_ports(first, last);
  // More viewers than the range has port pairs.
  const int pairs = (last - first) / 2;
  for (int i = 0; i < pairs + 10; ++i) {
    {
      RtspClient c(port_);
      UdpPair pair;
      int server_port = 0;
      ASSERT_TRUE(play_udp(c, url(), "video", pair, &server_port)) << "viewer " << i;
      EXPECT_EQ(bound_udp_ports(first, last, {pair.rtp(), pair.rtcp()}), ports + 2) << "viewer " << i;
      EXPECT_EQ(c.request("TEARDOWN", url(), 4).status, 200);
    }
    ASSERT_TRUE(wait_for([&] { return s->connection_count.load() == 0; }));
    // The viewer's pair is closed just after its connection is counted out
    // (seen under ThreadSanitizer): given back, not at once.
    ASSERT_TRUE(wait_for([&] { return bound_udp_ports(first, last) == ports; }))
        << "viewer " << i << ": " << bound_udp_ports(first, last) << " ports bound, " << ports << " before";
  }
  // No growth: a descriptor the process had open lazily at the start may be gone.
  EXPECT_TRUE(wait_for([&] { return open_descriptors() <= fds; })) << open_descriptors() << " " << fds;
  EXPECT_EQ(bound_udp_ports(first, last), ports);
}

TEST_F(MulticastTest, AudioAndMetadataGoToTheirOwnPorts) {
  configure(true, false);
  RtspServerSession* s = make_session("stream0", true, RTSP_CODEC_PCMA);
  GroupReceiver video(kPort), audio(kPort + 2), meta(kPort + 4);
  ASSERT_TRUE(video.ok() && audio.ok() && meta.ok());
  RtspClient c(port_);
  std::vector<std::string> t = setup(c, url(), {"audio", "application"});
  ASSERT_EQ(t.size(), 2u);
  ASSERT_EQ(c.request("PLAY", url(), 5).status, 200);
  ASSERT_TRUE(wait_playing(s, 1));
  std::vector<uint8_t> samples(160, 0xd5);
  ASSERT_EQ(RTPServerSendPCMA(s, samples.data(), int(samples.size()), 0, 0, 0, nullptr, nullptr), 0);
  std::string xml = "<tt:MetadataStream/>";
  ASSERT_EQ(RTPServerSendMetaPayload(s, reinterpret_cast<const uint8_t*>(xml.data()), int(xml.size()), 1, nullptr), 0);
  send_nal(s, 1);  // nobody takes video by multicast
  std::vector<uint8_t> a = audio.recv(), m = meta.recv();
  ASSERT_EQ(a.size(), 12u + 160u);
  EXPECT_EQ(a[1] & 0x7f, 8);
  EXPECT_EQ(be16(&a[2]), 1);
  ASSERT_EQ(m.size(), 12u + xml.size());
  EXPECT_EQ(m[1] & 0x7f, 98);
  EXPECT_EQ(be16(&m[2]), 1);  // its own sequence, not the audio's
  EXPECT_NE(be32(&a[8]), be32(&m[8]));
  EXPECT_EQ(video.drain(), 0);
  EXPECT_EQ(audio.drain(), 0);
}

}  // namespace
