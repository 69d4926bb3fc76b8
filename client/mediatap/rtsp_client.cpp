// The tables of this file are laid out by hand, a row a line.
// clang-format off
// The RTSP client of one session (see rtsp_client.h).
#include "rtsp_client.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base64.h"
#include "platform/random.h"
#include "string_util.h"

namespace {

// Base64Encode hands over a heap buffer that must be freed here; a null result becomes an empty
// string.
std::string Base64Of(const std::string& s) {
  char* b = Base64Encode(s.data(), static_cast<int>(s.size()));
  std::string out = b ? b : "";
  std::free(b);
  return out;
}

// The colon must follow the name directly, so "Session" does not match "Session-Id:". The colon is
// looked at only after all n characters matched, which keeps the read inside the string. value
// points into line and is valid only as long as line is.
bool HeaderIs(const char* line, const char* name, const char** value) {
  std::size_t n = std::strlen(name);
  if (strncasecmp(line, name, n) != 0 || line[n] != ':') return false;
  const char* v = line + n + 1;
  while (*v == ' ' || *v == '\t') ++v;
  *value = v;
  return true;
}

// A Content-Length value: digits only (blanks around); -1 for anything else.
long ContentLength(const char* v) {
  const char* p = v;
  if (!(*p >= '0' && *p <= '9')) return -1;
  long n = 0;
  while (*p >= '0' && *p <= '9') {
    // Checked before multiplying, so n never exceeds 1000000009, which fits even a 32-bit long.
    if (n > 100000000) return -1;
    n = n * 10 + (*p - '0');
    ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  return *p ? -1 : n;
}

}  // namespace

CRTSPClient::CRTSPClient(pc::SockHandle socket, const char* urlText, std::uint16_t port) : socket_(socket) {
  std::memset(responseText_, 0, sizeof responseText_);
  std::string text = urlText ? urlText : "";
  if (port == 554 || port == 80) {
    url_ = "rtsp://" + text;
  } else {
    std::size_t slash = text.find('/');
    std::string host = text.substr(0, slash);
    std::string path = slash == std::string::npos ? "" : text.substr(slash + 1);
    FormatString(url_, "rtsp://%s:%d", host.c_str(), port);
    if (slash != std::string::npos) url_ += "/" + path;
  }
  // The description starts out with the request URL as its base.
  sdp_.baseUrl = url_;
}

// The ready-made header line exists only when both user and password are non-empty; otherwise it
// stays empty and adds nothing to the requests that insert it.
void CRTSPClient::SetCredentials(const char* user, const char* password) {
  user_ = user ? user : "";
  password_ = password ? password : "";
  authHeader_.clear();
  if (!user_.empty() && !password_.empty())
    authHeader_ = "Authorization: Basic " + Base64Of(user_ + ":" + password_) + "\r\n";
}

int CRTSPClient::KeepAliveTicks() const {
  // A timeout of 30 gives 15 ticks. A timeout of 1 would halve to 0, so it is raised to 1; an
  // unknown timeout (0) takes the default below.
  if (sessionTimeout_ > 0 && sessionTimeout_ < 40) return sessionTimeout_ / 2 > 0 ? sessionTimeout_ / 2 : 1;
  return 32;
}

// The result is the client's single packet_, overwritten by the next successful call, and its
// pointers refer into data. Callers must finish with it before parsing another packet or releasing
// data.
RTPPacket* CRTSPClient::ParseRTP(const void* data, int length) {
  if (!ParseRtpPacket(data, length, &packet_)) return nullptr;
  return &packet_;
}

// The lock keeps two threads' requests from mixing on the wire. Once the tunnel's POST socket is
// set, requests leave through it, while responses are still read from socket_.
int CRTSPClient::SendBlocking(const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  pc::SockHandle s = postSocket_ != pc::kInvalidSocket ? postSocket_ : socket_;
  return pc::SocketSendAll(s, text.data(), text.size()) == static_cast<int>(text.size()) ? 0 : -1;
}

int CRTSPClient::SendText(const std::string& text) {
  std::string wire = base64Requests_ ? Base64Of(text) : text;
  // On this path a failed send shows only as state kRtspSendFailed, since 0 is returned either
  // way. A playback client always sends blocking and gets the error as its result.
  if (playStarted_ && !playbackClient_ && overlappedSend) {
    pc::SockHandle s = postSocket_ != pc::kInvalidSocket ? postSocket_ : socket_;
    if (overlappedSend(s, wire.data(), wire.size()) != 0) state_ = kRtspSendFailed;
    return 0;
  }
  return SendBlocking(wire);
}

int CRTSPClient::Exchange(MediaTrack* track) {
  // The request was already formatted with the old number, so this prepares the next one; a failed
  // send uses up its number too.
  ++cseq_;
  if (SendText(requestText_) != 0) return -1;
  // After PLAY the receive handlers read the socket. Reading here as well would take bytes of
  // their stream.
  if (playStarted_) return 0;
  return ReadResponse(track);
}

// Collects bytes until ParseResponse finds a whole response, parsing from the start again after
// each read. A closed connection or receive error gives -1.
int CRTSPClient::ReadResponse(MediaTrack* track) {
  int have = 0;
  responseText_[0] = 0;
  for (;;) {
    if (have >= kMaxResponse) return -1;   // longer than a response may be
    // At most kMaxResponse bytes are stored in total; the array has one more for the terminating
    // NUL.
    int n = pc::SocketRecv(socket_, responseText_ + have, static_cast<std::size_t>(kMaxResponse - have));
    if (n <= 0) return -1;
    have += n;
    responseText_[have] = 0;
    int r = ParseResponse(responseText_, have, track);
    if (r != kResponseIncomplete) return r;
  }
}

// Reads the headers in order and stores what they carry: status, session, transport, RTP-Info and
// body. An incomplete response may already have set some of these, which does no harm because the
// next pass sets them again from the same text. body_ changes only when the response is complete,
// and becomes empty if there was no Content-Length.
int CRTSPClient::ParseResponse(const char* text, int length, MediaTrack* track) {
  const char* end = nullptr;
  for (int i = 0; i + 4 <= length; ++i) {
    if (std::memcmp(text + i, "\r\n\r\n", 4) == 0) { end = text + i; break; }
  }
  if (!end) return kResponseIncomplete;
  const char* bodyStart = end + 4;
  int received = static_cast<int>(text + length - bodyStart);
  std::string newBody;
  const char* p = text;
  while (p < end) {
    const char* e = p;
    while (e < end && *e != '\r' && *e != '\n') ++e;
    std::string line(p, static_cast<std::size_t>(e - p));
    p = e;
    while (p < end && (*p == '\r' || *p == '\n')) ++p;
    const char* v = nullptr;
    // HTTP status lines are accepted too, because the tunnel's GET is answered through the same
    // parser.
    if (strncasecmp(line.c_str(), "RTSP/1.0", 8) == 0 || strncasecmp(line.c_str(), "HTTP/1.", 7) == 0) {
      const char* sp = std::strchr(line.c_str(), ' ');
      lastStatus_ = sp ? std::atoi(sp + 1) : 0;
      if (track && lastStatus_ == 200) track->setupOk = 1;
      // A 401 is read further so that its WWW-Authenticate header can be seen; any other status
      // but 200 ends the parse here.
      if (lastStatus_ != 200 && lastStatus_ != 401) return kResponseRefused;
    } else if (HeaderIs(line.c_str(), "WWW-Authenticate", &v)) {
      // A Basic challenge returns at once, without the later headers or the body. Other schemes
      // are passed over, and the caller then sees a complete response with status 401.
      if (strncasecmp(v, "Basic", 5) == 0) return kResponseBasic;
    } else if (HeaderIs(line.c_str(), "Content-length", &v)) {
      long cl = ContentLength(v);
      if (cl < 0) return kResponseRefused;
      // Counts only the bytes after the blank line, so a body split over several reads makes
      // ReadResponse fetch more.
      if (received < cl) return kResponseIncomplete;
      newBody.assign(bodyStart, static_cast<std::size_t>(cl));
    } else if (HeaderIs(line.c_str(), "Session", &v)) {
      std::string value = line.substr(static_cast<std::size_t>(v - line.c_str()));
      std::size_t semi = line.find(';');
      // Kept as a whole header line without parameters, ready to insert into requests: "Session:
      // 12;timeout=60" is stored as "Session: 12" plus CRLF, and the timeout becomes 60.
      sessionHeader_ = line.substr(0, semi) + "\r\n";
      sessionTimeout_ = 0;
      std::size_t t = value.find("timeout=");
      if (t != std::string::npos) sessionTimeout_ = std::atoi(value.c_str() + t + 8);
    } else if (track && HeaderIs(line.c_str(), "Transport", &v)) {
      SdpDescription::ParseTransport(track, v);
    } else if (HeaderIs(line.c_str(), "RTP-Info", &v)) {
      sdp_.ParseRtpInfo(v);
    }
  }
  body_ = newBody;
  return kResponseComplete;
}

// With credentials set, the first request already carries them. Otherwise a plain request goes
// first, and a Basic challenge leads on to the second form.
int CRTSPClient::Describe(int direction) {
  state_ = kRtspDescribe;
  body_.clear();
  int r;
  if (user_.empty() || password_.empty()) {
    FormatString(requestText_, "DESCRIBE %s RTSP/1.0\r\nCSeq: %lu\r\nAccept: application/sdp\r\nUser-agent: %s\r\n\r\n",
                 url_.c_str(), static_cast<unsigned long>(cseq_), userAgent_.c_str());
    r = Exchange(nullptr);
    // A 401 without a Basic challenge parses as complete (0), so the status is checked as well and
    // reported as a refused login.
    if (r != kResponseBasic) return (r == 0 && lastStatus_ == 401) ? kResponseBasic : r;
  }
  std::string basic = Base64Of(user_ + ":" + password_);
  FormatString(requestText_,
               "DESCRIBE %s RTSP/1.0\r\nCSeq: %lu\r\nAccept: application/sdp\r\nAuthorization: Basic %s\r\nUser-agent: %s\r\n%s\r\n",
               url_.c_str(), static_cast<unsigned long>(cseq_), basic.c_str(), userAgent_.c_str(),
               direction < 0 ? "Scale: -1.0\r\n" : "");
  r = Exchange(nullptr);
  if (r == kResponseBasic || (r == 0 && lastStatus_ == 401)) return kResponseBasic;
  return r;
}

int CRTSPClient::Options() {
  FormatString(requestText_, "OPTIONS %s RTSP/1.0\r\nCSeq: %lu\r\n%sUser-agent: %s\r\n\r\n", CurrentUrl().c_str(),
               static_cast<unsigned long>(cseq_), sessionHeader_.c_str(), userAgent_.c_str());
  state_ = kRtspOptions;
  return Exchange(nullptr);
}

// The Transport line is finished in two parts: interleaved sessions end it with the channel
// numbers, UDP sessions with the port pair. With clientPort 8000 the UDP form says
// client_port=8000-8001, the second port being the RTCP one.
int CRTSPClient::Setup(MediaTrack* track, std::uint16_t clientPort) {
  if (!track) return -1;
  FormatString(requestText_, "SETUP %s RTSP/1.0\r\nCSeq: %lu\r\n%sTransport: RTP/AVP/%s;%s;%s", track->controlUrl.c_str(),
               static_cast<unsigned long>(cseq_), sessionHeader_.c_str(), interleaved_ ? "TCP" : "UDP",
               track->multicast ? "multicast" : "unicast", interleaved_ ? "interleaved=0-1\r\n" : "");
  std::string tail;
  if (interleaved_)
    FormatString(tail, "%sUser-Agent: %s\r\n\r\n", authHeader_.c_str(), userAgent_.c_str());
  else
    FormatString(tail, "client_port=%u-%u\r\n%sUser-Agent: %s\r\n\r\n", clientPort, clientPort + 1u,
                 authHeader_.c_str(), userAgent_.c_str());
  requestText_ += tail;
  state_ = kRtspSetup;
  // Passing the track lets ParseResponse mark it as set up and fill in its transport.
  return Exchange(track);
}

// Over UDP this waits for the response as long as SetPlayStarted has not been called. Interleaved,
// it returns after sending, because the response comes mixed with media frames that ReadResponse
// could not separate.
int CRTSPClient::Play() {
  FormatString(requestText_,
               "PLAY %s RTSP/1.0\r\nCSeq: %lu\r\n%sUser-agent: %s\r\n%sConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n",
               url_.c_str(), static_cast<unsigned long>(cseq_), sessionHeader_.c_str(), userAgent_.c_str(),
               authHeader_.c_str());
  state_ = kRtspPlay;
  if (interleaved_) {
    ++cseq_;   // its response arrives through the interleaved receiver
    return SendText(requestText_);
  }
  return Exchange(nullptr);
}

// From here on Exchange returns without reading a response, so this belongs after the last request
// whose answer the caller waits for.
void CRTSPClient::SetPlayStarted() {
  playStarted_ = 1;
}

std::string CRTSPClient::TunnelPath() const {
  std::string rest = url_.substr(url_.compare(0, 7, "rtsp://") == 0 ? 7 : 0);
  std::size_t slash = rest.find('/');
  std::string path = slash == std::string::npos ? "" : rest.substr(slash);
  if (path.empty()) path = url_;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// First half of the tunnel, on socket_. It must come before OpenTunnelPost, which sends the same
// cookie again.
int CRTSPClient::OpenTunnelGet() {
  // The cookie pairs our two connections at the server: it must not repeat.
  sessionCookie_ = pc::RandomAlnum(22);
  FormatString(requestText_,
               "GET %s HTTP/1.0\r\n%sUser-Agent: %s\r\nx-sessioncookie: %s\r\nAccept: application/x-rtsp-tunnelled\r\n"
               "Pragma: no-cache\r\nCache-Control: no-cache\r\n\r\n",
               TunnelPath().c_str(), authHeader_.c_str(), userAgent_.c_str(), sessionCookie_.c_str());
  int r = Exchange(nullptr);
  // Exchange also returns 0 for a 401 without a Basic challenge, so the status must be compared
  // too.
  if (r != 0 || lastStatus_ != 200) return -1;
  return 0;
}

// Second half of the tunnel. The socket is stored first because SendBlocking picks it from there;
// no response to the POST is awaited.
int CRTSPClient::OpenTunnelPost(pc::SockHandle postSocket) {
  postSocket_ = postSocket;
  std::string text;
  FormatString(text,
               "POST %s HTTP/1.0\r\n%sUser-Agent: %s\r\nx-sessioncookie: %s\r\nContent-Type: application/x-rtsp-tunnelled\r\n"
               "Pragma: no-cache\r\nCache-Control: no-cache\r\nContent-Length: 32767\r\n"
               "Expires: Sun, 9 Jan 1972 00:00:00 GMT\r\n\r\n",
               TunnelPath().c_str(), authHeader_.c_str(), userAgent_.c_str(), sessionCookie_.c_str());
  if (SendBlocking(text) != 0) return -1;
  // Set only after the POST went out: from now on requests are Base64 encoded and media arrives
  // interleaved on the GET connection.
  interleaved_ = 1;
  base64Requests_ = 1;
  return 0;
}

// --- recorded playback ----------------------------------------------------------

namespace {

// Null must not reach a %s, so it is turned into an empty string.
const char* Text(const char* s) { return s ? s : ""; }

constexpr const char kRecordingMark[] = "/to/recording";

}  // namespace

// Returns a copy made under the lock, so a SetUrl from another thread cannot change it while a
// request is being formatted.
std::string CRTSPClient::CurrentUrl() {
  std::lock_guard<std::mutex> hold(urlLock_);
  return url_;
}

void CRTSPClient::SetUrl(const char* url) {
  if (!url) return;
  std::string given = url;
  std::size_t at = given.find(kRecordingMark);
  // A mark at position 0 is refused because the comparison below starts one character before it.
  if (at == std::string::npos || at == 0) return;
  std::lock_guard<std::mutex> hold(urlLock_);
  std::size_t mine = url_.find(kRecordingMark);
  if (mine == std::string::npos || mine == 0) return;
  // The scheme and host stay those of the session's connection.
  if (url_.compare(mine - 1, std::string::npos, given, at - 1, std::string::npos) != 0)
    url_ = url_.substr(0, mine) + given.substr(at);
}

int CRTSPClient::SendPlaybackRequest(const std::string& text, int state) {
  // Set before sending, so that a kRtspSendFailed from SendText is not overwritten.
  state_ = state;
  if (interleaved_) {
    ++cseq_;
    return SendText(text);
  }
  requestText_ = text;
  // Only a negative result counts as failure; positive parse results become 0.
  return Exchange(nullptr) < 0 ? -1 : 0;
}

// Common text of the replay PLAY variants. frames and scale are whole header lines without their
// line ends; an empty end leaves the clock range open.
int CRTSPClient::ReplayPlay(bool rateControl, const char* start, const char* end, const char* refresh,
                            const char* frames, const std::string& scale) {
  std::string text;
  FormatString(text,
               "PLAY %s RTSP/1.0\r\nCSeq: %lu\r\n%sUser-agent: %s\r\n%sConnection: Keep-Alive\r\nContent-Length: 0\r\n"
               "Require: onvif-replay\r\nRange: clock=%s-%s\r\nRate-Control: %s\r\nRefresh: %s\r\n%s\r\n%s\r\n\r\n",
               CurrentUrl().c_str(), static_cast<unsigned long>(cseq_), sessionHeader_.c_str(), userAgent_.c_str(),
               authHeader_.c_str(), Text(start), Text(end), rateControl ? "yes" : "no", Text(refresh), frames,
               scale.c_str());
  return SendPlaybackRequest(text, kRtspPlay);
}

// Only -1 means reverse, which asks for intra frames alone; every other direction plays forward
// with all frames.
int CRTSPClient::PlayReplay(int direction, const char* start, const char* end, const char* refresh) {
  return direction == -1 ? ReplayPlay(true, start, end, refresh, "Frames: intra", "Scale: -0.1")
                         : ReplayPlay(true, start, end, refresh, "Frames: all", "Scale: 0.1");
}

int CRTSPClient::PlayReplayFull(int direction, const char* start, const char* end, const char* refresh) {
  return direction == -1 ? ReplayPlay(true, start, end, refresh, "Frames: intra", "Scale: -1.0")
                         : ReplayPlay(true, start, end, refresh, "Frames: all", "Scale: 1.0");
}

// The sign comes from direction, so scale is passed without one: "4.0" with -1 gives "Scale:
// -4.0". Intra frames are requested both ways.
int CRTSPClient::PlayReplayScaled(int direction, const char* start, const char* end, const char* scale,
                                  const char* refresh) {
  return ReplayPlay(false, start, end, refresh, "Frames: intra",
                    std::string(direction == -1 ? "Scale: -" : "Scale: ") + Text(scale));
}

int CRTSPClient::PlayReplayNoRate(int direction, const char* start, const char* end, const char* refresh) {
  return direction == -1 ? ReplayPlay(false, start, end, refresh, "Frames: intra", "Scale: -1.0")
                         : ReplayPlay(false, start, end, refresh, "Frames: all", "Scale: 1.0");
}

// Sends an open range from start and no Scale or Frames header.
int CRTSPClient::PlayImmediate(const char* start) {
  std::string text;
  FormatString(text,
               "PLAY %s RTSP/1.0\r\nCSeq: %lu\r\n%sUser-agent: %s\r\n%sConnection: Keep-Alive\r\nContent-Length: 0\r\n"
               "Require: onvif-replay\r\nRange: clock=%s-\r\nRate-Control: no\r\nImmediate: yes\r\n\r\n",
               CurrentUrl().c_str(), static_cast<unsigned long>(cseq_), sessionHeader_.c_str(), userAgent_.c_str(),
               authHeader_.c_str(), Text(start));
  return SendPlaybackRequest(text, kRtspPlay);
}

// Leaves the state at kRtspPause; a later PLAY through SendPlaybackRequest sets it back to
// kRtspPlay.
int CRTSPClient::PauseReplay(const char* start) {
  std::string text;
  FormatString(text,
               "PAUSE %s RTSP/1.0\r\nCSeq: %lu\r\n%sUser-agent: %s\r\n%sConnection: Keep-Alive\r\nContent-Length: 0\r\n"
               "Require: onvif-replay\r\nRange: clock=%s-\r\nRate-Control: no\r\n\r\n",
               CurrentUrl().c_str(), static_cast<unsigned long>(cseq_), sessionHeader_.c_str(), userAgent_.c_str(),
               authHeader_.c_str(), Text(start));
  return SendPlaybackRequest(text, kRtspPause);
}
