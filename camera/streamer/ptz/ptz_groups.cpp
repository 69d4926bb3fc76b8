// Dome setting groups with one-part answers, the exposure and camera groups,
// the privacy zones, the day/night of the dome's exposure record and the
// dispatcher of the internal group ids. Each known request gets exactly one
// answer in box 237; a failed exchange shows only as the group's marker.
#include <sys/time.h>

#include "codec_module.h"
#include "kandor.h"
#include "kandor_host.h"
#include "pelmet.h"
#include "ptz_groups_internal.h"

// Serves read and write requests for the dome's settings. streamerPTZ_HandleGroup picks the group
// by id; a group talks to the dome through the S2C calls, reads the setting back and sends that
// record as an Answer, so the requester sees what the dome holds and not what was asked for. Plain
// groups share run_simple and differ only in their SimpleGroup row. Exposure, camera and privacy
// have code of their own because they fill in or merge bytes before writing. Staged data is copied
// first, so these changes never reach the caller's buffer.
int streamerPTZ_GroupAutoscan(int op, int item, const uint8_t* staged);
int streamerPTZ_GroupPreset(int op, int item, const uint8_t* staged);
int streamerPTZ_GroupPresetFCB(int op, int item, const uint8_t* staged);
int streamerPTZ_GroupPresetZKR(int op, int item, const uint8_t* staged);
int streamerPTZ_GroupPattern(int op, int item, const uint8_t* staged);
int streamerPTZ_GroupTour(int op, int item, const uint8_t* staged);
int streamerPTZ_GroupHome(int op, int item, const uint8_t* staged);
int streamerPTZ_GroupViewAngle(int op, int item, const uint8_t* staged);
int streamerPTZ_GroupSystem(int op, int item, const uint8_t* staged);

namespace ptzg {

void Answer::send() {
  std::memcpy(g_ptz.box.header, words, sizeof words);
  // The odd words are the part lengths. Parts must lie end to end in data, because only this many
  // bytes go out: 12 and 8 send 20.
  uint32_t total = words[1] + words[3] + words[5];
  if (total > kPtzBoxData) total = kPtzBoxData;
  // A box message carries at least one byte.
  msgSend(&g_ptz.box, data, total ? static_cast<int>(total) : 1);
}

// A stored word without a case, 0 included, gives 0, the full auto code. Stored 4 gives 2 and
// stored 6 gives 3.
int fcb_ae_code(int32_t stored) {
  switch (stored) {
    case 2: return 1;
    case 4: return 2;
    case 6: return 3;
    case 7: return 4;
    default: return 0;
  }
}

// The caller must hold camModuleLock, and holds it again on return. In between other threads can
// take it, so anything it protects has to be read anew afterwards. The settings are copied first,
// so g_currsetLock is not held during the apply.
void reapply_aeawb_fcb() {
  const AeAwbSetting aeawb = currset_copy(&GlobalSetting::aeawb);
  commLib_MutexUnlock(&camModuleLock);
  streamerCodec_ApplyAeAwbFCB(&aeawb);
  commLib_MutexLock(&camModuleLock);
}

// The same lock rule as for the FCB variant: held on entry, released during the apply, held on
// return.
void reapply_aeawb_zkr() {
  const AeAwbSetting aeawb = currset_copy(&GlobalSetting::aeawb);
  commLib_MutexUnlock(&camModuleLock);
  streamerCodec_ApplyAeAwbZKR(&aeawb);
  commLib_MutexLock(&camModuleLock);
}

void arm_delayed_focus() {
  g_ptz.afFixState.store(1);
  host_gettimeofday(&g_ptz.afFixTime);
}

void dome_goto_preset(int number) {
  // The number has to be set before the send, since a command line takes the preset from this
  // variable when it is built.
  ptzctrl_set_param(4, number);
  ptzctrl_send_command(dome_fd(), 75, 0, 0);
}

}  // namespace ptzg

using namespace ptzg;

