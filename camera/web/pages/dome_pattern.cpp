// PATTERN and HOME: the dome's 8 recorded patterns (view, start and end a
// recording, delete, retitle) and its home function (read, set, and the
// lists of candidates). Strict walk: the first refused key ends the SET and
// nothing is sent.
//
//   PATTERN  answered number g_domeAnswer.pattern_number[0], flags
//            pattern_flags, titles pattern_titles (48 bytes, 6 per pattern;
//            the first 6 carry a new title as group 76), times pattern_times
//            (per pattern: seconds 16-bit big-endian, percent integer, fraction)
//   HOME     answer record g_domeAnswer.home (group 82 data on set_home),
//            list area home_list
#include "pages/dome_motion.h"

namespace {

// ---- PATTERN --------------------------------------------------------------------------
enum { kSetTitle = 1, kView, kStart, kEnd, kPatDelete, kPatNone };
// In the order of the enum above, which starts at 1: campage_Method's result is used directly as
// the enum value, with 0 meaning no match. A new method needs its place in both.
constexpr const char* kPatternMethods[] = {"set_title", "view", "start_pattern", "end_pattern", "delete"};

// State of one PATTERN request, filled by the SET and used up by the GET that prints its reply.
// `given` has bit 0x1 for the method, 0x2 for the number and 0x4 for the title.
struct {
  int result = 200;
  int method = kPatNone;
  uint32_t given = 0;
  uint32_t number = 0;
  char title[7] = {};
  char carrier_backup[6] = {};  // titles area bytes a set_title lent to group 76
  bool carrier_lent = false;
} g_pat;

uint8_t& answered() { return g_domeAnswer.pattern_number[0]; }

// A set_title lends the first 6 bytes of the titles area to group 76; the
// dome's answer replaces the whole table. Without a valid answer the old
// bytes come back.
void return_carrier() {
  // An answered number from 1 to 8 means the dome has replaced the table, so the backup is
  // dropped; writing it back would overwrite the title of pattern 1 with an old one.
  const int a = answered();
  if (g_pat.carrier_lent && !(a >= 1 && a <= 8)) std::memcpy(g_domeAnswer.pattern_titles, g_pat.carrier_backup, 6);
  g_pat.carrier_lent = false;
}

// Leaves the titles area alone but drops the loan mark and zeroes the answered number, both of
// which return_carrier() needs. Whoever may hold a loan must call return_carrier() first.
void pattern_clear() {
  g_pat.result = 200;
  g_pat.method = kPatNone;
  g_pat.number = 0;
  g_pat.given = 0;
  std::memset(g_pat.title, 0, sizeof(g_pat.title));
  g_pat.carrier_lent = false;
  answered() = 0;
  std::memset(g_domeAnswer.pattern_flags, 0, sizeof(g_domeAnswer.pattern_flags));
  std::memset(g_domeAnswer.pattern_times, 0, sizeof(g_domeAnswer.pattern_times));
}

int PatternMethod(const char* value) {
  const int m = campage_Method(value, kPatternMethods, 5);
  // The result stays 200 here; with no method accepted, SendCGIPattern falls to its default case
  // and prints 405.
  if (m == 0) return -1;
  g_pat.method = m;
  g_pat.given |= 0x1;
  return 0;
}
int PatternNumber(const char* value) {
  int32_t n;
  if (campage_Range(value, 1, 8, &n, &g_pat.result) != 0) return -1;
  g_pat.number = static_cast<uint32_t>(n);
  g_pat.given |= 0x2;
  return 0;
}
int PatternTitle(const char* value) {
  // The Orvel module shows generated titles (P01 to P08), so the text is neither checked nor kept
  // there; only the key's bit is set.
  if (!motion_IsOrvel()) {
    switch (motion_TitleCheck(value)) {
      case 1:
        MOTION_TITLE_ERR("webCGIpattern", "pattern title", value);
        g_pat.result = 400;
        return -1;
      case 2: g_pat.result = 400; return -1;
      default: campage_CopyText(g_pat.title, 6, value); break;
    }
  }
  g_pat.given |= 0x4;
  return 0;
}

// Patterns count from 1 and take four bytes each: pattern 3 starts at byte 8.
const uint8_t* time_of(int i) { return g_domeAnswer.pattern_times + 4 * (i - 1); }
// High byte first: 0x01 0x2C gives 300 seconds.
int seconds(const uint8_t* t) { return t[0] << 8 | t[1]; }

// Adds title, seconds and percent for each of the 8 patterns. A pattern whose flag is 0 is shown
// with zero times whatever its time bytes hold; otherwise bytes 12 and 5 print as 12.5.
void pattern_table(CgiReply* r) {
  const bool orvel = motion_IsOrvel();
  for (int i = 1; i <= 8; ++i) {
    if (orvel) {
      cgi_ReplyAdd(r, "&pattern_%d_title=P%02d", i, i);
    } else {
      char title[7], key[32];
      motion_TitleShown(reinterpret_cast<const char*>(g_domeAnswer.pattern_titles) + 6 * (i - 1), title);
      std::snprintf(key, sizeof(key), "pattern_%d_title", i);
      campage_AddText(r, key, title, sizeof(title));
    }
    const uint8_t* t = time_of(i);
    if (g_domeAnswer.pattern_flags[i - 1] == 0)
      cgi_ReplyAdd(r, "&pattern_%d_sec=0&pattern_%d_percent=0.0", i, i);
    else
      cgi_ReplyAdd(r, "&pattern_%d_sec=%d&pattern_%d_percent=%d.%d", i, seconds(t), i, t[2], t[3]);
  }
}

void add_ports(CgiReply* r) {
  campage_AddRtspPort(r);
  campage_AddHttpPort(r);
  campage_AddHttpsPort(r);
}

// ---- HOME -------------------------------------------------------------------------------
enum { kGetHome = 1, kSetHome, kHomePreset, kHomePattern, kHomeTour, kHomeAutoscan, kHomeNone };
// Same order as the enum above; SendCGIHome also prints the name back as kHomeMethods[m - 1].
constexpr const char* kHomeMethods[] = {"get_home",    "set_home", "get_preset",
                                        "get_pattern", "get_tour", "get_autoscan"};

// State of one HOME request. The record is built here and copied to g_domeAnswer.home only once a
// set_home has passed its checks.
struct {
  int result = 200;
  int method = kHomeNone;
  HomeRecord request{};
  int32_t number = 0;  // home_number as given, checked against the function's limit
} g_home;

// The HOME setters hand the campage checks a throwaway result and set the code here, so a refused
// value gives 400 in each of them.
int refuse_home() {
  g_home.result = 400;
  return -1;
}
int HomeMethod(const char* value) {
  const int m = campage_Method(value, kHomeMethods, 6);
  if (m == 0) return -1;
  g_home.method = m;
  return 0;
}
int HomeFunctionUse(const char* value) {
  int32_t n;
  int ignored;
  if (campage_Flag(value, &n, &ignored) != 0) return refuse_home();
  g_home.request.in_use = static_cast<uint8_t>(n);
  return 0;
}
int HomeFunction(const char* value) {
  int32_t n;
  int ignored;
  if (campage_Range(value, 0, 4, &n, &ignored) != 0) return refuse_home();
  g_home.request.function = static_cast<uint8_t>(n);
  return 0;
}
int HomeNumber(const char* value) {
  int32_t n;
  if (!campage_Number(value, &n) || n < 0) return refuse_home();
  // The full value is kept beside the byte because the limit depends on home_function, which may
  // come later in the request. The byte alone would turn 256 into 0 and pass the limit check.
  g_home.number = n;
  g_home.request.number = static_cast<uint8_t>(n);
  return 0;
}
int HomeWaitingTime(const char* value) {
  int32_t n;
  int ignored;
  // Steps of 5 only: 35 is accepted, 37 is refused.
  if (campage_Range(value, 10, 240, &n, &ignored) != 0 || n % 5 != 0) return refuse_home();
  g_home.request.waiting = static_cast<uint8_t>(n);
  return 0;
}

// Resets the answer record along with the request, so that SendCGIHome does not read a previous
// answer.
void home_clear() {
  g_home.result = 200;
  g_home.method = kHomeNone;
  g_home.request = HomeRecord{};
  g_home.number = 0;
  motion_Store(g_domeAnswer.home, HomeRecord{});
}

}  // namespace

