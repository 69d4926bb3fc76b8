// The administration pages end to end: the real web, system manager,
// readiness collector, front end and streamer, with curl, ffprobe, tshark,
// openssl and strace as the peers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "global_setting.h"
#include "kandor.h"
#include "peer_check.h"
#include "queue_msg.h"
#include "web_e2e_harness.h"

namespace {

// A simulated camera with web: system manager, readiness collector, web, front end.
struct Camera2 {
  std::string root;
  long base;
  pid_t sysmgr = -1, readyd = -1, frontend = -1;
  int port = 0;
  // Attached by the constructor and detached by the destructor. It is the live segment, so a test
  // sees web's changes here without asking and can also plant values of its own. It stays null
  // when the open fails, which the destructor allows for.
  GlobalSetting* shm = nullptr;

  // The programs start in order of need: the system manager first, as the shared memory is opened
  // only once it reports "running", then the collector and the front end, and web last. Checks
  // here are EXPECT because a fatal ASSERT cannot be used in a constructor, so a failed step does
  // not stop the later ones. With with_web false the test prepares files or shared memory first
  // and calls start_web() itself.
  explicit Camera2(bool with_web = true) {
    char dir[] = "/tmp/web_e2e.XXXXXX";
    root = mkdtemp(dir);
    // Gives neighbouring test processes separate key ranges, 0x1000 apart. Pid 5000 leaves 904
    // (0x388) after the modulo, so its base is 0x33388000; the highest possible base is
    // 0x33fff000.
    base = 0x33000000L + (static_cast<long>(getpid()) % 4096) * 0x1000;
    // Set before the first spawn, and with overwrite on, since several cameras may be built one
    // after another in the same test process.
    setenv("CAMERA_ROOT", root.c_str(), 1);
    setenv("CAMERA_IPC_BASE", std::to_string(base).c_str(), 1);
    // Each account line is a number, a name and a password. The tests rely on both: admin may
    // change settings, and guest logs in with "gpw".
    run("mkdir -p '" + root + "/mnt/user/conf.d' '" + root + "/var/run' && printf '3:admin:pw\\n1:guest:gpw\\n' >'" +
        root + "/mnt/user/conf.d/users'");
    sysmgr = spawn({SYSMGR_BIN, "run"}, root + "/sysmgr.out");
    EXPECT_TRUE(wait_for([&] { return slurp(root + "/sysmgr.out").find("running") != std::string::npos; }));
    void* p = nullptr;
    EXPECT_GE(cmLib_SharedMemOpen(GLOBAL_SETTING_SHM_KEY, GLOBAL_SETTING_SHM_SIZE, &p), 0);
    shm = static_cast<GlobalSetting*>(p);
    readyd = spawn({READYD_BIN}, root + "/readyd.out");
    frontend = spawn({FRONTEND_BIN, "--port", "0"}, root + "/frontend.out");
    // Port 0 leaves the choice of port to the front end, which prints it as "port N" at the start
    // of its output. The sscanf stores it in the member that curl() and curl_body() build their
    // URLs from.
    EXPECT_TRUE(wait_for([&] { return std::sscanf(slurp(root + "/frontend.out").c_str(), "port %d", &port) == 1; }));
    if (with_web) start_web();
  }
  void start_web() {
    // With --daemon the process spawned here is only the launcher: it must exit with 0, and it is
    // reaped here. The lasting web process is known by its pidfile alone.
    const pid_t parent = spawn({WEB_BIN, "--daemon", "--pidfile", "/var/run/web.pid"}, root + "/web.out");
    int status = 0;
    waitpid(parent, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The launcher's exit does not prove that web is listening, so wait for the socket file before
    // any cgi() call.
    EXPECT_TRUE(wait_for([&] { return access((root + "/tmp/sckcgi.0").c_str(), F_OK) == 0; }));
    parent_pid = parent;
  }
  // Programs stop before the things they use: streamer and web first, the system manager after
  // this process has detached, and the directory last because the pidfile and logs live in it.
  ~Camera2() {
    if (streamer > 0) stop(streamer);
    // The test for a positive pid matters: kill() with 0 would signal the test's whole process
    // group. A missing or empty pidfile gives 0, as when web was not started.
    if (const long pid = web_pid(); pid > 0) {
      kill(static_cast<pid_t>(pid), SIGTERM);
      // The daemon is not a child of this process, so waitpid cannot be used; signal 0 probes it
      // until the pid is gone.
      wait_for([&] { return kill(static_cast<pid_t>(pid), 0) != 0; });
    }
    stop(frontend);
    stop(readyd);
    if (shm) shmdt(shm);
    stop(sysmgr);
    run("rm -rf '" + root + "'");
  }
  long web_pid() const {
    long pid = 0;
    std::istringstream(slurp(root + "/var/run/web.pid")) >> pid;
    return pid;
  }
  std::string sock() const { return root + "/tmp/sckcgi.0"; }
  // One request through socat: what came back.
  std::string cgi(const std::string& text) const {
    return test_support::socat_request(sock(), root + "/request.txt", text);
  }
  // Returns only the HTTP status as text, such as "401"; the body is dropped. The URL is in single
  // quotes so that the shell leaves "&" and "?" in the path alone.
  std::string curl(const std::string& args, const std::string& path) const {
    return run("curl -s -o /dev/null -w '%{http_code}' --max-time 20 " + args +
               " 'http://127.0.0.1:" + std::to_string(port) + path + "'");
  }
  std::string curl_body(const std::string& args, const std::string& path) const {
    return run("curl -s --max-time 20 " + args + " 'http://127.0.0.1:" + std::to_string(port) + path + "'");
  }
  // Web main turns notices into groups within a few passes.
  size_t settle(size_t before) const {
    // Take `before` ahead of the request. A timeout is no failure here: the count then comes back
    // unchanged, and the caller has to compare it if a new group is required.
    wait_for([&] { return groups(root).size() > before; }, 500);
    return groups(root).size();
  }
  pid_t parent_pid = -1;
  pid_t streamer = -1;
  int rtsp_port = 0;
  // The real streamer on an RTSP port of the test's own; true once its codec runs.
  // The camera's own address is not the one ffprobe connects from: the live
  // server gives a connection from the camera itself (its back-channel
  // reader) no H.264 and no G.711, and on 127.0.0.1 every viewer on this
  // host would be that connection.
  bool start_streamer() {
    // Lies between 20000 and 39999: pid 45000 gives 25000. It goes into shared memory before the
    // spawn, so that the streamer finds it there when it starts.
    rtsp_port = 20000 + static_cast<int>(getpid() % 20000);
    shm->network.rtsp_port = static_cast<uint32_t>(rtsp_port);
    // Set only around this one spawn, so that programs started later do not inherit the address.
    setenv("CAMERA_IP", "127.0.0.2", 1);
    streamer = spawn({STREAMER_BIN}, root + "/streamer.out");
    unsetenv("CAMERA_IP");
    // rfind with position 0 is a "starts with" test, so the status file must begin with "1".
    if (!wait_for([&] { return slurp(root + "/var/run/codec_status").rfind("1", 0) == 0; }, 60000)) return false;
    // The live sessions come up a moment after the codec: until then the
    // server answers 454 for the stream.
    const std::string options =
        "curl -s -o /dev/null -w '%{http_code}' -u admin:pw 'rtsp://127.0.0.1:" + std::to_string(rtsp_port) +
        "/ch1/stream0'";
    return wait_for(
        [&] {
          // Both codes mean the server knows the stream, which is all this wait needs; whether an
          // account is accepted is left to the tests.
          const std::string code = run(options);
          return code == "200" || code == "401";
        },
        60000);
  }
  // Credentials include the trailing "@", as in "admin:pw@"; the empty default makes an anonymous
  // request.
  std::string rtsp_url(const std::string& credentials = "") const {
    return "rtsp://" + credentials + "127.0.0.1:" + std::to_string(rtsp_port) + "/ch1/stream0";
  }
  // The path is the camera's own, placed under root with its directories made as needed. The
  // default mode makes a script executable; chmod comes after the write, so the umask has no say
  // in the result.
  void write(const std::string& camera_path, const std::string& text, mode_t mode = 0755) const {
    const std::string p = root + camera_path;
    run("mkdir -p \"$(dirname '" + p + "')\"");
    std::ofstream(p, std::ios::binary) << text;
    chmod(p.c_str(), mode);
  }
  bool routed(const std::string& line) const {
    // Searches the whole log since the start, so an earlier identical line also satisfies it. Use
    // a route that the same camera has not logged before.
    return wait_for([&] { return slurp(root + "/var/log/sysmgr.log").find(line) != std::string::npos; }, 3000);
  }
  const Group* last_group(uint32_t id) const {
    // The returned pointer refers to this static list, and the next call on any camera replaces
    // it. Use the result before calling again.
    static std::vector<Group> all;
    all = groups(root);
    // Walks from the newest group back. The decrement inside the condition suits an unsigned
    // index: three entries visit 2, 1, 0, and an empty list visits none.
    for (size_t i = all.size(); i-- > 0;)
      if (all[i].h.id == id) return &all[i];
    return nullptr;
  }
};

int ffprobe(const std::string& url, std::string* out) {
  // run() hands back output rather than a status, so the shell appends it as "rc=N". The last
  // "rc=" is the one parsed, as ffprobe's own messages come before it; -1 means that no such line
  // came back.
  const std::string cmd =
      "timeout 60 ffprobe -v error -rtsp_transport tcp -show_streams '" + url + "' 2>&1; echo \"rc=$?\"";
  *out = run(cmd);
  const size_t at = out->rfind("rc=");
  return at == std::string::npos ? -1 : std::atoi(out->c_str() + at + 3);
}

TEST(WebAdminE2E, AccountsHonouredAtOnceByTheFrontEndAndTheRtspServer) {
  if (!have_peer("curl") || !have_peer("ffprobe")) PEER_MISSING("curl and ffprobe are needed");
  Camera2 cam;
  EXPECT_EQ(cam.curl("-u newguest:npw", "/cgi/get/INFORMATION"), "401");
  EXPECT_EQ(cam.curl("-u admin:pw", "/cgi/set/UserEdit?user_section=add&user_id=newguest&user_pwd=npw&user_group=1"),
            "200");
  // The 200 above only says that the request was taken; whether the account was stored is read
  // with this GET. Below, group 4 is refused in the same way, with -1.
  EXPECT_EQ(cam.curl_body("-u admin:pw", "/cgi/get/UserEdit"), "user_result=0");
  EXPECT_EQ(cam.curl("-u newguest:npw", "/cgi/get/INFORMATION"), "200");
  // Group 1 may read a page but not change it, hence 403 where a wrong account gets 401.
  EXPECT_EQ(cam.curl("-u newguest:npw", "/cgi/set/INFORMATION?location1=x"), "403");
  cam.curl("-u admin:pw", "/cgi/set/UserEdit?user_section=add&user_id=g4&user_pwd=x&user_group=4");
  EXPECT_EQ(cam.curl_body("-u admin:pw", "/cgi/get/UserEdit"), "user_result=-1");
  ASSERT_TRUE(cam.start_streamer()) << slurp(cam.root + "/streamer.out").substr(0, 2000);
  std::string out;
  EXPECT_EQ(ffprobe(cam.rtsp_url("newguest:npw@"), &out), 0) << out;
  EXPECT_EQ(cam.curl("-u admin:pw", "/cgi/set/User?anonymous=1"), "200");
  // The stored flag is the inverse of the request: anonymous=1 writes enable=0, and anonymous=0
  // writes enable=1.
  EXPECT_EQ(slurp(cam.root + "/mnt/user/conf.d/secure"), "enable=0\n");
  EXPECT_EQ(ffprobe(cam.rtsp_url(), &out), 0) << out;
  EXPECT_NE(out.find("codec_name=h264"), std::string::npos) << out;
  EXPECT_EQ(cam.curl("-u admin:pw", "/cgi/set/User?anonymous=0"), "200");
  EXPECT_EQ(slurp(cam.root + "/mnt/user/conf.d/secure"), "enable=1\n");
  // The same streamer process has been running since before both changes, so the refusal shows
  // that the setting takes effect without a restart.
  EXPECT_NE(ffprobe(cam.rtsp_url(), &out), 0);
  EXPECT_NE(out.find("401"), std::string::npos) << out;
}

TEST(WebAdminE2E, LoginThroughTheCgiSocket) {
  if (!have_peer("socat")) PEER_MISSING("socat is needed");
  Camera2 cam;
  // The admin login below uses this file's "pw2", not the "pw" of the users file, while guest
  // still logs in with the users file's password.
  cam.write("/usr/www/pass", "pw2", 0600);
  cam.cgi("SET:Login:user=admin&pwd=pw2&level=3");
  EXPECT_EQ(cam.cgi("GET:Login"), "result=0&anonymous=0&liblanguage=");
  EXPECT_EQ(cam.cgi("GET:Login"), "result=3&anonymous=0&liblanguage=") << "a second GET answers for nobody";
  cam.cgi("SET:Login:user=guest&pwd=gpw&level=3");
  EXPECT_EQ(cam.cgi("GET:Login").substr(0, 8), "result=1");
}

TEST(WebAdminE2E, NetworkMaintainLanguageAndRecordGroupsReachTheSystemManager) {
  if (!have_peer("socat")) PEER_MISSING("socat is needed");
  Camera2 cam;
  const std::string ip_before = run("ip -o addr 2>&1");
  size_t before = groups(cam.root).size();
  const uint32_t dns_before = cam.shm->network.net_dns;
  cam.cgi("SET:Network:net_ip=10.1.2.3&net_mask=255.0.0.0&net_dns=abc");
  before = cam.settle(before);
  // A live view of the segment, not a copy, so the later check of a single byte sees what web has
  // written since.
  const auto* bytes = reinterpret_cast<const uint8_t*>(cam.shm);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes) + 5020, 12),
            std::string("\x0a\x01\x02\x03\xff\x00\x00\x00\x0a\xff\xff\xff", 12));
  EXPECT_EQ(cam.shm->network.net_dns, dns_before);
  ASSERT_NE(cam.last_group(93), nullptr);
  EXPECT_TRUE(cam.routed("route group=93 -> 293"));
  EXPECT_EQ(run("ip -o addr 2>&1"), ip_before) << "the host's interfaces are untouched";
  // Ddns: a refused interval; the password masked.
  cam.cgi("SET:Ddns:ddns_interval=7200");
  EXPECT_EQ(cam.cgi("GET:Ddns").substr(0, 7), "res=400");
  cam.cgi("SET:Ddns:ddns_pwd=topsecret");
  EXPECT_NE(cam.cgi("GET:Ddns").find("&ddns_pwd=********&"), std::string::npos);
  // Language, maintenance and the update order.
  cam.cgi("SET:LibLanguage:language=Italien");
  EXPECT_TRUE(cam.routed("route group=97 -> 213"));
  cam.cgi("MAINTENANCE:Maintain:restart=0&default=1");
  EXPECT_TRUE(cam.routed("route group=99 -> 215"));
  const Group* g99 = cam.last_group(99);
  ASSERT_NE(g99, nullptr);
  EXPECT_EQ(g99->param, 0x8000005u);
  EXPECT_NE(slurp(cam.root + "/var/log/commands.log").find("reboot"), std::string::npos) << "asked, never run";
  before = groups(cam.root).size();
  cam.cgi("MAINTENANCE:UPDATE:x=1");
  cam.settle(before);
  EXPECT_NE(cam.last_group(100), nullptr);
  // Time: the client runs in mode 2; mode 0 records the time, never sets the clock.
  cam.write("/usr/bin/timeclient", "#!/bin/sh\necho ran > \"$CAMERA_ROOT/var/run/timeclient.marker\"\n");
  cam.cgi("SET:Time:tsyncmode=2");
  EXPECT_EQ(slurp(cam.root + "/var/run/timeclient.marker"), "ran\n");
  cam.cgi("SET:Time:tsyncmode=0");
  // Mode 0 needs both a date and a time; without them the request is refused.
  EXPECT_EQ(cam.cgi("GET:Time").substr(0, 7), "res=400");
  const time_t host_before = time(nullptr);
  cam.cgi("SET:Time:tsyncmode=0&dt=2001-02-03&tm=04:05:06");
  EXPECT_NE(slurp(cam.root + "/var/log/commands.log").find("/bin/date -s '2001-02-03 04:05:06'"), std::string::npos);
  // A clock really set to 2001 would be off by decades, so a minute of slack for a slow run hides
  // nothing.
  EXPECT_LT(std::labs(static_cast<long>(time(nullptr) - host_before)), 60L) << "the host clock is unchanged";
  // Summer time that starts and ends in the same month is refused.
  cam.cgi("SET:Time:tsyncmode=2&dst_smonth=4&dst_emonth=4");
  EXPECT_EQ(cam.cgi("GET:Time").substr(0, 7), "res=400");
  // Recording: a CIFS check, the removal and the format request.
  EXPECT_EQ(cam.cgi("SET:RECORD:record_device_type=1&record_address=10.0.0.5&record_path=share&record_size=1&"
                    "record_id=u&record_passwd=cifspw&method=check"),
            "res=200");
  const std::string log = slurp(cam.root + "/var/log/commands.log");
  EXPECT_NE(log.find("/bin/mount -t cifs \\\\10.0.0.5\\share"), std::string::npos) << log;
  EXPECT_EQ(log.find("cifspw"), std::string::npos);
  // Only the size differs from the accepted check above, so the 503 comes from asking for
  // 900000000 instead of 1.
  EXPECT_EQ(cam.cgi("SET:RECORD:record_device_type=1&record_address=10.0.0.5&record_path=share&record_size=900000000&"
                    "record_id=u&record_passwd=cifspw&method=check"),
            "res=503");
  EXPECT_EQ(cam.cgi("SET:RECORD:record_device_type=1&record_id=u&record_passwd=a,b"), "res=400");
  // Covers the two checks as well as the refused comma: none of them may leave a password in the
  // settings.
  EXPECT_EQ(cam.shm->record.record_passwd[0], '\0');
  cam.cgi("SET:RECORD:record_device_remove=1");
  EXPECT_TRUE(cam.routed("route group=112 -> 239"));
  EXPECT_EQ(bytes[16256], 7);
  cam.cgi("SET:FORMAT:format=1");
  EXPECT_TRUE(cam.routed("route group=113 -> 238"));
}

