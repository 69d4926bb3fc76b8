// web end to end: the daemon under the stand-in system manager and
// readiness collector; socat on the CGI socket and curl through the front end.
#include "web_e2e_harness.h"

namespace {

// Ends web twice in different ways. The daemon is a child of the process that was spawned, so its
// end is seen by polling; the foreground run is a direct child, so its exit status can be read as
// well.
TEST(WebE2E, FrameDaemonPidFileProbeAndSignal) {
  Camera cam;
  const long pid = cam.web_pid();
  ASSERT_GT(pid, 0);
  EXPECT_NE(pid, cam.parent_pid) << "the pid file holds the child's pid";
  EXPECT_TRUE(wait_for([&] {
    return slurp(cam.root + "/var/log/readyd.log").find("id=1 src=0x300") != std::string::npos;
  })) << "the system manager's probe 500 was answered to the readiness collector";
  kill(static_cast<pid_t>(pid), SIGTERM);
  // Signal 0 delivers nothing and only asks whether the pid still exists. An unreaped process
  // still counts as existing, so this turns true once the daemon has ended and has been collected
  // by its parent.
  EXPECT_TRUE(wait_for([&] { return kill(static_cast<pid_t>(pid), 0) != 0; }));
  EXPECT_NE(slurp(cam.root + "/mnt/user/log/developer.log").find("signal #15 is received. WEB module is terminated"),
            std::string::npos);
  EXPECT_NE(access((cam.root + "/var/run/web.pid").c_str(), F_OK), 0) << "pid file removed";
  // In the foreground, the exit status of the same ending: 0.
  const pid_t fg = spawn({WEB_BIN, "--pidfile", "/var/run/web2.pid"}, cam.root + "/web2.out");
  // web2.pid is a name the daemon run did not use, so its appearance belongs to this process.
  ASSERT_TRUE(wait_for([&] { return access((cam.root + "/var/run/web2.pid").c_str(), F_OK) == 0; }));
  ASSERT_TRUE(wait_for([&] { return access((cam.root + "/tmp/sckcgi.0").c_str(), F_OK) == 0; }));
  const int status = stop(fg);
  // WIFEXITED tells a normal exit from death by the signal itself: a process that left SIGTERM
  // unhandled would fail here, whatever its exit code.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(access((cam.root + "/var/run/web2.pid").c_str(), F_OK), 0);
}

// Starts web without the Camera fixture, so no system manager has made the setting segment under
// this key base. Web has to log that and end by itself.
TEST(WebE2E, NoSettingSegmentEndsWithStatus255) {
  char dir[] = "/tmp/web_e2e_noshm.XXXXXX";
  const std::string root = mkdtemp(dir);
  setenv("CAMERA_ROOT", root.c_str(), 1);
  // Gives the test process its own range of IPC keys, 0x1000 wide. Pid 5000 gives 5000 % 4096 =
  // 904 = 0x388, so the base is 0x34388000. The highest base is 0x34fff000, which stays below the
  // 0x35000000 passed by the event tests.
  const long base = 0x34000000L + (static_cast<long>(getpid()) % 4096) * 0x1000;
  setenv("CAMERA_IPC_BASE", std::to_string(base).c_str(), 1);
  const pid_t pid = spawn({WEB_BIN, "--pidfile", "/var/run/web.pid"}, root + "/web.out");
  int status = 0;
  // No signal is sent before this wait, so the status is the one web chose itself.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
  EXPECT_NE(slurp(root + "/mnt/user/log/developer.log").find("cannot get shared memory for global setting"),
            std::string::npos);
  // System V queues outlive the processes that made them, so they are removed by key here. With
  // flags 0, msgget does not create a missing queue but returns -1, which is skipped.
  for (int key : {1, 0x300}) {
    const int q = msgget(static_cast<key_t>(base + key), 0);
    if (q >= 0) msgctl(q, IPC_RMID, nullptr);
  }
  run("rm -rf '" + root + "'");
}

TEST(WebE2E, SocatRequestsRefusedOrServed) {
  if (!have_peer("socat")) GTEST_SKIP() << "socat is missing";
  Camera cam;
  size_t before = groups(cam.root).size();
  // The last text is the length case: "SET:INFORMATION:device_name=" has 28 characters, so the
  // padding brings the request to 2049 bytes, one more than is handled below.
  for (const std::string& text :
       {std::string("GET:Liv"), std::string("GET:live"), std::string("MAINTENANCE:BASIC"), std::string("SET:WebCast"),
        std::string("PUT:INFORMATION"), "SET:INFORMATION:device_name=" + std::string(2049 - 28, 'x')}) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_EQ(cam.cgi(text), "");
  }
  // That nothing arrives cannot be waited for, so a fixed pause gives a stray group time to be
  // recorded before the count is compared.
  usleep(100000);
  EXPECT_EQ(groups(cam.root).size(), before) << "no notice";
  // Exactly 2048 bytes: handled.
  std::string full = "SET:INFORMATION:location4=L4&pad=";
  // The prefix has 33 characters, so 2015 are added. The filler sits in a parameter of its own,
  // which leaves the location4 value short and easy to check.
  full += std::string(2048 - full.size(), 'p');
  ASSERT_EQ(full.size(), 2048u);
  EXPECT_EQ(cam.cgi(full), "");
  // The count returned here becomes the baseline for the next request; with the old one, the group
  // just recorded would pass for the next request's.
  before = cam.settle(before);
  // Requests number the locations from 1 and the array from 0, so location4 is location[3].
  EXPECT_STREQ(cam.shm->osd.location[3], "L4");
  // 300 parameters: handled.
  std::string many = "SET:INFORMATION:location3=L3";
  // location3 and 299 names without a value make 300 parameters. The text comes to 1413 bytes,
  // well under 2048, so the number of parameters is tested apart from the length.
  for (int i = 0; i < 299; ++i) many += "&u" + std::to_string(i);
  cam.cgi(many);
  before = cam.settle(before);
  EXPECT_STREQ(cam.shm->osd.location[2], "L3");
  // A request in two writes.
  run("(printf 'SET:INFORMATION:loc'; sleep 0.02; printf 'ation2=Two') | socat -t 5 - UNIX-CONNECT:'" + cam.sock() +
      "'");
  cam.settle(before);
  // The first write stops inside the parameter name, after "loc". The value can land in
  // location[1] only if both writes are joined before the text is parsed.
  EXPECT_STREQ(cam.shm->osd.location[1], "Two");
}

