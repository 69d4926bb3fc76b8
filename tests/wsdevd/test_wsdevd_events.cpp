// The tables of this file are laid out by hand, a row a line.
// clang-format off
// wsdevd's event service end to end: the real daemon behind the front end, the
// stand-in system manager switching inputs and motion, curl and xmllint for
// the answers, the npm onvif client for the pull loop and push subscriptions.
// Camera time is the fake clock: waits, expiry and the notifier's passes move
// only when the test moves it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "e2e_support.h"
#include "global_setting.h"
#include "kandor.h"
#include "peer_check.h"

namespace {

using test_support::run;
using test_support::slurp;
using test_support::spawn;
using test_support::stop;
using test_support::wait_for;

bool have_peer(const char* name) { return test_support::have_program(name); }

// The search resumes one character after each hit, so overlapping hits count as well.
size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// A PasswordText token of the guest (events are guest-level reads).
std::string envelope(const std::string& body, const std::string& id = "") {
  // The body may use the prefixes s, a, tev and wsnt, which are declared here. The id is sent as a
  // reference parameter in the header, the way a client echoes the subscription reference; an
  // empty id leaves the element out. Nothing is escaped, so callers pass ready XML.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:a=\"http://www.w3.org/2005/08/addressing\" xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\" "
         "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\"><s:Header><wsse:Security "
         "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\">"
         "<wsse:UsernameToken><wsse:Username>guest</wsse:Username><wsse:Password>guestpw</wsse:Password>"
         "</wsse:UsernameToken></wsse:Security>" +
         (id.empty() ? "" : "<SubscriptionId xmlns=\"urn:other\" a:IsReferenceParameter=\"true\">" + id +
                                "</SubscriptionId>") +
         "</s:Header><s:Body>" + body + "</s:Body></s:Envelope>";
}

const char* kConcrete = "http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete";

// Wraps the expression in tev:Filter, the element for CreatePullPointSubscription. Subscribe takes
// wsnt:Filter instead, so the push test writes its own.
std::string filter(const std::string& expr, const std::string& dialect = kConcrete) {
  return "<tev:Filter><wsnt:TopicExpression Dialect=\"" + dialect + "\">" + expr + "</wsnt:TopicExpression></tev:Filter>";
}

// Starts a complete camera in a directory of its own and takes it down again. The order matters:
// the system manager creates the shared memory, the front end then reports the port it got, that
// port is stored in the settings, and only then does wsdevd start. The environment is set before
// the first spawn so that the children inherit it.
struct Camera {
  std::string root, clock_path;
  pid_t sysmgr = -1, readyd = -1, frontend = -1, wsdevd = -1;
  int port = 0;
  GlobalSetting* shm = nullptr;
  // Two counters of microseconds shared with the daemon. The test writes the camera time to
  // clock[0], and clock[1] comes back with the time of the notifier's latest pass. It stays null
  // when the test runs on real time.
  volatile uint64_t* clock = nullptr;

