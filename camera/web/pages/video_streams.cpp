// H264_CH1, MJPEG_CH2, H264_CH3 and H264_CH4: the settings of the four video
// streams, one StreamRecord each (stream index 0-3).
//
// The SET walk of these pages is their own: a parameter takes the first row
// whose key is a prefix of it, its value starts one character after the key,
// and a bad value does not stop the walk (the 400 shows in the next GET).
// The setters write g_currset directly; the post-steps then derive the
// limits that depend on the new values.
//
// Sizes without a resolution index: where the H264_CH1 post-steps bound a
// sub-stream, a stream larger than its bound in width or height takes the
// bound's own size (a listed size, never a mix of two), and a stream whose
// size has no bit-rate cap keeps its bit rate and maximum.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "camlog.h"
#include "kandor_model_tables.h"
#include "pages/pages.h"
#include "pages/video.h"

#define VIDEO_ERR(fmt, ...) CAM_ERR("WEB", "webCGIvideo", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Each table row carries one of these masks, and walk() ORs those of the matched rows into the
// value the SET returns.
constexpr uint32_t kMaskH264 = 0x10000001;
constexpr uint32_t kMaskMjpeg = 0x10000002;
constexpr uint32_t kMaskText = 0x10000008;

// Per page (stream index): the SET flag and the page result word.
int g_result[GS_STREAM_COUNT] = {200, 200, 200, 200};
// Raised by set_page and lowered by send_page. The result word is reported only while the flag is
// up, and each stream has its own pair, so a GET of one page does not use up another page's
// result.
bool g_setFlag[GS_STREAM_COUNT] = {false, false, false, false};

// A reference into the current settings: whatever a setter or post-step writes through it takes
// effect there at once, with no copy to commit later.
StreamRecord& rec(int i) { return g_currset.stream[i]; }
void refuse(int i) { g_result[i] = 400; }

// ---- resolution index names ---------------------------------------------------
const char* const kResrcKey[13] = {nullptr,      "resrc_qvga", "resrc_cif240", "resrc_cif288", "resrc_vga",
                                   "resrc_480p", "resrc_576p", "resrc_720p",   "resrc_960p",   "resrc_xgaplus",
                                   "resrc_sxga", "resrc_uxga", "resrc_1080p"};

// Bit-rate cap of a resolution index (bit/s); 0 for a size without one.
uint32_t bitrate_cap(int index) {
  // The index is the position in kResrcKey, so 4 is resrc_vga with 3072000 and 12 is resrc_1080p
  // with 6144000. An index outside 1-12, such as a failed lookup, gives 0.
  if (index >= 1 && index <= 3) return 2048000;
  if (index == 4) return 3072000;
  if (index == 5 || index == 6) return 4096000;
  if (index >= 7 && index <= 12) return 6144000;
  return 0;
}

// Looks the index up from the stream's present width and height, so a call made after set_size or
// a post-step sees the new size.
int resol_of(int i) { return mdlComm_GetResol(static_cast<int>(rec(i).width), static_cast<int>(rec(i).height)); }

// ---- setters ------------------------------------------------------------------
struct SizeText {
  const char* text;
  uint32_t w, h;
};
// set_size compares only as many characters as the entry has, so trailing text in the value is
// ignored. No entry is the start of another, and their order therefore has no effect on the match.
constexpr SizeText kSizesCh1[] = {{"1920x1080", 1920, 1080}, {"1600x1200", 1600, 1200}, {"1280x1024", 1280, 1024},
                                  {"1280x960", 1280, 960},   {"1280x720", 1280, 720},   {"1152x864", 1152, 864},
                                  {"1024x768", 1024, 768},   {"720x576", 720, 576},     {"720x480", 720, 480},
                                  {"640x480", 640, 480},     {"352x288", 352, 288},     {"352x240", 352, 240},
                                  {"320x240", 320, 240}};