TEST(WebE2E, InformationBytesGroupsAndResults) {
  if (!have_peer("socat")) GTEST_SKIP() << "socat is missing";
  Camera cam;
  size_t before = groups(cam.root).size();
  EXPECT_EQ(cam.cgi("SET:INFORMATION:device_name=cam1&location1=Hall"), "");
  before = cam.settle(before);
  const auto* bytes = reinterpret_cast<const char*>(cam.shm);
  // The explicit length 5 takes the closing NUL into the comparison; built from the plain literal,
  // the string would end before it. The two fields start 64 bytes apart.
  EXPECT_EQ(std::string(bytes + 18852, 5), std::string("cam1\0", 5));
  EXPECT_EQ(std::string(bytes + 18916, 5), std::string("Hall\0", 5));
  const Group g36 = groups(cam.root).back();
  EXPECT_EQ(g36.h.id, 36u);
  EXPECT_EQ(g36.h.source, 0x300u);
  EXPECT_EQ(g36.data, std::string(bytes + 18852, 348)) << "group 36 carries bytes 18852-19199";
  EXPECT_NE(slurp(cam.root + "/var/log/sysmgr.log").find("route group=36 -> 296"), std::string::npos);
  // osd_id=256: no group, then 301 once.
  cam.cgi("SET:INFORMATION:osd_id=256");
  usleep(100000);
  EXPECT_EQ(groups(cam.root).size(), before);
  // The code of the refused SET is kept for the next GET of the page, and that GET clears it,
  // which is why the same request answers 200 right after.
  EXPECT_EQ(cam.cgi("GET:INFORMATION").substr(0, 7), "res=301");
  EXPECT_EQ(cam.cgi("GET:INFORMATION").substr(0, 7), "res=200");
  cam.cgi("SET:INFORMATION:osd_title=" + std::string(20, 'T'));
  EXPECT_NE(cam.cgi("GET:INFORMATION").find("&osd_title=" + std::string(20, 'T')), std::string::npos);
  // One character past the longest title taken: 20 were stored and read back above, 21 are
  // refused.
  cam.cgi("SET:INFORMATION:osd_title=" + std::string(21, 'T'));
  EXPECT_EQ(cam.cgi("GET:INFORMATION").substr(0, 7), "res=301");
  EXPECT_EQ(cam.cgi("GET:BASIC").substr(0, 13), "&device_name=");
  // BONJOUR: unchanged -> "res=200" and no group; a change -> group 115.
  before = groups(cam.root).size();
  EXPECT_EQ(cam.cgi("SET:BONJOUR:bonjour_enable=0&bonjour_friendly_name=Camera"), "res=200");
  usleep(100000);
  EXPECT_EQ(groups(cam.root).size(), before);
  EXPECT_EQ(cam.cgi("SET:BONJOUR:bonjour_friendly_name=Porch"), "res=200");
  cam.settle(before);
  const Group g115 = groups(cam.root).back();
  EXPECT_EQ(g115.h.id, 115u);
  // Only the friendly name was sent, yet the group carries the whole 40-byte section, bytes
  // 16876-16915, as it stands in the shared image.
  EXPECT_EQ(g115.data, std::string(bytes + 16876, 40));
}

