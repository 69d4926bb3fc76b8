// RTSP over HTTP: the tunnel server record and the tunnel step every
// connection thread runs on each message. The tunnel server shares the RTSP
// server's session list; its own accept path (the HTTP front end's local
// socket) and the GET/POST pairing come with the tunnel delivery.
#include <csignal>
#include <cstdio>

#include "rtsp_internal.h"

namespace {
std::mutex g_httpLock;
RtspServer* g_httpServer = nullptr;
}  // namespace

RtspServer* rtsp_http_instance() {
  std::lock_guard<std::mutex> lock(g_httpLock);
  return g_httpServer;
}

RtspServer* RTSPServerStartHTTP(const char*, int, int* err) {
  if (err) *err = 0;
  signal(SIGPIPE, SIG_IGN);
  std::lock_guard<std::mutex> lock(g_httpLock);
  if (g_httpServer) return g_httpServer;
  auto* server = new (std::nothrow) RtspServer;
  if (!server) {
    RTSP_ERROR(RTSP_SRC_API, "Cannot Allocate memory to httpServer \n");
    if (err) *err = RTSP_ERR_NOMEM;
    return nullptr;
  }
  server->is_http = true;
  if (RtspServer* rtsp = rtsp_server_instance()) {
    std::lock_guard<std::mutex> sl(rtsp->session_lock);
    server->sessions = rtsp->sessions;
  }
  g_httpServer = server;
  return server;
}

int RTSPServerStopHTTP(RtspServer* server) {
  std::lock_guard<std::mutex> lock(g_httpLock);
  if (!server || server != g_httpServer) return RTSP_ERR_INVALID;
  g_httpServer = nullptr;
  delete server;
  return 0;
}

// Plain RTSP connections pass every message on unchanged.
int rtsp_tunnel_step(RtspConnection* conn, char*, int*, int) {
  (void)conn;
  return 0;
}
