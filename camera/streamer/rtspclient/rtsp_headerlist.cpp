// Caller header lists and the per-method header rules of the RTSP client.
#include "rtsp_headerlist.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "rtsp_client_platform.h"

namespace {

// Keeps linked lists of header name/value pairs for RTSP requests and checks a list against the
// rules of one method. RTSPCreateHeaderList registers a first node and returns its address as the
// handle; the other public functions resolve that handle through lookup before they touch a node.
// Editing keeps the first node at its address for the life of the list. ValidateHeaderList sends
// each named node through the name check, then allowed, then check_value, and stops at the first
// failure. The mutex covers the table and not the nodes, so callers must not use a list while
// another thread changes or destroys it.
constexpr const char* kFn = "ValidateHeaderList";

// Lists made by RTSPCreateHeaderList and not yet destroyed.
std::mutex g_listLock;
// Built on the first call, so the table exists even if a list is made during static
// initialization. Callers hold g_listLock while they use the vector.
std::vector<RTSPHeaderStruct*>& lists() {
  static std::vector<RTSPHeaderStruct*> v;
  return v;
}

// Compares the integer with the registered addresses and returns the stored pointer, so an unknown
// handle is never dereferenced. The early test also turns away error codes such as -98 that a
// failed create returned.
RTSPHeaderStruct* lookup(RTSPHeaderListHandle handle) {
  if (handle <= 0) return nullptr;
  std::lock_guard<std::mutex> lock(g_listLock);
  for (RTSPHeaderStruct* n : lists())
    if (reinterpret_cast<RTSPHeaderListHandle>(n) == handle) return n;
  return nullptr;
}

// Copies the terminator too, hence n + 1. The result is null when malloc fails; otherwise the node
// that stores it owns it and releases it with free.
char* dup_text(const char* s) {
  size_t n = std::strlen(s);
  auto* p = static_cast<char*>(std::malloc(n + 1));
  if (p) std::memcpy(p, s, n + 1);
  return p;
}

// Null fails but an empty string passes; 1024 characters pass and 1025 fail.
bool text_ok(const char* s) { return s && std::strlen(s) <= static_cast<size_t>(RTSP_HEADER_MAX_TEXT); }

// Marks a list without headers: its first node stays allocated with both pointers null. A header
// added with empty strings does not count, because its pointers are set.
bool is_empty(const RTSPHeaderStruct* first) { return !first->name && !first->value; }

// Matching is exact and case-sensitive, so "cseq" is not found here and needs the custom flag.
constexpr const char* kStandard[] = {"Accept",
                                     "Accept-Encoding",
                                     "Accept-Language",
                                     "Authorization",
                                     "Bandwidth",
                                     "Blocksize",
                                     "Cache-Control",
                                     "Conference",
                                     "Connection",
                                     "Content-Base",
                                     "Content-Encoding",
                                     "Content-Language",
                                     "Content-Length",
                                     "Content-Location",
                                     "Content-Type",
                                     "CSeq",
                                     "Date",
                                     "Expires",
                                     "From",
                                     "If-Modified-Since",
                                     "Last-Modified",
                                     "Proxy-Authenticate",
                                     "Proxy-Require",
                                     "Range",
                                     "Referer",
                                     "Require",
                                     "Scale",
                                     "Session",
                                     "Speed",
                                     "Transport",
                                     "User-Agent",
                                     "Via",
                                     "Param"};

bool is_standard(const char* name) {
  for (const char* s : kStandard)
    if (std::strcmp(s, name) == 0) return true;
  return false;
}

bool named(const char* name, std::initializer_list<const char*> set) {
  for (const char* s : set)
    if (std::strcmp(s, name) == 0) return true;
  return false;
}

// Whether the header may be sent with the method at all.
bool allowed(const char* name, int method) {
  // Names without a rule below pass for every method. Methods 6 to 8 get no rule of their own, so
  // Blocksize and Session pass for them while Transport, which is tied to SETUP, does not.
  if (std::strcmp(name, "Blocksize") == 0) return method != RTSP_METHOD_OPTIONS && method != RTSP_METHOD_TEARDOWN;
  if (named(name, {"Cache-Control", "Conference", "Transport"})) return method == RTSP_METHOD_SETUP;
  if (named(name, {"Content-Encoding", "Content-Language", "Expires"})) return method == RTSP_METHOD_DESCRIBE;
  if (std::strcmp(name, "If-Modified-Since") == 0) return method == RTSP_METHOD_DESCRIBE || method == RTSP_METHOD_SETUP;
  if (std::strcmp(name, "Range") == 0) return method == RTSP_METHOD_PLAY || method == RTSP_METHOD_PAUSE;
  if (std::strcmp(name, "Scale") == 0) return method == RTSP_METHOD_PLAY;
  if (std::strcmp(name, "Session") == 0) return method != RTSP_METHOD_OPTIONS;
  return true;
}

bool all_digits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
  return true;
}

