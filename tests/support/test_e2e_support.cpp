// The shared end-to-end helpers: what the suites rely on when a daemon is
// slow, a record file is half written, or a child does not end by itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>

#include "e2e_support.h"

namespace {

using test_support::Recorded;

// One record as the stand-in system manager writes it.
std::string record(uint32_t id, uint32_t kind, uint32_t param, const std::string& data) {
  QueueMsgHeader h{MODULE_SYSTEM, MODULE_STREAMER, id, static_cast<uint32_t>(data.size()), kind};
  std::string out(reinterpret_cast<const char*>(&h), sizeof h);
  out.append(reinterpret_cast<const char*>(&param), 4);
  if (kind == MSG_KIND_DATA) out += data;
  return out;
}

void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(E2eSupport, RecordFilesReadWholeRecordsOnly) {
  test_support::CameraRoot root("/tmp/support_test", 0x3a000000L);
  const std::string path = root / "rec.bin";
  const std::string full =
      record(22, MSG_KIND_DATA, 7, "abcdef") + record(100, MSG_KIND_NONE, 0, "") + record(19, MSG_KIND_PARAM, 3, "");
  write(path, full);
  std::vector<Recorded> r = test_support::read_recorded(path);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].h.id, 22u);
  EXPECT_EQ(r[0].param, 7u);
  EXPECT_EQ(r[0].data, "abcdef");
  EXPECT_EQ(r[1].h.id, 100u);
  EXPECT_TRUE(r[1].data.empty());
  EXPECT_EQ(r[2].param, 3u);

  // Cut at every byte: only the records written completely are seen.
  const size_t first = 30, second = first + 24;
  for (size_t cut = 0; cut < full.size(); ++cut) {
    write(path, full.substr(0, cut));
    const size_t want = cut < first ? 0 : cut < second ? 1 : 2;
    EXPECT_EQ(test_support::read_recorded(path).size(), want) << "cut at " << cut;
  }
  EXPECT_TRUE(test_support::read_recorded(root / "missing.bin").empty());
}

TEST(E2eSupport, RecordFilesSurviveRandomBytes) {
  test_support::CameraRoot root("/tmp/support_test", 0x3a000000L);
  std::mt19937 rng(18);
  std::string base = record(22, MSG_KIND_DATA, 1, std::string(64, 'x')) + record(23, MSG_KIND_DATA, 2, "yz");
  for (int round = 0; round < 200; ++round) {
    std::string bytes = base;
    for (int k = 0; k < 4; ++k) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    write(root / "rec.bin", bytes);
    size_t total = 0;
    for (const Recorded& r : test_support::read_recorded(root / "rec.bin")) total += 24 + r.data.size();
    EXPECT_LE(total, bytes.size());
  }
}

