// wsdevd end to end: the real daemon, system manager, readiness collector and
// front end, with curl, xmllint, openssl digests and the npm onvif client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sstream>
#include <string>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "global_setting.h"
#include "kandor.h"
#include "peer_check.h"
#include "queue_msg.h"
#include "wsdevd_ids.h"

namespace {

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool wait_for(const std::function<bool()>& ok, int ms = 10000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (ok()) return true;
    usleep(10000);
  }
  return ok();
}

bool have_peer(const char* name) { return !run(std::string("command -v ") + name).empty(); }

pid_t spawn(const std::vector<std::string>& argv, const std::string& out) {
  pid_t pid = fork();
  if (pid == 0) {
    FILE* f = std::fopen(out.c_str(), "w");
    if (f) {
      dup2(fileno(f), 1);
      dup2(fileno(f), 2);
    }
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  return pid;
}

int stop(pid_t pid, int sig = SIGTERM) {
  if (pid <= 0) return -1;
  kill(pid, sig);
  int status = 0;
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return status;
}

std::string b64(const std::string& in) {
  std::string out((in.size() + 2) / 3 * 4 + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string sha1(const std::string& in) {
  unsigned char md[20];
  unsigned int n = 0;
  EVP_Digest(in.data(), in.size(), md, &n, EVP_sha1(), nullptr);
  return std::string(reinterpret_cast<char*>(md), n);
}

std::string utc(time_t t) {
  char s[32];
  tm b{};
  gmtime_r(&t, &b);
  std::strftime(s, sizeof(s), "%Y-%m-%dT%H:%M:%SZ", &b);
  return s;
}

struct Token {
  Token(std::string u, std::string p, long s = 0, std::string n = "", bool t = false, bool b = false)
      : user(std::move(u)), password(std::move(p)), skew(s), nonce(std::move(n)), text(t), bad_nonce(b) {}
  std::string user, password;
  long skew;          // Created relative to now
  std::string nonce;  // raw; random when empty
  bool text;          // PasswordText
  bool bad_nonce;     // a nonce that is not Base64
};

std::string security(const Token& t) {
  std::string nonce = t.nonce;
  if (nonce.empty()) {
    nonce.resize(16);
    RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), 16);
  }
  const std::string created = utc(time(nullptr) + t.skew);
  const std::string pw = t.text ? t.password : b64(sha1(nonce + created + t.password));
  const char* type = t.text ? "PasswordText" : "PasswordDigest";
  return "<s:Header><wsse:Security s:mustUnderstand=\"1\" "
         "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
         "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
         "<wsse:UsernameToken><wsse:Username>" + t.user + "</wsse:Username>"
         "<wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#" +
         type + "\">" + pw + "</wsse:Password><wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-soap-message-security-1.0#Base64Binary\">" + (t.bad_nonce ? "!!!*" : b64(nonce)) +
         "</wsse:Nonce><wsu:Created>" + created + "</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header>";
}

std::string envelope(const std::string& body, const std::string& header = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">" + header +
         "<s:Body>" + body + "</s:Body></s:Envelope>";
}

// Messages of wsdevd recorded by the system manager.
struct Change {
  QueueMsgHeader h;
  uint32_t param;
  std::string data;
};

struct Camera {
  std::string root;
  pid_t sysmgr = -1, readyd = -1, frontend = -1, wsdevd = -1;
  int port = 0, soap_port = 0;
  GlobalSetting* shm = nullptr;

  Camera() {
    char dir[] = "/tmp/wsdevd_e2e.XXXXXX";
    root = mkdtemp(dir);
    const long base = 0x35000000L + (static_cast<long>(getpid()) % 4096) * 0x1000;
    setenv("CAMERA_ROOT", root.c_str(), 1);
    setenv("CAMERA_IPC_BASE", std::to_string(base).c_str(), 1);
    run("mkdir -p '" + root + "/mnt/user/conf.d' '" + root + "/var/run' '" + root + "/etc' && printf "
        "'3:admin:adminpw\\n2:oper:operpw\\n1:guest:guestpw\\n1:nopw:\\n' >'" + root + "/mnt/user/conf.d/users' && "
        "chmod 600 '" + root + "/mnt/user/conf.d/users' && printf 'buyer=Fenwald\\nmodel_name=QDX-1080\\n' >'" + root +
        "/etc/model.conf'");
    sysmgr = spawn({SYSMGR_BIN, "run"}, root + "/sysmgr.out");
    EXPECT_TRUE(wait_for([&] { return slurp(root + "/sysmgr.out").find("running") != std::string::npos; }));
    void* p = nullptr;
    EXPECT_GE(cmLib_SharedMemOpen(GLOBAL_SETTING_SHM_KEY, GLOBAL_SETTING_SHM_SIZE, &p), 0);
    shm = static_cast<GlobalSetting*>(p);
    readyd = spawn({READYD_BIN}, root + "/readyd.out");
    frontend = spawn({FRONTEND_BIN, "--port", "0"}, root + "/frontend.out");
    EXPECT_TRUE(wait_for([&] { return std::sscanf(slurp(root + "/frontend.out").c_str(), "port %d", &port) == 1; }));
    soap_port = 30000 + static_cast<int>(getpid() % 20000);
    wsdevd = spawn({WSDEVD_BIN, "--soap-port", std::to_string(soap_port), "--wsd-port", "0"}, root + "/wsdevd.out");
    EXPECT_TRUE(wait_for([&] { return access((root + "/tmp/sckonvif.0").c_str(), F_OK) == 0; }));
  }
  ~Camera() {
    stop(wsdevd);
    stop(frontend);
    stop(readyd);
    if (shm) shmdt(shm);
    stop(sysmgr);
    run("rm -rf '" + root + "'");
  }
  // One SOAP request through the front end: the HTTP status and the body (in *body).
  int soap(const std::string& xml, std::string* body = nullptr) const {
    const std::string file = root + "/req.xml", out = root + "/rsp.xml";
    std::ofstream(file, std::ios::binary) << xml;
    const std::string code = run("curl -s -o '" + out + "' -w '%{http_code}' --max-time 20 -H 'Content-Type: "
                                 "application/soap+xml; charset=utf-8' --data-binary @'" + file +
                                 "' 'http://127.0.0.1:" + std::to_string(port) + "/onvif/device_service'");
    if (body) *body = slurp(out);
    return std::atoi(code.c_str());
  }
  std::string xpath(const std::string& expr) const {
    std::string v = run("xmllint --xpath '" + expr + "' '" + root + "/rsp.xml' 2>/dev/null");
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  }
  bool wellformed() const { return run("xmllint --noout '" + root + "/rsp.xml' 2>&1 && echo ok").find("ok") == 0; }
  std::vector<Change> changes() const {
    const std::string bin = slurp(root + "/var/log/sysmgr_wsdevd.bin");
    std::vector<Change> out;
    size_t at = 0;
    while (at + 24 <= bin.size()) {
      Change c;
      std::memcpy(&c.h, bin.data() + at, 20);
      std::memcpy(&c.param, bin.data() + at + 20, 4);
      const size_t n = c.h.kind == 2 ? c.h.length : 0;
      c.data = bin.substr(at + 24, n);
      at += 24 + n;
      out.push_back(c);
    }
    return out;
  }
  bool logged(const std::string& line) const {
    return wait_for([&] { return slurp(root + "/var/log/sysmgr.log").find(line) != std::string::npos; }, 3000);
  }
};

std::string fault_path(const char* leaf) {
  return std::string("string(//*[local-name()=\"Fault\"]") + leaf + ")";
}

}  // namespace

