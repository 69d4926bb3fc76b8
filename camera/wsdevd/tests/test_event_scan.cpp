// The event layer's raw-text scanners (SubscriptionId, topic filter, consumer
// address) with tables and random mutations, and the notifier's per-subscription
// baselines on an in-process table.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "kandor_host.h"
#include "onvif_event.h"
#include "wsdevd.h"

namespace {

// Fragments passed in use prefixes such as tev, wsnt and a that are not declared in the envelope,
// so these texts suit scanners that match raw characters, not a namespace-aware XML parser.
std::string env(const std::string& header, const std::string& body = "") {
  return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Header>" + header + "</s:Header><s:Body>" +
         body + "</s:Body></s:Envelope>";
}

// The scanner is bounded by the explicit size, not by a terminator. The result is a zero-based
// slot, or -1 when no usable id is found.
int id_of(const std::string& text) { return ovAPI_EVT_GetSubscriptionId(text.data(), text.size()); }

// The return value is the parser's status and the filter bits go to mask. The header stays empty
// so that only the body can influence the result.
int mask_of(const std::string& body, int32_t* mask) {
  const std::string t = env("", body);
  return ovAPI_EVT_ParseFilter(t.data(), t.size(), mask);
}

// The expression is inserted as it stands, so a caller can join alternatives with | or pass an
// empty string to get an element with no topic.
std::string topic(const std::string& expr,
                  const std::string& dialect = "http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete") {
  return "<wsnt:TopicExpression Dialect=\"" + dialect + "\">" + expr + "</wsnt:TopicExpression>";
}

}  // namespace

TEST(EventScan, SubscriptionIdTable) {
  // The string stops right after the start tag, so each row supplies its own number and end tag.
  // Ids in the text count from one and the result counts from zero: "1" gives 0 and "10" gives 9,
  // while "0" and "11" fall outside the range and give -1.
  const std::string ours = std::string("<dom0:SubscriptionId xmlns:dom0=\"") + kEvtVendorUri + "\">";
  const struct {
    std::string text;
    int id;
  } cases[] = {
      {env(ours + "1</dom0:SubscriptionId>"), 0},
      {env(ours + "10</dom0:SubscriptionId>"), 9},
      {env(ours + "0</dom0:SubscriptionId>"), -1},
      {env(ours + "11</dom0:SubscriptionId>"), -1},
      {env("<SubscriptionId xmlns=\"urn:x\" a:IsReferenceParameter=\"true\">3</SubscriptionId>"), 2},
      {env("<SubscriptionId>7</SubscriptionId>"), 6},
      {env("<SubscriptionId>7</Other>"), -1},
      {env("<SubscriptionId>x</SubscriptionId>"), -1},
      {env("<SubscriptionId>-1</SubscriptionId>"), -1},
      {env("<SubscriptionId>" + std::string(70, '0') + "1</SubscriptionId>"), -1},
      {env("") + "<SubscriptionId>2</SubscriptionId>", -1},  // after the envelope: not searched
      {env("<SubscriptionId"), -1},
      {env(""), -1},
  };
  for (const auto& c : cases) EXPECT_EQ(id_of(c.text), c.id) << c.text;
}

