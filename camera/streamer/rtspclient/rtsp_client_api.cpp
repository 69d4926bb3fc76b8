// RTSP client operations: handles, connect, the six methods and their state
// rules, connect-and-play, destroy.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "rtsp_client_internal.h"

namespace {

// Runs the RTSP dialogue of a client and owns the process-wide list of clients, which this lock
// guards together with the port counter. A method call looks up the handle, checks the client
// state, builds and sends a request, and lets acquire_response judge the reply before any state
// moves. SETUP gives a UDP stream its socket, and PLAY starts the receive threads, one per UDP
// stream or a single one for interleaved data. From then on an interleaved client's replies arrive
// through that thread. TEARDOWN and destroy both end the threads through stop_threads.
pthread_mutex_t g_listLock = PTHREAD_MUTEX_INITIALIZER;
RtspClient* g_clients = nullptr;
uint16_t g_portCounter = 2000;  // automatic UDP client ports, under the list lock

constexpr int kConnectTimeoutMs = 10000;
// Automatic client ports tried before SETUP gives up (the whole range).
constexpr int kPortAttempts = (59999 - 2000) / 2 + 1;

// Indexed by the RTSP_METHOD_ value, as are the text tables further down, so their order has to
// follow those constants, with TEARDOWN before PAUSE.
const char* const kMethodText[] = {"OPTIONS", "DESCRIBE", "SETUP", "PLAY", "TEARDOWN", "PAUSE"};

void fail(const char* fn, const char* msg) { CLIENT_EXIT(fn, "%s", msg); }

int copy_response(const ReceiveBuffer* rb, char* buf, int* size) {
  // A caller that passes no size does not want the response, which counts as success. With a size
  // but no buffer only the length is reported, and the size passed in must still be large enough.
  if (!size) return 0;
  // On a buffer that is too small the needed length is stored in size, so the caller can tell how
  // much room the response takes.
  if (!rb || rb->length > *size) {
    *size = rb ? rb->length : 0;
    ClientLogError("Small Buffer received from Application for Response\n");
    return RTSPC_ERR_SMALL_BUFFER;
  }
  if (buf) std::memcpy(buf, rb->data, static_cast<size_t>(rb->length));
  *size = rb->length;
  return 0;
}

// Text before the first ';' with spaces trimmed.
std::string session_part(const char* v) {
  // A value such as "12345678;timeout=60" becomes "12345678", which makes ids comparable whatever
  // parameters the server adds.
  std::string s(v);
  size_t semi = s.find(';');
  if (semi != std::string::npos) s.resize(semi);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t b = s.find_first_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b);
}

// Per-call request/response owner: every way out frees both.
struct CallScope {
  RtspClient* c;
  ReceiveBuffer* rb = nullptr;
  explicit CallScope(RtspClient* client) : c(client) {}
  // The pointers in the client are cleared after freeing because RTSPClientDestroy frees them too.
  // A return that calls copy_response is evaluated before this destructor runs, so the receive
  // buffer is still there to copy from.
  ~CallScope() {
    rtspc_message_free(c->request);
    c->request = nullptr;
    rtspc_message_free(c->response);
    c->response = nullptr;
    rtspc_receive_buffer_free(rb);
  }
};

// Reads and checks the response of the request just sent. 0 for 200, 1 for a
// status that ends the call with success and no state change, else a code.
int acquire_response(RtspClient* c, int method, ReceiveBuffer** out, int take_rest) {
  if (c->data_proto == RTSPC_DATA_INTERLEAVED && c->interleaved_started) {
    // The receive thread owns the connection from the first PLAY on (also
    // after an OPTIONS moved the state back) and hands the response over.
    int waited = 0;
    ReceiveBuffer* rb = nullptr;
    // The exchange takes the buffer and empties the slot in one step, so a response has exactly
    // one owner. From here the caller's CallScope frees it.
    while (!(rb = c->pending.exchange(nullptr))) {
      // Time is counted in sleeps of 200 ms, so the limit is checked in steps of that size.
      if (waited >= rtspc_response_timeout_ms()) {
        fail("ClientReadMessage", "No RTSP response received from server");
        return RTSPC_ERR_TIMEOUT;
      }
      ClientSleepMs(200);
      waited += 200;
    }
    *out = rb;
  } else {
    int rc = ClientReadMessage(c, out, take_rest);
    if (rc != 0) return rc;
  }
  c->response = rtspc_message_new();
  if (!c->response) return RTSPC_ERR_MEMORY;
  if (ClientParseMessage(*out, c->response) != 0) {
    fail("ClientParseMessage", "Problem in parsing Response Message received from server");
    return RTSPC_ERR_PARSE;
  }
  if (method == RTSP_METHOD_PLAY || method == RTSP_METHOD_PAUSE || method == RTSP_METHOD_TEARDOWN) {
    // A reply without a Session header is accepted. When there is one, only the part before the
    // first ';' has to equal the id kept from SETUP.
    const char* session = GetResponseHeader(c->response, "Session");
    if (session && session_part(session) != c->session_id) {
      fail(kMethodText[method], "Invalid Session Id received from server");
      return RTSPC_ERR_SESSION;
    }
  }
  int status = c->response->method_or_status;
  // Only 200 lets the caller change state. Other codes below 300 return 1, upon which the callers
  // report success but leave the state, the response buffer and its size as they were.
  if (status == 200) return 0;
  if (status >= 500) {
    fail(kMethodText[method], "Server Error Received from Server");
    return RTSPC_ERR_SERVER;
  }
  if (status >= 400) {
    fail(kMethodText[method], "Client Error Received from Server");
    return RTSPC_ERR_CLIENT;
  }
  if (status >= 300) {
    fail(kMethodText[method], "Redirectional Error Received from Server");
    return RTSPC_ERR_REDIRECT;
  }
  return 1;
}

