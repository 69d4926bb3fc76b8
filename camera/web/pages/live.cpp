// Live, LiveActiveX and WebCast: the live page's defaults and the analogue
// TV output (LiveViewSetting), what the embedded viewer connects to, and the
// camera's address for a webcast page.
//
// The view-size list holds "352x244", not 352x240: stored settings and the
// front end's pages use that text, so it stays.
#include <cstring>

#include "kandor_users.h"
#include "kandor_web.h"
#include "pages/pages.h"
#include "pages/video.h"

namespace {

// Validates the live page's settings and the TV output in a working copy, and prints them for the
// page and for the embedded viewer. SetCGILive loads the copy, runs the setters, checks whether
// the e-focus aid may be touched, and only then writes g_currset.liveview. It returns -1 on
// refusal, otherwise the combined row masks, or 16 when the TV standard or the e-focus aid has to
// change against the shared image. The SENDs read g_currset, and SendCGILive also takes the result
// left in g_live.
constexpr uint32_t kMask = 0x00400000;
constexpr uint32_t kMaskSource = 0x00400001;
// Doubles as the flag in LiveWork::changes that says the e-focus switch differs from the stored
// one.
constexpr uint32_t kMaskEFocus = 0x00400008;

struct LiveWork {
  LiveViewSetting work;
  uint32_t changes;
  uint32_t result;
};
LiveWork g_live{{}, 0, 200};
bool g_liveSetFlag = false;
int g_sensorType = 0;  // of the SET in progress

int refuse() {
  g_live.result = 400;
  return -1;
}

// Both bounds are inclusive, and a refused value leaves the field as it was. Lower bounds are
// never negative here, so the cast to unsigned keeps the value.
int set_range(uint32_t* field, const char* v, int lo, int hi) {
  const int n = webVideo_Int(v);
  if (n < lo || n > hi) return refuse();
  *field = static_cast<uint32_t>(n);
  return 0;
}

int SetLiveDefaultEn(const char* v) { return set_range(&g_live.work.df_en, v, 0, 1); }
int SetLiveSource(const char* v) { return set_range(&g_live.work.source, v, 1, 4); }
int SetLiveStream(const char* v) { return set_range(&g_live.work.stream, v, 1, 3); }

int SetLiveViewSize(const char* v) {
  static const char* const sizes[] = {"1600x1200", "1280x1024", "1280x720", "1152x864", "1024x768", "720x576",
                                      "720x480",   "640x480",   "352x288",  "352x244",  "320x240"};
  for (const char* s : sizes)
    if (std::strcmp(v, s) == 0) {
      // Clearing the whole field removes the tail of a longer text: "640x480" written over
      // "1600x1200" would otherwise read "640x48000".
      std::memset(g_live.work.viewsize, 0, sizeof(g_live.work.viewsize));
      std::memcpy(g_live.work.viewsize, s, std::strlen(s));
      return 0;
    }
  return refuse();
}

int SetLiveTvMode(const char* v) {
  // The dome block and the FCB block keep their own standard.
  if (g_sensorType == CAM_MODULE_ORVEL || g_sensorType == CAM_MODULE_FCB) return 0;
  // Only the leading letters are compared, so "palx" counts as "pal".
  if (std::strncmp(v, "ntsc", 4) == 0)
    g_live.work.tv_mode = 0;
  else if (std::strncmp(v, "pal", 3) == 0)
    g_live.work.tv_mode = 1;
  else
    return refuse();
  return 0;
}

int SetLiveTvSource(const char* v) {
  const int n = webVideo_Int(v);
  if (n != 1 && n != 2 && n != 3 && n != 4 && n != 6) return refuse();
  // Stored counting from 0, while the page counts from 1: 6 is kept as 5, and SendCGILive adds the
  // 1 back. 5 is not accepted.
  g_live.work.tv_source = static_cast<uint32_t>(n - 1);
  return 0;
}

int SetLiveTvSeqSource(const char* v) {
  const int n = webVideo_Int(v);
  // Bit 0 must be clear, which leaves the even numbers from 0 to 30: 6 passes, 7 is refused.
  if (n < 0 || n > 31 || (n & 1)) return refuse();
  g_live.work.tv_seq_source = static_cast<uint32_t>(n);
  return 0;
}

// Entry 0 has no parameter; it keeps its stored value, though the reply prints it as tv_seq_t0.
int SetLiveTvSeqDwell1(const char* v) { return set_range(&g_live.work.tv_seq_t[1], v, 3, 3600); }
int SetLiveTvSeqDwell2(const char* v) { return set_range(&g_live.work.tv_seq_t[2], v, 3, 3600); }
int SetLiveTvSeqDwell3(const char* v) { return set_range(&g_live.work.tv_seq_t[3], v, 3, 3600); }
int SetLiveTvSeqDwell4(const char* v) { return set_range(&g_live.work.tv_seq_t[4], v, 3, 3600); }

int SetLiveTvEFocus(const char* v) {
  uint32_t n = 0;
  if (set_range(&n, v, 0, 1) != 0) return -1;
  // Sending the value that is already stored raises no flag, which leads SetCGILive to its second
  // lock check instead of the first.
  if (n != g_currset.liveview.tv_efocus) g_live.changes |= kMaskEFocus;
  g_live.work.tv_efocus = n;
  return 0;
}

int SetLiveTvEFocusTime(const char* v) { return set_range(&g_live.work.tv_efocus_t, v, 1, 60); }

// The bare sensor and the LG1905 module drive the e-focus aid from here.
bool efocus_module(int type) { return type != CAM_MODULE_ORVEL && type != CAM_MODULE_FCB && type != CAM_MODULE_ZKR; }

}  // namespace

