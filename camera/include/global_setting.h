// GlobalSetting: the camera-wide settings record.
//
// The system-wide image sits at the start of System V shared memory 238
// (32768 bytes, the first 19208 used); every camera daemon keeps a process
// copy of exactly 19208 bytes exported as `g_currset` (defined by each daemon,
// not here). The byte layout is shared with programs we do not build, so it
// is binding: little-endian, the offsets below, nothing else. Every offset and
// size is pinned with static_assert; the same asserts must hold on 32-bit ARM.
//
// Conventions of this header:
//  - words are fixed-width integers; texts are NUL-terminated inside char
//    arrays of the stated size, but a writer may fill the whole array (for
//    example t_content, usertitlestr), so readers bound texts by the array;
//  - IPv4 addresses are u32 in network byte order (as inet_aton gives them);
//  - bytes nobody reads are named unused_<offset> and kept byte for byte by
//    every copy. For sections that exist once the offset is the absolute one
//    in the record; for records that repeat (streams, regions, clips, masks,
//    the storage image) it is the offset inside that record.
//
// SECRETS: smtp.smtp_pass, ftp.ftp_pass, record.record_passwd and
// httpnotify.http_cv_pass hold clear-text passwords because outside programs
// read them from this image. Never log, print or hex-dump them, nor any
// section or message that contains them.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t GLOBAL_SETTING_SIZE = 19208;
inline constexpr int GLOBAL_SETTING_SHM_KEY = 238;  // before the host key base
inline constexpr uint32_t GLOBAL_SETTING_SHM_SIZE = 32768;

// Camera-module types; several sections are laid out per type.
enum : int32_t {
  CAM_MODULE_SENSOR = 1,  // bare image sensor, generic layout
  CAM_MODULE_ORVEL = 2,   // dome camera block
  CAM_MODULE_LG1905 = 3,
  CAM_MODULE_FCB = 4,
  CAM_MODULE_ZKR = 5,
};

// Some module layouts pack two 16-bit values into one word, the low half at
// the lower address.
constexpr uint16_t gs_low_half(int32_t w) { return static_cast<uint16_t>(static_cast<uint32_t>(w) & 0xffffu); }
constexpr uint16_t gs_high_half(int32_t w) { return static_cast<uint16_t>(static_cast<uint32_t>(w) >> 16); }
constexpr int32_t gs_make_halves(uint16_t low, uint16_t high) {
  return static_cast<int32_t>(static_cast<uint32_t>(low) | (static_cast<uint32_t>(high) << 16));
}

// ---------------------------------------------------------------------------
// Section offsets and sizes.
inline constexpr uint32_t GS_OFF_HEAD = 0, GS_SIZE_HEAD = 36;
inline constexpr uint32_t GS_OFF_IMAGE = 36, GS_SIZE_IMAGE = 236;
inline constexpr uint32_t GS_OFF_LIVEVIEW = 272, GS_SIZE_LIVEVIEW = 68;
inline constexpr uint32_t GS_OFF_STREAM = 340, GS_SIZE_STREAM = 1128;  // stream n at 340 + n * 1128
inline constexpr uint32_t GS_STREAM_COUNT = 4;
inline constexpr uint32_t GS_SIZE_ALL_STREAMS = GS_STREAM_COUNT * GS_SIZE_STREAM;  // 4512
inline constexpr uint32_t GS_OFF_AUDIO = 4852, GS_SIZE_AUDIO = 44;
inline constexpr uint32_t GS_OFF_NETWORK = 4896, GS_SIZE_NETWORK = 468;
inline constexpr uint32_t GS_OFF_RTP = 5364, GS_SIZE_RTP = 136;
inline constexpr uint32_t GS_OFF_UPNP = 5500, GS_SIZE_UPNP = 36;
inline constexpr uint32_t GS_OFF_ZEROCONF = 5536, GS_SIZE_ZEROCONF = 24;
inline constexpr uint32_t GS_OFF_QOS = 5560, GS_SIZE_QOS = 2;
inline constexpr uint32_t GS_OFF_VMD = 11344, GS_SIZE_VMD = 548;  // record n at 11344 + n * 548
inline constexpr uint32_t GS_VMD_COUNT = 4;
inline constexpr uint32_t GS_SIZE_ALL_VMD = GS_VMD_COUNT * GS_SIZE_VMD;  // 2192
inline constexpr uint32_t GS_OFF_AEAWB = 13576, GS_SIZE_AEAWB = 104;
inline constexpr uint32_t GS_OFF_DAYNIGHT = 13680, GS_SIZE_DAYNIGHT = 32;
inline constexpr uint32_t GS_OFF_ALARM = 13712, GS_SIZE_ALARM = 76;
inline constexpr uint32_t GS_OFF_PTZSERIAL = 13788, GS_SIZE_PTZSERIAL = 64;
inline constexpr uint32_t GS_OFF_EVENTACTION = 13852, GS_SIZE_EVENTACTION = 304;
inline constexpr uint32_t GS_OFF_SMTP = 14156, GS_SIZE_SMTP = 876;
inline constexpr uint32_t GS_OFF_FTP = 15032, GS_SIZE_FTP = 720;
inline constexpr uint32_t GS_OFF_RECORD = 15752, GS_SIZE_RECORD = 1108;
inline constexpr uint32_t GS_OFF_BONJOUR = 16876, GS_SIZE_BONJOUR = 40;
inline constexpr uint32_t GS_OFF_HTTPNOTIFY = 16916, GS_SIZE_HTTPNOTIFY = 768;
inline constexpr uint32_t GS_OFF_PRIVACYMASK = 17684, GS_SIZE_PRIVACYMASK = 1168;
inline constexpr uint32_t GS_OFF_OSD = 18852, GS_SIZE_OSD = 348;
// Loose words outside the sections.
inline constexpr uint32_t GS_OFF_RECORD_STATUS_EXT = 16860;  // two u32 kept by web
inline constexpr uint32_t GS_OFF_JPEG_PUSH = 16868;          // u32, JPEG push service on
inline constexpr uint32_t GS_OFF_DOME_STATE = 19200;         // u32, written by the PTZ thread
// Records inside sections.
inline constexpr uint32_t GS_SIZE_ROI_BLOCK = 1036;
inline constexpr uint32_t GS_SIZE_STORAGE_INFO = 604;
inline constexpr uint32_t GS_SIZE_VMD_REGION = 136;
inline constexpr uint32_t GS_VMD_REGION_COUNT = 4;  // md_rgn_inc_max
inline constexpr uint16_t GS_VMD_REGION_FREE = 0xfe;
inline constexpr uint32_t GS_MASK_FREE = 254;
inline constexpr uint32_t GS_ROI_PRESET_GROUPS = 10;  // stream-1 resolution index 0..9
inline constexpr uint32_t GS_ROI_PRESETS_PER_GROUP = 5;

constexpr uint32_t gs_off_stream(uint32_t n) { return GS_OFF_STREAM + n * GS_SIZE_STREAM; }
constexpr uint32_t gs_off_vmd(uint32_t n) { return GS_OFF_VMD + n * GS_SIZE_VMD; }

// ---------------------------------------------------------------------------
// HeadSetting (0, 36)
struct HeadSetting {
  uint8_t unused_0[4];
  char net_name[32];  // camera name shown on the network page
};

