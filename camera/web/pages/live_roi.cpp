// LiveROI_CH2, LiveROI_CH3 and LiveROI_CH4: the window of stream 1's picture
// that streams 2-4 show, its zoom level and move commands, and five stored
// windows per stream-1 size.
//
// The SET prepares the stream's RoiBlock in g_currset; the CGI server then
// hands it to the codec thread and copies its answer from box 240 into the
// shared image, which the GET shows.
//
// The preset store holds groups 1-9 (stream-1 sizes 1920x1080 .. 640x480);
// for the smaller sizes (groups 10-12) there is no slot inside the block, so
// a recall or save there is refused with 400 and nothing is touched.
#include <cstdint>
#include <cstring>

#include "camlog.h"
#include "kandor_model_tables.h"
#include "pages/pages.h"
#include "pages/video.h"
#include "resolutions.h"

namespace {

// Moves, zooms, stores and recalls the picture window of streams 2 to 4 with one shared
// implementation that takes the stream number. set_page loads the stored RoiBlock into that
// stream's work block, and the setters change only this copy. Then either a preset is recalled or
// saved directly on the stored block, or the copy is committed over it. send_page reports the
// window from the shared image with the result kept in the work block, and resets that result
// afterwards.
constexpr int kStreams = 3;  // streams 2, 3 and 4

// Each mask is the shared bit 0x10000000 plus one bit found in no other entry of kMasks, so OR-ed
// masks still tell which stream and which kind of change were asked for.
struct RoiMasks {
  uint32_t move, position, zoom_enable, zoom, preset, save;
};
constexpr RoiMasks kMasks[kStreams] = {
    {0x10000010, 0x10000080, 0x10000020, 0x10000040, 0x10000100, 0x10001000},
    {0x10002000, 0x10010000, 0x10004000, 0x10008000, 0x10020000, 0x10040000},
    {0x10080000, 0x10400000, 0x10100000, 0x10200000, 0x10800000, 0x11000000},
};

// block is the copy the setters edit. preset and preset_save hold 1 to 5, or 0 when not asked for,
// and changes collects the flag() bits that steer set_page after the loop.
struct RoiWorkBlock {
  RoiBlock block{};
  uint32_t preset = 0;
  uint32_t preset_save = 0;
  uint32_t changes = 0;
  uint32_t result = 200;
};
RoiWorkBlock g_work[kStreams];
bool g_setFlag[kStreams] = {false, false, false};

const char* const kMoves[] = {"up",       "down",      "left", "right", "upleft",  "upright",
                              "downleft", "downright", "tele", "wide",  "telemax", "widemax"};

// s: stream 2-4.
RoiWorkBlock& work(int s) { return g_work[s - 2]; }
// The change-flag bit of a row: its mask without the bit every row shares.
constexpr uint32_t flag(uint32_t mask) { return mask & ~0x10000000u; }
const RoiMasks& masks(int s) { return kMasks[s - 2]; }
// Stream numbers count from 1 here, so stream 2 is record 1, while the work blocks, masks and set
// flags start at stream 2 with index 0.
StreamRecord& stream(int s) { return g_currset.stream[s - 1]; }
RoiBlock& stored(int s) { return stream(s).roi; }
int ws(int s) { return static_cast<int>(stream(s).width); }
int hs(int s) { return static_cast<int>(stream(s).height); }
int w1() { return static_cast<int>(g_currset.stream[0].width); }
int h1() { return static_cast<int>(g_currset.stream[0].height); }

int refuse(int s) {
  work(s).result = 400;
  return -1;
}
// The remainder takes the sign of v, so both sides move towards 0: with k = 4, 10 gives 8 and -10
// gives -8.
int32_t toward_zero(int32_t v, int k) { return v - v % k; }
void set_command(RoiBlock& b, const char* text) {
  // Clearing the field and copying at most its size less one keeps the command terminated and free
  // of an older, longer one.
  std::memset(b.roi_move, 0, sizeof(b.roi_move));
  std::memcpy(b.roi_move, text, strnlen(text, sizeof(b.roi_move) - 1));
}

int set_move(int s, const char* v) {
  for (const char* m : kMoves)
    if (std::strcmp(v, m) == 0) {
      set_command(work(s).block, m);
      work(s).changes |= flag(masks(s).move);
      return 0;
    }
  return refuse(s);
}

int32_t bound_edge(int32_t v, int own, int first) {
  // Keeps v plus half the stream's own size within stream 1's size. With own 640 and first 1920,
  // 1700 becomes 1600 and 1500 stays. The sum is 64-bit, so a huge input cannot overflow.
  return int64_t{v} + own / 2 > first ? static_cast<int32_t>(int64_t{first} - own / 2) : v;
}
int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v); }

