// Message ids of the streamer: what the system manager sends its main thread
// on the system queue, the internal commands main sends its codec thread
// (0x201) and PTZ thread (0x202) on the streamer's private queue, the reports
// those threads send back to main (0x200), and the notices main sends the
// system manager (0x100). What main does with each incoming id is the settings
// loop's table (camera/streamer/.../streamer_loop.cpp); what the codec thread
// does with each internal id is the codec thread's table (codec_thread.cpp).
#pragma once
#include <cstdint>

#include "web_ids.h"

// System manager -> streamer main (type MODULE_STREAMER on the system queue).
// "section" is the GlobalSetting section the message carries.
enum : uint32_t {
  STREAMER_MSG_PTZ_PRIVACY = 49,       // privacy-zone group of the PTZ thread
  STREAMER_MSG_PROBE = 200,            // readiness probe: answered with SendQDXReady
  STREAMER_MSG_CODEC_RESTART = 206,    // restart the codec (stream record 0)
  STREAMER_MSG_STOP = 208,             // stop: playback services, recorder, codec thread, then the loop
  STREAMER_MSG_STREAM_WINDOW = 209,    // one StreamRecord (param: its number): window change
  STREAMER_MSG_LIVEVIEW = 210,         // LiveViewSetting
  STREAMER_MSG_AEAWB = 212,            // AeAwbSetting
  STREAMER_MSG_LANGUAGE = 213,         // module language (LG1905 block)
  STREAMER_MSG_IMAGE = 215,            // ImageSetting
  STREAMER_MSG_DAYNIGHT = 216,         // DayNightSetting
  STREAMER_MSG_DAYNIGHT_FORCED = 217,  // DayNightSetting; param: the forced state
  STREAMER_MSG_BLC = 218,              // ImageSetting: backlight compensation (LG1905)
  STREAMER_MSG_SPECIAL = 219,          // ImageSetting: special effects (LG1905)
  STREAMER_MSG_PRIVACY_LG = 220,       // ImageSetting: privacy areas (LG1905)
  STREAMER_MSG_ONE_PUSH_FOCUS = 221,
  STREAMER_MSG_STREAMS = 222,            // all four StreamRecords
  STREAMER_MSG_STREAM = 223,             // one StreamRecord (param: its number)
  STREAMER_MSG_AUDIO = 224,              // AudioSetting
  STREAMER_MSG_VMD = 225,                // one VmdSetting (param: stream | op << 8 | region id << 16)
  STREAMER_MSG_SMTP = 227,               // re-read SmtpSetting from its file
  STREAMER_MSG_FTP = 228,                // FtpSetting
  STREAMER_MSG_EVENT_ACTION = 229,       // EventActionSetting
  STREAMER_MSG_PRIVACY = 231,            // PrivacyMaskSetting
  STREAMER_MSG_EVENT_CAPTURE = 232,      // three words: an event capture request
  STREAMER_MSG_AUDIO_ALERT = 233,        // param: alert number - 1
  STREAMER_MSG_EVENT_PRESET = 234,       // param: preset number
  STREAMER_MSG_RECORD_SETUP = 236,       // RecordSetting, then the card state check
  STREAMER_MSG_RECORD_FULL = 237,        // RecordSetting, the card is full
  STREAMER_MSG_RECORD_STATE = 238,       // RecordSetting, storage state changed
  STREAMER_MSG_RECORD_SYNC = 239,        // RecordSetting, sync the card first
  STREAMER_MSG_RECORD_CHECK = 240,       // RecordSetting
  STREAMER_MSG_RECORD_EVENT = 241,       // 6 bytes: an event for the recorder
  STREAMER_MSG_RECORD_QUEUE_FULL = 242,  // 1 byte
  STREAMER_MSG_PTZ_SERIAL = 243,         // the first 32 bytes of PtzSerialSetting
  STREAMER_MSG_PTZ_FIRST = 244,          // 244-290: PTZ groups (blocks staged for the PTZ thread)
  // The PTZ groups in read/write pairs (the web daemon's dome groups 45-91):
  STREAMER_MSG_PTZ_AE_DOME = 244,  // 244/245: exposure of the dome's block (groups 45/46)
  STREAMER_MSG_PTZ_AE_DOME_SET = 245,
  STREAMER_MSG_PTZ_AE_DOME_FCB = 246,  // 246/247: exposure of the FCB dome (47/48)
  STREAMER_MSG_PTZ_AE_DOME_FCB_SET = 247,
  STREAMER_MSG_PTZ_AE_DOME_ZKR = 248,  // 248/249: exposure of the ZKR dome (59/60)
  STREAMER_MSG_PTZ_AE_DOME_ZKR_SET = 249,
  STREAMER_MSG_PTZ_AWB_DOME = 250,  // 250/251: white balance (51/52)
  STREAMER_MSG_PTZ_AWB_DOME_SET = 251,
  STREAMER_MSG_PTZ_AWB_DOME_ZKR = 252,  // 252/253: the ZKR dome's white balance (53/54)
  STREAMER_MSG_PTZ_AWB_DOME_ZKR_SET = 253,
  STREAMER_MSG_PTZ_CAMERA_DOME = 254,  // 254/255: the dome's camera block (55/56)
  STREAMER_MSG_PTZ_CAMERA_DOME_SET = 255,
  STREAMER_MSG_PTZ_CAMERA_DOME_FCB = 256,  // 256/257: the FCB dome's camera block (57/58)
  STREAMER_MSG_PTZ_CAMERA_DOME_FCB_SET = 257,
  STREAMER_MSG_PTZ_CAMERA_DOME_ZKR = 258,  // 258-288: groups 61-91 in order, from the ZKR dome's camera block
  STREAMER_MSG_PTZ_CAMERA_DOME_ZKR_SET = 259,
  STREAMER_MSG_PTZ_FOCUS_DOME = 260,  // 260/261: focus (63/64)
  STREAMER_MSG_PTZ_FOCUS_DOME_SET = 261,
  STREAMER_MSG_PTZ_FOCUS_DOME_FCB = 262,  // 262/263: the FCB dome's focus (65/66)
  STREAMER_MSG_PTZ_FOCUS_DOME_FCB_SET = 263,
  STREAMER_MSG_PTZ_AUTOSCAN = 264,  // 264/265: autoscan (67/68)
  STREAMER_MSG_PTZ_AUTOSCAN_SET = 265,
  STREAMER_MSG_PTZ_PRESET = 266,  // 266/267: presets (69/70)
  STREAMER_MSG_PTZ_PRESET_SET = 267,
  STREAMER_MSG_PTZ_PRESET_FCB = 268,  // 268/269: the FCB dome's presets (71/72)
  STREAMER_MSG_PTZ_PRESET_FCB_SET = 269,
  STREAMER_MSG_PTZ_PRESET_ZKR = 270,  // 270/271: the ZKR dome's presets (73/74)
  STREAMER_MSG_PTZ_PRESET_ZKR_SET = 271,
  STREAMER_MSG_PTZ_PATTERN = 272,  // 272/273: patterns; the write stages a 6-byte title (75/76)
  STREAMER_MSG_PTZ_PATTERN_SET = 273,
  STREAMER_MSG_PTZ_TOUR = 274,  // 274/275: tours (77/78)
  STREAMER_MSG_PTZ_TOUR_SET = 275,
  STREAMER_MSG_PTZ_OSD = 276,  // 276/277: the dome's on-screen display (79/80)
  STREAMER_MSG_PTZ_OSD_SET = 277,
  STREAMER_MSG_PTZ_HOME = 278,  // 278/279: home function (81/82)
  STREAMER_MSG_PTZ_HOME_SET = 279,
  STREAMER_MSG_PTZ_MOTOR = 280,  // 280/281: motor (83/84)
  STREAMER_MSG_PTZ_MOTOR_SET = 281,
  STREAMER_MSG_PTZ_VIEWANGLE = 282,  // 282/283: view angle (85/86)
  STREAMER_MSG_PTZ_VIEWANGLE_SET = 283,
  STREAMER_MSG_PTZ_SYSTEM = 284,  // 284/285: the dome's system menu (87/88)
  STREAMER_MSG_PTZ_SYSTEM_SET = 285,
  STREAMER_MSG_DOME_MAINTAIN = 286,  // a file name: dome backup or firmware upload
  STREAMER_MSG_PTZ_COMM = 287,       // 287/288: the dome's communication settings (90/91)
  STREAMER_MSG_PTZ_COMM_SET = 288,
  STREAMER_MSG_PTZ_SERIAL_EXT = 289,  // the 8 bytes of PtzSerialSetting after its first 32
  STREAMER_MSG_LENS = 290,            // param: a lens command
  STREAMER_MSG_PTZ_LAST = 290,
  STREAMER_MSG_KEYFRAME = 291,
  STREAMER_MSG_CAPTURE_REFRESH = 292,
  STREAMER_MSG_RELOAD = 293,      // the whole GlobalSetting from the shared image
  STREAMER_MSG_FLAG_SET = 294,    // param below 5: set the flag
  STREAMER_MSG_FLAG_CLEAR = 295,  // param below 5: clear the flag
  STREAMER_MSG_OSD = 296,         // OsdSetting
};