// Common checks of a method call: handle, connection, header list.
RtspClient* begin_call(RTSPClientHandle h, const char* fn, RTSPHeaderListHandle list, int method, int* rc) {
  RtspClient* c = ValidateClientHandle(h);
  if (!c || list < 0) {
    // A null client also results from a handle that is not in the list, so the text tells a bad
    // argument from an unknown handle; the return code is the same for both.
    fail(fn, h <= 0 || list < 0 ? "Invalid input argument" : "Invalid client handle");
    *rc = RTSPC_ERR_ARGUMENT;
    return nullptr;
  }
  if (!c->connected.load()) {
    fail(fn, "Client is created but is not connected to server");
    *rc = RTSPC_ERR_NOT_CONNECTED;
    return nullptr;
  }
  static const char* const kListText[] = {
      "HeaderList of Options method is not valid",  "HeaderList of Describe method is not valid",
      "HeaderList of Setup method is not valid",    "HeaderList of Play method is not valid",
      "HeaderList of TearDown method is not valid", "HeaderList of Pause method is not valid"};
  // A list of 0 means that the caller adds no headers, so there is nothing to validate.
  if (list && ValidateHeaderList(list, method) != 0) {
    fail(fn, kListText[method]);
    *rc = RTSPC_ERR_HEADERLIST;
    return nullptr;
  }
  *rc = 0;
  return c;
}

// Only builds c->request; sending is left to send_request. RTSPClientSendSetupRequest relies on
// this split to add its Transport header in between. The index counts streams from 0, and -1
// stands for the whole session.
int generate_and_send(RtspClient* c, int method, RTSPHeaderListHandle list, int stream_index, const char* fn) {
  // The empty entry is TEARDOWN, whose failure is returned without a log line.
  static const char* const kGenText[] = {"Request Message for OPTIONS not generated",
                                         "Request Message for DESCRIBE not generated",
                                         "Request Message for SETUP not generated",
                                         "Request Message for PLAY not generated",
                                         nullptr,
                                         "Request Message for PAUSE not generated"};
  if (GenerateRequestMessage(c, method, list, stream_index) != 0) {
    if (kGenText[method]) fail(fn, kGenText[method]);
    return RTSPC_ERR_GENERATE;
  }
  return 0;
}

int send_request(RtspClient* c, const char* fn) {
  if (SendRequestMessage(c) != 0) {
    fail(fn, "Problem in Sending request to Server");
    return RTSPC_ERR_SEND;
  }
  return 0;
}

// Ends the receive threads of a client and closes its media sockets. The RTSP
// socket is shut down (it wakes an interleaved thread) and closed after the
// join.
void stop_threads(RtspClient* c) {
  // Works in three passes: shut down all sockets to wake blocked threads, join the threads, then
  // close. Closing before the join could let the system give the same descriptor number to another
  // socket while a thread still reads from it.
  int sock = c->sock.load();
  if (sock >= 0) shutdown(sock, SHUT_RDWR);
  for (RtspClientStream* s = c->streams; s; s = s->next) {
    int fd = s->udp_sock.load();
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
  }
  for (RtspClientStream* s = c->streams; s; s = s->next) {
    if (s->thread_started) {
      ClientThreadJoin(s->thread);
      s->thread_started = false;
    }
  }
  if (c->interleaved_started) {
    ClientThreadJoin(c->interleaved_thread);
    c->interleaved_started = false;
  }
  for (RtspClientStream* s = c->streams; s; s = s->next) {
    int fd = s->udp_sock.exchange(-1);
    if (fd >= 0) close(fd);
  }
  sock = c->sock.exchange(-1);
  if (sock >= 0) close(sock);
  // Done after the join, when the interleaved thread can no longer leave a response here.
  // Resetting the read positions lets a later connect start with an empty receive buffer.
  rtspc_receive_buffer_free(c->pending.exchange(nullptr));
  c->rx_start = c->rx_end = 0;
}

int connect_with_timeout(int fd, const sockaddr_in& addr) {
  int flags = fcntl(fd, F_GETFL, 0);
  // A blocking connect would wait for the system's own timeout. In non-blocking mode the attempt
  // continues in the background and poll limits the wait to 10 seconds.
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd pfd{fd, POLLOUT, 0};
    int pr;
    do {
      // An interrupted poll is started again with the full timeout, so signals can stretch the
      // total wait.
      pr = poll(&pfd, 1, kConnectTimeoutMs);
    } while (pr < 0 && errno == EINTR);
    int err = 0;
    socklen_t len = sizeof(err);
    // The socket also becomes writable when the connection failed, so SO_ERROR decides. On a
    // timeout pr is 0 and rc keeps the failure of connect.
    if (pr == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) rc = 0;
  }
  // The original mode is restored on success and failure alike, since the socket is used
  // afterwards with its normal blocking behaviour.
  fcntl(fd, F_SETFL, flags);
  return rc;
}

// Binds a UDP socket to a port on any address; 0 or -1.
int bind_port(int fd, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
}

