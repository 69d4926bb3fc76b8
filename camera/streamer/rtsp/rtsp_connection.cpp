// One thread per RTSP connection: reads requests and interleaved frames,
// attaches the connection to the session its URL names, checks credentials,
// runs the methods and sends the responses.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kandor.h"
#include "kandor_users.h"
#include "rtsp_internal.h"

namespace {

// Numbers the pid files. The atomic increment gives connections started at the same time different
// file names; the first gets 1.
std::atomic<int> g_pidNumber{1};

constexpr const char* kPublic = "DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, OPTIONS, SET_PARAMETER, GET_PARAMETER";

// Basic credentials of a DESCRIBE.
bool check_basic_auth(const RtspMessage& req) {
  // A header whose name or scheme does not fit is skipped, but the first Basic value decides the
  // result. Running out of headers means refusal.
  for (int i = 0; i < req.header_count; ++i) {
    if (req.header_name[i].find("Authorization") == std::string::npos) continue;
    const std::string& value = req.header_value[i];
    if (value.find("Basic") == std::string::npos) continue;
    // The upper bound fits the buffer: 1029 characters less the 6 of "Basic " leave 1023, which
    // fill text together with the terminator. The lower bound keeps the + 6 below inside the
    // string.
    if (value.size() < 6 || value.size() > static_cast<size_t>(RTSP_MAX_AUTH_VALUE)) return false;
    char text[1024];
    std::snprintf(text, sizeof(text), "%s", value.c_str() + 6);
    int n = rtsp_base64_decode(text);
    if (n < 0) return false;
    text[n] = 0;
    if (std::strlen(text) != static_cast<size_t>(n)) return false;  // an embedded NUL
    // The first colon splits the pair, so a password may itself contain colons: "joe:a:b" is user
    // "joe" with password "a:b". Without a colon the password is empty.
    char* colon = std::strchr(text, ':');
    const char* password = "";
    if (colon) {
      *colon = 0;
      password = colon + 1;
    }
    bool ok = CheckUserPasswd(text, password) == 0;
    std::memset(text, 0, sizeof(text));
    return ok;
  }
  return false;
}

// Nonzero when the request had no CSeq. rtsp_dispatch then returns -1, which is answered as 400.
int add_cseq(RtspConnection* conn) {
  if (!conn->request.has_cseq) {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Error In Copying Response Header Field\n");
    return -1;
  }
  return rtsp_add_header(&conn->response, "CSeq", std::to_string(conn->request.cseq_or_status));
}

// Returns 0 on success, so callers chain it with || and stop at the first header that cannot be
// added.
int begin_ok(RtspConnection* conn) {
  rtsp_response_begin(conn, 200);
  return add_cseq(conn);
}

}  // namespace

