// Device service: capabilities, services, device information, date and time,
// host name, users, reboot and the discovery and scope operations.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "camlog.h"
#include "kandor_admin.h"
#include "kandor_host.h"
#include "kandor_onvif.h"
#include "kandor_timefmt.h"
#include "kandor_users.h"
#include "wsdevd.h"
#include "wsdevd_ids.h"

namespace {

template <class T>
T* make(struct soap* soap) {
  return soap_new_req<T>(soap);
}
template <class T>
T* make_obj(struct soap* soap) {
  T* p = soap_instantiate<T>(soap);
  return p;
}

// Builds the value for an optional bool element. The memory belongs to the soap context and is
// released with it, so callers must not free it; if allocation fails, the null result simply
// leaves the element out.
bool* flag(struct soap* soap, bool v) {
  bool* p = static_cast<bool*>(soap_malloc(soap, sizeof(bool)));
  if (p) *p = v;
  return p;
}
int* num(struct soap* soap, int v) {
  int* p = static_cast<int*>(soap_malloc(soap, sizeof(int)));
  if (p) *p = v;
  return p;
}
const char* tf(bool v) { return v ? "true" : "false"; }

// Looks up the namespace URI in the context's table, which ends at an entry with a null id. The
// comparison covers just the length of the prefix, so the first id that begins with it wins;
// without a match the result is an empty string.
const char* ns_of(struct soap* soap, const char* prefix) {
  for (const Namespace* n = soap->namespaces; n && n->id; ++n)
    if (std::strncmp(n->id, prefix, std::strlen(prefix)) == 0) return n->ns;
  return "";
}

// Builds one entry of the GetServices reply; every service shares the same address.
tds__Service* service(struct soap* soap, const char* prefix, int major, int minor, const char* caps, bool with) {
  auto* s = soap_new_tds__Service(soap);
  s->Namespace = ns_of(soap, prefix);
  s->XAddr = ONVIF_GetXaddr();
  s->Version = soap_new_tt__OnvifVersion(soap);
  s->Version->Major = major;
  s->Version->Minor = minor;
  // The capabilities text is copied into soap memory because GetServices reuses one buffer for
  // several services. Without the copy, earlier entries would end up showing later text.
  if (with) {
    s->Capabilities = soap_new_tds__Service_Capabilities(soap);
    s->Capabilities->__any = soap_strdup(soap, caps);
  }
  return s;
}

// Writes the device capabilities as ready-made XML for both GetServices and
// GetServiceCapabilities. The arguments must follow the order of the placeholders exactly: one
// integer, then six network, fourteen security and ten system flags. Flags that GetCapabilities
// reports too, such as TLS1.1, DynDNS and DiscoveryBye, have to be changed in both places.
std::string device_caps_text() {
  char t[4096];
  std::snprintf(
      t, sizeof(t),
      "<tds:Capabilities><tds:Network NTP=\"%d\" HostnameFromDHCP=\"%s\" Dot11Configuration=\"%s\" DynDNS=\"%s\" "
      "IPVersion6=\"%s\" ZeroConfiguration=\"%s\" IPFilter=\"%s\"></tds:Network><tds:Security RELToken=\"%s\" "
      "HttpDigest=\"%s\" UsernameToken=\"%s\" KerberosToken=\"%s\" SAMLToken=\"%s\" X.509Token=\"%s\" "
      "RemoteUserHandling=\"%s\" Dot1X=\"%s\" DefaultAccessPolicy=\"%s\" AccessPolicyConfig=\"%s\" "
      "OnboardKeyGeneration=\"%s\" TLS1.2=\"%s\" TLS1.1=\"%s\" TLS1.0=\"%s\"></tds:Security><tds:System "
      "HttpSupportInformation=\"%s\" HttpSystemLogging=\"%s\" HttpSystemBackup=\"%s\" HttpFirmwareUpgrade=\"%s\" "
      "FirmwareUpgrade=\"%s\" SystemLogging=\"%s\" SystemBackup=\"%s\" RemoteDiscovery=\"%s\" DiscoveryBye=\"%s\" "
      "DiscoveryResolve=\"%s\"></tds:System></tds:Capabilities>",
      1, tf(false), tf(false), tf(true), tf(false), tf(true), tf(false), tf(false), tf(false), tf(true), tf(false),
      tf(false), tf(false), tf(false), tf(false), tf(false), tf(false), tf(false), tf(false), tf(true), tf(false),
      tf(false), tf(false), tf(false), tf(false), tf(false), tf(true), tf(false), tf(false), tf(true), tf(false));
  return t;
}

// Undoes the offsets of struct tm, which counts years from 1900 and months from 0: tm_year 124
// with tm_mon 2 becomes March 2024.
tt__DateTime* date_time(struct soap* soap, const tm& t) {
  auto* d = soap_new_tt__DateTime(soap);
  d->Date = soap_new_tt__Date(soap);
  d->Time = soap_new_tt__Time(soap);
  d->Date->Year = t.tm_year + 1900;
  d->Date->Month = t.tm_mon + 1;
  d->Date->Day = t.tm_mday;
  d->Time->Hour = t.tm_hour;
  d->Time->Minute = t.tm_min;
  d->Time->Second = t.tm_sec;
  return d;
}

}  // namespace