namespace {

// The staged record of a write, copied into a buffer of the group's size
// (zeros when main staged nothing).
struct Staged {
  uint8_t b[128] = {};
  // The caller's record must have at least size bytes. What is not copied stays zero, so a write
  // without staged data sends zeros.
  Staged(const uint8_t* staged, size_t size) {
    if (staged) std::memcpy(b, staged, size < sizeof b ? size : sizeof b);
  }
};

// Day/night words of DayNightSetting: the switching word (byte 20) and the
// word after it (byte 24).
struct DayNightWords {
  int32_t switching, following;
};
DayNightWords daynight_words() {
  const DayNightSetting dn = currset_copy(&GlobalSetting::daynight);
  return {dn.forced_flag, dn.forced_state};
}

using SetOp = int (*)(int, const void*);
using GetOp = int (*)(int, void*);

// Read: get into the part; write: set with the staged record, then the get.
// The marker byte is 0xff after a failed set (and after a failed read where
// the group says so).
struct SimpleGroup {
  SetOp set;
  GetOp get;
  // The part header of the answer. length is also the number of bytes copied from the 32-byte
  // record in run_simple, so it must not exceed that.
  uint32_t code, length;
  size_t staged_size;
  int marker;  // byte of the marker; -1: bytes 1 and 2 (COMM)
  bool read_marks;
};

// Does the get even after a failed set, so the answer still carries the dome's present values next
// to the marker. An operation other than 1 or 2 sends no answer. The result is 0 in all cases;
// failures show only in the data.
int run_simple(const SimpleGroup& g, int op, const uint8_t* staged_in) {
  const int fd = dome_fd();
  Answer a;
  uint8_t record[32] = {};
  auto mark = [&] {
    if (g.marker < 0) {
      a.data[1] = 0xff;
      a.data[2] = 0xff;
    } else {
      a.data[g.marker] = 0xff;
    }
  };
  if (op == 1) {
    const int rc = g.get(fd, record);
    std::memcpy(a.data, record, g.length);
    // The marker must follow the copy, which would otherwise overwrite it.
    if (rc != 0 && g.read_marks) mark();
  } else if (op == 2) {
    Staged staged(staged_in, g.staged_size);
    const int set_rc = g.set(fd, staged.b);
    const int get_rc = g.get(fd, record);
    std::memcpy(a.data, record, g.length);
    if (set_rc != 0) {
      // Only the COMM row has a negative marker. Its staged bytes are the protocol code and the
      // id, high byte first, and the shared copies change only once the dome has accepted them.
      mark();
    } else if (g.marker < 0) {
      // A stored communication setting: the dome id and protocol code.
      g_ptz.domeId.store(staged.b[1] * 256 + staged.b[2]);
      g_ptz.domeCommByte.store(staged.b[0]);
      g_ptz.domeProtocol.store(staged.b[0]);
    }
    if (get_rc != 0 && g.read_marks) mark();
  } else {
    return 0;
  }
  a.part(0, g.code, g.length);
  a.send();
  return 0;
}

// After the two calls each row gives part code, part length, staged size, marker byte and whether
// a failed read is marked as well.
const SimpleGroup kWhiteBalance{ptzS2C_WhiteBalanceSet, ptzS2C_WhiteBalanceGet, 2, 4, 4, 0, true};
const SimpleGroup kWhiteBalanceZKR{ptzS2C_WhiteBalanceSetZKR, ptzS2C_WhiteBalanceGetZKR, 3, 4, 4, 0, true};
const SimpleGroup kFocus{ptzS2C_FocusSet, ptzS2C_FocusGet, 0, 4, 4, 0, true};
const SimpleGroup kFocusFCB{ptzS2C_FocusSetFCB, ptzS2C_FocusGetFCB, 1, 4, 4, 0, true};
const SimpleGroup kCameraFCB{ptzS2C_CameraSetFCB, ptzS2C_CameraGetFCB, 32, 12, 12, 2, true};
const SimpleGroup kCameraZKR{ptzS2C_CameraSetZKR, ptzS2C_CameraGetZKR, 33, 12, 12, 2, true};
const SimpleGroup kOsd{ptzS2C_OSDSet, ptzS2C_OSDGet, 37, 8, 8, 0, false};
const SimpleGroup kMotor{ptzS2C_MotorSet, ptzS2C_MotorGet, 34, 8, 8, 0, false};
const SimpleGroup kComm{ptzS2C_CommSet, ptzS2C_CommGet, 27, 8, 8, -1, false};

}  // namespace

// ---- exposure groups -----------------------------------------------------

int streamerPTZ_GroupAeCamera(int op, const uint8_t* staged_in) {
  const int fd = dome_fd();
  Answer a;
  if (op != 1 && op != 2) return 0;
  bool set_failed = false;
  if (op == 2) {
    Staged staged(staged_in, 12);
    const DayNightWords dn = daynight_words();
    // With day/night switching on, byte 8 of the request is replaced: 2 if mode byte 0 is 1 or 2
    // or the following word is 0, otherwise 1. Mode 0 with following 1 gives 1, mode 1 gives 2.
    // With switching off the staged byte goes out unchanged.
    if (dn.switching != 0) staged.b[8] = (staged.b[0] == 1 || staged.b[0] == 2 || dn.following == 0) ? 2 : 1;
    set_failed = ptzS2C_AutoExposureSet(fd, staged.b) != 0;
  }
  uint8_t ae[12] = {}, cam[8] = {};
  ptzS2C_AutoExposureGet(fd, ae);
  ptzS2C_CameraGet(fd, cam);
  std::memcpy(a.at(0), ae, 12);
  std::memcpy(a.at(12), cam, 8);
  if (set_failed) a.data[0] = 0xff;
  a.part(0, 4, 12);
  a.part(1, 31, 8);
  a.send();
  return 0;
}