TEST(WebE2E, ZeroconfReportsTheLinkLocalAddress) {
  if (!have_peer("socat")) GTEST_SKIP() << "socat is missing";
  // Set before Camera is constructed, so that the processes it spawns inherit the address, and
  // unset afterwards so that later tests in this program do not.
  setenv("CAMERA_IP", "169.254.12.34", 1);
  Camera cam;
  unsetenv("CAMERA_IP");
  EXPECT_EQ(cam.cgi("GET:ZEROCONF"), "res=200&zeroconf_enable=0&zeroconf_ip=169.254.12.34");
}

TEST(WebE2E, CurlThroughTheGuardedFrontEnd) {
  if (!have_peer("curl")) GTEST_SKIP() << "curl is missing";
  Camera cam;
  EXPECT_EQ(cam.curl("", "/cgi/get/INFORMATION"), "401");
  EXPECT_EQ(cam.curl("-u admin:wrong", "/cgi/get/INFORMATION"), "401");
  EXPECT_EQ(cam.curl("-u guest:gpw", "/cgi/get/INFORMATION"), "200");
  // Known credentials without the right to change settings give 403, while missing or wrong ones
  // give 401 above. The same guest may read.
  EXPECT_EQ(cam.curl("-u guest:gpw", "/cgi/set/INFORMATION?location1=x"), "403");
  EXPECT_EQ(cam.curl("-u admin:pw", "/cgi/set/INFORMATION?location1=Front%20door"), "200");
  EXPECT_STREQ(cam.shm->osd.location[0], "Front door");
  // Decoded, %26 is the '&' that separates parameters in the request text and %00 is the NUL that
  // ends a C string. Both are refused, and the location stored before has to survive.
  EXPECT_EQ(cam.curl("-u admin:pw", "/cgi/set/INFORMATION?location1=a%26b"), "400");
  EXPECT_EQ(cam.curl("-u admin:pw", "/cgi/set/INFORMATION?location1=a%00b"), "400");
  EXPECT_STREQ(cam.shm->osd.location[0], "Front door");
  EXPECT_EQ(cam.curl_body("-u admin:pw", "/cgi/get/BASIC").substr(0, 18), "&device_name=Camer");
  const std::string head =
      run("curl -s -i --max-time 20 'http://127.0.0.1:" + std::to_string(cam.port) + "/cgi/get/BASIC'");
  EXPECT_NE(head.find("WWW-Authenticate: Basic"), std::string::npos);
  // The guest password "gpw" contains "pw", so this one search covers both accounts.
  EXPECT_EQ(slurp(cam.root + "/frontend.out").find("pw"), std::string::npos) << "no password logged";
}