extern const CgiParamEntry g_patternParams[3] = {
    {"method", PatternMethod, 0, 0},
    {"pattern_number", PatternNumber, 0, 0},
    {"title", PatternTitle, 0, 0},
};

extern const CgiParamEntry g_homeParams[5] = {
    {"method", HomeMethod, 0, 0},
    {"home_function_use", HomeFunctionUse, 0, 0},
    {"home_function", HomeFunction, 0, 0},
    {"home_number", HomeNumber, 0, 0},
    {"home_waiting_time", HomeWaitingTime, 0, 0},
};

int SetCGIPattern(char** params, int) {
  // Must come before pattern_clear(), which wipes the answered number and the loan mark that
  // decide whether the old title bytes come back.
  return_carrier();
  pattern_clear();
  if (campage_WalkStrict(g_patternParams, 3, params) < 0) return -1;
  const int n = static_cast<int>(g_pat.number);
  switch (g_pat.method) {
    // A view covers all patterns, so it needs no number and returns the bare method.
    case kView: return kView;
    case kStart:
    case kEnd:
    case kPatDelete:
      // Both method and number are required; a title given as well does no harm.
      if ((g_pat.given & 0x3) != 0x3) {
        g_pat.result = 400;
        return -1;
      }
      // Pattern number in the upper 16 bits, method in the lower: deleting pattern 3 returns
      // 0x30005.
      return n << 16 | g_pat.method;
    case kSetTitle: {
      // Only the FCB module takes a new title, and method, number and title must all have been
      // given.
      if (!motion_IsFCB() || (g_pat.given & 0x7) != 0x7) {
        g_pat.result = 400;
        return -1;
      }
      // Group 76 carries the new title in the first 6 bytes of the titles
      // area; the dome's answer brings the whole title table back.
      char* carrier = reinterpret_cast<char*>(g_domeAnswer.pattern_titles);
      // The backup has to be taken before the new title overwrites these bytes.
      std::memcpy(g_pat.carrier_backup, carrier, 6);
      g_pat.carrier_lent = true;
      std::memcpy(carrier, g_pat.title, 6);
      // The copied title is filled with zero bytes after its end; they become spaces, so "AB"
      // travels as "AB" and four spaces.
      motion_PadTitle(carrier);
      return n << 16 | kSetTitle;
    }
    default: return 0;
  }
}

