// The dome's mechanics and controller through the PTZ thread: MOTOR (pan and
// tilt speeds), VIEWANGLE (tilt over-angle and pan limits), SYSTEMMENU
// (calibration, answer mode, the dome's identity) and DOME_COMM (the dome's
// own RS-485 address, protocol, rate and parity). Prefix key form.
#include <cctype>
#include <cstdio>
#include <strings.h>

#include "pages/dome_page.h"

#define B CAMPAGE_BIT

// ---- MOTOR: 8 bytes, failure byte 0 ---------------------------------------------------
// Byte 0: bit 4 proportional pan/tilt, bits 0-3 motor mode + 1; bytes 1-6 the
// slow, normal and turbo pan and tilt speeds.
namespace {

uint8_t g_motorStage[8];
DomePage g_motor = DOME_PAGE(g_motorStage, motor);

int MotorProportionPT(const char* v) { return dome_FlagBits(&g_motor, B(0), 0, v, 0x10, 4); }
int MotorPTMode(const char* v) {
  int32_t n;
  if (campage_Upper(v, 2, &n, &g_motor.st.page.result) != 0) return -1;
  g_motor.stage[0] = static_cast<uint8_t>((g_motor.stage[0] & 0xF0) | (n + 1));
  g_motor.st.given |= B(1);
  return 0;
}
int MotorSlowPan(const char* v) { return dome_Byte(&g_motor, B(2), 1, v, 16); }
int MotorSlowTilt(const char* v) { return dome_Byte(&g_motor, B(3), 2, v, 16); }
int MotorNormalPan(const char* v) { return dome_Byte(&g_motor, B(4), 3, v, 38); }
int MotorNormalTilt(const char* v) { return dome_Byte(&g_motor, B(5), 4, v, 38); }
int MotorTurboPan(const char* v) { return dome_Byte(&g_motor, B(6), 5, v, 19); }
int MotorTurboTilt(const char* v) { return dome_Byte(&g_motor, B(7), 6, v, 22); }

}  // namespace

extern const CgiParamEntry g_motorParams[8] = {
    {"motor_pt", MotorProportionPT, 0, 0},      {"motor_mode", MotorPTMode, 0, 0},
    {"motor_slow_pan", MotorSlowPan, 0, 0},     {"motor_slow_tilt", MotorSlowTilt, 0, 0},
    {"motor_normal_pan", MotorNormalPan, 0, 0}, {"motor_normal_tilt", MotorNormalTilt, 0, 0},
    {"motor_turbo_pan", MotorTurboPan, 0, 0},   {"motor_turbo_tilt", MotorTurboTilt, 0, 0},
};

int SetCGIMotor(char** params, int) { return dome_Set(&g_motor, g_motorParams, 8, 0xff, true, params); }

int SendCGIMotor(int fd) {
  const uint8_t* a = g_motor.answer;
  CgiReply r;
  cgi_ReplyInit(&r, "MOTOR");
  const int code = dome_Report(&g_motor, a[0]);
  cgi_ReplyAdd(&r, "res=%d", code);
  if (code == 200) {
    cgi_ReplyAdd(&r, "&motor_pt=%d&motor_mode=%d", a[0] >> 4, (a[0] & 0x0F) - 1);
    cgi_ReplyAdd(&r, "&motor_slow_pan=%d&motor_slow_tilt=%d", a[1], a[2]);
    cgi_ReplyAdd(&r, "&motor_normal_pan=%d&motor_normal_tilt=%d", a[3], a[4]);
    cgi_ReplyAdd(&r, "&motor_turbo_pan=%d&motor_turbo_tilt=%d", a[5], a[6]);
  }
  dome_Clear(&g_motor);
  return cgi_ReplySend(fd, &r);
}