// Checks version, method and credentials in that order, then runs the method against the
// connection state. It only prepares the response and the body; handle_request sends them, and
// ends the connection on any nonzero status but 401.
int rtsp_dispatch(RtspConnection* conn, std::string* body) {
  RtspMessage& req = conn->request;
  if (req.version != "RTSP/1.0" && req.version != "HTTP/1.0") {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Invalid RTSP or HTTP Version Found in Request Message\n");
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Error occured in Common Validation of received RTSP request\n");
    return 505;
  }
  // Relies on the order of the method ids: RECORD (12) and OTHER (13) stop here, while REDIRECT
  // (11) passes and gets its 501 from the switch.
  if (req.method >= RTSP_M_RECORD) {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "RTSP request method (%d) not supported \n", req.method);
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Error occured in Common Validation of received RTSP request\n");
    return 501;
  }
  conn->cseq = req.has_cseq ? req.cseq_or_status : 0;

  // Credentials are asked for at DESCRIBE only. In the switch below SETUP needs the state that a
  // successful DESCRIBE leaves, and PLAY needs the one that SETUP leaves.
  if (!conn->local && req.method == RTSP_M_DESCRIBE && CheckAnonymousViewer() == 0 && !check_basic_auth(req))
    return 401;
  // Sticky: one request with this text in its URL marks the connection, and no later request
  // clears the mark here.
  if (req.uri.find("multicast=1") != std::string::npos) conn->multicast = 1;

  RtspServerSession* s = conn->session.load();
  int state = conn->state.load();
  std::string session_id = std::to_string(conn->session_id);
  switch (req.method) {
    case RTSP_M_OPTIONS:
      if (begin_ok(conn) || rtsp_add_header(&conn->response, "Public", kPublic)) return -1;
      conn->last_activity.store(rtsp_now_seconds());
      return 0;
    case RTSP_M_DESCRIBE: {
      if (state != RTSP_STATE_INIT) {
        RTSP_ERROR(RTSP_SRC_INTERNAL, "Invalid Method DESCRIBE Received for this State \n");
        return 455;
      }
      if (!s || s->stream_count == 0) {
        RTSP_ERROR(RTSP_SRC_INTERNAL, "No Stream Added to this session\n");
        return -1;
      }
      std::string sdp;
      if (begin_ok(conn) || rtsp_add_header(&conn->response, "Content-Base", req.uri) ||
          rtsp_add_header(&conn->response, "Content-Type", "application/sdp"))
        return -1;
      // The description has to exist before the next header, whose value is its size.
      if (rtsp_build_sdp(conn, req.uri, &sdp) != 0) return -1;
      if (rtsp_add_header(&conn->response, "Content-Length", std::to_string(sdp.size()))) return -1;
      *body = sdp;
      conn->state.store(RTSP_STATE_DESCRIBED);
      return 0;
    }
    case RTSP_M_SETUP: {
      // READY is accepted as well because a client sends one SETUP for each medium; the second one
      // finds the state the first one left.
      if (state != RTSP_STATE_DESCRIBED && state != RTSP_STATE_READY) {
        RTSP_ERROR(RTSP_SRC_INTERNAL, "Invalid Method SETUP Received for this State \n");
        return 455;
      }
      int rc = rtsp_handle_setup(conn);
      if (rc != 0) return rc;
      conn->state.store(RTSP_STATE_READY);
      return 0;
    }
    case RTSP_M_PLAY: {
      // PLAYING and PAUSED are accepted too, so PLAY also resumes after a PAUSE. The new state is
      // not set here but in handle_request, once the response has been written.
      if (state != RTSP_STATE_READY && state != RTSP_STATE_PLAYING && state != RTSP_STATE_PAUSED) return 455;
      if (begin_ok(conn) || rtsp_add_header(&conn->response, "Session", session_id)) return -1;
      rtsp_twoway_start(conn);
      // A connection is one receiver however often it sends PLAY.
      if (s && !conn->counted) {
        // Receivers are counted by transport. A tunnelled connection that did not come through the
        // front end adds 2 to the interleaved count, so code that takes it off again has to
        // subtract the same amount.
        if (conn->interleaved.load())
          s->interleaved_receivers.fetch_add(conn->tunnel && !conn->front_end ? 2 : 1);
        else
          s->udp_receivers.fetch_add(1);
        conn->counted = true;
      }
      return 0;
    }
    case RTSP_M_PAUSE:
      if (state != RTSP_STATE_PLAYING) {
        RTSP_ERROR(RTSP_SRC_INTERNAL, "Invalid Method PAUSE Received for this State \n");
        return 455;
      }
      if (begin_ok(conn) || rtsp_add_header(&conn->response, "Server", RTSP_PRODUCT_NAME) ||
          rtsp_add_header(&conn->response, "Content-Length", "0") ||
          rtsp_add_header(&conn->response, "Cache-Control", "no-cache") ||
          rtsp_add_header(&conn->response, "Session", session_id))
        return -1;
      conn->state.store(RTSP_STATE_PAUSED);
      return 0;
    case RTSP_M_TEARDOWN:
      if (begin_ok(conn) || rtsp_add_header(&conn->response, "Session", session_id)) return -1;
      // The response still goes out: handle_request sends it first and only then sees CLOSING and
      // ends the connection.
      conn->state.store(RTSP_STATE_CLOSING);
      return 0;
    case RTSP_M_GET:
      if (state != RTSP_STATE_INIT) return 455;
      // Does not use begin_ok, which would fail for a tunnel GET that carries no CSeq.
      rtsp_response_begin(conn, 200);
      if (rtsp_add_header(&conn->response, "Content-Type", "application/x-rtsp-tunnelled")) return -1;
      return 0;
    // Gets no response at all; handle_request leaves out the send for this method.
    case RTSP_M_POST: return 0;
    case RTSP_M_ANNOUNCE: return -1;
    case RTSP_M_GET_PARAMETER:
      if (begin_ok(conn) || rtsp_add_header(&conn->response, "Session", session_id) ||
          rtsp_add_header(&conn->response, "Public", kPublic))
        return -1;
      conn->last_activity.store(rtsp_now_seconds());
      return 0;
    case RTSP_M_SET_PARAMETER:
      if (begin_ok(conn) || rtsp_add_header(&conn->response, "Public", kPublic)) return -1;
      conn->last_activity.store(rtsp_now_seconds());
      return 0;
    case RTSP_M_REDIRECT:
    default: return 501;
  }
}

