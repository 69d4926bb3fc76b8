// TOUR: the dome's 8 tours (sequences of preset, pattern, autoscan and tour
// steps): list, read, write, delete, and the lists the tour editor offers.
// Strict walk: the first refused key ends the SET and nothing is sent.
//
//   answer record   g_domeAnswer.tour_values (group 78 data on set_tour)
//   tour list       g_domeAnswer.tour_list (8 bytes)
//   list area       g_domeAnswer.tour_extra (the lists of operations 3-6)
//   deleted number  g_domeAnswer.tour_extra_word[0]
#include "pages/dome_motion.h"

namespace {

// Checks the tour keys one at a time, collects them in a request record, and packs the chosen
// operation and tour number into the return value of SetCGITour. Each setter marks its own bit in
// g_given, and the bits are tested after the walk, so the keys may come in any order. SendCGITour
// then builds the reply from the answer areas and from the method, number and result that
// SetCGITour left in the globals. It resets those at its end, so one request has to be finished
// before the next begins.
enum { kGetNum = 1, kSetTour, kGetAutoscan, kGetPreset, kGetTour, kGetPattern, kDelete, kNone };
// The order follows the enum, shifted by one: kGetPattern is 6 and its name stands at index 5.
constexpr const char* kMethods[] = {"get_num",  "set_tour",    "get_autoscan", "get_preset",
                                    "get_tour", "get_pattern", "delete"};
// One bit for each of the six keys, 0x1 to 0x20 together.
constexpr uint32_t kAllKeys = 0x3F;

int g_result = 200;
int g_method = kNone;
uint32_t g_given = 0;
// 0 means that no number was given, because TourNumber accepts only 1 to 8.
uint32_t g_tour = 0;
TourRecord g_request{};

int steps() { return motion_IsOrvel() ? kTourStepsOrvel : kTourSteps; }

// An unknown name leaves g_method as it was. If that is still kNone, SendCGITour answers 405
// whatever g_result holds.
int TourMethod(const char* value) {
  const int m = campage_Method(value, kMethods, 7);
  if (m == 0) return -1;  // no operation: nothing is sent (no code)
  g_method = m;
  g_given |= 0x1;
  return 0;
}
int TourNumber(const char* value) {
  int32_t n;
  if (campage_Range(value, 1, 8, &n, &g_result) != 0) return -1;
  g_tour = static_cast<uint32_t>(n);
  g_given |= 0x2;
  return 0;
}
int TourTitle(const char* value) {
  // On this model the text is ignored and the key merely counts as given; add_title makes the
  // title from the tour number.
  if (!motion_IsOrvel()) {
    switch (motion_TitleCheck(value)) {
      case 1:
        MOTION_TITLE_ERR("webCGItour", "tour title", value);
        g_result = 400;
        return -1;
      case 2: g_result = 400; return -1;
      default: campage_CopyText(g_request.title, sizeof(g_request.title), value); break;
    }
  }
  g_given |= 0x4;
  return 0;
}
int TourType(const char* value) {
  int32_t n;
  if (campage_Flag(value, &n, &g_result) != 0) return -1;
  g_request.type = static_cast<uint8_t>(n);
  g_given |= 0x8;
  return 0;
}
int TourSpeed(const char* value) {
  int32_t n;
  if (campage_Range(value, 1, 17, &n, &g_result) != 0) return -1;
  g_request.speed = static_cast<uint8_t>(n);
  g_given |= 0x10;
  return 0;
}

// The number of a step: at most the first 3 characters after "|" up to the
// comma (or the end) count; fewer or no digits give a smaller number or 0.
// False for a number that does not fit the step's byte.
bool step_number(const char* text, const char* end, uint8_t* out) {
  int n = 0;
  // Three digits keep n at 999 or less. "1234" gives 123, while "300" is read in full and then
  // refused because it exceeds a byte.
  for (int i = 0; i < 3 && text + i < end && text[i] >= '0' && text[i] <= '9'; ++i) n = n * 10 + (text[i] - '0');
  if (n > 255) return false;
  *out = static_cast<uint8_t>(n);
  return true;
}

// A step list: elements "k|n" separated by ","; the last element fills its
// step and every step after it.
int TourTourList(const char* value) {
  // Each step takes two bytes, the kind at 2 * step and the number after it. "0|5,1|3" stores 0
  // and 5 in step 0, then 1 and 3 in every later step.
  const int count = steps();
  uint8_t* s = g_request.steps;
  const char* p = value;
  int step = 0;
  auto refuse = [] {
    g_result = 400;
    return -1;
  };
  // Text after the last step is not looked at, so a list that is too long is cut without an error.
  while (step < count) {
    const char* comma = std::strchr(p, ',');
    if (comma) {
      // The length test comes first so that the other characters belong to this element. "1|," is
      // refused, but "1|x," passes with number 0.
      if (comma - p < 3 || p[1] != '|' || p[0] < '0' || p[0] > '4') return refuse();
      if (!step_number(p + 2, comma, &s[2 * step + 1])) return refuse();
      s[2 * step] = static_cast<uint8_t>(p[0] - '0');
      ++step;
      p = comma + 1;
      continue;
    }
    // An empty value or a trailing comma ends here and is accepted. Testing p[0] first keeps p[1]
    // from being read beyond the terminator.
    if (p[0] == '\0' || p[1] != '|') break;  // no further step
    if (p[0] < '0' || p[0] > '4') return refuse();
    uint8_t number;
    // Here the number may be missing altogether: a final "2|" gives kind 2 with number 0.
    if (!step_number(p + 2, p + std::strlen(p), &number)) return refuse();
    for (; step < count; ++step) {
      s[2 * step] = static_cast<uint8_t>(p[0] - '0');
      s[2 * step + 1] = number;
    }
  }
  g_given |= 0x20;
  return 0;
}

void add_ports(CgiReply* r) {
  campage_AddRtspPort(r);
  campage_AddHttpPort(r);
  campage_AddHttpsPort(r);
}

void add_title(CgiReply* r, const TourRecord& a) {
  if (motion_IsOrvel()) {
    cgi_ReplyAdd(r, "&tour_title=T%02d", a.number);
  } else if (a.number >= 1 && a.number <= 8) {
    char title[7];
    motion_TitleShown(a.title, title);
    campage_AddText(r, "tour_title", title, sizeof(title));
  } else {
    cgi_ReplyAdd(r, "&tour_title=");
  }
}

void add_steps(CgiReply* r, const TourRecord& a, int count) {
  // The longest step, "255|255,", needs 8 characters, so 16 a step leaves ample room and n stays
  // inside the buffer.
  char text[16 * kTourStepsOrvel + 1];
  size_t n = 0;
  for (int i = 0; i < count; ++i)
    n += static_cast<size_t>(std::snprintf(text + n, sizeof(text) - n, "%d|%d,", a.steps[2 * i], a.steps[2 * i + 1]));
  // Drops the comma after the last step.
  if (n > 0) --n;
  text[n] = '\0';
  cgi_ReplyAdd(r, "&tour_tourlist=%s", text);
}

}  // namespace

