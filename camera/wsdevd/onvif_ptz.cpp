// PTZ service: moves, status, the one node and the one configuration with
// its default speeds ("/mnt/user/conf.d/onvif_ptz.conf"), service
// capabilities; preset tours and auxiliary commands are not carried out.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "camlog.h"
#include "kandor_host.h"
#include "onvif_ptz.h"
#include "wsdevd.h"

// Translates ONVIF PTZ requests into calls on the dome functions and describes one fixed node and
// one configuration to clients. ovAPI_PTZ_InitConfiguration has to run before requests are served,
// as it fills g_ptzConfig with the tokens and default speeds. Replies are built from a copy of
// that record taken under g_ptzConfigLock, with their parts allocated from the soap context. A
// configuration change is checked on a private copy, written back under the lock and then passed
// to the dome. Of the configuration, just the pan and tilt speeds are kept in the file and read
// back at start.
std::mutex g_ptzConfigLock;
// Guarded by g_ptzConfigLock. The preset table sits in the same record behind the configuration
// fields, so replacing the whole record would overwrite presets as well.
PtzConfigRecord g_ptzConfig;

namespace {

constexpr const char* kConfFile = "/mnt/user/conf.d/onvif_ptz.conf";
constexpr const char* kSpaceBase = "http://www.onvif.org/ver10/tptz/";
constexpr const char* kPosition2D = "PanTiltSpaces/PositionGenericSpace";
constexpr const char* kPosition1D = "ZoomSpaces/PositionGenericSpace";
constexpr const char* kTranslation2D = "PanTiltSpaces/TranslationGenericSpace";
constexpr const char* kTranslation1D = "ZoomSpaces/TranslationGenericSpace";
constexpr const char* kVelocity2D = "PanTiltSpaces/VelocityGenericSpace";
constexpr const char* kVelocity1D = "ZoomSpaces/VelocityGenericSpace";
constexpr const char* kSpeed2D = "PanTiltSpaces/GenericSpeedSpace";
constexpr const char* kSpeed1D = "ZoomSpaces/ZoomGenericSpeedSpace";
// Used both for the ranges told to clients and for the speeds SetConfiguration accepts, so
// changing it here keeps the two in agreement.
constexpr float kVelocityLimit = 7;
constexpr int kDefaultMoveMs = 100;

std::string space(const char* path) { return std::string(kSpaceBase) + path; }

bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }  // false for NaN

// Objects from the soap_new functions belong to the soap context and are released with it, so
// neither this helper nor its callers delete them.
tt__FloatRange* range(struct soap* soap, float lo, float hi) {
  auto* r = soap_new_tt__FloatRange(soap);
  r->Min = lo;
  r->Max = hi;
  return r;
}
// Gives both axes the same limits; a space with different pan and tilt ranges would need another
// helper.
tt__Space2DDescription* space2(struct soap* soap, const char* path, float lo, float hi) {
  auto* s = soap_new_tt__Space2DDescription(soap);
  s->URI = space(path);
  s->XRange = range(soap, lo, hi);
  s->YRange = range(soap, lo, hi);
  return s;
}
tt__Space1DDescription* space1(struct soap* soap, const char* path, float lo, float hi) {
  auto* s = soap_new_tt__Space1DDescription(soap);
  s->URI = space(path);
  s->XRange = range(soap, lo, hi);
  return s;
}

// Absolute and relative spaces are listed when PTZ is supported, matching AbsoluteMove and
// RelativeMove, which otherwise answer with the space-not-supported fault. Velocity and speed
// spaces are listed in either case. The configuration options use this same list, so node and
// options cannot disagree.
tt__PTZSpaces* node_spaces(struct soap* soap) {
  auto* s = soap_new_tt__PTZSpaces(soap);
  if (ovAPI_PTZ_IsSupported()) {
    s->AbsolutePanTiltPositionSpace.push_back(space2(soap, kPosition2D, -1, 1));
    s->AbsoluteZoomPositionSpace.push_back(space1(soap, kPosition1D, 0, 1));
    s->RelativePanTiltTranslationSpace.push_back(space2(soap, kTranslation2D, -1, 1));
    s->RelativeZoomTranslationSpace.push_back(space1(soap, kTranslation1D, -1, 1));
  }
  s->ContinuousPanTiltVelocitySpace.push_back(space2(soap, kVelocity2D, -kVelocityLimit, kVelocityLimit));
  s->ContinuousZoomVelocitySpace.push_back(space1(soap, kVelocity1D, -kVelocityLimit, kVelocityLimit));
  s->PanTiltSpeedSpace.push_back(space1(soap, kSpeed2D, -kVelocityLimit, kVelocityLimit));
  s->ZoomSpeedSpace.push_back(space1(soap, kSpeed1D, -kVelocityLimit, kVelocityLimit));
  return s;
}