// Prints the reply for the method the last SET left in g_pat, then clears the state. A further GET
// without a SET therefore prints 405.
int SendCGIPattern(int fd) {
  CgiReply r;
  cgi_ReplyInit(&r, "PATTERN");
  // The dome's check applies to a request that went out; a refused SET keeps its 400.
  const bool sent = g_pat.result == 200;
  const int n = static_cast<int>(g_pat.number);
  switch (g_pat.method) {
    case kView:
      cgi_ReplyAdd(&r, "res=%d", g_pat.result);
      add_ports(&r);
      if (g_pat.result == 200) pattern_table(&r);
      break;
    case kStart:
      // The dome confirms by answering with the same number. pattern_clear() set it to 0 before
      // the request, and PatternNumber admits 1 to 8, so a missing answer cannot match.
      if (sent && answered() != g_pat.number) g_pat.result = 500;
      cgi_ReplyAdd(&r, "res=%d&pattern_number=%d", g_pat.result, n);
      break;
    case kEnd:
    case kPatDelete:
      if (sent && answered() != g_pat.number) g_pat.result = 500;
      cgi_ReplyAdd(&r, "res=%d", g_pat.result);
      if (g_pat.result != 200) break;
      cgi_ReplyAdd(&r, "&pattern_number=%d", n);
      // Only the end of a recording reports its length, read from the times the dome has just
      // answered.
      if (g_pat.method == kEnd && n >= 1 && n <= 8)
        cgi_ReplyAdd(&r, "&sec=%d&percent=%d.%d", seconds(time_of(n)), time_of(n)[2], time_of(n)[3]);
      pattern_table(&r);
      break;
    case kSetTitle: {
      if (motion_IsOrvel()) {
        cgi_ReplyAdd(&r, "res=%d&pattern_number=%d&title=P%02d", g_pat.result, n, n);
        break;
      }
      // Taken before return_carrier(), which ends the loan: a valid number means the table is the
      // dome's own, any other brings the old title bytes back.
      const int a = answered();
      const bool valid = a >= 1 && a <= 8;
      if (sent && !valid) g_pat.result = 500;
      return_carrier();
      cgi_ReplyAdd(&r, "res=%d&pattern_number=%d", g_pat.result, n);
      if (g_pat.result != 200) {
        if (!valid)
          std::fprintf(stderr, CAM_LOG_PREFIX CAM_ERR_ON "Index Error!\n" CAM_COLOR_OFF, "WEB", "webCGIpattern",
                       __LINE__);
        break;
      }
      char title[7];
      // The title shown is the one the dome stored under the number it answered, not the text the
      // client sent.
      motion_TitleShown(reinterpret_cast<const char*>(g_domeAnswer.pattern_titles) + 6 * (a - 1), title);
      campage_AddText(&r, "pattern_title", title, sizeof(title));
      pattern_table(&r);
      break;
    }
    default: cgi_ReplyAdd(&r, "res=405"); break;
  }
  cgi_ReplySend(fd, &r);
  pattern_clear();
  return 0;
}

