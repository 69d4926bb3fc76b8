// Device service: relay output and system log.
#include <cstdio>
#include <cstring>

#include "camlog.h"
#include "kandor_host.h"
#include "wsdevd.h"
#include "wsdevd_ids.h"

namespace {
// A longer log loses its beginning: for 70000 bytes, reading starts at offset 4464.
constexpr long kLogMax = 65536;  // GetSystemLog gives at most the last 64 KiB
}

// Reads the alarm block from shm, while the two setters below write g_currset and then send
// WSDEVD_CHG_RELAY. The objects it allocates belong to the soap context, which frees them.
int __tds__GetRelayOutputs(struct soap* soap, _tds__GetRelayOutputs*, _tds__GetRelayOutputsResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  const AlarmSetting a = g_onvif.shm->alarm;
  auto* o = soap_new_tt__RelayOutput(soap);
  o->token = "RELAY_1";
  o->Properties = soap_new_tt__RelayOutputSettings(soap);
  o->Properties->Mode = a.relay_mode ? tt__RelayMode__Bistable : tt__RelayMode__Monostable;
  char d[32];
  // An xs:duration in whole seconds: a delay of 3 gives "PT3S".
  std::snprintf(d, sizeof(d), "PT%uS", a.relay_delay);
  o->Properties->DelayTime = d;
  // alarm_out_type is the inverse of the idle level: 0 is open, 1 is closed. Any other value is
  // reported as closed.
  const int idle = a.alarm_out_type == 0 || a.alarm_out_type == 1 ? 1 - a.alarm_out_type : 0;
  o->Properties->IdleState = idle ? tt__RelayIdleState__open : tt__RelayIdleState__closed;
  rsp.RelayOutputs.push_back(o);
  return SOAP_OK;
}

int __tds__SetRelayOutputSettings(struct soap* soap, _tds__SetRelayOutputSettings* req,
                                  _tds__SetRelayOutputSettingsResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  if (!req || !req->Properties) return SOAP_NULL;
  // The one token that __tds__GetRelayOutputs hands out.
  if (req->RelayOutputToken != "RELAY_1")
    return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:RelayToken", "No token", "Unknown relay token reference");
  // Held until the message is sent, so no other holder of this lock can change g_currset between
  // the edit and its notice.
  std::lock_guard<std::mutex> lock(g_settingsLock);
  AlarmSetting& a = g_currset.alarm;
  const int idle = req->Properties->IdleState == tt__RelayIdleState__open ? 1 : 0;
  // The inverse of the mapping in __tds__GetRelayOutputs: open gives 0, closed gives 1.
  a.alarm_out_type = static_cast<int16_t>(1 - idle);
  a.relay_mode = req->Properties->Mode == tt__RelayMode__Bistable ? 1 : 0;
  // New settings put the relay back to inactive, the value __tds__SetRelayOutputState stores for
  // anything but "active".
  a.relay_state = 0;
  const int64_t ms = xs_duration_ms(req->Properties->DelayTime.substr(0, 127).c_str());
  // The delay is kept in whole seconds in 32 bits, so 1500 ms is stored as 1. A negative or larger
  // value leaves the old delay, while the other fields still change.
  if (ms < 0 || ms / 1000 > 0xffffffffLL)
    CAM_ERR("ONVIF", "onvifAPI", "Invalid delay time \n");
  else
    a.relay_delay = static_cast<uint32_t>(ms / 1000);
  onvifMesg_SendSetting(g_onvif.sys_queue, WSDEVD_CHG_RELAY, nullptr);
  return SOAP_OK;
}

int __tds__SetRelayOutputState(struct soap* soap, _tds__SetRelayOutputState* req, _tds__SetRelayOutputStateResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  if (!req) return SOAP_NULL;
  if (req->RelayOutputToken != "RELAY_1")
    return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:RelayToken", "No token", "Unknown relay token reference");
  std::lock_guard<std::mutex> lock(g_settingsLock);
  g_currset.alarm.relay_state = req->LogicalState == tt__RelayLogicalState__active ? 1 : 0;
  onvifMesg_SendSetting(g_onvif.sys_queue, WSDEVD_CHG_RELAY, nullptr);
  return SOAP_OK;
}

int __tds__GetSystemLog(struct soap* soap, _tds__GetSystemLog* req, _tds__GetSystemLogResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  if (!req) {
    CAM_ERR("ONVIF", "onvifAPI", "tds__GetSystemLog == NULL \n");
    return SOAP_NULL;
  }
  // Just the access log is refused; for any other type the file below is returned.
  if (req->LogType == tt__SystemLogType__Access)
    return gsAPI_SetFault(soap, "ter:InvalidArgs", "ter:AccesslogUnavailable", "Accesslog Unavailable", "");
  const std::string path = host_path("/tmp/config.txt");
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    CAM_ERR("ONVIF", "onvifAPI", "can't open %s", "/tmp/config.txt");
    return SOAP_FAULT;
  }
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  const long from = size > kLogMax ? size - kLogMax : 0;
  std::fseek(f, from, SEEK_SET);
  std::string text(static_cast<size_t>(size - from), '\0');
  // Shrinks the text to the bytes really read, so that a short read leaves no trailing zero bytes
  // in the reply.
  text.resize(std::fread(text.data(), 1, text.size(), f));
  std::fclose(f);
  rsp.SystemLog = soap_new_tt__SystemLog(soap);
  rsp.SystemLog->String = soap_new_std__string(soap);
  *rsp.SystemLog->String = text;
  return SOAP_OK;
}
