// Platform calls behind the camera's administration pages: the DDNS client's
// record, the web server record, the loaded network configuration, the time
// settings and clock, the restart scripts, and the model table with the
// factory's import and page-configuration writers.
//
// Host rules: nothing here re-addresses, re-clocks or restarts the machine.
// The DDNS registration, set_localtime and the factory writers only record
// what they were asked (the command log, "<root>/var/log/factory_calls.log");
// run_script runs "/etc/init.d/<name>" through the argument-vector runner.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "global_setting.h"
#include "kandor.h"

// ---- DDNS --------------------------------------------------------------------
// Stored whole in "/mnt/user/conf.d/ddns" (owner-only: it holds the account password).
constexpr const char* KANDOR_DDNS_FILE = "/mnt/user/conf.d/ddns";
struct DdnsRecord {
  uint32_t net_ddns;
  char ddns_server[64];
  char ddns_host[64];
  char ddns_user[64];
  char ddns_pwd[64];  // SECRET
  uint8_t client_state[128];
  uint32_t ddns_interval;
  uint32_t ddns_local;
};
static_assert(sizeof(DdnsRecord) == 396);
static_assert(offsetof(DdnsRecord, ddns_pwd) == 196 && offsetof(DdnsRecord, ddns_interval) == 388);
// Fills the stored record (defaults: off, interval 3600, texts empty). 0.
int commLib_DDNSGetParam(DdnsRecord* record);
// Stores the record (the network settings travel with it for the client). 0 / -1.
int commLib_DDNSSetParam(DdnsRecord record, NetworkSetting network);
// Registration for the stored record: recorded in the command log
// ("ddns-update <enable>"), never sent anywhere from a host. 0.
int commLib_DDNSExecute(uint32_t enable);

// ---- web server record ---------------------------------------------------------
constexpr const char* KANDOR_WEBCONNECT_FILE = "/mnt/user/conf.d/webconnectinfo";
struct WebServerRecord {
  uint32_t marker;  // 1 before a write
  uint32_t http_port;
  uint32_t https_port;
  uint32_t https_mode;  // 0..2
};
static_assert(sizeof(WebServerRecord) == 16);
// op 0 reads (a missing file reads as {0, 80, 443, 0}), op 1 writes. 0 / -1.
int commLib_WebServerInfo(const char* path, int op, WebServerRecord* record);

// The network configuration in use (a NetworkSetting image): on a host the
// camera's own address (CAMERA_IP), mask 255.255.255.0, no gateway. The
// host's interfaces are never read or changed. 0.
int cmLib_LoadNetworkConfig(NetworkSetting* out);

// ---- time ------------------------------------------------------------------------
// Stored whole in "/mnt/user/conf.d/timeset"; set_time_handler also writes
// the display formats into KANDOR_TIMEFORMAT_FILE.
constexpr const char* KANDOR_TIME_FILE = "/mnt/user/conf.d/timeset";
struct TimeRecord {
  uint32_t tsyncmode;
  uint32_t ntp_interval;
  char ntp_server[128];
  uint32_t dst_enable;
  uint32_t tzone;
  uint32_t dst_user_enable;
  uint8_t dst_smonth, dst_sweek, dst_sdayofweek, dst_shour, dst_sminute;
  uint8_t unused_153[3];
  uint8_t dst_emonth, dst_eweek, dst_edayofweek, dst_ehour, dst_eminute;
  uint8_t unused_161[3];
  uint32_t dst_tm;
  uint8_t unused_168[8];
  uint32_t date_format;
  uint32_t time_format;
};
static_assert(sizeof(TimeRecord) == 184);
static_assert(offsetof(TimeRecord, dst_smonth) == 148 && offsetof(TimeRecord, dst_emonth) == 156);
static_assert(offsetof(TimeRecord, dst_tm) == 164 && offsetof(TimeRecord, date_format) == 176);
int get_time_handler(TimeRecord* record);  // defaults: mode 0, interval 60, formats 1 and 1
int set_time_handler(TimeRecord record);   // 0 / -1
// "YYYY-MM-DD" and "HH:MM:SS" into tm (a real calendar date, 24-hour time).
// 0, or -1 when either text is not of that form.
int GetTmToDateTimeStr(const char* date, const char* time, struct tm* tm);
// Sets the clock; on a host only records "/bin/date -s 'YYYY-MM-DD HH:MM:SS'"
// in the command log. 0 / -1 for a time that cannot be printed.
int set_localtime(struct tm tm);

// ---- scripts -----------------------------------------------------------------------
// Runs "/etc/init.d/<name> <arg>" (no shell) with its output on out_fd (-1:
// none). name must be a plain file name. Its exit status (0 = success), -1.
int run_script(const char* name, const char* arg, int out_fd, int flags);

// ---- model table and factory ---------------------------------------------------------
constexpr int MODEL_PARAM_MAX = 85;
// Fills table (at most max rows) from "/etc/model_table.conf", lines
// "model|buyer|resolution|type|desc|erp|b_model|tvmode|offered", or with the
// built-in sample rows when the file is missing. Returns the row count,
// which GetModelNum reports from then on.
int LoadModelParamTable(ModelParam* table, int max);
int GetModelNum();
// The factory's writers: each records its name (and the model or buyer it
// got) as one line of "<root>/var/log/factory_calls.log". 0.
constexpr const char* KANDOR_FACTORY_LOG = "/var/log/factory_calls.log";
int SetProperty(int row, ModelParam* model);
int commLib_MdlImport(ModelParam* model, char* b_model);
int SetLogoImage(char* buyer, ModelParam* model);
int SetActiveX(char* buyer);
int SetModelImagePHP(ModelParam* model);
int SetModelAEnAWBPHP(ModelParam* model);
int SetModelDayNightPHP(ModelParam* model);
int SetModelBLCnWDRPHP(ModelParam* model);
int SetModelSpecialPHP(ModelParam* model);
int SetModelPrivacyMaskPHP(ModelParam* model);
int SetModelDomeConfigPHP(ModelParam* model);
