// PRIVACY_MASK_FCB and PRIVACY_MASK_ZKR: up to eight named privacy masks in
// PrivacyMaskSetting, in the FCB or the ZKR layout. One SET creates, deletes
// or modifies one mask (method, masking_id, masking_name, masking_color and
// the four coordinates), or, without a method, edits the list: the page-wide
// values and the numbered keys masking1_* .. masking8_*, matched to stored
// masks by id.
//
// Keys match by prefix (no "=" check): the first row, and within a row the
// first index 1..8, whose text the parameter begins with wins; the value
// starts one character after the key.
//
// The FCB block keeps its masks in its own coordinates: a create converts
// from the first stream's picture, a GET converts back, a modify and a list
// edit take block coordinates as given; every rectangle then goes through
// the block's clamp and screen conversions. The ZKR block keeps the picture
// rectangle as given on its mask grid (x and right 0..60, y and bottom
// 0..34) and takes a colour 0..7 per mask.
//
// A successful SET returns the change word: bits 0-7 the rows' masks, bits
// 8-15 the action (1 create, 2 delete, 3 modify, 4 list edit), bits 16-31 the
// mask id (the new enable value for a list edit). The GET after a SET answers
// about that SET; every GET resets the page.
#include <strings.h>
#include <type_traits>

#include "camlog.h"
#include "pages/campage.h"
#include "pages/pages.h"
#include "resolutions.h"

#define PM_LOG(fmt, ...) CAM_ERR("WEB", "webCGIprivacy", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr int kSlots = 8;
constexpr size_t kNameMax = 96;
// Can mark a missing coordinate because the setters accept only 0 and above, so no request can
// produce -1.
constexpr int32_t kNotGiven = -1;
// Lies outside every range the setters accept (at most 13), and also marks a missing
// masking_enable, where 0 is a real value.
constexpr uint32_t kColourNotGiven = 0xFFFFFFFFu;
constexpr uint32_t kFree = GS_MASK_FREE;
// kNone is not an error: a request without a method is a list edit. kUnknown keeps an unrecognised
// method from being taken for one.
enum : int { kNone = 0, kCreate = 1, kDelete = 2, kModify = 3, kListEdit = 4, kUnknown = 5 };
// One bit per coordinate key, so that 1 + 2 + 4 + 8 = 15 means all four were given, whatever their
// order or repetition.
enum : unsigned { kLeft = 1, kTop = 2, kRight = 4, kBottom = 8, kAll = 15 };
// The ZKR block's mask grid.
constexpr int32_t kZkrMaxX = 60, kZkrMaxY = 34;
// The frame the FCB block masks in.
constexpr int kFcbFrameW = 1920, kFcbFrameH = 1080;

// Everything one page keeps between a SET and the GET that reports it. The actions change only
// work, which privacy_set copies to g_currset on success; req and method stay behind so that
// privacy_get can describe the mask that was handled.
template <class Entry>
struct MaskPage {
  // Selects the block layout at compile time. Code under "if constexpr" for the other layout is
  // not instantiated, which lets the templates name fields that only one layout has.
  static constexpr bool kZkr = std::is_same_v<Entry, PrivacyMaskEntryZkr>;
  CamPageState state;
  PrivacyMaskSetting work{};  // the SET's copy of the stored section
  PrivacyMaskSetting list{};  // the list edit's values; -1 / id 254 = not given
  Entry req{};                // the single-mask keys
  int method = kNone;
  unsigned flags = 0;  // coordinate keys of this request
};

MaskPage<PrivacyMaskEntryFcb> g_fcb;
MaskPage<PrivacyMaskEntryZkr> g_zkr;
// A setter receives only the value text, so walk stores the index here just before calling it.
// Keys without "%d" leave it at 0.
int g_index = 0;  // the index 0..7 of the numbered key being set

// Picks the entry array that belongs to the layout, so the actions can be written once for both
// blocks.
template <class Entry>
Entry* slots(PrivacyMaskSetting& s) {
  if constexpr (std::is_same_v<Entry, PrivacyMaskEntryZkr>)
    return s.zkr.entry;
  else
    return s.fcb.entry;
}
// Reuses the overload above. The cast is only used to form the address, and the returned pointer
// is const again.
template <class Entry>
const Entry* slots(const PrivacyMaskSetting& s) {
  return slots<Entry>(const_cast<PrivacyMaskSetting&>(s));
}

// The id has to be written after the clearing: 0 is a valid mask id, the first one create hands
// out, so an all-zero entry would count as mask 0.
template <class Entry>
void free_entry(Entry* e) {
  std::memset(e, 0, sizeof(*e));
  e->masking_id = kFree;
}
// Builds on free_entry, so the id and the name are marked missing too: the id is kFree and the
// name is empty. Colour and coordinates need their own markers because 0 is a legal value for
// them.
template <class Entry>
void not_given(Entry* e) {
  free_entry(e);
  e->masking_color = kColourNotGiven;
  e->masking_left = e->masking_top = e->masking_right = e->masking_bottom = kNotGiven;
}