// ImageSetting (36, 236): 59 word slots whose meaning depends on the camera
// module. Each slot carries the generic sensor's name where it has one, else
// the name most modules use; the other modules' readings are in the comments
// (O = Orvel dome block, LG = LG1905, FCB, ZKR; +n = offset in the section).
// Ranges are the generic sensor's unless noted. Unused slots are named by
// their absolute offset like everywhere else.
struct ImageSetting {
  int32_t brightness;        // +0: 0-20; LG, FCB, ZKR
  int32_t gamma;             // +4: 0-14; FCB low half custom_gamma, high half chroma; ZKR custom_gamma
  int32_t stabilizer;        // +8: LG 0-1
  int32_t contrast;          // +12: 0-14
  int32_t sharpness;         // +16: edge level, the ISP takes 0-20; all modules
  uint8_t unused_56[4];      // +20
  int32_t saturation;        // +24: 0-16
  int32_t auto_saturation;   // +28
  int32_t change_kind;       // +32: set with each change: 7 all, 1 brightness, 2 gamma,
                             //      3 contrast, 4 saturation, 5 sharpness (web sets 7)
  int32_t flip;              // +36: 0-1; O, FCB, ZKR
  int32_t mirror;            // +40: 0-1; O, FCB, ZKR
  int32_t deffect;           // +44: LG digital effect 0-3; FCB low half high_resolution,
                             //      high half high_sensitivity
  int32_t dzoompip;          // +48: LG 0-2
  int32_t usertitle;         // +52: LG title on/off
  char usertitlestr[20];     // +56: LG title; may fill all 20 bytes without a NUL
  uint8_t unused_112[4];     // +76: not in any module's layout
  int32_t usertitleposx;     // +80: LG 0-28
  int32_t usertitleposy;     // +84: LG 0-10
  int32_t color_gain;        // +88: ZKR; FCB low half color_gain, high half pic_effect; LG color 0-1
  int32_t ispreset;          // +92: LG 0-1
  int32_t irisadjust;        // +96: LG 0-1
  int32_t daynnight;         // +100: LG 0-2
  int32_t blc_wdr_mode;      // +104: LG BLC/WDR `mode` (page key "mode")
  int32_t wdr;               // +108: O, non-zero = on
  int32_t blc;               // +112: O, non-zero = on
  uint8_t unused_152[4];     // +116
  int32_t blc_level;         // +120: O blc_level; LG BLC/WDR `level`
  uint8_t unused_160[4];     // +124
  int32_t ae_agc_mode;       // +128: LG
  int32_t ae_sensup_mode;    // +132: LG
  int32_t ae_sensup_level;   // +136: LG
  int32_t dnr_level;         // +140: LG
  int32_t ae_shutter_speed;  // +144: LG
  int32_t d_zoom;            // +148: O digital_zoom, FCB, ZKR
  int32_t zoom_speed;        // +152: FCB, ZKR (the PTZ thread reads +152..+180)
  int32_t af_enable;         // +156: FCB
  int32_t af_mode;           // +160: FCB, ZKR; O focus_mode
  int32_t af_limit;          // +164: FCB, ZKR; O limit_near / focus_limit
  uint16_t af_interval;      // +168: FCB, stored as the value + 1 (low half)
  uint16_t af_active;        // +170: FCB, stored as the value + 1 (high half)
  int32_t af_sensitivity;    // +172: FCB
  int32_t af_speed;          // +176: FCB, ZKR
  int32_t af_smart_focus;    // +180: FCB, ZKR
  int32_t dnr_enable;        // +184: LG
  int32_t preset_freeze;     // +188: O
  int32_t privacy_mode;      // +192: LG
  int32_t privacy_rcp;       // +196: LG
  int32_t privacy_colorr;    // +200: LG
  int32_t privacy_colorg;    // +204: LG
  int32_t privacy_colorb;    // +208: LG
  int32_t transparency;      // +212: LG
  int32_t fnr_mode;          // +216: O
  int32_t nr_level;          // +220: FCB, ZKR; O fnr_level
  int32_t defog;             // +224: ZKR
  int32_t hlmask;            // +228: ZKR
  int32_t hlmask_level;      // +232: ZKR (the web page writes the low half only)
};

// LiveViewSetting (272, 68)
struct LiveViewSetting {
  uint32_t df_en;          // live page default enable
  uint32_t source;         // live page source
  uint32_t stream;         // live page stream type (also reported as stream_type)
  char viewsize[16];       // live page view size text
  uint32_t tv_mode;        // analogue standard: 0 "ntsc", non-zero "pal"
  uint32_t tv_source;      // TV output source, 0-based; 5 = sequence
  uint32_t tv_seq_source;  // sequence positions, bit n = position n
  uint32_t tv_seq_t[5];    // dwell of sequence positions 0-4 (tv_seq_t0 .. tv_seq_t4)
  uint32_t tv_efocus;      // e-focus (magnified TV output) on/off
  uint32_t tv_efocus_t;    // e-focus budget in minutes
};

// Region-of-interest window preset {x, y, width, height, zoom enable}; a
// preset whose first four words are zero is empty.
struct RoiPreset {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  int32_t zoom_enable;
};

// RoiBlock (1036): the stream's region-of-interest window, at rel 92 of each
// StreamRecord; also the unit of message box 240 and of streamer notice 15.
struct RoiBlock {
  int32_t roi_x;  // window left, in stream-1 pixels
  int32_t roi_y;  // window top
  int32_t roi_width;
  int32_t roi_height;
  int32_t roi_zoom_enable;  // window follows zoom commands (also reported as mode)
  int32_t roi_zoom;         // level for the "zoomlevel" command
  char roi_move[12];        // pending window command ("up", ..., "zoomenable"); empty = set from x/y/w/h
  // Preset groups by stream-1 resolution index 0..9 (group 0 is never
  // addressed; indices 10-12 have no group and must not index this array).
  RoiPreset roi_preset[GS_ROI_PRESET_GROUPS][GS_ROI_PRESETS_PER_GROUP];
};

// StreamRecord (1128): stream n at 340 + n * 1128.
struct StreamRecord {
  uint32_t stream_index;  // 0-3, the record's own position; the codec thread's channel
  uint32_t en;            // stream enabled (stream 1 cannot be disabled)
  uint32_t width;         // encode size (the page's `size` is width "x" height)
  uint32_t height;
  uint32_t codec;  // 1 H.264, 0 Motion JPEG
  uint8_t unused_20[4];
  uint32_t maxfps;  // maximum frame rate for the current input
  uint32_t maxbr;   // maximum bit rate, bit/s
  uint32_t fps;
  uint32_t br;   // target bit rate, bit/s
  uint32_t rc;   // 1 "vbr", 0 "cbr"
  uint32_t gop;  // GOP length in frames
  uint32_t gop_struct;
  uint32_t quality;
  uint32_t pf;          // H.264 profile: 0 "base", 1 "main", 2 "high"
  uint32_t t_enable;    // text overlay on
  uint32_t t_location;  // 0 or 1
  char t_content[20];   // overlay text; may fill all 20 bytes without a NUL
  uint32_t t_timer;     // date/time overlay on
  RoiBlock roi;
};

// AudioSetting (4852, 44). Both gain keys come as an index and a dB value.
struct AudioSetting {
  uint32_t en;
  uint32_t codec;  // 5 "G711U", 6 "G711A", 7 "G726", 8 "AAC"
  uint32_t sr;     // 0 = 8000 Hz, 8 = 48000 Hz
  uint8_t unused_4864[4];
  int32_t in_gain_step;   // index of the input dB value (page key in_gain)
  int32_t out_gain_step;  // index of the output dB value (page key out_gain)
  float in_gain;          // input gain in dB as entered
  float out_gain;         // output gain in dB as entered
  uint32_t in_mute;
  uint32_t out_mute;
  uint32_t twoway_en;  // two-way audio (the codec layer's "audio output word")
};

