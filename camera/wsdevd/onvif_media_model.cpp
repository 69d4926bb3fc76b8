// Media model: profile slots, configuration records, the encoder record and
// its limits, and the encoder options from the model tables.
#include <cstdio>
#include <cstring>
#include <string>

#include "camlog.h"
#include "kandor_model_tables.h"
#include "onvif_media.h"
#include "wsdevd.h"
#include "wsdevd_ids.h"

// Keeps the media model in g_media and moves encoder, audio and multicast settings between
// ONVIF-style records and the camera's shared image. Tokens resolve to slots or encoder indexes,
// and an encoder index is also the stream number used for the shared records. Getters read
// g_onvif.shm; setters copy the sections they touch from there into g_currset, change them and
// then queue a message naming the kind of change. An encoder change also passes through
// ovAPI_ApplyLimits before its message goes out, because a new main size or rate can lower what
// the other streams may use. The Init functions must run first, since the lookups compare against
// the tokens they store.
MediaModel g_media;

namespace {

// Taking the array by reference keeps sizeof equal to the whole field, so longer text is cut at
// 127 characters and always terminated. A null pointer is stored as empty text.
void put(char (&out)[MEDIA_TEXT], const char* text) { std::snprintf(out, sizeof(out), "%s", text ? text : ""); }

void config(MediaConfig& c, const char* name, const char* token, uint32_t count) {
  put(c.name, name);
  put(c.token, token);
  c.use_count = count;
}

int resol_of(const StreamRecord& s) { return mdlComm_GetResol(static_cast<int>(s.width), static_cast<int>(s.height)); }

// A class the model library has no size for comes back as 0x0; add_size relies on that to leave it
// out of a list.
MediaSize size_of(int resol) {
  uint16_t w = 0, h = 0;
  if (mdlComm_GetSize(resol, &w, &h) != 0) return {0, 0};
  return {w, h};
}

int send(uint32_t id, uint32_t param) { return onvifMesg_SendSetting(g_onvif.sys_queue, id, &param); }

// The model's row of MODEL_RESOURCE_TABLE: the first whose names list has a
// word found inside the model identification text; -1 when none.
int model_entry() {
  // The index found here through MODEL_RESOL_TABLE is later used on MODEL_RESOURCE_TABLE, so both
  // tables must keep their rows in the same order.
  const int n = mdlComm_GetResourceTableNum();
  // strnlen bounds the read to the field, so a name that fills it without a terminator is still
  // handled.
  const std::string id(g_onvif.model.model_name, strnlen(g_onvif.model.model_name, sizeof(g_onvif.model.model_name)));
  for (int i = 0; i < n; ++i) {
    const char* names = MODEL_RESOL_TABLE[i].names;
    const std::string list(names, strnlen(names, sizeof(MODEL_RESOL_TABLE[i].names)));
    for (size_t at = 0; at < list.size();) {
      size_t end = list.find(' ', at);
      if (end == std::string::npos) end = list.size();
      // The end > at test skips the empty words that doubled spaces produce; find on an empty
      // string succeeds everywhere and would make that row match every model. A match may lie
      // anywhere in the name and the first row wins, so a row with a longer, more specific word
      // has to come before one whose word is part of it.
      if (end > at && id.find(list.substr(at, end - at)) != std::string::npos) return i;
      at = end + 1;
    }
  }
  return -1;
}

// The ten words of row r: main, stream 1-3 classes, unused, main and stream 1-3 rates, unused.
int row_resol(const ModelResourceEntry& e, int stream) { return stream == 0 ? e.resol : e.sub_resol[stream - 1]; }
// Stream 0 has its own field while streams 1 to 3 are stored from index 0, so stream 2 reads
// sub_fps[1].
int row_fps(const ModelResourceEntry& e, int stream) { return stream == 0 ? e.available : e.sub_fps[stream - 1]; }

template <size_t N>
void add_size(MediaSize (&list)[N], int* count, int resol) {
  const MediaSize s = size_of(resol);
  // A full list drops further sizes silently, so count never passes the array's capacity.
  if (*count >= static_cast<int>(N) || s.width == 0) return;
  list[(*count)++] = s;
}

// Larger first: an entry is exchanged with a later one that is wider or taller.
template <size_t N>
void sort_sizes(MediaSize (&list)[N], int count) {
  for (int i = 0; i < count; ++i)
    for (int j = i + 1; j < count; ++j)
      if (list[i].width < list[j].width || list[i].height < list[j].height) std::swap(list[i], list[j]);
}

void h264_profiles(VideoEncoderOptionsRecord* o) {
  o->h264.profiles = 3;
  std::snprintf(o->h264.profile[0], 16, "BP");
  std::snprintf(o->h264.profile[1], 16, "MP");
  std::snprintf(o->h264.profile[2], 16, "HP");
}

// Bits per second by resolution class, so class 4 gives 3072000, which ovAPI_GetVideoEncoder would
// report as 3000. Zero means the class has no cap, and ovAPI_ApplyLimits tests for it.
uint32_t bitrate_cap(int resol) {
  if (resol >= 1 && resol <= 3) return 2048000;
  if (resol == 4) return 3072000;
  if (resol >= 5 && resol <= 6) return 4096000;
  if (resol >= 7 && resol <= 12) return 6144000;
  return 0;
}

}  // namespace