int __tds__GetCapabilities(struct soap* soap, _tds__GetCapabilities* req, _tds__GetCapabilitiesResponse& rsp) {
  // A missing request or an empty category list counts as a request for everything.
  bool all = !req || req->Category.empty();
  // Indexed by the category's enum value; the range test in the loop keeps an unexpected value
  // from writing outside the array.
  bool want[7] = {};
  if (req)
    for (auto c : req->Category)
      if (c >= 0 && c < 7) want[c] = true;
  if (want[tt__CapabilityCategory__All]) all = true;
  // Analytics is not offered, but the fault is returned only when nothing else was asked for.
  // Analytics alone fails, while Analytics with Media gets the Media section and no word on
  // Analytics.
  if (!all && want[tt__CapabilityCategory__Analytics] && !want[2] && !want[3] && !want[4] && !want[5] && !want[6])
    return gsAPI_SetFault(soap, "ter:ActionNotSupported", "ter:NoSuchService", "No Such Service",
                          "The requested WSDL service category is not supported by the NVT.");
  const std::string xaddr = ONVIF_GetXaddr();
  auto* c = soap_new_tt__Capabilities(soap);
  if (all || want[tt__CapabilityCategory__Device]) {
    auto* d = soap_new_tt__DeviceCapabilities(soap);
    d->XAddr = xaddr;
    d->Network = soap_new_tt__NetworkCapabilities(soap);
    d->Network->IPFilter = flag(soap, false);
    d->Network->ZeroConfiguration = flag(soap, true);
    d->Network->IPVersion6 = flag(soap, false);
    d->Network->DynDNS = flag(soap, true);
    d->System = soap_new_tt__SystemCapabilities(soap);
    d->System->DiscoveryBye = true;
    d->System->SystemLogging = true;
    auto* v = soap_new_tt__OnvifVersion(soap);
    // Version 2.2 is held as two integers, not as a decimal number.
    v->Major = 2;
    v->Minor = 2;
    d->System->SupportedVersions.push_back(v);
    d->IO = soap_new_tt__IOCapabilities(soap);
    d->IO->InputConnectors = num(soap, 2);
    d->IO->RelayOutputs = num(soap, 1);
    d->Security = soap_new_tt__SecurityCapabilities(soap);
    d->Security->TLS1_x002e1 = true;
    c->Device = d;
  }
  if (all || want[tt__CapabilityCategory__Events]) {
    c->Events = soap_new_tt__EventCapabilities(soap);
    c->Events->XAddr = xaddr;
    c->Events->WSSubscriptionPolicySupport = true;
    c->Events->WSPullPointSupport = true;
  }
  if (all || want[tt__CapabilityCategory__Imaging]) {
    c->Imaging = soap_new_tt__ImagingCapabilities(soap);
    c->Imaging->XAddr = xaddr;
  }
  if (all || want[tt__CapabilityCategory__Media]) {
    c->Media = soap_new_tt__MediaCapabilities(soap);
    c->Media->XAddr = xaddr;
    c->Media->StreamingCapabilities = soap_new_tt__RealTimeStreamingCapabilities(soap);
    c->Media->StreamingCapabilities->RTPMulticast = flag(soap, true);
    c->Media->StreamingCapabilities->RTP_USCORETCP = flag(soap, true);
    c->Media->StreamingCapabilities->RTP_USCORERTSP_USCORETCP = flag(soap, true);
    c->Media->Extension = soap_new_tt__MediaCapabilitiesExtension(soap);
    c->Media->Extension->ProfileCapabilities = soap_new_tt__ProfileCapabilities(soap);
    // The same limit of 8 appears in the media text of GetServices, so change both together.
    c->Media->Extension->ProfileCapabilities->MaximumNumberOfProfiles = 8;
  }
  if (all || want[tt__CapabilityCategory__PTZ]) {
    c->PTZ = soap_new_tt__PTZCapabilities(soap);
    c->PTZ->XAddr = xaddr;
  }
  // No category value names the extension, so it is sent only when everything is wanted.
  if (all) {
    c->Extension = soap_new_tt__CapabilitiesExtension(soap);
    c->Extension->DeviceIO = soap_new_tt__DeviceIOCapabilities(soap);
    c->Extension->DeviceIO->XAddr = xaddr;
    c->Extension->DeviceIO->RelayOutputs = 1;
  }
  rsp.Capabilities = c;
  return SOAP_OK;
}

