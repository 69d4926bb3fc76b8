// PTZ presets and home position. With a dome controller (PTZ word 1) the
// dome's bitmap says which presets exist and clears them; otherwise the
// daemon's own table does. Storing and recalling always go to the streamer
// as records 5 and 3. The home position is the dome's home function.
#include <cstdio>
#include <cstring>
#include <string>

#include "camlog.h"
#include "onvif_ptz.h"
#include "wsdevd.h"
#include "wsdevd_ids.h"

namespace {

// 30 bytes of 8 bits are exactly the 240 entries of PTZ_MAX_PRESETS. The bitmap loop indexes the
// table without a bounds check, so the two must change together.
constexpr int kBitmapSize = 30, kHomeSize = 4;
// Operation codes for the low 16 bits of the query parameter. A clear adds the preset number above
// them: preset 5 gives 3 + 5 * 65536 = 327683.
constexpr uint32_t kPresetList = 1, kPresetClear = 3, kHomeRead = 1, kHomeWrite = 2;

// Message of the dome's preset operations: 629 on the Orvel block, 630 on
// the FCB block, 0 on other modules.
uint32_t preset_message() {
  switch (mdlComm_GetSensorType(&g_onvif.model)) {
    case 2: return WSDEVD_DOME_PRESET;
    case 4: return WSDEVD_DOME_PRESET_FCB;
    default: return 0;
  }
}

// Bounded by the field size because a 12-character text has no terminator.
std::string field(const char* f) { return std::string(f, strnlen(f, PTZ_PRESET_TEXT)); }

// Zeroing first removes the tail of a longer old text, which field would otherwise read as part of
// the new one. Texts over 12 characters are cut.
void put_field(char* f, const std::string& v) {
  std::memset(f, 0, PTZ_PRESET_TEXT);
  std::memcpy(f, v.data(), v.size() < PTZ_PRESET_TEXT ? v.size() : PTZ_PRESET_TEXT);
}

// Under g_ptzConfigLock: the lowest-numbered undefined preset, or -1.
int lowest_free() {
  for (int i = 0; i < PTZ_MAX_PRESETS; ++i)
    if (!g_ptzConfig.preset[i].defined) return i + 1;
  CAM_ERR("ONVIF", "onvifPTZ", "out of preset\n");
  return -1;
}

// Under g_ptzConfigLock: command 5, then the entry is defined with its texts.
void store(int number, const std::string& token, const std::string& name) {
  ovAPI_PTZ_StorePreset(number);
  PtzPresetEntry& e = g_ptzConfig.preset[number - 1];
  e.defined = 1;
  put_field(e.token, token);
  put_field(e.name, name);
}

int no_profile(struct soap* soap, const char* reason) {
  return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:NoProfile", reason,
                        "The requested profile token ProfileToken does not exist.");
}
int no_token(struct soap* soap) {
  CAM_ERR("ONVIF", "onvifPTZ", "The requested preset token does not exist.\n");
  return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:NoToken", "The requested preset token does not exist.", "");
}
int too_many(struct soap* soap) {
  return gsAPI_SetFault(soap, "ter:Action", "ter:TooManyPresets", "Err Preset", "Maximum number of Presets reached.");
}

// The preset a GotoPreset or RemovePreset names, or -1 (after the fault).
int named_preset(struct soap* soap, const std::string* profile, const std::string* token) {
  if (!profile) {
    CAM_ERR("ONVIF", "onvifPTZ", "The requested profile token does not exist.\n");
    gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:NoProfile",
                   "The requested profile token ProfileToken does not exist.", "");
    return -1;
  }
  int number = -1;
  if (token) {
    std::lock_guard<std::mutex> lock(g_ptzConfigLock);
    number = ovAPI_PTZ_FindPreset(token->c_str());
  }
  if (number < 0) no_token(soap);
  return number;
}

// With no dome attached it fails at once instead of polling the box for 15 s. In the answer the
// handlers use byte 0 (must be 1), byte 1 (the preset number) and byte 3 (must not be 0 for a
// recall).
int read_home(uint8_t* home) {
  if (ovAPI_PTZ_DomeWord() == 0) return -1;
  return ovAPI_PtzBoxQuery(WSDEVD_DOME_HOME, kHomeRead, nullptr, 0, home, kHomeSize);
}

}  // namespace

