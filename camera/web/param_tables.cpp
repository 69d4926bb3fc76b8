// The parameter tables of the pages that are still stubs: every key in row
// order. A page that becomes real defines its own table with its setters in
// its page file and its entry below points there.
#include <cstring>

#include "pages/stub_page.h"
#include "web.h"

namespace {

// The unnamed namespace keeps this array private to the source file, so other code reaches it
// through the RECORD entry of g_cgiParamTables. All 15 rows share one setter and zero in both
// number fields and differ in the key alone. The entry takes its count from the array, so a row
// added here needs no second edit.
const CgiParamEntry kParams_RECORD[] = {
    {"record_enable", cgiStub_AcceptValue, 0x0, 0},
    {"record_overwrite", cgiStub_AcceptValue, 0x0, 0},
    {"record_continuous", cgiStub_AcceptValue, 0x0, 0},
    {"record_stream", cgiStub_AcceptValue, 0x0, 0},
    {"record_pre_time", cgiStub_AcceptValue, 0x0, 0},
    {"record_post_time", cgiStub_AcceptValue, 0x0, 0},
    {"record_audio", cgiStub_AcceptValue, 0x0, 0},
    {"record_device_remove", cgiStub_AcceptValue, 0x0, 0},
    {"format", cgiStub_AcceptValue, 0x0, 0},
    {"record_device_type", cgiStub_AcceptValue, 0x0, 0},
    {"record_address", cgiStub_AcceptValue, 0x0, 0},
    {"record_path", cgiStub_AcceptValue, 0x0, 0},
    {"record_size", cgiStub_AcceptValue, 0x0, 0},
    {"record_id", cgiStub_AcceptValue, 0x0, 0},
    {"record_passwd", cgiStub_AcceptValue, 0x0, 0},
};

}  // namespace

// A const array at namespace scope is private to its source file unless declared extern. The
// bounds matter: TABLE needs a complete array type for sizeof, and the entries with a hand-written
// count repeat the bound given here. Adding a row to a table therefore means changing its
// definition, its bound in this list and, where the entry spells it out, the count below.
extern const CgiParamEntry g_informationParams[7];
extern const CgiParamEntry g_motionParams[14];
// One table serves channels 1 to 4, because cgi_FindParamTable turns Motion_CH1 to Motion_CH4 into
// this table's page name. The table found does not tell which channel was asked for; that is only
// in the name the caller passed in.
extern const CgiParamEntry g_motionChParams[14];
extern const CgiParamEntry g_smtpParams[21];
extern const CgiParamEntry g_ftpParams[16];
extern const CgiParamEntry g_evtmapSaveParams[27];
extern const CgiParamEntry g_alarmParams[6];
extern const CgiParamEntry g_alarmOutParams[2];
extern const CgiParamEntry g_triggerParams[9];
extern const CgiParamEntry g_audioAlertParams[4];
extern const CgiParamEntry g_ptzPresetParams[2];
extern const CgiParamEntry g_cvHttpServerParams[9];
extern const CgiParamEntry g_userParams[2];
extern const CgiParamEntry g_userEditParams[5];
extern const CgiParamEntry g_loginParams[3];
extern const CgiParamEntry g_networkParams[16];
extern const CgiParamEntry g_ddnsParams[7];
extern const CgiParamEntry g_rtpParams[22];
extern const CgiParamEntry g_upnpParams[2];
extern const CgiParamEntry g_qosParams[2];
extern const CgiParamEntry g_timeParams[19];
extern const CgiParamEntry g_languageParams[1];
extern const CgiParamEntry g_maintainParams[4];
extern const CgiParamEntry g_httpsParams[4];
extern const CgiParamEntry g_filterParams[21];
extern const CgiParamEntry g_factoryParams[5];
// Unlike Motion_CH, these channel pages have a table each and are found by their full name, digit
// included.
extern const CgiParamEntry g_liveROI2Params[9];
extern const CgiParamEntry g_liveROI3Params[9];
extern const CgiParamEntry g_liveROI4Params[9];
extern const CgiParamEntry g_h264Ch1Params[10];
extern const CgiParamEntry g_mjpegCh2Params[9];
extern const CgiParamEntry g_h264Ch3Params[14];
extern const CgiParamEntry g_h264Ch4Params[14];
extern const CgiParamEntry g_liveParams[13];
extern const CgiParamEntry g_audioParams[8];
extern const CgiParamEntry g_ptzParams[4];
extern const CgiParamEntry g_rs485Params[5];
extern const CgiParamEntry g_imageParams[25];
extern const CgiParamEntry g_imageOrvelParams[9];
extern const CgiParamEntry g_aeAwbParams[11];
extern const CgiParamEntry g_aeAwbLGParams[5];
extern const CgiParamEntry g_aeAwbOrvelParams[15];
extern const CgiParamEntry g_dayNightParams[4];
extern const CgiParamEntry g_dayNightLGParams[3];
extern const CgiParamEntry g_blcWdrLGParams[7];
extern const CgiParamEntry g_specialImgLGParams[2];
extern const CgiParamEntry g_privacyMaskLGParams[6];
// The FCB and ZKR block pages (cam_fcb.cpp, cam_zkr.cpp, privacy_mask.cpp, masking_dome.cpp).
extern const CgiParamEntry g_imageFcbParams[21];
extern const CgiParamEntry g_aeAwbFcbParams[18];
extern const CgiParamEntry g_privacyMaskFcbParams[18];
extern const CgiParamEntry g_maskingDomeFcbParams[4];
extern const CgiParamEntry g_imageZkrParams[16];
extern const CgiParamEntry g_aeAwbZkrParams[13];
extern const CgiParamEntry g_dayNightZkrParams[4];
extern const CgiParamEntry g_privacyMaskZkrParams[16];
// The dome camera, dome system, OSD and live-control pages.
extern const CgiParamEntry g_motorParams[8];
extern const CgiParamEntry g_viewAngleParams[7];
extern const CgiParamEntry g_domeMaintainParams[2];
extern const CgiParamEntry g_systemMenuParams[3];
extern const CgiParamEntry g_domeCommParams[4];
extern const CgiParamEntry g_focusDomeParams[2];
extern const CgiParamEntry g_cameraDomeParams[6];
extern const CgiParamEntry g_awbDomeParams[3];
extern const CgiParamEntry g_aeDomeParams[11];
extern const CgiParamEntry g_cameraDomeFcbParams[11];
extern const CgiParamEntry g_focusDomeFcbParams[3];
extern const CgiParamEntry g_aeDomeFcbParams[10];
extern const CgiParamEntry g_osdParams[3];
extern const CgiParamEntry g_liveCtrlParams[1];
extern const CgiParamEntry g_cameraDomeZkrParams[11];
extern const CgiParamEntry g_aeDomeZkrParams[14];
extern const CgiParamEntry g_awbDomeZkrParams[4];
// The dome motion pages (pages/dome_*.cpp).
extern const CgiParamEntry g_autoscanParams[16];
extern const CgiParamEntry g_presetParams[16];
// The preset tables differ in length (16, 15 and 19 rows) and are separate pages to the lookup:
// PRESET_FCB never falls back to PRESET.
extern const CgiParamEntry g_presetFcbParams[15];
extern const CgiParamEntry g_presetZkrParams[19];
extern const CgiParamEntry g_tourParams[6];
extern const CgiParamEntry g_patternParams[3];
extern const CgiParamEntry g_homeParams[5];

