// Audio: on/off, codec, sample rate, input and output gain with their mute
// switches, and two-way audio (AudioSetting).
//
// Every setter tests its value before it stores anything: a refused value
// never shows in the next GET and a refused two-way value leaves the
// all-streams flag alone.
#include <cstdlib>
#include <cstring>

#include "camlog.h"
#include "pages/pages.h"
#include "pages/video.h"

namespace {

// These steps are multiples of 5.25, which a float holds exactly, so the == in step_of is reliable
// here. Position matters as well as value, because the stored index is the place in the table plus
// one: 0.0 is step 5 here but step 4 in kOutSteps.
constexpr float kInSteps[9] = {-21.0f, -15.75f, -10.5f, -5.25f, 0.0f, 5.25f, 10.5f, 15.75f, 21.0f};
constexpr float kOutSteps[7] = {-18.1f, -12.0f, -6.0f, 0.0f, 2.0f, 4.0f, 6.0f};

// The outcome of the last SET, kept until the next GET reports it as "res" and puts it back to
// 200.
int g_audioResult = 200;
bool g_audioSetFlag = false;

AudioSetting& audio() { return g_currset.audio; }

// Records 400 and returns the -1 that ends the request, so a setter can leave with one statement.
int refuse() {
  g_audioResult = 400;
  return -1;
}

// Index 1.. of a gain among its steps, 0 when it is none of them.
template <size_t N>
int step_of(float gain, const float (&steps)[N]) {
  // Only an exact match counts, without rounding to the nearest step: 5.25 among the input steps
  // gives 6, while 5.0 gives 0.
  for (size_t i = 0; i < N; ++i)
    if (gain == steps[i]) return static_cast<int>(i) + 1;
  return 0;
}

int set_switch(uint32_t* field, const char* v) {
  const int n = webVideo_Int(v);
  if (n != 0 && n != 1) return refuse();
  *field = static_cast<uint32_t>(n);
  return 0;
}

int SetAudioEn(const char* v) { return set_switch(&audio().en, v); }
int SetAudioInMute(const char* v) { return set_switch(&audio().in_mute, v); }
int SetAudioOutMute(const char* v) { return set_switch(&audio().out_mute, v); }

int SetAudioTwowayEn(const char* v) {
  // The old value has to be read first, since set_switch overwrites the field. Sending the value
  // already stored leaves the flag untouched.
  const uint32_t before = audio().twoway_en;
  if (set_switch(&audio().twoway_en, v) != 0) return -1;
  if (audio().twoway_en != before) g_allStreamsDirty = 1;
  return 0;
}

int SetAudioComp(const char* v) {
  static const struct {
    const char* name;
    uint32_t code;
  } codecs[] = {{"G711U", 5}, {"G711A", 6}, {"G726", 7}, {"AAC", 8}};
  // The comparison is exact and case-sensitive. The codes must agree with codec_text, which turns
  // them back into names for the GET.
  for (const auto& c : codecs)
    if (std::strcmp(v, c.name) == 0) {
      // The change test has to come before the store, otherwise the two codes would always be
      // equal.
      if (audio().codec != c.code) g_allStreamsDirty = 1;
      audio().codec = c.code;
      return 0;
    }
  return refuse();
}

int SetAudioSR(const char* v) {
  const int n = webVideo_Int(v);
  if (n != 8000 && n != 48000) return refuse();
  // The setting holds a code, not the rate: 8000 becomes 0 and 48000 becomes 8, and SendCGIAudio
  // maps them back.
  audio().sr = n == 8000 ? 0 : 8;
  return 0;
}

template <size_t N>
int set_gain(float* gain, int32_t* index, const char* v, const float (&steps)[N]) {
  const float g = static_cast<float>(std::strtod(v, nullptr));
  // The gain and its index are written together only after the lookup succeeds, so a refused gain
  // leaves the earlier pair intact.
  const int i = step_of(g, steps);
  if (i == 0) return refuse();
  *gain = g;
  *index = i;
  return 0;
}

int SetAudioInGain(const char* v) { return set_gain(&audio().in_gain, &audio().in_gain_step, v, kInSteps); }
int SetAudioOutGain(const char* v) { return set_gain(&audio().out_gain, &audio().out_gain_step, v, kOutSteps); }

const char* codec_text(uint32_t c) {
  switch (c) {
    case 8: return "AAC";
    case 7: return "G726";
    case 5: return "G711U";
    case 6: return "G711A";
    default: return nullptr;
  }
}

}  // namespace