extern const CgiParamEntry g_tourParams[6] = {
    {"method", TourMethod, 0, 0},  {"tour_number", TourNumber, 0, 0}, {"tour_title", TourTitle, 0, 0},
    {"tour_type", TourType, 0, 0}, {"tour_speed", TourSpeed, 0, 0},   {"tour_tourlist", TourTourList, 0, 0},
};

int SetCGITour(char** params, int) {
  g_result = 200;
  g_method = kNone;
  g_tour = 0;
  g_given = 0;
  g_request = TourRecord{};  // steps a shorter list does not reach travel as 0
  g_domeAnswer.tour_extra_word[0] = 0;
  std::memset(g_domeAnswer.tour_list, 0, sizeof(g_domeAnswer.tour_list));
  std::memset(g_domeAnswer.tour_values, 0, sizeof(g_domeAnswer.tour_values));
  if (campage_WalkStrict(g_tourParams, 6, params) < 0) return -1;
  // The number travels in the upper 16 bits and the operation in the lower ones: get_num for tour
  // 3 returns 0x30001, and without a tour number just 1.
  const int n = static_cast<int>(g_tour);
  switch (g_method) {
    case kGetNum: return n << 16 | kGetNum;
    case kSetTour: {
      // The title is not required on this model, so its bit is set in advance.
      if (motion_IsOrvel()) g_given |= 0x4;
      if ((g_given & kAllKeys) != kAllKeys) {
        g_result = 400;
        return -1;
      }
      // This has to wait until the walk is over, since tour_number may follow tour_tourlist.
      for (int i = 0; i < steps(); ++i)
        if (g_request.steps[2 * i] == 3 && g_request.steps[2 * i + 1] == n) {  // a tour may not contain itself
          g_result = 400;
          return -1;
        }
      g_request.number = static_cast<uint8_t>(n);
      TourRecord answer = g_request;
      // Only the copy is padded; g_request keeps the title as it was given.
      if (!motion_IsOrvel()) motion_PadTitle(answer.title);
      motion_Store(g_domeAnswer.tour_values, answer);
      return n << 16 | kSetTour;
    }
    case kGetAutoscan:
    case kGetPreset:
    case kGetTour:
    case kGetPattern: return g_method;
    case kDelete:
      // Delete needs just the method and the tour number.
      if ((g_given & 0x3) != 0x3) {
        g_result = 400;
        return -1;
      }
      return n << 16 | kDelete;
    default: g_result = 400; return -1;
  }
}