int set_x(int s, const char* v) {
  work(s).block.roi_x = bound_edge(toward_zero(webVideo_Int(v), 4), ws(s), w1());
  work(s).changes |= flag(masks(s).position);
  return 0;
}

int set_y(int s, const char* v) {
  work(s).block.roi_y = bound_edge(toward_zero(webVideo_Int(v), 4), hs(s), h1());
  work(s).changes |= flag(masks(s).position);
  return 0;
}

int set_width(int s, const char* v) {
  const int32_t w = toward_zero(webVideo_Int(v), 2);
  // Rounded to an even number, and at least half the stream's own width: for a 640-wide stream,
  // 701 becomes 700 and 300 becomes 320. The position flag comes only from roi_x and roi_y, not
  // from the size setters.
  work(s).block.roi_width = w > ws(s) / 2 ? w : ws(s) / 2;
  return 0;
}

int set_height(int s, const char* v) {
  const int32_t h = toward_zero(webVideo_Int(v), 2);
  work(s).block.roi_height = h > hs(s) / 2 ? h : hs(s) / 2;
  return 0;
}

int set_zoom_enable(int s, const char* v) {
  const RoiBlock& from = stored(s);
  RoiBlock& b = work(s).block;
  // Puts a window of the stream's own size on the centre of the stored window. Stored x 400 and
  // width 1280 with a 640-wide stream give 400 + 640 - 320 = 720. This replaces any position or
  // size set earlier in the request, and later parameters can still change it.
  const int64_t cx = int64_t{from.roi_x} + from.roi_width / 2 - ws(s) / 2;
  const int64_t cy = int64_t{from.roi_y} + from.roi_height / 2 - hs(s) / 2;
  b.roi_x = bound_edge(toward_zero(clamp32(cx), 4), ws(s), w1());
  b.roi_y = bound_edge(toward_zero(clamp32(cy), 4), hs(s), h1());
  b.roi_width = ws(s);
  b.roi_height = hs(s);
  b.roi_zoom_enable = webVideo_Int(v) != 0;
  set_command(b, "zoomenable");
  return 0;
}

int set_zoom(int s, const char* v) {
  const int n = webVideo_Int(v);
  if (n < 0 || n > 16) return refuse(s);
  work(s).block.roi_zoom = n;
  set_command(work(s).block, "zoomlevel");
  work(s).changes |= flag(masks(s).zoom);
  return 0;
}

int set_preset(int s, const char* v) {
  const int n = webVideo_Int(v);
  if (n < 1 || n > 5) return refuse(s);
  // Only noted here; the recall waits until all parameters are read, because a save in the same
  // request must refuse both.
  work(s).preset = static_cast<uint32_t>(n);
  work(s).changes |= flag(masks(s).preset);
  return 0;
}

int set_preset_save(int s, const char* v) {
  const int n = webVideo_Int(v);
  if (n < 1 || n > 5) return refuse(s);
  work(s).preset_save = static_cast<uint32_t>(n);
  work(s).changes |= flag(masks(s).save);
  return 0;
}

// A table row's setter receives only the value, so the macro makes one set of functions per stream
// with the stream number fixed in each.
#define ROI_SETTERS(S)                                                              \
  int SetLiveROI##S##Move(const char* v) { return set_move(S, v); }                 \
  int SetLiveROI##S##SetX(const char* v) { return set_x(S, v); }                    \
  int SetLiveROI##S##SetY(const char* v) { return set_y(S, v); }                    \
  int SetLiveROI##S##SetWidth(const char* v) { return set_width(S, v); }            \
  int SetLiveROI##S##SetHeight(const char* v) { return set_height(S, v); }          \
  int SetLiveROI##S##SetZoomEnable(const char* v) { return set_zoom_enable(S, v); } \
  int SetLiveROI##S##SetZoom(const char* v) { return set_zoom(S, v); }              \
  int SetLiveROI##S##Preset(const char* v) { return set_preset(S, v); }             \
  int SetLiveROI##S##PresetSave(const char* v) { return set_preset_save(S, v); }
