// The dome pages' unit-test fixture: box 237 opened for the CGI thread's
// side, and the scripted PTZ thread (tests/support/dome_responder.h) fed by
// web main's part (the CGI thread's notice becomes the setting group, with
// the id the system manager stand-in forwards it under).
//
//   TEST_F(DomeTestBase, ...) {
//     dome_->answer(55, 31, block);        // group 55 answered with one part
//     serve("SET:Camera_DOME");            // the notice, the group, the answer
//     get("Camera_DOME");                  // the page's next GET
//     groups();                            // what reached the streamer's place
//   }
#pragma once
#include <memory>

#include "dome_responder.h"
#include "pages/campage.h"
#include "web_routes.h"
#include "web_test_env.h"

// Web main's part in a unit test: the CGI thread's notice on the private
// queue becomes the group web main sends to the system manager.
inline DomeResponder::Source web_main_side() {
  return [](DomeGroup* g) {
    Msg n;
    if (!take(web_env().priv_queue, MODULE_WEB, &n)) return false;
    webMesg_HandleNotice(web_env().sys_queue, n.h, *n.p);
    Msg m;
    if (!take(web_env().sys_queue, MODULE_SYSTEM, &m)) return false;
    g->group = m.h.id;
    g->kind = m.h.kind;
    g->param = m.h.kind ? m.p->param : 0;
    g->data = m.data();
    g->forwarded = sim_web_route_of(g->group, g->param);
    return true;
  };
}

inline void dome_model(int sensor_type, int sub_model = 0, const char* buyer = "") {
  campage_SensorType();  // loaded once; the test then sets its own
  g_campageModel.sensor_type = static_cast<uint32_t>(sensor_type);
  g_campageModel.sensor_model_number = static_cast<uint32_t>(sub_model);
  std::snprintf(g_campageModel.buyer_code, sizeof(g_campageModel.buyer_code), "%s", buyer);
}

class DomeTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    gs_default_image(g_shmset);
    std::memcpy(&g_currset, g_shmset, sizeof(GlobalSetting));
    web_env().drain();
    ASSERT_EQ(msgOpen(&box_, PTZ_MSGBOX, PTZ_MSGBOX_SIZE), 0);
    webCGI_SetBoxes(nullptr, &box_);
    dome_ = std::make_unique<DomeResponder>(web_main_side());
    ASSERT_TRUE(dome_->box_open());
    dome_model(2);
  }
  void TearDown() override {
    dome_.reset();
    webCGI_SetBoxes(nullptr, nullptr);
    msgClose(&box_);
    web_env().drain();
    dome_model(1);
  }
  // One request and the frame's step after it (notice, box wait).
  CgiCall serve(const std::string& text) {
    CgiCall c = cgi_call(text);
    if (c.page_id != -1 && c.page_id != 1) webCGI_AfterChange(web_env().priv_queue, c.page_id, c.result);
    return c;
  }
  std::string get(const std::string& page) { return serve("GET:" + page).reply; }
  // The groups seen since the last call.
  std::vector<DomeGroup> groups() {
    usleep(20000);  // web main's part runs on the responder's thread
    std::vector<DomeGroup> g = dome_->seen();
    dome_->clear();
    return g;
  }

  MsgBox box_;
  std::unique_ptr<DomeResponder> dome_;
};