namespace {

// FCB and ZKR exposure groups (in the thread): one part (code, 12).
int ae_module_group(int op, const uint8_t* staged_in, bool fcb) {
  const int fd = dome_fd();
  const GetOp get = fcb ? ptzS2C_AutoExposureGetFCB : ptzS2C_AutoExposureGetZKR;
  const SetOp set = fcb ? ptzS2C_AutoExposureSetFCB : ptzS2C_AutoExposureSetZKR;
  Answer a;
  uint8_t record[12] = {};
  bool failed = false;
  if (op == 1) {
    failed = get(fd, record) != 0;
  } else if (op == 2) {
    Staged staged(staged_in, 12);
    const DayNightWords dn = daynight_words();
    if (fcb) {
      // Only the low three bits carry the day/night value and the upper five must survive: 0x2D
      // with following 0 becomes 0x2A.
      if (dn.switching != 0) staged.b[5] = static_cast<uint8_t>((staged.b[5] & ~7u) | (dn.following == 0 ? 2 : 1));
      // The dome keeps its own byte 8.
      uint8_t dome[12] = {};
      // If this read fails, the staged byte 8 is sent as it came.
      if (get(fd, dome) == 0) staged.b[8] = dome[8];
    } else if (dn.switching != 0) {
      // Here the value takes the whole byte 6, with the same meaning: 2 when the following word is
      // 0, otherwise 1.
      staged.b[6] = dn.following == 0 ? 2 : 1;
    }
    failed = set(fd, staged.b) != 0;
    // Unlike in the group above, a failed read is marked too.
    if (get(fd, record) != 0) failed = true;
  } else {
    return 0;
  }
  std::memcpy(a.data, record, 12);
  if (failed) a.data[0] = 0xff;
  a.part(0, fcb ? 5 : 6, 12);
  a.send();
  return 0;
}

}  // namespace

// ---- camera group ----------------------------------------------------------

int streamerPTZ_GroupCamera(int op, const uint8_t* staged_in) {
  const int fd = dome_fd();
  Answer a;
  uint8_t record[8] = {};
  int pending = 0;
  if (op == 1) {
    ptzS2C_CameraGet(fd, record);
  } else if (op == 2) {
    Staged staged(staged_in, 8);
    uint32_t tv_mode, width, height;
    {
      // Mode and size are taken under one lock so that they belong to the same settings.
      std::lock_guard<std::mutex> lock(g_currsetLock);
      tv_mode = rec_u32(&g_currset.liveview, 28);
      width = g_currset.stream[0].width;
      height = g_currset.stream[0].height;
    }
    // Bytes 6 and 7 of the request are always replaced. Byte 6 is 2 as soon as byte 3 or 5 is set,
    // whatever the TV mode; otherwise it is 1 for TV mode 1 and 0 for the rest.
    if (staged.b[3] != 0 || staged.b[5] != 0)
      staged.b[6] = 2;
    else
      staged.b[6] = tv_mode == 1 ? 1 : 0;
    staged.b[7] = GetVIDResolutionType(static_cast<int>(width), static_cast<int>(height)) == 3 ? 1 : 0;
    uint8_t dome[8] = {};
    // This read has to come before the set, since afterwards the dome would already report the new
    // byte 6. If it fails, no change is reported.
    if (ptzS2C_CameraGet(fd, dome) == 0 && staged.b[7] == 1 && dome[6] != staged.b[6]) pending = 1;
    const int set_rc = ptzS2C_CameraSet(fd, rec_u32(staged.b, 0), rec_u32(staged.b, 4));
    ptzS2C_CameraGet(fd, record);
    if (set_rc != 0) record[1] = 0xff;
  } else {
    return 0;
  }
  std::memcpy(a.data, record, 8);
  a.part(0, 31, 8);
  a.send();
  return pending;
}

// ---- privacy zones (one id; operation in the low 8 bits) -------------------

