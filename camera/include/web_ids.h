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
  WEB_NOTICE_DOME_FIRST = 554,       // 554-599: dome pages, in four runs of groups:
  WEB_NOTICE_AE_DOME = 554,          // 554-557: groups 45-48
  WEB_NOTICE_AE_DOME_ZKR = 558,      // 558/559: groups 59/60
  WEB_NOTICE_MASKING_DOME = 560,     // 560-568: groups 50-58
  WEB_NOTICE_CAMERA_DOME_ZKR = 569,  // 569-599: groups 61-91 (and 600 then group 92)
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
  WEB_GROUP_DOME_FIRST = 45,  // 45-91: dome pages, most of them a pair (read, write)
  WEB_GROUP_AE_DOME = 45,     // 45/46: exposure of the dome's block
  WEB_GROUP_AE_DOME_SET = 46,
  WEB_GROUP_AE_DOME_FCB = 47,  // 47/48: exposure of the FCB dome
  WEB_GROUP_AE_DOME_FCB_SET = 48,
  WEB_GROUP_MASKING_DOME = 50,  // privacy zones of the FCB dome (parameter only)
  WEB_GROUP_AWB_DOME = 51,      // 51/52: white balance
  WEB_GROUP_AWB_DOME_SET = 52,
  WEB_GROUP_AWB_DOME_ZKR = 53,  // 53/54: white balance of the ZKR dome
  WEB_GROUP_AWB_DOME_ZKR_SET = 54,
  WEB_GROUP_CAMERA_DOME = 55,  // 55/56: camera block
  WEB_GROUP_CAMERA_DOME_SET = 56,
  WEB_GROUP_CAMERA_DOME_FCB = 57,  // 57/58: the FCB dome's camera block
  WEB_GROUP_CAMERA_DOME_FCB_SET = 58,
  WEB_GROUP_AE_DOME_ZKR = 59,  // 59/60: exposure of the ZKR dome
  WEB_GROUP_AE_DOME_ZKR_SET = 60,
  WEB_GROUP_CAMERA_DOME_ZKR = 61,  // 61/62: the ZKR dome's camera block
  WEB_GROUP_CAMERA_DOME_ZKR_SET = 62,
  WEB_GROUP_FOCUS_DOME = 63,  // 63/64: focus
  WEB_GROUP_FOCUS_DOME_SET = 64,
  WEB_GROUP_FOCUS_DOME_FCB = 65,  // 65/66: focus of the FCB dome
  WEB_GROUP_FOCUS_DOME_FCB_SET = 66,
  WEB_GROUP_AUTOSCAN = 67,  // 67/68: autoscan
  WEB_GROUP_AUTOSCAN_SET = 68,
  WEB_GROUP_PRESET_DOME = 69,  // 69/70: presets
  WEB_GROUP_PRESET_DOME_SET = 70,
  WEB_GROUP_PRESET_DOME_FCB = 71,  // 71/72: presets of the FCB dome
  WEB_GROUP_PRESET_DOME_FCB_SET = 72,
  WEB_GROUP_PRESET_DOME_ZKR = 73,  // 73/74: presets of the ZKR dome
  WEB_GROUP_PRESET_DOME_ZKR_SET = 74,
  WEB_GROUP_PATTERN = 75,  // 75/76: patterns; the write carries the title of pattern 1
  WEB_GROUP_PATTERN_TITLE = 76,
  WEB_GROUP_TOUR = 77,  // 77/78: tours
  WEB_GROUP_TOUR_SET = 78,
  WEB_GROUP_OSD_DOME = 79,  // 79/80: the dome's on-screen display
  WEB_GROUP_OSD_DOME_SET = 80,
  WEB_GROUP_HOME = 81,  // 81/82: home function
  WEB_GROUP_HOME_SET = 82,
  WEB_GROUP_MOTOR = 83,  // 83/84: motor
  WEB_GROUP_MOTOR_SET = 84,
  WEB_GROUP_VIEWANGLE = 85,  // 85/86: view angle
  WEB_GROUP_VIEWANGLE_SET = 86,
  WEB_GROUP_SYSTEMMENU = 87,  // 87/88: the dome's system menu
  WEB_GROUP_SYSTEMMENU_SET = 88,
  WEB_GROUP_DOME_MAINTAIN = 89,  // a file name: dome backup or firmware upload
  WEB_GROUP_DOME_COMM = 90,      // 90/91: the dome's communication settings
  WEB_GROUP_DOME_COMM_SET = 91,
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

// The dome notices come in four runs, each run the groups in the same order.
static_assert(WEB_NOTICE_AE_DOME_ZKR - WEB_NOTICE_AE_DOME == WEB_GROUP_AE_DOME_FCB_SET + 1 - WEB_GROUP_AE_DOME);
static_assert(WEB_NOTICE_MASKING_DOME - WEB_NOTICE_AE_DOME_ZKR ==
              WEB_GROUP_AE_DOME_ZKR_SET + 1 - WEB_GROUP_AE_DOME_ZKR);
static_assert(WEB_NOTICE_CAMERA_DOME_ZKR - WEB_NOTICE_MASKING_DOME ==
              WEB_GROUP_CAMERA_DOME_FCB_SET + 1 - WEB_GROUP_MASKING_DOME);
static_assert(WEB_NOTICE_PTZ_PRESET - WEB_NOTICE_CAMERA_DOME_ZKR == WEB_GROUP_PTZ_PRESET - WEB_GROUP_CAMERA_DOME_ZKR);

// Maintain orders in the parameter of group 99.
inline constexpr uint32_t WEB_MAINTAIN_RESTART = 0x1, WEB_MAINTAIN_RESET = 0x2, WEB_MAINTAIN_DEFAULT = 0x4;

// Streamer -> system manager: a RecordSetting to pass on to web as 504.
inline constexpr uint32_t STREAMER_MSG_RECORD_TO_WEB = 122;

// Message boxes web polls (keys before the host key base).
inline constexpr int PTZ_MSGBOX = 237, PTZ_MSGBOX_SIZE = 1024;
inline constexpr int ROI_MSGBOX = 240, ROI_MSGBOX_SIZE = 4096;