// The modulo keeps the number to three characters, so the text is 10 characters and fits both the
// 13-byte buffer and a 12-byte field: 7 gives PRESET-007.
void ovAPI_PTZ_DefaultToken(int number, char* out) { std::snprintf(out, 13, "%s-%03d", "PRESET", number % 1000); }

// Gives each entry a distinct default token even while undefined, so that a preset stored later
// without a token already has one to return.
void ovAPI_PTZ_ResetPresets() {
  for (int i = 0; i < PTZ_MAX_PRESETS; ++i) {
    PtzPresetEntry& e = g_ptzConfig.preset[i];
    char text[13];
    ovAPI_PTZ_DefaultToken(i + 1, text);
    e.defined = 0;
    put_field(e.token, text);
    put_field(e.name, text);
  }
}

// 0 means the camera has no presets. Types 2 and 4 have them only through a dome controller, so
// without PTZ word 1 ovAPI_PTZ_RefreshPresets returns 0 and the preset list is empty.
int ovAPI_PTZ_GetMaxPresets() {
  const int type = mdlComm_GetSensorType(&g_onvif.model);
  if (type == 1 || type == 3) return PTZ_MAX_PRESETS;
  if ((type == 2 || type == 4) && ovAPI_PTZ_DomeWord() == 1) return PTZ_MAX_PRESETS;
  return 0;
}

// The box query runs without the table's lock; the bitmap is applied under it.
// Callers do not hold g_ptzConfigLock.
int ovAPI_PTZ_RefreshPresets() {
  if (ovAPI_PTZ_GetMaxPresets() == 0) return 0;
  if (ovAPI_PTZ_DomeWord() != 1) {
    std::lock_guard<std::mutex> lock(g_ptzConfigLock);
    int n = 0;
    for (const PtzPresetEntry& e : g_ptzConfig.preset) n += e.defined ? 1 : 0;
    return n;
  }
  const uint32_t id = preset_message();
  if (id == 0) return -1;
  uint8_t bitmap[kBitmapSize] = {};
  if (ovAPI_PtzBoxQuery(id, kPresetList, nullptr, 0, bitmap, sizeof(bitmap)) != 0) return -1;
  std::lock_guard<std::mutex> lock(g_ptzConfigLock);
  int n = 0;
  for (int i = 0; i < kBitmapSize; ++i)
    for (int k = 0; k < 8; ++k) {
      // Lowest bit first: bit 2 of byte 1 is index 10, so preset 11. Only the defined flag follows
      // the dome; token and name stay as the daemon last set them.
      const bool set = bitmap[i] & (1u << k);
      g_ptzConfig.preset[8 * i + k].defined = set ? 1 : 0;
      n += set ? 1 : 0;
    }
  return n;
}

// The whole token must equal an entry's (up to 12 characters): a prefix or
// an empty token names no preset.
int ovAPI_PTZ_FindPreset(const char* token) {
  // The length test keeps memcmp within the 12-byte field. The defined flag is not looked at, and
  // if two entries hold the same token the lower number wins.
  const size_t n = token ? std::strlen(token) : 0;
  if (n == 0 || n > PTZ_PRESET_TEXT) return -1;
  for (int i = 0; i < PTZ_MAX_PRESETS; ++i) {
    const char* f = g_ptzConfig.preset[i].token;
    if (strnlen(f, PTZ_PRESET_TEXT) == n && std::memcmp(f, token, n) == 0) return i + 1;
  }
  return -1;
}

// ---- handlers ------------------------------------------------------------------

