// Browser PTZ, camera menu and built-in lens requests: the front end hands a
// browser connection over on "/tmp/sckptz.0", "/tmp/sckosd.0" or
// "/tmp/sckbuiltinptz.0"; the request is answered at once with an empty 200
// reply, its query carried out, and the connection kept in one of ten slots
// for further queries until it has been idle for a minute.
// Every callback here runs on the streamer's main thread (event loop).
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "streamer.h"
#include "dome_line.h"
#include "kandor_http.h"
#include "module_services.h"
#include "ptz_internal.h"
#include "ptz_services.h"
#include "ptz_thread.h"

namespace {

using Parser = int (*)(const char* query, int slot);

// One row per kind of request. The event loop hands a callback only a descriptor and an argument,
// so each kind has its own thin callbacks, which pass their kind to the shared accept_user,
// old_conn and check_keepalive. slots[i] and events[i] describe the same connection and must be
// changed together.
struct Server {
  const char* path;
  const char* required;  // path the first request must name
  Parser parse;
  kd_event_cb accept;
  kd_event_cb request;
  kd_event_cb keepalive;
  const char* name;  // in the log line of a rejected query
  int listen_fd = -1;
  int listen_event = 0;
  int timer_event = 0;
  PtzUserSlot slots[PTZ_USER_SLOTS];
  int events[PTZ_USER_SLOTS];
};

// The kind is the index into this table, so the rows must stay in the order given by
// PTZ_SERVER_PTZ, PTZ_SERVER_OSD and PTZ_SERVER_BIP.
Server g_servers[PTZ_SERVER_KINDS] = {
    {"/tmp/sckptz.0",
     "/ptz/control.php",
     ProcPtzCommnad,
     AddPtzUser,
     ProcPtzOldConn,
     CheckPtzKeepAlive,
     "ptz",
     -1,
     0,
     0,
     {},
     {}},
    {"/tmp/sckosd.0",
     "/menu/control.php",
     ProcOsdCommnad,
     AddOsdUser,
     ProcOsdOldConn,
     CheckOsdKeepAlive,
     "osd",
     -1,
     0,
     0,
     {},
     {}},
    {"/tmp/sckbuiltinptz.0",
     "/mptz/control.php",
     ProcBipCommnad,
     AddBipUser,
     ProcBipOldConn,
     CheckBipKeepAlive,
     "bip",
     -1,
     0,
     0,
     {},
     {}},
};

// A free slot needs fd -1, not the 0 of static storage: 0 is a valid descriptor, and close_slot
// would close it.
void clear_table(Server& s) {
  for (int i = 0; i < PTZ_USER_SLOTS; ++i) {
    s.slots[i] = PtzUserSlot{-1, 0, 0};
    s.events[i] = 0;
  }
}

// Ends the connection, if there is one, and frees the slot. It leaves -1 and 0 behind, so a second
// call for the same slot does nothing, and an index out of range is ignored.
void close_slot(Server& s, int i) {
  if (i < 0 || i >= PTZ_USER_SLOTS) return;
  PtzUserSlot& u = s.slots[i];
  if (u.fd >= 0) {
    shutdown(u.fd, SHUT_RDWR);
    close(u.fd);
  }
  u = PtzUserSlot{-1, 0, 0};
  if (s.events[i] > 0) remove_event(s.events[i]);
  s.events[i] = 0;
}

// Gives the lowest free index or -1. Nothing is reserved: the slot counts as free until
// register_browser fills it.
int free_slot(const Server& s) {
  for (int i = 0; i < PTZ_USER_SLOTS; ++i)
    if (!s.slots[i].in_use) return i;
  return -1;
}

// Restarts the idle time of a slot. During a browser's first query the slot is not registered yet;
// register_browser then writes the whole entry, with a full idle time of its own.
void set_keepalive(int kind, int slot) {
  if (slot >= 0 && slot < PTZ_USER_SLOTS) g_servers[kind].slots[slot].keepalive = PTZ_KEEPALIVE_S;
}

// The empty 200 reply.
void reply_ok(int fd) {
  // Without memory the reply is dropped, but the callers still carry out the query.
  auto* reply = new (std::nothrow) HttpResMessage{};
  if (!reply) {
    PTZ_ERR("cannot memory allocation\n");
    return;
  }
  GenerateHttpResponse(reply, 200);
  AddHttpResHeader(reply, "Content-Type", "text/plan");
  // The zero length tells the browser that the reply is complete, so the connection can stay open
  // for its next request.
  AddHttpResHeader(reply, "Content-Length", "0");
  SendHttpResponse(fd, reply, 1, 0);
  FreeHttpResMessage(reply);
  delete reply;
}

// The query of the request at text: from after the first "?" to the next
// blank or line end. false when there is none. *rest: the text after it.
bool query_at(char* text, std::string* query, char** rest) {
  char* q = std::strchr(text, '?');
  if (!q) return false;
  ++q;
  // For "GET /ptz/control.php?move=up HTTP/1.1" the query becomes "move=up". The scan also stops
  // at the end of the string, so a request cut short yields what has arrived.
  size_t n = std::strcspn(q, " \r\n");
  query->assign(q, n);
  *rest = q + n;
  return true;
}

// Registers a browser connection after its first query (slot taken anew).
bool register_browser(int kind, int fd) {
  Server& s = g_servers[kind];
  const int i = free_slot(s);
  if (i < 0) return false;
  s.slots[i] = PtzUserSlot{fd, 1, PTZ_KEEPALIVE_S};
  if (s.events[i] > 0) remove_event(s.events[i]);
  // The slot index itself travels as the callback argument, cast to a pointer. old_conn casts it
  // back, so there is nothing to allocate or free.
  s.events[i] = add_fd_event(fd, 0, 0, s.request, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
  if (s.events[i] < 0) s.events[i] = 0;
  return true;
}

// The accepted connection comes from the front end and only delivers the browser's descriptor and
// the request text, so it is closed as soon as both are read. Until register_browser succeeds,
// each early return here has to close the browser descriptor; after that the slot owns it and
// close_slot ends it.
void accept_user(int kind, int listen_fd) {
  Server& s = g_servers[kind];
  const int conn = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) PTZ_ERR("unable to accept %s\n", "event server");
    return;
  }
  // With all slots taken the hand-over is refused before anything is received.
  const int slot = free_slot(s);
  if (slot < 0) {
    close(conn);
    return;
  }
  // The front end sends its request right after connecting; a connection
  // that sends nothing must not hold the event loop.
  timeval tv{1, 0};
  setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // The extra byte stays zero whatever is received, which gives the string searches below their
  // terminator. The buffer is static and used by all three kinds, which works because the
  // callbacks run one after another on one thread.
  static char buffer[PTZ_REQUEST_SIZE + 1];
  std::memset(buffer, 0, sizeof(buffer));
  int browser = -1;
  const int n = RecvWebserverRequest(conn, &browser, buffer, PTZ_REQUEST_SIZE);
  close(conn);
  // Text may arrive without a descriptor; then there is no browser to answer.
  if (n <= 0 || browser < 0) {
    if (browser >= 0) close(browser);
    return;
  }
  if (!std::strstr(buffer, "GET") || !std::strstr(buffer, s.required)) {
    close(browser);
    return;
  }
  // Kept connections are read without waiting.
  const int flags = fcntl(browser, F_GETFL);
  if (flags >= 0) fcntl(browser, F_SETFL, flags | O_NONBLOCK);
  // The reply goes out before the query is parsed, so the browser does not wait for the camera,
  // and a query that is rejected later has been answered with 200 as well.
  reply_ok(browser);
  bool registered = false;
  char* at = buffer;
  // One read may hold several requests. The first query that parses registers the browser, and the
  // search then goes on behind it for the next "GET". If a later query is rejected, the rest of
  // the text is dropped but the connection keeps its slot.
  for (;;) {
    std::string query;
    char* rest = nullptr;
    if (!query_at(at, &query, &rest)) {
      if (!registered) close(browser);
      return;
    }
    if (s.parse(query.c_str(), slot) == -1) {
      PTZ_ERR("cannot process %s command(%s) \n", s.name, query.c_str());
      if (!registered) close(browser);
      return;
    }
    if (!registered) {
      if (!register_browser(kind, browser)) {
        shutdown(browser, SHUT_RDWR);
        close(browser);
        return;
      }
      registered = true;
    }
    char* next = std::strstr(rest, "GET");
    if (!next) return;
    at = next;
  }
}

