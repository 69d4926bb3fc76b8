// wsdevd end to end: the test harness shared by the device and media suites
// (processes, SOAP through the front end, tokens, recorded change messages).
// The process, root and wait helpers are tests/support/e2e_support.h.
#pragma once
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
#include <netinet/in.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "e2e_support.h"
#include "global_setting.h"
#include "kandor.h"
#include "peer_check.h"
#include "queue_msg.h"
#include "wsdevd_ids.h"

namespace {

using test_support::free_tcp_port;
using test_support::listening;
using test_support::run;
using test_support::slurp;
using test_support::spawn;
using test_support::stop;
using test_support::wait_for;

// Whether a peer program is there; callers decide (PEER_MISSING fails on CI).
inline bool have_peer(const char* name) { return test_support::have_program(name); }

// EVP_EncodeBlock writes a closing NUL after the text but leaves it out of its return value, hence
// the extra byte here and the resize below. A 16-byte nonce needs (16 + 2) / 3 * 4 + 1 = 25 bytes
// and ends up as 24 characters.
std::string b64(const std::string& in) {
  std::string out((in.size() + 2) / 3 * 4 + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Returns the 20 raw bytes, not hex, because security() Base64-encodes them. The length is passed
// explicitly since a digest may contain zero bytes.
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
  // An empty nonce is drawn anew on each call, so one Token can sign many requests; a test that
  // needs the same nonce twice sets it.
  if (nonce.empty()) {
    nonce.resize(16);
    RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), 16);
  }
  // Kept in one string because the digest covers exactly the Created text sent below. A skew of
  // -600 dates the token ten minutes back.
  const std::string created = utc(time(nullptr) + t.skew);
  // The digest takes the raw nonce bytes, not their Base64 form. With bad_nonce it is still
  // computed from the real nonce; only the element's text is replaced.
  const std::string pw = t.text ? t.password : b64(sha1(nonce + created + t.password));
  const char* type = t.text ? "PasswordText" : "PasswordDigest";
  return "<s:Header><wsse:Security s:mustUnderstand=\"1\" "
         "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
         "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
         "<wsse:UsernameToken><wsse:Username>" +
         t.user +
         "</wsse:Username>"
         "<wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#" +
         type + "\">" + pw +
         "</wsse:Password><wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-soap-message-security-1.0#Base64Binary\">" +
         (t.bad_nonce ? "!!!*" : b64(nonce)) + "</wsse:Nonce><wsu:Created>" + created +
         "</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header>";
}

// Header and body are inserted as ready XML. The s prefix that security() relies on is declared
// here; a body using a prefix other than s, tds, tt or trt declares it itself, as the PTZ test
// does with tptz.
std::string envelope(const std::string& body, const std::string& header = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
         "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\">" +
         header + "<s:Body>" + body + "</s:Body></s:Envelope>";
}

// Messages of wsdevd recorded by the system manager.
using Change = test_support::Recorded;

// A running camera: the constructor prepares the root and starts the daemons, the destructor stops
// them. dir stays the first member: root is initialised from it, and it is destroyed last, after
// the processes have been stopped. A test may stop wsdevd and store a new pid, which the
// destructor then stops.
struct Camera {
  test_support::CameraRoot dir{"/tmp/wsdevd_e2e", 0x35000000L};
  std::string root = dir.path();
  pid_t sysmgr = -1, readyd = -1, frontend = -1, wsdevd = -1, streamer = -1;
  int port = 0, soap_port = 0, rtsp_port = 0;
  GlobalSetting* shm = nullptr;