TEST(EventScan, FilterTable) {
  const struct {
    std::string body;
    int rc;
    // The mask is -1 when there is no filter or an empty one, which differs from 0, a valid filter
    // that selects nothing. A Device topic gives 0x0F and VideoAnalytics 0xF0, and alternatives
    // are combined with OR, hence 0xFF for both. An unknown topic such as tns1:RuleEngine still
    // succeeds, but a name without a prefix or with nothing after the colon fails the whole
    // filter.
    int32_t mask;
  } cases[] = {
      {"<tev:CreatePullPointSubscription/>", 0, -1},
      {"<tev:CreatePullPointSubscription><tev:Filter></tev:Filter></tev:CreatePullPointSubscription>", 0, -1},
      {"<tev:Filter>" + topic("tns1:VideoAnalytics") + "</tev:Filter>", 0, 0xF0},
      {"<tev:Filter>" + topic("tns1:Device/tnsqx:IO|tns1:VideoAnalytics") + "</tev:Filter>", 0, 0xFF},
      {"<tev:Filter>" + topic("tns1:Device", "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet") +
           "</tev:Filter>",
       0, 0x0F},
      {"<tev:Filter>" + topic("tns1:RuleEngine") + "</tev:Filter>", 0, 0},
      {"<tev:Filter>" + topic("Device") + "</tev:Filter>", -1, 0},
      {"<tev:Filter>" + topic("tns1:") + "</tev:Filter>", -1, 0},
      {"<tev:Filter>" + topic("") + "</tev:Filter>", -1, 0},
      {"<tev:Filter><wsnt:MessageContent Dialect=\"http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter\">"
       "x</wsnt:MessageContent></tev:Filter>",
       -1, 0},
      {"<Filter>" + topic("a:Device") + "<TopicExpression>ignored</TopicExpression></Filter>", 0, 0x0F},
      {"<tev:Filter>" + topic("tns1:Device"), -1, 0},  // no end tag
  };
  for (const auto& c : cases) {
    // No row expects 12345, so a call that reports success without writing the mask fails the
    // comparison.
    int32_t mask = 12345;
    EXPECT_EQ(mask_of(c.body, &mask), c.rc) << c.body;
    // The mask is compared only on success, so the 0 in the failing rows is just filler.
    if (c.rc == 0) {
      EXPECT_EQ(mask, c.mask) << c.body;
    }
  }
  // Alternatives past the sixteenth are ignored.
  std::string many;
  // Each filler has a prefix and a name, so it parses as an unknown topic and adds no bits. Device
  // is then the seventeenth alternative; if it were counted, the mask would be 0x0F instead of 0.
  for (int i = 0; i < 16; ++i) many += "x:Other|";
  int32_t mask = 0;
  EXPECT_EQ(mask_of("<tev:Filter>" + topic(many + "tns1:Device") + "</tev:Filter>", &mask), 0);
  EXPECT_EQ(mask, 0);
}

TEST(EventScan, HttpUrlTable) {
  // The path is returned without its leading slash, the port defaults to 80 and must lie in 1 to
  // 65535, and leading blanks are skipped. A carriage return ends the path, so "a\rb" yields "a".
  // User names in the host part and schemes other than http are refused.
  const struct {
    const char* url;
    int rc;
    const char* host;
    uint32_t port;
    const char* path;
  } cases[] = {
      {"http://10.0.0.5/notify", 0, "10.0.0.5", 80, "notify"},
      {"http://10.0.0.5:8080/a/b?c=1", 0, "10.0.0.5", 8080, "a/b?c=1"},
      {"http://host", 0, "host", 80, ""},
      {" http://h:1/", 0, "h", 1, ""},
      {"https://10.0.0.5/x", -1, "", 0, ""},
      {"ftp://h/x", -1, "", 0, ""},
      {"http://", -1, "", 0, ""},
      {"http://a-name-of-16-chars/x", -1, "", 0, ""},
      {"http://h:0/", -1, "", 0, ""},
      {"http://h:65536/", -1, "", 0, ""},
      {"http://h:80x/", -1, "", 0, ""},
      {"http://user@h/", -1, "", 0, ""},
      {"http://h/a\rb", 0, "h", 80, "a"},
  };
  for (const auto& c : cases) {
    // The host buffer holds 15 characters and a terminator, so the 18-character name in the table
    // has to be refused, not cut short.
    char host[16] = "", path[256] = "";
    uint32_t port = 0;
    EXPECT_EQ(ovAPI_ParseHttpUrl(c.url, host, sizeof(host), &port, path, sizeof(path)), c.rc) << c.url;
    if (c.rc == 0) {
      EXPECT_STREQ(host, c.host);
      EXPECT_EQ(port, c.port);
      EXPECT_STREQ(path, c.path);
    }
  }
  char host[16], path[256];
  uint32_t port;
  // A path of 256 characters needs 257 bytes with its terminator and is refused. Dropping the last
  // character leaves 255, which fills the 256-byte buffer exactly and is accepted.
  const std::string long_path = "http://h/" + std::string(256, 'p');
  EXPECT_EQ(ovAPI_ParseHttpUrl(long_path.c_str(), host, sizeof(host), &port, path, sizeof(path)), -1);
  EXPECT_EQ(ovAPI_ParseHttpUrl(long_path.substr(0, long_path.size() - 1).c_str(), host, sizeof(host), &port, path,
                               sizeof(path)),
            0);
}