// The streamer's place on the system queue: what the system manager routes
// there, answered in box 237 as the PTZ thread would.
TEST(WebE2E, DomeExchangeThroughTheSystemManager) {
  if (!have_peer("socat")) GTEST_SKIP() << "socat is missing";
  Camera cam;
  const int q = OpenMsgQueue(SYSTEM_QUEUE_KEY);
  ASSERT_GE(q, 0);
  MsgBox box;
  ASSERT_EQ(msgOpen(&box, 237, 1024), 0);
  std::atomic<bool> answer{true};
  std::atomic<int> seen{0};
  std::string got;
  // Plays the streamer until it has counted two messages 255, one for each SET below. The 1500
  // rounds bound the loop: with 10 ms for an empty one, it gives up after about 15 s.
  std::thread responder([&] {
    static QueueMsgPayload p;
    for (int i = 0; i < 1500 && seen.load() < 2; ++i) {
      QueueMsgHeader h{};
      if (RecvQDXMessage(q, MODULE_STREAMER, &h, &p) <= 0) {
        usleep(10000);
        continue;
      }
      if (h.id != 255) continue;
      // Counting comes before the test of the answer flag, so the message left unanswered also
      // ends the loop. fetch_add returns the old count, so the data is kept for the first message
      // alone, and left empty if its kind is not 2.
      if (seen.fetch_add(1) == 0) got.assign(reinterpret_cast<const char*>(p.data), h.kind == 2 ? h.length : 0);
      if (!answer.load()) continue;
      const uint8_t reply[8] = {9, 8, 7, 6, 5, 4, 3, 2};
      box.header[0] = 31;
      box.header[1] = 8;
      for (int k = 2; k < 6; ++k) box.header[k] = 0;
      msgSend(&box, reply, 8);
    }
  });
  EXPECT_EQ(cam.cgi("SET:Camera_DOME:flip=1&sharpness=2&preset_freeze=1&fnr_mode=4&fnr_level=5&d_zoom=3"), "");
  // These are the responder's values, not the ones sent. The bytes stand for sharpness,
  // preset_freeze, d_zoom, fnr_mode, fnr_level and flip, so a reply of 9 8 7 6 5 4 reads back as
  // sharpness=9 and flip=4.
  EXPECT_EQ(cam.cgi("GET:Camera_DOME"),
            "res=200&http_port=80&https_port=443&rtsp_port=554&sharpness=9&flip=4"
            "&preset_freeze=8&fnr_mode=6&fnr_level=5&d_zoom=7&d_zoom_enable=0");
  EXPECT_EQ(got, std::string("\2\1\3\4\5\1\0\0", 8)) << "group 56 reached the streamer's place as 255 with its 8 bytes";
  // Without an answer the SET ends after the poll, and the next request is served.
  answer = false;
  const auto t0 = std::chrono::steady_clock::now();
  cam.cgi("SET:Camera_DOME:flip=0&sharpness=0&preset_freeze=0&fnr_mode=0&fnr_level=0&d_zoom=0");
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(2000));
  EXPECT_EQ(cam.cgi("GET:BASIC").substr(0, 13), "&device_name=");
  // The thread sends through box, so it has to end before the box is closed.
  responder.join();
  msgClose(&box);
}

// With the real streamer: a live-view ROI SET goes out as group 22, the
// system manager routes it as 209, and the codec thread's RoiBlock answer
// lands in the shared image at byte 1560.
TEST(WebE2E, RoiExchangeWithTheRealStreamer) {
  if (!have_peer("socat")) GTEST_SKIP() << "socat is missing";
  Camera cam;
  const pid_t streamer = spawn({STREAMER_BIN}, cam.root + "/streamer.out");
  ASSERT_TRUE(wait_for([&] { return slurp(cam.root + "/var/run/codec_status").rfind("1", 0) == 0; }, 60000))
      << slurp(cam.root + "/streamer.out").substr(0, 2000);
  // A marker in stream 2's preset store travels out with the group and back in the answer.
  auto* shm_bytes = reinterpret_cast<uint8_t*>(cam.shm);
  for (int i = 0; i < 20; ++i) shm_bytes[1560 + 36 + i] = static_cast<uint8_t>(0xa0 + i);
  // Copied before the exchange: the answer overwrites this part of the image, so comparing the
  // image with itself later would prove nothing.
  const std::string marker(reinterpret_cast<const char*>(shm_bytes) + 1560 + 36, 20);
  EXPECT_EQ(cam.cgi("SET:LiveROI_CH2:roi_zoom=1"), "");
  EXPECT_TRUE(wait_for(
      [&] { return slurp(cam.root + "/var/log/sysmgr.log").find("route group=22 -> 209") != std::string::npos; }));
  EXPECT_TRUE(wait_for([&] {
    return slurp(cam.root + "/var/log/sysmgr.log").find("id=15 src=0x200") != std::string::npos;
  })) << "the codec thread's notice of stream 2's window";
  // One copy of the 1036 bytes, so the marker and the window are judged on the same state of
  // memory that other processes also write.
  const std::string block(reinterpret_cast<const char*>(shm_bytes) + 1560, 1036);
  EXPECT_EQ(block.substr(36, 20), marker);
  RoiBlock roi;
  std::memcpy(&roi, block.data(), sizeof roi);
  EXPECT_GT(roi.roi_width, 0) << "the window the codec thread answered";
  EXPECT_GT(roi.roi_height, 0);
  for (const Group& g : groups(cam.root))
    if (g.h.id == 22) {
      EXPECT_EQ(g.param, 1u);
      EXPECT_EQ(g.data.size(), 1128u);
      // In the group the block starts at byte 92, and 92 + 1036 gives the 1128 bytes checked
      // above. The marker keeps its offset of 36 inside the block.
      EXPECT_EQ(g.data.substr(92 + 36, 20), marker);
    }
  // The system manager stops the streamer when it ends; here the test does.
  EXPECT_EQ(stop(streamer) & 0x7f, 0);
}

}  // namespace
