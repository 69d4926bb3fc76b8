// Helpers of the stream, window, live-view and audio pages (video.h).
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "pages/video.h"

const ModelParam* webVideo_Model() {
  static ModelParam model;  // CGI thread only, under g_websetLock
  GetModelParam(&model);
  return &model;
}

int webVideo_SensorType() { return mdlComm_GetSensorType(webVideo_Model()); }

bool webVideo_Locked() {
  if (CheckCodecStatus() == 0) return true;
  return g_currset.liveview.tv_efocus == 1 && CheckEFocusExpired() == 0;
}

int webVideo_Int(const char* value) {
  if (!value) return 0;
  errno = 0;
  const long v = std::strtol(value, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}