int __tptz__GetPresets(struct soap* soap, _tptz__GetPresets* req, _tptz__GetPresetsResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  if (!req) return SOAP_NULL;
  if (!req->ProfileToken) return no_profile(soap, "Err Profile");
  // Must come before the lock below, since the refresh takes g_ptzConfigLock itself.
  if (ovAPI_PTZ_RefreshPresets() <= 0) return SOAP_OK;  // none, or the dome did not answer
  // The table may have changed since the refresh released the lock, so the loop tests each flag
  // again and does not rely on the returned count.
  std::lock_guard<std::mutex> lock(g_ptzConfigLock);
  for (int i = 0; i < PTZ_MAX_PRESETS; ++i) {
    const PtzPresetEntry& e = g_ptzConfig.preset[i];
    if (!e.defined) continue;
    // The camera keeps no preset positions: the answer gives none.
    auto* p = soap_new_tt__PTZPreset(soap);
    // Allocated in the soap context, which frees these objects in its own cleanup after the reply;
    // nothing here deletes them.
    p->Name = soap_new_std__string(soap);
    *p->Name = field(e.name);
    p->token = soap_new_std__string(soap);
    *p->token = field(e.token);
    rsp.Preset.push_back(p);
  }
  return SOAP_OK;
}

int __tptz__GotoPreset(struct soap* soap, _tptz__GotoPreset* req, _tptz__GotoPresetResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  if (!req) return SOAP_NULL;
  // The number is resolved from the daemon's table without asking the dome, so a recall does not
  // wait for box 237.
  const int number = named_preset(soap, req->ProfileToken, req->PresetToken);
  if (number < 0) return SOAP_FAULT;
  ovAPI_PTZ_GotoPreset(number);
  return SOAP_OK;
}

int __tptz__RemovePreset(struct soap* soap, _tptz__RemovePreset* req, _tptz__RemovePresetResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  if (!req) return SOAP_NULL;
  const int number = named_preset(soap, req->ProfileToken, req->PresetToken);
  if (number < 0) return SOAP_FAULT;
  if (ovAPI_PTZ_DomeWord() == 1) {
    // The dome clears it; the next refresh reads its bitmap.
    if (const uint32_t id = preset_message())
      ovAPI_PtzBoxQuery(id, kPresetClear + static_cast<uint32_t>(number) * 65536, nullptr, 0, nullptr, 0);
    return SOAP_OK;
  }
  // Without a dome the table is the only record of what exists, so the streamer's clear and the
  // entry change are made under one lock. named_preset has released it by now, so it can be taken
  // here.
  std::lock_guard<std::mutex> lock(g_ptzConfigLock);
  ovAPI_PTZ_ClearPreset(number);
  PtzPresetEntry& e = g_ptzConfig.preset[number - 1];
  char text[13];
  ovAPI_PTZ_DefaultToken(number, text);
  // The entry is free for lowest_free again. Its token returns to the default, so a client's own
  // token stops matching: a preset 4 stored as GATE is found only as PRESET-004 afterwards.
  e.defined = 0;
  put_field(e.token, text);
  put_field(e.name, "undefined");
  return SOAP_OK;
}

// Without a token the lowest free preset is used and its table token is returned. A token already
// in the table overwrites that preset, and an unknown one is given to the lowest free entry. With
// presets 1 and 2 defined, the new token GATE becomes preset 3.
int __tptz__SetPreset(struct soap* soap, _tptz__SetPreset* req, _tptz__SetPresetResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  if (!req) return SOAP_NULL;
  if (!req->ProfileToken) return no_profile(soap, "Err Profile");
  // The texts are checked before any entry changes; neither is stored cut.
  if (req->PresetName && req->PresetName->size() > PTZ_PRESET_TEXT)
    return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:InvalidPresetName", "Err Preset",
                          "The PresetName is either too long or contains invalid characters.");
  if (req->PresetToken && (req->PresetToken->empty() || req->PresetToken->size() > PTZ_PRESET_TEXT))
    return no_token(soap);
  if (!req->PresetToken && ovAPI_PTZ_RefreshPresets() < 0 && ovAPI_PTZ_DomeWord() == 1) {
    // No bitmap: which preset is free is not known.
    CAM_ERR("ONVIF", "onvifPTZ", "Maximum number of Presets reached.\n");
    return too_many(soap);
  }
  // Taken only after the refresh, which locks the same mutex. From here on, choosing the number
  // and storing it are one step, so two clients cannot be given the same free preset.
  std::lock_guard<std::mutex> lock(g_ptzConfigLock);
  int number;
  std::string token;
  if (!req->PresetToken) {
    number = lowest_free();
    if (number < 0) {
      CAM_ERR("ONVIF", "onvifPTZ", "Maximum number of Presets reached.\n");
      return too_many(soap);
    }
    token = field(g_ptzConfig.preset[number - 1].token);
  } else {
    token = *req->PresetToken;
    number = ovAPI_PTZ_FindPreset(token.c_str());
    if (number < 0) number = lowest_free();
    if (number < 0) return too_many(soap);
  }
  // Without a name the preset is named after its token; both are at most 12 characters here, so
  // put_field cuts nothing.
  const std::string name = req->PresetName ? *req->PresetName : token;
  store(number, token, name);
  rsp.PresetToken = token;
  return SOAP_OK;
}