// Builds an entry with a computed count, so kParams_RECORD gives 15. The argument must be an array
// with its bound visible here; a pointer would still compile, but the division would then use the
// size of the pointer and give a wrong count.
#define TABLE(page, rows) \
  { page, rows, static_cast<int>(sizeof(rows) / sizeof(rows[0])) }
// CGI_PARAM_TABLE_COUNT has to equal the number of entries. Too many entries fail to compile,
// while too few leave zeroed ones at the end, whose null page the lookup would hand to strcmp. A
// new page therefore needs the constant raised in the same change.
const CgiParamTable g_cgiParamTables[CGI_PARAM_TABLE_COUNT] = {
    TABLE("LiveROI_CH2", g_liveROI2Params),
    TABLE("LiveROI_CH3", g_liveROI3Params),
    TABLE("LiveROI_CH4", g_liveROI4Params),
    TABLE("H264_CH1", g_h264Ch1Params),
    TABLE("MJPEG_CH2", g_mjpegCh2Params),
    TABLE("H264_CH3", g_h264Ch3Params),
    TABLE("H264_CH4", g_h264Ch4Params),
    TABLE("Live", g_liveParams),
    TABLE("Audio", g_audioParams),
    {"User", g_userParams, 2},
    {"UserEdit", g_userEditParams, 5},
    {"Login", g_loginParams, 3},
    {"Network", g_networkParams, 16},
    {"Ddns", g_ddnsParams, 7},
    {"RTP", g_rtpParams, 22},
    {"UPNP", g_upnpParams, 2},
    {"QOS", g_qosParams, 2},
    {"Time", g_timeParams, 19},
    {"LibLanguage", g_languageParams, 1},
    {"Maintain", g_maintainParams, 4},
    {"Motion", g_motionParams, 14},
    {"Motion_CH", g_motionChParams, 14},
    {"SMTP", g_smtpParams, 21},
    {"FTP", g_ftpParams, 16},
    {"evtmap_save", g_evtmapSaveParams, 27},
    {"Alarm", g_alarmParams, 6},
    {"AlarmOut", g_alarmOutParams, 2},
    {"Trigger", g_triggerParams, 9},
    {"Https", g_httpsParams, 4},
    {"Filter", g_filterParams, 21},
    {"Factory", g_factoryParams, 5},
    {"PTZ", g_ptzParams, 4},
    {"RS485", g_rs485Params, 5},
    {"AudioAlert", g_audioAlertParams, 4},
    TABLE("RECORD", kParams_RECORD),
    {"PTZPreset", g_ptzPresetParams, 2},
    {"CVHTTPServer", g_cvHttpServerParams, 9},
    {"Image", g_imageParams, 25},
    {"Image_Orvel", g_imageOrvelParams, 9},
    {"AE_AWB", g_aeAwbParams, 11},
    {"AE_AWB_LG", g_aeAwbLGParams, 5},
    {"AE_AWB_Orvel", g_aeAwbOrvelParams, 15},
    {"DAY_NIGHT", g_dayNightParams, 4},
    {"DAY_NIGHT_LG", g_dayNightLGParams, 3},
    {"BLC_WDR_LG", g_blcWdrLGParams, 7},
    {"SPECIAL_IMG_LG", g_specialImgLGParams, 2},
    {"PRIVACY_MASK_LG", g_privacyMaskLGParams, 6},
    TABLE("AUTOSCAN", g_autoscanParams),
    TABLE("PRESET", g_presetParams),
    TABLE("TOUR", g_tourParams),
    TABLE("PATTERN", g_patternParams),
    TABLE("HOME", g_homeParams),
    {"MOTOR", g_motorParams, 8},
    {"VIEWANGLE", g_viewAngleParams, 7},
    {"DOMEMAINTAIN", g_domeMaintainParams, 2},
    {"SYSTEMMENU", g_systemMenuParams, 3},
    {"DOME_COMM", g_domeCommParams, 4},
    {"Focus_DOME", g_focusDomeParams, 2},
    {"Camera_DOME", g_cameraDomeParams, 6},
    {"AWB_DOME", g_awbDomeParams, 3},
    {"AE_DOME", g_aeDomeParams, 11},
    {"Image_FCB", g_imageFcbParams, 21},
    {"AE_AWB_FCB", g_aeAwbFcbParams, 18},
    {"PRIVACY_MASK_FCB", g_privacyMaskFcbParams, 18},
    {"Camera_DOME_FCB", g_cameraDomeFcbParams, 11},
    {"Focus_DOME_FCB", g_focusDomeFcbParams, 3},
    {"AE_DOME_FCB", g_aeDomeFcbParams, 10},
    {"MASKING_DOME_FCB", g_maskingDomeFcbParams, 4},
    TABLE("PRESET_FCB", g_presetFcbParams),
    {"OSD", g_osdParams, 3},
    {"LIVE_CTRL", g_liveCtrlParams, 1},
    {"INFORMATION", g_informationParams, 7},
    {"Image_ZKR", g_imageZkrParams, 16},
    {"AE_AWB_ZKR", g_aeAwbZkrParams, 13},
    {"DAY_NIGHT_ZKR", g_dayNightZkrParams, 4},
    {"PRIVACY_MASK_ZKR", g_privacyMaskZkrParams, 16},
    {"Camera_DOME_ZKR", g_cameraDomeZkrParams, 11},
    {"AE_DOME_ZKR", g_aeDomeZkrParams, 14},
    {"AWB_DOME_ZKR", g_awbDomeZkrParams, 4},
    TABLE("PRESET_ZKR", g_presetZkrParams),
};

// Finds a page's table by exact, case-sensitive name. The result points into the static array, so
// it stays valid for the whole run and is not the caller's to free. A null page and an unknown
// name both give null, which callers must test for.
const CgiParamTable* cgi_FindParamTable(const char* page) {
  if (!page) return nullptr;
  // Motion_CH3 matches the nine-character prefix, has a digit from 1 to 4 next and then ends, so
  // it is looked up as Motion_CH. Motion_CH5 and Motion_CH12 fail the test, keep their names and
  // find no table. The plain name Motion_CH stops at the digit test, before page[10] could be read
  // past its end, and still matches its own entry. Only the local pointer changes, not the
  // caller's string.
  if (std::strncmp(page, "Motion_CH", 9) == 0 && page[9] >= '1' && page[9] <= '4' && page[10] == '\0')
    page = "Motion_CH";
  // A linear search in which the first match wins, so a second entry with the same page name would
  // never be reached.
  for (const CgiParamTable& t : g_cgiParamTables)
    if (std::strcmp(t.page, page) == 0) return &t;
  return nullptr;
}
