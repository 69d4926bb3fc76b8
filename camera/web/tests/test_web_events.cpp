// The event pages: motion regions, event maps on their files, alarm inputs,
// alarm output and trigger, SMTP (with a stand-in smtpclient under the camera
// root) and FTP, audio alert clips, the PTZ preset action and the HTTP
// notification target.
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "pages/events.h"
#include "web_test_env.h"

namespace {

// Takes the bytes as they lie in memory, zero bytes included, since the length is given and not
// found from the text. Comparing a whole section this way also catches a change in bytes that have
// no named field in the test.
std::string bytes_at(const void* base, size_t offset, size_t n) {
  return std::string(static_cast<const char*>(base) + offset, n);
}

// Empties web's private queue and returns what it held as (id, parameter) pairs, in the order the
// queue hands them out. A notice whose kind is 0 is reported with parameter 0 and its payload is
// not read. Because the call drains the queue, an expectation covers what was sent since the last
// call, so a test that skips a check still has to call it before the next one.
std::vector<std::pair<uint32_t, uint32_t>> notices() {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  Msg m;
  while (take(web_env().priv_queue, MODULE_WEB, &m)) out.push_back({m.h.id, m.h.kind ? m.p->param : 0});
  return out;
}

// Runs one request through the CGI engine and then the step that sends the notice. The static
// result carries the value of one request into the next, so requests are not independent of their
// order. A refused SET comes back with page_id -1, and neither that nor page_id 1 reaches
// webCGI_AfterChange.
CgiCall serve(const std::string& text) {
  static int result = 0;
  CgiCall c = cgi_call(text, result);
  result = c.result;
  if (c.page_id != -1 && c.page_id != 1) webCGI_AfterChange(web_env().priv_queue, c.page_id, c.result);
  return c;
}

// A GET is not a pure read here: the page reports the outcome of the last SET once and then goes
// back to rest. Tests therefore also call this just to use up a pending 400 or method before the
// next step, and dropping such a call changes the reply that follows.
std::string get(const std::string& page) { return serve("GET:" + page).reply; }
bool has(const std::string& reply, const std::string& item) { return reply.find(item) != std::string::npos; }

std::string path(const std::string& fixed) { return web_env().root + fixed; }
std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
// The parent directory is made first, since an ofstream does not create one. The temporary stream
// closes at the end of its statement, so the data is on the file before chmod and before the code
// under test opens it. The mode is a parameter because a script placed here has to be executable.
void put_file(const std::string& fixed, const std::string& data, int mode = 0644) {
  const std::string p = path(fixed);
  std::system(("mkdir -p \"$(dirname '" + p + "')\"").c_str());
  std::ofstream(p, std::ios::binary) << data;
  chmod(p.c_str(), static_cast<mode_t>(mode));
}
bool exists(const std::string& fixed) { return access(path(fixed).c_str(), F_OK) == 0; }

// A fresh setting image: the default one.
void fresh_image() {
  // The shared image and the process's own copy must start equal, so the copy follows the default
  // at once. The three trees hold the files the pages leave behind, such as event maps, smtp_info,
  // model.conf and audio clips; with them gone no test sees another's files. Files under /usr and
  // /var stay.
  gs_default_image(g_shmset);
  std::memcpy(&g_currset, g_shmset, sizeof(GlobalSetting));
  std::system(
      ("rm -rf '" + web_env().root + "/mnt' '" + web_env().root + "/etc' '" + web_env().root + "/data'").c_str());
  notices();
  // The Motion page keeps the action of its last SET for the life of the
  // process; a SET without a method sets it back to none, as at start, and
  // the GET after it clears the rest of the page state.
  serve("SET:Motion:ch=1");
  get("Motion");
  notices();
}

// An index that is absent or of another size gives the zeroed structure. A count of 0 from here
// therefore means either an emptied index or no index file.
EventMapIndex read_index() {
  EventMapIndex ix{};
  const std::string b = slurp(path("/mnt/user/conf.d/evt_map_index"));
  if (b.size() == sizeof(ix)) std::memcpy(&ix, b.data(), sizeof(ix));
  return ix;
}

// Returns a reference into the live shared image, so its fields change with the next SET; copy the
// region to compare before and after. Both numbers count from 0: ch=3 with its first region is
// region(2, 0).
const VmdRegion& region(int stream, int slot) { return g_shmset->vmd[stream].region[slot]; }

// Builds a create with a valid 100 by 100 rectangle, so a refusal must come from the channel, the
// number of regions or the extra text. The extra text has to start with "&".
std::string create(int ch, const std::string& extra = "") {
  return "SET:Motion:method=create&ch=" + std::to_string(ch) +
         "&md_rgn_left=0&md_rgn_top=0&md_rgn_right=100&md_rgn_bottom=100" + extra;
}

// ---- motion ---------------------------------------------------------------------------------

TEST(WebMotion, CreateOnStream1FillsDefaultsAndNotices522) {
  fresh_image();
  EXPECT_EQ(get("Motion"), "") << "no action pending: an empty reply";
  // The rectangle ends at 1919 and 1079, the last column and row of the 1920x1080 picture that the
  // reply names as img_w and img_h.
  const CgiCall c =
      serve("SET:Motion:method=create&ch=1&md_rgn_left=0&md_rgn_top=0&md_rgn_right=1919&md_rgn_bottom=1079");
  ASSERT_EQ(c.page_id, 42);
  EXPECT_EQ(c.result, 0x0100);
  EXPECT_EQ(notices(), (std::vector<std::pair<uint32_t, uint32_t>>{{522, 0x0100}}));
  const std::string r = get("Motion");
  // rfind with position 0 looks at the start of the string alone, so this is a prefix test. The
  // long prefix fixes the order of the keys as well as the defaults a create fills in: threshold
  // 10, sensitivity 90, time 5.
  EXPECT_EQ(r.rfind("res=200&method=create&md_rgn_id=0000&md_rgn_name=VMD S-1 No.1&md_rgn_type=1&md_rgn_thre=10"
                    "&md_rgn_sen=90&md_rgn_time=5&md_rgn_rgntype=roi&md_rgn_left=0&md_rgn_top=0&md_rgn_right=1919"
                    "&md_rgn_bottom=1079&ch=1&ch_enable=1&img_w=1920&img_h=1080",
                    0),
            0u)
      << r;
  EXPECT_TRUE(has(r, "&md_enable=0&md_rgn_inc_max=4&md_rgn_exc_max=0&md_rgn_count=1&md_rgn1_id=0000")) << r;
  // The new region's own flag is on while the reply says md_enable=0: a create does not switch on
  // detection for the channel.
  EXPECT_EQ(region(0, 0).md_rgn_enable, 1);
  // A later GET without a SET: 400, the same method, no region.
  EXPECT_EQ(get("Motion"), "res=400&method=create");
}

TEST(WebMotion, EdgeCases) {
  fresh_image();
  // Stream 3: id 0x0200 and "VMD S-3 No.1" for an empty or "New" name.
  EXPECT_EQ(serve(create(3, "&md_rgn_name=New")).result, 0x02000102);
  EXPECT_EQ(notices(), (std::vector<std::pair<uint32_t, uint32_t>>{{522, 0x02000102}}));
  EXPECT_EQ(region(2, 0).md_rgn_id, 0x0200);
  EXPECT_STREQ(region(2, 0).md_rgn_name, "VMD S-3 No.1");
  get("Motion");
  // Three coordinates: refused, 400 with the method and no region.
  const std::string before = bytes_at(g_shmset, 11344, 4 * 548);
  EXPECT_EQ(serve("SET:Motion:method=create&ch=3&md_rgn_left=0&md_rgn_top=0&md_rgn_right=10").page_id, -1);
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(get("Motion").rfind("res=400&method=create&ch=3&", 0), 0u);
  EXPECT_EQ(bytes_at(g_shmset, 11344, 4 * 548), before);
  // Three more, then a fifth create fails and leaves the four.
  for (int i = 0; i < 3; ++i) EXPECT_GT(serve(create(3)).page_id, 0);
  EXPECT_STREQ(region(2, 3).md_rgn_name, "VMD S-3 No.4");
  EXPECT_EQ(region(2, 3).md_rgn_id, 0x0203);
  const std::string four = bytes_at(g_shmset, 11344 + 2 * 548, 548);
  EXPECT_EQ(serve(create(3)).page_id, -1);
  EXPECT_EQ(bytes_at(g_shmset, 11344 + 2 * 548, 548), four);
  // Deleting slot 0 moves slots 1.. down and removes its event map.
  serve("SET:evtmap_save:method=add_save&event_in_id=0200&event_name=door");
  ASSERT_TRUE(exists("/mnt/user/conf.d/evt_map_0200"));
  get("evtmap_save");
  serve("SET:Motion:method=delete&ch=3&md_rgn_id=0200");
  // The regions move down but keep their ids: slot 0 now holds 0x0201. A slot number and the low
  // byte of an id therefore agree only until the first delete. The freed last slot is marked with
  // id 0xFE.
  EXPECT_EQ(region(2, 0).md_rgn_id, 0x0201);
  EXPECT_EQ(region(2, 1).md_rgn_id, 0x0202);
  EXPECT_EQ(region(2, 2).md_rgn_id, 0x0203);
  EXPECT_EQ(region(2, 3).md_rgn_id, 0xFE);
  EXPECT_FALSE(exists("/mnt/user/conf.d/evt_map_0200"));
  EXPECT_EQ(read_index().count, 0u);
  // The reply still names the deleted region although its slot has been filled by another one. The
  // id is printed here without the leading zero, 200 and not 0200.
  EXPECT_EQ(get("Motion").rfind("res=200&method=delete&md_rgn_id=200&md_rgn_name=VMD S-3 No.1", 0), 0u);
  // ch=2 and Motion_CH2 refused; "|" in a name refused.
  for (const std::string& req : {create(2), std::string("SET:Motion_CH2:md_enable=1"), create(1, "&md_rgn_name=a|b"),
                                 create(1, "&md_rgn_thre=101"), std::string("SET:Motion:ch=1")}) {
    SCOPED_TRACE(req);
    EXPECT_EQ(serve(req).page_id, -1);
  }
  notices();
  // The 1280x720 rule: stream 3 at 1280x720 hides streams 2-4, not stream 1.
  g_shmset->stream[2].width = 1280;
  g_shmset->stream[2].height = 720;
  EXPECT_EQ(serve("SET:Motion_CH3:md_enable=1").page_id, -1);
  EXPECT_TRUE(has(get("Motion_CH3"), "&md_rgn_inc_max=0&md_rgn_exc_max=0&md_rgn_count=0"));
  EXPECT_FALSE(has(get("Motion_CH3"), "md_rgn1_id"));
  EXPECT_GT(serve(create(1)).page_id, 0);
  EXPECT_TRUE(has(get("Motion_CH1"), "&md_rgn_inc_max=4&md_rgn_exc_max=0&md_rgn_count=1&md_rgn1_id=0000"));
  g_shmset->stream[2].width = 640;
  g_shmset->stream[2].height = 480;
  get("Motion");
}

TEST(WebMotion, ChannelPageKeepsWhatItIsNotGiven) {
  fresh_image();
  serve(create(1));
  serve(create(1));
  get("Motion");
  // A copy and not a reference, since the SET below writes to this very region.
  const VmdRegion old = region(0, 1);
  // Slot number 2 with only its left coordinate; then a zero width is 16 wide.
  const CgiCall c = serve("SET:Motion_CH1:md_rgn2_id=0001&md_rgn2_left=40");
  // The word of a channel page has 00FF where a create has the region id, and 03 in the action
  // byte where a create has 01.
  EXPECT_EQ(c.result, 0x00FF0300);
  EXPECT_EQ(region(0, 1).md_rgn_left, 40);
  EXPECT_EQ(region(0, 1).md_rgn_top, old.md_rgn_top);
  EXPECT_EQ(region(0, 1).md_rgn_right, old.md_rgn_right);
  EXPECT_EQ(region(0, 1).md_rgn_time, old.md_rgn_time);
  EXPECT_EQ(region(0, 1).md_rgn_sen, old.md_rgn_sen);
  // With left and right both 50 the region would have no width. The SET is accepted and the right
  // edge is put 16 past the left one, at 66 when left stays 50.
  serve("SET:Motion_CH1:md_rgn1_id=0000&md_rgn1_left=50&md_rgn1_right=50");
  EXPECT_EQ(region(0, 0).md_rgn_right, region(0, 0).md_rgn_left + 16);
  // No region id: only md_enable changes.
  const std::string regions = bytes_at(g_shmset, 11344 + 4, 544);
  serve("SET:Motion_CH1:md_enable=1");
  EXPECT_EQ(g_shmset->vmd[0].md_enable, 1);
  EXPECT_EQ(bytes_at(g_shmset, 11344 + 4, 544), regions);
  EXPECT_EQ(serve("SET:Motion_CH1:md_rgn1_id=0000&md_rgn1_thre=0").page_id, -1);
  // The first GET reports the refused threshold and uses it up, so the second one answers 200 with
  // no SET in between.
  EXPECT_EQ(get("Motion_CH1").substr(0, 8), "res=400&");
  EXPECT_EQ(get("Motion_CH1").substr(0, 8), "res=200&");
  auto n = notices();
  ASSERT_FALSE(n.empty());
  EXPECT_EQ(n.back(), (std::pair<uint32_t, uint32_t>{522, 0x00FF0300}));
}

// ---- event maps ------------------------------------------------------------------------------

TEST(WebEvtmap, AddSaveRemoveAndTheIndex) {
  fresh_image();
  serve(create(1));
  get("Motion");
  // A SET with method add saves no map. It makes the next GET list the inputs an event can be
  // bound to: the alarm inputs as type 1, and as type 2 the motion region created above.
  serve("SET:evtmap_save:method=add");
  std::string r = get("evtmap_save");
  EXPECT_EQ(r.rfind("res=200&event_in_id=&event_in_cnt=4&event_in_type_list1=1&event_in_id_list1=0500"
                    "&event_in_name_list1=Alarm Input 1&event_in_type_list2=1&event_in_id_list2=0501",
                    0),
            0u)
      << r;
  EXPECT_TRUE(has(r, "&event_in_type_list4=2&event_in_id_list4=0000&event_in_name_list4=VMD S-1 No.1"));
  EXPECT_EQ(serve("SET:evtmap_save:method=add_save&event_in_id=0000&event_name=hall&event_out_ftp=1").result, 0x0100);
  EXPECT_EQ(slurp(path("/mnt/user/conf.d/evt_map_0000")).size(), 1460u);
  EXPECT_EQ(read_index().count, 1u);
  // Saves the same input again but leaves out event_out_ftp. The index must not gain a second
  // entry, and the FTP action stored by the first save must survive.
  EXPECT_EQ(serve("SET:evtmap_save:method=add_save&event_in_id=0000&event_name=hall").result, 0x0100);
  EXPECT_EQ(read_index().count, 1u) << "a second save keeps one entry and the count";
  EXPECT_EQ(read_index().id[1], 0xFEu);
  r = get("evtmap_save");
  EXPECT_TRUE(has(r, "&event_out_ftp=1")) << "an action not given keeps its stored value: " << r;
  // Alarm input 2 with day/night: bit 1 of byte 13700 and the input's flag.
  EXPECT_EQ(serve("SET:evtmap_save:method=add_save&event_in_id=0501&event_name=gate&event_out_day_night=1").result,
            0x05010105);
  EXPECT_EQ(g_shmset->daynight.forced_flag, 2);
  EXPECT_EQ(g_shmset->alarm.alarm_in_2_evtmap, 1u);
  auto n = notices();
  EXPECT_EQ(n.back(), (std::pair<uint32_t, uint32_t>{543, 0}));
  // A save that touches the day/night output sends two notices: 515 with the change word, then 543
  // with 0. They are read from the end because the earlier saves left theirs in the queue too. The
  // word 0x05010105 has the layout of the motion pages: id 0501, action 01, then the id's high
  // byte 05.
  EXPECT_EQ(n[n.size() - 2], (std::pair<uint32_t, uint32_t>{515, 0x05010105}));
  get("evtmap_save");
  r = get("evtmap_view");
  // The view joins id, name, source and actions with "|". A "|" inside a name would add a field to
  // the entry, and the save page refuses such a name further down.
  EXPECT_EQ(r,
            "res=200&event_list_cnt=2&arr_event_list[]=0000|hall|VMD S-1 No.1|FTP"
            "&arr_event_list[]=0501|gate|Alarm Input 2|Day Night");
  // Removing the map must also undo what the save set outside the file: the forced day/night flag
  // and the input's own map flag. Both are checked along with the file and the index count.
  serve("SET:evtmap_save:method=remove&event_in_id=0501");
  EXPECT_EQ(g_shmset->daynight.forced_flag, 0);
  EXPECT_EQ(g_shmset->alarm.alarm_in_2_evtmap, 0u);
  EXPECT_EQ(get("evtmap_save"), "res=200&event_id=0501&event_in_id=0501&event_name=gate");
  EXPECT_FALSE(exists("/mnt/user/conf.d/evt_map_0501"));
  EXPECT_EQ(read_index().count, 1u);
  // Refusals: kind 1, "|" in the name, a bad preset number, no method.
  for (const char* req :
       {"method=add_save&event_in_id=0100&event_name=x", "method=add_save&event_in_id=0700&event_name=a|b",
        "method=add_save&event_in_id=0700&event_out_preset_num=0", "event_in_id=0700",
        "method=add_save&event_in_id=0700&app=post"}) {
    SCOPED_TRACE(req);
    EXPECT_EQ(serve(std::string("SET:evtmap_save:") + req).page_id, -1);
    EXPECT_EQ(get("evtmap_save").substr(0, 7), "res=400");
    EXPECT_FALSE(exists("/mnt/user/conf.d/evt_map_0700"));
  }
  notices();
}

TEST(WebEvtmap, FullIndexRefusesAndAioHasNoPresetKeys) {
  fresh_image();
  EventMapIndex full{};
  full.count = 25;
  // Fills the 25 entries with ids that are not the one being saved, so the save below needs a free
  // entry and finds none.
  for (int k = 0; k < 25; ++k) full.id[k] = 0x0300 + static_cast<uint32_t>(k);
  put_file("/mnt/user/conf.d/evt_map_index", std::string(reinterpret_cast<const char*>(&full), sizeof(full)));
  EXPECT_EQ(serve("SET:evtmap_save:method=add_save&event_in_id=0700&event_name=t").page_id, -1);
  EXPECT_FALSE(exists("/mnt/user/conf.d/evt_map_0700"));
  // The trigger's map flag is still 0, so a refusal for a full index leaves neither a file nor a
  // flag behind.
  EXPECT_EQ(g_shmset->alarm.trigger1_evtmap, 0u);
  get("evtmap_save");
  // A drifted count above the entries still reads by its entries.
  full.count = 40;
  full.id[1] = 0xFE;
  put_file("/mnt/user/conf.d/evt_map_index", std::string(reinterpret_cast<const char*>(&full), sizeof(full)));
  // The answer is 0 entries although the file says 40, so the stored count is not what gets
  // reported.
  EXPECT_EQ(get("evtmap_view"), "res=200&event_list_cnt=0");
  std::system(("rm -f '" + path("/mnt/user/conf.d/evt_map_index") + "'").c_str());
  put_file("/etc/model.conf", "form_factor=AIO\n");
  // On an AIO camera the preset keys are accepted but not stored: the record read back below has
  // preset 0 and number 1, not the 1 and 9 sent here. The replies leave the preset out, so reading
  // the record is how the test can tell.
  serve("SET:evtmap_save:method=add_save&event_in_id=0700&event_name=t&event_out_preset=1&event_out_preset_num=9");
  get("evtmap_save");
  serve("SET:evtmap_save:method=modify&event_in_id=0700");
  const std::string r = get("evtmap_save");
  EXPECT_EQ(r.rfind("res=200&event_id=0700&event_name=t&event_in_id=0700&event_in_cnt=1&event_in_type=3"
                    "&event_in_name=Manual Trigger",
                    0),
            0u)
      << r;
  EXPECT_FALSE(has(r, "preset")) << r;
  EventMapRecord m;
  ASSERT_TRUE(evtmap_ReadMap(0x0700, &m));
  EXPECT_EQ(m.event_out_preset, 0u);
  EXPECT_EQ(m.event_out_preset_num, 1u);
  notices();
}

// ---- alarm, output, trigger ---------------------------------------------------------------------

TEST(WebAlarm, InputsOutputAndTrigger) {
  fresh_image();
  // The rows run in order on one image, so type1 is the value after the row. NCx counts as NC and
  // stores 1. The third row has a valid type but a time of 181, and the type stays 1: one bad
  // value refuses the whole SET. The last row shows 180 to be accepted.
  struct Case {
    const char* set;
    int page_id;
    uint32_t type1;
  } alarm[] = {{"alarm_in_1_type=NCx", 54, 1},
               {"alarm_in_1_type=abc", -1, 1},
               {"alarm_in_1_type=NO&alarm_in_1_time=181", -1, 1},
               {"alarm_in_1_type=NO&alarm_in_2_time=180", 54, 0}};
  for (const Case& c : alarm) {
    SCOPED_TRACE(c.set);
    EXPECT_EQ(serve(std::string("SET:Alarm:") + c.set).page_id, c.page_id);
    EXPECT_EQ(g_shmset->alarm.alarm_in_1_type, c.type1);
    EXPECT_EQ(get("Alarm").substr(0, 7), c.page_id > 0 ? "res=200" : "res=400");
  }
  EXPECT_EQ(get("Alarm"),
            "res=200&alarm_in_1_enable=0&alarm_in_1_type=NO&alarm_in_1_time=10&alarm_in_2_enable=0"
            "&alarm_in_2_type=NO&alarm_in_2_time=180");
  serve("SET:AlarmOut:alarm_out_type=nc");
  EXPECT_EQ(g_shmset->alarm.alarm_out_type, 1);
  // Unlike on the Alarm page, an unknown type is not refused here: the SET is accepted, the stored
  // NC stays, and enable 7 is answered as 1.
  EXPECT_EQ(serve("SET:AlarmOut:alarm_out_type=abc&alarm_out_enable=7").page_id, 55);
  EXPECT_EQ(get("AlarmOut"), "res=200&alarm_out_enable=1&alarm_out_type=NC");
  notices();
  // make_trigger with the trigger off: 412, no notice 524.
  EXPECT_EQ(serve("SET:Trigger:make_trigger=1").result, 1);
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(get("Trigger"), "res=412&make_trigger=1");
  // trigger2_time=999 does not spoil the SET: the reply has trigger_count=1, so keys of a second
  // trigger are ignored.
  EXPECT_EQ(serve("SET:Trigger:trigger1_enable=1&trigger1_time=20&trigger2_time=999").result, 2);
  EXPECT_EQ(notices(), (std::vector<std::pair<uint32_t, uint32_t>>{{523, 2}}));
  EXPECT_EQ(get("Trigger"), "res=200&trigger_count=1&trigger1_enable=1&trigger1_time=20");
  serve("SET:Trigger:make_trigger=1");
  EXPECT_EQ(notices(), (std::vector<std::pair<uint32_t, uint32_t>>{{524, 0}}));
  EXPECT_EQ(get("Trigger"), "res=200&make_trigger=1");
  EXPECT_EQ(serve("SET:Trigger:trigger1_time=0").page_id, -1);
  EXPECT_EQ(get("Trigger").substr(0, 7), "res=400");
  EXPECT_EQ(serve("SET:Trigger:make_trigger=2").page_id, -1);
  EXPECT_EQ(get("Trigger"), "res=400&make_trigger=-1");
}

// ---- SMTP and FTP ---------------------------------------------------------------------------------

// The stand-in smtpclient: records its arguments, one per line, and exits
// with the status in its status file.
void install_smtpclient(int status) {
  // The script climbs from usr/bin to the camera root and writes smtp_args there, which the tests
  // read as path("/smtp_args"). One argument per line keeps an argument with spaces apart from two
  // arguments.
  put_file("/usr/bin/smtpclient",
           "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >\"$(dirname \"$0\")/../../smtp_args\"\nexit " +
               std::to_string(status) + "\n",
           0755);
}

TEST(WebSmtp, SaveRulesFileAndMaskedPassword) {
  fresh_image();
  // The rows share one image, and a refused row must leave the 876 bytes of the SMTP section as
  // they were. The limits show in pairs: interval 86400 and limit 50 are saved, 86401 and 51 are
  // not. A port of 70000 is no reason to refuse; it ends up stored as 25.
  struct Case {
    std::string set;
    bool saved;
  } cases[] = {
      {"smtp_server_port=0&smtp_interval=60", true},
      {"smtp_auth_enable=1&smtp_user=u&smtp_pass=", false},
      {"smtp_interval=86401", false},
      {"smtp_limit=51", false},
      {"smtp_interval=86400&smtp_limit=50", true},
      {"smtp_use_server=1&smtp_server=", false},
      {"smtp_sender=-oX", false},
      {"smtp_receiver_list3=" + std::string(64, 'r'), false},
      {"smtp_pass=" + std::string(18, 'p'), false},
      {"smtp_server_port=70000&smtp_use_server=1&smtp_server=mail&smtp_auth_enable=1&smtp_user=u&smtp_pass=secret",
       true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    const std::string before = bytes_at(g_shmset, 14156, 876);
    const CgiCall r = serve("SET:SMTP:" + c.set);
    EXPECT_EQ(r.page_id > 0, c.saved);
    if (!c.saved) {
      EXPECT_EQ(bytes_at(g_shmset, 14156, 876), before);
    }
    EXPECT_EQ(get("SMTP").substr(0, 7), c.saved ? "res=200" : "res=400");
  }
  EXPECT_EQ(g_shmset->smtp.smtp_server_port, 25);
  // The file is the section byte for byte, so it holds the password in plain form. That is why
  // mode 0600 is checked next.
  EXPECT_EQ(slurp(path("/mnt/user/conf.d/smtp_info")), bytes_at(g_shmset, 14156, 876));
  struct stat st;
  ASSERT_EQ(stat(path("/mnt/user/conf.d/smtp_info").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string r = get("SMTP");
  EXPECT_TRUE(has(r, "&smtp_pass=********&")) << r;
  EXPECT_FALSE(has(r, "secret"));
  serve("SET:SMTP:smtp_pass=********&smtp_limit=9");
  EXPECT_STREQ(g_shmset->smtp.smtp_pass, "secret") << "the mask keeps the stored password";
  auto n = notices();
  ASSERT_FALSE(n.empty());
  EXPECT_EQ(n.back(), (std::pair<uint32_t, uint32_t>{525, 1}));
}

TEST(WebSmtp, TestMailArgumentsAndResults) {
  fresh_image();
  install_smtpclient(0);
  // Rows build on one another: the last one gives no port and still expects 2525 from the row
  // before. With smtp_enable=0 the stored sender is not used and camera@localhost takes its place.
  // A test that sends the mask as password must hand over the stored one, pw.
  struct Case {
    std::string stored, test, args;
  } cases[] = {
      {"smtp_enable=1&smtp_sender=cam@x", "smtp_receiver=a@b", "-T\n13\n-R\na@b\n-t\ncam@x\n"},
      {"smtp_enable=0&smtp_sender=cam@x", "smtp_receiver=a@b", "-T\n13\n-R\na@b\n-t\ncamera@localhost\n"},
      {"smtp_enable=1&smtp_sender=cam@x&smtp_use_server=1&smtp_server=mail.lan&smtp_server_port=2525",
       "smtp_receiver=a@b", "-T\n13\n-R\na@b\n-t\ncam@x\n-S\nmail.lan\n-P\n2525\n"},
      {"smtp_enable=1&smtp_sender=cam@x&smtp_use_server=1&smtp_server=mail.lan&smtp_auth_enable=1&smtp_user=me"
       "&smtp_pass=pw&smtp_auth_type=1",
       "smtp_receiver=a@b&smtp_pass=********",
       "-T\n13\n-R\na@b\n-t\ncam@x\n-S\nmail.lan\n-P\n2525\n-U\nme\n-W\npw\n-A\n1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_GT(serve("SET:SMTP:" + c.stored).page_id, 0);
    get("SMTP");
    // Removes the arguments of the row before, so that a client that did not run cannot pass on an
    // old file.
    std::remove(path("/smtp_args").c_str());
    const CgiCall t = serve("SET:SMTP:method=test&" + c.test);
    EXPECT_EQ(t.result, 0);
    EXPECT_EQ(slurp(path("/smtp_args")), c.args);
    const std::string r = get("SMTP");
    EXPECT_EQ(r.rfind("res=200&smtp_result_code=250&", 0), 0u) << r;
  }
  EXPECT_TRUE(has(get("SMTP"), "&smtp_pass=********")) << "the save reply masks it too";
  EXPECT_EQ(slurp(path("/var/log/commands.log")).find(" pw"), std::string::npos) << "no password in the command log";
  // A receiver like an option: 400 and nothing runs; no receiver: 400.
  std::remove(path("/smtp_args").c_str());
  serve("SET:SMTP:method=test&smtp_receiver=-oX");
  EXPECT_FALSE(exists("/smtp_args"));
  EXPECT_EQ(get("SMTP").rfind("res=400&smtp_result_code=400&", 0), 0u);
  serve("SET:SMTP:method=test");
  EXPECT_EQ(get("SMTP").rfind("res=400&smtp_result_code=400&", 0), 0u);
  install_smtpclient(7);
  serve("SET:SMTP:method=test&smtp_receiver=a@b");
  // The client's exit status 7 appears as the result code itself, while status 0 was turned into
  // 250 above.
  EXPECT_EQ(get("SMTP").rfind("res=400&smtp_result_code=7&", 0), 0u);
  EXPECT_TRUE(notices().size() == 4u) << "tests send no notice, the four saves do";
}

TEST(WebFtp, QualitySizePortAndMask) {
  fresh_image();
  // The percentage is mapped to one of five codes: 40 becomes 3 and 41 becomes 2, which the page
  // then answers as 35. jpg_size=1920X1080 is accepted but the stored size stays 9, and the answer
  // offers 320X240 as the one size.
  struct Case {
    const char* set;
    int page_id;
    uint32_t quality;
  } cases[] = {{"jpg_quality=40&jpg_size=1920X1080", 49, 3},
               {"jpg_quality=41", 49, 2},
               {"ftp_port=0", -1, 2},
               {"ftp_port=65536", -1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    EXPECT_EQ(serve(std::string("SET:FTP:") + c.set).page_id, c.page_id);
    EXPECT_EQ(g_shmset->ftp.jpg_quality, c.quality);
    EXPECT_EQ(g_shmset->ftp.jpg_size, 9u);
    EXPECT_EQ(get("FTP").substr(0, 7), c.page_id > 0 ? "res=200" : "res=400");
  }
  serve("SET:FTP:ftp_pass=topsecret");
  const std::string r = get("FTP");
  EXPECT_TRUE(has(r, "&ftp_pass=********&")) << r;
  EXPECT_TRUE(
      has(r, "&jpg_quality=35&jpg_quality_type_num=5&jpg_arr_quality_type1=25&jpg_arr_quality_type_str1=very high"));
  EXPECT_TRUE(has(r, "&jpg_size=320X240&jpg_size_type_num=1&jpg_arr_size_type1=320X240"));
  EXPECT_EQ(serve("SET:FTP:ftp_path=" + std::string(256, 'p')).page_id, -1);
  notices();
}

// ---- audio alert ----------------------------------------------------------------------------------

std::string clip(uint32_t format, uint32_t channels, uint32_t bitrate, uint32_t time, size_t body) {
  AudioClip h{};
  h.format = format;
  h.channels = channels;
  h.audio_alert_bitrate = bitrate;
  h.audio_alert_time = time;
  return std::string(reinterpret_cast<const char*>(&h), sizeof(h)) + std::string(body, 'a');
}

TEST(WebAudioAlert, UpdateTestRemove) {
  fresh_image();
  put_file("/data/audioalert/audio_alert_2.arec.tmp", clip(2, 1, 64000, 3, 400));
  const CgiCall u = serve("SET:AudioAlert:method=update&audio_alert_index=2&audio_alert_file=" + std::string(70, 'f'));
  // The high half of the word is the clip index counted from 0, so index 2 gives 1; the byte after
  // it is the action, 04 for an update and 02 for a test.
  EXPECT_EQ(u.result, 0x00010400);
  EXPECT_EQ(notices(), (std::vector<std::pair<uint32_t, uint32_t>>{{527, 0x00010400}}));
  EXPECT_TRUE(exists("/data/audioalert/audio_alert_2.arec"));
  EXPECT_EQ(g_shmset->eventaction.clip[1].audio_alert_size, 500u);
  EXPECT_EQ(std::string(g_shmset->eventaction.clip[1].audio_alert_file), std::string(55, 'f')) << "cut to the field";
  // The first 36 bytes of the clip's header are copied into the setting image at 13956. The file
  // name, cut to 55 characters, is stored separately from the upload's own data.
  EXPECT_EQ(bytes_at(g_shmset, 13956, 36), clip(2, 1, 64000, 3, 0).substr(0, 36));
  EXPECT_EQ(get("AudioAlert"), "res=200&audio_alert_file2=" + std::string(55, 'f') +
                                   "&audio_alert_size2=500&audio_alert_time2=3&audio_alert_bitrate2=64000");
  // Channel word 2: the upload is deleted, the old clip stays, 400.
  put_file("/data/audioalert/audio_alert_2.arec.tmp", clip(2, 2, 64000, 3, 10));
  EXPECT_EQ(serve("SET:AudioAlert:method=update&audio_alert_index=2&audio_alert_file=x").page_id, -1);
  EXPECT_FALSE(exists("/data/audioalert/audio_alert_2.arec.tmp"));
  EXPECT_EQ(g_shmset->eventaction.clip[1].audio_alert_size, 500u);
  EXPECT_EQ(get("AudioAlert"), "res=400");
  // Clip 1 was not uploaded, so there is nothing to play and the test is refused; clip 2 still
  // plays, since the failed update above did not disturb it.
  EXPECT_EQ(serve("SET:AudioAlert:method=test&audio_alert_index=1").page_id, -1);
  EXPECT_EQ(get("AudioAlert"), "res=400&audio_alert_index=1");
  EXPECT_EQ(serve("SET:AudioAlert:method=test&audio_alert_index=2").result, 0x00010200);
  EXPECT_EQ(get("AudioAlert"), "res=200&audio_alert_index=2");
  EXPECT_EQ(serve("SET:AudioAlert:method=save&audio_alert_index=4").page_id, -1);
  EXPECT_EQ(serve("SET:AudioAlert:method=play").page_id, -1);
  serve("SET:AudioAlert:method=save&audio_alert_enable=5");
  EXPECT_EQ(g_shmset->eventaction.audio_alert_enable, 1u);
  EXPECT_TRUE(has(get("AudioAlert"), "res=200&audio_alert_enable=1&audio_alert_file1=&audio_alert_size1=0"));
  serve("SET:AudioAlert:method=remove&audio_alert_index=2");
  EXPECT_FALSE(exists("/data/audioalert/audio_alert_2.arec"));
  EXPECT_EQ(bytes_at(g_shmset, 13956, 100), std::string(100, '\0'));
  notices();
}

// ---- PTZ preset and HTTP notification ------------------------------------------------------------

TEST(WebPtzPreset, HomeRangeAndGroup92Bytes) {
  fresh_image();
  // Shows both ends of the range, 0..255, and that preset_out_enable by itself is refused: the
  // home number must be in the SET.
  for (const char* bad : {"preset_out_home=256", "preset_out_enable=1", "preset_out_home=-1"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(serve(std::string("SET:PTZPreset:") + bad).page_id, -1);
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(get("PTZPreset").substr(0, 7), "res=400");
  }
  EXPECT_EQ(serve("SET:PTZPreset:preset_out_home=0&preset_out_enable=3").page_id, 74);
  EXPECT_EQ(serve("SET:PTZPreset:preset_out_home=255").page_id, 74);
  // Enable was sent as 3 in the first SET and left out of the second; it is kept as 1 through
  // both.
  EXPECT_EQ(get("PTZPreset"), "res=200&preset_out_enable=1&preset_out_home=255");
  EXPECT_EQ(notices(), (std::vector<std::pair<uint32_t, uint32_t>>{{600, 0}, {600, 0}}));
}

TEST(WebHttpServer, LengthsPasswordRuleAndUnreachableTest) {
  fresh_image();
  // A server name of 189 characters is the longest accepted; 190 is refused below.
  EXPECT_EQ(
      serve("SET:CVHTTPServer:http_cv_server=" + std::string(189, 's') + "&http_cv_port=8080&http_cv_pass=pw").page_id,
      51);
  EXPECT_EQ(get("CVHTTPServer"), "res=200&http_cv_enable=0&http_cv_server=" + std::string(189, 's') +
                                     "&http_cv_port=8080&http_cv_user=&http_cv_pass=********");
  EXPECT_EQ(serve("SET:CVHTTPServer:http_cv_server=" + std::string(190, 's')).page_id, -1);
  EXPECT_EQ(get("CVHTTPServer").substr(0, 7), "res=400");
  for (const char* bad : {"http_cv_port=0", "http_cv_user=", "http_cv_msg="}) (void)bad;
  EXPECT_EQ(serve("SET:CVHTTPServer:http_cv_port=65536").page_id, -1);
  EXPECT_EQ(serve("SET:CVHTTPServer:http_cv_msg=" + std::string(122, 'm')).page_id, -1);
  serve("SET:CVHTTPServer:http_cv_pass=********&http_cv_enable=1");
  EXPECT_STREQ(g_shmset->httpnotify.http_cv_pass, "pw") << "the mask keeps it";
  EXPECT_EQ(g_shmset->httpnotify.http_cv_port, 8080u) << "a port not given keeps the stored one";
  serve("SET:CVHTTPServer:http_cv_enable=1");
  // The two ways of not sending a new password differ: the mask keeps the stored one, while
  // leaving the key out clears it. A client that saves a single field therefore has to send the
  // mask along.
  EXPECT_STREQ(g_shmset->httpnotify.http_cv_pass, "") << "a save without the password stores an empty one";
  auto n = notices();
  // The three saves that were accepted sent one notice each; the refused ones in between sent
  // none.
  EXPECT_EQ(n.size(), 3u);
  // A test to nobody: nothing stored, no notice, the platform's status as res.
  const std::string before = bytes_at(g_shmset, 16916, 768);
  // The result is 0 whether or not the server answers; how the attempt went is told by the next
  // GET. A port with no listener gives res=3, and a test without parameters gives res=1.
  EXPECT_EQ(serve("SET:CVHTTPServer:method=test&http_cv_server=127.0.0.1&http_cv_port=1&http_cv_web_page=x").result, 0);
  EXPECT_EQ(bytes_at(g_shmset, 16916, 768), before);
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(get("CVHTTPServer").rfind("res=3&", 0), 0u);
  serve("SET:CVHTTPServer:method=test");
  EXPECT_TRUE(has(get("CVHTTPServer"), "res=1&"));
}

}  // namespace
