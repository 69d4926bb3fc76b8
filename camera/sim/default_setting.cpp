// Factory setting of the simulated camera.
//
// What the default camera is (everything not listed is 0 / empty):
//   head        net_name "Camera"
//   image       generic sensor at mid levels: brightness 10 (0-20), gamma 7,
//               contrast 7 (0-14), sharpness 10 (0-20), saturation 8 (0-16),
//               auto saturation off, no flip or mirror, change kind 7 (all);
//               the FCB "value + 1" words af_interval/af_active hold 1 (= 0)
//   liveview    live page on, source 1, stream 1, view "1280x720"; TV output:
//               NTSC, source 0 (stream 1 full screen), no sequence (positions
//               off, dwells 10 s), e-focus off with a 10-minute budget
//   stream[0]   H.264 main profile 1920x1080, 30 fps (max 30), 4 Mbit/s
//               (4096000 bit/s, also the maximum), VBR, GOP 30, quality 35,
//               no overlay; ROI window = the whole picture
//   stream[1]   Motion JPEG 640x480 at 15 fps, quality 50, enabled; scaled
//               from the whole stream-1 picture (roi_zoom_enable 1)
//   stream[2]   H.264 baseline 640x480, 15 fps, 512 kbit/s, disabled, scaled
//   stream[3]   H.264 baseline 320x240, 15 fps, 256 kbit/s, disabled, scaled
//               (every stream_index is the record's own position 0-3)
//   audio       off; G.711 mu-law ("G711U", 5) at 8000 Hz; gains 0 dB (input
//               step 5, output step 4); not muted; two-way off
//   network     "eth0"; RTSP 554, HTTP 80, HTTPS 443, HTTP only; static
//               127.0.0.1/8 (the stand-in's own address), no gateway, no DNS;
//               host name "camera"; DHCP, IPv6 and the bandwidth limit off
//   rtp         ports 50000-50998; multicast off; groups 239.0.1.1 .. 239.0.1.4
//               on ports 40000, 40002, 40004, 40006, TTL 1 (stays on the link)
//   upnp        off, friendly name "Camera"
//   zeroconf    off, 169.254.1.100
//   qos         DSCP 0 / 0
//   vmd[n]      stream_index n, motion detection off, every region free (0xfe)
//   aeawb       auto white balance, position 64, gains 128, auto exposure,
//               sensitivity 7, gain 5, shutter 0, flickerless mode 1, low light
//               off, change kind 5 (both); FCB gain limit word 4 (= 0)
//   daynight    auto, dwell 5 s, not forced
//   alarm       inputs and output off, "NO", dwell 10 s; manual trigger off, 10 s
//   ptzserial   PTZ off, no line; protocol 1, address 1, 9600 8N1
//   eventaction audio alert off, no clips
//   smtp        off, port 25, interval 60 s, limit 10; no server, no password
//   ftp         off, port 21, path "/"; JPEG capture 1 s before and after at
//               1 picture/s, quality index 2, size index 9, name "snapshot"
//   record      recording off, overwrite on, pre 2 s, post 10 s, SD card,
//               device folder "000000000000", storage not ready (status 0)
//   jpeg push   off; dome state 0
//   bonjour     off, friendly name "Camera"
//   httpnotify  off, port 80, no server, no password
//   privacymask off (the generic sensor does not use it)
//   FCB / ZKR   gs_default_module: every mask entry free (id 254); the FCB
//               block in full-auto exposure (AE mode code 1)
//   osd         device name "Camera", OSD id 1, title "Camera", no location
#include "default_setting.h"

#include <cstring>

namespace {

template <size_t N>
void put_text(char (&dst)[N], const char* text) {
  static_assert(N > 0);
  std::memset(dst, 0, N);
  std::memcpy(dst, text, strnlen(text, N - 1));
}

// IPv4 in network order from its four octets.
uint32_t ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t bytes[4] = {a, b, c, d};
  uint32_t v;
  std::memcpy(&v, bytes, 4);
  return v;
}