namespace {

// param holds operation, zone, value and on/off flag, one byte each from the lowest up. 0x01050304
// is operation 4 on zone 3 with value 5 and flag 1, which sets rec[2] to 1 and rec[26] to 5. Any
// other operation, or operation 4 with a zone outside 1 to 12, only reads.
int privacy_group(uint32_t param) {
  const int fd = dome_fd();
  const int op = static_cast<int>(param & 0xff);
  const int zone = static_cast<int>((param >> 8) & 0xff);
  bool failed = false;
  if (op == 2 || op == 3 || op == 5) {
    const int m = op == 2 ? 0 : op == 3 ? 1 : 2;
    uint8_t value[4] = {static_cast<uint8_t>(zone), static_cast<uint8_t>(m), 0, 0};
    failed = ptzS2C_SetPrivacySet(fd, value) != 0;
  } else if (op == 4 && zone >= 1 && zone <= 12) {
    uint8_t rec[36] = {};
    // The record covers all twelve zones, so it is read first and one zone changed in it. After a
    // failed read nothing is written, as that would clear the others.
    if (ptzS2C_PrivacyGet(fd, rec) != 0) {
      failed = true;
    } else {
      rec[zone - 1] = (param >> 24) != 0 ? 1 : 0;
      uint8_t v = static_cast<uint8_t>((param >> 16) & 0xff);
      // For sensor type 4 the value is reduced to 0 or 1.
      if (sensor_type() == 4) v = v != 0 ? 1 : 0;
      rec[23 + zone] = v;
      failed = ptzS2C_PrivacySet(fd, rec) != 0;
    }
  }
  Answer a;
  uint8_t rec[36] = {};
  if (ptzS2C_PrivacyGet(fd, rec) != 0) failed = true;
  std::memcpy(a.data, rec, 36);
  // Byte 24 is also the value of zone 1, which the marker replaces.
  if (failed) a.data[24] = 0xff;
  a.part(0, 52, 36);
  a.send();
  return 0;
}

}  // namespace

// ---- day/night of the dome's exposure record (id 0x178) --------------------

int streamerPTZ_SetDomeDayNight(int mode) {
  const int fd = dome_fd();
  uint8_t rec[12] = {};
  if (ptzS2C_AutoExposureGet(fd, rec) != 0) return -1;  // nothing read, nothing written
  const bool fixed = rec[0] == 1 || rec[0] == 2;
  if (mode == -1)
    rec[8] = fixed ? 0 : 2;
  else if (!fixed)
    rec[8] = mode != 0 ? 1 : 2;
  return ptzS2C_AutoExposureSet(fd, rec);
}

// ---- dispatcher ----------------------------------------------------------------

int streamerPTZ_HandleGroup(uint32_t id, uint32_t param, const uint8_t* staged) {
  // The low half is the operation and the high half the item: 0x00030002 is operation 2 on item 3.
  const int op = static_cast<int>(param & 0xffff);
  const int item = static_cast<int>(param >> 16);
  switch (id) {
    case 0x149:
    case 0x14a: return streamerPTZ_GroupAeCamera(op, staged);
    case 0x14b:
    case 0x14c: return ae_module_group(op, staged, true);
    case 0x14d:
    case 0x14e: return ae_module_group(op, staged, false);
    // Gets the whole param, because its operation is only 8 bits wide and the zone sits right
    // above it.
    case 0x14f: return privacy_group(param);
    case 0x150:
    case 0x151: return run_simple(kWhiteBalance, op, staged);
    case 0x152:
    case 0x153: return run_simple(kWhiteBalanceZKR, op, staged);
    case 0x154:
    case 0x155: return streamerPTZ_GroupCamera(op, staged);
    case 0x156:
    case 0x157: return run_simple(kCameraFCB, op, staged);
    case 0x158:
    case 0x159: return run_simple(kCameraZKR, op, staged);
    case 0x15a:
    case 0x15b: return run_simple(kFocus, op, staged);
    case 0x15c:
    case 0x15d: return run_simple(kFocusFCB, op, staged);
    case 0x15e:
    case 0x15f: return streamerPTZ_GroupAutoscan(op, item, staged);
    case 0x160:
    case 0x161: return streamerPTZ_GroupPreset(op, item, staged);
    case 0x162:
    case 0x163: return streamerPTZ_GroupPresetFCB(op, item, staged);
    case 0x164:
    case 0x165: return streamerPTZ_GroupPresetZKR(op, item, staged);
    case 0x166:
    case 0x167: return streamerPTZ_GroupPattern(op, item, staged);
    case 0x168:
    case 0x169: return streamerPTZ_GroupTour(op, item, staged);
    case 0x16a:
    case 0x16b: return run_simple(kOsd, op, staged);
    case 0x16c:
    case 0x16d: return streamerPTZ_GroupHome(op, item, staged);
    case 0x16e:
    case 0x16f: return run_simple(kMotor, op, staged);
    case 0x170:
    case 0x171: return streamerPTZ_GroupViewAngle(op, item, staged);
    case 0x172:
    case 0x173: return streamerPTZ_GroupSystem(op, item, staged);
    case 0x175:
    case 0x176: return run_simple(kComm, op, staged);
    default: return -2;
  }
}
