// Factory page: the production choice of the camera's model row (form
// factor, resolution class, buyer, model) and, with "save=1", the import of
// the model's files and the rewrite of the model-dependent page
// configurations by the platform library. No notice.
//
// The save flag holds for one SET only: it is cleared at the start of every
// SET, so a later SET without "save" never imports again.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "camlog.h"
#include "kandor.h"
#include "kandor_admin.h"
#include "pages/admin_util.h"
#include "pages/pages.h"
#include "web.h"

// Keeps one working model row, g_fac.work, which a SET fills from the request and a GET prints.
// The SET compares the four requested texts with MODEL_PARAM_TABLE, and an exact match copies the
// whole table row over the working one, so the import and the rewrites run on table data. Without
// a match the first offered model of the same form factor, resolution and buyer is tried instead,
// and the SET returns 0 before the save step. The flags loaded and shown decide whether a GET
// prints the working row as it stands or refills it with GetModelParam.
#define FAC_ERR(fmt, ...) CAM_ERR("WEB", "webCGIfactory", fmt __VA_OPT__(, ) __VA_ARGS__)

// The model table: filled by the platform library on first use.
ModelParam MODEL_PARAM_TABLE[MODEL_PARAM_MAX];

namespace {

constexpr const char* kFormFactors = "BOX,VANDAL,ZOOM,PTZ,AIO";
constexpr const char* kResolutionClasses = "1,1.3,2";
// FactoryBuyerList: fourteen buyer codes, the maker's own first (a setting of the daemon).
constexpr const char* kFactoryBuyerList =
    "BYR00,BYR01,BYR02,BYR03,BYR04,BYR05,BYR06,BYR07,BYR08,BYR09,BYR10,BYR11,BYR12,BYR13";

// loaded is set by the first GET and stays set. shown is cleared by a SET and set by a GET, so it
// tells whether the working row has been printed since the last SET.
struct FactoryPageState {
  ModelParam work;
  bool save;
  bool loaded;
  bool shown;
};
FactoryPageState g_fac;
bool g_tableLoaded = false;

// The count is held to 0..MODEL_PARAM_MAX, so callers can index the table up to it; a negative
// count is treated as no rows.
int rows() {
  if (!g_tableLoaded) {
    LoadModelParamTable(MODEL_PARAM_TABLE, MODEL_PARAM_MAX);
    g_tableLoaded = true;
  }
  const int n = GetModelNum();
  return n < 0 ? 0 : n > MODEL_PARAM_MAX ? MODEL_PARAM_MAX : n;
}

template <size_t N>
void fac_text(char (&field)[N], const char* v) {
  // A refused text leaves the field empty while the setter still returns 0, so the request goes on
  // with an empty text to match.
  if (!admin::set_text(field, v)) {
    FAC_ERR("text longer than %d characters refused\n", static_cast<int>(N - 1));
    std::memset(field, 0, N);
  }
}
int SetFactoryType(const char* v) {
  fac_text(g_fac.work.form_factor, v);
  return 0;
}
int SetFactoryResolution(const char* v) {
  fac_text(g_fac.work.resolution, v);
  return 0;
}
int SetFactoryBuyer(const char* v) {
  fac_text(g_fac.work.buyer_code, v);
  return 0;
}
int SetFactoryModel(const char* v) {
  fac_text(g_fac.work.model_name, v);
  return 0;
}
int SetFactorySave(const char* v) {
  if (v && std::strcmp(v, "1") == 0) g_fac.save = true;
  return 0;
}

bool same(const char* a, const char* b, size_t n) { return strncmp(a, b, n) == 0; }

std::string model_list(const ModelParam& m) {
  std::string list;
  const int n = rows();
  for (int i = 0; i < n; ++i) {
    const ModelParam& row = MODEL_PARAM_TABLE[i];
    if (row.offered == 0 || !same(row.form_factor, m.form_factor, 32) || !same(row.resolution, m.resolution, 32) ||
        !same(row.buyer_code, m.buyer_code, 32))
      continue;
    if (!list.empty()) list += ",";
    list.append(row.model_name, strnlen(row.model_name, sizeof(row.model_name)));
  }
  return list;
}

// The outer call returns true only for an exact match. Example: BOX, 2, BYR00 without a model, and
// offered rows A and B: nothing matches, model_list gives "A,B", A becomes the model name, and the
// second pass copies that row and calls SetProperty, yet the outer call returns false. The second
// pass has retry false, which ends the search even if the list was empty.
bool select_model(bool retry) {
  const int n = rows();
  for (int i = 0; i < n; ++i) {
    const ModelParam& row = MODEL_PARAM_TABLE[i];
    if (same(row.resolution, g_fac.work.resolution, 32) && same(row.form_factor, g_fac.work.form_factor, 32) &&
        same(row.buyer_code, g_fac.work.buyer_code, 32) && same(row.model_name, g_fac.work.model_name, 32)) {
      std::memcpy(&g_fac.work, &row, sizeof(g_fac.work));  // the row's description and import source
      SetProperty(i, &g_fac.work);
      return true;
    }
  }
  const std::string list = model_list(g_fac.work);
  std::memset(g_fac.work.model_name, 0, sizeof(g_fac.work.model_name));
  const std::string first = list.substr(0, list.find(','));
  std::memcpy(g_fac.work.model_name, first.data(), std::min(first.size(), sizeof(g_fac.work.model_name) - 1));
  if (retry) select_model(false);
  return false;
}

}  // namespace