TEST(E2eSupport, CameraRootSetsTheSeamsAndIsRemoved) {
  std::string path;
  {
    test_support::CameraRoot root("/tmp/support_test", 0x3a000000L);
    path = root.path();
    EXPECT_EQ(std::string(std::getenv("CAMERA_ROOT")), path);
    EXPECT_EQ(std::atol(std::getenv("CAMERA_IPC_BASE")), root.base());
    EXPECT_EQ(root.base() % 0x1000, 0);
    struct stat st {};
    EXPECT_EQ(stat((root / "mnt/user/conf.d").c_str(), &st), 0);
    EXPECT_EQ(stat((root / "var/run").c_str(), &st), 0);
  }
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST(E2eSupport, ChildrenAndWaits) {
  test_support::CameraRoot root("/tmp/support_test", 0x3a000000L);
  const std::string out = root / "child.out";
  // A child that prints a line late, then waits to be stopped.
  const pid_t pid = test_support::spawn({"/bin/sh", "-c", "sleep 0.2; echo ready; exec sleep 60"}, out);
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(test_support::wait_for_text(out, "never printed", 50));
  EXPECT_TRUE(test_support::wait_for_text(out, "ready", 10000));
  const int status = test_support::stop(pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(test_support::stop(-1), -1);
  // A program that is not there ends with 127.
  const pid_t missing = test_support::spawn({root / "no_such_program"}, out);
  int st = 0;
  ASSERT_EQ(waitpid(missing, &st, 0), missing);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 127);
  EXPECT_TRUE(test_support::wait_for_file(out, 100));
  EXPECT_FALSE(test_support::wait_for_file(root / "absent", 30));
  // A pid file of a daemon that forked away.
  const pid_t daemon = test_support::spawn({"/bin/sh", "-c", "exec sleep 60"}, out);
  write(root / "var/run/d.pid", std::to_string(daemon) + "\n");
  // Our own child stays a zombie until reaped, so the wait runs out here.
  test_support::stop_by_pidfile(root / "var/run/d.pid", 100);
  ASSERT_EQ(waitpid(daemon, &st, 0), daemon);
  EXPECT_TRUE(WIFSIGNALED(st));
}

TEST(E2eSupport, EndChildKillsAChildThatIgnoresTheStop) {
  pid_t pid = test_support::spawn({"/bin/sh", "-c", "trap '' TERM; exec sleep 60"});
  ASSERT_GT(pid, 0);
  const pid_t was = pid;
  usleep(200000);  // the trap is set before the stop comes
  test_support::end_child(pid);
  EXPECT_EQ(pid, -1);
  EXPECT_EQ(kill(was, 0), -1);   // reaped: no such process any more
  test_support::end_child(pid);  // and again: nothing to do
}

TEST(E2eSupport, PollUntilHoldsItsLimitWithASlowCondition) {
  int calls = 0;
  EXPECT_TRUE(test_support::poll_until([&] { return ++calls == 3; }, 10000, 1));
  EXPECT_EQ(calls, 3);
  // Every answer takes 50 ms: within a 100-ms limit there is room for at
  // most three polls and the last answer.
  calls = 0;
  EXPECT_FALSE(test_support::poll_until(
      [&] {
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return false;
      },
      100, 1));
  EXPECT_GE(calls, 2);
  EXPECT_LE(calls, 4);
}

TEST(E2eSupport, TempFoldersAndCommandStatus) {
  const std::string prefix = "/tmp/support_test_dir_";
  const std::string d = test_support::temp_dir(prefix);
  ASSERT_EQ(d.size(), prefix.size() + 6) << d;
  EXPECT_EQ(d.rfind(prefix, 0), 0u);
  struct stat st {};
  EXPECT_TRUE(stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  EXPECT_NE(test_support::temp_dir(prefix), d);
  EXPECT_EQ(rmdir(d.c_str()), 0);
  EXPECT_EQ(test_support::temp_dir("/no/such/folder/x_"), "");
  struct Case {
    const char* cmd;
    const char* out;
    int status;
  };
  const Case cases[] = {{"printf ok", "ok", 0}, {"printf half; exit 3", "half", 3}, {"kill -9 $$", "", -1}};
  for (const Case& c : cases) {
    int status = 99;
    EXPECT_EQ(test_support::run(c.cmd, &status), c.out) << c.cmd;
    EXPECT_EQ(status, c.status) << c.cmd;
  }
}

TEST(E2eSupport, FreeUdpPortsAndEvenPairs) {
  EXPECT_GT(test_support::free_port(SOCK_DGRAM), 0);
  const int pair = test_support::free_even_udp_port();
  EXPECT_GT(pair, 1024);
  EXPECT_EQ(pair % 2, 0);
}

TEST(E2eSupport, FreePortIsFreeAndListeningSeesAListener) {
  const int port = test_support::free_tcp_port();
  ASSERT_GT(port, 0);
  EXPECT_FALSE(test_support::listening(port));
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(s, 1), 0);
  EXPECT_TRUE(test_support::listening(port));
  close(s);
}

TEST(E2eSupport, PeersAreFoundOnPath) {
  EXPECT_TRUE(test_support::have_program("sh"));
  EXPECT_FALSE(test_support::have_program("no-such-peer-program"));
  EXPECT_EQ(test_support::run("printf 'a b'"), "a b");
}

}  // namespace
