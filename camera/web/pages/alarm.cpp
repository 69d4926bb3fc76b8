// Alarm, AlarmOut and Trigger pages: the two alarm inputs, the alarm output
// relay and the manual trigger in AlarmSetting; Trigger can also fire the
// manual trigger.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "camlog.h"
#include "pages/events.h"
#include "pages/pages.h"
#include "web.h"

// Moves the alarm inputs, the alarm output and the manual trigger between CGI parameters and
// g_currset.alarm. Each Set function resets its work globals, lets the table's setters fill them
// and only then copies them to the setting, so a refused request leaves the setting as it was. The
// Send functions print the setting; those for Alarm and Trigger also report the outcome kept from
// the last SET and then reset it. These globals have no lock of their own, so the handlers must
// not run at the same time.
#define ALARM_ERR(fmt, ...) CAM_ERR("WEB", "webCGIalarm", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr const char* kInputTypes[] = {"NO", "NC"};
constexpr int32_t kNotGiven = -1;
// Types 0 and 1 are indexes into kInputTypes, so 2 is the first value free to mean that no type
// came.
constexpr int32_t kTypeNotGiven = 2;

// ---- Alarm --------------------------------------------------------------------------
struct InputWork {
  int32_t enable, type, time;
};
InputWork g_in[2];
// 1 after a stored SET, -1 after a refused one, 0 once reported; SendCGIAlarm prints 400 only for
// the refused case.
int g_alarmResult = 0;

template <int N>
int setInEnable(const char* v) {
  g_in[N].enable = std::atoi(v);
  return 0;
}
template <int N>
int setInType(const char* v) {
  // Compares only the length of the table text and minds case: "NC2" counts as NC, while "nc" is
  // refused. The output type below ignores case but needs the whole word.
  for (int t = 0; t < 2; ++t)
    if (std::strncmp(v, kInputTypes[t], std::strlen(kInputTypes[t])) == 0) {
      g_in[N].type = t;
      return 0;
    }
  g_alarmResult = -1;
  return -1;
}
template <int N>
int setInTime(const char* v) {
  const int t = std::atoi(v);
  // atoi gives 0 for text without a number, so such a value fails the lower bound. The failure
  // must go into g_alarmResult because walk_prefix ignores what setters return.
  if (t < 1 || t > 180) {
    g_alarmResult = -1;
    return -1;
  }
  g_in[N].time = t;
  return 0;
}

// ---- AlarmOut -------------------------------------------------------------------------
int32_t g_outEnable = kNotGiven, g_outType = kNotGiven;

int setAlarmOutEnable(const char* v) {
  if (!v) {
    ALARM_ERR("ASSERT in %s\n", "setAlarmOutEnable");
    return -1;
  }
  g_outEnable = std::atoi(v) != 0 ? 1 : 0;
  return 0;
}
int setAlarmOutType(const char* v) {
  if (!v) {
    ALARM_ERR("ASSERT in %s\n", "setAlarmOutType");
    return -1;
  }
  if (strcasecmp(v, "NO") == 0)
    g_outType = 0;
  else if (strcasecmp(v, "NC") == 0)
    g_outType = 1;
  return 0;  // any other text leaves the type as it is
}

// ---- Trigger ------------------------------------------------------------------------------
int g_makeTrigger = 0;
int g_triggerResult = 0;
int32_t g_trigEnable = kNotGiven, g_trigTime = kNotGiven, g_trigMap = kNotGiven;

int setMakeTrigger(const char* v) {
  // Any value but 1 is a refusal, not a request to do nothing: make_trigger=0 makes the whole SET
  // fail.
  g_makeTrigger = std::atoi(v) == 1 ? 1 : -1;
  return 0;
}
int setTrigEnable(const char* v) {
  g_trigEnable = std::atoi(v) != 0 ? 1 : 0;
  return 0;
}
int setTrigTime(const char* v) {
  const int t = std::atoi(v);
  if (t < 1 || t > 180) {
    g_triggerResult = -1;
    return -1;
  }
  g_trigTime = t;
  return 0;
}
int setOtherTrigger(const char*) { return 0; }  // the camera has one trigger

