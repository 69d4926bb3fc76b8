// wsdevd end to end: the real daemon, system manager, readiness collector and
// front end, with curl, xmllint, openssl digests and the npm onvif client.
#include "wsdevd_harness.h"

// The xpath and wellformed checks look at the reply to the soap call just before them, so a new
// request must not be slipped in between a call and its checks.
TEST(WsdevdE2E, DateAndTimeOpenDeviceInformationRefusedWithoutToken) {
  if (!have_peer("curl") || !have_peer("xmllint")) PEER_MISSING("curl and xmllint are needed");
  Camera cam;
  // envelope gets no security header here, so a 200 shows that the clock can be read without a
  // token. A client needs that time to build a Created value the daemon will accept.
  EXPECT_EQ(cam.soap(envelope("<tds:GetSystemDateAndTime/>")), 200);
  EXPECT_TRUE(cam.wellformed());
  // local-name() makes the path independent of the prefixes the daemon picks. The year is compared
  // in UTC, and tm_year counts from 1900: 124 becomes "2024".
  EXPECT_EQ(cam.xpath("string(//*[local-name()=\"UTCDateTime\"]/*[local-name()=\"Date\"]/*[local-name()=\"Year\"])"),
            std::to_string(1900 + [] {
              time_t t = time(nullptr);
              tm b{};
              gmtime_r(&t, &b);
              return b.tm_year;
            }()));

  // The same bare envelope with an operation that needs a login. The refusal is a SOAP fault on
  // status 400, checked piece by piece below.
  EXPECT_EQ(cam.soap(envelope("<tds:GetDeviceInformation/>")), 400);
  EXPECT_TRUE(cam.wellformed());
  EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Code\"]/*[local-name()=\"Value\"]")), "SOAP-ENV:Sender");
  EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Code\"]/*[local-name()=\"Subcode\"]/*[local-name()=\"Value\"]")),
            "ter:NotAuthorized");
  // The second subcode is nested inside the first, and both levels carry the same value for a
  // refused login.
  EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Code\"]/*[local-name()=\"Subcode\"]/*[local-name()=\"Subcode\"]/"
                                 "*[local-name()=\"Value\"]")),
            "ter:NotAuthorized");
  EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Reason\"]/*[local-name()=\"Text\"]")), "NotAuthorized");
  EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Detail\"]")), "name or password is not valid.");

  std::string body;
  // The reply is also copied into body so that a failed status check prints the fault the daemon
  // sent.
  EXPECT_EQ(cam.soap(envelope("<tds:GetDeviceInformation/>", security({"admin", "adminpw"})), &body), 200) << body;
  EXPECT_EQ(cam.xpath("string(//*[local-name()=\"Manufacturer\"])"), "Pardo");
  EXPECT_EQ(cam.xpath("string(//*[local-name()=\"Model\"])"), "QDX-1080");
  EXPECT_EQ(cam.xpath("string(//*[local-name()=\"HardwareId\"])"), "1.0");
  EXPECT_EQ(cam.xpath("string(//*[local-name()=\"SerialNumber\"])"), "001122334455");
}