// Multicast answer of a SETUP: joins the group on a new socket.
int setup_multicast(RtspClient* c, RtspClientStream* s, const char* transport) {
  const char* dest = std::strstr(transport, "destination");
  const char* eq = dest ? std::strchr(dest, '=') : nullptr;
  if (!eq) {
    fail("RTSPClientSendSetupRequest", "Destination address is null in response");
    return RTSPC_ERR_MULTICAST;
  }
  const char* a = eq + 1;
  // For "destination=G;port=5000-5001" the group is the text up to the ';'. At most 32 characters
  // are accepted, which fills group[33] together with its terminator.
  size_t n = std::strcspn(a, ";\r\n");
  if (n >= 33) {
    fail("RTSPClientSendSetupRequest", "Multicast IP address is too long");
    return RTSPC_ERR_PARSE;
  }
  char group[33] = {};
  std::memcpy(group, a, n);
  // The search starts at the address, so the port field has to come after destination. atoi stops
  // at the dash, and "5000-5001" gives 5000.
  const char* port = std::strstr(a, ";port=");
  int p = port ? std::atoi(port + 6) : 0;
  if (p <= 0 || p > 65535) {
    fail("RTSPClientSendSetupRequest", "Multicast port is invalid in response");
    return RTSPC_ERR_MULTICAST;
  }
  in_addr group_addr{};
  if (inet_pton(AF_INET, group, &group_addr) != 1) {
    fail("RTSPClientSendSetupRequest", "Unable to add membership");
    return RTSPC_ERR_MULTICAST;
  }
  // The caller has already stored the unicast socket in the stream; it is replaced here. The
  // checks above run first, so a malformed answer leaves it for the caller's drop_socket to close.
  int old = s->udp_sock.exchange(-1);
  if (old >= 0) close(old);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    fail("RTSPClientSendSetupRequest", "RTSP Client socket creation failed");
    return RTSPC_ERR_MULTICAST;
  }
  int one = 1;
  // Has to be set before bind: several receivers on one host may want the same multicast port.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (bind_port(fd, static_cast<uint16_t>(p)) != 0) {
    close(fd);
    fail("RTSPClientSendSetupRequest", "Can not bind to multicast port");
    return RTSPC_ERR_MULTICAST;
  }
  ip_mreq mreq{};
  mreq.imr_multiaddr = group_addr;
  mreq.imr_interface.s_addr = htonl(INADDR_ANY);
  if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) != 0) {
    close(fd);
    fail("RTSPClientSendSetupRequest", "Unable to add membership");
    return RTSPC_ERR_MULTICAST;
  }
  int rcv = 1048576;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof(rcv));
  std::snprintf(c->mcast_group, sizeof(c->mcast_group), "%s", group);
  c->mcast_port = static_cast<uint16_t>(p);
  s->client_rtp_port = static_cast<uint16_t>(p);
  // Stored last, when the socket is bound and has joined the group. The error paths above close fd
  // themselves and never leave a half-prepared socket in the stream.
  s->udp_sock.store(fd);
  return 0;
}

// True while a receive thread of the client runs on its streams.
bool receiving(const RtspClient* c) {
  if (c->interleaved_started) return true;
  for (const RtspClientStream* s = c->streams; s; s = s->next)
    if (s->thread_started) return true;
  return false;
}

int start_stream_thread(RtspClientStream* s) {
  if (ClientThreadCreate(&s->thread, RTPDataReceiveThread, s) != 0) return -1;
  // Set only after the thread exists, because stop_threads joins each stream with this flag.
  s->thread_started = true;
  return 0;
}

}  // namespace

// ---- list ------------------------------------------------------------------

int rtspc_list_lock() { return pthread_mutex_lock(&g_listLock) == 0 ? 0 : RTSPC_ERR_LOCK_TAKE; }
int rtspc_list_unlock() { return pthread_mutex_unlock(&g_listLock) == 0 ? 0 : RTSPC_ERR_LOCK_RELEASE; }

// SETUP adds 2 before it tries a port, so after setting 5000 the first automatic port tried is
// 5002.
void rtspc_set_port_counter(uint16_t port) {
  rtspc_list_lock();
  g_portCounter = port;
  rtspc_list_unlock();
}

uint16_t rtspc_port_counter() {
  rtspc_list_lock();
  uint16_t p = g_portCounter;
  rtspc_list_unlock();
  return p;
}

RtspClient* ValidateClientHandle(RTSPClientHandle h) {
  // Failed creates return negative codes, so passing such a result on as a handle ends here.
  if (h <= 0) return nullptr;
  if (rtspc_list_lock() != 0) return nullptr;
  RtspClient* found = nullptr;
  // The handle is only compared with the addresses in the list and not followed, so an unknown
  // value simply yields null. The lock covers the walk alone: RTSPClientDestroy must not run on
  // the same handle while a caller still uses the result.
  for (RtspClient* c = g_clients; c; c = c->next)
    if (reinterpret_cast<RTSPClientHandle>(c) == h) {
      found = c;
      break;
    }
  rtspc_list_unlock();
  return found;
}

// Stream numbers start at 1, in list order. Null is returned for 0, negative numbers and numbers
// past the end.
RtspClientStream* rtspc_stream(RtspClient* c, int number) {
  int i = 1;
  for (RtspClientStream* s = c->streams; s; s = s->next, ++i)
    if (i == number) return s;
  return nullptr;
}

RtspClientStream* rtspc_stream_by_codec(RtspClient* c, int codec_type) {
  // Returns the first match, so of two streams with the same codec type only the earlier one is
  // found this way.
  for (RtspClientStream* s = c->streams; s; s = s->next)
    if (s->info.codec_type == codec_type) return s;
  return nullptr;
}

