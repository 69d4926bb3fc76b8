// Live RTSP server: the process's server, its sessions and streams, the
// accept thread and the idle clean-up thread.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kandor.h"
#include "rtpwriter.h"
#include "rtsp_internal.h"

namespace {

std::mutex g_serverLock;  // guards the two process-wide pointers
RtspServer* g_rtspServer = nullptr;
// Only the exact value 1 makes accept_thread turn clients away; another non-zero value is stored
// and returned but refuses nobody there.
std::atomic<int> g_codecRestart{0};

// Maps a codec id to the encoding name and RTP payload type that RTSPServerAddStream copies into a
// new stream. Metadata has no row, because that function's starting values cover it.
struct StreamKind {
  int codec;
  uint8_t media;
  const char* encoding;
  int payload_type;
};
// 26, 8 and 0 are the static RTP payload types for JPEG, PCMA and PCMU. H.264 has no static
// number, so it uses 99 from the dynamic range 96 to 127.
constexpr StreamKind kStreamKinds[] = {
    {RTSP_CODEC_H264, RTSP_MEDIA_VIDEO, "H264", 99},
    {RTSP_CODEC_JPEG, RTSP_MEDIA_VIDEO, "JPEG", 26},
    {RTSP_CODEC_PCMA, RTSP_MEDIA_AUDIO, "PCMA", 8},
    {RTSP_CODEC_PCMU, RTSP_MEDIA_AUDIO, "PCMU", 0},
};

void sleep_ms(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

// The answer can be out of date as soon as the lock is released. accept_thread uses it only to
// decide whether to start accepting.
bool server_has_session(RtspServer* server) {
  std::lock_guard<std::mutex> lock(server->session_lock);
  return server->sessions != nullptr;
}

// Runs until the server stops or accept fails in a way not listed as transient. Each accepted
// socket becomes an RtspConnection that is either handed to its own thread or closed and deleted
// here, so no path may leave the loop body still owning one.
void* accept_thread(void* arg) {
  auto* server = static_cast<RtspServer*>(arg);
  pidfile_create("/var/run/streamer_rtspsrv.pid");
  RtspSettings settings;
  rtsp_settings(&settings);
  // Done before the loop, so the RTP port counter is set before the first connection can ask for
  // ports.
  rtsp_port_counter_reset(settings.rtp_start_port);

  for (;;) {
    int lsock = server->listen_sock.load();
    if (lsock < 0 || server->stopping.load()) {
      if (!server->stopping.load())
        RTSP_SYSLOG(3, RTSP_SRC_INTERNAL, "Invalid socket, Exiting From RTSP Server Thread Function \n");
      break;
    }
    // Connections wait in the listen queue until a writer made a session.
    if (!server_has_session(server)) {
      // Polling every 20 ms also bounds how long a stop request goes unnoticed while there is no
      // session.
      sleep_ms(20);
      continue;
    }
    sockaddr_in peer{};
    socklen_t plen = sizeof(peer);
    int fd = accept4(lsock, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC);
    if (fd < 0) {
      // RTSPServerStop shuts the listening socket down to wake accept4, so an error during a stop
      // is the normal way out. It has to be tested before errno is interpreted, or a regular stop
      // would be logged as a failure.
      if (server->stopping.load()) break;
      // Transient failures (a client that gave up, descriptors running out)
      // must not end the camera's only accept loop.
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        RTSP_ERROR(RTSP_SRC_INTERNAL, "Cannot accept Connection on RTSP Server Socket \n");
        // The pending client stays in the queue when descriptors or memory run out, so an
        // immediate retry would fail again and spin. The pause gives other connections time to
        // release resources.
        sleep_ms(100);
        continue;
      }
      RTSP_SYSLOG(3, RTSP_SRC_INTERNAL, "Cannot accept Connection on RTSP Server Socket \n");
      break;
    }
    if (fd == 0) {
      perror("accept() returned 0. why ??? \n");
      sleep_ms(100);
    }
    // The client is accepted and then closed at once, so it sees a disconnect instead of waiting
    // in the listen queue while the encoders restart.
    if (g_codecRestart.load() == 1) {
      rtsp_close_socket(fd);
      sleep_ms(100);
      continue;
    }
    auto* conn = new (std::nothrow) RtspConnection;
    if (!conn) {
      RTSP_SYSLOG(3, RTSP_SRC_INTERNAL, "cannot allocate memory for RTSP client\n");
      rtsp_close_socket(fd);
      break;
    }
    conn->sock.store(fd);
    conn->server = server;
    // The idle clock has to start now. The sweep compares this value with the present time even if
    // the client never sends a request.
    conn->last_activity.store(rtsp_now_seconds());
    if (!inet_ntop(AF_INET, &peer.sin_addr, conn->peer, sizeof(conn->peer))) {
      RTSP_SYSLOG(3, RTSP_SRC_INTERNAL, "Cannot get the IP address of connected client \n");
      rtsp_close_socket(fd);
      delete conn;
      continue;
    }
    conn->peer_port = ntohs(peer.sin_port);
    // A peer whose address equals the camera's own counts as local. That flag lets it attach to
    // the back-channel session and exempts it from the idle sweep while it is attached there.
    if (host_my_ip() == conn->peer) conn->local = 1;

    if (rtpWriterGetClientCount() < RTSP_MAX_CLIENTS) {
      // The relay and the registry must know the connection before its thread starts, because the
      // thread can end and free it at any moment. For the same reason nothing here touches conn
      // after a successful start.
      rtsp_relay_accepted(conn);
      rtsp_registry_add(server, conn);
      if (rtsp_connection_start(conn) != 0) {
        RTSP_SYSLOG(3, RTSP_SRC_INTERNAL, "Can not start the RTSP thread\n");
        rtsp_relay_ended(conn);
        rtsp_registry_remove(server, conn);
        // rtsp_registry_add raised this count, but rtsp_registry_remove does not lower it, so this
        // path has to. A count left too high would make RTSPServerStop wait its full time and then
        // fail.
        server->live_connections.fetch_sub(1);
        rtsp_close_socket(fd);
        delete conn;
      }
    } else {
      cam_syslog(4, "connected clients are full \n");
      PrintYAFFSDeveloperLog(4, "connected clients are full \n");
      RTSP_INFO(RTSP_SRC_INTERNAL, "connected clients are full \n");
      sleep_ms(100);
      rtsp_close_socket(fd);
      delete conn;
    }
  }
  pidfile_remove("/var/run/streamer_rtspsrv.pid");
  return nullptr;
}

// Closes connections that have been silent for too long. Tunnel GET halves
// carry no requests and the camera's own back-channel reader sends none;
// both stay.
void sweep_idle(RtspServer* server) {
  int64_t now = rtsp_now_seconds();
  std::lock_guard<std::mutex> lock(server->registry_lock);
  for (RtspConnection* c = server->registry; c; c = c->reg_next) {
    if (c->tunnel_state == 1) continue;
    // This is null until the client has named a session, so a client that connects and stays
    // silent is still swept.
    RtspServerSession* s = c->session.load();
    if (s && c->local && rtsp_back_channel(s->name)) continue;
    int st = c->state.load();
    // A connection already on its way out keeps its state; otherwise DESTROYING, set by a session
    // teardown, could be overwritten with CLOSING.
    if (st == RTSP_STATE_CLOSING || st == RTSP_STATE_DESTROYING) continue;
    if (now - c->last_activity.load() > RTSP_IDLE_SECONDS) {
      RTSP_INFO(RTSP_SRC_INTERNAL, "closing idle connection from %s\n", c->peer);
      c->state.store(RTSP_STATE_CLOSING);
      // The sockets are only shut down here, not closed. The descriptors stay reserved until
      // rtsp_connection_remove closes them, so their numbers cannot be reused while the
      // connection's thread still holds them.
      rtsp_shutdown_socket(c->sock.load());
      rtsp_shutdown_socket(c->tunnel_send.load());
      rtsp_shutdown_socket(c->tunnel_recv.load());
    }
  }
}

// Wakes every 500 ms but sweeps only when more than 4 seconds have passed since the last sweep. An
// idle connection can therefore outlive its limit by several seconds.
void* cleanup_thread(void* arg) {
  auto* server = static_cast<RtspServer*>(arg);
  pidfile_create("/var/run/streamer_rtspcleanup.pid");
  int64_t last_sweep = host_now_us();
  while (!server->stopping.load()) {
    {
      std::unique_lock<std::mutex> lock(server->stop_lock);
      // The predicate is checked under stop_lock, the lock RTSPServerStop holds while it sets the
      // flag. A stop therefore cannot slip in between the check and the wait and have its wake-up
      // lost.
      server->stop_cv.wait_for(lock, std::chrono::milliseconds(500), [server] { return server->stopping.load(); });
    }
    if (server->stopping.load()) break;
    int64_t now = host_now_us();
    if (now - last_sweep > 4000000) {
      last_sweep = now;
      sweep_idle(server);
    }
  }
  pidfile_remove("/var/run/streamer_rtspcleanup.pid");
  return nullptr;
}

// Frees the list and resets the count with it. The caller holds the server's session_lock, since
// RTSPServerAddStream appends to the same list under that lock.
void free_streams(RtspServerSession* s) {
  RtspServerStream* st = s->streams;
  while (st) {
    RtspServerStream* n = st->next;
    delete st;
    st = n;
  }
  s->streams = nullptr;
  s->stream_count = 0;
}

// Checks a handle by comparing its address with the listed sessions and never dereferences it, so
// a pointer to an already deleted session can be tested. It takes session_lock itself, so callers
// must not hold that lock.
bool session_known(RtspServerSession* session) {
  RtspServer* server = rtsp_server_instance();
  if (!server || !session) return false;
  std::lock_guard<std::mutex> lock(server->session_lock);
  for (RtspServerSession* s = server->sessions; s; s = s->next)
    if (s == session) return true;
  return false;
}

}  // namespace