// The rows share one daemon and run in table order. The replay rows depend on the accepted row
// before them, because that one puts the nonce and Created pair into the daemon's cache.
TEST(WsdevdE2E, TokenTable) {
  if (!have_peer("curl") || !have_peer("xmllint")) PEER_MISSING("curl and xmllint are needed");
  Camera cam;
  const std::string op = "<tds:GetDeviceInformation/>";
  // A replay sends the very same header again: building it twice would give a
  // new Created (and a new pair) whenever the clock ticks between the two.
  Token fixed{"admin", "adminpw"};
  // Sixteen bytes are five groups of three and one byte over, the final "f". That leftover byte
  // gives the Base64 text its "Zg==" ending, which the respelling below needs; another nonce
  // length or last letter would break it.
  fixed.nonce = "0123456789abcdef";
  const std::string replayed = security(fixed);
  // The same nonce bytes in another Base64 spelling ("Zg==" and "Zh==" both
  // decode to "f": the last character's low bits are not data).
  std::string respelled = replayed;
  // The closing tag is part of the search text, so the hit is the end of the nonce and not a
  // chance "Zg==" in the digest.
  const size_t zg = respelled.find("Zg==</wsse:Nonce>");
  // Without this stop a missing ending would make the index below wrap around to the first
  // character of the header.
  ASSERT_NE(zg, std::string::npos);
  // "g" is 32 (100000) and "h" is 33 (100001) in Base64. Only the top two bits, "10", belong to
  // the byte 0x66, so the decoded nonce stays the same while the text differs.
  respelled[zg + 1] = 'h';
  // The third Token field shifts Created by seconds: -240 is four minutes old and still accepted,
  // -600 is ten minutes old and refused. The fifth selects PasswordText and the sixth spoils the
  // nonce. Headers are built when the table is initialised, so each one ages while the rows before
  // it run.
  const struct {
    const char* what;
    std::string header;
    int status;
  } cases[] = {
      {"right digest", security({"admin", "adminpw"}), 200},
      {"wrong password", security({"admin", "nope"}), 400},
      {"unknown user", security({"ghost", "adminpw"}), 400},
      {"empty stored password", security({"nopw", ""}), 400},
      {"first use of a nonce", replayed, 200},
      {"replay of (nonce, Created)", replayed, 400},
      {"replay, the nonce spelled otherwise", respelled, 400},
      {"Created 10 min ahead", security({"admin", "adminpw", 600}), 400},
      {"Created 10 min old", security({"admin", "adminpw", -600}), 400},
      {"Created 1 h old", security({"admin", "adminpw", -3600}), 400},
      {"Created 4 min old", security({"admin", "adminpw", -240}), 200},
      {"nonce not Base64", security({"admin", "adminpw", 0, "", false, true}), 400},
      {"PasswordText, right", security({"guest", "guestpw", 0, "", true}), 200},
      {"PasswordText, wrong", security({"guest", "x", 0, "", true}), 400},
  };
  // Do not reorder or run in parallel: "first use of a nonce" has to be answered before the two
  // replay rows are sent.
  for (const auto& c : cases) {
    std::string body;
    EXPECT_EQ(cam.soap(envelope(op, c.header), &body), c.status) << c.what << "\n" << body;
  }
  // The cache holds the pair for its whole window, not for the second it came in.
  sleep(2);
  // The header is only seconds old, far inside the age that the four-minute row showed to be
  // acceptable. The refusal therefore comes from the remembered pair and not from an outdated
  // Created.
  EXPECT_EQ(cam.soap(envelope(op, replayed)), 400) << "replay two seconds later";
  // The rows using this password send it as a digest; PasswordText is used for the guest alone.
  // Finding the clear text in the daemon's output would mean it printed a stored password.
  EXPECT_EQ(slurp(cam.root + "/wsdevd.out").find("adminpw"), std::string::npos) << "a secret was logged";
}

