// RTSP client messages: request generation and sending, response reading and
// parsing.
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rtsp_client_internal.h"

namespace {

// Builds RTSP requests, sends them over the client's TCP socket, and reads and parses the answers.
// GenerateRequestMessage fills c->request and SendRequestMessage turns that into text, so it must
// run second. Incoming bytes pass through one buffer, c->rx, whose unread part lies between
// rx_start and rx_end: rx_fill appends to it, while rtspc_read_response, rtspc_read_exact and
// rtspc_peek serve from it, so bytes that arrive behind a response stay for the next reader.
// ClientReadMessage hands out one whole response as a ReceiveBuffer, which ClientParseMessage
// splits into status and headers. The names below are indexed by the RTSP_METHOD_ values, so both
// orders must agree.
constexpr const char* kMethodNames[] = {"OPTIONS", "DESCRIBE", "SETUP", "PLAY", "TEARDOWN", "PAUSE"};

std::atomic<int> g_responseTimeoutMs{25000};

// Copies n bytes and adds a terminator. An empty range gives an empty string, so null means only
// that memory ran out.
char* dup_range(const char* s, size_t n) {
  auto* p = static_cast<char*>(std::malloc(n + 1));
  if (!p) return nullptr;
  std::memcpy(p, s, n);
  p[n] = 0;
  return p;
}

// Caller header of a name that is not used yet; marks it used.
const char* take_caller(RTSPHeaderListHandle list, const char* name) {
  // The used mark keeps a header from being sent twice: GenerateRequestMessage places it here in a
  // fixed position, and its closing loop over the list then passes it by.
  if (!list) return nullptr;
  RTSPHeaderStruct* n = GetUserAddedHeaderValue(list, name);
  if (!n || n->used) return nullptr;
  n->used = 1;
  return n->value;
}

// Offset just past the empty line that ends a message head, or 0.
uint32_t head_end(const uint8_t* p, uint32_t n) {
  // Bounding i + 1 rather than n - 1 keeps an empty buffer from wrapping the unsigned count. For
  // "RTSP/1.0 200 OK\r\n\r\n" the match is at i = 15 and the result is 19, the offset of the first
  // body byte.
  for (uint32_t i = 0; i + 1 < n; ++i) {
    if (p[i] == '\n' && p[i + 1] == '\n') return i + 2;
    if (i + 3 < n && p[i] == '\r' && p[i + 1] == '\n' && p[i + 2] == '\r' && p[i + 3] == '\n') return i + 4;
  }
  return 0;
}

// Content-Length of a head: the value, -1 when absent, -2 when not a number.
long head_content_length(const uint8_t* p, uint32_t n) {
  static const char kName[] = "content-length";
  constexpr uint32_t kLen = sizeof(kName) - 1;
  uint32_t i = 0;
  while (i < n) {
    uint32_t line = i;
    while (i < n && p[i] != '\n') ++i;
    uint32_t line_end = i;
    ++i;
    // The name is compared without regard to case, and the line must be longer than the name so
    // that a colon can follow. A longer name such as "Content-LengthX" fails the colon test below
    // and the search goes on with the next line.
    if (line_end - line > kLen && strncasecmp(reinterpret_cast<const char*>(p + line), kName, kLen) == 0) {
      uint32_t j = line + kLen;
      while (j < line_end && (p[j] == ' ' || p[j] == '\t')) ++j;
      if (j >= line_end || p[j] != ':') continue;
      ++j;
      while (j < line_end && (p[j] == ' ' || p[j] == '\t')) ++j;
      long v = 0;
      uint32_t start = j;
      while (j < line_end && p[j] >= '0' && p[j] <= '9') {
        v = v * 10 + (p[j] - '0');
        // Stopping at the first value above the buffer size keeps v from overflowing on a long run
        // of digits. The result, one more than the buffer, makes rtspc_read_response refuse the
        // message.
        if (v > RTSPC_RESPONSE_BUFFER) return RTSPC_RESPONSE_BUFFER + 1L;
        ++j;
      }
      // "Content-Length: 460" followed by \r gives 460, since the carriage return ends the digits.
      // With no digit after the colon j has not moved and the result is -2.
      return j == start ? -2 : v;
    }
  }
  return -1;
}

// Reads more bytes of the connection into the client's buffer. >0 bytes read,
// 0 peer closed, -1 error, -2 time-out, -3 buffer full.
int rx_fill(RtspClient* c, int timeout_ms) {
  // Moves the unread bytes to the front so that the whole tail is free for recv. This makes
  // pointers into c->rx stale, so callers work out theirs again after a fill.
  if (c->rx_start > 0) {
    std::memmove(c->rx, c->rx + c->rx_start, c->rx_end - c->rx_start);
    c->rx_end -= c->rx_start;
    c->rx_start = 0;
  }
  if (c->rx_end >= static_cast<uint32_t>(RTSPC_RESPONSE_BUFFER)) return -3;
  int fd = c->sock.load();
  if (fd < 0) return -1;
  // A negative time-out skips poll, and the wait is then whatever recv itself does on this socket.
  if (timeout_ms >= 0) {
    pollfd pfd{fd, POLLIN, 0};
    int pr;
    do {
      pr = poll(&pfd, 1, timeout_ms);
    } while (pr < 0 && errno == EINTR);
    if (pr == 0) return -2;
    if (pr < 0) return -1;
  }
  ssize_t n = ClientTcpRecv(fd, c->rx + c->rx_end, RTSPC_RESPONSE_BUFFER - c->rx_end, 0);
  if (n < 0) return -1;
  if (n == 0) return 0;
  c->rx_end += static_cast<uint32_t>(n);
  return static_cast<int>(n);
}

// Copies n unread bytes into a new buffer and marks them consumed; the caller must have made sure
// that n bytes are there. If an allocation fails, rx_start has not moved and the bytes can still
// be read.
ReceiveBuffer* take_bytes(RtspClient* c, uint32_t n) {
  auto* rb = static_cast<ReceiveBuffer*>(std::calloc(1, sizeof(ReceiveBuffer)));
  if (!rb) return nullptr;
  rb->data = static_cast<uint8_t*>(std::malloc(n + 1));
  if (!rb->data) {
    std::free(rb);
    return nullptr;
  }
  std::memcpy(rb->data, c->rx + c->rx_start, n);
  // The extra zero lets the data be used as a C string; length does not count it.
  rb->data[n] = 0;
  rb->length = static_cast<int32_t>(n);
  c->rx_start += n;
  return rb;
}

}  // namespace

