// SETs on the CGI side while the system manager's 504-508 arrive and web
// main builds groups from the same process copy: the lock keeps them apart.
#include <atomic>
#include <thread>

#include "web_test_env.h"

namespace {

// The test compares no values: it makes both sides work on the same data at once, so that a race
// detector has something to watch. The extra thread plays web main, the loop below the CGI side.
TEST(WebThreads, SetsWhileRecordStatusArrives) {
  WebEnv& e = web_env();
  e.drain();
  std::atomic<bool> done{false};
  std::thread main_side([&] {
    static QueueMsgPayload p;
    std::memset(p.data, 0x42, GS_SIZE_RECORD);
    uint32_t i = 0;
    while (!done.load()) {
      // The ids run from 504 to 508 in turn. The increment has already happened when the group is
      // chosen below, so the first pass sends 111 and the next 36.
      const uint32_t id = 504 + i++ % 5;
      QueueMsgHeader h{MODULE_WEB, MODULE_SYSTEM, id, id == 507 ? 8u : GS_SIZE_RECORD, 2};
      webMesg_HandleSystem(e.sys_queue, h, p);
      uint32_t param = 1;
      webMesg_SendSettingGroup(e.sys_queue, i % 2 ? 111 : 36, &param);
      webMesg_SendSettingGroup(e.sys_queue, 56, &param);
      // Nothing reads this queue, so it is emptied each round before it can fill up.
      RemoveMessage(e.sys_queue, 0);
    }
  });
  const char* const requests[] = {"SET:INFORMATION:device_name=a&location1=b",
                                  "GET:INFORMATION",
                                  "SET:BONJOUR:bonjour_friendly_name=x",
                                  "GET:BASIC",
                                  "SET:Camera_DOME:flip=1&sharpness=2&preset_freeze=3&fnr_mode=4&fnr_level=5&d_zoom=6",
                                  "GET:Camera_DOME",
                                  "SET:ZEROCONF:zeroconf_enable=1",
                                  "GET:ZEROCONF"};
  for (int i = 0; i < 400; ++i) {
    CgiCall c = cgi_call(requests[i % std::size(requests)]);
    if (c.page_id > 1) webCGI_AfterChange(e.priv_queue, static_cast<uint32_t>(c.page_id), c.result);
    RemoveMessage(e.priv_queue, 0);
  }
  // The flag must be set before the join, or the other thread's loop would not end.
  done = true;
  main_side.join();
  e.drain();
}

}  // namespace