bool all_alnum(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (!std::isalnum(static_cast<unsigned char>(*s))) return false;
  return true;
}

// Digits only and a nonzero number (bounded so the value cannot overflow).
bool nonzero_number(const char* s) {
  // "007" passes because a 7 is left after the zeros; "000" and "" fail. Nothing is converted to
  // an integer, so a long run of digits cannot overflow.
  if (!all_digits(s)) return false;
  while (*s == '0') ++s;
  return *s != 0;
}

// Value rules of a standard header; 0 passes.
int check_value(const RTSPHeaderStruct* n, int method) {
  const char* name = n->name;
  // A null value is treated as empty, which lets the string functions below run without null
  // checks.
  const char* v = n->value ? n->value : "";
  bool present = *v != 0;
  if (std::strcmp(name, "Accept") == 0) {
    if (!std::strstr(v, "application/sdp")) {
      CLIENT_EXIT(kFn, "Accept Header's value (%s) is not valid ", v);
      return -1;
    }
    return 0;
  }
  if (named(name, {"Accept-Encoding", "Accept-Language", "Authorization", "Connection", "Content-Base",
                   "Content-Location", "From", "Proxy-Authenticate", "Proxy-Require", "Referer", "Require",
                   "User-Agent", "Date", "Last-Modified", "Via"})) {
    if (!present) {
      CLIENT_EXIT(kFn, "%s header's value is NULL", name);
      return -1;
    }
    return 0;
  }
  if (std::strcmp(name, "Bandwidth") == 0 || std::strcmp(name, "CSeq") == 0) {
    if (!present) {
      CLIENT_EXIT(kFn, "%s header's (Method : %d) value is NULL", name, method);
      return -1;
    }
    const char* digits = v;
    // The first three characters of a Bandwidth value are skipped unchecked and the rest must be a
    // nonzero number: "AB:640" is tested as "640". A value of three characters or fewer becomes ""
    // and fails.
    if (std::strcmp(name, "Bandwidth") == 0) digits = std::strlen(v) > 3 ? v + 3 : "";
    if (!nonzero_number(digits)) {
      CLIENT_EXIT(kFn, "%s header's value (%s) is Not Valid ", name, v);
      return -1;
    }
    return 0;
  }
  // These names are checked here for SETUP only. A Session header sent with PLAY, for example,
  // reaches the end of the function and passes with any value.
  if (method == RTSP_METHOD_SETUP && named(name, {"Cache-Control", "Conference", "If-Modified-Since", "Session"})) {
    if (!present) {
      CLIENT_EXIT(kFn, "%s Header's (Method : %d) Value is NULL ", name, method);
      return -1;
    }
    // The whole value must equal one of the listed words, so "no-cache" passes and "no-cache,
    // max-stale" does not.
    if (std::strcmp(name, "Cache-Control") == 0 &&
        !named(v, {"no-cache", "max-stale", "min-fresh", "only-if-cached", "cache-extension"})) {
      CLIENT_EXIT(kFn, "%s Header's (Method : %d) Value (%s) is invalide", name, method, v);
      return -1;
    }
    if (std::strcmp(name, "Session") == 0 && !all_alnum(v)) {
      CLIENT_EXIT(kFn, "%s header's (Method : %d) value (%s) is Not Valid ", name, method, v);
      return -1;
    }
    return 0;
  }
  if (method == RTSP_METHOD_SETUP && std::strcmp(name, "Transport") == 0) {
    // Needs one item from each of three groups, in any order:
    // "RTP/AVP;unicast;client_port=5000-5001" passes, while "RTP/AVP;unicast" fails for lack of a
    // port or channel part.
    bool ok = std::strstr(v, "RTP/AVP") && (std::strstr(v, "unicast") || std::strstr(v, "multicast")) &&
              (std::strstr(v, "client_port") || std::strstr(v, "interleaved"));
    if (!ok) {
      CLIENT_EXIT(kFn, "%s header's (Method : %d) value (%s) is Not Valid ", name, method, v);
      return -1;
    }
    return 0;
  }
  if (method == RTSP_METHOD_DESCRIBE && std::strcmp(name, "Content-Type") == 0) {
    if (!std::strstr(v, "text/parameters")) {
      CLIENT_EXIT(kFn, "%s header's (Method : %d) value (%s) is Not Valid ", name, method, v);
      return -1;
    }
    return 0;
  }
  if (method == RTSP_METHOD_DESCRIBE && std::strcmp(name, "If-Modified-Since") == 0) {
    if (!present) {
      CLIENT_EXIT(kFn, "%s header's (Method : %d) value is NULL", name, method);
      return -1;
    }
    return 0;
  }
  if ((method == RTSP_METHOD_PLAY || method == RTSP_METHOD_PAUSE) && std::strcmp(name, "Range") == 0) {
    bool begins =
        std::strncmp(v, "npt=", 4) == 0 || std::strncmp(v, "smpte=", 6) == 0 || std::strncmp(v, "clock=", 6) == 0;
    // Takes the text after the first unit found, trying the units in this order. "npt=0-" leaves
    // "0-" and passes; a bare "npt=" leaves nothing and is refused. The prefix test above rejects
    // a unit that appears only later in the value.
    const char* unit = nullptr;
    for (const char* u : {"npt=", "smpte=", "clock="}) {
      const char* p = std::strstr(v, u);
      if (p) {
        unit = p + std::strlen(u);
        break;
      }
    }
    if (!begins || !unit || !*unit) {
      CLIENT_EXIT(kFn, "%s header's (Method : %d) value (%s) is not valid ", name, method, v);
      return -1;
    }
    return 0;
  }
  if (method == RTSP_METHOD_PLAY && named(name, {"Scale", "Speed"})) {
    // Accepts plain digits or a value holding a point or minus sign, then requires atof to give a
    // nonzero result. "2" and "-1.5" pass; "0.0" fails as zero, and "a-b" fails because atof finds
    // no number.
    bool form = all_digits(v) || std::strchr(v, '.') || std::strchr(v, '-');
    if (!form || std::atof(v) == 0.0) {
      CLIENT_EXIT(kFn, "%s header's (Method : %d) value is NULL", name, method);
      return -1;
    }
    return 0;
  }
  // Headers without a value rule for this method end here and pass, such as Content-Length, or
  // Speed outside PLAY.
  return 0;
}

}  // namespace