// Zero or a negative value brings back the default of 25000 ms. A read already under way keeps the
// time-out it started with, because ClientReadMessage fetches it once.
void RTSPClientSetResponseTimeoutMs(int ms) { g_responseTimeoutMs.store(ms > 0 ? ms : 25000); }
int rtspc_response_timeout_ms() { return g_responseTimeoutMs.load(); }

// Zeroed memory is already a valid empty message: header_count is 0, so the parser can append to
// it and rtspc_message_free can release it at once.
RtspClientMessage* rtspc_message_new() {
  return static_cast<RtspClientMessage*>(std::calloc(1, sizeof(RtspClientMessage)));
}

// The message owns its header strings. Only the first header_count slots are freed, which is why
// that count is raised after a slot is filled and not before.
void rtspc_message_free(RtspClientMessage* m) {
  if (!m) return;
  for (int i = 0; i < m->header_count; ++i) {
    std::free(m->header_name[i]);
    std::free(m->header_value[i]);
  }
  std::free(m);
}

void rtspc_receive_buffer_free(ReceiveBuffer* rb) {
  if (!rb) return;
  std::free(rb->data);
  std::free(rb);
}

// Stores copies, so callers may pass short-lived text such as the CSeq digits built on the stack.
// The pair is entered only when both copies exist, so a message never holds a name without a
// value.
int AddRequestHeader(RtspClientMessage* m, const char* name, const char* value) {
  if (!m || !name || !value) return RTSPC_ERR_ARGUMENT;
  if (m->header_count >= RTSPC_MAX_HEADERS) {
    CLIENT_EXIT("AddRequestHeader", "Request Message already has maximum number of messages");
    return RTSPC_ERR_GENERATE;
  }
  char* n = dup_range(name, std::strlen(name));
  char* v = dup_range(value, std::strlen(value));
  if (!n || !v) {
    std::free(n);
    std::free(v);
    return RTSPC_ERR_MEMORY;
  }
  m->header_name[m->header_count] = n;
  m->header_value[m->header_count] = v;
  m->header_count += 1;
  return 0;
}