int __tds__GetServices(struct soap* soap, _tds__GetServices* req, _tds__GetServicesResponse& rsp) {
  // Without a request the capabilities are left out, and each entry has just namespace, address
  // and version.
  const bool with = req && req->IncludeCapability;
  char t[4096];
  rsp.Service.push_back(service(soap, "tds", 1, 4, device_caps_text().c_str(), with));
  std::snprintf(t, sizeof(t),
                "<tev:Capabilities WSPausableSubscriptionManagerInterfaceSupport=\"%s\" WSPullPointSupport=\"%s\" "
                "WSSubscriptionPolicySupport=\"%s\"></tev:Capabilities>",
                tf(false), tf(true), tf(true));
  rsp.Service.push_back(service(soap, "tev", 1, 4, t, with));
  std::snprintf(t, sizeof(t), "<timg:Capabilities ImageStabilization=\"%s\"></timg:Capabilities>", tf(false));
  rsp.Service.push_back(service(soap, "timg", 2, 3, t, with));
  std::snprintf(t, sizeof(t),
                "<trt:Capabilities Rotation=\"%s\" SnapshotUri=\"%s\"><trt:ProfileCapabilities "
                "MaximumNumberOfProfiles=\"%d\"></trt:ProfileCapabilities><trt:StreamingCapabilities "
                "NonAggregateControl=\"%s\" RTP_RTSP_TCP=\"%s\" RTP_TCP=\"%s\" RTPMulticast=\"%s\">"
                "</trt:StreamingCapabilities></trt:Capabilities>",
                tf(false), tf(true), 8, tf(true), tf(true), tf(true), tf(true));
  rsp.Service.push_back(service(soap, "trt", 1, 5, t, with));
  // The PTZ service is listed only on a camera that reports PTZ support.
  if (ONVIF_HasPtz()) {
    std::snprintf(t, sizeof(t), "<tptz:Capabilities Reverse=\"%s\" EFlip=\"%s\"></tptz:Capabilities>", tf(false),
                  tf(false));
    rsp.Service.push_back(service(soap, "tptz", 2, 3, t, with));
  }
  return SOAP_OK;
}

int __tds__GetServiceCapabilities(struct soap* soap, _tds__GetServiceCapabilities*,
                                  _tds__GetServiceCapabilitiesResponse& rsp) {
  // A nonzero result means the fault is already set in the soap context, so the handler has only
  // to pass it on. The other handlers with an access check follow the same pattern, before they
  // touch any state.
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  rsp.__any = soap_strdup(soap, device_caps_text().c_str());
  return SOAP_OK;
}