// ---- operations --------------------------------------------------------------

RTSPClientHandle RTSPClientCreate() {
  auto* c = new (std::nothrow) RtspClient;
  if (!c) {
    fail("RTSPClientCreate", "Memory Allocation Failed");
    return RTSPC_ERR_MEMORY;
  }
  c->rx = static_cast<uint8_t*>(std::malloc(RTSPC_RESPONSE_BUFFER));
  if (!c->rx) {
    delete c;
    fail("RTSPClientCreate", "Memory Allocation Failed");
    return RTSPC_ERR_MEMORY;
  }
  if (rtspc_list_lock() != 0) {
    std::free(c->rx);
    delete c;
    return RTSPC_ERR_LOCK_TAKE;
  }
  // The record enters the list at the head and only after its receive buffer exists, so other
  // threads never find one without it.
  c->next = g_clients;
  if (g_clients) g_clients->prev = c;
  g_clients = c;
  if (rtspc_list_unlock() != 0) return RTSPC_ERR_LOCK_RELEASE;
  return reinterpret_cast<RTSPClientHandle>(c);
}

int RTSPClientConnect(RTSPClientHandle h, const char* address, uint16_t port, const char* session_name, int data_proto,
                      int reserved) {
  RtspClient* c = ValidateClientHandle(h);
  if (!c) {
    fail("RTSPClientConnect", h <= 0 ? "Invalid input argument" : "Invalid client handle");
    return RTSPC_ERR_ARGUMENT;
  }
  // A handle carries one connection at a time: a client that is connected, or still holds a
  // socket, is refused until RTSPClientSendTeardownRequest has cleared both.
  if (!address || !session_name || port == 0 || data_proto < 0 || data_proto > 1 || std::strlen(address) >= 32 ||
      std::strlen(session_name) > static_cast<size_t>(RTSPC_MAX_SESSION_NAME) || c->connected.load() ||
      c->sock.load() >= 0) {
    fail("RTSPClientConnect", "Invalid input argument");
    return RTSPC_ERR_ARGUMENT;
  }
  // Both ring sizes must be set before connecting; there is no fallback to a default here.
  if (c->video_ring_size.load() < 1 || c->audio_ring_size.load() < 1) {
    fail("RTSPClientConnect", "Please set Audio and Video buffer sizes");
    return RTSPC_ERR_ARGUMENT;
  }
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    fail("RTSPClientConnect", "RTSP Client socket creation failed");
    return RTSPC_ERR_SOCKET;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // inet_pton takes only a dotted IPv4 address, so a host name fails here and is reported as a
  // failed connect.
  if (inet_pton(AF_INET, address, &a.sin_addr) != 1 || connect_with_timeout(fd, a) != 0) {
    close(fd);
    fail("RTSPClientConnect", "RTSP Client connect failed");
    return RTSPC_ERR_CONNECT;
  }
  std::snprintf(c->session_name, sizeof(c->session_name), "%s", session_name);
  std::snprintf(c->server_address, sizeof(c->server_address), "%s", address);
  c->server_port = port;
  c->data_proto = data_proto;
  c->reserved = reserved;
  // Each connect puts the default back, so a size given to RTSPClientSetMTUSize lasts only when it
  // is set after connecting.
  c->mtu.store(RTSPC_DEFAULT_MTU);
  c->rx_start = c->rx_end = 0;
  // The socket is stored before connected is raised, because the other calls test connected and
  // then expect a usable socket.
  c->sock.store(fd);
  c->connected.store(1);
  return 0;
}

int RTSPClientSetMTUSize(RTSPClientHandle h, int size) {
  RtspClient* c = ValidateClientHandle(h);
  // Interleaved frames carry a 16-bit length.
  if (!c || size <= 100 || size > 65535) {
    fail("RTSPClientSetMTUSize", "Invalid input argument");
    return RTSPC_ERR_ARGUMENT;
  }
  c->mtu.store(size);
  return 0;
}

int RTSPClientSendOptionsRequest(RTSPClientHandle h, RTSPHeaderListHandle list, char* response, int* size) {
  const char* fn = "RTSPClientSendOptionsRequest";
  int rc = 0;
  RtspClient* c = begin_call(h, fn, list, RTSP_METHOD_OPTIONS, &rc);
  if (!c) return rc;
  CallScope scope(c);
  if ((rc = generate_and_send(c, RTSP_METHOD_OPTIONS, list, -1, fn)) != 0) return rc;
  if ((rc = send_request(c, fn)) != 0) return rc;
  rc = acquire_response(c, RTSP_METHOD_OPTIONS, &scope.rb, 0);
  if (rc < 0) return rc;
  if (rc == 1) return 0;
  // OPTIONS is allowed in any state and always moves to this one on a 200, even while streams
  // play. PAUSE and TEARDOWN then refuse because of the state, whereas RTSPClientDestroy still
  // works.
  c->state.store(CLIENT_OPTIONS_SENT_STATE);
  return copy_response(scope.rb, response, size);
}

