// Event service: the subscription table, the raw-text scanners of requests
// (SubscriptionId, topic filter, consumer address) and the tev / wsnt
// operations. The table is shared with the event notifier (onvif_notify.cpp)
// under g_evtLock; PullMessages never holds it while it waits.
#include "onvif_event.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "camlog.h"
#include "kandor_host.h"
#include "wsdevd.h"

// Turns the raw text of each request into a slot of the subscription table and the slot back into
// replies. The receive hook copies incoming bytes into a per-thread buffer; the scanners then read
// the filter or the subscription id from that copy, and the operations work on the slot found. A
// slot is claimed by a subscribe or pull-point request, extended by Renew and cleared by
// Unsubscribe or on expiry. The id given to a client is looked up again on each later request, so
// a slot can vanish between two locked steps and is checked again.
const char* const kEvtVendorUri = "http://www.pardo-cam.example/onvif/event";
// A slot with state 0 is free. A new subscription has state 1, and the first pull that returns
// messages moves it to 2.
EvtSlot g_evtTable[kEvtSlots];
std::mutex g_evtLock;
// Upper limit in seconds on the wait of one PullMessages call, however long a timeout the client
// asks for.
int g_evtPullWaitMax = 10;

namespace {

int64_t now_s() { return host_now_us() / 1000000; }

// Bounded search of needle in [text, text + len).
const char* find_in(const char* text, size_t len, const char* needle) {
  const size_t n = std::strlen(needle);
  // An empty needle counts as not found. The length test also keeps the loop and the memcmp inside
  // the text, which need not end in a NUL.
  if (!text || n == 0 || n > len) return nullptr;
  for (size_t i = 0; i + n <= len; ++i)
    if (text[i] == needle[0] && std::memcmp(text + i, needle, n) == 0) return text + i;
  return nullptr;
}

// p must not lie past end, because the difference is cast to an unsigned size and a negative one
// would look huge.
bool starts(const char* p, const char* end, const char* word) {
  const size_t n = std::strlen(word);
  return static_cast<size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

// Decimal digits at p (at most max of them before end): value or -1.
long read_number(const char** p, const char* end, size_t max) {
  const char* s = *p;
  long v = 0;
  size_t k = 0;
  while (s < end && k < max && *s >= '0' && *s <= '9') {
    v = v * 10 + (*s - '0');
    // Stopping just above one million keeps v from overflowing even when max allows 63 digits.
    if (v > 1000000) return -1;
    ++s;
    ++k;
  }
  if (k == 0) return -1;
  *p = s;
  return v;
}

// ---- captured request text ----
constexpr size_t kRawMax = 65536;
// One buffer per thread, so requests read on different threads do not mix and no lock is needed.
thread_local char t_raw[kRawMax];
thread_local size_t t_rawLen = 0;
// The receive function that was installed before the hook; capture_recv calls it to do the actual
// reading.
size_t (*g_frecv)(struct soap*, char*, size_t) = nullptr;

// Passes the read through unchanged and keeps a copy on the side, so the SOAP parser sees the same
// bytes and the same count as without the hook.
size_t capture_recv(struct soap* soap, char* buf, size_t len) {
  const size_t n = g_frecv(soap, buf, len);
  if (n > 0 && t_rawLen < kRawMax) {
    // Only what still fits is copied: with 65000 bytes held and 1000 read, 536 are kept and the
    // rest are dropped from the copy alone.
    const size_t take = n < kRawMax - t_rawLen ? n : kRawMax - t_rawLen;
    std::memcpy(t_raw + t_rawLen, buf, take);
    t_rawLen += take;
  }
  return n;
}

}  // namespace

void onvifEvent_InstallCapture(struct soap* listener) {
  // A second installation on the same listener must do nothing. Otherwise g_frecv would point to
  // capture_recv itself and the next read would recurse without end.
  if (!listener || listener->frecv == capture_recv) return;
  g_frecv = listener->frecv;
  listener->frecv = capture_recv;
}

// Must be called on the thread that received the request. The text has no terminating NUL, so it
// may only be read with the length returned here.
const char* onvifEvent_Request(size_t* len) {
  *len = t_rawLen;
  return t_raw;
}

// Returns the length up to and including the closing envelope tag, so that the scanners do not
// read bytes received after it. Without a closing tag the full length is returned.
size_t gsAPI_CutEnvelope(const char* raw, size_t len) {
  const char* e = find_in(raw, len, "Envelope>");
  // The first "Envelope>" may close the start tag of a prefix-less envelope
  // ("<Envelope>"): the cut is after the closing one.
  while (e) {
    const char* lt = e;
    while (lt > raw && *lt != '<') --lt;
    // Walking back to '<' steps over any prefix, so both "</Envelope>" and "</SOAP-ENV:Envelope>"
    // are recognised by the slash. The 9 is the length of "Envelope>".
    if (lt + 1 < e && lt[1] == '/') return static_cast<size_t>(e - raw) + 9;
    const size_t at = static_cast<size_t>(e - raw) + 9;
    e = find_in(raw + at, len - at, "Envelope>");
  }
  return len;
}

// ---- time texts ----
void ovAPI_TimeToText(int64_t t, char* out, size_t size) {
  const time_t tt = static_cast<time_t>(t);
  tm b{};
  gmtime_r(&tt, &b);
  std::strftime(out, size, "%Y-%m-%dT%H:%M:%SZ", &b);
}

// Returns UTC seconds, or -1 for a text that does not parse or is out of range. Renew relies on -1
// being earlier than the present time.
int64_t ovAPI_TextToTime(const char* text) {
  int y, mo, d, h, mi, s;
  if (!text || std::sscanf(text, "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return -1;
  if (y < 1970 || y > 2999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 24 || mi < 0 || mi > 59 || s < 0 ||
      s > 60)
    return -1;
  tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // timegm normalises the edge values let through above: 23:59:60 becomes 00:00:00 of the next
  // day, and a day 31 in a shorter month runs into the next month.
  return static_cast<int64_t>(timegm(&t));
}

// ---- scanners ----
int ovAPI_EVT_GetSubscriptionId(const char* raw, size_t len) {
  if (!raw) return -1;
  len = gsAPI_CutEnvelope(raw, len);
  const char* end = raw + len;
  const char* tag = find_in(raw, len, "<SubscriptionId");
  if (!tag) tag = find_in(raw, len, "<dom0:SubscriptionId");
  if (!tag) {
    CAM_ERR("ONVIF", "onvifEvent", "cannot find <dom0:SubscriptionId");
    return -1;
  }
  char quoted[128];
  // This matches the end of the start tag as reference() writes it, with the closing quote and '>'
  // directly after the URI. A change to one needs the same change to the other.
  std::snprintf(quoted, sizeof(quoted), "\"%s\">", kEvtVendorUri);
  const char* uri = find_in(tag, static_cast<size_t>(end - tag), quoted);
  const char* p;
  bool first;
  if (uri) {
    p = uri + std::strlen(quoted);
    first = true;
  } else {
    // Without the vendor URI the number is taken from behind the first '>' after the tag name, so
    // a client that rewrites the attributes is still understood.
    p = static_cast<const char*>(std::memchr(tag, '>', static_cast<size_t>(end - tag)));
    if (!p) {
      CAM_ERR("ONVIF", "onvifEvent", "cannot parse SubscriptionDomId");
      return -1;
    }
    ++p;
    first = false;
  }
  // At most 63 characters are examined: the number and its closing tag.
  const char* limit = end - p > 63 ? p + 63 : end;
  const long v = read_number(&p, limit, 63);
  // The closing tag must follow the digits at once, which refuses values such as "3x" or "3 "
  // instead of reading them as 3.
  if (v < 0 || !(starts(p, limit, "</SubscriptionId>") || starts(p, limit, "</dom0:SubscriptionId>"))) {
    if (first)
      CAM_ERR("ONVIF", "onvifEvent", "cannot parse SubscriptionId");
    else
      CAM_ERR("ONVIF", "onvifEvent", "cannot parse SubscriptionDomId");
    return -1;
  }
  // The id on the wire is the slot index + 1.
  if (v < 1 || v > kEvtSlots) return -1;
  return static_cast<int>(v - 1);
}

namespace {

// One filter element [e, eend): 0 (mask updated), -1 refused.
int filter_element(const char* e, const char* eend, int32_t* mask) {
  const char* gt = static_cast<const char*>(std::memchr(e, '>', static_cast<size_t>(eend - e)));
  if (!gt) return -1;
  const size_t head = static_cast<size_t>(gt - e);
  // A content filter cannot be expressed in the mask, so it refuses the whole request instead of
  // being ignored.
  if (find_in(e, head, kEvtItemFilterDialect)) return -1;
  const size_t whole = static_cast<size_t>(eend - e);
  // An element that names neither topic dialect is accepted without adding a bit. If it is the
  // only one, the resulting mask is 0, not the -1 of an absent filter.
  if (!find_in(e, whole, kEvtConcreteDialect) && !find_in(e, whole, kEvtConcreteSetDialect)) return 0;
  if (gt > e && gt[-1] == '/') return -1;  // self-closing: no expression
  const char* x = gt + 1;
  const char* xend = static_cast<const char*>(std::memchr(x, '<', static_cast<size_t>(eend - x)));
  if (!xend) xend = eend;
  if (xend == x) return -1;
  int alternatives = 0;
  // Each alternative between bars needs a prefix and a root topic.
  // "tns1:Device/a|tns1:VideoAnalytics/b" sets both mask bits. At most 16 alternatives are
  // examined.
  while (x < xend && alternatives < 16) {
    const char* bar = static_cast<const char*>(std::memchr(x, '|', static_cast<size_t>(xend - x)));
    const char* aend = bar ? bar : xend;
    const char* a = x;
    while (a < aend && (*a == ' ' || *a == '\t' || *a == '\r' || *a == '\n')) ++a;
    const char* colon = static_cast<const char*>(std::memchr(a, ':', static_cast<size_t>(aend - a)));
    // Also reached by an empty alternative, as in "a:b||c:d", where no characters are left to
    // search.
    if (!colon || colon == a) {
      CAM_ERR("ONVIF", "onvifEvent", "cannot find RootTopic");
      return -1;
    }
    const char* root = colon + 1;
    const char* rend = root;
    while (rend < aend && *rend != '/' && *rend != ' ' && *rend != '\t' && *rend != '\r' && *rend != '\n') ++rend;
    if (rend == root) {
      CAM_ERR("ONVIF", "onvifEvent", "cannot find RootTopic");
      return -1;
    }
    const size_t n = static_cast<size_t>(rend - root);
    // Only the root segment decides; whatever follows the slash is not compared. The length test
    // makes the match exact, and an unknown root sets no bit but is not an error.
    if (n == 6 && std::memcmp(root, "Device", 6) == 0) *mask |= static_cast<int32_t>(kEvtMaskDevice);
    if (n == 14 && std::memcmp(root, "VideoAnalytics", 14) == 0) *mask |= static_cast<int32_t>(kEvtMaskMotion);
    ++alternatives;
    if (!bar) break;
    x = bar + 1;
  }
  return 0;
}

// The name of the element whose start tag begins at p ('<'): [name, *nend).
const char* tag_name(const char* p, const char* end, const char** nend) {
  // For "<wsnt:Filter a=..." the name is "wsnt:Filter", prefix included, which is what the search
  // for the matching end tag needs.
  const char* n = p + 1;
  const char* q = n;
  while (q < end && *q != '>' && *q != '/' && *q != ' ' && *q != '\t' && *q != '\r' && *q != '\n') ++q;
  *nend = q;
  return n;
}

}  // namespace

// Returns 0 with *mask set, or -1 when the filter is malformed or cannot be honoured. A mask of -1
// has every bit set and stands for a request without a filter.
int ovAPI_EVT_ParseFilter(const char* raw, size_t len, int32_t* mask) {
  *mask = -1;
  if (!raw) return 0;
  len = gsAPI_CutEnvelope(raw, len);
  const char* end = raw + len;
  // The search for Filter starts here so that an element of that name in the SOAP header is not
  // picked up.
  const char* body = find_in(raw, len, "Body");
  if (!body) return 0;
  // The Filter element: a start tag whose local name is "Filter".
  const char* f = nullptr;
  const char* fname = nullptr;
  size_t fnlen = 0;
  for (const char* p = body; p < end; ++p) {
    p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
    if (!p) break;
    if (p + 1 < end && (p[1] == '/' || p[1] == '?' || p[1] == '!')) continue;
    const char* ne;
    const char* n = tag_name(p, end, &ne);
    // Comparing only the part after the colon accepts whichever prefix the client has bound to the
    // namespace.
    const char* colon = static_cast<const char*>(std::memchr(n, ':', static_cast<size_t>(ne - n)));
    const char* local = colon ? colon + 1 : n;
    if (ne - local == 6 && std::memcmp(local, "Filter", 6) == 0) {
      f = p;
      fname = n;
      fnlen = static_cast<size_t>(ne - n);
      break;
    }
  }
  if (!f) return 0;
  const char* gt = static_cast<const char*>(std::memchr(f, '>', static_cast<size_t>(end - f)));
  if (!gt || gt[-1] == '/') return 0;  // <Filter/>: no elements
  // The Filter's end tag.
  char close[80];
  // The four spare bytes are "</", ">" and the NUL. A longer name would be truncated and its end
  // tag never found.
  if (fnlen > sizeof(close) - 4) return -1;
  std::snprintf(close, sizeof(close), "</%.*s>", static_cast<int>(fnlen), fname);
  const char* fend = find_in(gt + 1, static_cast<size_t>(end - gt - 1), close);
  if (!fend) return -1;
  int32_t m = 0;
  int elements = 0;
  // Visits the direct children of Filter: after an element is handled, p jumps behind its end tag,
  // so nested elements are not counted separately.
  for (const char* p = gt + 1; p < fend;) {
    p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(fend - p)));
    if (!p) break;
    if (p + 1 < fend && (p[1] == '/' || p[1] == '?' || p[1] == '!')) {
      ++p;
      continue;
    }
    const char* ne;
    const char* n = tag_name(p, fend, &ne);
    const char* egt = static_cast<const char*>(std::memchr(p, '>', static_cast<size_t>(fend - p)));
    if (!egt) return -1;
    const char* eend;
    if (egt[-1] == '/') {
      eend = egt + 1;
    } else {
      char eclose[80];
      if (static_cast<size_t>(ne - n) > sizeof(eclose) - 4) return -1;
      std::snprintf(eclose, sizeof(eclose), "</%.*s>", static_cast<int>(ne - n), n);
      const char* c = find_in(egt + 1, static_cast<size_t>(fend - egt - 1), eclose);
      if (!c) return -1;
      eend = c + std::strlen(eclose);
    }
    // The count tells a Filter holding only text, which leaves the mask at -1, from one whose
    // elements selected nothing, which gives 0.
    ++elements;
    if (filter_element(p, eend, &m) < 0) return -1;
    p = eend;
  }
  *mask = elements ? m : -1;
  return 0;
}

int ovAPI_ParseHttpUrl(const char* url, char* host, size_t host_size, uint32_t* port, char* path, size_t path_size) {
  if (!url || host_size == 0 || path_size == 0) return -1;
  while (*url == ' ' || *url == '\t' || *url == '\r' || *url == '\n') ++url;
  // Plain HTTP only: the daemon speaks nothing else to a consumer.
  if (std::strncmp(url, "http://", 7) != 0) return -1;
  const char* h = url + 7;
  size_t hl = std::strcspn(h, ":/ \t\r\n");
  // Fifteen characters is the longest dotted IPv4 address, so longer host names are refused.
  if (hl == 0 || hl >= host_size || hl > 15) return -1;
  for (size_t i = 0; i < hl; ++i)
    if (h[i] == '@' || h[i] == '?' || h[i] == '#' || static_cast<unsigned char>(h[i]) < 0x21) return -1;
  uint32_t p = 80;
  const char* rest = h + hl;
  if (*rest == ':') {
    ++rest;
    const char* q = rest;
    // Five digits at most are read. In "655350" the first five give 65535, and the leftover "0" is
    // then refused by the check on what follows the port.
    const long v = read_number(&q, q + std::strlen(q), 5);
    if (v < 1 || v > 65535) return -1;
    p = static_cast<uint32_t>(v);
    rest = q;
  }
  const char* pa = "";
  if (*rest == '/')
    pa = rest + 1;
  else if (*rest && *rest != ' ' && *rest != '\t' && *rest != '\r' && *rest != '\n')
    return -1;
  size_t pl = std::strcspn(pa, " \t\r\n");
  if (pl >= path_size || pl > 255) return -1;
  for (size_t i = 0; i < pl; ++i)
    if (static_cast<unsigned char>(pa[i]) < 0x21) return -1;
  std::memcpy(host, h, hl);
  host[hl] = '\0';
  std::memcpy(path, pa, pl);
  path[pl] = '\0';
  *port = p;
  return 0;
}

// ---- table ----
namespace {

uint32_t shm_word(volatile const uint8_t* base, size_t offset) {
  if (!base) return 0;
  // The words are changed outside this code, so each is read in one atomic step. The acquire order
  // keeps later reads from moving ahead of it.
  return __atomic_load_n(reinterpret_cast<volatile const uint32_t*>(base + offset), __ATOMIC_ACQUIRE);
}

// Takes no lock; the caller holds g_evtLock. The memset requires EvtSlot to stay plain data, so a
// member such as std::string must not be added.
void clear_slot(EvtSlot& s) {
  // The generation outlives the wipe and grows by one, so a thread still waiting on the old
  // subscription can tell that the slot was cleared, even if it is in use again.
  const uint32_t g = s.generation + 1;
  std::memset(&s, 0, sizeof(s));
  s.generation = g;
}

}  // namespace

// Input n (0, 1): state word, suppression word; region r's flag.
uint32_t evt_input_state(int n) { return shm_word(g_evtAlarmIn, static_cast<size_t>(n) * 76); }
// Input records are 76 bytes apart with the suppression word 8 bytes in, so input 1 has its state
// at offset 76 and its suppression at 84.
uint32_t evt_input_suppress(int n) { return shm_word(g_evtAlarmIn, static_cast<size_t>(n) * 76 + 8); }
uint32_t evt_motion_flag(int r) { return shm_word(g_evtMotion, static_cast<size_t>(r) * 72); }

// Copies the present levels into the slot, replacing the zeros that clear_slot left as the
// previous values. The caller holds g_evtLock.
void evt_take_baseline(EvtSlot& s) {
  for (int n = 0; n < 2; ++n) {
    s.prev_input[n] = evt_input_state(n);
    s.prev_suppress[n] = evt_input_suppress(n);
  }
  for (int r = 0; r < 4; ++r) s.prev_motion[r] = evt_motion_flag(r);
}

void evt_clear_slot(EvtSlot& s) { clear_slot(s); }

void ovAPI_EVT_Init(int64_t now) {
  std::lock_guard<std::mutex> lock(g_evtLock);
  for (EvtSlot& s : g_evtTable) {
    clear_slot(s);
    s.termination = now;
  }
}

// Takes g_evtLock itself, so it must not be called with the lock held. *slot is written only on
// success.
int ovAPI_EVT_AddSubscription(const char* address, int kind, int32_t mask, int64_t termination, int* slot) {
  char host[16], path[256];
  uint32_t port = 0;
  std::lock_guard<std::mutex> lock(g_evtLock);
  int free_slot = -1;
  for (int i = 0; i < kEvtSlots && free_slot < 0; ++i)
    if (g_evtTable[i].state == 0) free_slot = i;
  if (free_slot < 0) {
    CAM_ERR("ONVIF", "onvifEvent", "cannot find ready event server");
    return -1;
  }
  // The address is parsed into locals before the slot is touched, so a bad address leaves the
  // table unchanged.
  if (ovAPI_ParseHttpUrl(address, host, sizeof(host), &port, path, sizeof(path)) < 0) return -1;
  EvtSlot& s = g_evtTable[free_slot];
  clear_slot(s);
  s.state = 1;
  s.kind = kind;
  s.mask = mask;
  std::memcpy(s.host, host, sizeof(host));
  s.port = port;
  std::memcpy(s.path, path, sizeof(path));
  s.termination = termination;
  evt_take_baseline(s);
  *slot = free_slot;
  return 0;
}

// Returns 1 once pull_wait has been reset by another thread, and 0 on a timeout or when the
// subscription is gone. The lock is held only for the short checks, not during the sleep.
int ovAPI_EVT_WaitNews(int id, int seconds) {
  if (id < 0 || id >= kEvtSlots) return 0;
  const int64_t start = now_s();
  uint32_t generation;
  {
    std::lock_guard<std::mutex> lock(g_evtLock);
    if (g_evtTable[id].state == 0) return 0;
    g_evtTable[id].pull_wait = 1;
    generation = g_evtTable[id].generation;
  }
  for (;;) {
    host_sleep_us(200000);
    {
      std::lock_guard<std::mutex> lock(g_evtLock);
      const EvtSlot& s = g_evtTable[id];
      // This test must come before the one on pull_wait: clearing a slot also zeroes pull_wait,
      // and the end of the subscription would otherwise be reported as news.
      if (s.generation != generation || s.state == 0) return 0;
      if (s.pull_wait == 0) return 1;
    }
    // The clock counts whole seconds, hence the extra one. A 5 second wait begun at 100.9 has
    // start 100; ending at 105 would give only 4.1 seconds, while 106 gives at least the 5 asked
    // for.
    if (now_s() >= start + seconds + 1) return 0;
  }
}

// ---- operations ----
namespace {

constexpr const char* kNotRunning = "Not SubscriptionManger running";

int make_action(struct soap* soap, const char* action) {
  // Memory from soap_malloc belongs to the soap context and is released with it, so nothing here
  // frees the header.
  auto* h = static_cast<SOAP_ENV__Header*>(soap_malloc(soap, sizeof(SOAP_ENV__Header)));
  if (!h) {
    CAM_ERR("ONVIF", "onvifEvent", "make_action failed");
    return -1;
  }
  soap_default_SOAP_ENV__Header(soap, h);
  if (action) h->wsa5__Action = soap_strdup(soap, action);
  soap->header = h;
  return 0;
}

// The access check, then the reply's Action (none for a null action).
int begin(struct soap* soap, const char* action) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  if (action && make_action(soap, action) < 0) return SOAP_FATAL_ERROR;
  return SOAP_OK;
}

int not_running(struct soap* soap, const char* reason) {
  return gsAPI_SetFault(soap, "ter:Action", "ter:NotRunning", reason, "");
}

// Duration text in whole seconds; 0 for a text that is not one.
int64_t duration_s(const std::string* text, int64_t absent) {
  // absent replaces a missing element only: create passes 60 and PullMessages 0. Fractions are
  // cut, so 2500 ms gives 2.
  if (!text) return absent;
  const int64_t ms = xs_duration_ms(text->c_str());
  return ms < 0 ? 0 : ms / 1000;
}

std::string time_text(int64_t t) {
  char s[40];
  ovAPI_TimeToText(t, s, sizeof(s));
  return s;
}

void reference(struct soap* soap, int slot, wsnt__EndpointReference& ref) {
  ref.wsa5__Address = ONVIF_GetXaddr();
  char text[256];
  std::snprintf(text, sizeof(text), "<dom0:SubscriptionId xmlns:dom0=\"%s\">%d</dom0:SubscriptionId>", kEvtVendorUri,
                slot + 1);
  ref.wsa5__ReferenceParameters = soap_strdup(soap, text);
}

const char* request(size_t* len) { return onvifEvent_Request(len); }

// The slot of the request and its state (-1 when the id does not parse).
int request_slot(int* state) {
  size_t len = 0;
  const char* raw = request(&len);
  const int id = ovAPI_EVT_GetSubscriptionId(raw, len);
  if (id < 0) {
    CAM_ERR("ONVIF", "onvifEvent", "cannot parse subscription id");
    *state = -1;
    return -1;
  }
  std::lock_guard<std::mutex> lock(g_evtLock);
  *state = g_evtTable[id].state;
  return id;
}

// 1 when the slot's termination is earlier than now: it is cleared.
int check_expired(int id, int64_t now) {
  std::lock_guard<std::mutex> lock(g_evtLock);
  // A termination equal to now still counts as alive: one at 100 survives second 100 and is
  // cleared at 101. Test and clearing share one lock, so a Renew cannot slip between them.
  if (g_evtTable[id].termination < now) {
    clear_slot(g_evtTable[id]);
    return 1;
  }
  return 0;
}

// Common part of both ways to subscribe; kind is 0 for Subscribe and 1 for a pull point. The
// filter and the consumer are checked before a slot is claimed, so a refused request uses none.
int create(struct soap* soap, const std::string* initial, const char* consumer, int kind, wsnt__EndpointReference& ref,
           std::string& current, std::string& termination) {
  size_t len = 0;
  const char* raw = request(&len);
  int32_t mask = -1;
  if (ovAPI_EVT_ParseFilter(raw, len, &mask) < 0) {
    gsAPI_SetFaultCode(soap, "SOAP-ENV:Sender");
    return SOAP_FAULT;
  }
  if (!consumer) {
    CAM_ERR("ONVIF", "onvifEvent", "consumer reference address is not exist");
    return SOAP_FATAL_ERROR;
  }
  const int64_t now = now_s();
  const int64_t d = duration_s(initial, 60);
  int slot = -1;
  // The same now and d serve the slot and the reply. Without an initial time, a request at second
  // 1000 is stored and answered with 1060.
  if (ovAPI_EVT_AddSubscription(consumer, kind, mask, now + d, &slot) < 0) return SOAP_FATAL_ERROR;
  reference(soap, slot, ref);
  current = time_text(now);
  termination = time_text(now + d);
  return SOAP_OK;
}

}  // namespace

