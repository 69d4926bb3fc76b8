// RECORD, FORMAT and PLAYBACK pages: the record settings and the storage
// target, the target test and the storage facts through libmediavault's
// STRG_Check and STRG_GetInfo, the format request, and the playback page's
// camera facts. RECORD and FORMAT answer their SET themselves.
//
// A RECORD or FORMAT SET refuses with 400 a text over its field, a login or
// password with "," or a control character, and an address or path that
// STRG_Check would not mount, so the recorder never gets stored text it
// cannot take. The CIFS password prints masked.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "camlog.h"
#include "kandor.h"
#include "mediavault.h"
#include "pages/admin_util.h"
#include "pages/pages.h"
#include "web.h"

// Turns request parameters into the record and storage settings, and prints those settings back
// with the state of the storage. Both SET functions start from a local Target filled with the
// stored values, let scan_target lay the request over it, and copy it back with store_target once
// nothing was refused, so a 400 leaves g_currset as it was. They return 0 when nothing was stored,
// 1 after storing and, for RECORD, 2 after a storage removal. The SEND functions store nothing;
// what a format or removal request leaves in the storage state is what the FORMAT page reads
// later.
#define MV_ERR(fmt, ...) CAM_ERR("MediaVault", "webCGIsd", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// A private copy of the target fields, so a request can be refused halfway or tested without
// touching g_currset. store_target copies by the sizes of the RecordSetting fields, so these
// arrays must not be shorter than those. The members leave no padding (4+128+256+4+16+16 = 424
// bytes), which the memcmp in SetCGIRecord relies on.
struct Target {
  uint32_t type;
  char address[128];
  char path[256];
  uint32_t size;
  char id[16];
  char passwd[16];
};

// The struct starts zeroed and each text copy stops one byte short of its array, so every text
// ends in a zero even when the stored field is full.
Target stored_target() {
  const RecordSetting& s = g_currset.record;
  Target t{};
  t.type = s.record_device_type;
  std::memcpy(t.address, s.record_address, sizeof(t.address) - 1);
  std::memcpy(t.path, s.record_path, sizeof(t.path) - 1);
  t.size = s.record_size;
  std::memcpy(t.id, s.record_id, sizeof(t.id) - 1);
  std::memcpy(t.passwd, s.record_passwd, sizeof(t.passwd) - 1);
  return t;
}

// The mount texts STRG_Check takes: host names and addresses, share or export paths.
bool mount_text_ok(const char* s, bool path) {
  // An empty text passes. The cast matters because isalnum is undefined for negative char values.
  // "nas-1.local" passes in both modes, "/cam$/front door" only as a path, and a colon in neither,
  // so an address cannot carry a port.
  for (const char* p = s; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_' || (path && (c == '/' || c == '$' || c == ' '))))
      return false;
  }
  // Two dots in a row are refused anywhere, even inside a name such as "a..b", which keeps parent
  // directory steps out of paths.
  return !std::strstr(s, "..");
}
bool credential_ok(const char* s) { return !std::strchr(s, ',') && !admin::has_control(s); }

// Applies one scanned parameter to t; false when its value is refused.
bool scan_target(const char* param, Target* t) {
  // Names not known here return true, so callers can hand over any parameter they did not take. A
  // text may already be copied into t when its check fails, so on false the caller must drop t, as
  // both SET functions do.
  const char* v;
  if ((v = admin::prefix_value(param, "record_device_type"))) {
    // Text without digits gives 0, and "-1" wraps to 4294967295, which the save path of
    // SetCGIRecord refuses as a type of 3 or more.
    t->type = static_cast<uint32_t>(std::atoi(v));
  } else if ((v = admin::prefix_value(param, "record_address"))) {
    if (!admin::set_text(t->address, v) || !mount_text_ok(v, false)) return false;
  } else if ((v = admin::prefix_value(param, "record_path"))) {
    if (!admin::set_text(t->path, v) || !mount_text_ok(v, true)) return false;
  } else if ((v = admin::prefix_value(param, "record_size"))) {
    t->size = static_cast<uint32_t>(std::atoi(v));
  } else if ((v = admin::prefix_value(param, "record_id"))) {
    if (!admin::set_text(t->id, v) || !credential_ok(v)) return false;
  } else if ((v = admin::prefix_value(param, "record_passwd"))) {
    // A password sent back as the page printed it is no new password: t keeps the stored one, and
    // the text checks are skipped.
    if (cgi_SecretKept(v)) return true;
    if (!admin::set_text(t->passwd, v) || !credential_ok(v)) return false;
  }
  return true;
}

