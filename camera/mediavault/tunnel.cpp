// RTSP over HTTP for playback: the HTTP requests that open the two halves of
// a tunnel, the table of GET halves waiting for their POST, and the RTSP
// requests taken out of the POST's Base64 body.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <strings.h>

#include "http_util.h"
#include "playback.h"
#include "sarvo.h"
#include "textscan.h"

// Pairs the two HTTP requests that carry one RTSP playback connection and turns the POST's Base64
// body back into RTSP. An accepted GET is stored as a copy in the table before it is answered; a
// later POST with the same request line values, cookie, peer and user finds that copy and takes
// over its socket number. Text arriving after that is collected per client until a whole request
// head decodes, and is then handed to PRTSP_GetRTSP. The mutex guards the slots and the count
// while entries are added, found, removed or counted.
struct TunnelTable {
  std::mutex lock;
  int capacity = 0;
  int count = 0;
  PlaybackRequest** entry = nullptr;  // capacity slots, null when free
};

namespace {

constexpr const char* kTunnelled = "HTTP/1.1 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n";
constexpr int kHostSize = 48;
constexpr int kAuthSize = HTTP_AUTH_MAX;

// The value of a header line "<name> <value>" (name with its colon, matched
// without regard to case): the first blank-free token.
bool header_token(std::string_view line, std::string_view name, std::string_view* value) {
  if (line.size() < name.size() || strncasecmp(line.data(), name.data(), name.size()) != 0) return false;
  std::string_view v = line.substr(name.size());
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  v = v.substr(0, v.find_first_of(" \t"));
  *value = v;
  return true;
}

// Compares what both halves of a tunnel have in common. Sockets and kind differ between GET and
// POST and are left out. Peer and user must be filled in on both sides before the comparison.
bool same_request(const PlaybackRequest& a, const PlaybackRequest& b) {
  return a.channel == b.channel && a.reserved == b.reserved && a.session_index == b.session_index && a.date == b.date &&
         a.time == b.time && a.occurrence == b.occurrence && std::strncmp(a.cookie, b.cookie, PB_COOKIE_SIZE) == 0 &&
         std::strncmp(a.peer, b.peer, PB_PEER_SIZE) == 0 && std::strncmp(a.user, b.user, 32) == 0;
}

// Base64 text: the alphabet, padding and line breaks only.
bool base64_text(std::string_view text) {
  for (char ch : text) {
    bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '+' ||
              ch == '/' || ch == '=' || ch == '\r' || ch == '\n';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// ---- table ------------------------------------------------------------------------

void* HTT_Create(int capacity) {
  if (capacity <= 0) return nullptr;
  auto* t = new (std::nothrow) TunnelTable;
  if (!t) return nullptr;
  // The empty parentheses set the slots to null, which is what marks them as free.
  t->entry = new (std::nothrow) PlaybackRequest*[size_t(capacity)]();
  if (!t->entry) {
    delete t;
    return nullptr;
  }
  t->capacity = capacity;
  return t;
}

int HTT_Add(TunnelTable* t, const PlaybackRequest* r) {
  if (!t || !r) return 0;
  std::lock_guard lk(t->lock);
  if (t->count >= t->capacity) return 0;
  auto* copy = new (std::nothrow) PlaybackRequest(*r);
  if (!copy) return 0;
  // The stored copy must not share the caller's text buffer, whose lifetime the table does not
  // control.
  copy->text = nullptr;
  copy->text_length = 0;
  for (int i = 0; i < t->capacity; ++i) {
    if (!t->entry[i]) {
      t->entry[i] = copy;
      ++t->count;
      return 1;
    }
  }
  delete copy;
  return 0;
}

// Looks up by GET socket when sock is positive, otherwise by comparing the request with r. The
// entry still belongs to the table, and HTT_Remove frees it, so callers must not delete it.
PlaybackRequest* HTT_Find(TunnelTable* t, const PlaybackRequest* r, int sock) {
  if (!t) return nullptr;
  std::lock_guard lk(t->lock);
  for (int i = 0; i < t->capacity; ++i) {
    PlaybackRequest* e = t->entry[i];
    if (!e) continue;
    if (sock > 0 ? e->get_sock == sock : (r && same_request(*e, *r))) return e;
  }
  return nullptr;
}

int HTT_Remove(TunnelTable* t, int sock) {
  if (!t || sock <= 0) return 0;
  std::lock_guard lk(t->lock);
  if (t->count == 0) return 0;
  for (int i = 0; i < t->capacity; ++i) {
    if (t->entry[i] && t->entry[i]->get_sock == sock) {
      delete t->entry[i];
      t->entry[i] = nullptr;
      // The count has to follow the slots, as HTT_Add refuses by count before it looks for a free
      // slot.
      --t->count;
      return 1;
    }
  }
  return 0;
}

int HTT_Count(TunnelTable* t) {
  if (!t) return -1;
  std::lock_guard lk(t->lock);
  return t->count;
}

// Frees the entries still waiting along with the table. No other call may be using it by then,
// because its mutex goes too.
int HTT_Delete(TunnelTable* t) {
  if (!t) return 0;
  for (int i = 0; i < t->capacity; ++i) delete t->entry[i];
  delete[] t->entry;
  delete t;
  return 1;
}

void HTT_Print(TunnelTable*) {}

// Makes a separate copy of r that owns its text. Both blocks come from malloc, so it must be
// released with HTT_DATA_Delete and not with delete, unlike the table's entries.
PlaybackRequest* HTT_DATA_Create(const PlaybackRequest* r, int length, const char* text) {
  if (!r || length < 0 || (length > 0 && !text)) return nullptr;
  auto* copy = static_cast<PlaybackRequest*>(std::malloc(sizeof(PlaybackRequest)));
  if (!copy) return nullptr;
  std::memcpy(copy, r, sizeof *copy);
  // Rounded up to a word, with room for the terminator.
  size_t room = (size_t(length) + 1 + 3) & ~size_t(3);
  // For 5 bytes, 5 + 4 = 9 is rounded down to 8, leaving three zero bytes behind the text; for 8
  // bytes the room is 12.
  copy->text = static_cast<char*>(std::malloc(room));
  if (!copy->text) {
    std::free(copy);
    return nullptr;
  }
  if (length) std::memcpy(copy->text, text, size_t(length));
  std::memset(copy->text + length, 0, room - size_t(length));
  copy->text_length = length;
  return copy;
}

void HTT_DATA_Delete(PlaybackRequest* r) {
  if (!r) return;
  std::free(r->text);
  std::free(r);
}

// ---- the two HTTP requests ------------------------------------------------------------

int RTSP_AnalyzeHTTPForPB(const char* text, int* channel, uint32_t* date, uint32_t* time, int* occurrence, char* cookie,
                          char* host, char* authorization) {
  if (!text) return 0;
  std::string_view all(text);
  // Only the part before the blank line is read as headers, so Base64 text behind it cannot be
  // taken for one.
  std::string_view head = all.substr(0, all.find("\r\n\r\n"));
  int32_t ch = 0, occ = 0;
  uint32_t d = 0, t = 0;
  bool line_ok = false;
  std::string_view ck, hs, au;
  bool first = true;
  size_t at = 0;
  while (at < head.size()) {
    size_t end = head.find_first_of("\r\n", at);
    std::string_view line = head.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // A run of CR and LF counts as one line end; when nothing follows it, at moves to the end and
    // the loop finishes.
    at = end == std::string_view::npos ? head.size() : head.find_first_not_of("\r\n", end);
    if (at == std::string_view::npos) at = head.size();
    if (first) {
      first = false;
      // "GET /%d/%u/%u/%d/to/recording ..." or the POST form; any HTTP version.
      std::string_view l = line;
      if (l.substr(0, 4) == "GET ")
        l.remove_prefix(4);
      else if (l.substr(0, 5) == "POST ")
        l.remove_prefix(5);
      else
        return 0;
      if (l.empty() || l.front() != '/') return 0;
      l.remove_prefix(1);
      // The readers advance l, so the next separator must stand at the front each time. "GET
      // /1/2/3/0/to/recording" gives ch 1, d 2, t 3 and occ 0.
      if (!text_read_i32(l, &ch) || l.substr(0, 1) != "/") return 0;
      l.remove_prefix(1);
      if (!text_read_u32(l, &d) || l.substr(0, 1) != "/") return 0;
      l.remove_prefix(1);
      if (!text_read_u32(l, &t) || l.substr(0, 1) != "/") return 0;
      l.remove_prefix(1);
      if (!text_read_i32(l, &occ) || l.substr(0, 13) != "/to/recording") return 0;
      l.remove_prefix(13);
      // The path must end here or go on with a blank, "?" or "/", so "/to/recordings" is refused.
      if (!l.empty() && l.front() != ' ' && l.front() != '?' && l.front() != '/') return 0;
      line_ok = true;
      continue;
    }
    std::string_view v;
    if (header_token(line, "x-sessioncookie:", &v))
      ck = v;
    else if (header_token(line, "Host:", &v))
      hs = v;
    else if (line.size() > 14 && strncasecmp(line.data(), "Authorization:", 14) == 0) {
      std::string_view a = line.substr(14);
      while (!a.empty() && a.front() == ' ') a.remove_prefix(1);
      // Other authorization schemes leave au empty. As with the other headers, a later matching
      // line replaces an earlier one.
      if (a.size() > 6 && strncasecmp(a.data(), "Basic ", 6) == 0 && header_token(a, "Basic", &v)) au = v;
    }
  }
  if (!line_ok) return 0;
  // Channel 1 of the URL becomes index 0. Other numbers pass through unchanged, but the result
  // below is then 0.
  if (channel) *channel = ch == 1 ? 0 : ch;
  if (date) *date = d;
  if (time) *time = t;
  if (occurrence) *occurrence = occ;
  if (cookie) text_copy_cut(cookie, PB_COOKIE_SIZE, ck);
  if (host) text_copy_cut(host, kHostSize, hs.substr(0, hs.find(':')));
  if (authorization) text_copy_cut(authorization, kAuthSize, au);
  // The outputs have been written by now even when this gives 0 for a different channel or a
  // missing cookie, so callers must go by the result.
  return ch == 1 && !ck.empty() ? 1 : 0;
}

// Answers the GET itself: 400 for a request that does not parse, 401 for a failed login, 404 when
// the table takes no entry. It returns 1 only once the entry is stored and the tunnel reply fully
// sent.
int PRTSP_AcceptGET(TunnelTable* t, PlaybackRequest* r, int sock, const char* peer, int, const char* text) {
  if (!r) return 0;
  std::memset(r, 0, sizeof *r);
  char host[kHostSize], auth[kAuthSize];
  int status = 200;
  if (!RTSP_AnalyzeHTTPForPB(text, &r->channel, &r->date, &r->time, &r->occurrence, r->cookie, host, auth)) {
    status = 400;
  } else if (!playback_check_login(auth, r->user)) {
    status = 401;
  } else {
    r->get_sock = sock;
    if (peer) text_copy_cut(r->peer, sizeof r->peer, peer);
    // Stored before the 200 goes out, so a POST sent in response to it finds the entry. The login
    // check above has to come first, because it fills in the user that same_request compares.
    if (!HTT_Add(t, r)) status = 404;
  }
  std::memset(auth, 0, sizeof auth);
  if (status != 200) {
    // The GET is still plain HTTP: its errors carry an HTTP status line (the
    // RTSP one makes GStreamer's tunnel give up instead of retrying a 401
    // with credentials); the rest is the playback error reply.
    char reason[HTTP_REASON_MAX], reply[256];
    http_err_code(reason, status);
    int n = std::snprintf(reply, sizeof reply, "HTTP/1.1 %d %s\r\n%sContent-Length: 0\r\n\r\n", status, reason,
                          status == 401 ? "WWW-Authenticate: Basic realm=\"/\"\r\n" : "");
    NU_SendAll(sock, reply, n, 2);
    return 0;
  }
  int n = int(std::strlen(kTunnelled));
  if (NU_SendAll(sock, kTunnelled, n, 2) != n) {
    // The client did not get the whole reply, so the entry must not stay behind and hold a slot.
    HTT_Remove(t, sock);
    return 0;
  }
  return 1;
}

// Sends no reply itself. It returns 0 when the request does not parse, -1 when the login failed
// and 1 otherwise; in the last two cases r also tells whether a waiting GET was found.
int PRTSP_AcceptPOST(TunnelTable* t, PlaybackRequest* r, int sock, const char* peer, int, const char* text) {
  if (!r) return 0;
  std::memset(r, 0, sizeof *r);
  char host[kHostSize], auth[kAuthSize];
  if (!text || std::strncmp(text, "POST ", 5) != 0 ||
      !RTSP_AnalyzeHTTPForPB(text, &r->channel, &r->date, &r->time, &r->occurrence, r->cookie, host, auth))
    return 0;
  r->post_sock = sock;
  if (peer) text_copy_cut(r->peer, sizeof r->peer, peer);
  // The credentials are checked here, before the POST may take over a waiting GET.
  r->credentials_ok = playback_check_login(auth, r->user);
  std::memset(auth, 0, sizeof auth);
  // Socket 0 selects the comparison by request, which needs the peer and user set above.
  PlaybackRequest* get = HTT_Find(t, r, 0);
  if (get) {
    // Only the socket number is taken over; the GET's entry stays in the table until HTT_Remove is
    // called for that socket.
    r->get_sock = get->get_sock;
    r->kind = PBR_KIND_PAIRED;
  } else {
    r->get_sock = 0;
    r->kind = PBR_KIND_UNPAIRED;
  }
  return r->credentials_ok ? 1 : -1;
}

int RTSP_Decode(const char* text, char* out) {
  if (!text || !out) return 0;
  // Four Base64 characters decode to at most three bytes, so out must have at least that much
  // room.
  return Base64(reinterpret_cast<const uint8_t*>(text), reinterpret_cast<uint8_t*>(out), int(std::strlen(text)), 0);
}

// Takes the next piece of POST text for a client and returns an HTTP-style status. A 200 with
// *type still PBQ_NONE means there is nothing to act on yet; a complete request gets its result
// and outputs from PRTSP_GetRTSP.
int PRTSP_GetPOST(PlaybackSession* s, int index, int channel, int, const char* text, int length, int* type, int* mode,
                  int* speed, int* refresh) {
  int dummy_type, dummy_mode, dummy_speed, dummy_refresh;
  if (!type) type = &dummy_type;
  if (!mode) mode = &dummy_mode;
  if (!speed) speed = &dummy_speed;
  if (!refresh) refresh = &dummy_refresh;
  *type = PBQ_NONE;
  *mode = *speed = *refresh = 0;
  if (!s || !text || length < 0 || channel < 0) return 400;
  PlaybackClient& c = s->clients[channel];
  std::string_view body(text, size_t(length));
  // Cuts at the first NUL inside length; text must be terminated for strlen to stop.
  body = body.substr(0, std::strlen(text));
  if (body.substr(0, 3) == "GET" || body.substr(0, 4) == "POST") {
    // The HTTP request that opened the tunnel, perhaps with the first request behind it.
    char cookie[PB_COOKIE_SIZE], host[kHostSize], auth[kAuthSize], user[PB_USER_SIZE];
    int ch;
    uint32_t d, t;
    int occ;
    if (!RTSP_AnalyzeHTTPForPB(text, &ch, &d, &t, &occ, cookie, host, auth)) return 400;
    int ok = playback_check_login(auth, user);
    std::memset(auth, 0, sizeof auth);
    if (!ok) return 401;
    const char* content = nullptr;
    if (!RTSP_GetContent(text, &content)) return 400;
    body = std::string_view(content);
    // The opening request came alone, with no Base64 text behind it.
    if (body.empty()) return 200;
  }
  // The Base64 text of a request may arrive in parts: keep what came until
  // the decoded text holds a whole request head.
  if (body.size() > size_t(PB_BODY_MAX) || size_t(c.pending_length) + body.size() > size_t(PB_BODY_MAX) ||
      !base64_text(body)) {
    // Drops the collected part as well, so the next piece starts a new request.
    c.pending_length = 0;
    return 400;
  }
  std::memcpy(c.pending + c.pending_length, body.data(), body.size());
  c.pending_length += int32_t(body.size());
  c.pending[c.pending_length] = 0;
  char decoded[2048] = {};
  // Decodes everything collected from the start, since a piece may end inside a group of four.
  // "REVT" gives "DES"; once "Q1JJ" arrives, the whole gives "DESCRI".
  int n = RTSP_Decode(c.pending, decoded);
  if (n <= 0) {
    // Fewer than four characters are not yet a full group and are kept; four or more that decode
    // to nothing are dropped.
    if (c.pending_length >= 4) c.pending_length = 0;
    return 200;
  }
  if (decoded[0] == '$') {
    // An interleaved frame (the viewer's RTCP): nothing to answer.
    c.pending_length = 0;
    return 200;
  }
  if (!RTSP_GetCommand(decoded)) {
    // The first bytes of a method name: wait for the rest.
    static const char* const kNames[] = {"DESCRIBE", "SETUP",    "PLAY",          "PAUSE",
                                         "OPTIONS",  "TEARDOWN", "SET_PARAMETER", "GET_PARAMETER"};
    // After "DES" n is 3, shorter than "DESCRIBE" and equal to its start, so the collected text is
    // kept and the call waits.
    for (const char* m : kNames)
      if (size_t(n) < std::strlen(m) && std::strncmp(decoded, m, size_t(n)) == 0) return 200;
    c.pending_length = 0;
    return 400;
  }
  if (!std::strstr(decoded, "\r\n\r\n")) return 200;  // the rest is still to come
  // Cleared before the request is handled, since decoded holds its own copy and the next piece
  // must start afresh.
  c.pending_length = 0;
  return PRTSP_GetRTSP(s, index, channel, 0, decoded, n, type, mode, speed, refresh);
}