namespace {

enum class Step { Continue, End };

// One request: attach, dispatch, answer.
Step handle_request(RtspConnection* conn, const char* msg, int length) {
  int rc = rtsp_parse_request(msg, length, &conn->request);
  // A dropped message gets no answer, and the connection goes on unless it is already closing.
  if (rc == 1) return conn->state.load() == RTSP_STATE_CLOSING ? Step::End : Step::Continue;
  if (rc != 0) {
    rtsp_send_error(conn, 400);
    return Step::End;
  }
  // Runs for each request until the connection is attached. After 454 or 453 the connection stays
  // open, so the client can try another URL; other failures drop the request without an answer.
  if (!conn->attached) {
    int a = rtsp_attach_by_url(conn, conn->request.uri);
    if (a == 454 || a == 453) {
      rtsp_send_error(conn, a);
      return Step::Continue;
    }
    if (a != 0) return Step::Continue;
  }
  conn->last_activity.store(rtsp_now_seconds());
  std::string body;
  rc = rtsp_dispatch(conn, &body);
  if (rc == 0) {
    if (conn->request.method != RTSP_M_POST) {
      if (rtsp_send_response(conn, body.empty() ? nullptr : &body) < 0) {
        conn->state.store(RTSP_STATE_CLOSING);
      } else if (conn->request.method == RTSP_M_PLAY) {
        // PLAYING is set only after the response was written, so media for playing receivers does
        // not get ahead of it on a shared socket. Another thread may set CLOSING between this load
        // and the exchange; the exchange then fails, where a plain store would bring an ending
        // connection back to life.
        int expected = conn->state.load();
        if (expected != RTSP_STATE_CLOSING && expected != RTSP_STATE_DESTROYING)
          conn->state.compare_exchange_strong(expected, RTSP_STATE_PLAYING);
      }
    }
    int st = conn->state.load();
    return (st == RTSP_STATE_CLOSING || st == RTSP_STATE_DESTROYING) ? Step::End : Step::Continue;
  }
  rtsp_send_error(conn, rc);
  // After a 401 the client may repeat the request with credentials on the same connection; any
  // other error status ends it.
  return rc == 401 ? Step::Continue : Step::End;
}

// Returns the offset just past the blank line, or 0 while there is none. "A", CR LF, CR LF matches
// at index 1 and gives 5. A pair of bare line feeds counts as a blank line too.
size_t find_header_end(const char* buf, size_t fill) {
  for (size_t i = 0; i + 1 < fill; ++i) {
    if (buf[i] == '\n' && buf[i + 1] == '\n') return i + 2;
    if (i + 3 < fill && buf[i] == '\r' && buf[i + 1] == '\n' && buf[i + 2] == '\r' && buf[i + 3] == '\n') return i + 4;
  }
  return 0;
}

// Content-Length of the message head (0 when absent); -1 when it is not a
// number.
long content_length(const char* buf, size_t head) {
  static const char kName[] = "content-length:";
  size_t n = sizeof(kName) - 1;
  for (size_t i = 0; i + n <= head; ++i) {
    // Matches only at the start of a line, so a longer header name that ends in the same text is
    // not taken for this one.
    if (i > 0 && buf[i - 1] != '\n') continue;
    if (strncasecmp(buf + i, kName, n) != 0) continue;
    size_t j = i + n;
    while (j < head && (buf[j] == ' ' || buf[j] == '\t')) ++j;
    long v = 0;
    size_t start = j;
    while (j < head && buf[j] >= '0' && buf[j] <= '9') {
      v = v * 10 + (buf[j] - '0');
      // Stops before the number can overflow and returns a value that take_unit refuses: "99999"
      // reaches 9999 at its fourth digit and gives 4097.
      if (v > RTSP_MSG_BUFFER) return RTSP_MSG_BUFFER + 1;
      ++j;
    }
    return j == start ? -1 : v;
  }
  return 0;
}

// Takes the complete units at the start of the buffer: "$" frames (on any
// channel) and requests (head plus body). Returns the bytes used (0 when more
// are needed) or -1 when the connection is to end.
int take_unit(RtspConnection* conn, char* buf, size_t fill) {
  if (buf[0] == '$') {
    if (fill < 4) return 0;
    // The length is two bytes, high byte first, and does not count the 4-byte frame header: 01 0C
    // is 268, so the whole frame takes 272 bytes.
    size_t len = (static_cast<uint8_t>(buf[2]) << 8) | static_cast<uint8_t>(buf[3]);
    if (len > static_cast<size_t>(RTSP_MAX_INTERLEAVED)) {
      RTSP_ERROR(RTSP_SRC_INTERNAL, "Interleaved frame of %zu bytes refused\n", len);
      rtsp_send_error(conn, 400);
      return -1;
    }
    if (fill < 4 + len) return 0;
    // Only frames whose size with the header is a multiple of 272 go to the relay, such as a
    // payload of 268 bytes. Other frames are consumed and dropped, which keeps the buffer aligned
    // on the next unit.
    if (conn->interleaved.load() && len > 0 && (4 + len) % 272 == 0)
      rtsp_relay_interleaved(conn, reinterpret_cast<const uint8_t*>(buf), static_cast<int>(4 + len));
    return static_cast<int>(4 + len);
  }
  size_t head = find_header_end(buf, fill);
  if (head == 0) {
    if (fill >= static_cast<size_t>(RTSP_MSG_BUFFER)) {
      RTSP_ERROR(RTSP_SRC_INTERNAL, "Request larger than %d bytes refused\n", RTSP_MSG_BUFFER);
      rtsp_send_error(conn, 400);
      return -1;
    }
    return 0;
  }
  long body = content_length(buf, head);
  // The negative case is tested first because the cast would turn -1 into a huge size. Head and
  // body together must fit the buffer, or the unit could never become complete.
  if (body < 0 || head + static_cast<size_t>(body) > static_cast<size_t>(RTSP_MSG_BUFFER)) {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Request larger than %d bytes refused\n", RTSP_MSG_BUFFER);
    rtsp_send_error(conn, 400);
    return -1;
  }
  size_t total = head + static_cast<size_t>(body);
  if (fill < total) return 0;

  // Requests are dropped while the codec restarts its encoders.
  if (RTSPServerGetCodecRestart() == 1) return static_cast<int>(total);

  // The tunnel step gets a copy of the length that it may change, while total stays the number of
  // bytes to remove from the buffer.
  int length = static_cast<int>(total);
  int sock = conn->sock.load();
  if (rtsp_tunnel_step(conn, buf, &length, sock) != 0) return 0;
  // Looked at again because another thread may have ended the connection in the meantime; a
  // request is not started on a closing one.
  int st = conn->state.load();
  if (st == RTSP_STATE_CLOSING || st == RTSP_STATE_DESTROYING) return -1;
  if (handle_request(conn, buf, length) == Step::End) return -1;
  return static_cast<int>(total);
}

// Ends our side first and reads what the client still sends for a moment, so
// that the last response is not lost to a reset caused by unread input.
void linger_close(int sock) {
  if (sock < 0) return;
  shutdown(sock, SHUT_WR);
  char tmp[4096];
  size_t total = 0;
  // Six waits of at most 50 ms keep this to about 0.3 seconds, and the byte limit stops a client
  // that keeps sending. It ends early once the client closes its side.
  for (int i = 0; i < 6 && total < 65536; ++i) {
    pollfd pfd{sock, POLLIN, 0};
    if (poll(&pfd, 1, 50) <= 0) continue;
    ssize_t n = recv(sock, tmp, sizeof(tmp), 0);
    if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) break;
    if (n > 0) total += static_cast<size_t>(n);
  }
}

}  // namespace