// The device type lives in two places, the record settings and the storage state, and both must
// change together.
void store_target(const Target& t) {
  RecordSetting& s = g_currset.record;
  s.record_device_type = t.type;
  s.storage.device_type = t.type;
  std::memcpy(s.record_address, t.address, sizeof(s.record_address));
  std::memcpy(s.record_path, t.path, sizeof(s.record_path));
  s.record_size = t.size;
  std::memcpy(s.record_id, t.id, sizeof(s.record_id));
  std::memcpy(s.record_passwd, t.passwd, sizeof(s.record_passwd));
}

// Without extra the body is just the result; reply(fd, "FORMAT", 200, "format", 1) adds
// "res=200&format=1".
void reply(int fd, const char* page, int res, const char* extra = nullptr, int value = 0) {
  CgiReply r;
  cgi_ReplyInit(&r, page);
  cgi_ReplyAdd(&r, "res=%d", res);
  if (extra) cgi_ReplyAdd(&r, "&%s=%d", extra, value);
  cgi_ReplySend(fd, &r);
}

// Takes KiB and changes unit at 1048576, which is 1 GiB: 524288 prints "512.00MB" and 1572864
// prints "1.50GB". The largest 64-bit input still fits the 32-byte buffer.
std::string size_text(uint64_t kib) {
  char text[32];
  if (kib < 1048576)
    std::snprintf(text, sizeof(text), "%0.2fMB", static_cast<double>(kib) / 1024.0);
  else
    std::snprintf(text, sizeof(text), "%0.2fGB", static_cast<double>(kib) / 1048576.0);
  return text;
}

}  // namespace

int SetCGIRecord(char** params, int fd) {
  RecordSetting& s = g_currset.record;
  // Target fields missing from the request keep their stored values, while the five numbers below
  // start at 0: a SET without record_enable turns recording off.
  Target t = stored_target();
  const Target before = t;
  long enable = 0, overwrite = 0, pre = 0, post = 0, remove = 0;
  for (int i = 0; params && params[i]; ++i) {
    const char* p = params[i];
    const char* v;
    if ((v = admin::prefix_value(p, "method"))) {
      // The test runs as soon as this parameter is met, on t as the parameters before it left it.
      // Methods that do not begin with "check" are skipped.
      if (std::strncmp(v, "check", 5) != 0) continue;
      // The test blocks on the mount: the setting lock is released meanwhile.
      g_websetLock.unlock();
      // Works on the local t, so setting changes made by others while the lock is free cannot
      // alter the values under test. The caller holds the lock on entry and gets it back locked.
      const int ok = STRG_Check(static_cast<int>(t.type), t.address, t.path, t.size, t.id, t.passwd);
      g_websetLock.lock();
      reply(fd, "RECORD", ok == 1 ? 200 : 503);
      return 0;
    }
    if ((v = admin::prefix_value(p, "record_device_remove")))
      remove = std::atoi(v);
    else if ((v = admin::prefix_value(p, "record_enable")))
      enable = std::atoi(v);
    else if ((v = admin::prefix_value(p, "record_overwrite")))
      overwrite = std::atoi(v);
    else if ((v = admin::prefix_value(p, "record_pre_time")))
      pre = std::atoi(v);
    else if ((v = admin::prefix_value(p, "record_post_time")))
      post = std::atoi(v);
    else if (!scan_target(p, &t)) {
      reply(fd, "RECORD", 400);
      return 0;
    }
  }
  // Removal comes before the type check and stores none of the posted settings; of t, just the
  // type is used, to mark an SD card as removed. The sync calls flush written data before the
  // state says that the storage is gone.
  if (remove != 0) {
    for (int i = 0; i < 3; ++i) sync();
    s.storage_state = 0;
    s.storage.status = 7;
    s.record_enable = 0;
    if (t.type == 0) s.storage.sd_removed = 1;
    reply(fd, "RECORD", 200);
    return 2;
  }
  // Just the value 1 switches a flag on. The times are clamped, not refused: a post time of 90
  // becomes 60 and -5 becomes 0.
  const uint8_t en = enable == 1 ? 1 : 0;
  const uint32_t ow = overwrite == 1 ? 1 : 0;
  const uint32_t pre_t = static_cast<uint32_t>(pre < 0 ? 0 : pre > 2 ? 2 : pre);
  const uint32_t post_t = static_cast<uint32_t>(post < 0 ? 0 : post > 60 ? 60 : post);
  // Types run from 0 to 2: 0 is the SD card, 1 CIFS and 2 NFS, the same order as the arrays in
  // SendCGIRecord.
  if (t.type >= 3) {
    reply(fd, "RECORD", 400);
    return 0;
  }
  // With the SD card in state 3 and nothing changed, the request is answered but returns 0 instead
  // of 1. A network target is stored again and returns 1 even when it is the same.
  if (s.storage_state == 3 && t.type == 0 && en == s.record_enable && ow == s.record_overwrite &&
      pre_t == s.record_pre_time && post_t == s.record_post_time && std::memcmp(&t, &before, sizeof(t)) == 0) {
    reply(fd, "RECORD", 200);
    return 0;
  }
  s.record_enable = en;
  s.record_overwrite = ow;
  s.record_pre_time = pre_t;
  s.record_post_time = post_t;
  store_target(t);
  reply(fd, "RECORD", 200);
  return 1;
}