int SendCGITour(int fd) {
  CgiReply r;
  cgi_ReplyInit(&r, "TOUR");
  const TourRecord a = motion_Load<TourRecord>(g_domeAnswer.tour_values);
  const uint8_t* list = g_domeAnswer.tour_extra;
  switch (g_method) {
    case kGetNum:
      cgi_ReplyAdd(&r, "res=%d", g_result);
      add_ports(&r);
      cgi_ReplyAdd(&r, "&method=get_num");
      if (g_result != 200) break;
      // The list of tours is added only when no single tour was asked for.
      if (g_tour == 0) campage_AddByteList(&r, "tour_list", g_domeAnswer.tour_list, 8);
      cgi_ReplyAdd(&r, "&tour_number=%d", a.number);
      add_title(&r, a);
      cgi_ReplyAdd(&r, "&tour_type=%d&tour_speed=%d", a.type, a.speed);
      add_steps(&r, a, steps());
      break;
    case kSetTour:
      // A cleared answer has number 0, which never matches a requested tour, so it is reported as
      // 500.
      if (a.number != g_request.number) g_result = 500;
      cgi_ReplyAdd(&r, "res=%d", g_result);
      add_ports(&r);
      if (g_result != 200) break;
      cgi_ReplyAdd(&r, "&tour_number=%d", a.number);
      add_title(&r, a);
      cgi_ReplyAdd(&r, "&tour_type=%d&tour_speed=%d", g_request.type, g_request.speed);
      add_steps(&r, a, kTourStepsOrvel);
      break;
    case kGetAutoscan:
    case kGetPreset:
    case kGetTour:
    case kGetPattern:
      cgi_ReplyAdd(&r, "res=%d", g_result);
      if (g_result != 200) break;
      cgi_ReplyAdd(&r, "&method=%s", kMethods[g_method - 1]);
      if (g_method == kGetAutoscan)
        campage_AddFlagList(&r, "auto_scan_list", list, 17);
      else if (g_method == kGetPreset)
        campage_AddBitList(&r, "preset_list", list, 240);
      else if (g_method == kGetTour)
        campage_AddFlagList(&r, "tour_list", list, 8);
      else
        campage_AddFlagList(&r, "pattern_list", list, 8);
      break;
    case kDelete:
      // SetCGITour set this word to 0, so the deletion counts as done only once the word holds the
      // requested number.
      if (g_domeAnswer.tour_extra_word[0] != g_tour) g_result = 500;
      cgi_ReplyAdd(&r, "res=%d", g_result);
      add_ports(&r);
      if (g_result == 200) cgi_ReplyAdd(&r, "&method=delete&tour_number=%u", g_tour);
      break;
    default:
      cgi_ReplyAdd(&r, "res=405");
      campage_AddRtspPort(&r);
      break;
  }
  cgi_ReplySend(fd, &r);
  // From here on a send without a new SetCGITour finds kNone and answers 405.
  g_result = 200;
  g_method = kNone;
  g_tour = 0;
  g_given = 0;
  g_domeAnswer.tour_extra_word[0] = 0;
  std::memset(g_domeAnswer.tour_list, 0, sizeof(g_domeAnswer.tour_list));
  std::memset(g_domeAnswer.tour_values, 0, sizeof(g_domeAnswer.tour_values));
  return 0;
}