// Serves further requests of a registered browser. The slot must still be in use and hold this
// very descriptor, so an event for a connection that was closed meanwhile, or whose slot now
// belongs to another, is ignored.
void old_conn(int kind, int fd, void* arg) {
  Server& s = g_servers[kind];
  const int i = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  if (i < 0 || i >= PTZ_USER_SLOTS || !s.slots[i].in_use || s.slots[i].fd != fd) return;
  static char buffer[PTZ_REQUEST_SIZE + 1];
  std::memset(buffer, 0, sizeof(buffer));
  const ssize_t n = recv(fd, buffer, PTZ_REQUEST_SIZE, MSG_NOSIGNAL | MSG_DONTWAIT);
  // Not ready after all: the next readiness event brings it.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  // Zero means that the browser closed its end; a negative value here is a real error. Both free
  // the slot.
  if (n <= 0) {
    close_slot(s, i);
    return;
  }
  reply_ok(fd);
  char* at = std::strstr(buffer, "GET");
  while (at) {
    char* next = std::strstr(at + 3, "GET");
    char* q = std::strchr(at, '?');
    // A "?" behind the next "GET" belongs to that request. Without this test a request that has no
    // query would run its successor's query, which would then run a second time in the next round.
    if (q && (!next || q < next)) {
      std::string query;
      char* rest = nullptr;
      query_at(at, &query, &rest);
      if (s.parse(query.c_str(), i) == -1) {
        PTZ_ERR("cannot process %s command(%s) \n", s.name, query.c_str());
        return;
      }
    }
    at = next;
  }
}

