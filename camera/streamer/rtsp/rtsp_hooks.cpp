// Points where the rate adaptation, the two-way audio relay and the ONVIF
// metadata notifications join the live server. Until they are delivered the
// server sends at the encoder's rate, relays nothing and sends no metadata
// packets (the metadata stream is still announced and can be set up).
#include "rtsp_internal.h"

void rtsp_rate_init() {}

void rtsp_rate_count(RtspServerSession*, int) {}

int rtsp_rate_drop(RtspServerSession*, int) { return 0; }

void rtsp_relay_interleaved(RtspConnection*, const uint8_t*, int) {}

void rtsp_twoway_start(RtspConnection*) {}

int RTPServerSendMetadata(RtspServerSession* session, uint64_t, const void*) {
  if (!session) {
    RTSP_ERROR(RTSP_SRC_API, "Invalid RTSP session Handle passed \n");
    return RTSP_ERR_INVALID;
  }
  return 0;
}
