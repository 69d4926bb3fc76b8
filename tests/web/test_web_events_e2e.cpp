// The event pages end to end: the real web under the stand-in system manager
// with the real streamer (motion regions the codec thread watches), a
// stand-in smtpclient under the camera root traced with strace, and a real
// HTTP listener on loopback (Python's http.server) for the notification test.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "e2e_support.h"
#include "global_setting.h"
#include "kandor.h"
#include "peer_check.h"
#include "queue_msg.h"

namespace {

using test_support::run;
using test_support::slurp;
using test_support::spawn;
using test_support::stop;
using test_support::wait_for;

bool have(const char* program) { return test_support::have_program(program); }

using Group = test_support::Recorded;
// Reads the whole record file again on each call. Groups stay in the order they were recorded, so
// a count taken earlier serves as the index of the next new group.
std::vector<Group> groups(const std::string& root) {
  return test_support::read_recorded(root + "/var/log/sysmgr_groups.bin");
}

// System manager, readiness collector and web on a camera root of their own.
struct Camera {
  // Declared first because root is initialised from it. Members are destroyed after the destructor
  // body, in reverse order, so this object outlives the stopping of the processes.
  test_support::CameraRoot dir{"/tmp/web_ev_e2e", 0x35000000L};
  std::string root = dir.path();
  pid_t sysmgr = -1, readyd = -1, streamer = -1;
  GlobalSetting* shm = nullptr;