int ovAPI_InitProfiles() {
  // Clears all eight slots, so calling this again also drops whatever profiles were held in slots
  // 4 to 7.
  std::memset(g_media.slot, 0, sizeof(g_media.slot));
  for (int i = 0; i < MEDIA_FIXED; ++i) {
    std::snprintf(g_media.slot[i].name, MEDIA_TEXT, "Profile%d", i + 1);
    std::snprintf(g_media.slot[i].token, MEDIA_TEXT, "%d", i + 1);
  }
  return 0;
}

int ovAPI_InitVideoSource() {
  config(g_media.vsc, "video_source1", "1", 4);
  // Needs g_onvif.model to be filled in already, because the source size comes from the model's
  // input resolution.
  const MediaSize s = size_of(mdlComm_GetInputResol(&g_onvif.model));
  g_media.vsc_x = g_media.vsc_y = 0;
  g_media.vsc_width = s.width;
  g_media.vsc_height = s.height;
  return 0;
}

int ovAPI_InitVideoEncoders() {
  static const char* const kNames[4] = {"H264_1", "JPEG_1", "H264_2", "H264_3"};
  for (int i = 0; i < 4; ++i) {
    char token[16];
    std::snprintf(token, sizeof(token), "%d", i + 1);
    // The token is the index plus one, so encoder 0 has token "1"; ovAPI_FindVideoEncoder turns it
    // back into the index. Each encoder starts with one user, whereas the video source and audio
    // records start with four.
    config(g_media.vec[i], kNames[i], token, 1);
  }
  return 0;
}

int ovAPI_InitAudioSource() {
  config(g_media.asc, "audio_source1", "1", 4);
  return 0;
}

int ovAPI_InitAudioEncoder() {
  config(g_media.aec, "audio_encoder1", "1", 4);
  return 0;
}

int ovAPI_InitMetadata() {
  config(g_media.meta, "metadata1", "1", 0);
  return 0;
}

void ovAPI_InitMedia() {
  ovAPI_InitProfiles();
  ovAPI_InitVideoSource();
  ovAPI_InitVideoEncoders();
  ovAPI_InitAudioSource();
  ovAPI_InitAudioEncoder();
  ovAPI_InitMetadata();
}

bool ovAPI_FixedProfileIndex(const char* token, int* index) {
  static const char* const kTokens[5] = {"1", "2", "3", "4", "Dynamic"};
  if (!token) return false;
  for (int i = 0; i < 5; ++i)
    if (std::strcmp(token, kTokens[i]) == 0) {
      *index = i;
      return true;
    }
  return false;
}