// Each timer tick takes 3 from the count, and a slot with less than 3 left is closed. A count of
// 60 reaches 0 after 20 ticks and the slot closes on the 21st. How long a silent browser is kept
// thus depends on PTZ_KEEPALIVE_PERIOD_MS as well as on PTZ_KEEPALIVE_S.
void check_keepalive(int kind) {
  Server& s = g_servers[kind];
  for (int i = 0; i < PTZ_USER_SLOTS; ++i) {
    if (!s.slots[i].in_use) continue;
    if (s.slots[i].keepalive < 3) {
      s.slots[i].keepalive = 0;
      close_slot(s, i);
    } else {
      s.slots[i].keepalive -= 3;
    }
  }
}

// ---- query parsing ------------------------------------------------------------
struct Word {
  const char* text;
  int code;
};

bool starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Decimal digits at the start of the text; anything else reads as 0.
int number_of(std::string_view v) {
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    // Clamped inside the loop, so even a very long number cannot overflow the 64-bit sum. "12ab"
    // gives 12, "-5" gives 0 and "2147483648" gives INT32_MAX.
    if (n > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int>(n);
}

// The first table word that the value begins with wins, and text after it is ignored. A word that
// is the beginning of another must therefore come later in its table. Gives -1 when none fits.
int word_of(std::string_view v, const Word* words, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (starts(v, words[i].text)) return words[i].code;
  return -1;
}

// Splits the query at "&" into at most 30 items; false when it has more.
bool split(const char* query, std::string_view* items, int* count) {
  // The items are views into the caller's string and are valid only as long as it is.
  std::string_view q(query);
  int n = 0;
  for (;;) {
    const size_t amp = q.find('&');
    // Tested before the store, so one item too many is refused instead of written past the array.
    if (n == PTZ_QUERY_ITEMS) return false;
    items[n++] = q.substr(0, amp);
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  *count = n;
  return true;
}

// "move=up" gives "up". An item without "=" gives an empty view, which matches no word and reads
// as the number 0.
std::string_view value_of(std::string_view item) {
  const size_t eq = item.find('=');
  return eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
}

// "upright" and "upleft" stand before "up" because of the prefix match: otherwise "upleft" would
// give 20 instead of 101. The direction codes are the same as in the table of move_action in
// ptz_onvif.cpp, so both have to change together.
constexpr Word kMove[] = {{"upright", 100}, {"upleft", 101}, {"up", 20},    {"downright", 103}, {"downleft", 102},
                          {"down", 21},     {"left", 23},    {"right", 22}, {"stop", 40},       {"home", 98}};
constexpr Word kZoom[] = {{"tele", 24}, {"wide", 25}, {"stop", 45}};
constexpr Word kIris[] = {{"open", 28}, {"close", 29}, {"stop", 49}};
constexpr Word kFocus[] = {{"far", 26}, {"near", 27}, {"stop", 47}};
constexpr Word kMenu[] = {{"camera", 90}, {"preset", 91}, {"ascan", 92}, {"tour", 93},   {"pattern", 94}, {"alarm", 95},
                          {"esc", 99},    {"up", 111},    {"down", 112}, {"right", 113}, {"left", 114},   {"stop", 40}};
constexpr Word kOsd[] = {{"up", 1},   {"down", 2},   {"left", 4}, {"right", 3},   {"stop", 5},
                         {"esc", 10}, {"preset", 7}, {"tour", 8}, {"pattern", 9}, {"enter", 0}};

template <size_t N>
int match(std::string_view v, const Word (&words)[N]) {
  return word_of(v, words, N);
}

// Turns the menu codes of kMenu into key numbers, for example 111 ("up") into 2. The caller takes
// 0 as "no key for this action".
int zkr_debug_key(int action) {
  switch (action) {
    case 90: return 1;
    case 99: return 6;
    case 111: return 2;
    case 112: return 3;
    case 113: return 5;
    case 114: return 4;
    default: return 0;
  }
}

// Picks the way by hardware. A built-in lens without a dome gets the command on the serial line
// only if ptz1_enable is set, and type 5 may get a debug key besides. In the other cases the
// command goes straight to the line, and only without a built-in lens is a failure logged. The
// action is noted whatever happened before.
void send_ptz_action(int action, int repeat) {
  const int type = g_ptz.sensorType;
  const int fd = g_ptzDomeLine.load();
  const bool builtin = type == 2 || type == 4 || type == 5;
  if (builtin && !g_ptz.domePresent) {
    bool enabled;
    {
      // The setting is copied out and this lock released before PtzModuleLock is taken, so the two
      // are not held together here.
      std::lock_guard<std::mutex> l(g_currsetLock);
      enabled = g_currset.ptzserial.ptz1_enable != 0;
    }
    if (enabled) {
      PtzModuleLock lock;
      ptzctrl_send_command(fd, action, repeat, 0);
    }
    if (type == 5)
      if (int key = zkr_debug_key(action)) ispZKR_SendDebugKey(key);
  } else if (builtin) {
    ptzctrl_send_command(fd, action, repeat, 0);
  } else if (ptzctrl_send_command(fd, action, repeat, 0) < 0) {
    PTZ_ERR("PTZ Control Failed. Command[%d]\n", action);
  }
  streamerPTZ_NoteAction(action, repeat != 0);
}

}  // namespace

// Returns a listening, non-blocking descriptor that the caller must close, or -1 with nothing left
// open. ptzOnvif_Start uses it as well.
int streamerPTZ_CreateServerSocket(const char* path) {
  const std::string file = host_path(path);
  // A socket file left by an earlier run would make bind fail.
  unlink(file.c_str());
  // Applies to the whole process: writing to a browser that has gone then returns an error instead
  // of ending the streamer.
  std::signal(SIGPIPE, SIG_IGN);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    PTZ_ERR("Cannot Create event server socket\n");
    return -1;
  }
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // A length equal to the array is refused too, as the terminator copied below needs one byte.
  if (file.size() >= sizeof(a.sun_path)) {
    PTZ_ERR("Cannot bind event server socket to path %s", path);
    close(fd);
    return -1;
  }
  std::memcpy(a.sun_path, file.c_str(), file.size() + 1);
  host_make_parent_dirs(file);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
    PTZ_ERR("Cannot bind event server socket to path %s", path);
    close(fd);
    return -1;
  }
  if (listen(fd, 20) < 0) {
    PTZ_ERR("Listening Failed\n");
    close(fd);
    return -1;
  }
  struct stat st;
  if (stat(file.c_str(), &st) < 0) {
    PTZ_ERR("error access %s\n", "filestat");
    close(fd);
    return -1;
  }
  // bind creates the file under the process umask, and connecting needs write permission. The
  // special bits are kept and the rest becomes 0666, so 0755 turns into 0666.
  if (chmod(file.c_str(), (st.st_mode & 07000) | 0666) < 0) {
    PTZ_ERR("error access %s\n", "chmod");
    close(fd);
    return -1;
  }
  // Accept callbacks never wait for a connection that has gone again.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return fd;
}