int __tev4__Subscribe(struct soap* soap, _wsnt__Subscribe* req, _wsnt__SubscribeResponse& rsp) {
  if (int r = begin(soap, "http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/SubscribeResponse")) return r;
  // A missing or empty address becomes null, which create refuses.
  const char* consumer = req && req->ConsumerReference && !req->ConsumerReference->wsa5__Address.empty()
                             ? req->ConsumerReference->wsa5__Address.c_str()
                             : nullptr;
  return create(soap, req ? req->InitialTerminationTime : nullptr, consumer, 0, rsp.SubscriptionReference,
                rsp.CurrentTime, rsp.TerminationTime);
}

int __tev2__CreatePullPointSubscription(struct soap* soap, _tev__CreatePullPointSubscription* req,
                                        _tev__CreatePullPointSubscriptionResponse& rsp) {
  if (int r = begin(soap, "http://www.onvif.org/ver10/events/wsdl/EventPortType/CreatePullPointSubscriptionResponse"))
    return r;
  // A pull point has no consumer, so the camera's own address fills the place. It passes through
  // the same URL check and must therefore be a plain http address. The local string keeps the
  // pointer valid during the call.
  const std::string own = ONVIF_GetXaddr();
  return create(soap, req ? req->InitialTerminationTime : nullptr, own.c_str(), 1, rsp.SubscriptionReference,
                rsp.wsnt__CurrentTime, rsp.wsnt__TerminationTime);
}