  // The order matters: the system manager comes first because it provides the setting image that
  // is opened next and that web needs at its start.
  Camera() {
    sysmgr = test_support::start_sysmgr(SYSMGR_BIN, root);
    shm = test_support::open_setting_image();
    readyd = spawn({READYD_BIN}, root + "/readyd.out");
    const pid_t parent = spawn({WEB_BIN, "--daemon", "--pidfile", "/var/run/web.pid"}, root + "/web.out");
    int status = 0;
    // With --daemon the spawned process ends once the real one is running, so this wait collects
    // the parent. The daemon's own pid is found in web.pid, which the destructor uses. The CGI
    // socket then shows that requests can be sent.
    waitpid(parent, &status, 0);
    EXPECT_TRUE(test_support::wait_for_file(root + "/tmp/sckcgi.0"));
  }
  // Web goes first and the system manager last, after the processes that use its queue have ended
  // and the image has been detached.
  ~Camera() {
    test_support::stop_by_pidfile(root + "/var/run/web.pid");
    stop(streamer);
    stop(readyd);
    if (shm) shmdt(shm);
    stop(sysmgr);
  }
  std::string cgi(const std::string& text) const {
    return test_support::socat_request(root + "/tmp/sckcgi.0", root + "/request.txt", text);
  }
  // The groups web sent since `from`, once there are at least `want` of them.
  std::vector<Group> since(size_t from, size_t want) const {
    // The result of the wait is ignored: after 3 s without enough groups the list is simply
    // shorter than `want`, so callers check its size before they index it. It can also be longer.
    wait_for([&] { return groups(root).size() >= from + want; }, 3000);
    std::vector<Group> g = groups(root);
    // min() keeps the start inside the list when fewer than `from` groups are read; an iterator
    // past the end would be undefined behaviour.
    return std::vector<Group>(g.begin() + static_cast<long>(std::min(from, g.size())), g.end());
  }
  // The log is written by another process, so the line is polled for up to 3 s rather than looked
  // up once.
  bool routed(const std::string& line) const {
    return test_support::wait_for_text(root + "/var/log/sysmgr.log", line, 3000);
  }
};

#define NEED_SOCAT() \
  if (!have("socat")) PEER_MISSING("socat is not installed")

// Follows one region through its life: created and enabled through web, carried to the streamer as
// group 37, seen working through the flag in shared memory, then deleted and seen silent.
TEST(WebEventsE2E, MotionRegionWatchedByTheRealCodecThread) {
  NEED_SOCAT();
  Camera cam;
  cam.streamer = spawn({STREAMER_BIN}, cam.root + "/streamer.out");
  ASSERT_TRUE(wait_for([&] { return slurp(cam.root + "/var/run/codec_status").rfind("1", 0) == 0; }, 60000))
      << slurp(cam.root + "/streamer.out").substr(0, 2000);
  void* seg = nullptr;
  ASSERT_GE(cmLib_SharedMemOpen(239, 2048, &seg), 0);
  // volatile because the streamer changes these bytes from another process; the polling loops
  // below have to read memory again in each round.
  auto* flags = static_cast<volatile uint8_t*>(seg);
  size_t from = groups(cam.root).size();
  // The corners 0,0 and 1919,1079 cover a whole 1920x1080 picture, so movement anywhere in it
  // falls inside the region.
  EXPECT_EQ(cam.cgi("SET:Motion:method=create&ch=1&md_rgn_left=0&md_rgn_top=0&md_rgn_right=1919&md_rgn_bottom=1079"),
            "");
  // The SET itself answers with nothing; the GET that follows reports its outcome, here the new
  // region's id and name with the values the request left out. rfind with position 0 compares the
  // beginning only.
  const std::string r = cam.cgi("GET:Motion");
  EXPECT_EQ(r.rfind("res=200&method=create&md_rgn_id=0000&md_rgn_name=VMD S-1 No.1&md_rgn_type=1&md_rgn_thre=10"
                    "&md_rgn_sen=90&md_rgn_time=5&",
                    0),
            0u)
      << r;
  EXPECT_EQ(cam.cgi("SET:Motion_CH1:md_enable=1"), "");
  const std::vector<Group> g = cam.since(from, 2);
  ASSERT_GE(g.size(), 2u);
  const auto* bytes = reinterpret_cast<const char*>(cam.shm);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(g[k].h.id, 37u);
    EXPECT_EQ(g[k].data.size(), 560u);
  }
  // Both groups have the same id and size, so the parameter is what tells the creation from the
  // enabling.
  EXPECT_EQ(g[0].param, 0x0100u);
  EXPECT_EQ(g[1].param, 0x00FF0300u);
  // Only the second group is compared with the image, which by now holds the state after both
  // SETs; the first group was taken before md_enable changed.
  EXPECT_EQ(g[1].data, std::string(bytes + 11344, 560)) << "group 37 carries bytes 11344-11903";
  EXPECT_TRUE(cam.routed("route group=37 -> 225"));
  // The moving test picture lights region 0 of stream 1.
  flags[0] = 0;
  EXPECT_TRUE(wait_for([&] { return (flags[0] & 1) != 0; }, 30000)) << "no motion flag for region 0";
  // Deleted: the flag stays off.
  EXPECT_EQ(cam.cgi("SET:Motion:method=delete&ch=1&md_rgn_id=0000"), "");
  EXPECT_EQ(cam.cgi("GET:Motion").rfind("res=200&method=delete&md_rgn_id=0&", 0), 0u);
  // The flag is cleared after the pause, not before it: motion reported before the deletion took
  // effect could otherwise set it again and be taken for the deleted region still working.
  usleep(2000000);  // copies still on their way
  flags[0] = 0;
  EXPECT_FALSE(wait_for([&] { return (flags[0] & 1) != 0; }, 3000)) << "the deleted region still reports motion";
  cmLib_SharedMemClose(seg);
}