RtspServer* rtsp_server_instance() {
  std::lock_guard<std::mutex> lock(g_serverLock);
  return g_rtspServer;
}

RtspServer* RTSPServerGet() { return rtsp_server_instance(); }

int RTSPServerGetPort(const RtspServer* server) { return server ? server->port : 0; }

void RTSPServerSetCodecRestart(int value) { g_codecRestart.store(value); }
int RTSPServerGetCodecRestart() { return g_codecRestart.load(); }

// Returns the running server if there is one, whatever address and port are asked for this time.
// The address is checked and stored, but the socket listens on all interfaces. Each failure before
// the server is published undoes the earlier steps and sets *err.
RtspServer* RTSPServerStart(const char* address, int port, int, int* err) {
  // 15 characters is the longest dotted IPv4 address, as in 255.255.255.255.
  if (!address || !*address || port <= 0 || port > 65535 || std::strlen(address) > 15 || !err) {
    RTSP_ERROR(RTSP_SRC_API, "Requested RTSP Server IP is %s and Port is %d\n", address ? address : "(null)", port);
    RTSP_ERROR(RTSP_SRC_API, "Invalid input arguments passed\n");
    if (err) *err = RTSP_ERR_INVALID;
    return nullptr;
  }
  *err = 0;
  // Writing to a socket whose peer has gone raises SIGPIPE, which by default ends the process.
  // Ignored, it turns into an EPIPE error on that one send.
  signal(SIGPIPE, SIG_IGN);
  // Held for the whole start, so two callers at once cannot create two servers. The mutex is not
  // recursive: nothing called below on this thread may use rtsp_server_instance.
  std::lock_guard<std::mutex> guard(g_serverLock);
  if (g_rtspServer) return g_rtspServer;

  auto* server = new (std::nothrow) RtspServer;
  if (!server) {
    RTSP_ERROR(RTSP_SRC_API, "cannot allocate memory for RTSP server start  \n");
    *err = RTSP_ERR_NOMEM;
    return nullptr;
  }
  server->port = port;
  std::snprintf(server->address, sizeof(server->address), "%s", address);

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    RTSP_ERROR(RTSP_SRC_API, "Cannot Create RTSP Server Socket\n");
    delete server;
    *err = RTSP_ERR_SOCKET;
    return nullptr;
  }
  int one = 1;
  // Lets a restarted process bind the port while old connections on it are still in TIME_WAIT.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) < 0) {
    RTSP_ERROR(RTSP_SRC_API, "Failed to set Reuseaddr \n");
    close(fd);
    delete server;
    *err = -1;
    return nullptr;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0) {
    RTSP_SYSLOG(3, RTSP_SRC_API, "Cannot bind RTSP Server Socket to port %d\n", port);
    // The reboot command is issued before the clean-up; RTSP_ERR_BIND reaches the caller only if
    // this call returns.
    host_system("reboot");
    close(fd);
    delete server;
    *err = RTSP_ERR_BIND;
    return nullptr;
  }
  if (listen(fd, 10) < 0) {
    RTSP_ERROR(RTSP_SRC_API, "Listening Failed \n");
    close(fd);
    delete server;
    *err = RTSP_ERR_LISTEN;
    return nullptr;
  }
  // Must be stored before the thread is created, because accept_thread reads it straight away and
  // exits on a negative value.
  server->listen_sock.store(fd);
  if (pthread_create(&server->accept_thread, nullptr, accept_thread, server) != 0) {
    RTSP_ERROR(RTSP_SRC_API, "Can not start the RTSP server accept thread\n");
    close(fd);
    delete server;
    *err = RTSP_ERR_THREAD;
    return nullptr;
  }
  server->accept_started = true;
  rtsp_rate_init();
  g_rtspServer = server;
  // A failure here is logged but not fatal: the server is already accepting, and is returned
  // without idle clean-up. cleanup_started stays false, so RTSPServerStop does not join a thread
  // that never ran.
  if (pthread_create(&server->cleanup_thread, nullptr, cleanup_thread, server) != 0)
    RTSP_ERROR(RTSP_SRC_API, "Can not start   thread\n");
  else
    server->cleanup_started = true;
  return server;
}