// The dome's home function points at a preset, so the current position is first stored as a preset
// and the home block then names it. A home that already refers to a preset has that one
// overwritten; otherwise the lowest free one is used.
int __tptz__SetHomePosition(struct soap* soap, _tptz__SetHomePosition* req, _tptz__SetHomePositionResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  if (!req) return SOAP_NULL;
  if (!req->ProfileToken) return no_profile(soap, "No profile");
  auto fail = [] {
    CAM_ERR("ONVIF", "onvifPTZ", "cannot set home position\n");
    return SOAP_FAULT;
  };
  // Zeroed so that a short answer reads as no home defined.
  uint8_t home[kHomeSize] = {};
  if (read_home(home) != 0) return fail();
  int number;
  {
    // The bitmap is needed only to find a free preset, so it is not queried when the home already
    // names one. The refresh must stay ahead of the lock below, which it takes itself.
    if (!(home[0] == 1 && home[1] != 0) && ovAPI_PTZ_RefreshPresets() < 0 && ovAPI_PTZ_DomeWord() == 1) return fail();
    std::lock_guard<std::mutex> lock(g_ptzConfigLock);
    std::string token, name;
    // A byte can hold up to 255 but the table ends at 240, so the number is checked before it
    // indexes an entry.
    if (home[0] == 1 && home[1] != 0 && home[1] <= PTZ_MAX_PRESETS) {
      number = home[1];
      const PtzPresetEntry& e = g_ptzConfig.preset[number - 1];
      token = field(e.token);
      // An entry that is not defined may still hold the name of an earlier preset, so that name is
      // not carried over.
      name = e.defined ? field(e.name) : "undefined";
    } else {
      number = lowest_free();
      if (number < 0) {
        CAM_ERR("ONVIF", "onvifPTZ", "Maximum number of Presets reached.\n");
        return fail();
      }
      token = name = field(g_ptzConfig.preset[number - 1].token);
    }
    store(number, token, name);
  }
  // Sent after the table lock is released, because the query may wait 15 s, and after the preset
  // has been stored, so the home refers to an existing one. The number is at most 240 and fits its
  // byte. Bytes 0, 1 and 3 are those __tptz__GotoHomePosition tests, and all are nonzero here.
  const uint8_t block[kHomeSize] = {1, static_cast<uint8_t>(number), 100, 1};
  if (ovAPI_PtzBoxQuery(WSDEVD_DOME_HOME_SET, kHomeWrite, block, sizeof(block), nullptr, 0) != 0) return fail();
  return SOAP_OK;
}

int __tptz__GotoHomePosition(struct soap* soap, _tptz__GotoHomePosition* req, _tptz__GotoHomePositionResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  if (!req) return SOAP_NULL;
  if (!req->ProfileToken) return no_profile(soap, "No profile");
  uint8_t home[kHomeSize] = {};
  // An unanswered query, a missing dome, an unset home and a number outside 1 to 240 all end in
  // the same NoHomePosition fault. Otherwise the home is recalled as an ordinary preset through
  // the streamer: {1, 5, 100, 1} recalls preset 5.
  if (read_home(home) == 0 && home[0] == 1 && home[3] != 0 && home[1] != 0 && home[1] <= PTZ_MAX_PRESETS) {
    ovAPI_PTZ_GotoPreset(home[1]);
    return SOAP_OK;
  }
  return gsAPI_SetFault(soap, "ter:Action", "ter:NoHomePosition", "No home position has been defined for this Profile.",
                        "");
}