// ---- VIEWANGLE: view block 12 bytes, angle block 8 bytes ----------------------------------
// View: 0 tilt over-angle, 1 pan limit on, 2 pan swap, 3 pan autoscan, 4-6 and
// 7-9 the right and left pan-limit positions (24 bits, most significant
// first); failure when bytes 0 and 3 are both 0xFF. Angle (the answer to
// right_angle / left_angle): 0-2 the position, 3-5 the value that goes with it.
namespace {

uint8_t g_viewStage[12];
DomePage g_view = DOME_PAGE(g_viewStage, viewangle);
int g_viewMethod = 0;  // 0 none yet; kept across requests

constexpr const char* kMethods[] = {"get_view_angle", "set_view_angle", "right_angle", "left_angle"};

int view_refuse() {
  g_view.st.page.result = 501;
  return -1;
}
int ViewAngleMethod(const char* v) {
  for (int m = 0; m < 4; ++m)
    if (strncasecmp(v, kMethods[m], std::strlen(kMethods[m])) == 0) {
      g_viewMethod = m + 1;
      g_view.st.given |= B(0);
      return 0;
    }
  return view_refuse();
}
int view_flag(int bit, size_t at, const char* v) { return dome_Flag(&g_view, B(bit), at, v) == 0 ? 0 : view_refuse(); }
int ViewAngleTiltOverAngle(const char* v) { return dome_Byte(&g_view, B(1), 0, v, 2) == 0 ? 0 : view_refuse(); }
int ViewAnglePanEnable(const char* v) { return view_flag(2, 1, v); }
int ViewAnglePanSwap(const char* v) { return view_flag(3, 2, v); }
int ViewAnglePanAutoscan(const char* v) { return view_flag(4, 3, v); }
// Exactly six hexadecimal digits.
int view_position(int bit, size_t at, const char* v) {
  if (std::strlen(v) != 6) return view_refuse();
  uint32_t n = 0;
  for (int i = 0; i < 6; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(v[i]))) return view_refuse();
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(v[i])));
    n = n * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
  }
  g_view.stage[at] = static_cast<uint8_t>(n >> 16);
  g_view.stage[at + 1] = static_cast<uint8_t>(n >> 8);
  g_view.stage[at + 2] = static_cast<uint8_t>(n);
  g_view.st.given |= B(bit);
  return 0;
}
int ViewAnglePanRLimitPos(const char* v) { return view_position(5, 4, v); }
int ViewAnglePanLLimitPos(const char* v) { return view_position(6, 7, v); }

uint32_t be24(const uint8_t* b) { return (uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2]; }

void add_limit(CgiReply* r, char side, const uint8_t* pos, uint32_t second) {
  char angle[8] = {};
  getAngleString_Orvel(angle, nullptr, nullptr, be24(pos), second, 0);
  cgi_ReplyAdd(r, "&view_angle_pan_%c_limit_pos=%02X%02X%02X", side, pos[0], pos[1], pos[2]);
  cgi_ReplyAdd(r, "&view_angle_pan_%c_limit_angle=%s", side, angle);
}

}  // namespace

extern const CgiParamEntry g_viewAngleParams[7] = {
    {"method", ViewAngleMethod, 0, 0},
    {"view_angle_tiltoverangle", ViewAngleTiltOverAngle, 0, 0},
    {"view_angle_pan_enable", ViewAnglePanEnable, 0, 0},
    {"view_angle_pan_swap", ViewAnglePanSwap, 0, 0},
    {"view_angle_pan_autopan", ViewAnglePanAutoscan, 0, 0},
    {"view_angle_pan_r_limit_pos", ViewAnglePanRLimitPos, 0, 0},
    {"view_angle_pan_l_limit_pos", ViewAnglePanLLimitPos, 0, 0},
};

int SetCGIViewAngle(char** params, int) {
  campage_BeginSet(&g_view.st.page);
  g_view.st.given = 0;
  std::memset(g_view.stage, 0, g_view.size);
  std::memset(g_view.answer, 0, g_view.size);
  if (campage_WalkPrefix(g_viewAngleParams, 7, params) == -1) return -1;
  switch (g_viewMethod) {
    case 1: return 1;
    case 2:
      if (g_view.st.given == 0x7f) {
        std::memcpy(g_view.answer, g_view.stage, g_view.size);
        return 2;
      }
      g_view.st.page.result = 400;
      return -1;
    case 3:
    case 4: std::memset(g_domeAnswer.viewangle_limits, 0, sizeof(g_domeAnswer.viewangle_limits)); return g_viewMethod;
    default: return view_refuse();
  }
}