// Builds a session from the arguments and the settings record and links it at the end of the
// server's list. The multicast address, port and enable flag come from the settings, not from the
// arguments. Linking comes last, so other threads cannot find a half-filled session.
RtspServerSession* RTSPServerCreateSession(RtspServer* server, RtspServer* http_server, const char* name, const char*,
                                           int single_nal, int udp_mtu, int tcp_mtu, int, int, int* err,
                                           RtspAdmitHook admit, void* control_hook, int last_word) {
  if (!server || server != rtsp_server_instance()) {
    RTSP_ERROR(RTSP_SRC_API, "Invalid RTSP/HTTP server handle passed\n");
    if (err) *err = RTSP_ERR_INVALID;
    return nullptr;
  }
  if (!http_server || !name || !err || std::strlen(name) > 127 || single_nal < 0 || udp_mtu < 0 || tcp_mtu < 0 ||
      last_word < 0) {
    RTSP_ERROR(RTSP_SRC_API, "Invalid input argument passed\n");
    if (err) *err = RTSP_ERR_INVALID;
    return nullptr;
  }
  *err = 0;
  {
    std::lock_guard<std::mutex> lock(server->session_lock);
    for (RtspServerSession* s = server->sessions; s; s = s->next) {
      if (std::strcmp(s->name, name) == 0) {
        RTSP_ERROR(RTSP_SRC_API, "Invalid Session Name Passed. \n");
        RTSP_ERROR(RTSP_SRC_API, "Session with this session name already exists\n");
        *err = RTSP_ERR_INVALID;
        return nullptr;
      }
    }
  }
  auto* s = new (std::nothrow) RtspServerSession;
  if (!s) {
    RTSP_ERROR(RTSP_SRC_API, "Can not allocate memory for RTSP Session structure\n");
    *err = RTSP_ERR_NOMEM;
    return nullptr;
  }
  std::snprintf(s->name, sizeof(s->name), "%s", name);
  s->single_nal = single_nal;
  s->admit = admit;
  // Interleaved frames carry a 16-bit length; datagrams stay below 64 KiB.
  s->tcp_mtu = tcp_mtu ? std::min(tcp_mtu, 65535 - 4) : 8192;
  // 65507 is the largest IPv4 UDP payload: 65535 less 20 bytes of IP header and 8 of UDP header.
  // Zero selects 1450, which fits a 1500-byte Ethernet frame with headers.
  s->udp_mtu = udp_mtu ? std::min(udp_mtu, 65507) : 1450;
  s->server = server;
  s->http_server = http_server;

  // Back-channel sessions skip the multicast settings, so rtsp_session_index is not asked about
  // their names.
  if (!std::strstr(name, "stream999")) {
    RtspSettings st;
    rtsp_settings(&st);
    int idx = rtsp_session_index(name);
    std::snprintf(s->mcast_address, sizeof(s->mcast_address), "%s", st.mcast_ip[idx]);
    s->mcast_port = static_cast<uint16_t>(st.mcast_port[idx]);
    s->multicast = st.mcast_enable[idx] ? 1 : 0;
    if (rtsp_mcast_session_init(s, st, idx) != 0) {
      // The session is not linked yet, so deleting it is enough; no list or other thread refers to
      // it.
      delete s;
      *err = RTSP_ERR_MULTICAST;
      return nullptr;
    }
  }
  s->control_hook = control_hook;
  s->last_word = last_word;

  {
    std::lock_guard<std::mutex> lock(server->session_lock);
    if (!server->sessions) {
      server->sessions = s;
    } else {
      RtspServerSession* t = server->sessions;
      while (t->next) t = t->next;
      t->next = s;
      s->prev = t;
    }
    // Both servers share the same session nodes and differ only in their head pointer. The HTTP
    // copy has to be refreshed whenever the head may change, as RTSPServerDestroySession also
    // does.
    http_server->sessions = server->sessions;
  }
  return s;
}