// Streamer main -> codec thread (type MODULE_STREAMER_CODEC on the private
// queue), and the codec thread's replies to main.
enum : uint32_t {
  CODEC_MSG_EVENT_CAPTURE = 232,          // the three words kept from 232
  CODEC_MSG_AUDIO_ALERT = 233,            // param, then 12 zero bytes
  MSG_FM_STREAMERCODEC_TERMINATED = 299,  // codec thread -> main: stopped
  MSG_TO_STREAMERCODEC_TERMINATE = 300,   // main -> codec thread: stop
  CODEC_MSG_STREAM = 301,                 // one StreamRecord
  CODEC_MSG_RESTART = 302,                // all four StreamRecords
  CODEC_MSG_WINDOW = 303,                 // one StreamRecord: its window
  CODEC_MSG_AEAWB = 304,                  // AeAwbSetting
  CODEC_MSG_LANGUAGE = 305,
  CODEC_MSG_AUDIO = 306,            // AudioSetting
  CODEC_MSG_EVENT_ACTION = 307,     // EventActionSetting
  CODEC_MSG_TV = 310,               // LiveViewSetting
  CODEC_MSG_IMAGE = 311,            // ImageSetting
  CODEC_MSG_DAYNIGHT = 312,         // DayNightSetting
  CODEC_MSG_DAYNIGHT_FORCED = 313,  // DayNightSetting; param: the forced state
  CODEC_MSG_BLC = 314,              // ImageSetting
  CODEC_MSG_SPECIAL = 315,          // ImageSetting
  CODEC_MSG_PRIVACY_LG = 316,       // ImageSetting
  CODEC_MSG_KEYFRAME = 319,
  CODEC_MSG_CAPTURE_REFRESH = 320,
  CODEC_MSG_MOTION = 321,           // one VmdSetting
  CODEC_MSG_PRIVACY = 323,          // param only
  CODEC_MSG_REPORT = 324,           // codec thread -> main (relayed as 226); nothing sends it
  CODEC_MSG_CAPTURE_SETTING = 325,  // the 64-byte event-capture block of FtpSetting
};

