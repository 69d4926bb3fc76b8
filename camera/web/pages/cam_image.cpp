// Image, AE_AWB and DAY_NIGHT: picture, exposure and white balance, and
// day/night of the bare sensor. "Image" also carries the picture items of the
// LG1905 block (sensor type 3) and the WDR/BLC/zoom/focus items of the Orvel
// block (type 2); AE_AWB serves the Orvel block with two keys hidden.
#include "pages/campage.h"
#include "pages/pages.h"

// Three settings pages share one pattern here. A SET walks its parameter table, and each matching
// setter validates the text and writes into a file-local work copy, while refusals leave a code in
// the page's CamPageState. campage_SectionSet gets that work copy together with the offset and
// size of the section it belongs to. The matching Send function then builds a key=value reply from
// g_currset, not from the work copy, and puts the result from campage_Report first. The sensor
// type decides which keys are checked, ignored or shown.
#define B CAMPAGE_BIT

namespace {

// ---- Image ------------------------------------------------------------------------
CamPageState g_image;
// The setters write here and not into g_currset, so a setter alone never alters what SendCGIImage
// reads. The anonymous namespace lets the sibling pages keep work copies under the same name
// without a link clash.
ImageSetting g_imageWork;

// Stamps out one table-compatible setter per key. The bounds, the target field and the address of
// the page's result all go to campage_Range, whose return value is passed on unchanged. For
// example, the brightness setter hands over 0 and 20 with &g_imageWork.brightness. No sensor type
// is tested, so these keys are treated alike on every block.
#define IMAGE_RANGE(name, field, lo, hi) \
  int name(const char* v) { return campage_Range(v, lo, hi, &g_imageWork.field, &g_image.result); }
IMAGE_RANGE(SetImageBrightness, brightness, 0, 20)
IMAGE_RANGE(SetImageGamma, gamma, 0, 14)
IMAGE_RANGE(SetImageStabilizer, stabilizer, 0, 1)
IMAGE_RANGE(SetImageContrast, contrast, 0, 14)
IMAGE_RANGE(SetImageSaturation, saturation, 0, 16)
IMAGE_RANGE(SetImageFlip, flip, 0, 1)
IMAGE_RANGE(SetImageMirror, mirror, 0, 1)
IMAGE_RANGE(SetImageDeffect, deffect, 0, 3)
IMAGE_RANGE(SetImageDzoompip, dzoompip, 0, 2)
IMAGE_RANGE(SetImageUserTitle, usertitle, 0, 1)
IMAGE_RANGE(SetImageColor, color_gain, 0, 1)
IMAGE_RANGE(SetIrisadjustment, irisadjust, 0, 1)
IMAGE_RANGE(SetIspreset, ispreset, 0, 1)
IMAGE_RANGE(SetIspdaynnight, daynnight, 0, 2)
IMAGE_RANGE(SetUserTitlePosx, usertitleposx, 0, 28)
IMAGE_RANGE(SetUserTitlePosy, usertitleposy, 0, 10)

int SetImageSaturationAuto(const char* v) {
  // Unlike the generated setters, no bounds apply: a number that campage_Number accepts is stored
  // as it is, and only text it rejects gives 400.
  int32_t n;
  if (!campage_Number(v, &n)) {
    g_image.result = 400;
    return -1;
  }
  g_imageWork.auto_saturation = n;
  return 0;
}

int SetImageEdgeFilter(const char* v) {
  // The upper bound depends on the sensor at the time of the SET: type 3 passes 17, every other
  // type 20. A value of 18 therefore lies inside the bounds on type 2 but outside them on type 3.
  const int32_t max = campage_SensorType() == 3 ? 17 : 20;
  return campage_Range(v, 0, max, &g_imageWork.sharpness, &g_image.result);
}

int SetUserTitleStr(const char* v) {
  // The text is judged before the copy, so a refused title leaves the one in the work copy as it
  // was. The copy is given the field's own size as its limit.
  if (!campage_TextOk(v)) {
    g_image.result = 400;
    return -1;
  }
  campage_CopyText(g_imageWork.usertitlestr, sizeof(g_imageWork.usertitlestr), v);
  return 0;
}

// The Orvel block's items: checked and stored on type 2, accepted and
// ignored elsewhere.
int orvel_item(const char* v, bool flag, uint32_t max, int32_t* field) {
  // This test comes before any parsing, so on other sensors even malformed text returns 0 and sets
  // no error. With type 3, wdr=abc is accepted and nothing is stored.
  if (campage_SensorType() != 2) return 0;
  int32_t n;
  // With flag set, max is not used, which is why the flag items below pass 0 for it. Otherwise max
  // is the upper limit, such as 50 for blc_level or 4 for limit_near.
  const int rc = flag ? campage_Flag(v, &n, &g_image.result) : campage_Upper(v, max, &n, &g_image.result);
  // The value goes through the local n, so the field changes only after a successful check.
  if (rc == 0) *field = n;
  return rc;
}
int SetImageWDR(const char* v) { return orvel_item(v, true, 0, &g_imageWork.wdr); }
int SetImageBLC(const char* v) { return orvel_item(v, true, 0, &g_imageWork.blc); }
int SetImageBLCLevel(const char* v) { return orvel_item(v, false, 50, &g_imageWork.blc_level); }
int SetImageDigitalZoom(const char* v) { return orvel_item(v, true, 0, &g_imageWork.d_zoom); }
int SetImageFocusMode(const char* v) { return orvel_item(v, true, 0, &g_imageWork.af_mode); }
int SetImageLimitNear(const char* v) { return orvel_item(v, false, 4, &g_imageWork.af_limit); }

}  // namespace

