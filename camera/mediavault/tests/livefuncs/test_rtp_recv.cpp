// RTP header parsing against tshark's dissection of real captures, the
// interleaved and UDP receivers on socket pairs, sequence checks and the
// RFC 2435 fragmenter.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "live_test_util.h"
#include "rtp_recv.h"
#include "peer_check.h"

namespace {

// Checks the receiving side of RTP and the JPEG sender against independent expectations. Header
// parsing is compared field by field with tshark's text output, for which the hex helpers
// reproduce tshark's number formats. The receivers read hand-built frames from socket pairs and
// loopback UDP, with rtp and frame making the bytes and Pair owning the descriptors. The
// fragmenter's packets are gathered through a callback, parsed again with RTP_GetGenericData and
// joined, and the result must equal the input frame.
std::string hex(const uint8_t* p, int n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Pads to eight digits to match tshark's text for an SSRC or CSRC: 3 becomes 0x00000003.
std::string hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

std::string hex16(uint16_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%04x", v);
  return b;
}

// Columns of the fields files (capture_rtp.sh).
enum {
  // The order must follow the -e options in FieldFilesAreTsharksOutput, because rows are indexed
  // by these values. F_COUNT is then the number of columns, 16, and a row of another width stops
  // the comparison.
  F_FRAME,
  F_UDPLEN,
  F_VERSION,
  F_PADDING,
  F_EXT,
  F_CC,
  F_MARKER,
  F_PT,
  F_SEQ,
  F_TS,
  F_SSRC,
  F_CSRC,
  F_EXT_PROFILE,
  F_EXT_LEN,
  F_PAD_COUNT,
  F_PAYLOAD,
  F_COUNT
};

// Packets of rtp_gen.py that the parser must refuse, and why tshark's view of
// them is no header to compare with.
struct Refused {
  int frame;
  const char* why;
};
const Refused kGenRefused[] = {
    {27, "padding count 200 behind 3 payload bytes (tshark shows it all as padding)"},
    {28, "extension of 1 word cut short (tshark: no payload)"},
    {29, "version 1 (tshark: no RTP)"},
    {30, "CSRC list of 3 cut after 2 (tshark: malformed)"},
    {31, "padding count 0 (tshark: malformed)"},
};

// Gives the reason a packet must be refused, or null when it must parse. The frame numbers in the
// table belong to rtp_gen, so other captures have no refusals.
const char* refused_why(const std::string& capture, int frame) {
  if (capture != "rtp_gen") return nullptr;
  for (const Refused& r : kGenRefused)
    if (r.frame == frame) return r.why;
  return nullptr;
}

// Walks the capture and the rows in step: packet i belongs to row i, which holds as long as both
// have the same count. The ASSERTs end this function on a mismatch, since later rows could no
// longer be paired or indexed.
void compare_capture(const std::string& name, const std::string& fields_text) {
  auto packets = lf::pcap_udp_payloads(lf::fixture_path(name + ".pcap"));
  auto rows = lf::field_lines(fields_text);
  ASSERT_FALSE(packets.empty());
  ASSERT_EQ(packets.size(), rows.size());
  int compared = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    const auto& row = rows[i];
    ASSERT_EQ(row.size(), static_cast<size_t>(F_COUNT)) << name << " row " << i;
    int frame = std::stoi(row[F_FRAME]);
    SCOPED_TRACE(name + " frame " + row[F_FRAME]);
    // The UDP length field includes its own 8-byte header, while packets holds the payload alone.
    ASSERT_EQ(std::stoul(row[F_UDPLEN]), packets[i].size() + 8);
    // An exact-size heap copy, so that any read past the packet is caught.
    std::vector<uint8_t> pkt(packets[i]);
    RtpHeader h;
    const uint8_t* payload = nullptr;
    int plen = -1;
    int r = RTP_GetGenericData(pkt.data(), static_cast<int>(pkt.size()), &h, &payload, &plen);
    // A packet listed as refused must give -1, and its columns are not compared, nor does it count
    // towards the minimum below.
    if (const char* why = refused_why(name, frame)) {
      EXPECT_EQ(r, -1) << why;
      continue;
    }
    ASSERT_EQ(r, 0);
    EXPECT_EQ(std::to_string(h.version), row[F_VERSION]);
    EXPECT_EQ(std::to_string(h.padding), row[F_PADDING]);
    EXPECT_EQ(std::to_string(h.extension), row[F_EXT]);
    EXPECT_EQ(std::to_string(h.csrc_count), row[F_CC]);
    EXPECT_EQ(std::to_string(h.marker), row[F_MARKER]);
    EXPECT_EQ(std::to_string(h.payload_type), row[F_PT]);
    EXPECT_EQ(std::to_string(h.sequence), row[F_SEQ]);
    EXPECT_EQ(std::to_string(h.timestamp), row[F_TS]);
    EXPECT_EQ(hex32(h.ssrc), row[F_SSRC]);
    std::string csrc;
    // Joined with commas like the aggregator option given to tshark, so two sources read
    // "0x...,0x...".
    for (int k = 0; k < h.csrc_count; ++k) csrc += (k ? "," : "") + hex32(h.csrc[k]);
    EXPECT_EQ(csrc, row[F_CSRC]);
    // tshark leaves a column empty when the packet lacks the field, so these values count only
    // when their header bit is set.
    EXPECT_EQ(h.extension ? hex16(h.ext_profile) : "", row[F_EXT_PROFILE]);
    EXPECT_EQ(h.extension ? std::to_string(h.ext_words) : "", row[F_EXT_LEN]);
    EXPECT_EQ(h.padding ? std::to_string(h.pad_count) : "", row[F_PAD_COUNT]);
    EXPECT_EQ(hex(payload, plen), row[F_PAYLOAD]);
    // The payload must be a view into the packet itself, including an empty one that may start at
    // its very end.
    ASSERT_GE(payload, pkt.data());
    ASSERT_LE(payload + plen, pkt.data() + pkt.size());
    ++compared;
  }
  // Keeps the test from passing on a capture where nearly all packets were skipped as refused.
  EXPECT_GT(compared, 20);
}

TEST(RtpHeader, GeneratedPacketsMatchTshark) {
  compare_capture("rtp_gen", lf::read_file(lf::fixture_path("rtp_gen.fields")));
}

TEST(RtpHeader, GStreamerAndFfmpegPacketsMatchTshark) {
  compare_capture("rtp_peers", lf::read_file(lf::fixture_path("rtp_peers.fields")));
}

// The kept field files are tshark's own reading of the kept captures.
TEST(RtpHeader, FieldFilesAreTsharksOutput) {
  if (lf::run("command -v tshark").empty()) PEER_MISSING("tshark is not installed");
  const char* fields =
      " -T fields -E separator=/t -E occurrence=a -E aggregator=, -e frame.number -e udp.length -e rtp.version"
      " -e rtp.padding -e rtp.ext -e rtp.cc -e rtp.marker -e rtp.p_type -e rtp.seq -e rtp.timestamp -e rtp.ssrc"
      " -e rtp.csrc.item -e rtp.ext.profile -e rtp.ext.len -e rtp.padding.count -e rtp.payload";
  // The ports carry no sign of their protocol, so -d tells tshark to decode them as RTP. The live
  // output is first matched with the kept file and then run through the same comparison.
  for (const char* name : {"rtp_gen", "rtp_peers"}) {
    std::string cmd = "tshark -r '" + lf::fixture_path(std::string(name) + ".pcap") +
                      "' -d udp.port==47100,rtp -d udp.port==47101,rtp -d udp.port==47102,rtp -d udp.port==47103,rtp" +
                      fields + " 2>/dev/null";
    std::string live = lf::run(cmd);
    EXPECT_EQ(live, lf::read_file(lf::fixture_path(std::string(name) + ".fields"))) << name;
    compare_capture(name, live);
  }
}

TEST(RtpHeader, RefusedForms) {
  // The smallest useful packet: version 2, payload type 96, the 12-byte fixed header and one
  // payload byte.
  const uint8_t ok[] = {0x80, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 'x'};
  RtpHeader h;
  const uint8_t* p;
  int n;
  EXPECT_EQ(RTP_GetGenericData(ok, sizeof ok, &h, &p, &n), 0);
  EXPECT_EQ(n, 1);
  uint8_t v1[sizeof ok];
  std::memcpy(v1, ok, sizeof ok);
  v1[0] = 0x40;  // version 1
  EXPECT_EQ(RTP_GetGenericData(v1, sizeof v1, &h, &p, &n), -1);
  // One byte short of the fixed header.
  EXPECT_EQ(RTP_GetGenericData(ok, 11, &h, &p, &n), -1);
  EXPECT_EQ(RTP_GetGenericData(nullptr, 12, &h, &p, &n), -1);
  // Padding bit on a bare header: no count byte to read.
  const uint8_t bare[] = {0xA0, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
  EXPECT_EQ(RTP_GetGenericData(bare, sizeof bare, &h, &p, &n), -1);
  // A whole packet of padding behind the header is fine.
  const uint8_t allpad[] = {0xA0, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 3};
  // The packet has 15 bytes, and its last byte, 3, counts the padding including itself: 15 - 12 -
  // 3 leaves a payload of 0 bytes, which is valid.
  EXPECT_EQ(RTP_GetGenericData(allpad, sizeof allpad, &h, &p, &n), 0);
  EXPECT_EQ(n, 0);
  // The extension's length is bounded by the packet.
  const uint8_t ext[] = {0x90, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xBE, 0xDE, 0xFF, 0xFF, 1, 2, 3, 4};
  // The extension claims 0xFFFF words, 262140 bytes, where 4 remain.
  EXPECT_EQ(RTP_GetGenericData(ext, sizeof ext, &h, &p, &n), -1);
  // The payload type sits in the second byte, so two bytes are the least that can answer.
  EXPECT_EQ(RTP_Analyze(ok, sizeof ok), 0x60);
  EXPECT_EQ(RTP_Analyze(ok, 1), -1);
}

TEST(RtpHeader, Print) {
  // 0xB3 is binary 10 1 1 0011: version 2, padding, extension and three CSRCs. 0xE0 is the marker
  // with type 96, and 0x3039 is 12345. Twelve bytes are enough to print, although the bits
  // announce more behind the header.
  const uint8_t pkt[] = {0xB3, 0xE0, 0xFF, 0xFF, 0, 0, 0x30, 0x39, 0xDE, 0xAD, 0xBE, 0xEF};
  testing::internal::CaptureStdout();
  EXPECT_EQ(RTP_Print(pkt, sizeof pkt), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ver : 2, p : 1, x : 1, cc : 3, m : 1, pt : 96, seq : 65535, ts : 12345 ssrc : 0xdeadbeef\n");
  EXPECT_EQ(RTP_Print(nullptr, 12), 0);
  EXPECT_EQ(RTP_Print(pkt, 11), 0);
}

// The result is 1 for the next number, 0 for another acceptable one and -1 for one out of the
// window. Distance is counted forward modulo 65536: from 65530 to 3 is 9 and fits a window of 10,
// to 5 is 11 and does not. One step back, 10 to 9, is a distance of 65535 and fails too. A window
// of 0 sets no limit, and first accepts any number.
TEST(RtpSeq, ValidSeqTable) {
  struct Case {
    uint16_t last, now;
    int window, first, want;
  } cases[] = {
      {65535, 0, 0, 0, 1}, {10, 50, 30, 0, -1},  {10, 30, 30, 0, 0},    {10, 11, 0, 0, 1},
      {10, 11, 5, 0, 1},   {10, 10, 5, 0, 0},    {10, 9, 5, 0, -1},     {10, 9, 0, 0, 0},
      {7, 1000, 0, 1, 1},  {65530, 3, 10, 0, 0}, {65530, 5, 10, 0, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RTP_ValidSeq(c.last, c.now, c.window, c.first), c.want) << c.last << " -> " << c.now << " / " << c.window;
}

// A source as it stands before its first packet. max_seq is one below seq, so that seq itself
// counts as in sequence and uses up the first step of probation; the cast turns -1 into 65535 when
// seq is 0.
RtpSource new_source(uint16_t seq) {
  RtpSource s = {};
  init_seq(&s, seq);
  s.max_seq = static_cast<uint16_t>(seq - 1);
  s.probation = RTP_MIN_SEQUENTIAL;
  return s;
}

TEST(RtpSeq, Rfc3550Validation) {
  // Probation: two packets in sequence make the source valid.
  RtpSource s = new_source(100);
  EXPECT_EQ(update_seq(&s, 100), 0);
  EXPECT_EQ(update_seq(&s, 101), 1);
  // The source starts afresh at the packet that ends probation, so 101 is the base and the first
  // one counted; 100 is not.
  EXPECT_EQ(s.base_seq, 101u);
  EXPECT_EQ(s.received, 1u);
  // Probation restarts on a gap.
  RtpSource g = new_source(100);
  EXPECT_EQ(update_seq(&g, 100), 0);
  // The gap makes 105 the first packet of a new run, so 106 alone completes it.
  EXPECT_EQ(update_seq(&g, 105), 0);
  EXPECT_EQ(update_seq(&g, 106), 1);
  // Probation across the wrap.
  RtpSource w = new_source(65535);
  EXPECT_EQ(update_seq(&w, 65535), 0);
  EXPECT_EQ(update_seq(&w, 0), 1);
  // In-order packets and a gap below the dropout limit; a wrap counts a cycle.
  RtpSource c = new_source(65000);
  update_seq(&c, 65000);
  update_seq(&c, 65001);
  EXPECT_EQ(update_seq(&c, 65500), 1);
  // 65500 to 2 is 38 steps forward, but the number itself got smaller, which is how a wrap is
  // recognised.
  EXPECT_EQ(update_seq(&c, 2), 1);
  EXPECT_EQ(c.cycles, RTP_SEQ_MOD);
  EXPECT_EQ(c.max_seq, 2);
  // A late (reordered) packet is counted but moves nothing.
  EXPECT_EQ(update_seq(&c, 65530), 1);
  EXPECT_EQ(c.max_seq, 2);
  // Counted are 65001, 65500, 2 and the late 65530; 65000 went into probation.
  EXPECT_EQ(c.received, 4u);
  // A big jump needs the next packet to confirm it, then the source restarts there.
  EXPECT_EQ(update_seq(&c, 20000), 0);
  EXPECT_EQ(update_seq(&c, 20001), 1);
  EXPECT_EQ(c.base_seq, 20001u);
  EXPECT_EQ(c.cycles, 0u);
  EXPECT_EQ(c.received, 1u);
  // An unconfirmed jump is dropped.
  EXPECT_EQ(update_seq(&c, 40000), 0);
  // 20002 follows the last accepted number, 20001, so the source goes on as if 40000 had never
  // come.
  EXPECT_EQ(update_seq(&c, 20002), 1);
  EXPECT_EQ(c.max_seq, 20002);
}

// ---- receivers ---------------------------------------------------------------------

struct Pair {
  // The receiver under test reads fd[0] and the test writes fd[1]; -1 marks an end that is closed,
  // so the destructor does not close it twice.
  int fd[2] = {-1, -1};
  Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~Pair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  // Writes before anyone reads, in the same thread, so s must fit the socket buffer; larger input
  // needs a writer thread, as in FailuresAndLimits.
  void send(const std::string& s) const { ASSERT_EQ(write(fd[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  void close_writer() {
    close(fd[1]);
    fd[1] = -1;
  }
};

// pt fills the whole second byte, so 0x80 | 8 sets the marker as well. The length is 12 plus the
// body.
std::string rtp(uint8_t pt, uint16_t seq, const std::string& body) {
  std::string p = {char(0x80), char(pt), char(seq >> 8), char(seq & 0xFF), 0, 0, 0, 1, 0, 0, 0, 2};
  return p + body;
}

// RTSP's interleaved framing: "$", the channel, then the packet length in two bytes, high byte
// first.
std::string frame(uint8_t channel, const std::string& packet) {
  std::string f = {'$', char(channel), char(packet.size() >> 8), char(packet.size() & 0xFF)};
  return f + packet;
}

TEST(RtpRecv, InterleavedFramesRepliesAndResync) {
  Pair p;
  const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 7\r\nSession: 42\r\n\r\n";
  const std::string big(3000, 'B');
  // All input lies in the stream before the first read, so a call that took one byte too many or
  // too few would spoil the steps after it. "junk!" is longer than the four bytes of a frame head,
  // while "ab" leaves the "$" inside them, which gives two ways of finding the next frame.
  p.send(frame(0, rtp(96, 1, "video")) + frame(1, std::string(8, 'R')) + reply + "junk!" + frame(2, rtp(0, 9, "au")) +
         "ab" + frame(0, rtp(96, 2, "x")) + frame(0, rtp(96, 3, big)) + frame(4, rtp(97, 4, "after")));
  uint8_t buf[2048];
  int len = -1, pt = -2;
  struct Step {
    int result, length, pt;
    std::string bytes;
  } steps[] = {
      {RTP_RECV_RTP, 17, 96, rtp(96, 1, "video")},
      {RTP_RECV_RTCP, 8, 0x52, std::string(8, 'R')},  // an odd channel is RTCP
      {RTP_RECV_REPLY, static_cast<int>(reply.size()), -1, reply},
      {RTP_RECV_SKIPPED, 14, 0, rtp(0, 9, "au")},   // found again after "junk!"
      {RTP_RECV_SKIPPED, 13, 96, rtp(96, 2, "x")},  // "$" found among the first four bytes
      {RTP_RECV_SKIPPED, 0, -1, ""},                // longer than the buffer: read and dropped
      {RTP_RECV_RTP, 17, 97, rtp(97, 4, "after")},  // still in step
  };
  for (const Step& s : steps) {
    int r = RTP_Recv(0, p.fd[0], buf, sizeof buf, &len, 2, &pt, nullptr);
    EXPECT_EQ(r, s.result);
    EXPECT_EQ(len, s.length);
    // A text reply carries no payload type, so pt is left unchecked for it.
    if (s.result != RTP_RECV_REPLY) {
      EXPECT_EQ(pt, s.pt);
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(len)), s.bytes);
  }
  p.close_writer();
  // The end of the stream is reported as an error, not as an empty packet.
  EXPECT_EQ(RTP_Recv(0, p.fd[0], buf, sizeof buf, &len, 2, &pt, nullptr), RTP_RECV_ERROR);
}

TEST(RtpRecv, FailuresAndLimits) {
  uint8_t buf[64];
  int len, pt;
  {  // a reply that does not fit
    Pair p;
    p.send("RTSP/1.0 200 OK\r\n" + std::string(100, 'h') + "\r\n\r\n");
    EXPECT_EQ(RTP_Recv(0, p.fd[0], buf, sizeof buf, &len, 2, &pt, nullptr), RTP_RECV_SKIPPED);
  }
  {  // a frame cut short by the peer
    Pair p;
    // The explicit length 4 keeps the zero bytes in the string. The head announces 32 bytes, and
    // the peer closes after 5.
    p.send(std::string("$\0\0\x20", 4) + "short");
    p.close_writer();
    EXPECT_EQ(RTP_Recv(0, p.fd[0], buf, sizeof buf, &len, 2, &pt, nullptr), RTP_RECV_ERROR);
  }
  {  // the stop flag ends a search for "$"
    Pair p;
    p.send(std::string(100, 'z'));
    // The flag is set before the call, so the search must end although bytes are waiting.
    std::atomic<int> stop{1};
    EXPECT_EQ(RTP_Recv(0, p.fd[0], buf, sizeof buf, &len, 2, &pt, &stop), RTP_RECV_ERROR);
  }
  {  // a stream without any "$" is given up
    Pair p;
    std::string junk(70000, 'j');
    // 70000 bytes may exceed the socket buffer, so a second thread writes them while the receiver
    // reads.
    std::thread w([&] {
      size_t done = 0;
      while (done < junk.size()) {
        ssize_t n = write(p.fd[1], junk.data() + done, junk.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      shutdown(p.fd[1], SHUT_WR);
    });
    EXPECT_EQ(RTP_Recv(0, p.fd[0], buf, sizeof buf, &len, 2, &pt, nullptr), RTP_RECV_ERROR);
    char sink[4096];
    // Drains what the receiver left, so that the writer cannot stay blocked in write; its shutdown
    // then ends this loop. The join has to come after it.
    while (read(p.fd[0], sink, sizeof sink) > 0) {
    }
    w.join();
  }
  {  // nothing arrives within the time-out
    Pair p;
    EXPECT_EQ(RTP_Recv(0, p.fd[0], buf, sizeof buf, &len, 1, &pt, nullptr), RTP_RECV_ERROR);
  }
}

TEST(RtpRecv, UdpDatagrams) {
  int rx = socket(AF_INET, SOCK_DGRAM, 0), tx = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(rx, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t al = sizeof a;
  getsockname(rx, reinterpret_cast<sockaddr*>(&a), &al);
  // The marker bit is set on purpose: the result 8 below shows that it is masked out of the
  // payload type.
  std::string pkt = rtp(0x80 | 8, 5, "pcma");
  sendto(tx, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  sendto(tx, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  uint8_t buf[256];
  int len = 0;
  EXPECT_EQ(RTP_RecvFrom(rx, buf, sizeof buf, &len, 2), 8);
  EXPECT_EQ(len, static_cast<int>(pkt.size()));
  EXPECT_EQ(RTP_RecvFrom(rx, buf, sizeof buf, &len, 2), -1);  // one byte is no RTP packet
  EXPECT_EQ(RTP_RecvFrom(rx, buf, sizeof buf, &len, 1), -1);  // nothing more
  close(rx);
  close(tx);
}

// ---- RFC 2435 fragmenter --------------------------------------------------------------

struct Sent {
  std::vector<std::vector<uint8_t>> packets;
};

// Takes the place of the network: it copies the packet into the Sent behind ctx and returns the
// length, as a complete send would.
int collect(const uint8_t* p, int n, void* ctx) {
  static_cast<Sent*>(ctx)->packets.emplace_back(p, p + n);
  return n;
}

TEST(RtpJpeg, FragmentsOfTheSampleSender) {
  // The two tables share no value range at equal positions, so a swapped or shifted table fails
  // the memcmp below.
  uint8_t lqt[64], cqt[64];
  for (int i = 0; i < 64; ++i) {
    lqt[i] = static_cast<uint8_t>(i + 1);
    cqt[i] = static_cast<uint8_t>(200 - i);
  }
  // First packet room: 1472 - 12 - 8 (- 4 restart) (- 132 tables); later ones 1452 (1448).
  struct Case {
    int len, dri, q, packets;
  } cases[] = {
      {1320, 0, 128, 1}, {1321, 0, 128, 2},     {1320 + 1452, 0, 128, 2}, {1320 + 1453, 0, 128, 3},
      {1452, 0, 80, 1},  {1453, 0, 80, 2},      {1316, 84, 255, 1},       {1317, 84, 255, 2},
      {1, 0, 50, 1},     {100000, 84, 128, 70},
  };
  // The lengths sit on both sides of a packet limit: with tables 1320 bytes fit one packet and
  // 1321 need two. For 100000 with restart and tables, the first takes 1316 and the other 98684
  // need 69 packets of up to 1448, 70 in all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    std::vector<uint8_t> data(static_cast<size_t>(c.len));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    Sent sent;
    // Starting at 65534 makes the sequence number wrap: three packets carry 65534, 65535 and 0,
    // and the returned next number is 1.
    uint32_t next = SendFrameTo(65534, 90000, 0xABCD, data.data(), c.len, 1, 0, 640, 480, c.dri,
                                static_cast<uint8_t>(c.q), lqt, cqt, collect, &sent);
    ASSERT_EQ(static_cast<int>(sent.packets.size()), c.packets);
    EXPECT_EQ(next, (65534u + c.packets) & 0xFFFF);
    EXPECT_EQ(
        SendFrame(65534, 90000, 0xABCD, data.data(), c.len, 1, 0, 640, 480, c.dri, static_cast<uint8_t>(c.q), lqt, cqt),
        next);
    std::vector<uint8_t> joined;
    for (size_t k = 0; k < sent.packets.size(); ++k) {
      const auto& pk = sent.packets[k];
      EXPECT_LE(pk.size(), static_cast<size_t>(RTP_JPEG_PACKET_SIZE));
      RtpHeader h;
      const uint8_t* pl;
      int n;
      ASSERT_EQ(RTP_GetGenericData(pk.data(), static_cast<int>(pk.size()), &h, &pl, &n), 0);
      EXPECT_EQ(h.payload_type, 26);
      EXPECT_EQ(h.sequence, (65534 + k) & 0xFFFF);
      EXPECT_EQ(h.marker, k + 1 == sent.packets.size() ? 1 : 0);
      EXPECT_EQ(h.ssrc, 0xABCDu);
      // The 24-bit fragment offset must equal the bytes joined so far, which rules out gaps and
      // overlaps.
      uint32_t off = static_cast<uint32_t>(pl[1] << 16 | pl[2] << 8 | pl[3]);
      EXPECT_EQ(off, joined.size());
      // Restart markers add 64 to the JPEG type, so type 1 becomes 65 and a 4-byte restart header
      // follows.
      EXPECT_EQ(pl[4], c.dri ? 65 : 1);
      // Width and height travel in units of 8 pixels: 640 / 8 is 80 and 480 / 8 is 60.
      EXPECT_EQ(pl[6], 80);
      EXPECT_EQ(pl[7], 60);
      int hdr = 8;
      if (c.dri) {
        EXPECT_EQ(pl[8] << 8 | pl[9], c.dri);
        EXPECT_EQ(pl[10], 0xFF);
        EXPECT_EQ(pl[11], 0xFF);
        hdr += 4;
      }
      // Tables go into the first packet alone, and for q of 128 and above: a 4-byte head with the
      // length 128, then two tables of 64 bytes, 132 in all.
      if (c.q >= 128 && k == 0) {
        EXPECT_EQ(pl[hdr + 2] << 8 | pl[hdr + 3], 128);
        EXPECT_EQ(std::memcmp(pl + hdr + 4, lqt, 64), 0);
        EXPECT_EQ(std::memcmp(pl + hdr + 68, cqt, 64), 0);
        hdr += 132;
      }
      joined.insert(joined.end(), pl + hdr, pl + n);
    }
    EXPECT_EQ(joined, data);
  }
  // Refused frames send nothing and keep the sequence number.
  uint8_t one = 0;
  Sent none;
  // The refusals in turn: a width of 4096, which is 512 units and overflows its byte; q of 128
  // without tables; an empty frame; and null data.
  EXPECT_EQ(SendFrameTo(7, 0, 0, &one, 1, 0, 0, 4096, 480, 0, 50, nullptr, nullptr, collect, &none), 7u);
  EXPECT_EQ(SendFrameTo(7, 0, 0, &one, 1, 0, 0, 640, 480, 0, 128, nullptr, nullptr, collect, &none), 7u);
  EXPECT_EQ(SendFrameTo(7, 0, 0, &one, 0, 0, 0, 640, 480, 0, 50, nullptr, nullptr, collect, &none), 7u);
  EXPECT_EQ(SendFrameTo(7, 0, 0, nullptr, 10, 0, 0, 640, 480, 0, 50, nullptr, nullptr, collect, &none), 7u);
  EXPECT_TRUE(none.packets.empty());
}

}  // namespace