// Runs five operations at three user levels, fifteen requests in all, and then looks for the side
// effects of the permitted ones in the logs, the user store, the shared memory and the recorded
// changes.
TEST(WsdevdE2E, AccessTable) {
  if (!have_peer("curl") || !have_peer("xmllint")) PEER_MISSING("curl and xmllint are needed");
  Camera cam;
  // Ordered by level, since the loop picks the user with users[level - 1]: level 1 is the guest, 3
  // the admin.
  const Token users[] = {{"guest", "guestpw"}, {"oper", "operpw"}, {"admin", "adminpw"}};
  // CreateUsers needs level 3, so it succeeds once in the loop and new1 is not added a second
  // time. The relay operation needs level 2 and succeeds twice, for oper and for admin.
  const struct {
    const char* body;
    int need;  // 1 guest, 2 operator, 3 admin
  } ops[] = {{"<tds:GetNetworkInterfaces/>", 1},
             {"<tds:SetHostname><tds:Name>cam7</tds:Name></tds:SetHostname>", 3},
             {"<tds:CreateUsers><tds:User><tt:Username>new1</tt:Username><tt:Password>pw1</tt:Password>"
              "<tt:UserLevel>User</tt:UserLevel></tds:User></tds:CreateUsers>",
              3},
             {"<tds:SetRelayOutputState><tds:RelayOutputToken>RELAY_1</tds:RelayOutputToken>"
              "<tds:LogicalState>active</tds:LogicalState></tds:SetRelayOutputState>",
              2},
             {"<tds:SystemReboot/>", 3}};
  for (const auto& op : ops)
    for (int level = 1; level <= 3; ++level) {
      std::string body;
      const int status = cam.soap(envelope(op.body, security(users[level - 1])), &body);
      // With need 2, level 1 expects 400 and levels 2 and 3 expect 200. The password is right in
      // each request, so a refusal here is about the level.
      EXPECT_EQ(status, level >= op.need ? 200 : 400) << op.body << " as level " << level << "\n" << body;
      if (level < op.need) {
        // Too low a level gives the same reason text as a missing token.
        EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Reason\"]/*[local-name()=\"Text\"]")), "NotAuthorized");
      }
    }
  // What the admin did reached the stand-in: the host name (612, answered with 633), the relay (620 -> 293),
  // the new user in the store (owner-only), the reboot in the command log.
  EXPECT_TRUE(cam.logged("wsdevd 612 recorded"));
  EXPECT_TRUE(cam.logged("wsdevd 620 -> 293"));
  EXPECT_NE(slurp(cam.root + "/mnt/user/conf.d/users").find("new1"), std::string::npos);
  struct stat st {};
  // Stops the test if the file is missing, because the mode check below would read a zeroed
  // struct.
  ASSERT_EQ(stat((cam.root + "/mnt/user/conf.d/users").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(slurp(cam.root + "/var/log/commands.log").find("reboot"), std::string::npos);
  // The name must have arrived in the shared settings too, not just in a message.
  EXPECT_EQ(std::string(cam.shm->network.net_hostname), "cam7");
  // Keeps the loop from passing silently when no host name change was recorded.
  bool saw = false;
  for (const Change& c : cam.changes())
    if (c.h.id == WSDEVD_CHG_NET_HOSTNAME) {
      saw = true;
      EXPECT_EQ(c.h.source, MODULE_WSDEVD);
      EXPECT_EQ(c.h.kind, 2u);
      // The payload has to be a whole NetworkSetting before the next line reads at an offset
      // inside it; a shorter one ends the test here.
      ASSERT_EQ(c.data.size(), sizeof(NetworkSetting));
      // The string is built from a char pointer, so it ends at the first zero byte of the field.
      EXPECT_EQ(std::string(c.data.data() + offsetof(NetworkSetting, net_hostname)), "cam7");
    }
  EXPECT_TRUE(saw);
}

// Each request carries a valid admin token, so a refusal comes from the arguments or the operation
// itself and not from access control.
TEST(WsdevdE2E, FaultsAndBoundsOfTheDeviceService) {
  if (!have_peer("curl") || !have_peer("xmllint")) PEER_MISSING("curl and xmllint are needed");
  Camera cam;
  const Token admin{"admin", "adminpw"};
  // The rows sit close to the limits: hour 25 is refused and hour 24 accepted, an octet of 300 and
  // a last octet of 255 are refused as gateway, and the overlong user name and password have 20
  // characters each. An operation that is not supported answers 500, unlike the 400 of a bad
  // argument.
  const struct {
    const char* body;
    int status;
    const char* subcode;  // second-level subcode, or "" for none
  } cases[] = {
      {"<tds:SetHostname><tds:Name>bad_name</tds:Name></tds:SetHostname>", 400, "ter:InvalidHostname"},
      {"<tds:SetNetworkDefaultGateway><tds:IPv4Address>10.0.0.255</tds:IPv4Address></tds:SetNetworkDefaultGateway>",
       400, "ter:InvalidGatewayAddress"},
      {"<tds:SetNetworkDefaultGateway><tds:IPv4Address>10.0.300.1</tds:IPv4Address></tds:SetNetworkDefaultGateway>",
       400, "ter:InvalidGatewayAddress"},
      {"<tds:CreateUsers><tds:User><tt:Username>a_very_long_username</tt:Username><tt:Password>x</tt:Password>"
       "<tt:UserLevel>User</tt:UserLevel></tds:User></tds:CreateUsers>",
       400, "ter:UsernameTooLong"},
      {"<tds:CreateUsers><tds:User><tt:Username>u2</tt:Username><tt:Password>a_very_long_password</tt:Password>"
       "<tt:UserLevel>User</tt:UserLevel></tds:User></tds:CreateUsers>",
       400, "ter:PasswordTooLong"},
      {"<tds:DeleteUsers><tds:Username>admin</tds:Username></tds:DeleteUsers>", 400, "ter:FixedUser"},
      {"<tds:DeleteUsers><tds:Username>ghost</tds:Username></tds:DeleteUsers>", 400, "ter:UsernameMissing"},
      {"<tds:SetSystemDateAndTime><tds:DateTimeType>Manual</tds:DateTimeType><tds:DaylightSavings>false"
       "</tds:DaylightSavings><tds:UTCDateTime><tt:Time><tt:Hour>25</tt:Hour><tt:Minute>0</tt:Minute><tt:Second>0"
       "</tt:Second></tt:Time><tt:Date><tt:Year>2024</tt:Year><tt:Month>1</tt:Month><tt:Day>1</tt:Day></tt:Date>"
       "</tds:UTCDateTime></tds:SetSystemDateAndTime>",
       400, "ter:InvalidDateTime"},
      {"<tds:SetSystemDateAndTime><tds:DateTimeType>Manual</tds:DateTimeType><tds:DaylightSavings>false"
       "</tds:DaylightSavings><tds:UTCDateTime><tt:Time><tt:Hour>24</tt:Hour><tt:Minute>0</tt:Minute><tt:Second>0"
       "</tt:Second></tt:Time><tt:Date><tt:Year>2024</tt:Year><tt:Month>1</tt:Month><tt:Day>1</tt:Day></tt:Date>"
       "</tds:UTCDateTime></tds:SetSystemDateAndTime>",
       200, ""},
      {"<tds:SetRelayOutputSettings><tds:RelayOutputToken>RELAY_1</tds:RelayOutputToken><tds:Properties><tt:Mode>"
       "Monostable</tt:Mode><tt:DelayTime>PT1M30S</tt:DelayTime><tt:IdleState>open</tt:IdleState></tds:Properties>"
       "</tds:SetRelayOutputSettings>",
       200, ""},
      {"<tds:SetIPAddressFilter/>", 500, "ter:NotSupported"},
      {"<tds:GetSystemUris/>", 200, ""},
  };
  // The successful rows change the daemon's state, and the checks after the loop look for what two
  // of them left behind.
  for (const auto& c : cases) {
    std::string body;
    EXPECT_EQ(cam.soap(envelope(c.body, security(admin)), &body), c.status) << c.body << "\n" << body;
    // Faults must be well-formed XML as well, so this is checked for refused and accepted rows
    // alike.
    EXPECT_TRUE(cam.wellformed()) << body;
    // An empty subcode marks a row that expects no fault, and the query is skipped for it.
    if (*c.subcode) {
      EXPECT_EQ(
          cam.xpath(fault_path("/*[local-name()=\"Code\"]/*[local-name()=\"Subcode\"]/*[local-name()=\"Subcode\"]/"
                               "*[local-name()=\"Value\"]")),
          c.subcode)
          << c.body;
    }
  }
  // Hour 24 is the next day's midnight; PT1M30S is 90 s.
  EXPECT_NE(slurp(cam.root + "/var/log/commands.log").find("2024-01-02 00:00:00"), std::string::npos);
  // One minute and 30 seconds make 60 + 30. The value is polled for up to 3 s because it may reach
  // the shared memory after the reply.
  EXPECT_TRUE(wait_for([&] { return cam.shm->alarm.relay_delay == 90; }, 3000));
}

// Goes through three phases on one root directory: probing the running daemon, ending it by
// signal, and ending a second one by message. The two ways of stopping differ in what happens to
// the pid file.
TEST(WsdevdE2E, LifecycleProbeNoticesStopAndSignal) {
  Camera cam;
  const int q = OpenMsgQueue(SYSTEM_QUEUE_KEY);
  ASSERT_GE(q, 0);
  // 600 is answered each time (readyd logs the ready messages it gets).
  for (int i = 0; i < 2; ++i) kd_send(q, MODULE_WSDEVD, MODULE_SYSTEM, WSDEVD_MSG_PROBE, nullptr, nullptr, 0);
  EXPECT_TRUE(wait_for(
      [&] {
        // Read afresh on each poll, as readyd keeps appending to its output.
        const std::string r = slurp(cam.root + "/readyd.out");
        size_t n = 0;
        for (size_t at = r.find("0x700"); at != std::string::npos; at = r.find("0x700", at + 1)) ++n;
        // Three hits are wanted though only two probes were sent, so the two answers have to come
        // on top of a ready message from start-up.
        return n >= 3;
      },
      5000))
      << slurp(cam.root + "/readyd.out");
  // SIGTERM: exit 0, pid files removed.
  const int status = stop(cam.wsdevd);
  // The process is already reaped. Forgetting its pid keeps later clean-up from signalling a
  // number the system may have given to another process.
  cam.wsdevd = -1;
  // WEXITSTATUS has a meaning only after a normal exit, hence the WIFEXITED test in front of it.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // access returns nonzero once the file is gone. Both files must have vanished, which also lets
  // the next wait take a new onvif.pid as a sign of the second daemon.
  EXPECT_NE(access((cam.root + "/var/run/onvif.pid").c_str(), F_OK), 0);
  EXPECT_NE(access((cam.root + "/var/run/wsdevd.pid").c_str(), F_OK), 0);
  // 601: exit 0, the pid file stays.
  cam.wsdevd =
      spawn({WSDEVD_BIN, "--soap-port", std::to_string(cam.soap_port), "--wsd-port", "0"}, cam.root + "/wsdevd2.out");
  ASSERT_TRUE(wait_for([&] { return access((cam.root + "/var/run/onvif.pid").c_str(), F_OK) == 0; }));
  usleep(2500000);
  kd_send(q, MODULE_WSDEVD, MODULE_SYSTEM, WSDEVD_MSG_STOP, nullptr, nullptr, 0);
  int st = 0;
  // waitpid with WNOHANG returns 0 while the child still runs and its pid once it has ended. The
  // successful poll also reaps it and fills st.
  EXPECT_TRUE(wait_for([&] { return waitpid(cam.wsdevd, &st, WNOHANG) == cam.wsdevd; }, 10000));
  cam.wsdevd = -1;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  // Here the file must still exist, the opposite of the SIGTERM case above.
  EXPECT_EQ(access((cam.root + "/var/run/onvif.pid").c_str(), F_OK), 0);
}

// Uses no Camera, so no system manager runs and the daemon finds neither a segment nor a reply.
// The check is that it ends by itself with a clear message.
TEST(WsdevdE2E, MissingSharedMemoryOrQueue) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/wsdevd_e2e.XXXXXX";
  const std::string root = mkdtemp(dir);
  setenv("CAMERA_ROOT", root.c_str(), 1);
  // Each process gets its own key range: pid 5000 gives 5000 % 4096 = 904 (0x388) and the base
  // 0x36388000. The largest base is 0x36fff000, below the 0x37000000 where the discovery test
  // starts.
  setenv("CAMERA_IPC_BASE", std::to_string(0x36000000L + (getpid() % 4096) * 0x1000).c_str(), 1);
  // The queues are created on open; without the system manager's segment the daemon exits -1.
  const pid_t p = spawn({WSDEVD_BIN, "--wsd-port", "0", "--soap-port", "1"}, root + "/out");
  int st = 0;
  waitpid(p, &st, 0);
  EXPECT_TRUE(WIFEXITED(st));
  // The system keeps the low eight bits of an exit status, so -1 is seen as 255.
  EXPECT_EQ(WEXITSTATUS(st), 255);
  EXPECT_NE(slurp(root + "/out").find("cannot get shared memory for global setting"), std::string::npos);
  run("rm -rf '" + root + "'");
}

