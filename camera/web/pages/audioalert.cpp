// AudioAlert page: up to three alert clips in "/data/audioalert" that an
// event map can play, and the switch of audio alerts. The front end places a
// new clip as "<clip>.tmp"; "update" checks its header and installs it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "camlog.h"
#include "kandor_host.h"
#include "pages/campage.h"
#include "pages/events.h"
#include "pages/pages.h"
#include "web.h"

// __VA_OPT__ adds the comma only when arguments follow, so a call with just a format string still
// compiles.
#define ALERT_ERR(fmt, ...) CAM_ERR("WEB", "webCGIaudioalert", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr int kSave = 1, kTest = 2, kRemove = 3, kUpdate = 4, kNone = 5;
// The order is tied to the constants above: setAlertMethod stores the position plus one, so
// "remove" at position 2 becomes kRemove, 3.
constexpr const char* kMethodNames[] = {"save", "test", "remove", "update"};
constexpr size_t kFileField = 56;  // the page's alert file-name field

int g_method = kNone;
int g_index = 0;
int g_enable = -1;
char g_file[kFileField];
int g_result = 0;
AudioClip g_head;

// Runs at the start of each SET and after each GET reply, so neither the values nor the result of
// one request carry over into the next. A GET without a SET before it therefore sees kNone and
// result 0.
void reset() {
  g_head = AudioClip{};
  g_method = kNone;
  g_enable = -1;
  g_index = 0;
  std::memset(g_file, 0, sizeof(g_file));
  g_result = 0;
}

int setAlertMethod(const char* v) {
  for (int m = 0; m < 4; ++m)
    if (strcasecmp(v, kMethodNames[m]) == 0) {
      // Case is ignored in the comparison, so "Update" and "update" both give 4.
      g_method = m + 1;
      return 0;
    }
  ALERT_ERR("Invalid Audio Action Method[%d]\n", kNone);
  g_result = -1;
  return -1;
}
// 0 for a number of 0 or more (stored), -1 for a negative one or a number
// outside 32 bits: g_enable keeps -1, the page's "not given" mark.
int setAudioAlertEnable(const char* v) {
  int32_t n;
  if (!campage_Number(v, &n) || n < 0) return -1;
  g_enable = n;
  return 0;
}
int setAlertIndex(const char* v) {
  // atoi yields 0 for text that is not a number, which the range check then refuses along with 4
  // and above.
  const int i = std::atoi(v);
  if (i < 1 || i > 3) {
    ALERT_ERR("Invalid file index[%d]\n", i);
    g_result = -1;
    return -1;
  }
  g_index = i;
  return 0;
}
int setAudioAlertFile(const char* v) {
  if (!campage_TextOk(v)) return -1;  // "&" and control bytes never reach the clip header
  events_CutText(g_file, sizeof(g_file), sizeof(g_file) - 1, v);
  // The caller treats only negative answers as a refusal, so the length, even 0 for an empty name,
  // means accepted.
  return static_cast<int>(std::strlen(g_file));
}

// Index 2 gives "/data/audioalert/audio_alert_2.arec", passed through host_path.
std::string clip_path(int index) {
  char fixed[96];
  std::snprintf(fixed, sizeof(fixed), "%s/%s%d.%s", "/data/audioalert", "audio_alert_", index, "arec");
  return host_path(fixed);
}

