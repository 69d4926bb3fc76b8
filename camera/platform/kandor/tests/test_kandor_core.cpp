/*
 * Checks the platform layer through its public calls, with files, System V keys and time
 * redirected by environment variables and a clock override. The fixture gives every test a fresh
 * temporary root, a key range taken from the process number and one open queue, and removes the
 * queue, the clock override and the root afterwards. Most tests write a small input, such as a
 * configuration file or a message, run the call and compare what comes back or lands under the
 * root. The web test needs no fixture and works on literal values and CAMERA_MAC.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kandor.h"
#include "kandor_web.h"

namespace {

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string read_all(const std::string& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class KandorCore : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kandor-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so the template must be a writable array.
    root_ = mkdtemp(tmpl);
    setenv("CAMERA_ROOT", root_.c_str(), 1);
    // Gives each process number its own block of 256 keys, so test runs side by side do not share
    // queues. The keys used here, 0x55 and 238, both stay below 256. It must be set before
    // OpenMsgQueue derives its key.
    setenv("CAMERA_IPC_BASE", std::to_string(0x4b000000 + (getpid() & 0xffff) * 0x100).c_str(), 1);
    queue_ = OpenMsgQueue(0x55);
    ASSERT_GE(queue_, 0);
  }
  void TearDown() override {
    // System V queues outlive the process, so without this removal a later run with the same key
    // could find old messages.
    msgctl(queue_, IPC_RMID, nullptr);
    // Puts the clock back, so a time set by one test does not reach the next.
    host_clock_override(0);
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string root_;
  int queue_ = -1;
};

TEST_F(KandorCore, SeamsPrefixRootAndKeyBase) {
  EXPECT_EQ(host_path("/var/run/streamer.pid"), root_ + "/var/run/streamer.pid");
  // Base 0 lets strtol take the number in decimal or with a 0x prefix.
  long base = std::strtol(std::getenv("CAMERA_IPC_BASE"), nullptr, 0);
  EXPECT_EQ(host_ipc_key(238), 238 + base);
}

TEST_F(KandorCore, QueueRoundTripsEveryKindAndFiltersByType) {
  // One message of each kind: with data, with nothing, and with a parameter alone. The second has
  // another destination, which serves as its type.
  uint32_t param = 7;
  const char data[] = "section";
  ASSERT_EQ(kd_send(queue_, 0x200, 0x100, 223, &param, data, sizeof(data)), 0);
  ASSERT_EQ(kd_send(queue_, 0x201, 0x200, 300, nullptr, nullptr, 0), 0);
  ASSERT_EQ(kd_send(queue_, 0x200, 0x100, 49, &param, nullptr, 0), 0);

  QueueMsgHeader h{};
  static QueueMsgPayload p;
  // Asks for 0x201 first although that message was sent second; the two for 0x200 must stay queued
  // and then come out in sending order.
  ASSERT_EQ(RecvQDXMessage(queue_, 0x201, &h, &p), 1);
  EXPECT_EQ(h.id, 300u);
  EXPECT_EQ(h.kind, MSG_KIND_NONE);
  ASSERT_EQ(RecvQDXMessage(queue_, 0x200, &h, &p), 1);
  EXPECT_EQ(h.id, 223u);
  EXPECT_EQ(h.kind, MSG_KIND_DATA);
  EXPECT_EQ(h.length, sizeof(data));
  EXPECT_EQ(p.param, 7u);
  EXPECT_EQ(std::memcmp(p.data, data, sizeof(data)), 0);
  // A null payload is allowed: the message is still taken and its header filled.
  ASSERT_EQ(RecvQDXMessage(queue_, 0x200, &h, nullptr), 1);
  EXPECT_EQ(h.id, 49u);
  EXPECT_EQ(h.kind, MSG_KIND_PARAM);
  // An empty queue returns 0, not an error.
  EXPECT_EQ(RecvQDXMessage(queue_, 0x200, &h, &p), 0);
}

TEST_F(KandorCore, ReceiverClampsALengthLongerThanWhatArrived) {
  // A sender (not ours) announces 1000 data bytes but sends 4.
  struct {
    long mtype;
    QueueMsgHeader h;
    uint32_t head[3];
    uint8_t data[4];
  } m{0x200, {0x200, 0x100, 209, 1000, MSG_KIND_DATA}, {0x200, 0x100, 0}, {1, 2, 3, 4}};
  // The size leaves out mtype: the header, 12 bytes for the three head words and 4 of data. The
  // receiver must work out the 4 from this size and not from the 1000 in the header.
  ASSERT_EQ(msgsnd(queue_, &m, sizeof(QueueMsgHeader) + 12 + 4, 0), 0);
  QueueMsgHeader h{};
  static QueueMsgPayload p;
  ASSERT_EQ(RecvQDXMessage(queue_, 0x200, &h, &p), 1);
  EXPECT_EQ(h.length, 4u);
}

TEST_F(KandorCore, CommandsAreRecordedAndOnlyRootProgramsRun) {
  // Neither of these two commands names a program under the root, so they must only be recorded
  // and report 0.
  EXPECT_EQ(host_system("reboot"), 0);
  EXPECT_EQ(host_system("killall hw_watchdog_proc"), 0);
  std::string bin = root_ + "/usr/bin/hello";
  host_make_parent_dirs(bin);
  {
    std::ofstream f(bin);
    f << "#!/bin/sh\necho \"$@\" > \"$CAMERA_ROOT/hello.out\"\n";
  }
  // Without the execute bit the script could not be started.
  chmod(bin.c_str(), 0755);
  EXPECT_EQ(host_system("/usr/bin/hello --ntsc --bus /dev/i2c-2"), 0);
  // The whole log is compared, so it also proves the order and that nothing else was recorded;
  // this relies on the fresh root.
  EXPECT_EQ(read_all(host_command_log()), "reboot\nkillall hw_watchdog_proc\n/usr/bin/hello --ntsc --bus /dev/i2c-2\n");
  // Written by the script itself, so it shows that the program ran and got its arguments
  // unchanged.
  EXPECT_EQ(read_all(root_ + "/hello.out"), "--ntsc --bus /dev/i2c-2\n");
}

void count_cb(int, void* arg) { ++*static_cast<int*>(arg); }

TEST_F(KandorCore, TimersFollowTheInjectedClock) {
  // Microseconds since the epoch, while the timer and alarm below take milliseconds.
  int64_t t = 1'700'000'000'000'000;
  host_clock_override(t);
  init_event_loop();
  int ticks = 0, alarms = 0;
  int h = add_timer_event(400, 0, count_cb, &ticks);
  add_alarm_event(1000, 0, count_cb, &alarms);
  // No time has passed yet, so nothing may fire.
  event_loop(1);
  EXPECT_EQ(ticks, 0);
  // Each step moves the clock by 400 ms, exactly one timer period, for 2000 ms in all.
  for (int i = 1; i <= 5; ++i) {
    host_clock_override(t + i * 400'000);
    event_loop(1);
  }
  EXPECT_EQ(ticks, 5);
  // The 1000 ms alarm falls due in the third step, at 1200 ms, and must not repeat at 2000 ms as a
  // timer would.
  EXPECT_EQ(alarms, 1);
  remove_event(h);
  // Jumps to 4000 ms, far past the next period; the removed timer must stay silent.
  host_clock_override(t + 10 * 400'000);
  event_loop(1);
  EXPECT_EQ(ticks, 5);
  EXPECT_EQ(get_cur_sys(), (t + 10 * 400'000) / 1000000);
}

// A watch whose callback removes another ready watch and frees its argument:
// the removed watch must not run in the same turn (under AddressSanitizer a
// run would be a use after free).
struct Watch {
  int handle = -1;
  int runs = 0;
};
// victim_arg also serves as the marker that the removal is still to be done; it is null
// afterwards, so a second run would not free twice.
struct Remover {
  int runs = 0;
  int victim = -1;
  Watch* victim_arg = nullptr;
};

void remover_cb(int fd, void* arg) {
  auto* r = static_cast<Remover*>(arg);
  char c;
  // Takes the byte out of the pipe, otherwise the descriptor would be ready again in the next
  // turn.
  EXPECT_EQ(read(fd, &c, 1), 1);
  ++r->runs;
  if (r->victim_arg) {
    remove_event(r->victim);
    delete r->victim_arg;
    r->victim_arg = nullptr;
  }
}

void watch_cb(int fd, void* arg) {
  char c;
  EXPECT_EQ(read(fd, &c, 1), 1);
  ++static_cast<Watch*>(arg)->runs;
}

TEST_F(KandorCore, AWatchRemovedByAnEarlierCallbackDoesNotRunInTheSameTurn) {
  init_event_loop();
  int a[2], b[2], c[2];
  ASSERT_EQ(pipe(a), 0);
  ASSERT_EQ(pipe(b), 0);
  ASSERT_EQ(pipe(c), 0);
  Remover remover;
  auto* victim = new Watch();
  Watch bystander;
  // The remover is registered ahead of its victim, and the bystander after it, so the removal
  // happens with a watch still due on either side of the gap.
  ASSERT_GT(add_fd_event(a[0], 0, 0, remover_cb, &remover), 0);
  victim->handle = add_fd_event(b[0], 0, 0, watch_cb, victim);
  ASSERT_GT(victim->handle, 0);
  ASSERT_GT(add_fd_event(c[0], 0, 0, watch_cb, &bystander), 0);
  // Filled in after registration because the victim's handle is not known earlier; no callback
  // runs until event_loop.
  remover.victim = victim->handle;
  remover.victim_arg = victim;
  // All three pipes are readable before the loop starts, so the three watches are due in the same
  // turn.
  for (int fd : {a[1], b[1], c[1]}) ASSERT_EQ(write(fd, "x", 1), 1);
  event_loop(1);
  EXPECT_EQ(remover.runs, 1);
  EXPECT_EQ(remover.victim_arg, nullptr);
  EXPECT_EQ(bystander.runs, 1);  // the watches after it still run
  // The removed watch stays gone in the next turns too.
  ASSERT_EQ(write(b[1], "x", 1), 1);
  event_loop(1);
  // Still 1, because its own pipe was emptied in the first turn.
  EXPECT_EQ(bystander.runs, 1);
  // Drops the watches before their descriptors are closed and their arguments on the stack go
  // away.
  init_event_loop();
  for (int fd : {a[0], a[1], b[0], b[1], c[0], c[1]}) close(fd);
}

TEST_F(KandorCore, ModelComesFromTheConfigFile) {
  ModelParam m;
  ModelOption o;
  GetModelParam(&m);
  // No file exists yet, so this is the default type.
  EXPECT_EQ(mdlComm_GetSensorType(&m), 1);
  std::string conf = root_ + "/etc/model.conf";
  host_make_parent_dirs(conf);
  // The unnamed stream is flushed and closed at the end of the statement, so the next call reads a
  // complete file.
  std::ofstream(conf) << "sensor_type=2\nptz=1\nform_factor=AIO\n";
  GetModelParam(&m);
  GetModelOption(m.option_block, &o);
  EXPECT_EQ(mdlComm_GetSensorType(&m), 2);
  EXPECT_EQ(o.ptz_present, 1u);
  EXPECT_STREQ(m.form_factor, "AIO");
  EXPECT_EQ(o.day_night_use, 1u) << "the default day/night word";
  // Opening truncates, so the keys of the first file are gone and only these two count.
  std::ofstream(conf) << "buyer_code=ACME-7\nday_night=0\n";
  GetModelParam(&m);
  GetModelOption(m.option_block, &o);
  EXPECT_STREQ(m.buyer_code, "ACME-7");
  EXPECT_EQ(o.day_night_use, 0u);
  EXPECT_EQ(mdlComm_GetResol(1280, 720), 7);
  // A size that matches no class gives 0.
  EXPECT_EQ(mdlComm_GetResol(1000, 1000), 0);
}

// The image-control words of the option block (words 20, 27-30 and 35, each
// at byte 4 * word): defaults, focus from the camera-module type, and the keys.
TEST_F(KandorCore, ImageControlWordsOfTheModelOptions) {
  std::string conf = root_ + "/etc/model.conf";
  host_make_parent_dirs(conf);
  // Copies the word out by byte offset, word 20 for instance from byte 80, so the layout is
  // checked apart from the ModelOption fields.
  auto word = [](const ModelParam& m, int n) {
    uint32_t w = 0;
    std::memcpy(&w, m.option_block + 4 * n, 4);
    return w;
  };
  const struct {
    const char* conf;
    uint32_t focus, brightness, saturation, contrast, sharpness, white_balance;
  } cases[] = {
      {"", 0, 1, 1, 1, 1, 1},
      {"sensor_type=2\n", 0, 1, 1, 1, 1, 1},
      {"sensor_type=4\n", 1, 1, 1, 1, 1, 1},
      {"sensor_type=5\n", 1, 1, 1, 1, 1, 1},
      {"sensor_type=4\nfocus=0\n", 0, 1, 1, 1, 1, 1},
      {"focus=2\nbrightness=0\nsaturation=0\ncontrast=0\nsharpness=0\nwhite_balance=0\n", 2, 0, 0, 0, 0, 0},
      {"contrast=0\nwhite_balance=0\n", 0, 1, 1, 0, 1, 0},
  };
  // The file is rewritten for each case, so no key carries over. The rows show focus on by default
  // for types 4 and 5 and off for the others, with an explicit key overriding it either way.
  for (const auto& c : cases) {
    std::ofstream(conf) << c.conf;
    ModelParam m;
    ModelOption o;
    ASSERT_EQ(GetModelParam(&m), 0);
    ASSERT_EQ(GetModelOption(m.option_block, &o), 0);
    EXPECT_EQ(o.focus_use, c.focus) << c.conf;
    EXPECT_EQ(o.brightness_use, c.brightness) << c.conf;
    EXPECT_EQ(o.saturation_use, c.saturation) << c.conf;
    EXPECT_EQ(o.contrast_use, c.contrast) << c.conf;
    EXPECT_EQ(o.sharpness_use, c.sharpness) << c.conf;
    EXPECT_EQ(o.wb_use, c.white_balance) << c.conf;
    // The same values by word number in the block the parameter block carries.
    EXPECT_EQ(word(m, 20), c.focus) << c.conf;
    EXPECT_EQ(word(m, 27), c.brightness) << c.conf;
    EXPECT_EQ(word(m, 28), c.saturation) << c.conf;
    EXPECT_EQ(word(m, 29), c.contrast) << c.conf;
    EXPECT_EQ(word(m, 30), c.sharpness) << c.conf;
    EXPECT_EQ(word(m, 35), c.white_balance) << c.conf;
    // Word 21 sits right after the focus word, so a shifted layout would show here.
    EXPECT_EQ(word(m, 21), o.ptz_present);
  }
}

TEST_F(KandorCore, PidFilesAndFlags) {
  ASSERT_EQ(pidfile_create("/var/run/streamer.pid"), 0);
  // stoi stops at the first character that is not a digit, so a line end in the file does not
  // matter.
  EXPECT_EQ(std::stoi(read_all(root_ + "/var/run/streamer.pid")), getpid());
  EXPECT_EQ(pidfile_remove("/var/run/streamer.pid"), 0);
  EXPECT_EQ(access((root_ + "/var/run/streamer.pid").c_str(), F_OK), -1);
  EXPECT_EQ(CheckEFocusExpired(), 0);
  MakeEFocusExpired();
  EXPECT_NE(CheckEFocusExpired(), 0);
}

// A daemon that logs a line every second for days: each log keeps at most its
// limit in the current file and one older generation, and the newest line is
// always in the current file.
TEST_F(KandorCore, LogsStayBoundedAndKeepTheNewestLines) {
  struct Case {
    const char* path;
    void (*log)(int, const char*, ...);
  };
  // The three loggers share one signature and one limit, so the same checks run on each path.
  const Case cases[] = {{"/var/log/syslog", cam_syslog},
                        {"/mnt/user/log/developer.log", PrintYAFFSDeveloperLog},
                        {"/mnt/user/log/system.log", PrintYAFFSLog}};
  const std::string filler(1000, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string cur = root_ + c.path, old = cur + ".1";
    // Each line is over 1000 characters, so together they pass three times the limit: the file is
    // moved aside more than once and the earliest lines must be lost.
    const long lines = 3 * kLogFileLimit / 1000 + 7;
    for (long i = 0; i < lines; ++i) c.log(4, "line %ld %s\n", i, filler.c_str());
    struct stat a {
    }, b{};
    ASSERT_EQ(stat(cur.c_str(), &a), 0);
    ASSERT_EQ(stat(old.c_str(), &b), 0);
    // The 1100 leaves room for one line, as a file may pass the limit by the line that fills it.
    // The older file must be above the limit, which shows that it was not moved aside early.
    EXPECT_LE(a.st_size, kLogFileLimit + 1100);
    EXPECT_GT(b.st_size, kLogFileLimit);
    EXPECT_LE(b.st_size, kLogFileLimit + 1100);
    const std::string text = read_all(cur);
    EXPECT_NE(text.find("<4> line " + std::to_string(lines - 1) + " x"), std::string::npos);
    EXPECT_EQ(read_all(old).find("<4> line 0 x"), std::string::npos);  // the oldest generation went
    // Nothing else appears beside the two files.
    EXPECT_EQ(access((cur + ".2").c_str(), F_OK), -1);
  }
}

}  // namespace

// The web's dome pages: MAC text, angle texts, the on-screen title rule.
TEST(KandorWeb, MacTextAnglesAndOsdTitle) {
  char mac[32];
  // Mixed case on purpose: the case of the result must come from the format, not from the input.
  setenv("CAMERA_MAC", "00:1a:2B:c3:04:ff", 1);
  EXPECT_EQ(get_my_mac("eth0", mac, "%02X"), 0);
  EXPECT_STREQ(mac, "001A2BC304FF");
  EXPECT_EQ(get_my_mac("eth0", mac, "%02x"), 0);
  EXPECT_STREQ(mac, "001a2bc304ff");
  EXPECT_EQ(get_my_mac("eth0", mac, "%s"), -1) << "only the byte formats";
  EXPECT_EQ(get_my_mac("eth0", nullptr, "%02X"), -1);
  // One byte too few, one too many, digits that are not hexadecimal, and the wrong separator.
  for (const char* bad : {"00:11:22:33:44", "00:11:22:33:44:55:66", "zz:11:22:33:44:55", "00-11-22-33-44-55"}) {
    setenv("CAMERA_MAC", bad, 1);
    EXPECT_EQ(get_my_mac("eth0", mac, "%02X"), -1) << bad;
  }
  // Removes the last bad value, so the call falls back to its default address.
  unsetenv("CAMERA_MAC");
  EXPECT_EQ(get_my_mac("eth0", mac, "%02X"), 0);
  EXPECT_STREQ(mac, "001122334455") << "the stand-in's default";

  // Angles are in hundredths of a degree and zoom in tenths. Pan wraps at 36000: 0xFFFFFF is
  // 16777215, which leaves 1215, or 12.15. Tilt is a signed 24-bit number held to 90 degrees
  // either way: 0xFFFFFF is -1, and 0xFFDCD8 is -9000. Zoom stops at 9999.
  struct Row {
    uint32_t pan, tilt, zoom;
    const char *p, *t, *z;
  } rows[] = {
      {0, 0, 0, "0.00", "0.00", "x0.0"},
      {35999, 9000, 10, "359.99", "90.00", "x1.0"},
      {36000, 0xFFFFFF, 9999, "0.00", "-0.01", "x999.9"},
      {0xFFFFFF, 0x800000, 0xFFFFFFFF, "12.15", "-90.00", "x999.9"},
      {12345, 0xFFDCD8, 125, "123.45", "-90.00", "x12.5"},
      {12345, 9001, 0, "123.45", "90.00", "x0.0"},
  };
  for (const Row& r : rows) {
    char p[16], t[16], z[16];
    // Filled with X so that a missing terminator would show in the comparison.
    std::memset(p, 'X', sizeof p);
    EXPECT_EQ(getAngleString_Orvel(p, t, z, r.pan, r.tilt, r.zoom), 0);
    EXPECT_STREQ(p, r.p);
    EXPECT_STREQ(t, r.t);
    EXPECT_STREQ(z, r.z);
    EXPECT_LE(std::strlen(p), 6u);
  }
  // Null outputs are accepted and skipped.
  EXPECT_EQ(getAngleString_Orvel(nullptr, nullptr, nullptr, 1, 2, 3), 0);

  // An accepted title returns its length, so an empty one gives 0 and only negative values mean
  // refusal.
  EXPECT_EQ(ChkOSDString("Dome 1"), 6);
  EXPECT_EQ(ChkOSDString(""), 0);
  // The ampersand, control characters, DEL and bytes outside ASCII are refused.
  for (const char* bad : {"a&b", "&", "a\tb", "\x7f", "caf\xc3\xa9"}) EXPECT_LT(ChkOSDString(bad), 0) << bad;
}

TEST_F(KandorCore, ImageOptionWordsAndModuleLimits) {
  std::string conf = root_ + "/etc/model.conf";
  host_make_parent_dirs(conf);
  ModelParam m;
  ModelOption o;
  std::ofstream(conf) << "sensor_type=4\nfocus=1\ncontrast=0\nwhite_balance=0\n";
  GetModelParam(&m);
  GetModelOption(m.option_block, &o);
  EXPECT_EQ(o.focus_use, 1u);
  EXPECT_EQ(o.brightness_use, 1u) << "levels are settable unless the file says not";
  EXPECT_EQ(o.contrast_use, 0u);
  EXPECT_EQ(o.wb_use, 0u);
  EXPECT_EQ(mdlComm_GetSensorType(&m), 4);
  // Starting from -1 shows that the values checked below were written by the call.
  int lo = -1, hi = -1, def = -1;
  EXPECT_EQ(cmISP_GetLimit(1, 4, &lo, &hi, &def), 0);
  // The same item has a different top value per module: 15 for module 4, 255 for module 1.
  EXPECT_EQ(hi, 15);
  EXPECT_EQ(cmISP_GetLimit(1, 1, &lo, &hi, &def), 0);
  EXPECT_EQ(hi, 255);
  EXPECT_EQ(cmISP_GetLimit(8, 3, &lo, &hi, &def), 0);
  EXPECT_EQ(cmISP_GetLimit(5, 1, &lo, &hi, &def), -1) << "no such item";
  EXPECT_EQ(cmISP_GetLimit(1, 9, &lo, &hi, &def), -1) << "no such module";
}