int __tev3__Renew(struct soap* soap, _wsnt__Renew* req, _wsnt__RenewResponse& rsp) {
  if (int r = begin(soap, "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewResponse")) return r;
  int state = 0;
  const int id = request_slot(&state);
  if (state <= 0) return not_running(soap, kNotRunning);
  const int64_t now = now_s();
  if (check_expired(id, now)) return not_running(soap, "Timeout");
  if (!req || !req->TerminationTime) return SOAP_OK;
  int64_t t;
  // The text is tried as a duration first and as an absolute time only if that fails. Durations
  // count from now, not from the old termination, so a renewal can also shorten a subscription.
  const int64_t ms = xs_duration_ms(req->TerminationTime->c_str());
  if (ms >= 0) {
    t = now + ms / 1000;
  } else {
    t = ovAPI_TextToTime(req->TerminationTime->c_str());
    // Covers both a time in the past and the -1 of an unreadable text; either way the subscription
    // gets 60 more seconds.
    if (t < now) {
      CAM_ERR("ONVIF", "onvifEvent", "TERMINATE TIME IS LESS THAN CURRENT TIME !!!");
      t = now + 60;
    }
  }
  {
    std::lock_guard<std::mutex> lock(g_evtLock);
    // The slot may have been cleared since the expiry check, and a free slot must not be given a
    // new termination.
    if (g_evtTable[id].state > 0) g_evtTable[id].termination = t;
  }
  rsp.CurrentTime = soap_new_std__string(soap);
  *rsp.CurrentTime = time_text(now);
  rsp.TerminationTime = soap_new_std__string(soap);
  *rsp.TerminationTime = time_text(t);
  return SOAP_OK;
}