// Walks the event map through adding, repeating, listing, removing and overfilling, checking the
// files on disk, the shared image and the recorded groups. The trigger, FTP and preset pages
// follow in the same camera.
TEST(WebEventsE2E, EventMapFilesAndGroups) {
  NEED_SOCAT();
  if (!have("od")) PEER_MISSING("od is not installed");
  Camera cam;
  const std::string conf = cam.root + "/mnt/user/conf.d/";
  cam.cgi("SET:Motion:method=create&ch=3&md_rgn_left=0&md_rgn_top=0&md_rgn_right=100&md_rgn_bottom=100");
  cam.cgi("GET:Motion");
  cam.cgi("SET:evtmap_save:method=add");
  const std::string add = cam.cgi("GET:evtmap_save");
  EXPECT_NE(add.find("&event_in_cnt=4&"), std::string::npos) << add;
  // The region made on channel 3 is offered as input 0200, as channel 1's first region was 0000 in
  // the motion test: the high byte is the channel less one.
  EXPECT_NE(add.find("&event_in_id_list4=0200&event_in_name_list4=VMD S-3 No.1"), std::string::npos) << add;
  cam.cgi("SET:evtmap_save:method=add_save&event_in_id=0200&event_name=door&event_out_alarm=1");
  cam.cgi("GET:evtmap_save");
  EXPECT_EQ(run("od -An -tu4 -N4 '" + conf + "evt_map_index' | tr -d ' \\n'"), "1");
  EXPECT_EQ(run("stat -c %s '" + conf + "evt_map_0200'"), "1460\n");
  cam.cgi("SET:evtmap_save:method=add_save&event_in_id=0200&event_name=door");
  cam.cgi("GET:evtmap_save");
  // Saving id 0200 again adds no second entry: the count is still 1, the first slot holds 0x200,
  // and the next, unused slot holds 0xfe. The index stores ids as binary words, so the text "0200"
  // is hexadecimal.
  EXPECT_EQ(run("od -An -tx4 -N12 '" + conf + "evt_map_index' | tr -s ' '"), " 00000001 00000200 000000fe\n");
  size_t from = groups(cam.root).size();
  cam.cgi("SET:evtmap_save:method=add_save&event_in_id=0501&event_name=gate&event_out_day_night=1");
  // One save sends two groups, because tying alarm input 2 to the day/night output changes both
  // the alarm and the daynight settings. The removal below has to undo both.
  std::vector<Group> g = cam.since(from, 2);
  ASSERT_GE(g.size(), 2u);
  EXPECT_EQ(g[0].h.id, 33u);
  EXPECT_EQ(g[1].h.id, 107u);
  EXPECT_EQ(cam.shm->daynight.forced_flag, 2);
  EXPECT_EQ(cam.shm->alarm.alarm_in_2_evtmap, 1u);
  // Fields are split by '|': id, event name, input name, output. Entry 0200 still lists Alarm Out
  // although its second save left event_out_alarm out.
  EXPECT_EQ(cam.cgi("GET:evtmap_view"),
            "res=200&event_list_cnt=2&arr_event_list[]=0200|door|VMD S-3 No.1|Alarm Out"
            "&arr_event_list[]=0501|gate|Alarm Input 2|Day Night");
  cam.cgi("SET:evtmap_save:method=remove&event_in_id=0501");
  cam.cgi("GET:evtmap_save");
  EXPECT_EQ(cam.shm->daynight.forced_flag, 0);
  EXPECT_EQ(cam.shm->alarm.alarm_in_2_evtmap, 0u);
  // 25 entries written here: a new save is refused and leaves no file.
  std::string full(104, '\0');
  // The index is a count followed by 25 four-byte ids, 4 + 25 * 4 = 104 bytes. The ids written run
  // from 0x0300 to 0x0318, so 0700 is a new one and would be the 26th.
  uint32_t w = 25;
  std::memcpy(&full[0], &w, 4);
  for (uint32_t k = 0; k < 25; ++k) {
    w = 0x0300 + k;
    std::memcpy(&full[4 + 4 * k], &w, 4);
  }
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before web reads it.
  std::ofstream(conf + "evt_map_index", std::ios::binary) << full;
  cam.cgi("SET:evtmap_save:method=add_save&event_in_id=0700&event_name=t");
  EXPECT_EQ(cam.cgi("GET:evtmap_save").substr(0, 7), "res=400");
  EXPECT_NE(access((conf + "evt_map_0700").c_str(), F_OK), 0);
  // Trigger, alarm output, FTP, PTZ preset: their groups and routes.
  from = groups(cam.root).size();
  cam.cgi("SET:Trigger:make_trigger=1");
  // Trigger 1 is not enabled yet, so firing it is answered with 412; the same request is accepted
  // after trigger1_enable=1.
  EXPECT_EQ(cam.cgi("GET:Trigger"), "res=412&make_trigger=1");
  cam.cgi("SET:Trigger:trigger1_enable=1");
  cam.cgi("SET:Trigger:make_trigger=1");
  cam.cgi("SET:FTP:jpg_quality=40");
  cam.cgi("SET:PTZPreset:preset_out_home=7&preset_out_enable=1");
  g = cam.since(from, 4);
  // Five SETs but exactly four groups: the trigger refused with 412 sent none. The order of the
  // groups is the order of the accepted requests.
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(g[0].h.id, 38u);
  EXPECT_EQ(g[1].h.id, 39u);
  EXPECT_EQ(g[1].data, std::string(4, '\0'));
  EXPECT_EQ(g[2].h.id, 41u);
  EXPECT_EQ(g[2].data.size(), 720u);
  EXPECT_EQ(g[3].h.id, 92u);
  EXPECT_EQ(g[3].data, std::string(reinterpret_cast<const char*>(cam.shm) + 13820, 8));
  EXPECT_TRUE(cam.routed("route group=41 -> 228"));
  EXPECT_TRUE(cam.routed("route group=92 -> 289"));
}