// The start of a SET and the reset after a GET.
template <class Entry>
void begin_set(MaskPage<Entry>* p) {
  campage_BeginSet(&p->state);
  // Starts from the stored section each time, so changes left in work by a SET that failed halfway
  // cannot reach the next one.
  std::memcpy(&p->work, &g_currset.privacymask, sizeof(p->work));
  not_given(&p->req);
  p->method = kNone;
  p->flags = 0;
  std::memset(&p->list, 0, sizeof(p->list));
  p->list.masking_enable = kColourNotGiven;
  if constexpr (!MaskPage<Entry>::kZkr) {
    p->list.fcb.masking_color_a = kColourNotGiven;
    p->list.fcb.masking_color_b = kColourNotGiven;
  }
  for (int i = 0; i < kSlots; ++i) not_given(&slots<Entry>(p->list)[i]);
}
// Unlike begin_set, this leaves req as a free entry with zero colour and coordinates and sets the
// result itself. With method back at kNone, the next GET lists the stored masks instead of
// repeating the last action.
template <class Entry>
void reset_after_get(MaskPage<Entry>* p) {
  std::memcpy(&p->work, &g_currset.privacymask, sizeof(p->work));
  free_entry(&p->req);
  p->method = kNone;
  p->flags = 0;
  p->state.result = 200;
  std::memset(&p->list, 0, sizeof(p->list));
  p->list.masking_enable = kColourNotGiven;
  if constexpr (!MaskPage<Entry>::kZkr) {
    p->list.fcb.masking_color_a = kColourNotGiven;
    p->list.fcb.masking_color_b = kColourNotGiven;
  }
  for (int i = 0; i < kSlots; ++i) not_given(&slots<Entry>(p->list)[i]);
}

// ---- setters ------------------------------------------------------------------------
int refuse(int* result) {
  *result = 400;
  return -1;
}
int number(const char* v, int32_t* out, int* result) { return campage_Number(v, out) ? 0 : refuse(result); }
// The upper end is open here; whether a rectangle fits its block is decided later, in block_rect,
// once all four sides are known.
int coordinate(const char* v, int32_t* out, int* result) { return campage_Range(v, 0, INT32_MAX, out, result); }

// The same key has two ranges: 0..7 for the ZKR block, and the values campage_Flag takes for the
// FCB block. out is written only after the check, so a refused colour stays marked as not given.
template <class Entry>
int set_colour(MaskPage<Entry>* p, const char* v, uint32_t* out) {
  int32_t n;
  if constexpr (MaskPage<Entry>::kZkr) {
    if (campage_Range(v, 0, 7, &n, &p->state.result) != 0) return -1;
  } else {
    if (campage_Flag(v, &n, &p->state.result) != 0) return -1;
  }
  *out = static_cast<uint32_t>(n);
  return 0;
}

template <class Entry>
int set_method(MaskPage<Entry>* p, const char* v) {
  // Only the first six characters are compared, ignoring case, so "CREATE" and "created" both
  // select a create.
  if (strncasecmp(v, "create", 6) == 0)
    p->method = kCreate;
  else if (strncasecmp(v, "delete", 6) == 0)
    p->method = kDelete;
  else if (strncasecmp(v, "modify", 6) == 0)
    p->method = kModify;
  else {
    PM_LOG("unknown Priavcy Masking action received. %s\n", campage_LogText(v));
    // The result is already 400 after this, so privacy_set returns before it looks at the method.
    p->method = kUnknown;
    return refuse(&p->state.result);
  }
  return 0;
}

// A stored name is 1..96 characters of the camera-page text rule.
template <class Entry>
int set_name(MaskPage<Entry>* p, const char* v) {
  const size_t n = std::strlen(v);
  if (n == 0 || n > kNameMax || !campage_TextOk(v)) {
    PM_LOG("Invalid privacy masking name [length[%d]:%s]\n", static_cast<int>(n), campage_LogText(v));
    return refuse(&p->state.result);
  }
  campage_CopyText(p->req.masking_name, sizeof(p->req.masking_name), v);
  return 0;
}
// A list-edit name is cut to 96 characters first; empty keeps the stored one.
template <class Entry>
int set_list_name(MaskPage<Entry>* p, const char* v) {
  // One byte longer than the limit and zeroed, because strncpy adds no terminator when it fills
  // its count: a name of 100 characters leaves 96 and the zero after them.
  char cut[kNameMax + 1] = {};
  std::strncpy(cut, v, kNameMax);
  if (!campage_TextOk(cut)) {
    PM_LOG("Invalid privacy masking name [length[%d]:%s]\n", static_cast<int>(std::strlen(cut)), campage_LogText(cut));
    return refuse(&p->state.result);
  }
  campage_CopyText(slots<Entry>(p->list)[g_index].masking_name, sizeof(Entry::masking_name), cut);
  return 0;
}