TEST(WsdevdE2E, DateAndTimeOpenDeviceInformationRefusedWithoutToken) {
  if (!have_peer("curl") || !have_peer("xmllint")) PEER_MISSING("curl and xmllint are needed");
  Camera cam;
  EXPECT_EQ(cam.soap(envelope("<tds:GetSystemDateAndTime/>")), 200);
  EXPECT_TRUE(cam.wellformed());
  EXPECT_EQ(cam.xpath("string(//*[local-name()=\"UTCDateTime\"]/*[local-name()=\"Date\"]/*[local-name()=\"Year\"])"),
            std::to_string(1900 + [] { time_t t = time(nullptr); tm b{}; gmtime_r(&t, &b); return b.tm_year; }()));

  EXPECT_EQ(cam.soap(envelope("<tds:GetDeviceInformation/>")), 400);
  EXPECT_TRUE(cam.wellformed());
  EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Code\"]/*[local-name()=\"Value\"]")), "SOAP-ENV:Sender");
  EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Code\"]/*[local-name()=\"Subcode\"]/*[local-name()=\"Value\"]")),
            "ter:NotAuthorized");
  EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Code\"]/*[local-name()=\"Subcode\"]/*[local-name()=\"Subcode\"]/"
                                 "*[local-name()=\"Value\"]")),
            "ter:NotAuthorized");
  EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Reason\"]/*[local-name()=\"Text\"]")), "NotAuthorized");
  EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Detail\"]")), "name or password is not valid.");

  std::string body;
  EXPECT_EQ(cam.soap(envelope("<tds:GetDeviceInformation/>", security({"admin", "adminpw"})), &body), 200) << body;
  EXPECT_EQ(cam.xpath("string(//*[local-name()=\"Manufacturer\"])"), "Pardo");
  EXPECT_EQ(cam.xpath("string(//*[local-name()=\"Model\"])"), "QDX-1080");
  EXPECT_EQ(cam.xpath("string(//*[local-name()=\"HardwareId\"])"), "1.0");
  EXPECT_EQ(cam.xpath("string(//*[local-name()=\"SerialNumber\"])"), "001122334455");
}