// NetworkSetting (4896, 468)
struct NetworkSetting {
  char ifname[32];         // 4896: interface name; the streamer does not use it
  uint32_t rtsp_port;      // 4928 (readers take the low 16 bits)
  uint32_t https_mode;     // 4932: web protocol mode 0-2; the streamer does not use it
  uint32_t crtuser_en;     // 4936: a user certificate is installed
  char crtuploadfile[32];  // 4940
  char crtuploadtm[32];    // 4972
  uint32_t http_port;      // 5004
  uint32_t https_port;     // 5008
  uint32_t net_limit;      // 5012: bandwidth limit
  uint32_t net_dhcp;       // 5016
  uint32_t net_ip;         // 5020, network order
  uint32_t net_mask;       // 5024, network order
  uint32_t net_broadcast;  // 5028, network order; web writes the address with octet 4 = 255
  uint32_t net_gateway;    // 5032, network order
  uint32_t dns_dhcp;       // 5036
  char dns_domain[128];    // 5040
  uint32_t net_dns;        // 5168, network order
  uint32_t net_dns2;       // 5172, network order
  uint32_t Name_FromDHCP;  // 5176: host name by DHCP
  char net_hostname[128];  // 5180
  uint8_t unused_5308[4];
  uint32_t net_ipv6;  // 5312: IPv6 on (the address is read from the interface)
  uint8_t unused_5316[48];
};

// RtpSetting (5364, 136). Element n of each array is multicast set n+1
// (rtp_mcast1_* .. rtp_mcast4_*), one per stream.
struct RtpSetting {
  uint32_t rtp_start_port;
  uint32_t rtp_end_port;
  uint32_t rtp_mcast_enable[4];
  char rtp_mcast_ip[4][16];  // dotted group address
  uint32_t rtp_mcast_port[4];
  uint32_t rtp_mcast_ttl[4];
  uint32_t rtp_mcast_always_enable[4];  // send even without an RTSP client
};

// UpnpSetting (5500, 36)
struct UpnpSetting {
  uint32_t net_upnp;
  char friendly_name[32];
};

// ZeroconfSetting (5536, 24)
struct ZeroconfSetting {
  uint32_t zeroconf_enable;
  uint8_t unused_5540[4];
  uint32_t zeroconf_ip[4];  // one octet per word, first octet first (169, 254, ...)
};

// QosSetting (5560, 2)
struct QosSetting {
  int8_t dscp_stream;  // media packets; RTP sockets get TOS = value * 4
  int8_t dscp_event;
};

// Motion region entry (136), entry r at VmdSetting + 4 + r * 136.
struct VmdRegion {
  uint16_t md_rgn_id;  // printed "%04X"; 0xfe = free entry
  uint16_t md_rgn_enable;
  char md_rgn_name[100];
  uint32_t md_rgn_type;
  uint32_t md_rgn_rgntype;  // 0 "roi", 1 "grid"
  // Rectangle in the module's standard coordinates (stored by web).
  uint16_t md_rgn_left;
  uint16_t md_rgn_top;
  uint16_t md_rgn_right;
  uint16_t md_rgn_bottom;
  // The same rectangle in stream pixels, computed by the streamer in its copy.
  uint16_t md_rgn_stream_left;
  uint16_t md_rgn_stream_top;
  uint16_t md_rgn_stream_right;
  uint16_t md_rgn_stream_bottom;
  uint16_t md_rgn_time;
  uint16_t md_rgn_thre;
  uint16_t md_rgn_sen;
  uint8_t unused_134[2];
};

// VmdSetting (548): the motion settings of stream n+1, at 11344 + n * 548.
struct VmdSetting {
  uint16_t stream_index;  // kept by web; the streamer does not use it
  uint16_t md_enable;
  VmdRegion region[GS_VMD_REGION_COUNT];
};

// AeAwbSetting (13576, 104): 26 word slots laid out per camera module like
// ImageSetting (O = Orvel, LG, FCB, ZKR).
struct AeAwbSetting {
  int32_t awb_mode;     // 0-3; O/FCB/ZKR wb_mode; LG 0-5
  int32_t awb_positon;  // 0-127 white-balance position; ZKR wb_color_temp 0-2
  int32_t awb_rgain;    // O/FCB/ZKR wb_rgain
  int32_t awb_ggain;
  int32_t awb_bgain;         // O/FCB/ZKR wb_bgain
  int32_t ae_mode;           // FCB stores 1, 2, 6, 4, 7 for page values 0-4 (0 is read as 1); ZKR 1, 2, 6, 4 for 0-3
  int32_t ae_shutter_limit;  // LG
  int32_t ae_sensitivity;    // 0-14; FCB ae_slow_ae_response + 1
  int32_t ae_gain;
  int32_t ae_gain_limit;  // FCB, stored + 4
  int32_t ae_shutter_speed;
  int32_t ae_slow_shutter;    // FCB, ZKR
  int32_t ae_exposure;        // O, FCB, ZKR
  int32_t ae_bright;          // FCB
  int32_t ae_flickless_mode;  // 1-2
  int32_t ae_lowlight;        // 0-3
  int32_t ae_dss_mode;        // O
  int32_t ae_dss_limit;       // O 0-3
  int32_t change_kind;        // set with each change: 5/6 both, 1/3 exposure, 2/4 white balance
  int32_t wdr_enable;         // O, ZKR: WDR on (from the page's ae_blc_mode)
  int32_t ae_wdr_gain;        // ZKR 0-10 (web writes the low half; the high half ae_wdr_level)
  int32_t ae_dwdr;            // ZKR
  int32_t blc_enable;         // O, ZKR: BLC on (from the page's ae_blc_mode)
  int32_t ae_blc_level;       // O 0-4; FCB ae_blc_mode
  int32_t ae_spot;            // FCB
  uint16_t ae_spot_y;         // FCB (low half)
  uint16_t ae_spot_x;         // FCB (high half)
};

// DayNightSetting (13680, 32), per camera module.
struct DayNightSetting {
  int32_t dnn_mode;            // 0-2; O/FCB ae_dnn_mode
  int32_t dnn_manual_mode;     // 0-4; O ae_dnn_level, LG/ZKR dnn_level
  int32_t dnn_delaytime_mode;  // 0/5/10/20; O ae_dnn_delaytime, LG/ZKR dnn_dwell
  int32_t ae_dnn_irmode;       // O, FCB; ZKR dnn_irmode
  int32_t dnn_switchbw;        // 0-1; FCB ae_dnn_threshold
  int32_t forced_flag;         // non-zero = state forced (web: alarm inputs that switch, bit 0/1)
  int32_t forced_state;        // 1 = night
  int32_t dnn_state;           // O: current day/night state, read by the module driver
};

// AlarmSetting (13712, 76)
struct AlarmSetting {
  uint32_t alarm_in_1_enable;  // 13712
  uint32_t alarm_in_1_evtmap;  // 13716: event-map flag kept by web
  uint8_t unused_13720[8];
  uint32_t alarm_in_1_type;    // 13728: 0 "NO", 1 "NC"
  uint32_t alarm_in_1_time;    // 13732: dwell
  uint32_t alarm_in_2_enable;  // 13736
  uint32_t alarm_in_2_evtmap;  // 13740
  uint8_t unused_13744[8];
  uint32_t alarm_in_2_type;  // 13752
  uint32_t alarm_in_2_time;  // 13756
  int16_t alarm_out_enable;  // 13760: relay on
  int16_t alarm_out_type;    // 13762: 0 "NO", non-zero "NC"
  uint16_t relay_mode;       // 13764: written by the device service (0 monostable, 1 bistable)
  uint8_t unused_13766[2];
  uint32_t relay_delay;  // 13768: seconds, device service
  uint16_t relay_state;  // 13772: logical state, device service
  uint8_t unused_13774[2];
  uint32_t trigger1_enable;  // 13776: manual trigger on
  uint32_t trigger1_evtmap;  // 13780: event-map flag (the trigger page keeps it)
  uint32_t trigger1_time;    // 13784
};