// The flag is set only after the value has been accepted. create insists on all four flags, while
// modify takes all four or none.
template <class Entry>
int set_coordinate(MaskPage<Entry>* p, const char* v, int32_t* field, unsigned flag) {
  if (coordinate(v, field, &p->state.result) != 0) return -1;
  p->flags |= flag;
  return 0;
}

template <class Entry>
Entry* list_entry(MaskPage<Entry>* p) {
  if (g_index < 0 || g_index >= kSlots) return nullptr;
  return &slots<Entry>(p->list)[g_index];
}

// A parameter row holds a plain function that takes only the value, so the page cannot be passed
// in; the macro makes one set of functions per page with the page object bound by name.
// Single-mask setters write req and list setters write list. List coordinates do not touch flags,
// since list_edit recognises missing ones by -1. Every refusal leaves 400 in the page's state,
// which is how privacy_set learns of it.
#define PM_PAGE_SETTERS(P, page)                                                                                      \
  int SetPrivacymaskEnable_##P(const char* v) {                                                                       \
    int32_t n;                                                                                                        \
    if (campage_Flag(v, &n, &page.state.result) != 0) return -1;                                                      \
    page.list.masking_enable = static_cast<uint32_t>(n);                                                              \
    return 0;                                                                                                         \
  }                                                                                                                   \
  int SetPrivacymaskMethod_##P(const char* v) { return set_method(&page, v); }                                        \
  int SetPrivacymaskID_##P(const char* v) {                                                                           \
    int32_t n;                                                                                                        \
    if (number(v, &n, &page.state.result) != 0) return -1;                                                            \
    page.req.masking_id = static_cast<uint32_t>(n);                                                                   \
    return 0;                                                                                                         \
  }                                                                                                                   \
  int SetPrivacymaskName_##P(const char* v) { return set_name(&page, v); }                                            \
  int SetPrivacymaskColor_##P(const char* v) { return set_colour(&page, v, &page.req.masking_color); }                \
  int SetPrivacymaskLeft_##P(const char* v) { return set_coordinate(&page, v, &page.req.masking_left, kLeft); }       \
  int SetPrivacymaskTop_##P(const char* v) { return set_coordinate(&page, v, &page.req.masking_top, kTop); }          \
  int SetPrivacymaskRight_##P(const char* v) { return set_coordinate(&page, v, &page.req.masking_right, kRight); }    \
  int SetPrivacymaskBottom_##P(const char* v) { return set_coordinate(&page, v, &page.req.masking_bottom, kBottom); } \
  int SetPrivacymaskArrID_##P(const char* v) {                                                                        \
    auto* e = list_entry(&page);                                                                                      \
    int32_t n;                                                                                                        \
    if (!e || number(v, &n, &page.state.result) != 0) return refuse(&page.state.result);                              \
    e->masking_id = static_cast<uint32_t>(n);                                                                         \
    return 0;                                                                                                         \
  }                                                                                                                   \
  int SetPrivacymaskArrName_##P(const char* v) {                                                                      \
    return list_entry(&page) ? set_list_name(&page, v) : refuse(&page.state.result);                                  \
  }                                                                                                                   \
  int SetPrivacymaskArrColor_##P(const char* v) {                                                                     \
    auto* e = list_entry(&page);                                                                                      \
    return e ? set_colour(&page, v, &e->masking_color) : refuse(&page.state.result);                                  \
  }                                                                                                                   \
  int SetPrivacymaskArrLeft_##P(const char* v) {                                                                      \
    auto* e = list_entry(&page);                                                                                      \
    return e ? coordinate(v, &e->masking_left, &page.state.result) : refuse(&page.state.result);                      \
  }                                                                                                                   \
  int SetPrivacymaskArrTop_##P(const char* v) {                                                                       \
    auto* e = list_entry(&page);                                                                                      \
    return e ? coordinate(v, &e->masking_top, &page.state.result) : refuse(&page.state.result);                       \
  }                                                                                                                   \
  int SetPrivacymaskArrRight_##P(const char* v) {                                                                     \
    auto* e = list_entry(&page);                                                                                      \
    return e ? coordinate(v, &e->masking_right, &page.state.result) : refuse(&page.state.result);                     \
  }                                                                                                                   \
  int SetPrivacymaskArrBottom_##P(const char* v) {                                                                    \
    auto* e = list_entry(&page);                                                                                      \
    return e ? coordinate(v, &e->masking_bottom, &page.state.result) : refuse(&page.state.result);                    \
  }

// The suffix becomes part of each function's name, and the parameter tables below refer to the
// functions by those names.
PM_PAGE_SETTERS(FCB, g_fcb)
PM_PAGE_SETTERS(ZKR, g_zkr)