// Returns 0 when listener, accept event and timer all stand. If either event cannot be added,
// ptzServer_Stop takes back what was already set up.
int ptzServer_Start(int kind) {
  if (kind < 0 || kind >= PTZ_SERVER_KINDS) return -1;
  Server& s = g_servers[kind];
  clear_table(s);
  s.listen_fd = streamerPTZ_CreateServerSocket(s.path);
  if (s.listen_fd < 0) return -1;
  s.listen_event = add_fd_event(s.listen_fd, 0, 0, s.accept, nullptr);
  s.timer_event = add_timer_event(PTZ_KEEPALIVE_PERIOD_MS, 0, s.keepalive, nullptr);
  if (s.listen_event <= 0 || s.timer_event <= 0) {
    ptzServer_Stop(kind);
    return -1;
  }
  return 0;
}

// Each id and descriptor is tested and then reset, so this also works after a start that got only
// halfway, and a second call does nothing.
void ptzServer_Stop(int kind) {
  if (kind < 0 || kind >= PTZ_SERVER_KINDS) return;
  Server& s = g_servers[kind];
  if (s.listen_event > 0) remove_event(s.listen_event);
  if (s.timer_event > 0) remove_event(s.timer_event);
  s.listen_event = s.timer_event = 0;
  if (s.listen_fd >= 0) close(s.listen_fd);
  s.listen_fd = -1;
}