TEST(WebAdminE2E, DscpOfTheLiveRtpPacketsAndTheEFocusLock) {
  if (!have_peer("tshark") || !have_peer("ffprobe")) PEER_MISSING("tshark and ffprobe are needed");
  Camera2 cam;
  ASSERT_TRUE(cam.start_streamer()) << slurp(cam.root + "/streamer.out").substr(0, 2000);
  EXPECT_EQ(cam.cgi("SET:QOS:dscp_stream=46"), "");
  EXPECT_TRUE(cam.routed("route group=96 -> 293"));
  EXPECT_EQ(cam.shm->qos.dscp_stream, 46);
  const std::string pcap = cam.root + "/rtp.pcap";
  const pid_t cap =
      spawn({"/usr/bin/tshark", "-i", "lo", "-a", "duration:25", "-f", "udp", "-w", pcap}, cam.root + "/tshark.out");
  // Time for tshark to open the interface; packets sent before that would be missing from the
  // capture.
  usleep(2000000);
  std::string out;
  // UDP transport puts the RTP in datagrams of its own, which the "udp" capture filter keeps.
  // Counting frames makes ffprobe read the stream; its result is ignored because only the traffic
  // matters.
  run("timeout 30 ffprobe -v error -rtsp_transport udp -count_frames -show_entries stream=nb_read_frames '" +
      cam.rtsp_url("admin:pw@") + "' >/dev/null 2>&1");
  stop(cap);
  const std::string dscp =
      run("tshark -r '" + pcap +
          "' -d udp.port==1024-65535,rtp -Y rtp -T fields -e ip.dsfield.dscp 2>/dev/null | sort | uniq -c");
  // "uniq -c" lines: a count, then the DSCP value.
  bool marked = false;
  std::istringstream lines(dscp);
  // A line "1200 46" reads as count 1200, value 46. One such row is enough, so other DSCP values
  // may appear beside it.
  for (long count = 0, value = -1; lines >> count >> value;) marked = marked || (value == 46 && count > 0);
  EXPECT_TRUE(marked) << dscp;
  // A running e-focus: RTP and QOS answer 503.
  cam.shm->liveview.tv_efocus = 1;
  cam.cgi("SET:RTP:rtp_mcast1_ttl=9");
  EXPECT_EQ(cam.cgi("GET:RTP").substr(0, 7), "res=503");
  cam.cgi("SET:QOS:dscp_stream=10");
  EXPECT_EQ(cam.cgi("GET:QOS").substr(0, 7), "res=503");
}