extern const CgiParamEntry g_liveParams[13] = {
    {"df_en", SetLiveDefaultEn, kMask, 0},
    {"source", SetLiveSource, kMaskSource, 0},
    {"viewsize", SetLiveViewSize, kMask, 0},
    {"stream", SetLiveStream, kMask, 0},
    {"tv_mode", SetLiveTvMode, kMask, 0},
    {"tv_source", SetLiveTvSource, kMask, 0},
    {"tv_seq_source", SetLiveTvSeqSource, kMask, 0},
    {"tv_seq_t1", SetLiveTvSeqDwell1, kMask, 0},
    {"tv_seq_t2", SetLiveTvSeqDwell2, kMask, 0},
    {"tv_seq_t3", SetLiveTvSeqDwell3, kMask, 0},
    {"tv_seq_t4", SetLiveTvSeqDwell4, kMask, 0},
    {"tv_efocus", SetLiveTvEFocus, kMaskEFocus, 0},
    {"tv_efocus_t", SetLiveTvEFocusTime, kMask, 0},
};

int SetCGILive(char** params, int) {
  g_liveSetFlag = true;
  g_live = LiveWork{g_currset.liveview, 0, 200};
  g_sensorType = webVideo_SensorType();
  int applied = 0;
  for (int i = 0; params && params[i]; ++i) {
    const char* param = params[i];
    for (const CgiParamEntry& row : g_liveParams) {
      // The key, "=" right after it, and nothing more before the first "=".
      const size_t n = std::strlen(row.key);
      // "tv_efocus" is also the start of "tv_efocus_t"; asking for "=" right after the key keeps
      // the two apart. param[n] is read only once the first n characters match, so it lies within
      // the string.
      if (std::strncmp(param, row.key, n) != 0 || param[n] != '=') continue;
      // Leaving here drops the working copy, including values accepted earlier in the same
      // request.
      if (row.setter(param + n + 1) == -1) return -1;
      applied |= static_cast<int>(row.apply_mask);
      break;
    }
  }
  const bool efocus = efocus_module(g_sensorType);
  if (efocus) {
    bool locked = false;
    // Switching the aid on or off is refused while CheckCodecStatus returns 0. If it was on and
    // stays on, CheckEFocusExpired returning 0 locks too, and that blocks the whole request, even
    // a change of view size alone. An aid that stays off needs no check.
    if (g_live.changes & kMaskEFocus)
      locked = CheckCodecStatus() == 0;
    else if (g_live.work.tv_efocus && g_currset.liveview.tv_efocus)
      locked = CheckCodecStatus() == 0 || CheckEFocusExpired() == 0;
    if (locked) {
      g_live.result = 503;
      return -1;
    }
  }
  g_currset.liveview = g_live.work;
  const LiveViewSetting& now = g_currset.liveview;
  const LiveViewSetting& shm = g_shmset->liveview;
  // An assignment, not an OR: 16 replaces the row masks collected so far.
  if (now.tv_mode != shm.tv_mode) applied = 16;
  if (efocus) {
    // A repeated tv_efocus=1 changes no setting but still gives 16 when CheckEFocusExpired returns
    // 1; the same goes for 0 when it returns 0.
    const int expired = CheckEFocusExpired();
    if (now.tv_efocus != shm.tv_efocus || (now.tv_efocus && expired == 1) || (!now.tv_efocus && expired == 0))
      applied = 16;
  }
  return applied;
}

