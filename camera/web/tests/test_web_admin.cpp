// Administration pages: users and login, network and DDNS, RTP/UPnP/QoS,
// time and language, maintenance, IP filter, factory and record.
#include <arpa/inet.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "kandor_admin.h"
#include "web_test_env.h"

namespace {

// Reads a whole file below the test's camera root. A file that cannot be opened gives the empty
// string, so an expectation of "" holds both for a missing file and for an empty one.
std::string root_file(const std::string& camera_path) {
  std::ifstream f(web_env().root + camera_path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
// Replaces a file below the camera root, making its parent directories first. The temporary stream
// closes at the end of its statement, so the text is on disk before chmod runs. The chmod gives
// exactly the mode asked for whatever the umask is, which the web.conf cases (0644 against 0600)
// and the 0755 scripts rely on.
void put_file(const std::string& camera_path, const std::string& text, mode_t mode = 0600) {
  const std::string p = web_env().root + camera_path;
  host_make_parent_dirs(p);
  std::ofstream(p, std::ios::binary) << text;
  chmod(p.c_str(), mode);
}
// Takes every message waiting for the web module off the private queue and returns its id and
// parameter, with 0 for a message that has no payload. Reading empties the queue, so some tests
// call this only to discard earlier notices before the step they count.
std::vector<std::pair<uint32_t, uint32_t>> notices() {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  Msg m;
  while (take(web_env().priv_queue, MODULE_WEB, &m)) out.push_back({m.h.id, m.h.kind ? m.p->param : 0});
  return out;
}
// Runs one request as the frame does: the CGI call, then the step after a change, which puts the
// notice on the private queue. Page ids -1 and 1 skip that step. The static result hands each call
// the previous call's result, and it lives on across the tests of the process.
CgiCall serve(const std::string& text) {
  static int result = 0;
  CgiCall c = cgi_call(text, result);
  result = c.result;
  if (c.page_id != -1 && c.page_id != 1) webCGI_AfterChange(web_env().priv_queue, c.page_id, c.result);
  return c;
}
// Copies raw bytes so that a test can check a field at its fixed offset in the shared image. There
// is no bounds check, so offset and length must lie within the object.
std::string bytes_at(const void* base, size_t offset, size_t n) {
  return std::string(static_cast<const char*>(base) + offset, n);
}
// Gives the address in network byte order, the form the shared network record is compared in. Text
// that inet_aton refuses leaves the zeroed structure and gives 0.
uint32_t addr(const char* text) {
  in_addr a{};
  inet_aton(text, &a);
  return a.s_addr;
}

TEST(WebUsers, EditAddsWithinLevelsAndUserWritesTheSecureFile) {
  // A line of the users file is group, name and password, so admin starts in group 3.
  put_file("/mnt/user/conf.d/users", "3:admin:pw\n");
  EXPECT_EQ(serve("GET:UserEdit").reply, "user_result=0");
  serve("SET:UserEdit:user_section=add&user_id=gst&user_pwd=gpw&user_group=1");
  EXPECT_EQ(serve("GET:UserEdit").reply, "user_result=0");
  EXPECT_EQ(CheckUserPasswd("gst", "gpw"), 0);
  // Each row breaks one rule: group 4, group 0, an id already in use, an id of 16 characters, and
  // a section other than add. The verdict is not in the SET's own answer; the next GET reports it
  // as user_result=-1.
  for (const char* bad :
       {"user_section=add&user_id=g2&user_pwd=x&user_group=4", "user_section=add&user_id=g2&user_pwd=x&user_group=0",
        "user_section=add&user_id=admin&user_pwd=x&user_group=1",
        "user_section=add&user_id=0123456789abcdef&user_pwd=x&user_group=1",
        "user_section=rename&user_id=g2&user_pwd=x&user_group=1"}) {
    SCOPED_TRACE(bad);
    serve(std::string("SET:UserEdit:") + bad);
    EXPECT_EQ(serve("GET:UserEdit").reply, "user_result=-1");
  }
  // Three of the refused rows carried g2, so -1 here shows that none of them left an entry behind.
  EXPECT_EQ(commLib_UserCheck("g2"), -1);
  // The secure file holds the opposite of the key: anonymous=1 writes enable=0, and anonymous=0
  // writes enable=1.
  EXPECT_NE(serve("SET:User:anonymous=1").page_id, -1);
  EXPECT_EQ(root_file("/mnt/user/conf.d/secure"), "enable=0\n");
  serve("SET:User:anonymous=0");
  EXPECT_EQ(root_file("/mnt/user/conf.d/secure"), "enable=1\n");
  // A group without users keeps its key with an empty value, here oper. The count of 2 is admin
  // plus the gst added above.
  EXPECT_EQ(serve("GET:User").reply, "res=200&admin=admin&oper=&guest=gst&anonymous=0&user_count=2");
  // The admin entry cannot be removed. The request gives no page id, and the reason, 301, waits
  // for the next GET.
  EXPECT_EQ(serve("SET:User:user_remove=admin").page_id, -1);
  EXPECT_EQ(serve("GET:User").reply.substr(0, 7), "res=301");
  serve("SET:User:user_remove=gst");
  EXPECT_EQ(commLib_UserCheck("gst"), -1);
  EXPECT_TRUE(notices().empty()) << "no notice after the user pages";
}

// Checks the login verdict for each source of passwords. The rows show the codes: 0 logs in, 1 is
// a right password with a level above the user's group (guest is group 1 and asks for 3), 2 is a
// wrong password, and 3 is an unknown or empty user.
TEST(WebUsers, LoginMatrix) {
  put_file("/mnt/user/conf.d/users", "3:admin:apw\n1:guest:gpw\n1:guest:other\n");
  put_file("/mnt/user/conf.d/language", "German\n");
  struct Case {
    const char* pass_file;  // null: none
    const char* set;
    int result;
  } cases[] = {
      {nullptr, "user=guest&pwd=gpw&level=3", 1},
      {nullptr, "user=admin&pwd=apw&level=1", 0},
      {nullptr, "user=admin&pwd=nope&level=1", 2},
      {nullptr, "user=nobody&pwd=x&level=1", 3},
      {nullptr, "user=&pwd=&level=1", 3},
      {nullptr, "user=guest&pwd=gpw&level=1", 0},  // the first entry judges
      {"pw", "user=admin&pwd=pw&level=3", 0},      // no line end: nothing cut
      {"pw\n", "user=admin&pwd=pw&level=3", 0},
      {"pw\n", "user=admin&pwd=p&level=3", 2},
      {"\n", "user=admin&pwd=&level=3", 2},  // an empty line never logs in
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    // Every row starts without the pass file, or a row marked null would be judged by the file of
    // the row before it.
    unlink((web_env().root + "/usr/www/pass").c_str());
    if (c.pass_file) put_file("/usr/www/pass", c.pass_file);
    serve(std::string("SET:Login:") + c.set);
    // The SET only judges; the first GET delivers the verdict together with the language from its
    // file. The second GET must fall back to 3, the same code an unknown user gets.
    EXPECT_EQ(serve("GET:Login").reply, "result=" + std::to_string(c.result) + "&anonymous=0&liblanguage=German");
    EXPECT_EQ(serve("GET:Login").reply.substr(0, 8), "result=3") << "a judged login is forgotten";
  }
  // The last row left a pass file behind. It goes away here so that the next logins depend on the
  // users file and web.conf alone.
  unlink((web_env().root + "/usr/www/pass").c_str());
  // The superuser password: only from an owner-only settings file.
  put_file("/mnt/user/conf.d/web.conf", "SuperuserPassword=su1\n", 0644);
  serve("SET:Login:user=admin&pwd=su1&level=3");
  // With mode 0644 the setting is ignored and su1 is compared with admin's own password apw, hence
  // 2. The same text with mode 0600 gives 0 below.
  EXPECT_EQ(serve("GET:Login").reply.substr(0, 8), "result=2");
  put_file("/mnt/user/conf.d/web.conf", "SuperuserPassword=su1\n", 0600);
  serve("SET:Login:user=admin&pwd=su1&level=3");
  EXPECT_EQ(serve("GET:Login").reply.substr(0, 8), "result=0");
  // Removed at the end so that su1 does not stay valid for tests that run later on the same camera
  // root.
  unlink((web_env().root + "/mnt/user/conf.d/web.conf").c_str());
}

TEST(WebNetwork, BytesBroadcastAndKeptValues) {
  // Empties the queues first, because the test later counts exactly one notice for each of its two
  // SETs.
  web_env().drain();
  const uint32_t dns_before = g_shmset->network.net_dns;
  // This page takes a request key by key: the good address and mask are stored although net_dns,
  // http_port and net_dhcp in the same request carry unusable values. Other pages in these tests
  // refuse the whole request instead.
  serve("SET:Network:net_ip=10.1.2.3&net_mask=255.0.0.0&net_dns=abc&net_limit=1&http_port=70000&net_dhcp=yes");
  // Compares the eight bytes from net_ip on at their fixed offset in shared memory with the
  // process's own copy. It fails when the layout shifts as well as when only one of the two copies
  // was updated.
  EXPECT_EQ(bytes_at(g_shmset, 5020, 8), bytes_at(&g_currset.network.net_ip, 0, 8));
  EXPECT_EQ(g_shmset->network.net_ip, addr("10.1.2.3"));
  EXPECT_EQ(g_shmset->network.net_mask, addr("255.0.0.0"));
  EXPECT_EQ(g_shmset->network.net_broadcast, addr("10.255.255.255"));
  EXPECT_EQ(g_shmset->network.net_dns, dns_before) << "an address inet_aton refuses keeps the stored one";
  // A limit of 1 is raised to 500, while 501 in the next request is stored as given.
  EXPECT_EQ(g_shmset->network.net_limit, 500u);
  EXPECT_NE(g_shmset->network.http_port, 70000u);
  EXPECT_EQ(g_shmset->network.net_dhcp, 0u);
  // The name has 32 characters and the field 32 bytes, which leaves no room for a terminator. The
  // name must not be stored, yet net_limit in the same request is.
  serve("SET:Network:net_limit=501&dns_dhcp=2&net_name=" + std::string(32, 'n'));
  EXPECT_EQ(g_shmset->network.net_limit, 501u);
  EXPECT_EQ(root_file("/mnt/user/conf.d/DNS_FromDHCP"), "");
  EXPECT_NE(std::string(g_shmset->head.net_name, 32), std::string(32, 'n'));
  auto n = notices();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].first, 531u);
  // The GET takes the ports from the web server record.
  WebServerRecord rec{1, 8080, 8443, 0};
  // The third argument 1 writes the record. The ports 8080 and 8443 differ from the shared image,
  // so the answer shows which source the GET used.
  commLib_WebServerInfo(KANDOR_WEBCONNECT_FILE, 1, &rec);
  const std::string reply = serve("GET:Network").reply;
  EXPECT_NE(reply.find("&http_port=8080&https_port=8443"), std::string::npos) << reply;
  // A find from the end limited to position 0 tests for a prefix: this page's answer starts with
  // net_dhcp and has no res key in front.
  EXPECT_EQ(reply.rfind("net_dhcp=0&net_ip=", 0), 0u) << reply;
}

TEST(WebDdns, IntervalsProvidersAndTheMaskedPassword) {
  // An interval of 7200 is refused while 21600 is accepted below, and the server name must be one
  // the page knows. The refusal shows as 400 in the next GET.
  EXPECT_EQ(serve("SET:Ddns:ddns_interval=7200").page_id, -1);
  EXPECT_EQ(serve("GET:Ddns").reply.substr(0, 7), "res=400");
  EXPECT_EQ(serve("SET:Ddns:ddns_server=dyn.invalid").page_id, -1);
  EXPECT_NE(
      serve("SET:Ddns:net_ddns=1&ddns_server=ddns.example.com&ddns_user=u&ddns_pwd=s3cret&ddns_interval=21600").page_id,
      -1);
  std::string reply = serve("GET:Ddns").reply;
  // The answer carries eight stars in place of the password, and the stored text must not appear
  // anywhere else in it.
  EXPECT_NE(reply.find("&ddns_pwd=********&"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("s3cret"), std::string::npos);
  // A browser that submits the form unchanged sends the stars back. They must not replace the
  // password, and they must not stop the new user name in the same request from being stored.
  serve("SET:Ddns:ddns_pwd=********&ddns_user=v");
  DdnsRecord d;
  commLib_DDNSGetParam(&d);
  EXPECT_STREQ(d.ddns_pwd, "s3cret") << "the mask keeps the stored password";
  EXPECT_STREQ(d.ddns_user, "v");
  struct stat st;
  ASSERT_EQ(stat((web_env().root + KANDOR_DDNS_FILE).c_str(), &st), 0);
  // The file holds the password as written, so its mode must be 0600, readable by the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WebRtp, EdgeCases) {
  web_env().drain();
  struct Case {
    const char* set;
    bool accepted;
  } cases[] = {
      {"rtp_start_port=5001", false},        {"rtp_start_port=1022", false},
      {"rtp_end_port=65532", true},          {"rtp_end_port=65534", false},
      {"rtp_mcast1_ip=224.0001.1.1", true},  {"rtp_mcast1_ip=239.255.255.250", true},
      {"rtp_mcast1_ip=240.0.0.1", false},    {"rtp_mcast1_ip=223.1.1.1", false},
      {"rtp_mcast1_ip=224.1.1", false},      {"rtp_mcast1_ip=224.00001.1.1", false},
      {"rtp_mcast1_ip=224abc.1.1.1", false}, {"rtp_mcast2_ttl=0", false},
      {"rtp_mcast2_ttl=256", false},         {"rtp_mcast2_ttl=1", true},
      {"rtp_mcast2_ttl=255", true},          {"rtp_start_port=60000&rtp_end_port=50000", false},
  };
  // The rows run without a reset, so an accepted value is the starting state of the next row.
  // Ports are bounded by the refused 1022 and 65534, and a start above the end is refused.
  // Multicast needs four parts with a first part of 224 to 239; a part of four digits such as 0001
  // passes and one of five does not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    // These 136 bytes are compared whole, so a refused request that wrote any part of the section
    // would show.
    const std::string before = bytes_at(g_shmset, 5364, 136);
    const CgiCall call = serve(std::string("SET:RTP:") + c.set);
    EXPECT_EQ(call.page_id != -1, c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(bytes_at(g_shmset, 5364, 136), before);
      EXPECT_EQ(serve("GET:RTP").reply.substr(0, 7), "res=400");
    }
  }
  // This address came from the last accepted row for the key; the five refused addresses after it
  // must not have touched it.
  EXPECT_STREQ(g_shmset->rtp.rtp_mcast_ip[0], "239.255.255.250");
  notices();
  // Repeating every value: 0 and still notice 533.
  const CgiCall again = serve("SET:RTP:rtp_mcast2_ttl=255");
  // The value 255 is already stored from the table, so the result has no change bits. The page id
  // is still valid and the notice goes out, unlike the QOS page, which refuses an unchanged value.
  EXPECT_EQ(again.result, 0);
  auto n = notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].first, 533u);
}

