// The dome side of the motion pages in process: after a SET, the frame's
// notice step runs on the test thread (webCGI_AfterChange: box 237 cleared,
// notice posted, box polled) while a peer thread plays web main (the notice
// turned into its setting group), the system manager (the group recorded)
// and the PTZ thread (the motion store's answer sent into box 237).
#pragma once
#include <thread>

#include "motion_store.h"
#include "pelmet.h"
#include "web_test_env.h"

struct SeenGroup {
  uint32_t id = 0, kind = 0, param = 0;
  std::string data;
};

struct MotionPeer {
  MotionStore store;
  std::vector<SeenGroup> seen;  // groups at the system manager
  bool silent = false;          // the PTZ thread does not answer
  MsgBox cgi_box{}, ptz_box{};

  MotionPeer() {
    EXPECT_EQ(msgOpen(&cgi_box, PTZ_MSGBOX, PTZ_MSGBOX_SIZE), 0);
    EXPECT_EQ(msgOpen(&ptz_box, PTZ_MSGBOX, PTZ_MSGBOX_SIZE), 0);
    webCGI_SetBoxes(nullptr, &cgi_box);
    web_env().drain();
  }
  ~MotionPeer() {
    webCGI_SetBoxes(nullptr, nullptr);
    msgClose(&cgi_box);
    msgClose(&ptz_box);
  }

  // One SET as the CGI server runs it: the handler, then (when accepted) the
  // notice and the dome exchange. Returns the handler value.
  int set(const std::string& page, const std::string& params) {
    const CgiCall c = cgi_call("SET:" + page + ":" + params);
    if (c.page_id == -1) return c.result;
    WebEnv& e = web_env();
    std::thread peer([&] {
      Msg n;
      bool got = false;
      for (int i = 0; i < 300 && !(got = take(e.priv_queue, MODULE_WEB, &n)); ++i) usleep(10000);
      if (!got) return;
      webMesg_HandleNotice(e.sys_queue, n.h, *n.p);
      Msg g;
      if (!take(e.sys_queue, MODULE_SYSTEM, &g)) return;
      SeenGroup s{g.h.id, g.h.kind, g.h.kind ? g.p->param : 0, g.data()};
      seen.push_back(s);
      PtzAnswer a;
      if (silent || !store.answer(s.id, s.param, reinterpret_cast<const uint8_t*>(s.data.data()),
                                  static_cast<uint32_t>(s.data.size()), &a))
        return;
      std::memcpy(ptz_box.header, a.words, sizeof(a.words));
      EXPECT_EQ(msgSend(&ptz_box, a.data, a.length), 0);
    });
    webCGI_AfterChange(e.priv_queue, static_cast<uint32_t>(c.page_id), c.result);
    peer.join();
    return c.result;
  }
  std::string get(const std::string& page) { return cgi_call("GET:" + page).reply; }
};
