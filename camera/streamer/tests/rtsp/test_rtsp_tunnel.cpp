// RTSP over HTTP: the GET half carries answers and media, the POST half the
// Base64 requests; halves pair by "x-sessioncookie" and peer, directly on the
// RTSP port and through the front end's local socket.
#include <sys/ioctl.h>
#include <sys/un.h>

#include "rtpwriter.h"
#include "rtsp_fixture.h"

using namespace rtsptest;

namespace {

// Drives RTSP tunnelled over HTTP against a running server. A tunnel starts with a GET that must
// be answered before a POST with the same cookie follows; Base64 requests then go in on the POST,
// while plain replies and interleaved media frames come back on the GET. Media tests go through
// DESCRIBE, SETUP and PLAY and wait for the viewer to be playing before they send a unit. The
// first tests connect straight to the RTSP port through RtspClient. The last ones pass connected
// sockets over a local Unix socket and read the replies from raw descriptors.
std::vector<uint8_t> nal_unit(uint8_t header, size_t total) {
  std::vector<uint8_t> v(4 + total, 0x5a);
  // The prefix is the big-endian size of what follows it, with the header byte counted in: a total
  // of 500 gives 00 00 01 f4 and a vector of 504 bytes.
  v[0] = uint8_t(total >> 24);
  v[1] = uint8_t(total >> 16);
  v[2] = uint8_t(total >> 8);
  v[3] = uint8_t(total);
  v[4] = header;
  return v;
}

// The size passed on includes the four prefix bytes. The tests take 0 as success.
int send_nal(RtspServerSession* s, const std::vector<uint8_t>& v, uint64_t cts) {
  return RTPServerSendH264(s, v.data(), int(v.size()), cts, 0, 0, nullptr, nullptr);
}

// An empty cookie leaves the whole header line out, which is how the test for a missing cookie
// builds its head.
std::string get_head(const std::string& cookie, const std::string& version = "HTTP/1.0",
                     const std::string& path = "/ch1/stream0") {
  std::string h = "GET " + path + " " + version + "\r\n";
  if (!cookie.empty()) h += "x-sessioncookie: " + cookie + "\r\n";
  return h + "Accept: application/x-rtsp-tunnelled\r\nPragma: no-cache\r\n\r\n";
}

// The Content-Length is a fixed figure, not the size of what follows. The tests send far less and
// expect each request to be answered while the body is still open.
std::string post_head(const std::string& cookie, const std::string& version = "HTTP/1.0") {
  return "POST /ch1/stream0 " + version + "\r\nx-sessioncookie: " + cookie +
         "\r\nContent-Type: application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n\r\n";
}

// The extra lines are given without line ends, which are added here.
std::string rtsp_text(const std::string& method, const std::string& url, int cseq,
                      const std::vector<std::string>& extra = {}) {
  std::string t = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n";
  for (auto& e : extra) t += e + "\r\n";
  return t + "\r\n";
}

// Reads one HTTP/RTSP head (plus body by Content-Length) from a client.
Response read_reply(RtspClient& c, double seconds = 5) { return c.read_response(seconds); }

class TunnelTest : public LiveServerTest {
 protected:
  // One direct tunnel: GET answered, POST paired.
  struct Tunnel {
    // Held by pointer so that a test can end one half alone with reset().
    std::unique_ptr<RtspClient> get, post;
  };
  // The reply to the GET is read before the POST connects, because a POST whose cookie has no
  // waiting GET is closed. The POST itself gets no HTTP reply, so a failed pairing shows only at
  // the first request. The checks are EXPECT since ASSERT cannot be used in a function that
  // returns a value.
  Tunnel open_direct(const std::string& cookie, const std::string& version = "HTTP/1.0") {
    Tunnel t;
    t.get = std::make_unique<RtspClient>(port_);
    EXPECT_TRUE(t.get->send_raw(get_head(cookie, version)));
    Response r = read_reply(*t.get);
    EXPECT_EQ(r.status, 200) << r.status_line;
    // The reply says HTTP/1.0 even when the request named HTTP/1.1.
    EXPECT_EQ(r.version, "HTTP/1.0");
    EXPECT_EQ(r.header("Content-Type"), "application/x-rtsp-tunnelled");
    EXPECT_FALSE(r.has("CSeq"));
    t.post = std::make_unique<RtspClient>(port_);
    EXPECT_TRUE(t.post->send_raw(post_head(cookie, version)));
    return t;
  }
  // Sends a request through the POST half and reads its answer on the GET half.
  Response ask(Tunnel& t, const std::string& method, const std::string& url, int cseq,
               const std::vector<std::string>& extra = {}) {
    // Each request is encoded by itself, so its text may end in padding and the next one starts a
    // new group. Replies are matched by order, so one request is outstanding at a time.
    EXPECT_TRUE(t.post->send_raw(b64(rtsp_text(method, url, cseq, extra))));
    return read_reply(*t.get);
  }
  // Uses three sequence numbers from cseq_base on, so the caller goes on at cseq_base + 3: play(t,
  // 2) takes 2 to 4 and the TEARDOWN after it is 5. Only DESCRIBE carries the credentials.
  bool play(Tunnel& t, int cseq_base) {
    if (ask(t, "DESCRIBE", url(), cseq_base, {auth()}).status != 200) return false;
    Response r = ask(t, "SETUP", url() + "/video", cseq_base + 1, {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"});
    if (r.status != 200 || r.header("CSeq") != std::to_string(cseq_base + 1)) return false;
    return ask(t, "PLAY", url(), cseq_base + 2, {"Session: 1"}).status == 200;
  }
};

TEST_F(TunnelTest, GetHalfAnswersByVersionCookieAndPath) {
  make_session("stream0", true, RTSP_CODEC_PCMA);
  struct Row {
    std::string head;
    int status;
  };
  // Other versions get 505 and an unknown stream 454. A cookie that is missing, contains a blank
  // or is 80 characters long gets 400.
  const std::vector<Row> rows = {
      {get_head("aa1", "HTTP/1.0"), 200},
      {get_head("aa2", "HTTP/1.1"), 200},
      {get_head("aa3", "HTTP/2.0"), 505},
      {get_head("", "HTTP/1.0"), 400},
      {get_head("aa4", "HTTP/1.0", "/ch1/stream7"), 454},
      {get_head("bad cookie", "HTTP/1.0"), 400},
      {get_head(std::string(80, 'c'), "HTTP/1.0"), 400},
  };
  for (const Row& row : rows) {
    RtspClient c(port_);
    ASSERT_TRUE(c.send_raw(row.head));
    Response r = read_reply(c);
    EXPECT_EQ(r.status, row.status) << row.head.substr(0, 60);
    EXPECT_EQ(r.version, "HTTP/1.0");
    // A refused GET is closed after its reply, while an accepted one stays open to wait for its
    // POST.
    if (row.status != 200) {
      EXPECT_TRUE(c.closed_by_peer());
    }
  }
}

TEST_F(TunnelTest, RequestsThroughThePostAnswersAndMediaOnTheGet) {
  RtspServerSession* s = make_session("stream0", true, RTSP_CODEC_PCMA);
  for (const char* version : {"HTTP/1.0", "HTTP/1.1"}) {
    // The cookie contains the version, so the two rounds use different ones.
    Tunnel t = open_direct(std::string("cookie-") + version, version);
    Response r = ask(t, "OPTIONS", url(), 1);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.version, "RTSP/1.0");
    EXPECT_EQ(r.header("CSeq"), "1");
    ASSERT_TRUE(play(t, 2));
    // Sent any earlier, the unit could go out with no viewer playing and read_frame would find
    // nothing.
    ASSERT_TRUE(wait_playing(s, 1));
    ASSERT_EQ(send_nal(s, nal_unit(0x65, 3000), 9000), 0);
    Frame f;
    ASSERT_TRUE(t.get->read_frame(&f));
    EXPECT_EQ(f.channel, 0);
    // Twelve bytes is the fixed part of an RTP header.
    ASSERT_GE(f.data.size(), 12u);
    // The top bit of this byte is the marker, so it is masked off to leave the payload type.
    EXPECT_EQ(f.data[1] & 0x7f, 99);
    // The sequence number starts at 1 for a new viewer.
    EXPECT_EQ(be16(&f.data[2]), 1);
    EXPECT_EQ(ask(t, "TEARDOWN", url(), 5).status, 200);
    // TEARDOWN ends both halves.
    EXPECT_TRUE(t.get->closed_by_peer());
    EXPECT_TRUE(t.post->closed_by_peer());
    // The server cleans up in its own time, so the count is polled; the next round then starts
    // with no connection left.
    ASSERT_TRUE(wait_for([&] { return s->connection_count.load() == 0; }));
  }
}

TEST_F(TunnelTest, BodyInPiecesAndBadChunksDropped) {
  make_session("stream0", true, 0);
  Tunnel t = open_direct("pieces");
  // One request cut inside Base64 groups, across three sends.
  std::string text = b64(rtsp_text("OPTIONS", url(), 7));
  // Five letters are one whole group and one letter over, which has to be kept until more arrive.
  // The next eleven bring the total to 16, a group boundary.
  ASSERT_TRUE(t.post->send_raw(text.substr(0, 5)));
  // TCP may join separate sends; the pause makes it likely that each piece is read alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(t.post->send_raw(text.substr(5, 11)));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(t.post->send_raw(text.substr(16)));
  Response r = read_reply(*t.get);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("CSeq"), "7");
  // A chunk that is not Base64 is dropped; the tunnel stays.
  ASSERT_TRUE(t.post->send_raw("OPTIONS rtsp://x RTSP/1.0\r\nCSeq: 8\r\n\r\n"));
  // Without the pause the next request could be read together with the bad text and be dropped
  // with it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  r = ask(t, "OPTIONS", url(), 9);
  EXPECT_EQ(r.status, 200);
  // An answer with 9 shows that the unencoded request 8 was never answered.
  EXPECT_EQ(r.header("CSeq"), "9");
}

// A request whose Base64 text holds "GETPOST/": the header value carries the
// bytes those letters decode to, on a group boundary.
std::string request_encoding_with_words(const std::string& u, int cseq) {
  // Six bytes encode to exactly eight letters, provided they start on a multiple of three.
  const std::string raw = {char(0x18), char(0x44), char(0xcf), char(0x39), char(0x24), char(0xff)};
  std::string head = "SET_PARAMETER " + u + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\nX-Pad: ";
  while (head.size() % 3) head += ' ';
  // The blanks added above bring the head to a multiple of three, so the raw bytes start a new
  // group. A head of 100 bytes grows to 102, and the words then start at letter 136.
  return b64(head + raw + "\r\n\r\n");
}

TEST_F(TunnelTest, LaterPostChunksAreBodyWhateverLettersTheyHold) {
  make_session("stream0", true, 0);
  Tunnel t = open_direct("letters");
  std::string enc = request_encoding_with_words(url(), 20);
  // Guards the test's own input: with a shifted group the words would not appear and the rest
  // would prove nothing.
  ASSERT_NE(enc.find("GETPOST/"), std::string::npos) << enc;
  // Sent in two chunks, the second starting with the letters.
  size_t at = enc.find("GETPOST/");
  ASSERT_TRUE(t.post->send_raw(enc.substr(0, at)));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // This chunk starts with the same letters as a new HTTP head would. The answer with CSeq 20
  // shows it was joined to the first chunk as body.
  ASSERT_TRUE(t.post->send_raw(enc.substr(at)));
  Response r = read_reply(*t.get);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("CSeq"), "20");
}