extern const CgiParamEntry g_audioParams[8] = {
    {"en", SetAudioEn, 0x20000001, 0},
    {"codec", SetAudioComp, 0x20000002, 0},
    {"sr", SetAudioSR, 0x20000004, 0},
    {"in_gain", SetAudioInGain, 0x20000010, 0},
    {"in_mute", SetAudioInMute, 0x20000010, 0},
    {"out_gain", SetAudioOutGain, 0x20000020, 0},
    {"out_mute", SetAudioOutMute, 0x20000010, 0},
    {"twoway_en", SetAudioTwowayEn, 0x20000040, 0},
};

int SetCGIAudio(char** params, int) {
  g_audioSetFlag = true;
  if (webVideo_Locked()) {
    g_audioResult = 503;
    return -1;
  }
  g_audioResult = 200;
  int applied = 0;
  // The text before "=" must equal a key in full length, and unknown keys are skipped. The first
  // refused value ends the request, while values set by earlier parameters stay in g_currset.
  for (int i = 0; params && params[i]; ++i) {
    const char* param = params[i];
    const char* eq = std::strchr(param, '=');
    const size_t len = eq ? static_cast<size_t>(eq - param) : std::strlen(param);
    for (const CgiParamEntry& row : g_audioParams) {
      const size_t n = std::strlen(row.key);
      if (len != n || std::strncmp(param, row.key, n) != 0) continue;
      if (row.setter(eq ? eq + 1 : param + len) == -1) return -1;
      // The masks of the applied keys are ORed into the return value. They stay below the sign
      // bit, so a success can't be mistaken for -1.
      applied |= static_cast<int>(row.apply_mask);
      break;
    }
  }
  AudioSetting& a = audio();
  // Muting forces step 0 but keeps in_gain, so unmuting can find the step again: a gain of 5.25
  // goes from step 6 to 0 and back to 6.
  if (a.in_mute == 1) {
    a.in_gain_step = 0;
  } else {
    const int i = step_of(a.in_gain, kInSteps);
    if (i == 0) return applied;  // a gain none of the steps: both indexes stay
    a.in_gain_step = i;
  }
  if (a.out_mute == 1) {
    a.out_gain_step = 0;
  } else if (const int o = step_of(a.out_gain, kOutSteps); o != 0) {
    a.out_gain_step = o;
  }
  return applied;
}

int SendCGIAudio(int fd) {
  AudioSetting& a = audio();
  // Mute belongs with step 0. The pair can disagree when a SET stops early: "in_mute=1" followed
  // by a refused "sr" returns before the steps are aligned. The GET then drops the mute and zeroes
  // the gain in g_currset itself, so the reply shows the corrected values.
  if (a.in_mute && a.in_gain_step != 0) {
    CAM_ERR("WEB", "webCGIaudio", "No Matching\n");
    a.in_gain = 0.0f;
    a.in_mute = 0;
  }
  if (a.out_mute && a.out_gain_step != 0) {
    CAM_ERR("WEB", "webCGIaudio", "No Matching\n");
    a.out_gain = 0.0f;
    a.out_mute = 0;
  }
  CgiReply r;
  cgi_ReplyInit(&r, "Audio");
  cgi_ReplyAdd(&r, "res=%d", g_audioSetFlag ? g_audioResult : 200);
  cgi_ReplyAdd(&r, "&en=%u", a.en);
  // A code without a name leaves the key out of the reply, as does an unknown sample-rate code
  // below.
  if (const char* c = codec_text(a.codec)) cgi_ReplyAdd(&r, "&codec=%s", c);
  if (a.sr == 0)
    cgi_ReplyAdd(&r, "&sr=8000");
  else if (a.sr == 8)
    cgi_ReplyAdd(&r, "&sr=48000");
  cgi_ReplyAdd(&r, "&in_gain=%.2f&out_gain=%.1f", static_cast<double>(a.in_gain), static_cast<double>(a.out_gain));
  cgi_ReplyAdd(&r, "&in_mute=%u&out_mute=%u&twoway_en=%u&total_snd_ch=1", a.in_mute, a.out_mute, a.twoway_en);
  g_audioResult = 200;
  return cgi_ReplySend(fd, &r);
}