// Streamer main -> PTZ thread (type MODULE_STREAMER_PTZ on the private queue):
// 0x146-0x17a. The groups 329-374 come in pairs (read, write) from the
// incoming ids 244-288.
enum : uint32_t {
  PTZ_MSG_FIRST = 326,
  PTZ_MSG_SERIAL = 326,          // 0x146: re-open the dome line
  PTZ_MSG_IMAGE = 327,           // 0x147: image order with a dome controller
  PTZ_MSG_ONE_PUSH_FOCUS = 328,  // 0x148
  PTZ_MSG_GROUP_FIRST = 329,
  PTZ_MSG_AE = 329,      // 0x149: exposure of the dome's block (read)
  PTZ_MSG_AE_SET = 330,  // 0x14a: exposure of the dome's block (write)
  PTZ_MSG_AE_FCB = 331,  // 0x14b/0x14c: exposure of the FCB dome
  PTZ_MSG_AE_FCB_SET = 332,
  PTZ_MSG_AE_ZKR = 333,  // 0x14d/0x14e: exposure of the ZKR dome
  PTZ_MSG_AE_ZKR_SET = 334,
  PTZ_MSG_PRIVACY = 335,  // 0x14f: privacy-zone group (from 49)
  PTZ_MSG_AWB = 336,      // 0x150/0x151: white balance
  PTZ_MSG_AWB_SET = 337,
  PTZ_MSG_AWB_ZKR = 338,  // 0x152/0x153: the ZKR dome's white balance
  PTZ_MSG_AWB_ZKR_SET = 339,
  PTZ_MSG_CAMERA = 340,      // 0x154: camera group (read)
  PTZ_MSG_CAMERA_SET = 341,  // 0x155: camera group (write)
  PTZ_MSG_CAMERA_FCB = 342,  // 0x156/0x157: the FCB dome's camera block
  PTZ_MSG_CAMERA_FCB_SET = 343,
  PTZ_MSG_CAMERA_ZKR = 344,  // 0x158/0x159: the ZKR dome's camera block
  PTZ_MSG_CAMERA_ZKR_SET = 345,
  PTZ_MSG_FOCUS = 346,  // 0x15a/0x15b: focus
  PTZ_MSG_FOCUS_SET = 347,
  PTZ_MSG_FOCUS_FCB = 348,  // 0x15c/0x15d: the FCB dome's focus
  PTZ_MSG_FOCUS_FCB_SET = 349,
  PTZ_MSG_AUTOSCAN = 350,  // 0x15e/0x15f: autoscan
  PTZ_MSG_AUTOSCAN_SET = 351,
  PTZ_MSG_PRESET = 352,  // 0x160/0x161: presets
  PTZ_MSG_PRESET_SET = 353,
  PTZ_MSG_PRESET_FCB = 354,  // 0x162/0x163: the FCB dome's presets
  PTZ_MSG_PRESET_FCB_SET = 355,
  PTZ_MSG_PRESET_ZKR = 356,  // 0x164/0x165: the ZKR dome's presets
  PTZ_MSG_PRESET_ZKR_SET = 357,
  PTZ_MSG_PATTERN = 358,  // 0x166/0x167: patterns
  PTZ_MSG_PATTERN_SET = 359,
  PTZ_MSG_TOUR = 360,  // 0x168/0x169: tours
  PTZ_MSG_TOUR_SET = 361,
  PTZ_MSG_OSD = 362,  // 0x16a/0x16b: the dome's on-screen display
  PTZ_MSG_OSD_SET = 363,
  PTZ_MSG_HOME = 364,  // 0x16c/0x16d: home function
  PTZ_MSG_HOME_SET = 365,
  PTZ_MSG_MOTOR = 366,  // 0x16e/0x16f: motor
  PTZ_MSG_MOTOR_SET = 367,
  PTZ_MSG_VIEWANGLE = 368,  // 0x170/0x171: view angle
  PTZ_MSG_VIEWANGLE_SET = 369,
  PTZ_MSG_SYSTEM = 370,  // 0x172/0x173: the dome's system menu
  PTZ_MSG_SYSTEM_SET = 371,
  PTZ_MSG_DOME_MAINTAIN = 372,  // 0x174: dome backup or firmware upload
  PTZ_MSG_COMM = 373,           // 0x175/0x176: the dome's communication settings
  PTZ_MSG_COMM_SET = 374,
  PTZ_MSG_GROUP_LAST = 374,
  PTZ_MSG_DAYNIGHT = 375,         // 0x177: day/night section (nothing to do)
  PTZ_MSG_DAYNIGHT_FORCED = 376,  // 0x178: the dome's day/night
  PTZ_MSG_LENS = 377,             // 0x179: lens command
  PTZ_MSG_EVENT_PRESET = 378,     // 0x17a: event preset; param, then 12 zero bytes
  PTZ_MSG_LAST = 378,
};