// Has neither 1920x1080 nor 1280x960, so streams 2-4 answer 400 to those sizes whatever the model
// allows.
constexpr SizeText kSizesSub[] = {{"1600x1200", 1600, 1200}, {"1280x1024", 1280, 1024}, {"1280x720", 1280, 720},
                                  {"1152x864", 1152, 864},   {"1024x768", 1024, 768},   {"720x576", 720, 576},
                                  {"720x480", 720, 480},     {"640x480", 640, 480},     {"352x288", 352, 288},
                                  {"352x240", 352, 240},     {"320x240", 320, 240}};

int set_en(int i, const char* v) {
  const int n = webVideo_Int(v);
  // Text without digits reads as 0 and is refused here like an explicit 0.
  if (i == 0) {
    if (n == 0) {  // stream 1 cannot be switched off
      refuse(i);
      return -1;
    }
    rec(i).en = 1;
    return 0;
  }
  rec(i).en = n != 0;
  return 0;
}

int set_codec(int i, const char*) {
  // The value is not looked at: stream 2 is fixed to 0, which its page shows as MJPEG, and the
  // other streams to 1.
  rec(i).codec = i == 1 ? 0 : 1;
  return 0;
}

int set_profile(int i, const char* v) {
  static const char* const names[] = {"base", "main", "high"};
  for (uint32_t p = 0; p < 3; ++p)
    if (std::strncmp(v, names[p], 4) == 0) {
      rec(i).pf = p;
      return 0;
    }
  refuse(i);
  return -1;
}

int set_size(int i, const char* v) {
  const SizeText* list = i == 0 ? kSizesCh1 : kSizesSub;
  const size_t count = i == 0 ? std::size(kSizesCh1) : std::size(kSizesSub);
  const SizeText* got = nullptr;
  for (size_t k = 0; k < count && !got; ++k)
    if (std::strncmp(v, list[k].text, std::strlen(list[k].text)) == 0) got = &list[k];
  if (!got) {
    refuse(i);
    return -1;
  }
  const ModelParam* model = webVideo_Model();
  // Stream 1 is bounded by the input resolution. The others are bounded by what the model allows
  // next to stream 1's present size, so the same request can pass or fail depending on stream 1.
  const int bound = i == 0 ? mdlComm_GetInputResol(model) : mdlComm_GetMaxResol(model, resol_of(0), i);
  // Width and height are each held against the bound: with 1280x1024, a request for 1280x720
  // passes, while 1600x1200 fails on its width.
  uint16_t bw = 0, bh = 0;
  // Without a bound from the platform no size can be checked: refused.
  if (mdlComm_GetSize(bound, &bw, &bh) != 0 || got->w > bw || got->h > bh) {
    refuse(i);
    return -1;
  }
  // Only the size changes here. The window, the frame-rate limit and the motion regions that
  // depend on it follow in the post-step, after the whole request has been walked.
  rec(i).width = got->w;
  rec(i).height = got->h;
  return 0;
}

int set_bitrate(int i, const char* v) {
  const int n = webVideo_Int(v);
  if (n < 102 || n > 6144) {
    VIDEO_ERR("Invalid bitrate(%d)\n", n);
    refuse(i);
    return -1;
  }
  // The request is in units of 1024 bit/s, so 102 is stored as 104448 and 6144 as 6291456.
  // send_page divides by 1024 again.
  rec(i).br = static_cast<uint32_t>(n) * 1024;
  return 0;
}

int set_fps(int i, const char* v) {
  const int n = webVideo_Int(v);
  // A fixed range for each model; the model's own limit is applied by the post-step, which may
  // lower the accepted value.
  if (n < 1 || n > 30) {
    VIDEO_ERR("Invalid fps(%d)\n", n);
    refuse(i);
    return -1;
  }
  rec(i).fps = static_cast<uint32_t>(n);
  return 0;
}

int set_quality(int i, const char* v) {
  const int n = webVideo_Int(v);
  // Stream 2 takes 20-75, the H.264 streams 30-45.
  const bool ok = i == 1 ? n >= 20 && n <= 75 : n >= 30 && n <= 45;
  if (!ok) {
    VIDEO_ERR("Invalid quality(%d)\n", n);
    refuse(i);
    return -1;
  }
  rec(i).quality = static_cast<uint32_t>(n);
  return 0;
}