int ovAPI_FindVideoEncoder(const char* token) {
  if (!token) return -1;
  for (int i = 0; i < 4; ++i)
    if (std::strcmp(token, g_media.vec[i].token) == 0) return i;
  return -1;
}

int ovAPI_SlotOf(const char* token, int first) {
  if (!token) return -1;
  for (int i = first; i < MEDIA_SLOTS; ++i)
    if (std::strcmp(g_media.slot[i].token, token) == 0) return i;
  return -1;
}

// Returns the encoder index and writes the slot separately, because the two differ for dynamic
// profiles: slot 5 with vec "2" gives slot 5 and encoder 1. On failure *slot is left untouched.
int ovAPI_FindProfile(const char* token, int* slot) {
  int index = -1;
  // Fixed profiles map straight to the encoder with the same index, without reading the slot's vec
  // field, which ovAPI_InitProfiles leaves empty. "Dynamic" yields index 4, fails the range test
  // and is then searched for as an ordinary token in slots 4 to 7.
  if (ovAPI_FixedProfileIndex(token, &index) && index < MEDIA_FIXED) {
    if (slot) *slot = index;
    return index;
  }
  const int s = ovAPI_SlotOf(token, MEDIA_FIXED);
  if (s < 0) return -1;
  const int e = ovAPI_FindVideoEncoder(g_media.slot[s].vec);
  if (e < 0) return -1;
  if (slot) *slot = s;
  return e;
}

namespace {
// Tokens are unique only within a kind: "1" names the video source, the first encoder and both
// audio records, so kind decides which record is meant. Null means an unknown token or kind.
MediaConfig* config_of(const char* token, char kind) {
  if (!token) return nullptr;
  switch (kind) {
    case 's': return std::strcmp(token, g_media.vsc.token) == 0 ? &g_media.vsc : nullptr;
    case 'e': {
      const int i = ovAPI_FindVideoEncoder(token);
      return i < 0 ? nullptr : &g_media.vec[i];
    }
    case 'a': return std::strcmp(token, g_media.asc.token) == 0 ? &g_media.asc : nullptr;
    case 'A': return std::strcmp(token, g_media.aec.token) == 0 ? &g_media.aec : nullptr;
    default: return nullptr;
  }
}
}  // namespace

int ovAPI_Acquire(const char* token, char kind) {
  MediaConfig* c = config_of(token, kind);
  if (!c) {
    CAM_ERR("ONVIF", "onvifMedia", "Cannot find ConfigurationToken(%s)\n", token ? token : "");
    return -1;
  }
  ++c->use_count;
  return 0;
}

int ovAPI_Release(const char* token, char kind) {
  MediaConfig* c = config_of(token, kind);
  if (!c) {
    if (kind != 's') CAM_ERR("ONVIF", "onvifMedia", "Cannot find ConfigurationToken(%s)\n", token ? token : "");
    return -1;
  }
  // The count stops at zero; it is unsigned, so one release too many would otherwise wrap it to a
  // huge value.
  if (c->use_count > 0) --c->use_count;
  return 0;
}

// The scales run in opposite directions: a better picture means a higher JPEG level but a lower
// H.264 level. Values are grouped into five steps, so a round trip can change them: H.264 quality
// 55 is stored as 35 and read back as 50.
uint32_t ovAPI_QualityToLevel(int q, uint32_t codec) {
  if (codec == 0) return q < 40 ? 20 : q < 50 ? 40 : q < 60 ? 50 : q < 75 ? 60 : 75;
  return q < 40 ? 45 : q < 50 ? 40 : q < 60 ? 35 : q < 75 ? 32 : 30;
}

uint32_t ovAPI_LevelToQuality(uint32_t l, uint32_t codec) {
  if (codec == 0) return l < 40 ? 20 : l < 50 ? 40 : l < 60 ? 50 : l < 75 ? 60 : 75;
  return l < 32 ? 75 : l < 35 ? 60 : l < 40 ? 50 : l < 45 ? 40 : 20;
}