// The incoming groups map onto the internal ones in order, around the
// privacy-zone group the PTZ thread takes from 49.
static_assert(PTZ_MSG_AE_ZKR_SET - PTZ_MSG_AE == STREAMER_MSG_PTZ_AE_DOME_ZKR_SET - STREAMER_MSG_PTZ_AE_DOME);
static_assert(PTZ_MSG_COMM_SET - PTZ_MSG_AWB == STREAMER_MSG_PTZ_COMM_SET - STREAMER_MSG_PTZ_AWB_DOME);
static_assert(PTZ_MSG_DOME_MAINTAIN - PTZ_MSG_AWB == STREAMER_MSG_DOME_MAINTAIN - STREAMER_MSG_PTZ_AWB_DOME);

// PTZ thread -> streamer main (type MODULE_STREAMER on the private queue).
enum : uint32_t {
  PTZ_REPORT_FIRST = 379,
  PTZ_REPORT_379 = 379,            // relayed as 16; the thread never sends it
  PTZ_REPORT_DOME_SILENT = 380,    // the dome did not answer its status poll
  PTZ_REPORT_MODULE_SETUP = 381,   // the module needs setting up again (relayed as 14)
  PTZ_REPORT_MAINTAIN_DONE = 382,  // dome maintenance finished (param 0 or 1)
  PTZ_REPORT_NETWORK = 383,        // the thread changed NetworkSetting
  PTZ_REPORT_OSD = 384,            // the thread changed OsdSetting
  PTZ_REPORT_START = 385,          // the thread started
  PTZ_REPORT_LAST = 385,
};