int set_gop_struct(int i, const char* v) {
  const int n = webVideo_Int(v);
  if (n < 0 || n > 4) {
    VIDEO_ERR("invalid gop structure(%d) \n", n);
    refuse(i);
    return -1;
  }
  rec(i).gop_struct = static_cast<uint32_t>(n);
  return 0;
}

int set_gop(int i, const char* v) {
  const int n = webVideo_Int(v);
  // The GOP may span at most twice the frame rate held at this moment, so an fps parameter earlier
  // in the same request counts and a later one does not. At 15 fps the limit is 30; a value of 0
  // or 60 then becomes 30 without a 400. The post-step lowers the GOP again if the rate drops.
  const long most = 2L * rec(i).fps;
  rec(i).gop = n >= 1 && n <= most ? static_cast<uint32_t>(n) : static_cast<uint32_t>(most);
  return 0;
}

int set_rate_ctrl(int i, const char* v) {
  if (std::strncmp(v, "vbr", 3) == 0) {
    rec(i).rc = 1;
    return 0;
  }
  if (std::strncmp(v, "cbr", 3) == 0) {
    rec(i).rc = 0;
    return 0;
  }
  VIDEO_ERR("Invalid Channel 1 bitrate mode (%.16s). set cbr manually \n", v);
  // rc keeps its former value; the refusal only sets the page result.
  refuse(i);
  return -1;
}

int set_text_en(int i, const char* v) {
  rec(i).t_enable = webVideo_Int(v) != 0;
  return 0;
}

int set_text_content(int i, const char* v) {
  // The overlay field holds 20 bytes; a longer text is cut there (the
  // overlay may fill all 20 bytes without a NUL).
  char* f = rec(i).t_content;
  // Clearing first keeps the tail of a longer old text from showing behind a shorter new one. The
  // copy then takes at most the field's size, and strnlen does not look further than that either.
  std::memset(f, 0, sizeof(rec(i).t_content));
  std::memcpy(f, v, strnlen(v, sizeof(rec(i).t_content)));
  return 0;
}

int set_text_loc(int i, const char* v) {
  const int n = webVideo_Int(v);
  if (n != 0 && n != 1) {
    VIDEO_ERR("invalid location \n");
    refuse(i);
    return -1;
  }
  rec(i).t_location = static_cast<uint32_t>(n);
  return 0;
}

int set_text_timer(int i, const char* v) {
  rec(i).t_timer = webVideo_Int(v) != 0;
  return 0;
}

#define STREAM_SETTERS(Part, I)                                       \
  int Set##Part##En(const char* v) { return set_en(I, v); }           \
  int Set##Part##Codec(const char* v) { return set_codec(I, v); }     \
  int Set##Part##Size(const char* v) { return set_size(I, v); }       \
  int Set##Part##FrameRate(const char* v) { return set_fps(I, v); }   \
  int Set##Part##Quality(const char* v) { return set_quality(I, v); } \
  int Set##Part##Bitrate(const char* v) { return set_bitrate(I, v); } \
  int Set##Part##RateCtrl(const char* v) { return set_rate_ctrl(I, v); }
#define TEXT_SETTERS(Part, I)                                                  \
  int Set##Part##TextEn(const char* v) { return set_text_en(I, v); }           \
  int Set##Part##TextContent(const char* v) { return set_text_content(I, v); } \
  int Set##Part##TextLoc(const char* v) { return set_text_loc(I, v); }         \
  int Set##Part##TextTimer(const char* v) { return set_text_timer(I, v); }
// Profile, GOP structure and GOP length are generated for the H.264 streams only; stream 2 gets
// STREAM_SETTERS alone.
#define H264_SETTERS(Part, I)                                              \
  STREAM_SETTERS(Part, I)                                                  \
  int Set##Part##Profile(const char* v) { return set_profile(I, v); }      \
  int Set##Part##GOPStruct(const char* v) { return set_gop_struct(I, v); } \
  int Set##Part##GOP(const char* v) { return set_gop(I, v); }