TEST_F(TunnelTest, TwoTunnelsOpenedTogetherEachGetTheirOwn) {
  RtspServerSession* s = make_session("stream0", true, RTSP_CODEC_PCMA);
  // Both GETs first, then the POSTs in the other order: pairing by cookie.
  RtspClient get_a(port_), get_b(port_);
  ASSERT_TRUE(get_a.send_raw(get_head("cookie-a")));
  ASSERT_TRUE(get_b.send_raw(get_head("cookie-b")));
  ASSERT_EQ(read_reply(get_a).status, 200);
  ASSERT_EQ(read_reply(get_b).status, 200);
  RtspClient post_b(port_), post_a(port_);
  ASSERT_TRUE(post_b.send_raw(post_head("cookie-b")));
  ASSERT_TRUE(post_a.send_raw(post_head("cookie-a")));
  // The sequence numbers differ by tunnel, so answers sent to the wrong GET would show up as 100
  // and 200 swapped.
  ASSERT_TRUE(post_b.send_raw(b64(rtsp_text("OPTIONS", url(), 200))));
  ASSERT_TRUE(post_a.send_raw(b64(rtsp_text("OPTIONS", url(), 100))));
  EXPECT_EQ(read_reply(get_a).header("CSeq"), "100");
  EXPECT_EQ(read_reply(get_b).header("CSeq"), "200");

  // Does the same steps as the fixture's play() on separate connections, but sends PLAY without a
  // Session header. Comparing the CSeq also catches a reply that belongs to the other tunnel.
  auto play = [&](RtspClient& post, RtspClient& get, int base) {
    post.send_raw(b64(rtsp_text("DESCRIBE", url(), base, {auth()})));
    if (read_reply(get).status != 200) return false;
    post.send_raw(b64(rtsp_text("SETUP", url() + "/video", base + 1, {"Transport: RTP/AVP/TCP;interleaved=0-1"})));
    if (read_reply(get).header("CSeq") != std::to_string(base + 1)) return false;
    post.send_raw(b64(rtsp_text("PLAY", url(), base + 2)));
    return read_reply(get).header("CSeq") == std::to_string(base + 2);
  };
  ASSERT_TRUE(play(post_a, get_a, 101));
  ASSERT_TRUE(play(post_b, get_b, 201));
  ASSERT_TRUE(wait_playing(s, 2));
  // One call serves both viewers, so each GET must receive its own copy.
  ASSERT_EQ(send_nal(s, nal_unit(0x65, 500), 1), 0);
  Frame fa, fb;
  ASSERT_TRUE(get_a.read_frame(&fa));
  ASSERT_TRUE(get_b.read_frame(&fb));
  EXPECT_NE(be32(&fa.data[8]), be32(&fb.data[8]));  // each its own SSRC
  // Sequence numbers are counted per viewer: both start at 1 although the same unit went to both.
  EXPECT_EQ(be16(&fa.data[2]), 1);
  EXPECT_EQ(be16(&fb.data[2]), 1);
}