// Handles several requests or frames that arrived in one read. The rest moves to the front after
// each unit, so buf starts at a unit boundary and an incomplete unit waits there for the next
// read.
int rtsp_take_units(RtspConnection* conn, char* buf, size_t* fill) {
  while (*fill > 0) {
    int used = take_unit(conn, buf, *fill);
    if (used < 0) return -1;
    if (used == 0) break;
    std::memmove(buf, buf + used, *fill - static_cast<size_t>(used));
    *fill -= static_cast<size_t>(used);
  }
  return 0;
}

namespace {

// Owns the connection from its first request to its removal. A front-end connection is served
// entirely by rtsp_tunnel_run; a direct one goes through the read loop, which hands over to the
// same function when the first bytes are a tunnel half.
void* connection_thread(void* arg) {
  auto* conn = static_cast<RtspConnection*>(arg);
  // Kept in a local because rtsp_connection_remove frees conn, and the server is still needed
  // after that.
  RtspServer* server = conn->server;
  char pidfile[64];
  std::snprintf(pidfile, sizeof(pidfile), "/var/run/streamer_rtspsession%d.pid", conn->pidfile_number);
  pidfile_create(pidfile);

  int sock = conn->sock.load();
  if (!conn->front_end) {
    int flags = fcntl(sock, F_GETFL, 0);
    if (flags >= 0) fcntl(sock, F_SETFL, flags | O_NONBLOCK);
  }
  int sndbuf = 524288, rcvbuf = 65536;
  if (setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf)) < 0)
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Cannot set the SO_SNDBUF socket option\n");
  if (setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf)) < 0)
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Cannot set the SO_RCVBUF socket option\n");

  char buf[RTSP_MSG_BUFFER];
  size_t fill = 0;
  bool peer_closed = false;
  bool classified = false;  // the first bytes tell an HTTP tunnel half from RTSP
  if (conn->front_end) {
    rtsp_tunnel_run(conn, nullptr, 0);
    classified = true;
  }
  while (!conn->front_end) {
    int st = conn->state.load();
    if (st == RTSP_STATE_CLOSING || st == RTSP_STATE_DESTROYING) break;
    // Whoever ends the connection from another thread shuts its socket
    // down, which ends this wait; the timeout only bounds it.
    pollfd pfd{sock, POLLIN, 0};
    int pr = poll(&pfd, 1, 30000);
    // A timeout is no error: the loop goes round and looks at the state again.
    if (pr == 0) continue;
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    ssize_t n = recv(sock, buf + fill, sizeof(buf) - fill, 0);
    if (n == 0) {
      peer_closed = true;
      break;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      break;
    }
    fill += static_cast<size_t>(n);
    if (!classified) {
      int kind = rtsp_tunnel_classify(buf, fill);
      // Too few bytes to tell yet. They stay in the buffer and the next read adds to them.
      if (kind < 0) continue;
      classified = true;
      if (kind == 1) {
        rtsp_tunnel_run(conn, buf, fill);
        break;
      }
    }
    if (rtsp_take_units(conn, buf, &fill) < 0) break;
    // Going on would also call recv with no room left, and its result of 0 would be taken for a
    // closed peer.
    if (fill == sizeof(buf)) {
      // A full buffer that holds no complete unit can never become one.
      rtsp_send_error(conn, 400);
      break;
    }
  }
  // The order matters: the lingering needs the socket, the removal frees conn, and the live count
  // drops last, when this thread is done with both. Lingering is left out when the peer has closed
  // or the session is being destroyed.
  if (!peer_closed && conn->state.load() != RTSP_STATE_DESTROYING) linger_close(conn->sock.load());
  rtsp_connection_remove(conn);
  pidfile_remove(pidfile);
  server->live_connections.fetch_sub(1);
  return nullptr;
}

}  // namespace

// The number is set before the thread starts because the thread builds its pid file name from it.
// After 0 the detached thread owns conn and may free it at any time, so the caller must not use
// it. After -1 no thread ran, and conn and the live count are still the caller's to clean up.
int rtsp_connection_start(RtspConnection* conn) {
  conn->pidfile_number = g_pidNumber.fetch_add(1);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(&conn->thread, &attr, connection_thread, conn);
  pthread_attr_destroy(&attr);
  return rc == 0 ? 0 : -1;
}