  // Tests that wait on camera time themselves pass true; those that leave the loop to the npm
  // client pass false and run on the system clock.
  explicit Camera(bool fake_clock) {
    char dir[] = "/tmp/wsdevd_evt.XXXXXX";
    root = mkdtemp(dir);
    // Derives a key range from the pid so that test processes running side by side do not share
    // queues or segments: pid 5000 gives 904 * 0x1000 above the base, 0x38388000.
    const long base = 0x38000000L + (static_cast<long>(getpid()) % 4096) * 0x1000;
    setenv("CAMERA_ROOT", root.c_str(), 1);
    setenv("CAMERA_IPC_BASE", std::to_string(base).c_str(), 1);
    if (fake_clock) {
      clock_path = root + "/clock";
      const int fd = open(clock_path.c_str(), O_RDWR | O_CREAT, 0600);
      // The file needs its 16 bytes before it is mapped, as touching a page beyond the end of a
      // file raises SIGBUS. The extension reads as zeros, so both counters start at 0.
      EXPECT_EQ(ftruncate(fd, 16), 0);
      clock = static_cast<volatile uint64_t*>(mmap(nullptr, 16, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
      // The mapping stays valid after the descriptor is closed.
      close(fd);
      // Starts from the real time, in microseconds, and then stands still until a test changes it.
      clock[0] = static_cast<uint64_t>(time(nullptr)) * 1000000;
      setenv("CAMERA_FAKE_CLOCK", clock_path.c_str(), 1);
    } else {
      // An earlier test in the same process may have set the variable; the children would then
      // inherit a clock file that is gone.
      unsetenv("CAMERA_FAKE_CLOCK");
    }
    // One user per line as level, name and password. The file must be in place before the daemon
    // starts, and it is readable by its owner alone.
    run("mkdir -p '" + root + "/mnt/user/conf.d' '" + root + "/var/run' '" + root + "/etc' && printf "
        "'3:admin:adminpw\\n1:guest:guestpw\\n' >'" + root + "/mnt/user/conf.d/users' && chmod 600 '" + root +
        "/mnt/user/conf.d/users'");
    sysmgr = spawn({SYSMGR_BIN, "run"}, root + "/sysmgr.out");
    // Opening the shared memory has to wait for this line, since the system manager sets the
    // segment up.
    EXPECT_TRUE(wait_for([&] { return slurp(root + "/sysmgr.out").find("running") != std::string::npos; }));
    void* p = nullptr;
    EXPECT_GE(cmLib_SharedMemOpen(GLOBAL_SETTING_SHM_KEY, GLOBAL_SETTING_SHM_SIZE, &p), 0);
    shm = static_cast<GlobalSetting*>(p);
    readyd = spawn({READYD_BIN}, root + "/readyd.out");
    frontend = spawn({FRONTEND_BIN, "--port", "0"}, root + "/frontend.out");
    // Port 0 lets the system choose a free port, which is then parsed from the front end's output.
    EXPECT_TRUE(wait_for([&] { return std::sscanf(slurp(root + "/frontend.out").c_str(), "port %d", &port) == 1; }));
    // The subscription reference names the HTTP port: the front end's here.
    if (shm) shm->network.http_port = static_cast<uint32_t>(port);
    // Lies between 20000 and 29999, picked by pid to keep parallel runs apart.
    const int soap_port = 20000 + static_cast<int>(getpid() % 10000);
    wsdevd = spawn({WSDEVD_BIN, "--soap-port", std::to_string(soap_port), "--wsd-port", "0"}, root + "/wsdevd.out");
    EXPECT_TRUE(wait_for([&] { return access((root + "/tmp/sckonvif.0").c_str(), F_OK) == 0; }));
    // The socket alone shows that requests can be taken; this second file is awaited so the event
    // part is up too before a test begins.
    EXPECT_TRUE(wait_for([&] { return access((root + "/var/run/onvif_evt.pid").c_str(), F_OK) == 0; }));
  }
  // Stops the processes in the reverse of their start order and detaches the shared memory before
  // its creator goes. The clock variable is cleared for the next Camera, and the directory is
  // removed last because the processes write into it.
  ~Camera() {
    stop(wsdevd);
    stop(frontend);
    stop(readyd);
    if (shm) shmdt(shm);
    stop(sysmgr);
    if (clock) munmap(const_cast<uint64_t*>(clock), 16);
    unsetenv("CAMERA_FAKE_CLOCK");
    run("rm -rf '" + root + "'");
  }
  // Moves camera time on and waits until the notifier has run at it.
  void advance_ms(int64_t ms) {
    // 600 ms become 600000 microseconds on top of the current camera time.
    const uint64_t t = clock[0] + static_cast<uint64_t>(ms) * 1000;
    clock[0] = t;
    // The pass must have run at exactly this time, not merely some pass before it. The 5000 ms are
    // real time, a limit for a notifier that never gets there.
    EXPECT_TRUE(wait_for([&] { return clock[1] == t; }, 5000)) << "the notifier did not run";
  }
  // Seconds of camera time, taken from the fake clock if there is one and from the system
  // otherwise.
  int64_t now() const { return clock ? static_cast<int64_t>(clock[0] / 1000000) : time(nullptr); }
  // Sends one request through the front end and returns the HTTP status. Request and reply are
  // files named after tag, and xpath reads the reply file of the same tag, so the next call with
  // that tag overwrites what xpath sees.
  int soap(const std::string& xml, std::string* body = nullptr, const std::string& tag = "rsp") const {
    const std::string file = root + "/" + tag + ".req", out = root + "/" + tag + ".xml";
    std::ofstream(file, std::ios::binary) << xml;
    // The reply goes to the file and curl prints just the status code. It prints 000 if no answer
    // came, which becomes 0.
    const std::string code = run("curl -s -o '" + out + "' -w '%{http_code}' --max-time 30 -H 'Content-Type: "
                                 "application/soap+xml; charset=utf-8' --data-binary @'" + file +
                                 "' 'http://127.0.0.1:" + std::to_string(port) + "/onvif/device_service'");
    if (body) *body = slurp(out);
    return std::atoi(code.c_str());
  }
  // A request that waits on camera time: sent in the background while the
  // clock moves on in passes of step_ms; the status (0 when it never ended).
  int soap_ticking(const std::string& xml, int step_ms = 600, int max_steps = 40, int* steps = nullptr) {
    // Camera time stands still while a plain soap call blocks, so a waiting pull would never time
    // out there. Here a child process sends the request and this one keeps moving the clock until
    // the child ends.
    const std::string file = root + "/rsp.req", out = root + "/rsp.xml", code = root + "/rsp.code";
    std::ofstream(file, std::ios::binary) << xml;
    // Removes the status of an earlier call, which could otherwise be taken for the result of this
    // one.
    unlink(code.c_str());
    const pid_t c = spawn({"/bin/sh", "-c", "curl -s -o '" + out + "' -w '%{http_code}' --max-time 60 -H 'Content-Type: "
                                            "application/soap+xml' --data-binary @'" + file + "' http://127.0.0.1:" +
                                            std::to_string(port) + "/onvif/device_service >'" + code + "'"},
                          "/dev/null");
    int st = 0, n = 0;
    // Real time for the request to reach the daemon and begin its wait before the first step of
    // the clock.
    usleep(300000);
    while (waitpid(c, &st, WNOHANG) != c) {
      // The default 40 steps of 600 ms give a request 24 s of camera time before it is given up
      // with status 0.
      if (n++ >= max_steps) {
        kill(c, SIGKILL);
        waitpid(c, &st, 0);
        return 0;
      }
      advance_ms(step_ms);
      // Leaves the daemon a moment of real time to answer after the pass, so the step count is not
      // inflated by a reply still on its way.
      usleep(100000);
    }
    // The number of passes made until the answer came. Callers use it to tell an early wake-up
    // from a time-out.
    if (steps) *steps = n;
    return std::atoi(slurp(code).c_str());
  }
  std::string xpath(const std::string& expr, const std::string& tag = "rsp") const {
    // The expression stands in single quotes for the shell, so it must use double quotes inside,
    // as lname does. Error output is dropped, and a failed query gives an empty string just like
    // an empty result.
    std::string v = run("xmllint --xpath '" + expr + "' '" + root + "/" + tag + ".xml' 2>/dev/null");
    while (!v.empty() && v.back() == '\n') v.pop_back();
    // The trailing newline of xmllint is gone by now, so results compare directly with plain
    // strings.
    return v;
  }
  // Runs the system manager binary a second time as a command to the running one, for example
  // "input 2 1" to switch input 2 on.
  void sysmgr_cmd(const std::string& args) const { run(std::string(SYSMGR_BIN) + " " + args); }
  // Writes the settings straight into the shared memory. The first regions of the four are
  // enabled, so vmd(true, 2) turns on regions 0 and 1 and turns off 2 and 3; each gets a hold time
  // of 3 s.
  void vmd(bool on, int regions) {
    shm->vmd[0].md_enable = on ? 1 : 0;
    for (int r = 0; r < 4; ++r) {
      shm->vmd[0].region[r].md_rgn_enable = r < regions ? 1 : 0;
      shm->vmd[0].region[r].md_rgn_time = 3;
    }
  }
};

// A push consumer: an HTTP server on 0.0.0.0 that keeps every POST (path, body).
struct Consumer {
  struct Post {
    std::string path, body;
  };
  int fd = -1, port = 0;
  // Set by the destructor and read by the server thread, hence atomic.
  std::atomic<bool> quit{false};
  // Guards posts, which the server thread fills while the test reads it.
  std::mutex lock;
  std::vector<Post> posts;
  std::thread thread;

  Consumer() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t n = sizeof(a);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    EXPECT_EQ(listen(fd, 16), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    thread = std::thread([this] { serve(); });
  }
  // The thread is joined before the socket is closed, because it may still be polling that
  // descriptor. It notices quit within about 50 ms when no connection is open.
  ~Consumer() {
    quit = true;
    thread.join();
    close(fd);
  }
  // Handles one connection at a time: reads a whole request, answers 200, closes, and records path
  // and body.
  void serve() {
    while (!quit) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int c = accept(fd, nullptr, nullptr);
      if (c < 0) continue;
      std::string in;
      char buf[4096];
      // Two hundred rounds of up to 50 ms bound the wait for a stalled sender to about 10 s.
      for (int rounds = 0; rounds < 200; ++rounds) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 50) <= 0) continue;
        const ssize_t r = read(c, buf, sizeof(buf));
        if (r <= 0) break;
        in.append(buf, static_cast<size_t>(r));
        // A request is complete once the header, its blank line of 4 bytes and the announced
        // number of body bytes are in. The offset 16 is the length of "Content-Length: ". Without
        // a length the loop ends when the sender closes or the rounds run out.
        const size_t head = in.find("\r\n\r\n");
        const size_t cl = in.find("Content-Length: ");
        if (head != std::string::npos && cl != std::string::npos &&
            in.size() >= head + 4 + std::strtoul(in.c_str() + cl + 16, nullptr, 10))
          break;
      }
      const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
      if (write(c, ok.data(), ok.size()) < 0) {
      }
      close(c);
      // For "POST /all HTTP/1.1" the spaces are at 4 and 9, so the path is the four characters
      // from 5. The body begins after the blank line.
      const size_t sp = in.find(' '), sp2 = in.find(' ', sp + 1), head = in.find("\r\n\r\n");
      // Input that is not a recognisable request is dropped and not counted as a post.
      if (sp == std::string::npos || sp2 == std::string::npos || head == std::string::npos) continue;
      // The post is stored after the answer has gone out, so a sender can be finished before the
      // test sees it. Tests therefore poll with wait_posts.
      std::lock_guard<std::mutex> g(lock);
      posts.push_back({in.substr(sp + 1, sp2 - sp - 1), in.substr(head + 4)});
    }
  }
  // Posts to path so far.
  std::vector<std::string> bodies(const std::string& path) {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> out;
    for (const Post& p : posts)
      if (p.path == path) out.push_back(p.body);
    // A copy, so the caller can go on reading after the lock is released and new posts arrive.
    return out;
  }
  bool wait_posts(const std::string& path, size_t n, int ms = 4000) {
    // n is the total for this path since the start, not the number of new posts: the second
    // delivery is awaited with 2.
    return wait_for([&] { return bodies(path).size() >= n; }, ms);
  }
};

