// The LG1905 camera block's pages: AE_AWB_LG, DAY_NIGHT_LG, BLC_WDR_LG,
// SPECIAL_IMG_LG and PRIVACY_MASK_LG (its picture items are on "Image").
// Section pages: every setter range-checks and stores the number as read.
#include "pages/campage.h"
#include "pages/pages.h"

// Five pages, each with its own parameter table, setters and reply, edit only three stored
// sections: exposure with white balance, day/night, and image. A SET runs the table's setters
// against a work copy and hands that copy to campage_SectionSet with the section's offset and
// size. The Send functions read g_currset and report the result kept for their own page. Because
// three of the pages share the image section and its work copy, they are separate to the client
// but not in storage.
#define B CAMPAGE_BIT

namespace {

// One state per page, even where the section is shared, so a refusal on BLC_WDR_LG is not reported
// as the result of SPECIAL_IMG_LG or PRIVACY_MASK_LG.
CamPageState g_aeawbLG, g_daynightLG, g_blcLG, g_specialLG, g_privacyLG;
AeAwbSetting g_aeawbWork;
DayNightSetting g_daynightWork;
ImageSetting g_imageWork;  // BLC_WDR_LG, SPECIAL_IMG_LG and PRIVACY_MASK_LG (one SET at a time)

// Takes the state and work copy as arguments because the pages mix them: g_imageWork is paired
// with three different states. A setter bound to the wrong state would still store its value, but
// its refusal would surface on another page.
#define LG_RANGE(name, state, work, field, lo, hi) \
  int name(const char* v) { return campage_Range(v, lo, hi, &work.field, &state.result); }

// These bounds belong to this block and differ from those of AE_AWB, which writes the same fields:
// awb_mode runs to 5 here and to 3 there, while the red and blue gains stop at 200 here and at 255
// there.
LG_RANGE(SetAwbMode_LG, g_aeawbLG, g_aeawbWork, awb_mode, 0, 5)
LG_RANGE(SetAwbRGain_LG, g_aeawbLG, g_aeawbWork, awb_rgain, 0, 200)
LG_RANGE(SetAwbBGain_LG, g_aeawbLG, g_aeawbWork, awb_bgain, 0, 200)
LG_RANGE(SetAeMode_LG, g_aeawbLG, g_aeawbWork, ae_mode, 0, 1)
LG_RANGE(SetAeShutterLimit_LG, g_aeawbLG, g_aeawbWork, ae_shutter_limit, 0, 10)

LG_RANGE(SetDayNightMode_LG, g_daynightLG, g_daynightWork, dnn_mode, 0, 2)
LG_RANGE(SetDayNightLevel_LG, g_daynightLG, g_daynightWork, dnn_manual_mode, 0, 2)
int SetDayNightDwell_LG(const char* v) {
  // A list, not a range: 5, 10 and 15 are offered, so 7 or 20 does not match. The value lands in
  // dnn_delaytime_mode, the field that DAY_NIGHT fills from its own list of 0, 5, 10 and 20.
  static constexpr int32_t kDwell[] = {5, 10, 15};
  return campage_OneOf(v, kDwell, 3, &g_daynightWork.dnn_delaytime_mode, &g_daynightLG.result);
}

// blc_level and dnr_level start at different minimums, 1 and 0. dnr_level is also written by
// SetDNRLevel_LG, whose minimum is 1, so a 0 stored through this page will be shown by
// SPECIAL_IMG_LG too.
LG_RANGE(SetBLCnWDRMode_LG, g_blcLG, g_imageWork, blc_wdr_mode, 0, 3)
LG_RANGE(SetBLCnWDRLevel_LG, g_blcLG, g_imageWork, blc_level, 1, 3)
LG_RANGE(SetAeAgcMode_LG, g_blcLG, g_imageWork, ae_agc_mode, 0, 3)
LG_RANGE(SetAeShutterSpeed_LG, g_blcLG, g_imageWork, ae_shutter_speed, 0, 25)
LG_RANGE(SetAeSensUpMode_LG, g_blcLG, g_imageWork, ae_sensup_mode, 0, 1)
LG_RANGE(SetAeSensUpLevel_LG, g_blcLG, g_imageWork, ae_sensup_level, 0, 12)
LG_RANGE(Set3DDNRLevel_LG, g_blcLG, g_imageWork, dnr_level, 0, 3)

LG_RANGE(SetDNREnable_LG, g_specialLG, g_imageWork, dnr_enable, 0, 1)
LG_RANGE(SetDNRLevel_LG, g_specialLG, g_imageWork, dnr_level, 1, 3)

LG_RANGE(SetPrivacymaskMode_LG, g_privacyLG, g_imageWork, privacy_mode, 0, 1)
LG_RANGE(SetPrivacymaskrcpMode_LG, g_privacyLG, g_imageWork, privacy_rcp, 1, 3)
LG_RANGE(SetPrivacymaskcolorR_LG, g_privacyLG, g_imageWork, privacy_colorr, 0, 255)
LG_RANGE(SetPrivacymaskcolorG_LG, g_privacyLG, g_imageWork, privacy_colorg, 0, 255)
LG_RANGE(SetPrivacymaskcolorB_LG, g_privacyLG, g_imageWork, privacy_colorb, 0, 255)
LG_RANGE(SetPrivacymasktransparency_LG, g_privacyLG, g_imageWork, transparency, 0, 16)

void ports_rtsp_http(CgiReply* r) {
  // RTSP goes before HTTP here. SPECIAL_IMG_LG adds the two in the opposite order and so calls the
  // helpers itself; using this function there would change the order of its reply.
  campage_AddRtspPort(r);
  campage_AddHttpPort(r);
}

}  // namespace