int SendCGIViewAngle(int fd) {
  const uint8_t* a = g_view.answer;
  CgiReply r;
  cgi_ReplyInit(&r, "VIEWANGLE");
  int code = campage_Report(&g_view.st.page);
  if (code != 200) {
    cgi_ReplyAdd(&r, "res=%d", code);
  } else if (g_viewMethod == 1 || g_viewMethod == 2) {
    if (a[0] == 0xFF && a[3] == 0xFF) code = 500;
    cgi_ReplyAdd(&r, "res=%d", code);
    dome_AddPorts(&r, "rhs");
    if (code == 200) {
      cgi_ReplyAdd(&r, "&view_angle_tiltoverangle=%d&view_angle_pan_enable=%d", a[0], a[1]);
      cgi_ReplyAdd(&r, "&view_angle_pan_swap=%d&view_angle_pan_autopan=%d", a[2], a[3]);
      add_limit(&r, 'r', a + 4, 0);
      add_limit(&r, 'l', a + 7, 0);
    }
  } else if (g_viewMethod == 3 || g_viewMethod == 4) {
    const uint8_t* angle = g_domeAnswer.viewangle_limits;
    cgi_ReplyAdd(&r, "res=%d&method=%s", 200, kMethods[g_viewMethod - 1]);
    add_limit(&r, g_viewMethod == 3 ? 'r' : 'l', angle, be24(angle + 3));
  } else {
    cgi_ReplyAdd(&r, "res=%d", 301);
  }
  dome_Clear(&g_view);
  return cgi_ReplySend(fd, &r);
}

// ---- SYSTEMMENU: menu block 4 bytes, identity block 8 bytes ---------------------------------
// Menu: 0 calibration, 1 dome answer on, 2 dome answer time (failure byte).
// Identity: 0 camera-block vendor, 1 its model, 3 dome type, 4-5 hardware
// version, 6-7 software version. The identity comes as the answer's second
// part, or inside a longer first part (from byte 4); it stays until the next
// answer.
namespace {

uint8_t g_menuStage[4];
DomePage g_menu = DOME_PAGE(g_menuStage, systemmenu);

int SystemMenuCalibration(const char* v) { return dome_Flag(&g_menu, B(0), 0, v); }
int SystemMenuAnswerTime(const char* v) { return dome_Range(&g_menu, B(2), 2, v, 1, 8); }
int SystemMenuAnswer(const char* v) { return dome_Flag(&g_menu, B(1), 1, v); }

struct CameraName {
  uint8_t vendor, model;
  const char* name;
};
// Camera blocks by vendor and model number, as the dome controller numbers them.
constexpr CameraName kCameraNames[] = {
    {1, 1, "Orvel"},
    {2, 1, "LG1905"},
    {3, 1, "FCB"},
    {4, 1, "ZKR"},
};
const char* camera_name(uint8_t vendor, uint8_t model) {
  for (const CameraName& c : kCameraNames)
    if (c.vendor == vendor && c.model == model) return c.name;
  return "Unknown";
}
constexpr const char* kDomeNames[] = {"Dome type 1", "Dome type 2", "Dome type 3", "Dome type 4", "Dome type 5",
                                      "Dome type 6", "Dome type 7", "Dome type 8", "Dome type 9", "Dome type 10"};
const char* dome_name(uint8_t type) { return type >= 1 && type <= 10 ? kDomeNames[type - 1] : "Unknown"; }

// The identity of the last answer (zeros before one came).
void identity(uint8_t out[8]) {
  std::memset(out, 0, 8);
  const uint8_t* from = g_domeAnswer.systemmenu_answer;
  if (g_systemMenuParts[1] > 0)
    std::memcpy(out, from, 8);
  else if (g_systemMenuParts[0] > 4)
    std::memcpy(out, from + 4, 8);
}

}  // namespace