// Points at the live table of PTZ_USER_SLOTS entries, not at a copy, so its contents change as
// connections come and go.
const PtzUserSlot* ptzServer_Slots(int kind) {
  return kind >= 0 && kind < PTZ_SERVER_KINDS ? g_servers[kind].slots : nullptr;
}

const char* ptzServer_Path(int kind) { return kind >= 0 && kind < PTZ_SERVER_KINDS ? g_servers[kind].path : ""; }

// Reads one message, which carries the request text and, as ancillary data, the browser's
// descriptor. Returns the number of bytes, or -1 on error, time-out or a closed peer. *fd stays -1
// if no descriptor came; otherwise the caller owns it. The text is not terminated here.
int RecvWebserverRequest(int conn, int* fd, char* buffer, int size) {
  if (fd) *fd = -1;
  if (!fd || !buffer || size <= 0) return -1;
  const int on = 1;
  if (setsockopt(conn, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) < 0) return -1;
  iovec io{buffer, static_cast<size_t>(size)};
  // With SO_PASSCRED the credentials come first: room for them and for the
  // descriptor (a shorter area would cut the descriptor off).
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(4 * sizeof(int))];
  msghdr m{};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = recvmsg(conn, &m, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return -1;
  bool taken = false;
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // Every descriptor that came is ours to close; the first one is kept.
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    // The count comes from the length of the control data: 8 bytes behind the header are two
    // descriptors of 4 bytes.
    for (size_t k = 0; k < count; ++k) {
      int d;
      std::memcpy(&d, CMSG_DATA(c) + k * sizeof(int), sizeof d);
      if (!taken) {
        *fd = d;
        taken = true;
      } else {
        close(d);
      }
    }
  }
  return static_cast<int>(n);
}