TEST(WsdevdE2E, TokenTable) {
  if (!have_peer("curl") || !have_peer("xmllint")) PEER_MISSING("curl and xmllint are needed");
  Camera cam;
  const std::string op = "<tds:GetDeviceInformation/>";
  // A replay sends the very same header again: building it twice would give a
  // new Created (and a new pair) whenever the clock ticks between the two.
  Token fixed{"admin", "adminpw"};
  fixed.nonce = "0123456789abcdef";
  const std::string replayed = security(fixed);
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
      {"Created 10 min ahead", security({"admin", "adminpw", 600}), 400},
      {"Created 10 min old", security({"admin", "adminpw", -600}), 400},
      {"Created 1 h old", security({"admin", "adminpw", -3600}), 400},
      {"Created 4 min old", security({"admin", "adminpw", -240}), 200},
      {"nonce not Base64", security({"admin", "adminpw", 0, "", false, true}), 400},
      {"PasswordText, right", security({"guest", "guestpw", 0, "", true}), 200},
      {"PasswordText, wrong", security({"guest", "x", 0, "", true}), 400},
  };
  for (const auto& c : cases) {
    std::string body;
    EXPECT_EQ(cam.soap(envelope(op, c.header), &body), c.status) << c.what << "\n" << body;
  }
  // The cache holds the pair for its whole window, not for the second it came in.
  sleep(2);
  EXPECT_EQ(cam.soap(envelope(op, replayed)), 400) << "replay two seconds later";
  EXPECT_EQ(slurp(cam.root + "/wsdevd.out").find("adminpw"), std::string::npos) << "a secret was logged";
}