int ovAPI_GetVideoEncoder(int s, VideoEncoderParams* p) {
  if (s < 0 || s > 3 || !p || !g_onvif.shm) return -1;
  const StreamRecord& r = g_onvif.shm->stream[s];
  *p = VideoEncoderParams{};
  p->h264 = s != 1;
  p->jpeg = s == 1;
  p->width = r.width;
  p->height = r.height;
  p->quality = ovAPI_LevelToQuality(r.quality, r.codec);
  p->fps = r.fps;
  p->interval = 1;
  p->bitrate_kbps = r.br / 1024;
  if (s != 1) {
    static const char* const kProfiles[3] = {"BP", "MP", "HP"};
    // Checked before the table lookup, since a stored value above 2 would index past kProfiles.
    // The output has already been partly filled by then, so callers must not use it after -1.
    if (r.pf > 2) return -1;
    std::snprintf(p->profile, sizeof(p->profile), "%s", kProfiles[r.pf]);
    p->gov = r.gop;
  } else {
    p->gov = 1;
  }
  const RtpSetting& rtp = g_onvif.shm->rtp;
  std::snprintf(p->mcast_ip, sizeof(p->mcast_ip), "%.15s", rtp.rtp_mcast_ip[s]);
  p->mcast_port = static_cast<uint16_t>(rtp.rtp_mcast_port[s]);
  p->mcast_ttl = static_cast<uint16_t>(rtp.rtp_mcast_ttl[s]);
  return 0;
}

// Works on g_currset in dependent steps: sizes first, then frame rates, which depend on the main
// size, then GOP, which depends on the final rates, and bit rates last. Reordering them would
// apply limits computed from values that are about to change.
void ovAPI_ApplyLimits(bool main_changed) {
  StreamRecord* st = g_currset.stream;
  const int main = resol_of(st[0]);
  const MediaSize m = size_of(main);
  if (main_changed) {
    for (int n = 1; n < 4; ++n) {
      StreamRecord& s = st[n];
      const MediaSize cap = size_of(mdlComm_GetMaxResol(&g_onvif.model, main, n));
      // Width and height are lowered separately, and only when above the maximum for the new main
      // size, so a smaller stream keeps its size.
      if (s.width > static_cast<uint32_t>(cap.width)) s.width = static_cast<uint32_t>(cap.width);
      if (s.height > static_cast<uint32_t>(cap.height)) s.height = static_cast<uint32_t>(cap.height);
      RoiBlock& roi = s.roi;
      if (roi.roi_zoom_enable == 0) {
        // Starts from the corner that centres a 320x240 window in the main picture: for 1920x1080
        // that is x 800, y 420. getROIArea receives the rectangle by address, so it can adjust it,
        // and its result becomes the zoom value.
        roi.roi_x = (m.width - 320) / 2;
        roi.roi_y = (m.height - 240) / 2;
        roi.roi_width = static_cast<int32_t>(s.width);
        roi.roi_height = static_cast<int32_t>(s.height);
        roi.roi_zoom = getROIArea(&roi.roi_x, &roi.roi_y, &roi.roi_width, &roi.roi_height, m.width, m.height,
                                  static_cast<int>(s.width), static_cast<int>(s.height));
      } else {
        roi.roi_x = roi.roi_y = 0;
        roi.roi_width = m.width;
        roi.roi_height = m.height;
        roi.roi_zoom = 0;
        roi.roi_zoom_enable = 1;
      }
    }
  }
  // Frame rates: the model's maximum, and never above stream 0's.
  for (int n = 0; n < 4; ++n) {
    int max = mdlComm_GetMaxFPS(&g_onvif.model, main, n, st[n].roi.roi_zoom_enable != 0);
    if (max < 0) continue;  // no known maximum for this size: left as it is
    // Stream 0 is handled first, so its rate is already capped when the others are compared with
    // it. If the model allows stream 2 30 fps but stream 0 runs at 15, stream 2 gets maxfps 15.
    if (n >= 1 && static_cast<uint32_t>(max) > st[0].fps) max = static_cast<int>(st[0].fps);
    st[n].maxfps = static_cast<uint32_t>(max);
    if (st[n].fps > st[n].maxfps) st[n].fps = st[n].maxfps;
  }
  for (int n = 0; n < 4; ++n)
    if (st[n].gop > 2 * st[n].fps) st[n].gop = 2 * st[n].fps;
  uint32_t limit = 0;
  for (int n = 0; n < 4; ++n) {
    const int r = resol_of(st[n]);
    if (const uint32_t cap = bitrate_cap(r))
      limit = cap;
    else
      CAM_ERR("ONVIF", "onvifMedia", "InValid channel resolution\n");
    st[n].maxbr = st[n].fps < 6 ? 1024000 : limit;
    if (st[n].br > limit) st[n].br = limit;
  }
}