// The three white balance rows share one mask, while ae_mode and ae_shutter_limit each have their
// own, B(2) and B(3) on top of B(20).
extern const CgiParamEntry g_aeAwbLGParams[5] = {
    {"awb_mode", SetAwbMode_LG, B(20) | B(0), 0},
    {"awb_rgain", SetAwbRGain_LG, B(20) | B(0), 0},
    {"awb_bgain", SetAwbBGain_LG, B(20) | B(0), 0},
    {"ae_mode", SetAeMode_LG, B(20) | B(2), 0},
    {"ae_shutter_limit", SetAeShutterLimit_LG, B(20) | B(3), 0},
};
// dnn_level and dnn_dwell are this page's names for dnn_manual_mode and dnn_delaytime_mode. The
// reply uses the same two names, so a rename has to be made in both places.
extern const CgiParamEntry g_dayNightLGParams[3] = {
    {"dnn_mode", SetDayNightMode_LG, B(30) | B(0), 0},
    {"dnn_level", SetDayNightLevel_LG, B(30) | B(1), 0},
    {"dnn_dwell", SetDayNightDwell_LG, B(30) | B(2), 0},
};
// All seven rows carry the same mask, so changing a single key marks the same bits as changing all
// of them. The row count is repeated as a literal in SetCGIBLCnWDR_LG.
extern const CgiParamEntry g_blcWdrLGParams[7] = {
    {"mode", SetBLCnWDRMode_LG, B(30) | B(4), 0},
    {"level", SetBLCnWDRLevel_LG, B(30) | B(4), 0},
    {"ae_agc_mode", SetAeAgcMode_LG, B(30) | B(4), 0},
    {"ae_shutter_speed", SetAeShutterSpeed_LG, B(30) | B(4), 0},
    {"ae_sensup_mode", SetAeSensUpMode_LG, B(30) | B(4), 0},
    {"ae_sensup_level", SetAeSensUpLevel_LG, B(30) | B(4), 0},
    {"dnr_level", Set3DDNRLevel_LG, B(30) | B(4), 0},
};
extern const CgiParamEntry g_specialImgLGParams[2] = {
    {"dnr_enable", SetDNREnable_LG, B(30) | B(5), 0},
    {"dnr_level", SetDNRLevel_LG, B(30) | B(5), 0},
};
// The six rows share B(30) | B(6), which none of the other tables here uses, so the mask
// identifies this page though its section is shared.
extern const CgiParamEntry g_privacyMaskLGParams[6] = {
    {"privacy_mode", SetPrivacymaskMode_LG, B(30) | B(6), 0},
    {"privacy_rcp", SetPrivacymaskrcpMode_LG, B(30) | B(6), 0},
    {"privacy_colorr", SetPrivacymaskcolorR_LG, B(30) | B(6), 0},
    {"privacy_colorg", SetPrivacymaskcolorG_LG, B(30) | B(6), 0},
    {"privacy_colorb", SetPrivacymaskcolorB_LG, B(30) | B(6), 0},
    {"transparency", SetPrivacymasktransparency_LG, B(30) | B(6), 0},
};

int SetCGIAeAwb_LG(char** params, int) {
  return campage_SectionSet(&g_aeawbLG, &g_aeawbWork, GS_OFF_AEAWB, GS_SIZE_AEAWB, g_aeAwbLGParams, 5, params);
}
// Several keys are joined in one format string, so the arguments must stay in the same order as
// the names; a swap would compile and send the wrong value under a key.
int SendCGIAeAwb_LG(int fd) {
  const AeAwbSetting& a = g_currset.aeawb;
  CgiReply r;
  cgi_ReplyInit(&r, "AE_AWB_LG");
  cgi_ReplyAdd(&r, "res=%d", campage_Report(&g_aeawbLG));
  cgi_ReplyAdd(&r, "&awb_mode=%d&awb_rgain=%d&awb_bgain=%d", a.awb_mode, a.awb_rgain, a.awb_bgain);
  cgi_ReplyAdd(&r, "&ae_mode=%d&ae_shutter_limit=%d", a.ae_mode, a.ae_shutter_limit);
  ports_rtsp_http(&r);
  return cgi_ReplySend(fd, &r);
}

