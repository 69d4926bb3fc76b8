// Media service: stream and snapshot URIs, multicast start and stop, and the
// synchronization point. The media itself is the streamer's; these only name
// it and switch its multicast sessions.
#include <cstdio>
#include <cstring>
#include <string>

#include "kandor_host.h"
#include "kandor_web.h"
#include "onvif_media.h"
#include "wsdevd.h"
#include "wsdevd_ids.h"

namespace {

// Current address of eth0 as text. The null test is needed because building a std::string from a
// null pointer is undefined; without an address the URIs below are built with an empty host part.
std::string my_ip() {
  const char* ip = get_my_ip("eth0");
  return ip ? ip : "";
}

// Builds the reply object in the soap context, which owns it and frees it when the request is
// cleaned up, so callers must not delete it. Both flags false together with a zero timeout give
// the client no expiry for the URI.
tt__MediaUri* media_uri(struct soap* soap, const char* uri) {
  auto* m = soap_new_tt__MediaUri(soap);
  m->Uri = uri;
  m->InvalidAfterConnect = false;
  m->InvalidAfterReboot = false;
  m->Timeout = "PT0S";
  return m;
}

}  // namespace

// URI of encoder index e; empty for an index above 3.
std::string ovAPI_GetStreamUri(int e, bool http, bool multicast) {
  char uri[MEDIA_TEXT] = "";
  // A negative index or a missing shared image also gives the empty string, and this test must
  // precede the port reads below, which dereference g_onvif.shm.
  if (e < 0 || e > 3 || !g_onvif.shm) return uri;
  const std::string ip = my_ip();
  const unsigned short rtsp = static_cast<unsigned short>(g_onvif.shm->network.rtsp_port);
  const uint32_t http_port = g_onvif.shm->network.http_port;
  if (http) {
    if (http_port == 80)
      std::snprintf(uri, sizeof(uri), "http://%s/ch1/stream%d", ip.c_str(), e);
    else
      std::snprintf(uri, sizeof(uri), "http://%s:%hu/ch1/stream%d", ip.c_str(), static_cast<unsigned short>(http_port),
                    e);
  } else if (multicast) {
    std::snprintf(uri, sizeof(uri), "rtsp://%s:%hu/ch1/stream%d?multicast=1", ip.c_str(), rtsp, e);
  } else {
    std::snprintf(uri, sizeof(uri), "rtsp://%s:%hu/ch1/stream%d", ip.c_str(), rtsp, e);
  }
  return uri;
}

std::string ovAPI_GetSnapshotUri() {
  char uri[MEDIA_TEXT] = "";
  // Falls back to port 80 when the shared image is not attached, so unlike ovAPI_GetStreamUri this
  // still returns a URI.
  const uint32_t port = g_onvif.shm ? g_onvif.shm->network.http_port : 80;
  if (port == 80)
    std::snprintf(uri, sizeof(uri), "http://%s/snapshot.jpg", my_ip().c_str());
  else
    std::snprintf(uri, sizeof(uri), "http://%s:%hu/snapshot.jpg", my_ip().c_str(), static_cast<unsigned short>(port));
  return uri;
}

int __trt__GetStreamUri(struct soap* soap, _trt__GetStreamUri* req, _trt__GetStreamUriResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  if (!req) return SOAP_NULL;
  if (req->ProfileToken.empty())
    return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:NoProfile", "No Profile",
                          "The media profile does not exist.");
  int e = -1;
  {
    // Held only while the token is resolved, because g_media is shared with other handlers.
    std::lock_guard<std::mutex> lock(g_settingsLock);
    // A fixed profile yields its encoder index directly. Any other token is searched for among the
    // slots from MEDIA_FIXED on, and the slot's encoder is then mapped to an index, with 0 used
    // when no encoder is found.
    if (!ovAPI_FixedProfileIndex(req->ProfileToken.c_str(), &e)) {
      const int s = ovAPI_SlotOf(req->ProfileToken.c_str(), MEDIA_FIXED);
      if (s < 0)
        return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:NoProfile",
                              "The requested profile token ProfileToken does not exist", "");
      e = ovAPI_FindVideoEncoder(g_media.slot[s].vec);
      if (e < 0) e = 0;
    }
  }
  const tt__StreamSetup* setup = req->StreamSetup;
  // StreamSetup and its Transport are optional, hence the null tests. Multicast rules out HTTP,
  // and a request with neither gets the plain RTSP URI.
  const bool multicast = setup && setup->Stream == "RTP-Multicast";
  const bool http = !multicast && setup && setup->Transport && setup->Transport->Protocol == "HTTP";
  const std::string uri = ovAPI_GetStreamUri(e, http, multicast);
  if (http && e <= 3) host_sleep_us(500000);  // outside the lock
  rsp.MediaUri = media_uri(soap, uri.c_str());
  return SOAP_OK;
}

int __trt__GetSnapshotUri(struct soap* soap, _trt__GetSnapshotUri* req, _trt__GetSnapshotUriResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  // The token only has to be present: ovAPI_GetSnapshotUri takes no profile, so every non-empty
  // token gets the same URI.
  if (!req || req->ProfileToken.empty()) return SOAP_NULL;
  rsp.MediaUri = media_uri(soap, ovAPI_GetSnapshotUri().c_str());
  return SOAP_OK;
}

namespace {
// Shared body of start and stop: flag is 1 to start and 0 to stop, and detail is the fault text
// for an unknown profile. The lock covers both the lookup and the switch, so the profile cannot
// change between them under another holder of the lock.
int multicast(struct soap* soap, const std::string& token, int flag, const char* detail) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  if (token.empty()) return SOAP_NULL;
  std::lock_guard<std::mutex> lock(g_settingsLock);
  const int e = ovAPI_FindProfile(token.c_str(), nullptr);
  if (e < 0) return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:NoProfile", "No Profile", detail);
  ovAPI_SetMulticast(e, flag);
  return SOAP_OK;
}
}  // namespace

int __trt__StartMulticastStreaming(struct soap* soap, _trt__StartMulticastStreaming* req,
                                   _trt__StartMulticastStreamingResponse&) {
  // A null request becomes an empty token, which multicast() rejects with SOAP_NULL after the
  // access check.
  return multicast(soap, req ? req->ProfileToken : "", 1, "The requested profile token ProfileToken does not exist.");
}

int __trt__StopMulticastStreaming(struct soap* soap, _trt__StopMulticastStreaming* req,
                                  _trt__StopMulticastStreamingResponse&) {
  return multicast(soap, req ? req->ProfileToken : "", 0, "The media profile does not exist.");
}

int __trt__SetSynchronizationPoint(struct soap* soap, _trt__SetSynchronizationPoint*,
                                   _trt__SetSynchronizationPointResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  std::lock_guard<std::mutex> lock(g_settingsLock);
  // Carries no parameter and no data; the id alone is the request. The lock is taken because
  // onvifMesg_SendSetting expects its callers to hold it.
  onvifMesg_SendSetting(g_onvif.sys_queue, WSDEVD_CHG_SYNC, nullptr);
  return SOAP_OK;
}