int SendCGIRecord(int fd) {
  // Static, so the copy outlives the call; that is why it is wiped before the reply goes out.
  static RecordSetting rs;
  std::memcpy(&rs, &g_currset.record, sizeof(rs));
  static StorageInfo info;
  STRG_GetInfo(&info, 1, &rs);
  const uint32_t type = rs.record_device_type;
  // The type indexes the three-element arrays below, so it must be bounded first.
  if (type > 2) {
    MV_ERR("invalid device type \n");
    return 0;
  }
  // One slot for each target type: SD card, CIFS, NFS. Slots of targets not in use mostly stay 0.
  int status[3] = {0, 0, 0}, format[3] = {0, 0, 0}, remove[3] = {0, 0, 0};
  uint64_t total = info.total_kib;
  if (type == 0 && rs.record_address[0] == '\0') format[1] = 1;
  if (type == 0 && access(host_path("/dev/mmcblk0").c_str(), F_OK) != 0) {
    std::fprintf(stderr, "(%s #)  %s access  Failed !!  \n\n", "SendCGIRecord", "/dev/mmcblk0");
    total = 0;
  }
  const bool network = info.device_type == 1 || info.device_type == 2;
  // Maps the storage status to what the page shows for the chosen target. Status 6 shows as 3: an
  // NFS target in status 6 gives status_nfs=3, format_nfs=1 and remove_nfs=1.
  switch (info.status) {
    case 1:
      status[type] = 1;
      format[type] = 1;
      break;
    case 2: status[type] = 2; break;
    case 3:
    case 6:
      status[type] = 3;
      format[type] = 1;
      remove[type] = 1;
      break;
    case 4:
      status[type] = 4;
      if (network) format[type] = 1;
      break;
    case 5:
      status[type] = 5;
      status[0] = 5;
      break;
    case 7: status[type] = 0; break;
    default:
      // A status not listed above counts as 1 for a network target, with format offered, and as 0
      // for the card.
      if (network) {
        status[type] = 1;
        format[type] = 1;
      } else {
        status[type] = 0;
        total = 0;
      }
  }
  // These zero texts stay unless the status is 3 or 6; sizes and percentages are printed from info
  // just in those two states.
  std::string total_t = "0.00MB", used_t = "0.00MB", avail_t = "0.00MB", percent_t = "0.00%", bad_t = "0.00%";
  if (info.status == 3 || info.status == 6) {
    char pct[32];
    total_t = size_text(total);
    used_t = size_text(info.used_kib);
    avail_t = size_text(info.free_kib);
    std::snprintf(pct, sizeof(pct), "%0.2f%%", static_cast<double>(info.used_percent));
    percent_t = pct;
    std::snprintf(pct, sizeof(pct), "%0.2f%%", static_cast<double>(info.bad_percent));
    bad_t = pct;
  }
  int size = static_cast<int>(rs.record_size);
  // In status 3 a network target reports its measured size in whole GiB instead of the stored one,
  // and at least 1: 524288000 KiB gives 500, 524288 KiB gives 1.
  if (info.status == 3 && network) {
    const uint64_t gib = total / 1048576;
    size = gib < 1 ? 1 : static_cast<int>(gib);
  }
  CgiReply r;
  cgi_ReplyInit(&r, "RECORD");
  cgi_ReplyAdd(&r, "res=%d", 200);
  cgi_ReplyAdd(&r, "&record_enable=%d", rs.record_enable);
  cgi_ReplyAdd(&r, "&record_overwrite=%d", static_cast<int>(rs.record_overwrite));
  cgi_ReplyAdd(&r, "&record_continuous=%d", -1);
  cgi_ReplyAdd(&r, "&record_stream=%d", 1);
  cgi_ReplyAdd(&r, "&record_pre_time=%d", static_cast<int>(rs.record_pre_time));
  cgi_ReplyAdd(&r, "&record_post_time=%d", static_cast<int>(rs.record_post_time));
  cgi_ReplyAdd(&r, "&record_audio=%d", -1);
  cgi_ReplyAdd(&r, "&record_device_type=%d", static_cast<int>(type));
  cgi_ReplyAdd(&r, "&record_address=%.*s", ADMIN_TEXT(rs.record_address));
  cgi_ReplyAdd(&r, "&record_path=%.*s", ADMIN_TEXT(rs.record_path));
  cgi_ReplyAdd(&r, "&record_size=%d", size);
  cgi_ReplyAdd(&r, "&record_id=%.*s", ADMIN_TEXT(rs.record_id));
  // cgi_SecretShown gets a plain C string, so the copy is terminated first; the stored setting is
  // not changed.
  rs.record_passwd[sizeof(rs.record_passwd) - 1] = '\0';
  cgi_ReplyAdd(&r, "&record_passwd=%s", cgi_SecretShown(rs.record_passwd));
  cgi_ReplyAdd(&r, "&record_device_status=%d", status[0]);
  cgi_ReplyAdd(&r, "&record_device_status_cifs=%d", status[1]);
  cgi_ReplyAdd(&r, "&record_device_status_nfs=%d", status[2]);
  cgi_ReplyAdd(&r, "&record_device_format=%d", format[0]);
  cgi_ReplyAdd(&r, "&record_device_format_cifs=%d", format[1]);
  cgi_ReplyAdd(&r, "&record_device_format_nfs=%d", format[2]);
  cgi_ReplyAdd(&r, "&record_device_remove=%d", remove[0]);
  cgi_ReplyAdd(&r, "&record_device_remove_cifs=%d", remove[1]);
  cgi_ReplyAdd(&r, "&record_device_remove_nfs=%d", remove[2]);
  cgi_ReplyAdd(&r, "&record_device_total=%s", total_t.c_str());
  cgi_ReplyAdd(&r, "&record_device_used=%s", used_t.c_str());
  cgi_ReplyAdd(&r, "&record_device_available=%s", avail_t.c_str());
  cgi_ReplyAdd(&r, "&record_device_percent=%s", percent_t.c_str());
  cgi_ReplyAdd(&r, "&record_device_bad_percent=%s", bad_t.c_str());
  // Must stay after the last read of rs, since it clears the password together with the rest.
  std::memset(&rs, 0, sizeof(rs));
  return cgi_ReplySend(fd, &r);
}