int ovAPI_SetVideoEncoder(int s, const VideoEncoderParams* p, bool keep_multicast) {
  if (s < 0 || s > 3 || !p || !g_onvif.shm) return -1;
  const int cur_main = resol_of(g_onvif.shm->stream[0]);
  // Zero stands for a width and height that match no known class, so only listed sizes are
  // accepted.
  const int next = mdlComm_GetResol(static_cast<int>(p->width), static_cast<int>(p->height));
  if (next == 0) return -1;
  if (!mdlComm_CheckValidResolution(&g_onvif.model, cur_main, s, next)) return -1;
  // The frame rate limit depends on the main stream's size. When stream 0 itself is being changed,
  // that has to be the requested size rather than the current one.
  const int max = mdlComm_GetMaxFPS(&g_onvif.model, s == 0 ? next : cur_main, s == 0 ? 0 : s,
                                    g_onvif.shm->stream[s].roi.roi_zoom_enable != 0);
  if (max < 0) return -1;
  // A requested rate of zero keeps the stream's current rate, which is still checked against the
  // maximum for the new size.
  uint32_t fps = p->fps ? p->fps : g_onvif.shm->stream[s].fps;
  if (fps > static_cast<uint32_t>(max)) {
    // Too high a rate is refused, except on sensor type 2, where it is lowered to the maximum and
    // the request goes on.
    if (mdlComm_GetSensorType(&g_onvif.model) != 2) return -1;
    fps = static_cast<uint32_t>(max);
  }
  // Every check passed: the stream and RTP sections start from the shared
  // image (the web may have changed them since start), then take the values.
  for (int n = 0; n < 4; ++n) g_currset.stream[n] = g_onvif.shm->stream[n];
  g_currset.rtp = g_onvif.shm->rtp;
  StreamRecord& r = g_currset.stream[s];
  r.width = p->width;
  r.height = p->height;
  r.fps = fps;
  r.maxfps = static_cast<uint32_t>(max);
  if (p->bitrate_kbps) {
    // The product is formed in 64 bits and saturated, because 4194304 kbps times 1024 is exactly
    // 2^32 and would wrap to 0 in 32 bits. ovAPI_ApplyLimits then brings the value down to the cap
    // for the size.
    const uint64_t bps = static_cast<uint64_t>(p->bitrate_kbps) * 1024;
    r.br = bps > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(bps);
  }
  r.quality = ovAPI_QualityToLevel(static_cast<int>(p->quality), r.codec);
  if (s != 1) {
    // Any profile text other than "MP" or "HP", including "EP", is stored as 0 and reads back as
    // "BP".
    r.pf = std::strcmp(p->profile, "MP") == 0 ? 1 : std::strcmp(p->profile, "HP") == 0 ? 2 : 0;
    // The GOP is set to one second of frames; the gov value in the request is not used.
    r.gop = fps;
  }
  if (!keep_multicast) {
    // Clears the whole field first, so no tail of a longer earlier address stays behind the new
    // terminator.
    std::memset(g_currset.rtp.rtp_mcast_ip[s], 0, sizeof(g_currset.rtp.rtp_mcast_ip[s]));
    std::snprintf(g_currset.rtp.rtp_mcast_ip[s], sizeof(g_currset.rtp.rtp_mcast_ip[s]), "%.15s", p->mcast_ip);
    g_currset.rtp.rtp_mcast_port[s] = p->mcast_port;
    g_currset.rtp.rtp_mcast_ttl[s] = p->mcast_ttl;
  }
  // The size comparison uses cur_main, taken from the shared image before the change. The other
  // streams' sizes and regions are recalculated only when the main class really differs.
  ovAPI_ApplyLimits(s == 0 && next != cur_main);
  send(WSDEVD_CHG_STREAMS, static_cast<uint32_t>(s));
  return 0;
}