int RTSPClientSendDescribeRequest(RTSPClientHandle h, RTSPHeaderListHandle list, char* response, int* size) {
  const char* fn = "RTSPClientSendDescribeRequest";
  int rc = 0;
  RtspClient* c = ValidateClientHandle(h);
  // An unknown or unconnected client passes this block silently, and begin_call then reports it.
  // For a connected one the state error comes before errors in the header list.
  if (c && c->connected.load()) {
    int st = c->state.load();
    if (st != CLIENT_INIT_STATE && st != CLIENT_OPTIONS_SENT_STATE) {
      fail(fn, "Client State is Not Valid for DESCRIBE Method.");
      return RTSPC_ERR_STATE;
    }
    // A new description replaces the streams; streams that receive (an
    // OPTIONS after PLAY moves the state back) stay until TEARDOWN or destroy.
    if (receiving(c)) {
      fail(fn, "Client State is Not Valid for DESCRIBE Method.");
      return RTSPC_ERR_STATE;
    }
  }
  c = begin_call(h, fn, list, RTSP_METHOD_DESCRIBE, &rc);
  if (!c) return rc;
  CallScope scope(c);
  if ((rc = generate_and_send(c, RTSP_METHOD_DESCRIBE, list, -1, fn)) != 0) return rc;
  if ((rc = send_request(c, fn)) != 0) return rc;
  rc = acquire_response(c, RTSP_METHOD_DESCRIBE, &scope.rb, 1);
  if (rc < 0) return rc;
  if (rc == 1) return 0;
  // Copied before the state moves, unlike in the other methods. A buffer that is too small
  // therefore leaves the state as it was, and DESCRIBE can be repeated with more room.
  if ((rc = copy_response(scope.rb, response, size)) != 0) return rc;
  c->state.store(CLIENT_DESCRIBE_SENT_STATE);
  const char* cl = GetResponseHeader(c->response, "Content-Length");
  // A missing header is accepted. Text that is not a number gives 0 with atoi and is refused like
  // a real zero.
  if (cl && std::atoi(cl) < 1) {
    fail(fn, "Problem in converting Ascii to Integer value of Content-Length invalid Content Length value");
    return RTSPC_ERR_NUMBER;
  }
  const char* text = reinterpret_cast<const char*>(scope.rb->data);
  const char* v = std::strstr(text, "v=0");
  // The description runs from "v=0" to the end of the received data: with 700 bytes and the match
  // at 200 it has 500. strstr relies on the buffer being zero-terminated.
  int length = v ? static_cast<int>(scope.rb->length - (v - text)) : 0;
  // A description over the limit is not cut but treated as empty, since half a description could
  // end in the middle of a line.
  if (length > RTSPC_MAX_SDP) length = 0;
  std::free(c->sdp);
  c->sdp = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (!c->sdp) return RTSPC_ERR_MEMORY;
  if (length) std::memcpy(c->sdp, v, static_cast<size_t>(length));
  c->sdp[length] = 0;
  c->sdp_length = length;
  if (ParseReceivedSDP(c) != 0) {
    fail(fn, "Problem occured while parsing SDP data");
    return RTSPC_ERR_PARSE;
  }
  return 0;
}

int RTSPClientGetStreamCount(RTSPClientHandle h) {
  RtspClient* c = ValidateClientHandle(h);
  if (!c) return RTSPC_ERR_ARGUMENT;
  if (!c->connected.load()) {
    fail("RTSPClientGetStreamCount", "Client is created but is not connected to server");
    return RTSPC_ERR_NOT_CONNECTED;
  }
  return c->stream_count;
}