// A push subscription to url. The extra XML follows the consumer reference inside Subscribe and
// carries a filter or a termination time.
std::string subscribe(const std::string& url, const std::string& extra = "") {
  return envelope("<wsnt:Subscribe><wsnt:ConsumerReference><a:Address>" + url + "</a:Address></wsnt:ConsumerReference>" +
                  extra + "</wsnt:Subscribe>");
}

// Matches an element by its local name whatever its prefix. The double quotes are needed because
// xpath puts the expression in single quotes.
std::string lname(const char* n) { return std::string("*[local-name()=\"") + n + "\"]"; }
std::string fault_reason() { return "string(//" + lname("Fault") + "/" + lname("Reason") + "/" + lname("Text") + ")"; }
// Reads the subcode nested in the first subcode, the level where the specific error such as
// ter:NotRunning is found.
std::string fault_sub2() {
  return "string(//" + lname("Fault") + "/" + lname("Code") + "/" + lname("Subcode") + "/" + lname("Subcode") + "/" +
         lname("Value") + ")";
}
// Gives an empty string when the reply header has no Action, which one test checks on purpose.
std::string action() { return "string(//" + lname("Header") + "/" + lname("Action") + ")"; }

// The onvif package has to be installed as well; node alone is not enough.
bool npm_ready() {
  return have_peer("node") && access((std::string(TESTS_DIR) + "/node_modules/onvif").c_str(), F_OK) == 0;
}

// Runs the client script in the mode named by its first argument and returns both output streams
// as one text. The time limit ends a client that never finishes.
std::string node(const std::string& args) {
  return run("timeout 120 node '" + std::string(TESTS_DIR) + "/wsdevd/onvif_events.js' " + args + " 2>&1");
}

}  // namespace

// Runs the client's own pull loop on real time, twice: once following the address in the
// subscription reference, once keeping the host and port it was given.
TEST(WsdevdEvents, NpmPullLoopThroughTheFrontEnd) {
  if (!npm_ready()) PEER_MISSING("node and the npm onvif client (npm ci in tests/) are needed");
  for (const char* preserve : {"", "preserve"}) {
    Camera cam(false);
    // With preserveAddress the client keeps its own host and port: the
    // reference then names the camera's port 80, which is not the front end's.
    if (*preserve && cam.shm) cam.shm->network.http_port = 80;
    const std::string out = node("pull " + std::to_string(cam.port) + " guest guestpw " + SYSMGR_BIN + " " + preserve);
    EXPECT_NE(out.find("done"), std::string::npos) << preserve << "\n" << out;
    // The initial state of a pull point: three messages, although no motion region was enabled by
    // this test.
    EXPECT_EQ(count(out, "event Initialized"), 3u) << out;
    EXPECT_NE(out.find("event Changed tns1:Device/tnsqx:IO/Port {\"op\":\"Changed\",\"topic\":\"tns1:Device/tnsqx:IO/"
                       "Port\",\"source\":{\"simpleItem\":{\"$\":{\"Name\":\"port\",\"Value\":1}}},\"data\":{\"simpleItem\":"
                       "{\"$\":{\"Name\":\"state\",\"Value\":1}}}}"),
              std::string::npos)
        << out;
    // Both ways the client reaches the front end (the reference names port 80 in the second round).
    EXPECT_NE(out.find("events uri http://127.0.0.1:" + std::to_string(cam.port) + "/"), std::string::npos) << out;
    // One change each for the input and for motion, so a repeated pull did not deliver either of
    // them again.
    EXPECT_EQ(count(out, "event Changed tns1:Device/tnsqx:IO/Port"), 1u) << out;
    EXPECT_EQ(count(out, "event Changed tns1:VideoAnalytics/tnsqx:MotionDetection"), 1u) << out;
    // One subscription for the whole loop: pull, renew, pull, with no NotRunning round.
    EXPECT_EQ(count(out, "call createPullPointSubscription"), 1u) << out;
    // At least two renewals have to appear, so the loop went round more than once on the same
    // subscription.
    EXPECT_GE(count(out, "call renew"), 2u) << out;
    EXPECT_EQ(out.find("eventsError"), std::string::npos) << out;
    EXPECT_EQ(out.find("call unsubscribe"), std::string::npos) << out;
  }
}