struct StreamDefault {
  uint32_t en, width, height, codec, fps, br, rc, gop, quality, pf, scale;
};

constexpr StreamDefault kStreams[GS_STREAM_COUNT] = {
    {1, 1920, 1080, 1, 30, 4096000, 1, 30, 35, 1, 0},
    {1, 640, 480, 0, 15, 1024000, 0, 15, 50, 0, 1},
    {0, 640, 480, 1, 15, 512 * 1024, 1, 15, 35, 0, 1},
    {0, 320, 240, 1, 15, 256 * 1024, 1, 15, 35, 0, 1},
};

void default_stream(StreamRecord& s, uint32_t n) {
  const StreamDefault& d = kStreams[n];
  s.stream_index = n;
  s.en = d.en;
  s.width = d.width;
  s.height = d.height;
  s.codec = d.codec;
  s.maxfps = 30;
  s.maxbr = d.codec == 1 && n == 0 ? 4096000 : 1024000;
  s.fps = d.fps;
  s.br = d.br;
  s.rc = d.rc;
  s.gop = d.gop;
  s.gop_struct = 0;
  s.quality = d.quality;
  s.pf = d.pf;
  // The window rule of a size change: scaled streams show the whole stream-1
  // picture, cropped ones their own size centred in it.
  RoiBlock& r = s.roi;
  r.roi_zoom_enable = static_cast<int32_t>(d.scale);
  const int32_t w1 = static_cast<int32_t>(kStreams[0].width), h1 = static_cast<int32_t>(kStreams[0].height);
  if (d.scale) {
    r.roi_x = 0;
    r.roi_y = 0;
    r.roi_width = w1;
    r.roi_height = h1;
  } else {
    r.roi_width = static_cast<int32_t>(d.width);
    r.roi_height = static_cast<int32_t>(d.height);
    r.roi_x = (w1 - r.roi_width) / 2;
    r.roi_y = (h1 - r.roi_height) / 2;
  }
}

}  // namespace

