// Message ids of the web daemon: what the system manager sends it on the
// system queue, the apply notices its CGI thread posts to web main on web's
// private queue, and the setting groups web main sends to the system manager.
#pragma once
#include <cstdint>

// Web's private queue key (before the host key base); equal to MODULE_WEB.
inline constexpr int WEB_PRIVATE_QUEUE_KEY = 0x300;

// System manager -> web main (type MODULE_WEB on the system queue).
enum : uint32_t {
  WEB_MSG_PROBE = 500,  // readiness probe: answered with the ready message to MODULE_READY
  WEB_MSG_UNUSED_501 = 501,
  WEB_MSG_UNUSED_502 = 502,
  WEB_MSG_UNUSED_503 = 503,
  WEB_MSG_RECORD_504 = 504,  // data: a 1108-byte RecordSetting
  WEB_MSG_RECORD_505 = 505,
  WEB_MSG_RECORD_506 = 506,
  WEB_MSG_RECORD_EXT = 507,     // data: the 8 status bytes after RecordSetting
  WEB_MSG_RECORD_STATUS = 508,  // data: a RecordSetting image; four status words taken
};

// CGI thread -> web main (apply notices, 509-606).
enum : uint32_t {
  WEB_NOTICE_FIRST = 509,
  WEB_NOTICE_ROI = 509,
  WEB_NOTICE_IMAGE = 510,
  WEB_NOTICE_VIDEO = 511,
  WEB_NOTICE_AUDIO = 512,
  WEB_NOTICE_LIVE = 513,
  WEB_NOTICE_LIVE_CTRL = 514,
  WEB_NOTICE_ALARM_IN = 515,
  WEB_NOTICE_ALARM_OUT = 516,
  WEB_NOTICE_DEAD_517 = 517,  // in the group table, but never accepted by the sender
  WEB_NOTICE_PRIVACY = 520,
  WEB_NOTICE_MOTION = 522,
  WEB_NOTICE_TRIGGER = 523,
  WEB_NOTICE_TRIGGER_MAKE = 524,
  WEB_NOTICE_SMTP = 525,
  WEB_NOTICE_FTP = 526,
  WEB_NOTICE_AUDIO_ALERT = 527,
  WEB_NOTICE_HTTP_NOTIFY = 528,
  WEB_NOTICE_INFORMATION = 529,
  WEB_NOTICE_NETWORK = 531,
  WEB_NOTICE_RTP = 533,
  WEB_NOTICE_UPNP = 534,
  WEB_NOTICE_QOS = 535,
  WEB_NOTICE_LANGUAGE = 536,
  WEB_NOTICE_FILTER = 537,
  WEB_NOTICE_MAINTAIN = 538,
  WEB_NOTICE_UPDATE = 540,
  WEB_NOTICE_AEAWB = 542,
  WEB_NOTICE_DAYNIGHT = 543,
  WEB_NOTICE_BLC_LG = 544,
  WEB_NOTICE_SPECIAL_LG = 545,
  WEB_NOTICE_PRIVACY_LG = 546,
  WEB_NOTICE_PTZ_SERIAL = 553,
  WEB_NOTICE_DOME_FIRST = 554,  // 554-599: dome pages
  WEB_NOTICE_DOME_LAST = 599,
  WEB_NOTICE_PTZ_PRESET = 600,
  WEB_NOTICE_FORMAT = 601,
  WEB_NOTICE_RECORD = 602,
  WEB_NOTICE_RECORD_2 = 603,
  WEB_NOTICE_STORAGE_CHECK = 604,
  WEB_NOTICE_BONJOUR = 605,
  WEB_NOTICE_ZEROCONF = 606,
  WEB_NOTICE_LAST = 606,
};

// Web main -> system manager: setting groups 22-116 and the update order 100.
enum : uint32_t {
  WEB_GROUP_STREAM = 22,
  WEB_GROUP_IMAGE = 23,
  WEB_GROUP_STREAMS = 24,
  WEB_GROUP_AUDIO = 26,
  WEB_GROUP_LIVEVIEW = 27,
  WEB_GROUP_LIVE_CTRL = 28,
  WEB_GROUP_PRIVACY = 31,
  WEB_GROUP_ALARM_IN = 33,
  WEB_GROUP_ALARM_OUT = 34,
  WEB_GROUP_OSD = 36,
  WEB_GROUP_VMD = 37,
  WEB_GROUP_TRIGGER = 38,
  WEB_GROUP_TRIGGER_MAKE = 39,
  WEB_GROUP_SMTP = 40,
  WEB_GROUP_FTP = 41,
  WEB_GROUP_EVENT_ACTION = 42,
  WEB_GROUP_HTTP_NOTIFY = 43,
  WEB_GROUP_PTZ_SERIAL = 44,
  WEB_GROUP_DOME_FIRST = 45,       // 45-91: dome pages, most of them a pair (read, write)
  WEB_GROUP_AE_DOME = 45,          // 45/46: exposure of the dome's block
  WEB_GROUP_AE_DOME_FCB = 47,      // 47/48: exposure of the FCB dome
  WEB_GROUP_MASKING_DOME = 50,     // privacy zones of the FCB dome (parameter only)
  WEB_GROUP_AWB_DOME = 51,         // 51/52: white balance; 53/54 the ZKR dome's
  WEB_GROUP_CAMERA_DOME = 55,      // 55/56: camera block; 57/58 the FCB dome's
  WEB_GROUP_AE_DOME_ZKR = 59,      // 59/60: exposure of the ZKR dome
  WEB_GROUP_CAMERA_DOME_ZKR = 61,  // 61/62; then focus, autoscan, presets, pattern, tour, OSD, ... to 91
  WEB_GROUP_PATTERN_TITLE = 76,
  WEB_GROUP_DOME_MAINTAIN = 89,
  WEB_GROUP_DOME_LAST = 91,
  WEB_GROUP_PTZ_PRESET = 92,
  WEB_GROUP_NETWORK = 93,
  WEB_GROUP_RTP = 94,
  WEB_GROUP_UPNP = 95,
  WEB_GROUP_QOS = 96,
  WEB_GROUP_LANGUAGE = 97,
  WEB_GROUP_FILTER = 98,
  WEB_GROUP_MAINTAIN = 99,
  WEB_GROUP_UPDATE = 100,  // header only (webMesg_SendUpdate)
  WEB_GROUP_AEAWB = 105,
  WEB_GROUP_DAYNIGHT = 107,
  WEB_GROUP_BLC_LG = 108,
  WEB_GROUP_SPECIAL_LG = 109,
  WEB_GROUP_PRIVACY_LG = 110,
  WEB_GROUP_RECORD = 111,
  WEB_GROUP_RECORD_2 = 112,
  WEB_GROUP_FORMAT = 113,
  WEB_GROUP_STORAGE_CHECK = 114,
  WEB_GROUP_BONJOUR = 115,
  WEB_GROUP_ZEROCONF = 116,
};

// Maintain orders in the parameter of group 99.
inline constexpr uint32_t WEB_MAINTAIN_RESTART = 0x1, WEB_MAINTAIN_RESET = 0x2, WEB_MAINTAIN_DEFAULT = 0x4;

// Streamer -> system manager: a RecordSetting to pass on to web as 504.
inline constexpr uint32_t STREAMER_MSG_RECORD_TO_WEB = 122;

// Message boxes web polls (keys before the host key base).
inline constexpr int PTZ_MSGBOX = 237, PTZ_MSGBOX_SIZE = 1024;
inline constexpr int ROI_MSGBOX = 240, ROI_MSGBOX_SIZE = 4096;