// Talks to the daemon's Unix socket directly, without the front end in between, so the HTTP
// handling under test is the daemon's own.
TEST(WsdevdE2E, TunnelExpectContinueSplitAndOversized) {
  if (!have_peer("curl")) PEER_MISSING("curl is needed");
  Camera cam;
  const std::string sock = cam.root + "/tmp/sckonvif.0";
  const std::string file = cam.root + "/big.xml";
  // Expect: 100-continue straight on the tunnel's socket: 100, then the answer.
  std::ofstream(file) << envelope("<tds:GetSystemDateAndTime/>");
  // With -i curl prints the response headers too, so the interim 100 and the final answer both
  // show up in the output.
  std::string out = run("curl -s -i --max-time 20 --unix-socket '" + sock +
                        "' -H 'Expect: 100-continue' "
                        "--data-binary @'" +
                        file + "' http://cam/onvif/device_service");
  EXPECT_NE(out.find("HTTP/1.1 100 Continue"), std::string::npos) << out;
  EXPECT_NE(out.find("GetSystemDateAndTimeResponse"), std::string::npos) << out;
  // 20 KiB (padding inside the envelope) is answered; 40 KiB gets 413.
  for (const auto& [kib, want] : {std::pair{20, "200"}, std::pair{40, "413"}}) {
    // Spaces between elements leave the XML valid, so the size alone decides: 20 * 1024 = 20480
    // bytes of padding pass, 40960 do not.
    std::string pad(static_cast<size_t>(kib) * 1024, ' ');
    std::ofstream(file) << envelope("<tds:GetSystemDateAndTime/>" + pad);
    out = run("curl -s -o /dev/null -w '%{http_code}' --max-time 20 --unix-socket '" + sock + "' --data-binary @'" +
              file + "' http://cam/onvif/device_service");
    EXPECT_EQ(out, want) << kib << " KiB";
  }
  // A mutated stream of envelopes leaves the daemon answering.
  const std::string base = envelope("<tds:GetDeviceInformation/>", security({"admin", "adminpw"}));
  // A fixed seed repeats the same mutations in each run with the same C library, so a failure can
  // be reproduced.
  srand(7);
  for (int i = 0; i < 60; ++i) {
    std::string m = base;
    // Up to four bytes change per round: positions can coincide, and a random value can equal the
    // old one.
    for (int k = 0; k < 4; ++k) m[static_cast<size_t>(rand()) % m.size()] = static_cast<char>(rand() % 256);
    // Rounds 0, 5, 10 and so on up to 55, twelve in all, are also cut to a random shorter length,
    // possibly to nothing.
    if (i % 5 == 0) m.resize(static_cast<size_t>(rand()) % m.size());
    // Sent from a file because the mutated bytes can include zeros and quotes, which would not
    // survive a shell command line.
    std::ofstream(file, std::ios::binary) << m;
    // The outcome of a mutated request is left open; only the ordinary request after the loop
    // decides the test.
    run("curl -s -o /dev/null --max-time 5 --unix-socket '" + sock + "' --data-binary @'" + file +
        "' http://cam/onvif/device_service");
  }
  EXPECT_EQ(cam.soap(envelope("<tds:GetSystemDateAndTime/>")), 200);
}

