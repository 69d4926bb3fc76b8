// Helpers of the RTSP client tests: a scripted RTSP server on loopback, RTP
// packet building, interleaved framing and small waits.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace clienttest {

// Polls cond every 5 ms for at most seconds.
template <class F>
bool wait_for(F cond, double seconds = 10) {
  // The limit is cut to whole milliseconds, so 0.25 gives 250 and anything under 0.001 gives 0.
  return test_support::poll_until(cond, int(seconds * 1000), 5);
}

// Builds the 12-byte fixed RTP header by hand, multi-byte fields in network byte order, and puts
// the payload straight after it.
inline std::vector<uint8_t> rtp_packet(uint16_t seq, uint32_t ts, int pt, bool marker,
                                       const std::vector<uint8_t>& payload, uint32_t ssrc = 0x11223344) {
  std::vector<uint8_t> p(12);
  // Version 2 in the top two bits; padding, extension and CSRC count are zero, which is why the
  // payload can start at byte 12.
  p[0] = 0x80;
  // The marker shares this byte with the payload type. The mask keeps a large pt from setting the
  // marker bit: pt 96 with the marker gives 0xe0, without it 0x60.
  p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (pt & 0x7f));
  p[2] = uint8_t(seq >> 8), p[3] = uint8_t(seq);
  p[4] = uint8_t(ts >> 24), p[5] = uint8_t(ts >> 16), p[6] = uint8_t(ts >> 8), p[7] = uint8_t(ts);
  p[8] = uint8_t(ssrc >> 24), p[9] = uint8_t(ssrc >> 16), p[10] = uint8_t(ssrc >> 8), p[11] = uint8_t(ssrc);
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// Frames a packet for the RTSP connection: a dollar sign, the channel, then a 16-bit length with
// the high byte first. A 300-byte packet gets the length bytes 0x01 0x2c. The length field holds
// at most 65535.
inline std::string interleaved(int channel, const std::vector<uint8_t>& packet) {
  std::string f = "$";
  f += static_cast<char>(channel);
  f += static_cast<char>(packet.size() >> 8);
  f += static_cast<char>(packet.size() & 0xff);
  f.append(reinterpret_cast<const char*>(packet.data()), packet.size());
  return f;
}

inline int send_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed
    // by the peer into a -1 result; without it SIGPIPE could end the whole test process.
    ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Opens a new socket for each datagram, so the source port is picked by the system and can differ
// between calls. A result of 0 means the whole datagram was handed to the system, not that a
// receiver got it.
inline int udp_send(int port, const std::vector<uint8_t>& data) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ssize_t n = sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  close(fd);
  return n == static_cast<ssize_t>(data.size()) ? 0 : -1;
}

// A request the scripted server received.
struct Request {
  // The request head up to and including the blank line, so the last header also ends in \r\n,
  // which header() needs to find the end of its value.
  std::string text;
  std::string method;
  std::string url;
  // Case-sensitive search that returns the first match. The leading \r\n keeps "Session" from
  // matching inside "X-Session".
  std::string header(const std::string& name) const {
    size_t at = 0;
    while ((at = text.find("\r\n" + name + ": ", at)) != std::string::npos) {
      // Skips \r\n, the name and the colon with its space: for "CSeq" the value starts 8
      // characters after the match.
      size_t v = at + 4 + name.size();
      return text.substr(v, text.find("\r\n", v) - v);
    }
    return "";
  }
  bool has(const std::string& name) const { return text.find("\r\n" + name + ": ") != std::string::npos; }
  // Gives 0 when the header is missing, since atoi of an empty text is 0.
  int cseq() const { return std::atoi(header("CSeq").c_str()); }
};

// Scripted RTSP server: accepts one connection and answers each request with
// the next reply of the script. A reply is built by a function of the request
// so it can echo the CSeq; "$CSEQ" in a fixed text is replaced by it.
class ScriptServer {
 public:
  using Reply = std::function<std::string(const Request&)>;