int ovAPI_GetVideoEncoderOptions(int s, bool all, VideoEncoderOptionsRecord* o) {
  if (!o) return -1;
  *o = VideoEncoderOptionsRecord{};
  o->quality_min = 1;
  o->quality_max = 100;
  if (!all && (s < 0 || s > 3)) {
    CAM_ERR("ONVIF", "onvifMedia", "invalid stream number\n");
    return -1;
  }
  const int e = model_entry();
  // For a model found in no table row, rows stays null and the loops below do nothing, leaving
  // empty size lists and zero rates.
  const ModelResourceEntry* rows = e >= 0 ? MODEL_RESOURCE_TABLE[e].entry : nullptr;
  if (all) {
    o->jpeg.present = o->h264.present = 1;
    uint32_t seen = 0;
    int fmax = 0;
    for (int i = 0; rows && i < MODEL_RESOL_COUNT; ++i) {
      const ModelResourceEntry& r = rows[i];
      const int j = row_resol(r, 1);
      // Several main sizes can share one stream 1 class, so the seen bits keep each class from
      // being listed twice. The test for 1 to 12 comes before the shift and keeps it within the 32
      // bits.
      if (j > 0 && j <= 12 && row_fps(r, 1) && !(seen & (1u << j))) {
        seen |= 1u << j;
        add_size(o->jpeg.size, &o->jpeg.count, j);
        sort_sizes(o->jpeg.size, o->jpeg.count);
      }
      if (r.resol && r.available) add_size(o->h264.size, &o->h264.count, r.resol);
      if (r.available > fmax) fmax = r.available;
    }
    o->jpeg.fps_min = o->h264.fps_min = fmax ? 1 : 0;
    o->jpeg.fps_max = o->h264.fps_max = fmax;
    o->jpeg.interval_min = o->jpeg.interval_max = o->h264.interval_min = o->h264.interval_max = 1;
    o->h264.gov_min = fmax ? 1 : 0;
    o->h264.gov_max = 2 * fmax;
    h264_profiles(o);
    return 0;
  }
  if (s == 0) {
    o->h264.present = 1;
    h264_profiles(o);
    int f = 0;
    for (int i = 0; rows && i < MODEL_RESOL_COUNT; ++i)
      if (rows[i].resol && rows[i].available) {
        add_size(o->h264.size, &o->h264.count, rows[i].resol);
        f = rows[i].available;
      }
    o->h264.gov_min = o->h264.fps_min = f ? 1 : 0;
    o->h264.gov_max = 2 * f;
    o->h264.fps_max = f;
    o->h264.interval_min = o->h264.interval_max = 1;
    return 0;
  }
  // Streams 1-3: the row of the current main size.
  const int main = resol_of(g_currset.stream[0]);
  const ModelResourceEntry* row = nullptr;
  // What streams 1 to 3 may use depends on the main size, so the search stops at the first row for
  // that size. Without a row, R and F are zero and the call still returns 0, with no sizes.
  for (int i = 0; rows && i < MODEL_RESOL_COUNT && !row; ++i)
    if (rows[i].resol == main) row = &rows[i];
  if (!row) CAM_ERR("ONVIF", "onvifMedia", "cannot found valid resolution\n");
  const int R = row ? row_resol(*row, s) : 0, F = row ? row_fps(*row, s) : 0;
  if (s == 1) {
    o->jpeg.present = 1;
    // The row gives the largest class allowed, and every smaller one is offered too: R of 3 adds
    // classes 3, 2 and 1. Classes without a size are skipped by add_size.
    for (int k = R; k >= 1; --k) add_size(o->jpeg.size, &o->jpeg.count, k);
    o->jpeg.fps_min = F ? 1 : 0;
    o->jpeg.fps_max = F;
    o->jpeg.interval_min = o->jpeg.interval_max = row ? 1 : 0;
  } else {
    o->h264.present = 1;
    h264_profiles(o);
    for (int k = R; k >= 1; --k) add_size(o->h264.size, &o->h264.count, k);
    o->h264.fps_min = o->h264.gov_min = F ? 1 : 0;
    o->h264.fps_max = F;
    o->h264.gov_max = 2 * F;
    o->h264.interval_min = o->h264.interval_max = row ? 1 : 0;
  }
  return 0;
}