int RTSPClientSendSetupRequest(RTSPClientHandle h, int stream, RTSPHeaderListHandle list, char* response, int* size) {
  const char* fn = "RTSPClientSendSetupRequest";
  RtspClient* c = ValidateClientHandle(h);
  if (c && c->connected.load()) {
    int st = c->state.load();
    // SETUP is sent once per stream, so it is also accepted after an earlier SETUP.
    if (st != CLIENT_DESCRIBE_SENT_STATE && st != CLIENT_SETUP_SENT_STATE) {
      fail(fn, "Client State is Not Valid for SETUP Method.");
      return RTSPC_ERR_STATE;
    }
    if (stream < 1 || stream > c->stream_count) {
      fail(fn, "Invalid Stream Number");
      return RTSPC_ERR_ARGUMENT;
    }
  }
  int rc = 0;
  c = begin_call(h, fn, list, RTSP_METHOD_SETUP, &rc);
  if (!c) return rc;
  RtspClientStream* s = rtspc_stream(c, stream);
  if (!s) {
    fail(fn, "Not able to get stream info from list for Stream Number");
    return RTSPC_ERR_ARGUMENT;
  }
  bool udp = c->data_proto == RTSPC_DATA_UDP;
  RTSPHeaderStruct* transport = list ? GetUserAddedHeaderValue(list, "Transport") : nullptr;
  long caller_port = 0;
  if (transport) {
    // On an interleaved client the caller's Transport value must name its channels; one without
    // them would ask for another kind of delivery.
    if (!udp && !std::strstr(transport->value, "interleaved=")) {
      fail(fn, "Transport header of HeaderList is not valid");
      return RTSPC_ERR_HEADERLIST;
    }
    if (const char* cp = std::strstr(transport->value, "client_port=")) {
      // Skips the 12 characters of "client_port="; strtol stops at the dash, so "5000-5001" gives
      // 5000.
      caller_port = std::strtol(cp + 12, nullptr, 10);
      if (caller_port <= 0 || caller_port > 65535) {
        fail(fn, "Problem in converting Ascii to Integer value of client_port");
        return RTSPC_ERR_NUMBER;
      }
    }
    // The Transport header is added separately further down, once the port is known. The mark is
    // set while the rest of the request is generated from the list.
    transport->used = 1;
  }
  // Each stream gets a pair of channels: stream 1 has 0 and 1, stream 2 has 2 and 3. The first of
  // the pair carries RTP.
  s->rtp_channel = 2 * (stream - 1);
  CallScope scope(c);
  if ((rc = generate_and_send(c, RTSP_METHOD_SETUP, list, stream - 1, fn)) != 0) {
    if (transport) transport->used = 0;
    return rc;
  }

  // Held from choosing the port until the header is written, because all clients of the process
  // share g_portCounter.
  if (rtspc_list_lock() != 0) return RTSPC_ERR_LOCK_TAKE;
  int fd = -1;
  int bound = 0;
  if (udp) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
      rtspc_list_unlock();
      fail(fn, "RTSP Client socket creation failed");
      return RTSPC_ERR_SOCKET;
    }
    if (caller_port) {
      // The caller's port also becomes the new starting point, so after 5000 for the first stream
      // an automatic choice for the next one begins at 5002.
      g_portCounter = static_cast<uint16_t>(caller_port);
      if (bind_port(fd, g_portCounter) != 0) {
        close(fd);
        rtspc_list_unlock();
        fail(fn, "Can not bind to the user given client port of Transport header");
        return RTSPC_ERR_HEADERLIST;
      }
      bound = g_portCounter;
    } else {
      // The counter moves before each try and returns to 2000 above 59999: from 59998 it steps to
      // 60000 and so to 2000. The limit is (59999 - 2000) / 2 + 1 = 29000 tries, one for each even
      // port of the range.
      for (int i = 0; i < kPortAttempts && !bound; ++i) {
        g_portCounter = static_cast<uint16_t>(g_portCounter + 2);
        if (g_portCounter > 59999) g_portCounter = 2000;
        if (bind_port(fd, g_portCounter) == 0) bound = g_portCounter;
      }
      if (!bound) {
        close(fd);
        rtspc_list_unlock();
        fail(fn, "No free UDP client port");
        return RTSPC_ERR_SOCKET;
      }
    }
    ClientLogInfo("Using Client Port %d \n", bound);
    int rcv = 1048576;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof(rcv)) != 0)
      ClientLogError(" %s : Failed to set SO_RCVBUF of UDP socket \n", fn);
  }
  char tbuf[96];
  // Without a caller's header the text is built here, for example
  // "RTP/AVP/UDP;unicast;client_port=2002-2003". Only the first port of the pair is bound to the
  // socket.
  const char* tvalue = transport ? transport->value : tbuf;
  if (!transport) {
    if (udp)
      std::snprintf(tbuf, sizeof(tbuf), "RTP/AVP/%s%sclient_port=%d-%d", "UDP;", "unicast;", bound, bound + 1);
    else
      std::snprintf(tbuf, sizeof(tbuf), "RTP/AVP/%s%sinterleaved=%d-%d", "TCP;", "unicast;", s->rtp_channel,
                    s->rtp_channel + 1);
  }
  AddRequestHeader(c->request, "Transport", tvalue);
  if (transport) transport->used = 0;
  rtspc_list_unlock();

  // Closes the new socket wherever it is at that moment, in fd or already in the stream, and also
  // one left from an earlier SETUP. Both places are set to -1, so nothing is closed twice.
  auto drop_socket = [&]() {
    if (fd >= 0) close(fd);
    fd = -1;
    int old = s->udp_sock.exchange(-1);
    if (old >= 0) close(old);
    s->client_rtp_port = 0;
  };
  if ((rc = send_request(c, fn)) != 0) {
    drop_socket();
    return rc;
  }
  rc = acquire_response(c, RTSP_METHOD_SETUP, &scope.rb, 0);
  // A status that is neither 200 nor an error also comes here: the socket is dropped and the call
  // returns 0, but the stream has not been set up.
  if (rc != 0) {
    drop_socket();
    return rc < 0 ? rc : 0;
  }
  c->state.store(CLIENT_SETUP_SENT_STATE);
  if (fd >= 0) {
    // Ownership passes to the stream, and a socket from an earlier SETUP of the same stream is
    // closed. fd is cleared so that drop_socket reaches the descriptor through the stream only.
    int old = s->udp_sock.exchange(fd);
    if (old >= 0) close(old);
    s->client_rtp_port = static_cast<uint16_t>(bound);
    fd = -1;
  }
  if (const char* session = GetResponseHeader(c->response, "Session")) {
    // The limit of 32 characters applies to the whole header value, parameters included, before
    // session_part cuts it down. Without a Session header the id from an earlier SETUP stays.
    if (std::strlen(session) >= 33) {
      fail(fn, "Too long SessionID received");
      drop_socket();
      return RTSPC_ERR_PARSE;
    }
    std::snprintf(c->session_id, sizeof(c->session_id), "%s", session_part(session).c_str());
  }
  if (const char* t = GetResponseHeader(c->response, "Transport")) {
    if (std::strstr(t, "multicast") && std::strstr(t, "destination")) {
      if ((rc = setup_multicast(c, s, t)) != 0) {
        drop_socket();
        return rc;
      }
    }
    if (const char* sp = std::strstr(t, "server_port")) {
      const char* eq = std::strchr(sp, '=');
      const char* dash = eq ? std::strchr(eq, '-') : nullptr;
      // The dash only counts inside the server_port field; one in a later field of the header must
      // not be taken for a port range.
      size_t field = eq ? std::strcspn(eq, ";") : 0;
      long port = 0;
      // A range is read from its second number: "6970-6971" gives 6971 - 1 = 6970. Without an '='
      // port stays 0 and is refused below.
      if (dash && static_cast<size_t>(dash - eq) < field)
        port = std::strtol(dash + 1, nullptr, 10) - 1;
      else if (eq)
        port = std::strtol(eq + 1, nullptr, 10);  // a single port is the RTP port
      if (port <= 0 || port > 65535) {
        fail(fn, "Problem in converting Ascii to Integer value of server_port");
        drop_socket();
        return RTSPC_ERR_NUMBER;
      }
      s->server_rtp_port = static_cast<uint16_t>(port);
    }
  }
  return copy_response(scope.rb, response, size);
}