int __tds__GetDeviceInformation(struct soap* soap, _tds__GetDeviceInformation*,
                                _tds__GetDeviceInformationResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  const char* buyer = g_onvif.model.buyer_code;
  char b[33];
  // The precision stops reading after 32 characters, so the copy stays in bounds even if the
  // source field has no terminator, and 33 bytes leave room for the final zero.
  std::snprintf(b, sizeof(b), "%.32s", buyer);
  // Two buyer codes are replaced by a manufacturer name; any other code is reported as it stands.
  rsp.Manufacturer = std::strcmp(b, "ZQ") == 0 ? "Ivra" : std::strcmp(b, "Fenwald") == 0 ? "Pardo" : b;
  char m[33];
  std::snprintf(m, sizeof(m), "%.32s", g_onvif.model.model_name);
  rsp.Model = m;
  char fw[128];
  cmLib_GetFirmwareVersion(fw, sizeof(fw));
  rsp.FirmwareVersion = fw;
  const std::string mac = host_my_mac();
  // The serial number is the MAC address without colons and in capitals: 00:1a:2b:3c:4d:5e becomes
  // 001A2B3C4D5E.
  std::string serial;
  for (char ch : mac)
    if (ch != ':') serial += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  rsp.SerialNumber = serial.substr(0, 31);
  rsp.HardwareId = "1.0";
  return SOAP_OK;
}

int __tds__GetWsdlUrl(struct soap* soap, _tds__GetWsdlUrl*, _tds__GetWsdlUrlResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  rsp.WsdlUrl = ONVIF_GetXaddr();
  return SOAP_OK;
}

// Answers without an access check. A client may need the camera's clock first, because the digest
// login accepts a Created time only within a window around it.
int __tds__GetSystemDateAndTime(struct soap* soap, _tds__GetSystemDateAndTime*,
                                _tds__GetSystemDateAndTimeResponse& rsp) {
  TimeRecord tr{};
  get_time_handler(&tr);
  auto* s = soap_new_tt__SystemDateTime(soap);
  // Mode 2 stands for NTP, matching what SetSystemDateAndTime stores; any other mode is reported
  // as manual.
  s->DateTimeType = tr.tsyncmode == 2 ? tt__SetDateTimeType__NTP : tt__SetDateTimeType__Manual;
  s->DaylightSavings = tr.dst_enable != 0;
  s->TimeZone = soap_new_tt__TimeZone(soap);
  const char* tz = get_cur_tz_str();
  // An empty zone or the short GMT0BST is replaced by a full POSIX string with its switching
  // rules: M3.5.0 is the last Sunday in March, M10.5.0 the last Sunday in October.
  s->TimeZone->TZ = (!*tz || std::strcmp(tz, "GMT0BST") == 0) ? "GMT+0BST,M3.5.0,M10.5.0" : tz;
  // The host clock counts microseconds; this is the same source that the login check compares
  // Created with.
  const time_t now = static_cast<time_t>(host_now_us() / 1000000);
  tm utc{};
  gmtime_r(&now, &utc);
  s->UTCDateTime = date_time(soap, utc);
  tm local{};
  get_localtime(&local, 1);
  s->LocalDateTime = date_time(soap, local);
  rsp.SystemDateAndTime = s;
  return SOAP_OK;
}