int SendCGILive(int fd) {
  const LiveViewSetting& l = g_currset.liveview;
  CgiReply r;
  cgi_ReplyInit(&r, "Live");
  cgi_ReplyAdd(&r, "res=%u", g_liveSetFlag ? g_live.result : 200u);
  cgi_ReplyAdd(&r, "&df_en=%u&source=%u&stream=%u", l.df_en, l.source, l.stream);
  cgi_ReplyAdd(&r, "&viewsize=%.*s", static_cast<int>(strnlen(l.viewsize, sizeof(l.viewsize))), l.viewsize);
  cgi_ReplyAdd(&r, "&tv_mode=%s&tv_source=%u&tv_seq_source=%u", l.tv_mode ? "pal" : "ntsc", l.tv_source + 1,
               l.tv_seq_source);
  for (int k = 0; k < 5; ++k) cgi_ReplyAdd(&r, "&tv_seq_t%d=%u", k, l.tv_seq_t[k]);
  // Asks for the module again because g_sensorType is filled only by a SET, and a GET may come
  // without one.
  if (efocus_module(webVideo_SensorType()))
    cgi_ReplyAdd(&r, "&tv_efocus=%d&tv_efocus_t=%u", l.tv_efocus != 0, l.tv_efocus_t);
  g_live.result = 200;
  return cgi_ReplySend(fd, &r);
}

int SetCGILiveActiveX(char** params, int) {
  for (int i = 0; params && params[i]; ++i) {
  }
  return 0;
}

int SendCGILiveActiveX(int fd) {
  const GlobalSetting& g = g_currset;
  ModelOption option{};
  GetModelOption(const_cast<uint8_t*>(webVideo_Model()->option_block), &option);
  CgiReply r;
  cgi_ReplyInit(&r, "LiveActiveX");
  cgi_ReplyAdd(&r, "ch2_en=%u&ch3_en=%u&ch4_en=%u", g.stream[1].en, g.stream[2].en, g.stream[3].en);
  for (int i = 0; i < 4; ++i)
    cgi_ReplyAdd(&r, "&ch%d_img_x=%u&ch%d_img_y=%u", i + 1, g.stream[i].width, i + 1, g.stream[i].height);
  const LiveViewSetting& l = g.liveview;
  cgi_ReplyAdd(&r, "&df_en=%u&stream=%u&source=%u", l.df_en, l.stream, l.source);
  cgi_ReplyAdd(&r, "&viewsize=%.*s", static_cast<int>(strnlen(l.viewsize, sizeof(l.viewsize))), l.viewsize);
  cgi_ReplyAdd(&r, "&rtsp_port=%u&http_port=%u", g.network.rtsp_port, g.network.http_port);
  // A model with ptz_present reports 1 whatever the stored ptz1_enable says.
  cgi_ReplyAdd(&r, "&ptz1_enable=%u", option.ptz_present ? 1u : g.ptzserial.ptz1_enable);
  return cgi_ReplySend(fd, &r);
}

int SendCGIWebCast(int fd) {
  // The extra zero byte terminates a name that fills the whole field.
  char ifname[sizeof(NetworkSetting::ifname) + 1] = {};
  std::memcpy(ifname, g_currset.network.ifname, sizeof(NetworkSetting::ifname));
  CgiReply r;
  cgi_ReplyInit(&r, "WebCast");
  cgi_ReplyAdd(&r, "res=200&net_ip=%s&anonymous=%d", get_my_ip(ifname), commLib_UserGetAnonymous());
  return cgi_ReplySend(fd, &r);
}