TEST(WsdevdE2E, AccessTable) {
  if (!have_peer("curl") || !have_peer("xmllint")) PEER_MISSING("curl and xmllint are needed");
  Camera cam;
  const Token users[] = {{"guest", "guestpw"}, {"oper", "operpw"}, {"admin", "adminpw"}};
  const struct {
    const char* body;
    int need;  // 1 guest, 2 operator, 3 admin
  } ops[] = {{"<tds:GetNetworkInterfaces/>", 1},
             {"<tds:SetHostname><tds:Name>cam7</tds:Name></tds:SetHostname>", 3},
             {"<tds:CreateUsers><tds:User><tt:Username>new1</tt:Username><tt:Password>pw1</tt:Password>"
              "<tt:UserLevel>User</tt:UserLevel></tds:User></tds:CreateUsers>", 3},
             {"<tds:SetRelayOutputState><tds:RelayOutputToken>RELAY_1</tds:RelayOutputToken>"
              "<tds:LogicalState>active</tds:LogicalState></tds:SetRelayOutputState>", 2},
             {"<tds:SystemReboot/>", 3}};
  for (const auto& op : ops)
    for (int level = 1; level <= 3; ++level) {
      std::string body;
      const int status = cam.soap(envelope(op.body, security(users[level - 1])), &body);
      EXPECT_EQ(status, level >= op.need ? 200 : 400) << op.body << " as level " << level << "\n" << body;
      if (level < op.need) {
        EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Reason\"]/*[local-name()=\"Text\"]")), "NotAuthorized");
      }
    }
  // What the admin did reached the stand-in: the host name (612, answered with 633), the relay (620 -> 293),
  // the new user in the store (owner-only), the reboot in the command log.
  EXPECT_TRUE(cam.logged("wsdevd 612 recorded"));
  EXPECT_TRUE(cam.logged("wsdevd 620 -> 293"));
  EXPECT_NE(slurp(cam.root + "/mnt/user/conf.d/users").find("new1"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(stat((cam.root + "/mnt/user/conf.d/users").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(slurp(cam.root + "/var/log/commands.log").find("reboot"), std::string::npos);
  EXPECT_EQ(std::string(cam.shm->network.net_hostname), "cam7");
  bool saw = false;
  for (const Change& c : cam.changes())
    if (c.h.id == WSDEVD_CHG_NET_HOSTNAME) {
      saw = true;
      EXPECT_EQ(c.h.source, MODULE_WSDEVD);
      EXPECT_EQ(c.h.kind, 2u);
      ASSERT_EQ(c.data.size(), sizeof(NetworkSetting));
      EXPECT_EQ(std::string(c.data.data() + offsetof(NetworkSetting, net_hostname)), "cam7");
    }
  EXPECT_TRUE(saw);
}

TEST(WsdevdE2E, FaultsAndBoundsOfTheDeviceService) {
  if (!have_peer("curl") || !have_peer("xmllint")) PEER_MISSING("curl and xmllint are needed");
  Camera cam;
  const Token admin{"admin", "adminpw"};
  const struct {
    const char* body;
    int status;
    const char* subcode;  // second-level subcode, or "" for none
  } cases[] = {
      {"<tds:SetHostname><tds:Name>bad_name</tds:Name></tds:SetHostname>", 400, "ter:InvalidHostname"},
      {"<tds:SetNetworkDefaultGateway><tds:IPv4Address>10.0.0.255</tds:IPv4Address></tds:SetNetworkDefaultGateway>", 400,
       "ter:InvalidGatewayAddress"},
      {"<tds:SetNetworkDefaultGateway><tds:IPv4Address>10.0.300.1</tds:IPv4Address></tds:SetNetworkDefaultGateway>", 400,
       "ter:InvalidGatewayAddress"},
      {"<tds:CreateUsers><tds:User><tt:Username>a_very_long_username</tt:Username><tt:Password>x</tt:Password>"
       "<tt:UserLevel>User</tt:UserLevel></tds:User></tds:CreateUsers>", 400, "ter:UsernameTooLong"},
      {"<tds:CreateUsers><tds:User><tt:Username>u2</tt:Username><tt:Password>a_very_long_password</tt:Password>"
       "<tt:UserLevel>User</tt:UserLevel></tds:User></tds:CreateUsers>", 400, "ter:PasswordTooLong"},
      {"<tds:DeleteUsers><tds:Username>admin</tds:Username></tds:DeleteUsers>", 400, "ter:FixedUser"},
      {"<tds:DeleteUsers><tds:Username>ghost</tds:Username></tds:DeleteUsers>", 400, "ter:UsernameMissing"},
      {"<tds:SetSystemDateAndTime><tds:DateTimeType>Manual</tds:DateTimeType><tds:DaylightSavings>false"
       "</tds:DaylightSavings><tds:UTCDateTime><tt:Time><tt:Hour>25</tt:Hour><tt:Minute>0</tt:Minute><tt:Second>0"
       "</tt:Second></tt:Time><tt:Date><tt:Year>2024</tt:Year><tt:Month>1</tt:Month><tt:Day>1</tt:Day></tt:Date>"
       "</tds:UTCDateTime></tds:SetSystemDateAndTime>", 400, "ter:InvalidDateTime"},
      {"<tds:SetSystemDateAndTime><tds:DateTimeType>Manual</tds:DateTimeType><tds:DaylightSavings>false"
       "</tds:DaylightSavings><tds:UTCDateTime><tt:Time><tt:Hour>24</tt:Hour><tt:Minute>0</tt:Minute><tt:Second>0"
       "</tt:Second></tt:Time><tt:Date><tt:Year>2024</tt:Year><tt:Month>1</tt:Month><tt:Day>1</tt:Day></tt:Date>"
       "</tds:UTCDateTime></tds:SetSystemDateAndTime>", 200, ""},
      {"<tds:SetRelayOutputSettings><tds:RelayOutputToken>RELAY_1</tds:RelayOutputToken><tds:Properties><tt:Mode>"
       "Monostable</tt:Mode><tt:DelayTime>PT1M30S</tt:DelayTime><tt:IdleState>open</tt:IdleState></tds:Properties>"
       "</tds:SetRelayOutputSettings>", 200, ""},
      {"<tds:SetIPAddressFilter/>", 500, "ter:NotSupported"},
      {"<tds:GetSystemUris/>", 200, ""},
  };
  for (const auto& c : cases) {
    std::string body;
    EXPECT_EQ(cam.soap(envelope(c.body, security(admin)), &body), c.status) << c.body << "\n" << body;
    EXPECT_TRUE(cam.wellformed()) << body;
    if (*c.subcode) {
      EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Code\"]/*[local-name()=\"Subcode\"]/*[local-name()=\"Subcode\"]/"
                                     "*[local-name()=\"Value\"]")),
                c.subcode)
          << c.body;
    }
  }
  // Hour 24 is the next day's midnight; PT1M30S is 90 s.
  EXPECT_NE(slurp(cam.root + "/var/log/commands.log").find("2024-01-02 00:00:00"), std::string::npos);
  EXPECT_TRUE(wait_for([&] { return cam.shm->alarm.relay_delay == 90; }, 3000));
}