int SetPrivacymaskColorTypeA_FCB(const char* v) {
  int32_t n;
  // These two colours belong to the whole FCB block, not to one mask. They wait in list and are
  // used only when the request turns out to be a list edit.
  if (campage_Range(v, 0, 13, &n, &g_fcb.state.result) != 0) return -1;
  g_fcb.list.fcb.masking_color_a = static_cast<uint32_t>(n);
  return 0;
}
int SetPrivacymaskColorTypeB_FCB(const char* v) {
  int32_t n;
  if (campage_Range(v, 0, 13, &n, &g_fcb.state.result) != 0) return -1;
  g_fcb.list.fcb.masking_color_b = static_cast<uint32_t>(n);
  return 0;
}

// ---- the walk -------------------------------------------------------------------------
// The key of a row for index 1..8: "%d" replaced by the number; a key
// without "%d" is the same text for every index.
bool expand(const char* key, int number, char* out, size_t size) {
  // "masking%d_left" with number 3 becomes "masking3_left". The return value tells walk whether
  // trying further numbers makes sense.
  const char* mark = std::strstr(key, "%d");
  if (!mark) {
    std::snprintf(out, size, "%s", key);
    return false;
  }
  std::snprintf(out, size, "%.*s%d%s", static_cast<int>(mark - key), key, number, mark + 2);
  return true;
}

// Stops at a null or an empty parameter, so whatever follows an empty one is not read. Setter
// return values are ignored and the walk goes on after a refusal; the caller must check the page's
// result afterwards.
int walk(const CgiParamEntry* rows, int count, char** params) {
  int applied = 0;
  for (int i = 0; params && params[i] && params[i][0]; ++i) {
    const char* param = params[i];
    bool matched = false;
    for (int r = 0; r < count && !matched; ++r) {
      for (int n = 1; n <= kSlots && !matched; ++n) {
        char key[64];
        const bool numbered = expand(rows[r].key, n, key, sizeof(key));
        const size_t len = std::strlen(key);
        if (std::strncmp(param, key, len) == 0) {
          matched = true;
          g_index = n - 1;
          // For "masking_id=5" the key has 10 characters, so the value starts at offset 11. A
          // parameter that is just the key has no character to skip, and the setter gets an empty
          // text instead of a pointer past the terminator.
          rows[r].setter(std::strlen(param) > len ? param + len + 1 : "");
          applied |= static_cast<int>(rows[r].apply_mask);
        }
        if (!numbered) break;
      }
    }
  }
  return applied;
}

// ---- the actions ------------------------------------------------------------------------
int change_word(int applied, int action, uint32_t value) {
  return static_cast<int>((static_cast<uint32_t>(applied) & 0xffu) | (static_cast<uint32_t>(action) << 8) |
                          (value << 16));
}

template <class Entry>
int find_id(MaskPage<Entry>* p) {
  const uint32_t id = p->req.masking_id;
  // A request without masking_id still carries kFree here. Searching for it would match the first
  // unused slot, so it counts as not found.
  if (id != kFree)
    for (int i = 0; i < kSlots; ++i)
      if (slots<Entry>(p->work)[i].masking_id == id) return i;
  PM_LOG("Failed to find privacy masking[Request masking ID:%04X\n", id);
  return -1;
}

// Both comparisons are strict, so a rectangle without width or height is refused.
template <class Entry>
bool ordered(const Entry& e) {
  return e.masking_top < e.masking_bottom && e.masking_left < e.masking_right;
}
// The ZKR block takes x and right 0..60, y and bottom 0..34.
bool on_zkr_grid(const PrivacyMaskEntryZkr& e) {
  return e.masking_left >= 0 && e.masking_right <= kZkrMaxX && e.masking_top >= 0 && e.masking_bottom <= kZkrMaxY;
}
// The block's clamp and screen form, then the order check.
bool fcb_block_rect(PrivacyMaskEntryFcb* e) {
  GetPrivacymaskRectStandard_FCB(e, kFcbFrameW, kFcbFrameH);
  GetPrivacymaskRectScreen_FCB(e, kFcbFrameW, kFcbFrameH);
  return ordered(*e);
}
// The one gate that rectangles from create, modify and list_edit pass before they are stored. The
// ZKR branch only tests the entry; the FCB branch also rewrites it.
template <class Entry>
bool block_rect(Entry* e) {
  if constexpr (MaskPage<Entry>::kZkr)
    return ordered(*e) && on_zkr_grid(*e);
  else
    return fcb_block_rect(e);
}

void not_supported(const StreamRecord& s1) {
  PM_LOG("Not support video resolution type Width[%d]XHeight[%d]\n", static_cast<int>(s1.width),
         static_cast<int>(s1.height));
}