int __tev3__Unsubscribe(struct soap* soap, _wsnt__Unsubscribe*, _wsnt__UnsubscribeResponse&) {
  if (int r = begin(soap, "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeResponse")) return r;
  int state = 0;
  const int id = request_slot(&state);
  if (state <= 0) return not_running(soap, kNotRunning);
  std::lock_guard<std::mutex> lock(g_evtLock);
  // Clearing changes the generation, so a PullMessages still waiting on this slot returns at its
  // next check.
  clear_slot(g_evtTable[id]);
  return SOAP_OK;
}

// The operations of the event bindings the camera does not carry out. Reads
// answer empty; pausing, resuming and the WS-BaseNotification pull points are
// refused after the access check (the capabilities advertise no pausable
// manager), never a success that changed nothing.
namespace {
int not_implemented(const char* name) {
  std::fprintf(stderr, "%s is not implemented yet\n", name);
  return SOAP_OK;
}
}  // namespace

int __tev8__PauseSubscription(struct soap* soap, _wsnt__PauseSubscription*, _wsnt__PauseSubscriptionResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  return gsAPI_NotSupported(soap);
}
int __tev8__ResumeSubscription(struct soap* soap, _wsnt__ResumeSubscription*, _wsnt__ResumeSubscriptionResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  return gsAPI_NotSupported(soap);
}
int __tev7__CreatePullPoint(struct soap* soap, _wsnt__CreatePullPoint*, _wsnt__CreatePullPointResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  return gsAPI_NotSupported(soap);
}
int __tev6__DestroyPullPoint(struct soap* soap, _wsnt__DestroyPullPoint*, _wsnt__DestroyPullPointResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  return gsAPI_NotSupported(soap);
}
int __tev6__GetMessages(struct soap*, _wsnt__GetMessages*, _wsnt__GetMessagesResponse&) {
  return not_implemented("__tev6__GetMessages");
}
// Notify is one-way: without an answer of its own the connection would close
// with nothing sent, which HTTP clients (and the tunnel) take as a failure.
int __tev5__Notify(struct soap* soap, _wsnt__Notify*) {
  not_implemented("__tev5__Notify");
  return soap_send_empty_response(soap, SOAP_OK);
}
int __tev4__GetCurrentMessage(struct soap*, _wsnt__GetCurrentMessage*, _wsnt__GetCurrentMessageResponse&) {
  return not_implemented("__tev4__GetCurrentMessage");
}