// Validates the arguments for the media kind, fills a stream completely and only then links it
// under the lock. Streams keep the order in which they were added.
int RTSPServerAddStream(RtspServerSession* session, int codec, int media_kind, int clock_rate, int channels,
                        int config_length, const uint8_t* config, int) {
  if (!session) {
    RTSP_ERROR(RTSP_SRC_API, "Invalid RTSP session Handle passed \n");
    return RTSP_ERR_INVALID;
  }
  if (!session_known(session)) {
    RTSP_ERROR(RTSP_SRC_API, "Invalid RTSP session passed \n");
    return RTSP_ERR_INVALID;
  }
  RtspServer* server = session->server;
  if (!server) {
    RTSP_ERROR(RTSP_SRC_API, "Invalid RTSP server handle passed\n");
    return RTSP_ERR_INVALID;
  }
  // Defaults for application streams. Audio and video replace them from the table below, where
  // their codec is certain to be found because the checks have already limited it.
  const char* encoding = "meta";
  int payload_type = 98;
  if (media_kind == RTSP_MEDIA_AUDIO) {
    if (codec != RTSP_CODEC_PCMA && codec != RTSP_CODEC_PCMU) {
      RTSP_ERROR(RTSP_SRC_API, "Codec Type Not Supported\n");
      return RTSP_ERR_INVALID;
    }
    if (channels < 1 || clock_rate < 1) {
      RTSP_ERROR(RTSP_SRC_API, "Invalid Clock Rate or Number of channels\n");
      return RTSP_ERR_INVALID;
    }
  } else if (media_kind == RTSP_MEDIA_VIDEO) {
    if (codec != RTSP_CODEC_H264 && codec != RTSP_CODEC_JPEG) {
      RTSP_ERROR(RTSP_SRC_API, "Codec Type Not Supported\n");
      return RTSP_ERR_INVALID;
    }
    // Format data and its length must come together. Length 20 with a null pointer is rejected, as
    // is a pointer with length 0; length 0 with null is accepted as no format data.
    if (clock_rate < 1 || (config_length > 0) != (config != nullptr) || config_length < 0) {
      RTSP_ERROR(RTSP_SRC_API, "Invalid Clock Rate or Format Data Pointer or Size.\n");
      return RTSP_ERR_INVALID;
    }
    if (channels != 0) {
      RTSP_ERROR(RTSP_SRC_API, "Number of channel is required only in case of Audio.\n");
      return RTSP_ERR_INVALID;
    }
  } else if (media_kind != RTSP_MEDIA_APPLICATION) {
    RTSP_ERROR(RTSP_SRC_API, "Invalid CodecType(%d) \n", media_kind);
    return RTSP_ERR_INVALID;
  }
  if (media_kind != RTSP_MEDIA_APPLICATION) {
    for (const StreamKind& k : kStreamKinds)
      if (k.codec == codec) {
        encoding = k.encoding;
        payload_type = k.payload_type;
      }
  }
  auto* st = new (std::nothrow) RtspServerStream;
  if (!st) {
    RTSP_ERROR(RTSP_SRC_API, "Memory Allocation Failed\n");
    return RTSP_ERR_NOMEM;
  }
  st->media_kind = static_cast<uint8_t>(media_kind);
  std::snprintf(st->encoding, sizeof(st->encoding), "%s", encoding);
  // The bytes are copied, so the caller may release its buffer after the call.
  if (config && config_length > 0) st->config.assign(config, config + config_length);
  st->payload_type = payload_type;
  st->clock_rate = clock_rate;
  st->channels = channels;
  st->codec = codec;

  std::lock_guard<std::mutex> lock(server->session_lock);
  if (!session->streams) {
    session->streams = st;
  } else {
    RtspServerStream* t = session->streams;
    while (t->next) t = t->next;
    t->next = st;
    st->prev = t;
  }
  session->stream_count++;
  return 0;
}