int update_clip(const std::string& clip, const std::string& upload, AudioClip* slot) {
  struct stat st;
  // Besides proving that the upload exists, stat supplies the byte count that later replaces the
  // size in the header.
  if (stat(upload.c_str(), &st) != 0) {
    ALERT_ERR("Failed open %s audio alert file\n", upload.c_str());
    return -1;
  }
  const int fd = open(upload.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ALERT_ERR("Failed to open file [%s]\n", upload.c_str());
    unlink(upload.c_str());
    return -1;
  }
  AudioClip h{};
  size_t got = 0;
  // read may deliver less than asked, so the loop goes on until the header is full, the file ends
  // or an error occurs. Whatever was not read stays zero from the initialisation, and a zero in a
  // checked field is refused below.
  while (got < sizeof(h)) {
    const ssize_t n = read(fd, reinterpret_cast<uint8_t*>(&h) + got, sizeof(h) - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  // The name comes from the request, not from the uploaded header. Clearing the whole field first
  // removes the remains of a longer name. These changes go into the settings only; the file keeps
  // its own header.
  std::memset(h.audio_alert_file, 0, sizeof(h.audio_alert_file));
  std::memcpy(h.audio_alert_file, g_file, std::strlen(g_file));
  h.audio_alert_size = static_cast<uint32_t>(st.st_size);
  // Exactly one channel and format 2 are accepted, with bitrate and time at least 1. A refused
  // upload is deleted so that no ".tmp" is left behind.
  if (h.channels != 1 || h.format != 2 || h.audio_alert_bitrate < 1 || h.audio_alert_time < 1) {
    unlink(upload.c_str());
    ALERT_ERR("upload failed:%s\n", upload.c_str());
    return -1;
  }
  // Both paths are in the same directory, so rename replaces the old clip in one step. The slot is
  // written only after it succeeds, which keeps the settings in line with the installed file.
  if (rename(upload.c_str(), clip.c_str()) != 0) {
    ALERT_ERR("upload failed:%s\n", upload.c_str());
    unlink(upload.c_str());
    return -1;
  }
  g_head = h;
  *slot = h;
  return 0;
}

}  // namespace

extern const CgiParamEntry g_audioAlertParams[4] = {
    {"method", setAlertMethod, 0, 0},
    {"audio_alert_enable", setAudioAlertEnable, 0, 0},
    {"audio_alert_index", setAlertIndex, 0, 0},
    {"audio_alert_file", setAudioAlertFile, 0, 0},
};

int SetCGIAudioAlert(char** params, int) {
  reset();
  for (int i = 0; params && params[i]; ++i)
    for (const CgiParamEntry& row : g_audioAlertParams)
      if (std::strncmp(params[i], row.key, std::strlen(row.key)) == 0 &&
          row.setter(events_PrefixValue(params[i], row.key)) < 0)
        g_result = -1;  // every setter runs; any negative answer refuses the request
  // Nothing in g_currset has been touched yet, so a refused value leaves the stored settings as
  // they were.
  if (g_result < 0) {
    ALERT_ERR("Audio alert file has some problem!\n");
    return -1;
  }
  EventActionSetting& ea = g_currset.eventaction;
  // Without an index g_index is 0 and no clip action runs; the enable switch below can still
  // change.
  if (g_index >= 1 && g_index <= 3) {
    const std::string clip = clip_path(g_index);
    const std::string upload = clip + ".tmp";
    AudioClip& slot = ea.clip[g_index - 1];
    switch (g_method) {
      case kTest:
        // A size of 0 marks an empty slot, which has nothing to play. The test itself only passes
        // this check; the method and index go out in the return value.
        if (slot.audio_alert_size == 0) {
          g_result = -1;
          return -1;
        }
        break;
      case kRemove:
        unlink(clip.c_str());
        slot = AudioClip{};
        break;
      case kUpdate:
        if (update_clip(clip, upload, &slot) < 0) {
          g_result = -1;
          return -1;
        }
        break;
      case kSave: slot = g_head; break;
      default: break;
    }
  }
  // Reached only when the clip action did not fail, so a failed update or test also leaves the
  // switch alone. Any nonzero number is stored as 1.
  if (g_enable != -1) ea.audio_alert_enable = g_enable != 0 ? 1 : 0;
  // The method goes into bits 8 and up, the zero-based clip into bits 16 and up: "test" on clip 3
  // gives 0x200 | 0x20000 = 0x20200. Clip 1 adds nothing, so it looks the same as no index.
  g_result = g_method << 8 | (g_index > 0 ? (g_index - 1) << 16 : 0);
  return g_result;
}


int SendCGIAudioAlert(int fd) {
  const EventActionSetting& ea = g_currset.eventaction;
  CgiReply r;
  cgi_ReplyInit(&r, "AudioAlert");
  cgi_ReplyAdd(&r, "res=%d", g_result < 0 ? 400 : 200);
  // Keys carry the number 1 to 3 while the array starts at 0, hence the k + 1 and g_index - 1 in
  // the calls below.
  auto clip = [&](int k, const AudioClip& c) {
    char key[32];
    std::snprintf(key, sizeof(key), "audio_alert_file%d", k);
    campage_AddText(&r, key, c.audio_alert_file, sizeof(c.audio_alert_file));
    cgi_ReplyAdd(&r, "&audio_alert_size%d=%d", k, static_cast<int>(c.audio_alert_size));
    cgi_ReplyAdd(&r, "&audio_alert_time%d=%d", k, static_cast<int>(c.audio_alert_time));
    cgi_ReplyAdd(&r, "&audio_alert_bitrate%d=%d", k, static_cast<int>(c.audio_alert_bitrate));
  };
  switch (g_method) {
    case kTest:
    case kRemove: cgi_ReplyAdd(&r, "&audio_alert_index=%d", g_index); break;
    case kUpdate:
      // After a failed update only "res=400" goes out, without clip keys.
      if (g_result >= 0 && g_index >= 1 && g_index <= 3) clip(g_index, ea.clip[g_index - 1]);
      break;
    default:
      cgi_ReplyAdd(&r, "&audio_alert_enable=%d", static_cast<int>(ea.audio_alert_enable));
      for (int k = 0; k < 3; ++k) clip(k + 1, ea.clip[k]);
      break;
  }
  // Must come after the reply is built, since the method, index and result it clears decide what
  // the reply contains.
  reset();
  return cgi_ReplySend(fd, &r);
}