TEST(WsdevdEvents, NpmPushSubscriber) {
  if (!npm_ready() || !have_peer("xmllint")) PEER_MISSING("node, npm onvif and xmllint are needed");
  Camera cam(false);
  // Two regions next to the two ports make up the four messages of the first Notify below.
  cam.vmd(true, 2);
  const std::string out = node("push " + std::to_string(cam.port) + " guest guestpw " + SYSMGR_BIN + " " + cam.root);
  EXPECT_NE(out.find("done"), std::string::npos) << out;
  EXPECT_NE(out.find("post /notify/here application/soap+xml; charset=utf-8"), std::string::npos) << out;
  // First Notify: ports 0 and 1 and the two enabled regions, "Initialized".
  EXPECT_NE(out.find("notify 1 4"), std::string::npos) << out;
  EXPECT_EQ(count(out, "event Initialized"), 4u) << out;
  // The second Notify carries a single message, the changed input, and does not repeat the initial
  // state.
  EXPECT_NE(out.find("notify 2 1"), std::string::npos) << out;
  EXPECT_EQ(count(out, "event Changed tns1:Device/tnsqx:IO/Port"), 1u) << out;
  // Flickering motion within the hold time: one Changed.
  EXPECT_EQ(count(out, "event Changed tns1:VideoAnalytics/tnsqx:MotionDetection"), 1u) << out;
  // xmllint prints nothing for a well-formed file, so the output is exactly "ok". The script
  // stored the first Notify in the camera's directory, passed as its last argument.
  EXPECT_EQ(run("xmllint --noout '" + cam.root + "/notify1.xml' 2>&1 && echo ok"), "ok\n");
}

TEST(WsdevdEvents, PullWaitIsCappedOnCameraTime) {
  if (!have_peer("curl") || !have_peer("xmllint")) PEER_MISSING("curl and xmllint are needed");
  Camera cam(true);
  EXPECT_EQ(cam.soap(envelope("<tev:CreatePullPointSubscription/>")), 200);
  // Numbering starts at 1, and the pulls below rely on this id.
  EXPECT_EQ(cam.xpath("string(//" + lname("SubscriptionId") + ")"), "1");
  EXPECT_EQ(cam.xpath("string(//" + lname("SubscriptionReference") + "/" + lname("Address") + ")"),
            "http://127.0.0.1:" + std::to_string(cam.port) + "/onvif/device_service");
  const std::string pull = "<tev:PullMessages><tev:Timeout>PT1M</tev:Timeout><tev:MessageLimit>10</tev:MessageLimit>"
                           "</tev:PullMessages>";
  // The initial state is waiting, so this pull returns at once and works with the clock standing
  // still.
  EXPECT_EQ(cam.soap(envelope(pull, "1")), 200);
  EXPECT_EQ(cam.xpath("count(//" + lname("NotificationMessage") + ")"), "3");
  EXPECT_EQ(cam.xpath(action()), "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesResponse");
  EXPECT_EQ(cam.xpath("string(//" + lname("Topic") + "/@Dialect)"), kConcrete);
  // No change: the pull answers empty once camera time passed the capped 10 s
  // (+1), long before the minute it asked for. Camera time moves a second a
  // pass; a request that reached the camera late only adds passes.
  int steps = 0;
  // Twenty steps of one second are enough for the capped wait but not for the requested minute. If
  // the cap were not applied, the call would give up and return 0 instead of 200.
  EXPECT_EQ(cam.soap_ticking(envelope(pull, "1"), 1000, 20, &steps), 200);
  // Guards the other side: fewer than ten steps would mean an answer before ten seconds of camera
  // time had passed.
  EXPECT_GE(steps, 10) << "answered before the capped wait";
  EXPECT_EQ(cam.xpath("count(//" + lname("NotificationMessage") + ")"), "0") << slurp(cam.root + "/rsp.xml");
  EXPECT_NE(slurp(cam.root + "/rsp.xml").find("PullMessagesResponse"), std::string::npos);
}