RTSPHeaderListHandle RTSPCreateHeaderList() {
  // calloc leaves the name, value and next pointers null, which is the state is_empty recognizes.
  auto* n = static_cast<RTSPHeaderStruct*>(std::calloc(1, sizeof(RTSPHeaderStruct)));
  if (!n) {
    CLIENT_EXIT("RTSPCreateHeaderList", "Memory Allocation Failed for RTSPHeaderStruct");
    return -98;
  }
  std::lock_guard<std::mutex> lock(g_listLock);
  // push_back may throw when the vector grows. The node is freed then, since without a table entry
  // no handle could reach it.
  try {
    lists().push_back(n);
  } catch (...) {
    std::free(n);
    CLIENT_EXIT("RTSPCreateHeaderList", "Memory Allocation Failed for RTSPHeaderStruct");
    return -98;
  }
  return reinterpret_cast<RTSPHeaderListHandle>(n);
}

RTSPHeaderStruct* RTSPHeaderListFirst(RTSPHeaderListHandle list) { return lookup(list); }

// Returns 0 on success, -99 for bad input, -97 for a duplicate name and -98 when memory runs out.
// A failed call leaves the list with the headers it had before.
int RTSPAddHeaderToList(RTSPHeaderListHandle list, const char* name, const char* value, int custom) {
  RTSPHeaderStruct* first = lookup(list);
  if (!first || !text_ok(name) || !text_ok(value)) {
    CLIENT_EXIT("RTSPAddHeaderToList", "Invalid input argument");
    return -99;
  }
  // An empty first node is filled in place and needs no duplicate scan. Otherwise the loop looks
  // for the name and finds the tail in one pass.
  RTSPHeaderStruct* node = first;
  if (!is_empty(first)) {
    RTSPHeaderStruct* last = first;
    for (RTSPHeaderStruct* n = first; n; n = n->next) {
      if (n->name && std::strcmp(n->name, name) == 0) {
        CLIENT_EXIT("RTSPAddHeaderToList", "Header with Same name cannot be added.");
        return -97;
      }
      last = n;
    }
    node = static_cast<RTSPHeaderStruct*>(std::calloc(1, sizeof(RTSPHeaderStruct)));
    if (!node) {
      CLIENT_EXIT("RTSPAddHeaderToList", "Memory Allocation Failed");
      return -98;
    }
    last->next = node;
  }
  node->name = dup_text(name);
  node->value = dup_text(value);
  node->custom = custom ? 1 : 0;
  node->used = 0;
  // Either copy may have failed, and free accepts the null one. Clearing both pointers makes a
  // reused first node empty again.
  if (!node->name || !node->value) {
    std::free(node->name);
    std::free(node->value);
    node->name = node->value = nullptr;
    // An appended node is already linked, so it must be unlinked before it is freed. The first
    // node stays, because its address is the handle.
    if (node != first) {
      RTSPHeaderStruct* p = first;
      while (p->next != node) p = p->next;
      p->next = nullptr;
      std::free(node);
    }
    CLIENT_EXIT("RTSPAddHeaderToList", "Memory Allocation Failed");
    return -98;
  }
  return 0;
}