// Streamer -> system manager (type MODULE_SYSTEM on the system queue).
enum : uint32_t {
  STREAMER_NOTE_REQUEST_SETTING = 7,                  // asks for the whole GlobalSetting (answered by 4)
  STREAMER_NOTE_SETTING = 4,                          // system manager -> streamer: the answer to 7
  STREAMER_NOTE_MODULE_SETUP = 14,                    // set the camera module up again (also: e-focus expired)
  STREAMER_NOTE_ROI = 15,                             // a stream's RoiBlock
  STREAMER_NOTE_PTZ_16 = 16,                          // relay of 379
  STREAMER_NOTE_DOME_SILENT = 17,                     // relay of 380
  STREAMER_NOTE_MAINTAIN_DONE = 18,                   // relay of 382
  STREAMER_NOTE_NETWORK = 19,                         // NetworkSetting (relay of 383)
  STREAMER_NOTE_OSD = 20,                             // OsdSetting (relay of 384)
  STREAMER_NOTE_PTZ_START = 21,                       // relay of 385
  STREAMER_NOTE_RECORD = STREAMER_MSG_RECORD_TO_WEB,  // 122: RecordSetting at start
  STREAMER_NOTE_201 = 201,                            // header only; never sent by this daemon
  STREAMER_NOTE_ENDING = 202,                         // the main loop ends after 208
  STREAMER_NOTE_CODEC_REPORT = 226,                   // relay of 324
  STREAMER_NOTE_235 = 235,                            // accepted by the sender, sent by nobody
};

// Earlier names of a few of the ids above.
enum : uint32_t {
  MSG_STREAMER_PROBE = STREAMER_MSG_PROBE,
  MSG_STREAMER_STOP = STREAMER_MSG_STOP,
  MSG_STREAMER_RECORD_INFO = STREAMER_NOTE_RECORD,
  MSG_STREAMER_ENDING = STREAMER_NOTE_ENDING,
  MSG_STREAMER_EFOCUS_EXPIRED = STREAMER_NOTE_MODULE_SETUP,
};