// Random mutations of valid texts: every result stays in range, nothing reads
// past its text (the sanitizers watch), nothing crashes.
TEST(EventScan, RandomMutations) {
  // The fixed seed makes a failure repeatable. Adding or removing a draw anywhere in the loop
  // changes all the texts that follow.
  std::mt19937 rng(33);
  const std::string ours =
      std::string("<dom0:SubscriptionId xmlns:dom0=\"") + kEvtVendorUri + "\">4</dom0:SubscriptionId>";
  const std::string seeds[] = {
      env(ours, "<tev:Filter>" + topic("tns1:Device|tns1:VideoAnalytics") + "</tev:Filter>"),
      env("<SubscriptionId xmlns=\"urn:x\">2</SubscriptionId>",
          "<wsnt:Subscribe><wsnt:ConsumerReference><a:Address>http://1.2.3.4:81/p</a:Address></wsnt:ConsumerReference>"
          "<wsnt:Filter>" +
              topic("tns1:Device/x") + "</wsnt:Filter></wsnt:Subscribe>"),
  };
  // The characters come from the markup and from the words being searched for, so many edits stay
  // close to valid input and get past the first checks. Draws use sizeof minus one to leave out
  // the terminator.
  const char alphabet[] = "<>/:|\"= abcSubscriptionIdFilter0123456789";
  for (int i = 0; i < 20000; ++i) {
    std::string t = seeds[rng() % 2];
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < edits; ++k) {
      const size_t at = rng() % t.size();
      switch (rng() % 4) {
        case 0: t[at] = alphabet[rng() % (sizeof(alphabet) - 1)]; break;
        // The position is inside the text, and erase stops at the end when fewer characters remain
        // than were asked for.
        case 1: t.erase(at, 1 + rng() % 8); break;
        case 2: t.insert(at, std::string(1 + rng() % 4, alphabet[rng() % (sizeof(alphabet) - 1)])); break;
        // This case can write any byte value, including zero and values outside ASCII.
        default: t[at] = static_cast<char>(rng() % 256);
      }
      // The next edit takes a remainder by the size, so the text must not become empty here.
      if (t.empty()) t = "<";
    }
    // About one text in five is cut to a shorter prefix, possibly of length zero. This comes after
    // the edits, so the scanners also meet empty input without breaking the divisions above.
    if (rng() % 5 == 0) t.resize(rng() % t.size());
    // The scanners get exactly the bytes: a heap copy without a terminator.
    std::unique_ptr<char[]> copy(new char[t.size() + 1]);
    std::memcpy(copy.get(), t.data(), t.size());
    const int id = ovAPI_EVT_GetSubscriptionId(copy.get(), t.size());
    EXPECT_TRUE(id >= -1 && id < kEvtSlots);
    int32_t mask = 7;
    const int rc = ovAPI_EVT_ParseFilter(copy.get(), t.size(), &mask);
    // The value -1 has all its bits set and would fail the range test, so it is accepted
    // separately; any other mask may use only the low eight bits.
    EXPECT_TRUE(rc == -1 || (rc == 0 && (mask == -1 || (mask & ~0xFF) == 0))) << t;
    // In an unedited seed the first match is the envelope's namespace address, not the consumer
    // address. The URL parser takes a terminated string, so it gets its own copy, and a zero byte
    // left by an edit simply ends it early.
    const size_t a = t.find("http");
    if (a != std::string::npos) {
      std::string url = t.substr(a, 300);
      char host[16], path[256];
      uint32_t port = 0;
      if (ovAPI_ParseHttpUrl(url.c_str(), host, sizeof(host), &port, path, sizeof(path)) == 0) {
        EXPECT_LE(std::strlen(host), 15u);
        EXPECT_TRUE(port >= 1 && port <= 65535);
        EXPECT_EQ(std::strpbrk(path, "\r\n "), nullptr);
      }
    }
  }
}