ROI_SETTERS(2)
ROI_SETTERS(3)
ROI_SETTERS(4)

void LiveROILoadWork(int s) {
  RoiWorkBlock& w = work(s);
  // Drops flags and preset numbers of the previous request, which would otherwise trigger its
  // recall or save again.
  w = RoiWorkBlock{};
  std::memcpy(&w.block, &stored(s), sizeof(w.block));
}

void LiveROICommitWork(int s) { std::memcpy(&stored(s), &work(s).block, sizeof(RoiBlock)); }

// 0 with the size class of stream 1's size, or -1.
int LiveROIGetSizeClass(int* g) {
  // Index 0 means stream 1's size is not in the list.
  const int c = resol_WebIndexOf(w1(), h1());
  if (c == 0) {
    CAM_ERR("WEB", "webCGIroi", "Invalid resolution. Width[%d] Height[%d]\n", w1(), h1());
    return -1;
  }
  *g = c;
  return 0;
}

// The preset slot of group g (1-9), number p (1-5), or null when the block has none.
RoiPreset* preset_slot(int s, int g, uint32_t p) {
  if (g < 1 || g >= static_cast<int>(GS_ROI_PRESET_GROUPS) || p < 1 || p > GS_ROI_PRESETS_PER_GROUP) return nullptr;
  // The group indexes the array directly, leaving entry 0 unused, while the preset number is
  // shifted to start at 0: group 1, preset 5 is roi_preset[1][4].
  return &stored(s).roi_preset[g][p - 1];
}

int LiveROIRecallPreset(int g, int s) {
  const RoiPreset* p = preset_slot(s, g, work(s).preset);
  // A slot with all four window values at zero counts as never saved, and recalling it is refused
  // before the stored block changes.
  if (!p || (p->x == 0 && p->y == 0 && p->width == 0 && p->height == 0)) return -1;
  RoiBlock& b = stored(s);
  b.roi_x = p->x;
  b.roi_y = p->y;
  b.roi_width = p->width;
  b.roi_height = p->height;
  b.roi_zoom_enable = p->zoom_enable;
  std::memset(b.roi_move, 0, sizeof(b.roi_move));
  // A preset holds no zoom level, so it is worked out from the window and both stream sizes. The
  // window goes in by address, so the fields above must be filled first.
  b.roi_zoom = getROIArea(&b.roi_x, &b.roi_y, &b.roi_width, &b.roi_height, w1(), h1(), ws(s), hs(s));
  return 0;
}

int LiveROISavePreset(int g, int s) {
  RoiPreset* p = preset_slot(s, g, work(s).preset_save);
  if (!p) return -1;
  // Saves the window already stored, not one sent in the same request. Clearing roi_move keeps an
  // old command from staying in the block.
  RoiBlock& b = stored(s);
  *p = RoiPreset{b.roi_x, b.roi_y, b.roi_width, b.roi_height, b.roi_zoom_enable};
  std::memset(b.roi_move, 0, sizeof(b.roi_move));
  return 0;
}

int set_page(int s, const CgiParamEntry* rows, char** params) {
  g_setFlag[s - 2] = true;
  LiveROILoadWork(s);
  RoiWorkBlock& w = work(s);
  w.result = 200;
  int applied = 0;
  for (int i = 0; params && params[i]; ++i) {
    const char* param = params[i];
    const char* eq = std::strchr(param, '=');
    // A parameter without "=" is treated as a bare key, and its setter gets the empty string at
    // its end.
    const size_t len = eq ? static_cast<size_t>(eq - param) : std::strlen(param);
    for (int r = 0; r < 9; ++r) {
      const size_t n = std::strlen(rows[r].key);
      // Comparing the lengths keeps roi_zoom apart from roi_zoom_enable, and roi_preset from
      // roi_presetsave.
      if (len != n || std::strncmp(param, rows[r].key, n) != 0) continue;
      if (rows[r].setter(eq ? eq + 1 : param + len) == -1) return -1;
      applied |= static_cast<int>(rows[r].apply_mask);
      break;
    }
  }
  int g = 0;
  // An unlisted stream 1 size refuses the whole request, even one that uses no preset.
  if (LiveROIGetSizeClass(&g) != 0) return refuse(s);
  const RoiMasks& m = masks(s);
  const RoiBlock& now = stored(s);
  if ((w.changes & flag(m.position)) && now.roi_zoom_enable == 0 &&
      (w.block.roi_width != now.roi_width || w.block.roi_height != now.roi_height)) {
    // Cropping: the window keeps its size, and a request to change the size moves nothing.
    w.block.roi_x = now.roi_x;
    w.block.roi_y = now.roi_y;
    w.block.roi_width = now.roi_width;
    w.block.roi_height = now.roi_height;
  }
  if ((w.changes & flag(m.preset)) && (w.changes & flag(m.save))) return refuse(s);
  // Both preset paths return before the commit, so position, zoom or move values in the same
  // request are dropped.
  if (w.changes & flag(m.preset)) return LiveROIRecallPreset(g, s) == 0 ? applied : refuse(s);
  if (w.changes & flag(m.save)) return LiveROISavePreset(g, s) == 0 ? applied : refuse(s);
  // Must come before the commit: a new position cancels any command, so roi_move=up together with
  // roi_x=100 stores only the position.
  if (w.changes & flag(m.position)) std::memset(w.block.roi_move, 0, sizeof(w.block.roi_move));
  LiveROICommitWork(s);
  return applied;
}