// Marks the session as dying, ends its connections one by one, then unlinks and frees it. The
// caller must not be one of the session's own connection threads, since the wait below would then
// be for itself.
int RTSPServerDestroySession(RtspServerSession* session) {
  if (!session) {
    RTSP_ERROR(RTSP_SRC_API, "Invalid RTSP session Handle passed \n");
    return RTSP_ERR_INVALID;
  }
  if (!session_known(session)) {
    RTSP_ERROR(RTSP_SRC_API, "Invalid RTSP session passed \n");
    return RTSP_ERR_INVALID;
  }
  RtspServer* server = session->server;
  // No connection attaches from now on.
  {
    // session_lock before conn_lock is the order rtsp_attach_by_url uses too; reversing it in
    // either place could deadlock. With both held, an attach has either finished and is in the
    // list, or will see dying set.
    std::lock_guard<std::mutex> lock(server->session_lock);
    std::lock_guard<std::mutex> clock(session->conn_lock);
    session->dying = true;
  }
  // End every connection: wake its thread and wait until it removed itself.
  for (;;) {
    RtspConnection* first;
    {
      std::lock_guard<std::mutex> clock(session->conn_lock);
      first = session->connections;
      if (!first) break;
      first->state.store(RTSP_STATE_DESTROYING);
      rtsp_shutdown_socket(first->sock.load());
      rtsp_shutdown_socket(first->tunnel_send.load());
      rtsp_shutdown_socket(first->tunnel_recv.load());
    }
    bool gone = false;
    // Waits about 15 seconds per connection. The lock is taken afresh on each pass and not held
    // during the sleep, because the departing thread needs it to unlink itself.
    for (int i = 0; i < 15000 && !gone; ++i) {
      sleep_ms(1);
      std::lock_guard<std::mutex> clock(session->conn_lock);
      gone = true;
      // Only addresses are compared; first may have been deleted by now and must not be
      // dereferenced.
      for (RtspConnection* c = session->connections; c; c = c->next)
        if (c == first) gone = false;
    }
    if (!gone) {
      RTSP_ERROR(RTSP_SRC_API, "Wait for Thread completion failed \n");
      // The session stays allocated and listed, because a thread may still be using it. It also
      // stays marked as dying, so new clients cannot attach.
      return RTSP_ERR_JOIN;
    }
  }
  RtspServer* http = rtsp_http_instance();  // its lock comes before the session list's
  {
    std::lock_guard<std::mutex> lock(server->session_lock);
    rtsp_close_socket(session->mcast_sock);
    session->mcast_sock = -1;
    session->sdp.clear();
    free_streams(session);
    if (session->prev) session->prev->next = session->next;
    if (session->next) session->next->prev = session->prev;
    if (server->sessions == session) server->sessions = session->next;
    if (http) http->sessions = server->sessions;
  }
  delete session;
  return 0;
}

