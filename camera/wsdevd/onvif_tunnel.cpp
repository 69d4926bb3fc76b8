// The local SOAP tunnel: "/tmp/sckonvif.0" -> the SOAP server on loopback.
//
// The socket server runs every callback on its one dispatcher thread, so the
// callbacks only collect: state is kept per connection, and a complete
// request is detached from the server and relayed on a detached thread of its
// own (at most kMaxRelays at once), so that a slow request stalls no other.
// A request grows to at most kCollectMax bytes (beyond: 413 and close). After
// "Expect:" the 100 answer goes out and the head is kept with the body.
// Answers are relayed whole, at most kAnswerMax bytes; a longer one would be a
// cut envelope and is replaced by 502.
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "camlog.h"
#include "sarvo.h"
#include "wsdevd.h"

namespace {

constexpr size_t kCollectMax = 32767;
constexpr int kAnswerMax = 1 << 20;
constexpr int kRelaySeconds = 20;
constexpr int kMaxRelays = 32;

// The server's callbacks run on its dispatcher as soon as TS_Create has
// started it, before TS_Create returns: g_ts is written under g_connLock,
// which ONVIFT_Run holds across TS_Create, and read by the callbacks under it.
TsServer* g_ts = nullptr;
std::mutex g_connLock;                    // callbacks, TS_Stop's on_close and g_ts
std::map<int, std::string> g_collecting;  // connection -> text collected so far
std::atomic<int> g_relays{0};

bool has_envelope_end(const std::string& t) {
  return t.find(":Envelope>") != std::string::npos || t.find("</Envelope>") != std::string::npos;
}

void answer_and_close(int sock, const char* text) {
  NU_SendAll(sock, text, static_cast<int>(std::strlen(text)), kRelaySeconds);
  shutdown(sock, SHUT_RDWR);
  close(sock);
}

struct Relay {
  int sock;
  std::string text;
};

void* relay_thread(void* arg) {
  std::unique_ptr<Relay> r(static_cast<Relay*>(arg));
  std::unique_ptr<char[]> reply(new char[kAnswerMax + 1]);
  const int n = NU_SendRecv("127.0.0.1", g_onvif.soap_port, r->text.data(), static_cast<int>(r->text.size()),
                            reply.get(), kAnswerMax, kRelaySeconds);
  if (n <= 0) {
    CAM_ERR("ONVIF", "onvifTunnel", "NU_SendRecv failed \n");
    answer_and_close(r->sock, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  } else if (n >= kAnswerMax) {
    CAM_ERR("ONVIF", "onvifTunnel", "NU_SendRecv Overflow (recv_size : %d)", n);
    answer_and_close(r->sock, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  } else {
    if (NU_SendAll(r->sock, reply.get(), n, kRelaySeconds) != n)
      CAM_ERR("ONVIF", "onvifTunnel", "NU_SendAll failed (send_size : %d, size : %d)", -1, n);
    shutdown(r->sock, SHUT_WR);
    close(r->sock);
  }
  g_relays.fetch_sub(1);
  return nullptr;
}

// Hands the connection to a relay thread. Always returns 1: the server no
// longer holds the connection.
int start_relay(int sock, std::string text) {
  TS_DetachSock(g_ts, sock, 0);
  if (g_relays.fetch_add(1) >= kMaxRelays) {
    g_relays.fetch_sub(1);
    answer_and_close(sock, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return 1;
  }
  auto* r = new Relay{sock, std::move(text)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  if (pthread_create(&t, &attr, relay_thread, r) != 0) {
    g_relays.fetch_sub(1);
    delete r;
    answer_and_close(sock, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
  pthread_attr_destroy(&attr);
  return 1;
}

// Adds text to the connection's request; relays it when whole. The result of the callback.
int take(int sock, std::string& collected, const char* text, size_t length) {
  if (collected.size() + length > kCollectMax) {
    g_collecting.erase(sock);
    TS_DetachSock(g_ts, sock, 0);
    answer_and_close(sock, "HTTP/1.1 413 Request Entity Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return 1;
  }
  collected.append(text, length);
  if (!has_envelope_end(collected)) return 1;
  std::string whole = std::move(collected);
  g_collecting.erase(sock);
  return start_relay(sock, std::move(whole));
}

int on_accept(int sock, const char*, int, const char* text, int length) {
  std::lock_guard<std::mutex> lock(g_connLock);
  std::string& c = g_collecting[sock];
  c.clear();
  if (length < 0) length = 0;
  if (std::strstr(text, "Expect:") && !has_envelope_end(text)) {
    if (NU_SendAll(sock, "HTTP/1.1 100 Continue \r\n\r\n", 26, kRelaySeconds) != 26) {
      CAM_ERR("ONVIF", "onvifTunnel", "NU_SendAll failed \n");
      g_collecting.erase(sock);
      return 0;
    }
  }
  return take(sock, c, text, static_cast<size_t>(length));
}

int on_recv(int sock, const char*) {
  char buf[8192];
  int got = 0;
  const int r = NU_Recv(sock, buf, sizeof(buf), &got, kRelaySeconds);
  std::lock_guard<std::mutex> lock(g_connLock);
  auto it = g_collecting.find(sock);
  if (r != NU_OK || got <= 0 || it == g_collecting.end()) {
    g_collecting.erase(sock);
    return 0;
  }
  return take(sock, it->second, buf, static_cast<size_t>(got));
}

int on_close(int sock) {
  std::lock_guard<std::mutex> lock(g_connLock);
  g_collecting.erase(sock);
  return 1;
}

}  // namespace

int ONVIFT_Run() {
  TsConfig cfg{};
  cfg.kind = 1;
  std::snprintf(cfg.path, sizeof(cfg.path), "%s", "/tmp/sckonvif.0");
  cfg.first_wait = 3;
  cfg.idle_limit = 3;
  cfg.handover = 1;
  cfg.replace = 7;
  cfg.on_accept = on_accept;
  cfg.on_recv = on_recv;
  cfg.on_close = on_close;
  std::lock_guard<std::mutex> lock(g_connLock);
  g_ts = TS_Create(&cfg);
  if (!g_ts) {
    CAM_ERR("ONVIF", "onvifTunnel", "IPC Server Create Failed...\n");
    CAM_ERR("ONVIF", "onvifTunnel", "FAILED\n");
    return 0;
  }
  return 1;
}

void ONVIFT_Stop() {
  TsServer* ts = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_connLock);
    ts = g_ts;
  }
  // Not under the lock: TS_Delete waits for the dispatcher, whose on_close takes it.
  if (ts) TS_Delete(ts, 1);
  std::lock_guard<std::mutex> lock(g_connLock);
  g_ts = nullptr;
}