namespace {

// A pulled notification: the Concrete dialect, the input or motion topic.
void append_note(char* out, size_t size, bool motion, const char* message) {
  const size_t at = std::strlen(out);
  if (at >= size) return;
  std::snprintf(out + at, size - at,
                "<wsnt:NotificationMessage><wsnt:Topic Dialect=\"%s\">%s</wsnt:Topic><wsnt:Message>%s</wsnt:Message>"
                "</wsnt:NotificationMessage>",
                kEvtConcreteDialect, motion ? "tns1:VideoAnalytics/tnsqx:MotionDetection" : "tns1:Device/tnsqx:IO/Port",
                message);
}

}  // namespace

// The first pull reports the present levels at once; later ones wait for a change. The wait runs
// without g_evtLock, so other requests can proceed meanwhile.
int __tev1__PullMessages(struct soap* soap, _tev__PullMessages* req, _tev__PullMessagesResponse& rsp) {
  if (int r = begin(soap, "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesResponse"))
    return r;
  int state = 0;
  const int id = request_slot(&state);
  if (state <= 0) return not_running(soap, kNotRunning);
  const int64_t start = now_s();
  if (check_expired(id, start)) return not_running(soap, "Timeout");
  int64_t d = duration_s(req ? req->Timeout : nullptr, 0);
  if (d > g_evtPullWaitMax) d = g_evtPullWaitMax;
  // A missing or non-positive limit becomes 0, and the reply then carries no messages.
  const int limit = req && req->MessageLimit > 0 ? req->MessageLimit : 0;
  constexpr size_t kOut = 8192;
  // The buffer comes from the soap context because the reply is serialised after this function has
  // returned, when a local array would be gone.
  char* out = static_cast<char*>(soap_malloc(soap, kOut));
  if (!out) return SOAP_FATAL_ERROR;
  out[0] = '\0';
  char msg[1024];
  if (state == 1) {
    std::lock_guard<std::mutex> lock(g_evtLock);
    EvtSlot& s = g_evtTable[id];
    const int64_t now = now_s();
    // The order is input 0, input 1, then motion, so a limit of 2 returns just the inputs.
    const int n = limit < 3 ? limit : 3;
    for (int k = 0; k < n; ++k) {
      if (k < 2)
        evt_input_message(msg, sizeof(msg), now, 1, k, evt_input_state(k));
      else
        evt_motion_message(msg, sizeof(msg), now, 1, "1", 1, (s.motion_states & 0xF0) ? 1 : 0);
      append_note(out, kOut, k == 2, msg);
    }
    // The state is tested again so that a slot cleared since the snapshot is not brought back to
    // life. With a limit of 0 it stays 1, and the next pull reports the levels again.
    if (n > 0 && s.state == 1) s.state = 2;
  } else {
    const int woken = ovAPI_EVT_WaitNews(id, static_cast<int>(d));
    std::lock_guard<std::mutex> lock(g_evtLock);
    EvtSlot& s = g_evtTable[id];
    // The slot can still be cleared between the end of the wait and this lock, so its state is
    // checked once more.
    if (woken && s.state > 0) {
      const uint32_t p = s.pending;
      const uint32_t mask = static_cast<uint32_t>(s.mask);
      const int inputs = static_cast<int>(p & 1) + static_cast<int>((p >> 1) & 1);
      // Bits 0 and 1 of pending are the inputs and bits 4 to 7 the motion regions, which share one
      // message. With p = 0x31 and no filter there is one input and one motion message, so two are
      // available.
      const int motion = (p & 0xF0) ? 1 : 0;
      const int available = mask == kEvtMaskDevice ? inputs : mask == kEvtMaskMotion ? motion : inputs + motion;
      const int n = limit < available ? limit : available;
      const int64_t now = now_s();
      int made = 0;
      if (mask & kEvtMaskDevice)
        for (int k = 0; k < 2 && made < n; ++k)
          if (p & (1u << k)) {
            evt_input_message(msg, sizeof(msg), now, 2, k, evt_input_state(k));
            append_note(out, kOut, false, msg);
            ++made;
          }
      if ((mask & kEvtMaskMotion) && (p & 0xF0) && made < n) {
        CAM_LOG("ONVIF", "onvifEvent", "send motion(%d) \n", static_cast<int>(s.motion_states));
        // pending decides whether a motion message is sent; motion_states supplies its value, 1 if
        // any region bit is set.
        evt_motion_message(msg, sizeof(msg), now, 2, "1", 1, (s.motion_states & 0xF0) ? 1 : 0);
        append_note(out, kOut, true, msg);
        ++made;
      }
      // With a limit of 0 the bits stay set, so the changes are not lost to a pull that returned
      // nothing.
      if (n > 0 && p != 0) s.pending = 0;
    }
  }
  // Read again because the wait may have taken seconds. The termination below is reread for the
  // same reason, as a Renew may have moved it.
  const int64_t now = now_s();
  rsp.CurrentTime = time_text(now);
  {
    std::lock_guard<std::mutex> lock(g_evtLock);
    rsp.TerminationTime = time_text(g_evtTable[id].termination);
  }
  rsp.__any = out;
  return SOAP_OK;
}

