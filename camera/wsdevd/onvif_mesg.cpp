// Settings-change messages to the system manager (604-632) and the network
// notice to the WS-Discovery thread (635).
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "camlog.h"
#include "onvif_ptz.h"
#include "queue_msg.h"
#include "wsdevd.h"
#include "wsdevd_ids.h"

// Turns edits made in g_currset into queue messages. A handler locks g_settingsLock, writes
// g_currset and calls onvifMesg_SendSetting, which for most sections compares them with the shared
// image, copies what differs and sends it; an equal section sends nothing. The lock must stay held
// through the call, since the images and the static payload in send are shared. Dome blocks and
// the discovery notice skip the comparison. This value is the pause in seconds that settle makes
// after some changes.
int g_onvifMesgSettle = 3;

namespace {

// A byte range inside GlobalSetting. The same offset serves g_currset and the shared image because
// both have that layout.
struct Section {
  size_t offset, size;
};

#define SEC(m) \
  Section { offsetof(GlobalSetting, m), sizeof(GlobalSetting::m) }

// Compares the section of g_currset with the shared image; copies it when it
// differs. True when it differed.
bool take_section(Section s) {
  auto* cur = reinterpret_cast<uint8_t*>(&g_currset) + s.offset;
  auto* shm = reinterpret_cast<uint8_t*>(g_onvif.shm) + s.offset;
  // Compares raw bytes, so any differing byte counts, padding included. After a true result the
  // two images agree, so a caller that needs to know which field changed must compare fields
  // before calling this.
  if (std::memcmp(cur, shm, s.size) == 0) return false;
  std::memcpy(shm, cur, s.size);
  return true;
}

// Three shapes by kind: NONE sends the header alone, PARAM adds a payload with only param set and
// a header length of 0, and DATA also copies length bytes. The length is not checked here, so a
// new caller must keep it within QUEUE_MSG_MAX_DATA.
int send(int queue, uint32_t id, uint32_t kind, uint32_t param, const void* data, uint32_t length) {
  static QueueMsgPayload payload;  // callers hold g_settingsLock
  QueueMsgHeader h{MODULE_SYSTEM, MODULE_WSDEVD, id, kind == MSG_KIND_DATA ? length : 0, kind};
  if (kind == MSG_KIND_NONE) return SendQDXMessage(queue, &h, nullptr);
  payload.destination = MODULE_SYSTEM;
  payload.source = MODULE_WSDEVD;
  payload.param = param;
  if (kind == MSG_KIND_DATA && length) std::memcpy(payload.data, data, length);
  return SendQDXMessage(queue, &h, &payload);
}

void settle() {
  // Blocks the calling thread, and with it everyone waiting for g_settingsLock. Zero or a negative
  // value skips the wait.
  if (g_onvifMesgSettle > 0) sleep(static_cast<unsigned>(g_onvifMesgSettle));
}

}  // namespace