TEST_F(TunnelTest, PostWithAnUnknownCookieGetsNothing) {
  RtspServerSession* s = make_session("stream0", true, 0);
  Tunnel t = open_direct("known");
  RtspClient intruder(port_);
  ASSERT_TRUE(intruder.send_raw(post_head("unknown")));
  // Sent right behind the head, so there is a request that could end up in the wrong tunnel.
  ASSERT_TRUE(intruder.send_raw(b64(rtsp_text("OPTIONS", url(), 66))));
  EXPECT_TRUE(intruder.closed_by_peer());
  // Nothing of it reached the tunnel: the next answer there is its own.
  Response r = ask(t, "OPTIONS", url(), 1);
  EXPECT_EQ(r.header("CSeq"), "1");
  // A second POST of a cookie that is paired already is unknown as well.
  RtspClient again(port_);
  ASSERT_TRUE(again.send_raw(post_head("known")));
  EXPECT_TRUE(again.closed_by_peer());
  // A tunnel counts as one connection although it has two sockets, and the two refused POSTs have
  // left nothing in the count.
  EXPECT_EQ(s->connection_count.load(), 1);
}

TEST_F(TunnelTest, HalvesEndTogether) {
  RtspServerSession* s = make_session("stream0", true, 0);
  {
    Tunnel t = open_direct("end-get");
    // An answered request proves that the POST is paired; without it the half could be closed
    // before the server had joined the two.
    ASSERT_EQ(ask(t, "OPTIONS", url(), 1).status, 200);
    t.get.reset();
    EXPECT_TRUE(t.post->closed_by_peer());
  }
  {
    Tunnel t = open_direct("end-post");
    ASSERT_EQ(ask(t, "OPTIONS", url(), 1).status, 200);
    t.post.reset();
    EXPECT_TRUE(t.get->closed_by_peer());
  }
  // Both the session's own count and the writer's client count must return to zero, which happens
  // some time after the sockets close.
  EXPECT_TRUE(wait_for([&] { return s->connection_count.load() == 0 && rtpWriterGetClientCount() == 0; }));
}