int __tev1__SetSynchronizationPoint(struct soap* soap, _tev__SetSynchronizationPoint*,
                                    _tev__SetSynchronizationPointResponse&) {
  return begin(soap, "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/SetSynchronizationPointResponse");
}

int __tev2__GetEventProperties(struct soap* soap, _tev__GetEventProperties*, _tev__GetEventPropertiesResponse& rsp) {
  if (int r = begin(soap, "http://www.onvif.org/ver10/events/wsdl/EventPortType/GetEventPropertiesResponse")) return r;
  // The topic roots and paths in these two texts must agree with the topics append_note sends and
  // the roots filter_element compares.
  static const char kInput[] =
      "<tns1:Device><tnsqx:IO><tnsqx:Port wstop:topic=\"true\"><tt:MessageDescription IsProperty=\"true\"><tt:Source>"
      "<tt:SimpleItemDescription Name=\"port\" Type=\"xsd:int\"></tt:SimpleItemDescription></tt:Source><tt:Data>"
      "<tt:SimpleItemDescription Name=\"state\" Type=\"xsd:boolean\"></tt:SimpleItemDescription></tt:Data>"
      "</tt:MessageDescription></tnsqx:Port></tnsqx:IO></tns1:Device>";
  static const char kMotion[] =
      "<tns1:VideoAnalytics><tnsqx:MotionDetection wstop:topic=\"true\"><tt:MessageDescription IsProperty=\"true\">"
      "<tt:Source><tt:SimpleItemDescription Name=\"VideoEncoderConfigurationToken\" Type=\"tt:ReferenceToken\">"
      "</tt:SimpleItemDescription></tt:Source><tt:Key><tt:SimpleItemDescription Name=\"region\" Type=\"xsd:int\">"
      "</tt:SimpleItemDescription></tt:Key><tt:Data><tt:SimpleItemDescription Name=\"motion\" Type=\"xsd:boolean\">"
      "</tt:SimpleItemDescription></tt:Data></tt:MessageDescription></tnsqx:MotionDetection></tns1:VideoAnalytics>";
  rsp.TopicNamespaceLocation.push_back("http://www.onvif.org/onvif/ver10/topics/topicns.xml");
  rsp.wsnt__FixedTopicSet = true;
  std::string set = std::string(kInput) + kMotion;
  // set is destroyed on return, so the reply needs a copy owned by the soap context.
  rsp.wstop__TopicSet = soap_strdup(soap, set.c_str());
  rsp.wsnt__TopicExpressionDialect.push_back(kEvtConcreteDialect);
  rsp.wsnt__TopicExpressionDialect.push_back(kEvtConcreteSetDialect);
  rsp.MessageContentFilterDialect.push_back(kEvtItemFilterDialect);
  rsp.MessageContentSchemaLocation.push_back(kEvtVendorUri);
  return SOAP_OK;
}

int __tev2__GetServiceCapabilities(struct soap* soap, _tev__GetServiceCapabilities*,
                                   _tev__GetServiceCapabilitiesResponse& rsp) {
  // With a null action begin performs the access check alone and sets no reply header.
  if (int r = begin(soap, nullptr)) return r;
  rsp.Capabilities = soap_new_tev__Capabilities(soap);
  if (!rsp.Capabilities) {
    CAM_ERR("ONVIF", "onvifEvent", "p_capability == NULL");
    return SOAP_FATAL_ERROR;
  }
  rsp.Capabilities->WSSubscriptionPolicySupport = true;
  rsp.Capabilities->WSPullPointSupport = true;
  rsp.Capabilities->WSPausableSubscriptionManagerInterfaceSupport = false;
  return SOAP_OK;
}