int RTSPClientSendPlayRequest(RTSPClientHandle h, int stream, RTSPHeaderListHandle list, char* response, int* size) {
  const char* fn = "RTSPClientSendPlayRequest";
  RtspClient* c = ValidateClientHandle(h);
  if (c && c->connected.load()) {
    int st = c->state.load();
    if (st != CLIENT_SETUP_SENT_STATE && st != CLIENT_PLAY_STATE && st != CLIENT_PAUSE_STATE) {
      fail(fn, "Client State is Not Valid for PLAY Method.");
      return RTSPC_ERR_STATE;
    }
    // Stream 0 means all streams, here and in PAUSE. It becomes index -1 in the request.
    if (stream < 0 || stream > c->stream_count) {
      fail(fn, "Invalid Stream Number");
      return RTSPC_ERR_ARGUMENT;
    }
  }
  int rc = 0;
  c = begin_call(h, fn, list, RTSP_METHOD_PLAY, &rc);
  if (!c) return rc;
  CallScope scope(c);
  if ((rc = generate_and_send(c, RTSP_METHOD_PLAY, list, stream - 1, fn)) != 0) return rc;
  if ((rc = send_request(c, fn)) != 0) return rc;
  rc = acquire_response(c, RTSP_METHOD_PLAY, &scope.rb, 0);
  if (rc < 0) return rc;
  if (rc == 1) return 0;
  int i = 1;
  for (RtspClientStream* s = c->streams; s; s = s->next, ++i) {
    if (stream != 0 && i != stream) continue;
    int st = s->state.load();
    // A UDP stream gets its thread on its first PLAY only. A paused stream still has one, so
    // resuming just changes its state; a stream without a socket was never set up and is passed
    // over.
    if (c->data_proto == RTSPC_DATA_UDP && st != RTSPC_STREAM_PLAYING && st != RTSPC_STREAM_PAUSED &&
        s->udp_sock.load() >= 0 && !s->thread_started) {
      if (start_stream_thread(s) != 0) {
        fail(fn, "Can not create RTP receive thread");
        return RTSPC_ERR_MEMORY;
      }
    }
  }
  // One thread serves all interleaved streams and receives the first of them as its argument. It
  // starts after the reply to this PLAY was read directly, so two readers never share the
  // connection; later replies come through c->pending.
  if (c->data_proto == RTSPC_DATA_INTERLEAVED && !c->interleaved_started && c->streams) {
    if (ClientThreadCreate(&c->interleaved_thread, RTPDataReceiveThread, c->streams) != 0) {
      fail(fn, "Can not create RTP receive thread");
      return RTSPC_ERR_MEMORY;
    }
    c->interleaved_started = true;
  }
  c->state.store(CLIENT_PLAY_STATE);
  i = 1;
  for (RtspClientStream* s = c->streams; s; s = s->next, ++i)
    if (stream == 0 || i == stream) s->state.store(RTSPC_STREAM_PLAYING);
  return copy_response(scope.rb, response, size);
}

int RTSPClientSendPauseRequest(RTSPClientHandle h, int stream, RTSPHeaderListHandle list, char* response, int* size) {
  const char* fn = "RTSPClientSendPauseRequest";
  RtspClient* c = ValidateClientHandle(h);
  if (c && c->connected.load()) {
    if (c->state.load() != CLIENT_PLAY_STATE) {
      fail(fn, "Client State is Not Valid for PAUSE Method.");
      return RTSPC_ERR_STATE;
    }
    if (stream < 0 || stream > c->stream_count) {
      fail(fn, "Invalid Stream Number");
      return RTSPC_ERR_ARGUMENT;
    }
  }
  int rc = 0;
  c = begin_call(h, fn, list, RTSP_METHOD_PAUSE, &rc);
  if (!c) return rc;
  CallScope scope(c);
  if ((rc = generate_and_send(c, RTSP_METHOD_PAUSE, list, stream - 1, fn)) != 0) return rc;
  if ((rc = send_request(c, fn)) != 0) return rc;
  rc = acquire_response(c, RTSP_METHOD_PAUSE, &scope.rb, 0);
  if (rc < 0) return rc;
  if (rc == 1) return 0;
  int i = 1;
  bool playing = false;
  for (RtspClientStream* s = c->streams; s; s = s->next, ++i) {
    if (stream == 0 || i == stream) s->state.store(RTSPC_STREAM_PAUSED);
    if (s->state.load() == RTSPC_STREAM_PLAYING) playing = true;
  }
  // The client as a whole pauses only when none of its streams plays. With two playing, pausing
  // stream 1 leaves the client in the play state, and pausing stream 2 then moves it.
  if (stream == 0 || !playing) c->state.store(CLIENT_PAUSE_STATE);
  return copy_response(scope.rb, response, size);
}