// Bytes waiting unread on the server's end of the tunnel's GET connection.
int unread_on_get(RtspServerSession* s) {
  // The lock keeps the list from changing while it is walked.
  std::lock_guard<std::mutex> lock(s->conn_lock);
  for (RtspConnection* c = s->connections; c; c = c->next) {
    int fd = c->tunnel_send.load();
    int n = -1;
    // FIONREAD gives the number of bytes received but not yet read. The first tunnel with an open
    // send descriptor decides the result; with none it is -1, so a polling caller simply tries
    // again.
    if (c->tunnel && fd >= 0 && ioctl(fd, FIONREAD, &n) == 0) return n;
  }
  return -1;
}

// Nothing reads the GET connection of a tunnel but the sender: what a viewer
// writes there is read and dropped as key units go out, so it never fills.
TEST_F(TunnelTest, WhatAViewerSendsOnTheGetHalfIsDropped) {
  RtspServerSession* s = make_session("stream0", true, 0);
  Tunnel t = open_direct("drain");
  ASSERT_TRUE(play(t, 1));
  ASSERT_TRUE(wait_playing(s, 1));
  ASSERT_TRUE(t.get->send_raw(std::string(1000, 'x')));
  // All 1000 bytes must have arrived first, or the counts below would depend on timing.
  ASSERT_TRUE(wait_for([&] { return unread_on_get(s) == 1000; }));
  // A plain slice takes nothing away; every key unit up to 256 bytes.
  ASSERT_EQ(send_nal(s, nal_unit(0x41, 500), 3000), 0);
  EXPECT_EQ(unread_on_get(s), 1000);
  // Four key units take up to 4 * 256 = 1024 bytes. Three would take 768 and leave 232 unread, so
  // the fourth is needed to reach zero.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(send_nal(s, nal_unit(0x65, 500), 6000 + 3000 * i), 0);
  EXPECT_EQ(unread_on_get(s), 0);
  Frame f;
  // One plain slice and four key units, each small enough to arrive as one frame.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(t.get->read_frame(&f)) << i;
  EXPECT_EQ(ask(t, "OPTIONS", url(), 9).status, 200);
}