// Stream 1's overlay keys are not on its page.
H264_SETTERS(H264Ch1, 0)
STREAM_SETTERS(MJPEGCh2, 1)
TEXT_SETTERS(MJPEGCh2, 1)
H264_SETTERS(H264Ch3, 2)
TEXT_SETTERS(H264Ch3, 2)
H264_SETTERS(H264Ch4, 3)
TEXT_SETTERS(H264Ch4, 3)

// ---- the walk and the post-steps ----------------------------------------------------
int walk(int i, const CgiParamEntry* rows, int count, char** params) {
  int applied = 0;
  for (int p = 0; params && params[p]; ++p) {
    const char* param = params[p];
    for (int r = 0; r < count; ++r) {
      // The first matching row wins, so where one key starts another, the longer one must come
      // first in the table, as gop_struct does before gop.
      const size_t n = std::strlen(rows[r].key);
      if (std::strncmp(param, rows[r].key, n) != 0) continue;
      // The character after the key is taken for "=" (none: an empty value).
      rows[r].setter(param[n] ? param + n + 1 : param + n);
      // The mask is added even when the setter refused the value, since its result is not looked
      // at.
      applied |= static_cast<int>(rows[r].apply_mask);
      break;
    }
  }
  (void)i;
  return applied;
}

// Runs after the walk for streams 2-4. g_shmset serves as the state before the request, and the
// differences from g_currset tell what has to be derived again.
void post_sub(int i) {
  const StreamRecord& shm = g_shmset->stream[i];
  const int now = resol_of(i);
  const int before = mdlComm_GetResol(static_cast<int>(shm.width), static_cast<int>(shm.height));
  // An unchanged size and zoom mode leave the stored window alone, so a SET of, say, only the bit
  // rate does not move it back to the centre.
  if (rec(i).roi.roi_zoom_enable != shm.roi.roi_zoom_enable || now != before) VideoResetROI(i);
  VideoUpdateMaxFps(i);
  // Has to follow VideoUpdateMaxFps, which may have lowered fps: a rate cut to 10 limits the GOP
  // to 20. Stream 2 is left out because its page has no GOP.
  if (i >= 2 && rec(i).gop > 2 * rec(i).fps) rec(i).gop = 2 * rec(i).fps;
  RefreshVmdRegionRects(2);
  RefreshVmdRegionRects(3);
  // The flag is only ever raised here, so a request that needs no full resend does not cancel one
  // already noted.
  if (VideoNeedAllStreams()) g_allStreamsDirty = 1;
}

// Stream 1's size and rate bound the other streams, so its page goes through all four. The first
// loop settles rates, the second sizes and windows, and the motion regions come last because they
// are computed from the final sizes.
void post_ch1() {
  if (VideoNeedAllStreams()) g_allStreamsDirty = 1;
  const ModelParam* model = webVideo_Model();
  const int r1 = resol_of(0);
  // Index 0 must be handled first: its fps may be lowered in its own pass, and the later passes
  // use that value as their limit. If stream 1 drops from 30 to 15, no other stream with a known
  // limit keeps more than 15.
  for (int i = 0; i < static_cast<int>(GS_STREAM_COUNT); ++i) {
    StreamRecord& s = rec(i);
    int m = mdlComm_GetMaxFPS(model, r1, i, s.roi.roi_zoom_enable != 0);
    // The test for -1 comes before the cast, because -1 as an unsigned number would exceed any
    // rate and be taken for a limit.
    if (i >= 1 && m != -1 && static_cast<uint32_t>(m) > rec(0).fps) m = static_cast<int>(rec(0).fps);
    // With no maximum known for this combination, fps, gop and maxfps stay as they are.
    if (m != -1) {
      const uint32_t mu = static_cast<uint32_t>(m);
      if (s.fps > mu) s.fps = mu;
      if (s.gop > 2 * mu) s.gop = 2 * mu;
      s.maxfps = mu;
    }
    const uint32_t cap = bitrate_cap(resol_of(i));
    if (cap == 0) {
      // A size without a cap keeps its rates: a cap of 0 would stop the stream.
      VIDEO_ERR("InValid channel resolution\n");
      continue;
    }
    // At 5 fps or less the advertised maximum is 1024000 whatever the size; br itself is held to
    // the size's cap.
    s.maxbr = s.fps <= 5 ? 1024000 : cap;
    // A request for 6144 is stored as 6291456, cut here to 6144000 at the largest sizes, and then
    // shown on the page as 6000.
    if (s.br > cap) s.br = cap;
  }
  for (int i = 1; i < static_cast<int>(GS_STREAM_COUNT); ++i) {
    StreamRecord& s = rec(i);
    uint16_t w = 0, h = 0;
    // When the bound cannot be looked up, the stream keeps its size. Otherwise one side over the
    // bound is enough to replace both, so the result is a size that exists.
    if (mdlComm_GetSize(mdlComm_GetMaxResol(model, r1, i), &w, &h) == 0 && (s.width > w || s.height > h)) {
      s.width = w;
      s.height = h;
    }
    // Done for each sub-stream even if its own size stayed, since the window is placed relative to
    // stream 1's picture, which may have changed.
    VideoResetROI(i);
  }
  RefreshVmdRegionRects(0);
  RefreshVmdRegionRects(2);
  RefreshVmdRegionRects(3);
}

