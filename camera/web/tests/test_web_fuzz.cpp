// Random mutations of CGI requests through the whole request path (parser,
// page handlers, notice step): nothing may crash or read out of bounds, and a
// reply never passes 2048 bytes.
#include <random>

#include "web_test_env.h"

namespace {

const char* const kSeeds[] = {
    "GET:INFORMATION",
    "SET:INFORMATION:device_name=cam1&location1=Hall&osd_id=12&osd_title=Front",
    "GET:BASIC",
    "SET:BONJOUR:bonjour_enable=1&bonjour_friendly_name=Hall",
    "GET:ZEROCONF",
    "SET:ZEROCONF:zeroconf_enable=1",
    "SET:Camera_DOME:flip=1&sharpness=2&preset_freeze=3&fnr_mode=4&fnr_level=5&d_zoom=6",
    "GET:Camera_DOME",
    "SET:PRESET:method=1&preset_number=3",
    "MAINTENANCE:Maintain:restart=1",
    "MAINTENANCE:UPDATE:ftype=1",
    "SET:evtmap_save:event_id=1&method=2",
    "SET:Trigger:make_trigger=1",
    "SET:H264_CH3:en=1&codec=1",
    "SET:Motion_CH2:ch=1&md_rgn1_id=3",
    "SET:DOMEMAINTAIN:sys_dome_maintain=3&dome_restore_path=/usr/www/a.dome",
    "SET:OSD:osd_display=1&osd_cam_title=Gate&osd_focus_exposure=1",
    "SET:AE_DOME_ZKR:ae_blc_mode=1&ae_dwdr=1&ae_hlmask=1&ae_hlmask_level=20",
    "SET:SYSTEMMENU:sys_calibration=1&sys_dome_answer_time=5&sys_dome_answer=1",
    "GET:SYSTEMMENU",
};
// The separators and key letters aim the edits at what the parser splits on, while 0x01 and 0xff
// add a control byte and a high byte. The array's closing zero byte is not drawn, hence the minus
// one where it is indexed.
const char kAlphabet[] = ":&=%GETSMAINbonjour_0123456789\x01\xff ";

// Applies one to six edits, each at a position from 0 to the current length. The length itself is
// a valid place to insert but not to overwrite or erase, so those two cases check for it: in a
// nine-character text, 9 appends or changes nothing.
std::string mutate(std::mt19937& rng, std::string s) {
  const int steps = 1 + static_cast<int>(rng() % 6);
  for (int i = 0; i < steps; ++i) {
    const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 6) {
      case 0:
        if (!s.empty() && at < s.size()) s[at] = static_cast<char>(rng());
        break;
      case 1: s.insert(at, 1, kAlphabet[rng() % (sizeof(kAlphabet) - 1)]); break;
      case 2:
        if (at < s.size()) s.erase(at, 1 + rng() % 8);
        break;
      case 3: s.insert(at, s.substr(0, rng() % (s.size() + 1))); break;
      case 4: s.insert(at, std::string(rng() % 300, kAlphabet[rng() % (sizeof(kAlphabet) - 1)])); break;
      default: s = s.substr(0, at); break;
    }
  }
  // Copies and runs of up to 299 characters can outgrow a request, so the text is cut back to
  // CGI_REQUEST_MAX.
  if (s.size() > static_cast<size_t>(CGI_REQUEST_MAX)) s.resize(CGI_REQUEST_MAX);
  return s;
}

TEST(WebFuzz, MutatedRequestsAreServedOrRefused) {
  WebEnv& e = web_env();
  // The fixed seed makes a failing run repeat with the same requests.
  std::mt19937 rng(2024);
  int result = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = mutate(rng, kSeeds[rng() % std::size(kSeeds)]);
    CgiCall c = cgi_call(text, result);
    // The result of one request goes into the next call, so the requests form one chain.
    result = c.result;
    ASSERT_LE(c.reply.size(), static_cast<size_t>(CGI_REPLY_MAX)) << text;
    if (c.page_id != -1 && c.page_id != 1) webCGI_AfterChange(e.priv_queue, static_cast<uint32_t>(c.page_id), c.result);
    // Notices may pile up over sixteen requests before they are handled, so several can meet in
    // the queue.
    if (i % 16 == 0) {
      // Web main's side of whatever was posted.
      Msg n;
      while (take(e.priv_queue, MODULE_WEB, &n)) webMesg_HandleNotice(e.sys_queue, n.h, *n.p);
      RemoveMessage(e.sys_queue, 0);
    }
  }
  e.drain();
}

}  // namespace