TEST(WebEventsE2E, AudioAlertClipInstalled) {
  NEED_SOCAT();
  Camera cam;
  run("mkdir -p '" + cam.root + "/data/audioalert'");
  std::string head(100, '\0');
  // Pairs of byte offset and value for the clip's header; the remaining bytes stay zero. The 8000
  // at byte 28 comes back below as audio_alert_bitrate2.
  const uint32_t words[][2] = {{8, 2}, {24, 1}, {28, 8000}, {32, 2}};
  for (const auto& w : words) std::memcpy(&head[w[0]], &w[1], 4);
  std::ofstream(cam.root + "/data/audioalert/audio_alert_2.arec.tmp", std::ios::binary)
      << head << std::string(900, 'x');
  const size_t from = groups(cam.root).size();
  // The update turns the .tmp file into audio_alert_2.arec, named by its index. The name bell.arec
  // is only reported back, and the size 1000 is the 100-byte header plus 900 bytes of data.
  cam.cgi("SET:AudioAlert:method=update&audio_alert_index=2&audio_alert_file=bell.arec");
  EXPECT_EQ(cam.cgi("GET:AudioAlert"),
            "res=200&audio_alert_file2=bell.arec&audio_alert_size2=1000&audio_alert_time2=2&audio_alert_bitrate2=8000");
  const std::vector<Group> g = cam.since(from, 1);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].h.id, 42u);
  EXPECT_EQ(g[0].param, 0x00010400u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cam.shm) + 13956, 8), head.substr(0, 8));
  EXPECT_TRUE(cam.routed("route group=42 -> 229"));
  EXPECT_EQ(slurp(cam.root + "/data/audioalert/audio_alert_2.arec").size(), 1000u);
}

// The stand-in smtpclient records its arguments one per line and exits with
// the status written in "<root>/smtp_status".
void install_smtpclient(const std::string& root) {
  run("mkdir -p '" + root + "/usr/bin'");
  // For a script the kernel passes the executed path as $0, whatever argv[0] the caller gave, so
  // two directories up from usr/bin is the camera root. Without an smtp_status file the script
  // exits with 0.
  std::ofstream(root + "/usr/bin/smtpclient")
      << "#!/bin/sh\nR=\"$(dirname \"$0\")/../..\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >\"$R/smtp_args\"\n"
         "exit \"$(cat \"$R/smtp_status\" 2>/dev/null || echo 0)\"\n";
  // A file made by ofstream has no execute permission, and without it the script could not be run
  // directly.
  chmod((root + "/usr/bin/smtpclient").c_str(), 0755);
}