int onvifMesg_SendSetting(int queue, uint32_t id, const uint32_t* param) {
  // Results: -1 without a shared image, -10 for an id not handled here, 0 when nothing needed
  // sending, otherwise what the queue call returned.
  if (!g_onvif.shm) return -1;
  const uint32_t p = param ? *param : 0;
  const auto* cur = reinterpret_cast<const uint8_t*>(&g_currset);
  switch (id) {
    case WSDEVD_CHG_IMAGE:
      if (!take_section(SEC(image))) return 0;
      return send(queue, id, MSG_KIND_DATA, p, &g_currset.image, sizeof(g_currset.image));
    case WSDEVD_CHG_AEAWB:
      if (!take_section(SEC(aeawb))) return 0;
      return send(queue, id, MSG_KIND_DATA, 0, &g_currset.aeawb, sizeof(g_currset.aeawb));
    case WSDEVD_CHG_STREAMS: {
      // Streams 0-3 exist; an index above 3 addresses nothing.
      if (p > 3) {
        CAM_ERR("ONVIF", "onvifMesg", "invalid flags(%u) \n", p);
        return 0;
      }
      int r = 0;
      // Range of the single record p: for p = 2 it starts two StreamRecord sizes into the stream
      // array. Only this record decides whether a stream message goes out, but the whole array is
      // then copied and sent.
      const Section one{offsetof(GlobalSetting, stream) + p * sizeof(StreamRecord), sizeof(StreamRecord)};
      if (std::memcmp(cur + one.offset, reinterpret_cast<uint8_t*>(g_onvif.shm) + one.offset, one.size) != 0) {
        take_section(SEC(stream));
        r = send(queue, id, MSG_KIND_DATA, 0, g_currset.stream, sizeof(g_currset.stream));
      } else if (take_section(SEC(rtp))) {
        // Reached when record p is unchanged: a differing rtp section goes out under the multicast
        // id instead, with the stream index as its parameter.
        r = send(queue, WSDEVD_CHG_MULTICAST, MSG_KIND_DATA, p, &g_currset.rtp, sizeof(g_currset.rtp));
      } else {
        return 0;
      }
      settle();
      return r;
    }
    case WSDEVD_CHG_AUDIO: {
      if (!take_section(SEC(audio))) return 0;
      int r = send(queue, id, MSG_KIND_DATA, p, &g_currset.audio, sizeof(g_currset.audio));
      settle();
      return r;
    }
    case WSDEVD_CHG_FACTORY: return send(queue, id, MSG_KIND_PARAM, p, nullptr, 0);
    case WSDEVD_CHG_NET_ADDRESS:
    case WSDEVD_CHG_NET_DNS:
    case WSDEVD_CHG_NET_HOSTNAME: {
      if (!take_section(SEC(network))) return 0;
      uint32_t first;
      // The parameter is the first four bytes of the network section; memcpy reads them without
      // depending on the type of the first field.
      std::memcpy(&first, &g_currset.network, sizeof(first));
      return send(queue, id, MSG_KIND_DATA, first, &g_currset.network, sizeof(g_currset.network));
    }
    case WSDEVD_CHG_NET_PORTS: {
      uint32_t flags = p;
      const NetworkSetting& s = g_onvif.shm->network;
      // The ports must be compared before take_section, which overwrites the shared copy and would
      // make them equal. A changed RTSP port replaces the passed flags, and a changed web port is
      // added: both together give WSDEVD_PORT_RTSP | WSDEVD_PORT_WEB.
      if (g_currset.network.rtsp_port != s.rtsp_port) flags = WSDEVD_PORT_RTSP;
      if (g_currset.network.http_port != s.http_port || g_currset.network.https_port != s.https_port)
        flags |= WSDEVD_PORT_WEB;
      if (!take_section(SEC(network))) return 0;
      int r = send(queue, id, MSG_KIND_DATA, flags, &g_currset.network, sizeof(g_currset.network));
      settle();
      return r;
    }
    case WSDEVD_CHG_ZEROCONF:
      // Only the enable field decides; when it differs the whole zeroconf record is copied, and
      // the new enable value travels as the parameter.
      if (g_currset.zeroconf.zeroconf_enable == g_onvif.shm->zeroconf.zeroconf_enable) return 0;
      g_onvif.shm->zeroconf = g_currset.zeroconf;
      return send(queue, id, MSG_KIND_PARAM, g_currset.zeroconf.zeroconf_enable, nullptr, 0);
    case WSDEVD_CHG_SYNC: return send(queue, id, MSG_KIND_NONE, 0, nullptr, 0);
    case WSDEVD_CHG_UNUSED_615: {
      int r = send(queue, id, MSG_KIND_NONE, 0, nullptr, 0);
      settle();
      return r;
    }
    case WSDEVD_CHG_LOCATION:
      // Copied before sending because the message carries no data: the new text must already be in
      // the shared image when it goes out. There is no comparison, so each call sends.
      std::memcpy(g_onvif.shm->osd.location[0], g_currset.osd.location[0], sizeof(g_currset.osd.location[0]));
      return send(queue, id, MSG_KIND_NONE, 0, nullptr, 0);
    case WSDEVD_CHG_MULTICAST:
      if (!take_section(SEC(rtp))) return 0;
      return send(queue, id, MSG_KIND_DATA, p, &g_currset.rtp, sizeof(g_currset.rtp));
    case WSDEVD_CHG_META_ADD:
    case WSDEVD_CHG_META_REMOVE: return send(queue, id, MSG_KIND_PARAM, p, nullptr, 0);
    case WSDEVD_CHG_RELAY:
      // This block is addressed by a fixed offset and size rather than by a member, and is copied
      // and sent on each call, changed or not.
      std::memcpy(reinterpret_cast<uint8_t*>(g_onvif.shm) + WSDEVD_RELAY_OFFSET, cur + WSDEVD_RELAY_OFFSET,
                  WSDEVD_RELAY_SIZE);
      return send(queue, id, MSG_KIND_DATA, p, cur + WSDEVD_RELAY_OFFSET, WSDEVD_RELAY_SIZE);
    case WSDEVD_DOME_CAMERA_FCB:
    case WSDEVD_DOME_AE:
    case WSDEVD_DOME_AE_FCB:
    case WSDEVD_DOME_AWB:
    case WSDEVD_DOME_PRESET:
    case WSDEVD_DOME_PRESET_FCB:
    case WSDEVD_DOME_HOME: return send(queue, id, MSG_KIND_PARAM, p, nullptr, 0);
    default: return -10;  // 624, 622/627/628/632 (their blocks belong to the imaging and PTZ layers) and others
  }
}

// The dome write requests carry the block their layer keeps (onvif_ptz.h).
int onvifMesg_SendDomeBlock(int queue, uint32_t id, uint32_t param, const void* data, uint32_t length) {
  if (id != WSDEVD_DOME_CAMERA_FCB_SET && id != WSDEVD_DOME_AWB_SET && id != WSDEVD_DOME_AE_FCB_SET &&
      id != WSDEVD_DOME_HOME_SET)
    return -10;
  // Must come before send, which copies length bytes into the fixed payload buffer without a check
  // of its own.
  if (!data || length > QUEUE_MSG_MAX_DATA) return -1;
  return send(queue, id, MSG_KIND_DATA, param, data, length);
}

int onvifMesg_NotifyWsd(int queue, uint32_t id) {
  if (id != WSDEVD_NOTICE_NETWORK) return -1;
  // Uses a local header and no payload, so it does not touch the static buffer in send. The result
  // is 0 once the id is accepted, whatever the queue call returns.
  QueueMsgHeader h{MODULE_WSDEVD_DISCOVERY, MODULE_WSDEVD, id, 0, MSG_KIND_NONE};
  SendQDXMessage(queue, &h, nullptr);
  return 0;
}