int set_page(int i, const CgiParamEntry* rows, int count, char** params) {
  // Raised before the lock test so that the next GET reports the 503 too.
  g_setFlag[i] = true;
  g_result[i] = 200;
  // While locked, no setter or post-step runs, so the current settings stay untouched.
  if (webVideo_Locked()) {
    g_result[i] = 503;
    return -1;
  }
  const int applied = walk(i, rows, count, params);
  if (i == 0)
    post_ch1();
  else
    post_sub(i);
  return applied;
}

// ---- replies ---------------------------------------------------------------------------
void add_resol_keys(CgiReply* r, int i) {
  const ModelParam* model = webVideo_Model();
  const std::string name(model->model_name, strnlen(model->model_name, sizeof(model->model_name)));
  // The parameter is a reference to the whole array, so sizeof gives 1024 and bounds strnlen; a
  // name list without a NUL is still read within its field.
  auto matches = [&](const char(&names)[1024]) {
    // Any of the blank-separated names occurring anywhere in the model name.
    const std::string list(names, strnlen(names, sizeof(names)));
    for (size_t at = 0; at < list.size();) {
      // find returns npos for the last name, and min turns that into the end of the list.
      const size_t end = std::min(list.find(' ', at), list.size());
      // Two blanks in a row give end == at. Such an empty piece must be skipped, because find of
      // an empty string succeeds on any model name.
      if (end > at && name.find(list.substr(at, end - at)) != std::string::npos) return true;
      at = end + 1;
    }
    return false;
  };
  if (i == 0) {
    for (int row = 0; row < mdlComm_GetResourceTableNum(); ++row) {
      // The first matching row decides and the function returns after it, so the order of the
      // table matters when names overlap.
      if (!matches(MODEL_RESOURCE_TABLE[row].names)) continue;
      for (const ModelResourceEntry& e : MODEL_RESOURCE_TABLE[row].entry)
        if (e.resol >= 1 && e.resol <= 12) cgi_ReplyAdd(r, "&%s=%d", kResrcKey[e.resol], e.available != 0 ? 1 : 0);
      return;
    }
    return;
  }
  // A size is offered when its index does not exceed this one: with m at 7, resrc_vga and
  // resrc_720p are 1 and resrc_1080p is 0. If m is -1, each listed size is 0.
  const int m = mdlComm_GetMaxResol(model, resol_of(0), i);
  for (int row = 0; row < mdlComm_GetResolTableNum(); ++row) {
    if (!matches(MODEL_RESOL_TABLE[row].names)) continue;
    for (int32_t c : MODEL_RESOL_TABLE[row].resol)
      if (c >= 1 && c <= 12) cgi_ReplyAdd(r, "&%s=%d", kResrcKey[c], m >= c ? 1 : 0);
    return;
  }
}