// Replaces c->request with a new message, dropping the previous one, and fills in URL, version and
// headers. For the headers a method needs, a value from the caller's list wins over the built-in
// default; what is left in the list is appended last.
int GenerateRequestMessage(RtspClient* c, int method, RTSPHeaderListHandle list, int stream_index) {
  if (method < RTSP_METHOD_OPTIONS || method > RTSP_METHOD_PAUSE) {
    CLIENT_EXIT("GenerateRequestMessage", "Method is not implemented");
    return RTSPC_ERR_GENERATE;
  }
  rtspc_message_free(c->request);
  c->request = rtspc_message_new();
  RtspClientMessage* m = c->request;
  if (!m) return RTSPC_ERR_MEMORY;
  m->method_or_status = method;

  std::string url =
      std::string("rtsp://") + c->server_address + ":" + std::to_string(c->server_port) + "/ch1/" + c->session_name;
  bool one_stream =
      stream_index >= 0 && (method == RTSP_METHOD_SETUP || method == RTSP_METHOD_PLAY || method == RTSP_METHOD_PAUSE);
  if (one_stream) {
    // stream_index counts from 0 while rtspc_stream counts from 1. A negative index addresses the
    // session as a whole.
    RtspClientStream* s = rtspc_stream(c, stream_index + 1);
    if (!s) return RTSPC_ERR_ARGUMENT;
    if (!s->control_url[0])
      url += "/audio";
    else if (std::strstr(s->control_url, url.c_str()))
      url = s->control_url;
    else
      url += std::string("/") + s->control_url;
  }
  // Refused here because snprintf would cut a longer URL without an error and the request would
  // name something else.
  if (url.size() > static_cast<size_t>(RTSPC_MAX_URL)) {
    CLIENT_EXIT("GenerateRequestMessage", "Request URL is too long");
    return RTSPC_ERR_GENERATE;
  }
  std::snprintf(m->url_or_reason, sizeof(m->url_or_reason), "%s", url.c_str());
  std::snprintf(m->version, sizeof(m->version), "%s", "RTSP/1.0");

  // The counter moves for every generated request, sent or not.
  c->cseq += 1;
  m->cseq = c->cseq;
  char number[16];
  std::snprintf(number, sizeof(number), "%d", c->cseq);
  if (AddRequestHeader(m, "CSeq", number) != 0) return 0;

  const char* ua = take_caller(list, "User-Agent");
  if (AddRequestHeader(m, "User-Agent", ua ? ua : "Rtp Rtsp Client") != 0) return 0;

  const char* session = take_caller(list, "Session");
  const char* default_session = session ? session : c->session_id;
  switch (method) {
    case RTSP_METHOD_DESCRIBE: {
      const char* accept = take_caller(list, "Accept");
      if (AddRequestHeader(m, "Accept", accept ? accept : "application/sdp") != 0) return 0;
      break;
    }
    case RTSP_METHOD_PLAY: {
      const char* range = take_caller(list, "Range");
      if (AddRequestHeader(m, "Range", range ? range : "npt=0.000-") != 0) return 0;
      if (AddRequestHeader(m, "Session", default_session) != 0) return 0;
      break;
    }
    case RTSP_METHOD_PAUSE:
    case RTSP_METHOD_TEARDOWN:
      if (AddRequestHeader(m, "Session", default_session) != 0) return 0;
      break;
    case RTSP_METHOD_SETUP:
      // The first SETUP has no session to name, since the server hands out the identifier in its
      // answer. Later streams carry it so that they join the same session.
      if (session || stream_index >= 1) {
        if (AddRequestHeader(m, "Session", default_session) != 0) return 0;
      }
      break;
    default: break;
  }
  // Headers taken above are skipped; the marks are cleared for the next request.
  if (list) {
    for (RTSPHeaderStruct* n = RTSPHeaderListFirst(list); n; n = n->next) {
      if (!n->name) continue;
      if (n->used) {
        n->used = 0;
        continue;
      }
      if (AddRequestHeader(m, n->name, n->value) != 0) return 0;
    }
  }
  return 0;
}