// ---- through the front end's local socket ------------------------------------

// A browser connection: the test keeps the client end and passes the server end.
struct BrowserConn {
  // -1 marks an end that is no longer owned. A test that closes an end itself must set it to -1,
  // or the destructor would close the same number again, which may by then belong to another
  // descriptor.
  int client = -1, server = -1;
  BrowserConn() {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in a is zero, so the system picks a free one; getsockname reads it back for the
    // connect.
    bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t l = sizeof(a);
    getsockname(ls, reinterpret_cast<sockaddr*>(&a), &l);
    listen(ls, 1);
    client = socket(AF_INET, SOCK_STREAM, 0);
    // Connecting before accept works on a single thread because the kernel completes the handshake
    // into the listen backlog.
    connect(client, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    server = accept(ls, nullptr, nullptr);
    close(ls);
  }
  ~BrowserConn() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
};

// Returns a descriptor the caller must close, or -1 while nothing listens there yet, so the first
// call of a test is repeated inside wait_for.
int connect_web_socket(const std::string& root) {
  std::string path = root + "/tmp/sckweb.0";
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends the bytes together with a descriptor, as a front end does that has already read the HTTP
// head. The receiver gets its own duplicate, so the caller still holds fd and has to close it.
bool send_fd(int local, int fd, const std::string& bytes) {
  // The union gives the byte buffer the alignment that cmsghdr needs.
  union {
    cmsghdr align;
    char space[CMSG_SPACE(sizeof(int))];
  } ctl{};
  iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = ctl.space;
  m.msg_controllen = sizeof(ctl.space);
  cmsghdr* c = CMSG_FIRSTHDR(&m);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  // CMSG_LEN leaves out the trailing padding that CMSG_SPACE counts in the buffer size.
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof(fd));
  // MSG_NOSIGNAL turns a closed peer into a failed call instead of a signal that would end the
  // test program.
  return sendmsg(local, &m, MSG_NOSIGNAL) == ssize_t(bytes.size());
}

// Reads an answer from a raw descriptor with a throw-away client view.
Response read_on(int fd, double seconds = 5) {
  std::string buf;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
  while (std::chrono::steady_clock::now() < end) {
    size_t he = buf.find("\r\n\r\n");
    if (he != std::string::npos) {
      Response r;
      size_t eol = buf.find("\r\n");
      r.status_line = buf.substr(0, eol);
      r.version = r.status_line.substr(0, r.status_line.find(' '));
      // The code starts one blank after the version: in "HTTP/1.0 200 OK" the version has 8
      // characters, so the number is read from offset 9.
      r.status = std::atoi(r.status_line.c_str() + r.version.size() + 1);
      size_t pos = eol + 2;
      while (pos < he) {
        // The last header's line end is the start of the blank line, at he itself; pos then moves
        // past he and the loop ends.
        size_t e = buf.find("\r\n", pos);
        std::string line = buf.substr(pos, e - pos);
        size_t c = line.find(':');
        // The value starts two characters after the colon's position, so exactly one blank is
        // skipped: in "CSeq: 1" the colon is at 4 and the value at 6.
        if (c != std::string::npos) r.headers.push_back({line.substr(0, c), line.substr(c + 2)});
        pos = e + 2;
      }
      return r;
    }
    pollfd p{fd, POLLIN, 0};
    // Short waits let the loop look at its deadline even when nothing arrives.
    if (poll(&p, 1, 100) <= 0) continue;
    char tmp[1];  // byte by byte: nothing after the head is taken
    if (recv(fd, tmp, 1, 0) <= 0) break;
    buf += tmp[0];
  }
  // A timeout, a closed connection and a receive error all end here with an empty response.
  return Response{};
}

// Data that still arrives is thrown away until the end shows. A reset counts as closed just like
// an orderly end.
bool peer_closes(int fd, double seconds = 5) {
  pollfd p{fd, POLLIN, 0};
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
  while (std::chrono::steady_clock::now() < end) {
    if (poll(&p, 1, 100) <= 0) continue;
    char tmp[4096];
    ssize_t n = recv(fd, tmp, sizeof(tmp), 0);
    if (n <= 0) return true;
  }
  return false;
}

TEST_F(TunnelTest, FrontEndHandsBothHalvesOnOneLocalConnection) {
  RtspServerSession* s = make_session("stream0", true, RTSP_CODEC_PCMA);
  int local = -1;
  // The server may not be listening on its local socket yet, so the connect is retried.
  ASSERT_TRUE(wait_for([&] { return (local = connect_web_socket(root_)) >= 0; }));
  BrowserConn get, post;
  ASSERT_TRUE(send_fd(local, get.server, get_head("fe-cookie", "HTTP/1.1")));
  // The test's copy must go: while it is open the connection stays up, and the client end would
  // not see the streamer close it.
  close(get.server);
  get.server = -1;
  Response r = read_on(get.client);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.version, "HTTP/1.0");
  EXPECT_EQ(r.header("Content-Type"), "application/x-rtsp-tunnelled");