// Lets an independent ONVIF client drive the device service and then compares its printed results
// with what reached the logs, the queue and the shared memory.
TEST(WsdevdE2E, NpmOnvifClient) {
  const std::string script = std::string(TESTS_DIR) + "/wsdevd/onvif_client.js";
  if (!have_peer("node") || access((std::string(TESTS_DIR) + "/node_modules/onvif").c_str(), F_OK) != 0)
    PEER_MISSING("node and the npm onvif client (npm ci in tests/) are needed");
  Camera cam;
  const std::string out = run("timeout 120 node '" + script + "' " + std::to_string(cam.port) + " admin adminpw 2>&1");
  // The script's output must contain the call's name followed by " ok " for each of these; a
  // failure prints the name and the whole output.
  for (const char* call : {"getSystemDateAndTime", "getServices", "getCapabilities", "getDeviceInformation",
                           "getNetworkInterfaces", "getDNS", "getNTP", "getHostname", "getNetworkDefaultGateway",
                           "setNetworkDefaultGateway", "setDNS", "setNTP", "getUsers", "createUsers",
                           "setSystemDateAndTime", "getNetworkProtocols", "setScopes", "getScopes", "systemReboot"})
    EXPECT_NE(out.find(std::string(call) + " ok "), std::string::npos) << call << "\n" << out;
  EXPECT_NE(out.find("\"manufacturer\":\"Pardo\""), std::string::npos) << out;
  EXPECT_NE(out.find("onvif://www.onvif.org/location/lab"), std::string::npos) << out;
  EXPECT_NE(out.find("onvif://www.onvif.org/name/Fenwald_QDX-1080"), std::string::npos) << out;
  const std::string commands = slurp(cam.root + "/var/log/commands.log");
  EXPECT_NE(commands.find("/bin/date -s '2025-01-02 03:04:05'"), std::string::npos) << commands;
  EXPECT_NE(commands.find("reboot"), std::string::npos);
  EXPECT_NE(commands.find("/usr/bin/timeclient"), std::string::npos);
  // The changes, byte-exact on the queue as the stand-in recorded them, and their routes.
  EXPECT_TRUE(cam.logged("wsdevd 609 recorded"));
  EXPECT_TRUE(cam.logged("wsdevd 610 recorded"));
  EXPECT_TRUE(cam.logged("wsdevd 616 -> 296"));
  bool gateway = false, dns = false;
  for (const Change& c : cam.changes()) {
    EXPECT_EQ(c.h.destination, MODULE_SYSTEM);
    EXPECT_EQ(c.h.source, MODULE_WSDEVD);
    // Zeroed for each record, so a change of another kind or size cannot match the addresses
    // below.
    NetworkSetting n{};
    // The payload is a plain byte vector with no promised alignment, so it is copied into a real
    // struct before its fields are read.
    if ((c.h.id == 609 || c.h.id == 610) && c.data.size() == sizeof(n)) std::memcpy(&n, c.data.data(), sizeof(n));
    // 0x0a010201 is 10.1.2.1. htonl puts it in network byte order, the form in which the setting
    // is stored; the DNS check below does the same with 10.1.2.3.
    if (c.h.id == 609 && n.net_gateway == htonl(0x0a010201)) gateway = true;
    if (c.h.id == 610 && n.net_dns == htonl(0x0a010203)) dns = true;
  }
  EXPECT_TRUE(gateway);
  EXPECT_TRUE(dns);
  // The last part of the location scope set by the client ends up as the on-screen location text.
  EXPECT_EQ(std::string(cam.shm->osd.location[0]), "lab");
}