// Every row whose key is a prefix of a parameter is called.
void walk_prefix(const CgiParamEntry* rows, int count, char** params) {
  // A failing setter does not end the walk, and when a key is repeated the last accepted value
  // stays.
  for (int i = 0; params && params[i]; ++i)
    for (int k = 0; k < count; ++k)
      if (std::strncmp(params[i], rows[k].key, std::strlen(rows[k].key)) == 0)
        rows[k].setter(events_PrefixValue(params[i], rows[k].key));
}

// A stored type outside 0 and 1 prints as empty text instead of indexing past the table.
const char* type_text(uint32_t t) { return t < 2 ? kInputTypes[t] : ""; }

}  // namespace

// A const object at namespace scope is private to its file unless declared extern, so the word is
// needed for other files to link to the table.
extern const CgiParamEntry g_alarmParams[6] = {
    {"alarm_in_1_enable", setInEnable<0>, 0, 0}, {"alarm_in_2_enable", setInEnable<1>, 0, 0},
    {"alarm_in_1_type", setInType<0>, 0, 0},     {"alarm_in_2_type", setInType<1>, 0, 0},
    {"alarm_in_1_time", setInTime<0>, 0, 0},     {"alarm_in_2_time", setInTime<1>, 0, 0},
};
extern const CgiParamEntry g_alarmOutParams[2] = {
    {"alarm_out_enable", setAlarmOutEnable, 0, 0},
    {"alarm_out_type", setAlarmOutType, 0, 0},
};
extern const CgiParamEntry g_triggerParams[9] = {
    {"make_trigger", setMakeTrigger, 0, 0},   {"trigger1_enable", setTrigEnable, 0, 0},
    {"trigger1_time", setTrigTime, 0, 0},     {"trigger2_enable", setOtherTrigger, 0, 0},
    {"trigger2_time", setOtherTrigger, 0, 0}, {"trigger3_enable", setOtherTrigger, 0, 0},
    {"trigger3_time", setOtherTrigger, 0, 0}, {"trigger4_enable", setOtherTrigger, 0, 0},
    {"trigger4_time", setOtherTrigger, 0, 0},
};

int SetCGIAlarm(char** params, int) {
  for (InputWork& w : g_in) w = {kNotGiven, kTypeNotGiven, kNotGiven};
  g_alarmResult = 0;
  walk_prefix(g_alarmParams, 6, params);
  // Checked after the whole walk, so one bad value refuses both inputs: alarm_in_1_time=10 with
  // alarm_in_2_time=200 stores neither.
  if (g_alarmResult == -1) return -1;
  AlarmSetting& a = g_currset.alarm;
  uint32_t* enable[2] = {&a.alarm_in_1_enable, &a.alarm_in_2_enable};
  uint32_t* type[2] = {&a.alarm_in_1_type, &a.alarm_in_2_type};
  uint32_t* time[2] = {&a.alarm_in_1_time, &a.alarm_in_2_time};
  for (int n = 0; n < 2; ++n) {
    if (g_in[n].enable != kNotGiven) *enable[n] = static_cast<uint32_t>(g_in[n].enable);
    if (g_in[n].type != kTypeNotGiven) *type[n] = static_cast<uint32_t>(g_in[n].type);
    if (g_in[n].time != kNotGiven) *time[n] = static_cast<uint32_t>(g_in[n].time);
  }
  g_alarmResult = 1;
  return 1;
}

int SendCGIAlarm(int fd) {
  const AlarmSetting& a = g_currset.alarm;
  CgiReply r;
  cgi_ReplyInit(&r, "Alarm");
  cgi_ReplyAdd(&r, "res=%d&", g_alarmResult == 0 || g_alarmResult == 1 ? 200 : 400);
  cgi_ReplyAdd(&r, "alarm_in_1_enable=%d", static_cast<int>(a.alarm_in_1_enable));
  cgi_ReplyAdd(&r, "&alarm_in_1_type=%s", type_text(a.alarm_in_1_type));
  cgi_ReplyAdd(&r, "&alarm_in_1_time=%d", static_cast<int>(a.alarm_in_1_time));
  cgi_ReplyAdd(&r, "&alarm_in_2_enable=%d", static_cast<int>(a.alarm_in_2_enable));
  cgi_ReplyAdd(&r, "&alarm_in_2_type=%s", type_text(a.alarm_in_2_type));
  cgi_ReplyAdd(&r, "&alarm_in_2_time=%d", static_cast<int>(a.alarm_in_2_time));
  g_alarmResult = 0;
  return cgi_ReplySend(fd, &r);
}