void gs_default_image(GlobalSetting* gs) {
  if (!gs) return;
  std::memset(gs, 0, sizeof(*gs));

  put_text(gs->head.net_name, "Camera");

  ImageSetting& im = gs->image;
  im.brightness = 10;
  im.gamma = 7;
  im.contrast = 7;
  im.sharpness = 10;
  im.saturation = 8;
  im.change_kind = 7;
  im.af_interval = 1;
  im.af_active = 1;

  LiveViewSetting& lv = gs->liveview;
  lv.df_en = 1;
  lv.source = 1;
  lv.stream = 1;
  put_text(lv.viewsize, "1280x720");
  for (uint32_t& t : lv.tv_seq_t) t = 10;
  lv.tv_efocus_t = 10;

  for (uint32_t n = 0; n < GS_STREAM_COUNT; ++n) default_stream(gs->stream[n], n);

  AudioSetting& au = gs->audio;
  au.codec = 5;
  au.sr = 0;
  au.in_gain_step = 5;
  au.out_gain_step = 4;
  au.in_gain = 0.0f;
  au.out_gain = 0.0f;

  NetworkSetting& net = gs->network;
  put_text(net.ifname, "eth0");
  net.rtsp_port = 554;
  net.http_port = 80;
  net.https_port = 443;
  net.net_ip = ipv4(127, 0, 0, 1);
  net.net_mask = ipv4(255, 0, 0, 0);
  net.net_broadcast = ipv4(127, 0, 0, 255);  // as web writes it: the address with octet 4 = 255
  put_text(net.net_hostname, "camera");

  RtpSetting& rtp = gs->rtp;
  rtp.rtp_start_port = 50000;
  rtp.rtp_end_port = 50998;
  for (uint32_t i = 0; i < 4; ++i) {
    char group[16] = "239.0.1.0";
    group[8] = static_cast<char>('1' + i);
    put_text(rtp.rtp_mcast_ip[i], group);
    rtp.rtp_mcast_port[i] = 40000 + 2 * i;
    rtp.rtp_mcast_ttl[i] = 1;
  }

  put_text(gs->upnp.friendly_name, "Camera");
  gs->zeroconf.zeroconf_ip[0] = 169;
  gs->zeroconf.zeroconf_ip[1] = 254;
  gs->zeroconf.zeroconf_ip[2] = 1;
  gs->zeroconf.zeroconf_ip[3] = 100;

  for (uint32_t n = 0; n < GS_VMD_COUNT; ++n) {
    gs->vmd[n].stream_index = static_cast<uint16_t>(n);
    for (VmdRegion& r : gs->vmd[n].region) r.md_rgn_id = GS_VMD_REGION_FREE;
  }

  AeAwbSetting& ae = gs->aeawb;
  ae.awb_positon = 64;
  ae.awb_rgain = 128;
  ae.awb_ggain = 128;
  ae.awb_bgain = 128;
  ae.ae_sensitivity = 7;
  ae.ae_gain = 5;
  ae.ae_gain_limit = 4;
  ae.ae_flickless_mode = 1;
  ae.change_kind = 5;

  gs->daynight.dnn_delaytime_mode = 5;

  gs->alarm.alarm_in_1_time = 10;
  gs->alarm.alarm_in_2_time = 10;
  gs->alarm.trigger1_time = 10;

  PtzSerialSetting& ptz = gs->ptzserial;
  ptz.ptz1_protocol = 1;
  ptz.ptz1_device = 1;
  ptz.rs485_rate = 9600;
  ptz.rs485_data = 8;
  ptz.rs485_stop = 1;

  gs->smtp.smtp_server_port = 25;
  gs->smtp.smtp_interval = 60;
  gs->smtp.smtp_limit = 10;

  FtpSetting& ftp = gs->ftp;
  ftp.ftp_port = 21;
  put_text(ftp.ftp_path, "/");
  ftp.jpg_pre_timeout = 1;
  ftp.jpg_pre_fps = 1;
  ftp.jpg_pst_timeout = 1;
  ftp.jpg_pst_fps = 1;
  ftp.jpg_quality = 2;
  ftp.jpg_size = 9;
  put_text(ftp.jpg_base_name, "snapshot");

  RecordSetting& rec = gs->record;
  rec.record_overwrite = 1;
  rec.record_pre_time = 2;
  rec.record_post_time = 10;
  put_text(rec.device_folder, "000000000000");

  put_text(gs->bonjour.bonjour_friendly_name, "Camera");
  gs->httpnotify.http_cv_port = 80;

  OsdSetting& osd = gs->osd;
  put_text(osd.device_name, "Camera");
  osd.osd_id = 1;
  put_text(osd.osd_title, "Camera");
}

void gs_default_privacy_masks(GlobalSetting* gs, int module_type) {
  if (!gs) return;
  PrivacyMaskSetting& pm = gs->privacymask;
  std::memset(&pm, 0, sizeof(pm));
  if (module_type == CAM_MODULE_FCB) {
    for (PrivacyMaskEntryFcb& e : pm.fcb.entry) e.masking_id = GS_MASK_FREE;
  } else if (module_type == CAM_MODULE_ZKR) {
    for (PrivacyMaskEntryZkr& e : pm.zkr.entry) e.masking_id = GS_MASK_FREE;
  }
}

void gs_default_module(GlobalSetting* gs, int module_type) {
  if (!gs) return;
  if (module_type != CAM_MODULE_FCB && module_type != CAM_MODULE_ZKR) return;
  gs_default_privacy_masks(gs, module_type);
  if (module_type == CAM_MODULE_FCB) gs->aeawb.ae_mode = 1;
}
