// Helpers of the live-server tests: a private camera root, a raw RTSP client
// over loopback, UDP receivers and an in-process server fixture.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "global_setting.h"
#include "kandor.h"
#include "rtsp_server.h"

namespace rtsptest {

inline std::string make_root() {
  const std::string d = test_support::temp_dir("/tmp/rtsp-test-");
  return d.empty() ? "/tmp" : d;
}

// Creates the parent directories first, as opening the stream would not, and replaces any earlier
// content.
inline void write_file(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

// A missing file reads as an empty string, the same as an empty file.
inline std::string read_file(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

using test_support::free_port;

// Polls cond every 10 ms for at most seconds.
template <class F>
bool wait_for(F cond, double seconds = 10) {
  return test_support::poll_until(cond, int(seconds * 1000), 10);
}

// A status of -1 means that no whole response came: the client returns a default Response after a
// time-out, a closed connection or a failed send.
struct Response {
  int status = -1;
  std::string version;
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Names match with exact case and the first match wins. An absent header and an empty one both
  // give an empty string; has() tells them apart.
  std::string header(const std::string& name) const {
    for (auto& h : headers)
      if (h.first == name) return h.second;
    return "";
  }
  bool has(const std::string& name) const {
    for (auto& h : headers)
      if (h.first == name) return true;
    return false;
  }
};

// The data is the payload alone, without the four-byte interleaving header.
struct Frame {
  int channel = -1;
  std::vector<uint8_t> data;
};

// Responses and interleaved frames share one TCP stream, so all received bytes go through buf_ and
// are cut off its front in order. Frames met while looking for a response move to frames_. Neither
// buffer is locked, so a client belongs to one thread at a time.
class RtspClient {
 public:
  explicit RtspClient(int port, const char* host = "127.0.0.1", const char* source = nullptr, int rcvbuf = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // Set before connect, because the TCP window scale is agreed in the handshake.
    if (rcvbuf > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    // The port stays 0, so the system picks one and only the source address is fixed.
    if (source) {
      sockaddr_in s{};
      s.sin_family = AF_INET;
      inet_pton(AF_INET, source, &s.sin_addr);
      bind(fd_, reinterpret_cast<sockaddr*>(&s), sizeof(s));
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host, &a.sin_addr);
    // A failed connect is only recorded; the test has to ask connected().
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~RtspClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  bool send_raw(const std::string& text) {
    size_t off = 0;
    while (off < text.size()) {
      // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed
      // connection into an error return instead of a SIGPIPE that would end the test process.
      ssize_t n = ::send(fd_, text.data() + off, text.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads until a whole response arrived; interleaved frames met on the way
  // are kept in frames().
  Response read_response(double seconds = 5) {
    Response r;
    // The deadline is fixed once, so a server that trickles bytes can't extend the wait.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    for (;;) {
      // Skip interleaved frames at the front.
      while (buf_.size() >= 4 && buf_[0] == '$') {
        // The length is big-endian and leaves out the header: 01 02 means 258 bytes of payload,
        // 262 in all. An incomplete frame stays in the buffer until more data arrives.
        size_t len = (uint8_t(buf_[2]) << 8) | uint8_t(buf_[3]);
        if (buf_.size() < 4 + len) break;
        frames_.push_back({uint8_t(buf_[1]), std::vector<uint8_t>(buf_.begin() + 4, buf_.begin() + 4 + long(len))});
        buf_.erase(0, 4 + len);
      }
      if (!buf_.empty() && buf_[0] != '$') {
        size_t he = buf_.find("\r\n\r\n");
        if (he != std::string::npos) {
          std::string head = buf_.substr(0, he);
          size_t cl = 0;
          parse_head(head, &r);
          std::string clv = r.header("Content-Length");
          if (!clv.empty()) cl = std::stoul(clv);
          if (buf_.size() >= he + 4 + cl) {
            r.body = buf_.substr(he + 4, cl);
            buf_.erase(0, he + 4 + cl);
            return r;
          }
          // The body is still incomplete. The head is parsed again after the next read, and since
          // parse_head appends, the old headers would otherwise appear twice.
          r = Response{};
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return Response{};
      if (!fill(static_cast<int>(left))) return Response{};
    }
  }
  // A negative cseq leaves the CSeq header out, and extra lines come without their line end. The
  // answer is simply the next response on the stream, not matched by CSeq, so earlier responses
  // must have been read before.
  Response request(const std::string& method, const std::string& url, int cseq,
                   const std::vector<std::string>& extra = {}, const std::string& version = "RTSP/1.0") {
    std::string t = method + " " + url + " " + version + "\r\n";
    if (cseq >= 0) t += "CSeq: " + std::to_string(cseq) + "\r\n";
    for (auto& e : extra) t += e + "\r\n";
    t += "\r\n";
    if (!send_raw(t)) return Response{};
    return read_response();
  }
  // Next interleaved frame within seconds.
  bool read_frame(Frame* f, double seconds = 5) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    for (;;) {
      // Parked frames arrived before anything still in buf_, so they go first to keep the order of
      // arrival.
      if (!frames_.empty()) {
        *f = frames_.front();
        frames_.erase(frames_.begin());
        return true;
      }
      // A response at the front is not skipped here; it blocks the frames behind it until
      // read_response takes it.
      if (buf_.size() >= 4 && buf_[0] == '$') {
        size_t len = (uint8_t(buf_[2]) << 8) | uint8_t(buf_[3]);
        if (buf_.size() >= 4 + len) {
          f->channel = uint8_t(buf_[1]);
          f->data.assign(buf_.begin() + 4, buf_.begin() + 4 + long(len));
          buf_.erase(0, 4 + len);
          return true;
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      if (!fill(static_cast<int>(left))) return false;
    }
  }
  // True when the server closed the connection within seconds.
  bool closed_by_peer(double seconds = 5) {
    // Data that arrives before the close is kept in buf_ for later reads. A reset counts as closed
    // too, while a time-out gives false.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char tmp[4096];
      ssize_t n = recv(fd_, tmp, sizeof(tmp), 0);
      if (n <= 0) return true;
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }
  // Counts only frames that read_response set aside; frames still in buf_ are not included.
  size_t pending_frames() const { return frames_.size(); }

 private:
  // Does a single recv, which may bring part of a message or several. False covers time-out, close
  // and error alike.
  bool fill(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char tmp[65536];
    ssize_t n = recv(fd_, tmp, sizeof(tmp), 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }
  static void parse_head(const std::string& head, Response* r) {
    size_t eol = head.find("\r\n");
    r->status_line = head.substr(0, eol);
    size_t sp = r->status_line.find(' ');
    r->version = r->status_line.substr(0, sp);
    // For "RTSP/1.0 200 OK" the space is at 8, so atoi starts at 9 and reads 200.
    r->status = std::atoi(r->status_line.c_str() + sp + 1);
    size_t pos = eol == std::string::npos ? head.size() : eol + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      size_t c = line.find(':');
      if (c != std::string::npos) {
        std::string v = line.substr(c + 1);
        while (!v.empty() && v[0] == ' ') v.erase(0, 1);
        r->headers.push_back({line.substr(0, c), v});
      }
      // After the last line this passes the end of head, which ends the loop.
      pos = e + 2;
    }
  }
  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
  std::vector<Frame> frames_;
};

// A UDP port pair of the client side.
class UdpPair {
 public:
  UdpPair() {
    for (int tries = 0; tries < 50; ++tries) {
      // Clears the low bit so that RTP gets the even port and RTCP the next odd one: 40001 becomes
      // 40000. The rounded port and its neighbour were not necessarily the one found free, so both
      // are bound here, and a half-open pair is closed before the next try. After 50 failures
      // port() stays 0.
      int base = free_port(SOCK_DGRAM) & ~1;
      if (base < 1024) continue;
      rtp_ = open_at(base);
      rtcp_ = open_at(base + 1);
      if (rtp_ >= 0 && rtcp_ >= 0) {
        port_ = base;
        return;
      }
      if (rtp_ >= 0) close(rtp_);
      if (rtcp_ >= 0) close(rtcp_);
      rtp_ = rtcp_ = -1;
    }
  }
  ~UdpPair() {
    if (rtp_ >= 0) close(rtp_);
    if (rtcp_ >= 0) close(rtcp_);
  }
  int port() const { return port_; }
  int rtp() const { return rtp_; }
  int rtcp() const { return rtcp_; }
  // Next datagram on the RTP port within seconds (empty on time-out).
  std::vector<uint8_t> recv_rtp(double seconds = 3) { return recv_on(rtp_, seconds); }
  static std::vector<uint8_t> recv_on(int fd, double seconds) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(seconds * 1000)) <= 0) return {};
    // Larger than any UDP payload over IPv4 (65507 bytes), so a datagram is never cut short.
    std::vector<uint8_t> d(70000);
    ssize_t n = recv(fd, d.data(), d.size(), 0);
    if (n < 0) return {};
    d.resize(static_cast<size_t>(n));
    return d;
  }
  // Sends a datagram to the server's RTCP port (a receiver report stand-in).
  void send_rtcp(int server_port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server_port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    // Version 2, packet type 201, and length 1, which RTCP counts in 32-bit words less one: 8
    // bytes. It leaves through the RTCP socket, so the server sees the client's own RTCP port as
    // the source.
    uint8_t rr[8] = {0x80, 201, 0, 1, 0, 0, 0, 1};
    sendto(rtcp_, rr, sizeof(rr), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }

 private:
  // Bound to loopback only; -1 tells the constructor that the port is taken.
  static int open_at(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  int rtp_ = -1, rtcp_ = -1, port_ = 0;
};

// Takes three bytes as 24 bits and writes four 6-bit digits, with '=' for missing bytes. "a" gives
// 0x610000, digits 24 and 16, so "YQ==".
inline std::string b64(const std::string& in) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) v |= uint32_t(uint8_t(in[i + 1])) << 8;
    if (i + 2 < in.size()) v |= uint8_t(in[i + 2]);
    out += a[(v >> 18) & 63];
    out += a[(v >> 12) & 63];
    out += i + 1 < in.size() ? a[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? a[v & 63] : '=';
  }
  return out;
}

// Big-endian reads of received packets.
inline uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
// Widens each byte before the shift, since a top byte of 0x80 or more would not fit a signed int.
inline uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace rtsptest