// WS-Discovery in a network namespace of the test's own (multicast never leaves it).
TEST(WsdevdE2E, DiscoveryInANamespace) {
  if (!have_peer("unshare") || !have_peer("python3") || !have_peer("openssl"))
    PEER_MISSING("unshare, python3 and openssl are needed");
  // Creating user and network namespaces can be forbidden on a host, so a harmless command tries
  // it first.
  if (run("unshare -rn true 2>&1 && echo ok").find("ok") == std::string::npos)
    PEER_MISSING("no network namespaces here");
  char dir[] = "/tmp/wsdevd_ns.XXXXXX";
  const std::string root = mkdtemp(dir);
  run("mkdir -p '" + root + "/mnt/user/conf.d' && printf '3:admin:adminpw\\n' >'" + root + "/mnt/user/conf.d/users'");
  // Passed as a prefix of the command, so this test process keeps its own environment. The SOAP
  // port lies between 30000 and 49999, depending on the pid.
  const std::string env = "CAMERA_ROOT='" + root +
                          "' CAMERA_IPC_BASE=" + std::to_string(0x37000000L + (getpid() % 4096) * 0x1000) +
                          " SOAP_PORT=" + std::to_string(30000 + getpid() % 20000);
  const std::string out = run(env + " timeout 240 unshare -rn '" + std::string(TESTS_DIR) + "/wsdevd/wsd_netns.sh' '" +
                              WSDEVD_BIN + "' '" + SYSMGR_BIN + "' '" + TESTS_DIR + "' 2>&1");
  // Returns the text from the first "name " to the end of that line, or an empty string if the
  // name is absent. The name stays in the result, which is why the repeat comparison below cuts
  // the eight characters of "repeat1 ".
  auto line = [&](const std::string& name) {
    const size_t at = out.find(name + " ");
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
  };
  for (const char* answered : {"noscopes", "selfclosing", "emptyscopes", "typeprefix", "urnattr", "big", "garbage"})
    EXPECT_NE(line(answered).find(" answered "), std::string::npos) << answered << "\n" << out;
  EXPECT_NE(line("foreignfirst").find("silent"), std::string::npos) << out;
  // A wrong type gets a fault back, whereas the two cases around it must get no reply at all.
  EXPECT_NE(line("badtype").find("fault"), std::string::npos) << out;
  EXPECT_NE(line("mode0").find("silent"), std::string::npos) << out;
  // A repeated probe: the same reply identity.
  EXPECT_EQ(line("repeat1").substr(8), line("repeat2").substr(8)) << out;
  EXPECT_NE(line("urnattr").find("answered urn:uuid:"), std::string::npos) << out;
  EXPECT_NE(out.find("discovery found \"http://127.0.0.1/onvif/device_service\""), std::string::npos) << out;
  // The script's report must show the stored discovery mode as 0 and as 1, so both settings were
  // seen in the file.
  EXPECT_NE(out.find("modefile mode=0"), std::string::npos);
  EXPECT_NE(out.find("modefile mode=1"), std::string::npos);
  EXPECT_NE(out.find("seen Hello 2 http://127.0.0.1:8088/onvif/device_service"), std::string::npos) << out;
  EXPECT_NE(out.find("wsdevd exit 0"), std::string::npos) << out;
  EXPECT_NE(out.find("seen Bye"), std::string::npos) << out;
  // 601: exit 0 without Bye (the restarted daemon's Hello is seen, no Bye after it).
  EXPECT_NE(out.find("wsdevd601 exit 0"), std::string::npos) << out;
  EXPECT_NE(out.find("after601 seen Hello"), std::string::npos) << out;
  // npos is the expected result here: a Bye after the stop message would fail the test.
  EXPECT_EQ(out.find("after601 seen Bye"), std::string::npos) << out;
  run("rm -rf '" + root + "'");
}