TEST(WebQos, RangeChangesAndLocks) {
  web_env().drain();
  // The codec status file gates the page: with "0" even a good value is refused and the GET
  // answers 503, and with "1" the page opens.
  put_file("/var/run/codec_status", "0");
  EXPECT_EQ(serve("SET:QOS:dscp_stream=46").page_id, -1);
  EXPECT_EQ(serve("GET:QOS").reply.substr(0, 7), "res=503");
  put_file("/var/run/codec_status", "1");
  EXPECT_EQ(serve("SET:QOS:dscp_stream=64").page_id, -1);
  // 63 is the highest value taken, as 64 was refused just before.
  EXPECT_EQ(serve("SET:QOS:dscp_event=63&dscp_stream=46").page_id, 68);
  EXPECT_EQ(serve("GET:QOS").reply, "res=200&dscp_stream=46&dscp_event=63");
  // An unchanged value gives page id -1 like a refusal, but the next GET still says 200, so a
  // caller cannot read -1 alone as an error.
  EXPECT_EQ(serve("SET:QOS:dscp_stream=46").page_id, -1) << "unchanged";
  EXPECT_EQ(serve("GET:QOS").reply.substr(0, 7), "res=200");
  // A running e-focus locks RTP and QOS, not UPNP.
  g_shmset->liveview.tv_efocus = 1;
  EXPECT_EQ(serve("SET:QOS:dscp_stream=10").page_id, -1);
  EXPECT_EQ(serve("GET:QOS").reply.substr(0, 7), "res=503");
  EXPECT_EQ(serve("SET:RTP:rtp_mcast2_ttl=5").page_id, -1);
  EXPECT_EQ(serve("GET:RTP").reply.substr(0, 7), "res=503");
  EXPECT_EQ(serve("SET:UPNP:friendly_name=Porch").page_id, 67);
  EXPECT_EQ(serve("SET:UPNP:friendly_name=" + std::string(32, 'f')).page_id, -1);
  // The flag lives in shared memory and would keep RTP and QOS locked for the tests that follow.
  g_shmset->liveview.tv_efocus = 0;
  auto n = notices();
  // Two notices for all the requests above: 535 from the one accepted QOS change and 534 from
  // UPNP. The refused, locked and unchanged requests sent none.
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].first, 535u);
  EXPECT_EQ(n[1].first, 534u);
}

