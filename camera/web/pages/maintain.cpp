// Maintain and UPDATE pages: restart, reset and factory-default orders
// (notice 538, group 99 with the orders as parameter) and the firmware
// update order (notice 540, message 100). The system manager carries them out.
#include <cstring>

#include "kandor.h"
#include "pages/admin_util.h"
#include "pages/pages.h"
#include "web.h"

namespace {

// Any value, "0" and none included, counts as the order.
int SetMaintainRestart(const char* v) { return v ? 0 : -1; }
int SetMaintainReset(const char* v) { return v ? 0 : -1; }
int SetMaintainDefault(const char* v) { return v ? 0 : -1; }
int SetUpdatetype(const char* v) { return v ? 0 : -1; }

}  // namespace

extern const CgiParamEntry g_maintainParams[4] = {
    {"restart", SetMaintainRestart, 0x8000001, 0},
    {"reset", SetMaintainReset, 0x8000002, 0},
    {"default", SetMaintainDefault, 0x8000004, 0},
    {"ftype", SetUpdatetype, 0, 0},  // not walked: the handler takes the three orders only
};

int ExecCGIMaintain(char** params) {
  const int walked = cgi_WalkExact(CgiParamTable{"Maintain", g_maintainParams, 3}, params);
  return walked < 0 ? 0 : walked;
}

int ExecCGIUpdate(char**) { return 0; }

int SendCGIMaintain(int fd) {
  static ModelParam model;
  GetModelParam(&model);
  CgiReply r;
  cgi_ReplyInit(&r, "Maintain");
  cgi_ReplyAdd(&r, "&buyer=%.*s", ADMIN_TEXT(model.buyer_code));
  return cgi_ReplySend(fd, &r);
}