int RTSPClientSendTeardownRequest(RTSPClientHandle h, RTSPHeaderListHandle list, char* response, int* size) {
  const char* fn = "RTSPClientSendTeardownRequest";
  RtspClient* c = ValidateClientHandle(h);
  if (c && c->connected.load()) {
    int st = c->state.load();
    if (st != CLIENT_PLAY_STATE && st != CLIENT_PAUSE_STATE) {
      fail(fn, "Client State is Not Valid for TEARDOWN Method.");
      return RTSPC_ERR_STATE;
    }
  }
  int rc = 0;
  c = begin_call(h, fn, list, RTSP_METHOD_TEARDOWN, &rc);
  if (!c) return rc;
  CallScope scope(c);
  if ((rc = generate_and_send(c, RTSP_METHOD_TEARDOWN, list, -1, fn)) != 0) return rc;
  if ((rc = send_request(c, fn)) != 0) return rc;
  rc = acquire_response(c, RTSP_METHOD_TEARDOWN, &scope.rb, 0);
  if (rc < 0) return rc;
  if (rc == 1) return 0;
  // Happens only on a 200; other replies leave the session and its threads running. The count
  // drops to 0 while the stream records stay in the list for a later DESCRIBE or destroy to deal
  // with.
  c->state.store(CLIENT_INIT_STATE);
  c->stream_count = 0;
  c->connected.store(0);
  // Closes the RTSP socket too, so the handle can be connected again. The response survives this
  // because scope.rb already belongs to the call.
  stop_threads(c);
  return copy_response(scope.rb, response, size);
}

int RTSPClientGetSSRC(RTSPClientHandle h, int stream, uint32_t* ssrc) {
  RtspClient* c = ValidateClientHandle(h);
  if (!c || !ssrc) return RTSPC_ERR_ARGUMENT;
  if (!c->connected.load()) return RTSPC_ERR_NOT_CONNECTED;
  // Single streams only: 0 does not mean all here and gives -1, like any other number outside the
  // range.
  RtspClientStream* s = stream >= 1 && stream <= c->stream_count ? rtspc_stream(c, stream) : nullptr;
  if (!s) return -1;
  *ssrc = s->ssrc.load();
  return 0;
}

int RTSPClientConnectAndPlay(RTSPClientHandle h, const char* address, uint16_t port, const char* session_name,
                             int data_proto, RTSPHeaderListHandle options_list, RTSPHeaderListHandle describe_list,
                             RTSPHeaderListHandle setup_list, RTSPHeaderListHandle play_list, int reserved,
                             char* response, int* size) {
  const char* fn = "RTSPClientConnectAndPlay";
  if (!ValidateClientHandle(h) || !address || !session_name || port == 0 || data_proto < 0 || data_proto > 1 ||
      options_list < 0 || describe_list < 0 || setup_list < 0 || play_list < 0) {
    fail(fn, "Invalid input argument");
    return RTSPC_ERR_ARGUMENT;
  }
  // size is both the capacity going in and the length coming out. With 4096 given and an OPTIONS
  // reply of 180 bytes, the DESCRIBE reply would be refused as larger than 180 if the value were
  // not put back before each step.
  int input = size ? *size : 0;
  auto reset = [&]() {
    if (size) *size = input;
  };
  // The detailed code of a failed step is replaced by one of two general ones. Nothing is undone
  // either: the connection and finished SETUPs remain until the caller destroys the client.
  if (RTSPClientConnect(h, address, port, session_name, data_proto, reserved) != 0) return RTSPC_ERR_NOT_CONNECTED;
  reset();
  if (RTSPClientSendOptionsRequest(h, options_list, response, size) != 0) return RTSPC_ERR_SEND;
  reset();
  if (RTSPClientSendDescribeRequest(h, describe_list, response, size) != 0) return RTSPC_ERR_SEND;
  int count = RTSPClientGetStreamCount(h);
  for (int i = 1; i <= count; ++i) {
    reset();
    // The caller's SETUP headers go with stream 1 only. The other streams get an automatic
    // Transport header, because a port or channel pair can serve just one stream.
    if (RTSPClientSendSetupRequest(h, i, i == 1 ? setup_list : 0, response, size) != 0) return RTSPC_ERR_SEND;
  }
  reset();
  if (RTSPClientSendPlayRequest(h, 0, play_list, response, size) != 0) return RTSPC_ERR_SEND;
  return 0;
}

int RTSPClientDestroy(RTSPClientHandle h) {
  if (h <= 0) {
    fail("RTSPClientDestroy", "Invalid input argument");
    return RTSPC_ERR_ARGUMENT;
  }
  RtspClient* c = ValidateClientHandle(h);
  if (!c) {
    fail("RTSPClientDestroy", "Invalid client handle");
    return RTSPC_ERR_UNKNOWN_HANDLE;
  }
  c->destroying.store(1);
  // The threads must have ended before the streams are freed, as they work on those records. No
  // TEARDOWN is sent; a caller that wants the server told has to send it first.
  stop_threads(c);
  c->connected.store(0);
  RtspClientStream* s = c->streams;
  while (s) {
    RtspClientStream* n = s->next;
    rtspc_stream_free(s);
    s = n;
  }
  c->streams = nullptr;
  rtspc_free_fields(c->session_fields);
  std::free(c->sdp);
  rtspc_message_free(c->request);
  rtspc_message_free(c->response);
  if (rtspc_list_lock() != 0) return RTSPC_ERR_LOCK_TAKE;
  // Both neighbours are linked past the record, and the head moves on if it was the first. From
  // then on the handle is no longer found, and using it again gives an error.
  if (c->prev) c->prev->next = c->next;
  if (c->next) c->next->prev = c->prev;
  if (g_clients == c) g_clients = c->next;
  rtspc_list_unlock();
  std::free(c->rx);
  delete c;
  return 0;
}