extern const CgiParamEntry g_factoryParams[5] = {
    {"type", SetFactoryType, 0x800000, 0},   {"resolution", SetFactoryResolution, 0x800000, 0},
    {"buyer", SetFactoryBuyer, 0x800000, 0}, {"model", SetFactoryModel, 0x800000, 0},
    {"save", SetFactorySave, 0x800000, 0},
};

int SetCGIFactory(char** params, int) {
  g_fac.shown = false;
  g_fac.save = false;
  // Cleared first, so a text that the request leaves out is compared as empty and not as the
  // previous choice.
  std::memset(&g_fac.work, 0, sizeof(g_fac.work));
  int mask = 0;
  for (int i = 0; params && params[i]; ++i)
    for (const CgiParamEntry& row : g_factoryParams) {
      const char* v = cgi_ExactValue(params[i], row.key);
      if (!v) continue;
      row.setter(v);
      mask |= static_cast<int>(row.apply_mask);
      break;
    }
  // The import needs b_model, which the request cannot supply and the matched row does. A fallback
  // choice stops here, even with save=1.
  if (!select_model(true)) return 0;
  if (g_fac.save) {
    ModelParam* m = &g_fac.work;
    commLib_MdlImport(m, m->b_model);
    SetLogoImage(m->buyer_code, m);
    SetActiveX(m->buyer_code);
    SetModelImagePHP(m);
    SetModelAEnAWBPHP(m);
    SetModelDayNightPHP(m);
    SetModelBLCnWDRPHP(m);
    SetModelSpecialPHP(m);
    SetModelPrivacyMaskPHP(m);
    SetModelDomeConfigPHP(m);
  }
  return mask;
}

int SendCGIFactory(int fd) {
  // A GET after a SET prints the selection which that SET left, provided an earlier GET has set
  // loaded. In the other cases the row is read afresh.
  if (!g_fac.loaded || g_fac.shown) {
    GetModelParam(&g_fac.work);
    g_fac.loaded = true;
  }
  const ModelParam& m = g_fac.work;
  CgiReply r;
  cgi_ReplyInit(&r, "Factory");
  cgi_ReplyAdd(&r, "model=%.*s", ADMIN_TEXT(m.model_name));
  cgi_ReplyAdd(&r, "&type=%.*s", ADMIN_TEXT(m.form_factor));
  cgi_ReplyAdd(&r, "&resolution=%.*s", ADMIN_TEXT(m.resolution));
  cgi_ReplyAdd(&r, "&buyer=%.*s", ADMIN_TEXT(m.buyer_code));
  cgi_ReplyAdd(&r, "&desc=%.*s", ADMIN_TEXT(m.desc));
  cgi_ReplyAdd(&r, "&erp=%.*s", ADMIN_TEXT(m.erp));
  cgi_ReplyAdd(&r, "&b_model=%.*s", ADMIN_TEXT(m.b_model));
  cgi_ReplyAdd(&r, "&tvmode=%s", m.tvmode != 0 ? "PAL" : "NTSC");
  cgi_ReplyAdd(&r, "&model_info[]=%s", kFormFactors);
  cgi_ReplyAdd(&r, "&model_info[]=%s", kResolutionClasses);
  cgi_ReplyAdd(&r, "&model_info[]=%s", kFactoryBuyerList);
  const std::string list = model_list(m).substr(0, 255);
  cgi_ReplyAdd(&r, "&model_info[]=%s", list.c_str());
  if (r.full) FAC_ERR("buffer size is smaller than %d\n", CGI_REPLY_MAX + 1);
  g_fac.shown = true;
  return cgi_ReplySend(fd, &r);
}