// The declared size and the literal 25 in SetCGIImage must change together; a bound larger than
// the number of rows would leave zero-filled entries with a null name. The key text is what
// clients send, so renaming one changes the interface. saturation and auto_saturation carry the
// same mask, B(23) | B(2), so the mask alone cannot tell which of them was set.
extern const CgiParamEntry g_imageParams[25] = {
    {"brightness", SetImageBrightness, B(23) | B(0), 0},
    {"gamma", SetImageGamma, B(23) | B(3), 0},
    {"stabilizer", SetImageStabilizer, B(28) | B(2), 0},
    {"contrast", SetImageContrast, B(23) | B(1), 0},
    {"saturation", SetImageSaturation, B(23) | B(2), 0},
    {"auto_saturation", SetImageSaturationAuto, B(23) | B(2), 0},
    {"sharpness", SetImageEdgeFilter, B(23) | B(4), 0},
    {"flip", SetImageFlip, B(23) | B(6), 0},
    {"mirror", SetImageMirror, B(23) | B(7), 0},
    {"deffect", SetImageDeffect, B(23) | B(14), 0},
    {"dzoompip", SetImageDzoompip, B(23) | B(17), 0},
    {"usertitle", SetImageUserTitle, B(23) | B(18), 0},
    {"color", SetImageColor, B(23) | B(15), 0},
    {"irisadjust", SetIrisadjustment, B(30) | B(7), 0},
    {"ispreset", SetIspreset, B(30) | B(8), 0},
    {"daynnight", SetIspdaynnight, B(30) | B(9), 0},
    {"usertitlestr", SetUserTitleStr, B(30) | B(10), 0},
    {"usertitleposx", SetUserTitlePosx, B(30) | B(11), 0},
    {"usertitleposy", SetUserTitlePosy, B(30) | B(12), 0},
    {"wdr", SetImageWDR, B(23) | B(8), 0},
    {"blc", SetImageBLC, B(23) | B(9), 0},
    {"blc_level", SetImageBLCLevel, B(23) | B(10), 0},
    {"digital_zoom", SetImageDigitalZoom, B(23) | B(11), 0},
    {"focus_mode", SetImageFocusMode, B(23) | B(12), 0},
    {"limit_near", SetImageLimitNear, B(23) | B(13), 0},
};

