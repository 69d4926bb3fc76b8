// Message ids of the device-service daemon wsdevd: what the system manager
// sends it, the change messages it sends the system manager, and the network
// notice its main thread passes to its WS-Discovery thread.
#pragma once
#include <cstdint>

// wsdevd's private queue key (before the host key base); equal to MODULE_WSDEVD.
inline constexpr int WSDEVD_PRIVATE_QUEUE_KEY = 0x700;

// System manager -> wsdevd main (type MODULE_WSDEVD on the system queue).
enum : uint32_t {
  WSDEVD_MSG_PROBE = 600,        // readiness probe: answered with the ready message to MODULE_READY
  WSDEVD_MSG_STOP = 601,         // leave the message loop, exit 0
  WSDEVD_MSG_NET_APPLIED = 633,  // network settings applied
  WSDEVD_MSG_NET_CHANGED = 634,  // network address changed
};

// wsdevd -> system manager: settings-change messages (604-620) and dome
// requests for the streamer's PTZ thread (621-632).
enum : uint32_t {
  WSDEVD_CHG_FIRST = 604,
  WSDEVD_CHG_IMAGE = 604,         // ImageSetting
  WSDEVD_CHG_AEAWB = 605,         // AeAwbSetting
  WSDEVD_CHG_STREAMS = 606,       // the four StreamRecords
  WSDEVD_CHG_AUDIO = 607,         // AudioSetting
  WSDEVD_CHG_FACTORY = 608,       // parameter: hard or soft reset
  WSDEVD_CHG_NET_ADDRESS = 609,   // NetworkSetting: address, prefix, DHCP, gateway
  WSDEVD_CHG_NET_DNS = 610,       // NetworkSetting: DNS servers
  WSDEVD_CHG_NET_PORTS = 611,     // NetworkSetting; parameter: port-change flags
  WSDEVD_CHG_NET_HOSTNAME = 612,  // NetworkSetting: host name
  WSDEVD_CHG_ZEROCONF = 613,      // parameter: the zero-configuration enable flag
  WSDEVD_CHG_SYNC = 614,          // synchronization point
  WSDEVD_CHG_UNUSED_615 = 615,
  WSDEVD_CHG_LOCATION = 616,     // location text of OsdSetting copied into the shared image
  WSDEVD_CHG_MULTICAST = 617,    // RtpSetting; parameter: multicast started (1) or stopped (0)
  WSDEVD_CHG_META_ADD = 618,     // parameter: profile index
  WSDEVD_CHG_META_REMOVE = 619,  // parameter: profile index
  WSDEVD_CHG_RELAY = 620,        // the 16-byte relay block of AlarmSetting
  WSDEVD_DOME_FIRST = 621,       // 621-632: dome requests (read: parameter only; _SET: with the block)
  WSDEVD_DOME_CAMERA_FCB = 621,  // the FCB dome's camera block
  WSDEVD_DOME_CAMERA_FCB_SET = 622,
  WSDEVD_DOME_AE = 623,  // exposure of the dome's block
  WSDEVD_DOME_UNHANDLED = 624,
  WSDEVD_DOME_AE_FCB = 625,  // exposure of the FCB dome
  WSDEVD_DOME_AWB = 626,     // white balance
  WSDEVD_DOME_AWB_SET = 627,
  WSDEVD_DOME_AE_FCB_SET = 628,
  WSDEVD_DOME_PRESET = 629,      // presets of the dome's block: list, clear
  WSDEVD_DOME_PRESET_FCB = 630,  // presets of the FCB dome
  WSDEVD_DOME_HOME = 631,        // home function
  WSDEVD_DOME_HOME_SET = 632,
  WSDEVD_DOME_LAST = 632,
};

// wsdevd main -> its WS-Discovery thread (type MODULE_WSDEVD_DISCOVERY on the private queue).
inline constexpr uint32_t WSDEVD_NOTICE_NETWORK = 635;

// Parameters of 608.
inline constexpr uint32_t WSDEVD_RESET_HARD = 0x8000004, WSDEVD_RESET_SOFT = 0x8000002;
// Port-change flags of 611.
inline constexpr uint32_t WSDEVD_PORT_RTSP = 1, WSDEVD_PORT_WEB = 2;
// Stale messages of this type are removed from the private queue at start.
inline constexpr uint32_t WSDEVD_STALE_PRIVATE_TYPE = 0x703;

// The relay block of AlarmSetting: offset and size in GlobalSetting.
inline constexpr uint32_t WSDEVD_RELAY_OFFSET = 13760, WSDEVD_RELAY_SIZE = 16;