// The token must stay equal to the one GetNode compares with and to the node token set at
// initialisation; a client follows it from the configuration to the node.
tt__PTZNode* build_node(struct soap* soap) {
  auto* n = soap_new_tt__PTZNode(soap);
  n->token = "PTZ_TOKEN";
  n->Name = soap_new_std__string(soap);
  *n->Name = "PTZ_NODE";
  n->SupportedPTZSpaces = node_spaces(soap);
  n->MaximumNumberOfPresets = ovAPI_PTZ_GetMaxPresets();
  // Compares the option word with exactly 1, which is narrower than a non-zero test: a value of 2
  // would report no home position.
  n->HomeSupported = ovAPI_PTZ_DomeWord() == 1;
  // gSOAP represents an optional boolean as a pointer. soap_malloc does not initialise the memory,
  // so the value has to be stored before the reply is written.
  n->FixedHomePosition = static_cast<bool*>(soap_malloc(soap, sizeof(bool)));
  *n->FixedHomePosition = ovAPI_PTZ_DomeWord() == 1;
  return n;
}

// Optional strings are pointers in gSOAP, where null leaves the element out; this gives them a
// copy that lives as long as the soap context.
std::string* text(struct soap* soap, const std::string& v) {
  auto* s = soap_new_std__string(soap);
  *s = v;
  return s;
}

// Copies the record under the lock and builds the reply from the copy, so the lock is not held
// during the many allocations and a concurrent SetConfiguration cannot mix old and new values in
// one reply.
tt__PTZConfiguration* build_configuration(struct soap* soap) {
  PtzConfigRecord copy;
  {
    std::lock_guard<std::mutex> lock(g_ptzConfigLock);
    std::memcpy(&copy, &g_ptzConfig, sizeof(copy));
  }
  auto* c = soap_new_tt__PTZConfiguration(soap);
  // The record's texts are plain character arrays and are read up to their terminator, so whatever
  // fills them has to leave room for it, as copy_text does.
  c->Name = copy.name;
  c->UseCount = 1;
  c->token = copy.token;
  c->NodeToken = copy.node_token;
  c->DefaultAbsolutePantTiltPositionSpace = text(soap, space(kPosition2D));
  c->DefaultAbsoluteZoomPositionSpace = text(soap, space(kPosition1D));
  c->DefaultRelativePanTiltTranslationSpace = text(soap, space(kTranslation2D));
  c->DefaultRelativeZoomTranslationSpace = text(soap, space(kTranslation1D));
  c->DefaultContinuousPanTiltVelocitySpace = text(soap, space(kVelocity2D));
  c->DefaultContinuousZoomVelocitySpace = text(soap, space(kVelocity1D));
  c->DefaultPTZSpeed = soap_new_tt__PTZSpeed(soap);
  c->DefaultPTZSpeed->PanTilt = soap_new_tt__Vector2D(soap);
  c->DefaultPTZSpeed->PanTilt->x = copy.pan_speed;
  c->DefaultPTZSpeed->PanTilt->y = copy.tilt_speed;
  c->DefaultPTZSpeed->PanTilt->space = text(soap, space(kSpeed2D));
  c->DefaultPTZSpeed->Zoom = soap_new_tt__Vector1D(soap);
  c->DefaultPTZSpeed->Zoom->x = copy.zoom_speed;
  c->DefaultPTZSpeed->Zoom->space = text(soap, space(kSpeed1D));
  c->DefaultPTZTimeout = text(soap, copy.timeout);
  c->PanTiltLimits = soap_new_tt__PanTiltLimits(soap);
  // The limits repeat the absolute position spaces of node_spaces, pan and tilt -1 to 1 and zoom 0
  // to 1; a change to one has to be made in the other.
  c->PanTiltLimits->Range = space2(soap, kPosition2D, -1, 1);
  c->ZoomLimits = soap_new_tt__ZoomLimits(soap);
  c->ZoomLimits->Range = space1(soap, kPosition1D, 0, 1);
  return c;
}