TEST(WsdevdE2E, LifecycleProbeNoticesStopAndSignal) {
  Camera cam;
  const int q = OpenMsgQueue(SYSTEM_QUEUE_KEY);
  ASSERT_GE(q, 0);
  // 600 is answered each time (readyd logs the ready messages it gets).
  for (int i = 0; i < 2; ++i) kd_send(q, MODULE_WSDEVD, MODULE_SYSTEM, WSDEVD_MSG_PROBE, nullptr, nullptr, 0);
  EXPECT_TRUE(wait_for([&] {
    const std::string r = slurp(cam.root + "/readyd.out");
    size_t n = 0;
    for (size_t at = r.find("0x700"); at != std::string::npos; at = r.find("0x700", at + 1)) ++n;
    return n >= 3;
  }, 5000)) << slurp(cam.root + "/readyd.out");
  // SIGTERM: exit 0, pid files removed.
  const int status = stop(cam.wsdevd);
  cam.wsdevd = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(access((cam.root + "/var/run/onvif.pid").c_str(), F_OK), 0);
  EXPECT_NE(access((cam.root + "/var/run/wsdevd.pid").c_str(), F_OK), 0);
  // 601: exit 0, the pid file stays.
  cam.wsdevd = spawn({WSDEVD_BIN, "--soap-port", std::to_string(cam.soap_port), "--wsd-port", "0"},
                     cam.root + "/wsdevd2.out");
  ASSERT_TRUE(wait_for([&] { return access((cam.root + "/var/run/onvif.pid").c_str(), F_OK) == 0; }));
  usleep(2500000);
  kd_send(q, MODULE_WSDEVD, MODULE_SYSTEM, WSDEVD_MSG_STOP, nullptr, nullptr, 0);
  int st = 0;
  EXPECT_TRUE(wait_for([&] { return waitpid(cam.wsdevd, &st, WNOHANG) == cam.wsdevd; }, 10000));
  cam.wsdevd = -1;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(access((cam.root + "/var/run/onvif.pid").c_str(), F_OK), 0);
}