extern const CgiParamEntry g_systemMenuParams[3] = {
    {"sys_calibration", SystemMenuCalibration, 0, 0},
    {"sys_dome_answer_time", SystemMenuAnswerTime, 0, 0},
    {"sys_dome_answer", SystemMenuAnswer, 0, 0},
};

int SetCGISystemMenu(char** params, int) { return dome_Set(&g_menu, g_systemMenuParams, 3, 7, true, params); }

int SendCGISystemMenu(int fd) {
  uint8_t* a = g_menu.answer;
  CgiReply r;
  cgi_ReplyInit(&r, "SYSTEMMENU");
  const int code = dome_Report(&g_menu, a[2]);
  cgi_ReplyAdd(&r, "res=%d", code);
  if (code == 200) {
    if (a[2] < 1 || a[2] > 8) a[2] = 3;
    cgi_ReplyAdd(&r, "&sys_calibration=%d&sys_dome_answer=%d&sys_dome_answer_time=%d", a[0], a[1], a[2]);
  }
  uint8_t id[8];
  identity(id);
  cgi_ReplyAdd(&r, "&camera_type=%s&hw_ver=%d.%d&sw_ver=%d.%d&dome_type=%s", camera_name(id[0], id[1]), id[4], id[5],
               id[6], id[7], dome_name(id[3]));
  dome_Clear(&g_menu);
  return cgi_ReplySend(fd, &r);
}

// ---- DOME_COMM: 8 bytes --------------------------------------------------------------
// 0 protocol, 1-2 the dome's address (most significant first), 3 rate index,
// 4 parity; failure when bytes 1 and 2 are both 0xFF.
namespace {

uint8_t g_commStage[8];
DomePage g_comm = DOME_PAGE(g_commStage, dome_comm);

int CommRs485ID(const char* v) {
  int32_t n;
  if (campage_Range(v, 1, 3999, &n, &g_comm.st.page.result) != 0) return -1;
  g_comm.stage[1] = static_cast<uint8_t>(n >> 8);
  g_comm.stage[2] = static_cast<uint8_t>(n);
  g_comm.st.given |= B(0);
  return 0;
}
// Protocol 3 is the "Fenwald" buyer's own.
int CommRs485Protocol(const char* v) {
  campage_SensorType();  // the model block is loaded
  const bool fenwald = strncasecmp(g_campageModel.buyer_code, "Fenwald", 7) == 0;
  return dome_Byte(&g_comm, B(1), 0, v, fenwald ? 3 : 2);
}
int CommRs485Baudrate(const char* v) { return dome_Byte(&g_comm, B(2), 3, v, 4); }
int CommRs485Parity(const char* v) { return dome_Byte(&g_comm, B(3), 4, v, 2); }

}  // namespace

extern const CgiParamEntry g_domeCommParams[4] = {
    {"comm_id", CommRs485ID, 0, 0},
    {"comm_protocol", CommRs485Protocol, 0, 0},
    {"comm_baud", CommRs485Baudrate, 0, 0},
    {"comm_parity", CommRs485Parity, 0, 0},
};

int SetCGIDomeComm(char** params, int) { return dome_Set(&g_comm, g_domeCommParams, 4, 0xf, true, params); }

int SendCGIDomeComm(int fd) {
  const uint8_t* a = g_comm.answer;
  CgiReply r;
  cgi_ReplyInit(&r, "DOME_COMM");
  const int code = dome_Report(&g_comm, a[1] == 0xFF && a[2] == 0xFF ? 0xFF : 0);
  cgi_ReplyAdd(&r, "res=%d", code);
  if (code == 200) {
    cgi_ReplyAdd(&r, "&comm_id=%d&comm_protocol=%d", (a[1] << 8) | a[2], a[0]);
    cgi_ReplyAdd(&r, "&comm_baud=%d&comm_parity=%d", a[3], a[4]);
  }
  dome_Clear(&g_comm);
  return cgi_ReplySend(fd, &r);
}