int SetCGIHome(char** params, int) {
  // Restores the defaults first, so keys left out of a set_home travel with the record's default
  // values.
  home_clear();
  if (campage_WalkStrict(g_homeParams, 5, params) < 0) return -1;
  switch (g_home.method) {
    case kGetHome: return kGetHome;
    case kSetHome: {
      // Highest home_number for each home_function 0 to 4; HomeFunction's range keeps the index
      // inside the table. Functions 1 to 4 match the lengths of the preset, pattern, tour and
      // autoscan lists in SendCGIHome, so number 9 is refused for function 2.
      static const int32_t limits[] = {255, 240, 8, 8, 17};
      HomeRecord& q = g_home.request;
      if (g_home.number > limits[q.function]) return refuse_home();
      // Function 0 takes no number: whatever was given is replaced by 0xFF, which SendCGIHome
      // prints as 0.
      if (q.function == 0) q.number = 0xFF;
      motion_Store(g_domeAnswer.home, q);
      return kSetHome;
    }
    case kHomePreset:
    case kHomePattern:
    case kHomeTour:
    case kHomeAutoscan: return g_home.method;
    default: return 0;
  }
}

int SendCGIHome(int fd) {
  CgiReply r;
  cgi_ReplyInit(&r, "HOME");
  const HomeRecord a = motion_Load<HomeRecord>(g_domeAnswer.home);
  const uint8_t* list = g_domeAnswer.home_list;
  const int m = g_home.method;
  switch (m) {
    case kGetHome:
    case kSetHome: {
      // A function byte of 0xFF in the answer marks failure.
      if (a.function == 0xFF) g_home.result = 500;
      cgi_ReplyAdd(&r, "res=%d", g_home.result);
      if (g_home.result != 200) break;
      // Brought to the values HomeWaitingTime accepts, rounding down first and then limiting: 37
      // becomes 35, 4 becomes 10 and 250 becomes 240.
      int waiting = a.waiting - a.waiting % 5;
      waiting = waiting < 10 ? 10 : waiting > 240 ? 240 : waiting;
      campage_AddRtspPort(&r);
      cgi_ReplyAdd(&r, "&method=%s&home_function=%d&home_number=%d&home_waiting_time=%d&home_function_use=%d",
                   kHomeMethods[m - 1], a.function, a.number == 0xFF ? 0 : a.number, waiting, a.in_use ? 1 : 0);
      break;
    }
    case kHomePreset:
    case kHomePattern:
    case kHomeTour:
    case kHomeAutoscan:
      cgi_ReplyAdd(&r, "res=%d&method=%s", g_home.result, kHomeMethods[m - 1]);
      if (m == kHomePreset)
        campage_AddBitList(&r, "preset_list", list, 240);
      else if (m == kHomePattern)
        campage_AddFlagList(&r, "pattern_list", list, 8);
      else if (m == kHomeTour)
        campage_AddFlagList(&r, "tour_list", list, 8);
      else
        campage_AddFlagList(&r, "auto_scan_list", list, 17);
      break;
    default: cgi_ReplyAdd(&r, "res=405"); break;
  }
  cgi_ReplySend(fd, &r);
  // Only after the reply is built, since the method and result come from this state.
  home_clear();
  return 0;
}
