// INFORMATION, BASIC, BONJOUR, ZEROCONF, the stubs and the image write-back.
#include <fcntl.h>
#include <thread>

#include "pages/stub_page.h"
#include "web_test_env.h"

namespace {

// The length is given by the caller, so terminators and padding inside the range are kept and take
// part in the comparisons.
std::string bytes_at(const void* base, size_t offset, size_t n) {
  return std::string(static_cast<const char*>(base) + offset, n);
}

// Notices web main would receive: (id, param) pairs waiting on the private queue.
std::vector<std::pair<uint32_t, uint32_t>> notices() {
  // Taking removes the messages, so a call returns what arrived since the last one, and a call
  // whose result is dropped clears the queue for the next count. A header with kind 0 has no
  // payload to read, and its param is given as 0.
  std::vector<std::pair<uint32_t, uint32_t>> out;
  Msg m;
  while (take(web_env().priv_queue, MODULE_WEB, &m)) out.push_back({m.h.id, m.h.kind ? m.p->param : 0});
  return out;
}

// One request through the server's path: the request, then its notice step.
CgiCall serve(const std::string& text) {
  // Each call hands on the result the one before it left. Being static, the value also passes from
  // one test to the next.
  static int result = 0;
  CgiCall c = cgi_call(text, result);
  result = c.result;
  // A page id of -1 is a refused request and 1 an answered GET. Neither has a change to announce,
  // so both skip the notice step.
  if (c.page_id != -1 && c.page_id != 1) webCGI_AfterChange(web_env().priv_queue, c.page_id, c.result);
  return c;
}

TEST(WebInformation, TextsLandAtTheirBytesAndGroup36CarriesTheSection) {
  web_env().drain();
  serve("SET:INFORMATION:device_name=cam1&location1=Hall");
  EXPECT_EQ(bytes_at(g_shmset, 18852, 5), std::string("cam1\0", 5));
  // The name field ends where the first location begins, 18852 + 64 = 18916, which leaves 63
  // characters and a terminator.
  EXPECT_EQ(bytes_at(g_shmset, 18916, 5), std::string("Hall\0", 5));
  auto n = notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0], (std::pair<uint32_t, uint32_t>{529, 1}));
  // Web main's side: the group with bytes 18852-19199 of the record.
  uint32_t param = 1;
  ASSERT_GE(webMesg_SendSettingGroup(web_env().sys_queue, 36, &param), 0);
  Msg g;
  ASSERT_TRUE(take(web_env().sys_queue, MODULE_SYSTEM, &g));
  EXPECT_EQ(g.h.id, 36u);
  EXPECT_EQ(g.h.kind, 2u);
  EXPECT_EQ(g.data(), bytes_at(g_shmset, 18852, 348));
}

TEST(WebInformation, RefusalsChangeNothingAndShow301Once) {
  web_env().drain();
  const std::string before = bytes_at(g_shmset, 18852, 348);
  // Several rows sit one step past a limit: 256 for osd_id, 21 characters for the title, 64 for
  // the name and a location. The rows that put a good device_name beside a bad value show that a
  // SET is taken whole or not at all.
  struct Case {
    std::string set;
  } refused[] = {{"device_name=new&osd_id=256"},
                 {"osd_id=-1"},
                 {"device_name=ok&osd_title=" + std::string(21, 't')},
                 {"osd_title="},
                 {"osd_title=bad\x01"},
                 {"device_name=" + std::string(64, 'n')},
                 {"location2=" + std::string(64, 'l')}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.set);
    EXPECT_EQ(serve("SET:INFORMATION:" + c.set).page_id, -1);
    EXPECT_EQ(bytes_at(g_shmset, 18852, 348), before);
    EXPECT_TRUE(notices().empty());
    // The first GET reports the refusal and uses it up, so the second reports 200 again and the
    // next row starts without a pending error.
    EXPECT_EQ(serve("GET:INFORMATION").reply.substr(0, 7), "res=301");
    EXPECT_EQ(serve("GET:INFORMATION").reply.substr(0, 7), "res=200");
  }
  const std::string title(20, 'T');
  EXPECT_EQ(serve("SET:INFORMATION:osd_title=" + title + "&osd_id=255&device_name=" + std::string(63, 'd')).page_id,
            57);
  const std::string reply = serve("GET:INFORMATION").reply;
  EXPECT_NE(reply.find("&osd_title=" + title), std::string::npos) << reply;
  EXPECT_NE(reply.find("&osd_id=255"), std::string::npos);
  EXPECT_EQ(g_shmset->osd.osd_title[20], '\0');
  EXPECT_EQ(serve("SET:INFORMATION:device_name=").page_id, 57);
  EXPECT_EQ(g_shmset->osd.device_name[0], '\0');
  notices();
}