// PtzSerialSetting (13788, 64)
struct PtzSerialSetting {
  uint32_t ptz1_enable;  // 13788
  uint8_t ptz_count;     // 13792: 1 = a PTZ line is present
  int8_t ptz1_protocol;  // 13793: dome protocol number
  uint8_t unused_13794[2];
  uint32_t ptz1_device;  // 13796: address on the line
  char rs485_use[12];    // 13800
  uint32_t rs485_rate;   // 13812: baud
  int8_t rs485_data;     // 13816
  int8_t rs485_stop;     // 13817
  int8_t rs485_parity;   // 13818
  uint8_t unused_13819[1];
  uint32_t preset_out_enable;  // 13820: alarm-out on preset arrival
  uint8_t preset_out_home;     // 13824
  uint8_t unused_13825[27];
};

// Audio-alert clip descriptor (100): the first 100 bytes of clip file i + 1.
struct AudioClip {
  uint8_t file_head[8];          // clip file header, not interpreted
  uint32_t format;               // 2 in a valid clip
  uint32_t sample_format;        // must be 3 or 4 to play an alert
  uint8_t file_head_16[8];       // clip file header, not interpreted
  uint32_t channels;             // 1 in a valid clip
  uint32_t audio_alert_bitrate;  // above 0
  uint32_t audio_alert_time;     // above 0
  uint32_t audio_alert_size;     // 0 = no clip
  char audio_alert_file[60];
};

// EventActionSetting (13852, 304)
struct EventActionSetting {
  uint32_t audio_alert_enable;
  AudioClip clip[3];
};

// SmtpSetting (14156, 876); also stored whole as "/mnt/user/conf.d/smtp_info".
struct SmtpSetting {
  uint32_t smtp_enable;            // 14156
  uint32_t smtp_use_server;        // 14160
  char smtp_server[64];            // 14164
  uint16_t smtp_server_port;       // 14228
  char smtp_sender[64];            // 14230
  char smtp_user[64];              // 14294
  char smtp_pass[18];              // 14358: SECRET
  uint32_t smtp_auth_type;         // 14376: 0 "AUTH LOGIN", ...
  char smtp_receiver_list[8][64];  // 14380: smtp_receiver_list1 .. 8
  uint32_t smtp_auth_enable;       // 14892
  uint32_t smtp_interval;          // 14896
  uint32_t smtp_limit;             // 14900
  uint8_t unused_14904[128];
};

// FtpSetting (15032, 720)
struct FtpSetting {
  uint32_t ftp_enable;     // 15032; also gates event JPEG capture
  char ftp_server[128];    // 15036
  uint32_t ftp_port;       // 15164
  char ftp_path[256];      // 15168
  char ftp_user[128];      // 15424
  char ftp_pass[128];      // 15552: SECRET
  uint32_t ftp_mode;       // 15680
  uint16_t ftp_anonymous;  // 15684
  uint8_t unused_15686[2];
  uint32_t jpg_pre_timeout;  // 15688: 0-3
  uint32_t jpg_pre_fps;      // 15692: 1-3
  uint32_t jpg_pst_timeout;  // 15696: 0-3
  uint32_t jpg_pst_fps;      // 15700: 1-3
  uint32_t jpg_quality;      // 15704
  uint32_t jpg_size;         // 15708 (reported as jpg_size_type)
  uint8_t unused_15712[4];
  char jpg_base_name[32];    // 15716
  uint32_t jpg_suffix_name;  // 15748
};

// StorageInfo (604): the storage description that the settings owner writes
// into RecordSetting at rel 496 and that the storage routines copy. Its
// 64-bit sizes sit at 8-aligned offsets but the record is 604 bytes long, so
// it is packed to 4: natural alignment would pad it to 608. Do not take the
// address of the 64-bit members; copy them.
#pragma pack(push, 4)
struct StorageInfo {
  uint32_t info_word;    // copied, not interpreted
  uint32_t device_type;  // 0 SD card, 1 CIFS, 2 NFS (copy of record_device_type)
  uint32_t status;       // 3 ready, 6 bad; 7 device removed; 2 set by the streamer on state 5
  uint32_t sd_removed;   // 1 when an SD card is removed; 0 after a good check
  char record_dir[64];   // device folder inside "/mnt/sd/record"
  char copied_text[64];  // copied, not interpreted
  uint32_t file_count;   // number of record files
  uint32_t file_size;    // record file size (134217728)
  uint64_t total_kib;
  uint64_t free_kib;
  uint64_t used_kib;
  float used_percent;
  float bad_percent;  // 100.0 when the status is 6, else 0
  uint8_t unused_184[384];
  uint32_t net_capacity_gib;  // capacity of a network target
  uint8_t unused_572[32];
};
#pragma pack(pop)

// RecordSetting (15752, 1108)
struct RecordSetting {
  uint8_t record_enable;  // 15752: recording on (1)
  uint8_t storage_full;   // 15753: delivered with 237; cleared by the recorder
  uint8_t record_audio;   // 15754
  uint8_t unused_15755[5];
  uint32_t storage_state;     // 15760: from the settings owner; 6 = recorder active, 5 = format
  uint32_t record_overwrite;  // 15764
  uint8_t unused_15768[8];
  uint32_t record_pre_time;       // 15776: at most 2 (low 16 bits read)
  uint32_t record_post_time;      // 15780: at most 60 (low 16 bits read)
  uint32_t record_stream_kind;    // 15784
  uint32_t record_continuous;     // 15788: non-zero = every second recorded
  uint32_t record_device_type;    // 15792: 0 SD, 1 CIFS, 2 NFS; 3 and above refused
  char record_address[128];       // 15796
  char record_path[256];          // 15924
  uint32_t record_size;           // 16180: size of a network target
  char record_id[16];             // 16184: network target user
  char record_passwd[16];         // 16200: SECRET
  char device_folder[32];         // 16216: 12 characters, "000000000000" when none
  StorageInfo storage;            // 16248
  uint32_t recorder_status;       // 16852: written by the recorder's status check
  uint32_t recorder_bad_storage;  // 16856: 2 when the storage is bad, else 0
};

// BonjourSetting (16876, 40)
struct BonjourSetting {
  uint8_t unused_16876[4];
  uint32_t bonjour_enable;
  char bonjour_friendly_name[32];
};

// HttpNotifySetting (16916, 768)
struct HttpNotifySetting {
  int16_t http_cv_enable;      // 16916
  char http_cv_server[190];    // 16918
  char http_cv_domain[190];    // 17108
  char http_cv_web_page[190];  // 17298
  uint32_t http_cv_port;       // 17488
  uint8_t unused_17492[2];
  char http_cv_user[94];  // 17494
  char http_cv_pass[96];  // 17588: SECRET (web keeps at most 93 characters)
};

// Privacy mask entry of the FCB block (144), entry i at 17700 + i * 144.
struct PrivacyMaskEntryFcb {
  uint32_t masking_id;  // 254 = free entry
  char masking_name[104];
  uint32_t masking_color;  // 0 = colour A, non-zero = colour B
  int32_t masking_left;    // module's standard coordinates
  int32_t masking_top;
  int32_t masking_right;
  int32_t masking_bottom;
  uint8_t unused_128[16];
};

// Privacy mask entry of the ZKR block (136), entry i at 17692 + i * 136.
struct PrivacyMaskEntryZkr {
  uint32_t masking_id;  // 254 = free entry
  char masking_name[104];
  uint32_t masking_color;
  uint8_t unused_112[8];
  int32_t masking_left;
  int32_t masking_top;
  int32_t masking_right;
  int32_t masking_bottom;
};