// One long sequence on a single camera. Subscription ids and the camera time carry over from step
// to step, so inserting or dropping a subscription shifts what later checks expect.
TEST(WsdevdEvents, CurlTable) {
  if (!have_peer("curl") || !have_peer("xmllint")) PEER_MISSING("curl and xmllint are needed");
  Camera cam(true);
  cam.vmd(true, 4);
  std::string body;
  // Ten subscriptions, the eleventh refused; an Unsubscribe frees its index.
  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ(cam.soap(envelope("<tev:CreatePullPointSubscription/>")), 200);
    // On a fresh daemon the ids run from 1 to 10 in the order of creation.
    EXPECT_EQ(cam.xpath("string(//" + lname("SubscriptionId") + ")"), std::to_string(i));
  }
  EXPECT_EQ(cam.soap(envelope("<tev:CreatePullPointSubscription/>"), &body), 400);  // 11
  EXPECT_NE(body.find("Fault"), std::string::npos) << body;
  // Frees number 4 in the middle, so the next subscription shows whether the free index is used
  // again.
  EXPECT_EQ(cam.soap(envelope("<wsnt:Unsubscribe/>", "4"), &body), 200) << body;
  EXPECT_EQ(cam.xpath(action()), "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeResponse");
  EXPECT_EQ(cam.soap(envelope("<tev:CreatePullPointSubscription/>")), 200);
  // The new subscription takes over the freed number 4 and not a fresh 11.
  EXPECT_EQ(cam.xpath("string(//" + lname("SubscriptionId") + ")"), "4");
  // Bad ids: the NotRunning fault exactly.
  for (const char* id : {"0", "11", "x", ""}) {
    // 0 and 11 lie just outside the range 1 to 10, "x" is not a number, and the empty id sends no
    // SubscriptionId element.
    EXPECT_EQ(cam.soap(envelope("<wsnt:Unsubscribe/>", id)), 400) << id;
    EXPECT_EQ(cam.xpath(fault_reason()), "Not SubscriptionManger running") << id;
    EXPECT_EQ(cam.xpath(fault_sub2()), "ter:NotRunning");
    EXPECT_EQ(cam.xpath("string(//" + lname("Fault") + "/" + lname("Code") + "/" + lname("Subcode") + "/" +
                        lname("Value") + ")"),
              "ter:Action");
  }
  // Empties the table, so the next subscription gets id 1 again as the lifetime checks assume.
  for (int i = 1; i <= 10; ++i) cam.soap(envelope("<wsnt:Unsubscribe/>", std::to_string(i)));

  // Lifetimes on the fake clock: none given lives 60 s; PT0S goes about a second later.
  const int64_t t0 = cam.now();
  EXPECT_EQ(cam.soap(envelope("<tev:CreatePullPointSubscription/>")), 200);  // id 1
  // Exact equality is possible because the fake clock does not move between reading t0 and the
  // daemon's answer.
  EXPECT_EQ(cam.xpath("string(//" + lname("TerminationTime") + ")"),
            [&] { char s[32]; time_t t = t0 + 60; tm b{}; gmtime_r(&t, &b); strftime(s, 32, "%Y-%m-%dT%H:%M:%SZ", &b); return std::string(s); }());
  // A lifetime of zero is accepted, so the subscription exists until a notifier pass removes it.
  EXPECT_EQ(cam.soap(envelope("<tev:CreatePullPointSubscription><tev:InitialTerminationTime>PT0S"
                              "</tev:InitialTerminationTime></tev:CreatePullPointSubscription>")), 200);  // id 2
  // Three passes move the clock by 1.8 s, beyond the one second after which the expired
  // subscription is removed.
  cam.advance_ms(600);
  cam.advance_ms(600);
  cam.advance_ms(600);
  EXPECT_EQ(cam.soap(envelope("<wsnt:Renew/>", "2")), 400);
  EXPECT_EQ(cam.xpath(fault_reason()), "Not SubscriptionManger running");
  // Renew PT120S; a past absolute time gives now + 60 and the diagnostic.
  EXPECT_EQ(cam.soap(envelope("<wsnt:Renew><wsnt:TerminationTime>PT120S</wsnt:TerminationTime></wsnt:Renew>", "1"), &body), 200) << body;
  EXPECT_EQ(cam.xpath(action()), "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewResponse");
  // Formats a time the way the daemon writes it, in UTC with a trailing Z, so that the replies can
  // be compared as text.
  auto text = [](int64_t t) { char s[32]; time_t tt = t; tm b{}; gmtime_r(&tt, &b); strftime(s, 32, "%Y-%m-%dT%H:%M:%SZ", &b); return std::string(s); };
  // Counted from the present camera time and not from the creation, which is 1.8 s back by now.
  EXPECT_EQ(cam.xpath("string(//" + lname("RenewResponse") + "/" + lname("TerminationTime") + ")"), text(cam.now() + 120));
  EXPECT_EQ(cam.soap(envelope("<wsnt:Renew><wsnt:TerminationTime>2001-01-01T00:00:00Z</wsnt:TerminationTime></wsnt:Renew>", "1")), 200);
  // The past time is not refused: the subscription lives on for 60 s from now, and the daemon only
  // logs a line, awaited next.
  EXPECT_EQ(cam.xpath("string(//" + lname("RenewResponse") + "/" + lname("TerminationTime") + ")"), text(cam.now() + 60));
  EXPECT_TRUE(wait_for([&] { return slurp(cam.root + "/wsdevd.out").find("TERMINATE TIME IS LESS THAN CURRENT TIME !!!") != std::string::npos; }, 3000));
  // Expired: the "Timeout" fault, and the slot is free. The notifier must not get there first:
  // move the clock past the termination with one jump and ask at once.
  cam.clock[0] = cam.clock[0] + 61ull * 1000000;
  // The last renewal ends 60 s after the old clock value and the jump was 61 s, so the
  // subscription is over when this pull arrives. PT0S keeps the request from waiting.
  EXPECT_EQ(cam.soap(envelope("<tev:PullMessages><tev:Timeout>PT0S</tev:Timeout><tev:MessageLimit>1</tev:MessageLimit></tev:PullMessages>", "1")), 400);
  const std::string reason = cam.xpath(fault_reason());
  // The notifier runs on its own and may have removed the subscription first. Either text is then
  // right, depending on who came first.
  EXPECT_TRUE(reason == "Timeout" || reason == "Not SubscriptionManger running") << reason;
  cam.advance_ms(600);

  // Filters.
  const struct {
    // Accepted are a parent topic, two topics joined with "|", and the ConcreteSet dialect.
    // Refused are a message content filter, a topic without its prefix and an empty expression.
    std::string filter;
    int status;
  } filters[] = {
      {filter("tns1:VideoAnalytics"), 200},
      {filter("tns1:Device|tns1:VideoAnalytics/tnsqx:MotionDetection"), 200},
      {"<tev:Filter><wsnt:MessageContent Dialect=\"http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter\">"
       "boolean(//x)</wsnt:MessageContent></tev:Filter>", 400},
      {filter("Device"), 400},
      {filter(""), 400},
      {filter("tns1:Device", "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet"), 200},
  };
  for (const auto& f : filters) {
    EXPECT_EQ(cam.soap(envelope("<tev:CreatePullPointSubscription>" + f.filter + "</tev:CreatePullPointSubscription>"), &body), f.status)
        << f.filter << "\n" << body;
    // Gives the slot back so that the loop stays below the ten subscriptions. The id is read as an
    // argument, before this soap call replaces the reply it comes from.
    if (f.status == 200) cam.soap(envelope("<wsnt:Unsubscribe/>", cam.xpath("string(//" + lname("SubscriptionId") + ")")));
  }
  // https consumers are refused (11), and so is an address that does not parse.
  for (const char* url : {"https://127.0.0.1/x", "ftp://h/", "http://a-host-name-longer-than-15/x"})
    EXPECT_EQ(cam.soap(envelope(std::string("<wsnt:Subscribe><wsnt:ConsumerReference><a:Address>") + url +
                                "</a:Address></wsnt:ConsumerReference></wsnt:Subscribe>")), 400) << url;
  // A consumer reference with no address at all is refused too, and leaves its own line in the
  // log.
  EXPECT_EQ(cam.soap(envelope("<wsnt:Subscribe><wsnt:ConsumerReference/></wsnt:Subscribe>")), 400);
  EXPECT_TRUE(wait_for([&] { return slurp(cam.root + "/wsdevd.out").find("consumer reference address is not exist") != std::string::npos; }, 3000));

  // MessageLimit: 0 keeps the initial state; a limit below the pending changes drops the rest.
  const auto pull = [&](int limit, const std::string& id, const char* timeout = "PT5S") {
    // Goes through soap_ticking because a pull with nothing pending waits on camera time and would
    // otherwise hang.
    return cam.soap_ticking(envelope("<tev:PullMessages><tev:Timeout>" + std::string(timeout) + "</tev:Timeout><tev:MessageLimit>" +
                             std::to_string(limit) + "</tev:MessageLimit></tev:PullMessages>", id));
  };
  EXPECT_EQ(cam.soap(envelope("<tev:CreatePullPointSubscription/>")), 200);
  const std::string a = cam.xpath("string(//" + lname("SubscriptionId") + ")");
  EXPECT_EQ(cam.soap(envelope("<tev:CreatePullPointSubscription>" + filter("tns1:Device") + "</tev:CreatePullPointSubscription>")), 200);
  const std::string dev = cam.xpath("string(//" + lname("SubscriptionId") + ")");
  // Limit 0 returns no message and consumes none: the following pull with limit 10 still receives
  // the three initial ones.
  EXPECT_EQ(pull(0, a), 200);
  EXPECT_EQ(cam.xpath("count(//" + lname("NotificationMessage") + ")"), "0");
  EXPECT_EQ(pull(10, a), 200);
  EXPECT_EQ(cam.xpath("count(//" + lname("NotificationMessage") + ")"), "3");
  EXPECT_EQ(pull(10, dev), 200);
  // The initial answer of a pull point is the same three messages here, in spite of the Device
  // filter and the four enabled regions. The filter shows its effect on the changes that follow.
  EXPECT_EQ(cam.xpath("count(//" + lname("NotificationMessage") + ")"), "3");
  cam.advance_ms(600);
  // Two inputs and one motion region change before a single pass, so three changes are pending
  // together for the unfiltered pull point.
  cam.sysmgr_cmd("input 1 1");
  cam.sysmgr_cmd("input 2 1");
  cam.sysmgr_cmd("motion 1 1");
  cam.advance_ms(600);
  EXPECT_EQ(pull(2, a), 200);
  EXPECT_EQ(cam.xpath("count(//" + lname("NotificationMessage") + ")"), "2");
  // The parentheses number the messages across the whole document. The second one belongs to input
  // 2, reported as port 1, since ports count from 0.
  EXPECT_EQ(cam.xpath("string((//" + lname("NotificationMessage") + ")[2]//" + lname("Source") + "//@Value)"), "1");
  // The motion change was dropped with the rest: nothing pending.
  // The Device-only pull point: its two inputs, then with only motion pending it answers empty.
  EXPECT_EQ(pull(10, dev), 200);
  // Its own pending changes are untouched by the other subscriber's pull that came before.
  EXPECT_EQ(cam.xpath("count(//" + lname("NotificationMessage") + ")"), "2");
  cam.sysmgr_cmd("motion 1 0");
  // Five seconds exceed the 3 s hold time, so the change back to no motion becomes pending. It is
  // outside the Device filter.
  for (int i = 0; i < 5; ++i) cam.advance_ms(1000);
  // Each pass wakes it (the motion change stays pending) and it answers empty, again and again.
  for (int i = 0; i < 2; ++i) {
    int steps = 0;
    EXPECT_EQ(cam.soap_ticking(envelope("<tev:PullMessages><tev:Timeout>PT10S</tev:Timeout><tev:MessageLimit>10"
                                        "</tev:MessageLimit></tev:PullMessages>", dev), 600, 40, &steps), 200);
    EXPECT_EQ(cam.xpath("count(//" + lname("NotificationMessage") + ")"), "0");
    // Two steps are at most 1.2 s of camera time, far short of the ten seconds requested.
    EXPECT_LE(steps, 2) << "woken by the next pass, not by the time-out";
  }

  // Event properties and capabilities.
  EXPECT_EQ(cam.soap(envelope("<tev:GetEventProperties/>"), &body), 200) << body;
  EXPECT_EQ(run("xmllint --noout '" + cam.root + "/rsp.xml' 2>&1 && echo ok"), "ok\n");
  // Only direct children are counted: the two topic roots, Device and VideoAnalytics.
  EXPECT_EQ(cam.xpath("count(//" + lname("TopicSet") + "/*)"), "2");
  EXPECT_EQ(cam.xpath(action()), "http://www.onvif.org/ver10/events/wsdl/EventPortType/GetEventPropertiesResponse");
  EXPECT_EQ(cam.soap(envelope("<tev:GetServiceCapabilities/>"), &body), 200) << body;
  EXPECT_EQ(cam.xpath("string(//" + lname("Capabilities") + "/@WSPullPointSupport)"), "true");
  // Without credentials: refused.
  EXPECT_EQ(cam.soap("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>"
                     "<GetEventProperties xmlns=\"http://www.onvif.org/ver10/events/wsdl\"/></s:Body></s:Envelope>"), 400);
}