// Stops the accept thread first so that no new connections appear, then destroys the sessions,
// then the connections without one, and joins the clean-up thread. The server is deleted only if
// all of that worked; on failure it stays allocated and registered, since threads may still refer
// to it.
int RTSPServerStop(RtspServer* server) {
  if (!server || server != rtsp_server_instance()) return RTSP_ERR_INVALID;
  {
    std::lock_guard<std::mutex> lock(server->stop_lock);
    server->stopping.store(true);
  }
  server->stop_cv.notify_all();
  rtsp_shutdown_socket(server->listen_sock.load());
  int rc = 0;
  if (server->accept_started && pthread_join(server->accept_thread, nullptr) != 0) {
    RTSP_ERROR(RTSP_SRC_API, "Wait For Thread Completion Failed \n");
    rc = RTSP_ERR_JOIN;
  }
  // Closed only after the join attempt, since closing it under a running accept4 could let the
  // number be reused by an unrelated descriptor.
  close(server->listen_sock.exchange(-1));
  for (;;) {
    RtspServerSession* s;
    {
      std::lock_guard<std::mutex> lock(server->session_lock);
      // The head is read again on each pass, because RTSPServerDestroySession removes the session
      // just handled.
      s = server->sessions;
    }
    if (!s) break;
    if (RTSPServerDestroySession(s) != 0) {
      RTSP_ERROR(RTSP_SRC_API, "Can not destroy RTSP session\n");
      rc = RTSP_ERR_INVALID;
      break;
    }
  }
  // Connections that never reached a session.
  {
    std::lock_guard<std::mutex> lock(server->registry_lock);
    for (RtspConnection* c = server->registry; c; c = c->reg_next) {
      c->state.store(RTSP_STATE_DESTROYING);
      rtsp_shutdown_socket(c->sock.load());
    }
  }
  // live_connections covers every registered connection, attached or not, so this catches threads
  // that the session teardown did not wait for.
  for (int i = 0; i < 15000 && server->live_connections.load() > 0; ++i) sleep_ms(1);
  if (server->cleanup_started) pthread_join(server->cleanup_thread, nullptr);
  if (rc != 0 || server->live_connections.load() > 0) return rc ? rc : RTSP_ERR_JOIN;
  {
    std::lock_guard<std::mutex> guard(g_serverLock);
    g_rtspServer = nullptr;
  }
  delete server;
  return 0;
}