// Milliseconds of a move's time-out: the request's text, else the
// configuration's; an unreadable text moves for 100 ms.
int move_timeout(const std::string* timeout) {
  std::string t;
  if (timeout) {
    t = *timeout;
  } else {
    std::lock_guard<std::mutex> lock(g_ptzConfigLock);
    // strnlen stops at the end of the array, so the copy stays inside it even if no terminator
    // were found. The text is parsed after the lock is released.
    t.assign(g_ptzConfig.timeout, strnlen(g_ptzConfig.timeout, sizeof(g_ptzConfig.timeout)));
  }
  const int64_t ms = xs_duration_ms(t.c_str());
  if (ms < 0) return kDefaultMoveMs;
  // Clamps before narrowing to int: a time-out of P30D is 2592000000 ms, more than an int holds,
  // and becomes 2147483647.
  return ms > 2147483647 ? 2147483647 : static_cast<int>(ms);
}

// The fault's return value is the handler's result, so callers return it directly and do nothing
// after it.
int no_profile(struct soap* soap, const char* reason, const char* detail) {
  return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:NoProfile", reason, detail);
}
int space_not_supported(struct soap* soap) {
  return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:SpaceNotSupported", "Not Support",
                        "A space is referenced in an argument which is not supported by the PTZ Node.");
}
// The dome gave no position: a move that needs it is not made up.
int no_status(struct soap* soap) {
  // The fault is filled in first and its code set afterwards. Receiver tells the client that the
  // service failed, not that the request was wrong, so the same request may succeed later.
  gsAPI_SetFault(soap, "ter:ActionNotSupported", "ter:NoStatus", "No status", "The PTZ position cannot be read.");
  gsAPI_SetFaultCode(soap, "SOAP-ENV:Receiver");
  return SOAP_FAULT;
}

// Both callers hold g_ptzConfigLock, which keeps two writers from mixing their output. Opening
// with "w" drops the old contents, so both values must be written together. A failed open is
// logged and the caller carries on with the values in memory.
void write_speeds(int pan, int tilt) {
  const std::string path = host_path(kConfFile);
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    CAM_ERR("ONVIF", "onvifPTZ", "cannot open onvif ptz configuration\n");
    return;
  }
  std::fprintf(f, "pan_speed=%d\ntilt_speed=%d\n", pan, tilt);
  std::fclose(f);
}

// Cuts towards zero, so 3.9 is stored as 3 and -3.9 as -3. NaN is handled first because converting
// it to int is undefined.
int whole(float v) {
  if (std::isnan(v)) return 0;
  return static_cast<int>(v);
}

// Clears the whole field first, so no remains of a longer old text survive and the last byte stays
// zero. Longer input is cut to size - 1 characters; a caller that must refuse it has to check
// beforehand.
void copy_text(char* dst, size_t size, const std::string& v) {
  std::memset(dst, 0, size);
  std::memcpy(dst, v.data(), v.size() < size - 1 ? v.size() : size - 1);
}

}  // namespace

tt__PTZConfiguration* gsAPI_PTZ_GetConfiguration(struct soap* soap) { return build_configuration(soap); }

// Gives a plain 0 or 1, while ovAPI_PTZ_DomeWord below hands out the raw option value; callers
// that need a particular value use the latter.
int ovAPI_PTZ_IsSupported() { return ONVIF_HasPtz() ? 1 : 0; }
int ovAPI_PTZ_DomeWord() { return static_cast<int>(g_onvif.option.ptz_present); }