void add_input_mode(CgiReply* r) {
  uint16_t w = 0, h = 0;
  const int c = mdlComm_GetInputResol(webVideo_Model());
  // The key is left out when the input resolution has no index from 1 to 12 or no known size.
  if (c >= 1 && c <= 12 && mdlComm_GetSize(c, &w, &h) == 0) cgi_ReplyAdd(r, "&input_mode=%ux%u", w, h);
}

// Returns null for a number outside 0-2, and add_profile_text then leaves the key out.
const char* profile_text(uint32_t pf) { return pf == 0 ? "base" : pf == 1 ? "main" : pf == 2 ? "high" : nullptr; }

void add_profile_text(CgiReply* r, const StreamRecord& s) {
  if (const char* t = profile_text(s.pf)) cgi_ReplyAdd(r, "&pf=%s", t);
}

void add_text_keys(CgiReply* r, const StreamRecord& s) {
  cgi_ReplyAdd(r, "&t_enable=%d", s.t_enable != 0);
  // The precision stops the output at 20 bytes, as a full overlay text has no NUL to end it.
  cgi_ReplyAdd(r, "&t_content=%.*s", static_cast<int>(strnlen(s.t_content, sizeof(s.t_content))), s.t_content);
  cgi_ReplyAdd(r, "&t_location=%u", s.t_location);
  cgi_ReplyAdd(r, "&t_timer=%d", s.t_timer != 0);
}

void add_buyer(CgiReply* r) {
  const ModelParam* m = webVideo_Model();
  cgi_ReplyAdd(r, "&BUYER=%.*s", static_cast<int>(strnlen(m->buyer_code, sizeof(m->buyer_code))), m->buyer_code);
}

int sub_max_fps(int i, int scaled) {
  int m = mdlComm_GetMaxFPS(webVideo_Model(), resol_of(0), i, scaled);
  // Compared as signed numbers, so a -1 from the lookup stays -1 instead of turning into stream
  // 1's rate.
  if (m > static_cast<int>(rec(0).fps)) m = static_cast<int>(rec(0).fps);
  return m;
}

// Builds the reply of all four pages; the branches on i exist because the pages differ in which
// keys they have and in what order.
int send_page(int i, const char* page, int fd) {
  const StreamRecord& s = rec(i);
  CgiReply r;
  cgi_ReplyInit(&r, page);
  cgi_ReplyAdd(&r, "res=%d", g_setFlag[i] ? g_result[i] : 200);
  cgi_ReplyAdd(&r, "&en=%u", s.en);
  if (i == 0) {
    if (webVideo_SensorType() == CAM_MODULE_ORVEL)
      cgi_ReplyAdd(&r, "&tv_mode=%s", g_currset.liveview.tv_mode ? "pal" : "ntsc");
  } else {
    cgi_ReplyAdd(&r, "&mode=%d", s.roi.roi_zoom_enable);
  }
  add_resol_keys(&r, i);
  add_input_mode(&r);
  cgi_ReplyAdd(&r, "&total_ch=1&total_strm=4");
  // This page sends the profile as a number here and as text near the end of the reply.
  if (i == 3) cgi_ReplyAdd(&r, "&pf=%u", s.pf);
  if (i == 1) cgi_ReplyAdd(&r, "&codec=%s", s.codec == 1 ? "H264MP" : "MJPEG");
  cgi_ReplyAdd(&r, "&size=%ux%u", s.width, s.height);
  // Stream 1 has no crop or scale choice, so its stored maximum fills all three keys. The others
  // are looked up for both modes, and maxfps repeats the one that the zoom switch selects.
  const int crop = i == 0 ? static_cast<int>(s.maxfps) : sub_max_fps(i, 0);
  const int scale = i == 0 ? static_cast<int>(s.maxfps) : sub_max_fps(i, 1);
  const int maxfps = i == 0 ? static_cast<int>(s.maxfps) : s.roi.roi_zoom_enable ? scale : crop;
  // A lambda because the three limits come before quality on some pages and after it on H264_CH4.
  auto add_fps_limits = [&] { cgi_ReplyAdd(&r, "&maxfps_crop=%d&maxfps_scale=%d&maxfps=%d", crop, scale, maxfps); };
  if (i == 1) {
    cgi_ReplyAdd(&r, "&quality=%u&fps=%u", s.quality, s.fps);
    add_fps_limits();
    add_text_keys(&r, s);
  } else {
    cgi_ReplyAdd(&r, "&rc=%s&br=%u&maxbr=%u&fps=%u", s.rc == 1 ? "vbr" : "cbr", s.br / 1024, s.maxbr / 1024, s.fps);
    if (i == 3) {
      cgi_ReplyAdd(&r, "&quality=%u", s.quality);
      add_fps_limits();
    } else {
      add_fps_limits();
      cgi_ReplyAdd(&r, "&quality=%u", s.quality);
    }
    cgi_ReplyAdd(&r, "&gop=%u&gop_struct=%u", s.gop, s.gop_struct);
    if (i == 0) add_profile_text(&r, s);
    add_text_keys(&r, s);
    if (i != 0) add_profile_text(&r, s);
    add_buyer(&r);
  }
  // Lowered once the result is in the reply, so a second GET without a new SET says 200.
  g_setFlag[i] = false;
  g_result[i] = 200;
  return cgi_ReplySend(fd, &r);
}