  // Options: the real streamer (on slow streams, the camera's own address
  // 127.0.0.2 so that viewers on this host are not taken for the camera),
  // a model-table data file, and changes to the shared image made before
  // the daemons start.
  struct Options {
    bool streamer = false;
    std::string model_tables;
    std::function<void(GlobalSetting*)> setup;
  };
  Camera() : Camera(Options{}) {}
  explicit Camera(const Options& o) {
    // Set before any spawn so that the children inherit it. The unset clears what an earlier
    // Camera in the same test process left behind.
    if (o.streamer)
      setenv("CAMERA_IP", "127.0.0.2", 1);
    else
      unsetenv("CAMERA_IP");
    // This overwrites model.conf, so extra lines have to be appended later from setup, as model()
    // does. The user nopw has an empty password.
    run("mkdir -p '" + root +
        "/etc' && printf "
        "'3:admin:adminpw\\n2:oper:operpw\\n1:guest:guestpw\\n1:nopw:\\n' >'" +
        root +
        "/mnt/user/conf.d/users' && "
        "chmod 600 '" +
        root + "/mnt/user/conf.d/users' && printf 'buyer=Fenwald\\nmodel_name=QDX-1080\\n' >'" + root +
        "/etc/model.conf' && printf 'enable=1\\n' >'" + root + "/mnt/user/conf.d/secure'");
    if (!o.model_tables.empty()) std::ofstream(root + "/etc/model_tables") << o.model_tables;
    sysmgr = test_support::start_sysmgr(SYSMGR_BIN, root);
    shm = test_support::open_setting_image();
    if (o.streamer && shm) {
      rtsp_port = free_tcp_port();
      shm->network.rtsp_port = static_cast<uint32_t>(rtsp_port);
      shm->stream[0].fps = 10;
      shm->stream[0].gop = 10;
      shm->stream[1].fps = 5;
      shm->stream[2].fps = 10;
      shm->stream[3].fps = 10;
    }
    // Runs after the stream values above, so a test can override them, and before the remaining
    // daemons start. The system manager is already running by now.
    if (o.setup && shm) o.setup(shm);
    readyd = spawn({READYD_BIN}, root + "/readyd.out");
    frontend = test_support::start_frontend(FRONTEND_BIN, root, &port);
#ifdef STREAMER_BIN
    if (o.streamer) {
      streamer = spawn({STREAMER_BIN}, root + "/streamer.out");
      // The rfind call is a prefix test: the status file must begin with 1. A constructor cannot
      // use ASSERT, so a timeout is recorded as a failure and the start goes on.
      EXPECT_TRUE(wait_for([&] { return slurp(root + "/var/run/codec_status").rfind("1", 0) == 0; }, 60000))
          << slurp(root + "/streamer.out").substr(0, 2000);
      EXPECT_TRUE(wait_for([&] { return listening(rtsp_port); }, 30000));
    }
#endif
    // Derived from the pid so that test processes running side by side rarely meet: pid 41234
    // gives 31234. It is the same for every Camera of one process, so two cannot be alive
    // together.
    soap_port = 30000 + static_cast<int>(getpid() % 20000);
    wsdevd = spawn({WSDEVD_BIN, "--soap-port", std::to_string(soap_port), "--wsd-port", "0"}, root + "/wsdevd.out");
    EXPECT_TRUE(test_support::wait_for_file(root + "/tmp/sckonvif.0"));
  }
  ~Camera() {
    // Stopped before its log is read, so that sanitizer reports printed at exit are included.
    stop(wsdevd);
    // The daemon ran under the sanitizers of this build: none of them spoke.
    const std::string log = slurp(root + "/wsdevd.out");
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log.substr(0, 4000);
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log.substr(0, 4000);
    stop(streamer);
    stop(frontend);
    stop(readyd);
    if (shm) shmdt(shm);
    stop(sysmgr);
  }
  // One SOAP request through the front end: the HTTP status and the body (in *body).
  int soap(const std::string& xml, std::string* body = nullptr) const {
    // Each request overwrites both files. xpath() and wellformed() read rsp.xml, so they see only
    // the latest answer.
    const std::string file = root + "/req.xml", out = root + "/rsp.xml";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // curl reads it.
    std::ofstream(file, std::ios::binary) << xml;
    // The body goes to the file, leaving only the status code on stdout. Without an answer curl
    // prints 000, and the result is 0.
    const std::string code = run("curl -s -o '" + out +
                                 "' -w '%{http_code}' --max-time 20 -H 'Content-Type: "
                                 "application/soap+xml; charset=utf-8' --data-binary @'" +
                                 file + "' 'http://127.0.0.1:" + std::to_string(port) + "/onvif/device_service'");
    if (body) *body = slurp(out);
    return std::atoi(code.c_str());
  }
  std::string xpath(const std::string& expr) const {
    // The expression sits in single quotes for the shell, so it must use double quotes itself.
    // Errors are discarded and give an empty string.
    std::string v = run("xmllint --xpath '" + expr + "' '" + root + "/rsp.xml' 2>/dev/null");
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  }
  // xmllint prints nothing for a good document, so ok must be at position 0; any diagnostic before
  // it makes this false.
  bool wellformed() const { return run("xmllint --noout '" + root + "/rsp.xml' 2>&1 && echo ok").find("ok") == 0; }
  std::vector<Change> changes() const { return test_support::read_recorded(root + "/var/log/sysmgr_wsdevd.bin"); }
  bool logged(const std::string& line) const {
    return test_support::wait_for_text(root + "/var/log/sysmgr.log", line, 3000);
  }
};

// The leaf begins with a slash and is appended to the Fault step; matching by local name ignores
// the prefix the server chose. string() yields the first match's text, or nothing when there is
// none.
std::string fault_path(const char* leaf) { return std::string("string(//*[local-name()=\"Fault\"]") + leaf + ")"; }

}  // namespace
