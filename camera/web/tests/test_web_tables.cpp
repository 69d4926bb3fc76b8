// The tables of this file are laid out by hand, a row a line.
// clang-format off
// The page and parameter tables and the request parser.
#include <set>

#include "web_test_env.h"

namespace {

TEST(WebTables, NinetyTwoPagesEightyTablesAndEveryKey) {
  std::set<std::string> names;
  int get = 0, set = 0, maint = 0;
  for (const CgiPageEntry& p : g_cgiPageTable) {
    names.insert(p.name);
    // An id of 1 would be taken for an answered GET, so the pages' ids start above it.
    EXPECT_GE(p.page_id, 3u);
    EXPECT_LE(p.page_id, 103u);
    get += p.get_handler != nullptr;
    set += p.set_handler != nullptr;
    maint += p.maint_handler != nullptr;
  }
  EXPECT_EQ(names.size(), 92u) << "names are unique";
  EXPECT_EQ(get, 91);    // UPDATE has none
  EXPECT_EQ(set, 88);    // WebCast, PLAYBACK, Maintain, UPDATE have none
  EXPECT_EQ(maint, 2);   // Maintain, UPDATE
  int keys = 0;
  for (const CgiParamTable& t : g_cgiParamTables) {
    // A set drops repeats, so its size equals the row count only when no key appears twice in the
    // table.
    std::set<std::string> in_table;
    for (int i = 0; i < t.count; ++i) {
      EXPECT_NE(t.rows[i].setter, nullptr) << t.page << " " << t.rows[i].key;
      EXPECT_EQ(t.rows[i].no_value, 0u);
      in_table.insert(t.rows[i].key);
    }
    EXPECT_EQ(in_table.size(), static_cast<size_t>(t.count)) << t.page << ": every key once";
    keys += t.count;
  }
  EXPECT_EQ(keys, 743);
  // The camera pages' part of it.
  int camera_keys = 0;
  static const char* const kCamera[] = {
      "LIVE_CTRL", "Image", "Image_Orvel", "Image_FCB", "Image_ZKR", "Camera_DOME", "Camera_DOME_FCB",
      "Camera_DOME_ZKR", "Focus_DOME", "Focus_DOME_FCB", "AE_AWB_LG", "AE_AWB_Orvel", "AE_AWB_FCB", "AE_AWB_ZKR",
      "AE_AWB", "AE_DOME", "AE_DOME_FCB", "AE_DOME_ZKR", "AWB_DOME", "AWB_DOME_ZKR", "DAY_NIGHT_LG", "DAY_NIGHT_ZKR",
      "DAY_NIGHT", "BLC_WDR_LG", "SPECIAL_IMG_LG", "PRIVACY_MASK_FCB", "MASKING_DOME_FCB", "PRIVACY_MASK_ZKR",
      "PRIVACY_MASK_LG", "PTZ", "RS485", "AUTOSCAN", "PRESET", "PRESET_FCB", "PRESET_ZKR", "TOUR", "PATTERN", "OSD",
      "HOME", "MOTOR", "VIEWANGLE", "SYSTEMMENU", "DOMEMAINTAIN", "DOME_COMM"};
  for (const char* page : kCamera) {
    const CgiParamTable* t = cgi_FindParamTable(page);
    ASSERT_NE(t, nullptr) << page;
    camera_keys += t->count;
  }
  // The list's own length is checked too, which tells a name missing from it apart from a change
  // in the tables.
  EXPECT_EQ(std::size(kCamera), 44u);
  EXPECT_EQ(camera_keys, 389);
  // CH1 and CH3 are answered with the very same table, while a channel without one yields null.
  EXPECT_EQ(cgi_FindParamTable("Motion_CH3"), cgi_FindParamTable("Motion_CH1"));
  EXPECT_EQ(cgi_FindParamTable("Motion_CH5"), nullptr);
}

TEST(WebParser, RequestsRefusedOrServed) {
  web_env().drain();
  // A verb is matched by its start, so GETX is served, but a page name must match in full and in
  // case. A refused request gets no bytes back; its error waits for the page's next GET. The
  // served SETs here are silent too, apart from BONJOUR, which answers by itself.
  struct Case {
    std::string text;
    int page_id;        // -1 refused, 1 GET
    const char* reply;  // start of the reply; null: no bytes at all
  } cases[] = {
      {"GET:Liv", -1, nullptr},
      {"GET:live", -1, nullptr},
      {"GET:BASIC", 1, "&device_name="},
      {"GETX:INFORMATION", 1, "res=200&device_name="},
      {"GET::INFORMATION", 1, "res=200"},           // "::" is one separator
      {"MAINTENANCE:BASIC", -1, nullptr},           // no MAINTENANCE handler
      {"SET:WebCast", -1, nullptr},                 // no SET handler
      {"PUT:INFORMATION", -1, nullptr},
      {"GET:UPDATE", -1, nullptr},                  // no GET handler
      {"GET", -1, nullptr},
      {"", -1, nullptr},
      {"SET:INFORMATION:osd_id=256", -1, nullptr},  // refused by its setter
      {"SET:BASIC:x=1", 3, nullptr},
      {"SET:Live", 9, nullptr},                     // no parameters at all
      {"MAINTENANCE:Maintain:restart=0", 101, nullptr},
      {"SET:BONJOUR:bonjour_enable=0", 99, "res=200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CgiCall r = cgi_call(c.text);
    EXPECT_EQ(r.page_id, c.page_id);
    if (!c.reply) {
      EXPECT_EQ(r.reply, "");
    } else {
      EXPECT_EQ(r.reply.substr(0, std::strlen(c.reply)), c.reply);
    }
  }
  EXPECT_EQ(cgi_call("MAINTENANCE:Maintain:restart=0&reset=1").result, 0x8000003);
  // The refusal stays with its page: requests to BASIC, Live, Maintain and BONJOUR have run since,
  // and the next GET of INFORMATION still reports it.
  EXPECT_EQ(cgi_call("GET:INFORMATION").reply.substr(0, 7), "res=301") << "the refused osd_id above";
}

// A page that records what its SET handler was given.
std::vector<std::string> g_seen;
int record_setter(const char* v) {
  g_seen.push_back(v ? v : "(null)");
  return 0;
}

TEST(WebParser, TokensAfterThe255thAreIgnoredAndValuesKeepColons) {
  std::string text = "SET:BONJOUR:";
  for (int i = 0; i < 300; ++i) text += (i ? "&k" : "k") + std::to_string(i);
  // The 300 keys make 12 + 1090 + 299 = 1401 characters, within the length limit, so only the
  // number of tokens can decide the outcome.
  ASSERT_LT(text.size(), 2048u);
  // The parser's list, seen through a table walk over a table that takes every key.
  static CgiParamEntry rows[300];
  // The rows hold pointers into these strings, so the strings must stay in place and unchanged for
  // as long as the rows are used.
  static std::string keys[300];
  for (int i = 0; i < 300; ++i) {
    keys[i] = "k" + std::to_string(i);
    rows[i] = {keys[i].c_str(), record_setter, 0, 0};
  }
  std::vector<std::string> params;
  char* save = nullptr;
  std::string buf = text;
  // The first two calls take the verb and the page off at ":". The loop then changes the separator
  // to "&", which is why a later ":" stays in its value. strtok_r writes zeros into the text it
  // splits, hence the copy.
  strtok_r(buf.data(), ":", &save);
  strtok_r(nullptr, ":", &save);
  std::vector<char*> list;
  for (char* t = strtok_r(nullptr, "&", &save); t && list.size() < 255; t = strtok_r(nullptr, "&", &save))
    list.push_back(t);
  list.push_back(nullptr);
  g_seen.clear();
  cgi_WalkExact(CgiParamTable{"test", rows, 300}, list.data());
  EXPECT_EQ(g_seen.size(), 255u);
  // And the server itself stops at 255 too: it serves the request.
  EXPECT_EQ(cgi_call(text).page_id, 99);
  // A ":" inside a value survives; "&&" is one separator.
  CgiCall r = cgi_call("SET:INFORMATION:location3=a:b&&location4=c");
  EXPECT_EQ(r.page_id, 57);
  EXPECT_STREQ(g_shmset->osd.location[2], "a:b");
  EXPECT_STREQ(g_shmset->osd.location[3], "c");
}

TEST(WebWalk, ExactKeysFirstRowRepeatsAndEmptyValues) {
  static std::vector<std::string> seen;
  // "bright" is also the start of "brightness", so matching by prefix would pick the wrong row.
  static const CgiParamEntry rows[] = {
      {"bright", [](const char* v) { seen.push_back(std::string("b:") + v); return 0; }, 1, 0},
      {"brightness", [](const char* v) { seen.push_back(std::string("B:") + v); return 0; }, 2, 0},
      {"bad", [](const char*) { return -1; }, 4, 0},
  };
  const CgiParamTable t{"t", rows, 3};
  char p1[] = "brightness=10", p2[] = "brightness=20", p3[] = "bright", p4[] = "brightnessX=1", p5[] = "other=1";
  char* list[] = {p1, p2, p3, p4, p5, nullptr};
  seen.clear();
  EXPECT_EQ(cgi_WalkExact(t, list), 3);
  // The repeated key runs its setter twice, in order, and the bare key hands over an empty string,
  // not null. The keys brightnessX and other match no row and are passed over without a refusal.
  EXPECT_EQ(seen, (std::vector<std::string>{"B:10", "B:20", "b:"}));
  char q1[] = "bright=1", q2[] = "bad=1", q3[] = "brightness=5";
  char* refused[] = {q1, q2, q3, nullptr};
  seen.clear();
  // A -1 from a setter ends the walk, so brightness=5 is not reached, but the setter for bright
  // has already run by then.
  EXPECT_EQ(cgi_WalkExact(t, refused), -1);
  EXPECT_EQ(seen, (std::vector<std::string>{"b:1"})) << "the walk stops at the refusal";
}

TEST(WebReply, NeverLongerThan2048AndNeverCutInsideAnItem) {
  CgiReply r;
  cgi_ReplyInit(&r, "test");
  cgi_ReplyAdd(&r, "res=%d", 200);
  const std::string item(100, 'x');
  // Each item takes 5 + 100 = 105 bytes. After the 7 of "res=200", a limit of 2048 leaves room for
  // 19 of them, which gives 7 + 1995 = 2002.
  for (int i = 0; i < 30; ++i) cgi_ReplyAdd(&r, "&k%02d=%s", i, item.c_str());
  EXPECT_LE(r.length, CGI_REPLY_MAX);
  EXPECT_TRUE(r.full);
  const std::string text(r.text, static_cast<size_t>(r.length));
  EXPECT_EQ(text.back(), 'x');
  EXPECT_EQ((text.size() - 7) % 105, 0u) << "whole items only";
  // These 4 bytes would fit in the 46 that are left, but once an item was dropped nothing more is
  // added.
  cgi_ReplyAdd(&r, "&z=1");
  EXPECT_EQ(std::string(r.text, static_cast<size_t>(r.length)), text) << "nothing after a dropped item";
}

TEST(WebReply, SecretsAreMaskedAndTheMaskKeepsThem) {
  // Seven characters come out as eight stars, so the mask does not give the length away. The same
  // eight stars coming back in a SET mean that the stored secret is to be kept.
  EXPECT_STREQ(cgi_SecretShown("hunter2"), "********");
  EXPECT_STREQ(cgi_SecretShown(""), "");
  EXPECT_TRUE(cgi_SecretKept("********"));
  EXPECT_FALSE(cgi_SecretKept("new"));
  EXPECT_FALSE(cgi_SecretKept(nullptr));
}

TEST(WebRead, WholeRequestUntilEndOrIdleAndRefusesLongerOnes) {
  // 2048 is the longest request that is read; 2000 + 49 = 2049 is one too many and gives -1.
  struct Case {
    std::vector<std::string> writes;
    int expect;
    useconds_t first_after = 0;  // the client writes this long after it connected
  } cases[] = {
      {{"GET:INFO", "RMATION"}, 15},            // two writes, one request
      {{std::string(2048, 'a')}, 2048},
      {{std::string(2000, 'a'), std::string(49, 'b')}, -1},
      {{""}, 0},
      {{"GET:INFO", "RMATION"}, 15, 300000},    // a late first write is no empty request
  };
  for (const Case& c : cases) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::thread writer([&] {
      usleep(c.first_after);
      for (const std::string& w : c.writes) {
        if (!w.empty()) {
          ASSERT_EQ(write(sv[1], w.data(), w.size()), static_cast<ssize_t>(w.size()));
        }
        // The pause makes the writes arrive apart. A reader that took a single read for the whole
        // request would return the 8 characters of "GET:INFO" instead of 15.
        usleep(10000);
      }
      shutdown(sv[1], SHUT_WR);
    });
    // The extra byte holds the terminator when the request has the full length.
    char buf[CGI_REQUEST_MAX + 1];
    EXPECT_EQ(webCGI_ReadRequest(sv[0], buf), c.expect);
    if (c.expect == 15) {
      EXPECT_STREQ(buf, "GET:INFORMATION");
    }
    if (c.expect == 2048) {
      EXPECT_EQ(std::strlen(buf), 2048u);
    }
    // The writer uses c and sv by reference, so it must be finished before the sockets are closed
    // and this round ends.
    writer.join();
    close(sv[0]);
    close(sv[1]);
  }
}

}  // namespace