// gop_struct has to stay ahead of gop: walk() matches by prefix, and the other way round
// "gop_struct=2" would go to the GOP setter with the value "struct=2", which reads as 0.
#define H264_ROWS(Part)                                                                                  \
  {"en", Set##Part##En, kMaskH264, 0}, {"codec", Set##Part##Codec, kMaskH264, 0},                        \
      {"pf", Set##Part##Profile, kMaskH264, 0}, {"size", Set##Part##Size, kMaskH264, 0},                 \
      {"br", Set##Part##Bitrate, kMaskH264, 0}, {"fps", Set##Part##FrameRate, kMaskH264, 0},             \
      {"quality", Set##Part##Quality, kMaskH264, 0}, {"gop_struct", Set##Part##GOPStruct, kMaskH264, 0}, \
      {"gop", Set##Part##GOP, kMaskH264, 0}, {                                                           \
    "rc", Set##Part##RateCtrl, kMaskH264, 0                                                              \
  }
#define TEXT_ROWS(Part)                                                                               \
  {"t_enable", Set##Part##TextEn, kMaskText, 0}, {"t_content", Set##Part##TextContent, kMaskText, 0}, \
      {"t_location", Set##Part##TextLoc, kMaskText, 0}, {                                             \
    "t_timer", Set##Part##TextTimer, kMaskText, 0                                                     \
  }

}  // namespace

// The stream-2 bit-rate and rate-control setters exist, but no row of the
// MJPEG_CH2 table refers to them.
[[maybe_unused]] static int (*const kUnusedMjpegSetters[])(const char*) = {SetMJPEGCh2Bitrate, SetMJPEGCh2RateCtrl};

// The array sizes follow from the macros: 10 rows from H264_ROWS and 4 from TEXT_ROWS, so 14 for
// streams 3 and 4, and 5 plus 4 for stream 2.
extern const CgiParamEntry g_h264Ch1Params[10] = {H264_ROWS(H264Ch1)};
extern const CgiParamEntry g_mjpegCh2Params[9] = {
    {"en", SetMJPEGCh2En, kMaskMjpeg, 0},           {"codec", SetMJPEGCh2Codec, kMaskMjpeg, 0},
    {"size", SetMJPEGCh2Size, kMaskMjpeg, 0},       {"fps", SetMJPEGCh2FrameRate, kMaskMjpeg, 0},
    {"quality", SetMJPEGCh2Quality, kMaskMjpeg, 0}, TEXT_ROWS(MJPEGCh2)};
extern const CgiParamEntry g_h264Ch3Params[14] = {H264_ROWS(H264Ch3), TEXT_ROWS(H264Ch3)};
extern const CgiParamEntry g_h264Ch4Params[14] = {H264_ROWS(H264Ch4), TEXT_ROWS(H264Ch4)};

// The counts given here must equal the table sizes above, as walk() has no other way to know where
// a table ends.
int SetCGIH264Ch1(char** params, int) { return set_page(0, g_h264Ch1Params, 10, params); }
int SetCGIMJPEGCh2(char** params, int) { return set_page(1, g_mjpegCh2Params, 9, params); }
int SetCGIH264Ch3(char** params, int) { return set_page(2, g_h264Ch3Params, 14, params); }
int SetCGIH264Ch4(char** params, int) { return set_page(3, g_h264Ch4Params, 14, params); }

int SendCGIH264Ch1(int fd) { return send_page(0, "H264_CH1", fd); }
int SendCGIMJPEGCh2(int fd) { return send_page(1, "MJPEG_CH2", fd); }
int SendCGIH264Ch3(int fd) { return send_page(2, "H264_CH3", fd); }
int SendCGIH264Ch4(int fd) { return send_page(3, "H264_CH4", fd); }

// ---- limits after a change ------------------------------------------------------------
int VideoResetROI(int i) {
  if (i < 0 || i >= static_cast<int>(GS_STREAM_COUNT)) {
    VIDEO_ERR("invalid stream number \n");
    return -1;
  }
  // Widened to signed 64 bits because the differences below can be negative: a 1600 wide stream in
  // a 1280 wide picture gives -320 and a left edge of -160, where unsigned arithmetic would wrap.
  const int64_t w1 = rec(0).width, h1 = rec(0).height, w = rec(i).width, h = rec(i).height;
  RoiBlock& b = rec(i).roi;
  // Halves and rounds down for negative numbers too: -3 becomes -2, while plain division would
  // give -1; 3 becomes 1.
  auto half_floor = [](int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
  // Cropped: a 640x480 stream in a 1920x1080 picture gets its window at x 640, y 300.
  if (b.roi_zoom_enable == 0) {
    b.roi_x = static_cast<int32_t>(half_floor(w1 - w));
    b.roi_y = static_cast<int32_t>(half_floor(h1 - h));
    b.roi_width = static_cast<int32_t>(w);
    b.roi_height = static_cast<int32_t>(h);
  } else {
    b.roi_x = 0;
    b.roi_y = 0;
    b.roi_width = static_cast<int32_t>(w1);
    b.roi_height = static_cast<int32_t>(h1);
  }
  return 0;
}

int VideoUpdateMaxFps(int i) {
  if (i < 0 || i >= static_cast<int>(GS_STREAM_COUNT)) {
    VIDEO_ERR("invalid stream number \n");
    return -1;
  }
  StreamRecord& s = rec(i);
  int m = mdlComm_GetMaxFPS(webVideo_Model(), resol_of(0), i, s.roi.roi_zoom_enable != 0);
  if (m == -1) {
    VIDEO_ERR("cannot find maxfps \n");
    return -1;
  }
  // The -1 case has already returned, so the cast cannot turn it into a huge rate.
  if (i >= 1 && static_cast<uint32_t>(m) > rec(0).fps) m = static_cast<int>(rec(0).fps);
  s.maxfps = static_cast<uint32_t>(m);
  // Only the frame rate is cut here; a GOP that depends on it is left to the caller, as post_sub
  // does.
  if (s.fps > s.maxfps) s.fps = s.maxfps;
  return m;
}

bool VideoNeedAllStreams() {
  const int rn = resol_of(0);
  // The size stream 1 had before the request, looked up from g_shmset.
  const int ro =
      mdlComm_GetResol(static_cast<int>(g_shmset->stream[0].width), static_cast<int>(g_shmset->stream[0].height));
  switch (webVideo_SensorType()) {
    case CAM_MODULE_SENSOR: return rn != ro;
    // For this module type a size change counts only when it goes to or from index 8, resrc_960p.
    // A change from 720p to 1080p, index 7 to 12, gives false.
    case CAM_MODULE_ORVEL: return rn != ro && (rn == 8 || ro == 8);
    default: return false;
  }
}