TEST(WsdevdE2E, MissingSharedMemoryOrQueue) {
  char dir[] = "/tmp/wsdevd_e2e.XXXXXX";
  const std::string root = mkdtemp(dir);
  setenv("CAMERA_ROOT", root.c_str(), 1);
  setenv("CAMERA_IPC_BASE", std::to_string(0x36000000L + (getpid() % 4096) * 0x1000).c_str(), 1);
  // The queues are created on open; without the system manager's segment the daemon exits -1.
  const pid_t p = spawn({WSDEVD_BIN, "--wsd-port", "0", "--soap-port", "1"}, root + "/out");
  int st = 0;
  waitpid(p, &st, 0);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 255);
  EXPECT_NE(slurp(root + "/out").find("cannot get shared memory for global setting"), std::string::npos);
  run("rm -rf '" + root + "'");
}

TEST(WsdevdE2E, TunnelExpectContinueSplitAndOversized) {
  if (!have_peer("curl")) PEER_MISSING("curl is needed");
  Camera cam;
  const std::string sock = cam.root + "/tmp/sckonvif.0";
  const std::string file = cam.root + "/big.xml";
  // Expect: 100-continue straight on the tunnel's socket: 100, then the answer.
  std::ofstream(file) << envelope("<tds:GetSystemDateAndTime/>");
  std::string out = run("curl -s -i --max-time 20 --unix-socket '" + sock + "' -H 'Expect: 100-continue' "
                        "--data-binary @'" + file + "' http://cam/onvif/device_service");
  EXPECT_NE(out.find("HTTP/1.1 100 Continue"), std::string::npos) << out;
  EXPECT_NE(out.find("GetSystemDateAndTimeResponse"), std::string::npos) << out;
  // 20 KiB (padding inside the envelope) is answered; 40 KiB gets 413.
  for (const auto& [kib, want] : {std::pair{20, "200"}, std::pair{40, "413"}}) {
    std::string pad(static_cast<size_t>(kib) * 1024, ' ');
    std::ofstream(file) << envelope("<tds:GetSystemDateAndTime/>" + pad);
    out = run("curl -s -o /dev/null -w '%{http_code}' --max-time 20 --unix-socket '" + sock +
              "' --data-binary @'" + file + "' http://cam/onvif/device_service");
    EXPECT_EQ(out, want) << kib << " KiB";
  }
  // A mutated stream of envelopes leaves the daemon answering.
  const std::string base = envelope("<tds:GetDeviceInformation/>", security({"admin", "adminpw"}));
  srand(7);
  for (int i = 0; i < 60; ++i) {
    std::string m = base;
    for (int k = 0; k < 4; ++k) m[static_cast<size_t>(rand()) % m.size()] = static_cast<char>(rand() % 256);
    if (i % 5 == 0) m.resize(static_cast<size_t>(rand()) % m.size());
    std::ofstream(file, std::ios::binary) << m;
    run("curl -s -o /dev/null --max-time 5 --unix-socket '" + sock + "' --data-binary @'" + file +
        "' http://cam/onvif/device_service");
  }
  EXPECT_EQ(cam.soap(envelope("<tds:GetSystemDateAndTime/>")), 200);
}