int SetCGIAlarmOut(char** params, int) {
  g_outEnable = kNotGiven;
  g_outType = kNotGiven;
  const CgiParamTable table{"AlarmOut", g_alarmOutParams, 2};
  if (cgi_WalkExact(table, params) < 0) return -1;
  AlarmSetting& a = g_currset.alarm;
  if (g_outEnable != kNotGiven) a.alarm_out_enable = static_cast<int16_t>(g_outEnable);
  if (g_outType != kNotGiven) a.alarm_out_type = static_cast<int16_t>(g_outType);
  return 1;
}

int SendCGIAlarmOut(int fd) {
  const AlarmSetting& a = g_currset.alarm;
  CgiReply r;
  cgi_ReplyInit(&r, "AlarmOut");
  cgi_ReplyAdd(&r, "res=%d&", 200);
  cgi_ReplyAdd(&r, "alarm_out_enable=%d", a.alarm_out_enable != 0);
  cgi_ReplyAdd(&r, "&alarm_out_type=%s", a.alarm_out_type != 0 ? "NC" : "NO");
  return cgi_ReplySend(fd, &r);
}

int SetCGITrigger(char** params, int) {
  g_trigTime = kNotGiven;
  g_trigMap = kNotGiven;
  g_trigEnable = kNotGiven;
  g_makeTrigger = 0;
  g_triggerResult = 0;
  walk_prefix(g_triggerParams, 9, params);
  // Firing the trigger returns before the store, so settings sent in the same request are not
  // kept. g_makeTrigger stays set for the next SendCGITrigger to report.
  if (g_makeTrigger == 1) return 1;
  if (g_makeTrigger == -1) return -1;
  if (g_triggerResult < 0) {
    g_triggerResult = -2;
    return -2;
  }
  AlarmSetting& a = g_currset.alarm;
  if (g_trigTime == kNotGiven) g_trigTime = static_cast<int32_t>(a.trigger1_time);
  if (g_trigMap == kNotGiven) g_trigMap = static_cast<int32_t>(a.trigger1_evtmap);
  // A missing time keeps the stored one, but a missing enable is stored as 0: a request with only
  // trigger1_time=30 also switches the trigger off.
  a.trigger1_enable = g_trigEnable == kNotGiven ? 0u : static_cast<uint32_t>(g_trigEnable);
  a.trigger1_evtmap = static_cast<uint32_t>(g_trigMap);
  a.trigger1_time = static_cast<uint32_t>(g_trigTime);
  return 2;
}

int SendCGITrigger(int fd) {
  const AlarmSetting& a = g_currset.alarm;
  CgiReply r;
  cgi_ReplyInit(&r, "Trigger");
  if (g_makeTrigger == 0) {
    cgi_ReplyAdd(&r, "res=%d", g_triggerResult == 0 ? 200 : 400);
    cgi_ReplyAdd(&r, "&trigger_count=%d", 1);
    cgi_ReplyAdd(&r, "&trigger%d_enable=%d&trigger%d_time=%d", 1, static_cast<int>(a.trigger1_enable), 1,
                 static_cast<int>(a.trigger1_time));
  } else {
    // A refused request answers 400; an accepted one answers 412 when the trigger is disabled in
    // the setting and 200 otherwise.
    const int res = g_makeTrigger == -1 ? 400 : a.trigger1_enable != 0 ? 200 : 412;
    cgi_ReplyAdd(&r, "res=%d", res);
    cgi_ReplyAdd(&r, "&make_trigger=%d", g_makeTrigger);
  }
  // Reset once printed, so the next GET without a new SET shows the settings with 200 again.
  g_makeTrigger = 0;
  g_triggerResult = 0;
  g_trigEnable = g_trigTime = g_trigMap = kNotGiven;
  return cgi_ReplySend(fd, &r);
}