void AddPtzUser(int fd, void*) { accept_user(PTZ_SERVER_PTZ, fd); }
void AddOsdUser(int fd, void*) { accept_user(PTZ_SERVER_OSD, fd); }
void AddBipUser(int fd, void*) { accept_user(PTZ_SERVER_BIP, fd); }
void ProcPtzOldConn(int fd, void* arg) { old_conn(PTZ_SERVER_PTZ, fd, arg); }
void ProcOsdOldConn(int fd, void* arg) { old_conn(PTZ_SERVER_OSD, fd, arg); }
void ProcBipOldConn(int fd, void* arg) { old_conn(PTZ_SERVER_BIP, fd, arg); }
void ClosePtzUser(int slot) { close_slot(g_servers[PTZ_SERVER_PTZ], slot); }
void CloseOsdUser(int slot) { close_slot(g_servers[PTZ_SERVER_OSD], slot); }
void CloseBipUser(int slot) { close_slot(g_servers[PTZ_SERVER_BIP], slot); }
void CheckPtzKeepAlive(int, void*) { check_keepalive(PTZ_SERVER_PTZ); }
void CheckOsdKeepAlive(int, void*) { check_keepalive(PTZ_SERVER_OSD); }
void CheckBipKeepAlive(int, void*) { check_keepalive(PTZ_SERVER_BIP); }

// Items are read from left to right; settings take effect at once, while the action is sent only
// after the last item, so the last valid one wins. "move=up&continuous=0" sends action 20 with
// repeat 0, and without "continuous" repeat is 1. Unknown items are skipped; -1 means only a null
// query or too many items.
int ProcPtzCommnad(const char* query, int slot) {
  std::string_view items[PTZ_QUERY_ITEMS];
  int count = 0;
  if (!query || !split(query, items, &count)) return -1;
  int action = 0, repeat = 1;
  bool keepalive = false;
  for (int k = 0; k < count; ++k) {
    const std::string_view item = items[k];
    const std::string_view v = value_of(item);
    int code = -1;
    if (starts(item, "keepalive=") || starts(item, "/ptz/control.php?keepalive=")) {
      keepalive = true;
    } else if (starts(item, "ch=")) {
    } else if (starts(item, "move=")) {
      code = match(v, kMove);
    } else if (starts(item, "continuous=")) {
      repeat = number_of(v);
    } else if (starts(item, "zoom=")) {
      code = match(v, kZoom);
    } else if (starts(item, "iris=")) {
      code = match(v, kIris);
    } else if (starts(item, "focus=")) {
      code = match(v, kFocus);
    } else if (starts(item, "pspd=")) {
      ptzctrl_set_param(2, number_of(v));
    } else if (starts(item, "tspd=")) {
      ptzctrl_set_param(3, number_of(v));
    } else if (starts(item, "preset=")) {
      // The command sent after the loop carries no preset number, so the number has to be set as a
      // parameter beforehand. The cases below work the same way.
      ptzctrl_set_param(4, number_of(v));
      code = 75;
    } else if (starts(item, "presetsave=")) {
      ptzctrl_set_param(4, number_of(v));
      code = 74;
    } else if (starts(item, "ascan=")) {
      ptzctrl_set_param(5, number_of(v));
      code = 70;
    } else if (starts(item, "tour=")) {
      ptzctrl_set_param(6, number_of(v));
      code = 78;
    } else if (starts(item, "pattern=")) {
      ptzctrl_set_param(7, number_of(v));
      code = 80;
    } else if (starts(item, "menu=")) {
      code = match(v, kMenu);
    } else if (starts(item, "ctrl=")) {
      const int n = number_of(v);
      if (n == 0 || n == 1) ptzctrl_set_param(8, n);
      // What this item does depends on the protocol: 2 and 12 give 40, 11 gives 29 or 28 by the
      // value, and others give no action.
      const int protocol = ptzctrl_get_param(0);
      if (protocol == 2 || protocol == 12)
        code = 40;
      else if (protocol == 11)
        code = n == 0 ? 29 : 28;
    } else if (starts(item, "shortcut_on=") || starts(item, "shortcut_off=")) {
      // Sent at once and ends the query: an action gathered before it is dropped and items behind
      // it are not read.
      ptzctrl_send_shortcut(g_ptzDomeLine.load(), g_ptz.domeId.load(), starts(item, "shortcut_on=") ? 1 : 0,
                            number_of(v));
      return 0;
    }
    if (code >= 0) action = code;
  }
  // A query that contains a keepalive item sends no action, but settings named in it have already
  // been made.
  if (!keepalive && action != 0) send_ptz_action(action, repeat);
  set_keepalive(PTZ_SERVER_PTZ, slot);
  return 0;
}

