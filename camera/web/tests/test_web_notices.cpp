// Every apply notice as the CGI thread posts it, and the message web main
// turns it into, checked byte by byte against the process copy and the areas.
#include <map>
#include <random>

#include "web_test_env.h"

namespace {

// Notice -> group, as the protocol lists it (100: the update order).
const std::map<uint32_t, uint32_t> kNoticeGroup = {
    {509, 22},  {510, 23},  {511, 24},  {512, 26}, {513, 27}, {514, 28}, {515, 33},  {516, 34},  {520, 31},
    {522, 37},  {523, 38},  {524, 39},  {525, 40}, {526, 41}, {527, 42}, {528, 43},  {529, 36},  {531, 93},
    {533, 94},  {534, 95},  {535, 96},  {536, 97}, {537, 98}, {538, 99}, {540, 100}, {542, 105}, {543, 107},
    {544, 108}, {545, 109}, {546, 110}, {553, 44}, {554, 45}, {555, 46}, {556, 47},  {557, 48},  {558, 59},
    {559, 60},  {560, 50},  {561, 51},  {562, 52}, {563, 53}, {564, 54}, {565, 55},  {566, 56},  {567, 57},
    {568, 58},  {569, 61},  {570, 62},  {571, 63}, {572, 64}, {573, 65}, {574, 66},  {575, 67},  {576, 68},
    {577, 69},  {578, 70},  {579, 71},  {580, 72}, {581, 73}, {582, 74}, {583, 75},  {584, 76},  {585, 77},
    {586, 78},  {587, 79},  {588, 80},  {589, 81}, {590, 82}, {591, 83}, {592, 84},  {593, 85},  {594, 86},
    {595, 87},  {596, 88},  {597, 89},  {598, 90}, {599, 91}, {600, 92}, {601, 113}, {602, 111}, {603, 112},
    {604, 114}, {605, 115}, {606, 116}};

// Raw view of the process copy, so expected ranges are plain byte offsets and a moved or resized
// field in GlobalSetting shows up as a mismatch.
const uint8_t* gs() { return reinterpret_cast<const uint8_t*>(&g_currset); }
// The length is passed explicitly, so zero bytes inside the range are kept and count in
// comparisons.
std::string at(const void* base, size_t off, size_t n) { return std::string(static_cast<const char*>(base) + off, n); }
// Whole member of the dome answer store, with offset and size taken from the struct itself rather
// than from literals.
#define DOME(m) at(&g_domeAnswer, offsetof(DomeAnswerStore, m), sizeof(DomeAnswerStore::m))

// With sent false, no message may reach the system queue and the other fields are ignored. With
// kind 0 the test checks the header and an empty body, but not param.
struct Expect {
  bool sent;
  uint32_t kind;
  std::string data;
  uint32_t param;
};

// What group g with parameter p must carry.
Expect expected(uint32_t g, uint32_t p) {
  auto data = [&](std::string d) { return Expect{true, 2, std::move(d), p}; };
  switch (g) {
    // Channels count from 1 here: p = 1 starts at 1468 and p = 3 at 3724, ending at 4852 where
    // group 26 begins. Parameter 0 sends nothing, unlike in group 24.
    case 22: return p >= 1 && p <= 3 ? data(at(gs(), 340 + p * 1128, 1128)) : Expect{false, 0, "", 0};
    case 23:
    case 108:
    case 109:
    case 110: return data(at(gs(), 36, 236));
    case 24:
      // Zero or bit 16 asks for the whole block of four 1128-byte entries. So 16 and 17 both give
      // 4512 bytes, 2 gives the single entry at 2596, and 4 gives nothing.
      if (p == 0 || (p & 16)) return data(at(gs(), 340, 4512));
      return p <= 3 ? data(at(gs(), 340 + p * 1128, 1128)) : Expect{false, 0, "", 0};
    case 26: return data(at(gs(), 4852, 44));
    case 27: return data(at(gs(), 272, 68));
    case 31: return data(at(gs(), 17684, 1168));
    case 33: return data(at(gs(), 13712, 48));
    case 34: return data(at(gs(), 13760, 28));
    case 36: return data(at(gs(), 18852, 348));
    // Only the low byte is the index, while the message still carries the full parameter: 0x0302
    // reads entry 2 at 11344 + 2 * 548 = 12440. The stride is 548 but 560 bytes are sent, so each
    // range runs 12 bytes into the next.
    case 37: return (p & 0xff) <= 3 ? data(at(gs(), 11344 + (p & 0xff) * 548, 560)) : Expect{false, 0, "", 0};
    case 38: return data(at(gs(), 13776, 12));
    // The body is the parameter's own four bytes, in memory order.
    case 39: return data(at(&p, 0, 4));
    case 40: return data(std::string(4, '\0'));
    case 41: return data(at(gs(), 15032, 720));
    case 42: return data(at(gs(), 13852, 316));
    case 43: return data(at(gs(), 16916, 780));
    case 44: return data(at(gs(), 13788, 32));
    case 46: return data(DOME(ae_dome));
    case 48: return data(DOME(ae_dome_fcb));
    case 52: return data(DOME(awb_dome));
    case 54: return data(DOME(awb_dome_zkr));
    case 56: return data(DOME(camera_dome));
    case 58: return data(DOME(camera_dome_fcb));
    case 60: return data(DOME(ae_dome_zkr));
    case 62: return data(DOME(camera_dome_zkr));
    case 64: return data(DOME(focus_dome));
    case 66: return data(DOME(focus_dome_fcb));
    case 68: return data(DOME(autoscan_values));
    case 70: return data(DOME(preset_values));
    case 72: return data(DOME(preset_fcb_values));
    case 74: return data(DOME(preset_zkr_values));
    // Only the first 6 bytes come from the store; zeros fill the body up to 128.
    case 76: return data(DOME(pattern_titles).substr(0, 6) + std::string(122, '\0'));
    case 78: return data(DOME(tour_values));
    case 80: return data(DOME(osd));
    case 82: return data(DOME(home));
    case 84: return data(DOME(motor));
    case 86: return data(DOME(viewangle));
    case 88: return data(DOME(systemmenu));
    case 89: {
      std::string t = DOME(dome_maintain_request);
      // Text ends at the first zero byte and the rest of the 128 is cleared, so stale bytes behind
      // the terminator must not be sent. With the terminator the test plants at 20, that is 20
      // bytes of text and 108 zeros.
      t = t.substr(0, t.find('\0'));
      return data(t + std::string(128 - t.size(), '\0'));
    }
    case 91: return data(DOME(dome_comm));
    case 92: return data(at(gs(), 13820, 8));
    case 93: return data(at(gs(), 4896, 468));
    case 94: return data(at(gs(), 5364, 136));
    case 95: return data(at(gs(), 5500, 36));
    case 96: return data(at(gs(), 5560, 4));
    case 98: return Expect{true, 0, "", 0};
    case 100: return Expect{true, 0, "", 0};
    case 105: return data(at(gs(), 13576, 104));
    case 107: return data(at(gs(), 13680, 32));
    case 111:
    case 112:
    case 113: return data(at(gs(), 15752, 1108));
    case 114: {
      // The parameter travels as the second word of the body, and the message's own param stays 0.
      const uint32_t words[2] = {0, p};
      return Expect{true, 2, at(words, 0, 8), 0};
    }
    case 115: return data(at(gs(), 16876, 40));
    case 116: return data(at(gs(), 5536, 24));
    default: return Expect{true, 1, "", p};  // the parameter-only groups
  }
}

// Plays the CGI thread: posts the notice, runs one web main pass on it.
bool post_and_pass(uint32_t notice, uint32_t param, Msg* out) {
  WebEnv& e = web_env();
  // False covers two outcomes: the notice was refused here, or it was accepted but web main sent
  // nothing to the system module.
  if (webMesg_NotifyMain(e.priv_queue, notice, &param) == -10) return false;
  Msg n;
  EXPECT_TRUE(take(e.priv_queue, MODULE_WEB, &n));
  EXPECT_EQ(n.h.source, MODULE_WEB_CGI);
  webMesg_HandleNotice(e.sys_queue, n.h, *n.p);
  return take(e.sys_queue, MODULE_SYSTEM, out);
}

// Both areas get random bytes first, so a wrong offset, length or source area is very unlikely to
// compare equal.
TEST(WebNotices, EveryNoticeBecomesItsGroup) {
  WebEnv& e = web_env();
  e.drain();
  // A fixed seed makes a failing run repeatable.
  std::mt19937 rng(19);
  {
    std::lock_guard<std::mutex> lock(g_websetLock);
    auto* bytes = reinterpret_cast<uint8_t*>(&g_currset);
    for (size_t i = 0; i < sizeof(GlobalSetting); ++i) bytes[i] = static_cast<uint8_t>(rng());
    auto* dome = reinterpret_cast<uint8_t*>(&g_domeAnswer);
    // Setting the low bit keeps every dome byte nonzero, so zero padding can't be mistaken for
    // copied data and the only terminator is the one set below.
    for (size_t i = 0; i < sizeof(DomeAnswerStore); ++i) dome[i] = static_cast<uint8_t>(rng() | 1);
    g_domeAnswer.dome_maintain_request[20] = '\0';
  }
  struct Case {
    uint32_t notice, param;
  };
  std::vector<Case> cases;
  // The full range is walked, gaps included, so numbers absent from the table are tested for
  // refusal.
  for (uint32_t n = 509; n <= 606; ++n) cases.push_back({n, n == 522 ? 2u : 1u});
  for (uint32_t p : {0u, 2u, 16u, 17u, 4u}) cases.push_back({511, p});
  // Both sides of the valid range 1 to 3, then its last channel.
  for (uint32_t p : {4u, 0u, 3u}) cases.push_back({509, p});
  cases.push_back({522, 0x0302});  // the motion pages pack the region above the index
  cases.push_back({522, 5});
  cases.push_back({524, 0xdeadbeef});
  for (const Case& c : cases) {
    SCOPED_TRACE("notice " + std::to_string(c.notice) + " param " + std::to_string(c.param));
    Msg m;
    const bool accepted = webMesg_NotifyMain(e.priv_queue, c.notice, &c.param) != -10;
    // The first post only tests acceptance. Its message has to go before post_and_pass posts
    // again, or the older one would be taken and the second left behind for a later case.
    RemoveMessage(e.priv_queue, MODULE_WEB);
    const auto it = kNoticeGroup.find(c.notice);
    if (it == kNoticeGroup.end() || c.notice == 517) {
      EXPECT_FALSE(accepted) << "not a notice the CGI thread may post";
      Msg none;
      EXPECT_FALSE(post_and_pass(c.notice, c.param, &none));
      continue;
    }
    ASSERT_TRUE(accepted);
    const bool got = post_and_pass(c.notice, c.param, &m);
    const Expect want = expected(it->second, c.param);
    // Notices sent without a parameter carry 0.
    const bool bare = c.notice == 510 || c.notice == 531 || (c.notice >= 533 && c.notice <= 537) || c.notice == 540 ||
                      (c.notice >= 542 && c.notice <= 546) || c.notice == 553 || c.notice == 600;
    // Bare notices are still posted with 1, so this proves the parameter is dropped: 510 must
    // arrive with param 0.
    const Expect want_bare = bare ? expected(it->second, 0) : want;
    ASSERT_EQ(got, want_bare.sent);
    if (!got) continue;
    EXPECT_EQ(m.h.destination, MODULE_SYSTEM);
    EXPECT_EQ(m.h.source, MODULE_WEB);
    EXPECT_EQ(m.h.id, it->second);
    EXPECT_EQ(m.h.kind, want_bare.kind);
    EXPECT_EQ(m.h.length, want_bare.data.size());
    if (m.h.kind) {
      EXPECT_EQ(m.p->destination, MODULE_SYSTEM);
      EXPECT_EQ(m.p->param, want_bare.param);
    }
    // Compared as a bool so that a failure names the group instead of printing kilobytes of
    // binary.
    EXPECT_TRUE(m.data() == want_bare.data) << "data of group " << it->second;
  }
  Msg extra;
  EXPECT_FALSE(take(e.sys_queue, 0, &extra)) << "one message per notice";
}

TEST(WebNotices, Group37AndTheUpdateOrderBytes) {
  WebEnv& e = web_env();
  e.drain();
  Msg m;
  ASSERT_TRUE(post_and_pass(522, 2, &m));
  EXPECT_EQ(m.h.length, 560u);
  // Entry 2 written as a literal offset, a check that doesn't depend on the arithmetic in
  // expected().
  EXPECT_EQ(m.data(), at(gs(), 12440, 560));
  ASSERT_TRUE(post_and_pass(540, 0, &m));
  EXPECT_EQ(m.h.id, 100u);
  EXPECT_EQ(m.h.kind, 0u);
  EXPECT_EQ(m.h.length, 0u);
  Msg none;
  EXPECT_FALSE(post_and_pass(509, 4, &none)) << "channel 4: nothing";
}

TEST(WebNotices, RecordStatusGoesToTheProcessCopyOnly) {
  WebEnv& e = web_env();
  e.drain();
  // Start from the shared image, replacing whatever an earlier test left in the process copy.
  std::memcpy(&g_currset, g_shmset, sizeof(GlobalSetting));
  const std::string shm_before = at(g_shmset, 0, sizeof(GlobalSetting));
  RecordSetting rec;
  // Each message gets its own fill byte, so the final block shows which one wrote each part.
  std::memset(&rec, 0x5a, sizeof(rec));
  QueueMsgHeader h{MODULE_WEB, MODULE_SYSTEM, 504, sizeof(rec), 2};
  static QueueMsgPayload p;
  std::memcpy(p.data, &rec, sizeof(rec));
  webMesg_HandleSystem(e.sys_queue, h, p);
  RecordSetting status;
  std::memset(&status, 0xa5, sizeof(status));
  std::memcpy(p.data, &status, sizeof(status));
  h.id = 508;
  webMesg_HandleSystem(e.sys_queue, h, p);
  h.id = 507;
  h.length = 4;  // short of its 8 bytes: dropped
  std::memset(p.data, 0x11, 8);
  webMesg_HandleSystem(e.sys_queue, h, p);
  Msg m;
  ASSERT_TRUE(post_and_pass(602, 1, &m));
  ASSERT_EQ(m.h.id, 111u);
  std::string want(sizeof(rec), '\x5a');
  // The status message may change only these four words of the record block; the last ends at
  // 1108, the block's size. Everything else must keep the 0x5a of the settings message.
  for (size_t off : {504u, 676u, 1100u, 1104u}) want.replace(off, 4, std::string(4, '\xa5'));
  EXPECT_TRUE(m.data() == want);
  // This value would appear if the short message had been copied despite its length.
  EXPECT_NE(g_currset.record_status_ext[0], 0x11111111u);
  EXPECT_TRUE(at(g_shmset, 0, sizeof(GlobalSetting)) == shm_before) << "never in the shared image";
  // The probe is answered to the readiness collector.
  h = {MODULE_WEB, MODULE_SYSTEM, 500, 0, 0};
  webMesg_HandleSystem(e.sys_queue, h, p);
  ASSERT_TRUE(take(e.sys_queue, MODULE_READY, &m));
  EXPECT_EQ(m.h.source, MODULE_WEB);
}

}  // namespace