// Passes the whole Image section, though a request may name only a few keys. The second argument
// is not used.
int SetCGIImage(char** params, int) {
  return campage_SectionSet(&g_image, &g_imageWork, GS_OFF_IMAGE, GS_SIZE_IMAGE, g_imageParams, 25, params);
}

// Builds the answer from the stored settings, with a different key set per sensor type. res always
// comes first and the ports last, whatever the branch in between.
int SendCGIImage(int fd) {
  const ImageSetting& im = g_currset.image;
  CgiReply r;
  cgi_ReplyInit(&r, "Image");
  cgi_ReplyAdd(&r, "res=%d", campage_Report(&g_image));
  switch (campage_SensorType()) {
    case 2:
      // wdr and blc are reduced to 0 or 1, so a stored 5 would be sent as 1; the other items of
      // this branch go out as stored.
      cgi_ReplyAdd(&r, "&wdr=%d", im.wdr != 0 ? 1 : 0);
      cgi_ReplyAdd(&r, "&blc=%d", im.blc != 0 ? 1 : 0);
      cgi_ReplyAdd(&r, "&blc_level=%d", im.blc_level);
      cgi_ReplyAdd(&r, "&digital_zoom=%d", im.d_zoom);
      cgi_ReplyAdd(&r, "&focus_mode=%d", im.af_mode);
      cgi_ReplyAdd(&r, "&limit_near=%d", im.af_limit);
      break;
    case 3:
      cgi_ReplyAdd(&r, "&brightness=%d", im.brightness);
      cgi_ReplyAdd(&r, "&stabilizer=%d", im.stabilizer);
      cgi_ReplyAdd(&r, "&sharpness=%d", im.sharpness);
      cgi_ReplyAdd(&r, "&deffect=%d", im.deffect);
      cgi_ReplyAdd(&r, "&dzoompip=%d", im.dzoompip);
      cgi_ReplyAdd(&r, "&usertitle=%d", im.usertitle);
      cgi_ReplyAdd(&r, "&color=%d", im.color_gain);
      campage_AddText(&r, "usertitlestr", im.usertitlestr, sizeof(im.usertitlestr));
      cgi_ReplyAdd(&r, "&usertitleposx=%d", im.usertitleposx);
      cgi_ReplyAdd(&r, "&usertitleposy=%d", im.usertitleposy);
      break;
    // Every type other than 2 and 3 lands here and gets the plain picture items, among them gamma,
    // contrast, flip and mirror, which the type 3 answer leaves out.
    default:
      cgi_ReplyAdd(&r, "&brightness=%d", im.brightness);
      cgi_ReplyAdd(&r, "&gamma=%d", im.gamma);
      cgi_ReplyAdd(&r, "&contrast=%d", im.contrast);
      cgi_ReplyAdd(&r, "&saturation=%d", im.saturation);
      cgi_ReplyAdd(&r, "&auto_saturation=%d", im.auto_saturation);
      cgi_ReplyAdd(&r, "&sharpness=%d", im.sharpness);
      cgi_ReplyAdd(&r, "&flip=%d", im.flip);
      cgi_ReplyAdd(&r, "&mirror=%d", im.mirror);
      break;
  }
  campage_AddHttpPort(&r);
  campage_AddRtspPort(&r);
  return cgi_ReplySend(fd, &r);
}