// Unlike in ProcPtzCommnad, keys go out as they are met, so "menu=esc&move=up" sends two.
int ProcOsdCommnad(const char* query, int slot) {
  std::string_view items[PTZ_QUERY_ITEMS];
  int count = 0;
  if (!query || !split(query, items, &count)) return -1;
  for (int k = 0; k < count; ++k) {
    const std::string_view item = items[k];
    if (starts(item, "keepalive=") || starts(item, "/ptz/control.php?keepalive=")) {
      set_keepalive(PTZ_SERVER_OSD, slot);
    } else if (starts(item, "move=") || starts(item, "menu=")) {
      const int key = match(value_of(item), kOsd);
      // Keys 1 to 5 are sent with 1 and higher ones with 0: "up" gives (1, 1) and "esc" gives (10,
      // 0).
      if (key > 0) ispLG1905_OsdKey(key, key <= 5 ? 1 : 0);
    }
  }
  set_keepalive(PTZ_SERVER_OSD, slot);
  return 0;
}

// Collects one action like ProcPtzCommnad, but hands it to the lens instead of the dome line, and
// only for sensor types 2, 4 and 5.
int ProcBipCommnad(const char* query, int slot) {
  std::string_view items[PTZ_QUERY_ITEMS];
  int count = 0;
  if (!query || !split(query, items, &count)) return -1;
  int action = 0, number = 0;
  bool keepalive = false;
  for (int k = 0; k < count; ++k) {
    const std::string_view item = items[k];
    const std::string_view v = value_of(item);
    int code = -1;
    if (starts(item, "keepalive=") || starts(item, "/mptz/control.php?keepalive=")) {
      keepalive = true;
    } else if (starts(item, "zoom=")) {
      code = match(v, kZoom);
    } else if (starts(item, "iris=")) {
      code = match(v, kIris);
    } else if (starts(item, "focus=")) {
      code = match(v, kFocus);
    } else if (starts(item, "preset=") || starts(item, "presetsave=")) {
      // Kept for the lens request below as well as set as parameter 4.
      number = number_of(v);
      ptzctrl_set_param(4, number);
      code = starts(item, "preset=") ? 75 : 74;
    }
    if (code >= 0) action = code;
  }
  const int type = g_ptz.sensorType;
  if (!keepalive && action != 0 && (type == 2 || type == 4 || type == 5)) {
    {
      // Held for the lens exchange only and released before the action is noted.
      PtzModuleLock lock;
      streamerPTZ_LensBuiltinRequest(action, number);
    }
    streamerPTZ_NoteAction(action, false);
  }
  set_keepalive(PTZ_SERVER_BIP, slot);
  return 0;
}