struct PrivacyMaskFcb {
  uint32_t masking_color_a;  // 17692
  uint32_t masking_color_b;  // 17696
  PrivacyMaskEntryFcb entry[8];
};

struct PrivacyMaskZkr {
  PrivacyMaskEntryZkr entry[8];
  uint8_t unused_17780[72];
};

// PrivacyMaskSetting (17684, 1168): the layout after the two head words
// depends on the module (FCB or ZKR); the LG1905 keeps its masks in
// ImageSetting and the other modules do not use the section.
struct PrivacyMaskSetting {
  uint32_t masking_enable;  // 17684
  uint32_t masking_count;   // 17688
  union {
    PrivacyMaskFcb fcb;
    PrivacyMaskZkr zkr;
  };
};

// OsdSetting (18852, 348)
struct OsdSetting {
  char device_name[64];  // 18852
  char location[4][64];  // 18916: location1 .. location4
  uint32_t osd_id;       // 19172
  char osd_title[24];    // 19176
};

// ---------------------------------------------------------------------------
struct GlobalSetting {
  HeadSetting head;
  ImageSetting image;
  LiveViewSetting liveview;
  StreamRecord stream[GS_STREAM_COUNT];
  AudioSetting audio;
  NetworkSetting network;
  RtpSetting rtp;
  UpnpSetting upnp;
  ZeroconfSetting zeroconf;
  QosSetting qos;
  uint8_t unused_5562[5782];
  VmdSetting vmd[GS_VMD_COUNT];
  uint8_t unused_13536[40];
  AeAwbSetting aeawb;
  DayNightSetting daynight;
  AlarmSetting alarm;
  PtzSerialSetting ptzserial;
  EventActionSetting eventaction;
  SmtpSetting smtp;
  FtpSetting ftp;
  RecordSetting record;
  uint32_t record_status_ext[2];  // 16860: two status words web takes from message 507
  uint32_t jpeg_push_enable;      // 16868: JPEG push service on
  uint8_t unused_16872[4];
  BonjourSetting bonjour;
  HttpNotifySetting httpnotify;
  PrivacyMaskSetting privacymask;
  OsdSetting osd;
  uint32_t dome_state;  // 19200: 1 when the dome reports a value above 1; PTZ thread
  uint8_t unused_19204[4];
};

// ---------------------------------------------------------------------------
// Bounded access. Indices arrive in messages and pages, so they are checked
// here once: an index outside the record addresses nothing.
inline StreamRecord* gs_stream(GlobalSetting* gs, uint32_t n) {
  return gs && n < GS_STREAM_COUNT ? &gs->stream[n] : nullptr;
}
inline const StreamRecord* gs_stream(const GlobalSetting* gs, uint32_t n) {
  return gs && n < GS_STREAM_COUNT ? &gs->stream[n] : nullptr;
}
inline VmdSetting* gs_vmd(GlobalSetting* gs, uint32_t n) { return gs && n < GS_VMD_COUNT ? &gs->vmd[n] : nullptr; }
inline const VmdSetting* gs_vmd(const GlobalSetting* gs, uint32_t n) {
  return gs && n < GS_VMD_COUNT ? &gs->vmd[n] : nullptr;
}
// The preset group of a stream-1 resolution index; indices 10-12 (352x288 and
// smaller) have no group, nor has anything negative.
inline RoiPreset* gs_roi_presets(RoiBlock* roi, int resolution_index) {
  return roi && resolution_index >= 0 && resolution_index < static_cast<int>(GS_ROI_PRESET_GROUPS)
             ? roi->roi_preset[resolution_index]
             : nullptr;
}