// Follows two push subscribers, one unfiltered and one for Device only, through initial state,
// changes, motion hold time and switched-off motion detection. Posts are addressed by index, so
// each step first waits for the total count it needs.
TEST(WsdevdEvents, PushNotifyTextsFiltersAndVmdOff) {
  if (!have_peer("curl") || !have_peer("xmllint")) PEER_MISSING("curl and xmllint are needed");
  Camera cam(true);
  cam.vmd(true, 3);
  Consumer consumer;
  const std::string base = "http://127.0.0.1:" + std::to_string(consumer.port);
  EXPECT_EQ(cam.soap(subscribe(base + "/all")), 200);
  EXPECT_EQ(cam.xpath(action()), "http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/SubscribeResponse");
  // The filter element is in the wsnt namespace here, unlike the tev one the pull points use.
  EXPECT_EQ(cam.soap(subscribe(base + "/dev", "<wsnt:Filter><wsnt:TopicExpression Dialect=\"" + std::string(kConcrete) +
                                                  "\">tns1:Device</wsnt:TopicExpression></wsnt:Filter>")),
            200);
  // Subscribing alone posts nothing; the delivery comes from the notifier's pass.
  cam.advance_ms(600);
  // A hard stop, because the lines below index into the list and need that entry.
  ASSERT_TRUE(consumer.wait_posts("/all", 1));
  ASSERT_TRUE(consumer.wait_posts("/dev", 1));
  const std::string first = consumer.bodies("/all")[0];
  EXPECT_EQ(count(first, "PropertyOperation=\"Initialized\""), 5u) << first;  // two ports, three regions
  // The two ports without the regions: unlike a pull point's first answer, the first Notify
  // respects the filter.
  EXPECT_EQ(count(consumer.bodies("/dev")[0], "PropertyOperation=\"Initialized\""), 2u);
  // rfind with position 0 can only match at the very start, so this is a prefix check.
  EXPECT_EQ(first.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope", 0), 0u);
  EXPECT_EQ(first.find("Action"), std::string::npos);
  std::ofstream(cam.root + "/notify.xml") << first;
  EXPECT_EQ(run("xmllint --noout '" + cam.root + "/notify.xml' 2>&1 && echo ok"), "ok\n");
  // Delivered: nothing more while nothing changes.
  cam.advance_ms(600);
  cam.advance_ms(600);
  // Real time for an unwanted post to arrive; without the pause the count could be read too early
  // and pass wrongly.
  usleep(300000);
  EXPECT_EQ(consumer.bodies("/all").size(), 1u);
  // Input 2 on: one Notify, one Changed for port 1 with state 1, to both.
  cam.sysmgr_cmd("input 2 1");
  cam.advance_ms(600);
  ASSERT_TRUE(consumer.wait_posts("/all", 2));
  ASSERT_TRUE(consumer.wait_posts("/dev", 2));
  const std::string changed = consumer.bodies("/all")[1];
  EXPECT_EQ(count(changed, "<wsnt:NotificationMessage>"), 1u) << changed;
  // Input 2 appears as port 1, and the fragment pins the exact element order and spelling that
  // consumers receive.
  EXPECT_NE(changed.find("PropertyOperation=\"Changed\"><tt:Source><tt:SimpleItem Name=\"port\" Value=\"1\"></tt:SimpleItem>"
                         "</tt:Source><tt:Data><tt:SimpleItem Name=\"state\" Value=\"1\">"),
            std::string::npos)
      << changed;
  // Motion flickering within the 3-s hold time: one Changed (motion 1) to /all, none to /dev's topics.
  cam.sysmgr_cmd("motion 1 1");
  // Each of the four motion switches gets its own pass, together 2.4 s and so inside the hold time
  // of 3 s.
  cam.advance_ms(600);
  cam.sysmgr_cmd("motion 1 0");
  cam.advance_ms(600);
  cam.sysmgr_cmd("motion 1 1");
  cam.advance_ms(600);
  cam.sysmgr_cmd("motion 1 0");
  cam.advance_ms(600);
  ASSERT_TRUE(consumer.wait_posts("/all", 3));
  usleep(300000);
  // Initial state, input change and one motion change make three. A fourth post would mean the
  // flicker got through.
  EXPECT_EQ(consumer.bodies("/all").size(), 3u);
  const std::string motion = consumer.bodies("/all")[2];
  EXPECT_EQ(count(motion, "tns1:VideoAnalytics/tnsqx:MotionDetection"), 1u) << motion;
  // Motion 1 is reported as region 1, whereas input 2 came out as port 1.
  EXPECT_NE(motion.find("Name=\"region\" Value=\"1\""), std::string::npos) << motion;
  EXPECT_NE(motion.find("Name=\"motion\" Value=\"1\""), std::string::npos) << motion;
  for (const std::string& b : consumer.bodies("/dev")) EXPECT_EQ(b.find("MotionDetection"), std::string::npos);
  // The motion-to-idle change comes once the hold time passed without motion.
  for (int i = 0; i < 8; ++i) cam.advance_ms(600);
  // The eight passes add 4.8 s without motion, more than the 3 s hold time, and the idle state is
  // sent as a single further Notify.
  ASSERT_TRUE(consumer.wait_posts("/all", 4));
  EXPECT_NE(consumer.bodies("/all")[3].find("Name=\"motion\" Value=\"0\""), std::string::npos);

  // VMD off: a new subscriber gets only the input messages, and motion gives no message.
  cam.vmd(false, 3);
  EXPECT_EQ(cam.soap(subscribe(base + "/novmd")), 200);
  cam.advance_ms(600);
  ASSERT_TRUE(consumer.wait_posts("/novmd", 1));
  // The three regions are still flagged as enabled, but with detection off as a whole only the two
  // ports are reported.
  EXPECT_EQ(count(consumer.bodies("/novmd")[0], "PropertyOperation=\"Initialized\""), 2u);
  cam.sysmgr_cmd("motion 2 1");
  for (int i = 0; i < 3; ++i) cam.advance_ms(600);
  usleep(300000);
  // Looks through each post to this subscriber, including the first, for a motion message.
  for (const std::string& b : consumer.bodies("/novmd")) EXPECT_EQ(b.find("MotionDetection"), std::string::npos) << b;
}

// The consumer unreachable (an address routed nowhere inside the test's own
// network namespace), next to a reachable one and a pull point. Run by
// UnreachableConsumerInANamespace below inside "unshare -rn".
TEST(WsdevdEvents, DISABLED_InNamespace) {
  ASSERT_EQ(run("ip link set lo up && ip route add 10.77.0.0/24 dev lo && ip addr add 10.77.0.2/32 dev lo && echo ok"),
            "ok\n");
  Camera cam(true);
  Consumer consumer;
  const std::string near = "http://127.0.0.1:" + std::to_string(consumer.port);
  // The same consumer and port as near, told apart by address and path. Removing the address cuts
  // off one subscriber and leaves the other working.
  const std::string far = "http://10.77.0.2:" + std::to_string(consumer.port);
  // The short lifetime of 40 s lets the last part of the test expire this subscription by moving
  // the clock.
  EXPECT_EQ(cam.soap(subscribe(far + "/far", "<wsnt:InitialTerminationTime>PT40S</wsnt:InitialTerminationTime>")), 200);
  const std::string far_id = cam.xpath("string(//" + lname("SubscriptionId") + ")");
  EXPECT_EQ(cam.soap(subscribe(near + "/near")), 200);
  EXPECT_EQ(cam.soap(envelope("<tev:CreatePullPointSubscription/>")), 200);
  const std::string pull_id = cam.xpath("string(//" + lname("SubscriptionId") + ")");
  const std::string pull = "<tev:PullMessages><tev:Timeout>PT5S</tev:Timeout><tev:MessageLimit>10</tev:MessageLimit>"
                           "</tev:PullMessages>";
  EXPECT_EQ(cam.soap(envelope(pull, pull_id)), 200);  // the Initialized three
  // Both push subscribers get their initial state while the far address still works, so later
  // posts to them can only be changes.
  cam.advance_ms(600);
  ASSERT_TRUE(consumer.wait_posts("/far", 1));
  ASSERT_TRUE(consumer.wait_posts("/near", 1));
  // Now routed nowhere: connects hang until the client's 5-s time-out.
  ASSERT_EQ(run("ip addr del 10.77.0.2/32 dev lo && echo ok"), "ok\n");
  cam.sysmgr_cmd("input 2 1");
  // A third subscription created meanwhile takes its own baseline and nothing from the others.
  EXPECT_EQ(cam.soap(envelope("<tev:CreatePullPointSubscription/>")), 200);
  const std::string third = cam.xpath("string(//" + lname("SubscriptionId") + ")");
  cam.advance_ms(600);
  // The limit of 2 s of real time is well under the 5 s a hanging connect takes, so a notifier
  // that delivered one after the other would fail here.
  ASSERT_TRUE(consumer.wait_posts("/near", 2, 2000)) << "the reachable consumer waited for the unreachable one";
  EXPECT_NE(consumer.bodies("/near")[1].find("Name=\"port\" Value=\"1\""), std::string::npos);
  EXPECT_EQ(cam.soap_ticking(envelope(pull, pull_id)), 200);
  // The stalled delivery does not hold up the pull point either: it gets the one input change.
  EXPECT_EQ(cam.xpath("count(//" + lname("NotificationMessage") + ")"), "1");
  EXPECT_EQ(cam.xpath("string(//" + lname("Message") + "/*/@PropertyOperation)"), "Changed");
  EXPECT_EQ(cam.soap(envelope(pull, third)), 200);
  // The three initial messages, with no separate Changed for the input switched before this
  // subscription was made.
  EXPECT_EQ(cam.xpath("count(//" + lname("NotificationMessage") + ")"), "3");
  EXPECT_EQ(cam.soap_ticking(envelope(pull, third), 600, 30), 200);
  EXPECT_EQ(cam.xpath("count(//" + lname("NotificationMessage") + ")"), "0");
  // A second change while the far delivery still hangs: the near consumer gets it within one pass.
  cam.sysmgr_cmd("input 1 1");
  cam.advance_ms(600);
  ASSERT_TRUE(consumer.wait_posts("/near", 3, 2000));
  // Still just the initial state, as the address has been unreachable since then.
  EXPECT_EQ(consumer.bodies("/far").size(), 1u);
  // The far delivery fails; reachable again, the next attempt carries both kept changes.
  usleep(5500000);
  ASSERT_EQ(run("ip addr add 10.77.0.2/32 dev lo && echo ok"), "ok\n");
  cam.advance_ms(600);
  ASSERT_TRUE(consumer.wait_posts("/far", 2, 3000));
  const std::string kept = consumer.bodies("/far")[1];
  // Input 2 and then input 1 were switched on during the outage. Both changes were kept and arrive
  // in a single Notify.
  EXPECT_EQ(count(kept, "PropertyOperation=\"Changed\""), 2u) << kept;
  // Unreachable again with a change pending: retried until it expires one second after its termination.
  ASSERT_EQ(run("ip addr del 10.77.0.2/32 dev lo && echo ok"), "ok\n");
  cam.sysmgr_cmd("input 2 0");
  cam.advance_ms(600);
  // Waits in real time for the hanging connect to run into its time-out, so that no attempt is in
  // flight when the address returns.
  usleep(5500000);
  // Reachable again before the expiry, so that a missing post shows the subscription is gone and
  // not merely cut off.
  ASSERT_EQ(run("ip addr add 10.77.0.2/32 dev lo && echo ok"), "ok\n");
  cam.clock[0] = cam.clock[0] + 45ull * 1000000;  // past termination + 1 in one step: the notifier removes it
  cam.advance_ms(600);
  cam.advance_ms(600);
  usleep(500000);
  EXPECT_EQ(consumer.bodies("/far").size(), 2u) << "posted after its expiry";
  // The id must be dead for requests too: the expired subscription cannot be renewed back to life.
  EXPECT_EQ(cam.soap(envelope("<wsnt:Renew/>", far_id)), 400);
  EXPECT_EQ(cam.xpath(fault_reason()), "Not SubscriptionManger running");
}

TEST(WsdevdEvents, UnreachableConsumerInANamespace) {
  if (!have_peer("unshare") || !have_peer("ip") || !have_peer("curl") || !have_peer("xmllint"))
    PEER_MISSING("unshare, ip, curl and xmllint are needed");
  if (run("unshare -rn true 2>&1 && echo ok").find("ok") == std::string::npos) PEER_MISSING("no network namespaces here");
  // readlink adds no terminating zero. The zeroed buffer and the size less one make sure there is
  // one.
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  // Starts this same test binary again inside a new network namespace, where it is root and may
  // change addresses. The DISABLED_ prefix keeps the inner test out of ordinary runs, so it has to
  // be enabled explicitly here.
  const std::string out = run("timeout 200 unshare -rn '" + std::string(self) +
                              "' --gtest_also_run_disabled_tests --gtest_filter=WsdevdEvents.DISABLED_InNamespace 2>&1");
  // The filter selects exactly one test. Looking for the passed line also catches an inner run
  // that matched nothing or was killed by the time limit.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// Checks that the client can parse the property and capability replies; the capability attributes
// must arrive as real booleans in its JSON output.
TEST(WsdevdEvents, NpmEventPropertiesAndCapabilities) {
  if (!npm_ready() || !have_peer("xmllint")) PEER_MISSING("node, npm onvif and xmllint are needed");
  Camera cam(false);
  const std::string out = node("props " + std::to_string(cam.port) + " guest guestpw " + SYSMGR_BIN + " " + cam.root);
  EXPECT_NE(out.find("getEventProperties ok "), std::string::npos) << out;
  EXPECT_NE(out.find("\"fixedTopicSet\":true"), std::string::npos) << out;
  EXPECT_NE(out.find("http://www.onvif.org/onvif/ver10/topics/topicns.xml"), std::string::npos) << out;
  EXPECT_NE(out.find("getEventServiceCapabilities ok "), std::string::npos) << out;
  EXPECT_NE(out.find("\"WSPullPointSupport\":true"), std::string::npos) << out;
  EXPECT_NE(out.find("\"WSPausableSubscriptionManagerInterfaceSupport\":false"), std::string::npos) << out;
  // The client hands back the reply with its namespace declarations stripped; the topic set as it parsed it:
  EXPECT_NE(out.find("\"topicSet\":{\"device\":{\"IO\":{\"port\":"), std::string::npos) << out;
  EXPECT_NE(out.find("\"videoAnalytics\":{\"motionDetection\":"), std::string::npos) << out;
}

// Compares the Action header of several replies, including an operation whose reply carries none.
TEST(WsdevdEvents, ActionsAndOperationsWithoutAction) {
  if (!have_peer("curl") || !have_peer("xmllint")) PEER_MISSING("curl and xmllint are needed");
  Camera cam(true);
  EXPECT_EQ(cam.soap(envelope("<tev:CreatePullPointSubscription/>")), 200);
  EXPECT_EQ(cam.xpath(action()),
            "http://www.onvif.org/ver10/events/wsdl/EventPortType/CreatePullPointSubscriptionResponse");
  // Uses id 1, the first number a fresh daemon hands out.
  EXPECT_EQ(cam.soap(envelope("<tev:SetSynchronizationPoint/>", "1")), 200);
  EXPECT_EQ(cam.xpath(action()),
            "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/SetSynchronizationPointResponse");
  EXPECT_EQ(cam.soap(envelope("<tev:GetServiceCapabilities/>")), 200);
  // The empty result means the header has no Action element, unlike the two replies above.
  EXPECT_EQ(cam.xpath(action()), "");
  // Pausing is not offered: refused, not a success that changed nothing.
  EXPECT_EQ(cam.soap(envelope("<wsnt:PauseSubscription/>", "1")), 500);
  // Status 500 with this subcode is how an unsupported operation is reported, the same pairing as
  // in the device service.
  EXPECT_EQ(cam.xpath(fault_sub2()), "ter:NotSupported");
  EXPECT_EQ(cam.soap(envelope("<wsnt:GetCurrentMessage><wsnt:Topic>tns1:Device</wsnt:Topic></wsnt:GetCurrentMessage>")), 200);
  EXPECT_NE(slurp(cam.root + "/wsdevd.out").find("__tev4__GetCurrentMessage is not implemented yet"), std::string::npos);
}
