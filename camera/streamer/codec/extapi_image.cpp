// The ISP, AeAwb and DayNight classes: parameter words turned into calls of
// the bare sensor's image-processing operations and the board's register
// services.
#include "board_services.h"
#include "extapi_internal.h"

// Each entry point picks an action by paramName or fills one record, reads its arguments from the
// command's parameter bytes and passes them on at once. Sensor operations come from the table of
// ea_image_ops() and go through call(), while I2C and iris DAC accesses call the board functions
// directly. exposure() and white_balance() are shared, so the combined command 17 and the single
// commands 18 and 19 follow the same mode rules. Unknown parameter names and modes are ignored,
// and nothing is reported back to the caller.
#define EA_SRC "extapi_image"

namespace {

int p16(const ExtApiCommand* c, int i) { return ExtApi_GetParam16(c, i); }
// The offset counts from the start of the record, not of params, so it must not be below
// EXTAPI_PARAM_OFFSET.
uint8_t byte_at(const ExtApiCommand* c, int record_offset) { return c->params[record_offset - EXTAPI_PARAM_OFFSET]; }

template <class F, class... A>
int call(F fn, A... args) {
  // An operation absent from the table is skipped and yields 0, so callers need no null check of
  // their own.
  return fn ? fn(args...) : 0;
}

// Exposure words: mode, level, shutter, low light, flicker, sensitivity.
void exposure(const ExtApiCommand* c, bool all) {
  const ExtApiImageOps& ops = ea_image_ops();
  int mode = p16(c, 0);
  switch (mode) {
    case 1: {
      call(ops.aeawb_SetSensitivity, p16(c, 5));
      call(ops.aeawb_SetLowLight, p16(c, 3));
      // The day/night colour is applied again only while night holds.
      if (ops.dayNight_NightOrForced && ops.dayNight_NightOrForced()) call(ops.dayNight_ApplyColour);
      // Word 7 holds a white-balance mode only in the combined command. With word 0 = 1 and word 7
      // = 5 flicker is left alone there, while command 18 sends it whatever word 7 holds.
      bool manual_wb = all && p16(c, 7) == 5;
      if (!manual_wb) call(ops.aeawb_SetFlicker, p16(c, 4));
      call(ops.aeawb_SetAeMode, 1);
      break;
    }
    case 2: call(ops.aeawb_SetAeMode, 2); break;
    case 3: call(ops.aeawb_SetGain, p16(c, 1) & 0xff); break;
    case 4: call(ops.aeawb_SetShutter, p16(c, 2)); break;
    case 5:
      call(ops.aeawb_SetGain, p16(c, 1) & 0xff);
      call(ops.aeawb_SetShutter, p16(c, 2));
      break;
    default: break;
  }
}

// The colour order is red, blue, green; all three share a type, so the compiler won't catch a
// swap.
void white_balance(int mode, int temperature, uint8_t red, uint8_t blue, uint8_t green) {
  const ExtApiImageOps& ops = ea_image_ops();
  switch (mode) {
    case 1:
    case 2: call(ops.aeawb_SetAwbAuto, mode); break;
    case 3:
    case 4: call(ops.aeawb_SetColourTemp, mode, temperature); break;
    case 5: call(ops.aeawb_SetManualRgb, red, blue, green); break;
    default: break;
  }
}

}  // namespace

void ExtApi_IspParam(const ExtApiCommand* c) {
  const ExtApiImageOps& ops = ea_image_ops();
  uint16_t value = 0;
  switch (c->paramName) {
    case 1:
      call(ops.isp_SetBrightness, p16(c, 0));
      call(ops.isp_SetGammaContrast, p16(c, 1), p16(c, 2));
      call(ops.isp_SetSaturation, p16(c, 3), p16(c, 4));
      call(ops.isp_SetEdge, p16(c, 5));
      // Only the low bit counts: 3 turns the flip on, 2 turns it off.
      call(ops.isp_SetFlip, p16(c, 6) & 1);
      call(ops.isp_SetMirror, p16(c, 7) & 1);
      break;
    case 2: call(ops.isp_SetBrightness, p16(c, 0)); break;
    case 3: call(ops.isp_SetGamma, p16(c, 0)); break;
    case 4: call(ops.isp_SetContrast, p16(c, 0)); break;
    case 5: call(ops.isp_SetSaturation, p16(c, 0), p16(c, 1)); break;
    case 6: call(ops.isp_SetEdge, p16(c, 0)); break;
    case 7:
      if (p16(c, 0) == 0) call(ops.isp_WriteReg22, 0);
      break;
    case 13: i2cCpuWrite(byte_at(c, 12), byte_at(c, 13), static_cast<uint16_t>(p16(c, 1)), p16(c, 2)); break;
    case 14: i2cCpuRead(byte_at(c, 12), byte_at(c, 13), &value, 0); break;
    case 15: i2cSocWrite(byte_at(c, 12), byte_at(c, 13), static_cast<uint16_t>(p16(c, 1))); break;
    case 16: i2cSocRead(byte_at(c, 12), byte_at(c, 13), &value); break;
    case 22: dcIrisWriteDacB(byte_at(c, 12)); break;
    case 23: dcIrisWriteDacA(byte_at(c, 12)); break;
    default: break;
  }
}

void ExtApi_AeAwbParam(const ExtApiCommand* c) {
  const ExtApiImageOps& ops = ea_image_ops();
  switch (c->paramName) {
    case 17: {
      exposure(c, true);
      int mode = p16(c, 0);
      // Modes 3 to 5 touch only gain and shutter, so white balance keeps its setting.
      if (mode != 3 && mode != 4 && mode != 5)
        white_balance(p16(c, 7), p16(c, 8), p16(c, 9) & 0xff, p16(c, 10) & 0xff, p16(c, 11) & 0xff);
      // Zero means no change to the iris, so this command cannot pass 0 on.
      if (p16(c, 6) != 0) call(ops.irisProc_Enable, p16(c, 6));
      break;
    }
    case 18: exposure(c, false); break;
    case 19: white_balance(p16(c, 0), p16(c, 1), byte_at(c, 16), byte_at(c, 18), byte_at(c, 20)); break;
    default: break;
  }
}

void ExtApi_DayNightParam(const ExtApiCommand* c) {
  ExtApiDayNightParams p{};
  p.mode = p16(c, 0);
  p.level[0] = p16(c, 1);
  p.level[1] = p16(c, 2);
  p.level[2] = p16(c, 3);
  p.forced = p16(c, 4);
  p.forced_state = p16(c, 5);
  p.delay = byte_at(c, 24);
  // A forced state is a fixed mode; night only when the state says so.
  if (p.forced) {
    p.mode = 1;
    p.force_night = p.forced_state == 1;
  }
  // The record lives on this stack frame, so the operation must copy whatever it keeps.
  call(ea_image_ops().dayNight_Apply, &p);
}