TEST(WebTime, RecordClockAndLanguage) {
  // Mode 0 sets the clock by hand and so needs a date and a time; without them the request is
  // refused.
  EXPECT_EQ(serve("SET:Time:tsyncmode=0").page_id, -1);
  EXPECT_EQ(serve("GET:Time").reply.substr(0, 7), "res=400");
  for (const char* bad : {"dst_stm=24:00", "dst_stm=7", "dst_stm=07:60", "tzone=75", "ntp_interval=90",
                          "dst_smonth=3&dst_emonth=3", "dt=2025-02-30&tm=10:00:00", "dt=2025-01-01&tm=10:00"}) {
    SCOPED_TRACE(bad);
    // A valid date and time come first, so only the appended part can cause the refusal. Among the
    // rows are a minute of 60, equal start and end months for summer time, a 30th of February, and
    // a time without seconds.
    EXPECT_EQ(serve(std::string("SET:Time:tsyncmode=0&dt=2025-01-01&tm=10:00:00&") + bad).page_id, -1);
  }
  EXPECT_EQ(serve("SET:Time:tsyncmode=2&ntp_server=" + std::string(128, 'n')).page_id, -1);
  // 2024 is a leap year, so 29 February must pass where 30 February 2025 did not. The zone 74 is
  // accepted and 75 was refused above.
  const int before = serve("SET:Time:tsyncmode=0&dt=2024-02-29&tm=23:59:58&dst_stm=07:05&tzone=74").page_id;
  EXPECT_EQ(before, 63);
  TimeRecord t;
  get_time_handler(&t);
  // The text 07:05 is split at the colon into hour 7 and minute 5, each stored in its own field.
  EXPECT_EQ(t.dst_shour, 7);
  EXPECT_EQ(t.dst_sminute, 5);
  EXPECT_EQ(t.tzone, 74u);
  EXPECT_NE(root_file("/var/log/commands.log").find("/bin/date -s '2024-02-29 23:59:58'"), std::string::npos);
  // Language: unchanged -> nothing; Italien -> notice 536.
  web_env().drain();
  // Without the file the language counts as English, so setting English is no change and writes
  // nothing.
  unlink((web_env().root + "/mnt/user/conf.d/language").c_str());
  EXPECT_EQ(serve("SET:LibLanguage:language=English").page_id, -1);
  // Names must match the known spelling: Italian is refused, Italien is taken.
  EXPECT_EQ(serve("SET:LibLanguage:language=Italian").page_id, -1);
  EXPECT_EQ(serve("GET:LibLanguage").reply, "res=400&language=English");
  EXPECT_EQ(serve("SET:LibLanguage:language=Italien").page_id, 72);
  EXPECT_EQ(root_file("/mnt/user/conf.d/language"), "Italien\n");
  auto n = notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].first, 536u);
}