int SendRequestMessage(RtspClient* c) {
  RtspClientMessage* m = c->request;
  // The field holds a method in a request and a status code in a parsed response, so the range
  // check also keeps a response from indexing the name table.
  if (!m || m->method_or_status < 0 || m->method_or_status > RTSP_METHOD_PAUSE) return RTSPC_ERR_SEND;
  std::string text = kMethodNames[m->method_or_status];
  text += " ";
  text += m->url_or_reason;
  text += " ";
  text += m->version;
  text += "\r\n";
  for (int i = 0; i < m->header_count; ++i) {
    text += m->header_name[i];
    text += ": ";
    text += m->header_value[i];
    text += "\r\n";
  }
  text += "\r\n";
  int fd = c->sock.load();
  size_t done = 0;
  while (fd >= 0 && done < text.size()) {
    // send may take only part of the text, so the loop continues from done. MSG_NOSIGNAL turns a
    // closed connection into an error return instead of a SIGPIPE that would end the process.
    ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Also reached with a negative descriptor: the loop never runs, done stays 0 and the request
  // counts as not sent.
  if (done != text.size()) {
    CLIENT_EXIT("SendRequestMessage", "Problem in Sending request to Server");
    return RTSPC_ERR_SEND;
  }
  return 0;
}

// Collects bytes until the end of a head is found, then until its body is complete, and gives the
// caller one buffer to free with rtspc_receive_buffer_free. Bytes beyond the response remain in
// c->rx.
int rtspc_read_response(RtspClient* c, int timeout_ms, int take_rest, ReceiveBuffer** out) {
  *out = nullptr;
  // One deadline covers the whole response, so a peer that sends a few bytes at a time cannot
  // stretch the wait. After 24000 of 25000 ms the next poll gets at most 1000.
  int64_t deadline = timeout_ms >= 0 ? ClientMonotonicUs() + int64_t(timeout_ms) * 1000 : -1;
  auto remaining = [&]() -> int {
    if (deadline < 0) return -1;
    int64_t left = (deadline - ClientMonotonicUs()) / 1000;
    return left > 0 ? static_cast<int>(left) : 0;
  };
  for (;;) {
    uint32_t have = c->rx_end - c->rx_start;
    // Taken afresh on each pass because rx_fill may have moved the data.
    const uint8_t* p = c->rx + c->rx_start;
    uint32_t head = head_end(p, have);
    if (head) {
      long body = head_content_length(p, head);
      // Without a Content-Length, take_rest decides: with 300 bytes buffered and a head of 120,
      // the body is 180 if it is set, and otherwise 0, which leaves those 180 bytes for the next
      // read. An unreadable length counts as no body.
      if (body < 0) body = (body == -1 && take_rest) ? long(have - head) : 0;
      uint64_t total = uint64_t(head) + uint64_t(body);
      if (total > uint64_t(RTSPC_RESPONSE_BUFFER)) {
        CLIENT_EXIT("ClientReadMessage", "Response larger than %d bytes", RTSPC_RESPONSE_BUFFER);
        return RTSPC_ERR_PARSE;
      }
      while (c->rx_end - c->rx_start < total) {
        int r = rx_fill(c, remaining());
        if (r == -2) {
          ClientLogError("No data received and timeout the session\n");
          return RTSPC_ERR_TIMEOUT;
        }
        if (r <= 0) return RTSPC_ERR_NO_RESPONSE;
      }
      *out = take_bytes(c, static_cast<uint32_t>(total));
      return *out ? 0 : RTSPC_ERR_MEMORY;
    }
    // A full buffer with no end of head cannot grow further. Testing it before rx_fill reports it
    // as an oversized response and not as a lost connection.
    if (have >= static_cast<uint32_t>(RTSPC_RESPONSE_BUFFER)) {
      CLIENT_EXIT("ClientReadMessage", "Response larger than %d bytes", RTSPC_RESPONSE_BUFFER);
      return RTSPC_ERR_PARSE;
    }
    int r = rx_fill(c, remaining());
    if (r == -2) {
      ClientLogError("No data received and timeout the session\n");
      return RTSPC_ERR_TIMEOUT;
    }
    if (r == 0 && have > 0) {
      // The peer closed after an unterminated response: take what came.
      *out = take_bytes(c, have);
      return *out ? 0 : RTSPC_ERR_MEMORY;
    }
    if (r <= 0) return RTSPC_ERR_NO_RESPONSE;
  }
}

// Consumes n bytes, first what is buffered and then one refill at a time, so n may be larger than
// the buffer. A null dst discards them. It returns 1 when all n were consumed and 0 if the
// connection ends or fails, with the bytes taken so far already gone.
int rtspc_read_exact(RtspClient* c, uint8_t* dst, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    uint32_t have = c->rx_end - c->rx_start;
    if (have > 0) {
      uint32_t k = have < n - done ? have : n - done;
      if (dst) std::memcpy(dst + done, c->rx + c->rx_start, k);
      c->rx_start += k;
      done += k;
      continue;
    }
    int r = rx_fill(c, -1);
    if (r <= 0) return 0;
  }
  return 1;
}