int SetCGIFormat(char** params, int fd) {
  Target t = stored_target();
  // A request that does not name "format" counts as a format request.
  long format = 1;
  for (int i = 0; params && params[i]; ++i) {
    const char* v = admin::prefix_value(params[i], "format");
    if (v) {
      format = std::atoi(v);
    } else if (!scan_target(params[i], &t)) {
      reply(fd, "FORMAT", 400, "format", 0);
      return 0;
    }
  }
  // Checked after the whole list was scanned, so a refused target text answers 400 even when
  // format is 0.
  if (format == 0) {
    reply(fd, "FORMAT", 500, "format", 0);
    return 0;
  }
  store_target(t);
  // Nothing is formatted here: the new target and these two states record the request. Status 2
  // makes SendCGIFormat answer format=1 until the status becomes 3.
  g_currset.record.storage_state = 5;
  g_currset.record.storage.status = 2;
  reply(fd, "FORMAT", 200, "format", static_cast<int>(format));
  return 1;
}

int SendCGIFormat(int fd) {
  reply(fd, "FORMAT", 200, "format", g_currset.record.storage.status == 3 ? 0 : 1);
  return 0;
}

int SendCGIPlayback(int fd) {
  static ModelParam model;
  GetModelParam(&model);
  const char* type = "";
  switch (mdlComm_GetSensorType(&model)) {
    case 1: type = "VEXA_A"; break;
    case 2: type = "VEXA_C"; break;
    case 3: type = "VEXA_B"; break;
    case 4: type = "VEXA_D"; break;
    default: MV_ERR("invalid sensor type \n");
  }
  // Called without a buffer, for its return value alone, which is the date format number; anything
  // outside 1 to 3 falls back to 1.
  int date_format = get_format_localtime(KANDOR_NOW, 0, nullptr, 0);
  if (date_format < 1 || date_format > 3) date_format = 1;
  CgiReply r;
  cgi_ReplyInit(&r, "PLAYBACK");
  cgi_ReplyAdd(&r, "res=%d", 200);
  cgi_ReplyAdd(&r, "&date_format=%d", date_format);
  cgi_ReplyAdd(&r, "&http_port=%d", static_cast<int>(g_currset.network.http_port));
  cgi_ReplyAdd(&r, "&model_type=%s", type);
  cgi_ReplyAdd(&r, "&video_channel=%d", 1);
  cgi_ReplyAdd(&r, "&audio_channel=%d", 0);
  return cgi_ReplySend(fd, &r);
}