// Sets the defaults first and then lets the file override the two speeds, so a missing line leaves
// that speed at 4. Calling it again resets the configuration and the presets.
void ovAPI_PTZ_InitConfiguration() {
  float pan, tilt, zoom;
  bool send = false;
  {
    std::lock_guard<std::mutex> lock(g_ptzConfigLock);
    std::memset(&g_ptzConfig, 0, sizeof(g_ptzConfig));
    std::snprintf(g_ptzConfig.name, sizeof(g_ptzConfig.name), "ptz1");
    std::snprintf(g_ptzConfig.token, sizeof(g_ptzConfig.token), "1");
    std::snprintf(g_ptzConfig.node_token, sizeof(g_ptzConfig.node_token), "PTZ_TOKEN");
    g_ptzConfig.cont_pantilt_default = g_ptzConfig.cont_zoom_default = 4;
    g_ptzConfig.pan_speed = g_ptzConfig.tilt_speed = g_ptzConfig.zoom_speed = 4;
    std::snprintf(g_ptzConfig.timeout, sizeof(g_ptzConfig.timeout), "PT10S");
    // Runs with g_ptzConfigLock held. std::mutex is not recursive, so this function must not lock
    // it again.
    ovAPI_PTZ_ResetPresets();
    const std::string path = host_path(kConfFile);
    if (FILE* f = std::fopen(path.c_str(), "r")) {
      char line[1024];
      while (std::fgets(line, sizeof(line), f)) {
        // The offsets 10 and 11 are the lengths of "pan_speed=" and "tilt_speed=". One setting is
        // taken per line, and text that is not a number reads as 0 through atoi.
        if (const char* p = std::strstr(line, "pan_speed="))
          g_ptzConfig.pan_speed = static_cast<float>(std::atoi(p + 10));
        else if (const char* q = std::strstr(line, "tilt_speed="))
          g_ptzConfig.tilt_speed = static_cast<float>(std::atoi(q + 11));
      }
      std::fclose(f);
      send = true;
    } else {
      // With no readable file, one is created with the default speeds, and the call that sends
      // speeds to the dome is skipped for this start.
      write_speeds(4, 4);
    }
    // The speeds are copied out under the lock so that the dome call below can run after it is
    // released.
    pan = g_ptzConfig.pan_speed;
    tilt = g_ptzConfig.tilt_speed;
    zoom = g_ptzConfig.zoom_speed;
  }
  if (send) ovAPI_PTZ_SetDefaultSpeed(pan, tilt, zoom);
}

// ---- moves -------------------------------------------------------------------------

int __tptz__ContinuousMove(struct soap* soap, _tptz__ContinuousMove* req, _tptz__ContinuousMoveResponse&) {
  // Access is checked before the request is looked at, so a refused caller learns nothing about
  // which arguments would be valid.
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  if (!req) return SOAP_NULL;
  if (!req->ProfileToken)
    return no_profile(soap, "No profile", "The requested profile token ProfileToken does not exist.");
  if (!req->Velocity) return SOAP_NULL;
  // A part missing from the request stays 0, which means no movement on that axis: a request with
  // just Zoom leaves pan and tilt at velocity 0.
  float pan = 0, tilt = 0, zoom = 0;
  if (req->Velocity->PanTilt) {
    pan = req->Velocity->PanTilt->x;
    tilt = req->Velocity->PanTilt->y;
  }
  if (req->Velocity->Zoom) zoom = req->Velocity->Zoom->x;
  // A request without a time-out takes the configuration's, PT10S after initialisation, which is
  // 10000 ms.
  ovAPI_PTZ_ContinuousMove(pan, tilt, zoom, move_timeout(req->Timeout));
  return SOAP_OK;
}

int __tptz__Stop(struct soap* soap, _tptz__Stop* req, _tptz__StopResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  if (!req) return SOAP_NULL;
  if (!req->ProfileToken)
    return no_profile(soap, "No Profile", "The requested profile token ProfileToken does not exist.");
  // A stop is a continuous move with zero velocity on all three axes and a time-out of 0, so it
  // takes the same path to the dome as the move it ends.
  ovAPI_PTZ_ContinuousMove(0, 0, 0, 0);
  return SOAP_OK;
}