// Each subscription keeps its own baseline: a change seen for one is still a
// change for the next, and a subscription created later takes nothing from them.
TEST(EventNotifier, PerSubscriptionBaselines) {
  static uint8_t alarm[1024], motion[32768];
  std::memset(alarm, 0, sizeof(alarm));
  std::memset(motion, 0, sizeof(motion));
  g_evtAlarmIn = alarm;
  g_evtMotion = motion;
  // Time is kept in microseconds here, while the initialisation and the termination times take
  // seconds, hence the divisions by 1000000.
  int64_t now = 1700000000LL * 1000000;
  host_clock_override(now);
  ovAPI_EVT_Init(now / 1000000);
  int a = -1, b = -1, c = -1;
  ASSERT_EQ(ovAPI_EVT_AddSubscription("http://127.0.0.1:9/x", 1, -1, now / 1000000 + 60, &a), 0);
  ASSERT_EQ(ovAPI_EVT_AddSubscription("http://127.0.0.1:9/y", 1, -1, now / 1000000 + 60, &b), 0);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  {
    std::lock_guard<std::mutex> lock(g_evtLock);
    // State 2 marks an entry that is in use, and the expiry checks below expect 0 once it is gone.
    // It is set by hand under the table lock.
    g_evtTable[a].state = g_evtTable[b].state = 2;
  }
  const uint32_t on = 1;
  // The input turns active after a and b were added but before c is. That order matters: a and b
  // start from an inactive input and must see a change, while c starts with it already active and
  // must see none.
  std::memcpy(alarm + 76, &on, 4);  // input 2 active
  ASSERT_EQ(ovAPI_EVT_AddSubscription("http://127.0.0.1:9/z", 1, -1, now / 1000000 + 60, &c), 0);
  {
    std::lock_guard<std::mutex> lock(g_evtLock);
    g_evtTable[c].state = 2;
  }
  now += 600000;
  onvifEvent_Pass(now);
  {
    std::lock_guard<std::mutex> lock(g_evtLock);
    EXPECT_EQ(g_evtTable[a].pending, 2u);
    EXPECT_EQ(g_evtTable[b].pending, 2u);
    EXPECT_EQ(g_evtTable[c].pending, 0u);
    EXPECT_EQ(g_evtTable[a].pull_wait, 0u);
  }
  // Expiry: one second after the termination time.
  now += 60LL * 1000000;
  // The subscriptions end 60 seconds after the start. This pass runs at 60.6 seconds and keeps
  // them; the next one, at 61.6 seconds, removes them.
  onvifEvent_Pass(now);
  {
    std::lock_guard<std::mutex> lock(g_evtLock);
    EXPECT_EQ(g_evtTable[a].state, 2);
  }
  now += 1000000;
  onvifEvent_Pass(now);
  {
    std::lock_guard<std::mutex> lock(g_evtLock);
    EXPECT_EQ(g_evtTable[a].state, 0);
    EXPECT_EQ(g_evtTable[c].state, 0);
  }
  // These globals outlive the test, so they are reset for whatever runs next in the same process.
  host_clock_override(0);
  g_evtAlarmIn = nullptr;
  g_evtMotion = nullptr;
}