int RTSPServerKeepAlive(RtspConnection* connection) {
  if (!connection) {
    RTSP_ERROR(RTSP_SRC_API, "invalid session \n");
    return -1;
  }
  // Restarts the idle period that the clean-up thread measures.
  connection->last_activity.store(rtsp_now_seconds());
  return 0;
}

// Inserts at the head, so the cost does not grow with the number of clients. The live count is
// raised under the same lock.
void rtsp_registry_add(RtspServer* server, RtspConnection* conn) {
  std::lock_guard<std::mutex> lock(server->registry_lock);
  conn->reg_next = server->registry;
  conn->reg_prev = nullptr;
  if (server->registry) server->registry->reg_prev = conn;
  server->registry = conn;
  server->live_connections.fetch_add(1);
}

// Unlinks only: it neither frees the connection nor lowers live_connections. Clearing the links
// makes a second call harmless, because the connection is then no longer the head and has no
// neighbours.
void rtsp_registry_remove(RtspServer* server, RtspConnection* conn) {
  std::lock_guard<std::mutex> lock(server->registry_lock);
  if (conn->reg_prev) conn->reg_prev->reg_next = conn->reg_next;
  if (conn->reg_next) conn->reg_next->reg_prev = conn->reg_prev;
  if (server->registry == conn) server->registry = conn->reg_next;
  conn->reg_next = conn->reg_prev = nullptr;
}

namespace {
// Session lookup: the second path segment of the URL names the session
// ("rtsp://host:port/ch1/stream0/video" and the tunnel path "/ch1/stream0"
// both give "stream0"); a URL without one means "stream0".
std::string session_name_of(const std::string& uri) {
  std::string path = uri;
  size_t scheme = path.find("://");
  if (scheme != std::string::npos) {
    size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? std::string() : path.substr(slash);
  }
  size_t q = path.find('?');
  if (q != std::string::npos) path.resize(q);
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts.size() >= 2 ? parts[1] : std::string("stream0");
}
}  // namespace

bool rtsp_back_channel(const char* session_name) { return std::strstr(session_name, "stream999") != nullptr; }

// Tells whether a URL names a live session without attaching or taking a client slot. A
// back-channel session is reported only to local callers, the same rule rtsp_attach_by_url
// applies.
bool rtsp_session_named(const std::string& uri, bool local) {
  RtspServer* server = rtsp_server_instance();
  if (!server) return false;
  std::string name = session_name_of(uri.substr(0, 511));
  std::lock_guard<std::mutex> lock(server->session_lock);
  for (RtspServerSession* s = server->sessions; s; s = s->next)
    if (!s->dying && name == s->name) return local || !rtsp_back_channel(s->name);
  return false;
}

// Returns 0 or an RTSP status: 454 for session not found, 453 when the admission hook refuses.
// session_lock is held throughout, so the session that was found cannot be unlinked and deleted
// before the connection is in its list.
int rtsp_attach_by_url(RtspConnection* conn, const std::string& uri) {
  RtspServer* server = rtsp_server_instance();
  if (!server) return 454;
  std::string name = session_name_of(uri.substr(0, 511));
  std::lock_guard<std::mutex> lock(server->session_lock);
  RtspServerSession* found = nullptr;
  for (RtspServerSession* s = server->sessions; s; s = s->next) {
    if (!s->dying && name == s->name) {
      found = s;
      break;
    }
  }
  // The back channel is the camera's own: to anyone else it does not exist,
  // so it takes no client slot and its idle rule does not apply.
  if (!found || (!conn->local && rtsp_back_channel(found->name))) return 454;
  // This half of a tunnel takes no client slot. Its admitted flag is not set here, so its removal
  // does not give back a slot it never took.
  bool direct_get_half = conn->tunnel_state == 1 && !conn->front_end;
  if (!direct_get_half) {
    if (!found->admit || found->admit(1) != 1) return 453;
    conn->admitted = true;
  }
  std::lock_guard<std::mutex> clock(found->conn_lock);
  if (found->dying) {
    if (conn->admitted && found->admit) found->admit(0);
    conn->admitted = false;
    return 454;
  }
  // A connection may attach more than once. It must not be linked twice, which would corrupt the
  // list, nor counted twice, since removal subtracts it once.
  bool present = false;
  for (RtspConnection* c = found->connections; c; c = c->next)
    if (c == conn) present = true;
  if (!present) {
    conn->next = nullptr;
    conn->prev = nullptr;
    if (!found->connections) {
      found->connections = conn;
    } else {
      RtspConnection* t = found->connections;
      while (t->next) t = t->next;
      t->next = conn;
      conn->prev = t;
    }
    found->connection_count.fetch_add(1);
  }
  conn->attached = true;
  conn->session.store(found);
  return 0;
}