// Takes the lowest number whose name is not in use: with "Privacy Mask 1" and "Privacy Mask 3"
// stored, the new one is "Privacy Mask 2". create calls this only after finding a free slot, so at
// most seven names can be taken and one of the eight is left.
template <class Entry>
void default_name(MaskPage<Entry>* p) {
  for (int n = 1; n <= kSlots; ++n) {
    char name[32];
    std::snprintf(name, sizeof(name), "Privacy Mask %d", n);
    bool taken = false;
    for (int i = 0; i < kSlots; ++i) {
      const Entry& e = slots<Entry>(p->work)[i];
      if (e.masking_id != kFree && std::strncmp(e.masking_name, name, sizeof(e.masking_name)) == 0) taken = true;
    }
    if (!taken) {
      campage_CopyText(p->req.masking_name, sizeof(p->req.masking_name), name);
      return;
    }
  }
}

template <class Entry>
int create(MaskPage<Entry>* p, int applied) {
  Entry* work = slots<Entry>(p->work);
  // A create has no stored mask to fall back on, so all four sides are required. The count and the
  // slots are checked separately, and either one can end the create.
  if (p->flags != kAll || p->work.masking_count > kSlots - 1) return -1;
  int slot = -1;
  for (int i = 0; i < kSlots && slot < 0; ++i)
    if (work[i].masking_id == kFree) slot = i;
  if (slot < 0) return -1;
  Entry& q = p->req;
  if constexpr (MaskPage<Entry>::kZkr) {
    if (!block_rect(&q)) return -1;
    // The defaults for a missing colour differ by block: 7 here, 0 for FCB below.
    if (q.masking_color == kColourNotGiven) q.masking_color = 7;
  } else {
    const StreamRecord& s1 = g_currset.stream[0];
    const int type = GetVIDResolutionType(static_cast<int>(s1.width), static_cast<int>(s1.height));
    if (type == VID_TYPE_UNSUPPORTED) {
      not_supported(s1);
      return -1;
    }
    // The first word names the picture type the rectangle refers to; the sides follow as left,
    // top, right, bottom. That is why the results below are read from out[1] to out[4].
    const int32_t in[MG_RECT_WORDS] = {type, q.masking_left, q.masking_top, q.masking_right, q.masking_bottom};
    int32_t out[MG_RECT_WORDS];
    if (GetMGRectStandardVID_FCB(out, in) != 0) {
      PM_LOG("Failed convert video resoultion [FCB]\n");
      return -1;
    }
    // Equal sides still pass here, since scaling can bring two close values together; the strict
    // test follows in block_rect.
    if (out[1] > out[3] || out[2] > out[4]) {
      PM_LOG("Area has some problems. left : %d, right : %d, top : %d, bottom : %d\n", q.masking_left, q.masking_right,
             q.masking_top, q.masking_bottom);
      return -1;
    }
    q.masking_left = out[1];
    q.masking_top = out[2];
    q.masking_right = out[3];
    q.masking_bottom = out[4];
    if (!block_rect(&q)) return -1;
    if (q.masking_color == kColourNotGiven) q.masking_color = 0;
  }
  if (q.masking_name[0] == '\0') default_name(p);
  uint32_t id = 0;
  // Finds the smallest id no mask uses: with 0, 1 and 3 taken, the new mask gets 2. Unused slots
  // hold kFree, the one value skipped, so they do not block an id. At most seven ids are taken at
  // this point, so the loop ends.
  for (;; ++id) {
    if (id == kFree) continue;
    bool used = false;
    for (int i = 0; i < kSlots; ++i) used = used || work[i].masking_id == id;
    if (!used) break;
  }
  q.masking_id = id;
  // req keeps its own copy, with the new id, the final name and the converted rectangle, and the
  // following GET reports from it.
  work[slot] = q;
  ++p->work.masking_count;
  return change_word(applied, kCreate, id);
}

template <class Entry>
int remove(MaskPage<Entry>* p, int applied) {
  const int i = find_id(p);
  if (i < 0) return -1;
  Entry* work = slots<Entry>(p->work);
  // The mask is copied out before the shift overwrites its slot, because both the change word and
  // the GET after a delete need its id, and the GET also its name.
  p->req = work[i];
  // Closes the gap so that the masks stay in order without holes: deleting B from A, B, C leaves
  // A, C. The last slot would otherwise remain as a duplicate, so it is freed.
  for (int k = i; k < kSlots - 1; ++k) work[k] = work[k + 1];
  free_entry(&work[kSlots - 1]);
  if (p->work.masking_count > 0) --p->work.masking_count;
  return change_word(applied, kDelete, p->req.masking_id);
}