// A loopback port nobody listens on now.
int free_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  // Binding with port 0, left by the zeroed address, makes the kernel pick one, and getsockname
  // reads it back. Any failure gives 0, which the caller rejects.
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// The SHA-256 fingerprint of a PEM certificate, or of the one a TLS server
// on a loopback port presents ("" when there is none).
std::string fingerprint_of_file(const std::string& pem) {
  // Prints in the same form as fingerprint_served, so the two results can be compared as plain
  // strings.
  return run("openssl x509 -in '" + pem + "' -noout -fingerprint -sha256 2>/dev/null");
}
std::string fingerprint_served(int port) {
  // The echo gives s_client an input that ends, so it closes the connection instead of waiting for
  // more; x509 then picks the certificate out of its output.
  return run("echo | timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
             " 2>/dev/null | openssl x509 -noout -fingerprint -sha256 2>/dev/null");
}

// The stand-in tunnel this test started, stopped through its own script
// before the camera root goes.
struct Tunnel {
  std::string root;
  ~Tunnel() { run("CAMERA_ROOT='" + root + "' '" + root + "/etc/init.d/stunnel.sh' stop"); }
};

TEST(WebAdminE2E, HttpsCertificateInstalledServedByTheTunnelAndRolledBack) {
  for (const char* peer : {"socat", "openssl", "strace", "curl", "ss"})
    if (!have_peer(peer)) PEER_MISSING(std::string(peer) + " is needed");
  Camera2 cam(false);
  const int https_port = free_port();
  ASSERT_GT(https_port, 0);
  // Stored before start_web(), so that web already finds this port when it starts.
  cam.shm->network.https_port = static_cast<uint32_t>(https_port);
  // The camera as shipped: the stand-ins, a factory certificate made now and
  // the tunnel serving it in front of the front end.
  ASSERT_EQ(run("'" HTTPS_STANDINS "/setup' '" + cam.root + "' " + std::to_string(https_port) + " " +
                std::to_string(cam.port) + " 2>&1; echo rc=$?"),
            "rc=0\n");
  // Declared after the camera and thus destroyed before it, while the stop script still exists.
  // Creating it ahead of the start means that a failed ASSERT below still stops the tunnel.
  Tunnel tunnel{cam.root};
  const std::string conf = cam.root + "/mnt/user/conf.d/";
  const std::string factory = cam.root + "/etc/conf.d.def/server.pem";
  ASSERT_EQ(run("'" + cam.root + "/etc/init.d/stunnel.sh' start; echo rc=$?"), "rc=0\n")
      << slurp(cam.root + "/var/log/stunnel.out");
  const std::string factory_fp = fingerprint_of_file(factory);
  // Guards the comparisons that follow: if openssl failed, both sides could be empty and would
  // match.
  ASSERT_NE(factory_fp.find("Fingerprint="), std::string::npos);
  EXPECT_EQ(fingerprint_served(https_port), factory_fp);
  cam.start_web();

  // Every program web runs from here on is traced.
  const std::string trace = cam.root + "/strace.txt";
  const pid_t tracer =
      spawn({"/usr/bin/strace", "-f", "-e", "trace=execve", "-o", trace, "-p", std::to_string(cam.web_pid())},
            cam.root + "/strace.out");
  // Programs that web ran before strace attached would be absent from the trace, so no request
  // goes out until it reports "attached".
  ASSERT_TRUE(wait_for([&] { return slurp(cam.root + "/strace.out").find("attached") != std::string::npos; }, 5000))
      << slurp(cam.root + "/strace.out");

  // A certificate and key of our own, stored by the front end as "<name>_tmp".
  const std::string made = cam.root + "/made";
  ASSERT_EQ(run("openssl req -x509 -nodes -newkey rsa:2048 -days 30 -subj /CN=uploaded -addext "
                "subjectAltName=IP:127.0.0.1 -keyout '" +
                made + ".key' -out '" + made +
                ".crt' >/dev/null 2>&1 && "
                "cat '" +
                made + ".crt' '" + made + ".key' >'" + conf + "mycert_tmp'; echo rc=$?"),
            "rc=0\n");
  // Kept in memory because a successful update removes the "_tmp" file; it is the reference for
  // every later byte comparison.
  const std::string upload = slurp(conf + "mycert_tmp");
  const std::string upload_fp = fingerprint_of_file(made + ".crt");
  ASSERT_NE(upload_fp, factory_fp);
  cam.cgi("SET:Https:crtuploadfile=mycert&method=update");
  std::string reply = cam.cgi("GET:Https");
  EXPECT_EQ(reply.rfind("res=200&", 0), 0u) << reply;
  EXPECT_NE(reply.find("&crtres=0&"), std::string::npos) << reply;
  EXPECT_EQ(slurp(conf + "server.pem"), upload);
  struct stat st {};
  ASSERT_EQ(stat((conf + "server.pem").c_str(), &st), 0);
  // The file holds the private key, so only its owner may read it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(access((conf + "tmp_server.pem").c_str(), F_OK), 0) << "the previous one is deleted once accepted";
  EXPECT_NE(access((conf + "mycert_tmp").c_str(), F_OK), 0);
  EXPECT_EQ(slurp(cam.root + "/var/log/ssl-review.calls"),
            "ssl-review 127.7.7.7:" + std::to_string(https_port) + " /mnt/user/conf.d/server.pem\n");

  // "crtres=update" marks it installed and restarts both servers: the tunnel
  // now serves the upload, and passes HTTPS requests to the front end.
  cam.cgi("SET:Https:crtres=update");
  reply = cam.cgi("GET:Https");
  // The time ends in "20" here because only the start of the year can be predicted.
  EXPECT_NE(reply.find("&crtuser_en=1&crtuploadfile=mycert&crtuploadtm=20"), std::string::npos) << reply;
  EXPECT_EQ(slurp(cam.root + "/var/log/lighttpd.calls"), "lighttpd.sh restart\n");
  EXPECT_EQ(fingerprint_served(https_port), upload_fp);
  // No option turns verification off, so a 200 proves both the certificate and the path through
  // the tunnel to the front end.
  EXPECT_EQ(run("curl -s -o /dev/null -w '%{http_code}' --max-time 20 --cacert '" + made +
                ".crt' -u admin:pw "
                "'https://127.0.0.1:" +
                std::to_string(https_port) + "/cgi/get/INFORMATION'"),
            "200");

  // A garbage upload: rejected, the old certificate back byte for byte.
  cam.write("/mnt/user/conf.d/garbage_tmp", "not a certificate\n", 0600);
  cam.cgi("SET:Https:crtuploadfile=garbage&method=update");
  reply = cam.cgi("GET:Https");
  EXPECT_EQ(reply.rfind("res=400&", 0), 0u) << reply;
  EXPECT_NE(reply.find("&crtuser_en=0&crtuploadfile=No installed certificate&crtuploadtm=No loading time&crtres=1&"),
            std::string::npos)
      << reply;
  EXPECT_EQ(slurp(conf + "server.pem"), upload);
  EXPECT_NE(access((conf + "tmp_server.pem").c_str(), F_OK), 0);
  EXPECT_EQ(fingerprint_served(https_port), upload_fp) << "a refused upload restarts nothing";

  // The checker may accept with 9 or 18; a tunnel that then cannot start
  // falls back to the factory certificate.
  cam.write("/var/run/ssl-review.exit", "9\n", 0644);
  cam.write("/mnt/user/conf.d/odd_tmp", "accepted but unusable\n", 0600);
  cam.cgi("SET:Https:crtuploadfile=odd&method=update");
  reply = cam.cgi("GET:Https");
  EXPECT_EQ(reply.rfind("res=200&", 0), 0u) << reply;
  EXPECT_NE(reply.find("&crtres=9&"), std::string::npos) << reply;
  // Removed at once, so that the forced exit code does not reach later checks.
  std::remove((cam.root + "/var/run/ssl-review.exit").c_str());
  cam.cgi("SET:Https:crtres=update");
  reply = cam.cgi("GET:Https");
  EXPECT_EQ(reply.rfind("res=200&", 0), 0u) << reply;
  EXPECT_NE(reply.find("&crtuser_en=0&crtuploadfile=No installed certificate&"), std::string::npos) << reply;
  EXPECT_EQ(slurp(conf + "server.pem"), slurp(factory));
  // Four calls: the test's own start, the restart for "mycert", the one for "odd" that fails, and
  // the one after the fallback to the factory file. The garbage upload adds none.
  EXPECT_EQ(slurp(cam.root + "/var/log/stunnel.calls"),
            "stunnel.sh start\nstunnel.sh restart\nstunnel.sh restart\n"
            "stunnel.sh restart\n");
  EXPECT_EQ(fingerprint_served(https_port), factory_fp);

  // Removal: the factory certificate is put back by web itself.
  cam.cgi("SET:Https:crtuploadfile=mycert&method=update");  // nothing uploaded under that name any more
  EXPECT_EQ(cam.cgi("GET:Https").rfind("res=400&", 0), 0u);
  EXPECT_EQ(slurp(conf + "server.pem"), slurp(factory));
  cam.cgi("SET:Https:method=remove");
  reply = cam.cgi("GET:Https");
  EXPECT_EQ(reply.rfind("res=200&", 0), 0u) << reply;
  EXPECT_NE(reply.find("&crtres=0&"), std::string::npos) << reply;
  EXPECT_EQ(slurp(conf + "server.pem"), slurp(factory));

  usleep(200000);
  // On SIGINT strace detaches and leaves web running. Waiting for it to exit makes sure the trace
  // is fully written before it is read.
  kill(tracer, SIGINT);
  int status = 0;
  waitpid(tracer, &status, 0);
  const std::string t = slurp(trace);
  // The file executed lies under the test's root, while argv[0] is the camera's own path. Matching
  // the separate quoted arguments shows that they were passed as a list, not as one command line.
  EXPECT_NE(t.find("execve(\"" + cam.root + "/usr/bin/ssl-review\", [\"/usr/bin/ssl-review\", \"127.7.7.7:" +
                   std::to_string(https_port) + "\", \"/mnt/user/conf.d/server.pem\"]"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("execve(\"" + cam.root + "/etc/init.d/stunnel.sh\", [\"/etc/init.d/stunnel.sh\", \"restart\"]"),
            std::string::npos);
  EXPECT_NE(t.find("execve(\"" + cam.root + "/etc/init.d/lighttpd.sh\", [\"/etc/init.d/lighttpd.sh\", \"restart\"]"),
            std::string::npos);
  for (const char* shell : {"/bin/sh\"", "/bin/bash\"", "/bin/dash\"", "\"sh\", \"-c\""})
    EXPECT_EQ(t.find(shell), std::string::npos) << "no shell runs: " << shell << "\n" << t;
}

}  // namespace