TEST(WebEventsE2E, SmtpTestMailRunsTheClientWithoutAShell) {
  NEED_SOCAT();
  if (!have("strace")) PEER_MISSING("strace is not installed");
  Camera cam;
  install_smtpclient(cam.root);
  const size_t from = groups(cam.root).size();
  cam.cgi(
      "SET:SMTP:smtp_enable=1&smtp_sender=cam@lan&smtp_use_server=1&smtp_server=mail.lan&smtp_server_port=0"
      "&smtp_auth_enable=1&smtp_user=me&smtp_pass=pw17");
  EXPECT_EQ(cam.cgi("GET:SMTP").substr(0, 7), "res=200");
  const std::string info = cam.root + "/mnt/user/conf.d/smtp_info";
  // The mail section of the shared image is written out so that cmp can compare it with smtp_info
  // byte by byte: the file has to be an exact copy of the 876 bytes.
  std::ofstream(cam.root + "/image.bin", std::ios::binary)
      << std::string(reinterpret_cast<const char*>(cam.shm) + 14156, 876);
  EXPECT_EQ(run("cmp '" + info + "' '" + cam.root + "/image.bin' && echo same"), "same\n");
  struct stat st;
  ASSERT_EQ(stat(info.c_str(), &st), 0);
  // Readable by the owner alone, since the settings just saved include the mail password.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::vector<Group> g = cam.since(from, 1);
  ASSERT_GE(g.size(), 1u);
  EXPECT_EQ(g[0].h.id, 40u);
  EXPECT_TRUE(cam.routed("route group=40 -> 227"));
  // The test mail, traced: smtpclient itself is executed, no shell before it.
  long pid = 0;
  std::istringstream(slurp(cam.root + "/var/run/web.pid")) >> pid;
  const std::string trace = cam.root + "/strace.txt";
  // -f is needed because the execve happens in a child of web, not in the process attached to by
  // -p.
  const pid_t tracer = spawn({"/usr/bin/strace", "-f", "-e", "trace=execve", "-o", trace, "-p", std::to_string(pid)},
                             cam.root + "/strace.out");
  // The request must not go out before strace reports that it is attached, or the execve could
  // pass untraced.
  ASSERT_TRUE(wait_for([&] { return slurp(cam.root + "/strace.out").find("attached") != std::string::npos; }, 5000))
      << slurp(cam.root + "/strace.out");
  cam.cgi("SET:SMTP:method=test&smtp_receiver=to@lan&smtp_pass=********");
  const std::string reply = cam.cgi("GET:SMTP");
  // The script's exit status 0 is reported as 250, SMTP's own code for success.
  EXPECT_EQ(reply.rfind("res=200&smtp_result_code=250&", 0), 0u) << reply;
  EXPECT_NE(reply.find("&smtp_pass=********&"), std::string::npos);
  EXPECT_EQ(reply.find("pw17"), std::string::npos);
  // Two values differ from what was sent: port 0 becomes 25, and the password of eight asterisks
  // is taken as "keep the stored one", so the client receives pw17.
  EXPECT_EQ(slurp(cam.root + "/smtp_args"),
            "-T\n13\n-R\nto@lan\n-t\ncam@lan\n-S\nmail.lan\n-P\n25\n-U\nme\n-W\npw17\n-A\n0\n");
  usleep(200000);
  // On SIGINT strace detaches and leaves web running for the requests below. Waiting for it to end
  // makes the trace file complete before it is read.
  kill(tracer, SIGINT);
  int status = 0;
  waitpid(tracer, &status, 0);
  const std::string t = slurp(trace);
  EXPECT_NE(t.find("execve(\"" + cam.root +
                   "/usr/bin/smtpclient\", [\"/usr/bin/smtpclient\", \"-T\", \"13\", \"-R\", \"to@lan\""),
            std::string::npos)
      << t;
  // The script's own #!/bin/sh does not show up as a separate execve, because the kernel loads the
  // interpreter within the same call. A match would mean a command line given to a shell.
  EXPECT_EQ(t.find("execve(\"/bin/sh\", [\"sh\", \"-c\""), std::string::npos) << "no shell between web and smtpclient";
  // An option-like receiver: 400 and nothing runs.
  std::remove((cam.root + "/smtp_args").c_str());
  // An address that begins with '-' could be read by the client as an option, so it is refused
  // before the client is started.
  cam.cgi("SET:SMTP:method=test&smtp_receiver=-oX");
  EXPECT_EQ(cam.cgi("GET:SMTP").rfind("res=400&smtp_result_code=400&", 0), 0u);
  // The arguments of the first mail were removed above, so the file would exist again only if the
  // client had run.
  EXPECT_NE(access((cam.root + "/smtp_args").c_str(), F_OK), 0);
  std::ofstream(cam.root + "/smtp_status") << "3";
  cam.cgi("SET:SMTP:method=test&smtp_receiver=to@lan");
  // A failing status is passed on as it is, 3 here, with res=400; only the success case is
  // translated.
  EXPECT_EQ(cam.cgi("GET:SMTP").rfind("res=400&smtp_result_code=3&", 0), 0u);
}