template <class Entry>
int modify(MaskPage<Entry>* p, int applied) {
  const int i = find_id(p);
  if (i < 0) return -1;
  Entry& stored = slots<Entry>(p->work)[i];
  Entry& q = p->req;
  // Sides are taken as a set. With none given the stored rectangle is kept; with one to three
  // given the request fails, since mixing new and stored sides could describe an area nobody asked
  // for.
  if (p->flags == 0) {
    q.masking_left = stored.masking_left;
    q.masking_top = stored.masking_top;
    q.masking_right = stored.masking_right;
    q.masking_bottom = stored.masking_bottom;
  } else if (p->flags != kAll) {
    PM_LOG("Position is not set. [TOP: %d, BOTTOM: %d], [LEFT: %d, RIGHT: %d]\n", q.masking_top, q.masking_bottom,
           q.masking_left, q.masking_right);
    return -1;
  }
  // Missing values are filled in on the request's side, so req ends up as the complete mask. It
  // replaces the stored entry only after the rectangle check, and the GET can report it whole.
  if (q.masking_name[0] == '\0') std::memcpy(q.masking_name, stored.masking_name, sizeof(q.masking_name));
  if (q.masking_color == kColourNotGiven) q.masking_color = stored.masking_color;
  if (!block_rect(&q)) return -1;
  stored = q;
  return change_word(applied, kModify, q.masking_id);
}

template <class Entry>
int list_edit(MaskPage<Entry>* p, int applied) {
  PrivacyMaskSetting& l = p->list;
  // At least one page-wide value must be present. A request with neither a method nor such a value
  // fails, even if it carries numbered keys.
  bool any = l.masking_enable != kColourNotGiven;
  if constexpr (!MaskPage<Entry>::kZkr)
    any = any || l.fcb.masking_color_a != kColourNotGiven || l.fcb.masking_color_b != kColourNotGiven;
  if (!any) {
    PM_LOG("Method parameter error [SETTED METHOD:%d]\n", p->method);
    return -1;
  }
  if (l.masking_enable != kColourNotGiven) p->work.masking_enable = l.masking_enable;
  if constexpr (!MaskPage<Entry>::kZkr) {
    if (l.fcb.masking_color_a != kColourNotGiven) p->work.fcb.masking_color_a = l.fcb.masking_color_a;
    if (l.fcb.masking_color_b != kColourNotGiven) p->work.fcb.masking_color_b = l.fcb.masking_color_b;
  }
  // The number in a key only groups the values of one mask; the id decides which one is edited.
  // masking3_id=5 changes the mask with id 5 in whatever slot it sits, and an id that matches
  // nothing is passed over without an error.
  for (int k = 0; k < kSlots; ++k) {
    const Entry& given = slots<Entry>(l)[k];
    if (given.masking_id == kFree) continue;  // no id given: never a free slot
    for (int i = 0; i < kSlots; ++i) {
      Entry& e = slots<Entry>(p->work)[i];
      if (e.masking_id != given.masking_id) continue;
      if (given.masking_name[0] != '\0') std::memcpy(e.masking_name, given.masking_name, sizeof(e.masking_name));
      if (given.masking_color != kColourNotGiven) e.masking_color = given.masking_color;
      // Unlike in modify, an incomplete set of sides is not refused: the rectangle stays as stored
      // while the name and colour are still applied.
      if (given.masking_left != kNotGiven && given.masking_top != kNotGiven && given.masking_right != kNotGiven &&
          given.masking_bottom != kNotGiven) {
        e.masking_left = given.masking_left;
        e.masking_top = given.masking_top;
        e.masking_right = given.masking_right;
        e.masking_bottom = given.masking_bottom;
        // Earlier masks of the list may already be changed at this point, but only in work, so
        // giving up here leaves the stored section as it was.
        if (!block_rect(&e)) return -1;
      }
    }
  }
  return change_word(applied, kListEdit, p->work.masking_enable);
}

template <class Entry>
int privacy_set(MaskPage<Entry>* p, const CgiParamEntry* rows, int count, char** params) {
  begin_set(p);
  const int applied = walk(rows, count, params);
  // Checked after the whole walk, so a single refused value cancels the request before an action
  // runs.
  if (p->state.result != 200) return -1;
  int r = -1;
  switch (p->method) {
    case kCreate: r = create(p, applied); break;
    case kDelete: r = remove(p, applied); break;
    case kModify: r = modify(p, applied); break;
    case kNone: r = list_edit(p, applied); break;
    default: break;
  }
  if (r < 0) {
    // The actions report failure only by returning -1, so the result for the GET is set here for
    // all of them.
    p->state.result = 400;
    return -1;
  }
  // The one place where the stored section changes, reached only after the action has succeeded as
  // a whole.
  std::memcpy(&g_currset.privacymask, &p->work, sizeof(p->work));
  return r;
}