bool ovAPI_AudioEnabled() { return g_onvif.shm && g_onvif.shm->audio.en != 0; }

bool ovAPI_GetAudioEncoder(int s, AudioEncoderParams* p) {
  if (!g_onvif.shm || !p || s < 0 || s > 3) return false;
  const uint32_t codec = g_onvif.shm->audio.codec;
  // Only these two codec values are reported, both as G711 at 64 kbps and 8 kHz. For any other
  // value the function returns before *p is cleared, so the caller's record is unchanged.
  if (codec != 5 && codec != 6) return false;
  *p = AudioEncoderParams{};
  std::snprintf(p->name, sizeof(p->name), "%.15s", g_media.aec.name);
  std::snprintf(p->token, sizeof(p->token), "%.15s", g_media.aec.token);
  std::snprintf(p->encoding, sizeof(p->encoding), "G711");
  p->bitrate_kbps = 64;
  p->sample_khz = 8;
  std::snprintf(p->timeout, sizeof(p->timeout), "PT0S");
  const RtpSetting& rtp = g_onvif.shm->rtp;
  // Audio has no multicast settings of its own here; it reports the address, port and TTL of the
  // given video stream.
  std::snprintf(p->mcast_ip, sizeof(p->mcast_ip), "%.15s", rtp.rtp_mcast_ip[s]);
  p->mcast_port = rtp.rtp_mcast_port[s];
  p->mcast_ttl = rtp.rtp_mcast_ttl[s];
  return true;
}

int ovAPI_SetAudio(bool on) {
  if (!g_onvif.shm) return -1;
  // Copies the whole audio section first, so that only the enable flag differs from what the
  // camera currently uses.
  g_currset.audio = g_onvif.shm->audio;
  g_currset.audio.en = on ? 1 : 0;
  return send(WSDEVD_CHG_AUDIO, 0);
}

int ovAPI_SetMetadataToken(int slot, const char* token) {
  if (slot < 0 || slot >= MEDIA_SLOTS) return -1;
  // The token is stored before the message is sent, so it stays in the slot even if sending fails.
  // A null token clears the field and counts as a removal.
  put(g_media.slot[slot].meta, token);
  return send(token && *token ? WSDEVD_CHG_META_ADD : WSDEVD_CHG_META_REMOVE, static_cast<uint32_t>(slot));
}

int ovAPI_EnabledStreams() {
  int n = 0;
  for (int i = 0; g_onvif.shm && i < 4; ++i) n += g_onvif.shm->stream[i].en != 0;
  return n;
}

int ovAPI_SetMulticast(int s, int flag) {
  if (s < 0 || s > 3 || !g_onvif.shm) {
    CAM_ERR("ONVIF", "onvifMedia", "invalid ch number(%d)\n", s);
    return -1;
  }
  // Starting from the shared RTP section keeps the other streams' multicast settings, and replaces
  // any RTP values still pending in g_currset.
  g_currset.rtp = g_onvif.shm->rtp;
  g_currset.rtp.rtp_mcast_enable[s] = flag != 0;
  g_currset.rtp.rtp_mcast_always_enable[s] = flag != 0;
  return send(WSDEVD_CHG_MULTICAST, static_cast<uint32_t>(flag));
}