// ---- AE_AWB -------------------------------------------------------------------------
namespace {

// Separate from g_image, so a refusal on this page does not show up as the result of the Image
// page.
CamPageState g_aeawb;
AeAwbSetting g_aeawbWork;

// Same scheme as IMAGE_RANGE, bound to this page's work copy and result. Note that
// ae_flickless_mode starts at 1, so 0 is outside its bounds, while the other keys made here start
// at 0.
#define AEAWB_RANGE(name, field, lo, hi) \
  int name(const char* v) { return campage_Range(v, lo, hi, &g_aeawbWork.field, &g_aeawb.result); }
AEAWB_RANGE(SetAwbMode, awb_mode, 0, 3)
AEAWB_RANGE(SetAwbRGain, awb_rgain, 0, 255)
AEAWB_RANGE(SetAwbBGain, awb_bgain, 0, 255)
AEAWB_RANGE(SetAeSensitivity, ae_sensitivity, 0, 14)
AEAWB_RANGE(SetAeGain, ae_gain, 0, 10)
AEAWB_RANGE(SetAeFlicklessMode, ae_flickless_mode, 1, 2)
AEAWB_RANGE(SetAeShutterSpeed, ae_shutter_speed, 0, 10)
AEAWB_RANGE(SetAeLowLight, ae_lowlight, 0, 3)

// Accepted and ignored on the Orvel block.
int SetAwbPosition(const char* v) {
  // Returning 0 before the check means a client may send this key to type 2 without an error, and
  // the work copy keeps its value.
  if (campage_SensorType() == 2) return 0;
  return campage_Range(v, 0, 127, &g_aeawbWork.awb_positon, &g_aeawb.result);
}
int SetAwbGGain(const char* v) {
  if (campage_SensorType() == 2) return 0;
  return campage_Range(v, 0, 255, &g_aeawbWork.awb_ggain, &g_aeawb.result);
}

// Runs ChkUndefined before the range check; a nonzero answer ends the setter with 400, and
// campage_Range never sees the text.
int SetAeMode(const char* v) {
  if (ChkUndefined(v, "SetAeMode") != 0) {
    g_aeawb.result = 400;
    return -1;
  }
  return campage_Range(v, 0, 5, &g_aeawbWork.ae_mode, &g_aeawb.result);
}

}  // namespace

// The five white balance rows share B(20) | B(0) and the six exposure rows share B(20) | B(2), so
// the masks separate two groups, not single keys. The spelling awb_positon is part of the
// interface and also appears in the reply, so both places have to agree.
extern const CgiParamEntry g_aeAwbParams[11] = {
    {"awb_mode", SetAwbMode, B(20) | B(0), 0},
    {"awb_positon", SetAwbPosition, B(20) | B(0), 0},
    {"awb_rgain", SetAwbRGain, B(20) | B(0), 0},
    {"awb_bgain", SetAwbBGain, B(20) | B(0), 0},
    {"awb_ggain", SetAwbGGain, B(20) | B(0), 0},
    {"ae_mode", SetAeMode, B(20) | B(2), 0},
    {"ae_sensitivity", SetAeSensitivity, B(20) | B(2), 0},
    {"ae_gain", SetAeGain, B(20) | B(2), 0},
    {"ae_flickless_mode", SetAeFlicklessMode, B(20) | B(2), 0},
    {"ae_shutter_speed", SetAeShutterSpeed, B(20) | B(2), 0},
    {"ae_lowlight", SetAeLowLight, B(20) | B(2), 0},
};

int SetCGIAeAwb(char** params, int) {
  return campage_SectionSet(&g_aeawb, &g_aeawbWork, GS_OFF_AEAWB, GS_SIZE_AEAWB, g_aeAwbParams, 11, params);
}

int SendCGIAeAwb(int fd) {
  const AeAwbSetting& a = g_currset.aeawb;
  const bool orvel = campage_SensorType() == 2;
  CgiReply r;
  cgi_ReplyInit(&r, "AE_AWB");
  cgi_ReplyAdd(&r, "res=%d", campage_Report(&g_aeawb));
  cgi_ReplyAdd(&r, "&awb_mode=%d", a.awb_mode);
  // Left out on type 2, where SetAwbPosition ignores the key; awb_ggain below is paired with
  // SetAwbGGain in the same way.
  if (!orvel) cgi_ReplyAdd(&r, "&awb_positon=%d", a.awb_positon);
  cgi_ReplyAdd(&r, "&awb_rgain=%d", a.awb_rgain);
  cgi_ReplyAdd(&r, "&awb_bgain=%d", a.awb_bgain);
  if (!orvel) cgi_ReplyAdd(&r, "&awb_ggain=%d", a.awb_ggain);
  cgi_ReplyAdd(&r, "&ae_mode=%d", a.ae_mode);
  cgi_ReplyAdd(&r, "&ae_sensitivity=%d", a.ae_sensitivity);
  cgi_ReplyAdd(&r, "&ae_gain=%d", a.ae_gain);
  cgi_ReplyAdd(&r, "&ae_flickless_mode=%d", a.ae_flickless_mode);
  cgi_ReplyAdd(&r, "&ae_shutter_speed=%d", a.ae_shutter_speed);
  cgi_ReplyAdd(&r, "&ae_lowlight=%d", a.ae_lowlight);
  campage_AddHttpPort(&r);
  campage_AddHttpsPort(&r);
  campage_AddRtspPort(&r);
  return cgi_ReplySend(fd, &r);
}

