// Process-wide state of wsdevd and the device service address.
#include <cstdio>

#include "kandor_web.h"
#include "wsdevd.h"

// Holds the state the ONVIF handlers share and derives from it whether the camera has PTZ and
// which service URL clients are given.
OnvifState g_onvif;
GlobalSetting g_currset;
std::mutex g_settingsLock;

bool ONVIF_HasPtz() { return mdlComm_GetSensorType(&g_onvif.model) == 4 || g_onvif.option.ptz_present != 0; }

std::string ONVIF_GetXaddr() {
  const char* ip = get_my_ip("eth0");
  // As long as shm is null, the port counts as 80.
  uint32_t port = g_onvif.shm ? g_onvif.shm->network.http_port : 80;
  char text[160];
  if (port == 80)
    std::snprintf(text, sizeof(text), "http://%s/onvif/device_service", ip ? ip : "");
  else
    std::snprintf(text, sizeof(text), "http://%s:%u/onvif/device_service", ip ? ip : "", port);
  return text;
}