TEST(WebMaintain, OrdersAndUpdate) {
  web_env().drain();
  // The result code of the order travels on as the parameter of notice 538, which is checked
  // below. With restart=0 and default=1 it is 0x8000005.
  EXPECT_EQ(serve("MAINTENANCE:Maintain:restart=0&default=1").result, 0x8000005);
  EXPECT_EQ(serve("MAINTENANCE:Maintain:ftype=1").result, 0);
  EXPECT_EQ(serve("MAINTENANCE:UPDATE:x=1").result, 0);
  auto n = notices();
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[0], (std::pair<uint32_t, uint32_t>{538, 0x8000005}));
  EXPECT_EQ(n[1], (std::pair<uint32_t, uint32_t>{538, 0}));
  EXPECT_EQ(n[2].first, 540u);
  EXPECT_EQ(serve("GET:Maintain").reply, "&buyer=");
}

// Https with stand-ins under the camera root: the restart scripts record
// their calls, the tunnel and the checker exit as their control files say.
TEST(WebHttps, ModeMethodReviewAndTunnelFallback) {
  const std::string calls = "/var/log/https.calls";
  put_file("/etc/init.d/lighttpd.sh", "#!/bin/sh\necho \"lighttpd $*\" >>\"$CAMERA_ROOT" + calls + "\"\n", 0755);
  // The exit code is read from a control file at each run, so a test makes the tunnel fail by
  // writing "1" there instead of replacing the script.
  put_file("/etc/init.d/stunnel.sh",
           "#!/bin/sh\necho \"stunnel $*\" >>\"$CAMERA_ROOT" + calls +
               "\"\nexit $(cat \"$CAMERA_ROOT/var/run/stunnel.exit\")\n",
           0755);
  put_file("/usr/bin/ssl-review", "#!/bin/sh\nexit $(cat \"$CAMERA_ROOT/var/run/review.exit\")\n", 0755);
  put_file("/var/run/stunnel.exit", "0\n");
  put_file("/var/run/review.exit", "0\n");
  // The certificates are plain marker words. FACTORY, OLD and later NEW tell which file ended up
  // as server.pem.
  put_file("/etc/conf.d.def/server.pem", "FACTORY\n");
  put_file("/mnt/user/conf.d/server.pem", "OLD\n");
  WebServerRecord rec{1, 80, 443, 0};
  commLib_WebServerInfo(KANDOR_WEBCONNECT_FILE, 1, &rec);
  notices();
  // Reads the mode back from the stored record rather than from the shared image; the second
  // argument 0 means read.
  auto stored_mode = [] {
    WebServerRecord r{};
    commLib_WebServerInfo(KANDOR_WEBCONNECT_FILE, 0, &r);
    return r.https_mode;
  };
  // Refusals and the requests that change nothing: the GET's res, no program run.
  struct Case {
    const char* set;
    const char* res;
  } refused[] = {
      {"https_mode=3", "res=400"},       {"https_mode=1&method=update", "res=501"}, {"bogus=1", "res=400"},
      {"crtuploadfile=../x", "res=400"}, {"crtuploadfile=..", "res=400"},           {"method=install", "res=400"},
      {"https_mode=0", "res=200"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.set);
    serve(std::string("SET:Https:") + c.set);
    EXPECT_EQ(serve("GET:Https").reply.substr(0, 7), c.res);
    EXPECT_EQ(stored_mode(), 0u);
    EXPECT_EQ(root_file(calls), "");
    EXPECT_EQ(root_file("/mnt/user/conf.d/server.pem"), "OLD\n");
  }
  EXPECT_TRUE(notices().empty()) << "the same mode answers 0x2000004, which sends no notice";
  serve("SET:Https:https_mode=2");
  // The new mode must reach both the stored record and the process's copy, and the web server
  // restarts before the tunnel.
  EXPECT_EQ(stored_mode(), 2u);
  EXPECT_EQ(g_currset.network.https_mode, 2u);
  EXPECT_EQ(root_file(calls), "lighttpd restart\nstunnel restart\n");
  // The checker's answer decides: 0, 9 and 18 install the upload, others put the old one back.
  struct Review {
    const char* status;
    const char* res;
    const char* pem;
  } reviews[] = {{"18", "res=200", "NEW\n"},
                 {"9", "res=200", "NEW\n"},
                 {"0", "res=200", "NEW\n"},
                 {"1", "res=400", "OLD\n"},
                 {"255", "res=400", "OLD\n"}};
  for (const Review& r : reviews) {
    SCOPED_TRACE(r.status);
    put_file("/var/run/review.exit", std::string(r.status) + "\n");
    // Both files are written anew for every row, because an earlier row may have installed or
    // consumed them. The upload named c is looked for as c_tmp.
    put_file("/mnt/user/conf.d/server.pem", "OLD\n");
    put_file("/mnt/user/conf.d/c_tmp", "NEW\n");
    serve("SET:Https:crtuploadfile=c&method=update");
    const std::string reply = serve("GET:Https").reply;
    EXPECT_EQ(reply.substr(0, 7), r.res) << reply;
    // The checker's exit code is passed on as crtres whether the certificate was taken or not, and
    // the temporary copy must be gone in both cases.
    EXPECT_NE(reply.find(std::string("&crtres=") + r.status + "&"), std::string::npos) << reply;
    EXPECT_EQ(root_file("/mnt/user/conf.d/server.pem"), r.pem);
    EXPECT_EQ(access((web_env().root + "/mnt/user/conf.d/tmp_server.pem").c_str(), F_OK), -1);
  }
  // No upload of that name: the old one stays.
  serve("SET:Https:crtuploadfile=missing&method=update");
  EXPECT_EQ(serve("GET:Https").reply.substr(0, 7), "res=400");
  EXPECT_EQ(root_file("/mnt/user/conf.d/server.pem"), "OLD\n");
  // "crtres=update" marks the last named file installed, reviewed or not.
  put_file(calls, "");
  serve("SET:Https:crtuploadfile=c");
  // The queue was last emptied before the switch to mode 2, so the single notice also shows that
  // the mode change and the reviews sent none.
  EXPECT_EQ(notices().size(), 1u) << "only the file name came: notice 531";
  serve("SET:Https:crtres=update");
  std::string reply = serve("GET:Https").reply;
  EXPECT_NE(reply.find("&crtuser_en=1&crtuploadfile=c&crtuploadtm=20"), std::string::npos) << reply;
  // A tunnel that fails even with the factory certificate: 501, information reset.
  put_file("/var/run/stunnel.exit", "1\n");
  put_file(calls, "");
  serve("SET:Https:crtres=update");
  reply = serve("GET:Https").reply;
  EXPECT_EQ(reply.substr(0, 7), "res=501") << reply;
  EXPECT_NE(reply.find("&crtuser_en=0&crtuploadfile=No installed certificate&crtuploadtm=No loading time&"),
            std::string::npos)
      << reply;
  EXPECT_EQ(root_file("/mnt/user/conf.d/server.pem"), "FACTORY\n");
  // The second tunnel start is the retry after the factory certificate was copied into place. It
  // fails too, because the control file still says 1.
  EXPECT_EQ(root_file(calls), "lighttpd restart\nstunnel restart\nstunnel restart\n");
  // Removal copies the factory certificate back.
  put_file("/var/run/stunnel.exit", "0\n");
  // A marker other than FACTORY is needed here, since the failed tunnel above already left the
  // factory certificate in place.
  put_file("/mnt/user/conf.d/server.pem", "NEW\n");
  serve("SET:Https:method=remove");
  reply = serve("GET:Https").reply;
  EXPECT_EQ(reply.substr(0, 7), "res=200");
  EXPECT_NE(reply.find("&crtres=0&"), std::string::npos) << reply;
  EXPECT_EQ(root_file("/mnt/user/conf.d/server.pem"), "FACTORY\n");
  struct stat st {};
  ASSERT_EQ(stat((web_env().root + "/mnt/user/conf.d/server.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WebFilter, FileRulesAndRefusals) {
  // The default file is written only when none exists, so one left by an earlier run must go
  // first.
  unlink((web_env().root + "/mnt/user/conf.d/ipfilter").c_str());
  const std::string def =
      "# \n# IP filtering configuration file \n# \n\nenable=0\n"
      "rule1;on=0;policy=1;start=0.0.0.0;end=0.0.0.0\nrule2;on=0;policy=1;start=0.0.0.0;end=0.0.0.0\n"
      "rule3;on=0;policy=1;start=0.0.0.0;end=0.0.0.0\nrule4;on=0;policy=1;start=0.0.0.0;end=0.0.0.0\n"
      "rule5;on=0;policy=1;start=0.0.0.0;end=0.0.0.0\n";
  EXPECT_EQ(serve("GET:Filter").reply.substr(0, 26), "res=200&ipfilter_enable=0&");
  EXPECT_EQ(root_file("/mnt/user/conf.d/ipfilter"), def) << "made on the first GET";
  // 257 is accepted and answered as 1, and an empty end address does not refuse the request.
  EXPECT_NE(serve("SET:Filter:ipfilter1_enable=257&ipfilter2_startip=10.0.0.1&ipfilter2_endip=").page_id, -1);
  std::string reply = serve("GET:Filter").reply;
  EXPECT_NE(reply.find("&ipfilter1_enable=1&"), std::string::npos) << reply;
  EXPECT_NE(reply.find("&ipfilter2_startip=10.0.0.1&"), std::string::npos);
  const std::string now = root_file("/mnt/user/conf.d/ipfilter");
  // Rules are stored as lines with fields split by semicolons, so a value with a semicolon would
  // add a field and one with a line end would start a new rule. Both are refused, as are
  // out-of-range numbers and host names, and the file must stay byte for byte the same.
  for (const char* bad : {"ipfilter1_startip=10.0.0.1;on=1", "ipfilter1_policy=2", "ipfilter_enable=3",
                          "ipfilter3_endip=host.example", "ipfilter3_endip=1.2.3.4\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(serve(std::string("SET:Filter:") + bad).page_id, -1);
    EXPECT_EQ(root_file("/mnt/user/conf.d/ipfilter"), now);
    EXPECT_EQ(serve("GET:Filter").reply.substr(0, 7), "res=400");
  }
  // A rule line without an end field reads "0.0.0.0".
  put_file("/mnt/user/conf.d/ipfilter", "enable=1\nrule2;on=1;policy=0;start=10.0.0.1;end=10.0.0.9\nrule3;on=1\n");
  reply = serve("GET:Filter").reply;
  // Rule 1 has no line at all in this file and must read as switched off.
  EXPECT_NE(reply.find("ipfilter_enable=1&ipfilter1_enable=0&ipfilter2_enable=1&ipfilter3_enable=1"), std::string::npos)
      << reply;
  EXPECT_NE(reply.find("&ipfilter2_startip=10.0.0.1&"), std::string::npos);
  EXPECT_NE(reply.find("&ipfilter2_endip=10.0.0.9&ipfilter3_endip=0.0.0.0"), std::string::npos) << reply;
}

TEST(WebFactory, SelectionSaveAndTheList) {
  unlink((web_env().root + KANDOR_FACTORY_LOG).c_str());
  EXPECT_EQ(serve("GET:Factory").reply.rfind("model=QDX-1080&type=BOX&resolution=2&buyer=&", 0), 0u);
  EXPECT_EQ(serve("SET:Factory:type=BOX&resolution=2&buyer=BYR00&model=QDX-1080P&save=1").result, 0x800000);
  // The log gives the exact order of the calls. SetProperty gets 1 with save and 0 without; the
  // import is made for QDX-1080, while the other calls take the chosen QDX-1080P.
  EXPECT_EQ(root_file(KANDOR_FACTORY_LOG),
            "SetProperty 1 QDX-1080P\ncommLib_MdlImport QDX-1080\nSetLogoImage BYR00\nSetActiveX BYR00\n"
            "SetModelImagePHP QDX-1080P\nSetModelAEnAWBPHP QDX-1080P\nSetModelDayNightPHP QDX-1080P\n"
            "SetModelBLCnWDRPHP QDX-1080P\nSetModelSpecialPHP QDX-1080P\nSetModelPrivacyMaskPHP QDX-1080P\n"
            "SetModelDomeConfigPHP QDX-1080P\n");
  unlink((web_env().root + KANDOR_FACTORY_LOG).c_str());
  serve("SET:Factory:type=BOX&resolution=2&buyer=BYR00&model=QDX-1080");
  EXPECT_EQ(root_file(KANDOR_FACTORY_LOG), "SetProperty 0 QDX-1080\n") << "no import without save";
  // An unknown model: the first offered name, shown once; the withdrawn row never listed.
  EXPECT_EQ(serve("SET:Factory:type=BOX&resolution=2&buyer=BYR00&model=NONE").result, 0);
  std::string reply = serve("GET:Factory").reply;
  EXPECT_EQ(reply.rfind("model=QDX-1080&type=BOX&resolution=2&buyer=BYR00", 0), 0u) << reply;
  EXPECT_NE(reply.find("&model_info[]=QDX-1080,QDX-1080P"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("QDX-1080X"), std::string::npos);
  EXPECT_NE(reply.find("&model_info[]=BOX,VANDAL,ZOOM,PTZ,AIO&model_info[]=1,1.3,2&"), std::string::npos);
  EXPECT_NE(serve("GET:Factory").reply.find("&tvmode=NTSC"), std::string::npos);
}

TEST(WebRecord, SettingsTargetsAndMarks) {
  web_env().drain();
  // A reference into shared memory, so each check below sees what the last request stored.
  RecordSetting& s = g_shmset->record;
  EXPECT_EQ(serve("SET:RECORD:record_enable=1&record_pre_time=5&record_post_time=100").reply, "res=200");
  // Times above the limit are cut, not refused: 5 becomes 2 and 100 becomes 60.
  EXPECT_EQ(s.record_pre_time, 2u);
  EXPECT_EQ(s.record_post_time, 60u);
  EXPECT_EQ(s.record_enable, 1);
  serve("SET:RECORD:record_pre_time=1");
  EXPECT_EQ(s.record_enable, 0) << "no record_enable switches recording off";
  const std::string before = bytes_at(&s, 0, sizeof(s));
  // Refused here are commas in the user name or password, a semicolon in the address, a path that
  // climbs with "..", device type 3 and a password of 16 characters. The whole section is
  // compared, so a key accepted earlier in the same request must not be stored either.
  for (const char* bad :
       {"record_device_type=1&record_id=u&record_passwd=a,b", "record_device_type=1&record_id=u,x",
        "record_address=1.2.3.4;x", "record_path=../etc", "record_device_type=3", "record_passwd=0123456789abcdef"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(serve(std::string("SET:RECORD:") + bad).reply, "res=400");
    EXPECT_EQ(bytes_at(&s, 0, sizeof(s)), before);
  }
  EXPECT_EQ(
      serve("SET:RECORD:record_device_type=1&record_address=10.0.0.5&record_path=share&record_id=u&record_passwd=pw")
          .reply,
      "res=200");
  std::string reply = serve("GET:RECORD").reply;
  EXPECT_NE(reply.find("&record_passwd=********&"), std::string::npos) << reply;
  serve("SET:RECORD:record_device_type=1&record_passwd=********");
  EXPECT_STREQ(s.record_passwd, "pw");
  // Removal and format mark the states.
  notices();
  EXPECT_EQ(serve("SET:RECORD:record_device_remove=1").reply, "res=200");
  // The word is compared low byte first. The length 4 is given because the text holds zero bytes
  // and would otherwise end after the 7.
  EXPECT_EQ(bytes_at(g_shmset, 16256, 4), std::string("\7\0\0\0", 4));
  EXPECT_EQ(serve("SET:FORMAT:format=1").reply, "res=200&format=1");
  EXPECT_EQ(s.storage_state, 5u);
  EXPECT_EQ(serve("SET:FORMAT:format=0").reply, "res=500&format=0");
  auto n = notices();
  // Removal sends 603 and each format request 601, including the one with format=0 that answered
  // 500.
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[0].first, 603u);
  EXPECT_EQ(n[1].first, 601u);
  EXPECT_EQ(n[2].first, 601u);
  EXPECT_EQ(serve("GET:PLAYBACK").reply,
            "res=200&date_format=1&http_port=" + std::to_string(s.record_size * 0 + g_shmset->network.http_port) +
                "&model_type=VEXA_A&video_channel=1&audio_channel=0");
}

}  // namespace