int rtspc_skip(RtspClient* c, uint32_t n) { return rtspc_read_exact(c, nullptr, n); }

// Shows the next n bytes without consuming them. The pointer leads into c->rx and holds only until
// the next fill; n above the buffer size ends in 0, because rx_fill reports a full buffer.
int rtspc_peek(RtspClient* c, uint32_t n, const uint8_t** p) {
  while (c->rx_end - c->rx_start < n)
    if (rx_fill(c, -1) <= 0) return 0;
  *p = c->rx + c->rx_start;
  return 1;
}

int ClientReadMessage(RtspClient* c, ReceiveBuffer** out, int take_rest) {
  int rc = rtspc_read_response(c, rtspc_response_timeout_ms(), take_rest, out);
  // Time-out and oversize were logged by rtspc_read_response, so only this case is added here.
  if (rc == RTSPC_ERR_NO_RESPONSE) CLIENT_EXIT("ClientReadMessage", "No RTSP response received from server");
  return rc;
}

// Appends to m, which should therefore come fresh from rtspc_message_new. Bytes after the head are
// ignored. On failure the headers stored so far stay in m and go with rtspc_message_free.
int ClientParseMessage(const ReceiveBuffer* rb, RtspClientMessage* m) {
  if (!rb || !rb->data || !m) return RTSPC_ERR_PARSE;
  const char* text = reinterpret_cast<const char*>(rb->data);
  uint32_t n = static_cast<uint32_t>(rb->length);
  uint32_t head = head_end(rb->data, n);
  // A response cut off by the peer closing may lack the empty line; all of it is then read as
  // head.
  if (!head) head = n;
  bool first = true;
  uint32_t i = 0;
  while (i < head) {
    uint32_t start = i;
    while (i < head && text[i] != '\r' && text[i] != '\n') ++i;
    uint32_t len = i - start;
    while (i < head && (text[i] == '\r' || text[i] == '\n')) ++i;
    if (len == 0) continue;
    const char* line = text + start;
    if (first) {
      first = false;
      // For "RTSP/1.0 200 OK" the space is at 8, so the version takes 8 characters, the code is
      // "200" and the 2 characters left are the reason. Nine bytes are searched because the
      // version may have at most eight.
      const void* sp = std::memchr(line, ' ', len < 9 ? len : 9);
      if (!sp) return RTSPC_ERR_PARSE;
      uint32_t vlen = static_cast<uint32_t>(static_cast<const char*>(sp) - line);
      if (vlen > 8) return RTSPC_ERR_PARSE;
      std::memcpy(m->version, line, vlen);
      m->version[vlen] = 0;
      const char* code = line + vlen + 1;
      uint32_t rest = len - vlen - 1;
      const void* sp2 = std::memchr(code, ' ', rest);
      if (!sp2) return RTSPC_ERR_PARSE;
      uint32_t clen = static_cast<uint32_t>(static_cast<const char*>(sp2) - code);
      char digits[16] = {};
      if (clen == 0 || clen >= sizeof(digits)) return RTSPC_ERR_PARSE;
      std::memcpy(digits, code, clen);
      m->method_or_status = std::atoi(digits);
      // atoi gives 0 for text that is not a number, so 0 is refused as a status.
      if (m->method_or_status == 0) return RTSPC_ERR_PARSE;
      uint32_t rlen = rest - clen - 1;
      if (rlen > static_cast<uint32_t>(RTSPC_MAX_URL)) rlen = RTSPC_MAX_URL;
      std::memcpy(m->url_or_reason, code + clen + 1, rlen);
      m->url_or_reason[rlen] = 0;
      continue;
    }
    const void* colon = std::memchr(line, ':', len);
    // A line without a colon is skipped and does not fail the response.
    if (!colon) continue;
    if (m->header_count >= RTSPC_MAX_HEADERS) {
      CLIENT_EXIT("ClientParseMessage", "Response has more than %d headers", RTSPC_MAX_HEADERS);
      return RTSPC_ERR_PARSE;
    }
    uint32_t nlen = static_cast<uint32_t>(static_cast<const char*>(colon) - line);
    // For "CSeq: 3" nlen is 4 and v starts at 5, moves over the space to 6 and leaves the value
    // "3".
    uint32_t v = nlen + 1;
    while (v < len && (line[v] == ' ' || line[v] == '\t')) ++v;
    char* name = dup_range(line, nlen);
    char* value = dup_range(line + v, len - v);
    if (!name || !value) {
      std::free(name);
      std::free(value);
      return RTSPC_ERR_PARSE;
    }
    m->header_name[m->header_count] = name;
    m->header_value[m->header_count] = value;
    m->header_count += 1;
    if (std::strcmp(name, "CSeq") == 0) {
      m->cseq = std::atoi(value);
      if (m->cseq == 0) return RTSPC_ERR_PARSE;
    }
  }
  // Still set when the input was empty or held nothing but line ends, so there was no status line.
  if (first) return RTSPC_ERR_PARSE;
  return 0;
}

// Finds a header regardless of case; the first of several with the same name wins. The string
// belongs to the message and goes away with it.
const char* GetResponseHeader(const RtspClientMessage* m, const char* name) {
  if (!m || !name) return nullptr;
  for (int i = 0; i < m->header_count; ++i)
    if (strcasecmp(m->header_name[i], name) == 0) return m->header_value[i];
  return nullptr;
}