TEST(WebInformation, OsdFieldsComeFromTheSharedImage) {
  serve("SET:INFORMATION:osd_id=7");
  // A GET that answered from what the SET left in the process would still say 7.
  g_shmset->osd.osd_id = 42;  // another daemon changed it since
  EXPECT_NE(serve("GET:INFORMATION").reply.find("&osd_id=42&"), std::string::npos);
  notices();
}

TEST(WebBasic, SummaryWithoutResultItem) {
  g_shmset->liveview.tv_mode = 0;
  serve("SET:BASIC");
  EXPECT_EQ(serve("GET:BASIC").reply.substr(0, 13), "&device_name=");
  for (uint32_t word : {1u, 2u, 0x80000000u}) {
    g_shmset->liveview.tv_mode = word;
    // A SET reloads the process copy from the shared image. This one has no parameters and only
    // brings the new tv_mode into the copy before the GET.
    serve("SET:BASIC");
    const std::string r = serve("GET:BASIC").reply;
    EXPECT_NE(r.find("&video_mode=PAL"), std::string::npos) << r;
    EXPECT_NE(r.find("&net_ip=127.0.0.1"), std::string::npos) << r;
  }
  g_shmset->liveview.tv_mode = 0;
  serve("SET:BASIC");
  EXPECT_NE(serve("GET:BASIC").reply.find("&video_mode=NTSC"), std::string::npos);
  EXPECT_TRUE(notices().empty());
}

TEST(WebBonjour, UnchangedSetAnswersWithoutNoticeAChangeSendsIt) {
  web_env().drain();
  serve("SET:BONJOUR:bonjour_enable=1&bonjour_friendly_name=Hall");
  // Whether the first SET changed anything depends on what ran before it, so its notice is
  // dropped. The second one is then sure to repeat stored values.
  notices();
  CgiCall same = serve("SET:BONJOUR:bonjour_enable=1&bonjour_friendly_name=Hall");
  EXPECT_EQ(same.reply, "res=200");
  EXPECT_EQ(same.result, 0);
  EXPECT_TRUE(notices().empty());
  const std::string before = bytes_at(g_shmset, 16876, 40);
  serve("SET:BONJOUR:bonjour_friendly_name=Lobby");
  auto n = notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].first, 605u);
  EXPECT_NE(bytes_at(g_shmset, 16876, 40), before);
  EXPECT_STREQ(g_shmset->bonjour.bonjour_friendly_name, "Lobby");
  ASSERT_GE(webMesg_SendSettingGroup(web_env().sys_queue, 115, nullptr), 0);
  Msg g;
  ASSERT_TRUE(take(web_env().sys_queue, MODULE_SYSTEM, &g));
  EXPECT_EQ(g.data(), bytes_at(g_shmset, 16876, 40));
  // A name that does not fit leaves the stored one; a short key reads no value.
  serve("SET:BONJOUR:bonjour_friendly_name=" + std::string(32, 'x') + "&bonjour_enable");
  EXPECT_STREQ(g_shmset->bonjour.bonjour_friendly_name, "Lobby");
  EXPECT_EQ(g_shmset->bonjour.bonjour_enable, 0u);
  // The key matches as a prefix and its value starts one character after it: the X passes for the
  // separator, "=1" is left, and that reads as 0.
  serve("SET:BONJOUR:bonjour_enableX=1");
  EXPECT_EQ(g_shmset->bonjour.bonjour_enable, 0u) << "read from \"=1\"";
  EXPECT_EQ(serve("GET:BONJOUR").reply, "res=200&bonjour_enable=0&bonjour_friendly_name=Lobby");
  notices();
}

TEST(WebZeroconf, EverySetNoticesAndGetReportsALinkLocalAddress) {
  web_env().drain();
  // There are no parameters and so no change, yet notice 606 is sent. BONJOUR stays silent when
  // nothing changed.
  serve("SET:ZEROCONF");
  auto n = notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].first, 606u);
  serve("SET:ZEROCONF:zeroconf_enable=1&zeroconf_enable=0&zeroconf_enable=1");
  notices();
  EXPECT_EQ(g_shmset->zeroconf.zeroconf_enable, 1u);
  setenv("CAMERA_IP", "169.254.12.34", 1);
  EXPECT_EQ(serve("GET:ZEROCONF").reply, "res=200&zeroconf_enable=1&zeroconf_ip=169.254.12.34");
  EXPECT_NE(serve("GET:BASIC").reply.find("&zeroconf_ip=169.254.12.34"), std::string::npos);
  setenv("CAMERA_IP", "10.1.2.3", 1);
  EXPECT_EQ(serve("GET:ZEROCONF").reply, "res=200&zeroconf_enable=1&zeroconf_ip=169.254.12.34") << "kept";
  unsetenv("CAMERA_IP");
  EXPECT_EQ(g_shmset->zeroconf.zeroconf_ip[2], 1u) << "the refresh stays in the process copy";
}