// The text of a fixed array, up to its first NUL or its end.
template <size_t N>
constexpr size_t gs_text_len(const char (&text)[N]) {
  size_t n = 0;
  while (n < N && text[n]) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// Layout pins. A failure here is a broken binding layout, not a style issue.
#define GS_PIN_SIZE(T, n) static_assert(sizeof(T) == (n), "size of " #T)
#define GS_PIN(T, m, off) static_assert(offsetof(T, m) == (off), #T "." #m)
#define GS_AT(m, off) GS_PIN(GlobalSetting, m, off)

GS_PIN_SIZE(HeadSetting, 36);
GS_PIN_SIZE(ImageSetting, 236);
GS_PIN_SIZE(LiveViewSetting, 68);
GS_PIN_SIZE(RoiPreset, 20);
GS_PIN_SIZE(RoiBlock, 1036);
GS_PIN_SIZE(StreamRecord, 1128);
GS_PIN_SIZE(AudioSetting, 44);
GS_PIN_SIZE(NetworkSetting, 468);
GS_PIN_SIZE(RtpSetting, 136);
GS_PIN_SIZE(UpnpSetting, 36);
GS_PIN_SIZE(ZeroconfSetting, 24);
GS_PIN_SIZE(QosSetting, 2);
GS_PIN_SIZE(VmdRegion, 136);
GS_PIN_SIZE(VmdSetting, 548);
GS_PIN_SIZE(AeAwbSetting, 104);
GS_PIN_SIZE(DayNightSetting, 32);
GS_PIN_SIZE(AlarmSetting, 76);
GS_PIN_SIZE(PtzSerialSetting, 64);
GS_PIN_SIZE(AudioClip, 100);
GS_PIN_SIZE(EventActionSetting, 304);
GS_PIN_SIZE(SmtpSetting, 876);
GS_PIN_SIZE(FtpSetting, 720);
GS_PIN_SIZE(StorageInfo, 604);
GS_PIN_SIZE(RecordSetting, 1108);
GS_PIN_SIZE(BonjourSetting, 40);
GS_PIN_SIZE(HttpNotifySetting, 768);
GS_PIN_SIZE(PrivacyMaskEntryFcb, 144);
GS_PIN_SIZE(PrivacyMaskEntryZkr, 136);
GS_PIN_SIZE(PrivacyMaskFcb, 1160);
GS_PIN_SIZE(PrivacyMaskZkr, 1160);
GS_PIN_SIZE(PrivacyMaskSetting, 1168);
GS_PIN_SIZE(OsdSetting, 348);
GS_PIN_SIZE(GlobalSetting, GLOBAL_SETTING_SIZE);
static_assert(GLOBAL_SETTING_SIZE <= GLOBAL_SETTING_SHM_SIZE);
static_assert(alignof(GlobalSetting) == 4, "the record must not need more than 4-byte alignment");

// Sections.
GS_AT(head, GS_OFF_HEAD);
GS_AT(image, GS_OFF_IMAGE);
GS_AT(liveview, GS_OFF_LIVEVIEW);
GS_AT(stream, GS_OFF_STREAM);
GS_AT(stream[1], 1468);
GS_AT(stream[2], 2596);
GS_AT(stream[3], 3724);
GS_AT(audio, GS_OFF_AUDIO);
GS_AT(network, GS_OFF_NETWORK);
GS_AT(rtp, GS_OFF_RTP);
GS_AT(upnp, GS_OFF_UPNP);
GS_AT(zeroconf, GS_OFF_ZEROCONF);
GS_AT(qos, GS_OFF_QOS);
GS_AT(unused_5562, 5562);
GS_AT(vmd, GS_OFF_VMD);
GS_AT(vmd[1], 11892);
GS_AT(vmd[2], 12440);
GS_AT(vmd[3], 12988);
GS_AT(unused_13536, 13536);
GS_AT(aeawb, GS_OFF_AEAWB);
GS_AT(daynight, GS_OFF_DAYNIGHT);
GS_AT(alarm, GS_OFF_ALARM);
GS_AT(ptzserial, GS_OFF_PTZSERIAL);
GS_AT(eventaction, GS_OFF_EVENTACTION);
GS_AT(smtp, GS_OFF_SMTP);
GS_AT(ftp, GS_OFF_FTP);
GS_AT(record, GS_OFF_RECORD);
GS_AT(record_status_ext, GS_OFF_RECORD_STATUS_EXT);
GS_AT(jpeg_push_enable, GS_OFF_JPEG_PUSH);
GS_AT(unused_16872, 16872);
GS_AT(bonjour, GS_OFF_BONJOUR);
GS_AT(httpnotify, GS_OFF_HTTPNOTIFY);
GS_AT(privacymask, GS_OFF_PRIVACYMASK);
GS_AT(osd, GS_OFF_OSD);
GS_AT(dome_state, GS_OFF_DOME_STATE);
GS_AT(unused_19204, 19204);
static_assert(gs_off_stream(3) + GS_SIZE_STREAM == GS_OFF_AUDIO);
static_assert(gs_off_vmd(3) + GS_SIZE_VMD == 13536);

// HeadSetting.
GS_AT(head.unused_0, 0);
GS_AT(head.net_name, 4);

// ImageSetting, every slot.
GS_AT(image.brightness, 36);
GS_AT(image.gamma, 40);
GS_AT(image.stabilizer, 44);
GS_AT(image.contrast, 48);
GS_AT(image.sharpness, 52);
GS_AT(image.unused_56, 56);
GS_AT(image.saturation, 60);
GS_AT(image.auto_saturation, 64);
GS_AT(image.change_kind, 68);
GS_AT(image.flip, 72);
GS_AT(image.mirror, 76);
GS_AT(image.deffect, 80);
GS_AT(image.dzoompip, 84);
GS_AT(image.usertitle, 88);
GS_AT(image.usertitlestr, 92);
GS_AT(image.unused_112, 112);
GS_AT(image.usertitleposx, 116);
GS_AT(image.usertitleposy, 120);
GS_AT(image.color_gain, 124);
GS_AT(image.ispreset, 128);
GS_AT(image.irisadjust, 132);
GS_AT(image.daynnight, 136);
GS_AT(image.blc_wdr_mode, 140);
GS_AT(image.wdr, 144);
GS_AT(image.blc, 148);
GS_AT(image.unused_152, 152);
GS_AT(image.blc_level, 156);
GS_AT(image.unused_160, 160);
GS_AT(image.ae_agc_mode, 164);
GS_AT(image.ae_sensup_mode, 168);
GS_AT(image.ae_sensup_level, 172);
GS_AT(image.dnr_level, 176);
GS_AT(image.ae_shutter_speed, 180);
GS_AT(image.d_zoom, 184);
GS_AT(image.zoom_speed, 188);
GS_AT(image.af_enable, 192);
GS_AT(image.af_mode, 196);
GS_AT(image.af_limit, 200);
GS_AT(image.af_interval, 204);
GS_AT(image.af_active, 206);
GS_AT(image.af_sensitivity, 208);
GS_AT(image.af_speed, 212);
GS_AT(image.af_smart_focus, 216);
GS_AT(image.dnr_enable, 220);
GS_AT(image.preset_freeze, 224);
GS_AT(image.privacy_mode, 228);
GS_AT(image.privacy_rcp, 232);
GS_AT(image.privacy_colorr, 236);
GS_AT(image.privacy_colorg, 240);
GS_AT(image.privacy_colorb, 244);
GS_AT(image.transparency, 248);
GS_AT(image.fnr_mode, 252);
GS_AT(image.nr_level, 256);
GS_AT(image.defog, 260);
GS_AT(image.hlmask, 264);
GS_AT(image.hlmask_level, 268);

// LiveViewSetting.
GS_AT(liveview.df_en, 272);
GS_AT(liveview.source, 276);
GS_AT(liveview.stream, 280);
GS_AT(liveview.viewsize, 284);
GS_AT(liveview.tv_mode, 300);
GS_AT(liveview.tv_source, 304);
GS_AT(liveview.tv_seq_source, 308);
GS_AT(liveview.tv_seq_t, 312);
GS_AT(liveview.tv_seq_t[1], 316);
GS_AT(liveview.tv_seq_t[4], 328);
GS_AT(liveview.tv_efocus, 332);
GS_AT(liveview.tv_efocus_t, 336);

// StreamRecord (inside the record) and stream 1 in the whole record.
GS_PIN(StreamRecord, stream_index, 0);
GS_PIN(StreamRecord, en, 4);
GS_PIN(StreamRecord, width, 8);
GS_PIN(StreamRecord, height, 12);
GS_PIN(StreamRecord, codec, 16);
GS_PIN(StreamRecord, unused_20, 20);
GS_PIN(StreamRecord, maxfps, 24);
GS_PIN(StreamRecord, maxbr, 28);
GS_PIN(StreamRecord, fps, 32);
GS_PIN(StreamRecord, br, 36);
GS_PIN(StreamRecord, rc, 40);
GS_PIN(StreamRecord, gop, 44);
GS_PIN(StreamRecord, gop_struct, 48);
GS_PIN(StreamRecord, quality, 52);
GS_PIN(StreamRecord, pf, 56);
GS_PIN(StreamRecord, t_enable, 60);
GS_PIN(StreamRecord, t_location, 64);
GS_PIN(StreamRecord, t_content, 68);
GS_PIN(StreamRecord, t_timer, 88);
GS_PIN(StreamRecord, roi, 92);
GS_AT(stream[0].width, 348);
GS_AT(stream[0].height, 352);
GS_AT(stream[0].t_location, 404);
GS_AT(stream[1].roi, 1560);
GS_AT(stream[2].roi, 2688);
GS_AT(stream[3].roi, 3816);

// RoiBlock.
GS_PIN(RoiBlock, roi_x, 0);
GS_PIN(RoiBlock, roi_y, 4);
GS_PIN(RoiBlock, roi_width, 8);
GS_PIN(RoiBlock, roi_height, 12);
GS_PIN(RoiBlock, roi_zoom_enable, 16);
GS_PIN(RoiBlock, roi_zoom, 20);
GS_PIN(RoiBlock, roi_move, 24);
GS_PIN(RoiBlock, roi_preset, 36);
GS_PIN(RoiBlock, roi_preset[1], 136);
GS_PIN(RoiBlock, roi_preset[9][4], 36 + 9 * 100 + 4 * 20);
GS_PIN(RoiPreset, x, 0);
GS_PIN(RoiPreset, y, 4);
GS_PIN(RoiPreset, width, 8);
GS_PIN(RoiPreset, height, 12);
GS_PIN(RoiPreset, zoom_enable, 16);

// AudioSetting.
GS_AT(audio.en, 4852);
GS_AT(audio.codec, 4856);
GS_AT(audio.sr, 4860);
GS_AT(audio.unused_4864, 4864);
GS_AT(audio.in_gain_step, 4868);
GS_AT(audio.out_gain_step, 4872);
GS_AT(audio.in_gain, 4876);
GS_AT(audio.out_gain, 4880);
GS_AT(audio.in_mute, 4884);
GS_AT(audio.out_mute, 4888);
GS_AT(audio.twoway_en, 4892);
static_assert(sizeof(float) == 4);

// NetworkSetting.
GS_AT(network.ifname, 4896);
GS_AT(network.rtsp_port, 4928);
GS_AT(network.https_mode, 4932);
GS_AT(network.crtuser_en, 4936);
GS_AT(network.crtuploadfile, 4940);
GS_AT(network.crtuploadtm, 4972);
GS_AT(network.http_port, 5004);
GS_AT(network.https_port, 5008);
GS_AT(network.net_limit, 5012);
GS_AT(network.net_dhcp, 5016);
GS_AT(network.net_ip, 5020);
GS_AT(network.net_mask, 5024);
GS_AT(network.net_broadcast, 5028);
GS_AT(network.net_gateway, 5032);
GS_AT(network.dns_dhcp, 5036);
GS_AT(network.dns_domain, 5040);
GS_AT(network.net_dns, 5168);
GS_AT(network.net_dns2, 5172);
GS_AT(network.Name_FromDHCP, 5176);
GS_AT(network.net_hostname, 5180);
GS_AT(network.unused_5308, 5308);
GS_AT(network.net_ipv6, 5312);
GS_AT(network.unused_5316, 5316);

// RtpSetting.
GS_AT(rtp.rtp_start_port, 5364);
GS_AT(rtp.rtp_end_port, 5368);
GS_AT(rtp.rtp_mcast_enable, 5372);
GS_AT(rtp.rtp_mcast_ip, 5388);
GS_AT(rtp.rtp_mcast_ip[1], 5404);
GS_AT(rtp.rtp_mcast_ip[3], 5436);
GS_AT(rtp.rtp_mcast_port, 5452);
GS_AT(rtp.rtp_mcast_ttl, 5468);
GS_AT(rtp.rtp_mcast_always_enable, 5484);

// UpnpSetting, ZeroconfSetting, QosSetting.
GS_AT(upnp.net_upnp, 5500);
GS_AT(upnp.friendly_name, 5504);
GS_AT(zeroconf.zeroconf_enable, 5536);
GS_AT(zeroconf.unused_5540, 5540);
GS_AT(zeroconf.zeroconf_ip, 5544);
GS_AT(zeroconf.zeroconf_ip[3], 5556);
GS_AT(qos.dscp_stream, 5560);
GS_AT(qos.dscp_event, 5561);

// VmdSetting and its regions (inside the record).
GS_PIN(VmdSetting, stream_index, 0);
GS_PIN(VmdSetting, md_enable, 2);
GS_PIN(VmdSetting, region, 4);
GS_PIN(VmdSetting, region[3], 4 + 3 * 136);
GS_PIN(VmdRegion, md_rgn_id, 0);
GS_PIN(VmdRegion, md_rgn_enable, 2);
GS_PIN(VmdRegion, md_rgn_name, 4);
GS_PIN(VmdRegion, md_rgn_type, 104);
GS_PIN(VmdRegion, md_rgn_rgntype, 108);
GS_PIN(VmdRegion, md_rgn_left, 112);
GS_PIN(VmdRegion, md_rgn_top, 114);
GS_PIN(VmdRegion, md_rgn_right, 116);
GS_PIN(VmdRegion, md_rgn_bottom, 118);
GS_PIN(VmdRegion, md_rgn_stream_left, 120);
GS_PIN(VmdRegion, md_rgn_stream_top, 122);
GS_PIN(VmdRegion, md_rgn_stream_right, 124);
GS_PIN(VmdRegion, md_rgn_stream_bottom, 126);
GS_PIN(VmdRegion, md_rgn_time, 128);
GS_PIN(VmdRegion, md_rgn_thre, 130);
GS_PIN(VmdRegion, md_rgn_sen, 132);
GS_PIN(VmdRegion, unused_134, 134);
GS_AT(vmd[0].md_enable, 11346);
GS_AT(vmd[0].region[0].md_rgn_id, 11348);
GS_AT(vmd[3].region[3].md_rgn_sen, 12988 + 4 + 3 * 136 + 132);

// AeAwbSetting, every slot.
GS_AT(aeawb.awb_mode, 13576);
GS_AT(aeawb.awb_positon, 13580);
GS_AT(aeawb.awb_rgain, 13584);
GS_AT(aeawb.awb_ggain, 13588);
GS_AT(aeawb.awb_bgain, 13592);
GS_AT(aeawb.ae_mode, 13596);
GS_AT(aeawb.ae_shutter_limit, 13600);
GS_AT(aeawb.ae_sensitivity, 13604);
GS_AT(aeawb.ae_gain, 13608);
GS_AT(aeawb.ae_gain_limit, 13612);
GS_AT(aeawb.ae_shutter_speed, 13616);
GS_AT(aeawb.ae_slow_shutter, 13620);
GS_AT(aeawb.ae_exposure, 13624);
GS_AT(aeawb.ae_bright, 13628);
GS_AT(aeawb.ae_flickless_mode, 13632);
GS_AT(aeawb.ae_lowlight, 13636);
GS_AT(aeawb.ae_dss_mode, 13640);
GS_AT(aeawb.ae_dss_limit, 13644);
GS_AT(aeawb.change_kind, 13648);
GS_AT(aeawb.wdr_enable, 13652);
GS_AT(aeawb.ae_wdr_gain, 13656);
GS_AT(aeawb.ae_dwdr, 13660);
GS_AT(aeawb.blc_enable, 13664);
GS_AT(aeawb.ae_blc_level, 13668);
GS_AT(aeawb.ae_spot, 13672);
GS_AT(aeawb.ae_spot_y, 13676);
GS_AT(aeawb.ae_spot_x, 13678);

// DayNightSetting.
GS_AT(daynight.dnn_mode, 13680);
GS_AT(daynight.dnn_manual_mode, 13684);
GS_AT(daynight.dnn_delaytime_mode, 13688);
GS_AT(daynight.ae_dnn_irmode, 13692);
GS_AT(daynight.dnn_switchbw, 13696);
GS_AT(daynight.forced_flag, 13700);
GS_AT(daynight.forced_state, 13704);
GS_AT(daynight.dnn_state, 13708);

// AlarmSetting.
GS_AT(alarm.alarm_in_1_enable, 13712);
GS_AT(alarm.alarm_in_1_evtmap, 13716);
GS_AT(alarm.unused_13720, 13720);
GS_AT(alarm.alarm_in_1_type, 13728);
GS_AT(alarm.alarm_in_1_time, 13732);
GS_AT(alarm.alarm_in_2_enable, 13736);
GS_AT(alarm.alarm_in_2_evtmap, 13740);
GS_AT(alarm.unused_13744, 13744);
GS_AT(alarm.alarm_in_2_type, 13752);
GS_AT(alarm.alarm_in_2_time, 13756);
GS_AT(alarm.alarm_out_enable, 13760);
GS_AT(alarm.alarm_out_type, 13762);
GS_AT(alarm.relay_mode, 13764);
GS_AT(alarm.unused_13766, 13766);
GS_AT(alarm.relay_delay, 13768);
GS_AT(alarm.relay_state, 13772);
GS_AT(alarm.unused_13774, 13774);
GS_AT(alarm.trigger1_enable, 13776);
GS_AT(alarm.trigger1_evtmap, 13780);
GS_AT(alarm.trigger1_time, 13784);

// PtzSerialSetting.
GS_AT(ptzserial.ptz1_enable, 13788);
GS_AT(ptzserial.ptz_count, 13792);
GS_AT(ptzserial.ptz1_protocol, 13793);
GS_AT(ptzserial.unused_13794, 13794);
GS_AT(ptzserial.ptz1_device, 13796);
GS_AT(ptzserial.rs485_use, 13800);
GS_AT(ptzserial.rs485_rate, 13812);
GS_AT(ptzserial.rs485_data, 13816);
GS_AT(ptzserial.rs485_stop, 13817);
GS_AT(ptzserial.rs485_parity, 13818);
GS_AT(ptzserial.unused_13819, 13819);
GS_AT(ptzserial.preset_out_enable, 13820);
GS_AT(ptzserial.preset_out_home, 13824);
GS_AT(ptzserial.unused_13825, 13825);

// EventActionSetting and its clip descriptors.
GS_AT(eventaction.audio_alert_enable, 13852);
GS_AT(eventaction.clip, 13856);
GS_AT(eventaction.clip[1], 13956);
GS_AT(eventaction.clip[2], 14056);
GS_PIN(AudioClip, file_head, 0);
GS_PIN(AudioClip, format, 8);
GS_PIN(AudioClip, sample_format, 12);
GS_PIN(AudioClip, file_head_16, 16);
GS_PIN(AudioClip, channels, 24);
GS_PIN(AudioClip, audio_alert_bitrate, 28);
GS_PIN(AudioClip, audio_alert_time, 32);
GS_PIN(AudioClip, audio_alert_size, 36);
GS_PIN(AudioClip, audio_alert_file, 40);

// SmtpSetting.
GS_AT(smtp.smtp_enable, 14156);
GS_AT(smtp.smtp_use_server, 14160);
GS_AT(smtp.smtp_server, 14164);
GS_AT(smtp.smtp_server_port, 14228);
GS_AT(smtp.smtp_sender, 14230);
GS_AT(smtp.smtp_user, 14294);
GS_AT(smtp.smtp_pass, 14358);
GS_AT(smtp.smtp_auth_type, 14376);
GS_AT(smtp.smtp_receiver_list, 14380);
GS_AT(smtp.smtp_receiver_list[7], 14380 + 7 * 64);
GS_AT(smtp.smtp_auth_enable, 14892);
GS_AT(smtp.smtp_interval, 14896);
GS_AT(smtp.smtp_limit, 14900);
GS_AT(smtp.unused_14904, 14904);

// FtpSetting.
GS_AT(ftp.ftp_enable, 15032);
GS_AT(ftp.ftp_server, 15036);
GS_AT(ftp.ftp_port, 15164);
GS_AT(ftp.ftp_path, 15168);
GS_AT(ftp.ftp_user, 15424);
GS_AT(ftp.ftp_pass, 15552);
GS_AT(ftp.ftp_mode, 15680);
GS_AT(ftp.ftp_anonymous, 15684);
GS_AT(ftp.unused_15686, 15686);
GS_AT(ftp.jpg_pre_timeout, 15688);
GS_AT(ftp.jpg_pre_fps, 15692);
GS_AT(ftp.jpg_pst_timeout, 15696);
GS_AT(ftp.jpg_pst_fps, 15700);
GS_AT(ftp.jpg_quality, 15704);
GS_AT(ftp.jpg_size, 15708);
GS_AT(ftp.unused_15712, 15712);
GS_AT(ftp.jpg_base_name, 15716);
GS_AT(ftp.jpg_suffix_name, 15748);

// RecordSetting and the StorageInfo image.
GS_AT(record.record_enable, 15752);
GS_AT(record.storage_full, 15753);
GS_AT(record.record_audio, 15754);
GS_AT(record.unused_15755, 15755);
GS_AT(record.storage_state, 15760);
GS_AT(record.record_overwrite, 15764);
GS_AT(record.unused_15768, 15768);
GS_AT(record.record_pre_time, 15776);
GS_AT(record.record_post_time, 15780);
GS_AT(record.record_stream_kind, 15784);
GS_AT(record.record_continuous, 15788);
GS_AT(record.record_device_type, 15792);
GS_AT(record.record_address, 15796);
GS_AT(record.record_path, 15924);
GS_AT(record.record_size, 16180);
GS_AT(record.record_id, 16184);
GS_AT(record.record_passwd, 16200);
GS_AT(record.device_folder, 16216);
GS_AT(record.storage, 16248);
GS_AT(record.storage.info_word, 16248);
GS_AT(record.storage.device_type, 16252);
GS_AT(record.storage.status, 16256);
GS_AT(record.storage.sd_removed, 16260);
GS_AT(record.storage.record_dir, 16264);
GS_AT(record.storage.copied_text, 16328);
GS_AT(record.storage.file_count, 16392);
GS_AT(record.storage.file_size, 16396);
GS_AT(record.storage.total_kib, 16400);
GS_AT(record.storage.free_kib, 16408);
GS_AT(record.storage.used_kib, 16416);
GS_AT(record.storage.used_percent, 16424);
GS_AT(record.storage.bad_percent, 16428);
GS_AT(record.storage.unused_184, 16432);
GS_AT(record.storage.net_capacity_gib, 16816);
GS_AT(record.storage.unused_572, 16820);
GS_AT(record.recorder_status, 16852);
GS_AT(record.recorder_bad_storage, 16856);
GS_PIN(StorageInfo, device_type, 4);
GS_PIN(StorageInfo, status, 8);
GS_PIN(StorageInfo, record_dir, 16);
GS_PIN(StorageInfo, total_kib, 152);
GS_PIN(StorageInfo, free_kib, 160);
GS_PIN(StorageInfo, used_kib, 168);
GS_PIN(StorageInfo, used_percent, 176);
GS_PIN(StorageInfo, bad_percent, 180);
GS_PIN(StorageInfo, net_capacity_gib, 568);
static_assert(sizeof(uint64_t) == 8);

// BonjourSetting.
GS_AT(bonjour.unused_16876, 16876);
GS_AT(bonjour.bonjour_enable, 16880);
GS_AT(bonjour.bonjour_friendly_name, 16884);

// HttpNotifySetting.
GS_AT(httpnotify.http_cv_enable, 16916);
GS_AT(httpnotify.http_cv_server, 16918);
GS_AT(httpnotify.http_cv_domain, 17108);
GS_AT(httpnotify.http_cv_web_page, 17298);
GS_AT(httpnotify.http_cv_port, 17488);
GS_AT(httpnotify.unused_17492, 17492);
GS_AT(httpnotify.http_cv_user, 17494);
GS_AT(httpnotify.http_cv_pass, 17588);

// PrivacyMaskSetting, both module layouts.
GS_AT(privacymask.masking_enable, 17684);
GS_AT(privacymask.masking_count, 17688);
GS_AT(privacymask.fcb.masking_color_a, 17692);
GS_AT(privacymask.fcb.masking_color_b, 17696);
GS_AT(privacymask.fcb.entry, 17700);
GS_AT(privacymask.fcb.entry[7], 17700 + 7 * 144);
GS_AT(privacymask.zkr.entry, 17692);
GS_AT(privacymask.zkr.entry[7], 17692 + 7 * 136);
GS_AT(privacymask.zkr.unused_17780, 17692 + 1088);
GS_PIN(PrivacyMaskEntryFcb, masking_id, 0);
GS_PIN(PrivacyMaskEntryFcb, masking_name, 4);
GS_PIN(PrivacyMaskEntryFcb, masking_color, 108);
GS_PIN(PrivacyMaskEntryFcb, masking_left, 112);
GS_PIN(PrivacyMaskEntryFcb, masking_top, 116);
GS_PIN(PrivacyMaskEntryFcb, masking_right, 120);
GS_PIN(PrivacyMaskEntryFcb, masking_bottom, 124);
GS_PIN(PrivacyMaskEntryFcb, unused_128, 128);
GS_PIN(PrivacyMaskEntryZkr, masking_id, 0);
GS_PIN(PrivacyMaskEntryZkr, masking_name, 4);
GS_PIN(PrivacyMaskEntryZkr, masking_color, 108);
GS_PIN(PrivacyMaskEntryZkr, unused_112, 112);
GS_PIN(PrivacyMaskEntryZkr, masking_left, 120);
GS_PIN(PrivacyMaskEntryZkr, masking_top, 124);
GS_PIN(PrivacyMaskEntryZkr, masking_right, 128);
GS_PIN(PrivacyMaskEntryZkr, masking_bottom, 132);

// OsdSetting.
GS_AT(osd.device_name, 18852);
GS_AT(osd.location, 18916);
GS_AT(osd.location[3], 19108);
GS_AT(osd.osd_id, 19172);
GS_AT(osd.osd_title, 19176);

#undef GS_AT
#undef GS_PIN
#undef GS_PIN_SIZE