// The caller holds the session's conn_lock. Once this is done, a waiting RTSPServerDestroySession
// can regard the connection as gone.
void rtsp_session_unlink(RtspServerSession* session, RtspConnection* conn) {
  if (conn->prev) conn->prev->next = conn->next;
  if (conn->next) conn->next->prev = conn->prev;
  if (session->connections == conn) session->connections = conn->next;
  conn->next = conn->prev = nullptr;
}

// Undoes what accepting and attaching set up, then deletes the connection, so the caller must not
// use conn afterwards. It does not lower live_connections.
int rtsp_connection_remove(RtspConnection* conn) {
  RtspServer* server = conn->server;
  if (!server) return -1;
  // The relay lets go of the connection (and joins a talk-back reader it
  // started) before its descriptors are closed and possibly reused.
  rtsp_relay_ended(conn);
  // Out of the registry first: the idle sweep then no longer touches the
  // descriptors closed below.
  rtsp_registry_remove(server, conn);
  RtspServerSession* s = conn->session.load();
  auto close_all = [conn]() {
    conn->state.store(RTSP_STATE_CLOSING);
    RtpDestination* d = conn->destinations;
    while (d) {
      RtpDestination* n = d->next;
      // An interleaved destination may send on the tunnel socket itself, which is closed once
      // further down.
      if (d->rtp_sock != conn->tunnel_send.load()) rtsp_close_socket(d->rtp_sock);
      // A destination owns the RTCP socket SETUP gave it, whatever else the
      // session sends on (multicast and interleaved destinations have none).
      if (d->rtcp_sock > 0) rtsp_close_socket(d->rtcp_sock);
      delete d;
      d = n;
    }
    conn->destinations = nullptr;
    int sock = conn->sock.exchange(-1);
    int ts = conn->tunnel_send.exchange(-1);
    int tr = conn->tunnel_recv.exchange(-1);
    // The three members can hold the same descriptor, and closing a number twice could hit one
    // that another thread has just opened. With sock 12, send 12 and receive 15, only 12 and 15
    // are closed, once each.
    rtsp_close_socket(sock);
    if (ts != sock) rtsp_close_socket(ts);
    if (tr != sock && tr != ts) rtsp_close_socket(tr);
  };
  if (s && conn->attached) {
    // RTSPServerDestroySession shuts these sockets down under the same lock, so it sees either
    // open descriptors or -1, never a number that has been closed and reused.
    std::lock_guard<std::mutex> lock(s->conn_lock);
    close_all();
    s->connection_count.fetch_sub(1);
    if (conn->counted) {
      std::atomic<int>& counter = conn->interleaved.load() ? s->interleaved_receivers : s->udp_receivers;
      // The amount depends on the transport: 2 for an interleaved tunnel connection without a
      // front end, otherwise 1.
      int add = (conn->interleaved.load() && conn->tunnel && !conn->front_end) ? 2 : 1;
      int v = counter.load();
      // A failed exchange reloads v, so the new value is worked out again from the current count.
      // The result stops at zero: with v at 1 and add at 2, 0 is stored instead of -1.
      while (!counter.compare_exchange_weak(v, v - add < 0 ? 0 : v - add)) {
      }
    }
    // An always-on group keeps its SSRCs: its stream goes on without viewers.
    if (s->connection_count.load() <= 0 && !s->mcast_always) {
      s->ssrc_video.store(0);
      s->ssrc_audio.store(0);
      s->ssrc_application.store(0);
    }
    rtsp_session_unlink(s, conn);
    // Gives back the slot taken by admit(1). Testing the flag keeps connections that never took
    // one from releasing somebody else's.
    if (conn->admitted && s->admit) s->admit(0);
    conn->admitted = false;
  } else {
    close_all();
  }
  // Only conn may be used from here on. With the connection unlinked and the lock released, a
  // pending RTSPServerDestroySession may already have deleted the session.
  delete conn;
  return 0;
}