  // Binds to port 0 so that the system picks a free port, then reads it back with getsockname. The
  // socket already listens when the constructor returns, so a client may connect before start();
  // it waits in the backlog until run() accepts it.
  ScriptServer() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t l = sizeof(a);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
    listen(listen_fd_, 4);
  }
  ~ScriptServer() { stop(); }

  int port() const { return port_; }
  // Fill the script before start(): the server thread reads replies_ without taking lock_.
  void add(Reply r) { replies_.push_back(std::move(r)); }
  void add(const std::string& text) {
    // The text is captured by value, so the caller's string need not outlive the call.
    replies_.push_back([text](const Request& q) {
      std::string t = text;
      size_t at;
      while ((at = t.find("$CSEQ")) != std::string::npos) t.replace(at, 5, std::to_string(q.cseq()));
      return t;
    });
  }
  // Standard 200 answer with extra header lines (each ending in \r\n).
  static std::string ok(const std::string& headers = "", const std::string& body = "") {
    // The placeholder is still in the result, so pass it to the text form of add(). A reply
    // function that returns it directly would send "$CSEQ" as it stands.
    std::string t = "RTSP/1.0 200 OK\r\nCSeq: $CSEQ\r\n" + headers;
    if (!body.empty()) t += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return t + "\r\n" + body;
  }
  void start() {
    thread_ = std::thread([this] { run(); });
  }
  // The order matters. The flag and the shutdowns make run() leave its waits, and the join comes
  // before the closes so that the thread cannot use a descriptor number that has been reused. A
  // second call, such as the destructor's after an explicit stop, finds nothing left to close.
  void stop() {
    stop_.store(true);
    if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
    int c = conn_.exchange(-1);
    if (c >= 0) shutdown(c, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (c >= 0) close(c);
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
  }
  std::vector<Request> requests() {
    // Returns a copy taken under the lock, so a test can inspect it while the server goes on
    // recording.
    std::lock_guard<std::mutex> l(lock_);
    return requests_;
  }
  size_t request_count() {
    std::lock_guard<std::mutex> l(lock_);
    return requests_.size();
  }
  // Raw bytes to the client connection (interleaved frames).
  int raw(const std::string& bytes) {
    int c = conn_.load();
    return c >= 0 ? send_all(c, bytes) : -1;
  }
  // Stays true after the client has closed, because the descriptor is kept until stop(); use
  // peer_closed() to see the close.
  bool connected() const { return conn_.load() >= 0; }
  bool peer_closed() const { return peer_closed_.load(); }

 private:
  void run() {
    pollfd p{listen_fd_, POLLIN, 0};
    // Waits in slices of 100 ms so that stop_ is noticed even if no client ever connects.
    while (!stop_.load() && poll(&p, 1, 100) == 0) {
    }
    if (stop_.load()) return;
    int c = accept(listen_fd_, nullptr, nullptr);
    if (c < 0) return;
    conn_.store(c);
    std::string buf;
    size_t next = 0;
    char tmp[4096];
    while (!stop_.load()) {
      // Requests already buffered are answered before more is read, so several arriving in one
      // recv are handled in order. A request ends at its blank line; a body would be taken as the
      // start of the next one.
      size_t end = buf.find("\r\n\r\n");
      if (end != std::string::npos) {
        Request q;
        q.text = buf.substr(0, end + 4);
        buf.erase(0, end + 4);
        q.method = q.text.substr(0, q.text.find(' '));
        size_t u = q.text.find(' ') + 1;
        q.url = q.text.substr(u, q.text.find(' ', u) - u);
        {
          // Recorded before the reply is sent, so a test that has seen the answer also finds its
          // request.
          std::lock_guard<std::mutex> l(lock_);
          requests_.push_back(q);
        }
        // With the script used up, or an empty reply, the client gets no answer but the request is
        // still recorded. That is the way to script a silent server.
        if (next < replies_.size()) {
          std::string reply = replies_[next++](q);
          if (!reply.empty()) send_all(c, reply);
        }
        continue;
      }
      pollfd cp{c, POLLIN, 0};
      int pr = poll(&cp, 1, 100);
      if (pr <= 0) continue;
      ssize_t n = recv(c, tmp, sizeof(tmp), 0);
      // Zero is an orderly close and a negative value an error; both count as closed. The shutdown
      // in stop() can end up here too.
      if (n <= 0) {
        peer_closed_.store(true);
        break;
      }
      buf.append(tmp, static_cast<size_t>(n));
    }
  }

  int listen_fd_ = -1;
  int port_ = 0;
  // Set by the server thread and taken away by stop(), hence atomic; -1 means there is no
  // connection to write to.
  std::atomic<int> conn_{-1};
  std::atomic<bool> stop_{false};
  std::atomic<bool> peer_closed_{false};
  std::thread thread_;
  std::vector<Reply> replies_;
  // Guards requests_ only.
  std::mutex lock_;
  std::vector<Request> requests_;
};

// A description with one H.264 video and one PCMA audio stream.
inline std::string two_stream_sdp(const std::string& video_control = "trackID=1",
                                  const std::string& audio_control = "trackID=2") {
  // The fmtp line follows its rtpmap on purpose: in the opposite order the client takes no
  // parameter sets, as the ClientSdp tests show.
  return "v=0\r\n"
         "o=- 1 1 IN IP4 127.0.0.1\r\n"
         "s=Test\r\n"
         "c=IN IP4 0.0.0.0\r\n"
         "t=0 0\r\n"
         "m=video 0 RTP/AVP 96\r\n"
         "a=rtpmap:96 H264/90000\r\n"
         "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAHtkAoEf+yA==,aM48gA==;profile-level-id=42c01e\r\n"
         "a=control:" +
         video_control +
         "\r\n"
         "m=audio 0 RTP/AVP 8\r\n"
         "a=rtpmap:8 PCMA/8000\r\n"
         "a=control:" +
         audio_control + "\r\n";
}

}  // namespace clienttest