int SetCGIDayNight_LG(char** params, int) {
  return campage_SectionSet(&g_daynightLG, &g_daynightWork, GS_OFF_DAYNIGHT, GS_SIZE_DAYNIGHT, g_dayNightLGParams, 3,
                            params);
}
int SendCGIDayNight_LG(int fd) {
  const DayNightSetting& d = g_currset.daynight;
  CgiReply r;
  cgi_ReplyInit(&r, "DAY_NIGHT_LG");
  cgi_ReplyAdd(&r, "res=%d", campage_Report(&g_daynightLG));
  cgi_ReplyAdd(&r, "&dnn_mode=%d&dnn_level=%d&dnn_dwell=%d", d.dnn_mode, d.dnn_manual_mode, d.dnn_delaytime_mode);
  cgi_ReplyAdd(&r, "&day_night_use=%d", static_cast<int>(campage_Option().day_night_use));
  // Taken from the image section, not from day/night. It is read-only on this page; BLC_WDR_LG is
  // where the key can be set.
  cgi_ReplyAdd(&r, "&ae_agc_mode=%d", g_currset.image.ae_agc_mode);
  cgi_ReplyAdd(&r, "&event_out_day_night=%d", d.forced_flag != 0 ? 1 : 0);
  ports_rtsp_http(&r);
  return cgi_ReplySend(fd, &r);
}

int SetCGIBLCnWDR_LG(char** params, int) {
  // The size covers the whole image section, not just the seven fields of this page, so the work
  // copy also carries the fields edited by the other image pages.
  return campage_SectionSet(&g_blcLG, &g_imageWork, GS_OFF_IMAGE, GS_SIZE_IMAGE, g_blcWdrLGParams, 7, params);
}
int SendCGIBLCnWDR_LG(int fd) {
  const ImageSetting& im = g_currset.image;
  CgiReply r;
  cgi_ReplyInit(&r, "BLC_WDR_LG");
  cgi_ReplyAdd(&r, "res=%d", campage_Report(&g_blcLG));
  cgi_ReplyAdd(&r, "&mode=%d&level=%d&ae_agc_mode=%d", im.blc_wdr_mode, im.blc_level, im.ae_agc_mode);
  cgi_ReplyAdd(&r, "&ae_shutter_speed=%d&ae_sensup_mode=%d", im.ae_shutter_speed, im.ae_sensup_mode);
  cgi_ReplyAdd(&r, "&ae_sensup_level=%d&dnr_level=%d", im.ae_sensup_level, im.dnr_level);
  ports_rtsp_http(&r);
  return cgi_ReplySend(fd, &r);
}

int SetCGISpecialImg_LG(char** params, int) {
  return campage_SectionSet(&g_specialLG, &g_imageWork, GS_OFF_IMAGE, GS_SIZE_IMAGE, g_specialImgLGParams, 2, params);
}
// Shows dnr_level as stored, whichever of the two pages wrote it last.
int SendCGISpecialImg_LG(int fd) {
  const ImageSetting& im = g_currset.image;
  CgiReply r;
  cgi_ReplyInit(&r, "SPECIAL_IMG_LG");
  cgi_ReplyAdd(&r, "res=%d", campage_Report(&g_specialLG));
  cgi_ReplyAdd(&r, "&dnr_enable=%d&dnr_level=%d", im.dnr_enable, im.dnr_level);
  campage_AddHttpPort(&r);
  campage_AddRtspPort(&r);
  return cgi_ReplySend(fd, &r);
}

int SetCGIPrivacymask_LG(char** params, int) {
  return campage_SectionSet(&g_privacyLG, &g_imageWork, GS_OFF_IMAGE, GS_SIZE_IMAGE, g_privacyMaskLGParams, 6, params);
}
int SendCGIPrivacymask_LG(int fd) {
  // Reads the stored section, so after a refused SET the reply pairs the error in res with the
  // settings still in force.
  const ImageSetting& im = g_currset.image;
  CgiReply r;
  cgi_ReplyInit(&r, "PRIVACY_MASK_LG");
  cgi_ReplyAdd(&r, "res=%d", campage_Report(&g_privacyLG));
  cgi_ReplyAdd(&r, "&privacy_mode=%d&privacy_rcp=%d", im.privacy_mode, im.privacy_rcp);
  cgi_ReplyAdd(&r, "&privacy_colorr=%d&privacy_colorg=%d&privacy_colorb=%d", im.privacy_colorr, im.privacy_colorg,
               im.privacy_colorb);
  cgi_ReplyAdd(&r, "&transparency=%d", im.transparency);
  ports_rtsp_http(&r);
  return cgi_ReplySend(fd, &r);
}