int RTSPModifyHeaderInList(RTSPHeaderListHandle list, const char* name, const char* value) {
  RTSPHeaderStruct* first = lookup(list);
  if (!first || !name || !text_ok(value)) {
    CLIENT_EXIT("RTSPModifyHeaderInList", "Invalid input argument");
    return -99;
  }
  for (RTSPHeaderStruct* n = first; n && !is_empty(first); n = n->next) {
    if (n->name && std::strcmp(n->name, name) == 0) {
      // The copy is made before the old value is freed, so a failed allocation keeps the old
      // value, and a caller may pass the node's current value as the new one.
      char* v = dup_text(value);
      if (!v) {
        CLIENT_EXIT("RTSPModifyHeaderInList", "Memory Allocation Failed");
        return -98;
      }
      std::free(n->value);
      n->value = v;
      ClientLogInfo("Header is modified successfully\n");
      return 0;
    }
  }
  CLIENT_EXIT("RTSPModifyHeaderInList", "No such header found in the header list");
  return -97;
}

int RTSPRemoveHeaderFromList(RTSPHeaderListHandle list, const char* name) {
  RTSPHeaderStruct* first = lookup(list);
  if (!first || !name) {
    CLIENT_EXIT("RTSPRemoveHeaderFromList", "Invalid input argument");
    return -99;
  }
  if (is_empty(first)) {
    CLIENT_EXIT("RTSPRemoveHeaderFromList", "No such header found in the list");
    return -97;
  }
  if (first->name && std::strcmp(first->name, name) == 0) {
    std::free(first->name);
    std::free(first->value);
    // The handle must stay valid, so the second node's contents move into the first and the second
    // node's memory is released. Its strings are not freed, as the first node now owns them.
    // Pointers to the second node obtained earlier become invalid.
    if (RTSPHeaderStruct* second = first->next) {
      *first = *second;
      std::free(second);
    } else {
      // With no second node the first one is kept as an empty list, ready for the next add.
      first->name = first->value = nullptr;
      first->custom = first->used = 0;
      ClientLogInfo("Header List with handle '%d' is now empty\n", static_cast<int>(list));
    }
    return 0;
  }
  for (RTSPHeaderStruct* p = first; p->next; p = p->next) {
    RTSPHeaderStruct* n = p->next;
    if (n->name && std::strcmp(n->name, name) == 0) {
      p->next = n->next;
      std::free(n->name);
      std::free(n->value);
      std::free(n);
      return 0;
    }
  }
  return 0;
}

int RTSPDestroyHeaderList(RTSPHeaderListHandle list) {
  RTSPHeaderStruct* first = lookup(list);
  if (!first) {
    CLIENT_EXIT("RTSPDestroyHeaderList", "Invalid input argument");
    return -99;
  }
  {
    // The entry leaves the table before the nodes are freed, so later lookups of this handle fail
    // instead of returning freed memory.
    std::lock_guard<std::mutex> lock(g_listLock);
    auto& v = lists();
    v.erase(std::remove(v.begin(), v.end(), first), v.end());
  }
  for (RTSPHeaderStruct* n = first; n;) {
    RTSPHeaderStruct* next = n->next;
    std::free(n->name);
    std::free(n->value);
    std::free(n);
    n = next;
  }
  return 0;
}

// The result points into the list, which keeps ownership; removing that header or destroying the
// list invalidates it.
RTSPHeaderStruct* GetUserAddedHeaderValue(RTSPHeaderListHandle list, const char* name) {
  RTSPHeaderStruct* first = lookup(list);
  if (!first || !name) return nullptr;
  for (RTSPHeaderStruct* n = first; n; n = n->next)
    if (n->name && std::strcmp(n->name, name) == 0) return n;
  return nullptr;
}

int ValidateHeaderList(RTSPHeaderListHandle list, int method) {
  RTSPHeaderStruct* first = lookup(list);
  // An empty list is refused like an unknown handle, so callers with no headers to check should
  // not call this.
  if (!first || is_empty(first) || method < 0 || method > RTSP_METHOD_LAST_CHECKED) {
    CLIENT_EXIT(kFn, "Invalid headerlist or RTSP method");
    return -1;
  }
  for (RTSPHeaderStruct* n = first; n; n = n->next) {
    if (!n->name) continue;
    if (!n->custom && !is_standard(n->name)) {
      CLIENT_EXIT(kFn, "Custom Header Added without adding Custom Flag while adding");
      return -1;
    }
    if (!allowed(n->name, method)) {
      CLIENT_EXIT(kFn, "(%s) Header is invalid for this method", n->name);
      return -1;
    }
    // The custom flag skips only the name and value checks. A Transport header flagged custom is
    // still refused for PLAY by the method check above.
    if (n->custom) continue;
    if (check_value(n, method) != 0) return -1;
  }
  return 0;
}