// ---- the answer -------------------------------------------------------------------------
template <class Entry>
void add_rect(CgiReply* r, const char* prefix, const Entry& e, int type) {
  int32_t rect[4] = {e.masking_left, e.masking_top, e.masking_right, e.masking_bottom};
  if constexpr (!MaskPage<Entry>::kZkr) {
    // The FCB block's coordinates are turned back into those of the first stream's picture. out is
    // also an input here: its first word says which picture type is wanted. If the conversion
    // fails, rect still holds the block coordinates and those are sent.
    const int32_t in[MG_RECT_WORDS] = {MG_BASE_FCB, rect[0], rect[1], rect[2], rect[3]};
    int32_t out[MG_RECT_WORDS] = {type};
    if (GetMGRectModifiedVID_FCB(out, in) == 0)
      for (int i = 0; i < 4; ++i) rect[i] = out[1 + i];
  }
  cgi_ReplyAdd(r, "&%s_left=%d", prefix, rect[0]);
  cgi_ReplyAdd(r, "&%s_top=%d", prefix, rect[1]);
  cgi_ReplyAdd(r, "&%s_right=%d", prefix, rect[2]);
  cgi_ReplyAdd(r, "&%s_bottom=%d", prefix, rect[3]);
}
template <class Entry>
int colour_shown(const Entry& e) {
  // FCB colours are reported as 0 or 1, so any stored value other than 0 shows as 1; ZKR colours
  // go out as stored.
  if constexpr (MaskPage<Entry>::kZkr)
    return static_cast<int32_t>(e.masking_color);
  else
    return e.masking_color != 0 ? 1 : 0;
}

template <class Entry>
int privacy_get(MaskPage<Entry>* p, const char* page, int fd) {
  const StreamRecord& s1 = g_currset.stream[0];
  const int type = GetVIDResolutionType(static_cast<int>(s1.width), static_cast<int>(s1.height));
  CgiReply r;
  cgi_ReplyInit(&r, page);
  cgi_ReplyAdd(&r, "res=%d", campage_Report(&p->state));
  campage_AddRtspPort(&r);
  campage_AddHttpPort(&r);
  campage_AddHttpsPort(&r);
  const Entry& q = p->req;
  // method and req are what the last SET left behind, so they choose between describing one mask
  // and listing them all. A list edit leaves kNone and is therefore answered with the full list.
  if (p->method == kCreate || p->method == kModify) {
    cgi_ReplyAdd(&r, "&method=%s", p->method == kCreate ? "create" : "modify");
    cgi_ReplyAdd(&r, "&masking_id=%d", static_cast<int32_t>(q.masking_id));
    campage_AddText(&r, "masking_name", q.masking_name, sizeof(q.masking_name));
    // Id and name are already in the reply, so a picture size without a known type costs only the
    // colour and the rectangle.
    if (type == VID_TYPE_UNSUPPORTED) {
      not_supported(s1);
    } else {
      cgi_ReplyAdd(&r, "&masking_id=%d", static_cast<int32_t>(q.masking_id));
      campage_AddText(&r, "masking_name", q.masking_name, sizeof(q.masking_name));
      cgi_ReplyAdd(&r, "&masking_color=%d", colour_shown(q));
      add_rect(&r, "masking", q, type);
    }
  } else if (p->method == kDelete) {
    cgi_ReplyAdd(&r, "&method=delete");
    cgi_ReplyAdd(&r, "&masking_id=%d", static_cast<int32_t>(q.masking_id));
    campage_AddText(&r, "masking_name", q.masking_name, sizeof(q.masking_name));
  } else {
    const PrivacyMaskSetting& s = g_currset.privacymask;
    cgi_ReplyAdd(&r, "&masking_max_width=%d", static_cast<int>(s1.width));
    cgi_ReplyAdd(&r, "&masking_max_height=%d", static_cast<int>(s1.height));
    cgi_ReplyAdd(&r, "&masking_enable=%d", static_cast<int>(s.masking_enable));
    cgi_ReplyAdd(&r, "&masking_count=%d", static_cast<int>(s.masking_count));
    if constexpr (!MaskPage<Entry>::kZkr) {
      cgi_ReplyAdd(&r, "&masking_color_a=%d", static_cast<int>(s.fcb.masking_color_a));
      cgi_ReplyAdd(&r, "&masking_color_b=%d", static_cast<int>(s.fcb.masking_color_b));
    }
    // Numbers the masks that are shown, not the slots: with slots 0 and 2 in use the keys are
    // masking1_* and masking2_*. Clients have to address a mask by its id, not by this number.
    int n = 0;
    for (int i = 0; i < kSlots; ++i) {
      const Entry& e = slots<Entry>(s)[i];
      if (e.masking_id == kFree) continue;
      if (type == VID_TYPE_UNSUPPORTED) {
        not_supported(s1);
        continue;
      }
      ++n;
      char key[32];
      std::snprintf(key, sizeof(key), "masking%d", n);
      cgi_ReplyAdd(&r, "&%s_id=%d", key, static_cast<int32_t>(e.masking_id));
      char name_key[40];
      std::snprintf(name_key, sizeof(name_key), "%s_name", key);
      campage_AddText(&r, name_key, e.masking_name, sizeof(e.masking_name));
      cgi_ReplyAdd(&r, "&%s_color=%d", key, colour_shown(e));
      add_rect(&r, key, e, type);
    }
  }
  // Has to wait until the reply is complete, since q refers to req and the branches read method.
  // The reply is built in r, so it is not affected by the reset.
  reset_after_get(p);
  return cgi_ReplySend(fd, &r);
}

}  // namespace