int __tds__SetSystemDateAndTime(struct soap* soap, _tds__SetSystemDateAndTime* req,
                                _tds__SetSystemDateAndTimeResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  if (!req) return SOAP_NULL;
  TimeRecord tr{};
  // Start from the stored record so that fields the request does not carry survive when the whole
  // record is written back.
  get_time_handler(&tr);
  int zone = static_cast<int>(tr.tzone);  // no TimeZone keeps the zone
  if (req->TimeZone) {
    if (req->TimeZone->TZ == "INVALIDTIMEZONE")
      return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:InvalidTimeZone", "Invalid Time Zone",
                            "An invalid time zone was specified.");
    // A negative index means the zone was not found, and the current zone then stays in place. The
    // text is cut to 127 characters before the lookup.
    const int i = get_tz_idx(req->TimeZone->TZ.substr(0, 127).c_str());
    if (i >= 0) zone = i;
  }
  tm t{};
  bool manual = req->DateTimeType != tt__SetDateTimeType__NTP;
  if (manual) {
    // A manual setting needs both date and time; in NTP mode any UTC time in the request is
    // ignored.
    if (!req->UTCDateTime || !req->UTCDateTime->Date || !req->UTCDateTime->Time) return SOAP_NULL;
    const tt__Date& d = *req->UTCDateTime->Date;
    const tt__Time& h = *req->UTCDateTime->Time;
    // These limits catch values outside each field but not days that a month lacks; the conversion
    // below carries those over, so 31 April becomes 1 May.
    if (d.Year <= 1969 || d.Year > 9999 || d.Month < 1 || d.Month > 12 || d.Day < 1 || d.Day > 31 || h.Hour < 0 ||
        h.Hour > 24 || h.Minute < 0 || h.Minute > 60 || h.Second < 0 || h.Second > 60)
      return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:InvalidDateTime", "Invalid Date Time",
                            "An invalid date or time was specified.");
    // Hour 24, minute 60 and second 60 roll over into the next unit.
    t.tm_year = d.Year - 1900;
    t.tm_mon = d.Month - 1;
    t.tm_mday = d.Day;
    t.tm_hour = h.Hour;
    t.tm_min = h.Minute;
    t.tm_sec = h.Second;
    // Going to seconds and back normalises the fields and fills in the weekday and day of the
    // year. For example, 31 December 2023 with hour 24, minute 60 and second 60 comes out as 1
    // January 2024, 01:01:00.
    time_t secs = timegm(&t);
    gmtime_r(&secs, &t);
  }
  tr.tsyncmode = manual ? 0 : 2;
  tr.dst_enable = req->DaylightSavings ? 1 : 0;
  // Clamp to 0 up to max_tz() - 1 before the cast, since a negative index would turn into a huge
  // unsigned one.
  if (zone < 0) zone = 0;
  if (zone >= max_tz()) zone = max_tz() - 1;
  tr.tzone = static_cast<uint32_t>(zone);
  // The record is saved before the clock is touched, so a failure here leaves the running time
  // unchanged.
  if (set_time_handler(tr) < 0) {
    CAM_ERR("ONVIF", "onvifAPI", "ONVIF_SetSystemDatetime failed");
    return SOAP_FATAL_ERROR;
  }
  if (manual) set_localtime(t);
  return SOAP_OK;
}

// ---- users -------------------------------------------------------------------
namespace {

// Maps to the levels of the user store, the reverse of the switch in GetUsers. Anonymous and
// Extended have no level of their own; they are stored as 1 and read back as User.
int level_of(tt__UserLevel l) {
  switch (l) {
    case tt__UserLevel__Administrator: return 3;
    case tt__UserLevel__Operator: return 2;
    default: return 1;
  }
}

// Returns 0 when both fit, or the result of setting the fault. Lengths are counted in bytes, so 15
// passes and 16 fails; a missing password is not an error here, because the callers test for that
// themselves.
int too_long(struct soap* soap, const tt__User* u) {
  if (u->Username.size() > 15)
    return gsAPI_SetFault(soap, "ter:OperationProhibited", "ter:UsernameTooLong", "Username Too Long",
                          "The username is too long.");
  if (u->Password && u->Password->size() > 15)
    return gsAPI_SetFault(soap, "ter:OperationProhibited", "ter:PasswordTooLong", "Password Too Long",
                          "The password is too long.");
  return 0;
}

}  // namespace

int __tds__GetUsers(struct soap* soap, _tds__GetUsers*, _tds__GetUsersResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  UserList list{};
  if (commLib_UserGetList(&list) < 0) return SOAP_FATAL_ERROR;
  // The loop is bounded by the array size as well as by the count, so a wrong count cannot read
  // past the entries.
  for (int i = 0; i < list.count && i < USER_MAX; ++i) {
    auto* u = soap_new_tt__User(soap);
    char name[17];
    std::snprintf(name, sizeof(name), "%.16s", list.entry[i].name);
    u->Username = name;
    switch (list.entry[i].level) {
      case 3: u->UserLevel = tt__UserLevel__Administrator; break;
      case 2: u->UserLevel = tt__UserLevel__Operator; break;
      case 1: u->UserLevel = tt__UserLevel__User; break;
      // One entry with an unknown level fails the whole call, so no reply goes out with a guessed
      // level.
      default: return SOAP_FATAL_ERROR;
    }
    rsp.User.push_back(u);
  }
  return SOAP_OK;
}