  // The body's first request already waits in the browser connection.
  std::string first = b64(rtsp_text("OPTIONS", url(), 1));
  // Sent before the descriptor is handed over, so the bytes lie in the socket's receive buffer and
  // not in the message that carries the POST head.
  ASSERT_EQ(send(post.client, first.data(), first.size(), 0), ssize_t(first.size()));
  ASSERT_TRUE(send_fd(local, post.server, post_head("fe-cookie", "HTTP/1.1")));
  close(post.server);
  post.server = -1;
  EXPECT_TRUE(peer_closes(local));  // the streamer is done with the local connection
  close(local);
  r = read_on(get.client);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("CSeq"), "1");

  auto ask_fd = [&](const std::string& text) {
    std::string e = b64(text);
    send(post.client, e.data(), e.size(), 0);
    return read_on(get.client);
  };
  EXPECT_EQ(ask_fd(rtsp_text("DESCRIBE", url(), 2, {auth()})).status, 200);
  // The description follows its head on the GET connection.
  char sdp[4096];
  ASSERT_TRUE(wait_for([&] {
    pollfd p{get.client, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }));
  // recv takes just what is there, so the pause lets the whole description arrive. Any rest would
  // end up in front of the next reply's status line.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GT(recv(get.client, sdp, sizeof(sdp), 0), 0);
  EXPECT_EQ(ask_fd(rtsp_text("SETUP", url() + "/video", 3, {"Transport: RTP/AVP/TCP;interleaved=0-1"})).status, 200);
  EXPECT_EQ(ask_fd(rtsp_text("PLAY", url(), 4)).status, 200);
  ASSERT_TRUE(wait_playing(s, 1));
  ASSERT_EQ(send_nal(s, nal_unit(0x65, 300), 1), 0);
  uint8_t head[4];
  ASSERT_TRUE(wait_for([&] {
    pollfd p{get.client, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }));
  // An interleaved frame starts with '$', the channel and a two-byte length. MSG_WAITALL keeps a
  // short read from returning fewer than these four bytes.
  ASSERT_EQ(recv(get.client, head, 4, MSG_WAITALL), 4);
  EXPECT_EQ(head[0], '$');
  EXPECT_EQ(head[1], 0);
  // The browser's POST connection ends: the GET ends with it.
  close(post.client);
  post.client = -1;
  // The rest of the media frame is still unread here; peer_closes discards it before it sees the
  // end.
  EXPECT_TRUE(peer_closes(get.client));
  EXPECT_TRUE(wait_for([&] { return s->connection_count.load() == 0; }));
}

TEST_F(TunnelTest, FrontEndPostFirstOrForeignCookieGetsNothing) {
  make_session("stream0", true, 0);
  int local = -1;
  ASSERT_TRUE(wait_for([&] { return (local = connect_web_socket(root_)) >= 0; }));
  {
    // A POST as the first half: nothing answered, the local connection ends.
    BrowserConn post;
    ASSERT_TRUE(send_fd(local, post.server, post_head("x1")));
    close(post.server);
    post.server = -1;
    EXPECT_TRUE(peer_closes(local));
    EXPECT_TRUE(peer_closes(post.client));
    close(local);
  }
  // The refused POST ended the first local connection, so a new one is needed. The server is known
  // to be listening by now, so one attempt is enough.
  local = connect_web_socket(root_);
  ASSERT_GE(local, 0);
  BrowserConn get, foreign;
  ASSERT_TRUE(send_fd(local, get.server, get_head("mine")));
  ASSERT_EQ(read_on(get.client).status, 200);
  // A wrong cookie costs only the connection that was passed: the local one stays usable and
  // carries the right POST below.
  ASSERT_TRUE(send_fd(local, foreign.server, post_head("theirs")));
  close(foreign.server);
  foreign.server = -1;
  EXPECT_TRUE(peer_closes(foreign.client));  // closed unanswered
  // The GET still waits for its own POST.
  BrowserConn post;
  std::string first = b64(rtsp_text("OPTIONS", url(), 5));
  send(post.client, first.data(), first.size(), 0);
  ASSERT_TRUE(send_fd(local, post.server, post_head("mine")));
  Response r = read_on(get.client);
  EXPECT_EQ(r.status, 200);
  // The answer to 5 on the GET shows that the refused POST did not use up the waiting half.
  EXPECT_EQ(r.header("CSeq"), "5");
  close(local);
}

}  // namespace