// ---- DAY_NIGHT ----------------------------------------------------------------------
namespace {

CamPageState g_daynight;
DayNightSetting g_daynightWork;

int SetDayNightmode(const char* v) { return campage_Range(v, 0, 2, &g_daynightWork.dnn_mode, &g_daynight.result); }
int SetDayNightManualdmode(const char* v) {
  return campage_Range(v, 0, 4, &g_daynightWork.dnn_manual_mode, &g_daynight.result);
}
int SetDayNightDelaytime(const char* v) {
  // Only these four delays are offered to campage_OneOf, so 15 is not among them. The count 4 in
  // the call must follow the array's length.
  static constexpr int32_t kDelays[] = {0, 5, 10, 20};
  return campage_OneOf(v, kDelays, 4, &g_daynightWork.dnn_delaytime_mode, &g_daynight.result);
}
int SetDayNightswitchbw(const char* v) {
  return campage_Range(v, 0, 1, &g_daynightWork.dnn_switchbw, &g_daynight.result);
}

}  // namespace

extern const CgiParamEntry g_dayNightParams[4] = {
    {"dnn_mode", SetDayNightmode, B(30) | B(0), 0},
    {"dnn_manual_mode", SetDayNightManualdmode, B(30) | B(1), 0},
    {"dnn_delaytime_mode", SetDayNightDelaytime, B(30) | B(2), 0},
    {"dnn_switchbw", SetDayNightswitchbw, B(30) | B(3), 0},
};

int SetCGIDayNight(char** params, int) {
  return campage_SectionSet(&g_daynight, &g_daynightWork, GS_OFF_DAYNIGHT, GS_SIZE_DAYNIGHT, g_dayNightParams, 4,
                            params);
}

// Reports the stored words as they are. DAY_NIGHT_LG and AE_AWB_Orvel write the same section under
// other limits, so a value such as a delay of 15 can appear here although this page's own setter
// does not list it.
int SendCGIDayNight(int fd) {
  const DayNightSetting& d = g_currset.daynight;
  CgiReply r;
  cgi_ReplyInit(&r, "DAY_NIGHT");
  cgi_ReplyAdd(&r, "res=%d", campage_Report(&g_daynight));
  cgi_ReplyAdd(&r, "&dnn_mode=%d", d.dnn_mode);
  cgi_ReplyAdd(&r, "&dnn_manual_mode=%d", d.dnn_manual_mode);
  cgi_ReplyAdd(&r, "&dnn_delaytime_mode=%d", d.dnn_delaytime_mode);
  cgi_ReplyAdd(&r, "&dnn_switchbw=%d", d.dnn_switchbw);
  // Comes from campage_Option(), not from the settings, so no key of this page changes it.
  cgi_ReplyAdd(&r, "&day_night_use=%d", static_cast<int>(campage_Option().day_night_use));
  // forced_flag is reduced to 0 or 1 and has no row in g_dayNightParams, so clients can read this
  // state here but not set it.
  cgi_ReplyAdd(&r, "&event_out_day_night=%d", d.forced_flag != 0 ? 1 : 0);
  campage_AddHttpPort(&r);
  campage_AddRtspPort(&r);
  return cgi_ReplySend(fd, &r);
}