// A loopback listener that answers 200 and writes each request's path and
// body to a file.
constexpr const char* kListener = R"PY(
import http.server, sys
out = sys.argv[2]
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        n = int(self.headers.get('Content-Length', '0'))
        body = self.rfile.read(n)
        with open(out, 'ab') as f:
            f.write(self.path.encode() + b'\n' + (self.headers.get('Authorization') or '').encode() + b'\n' + body + b'\n--\n')
        self.send_response(200)
        self.end_headers()
    def log_message(self, *a):
        pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";

TEST(WebEventsE2E, HttpNotificationTestReachesALoopbackListener) {
  NEED_SOCAT();
  if (access("/usr/bin/python3", X_OK) != 0) PEER_MISSING("/usr/bin/python3 is not installed");
  Camera cam;
  std::ofstream(cam.root + "/listener.py") << kListener;
  const std::string got = cam.root + "/got.txt";
  // The "x" merely fills argv[1]; the script takes its output path from argv[2].
  const pid_t listener = spawn({"/usr/bin/python3", cam.root + "/listener.py", "x", got}, cam.root + "/listener.out");
  int port = 0;
  // The listener binds port 0, so the kernel picks a free one, and prints the number once it is
  // listening. Reading a number here therefore also means that it is ready.
  ASSERT_TRUE(
      wait_for([&] { return std::sscanf(slurp(cam.root + "/listener.out").c_str(), "%d", &port) == 1; }, 10000));
  const std::string p = std::to_string(port);
  cam.cgi("SET:CVHTTPServer:method=test&http_cv_server=127.0.0.1&http_cv_port=" + p +
          "&http_cv_web_page=cgi/notify&http_cv_user=ev&http_cv_pass=pw&http_cv_msg=hi");
  const std::string r = cam.cgi("GET:CVHTTPServer");
  EXPECT_EQ(r.rfind("res=200&", 0), 0u) << r;
  EXPECT_NE(r.find("&http_cv_msg=hi&method=test"), std::string::npos) << r;
  // Basic ev:pw.
  EXPECT_EQ(slurp(got), "/cgi/notify\nBasic ZXY6cHc=\ntest\r\nMessage=hi\n--\n");
  stop(listener);
  // Nobody listens now: the platform's status is the res code; nothing stored.
  cam.cgi("SET:CVHTTPServer:method=test&http_cv_server=127.0.0.1&http_cv_port=" + p + "&http_cv_web_page=x");
  EXPECT_EQ(cam.cgi("GET:CVHTTPServer").rfind("res=3&", 0), 0u);
  // Both test requests named a server, yet the stored field is still empty: the test method uses
  // its parameters without saving them.
  EXPECT_EQ(cam.shm->httpnotify.http_cv_server[0], '\0');
  // 189 characters taken, 190 refused with the length logged.
  const size_t from = groups(cam.root).size();
  cam.cgi("SET:CVHTTPServer:http_cv_server=" + std::string(189, 's') + "&http_cv_port=80");
  EXPECT_EQ(cam.cgi("GET:CVHTTPServer").substr(0, 7), "res=200");
  cam.cgi("SET:CVHTTPServer:http_cv_server=" + std::string(190, 's'));
  EXPECT_EQ(cam.cgi("GET:CVHTTPServer").substr(0, 7), "res=400");
  EXPECT_NE(slurp(cam.root + "/web.out").find("Server Name String is too long[LEN:190"), std::string::npos)
      << slurp(cam.root + "/web.out").substr(0, 600);
  // The refused SET has been answered before this count, so a group from it would be likely to
  // show up here; the one expected belongs to the 189-character name.
  const std::vector<Group> g = cam.since(from, 1);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].h.id, 43u);
}

}  // namespace