int send_page(int s, const char* page, int fd) {
  const GlobalSetting& shm = *g_shmset;
  const RoiBlock& b = shm.stream[s - 1].roi;
  CgiReply r;
  cgi_ReplyInit(&r, page);
  cgi_ReplyAdd(&r, "res=%u", g_setFlag[s - 2] ? work(s).result : 200u);
  cgi_ReplyAdd(&r, "&roi_ch=%d&roi_x=%d&roi_y=%d&roi_zoom_enable=%d&roi_zoom=%d&roi_width=%d&roi_height=%d", s, b.roi_x,
               b.roi_y, b.roi_zoom_enable, b.roi_zoom, b.roi_width, b.roi_height);
  cgi_ReplyAdd(&r, "&rtsp_port=%u&http_port=%u", shm.network.rtsp_port, shm.network.http_port);
  const bool qvga = w1() == 320 && h1() == 240;
  // Stream 2 reports 1 at every size; streams 3 and 4 report 0 while stream 1 is 320x240.
  cgi_ReplyAdd(&r, "&roi_preseten=%d", s == 2 ? 1 : qvga ? 0 : 1);
  work(s).result = 200;
  return cgi_ReplySend(fd, &r);
}

#define ROI_ROWS(S, I)                                                                                         \
  {"roi_move", SetLiveROI##S##Move, kMasks[I].move, 0}, {"roi_x", SetLiveROI##S##SetX, kMasks[I].position, 0}, \
      {"roi_y", SetLiveROI##S##SetY, kMasks[I].position, 0},                                                   \
      {"roi_width", SetLiveROI##S##SetWidth, kMasks[I].position, 0},                                           \
      {"roi_height", SetLiveROI##S##SetHeight, kMasks[I].position, 0},                                         \
      {"roi_zoom_enable", SetLiveROI##S##SetZoomEnable, kMasks[I].zoom_enable, 0},                             \
      {"roi_zoom", SetLiveROI##S##SetZoom, kMasks[I].zoom, 0},                                                 \
      {"roi_preset", SetLiveROI##S##Preset, kMasks[I].preset, 0}, {                                            \
    "roi_presetsave", SetLiveROI##S##PresetSave, kMasks[I].save, 0                                             \
  }

}  // namespace

extern const CgiParamEntry g_liveROI2Params[9] = {ROI_ROWS(2, 0)};
extern const CgiParamEntry g_liveROI3Params[9] = {ROI_ROWS(3, 1)};
extern const CgiParamEntry g_liveROI4Params[9] = {ROI_ROWS(4, 2)};

// Stream number and table must belong together: the table's setters write to their own stream's
// work block, while set_page loads and commits the one it is given.
int SetCGILiveROI2(char** params, int) { return set_page(2, g_liveROI2Params, params); }
int SetCGILiveROI3(char** params, int) { return set_page(3, g_liveROI3Params, params); }
int SetCGILiveROI4(char** params, int) { return set_page(4, g_liveROI4Params, params); }

int SendCGILiveROI2(int fd) { return send_page(2, "LiveROI_CH2", fd); }
int SendCGILiveROI3(int fd) { return send_page(3, "LiveROI_CH3", fd); }
int SendCGILiveROI4(int fd) { return send_page(4, "LiveROI_CH4", fd); }