int __tptz__RelativeMove(struct soap* soap, _tptz__RelativeMove* req, _tptz__RelativeMoveResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  if (!req) return SOAP_NULL;
  // Tested before the profile, so a camera without this support gives the same fault whatever
  // profile is named.
  if (!ovAPI_PTZ_IsSupported()) return space_not_supported(soap);
  if (!req->ProfileToken)
    return no_profile(soap, "No profile", "The requested profile token ProfileToken does not exist.");
  if (!req->Translation) return SOAP_NULL;
  float x = 0, y = 0, z = 0;
  if (req->Translation->PanTilt) {
    x = req->Translation->PanTilt->x;
    y = req->Translation->PanTilt->y;
  }
  if (req->Translation->Zoom) z = req->Translation->Zoom->x;
  double pan, tilt, zoom;
  // The move is carried out as an absolute one, so the current position is needed as its starting
  // point; without it the request is refused and the dome is not moved.
  if (ovAPI_PTZ_GetPosition(&pan, &tilt, &zoom) != 0) return no_status(soap);
  float new_pan = static_cast<float>(pan) + x;
  // Past either end the pan comes round from the other: a pan outside
  // -1..1 would give units outside the dome's range.
  if (new_pan < -1)
    new_pan = x + 1.0f;
  else if (new_pan > 1)
    new_pan = x - 1.0f;
  ovAPI_PTZ_AbsoluteMove(new_pan, tilt + y, zoom + z);
  return SOAP_OK;
}

int __tptz__AbsoluteMove(struct soap* soap, _tptz__AbsoluteMove* req, _tptz__AbsoluteMoveResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  if (!req) return SOAP_NULL;
  if (!ovAPI_PTZ_IsSupported()) return space_not_supported(soap);
  if (!req->ProfileToken)
    return no_profile(soap, "No profile", "The requested profile token ProfileToken does not exist.");
  if (!req->Position) return SOAP_NULL;
  const tt__Vector2D* pt = req->Position->PanTilt;
  const tt__Vector1D* zv = req->Position->Zoom;
  // A bad value is refused, not clamped, and all three checks come before any dome call, so a
  // request with a valid pan but a bad zoom moves nothing. NaN fails the check as well.
  if (pt && !within(pt->x, -1, 1))
    return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:InvalidPosition", "The requested position is out of bounds.",
                          "exeed pan position");
  if (pt && !within(pt->y, -1, 1))
    return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:InvalidPosition", "The requested position is out of bounds.",
                          "exeed tilt position");
  if (zv && !within(zv->x, 0, 1))
    return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:InvalidPosition", "InvalidPosition",
                          "The requested position is out of bounds.");
  double pan = 0, tilt = 0, zoom = 0;
  // The dome is asked for its position just when a part is missing. With Zoom 0.5 alone, pan and
  // tilt are taken from the dome and stay put; with both parts given, the move works even if the
  // position cannot be read.
  if ((!pt || !zv) && ovAPI_PTZ_GetPosition(&pan, &tilt, &zoom) != 0) return no_status(soap);
  if (pt) {
    pan = pt->x;
    tilt = pt->y;
  }
  if (zv) zoom = zv->x;
  ovAPI_PTZ_AbsoluteMove(pan, tilt, zoom);
  return SOAP_OK;
}

int __tptz__GetStatus(struct soap* soap, _tptz__GetStatus* req, _tptz__GetStatusResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  if (!req) return SOAP_NULL;
  if (!req->ProfileToken) return no_profile(soap, "No profile", "The requested profile does not exist.");
  auto* s = soap_new_tt__PTZStatus(soap);
  if (!s) return SOAP_EOM;
  double pan, tilt, zoom;
  // An unreadable position is not a fault here, unlike in the moves: Position is left out and
  // Error is filled instead, so the client still gets the time and the rest of the status.
  if (ovAPI_PTZ_GetPosition(&pan, &tilt, &zoom) == 0) {
    s->Position = soap_new_tt__PTZVector(soap);
    s->Position->PanTilt = soap_new_tt__Vector2D(soap);
    s->Position->PanTilt->x = static_cast<float>(pan);
    s->Position->PanTilt->y = static_cast<float>(tilt);
    s->Position->PanTilt->space = text(soap, space(kPosition2D));
    s->Position->Zoom = soap_new_tt__Vector1D(soap);
    s->Position->Zoom->x = static_cast<float>(zoom);
    s->Position->Zoom->space = text(soap, space(kPosition1D));
  } else {
    s->Error = text(soap, "position unavailable");
  }
  s->MoveStatus = soap_new_tt__PTZMoveStatus(soap);
  s->MoveStatus->PanTilt = text(soap, "IDLE");
  s->MoveStatus->Zoom = text(soap, "IDLE");
  // The clock is in microseconds; the reply needs whole seconds, so the fraction is dropped.
  s->UtcTime = static_cast<time_t>(host_now_us() / 1000000);
  rsp.PTZStatus = s;
  return SOAP_OK;
}

// ---- node and configuration ------------------------------------------------------------