TEST(WsdevdE2E, NpmOnvifClient) {
  const std::string script = std::string(TESTS_DIR) + "/wsdevd/onvif_client.js";
  if (!have_peer("node") || access((std::string(TESTS_DIR) + "/node_modules/onvif").c_str(), F_OK) != 0)
    PEER_MISSING("node and the npm onvif client (npm ci in tests/) are needed");
  Camera cam;
  const std::string out = run("timeout 120 node '" + script + "' " + std::to_string(cam.port) + " admin adminpw 2>&1");
  for (const char* call : {"getSystemDateAndTime", "getServices", "getCapabilities", "getDeviceInformation",
                           "getNetworkInterfaces", "getDNS", "getNTP", "getHostname", "getNetworkDefaultGateway",
                           "setNetworkDefaultGateway", "setDNS", "setNTP", "getUsers", "createUsers",
                           "setSystemDateAndTime", "getNetworkProtocols", "setScopes", "getScopes", "systemReboot"})
    EXPECT_NE(out.find(std::string(call) + " ok "), std::string::npos)
        << call << "\n" << out;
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
    NetworkSetting n{};
    if ((c.h.id == 609 || c.h.id == 610) && c.data.size() == sizeof(n)) std::memcpy(&n, c.data.data(), sizeof(n));
    if (c.h.id == 609 && n.net_gateway == htonl(0x0a010201)) gateway = true;
    if (c.h.id == 610 && n.net_dns == htonl(0x0a010203)) dns = true;
  }
  EXPECT_TRUE(gateway);
  EXPECT_TRUE(dns);
  EXPECT_EQ(std::string(cam.shm->osd.location[0]), "lab");
}

// WS-Discovery in a network namespace of the test's own (multicast never leaves it).
TEST(WsdevdE2E, DiscoveryInANamespace) {
  if (!have_peer("unshare") || !have_peer("python3") || !have_peer("openssl"))
    PEER_MISSING("unshare, python3 and openssl are needed");
  if (run("unshare -rn true 2>&1 && echo ok").find("ok") == std::string::npos) PEER_MISSING("no network namespaces here");
  char dir[] = "/tmp/wsdevd_ns.XXXXXX";
  const std::string root = mkdtemp(dir);
  run("mkdir -p '" + root + "/mnt/user/conf.d' && printf '3:admin:adminpw\\n' >'" + root + "/mnt/user/conf.d/users'");
  const std::string env = "CAMERA_ROOT='" + root + "' CAMERA_IPC_BASE=" +
                          std::to_string(0x37000000L + (getpid() % 4096) * 0x1000) + " SOAP_PORT=" +
                          std::to_string(30000 + getpid() % 20000);
  const std::string out = run(env + " timeout 120 unshare -rn '" + std::string(TESTS_DIR) + "/wsdevd/wsd_netns.sh' '" +
                              WSDEVD_BIN + "' '" + SYSMGR_BIN + "' '" + TESTS_DIR + "' 2>&1");
  auto line = [&](const std::string& name) {
    const size_t at = out.find(name + " ");
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
  };
  for (const char* answered : {"noscopes", "selfclosing", "emptyscopes", "typeprefix", "urnattr", "big", "garbage"})
    EXPECT_NE(line(answered).find(" answered "), std::string::npos) << answered << "\n" << out;
  EXPECT_NE(line("foreignfirst").find("silent"), std::string::npos) << out;
  EXPECT_NE(line("badtype").find("fault"), std::string::npos) << out;
  EXPECT_NE(line("mode0").find("silent"), std::string::npos) << out;
  // A repeated probe: the same reply identity.
  EXPECT_EQ(line("repeat1").substr(8), line("repeat2").substr(8)) << out;
  EXPECT_NE(line("urnattr").find("answered urn:uuid:"), std::string::npos) << out;
  EXPECT_NE(out.find("discovery found \"http://127.0.0.1/onvif/device_service\""), std::string::npos) << out;
  EXPECT_NE(out.find("modefile mode=0"), std::string::npos);
  EXPECT_NE(out.find("modefile mode=1"), std::string::npos);
  EXPECT_NE(out.find("seen Hello 2 http://127.0.0.1:8088/onvif/device_service"), std::string::npos) << out;
  EXPECT_NE(out.find("wsdevd exit 0"), std::string::npos) << out;
  EXPECT_NE(out.find("seen Bye"), std::string::npos) << out;
  run("rm -rf '" + root + "'");
}