int __tds__CreateUsers(struct soap* soap, _tds__CreateUsers* req, _tds__CreateUsersResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  if (!req || req->User.empty()) return SOAP_NULL;
  // Every entry is checked for presence and length before the first one is added, so a malformed
  // request changes nothing. The add loop stops at its first failure, and users added before that
  // point remain.
  for (const tt__User* u : req->User)
    if (!u || !u->Password) return SOAP_NULL;
  for (const tt__User* u : req->User)
    if (int r = too_long(soap, u)) return r;
  for (const tt__User* u : req->User)
    if (commLib_UserAdd(u->Username.c_str(), u->Password->c_str(), level_of(u->UserLevel)) < 0)
      return gsAPI_SetFault(soap, "ter:OperationProhibited", "ter:UsernameClash", "Username Clash",
                            "Username already exists.");
  return SOAP_OK;
}

int __tds__DeleteUsers(struct soap* soap, _tds__DeleteUsers* req, _tds__DeleteUsersResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  if (!req || req->Username.empty()) return SOAP_NULL;
  // All names are checked before anything is deleted, and the order of the passes decides the
  // fault: an unknown name together with admin yields UsernameMissing, not FixedUser.
  for (const std::string& n : req->Username)
    if (n.size() > 15 || commLib_UserCheck(n.c_str()) < 0)
      return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:UsernameMissing", "Username Missing",
                            "Username NOT recognized.");
  for (const std::string& n : req->Username)
    if (n == "admin")
      return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:FixedUser", "Fixed User", "Username may not be deleted.");
  for (const std::string& n : req->Username)
    if (commLib_UserDelete(n.c_str()) < 0)
      return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:UsernameMissing", "Username Missing",
                            "Username NOT recognized.");
  return SOAP_OK;
}

int __tds__SetUser(struct soap* soap, _tds__SetUser* req, _tds__SetUserResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  if (!req || req->User.empty()) return SOAP_NULL;
  // Validates the whole list before the second loop modifies anyone, so an unknown user at the end
  // does not leave earlier ones changed.
  for (const tt__User* u : req->User) {
    if (!u || !u->Password) return SOAP_NULL;
    if (int r = too_long(soap, u)) return r;
    if (commLib_UserCheck(u->Username.c_str()) < 0)
      return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:UsernameMissing", "Username Missing",
                            "Username NOT recognized.");
  }
  for (const tt__User* u : req->User)
    if (commLib_UserModify(u->Username.c_str(), u->Password->c_str(), level_of(u->UserLevel)) < 0)
      return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:UsernameMissing", "Username Missing",
                            "Username NOT recognized.");
  return SOAP_OK;
}

// ---- reboot, factory default -------------------------------------------------------
int __tds__SystemReboot(struct soap* soap, _tds__SystemReboot*, _tds__SystemRebootResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  char m[128];
  std::snprintf(m, sizeof(m), "Rebooting in %d seconds", 60);
  rsp.Message = m;
  // The discovery Bye announces that the device is leaving, so it has to go out before the reboot
  // is requested; a camera that is not discoverable sends none.
  if (onvifWSD_Discoverable()) onvifWSD_SendBye();
  cam_syslog(4, "reboot system for onvif request \n");
  PrintYAFFSDeveloperLog(4, "reboot system for onvif request \n");
  cmLib_SystemRebootWithDelay(2000000);
  return SOAP_OK;
}

int __tds__SetSystemFactoryDefault(struct soap* soap, _tds__SetSystemFactoryDefault* req,
                                   _tds__SetSystemFactoryDefaultResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  if (!req) return SOAP_NULL;
  // Anything other than Hard is treated as the soft reset.
  uint32_t p = req->FactoryDefault == tt__FactoryDefaultType__Hard ? WSDEVD_RESET_HARD : WSDEVD_RESET_SOFT;
  // The lock is held until the handler returns, so the message is sent under it. The reset is not
  // carried out here: it is passed on through the system queue, and the reply does not wait for
  // it.
  std::lock_guard<std::mutex> lock(g_settingsLock);
  onvifMesg_SendSetting(g_onvif.sys_queue, WSDEVD_CHG_FACTORY, &p);
  return SOAP_OK;
}