int __tptz__GetNodes(struct soap* soap, _tptz__GetNodes*, _tptz__GetNodesResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  rsp.PTZNode.push_back(build_node(soap));
  return SOAP_OK;
}

int __tptz__GetNode(struct soap* soap, _tptz__GetNode* req, _tptz__GetNodeResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  if (!req) return SOAP_NULL;
  // The token is matched exactly, including case, against the one build_node gives out.
  if (req->NodeToken != "PTZ_TOKEN")
    return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:NoEntity", "No entry", "No such PTZNode on the NVT.");
  rsp.PTZNode = build_node(soap);
  return SOAP_OK;
}

int __tptz__GetConfigurations(struct soap* soap, _tptz__GetConfigurations*, _tptz__GetConfigurationsResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  rsp.PTZConfiguration.push_back(build_configuration(soap));
  return SOAP_OK;
}

int __tptz__GetConfiguration(struct soap* soap, _tptz__GetConfiguration* req, _tptz__GetConfigurationResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  if (!req) return SOAP_NULL;
  // "1" is the token set by ovAPI_PTZ_InitConfiguration and required by SetConfiguration, so the
  // comparison cannot go stale while that constant stays the same.
  if (req->PTZConfigurationToken != "1")
    return gsAPI_SetFault(soap, "ter:Action", "ter:NoConfig", "No config",
                          "The requested configuration does not exist.");
  rsp.PTZConfiguration = build_configuration(soap);
  return SOAP_OK;
}

int __tptz__GetConfigurationOptions(struct soap* soap, _tptz__GetConfigurationOptions* req,
                                    _tptz__GetConfigurationOptionsResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  if (!req) return SOAP_NULL;
  if (req->ConfigurationToken != "1")
    return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:NoConfig", "No config",
                          "The requested configuration does not exist.");
  auto* o = soap_new_tt__PTZConfigurationOptions(soap);
  o->Spaces = node_spaces(soap);
  o->PTZTimeout = soap_new_tt__DurationRange(soap);
  // Durations are sent as xs:duration text, here 1 to 99 seconds.
  o->PTZTimeout->Min = "PT01S";
  o->PTZTimeout->Max = "PT99S";
  rsp.PTZConfigurationOptions = o;
  return SOAP_OK;
}

// Works in three steps: copy the record, check and change the copy, then store it. A refusal on
// the way returns before the shared record, the file or the dome is touched.
int __tptz__SetConfiguration(struct soap* soap, _tptz__SetConfiguration* req, _tptz__SetConfigurationResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  if (!req) return SOAP_NULL;
  const tt__PTZConfiguration* c = req->PTZConfiguration;
  if (!c || c->token != "1")
    return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:NoConfig", "No config", "The configuration does not exist.");
  auto refuse = [soap] {
    return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:ConfigModify", "Err config",
                          "The configuration parameters are not possible to set.");
  };
  PtzConfigRecord next;
  {
    std::lock_guard<std::mutex> lock(g_ptzConfigLock);
    std::memcpy(&next, &g_ptzConfig, sizeof(next));
  }
  // Every value is checked before any is taken.
  if (c->NodeToken.size() > sizeof(next.node_token) - 1) return refuse();
  // A text that would not fit with its terminator is refused, so copy_text further down does not
  // shorten it silently.
  if (c->DefaultPTZTimeout && c->DefaultPTZTimeout->size() > sizeof(next.timeout) - 1) return refuse();
  if (c->DefaultContinuousPanTiltVelocitySpace) {
    const float v = std::strtof(c->DefaultContinuousPanTiltVelocitySpace->c_str(), nullptr);
    if (!within(v, -kVelocityLimit, kVelocityLimit)) return refuse();
    next.cont_pantilt_default = v;
  }
  if (c->DefaultContinuousZoomVelocitySpace) {
    const float v = std::strtof(c->DefaultContinuousZoomVelocitySpace->c_str(), nullptr);
    if (!within(v, -kVelocityLimit, kVelocityLimit)) return refuse();
    next.cont_zoom_default = v;
  }
  if (const tt__PTZSpeed* s = c->DefaultPTZSpeed) {
    // Both axes are checked before either is taken. A request without PanTilt or without Zoom
    // keeps the current speed for the missing part, because next began as a copy of the record.
    if (s->PanTilt && (!within(s->PanTilt->x, -kVelocityLimit, kVelocityLimit) ||
                       !within(s->PanTilt->y, -kVelocityLimit, kVelocityLimit)))
      return refuse();
    if (s->Zoom && !within(s->Zoom->x, -kVelocityLimit, kVelocityLimit)) return refuse();
    if (s->PanTilt) {
      next.pan_speed = s->PanTilt->x;
      next.tilt_speed = s->PanTilt->y;
    }
    if (s->Zoom) next.zoom_speed = s->Zoom->x;
  }
  // The configuration keeps its name.
  copy_text(next.name, sizeof(next.name), "ptz1");
  copy_text(next.token, sizeof(next.token), c->token);
  // An empty node token falls back to the one existing node, so the stored configuration does not
  // end up pointing nowhere.
  copy_text(next.node_token, sizeof(next.node_token), c->NodeToken.empty() ? "PTZ_TOKEN" : c->NodeToken);
  if (c->DefaultPTZTimeout) copy_text(next.timeout, sizeof(next.timeout), *c->DefaultPTZTimeout);
  {
    std::lock_guard<std::mutex> lock(g_ptzConfigLock);
    // The preset table may have changed meanwhile: only the configuration is replaced.
    std::memcpy(&g_ptzConfig, &next, offsetof(PtzConfigRecord, preset));
    // Written under the same lock as the record, so with two concurrent changes the file ends up
    // with the speeds of the one stored last. Fractions are lost: 2.5 works until the next start
    // and is then read back as 2.
    write_speeds(whole(next.pan_speed), whole(next.tilt_speed));
  }
  // Called after the lock is released and with the values from the private copy, so other requests
  // can read the configuration while the dome is being set.
  ovAPI_PTZ_SetDefaultSpeed(next.pan_speed, next.tilt_speed, next.zoom_speed);
  return SOAP_OK;
}