#define B CAMPAGE_BIT
// Row order matters because keys match by prefix. masking_color_a and masking_color_b stand before
// masking_color; after it, "masking_color_a=3" would match the shorter key and hand "a=3" to the
// wrong setter. The numbered keys cannot clash with the others, since a digit stands where those
// have an underscore.
extern const CgiParamEntry g_privacyMaskFcbParams[18] = {
    {"masking_enable", SetPrivacymaskEnable_FCB, B(30) | B(6), 0},
    {"masking_color_a", SetPrivacymaskColorTypeA_FCB, B(30) | B(6), 0},
    {"masking_color_b", SetPrivacymaskColorTypeB_FCB, B(30) | B(6), 0},
    {"method", SetPrivacymaskMethod_FCB, B(30) | B(6), 0},
    {"masking_id", SetPrivacymaskID_FCB, B(30) | B(6), 0},
    {"masking_name", SetPrivacymaskName_FCB, B(30) | B(6), 0},
    {"masking_color", SetPrivacymaskColor_FCB, B(30) | B(6), 0},
    {"masking_left", SetPrivacymaskLeft_FCB, B(30) | B(6), 0},
    {"masking_top", SetPrivacymaskTop_FCB, B(30) | B(6), 0},
    {"masking_right", SetPrivacymaskRight_FCB, B(30) | B(6), 0},
    {"masking_bottom", SetPrivacymaskBottom_FCB, B(30) | B(6), 0},
    {"masking%d_id", SetPrivacymaskArrID_FCB, B(30) | B(6), 0},
    {"masking%d_name", SetPrivacymaskArrName_FCB, B(30) | B(6), 0},
    {"masking%d_color", SetPrivacymaskArrColor_FCB, B(30) | B(6), 0},
    {"masking%d_left", SetPrivacymaskArrLeft_FCB, B(30) | B(6), 0},
    {"masking%d_top", SetPrivacymaskArrTop_FCB, B(30) | B(6), 0},
    {"masking%d_right", SetPrivacymaskArrRight_FCB, B(30) | B(6), 0},
    {"masking%d_bottom", SetPrivacymaskArrBottom_FCB, B(30) | B(6), 0},
};
// Without the two block-wide colour rows, masking_enable is the only page-wide value here, so a
// ZKR list edit has to include it.
extern const CgiParamEntry g_privacyMaskZkrParams[16] = {
    {"masking_enable", SetPrivacymaskEnable_ZKR, B(30) | B(6), 0},
    {"method", SetPrivacymaskMethod_ZKR, B(30) | B(6), 0},
    {"masking_id", SetPrivacymaskID_ZKR, B(30) | B(6), 0},
    {"masking_name", SetPrivacymaskName_ZKR, B(30) | B(6), 0},
    {"masking_color", SetPrivacymaskColor_ZKR, B(30) | B(6), 0},
    {"masking_left", SetPrivacymaskLeft_ZKR, B(30) | B(6), 0},
    {"masking_top", SetPrivacymaskTop_ZKR, B(30) | B(6), 0},
    {"masking_right", SetPrivacymaskRight_ZKR, B(30) | B(6), 0},
    {"masking_bottom", SetPrivacymaskBottom_ZKR, B(30) | B(6), 0},
    {"masking%d_id", SetPrivacymaskArrID_ZKR, B(30) | B(6), 0},
    {"masking%d_name", SetPrivacymaskArrName_ZKR, B(30) | B(6), 0},
    {"masking%d_color", SetPrivacymaskArrColor_ZKR, B(30) | B(6), 0},
    {"masking%d_left", SetPrivacymaskArrLeft_ZKR, B(30) | B(6), 0},
    {"masking%d_top", SetPrivacymaskArrTop_ZKR, B(30) | B(6), 0},
    {"masking%d_right", SetPrivacymaskArrRight_ZKR, B(30) | B(6), 0},
    {"masking%d_bottom", SetPrivacymaskArrBottom_ZKR, B(30) | B(6), 0},
};

// The row count is passed by hand and must follow the table's size: too small hides the last rows,
// too large makes walk read past the end.
int SetCGIPrivacymask_FCB(char** params, int) { return privacy_set(&g_fcb, g_privacyMaskFcbParams, 18, params); }
// Uses the same page object as the SET, which is how the answer knows about the preceding request.
// The FCB and ZKR pages keep separate objects, so a GET on one does not reset the other.
int SendCGIPrivacymask_FCB(int fd) { return privacy_get(&g_fcb, "PRIVACY_MASK_FCB", fd); }
// Both pages store into the same g_currset.privacymask, each reading its entries through its own
// layout.
int SetCGIPrivacymask_ZKR(char** params, int) { return privacy_set(&g_zkr, g_privacyMaskZkrParams, 16, params); }
int SendCGIPrivacymask_ZKR(int fd) { return privacy_get(&g_zkr, "PRIVACY_MASK_ZKR", fd); }