TEST(WebSet, OnlyTheBytesAHandlerChangedReachTheSharedImage) {
  web_env().drain();
  // BONJOUR's SET writes its answer from inside the handler: with the
  // connection full, the handler waits there, between the reload of
  // g_currset and the write-back, while "another process" changes a word.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const int flags = fcntl(sv[0], F_GETFL);
  // Non-blocking mode is for the filling alone: the loop ends when a write finds no room. The old
  // flags must be back before the server starts, or its write would fail at once instead of
  // waiting.
  fcntl(sv[0], F_SETFL, flags | O_NONBLOCK);
  char fill[512] = {};
  size_t filled = 0;
  for (ssize_t n; (n = write(sv[0], fill, sizeof fill)) > 0;) filled += static_cast<size_t>(n);
  fcntl(sv[0], F_SETFL, flags);
  g_shmset->rtp.rtp_start_port = 50000;
  char request[] = "SET:BONJOUR:bonjour_friendly_name=Meanwhile";
  int result = 0, page = 0;
  std::thread server([&] { page = webCGI_ProcessRequest(request, &result, sv[0]); });
  // The pause lets the server thread reload g_currset and block in its write. If the word below
  // changed before that reload, the copy would hold 51000 and the check for 50000 would fail.
  usleep(100000);
  g_shmset->rtp.rtp_start_port = 51000;
  std::string got;
  char tmp[4096];
  // Reading is what releases the handler, so it has to come before the join. The filler arrives
  // first, then the 7 characters of "res=200".
  while (got.size() < filled + 7) {
    ssize_t n = read(sv[1], tmp, sizeof tmp);
    ASSERT_GT(n, 0);
    got.append(tmp, static_cast<size_t>(n));
  }
  server.join();
  close(sv[0]);
  close(sv[1]);
  EXPECT_EQ(page, 99);
  EXPECT_EQ(got.substr(filled), "res=200");
  EXPECT_STREQ(g_shmset->bonjour.bonjour_friendly_name, "Meanwhile");
  EXPECT_EQ(g_shmset->rtp.rtp_start_port, 51000u) << "a change made meanwhile survives the SET";
  EXPECT_EQ(g_currset.rtp.rtp_start_port, 50000u) << "the SET itself worked on the copy it loaded";
  notices();
}

TEST(WebStubs, DomeStubs) {
  web_env().drain();
  // Dome stub (called directly: the pages it stood for have their own
  // files): no key -> 1, every key -> 2 with the values in the area, some -> 400.
  const CgiDomeArea area = CGI_DOME_AREA(camera_dome);
  int result = 200;
  auto set = [&](std::string text) {
    std::vector<char*> params;
    std::vector<std::string> parts;
    for (size_t at = 0; !text.empty() && at != std::string::npos;) {
      const size_t amp = text.find('&', at);
      parts.push_back(text.substr(at, amp == std::string::npos ? amp : amp - at));
      at = amp == std::string::npos ? amp : amp + 1;
    }
    // Pointers are taken only once parts is complete: growing the vector can move short strings,
    // and pointers into them would go stale.
    for (std::string& p : parts) params.push_back(p.data());
    params.push_back(nullptr);
    return cgiStub_DomeSet("Camera_DOME", &result, area, params.data());
  };
  auto get = [&] {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    cgiStub_DomeGet("Camera_DOME", &result, &area, 1, sv[0]);
    // The reply stays in the socket's buffer after this end is closed. Closing first also makes an
    // empty reply read as end of data, where the read would otherwise wait forever.
    close(sv[0]);
    char buf[256];
    const ssize_t n = read(sv[1], buf, sizeof buf);
    close(sv[1]);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  };
  EXPECT_EQ(set(""), 1);
  EXPECT_EQ(set("flip=1&sharpness=2&preset_freeze=3&fnr_mode=4&fnr_level=5&d_zoom=255"), 2);
  // One byte per value in the order of the keys, in hex: 1 to 5, then 255 as ff, then two bytes
  // that no key filled.
  EXPECT_EQ(get(), "res=200&camera_dome=0102030405ff0000");
  EXPECT_EQ(get(), "res=200&camera_dome=0000000000000000") << "cleared by the GET";
  EXPECT_EQ(set("flip=1"), -1);
  EXPECT_EQ(get().substr(0, 7), "res=400");
}

}  // namespace