int __tptz__GetServiceCapabilities(struct soap* soap, _tptz__GetServiceCapabilities*,
                                   _tptz__GetServiceCapabilitiesResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  rsp.Capabilities = soap_new_tptz__Capabilities(soap);
  // Memory from soap_malloc is not cleared, so both flags are set explicitly; leaving the pointers
  // null would omit the attributes instead of saying false.
  rsp.Capabilities->EFlip = static_cast<bool*>(soap_malloc(soap, sizeof(bool)));
  rsp.Capabilities->Reverse = static_cast<bool*>(soap_malloc(soap, sizeof(bool)));
  *rsp.Capabilities->EFlip = false;
  *rsp.Capabilities->Reverse = false;
  return SOAP_OK;
}

// ---- not carried out ----------------------------------------------------------------------

int __tptz__SendAuxiliaryCommand(struct soap* soap, _tptz__SendAuxiliaryCommand*,
                                 _tptz__SendAuxiliaryCommandResponse&) {
  // Operator rights are enough here, as for the moves, though the outcome after the check is the
  // fault.
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  return gsAPI_NotSupported(soap);
}

// Generates a complete handler from the operation's name: ## builds the function and its request
// and response types, and # turns the name into text for the message. The expansion is a whole
// function, so its uses take no semicolon. The client gets a success with nothing filled in, and
// the note goes to stderr.
#define PTZ_NOT_IMPLEMENTED(op)                                          \
  int __tptz__##op(struct soap*, _tptz__##op*, _tptz__##op##Response&) { \
    std::fprintf(stderr, "%s is not implemented yet\n", "__tptz__" #op); \
    return SOAP_OK;                                                      \
  }
PTZ_NOT_IMPLEMENTED(GetPresetTours)
PTZ_NOT_IMPLEMENTED(GetPresetTour)
PTZ_NOT_IMPLEMENTED(GetPresetTourOptions)

#define PTZ_TOUR_CHANGE(op)                                                   \
  int __tptz__##op(struct soap* soap, _tptz__##op*, _tptz__##op##Response&) { \
    if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;                \
    return gsAPI_NotSupported(soap);                                          \
  }
PTZ_TOUR_CHANGE(CreatePresetTour)
PTZ_TOUR_CHANGE(ModifyPresetTour)
PTZ_TOUR_CHANGE(OperatePresetTour)
PTZ_TOUR_CHANGE(RemovePresetTour)
