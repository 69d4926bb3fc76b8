// CPU-load monitor on a "/proc/stat" fixture, settings accessors, the
// administrator password file.
#include "rec_test_util.h"
#include "sysutil.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace rt;

// Checks the CPU-load monitor, the password reader, the settings accessors and the qx file helpers
// against fixtures. The load test rewrites a stat file under the card's root and moves an
// overridden clock; its steps must stay in order, because a sample is judged against the counters
// of the one before. The password cases get their own file content, or no file at all, through a
// parameter. The settings tests write straight into g_currset, defined here, and then read the
// values back through the CFG_ functions and a real socket.
GlobalSetting g_currset;

namespace {

// Only the first line varies between calls. The cpu0 counters stay fixed, so a monitor that read
// them instead would see no differences.
void write_stat(const std::string& root, const char* line) {
  std::string p = root + "/proc/stat";
  host_make_parent_dirs(p);
  FILE* f = std::fopen(p.c_str(), "w");  // rewritten in place: the monitor keeps it open
  std::fprintf(f, "%s\ncpu0 1 2 3 4 5 6 7 8\nintr 0\n", line);
  std::fclose(f);
}

TEST(CpuLoad, SharesAndFlagOnFixtures) {
  Card card(2, false);
  const int64_t t = utc(2013, 11, 5, 10, 0, 0);
  // The override takes microseconds while t is in seconds, so the 500000 added further down is
  // half a second.
  host_clock_override(t * 1000000);
  system_cpu_load_init();
  write_stat(card.root, "cpu  100 0 100 800 0 0 0 0");
  system_cpu_load_check();  // baseline
  int sh[8];
  EXPECT_EQ(system_cpu_load_shares(sh), 0);
  // Same second: no new sample even though the numbers moved.
  write_stat(card.root, "cpu  500 0 500 800 0 0 0 0");
  host_clock_override(t * 1000000 + 500000);
  system_cpu_load_check();
  EXPECT_EQ(system_cpu_load_shares(sh), 0);
  // One second later: differences 50 user, 10 nice, 20 system, 20 idle (of 100) -> idle 20 %: high.
  write_stat(card.root, "cpu  150 10 120 820 0 0 0 0");
  host_clock_override((t + 1) * 1000000);
  system_cpu_load_check();
  ASSERT_EQ(system_cpu_load_shares(sh), 1);
  EXPECT_EQ(sh[0], 50);
  EXPECT_EQ(sh[1], 10);
  EXPECT_EQ(sh[2], 20);
  EXPECT_EQ(sh[3], 20);
  EXPECT_EQ(Check_CPU_High(), 1);
  // Next second: 3 of every 7 idle (truncated shares 28 / 42 / 28) -> not high.
  write_stat(card.root, "cpu  152 10 123 823 0 0 0 1");
  host_clock_override((t + 2) * 1000000);
  system_cpu_load_check();
  ASSERT_EQ(system_cpu_load_shares(sh), 1);
  // The differences are 2 user, 3 system, 3 idle and 1 in the last field, 9 in total. Division
  // truncates: 200 / 9 gives 22, 300 / 9 gives 33 and 100 / 9 gives 11.
  EXPECT_EQ(sh[0], 22);
  EXPECT_EQ(sh[2], 33);
  EXPECT_EQ(sh[3], 33);
  EXPECT_EQ(sh[7], 11);
  EXPECT_EQ(Check_CPU_High(), 0);
  // The idle counter going backwards counts as no idle time.
  write_stat(card.root, "cpu  162 10 123 800 0 0 0 1");
  host_clock_override((t + 3) * 1000000);
  system_cpu_load_check();
  ASSERT_EQ(system_cpu_load_shares(sh), 1);
  // User rises by 10 while idle falls from 823 to 800. With idle taken as 0 the total is 10, so
  // user holds the full 100 %.
  EXPECT_EQ(sh[3], 0);
  EXPECT_EQ(sh[0], 100);
  EXPECT_EQ(Check_CPU_High(), 1);
  // A pause of two seconds only re-baselines and clears the flag.
  host_clock_override((t + 5) * 1000000);
  system_cpu_load_check();
  EXPECT_EQ(Check_CPU_High(), 0);
  EXPECT_EQ(system_cpu_load_shares(sh), 0);
  // Fields missing from the line stay 0.
  write_stat(card.root, "cpu  200 10 123");
  host_clock_override((t + 6) * 1000000);
  system_cpu_load_check();
  ASSERT_EQ(system_cpu_load_shares(sh), 1);
  EXPECT_EQ(sh[3], 0);
  EXPECT_EQ(Set_CPU_High(0), 1);
  EXPECT_EQ(Check_CPU_High(), 0);
}

struct PassCase {
  const char* content;
  int result;
  const char* password;
};

class Passwd : public ::testing::TestWithParam<PassCase> {};

TEST_P(Passwd, FirstLineWithoutItsLineEnd) {
  Card card(2, false);
  std::string p = card.root + "/usr/www/pass";
  host_make_parent_dirs(p);
  // A null content leaves the file absent, whereas "" creates an empty one; both must end in -1.
  if (GetParam().content) {
    FILE* f = std::fopen(p.c_str(), "w");
    std::fputs(GetParam().content, f);
    std::fclose(f);
  }
  // The buffer starts non-empty so that the failing cases prove it gets emptied.
  char buf[16] = "x";
  EXPECT_EQ(GetMkPasswd(buf, sizeof buf), GetParam().result);
  EXPECT_STREQ(buf, GetParam().password);
}

// The 20-digit case shows the cut: a 16-byte buffer keeps 15 characters and the terminator.
INSTANTIATE_TEST_SUITE_P(Files, Passwd,
                         ::testing::Values(PassCase{"secret\n", 0, "secret"}, PassCase{"secret", 0, "secret"},
                                           PassCase{"secret\r\nsecond\n", 0, "secret"},
                                           PassCase{"0123456789abcdefghij\n", 0, "0123456789abcde"},
                                           PassCase{"", -1, ""}, PassCase{nullptr, -1, ""}));

TEST(Settings, PortsMulticastAndDscp) {
  g_currset.network.http_port = 0x10050;  // readers take the low 16 bits
  g_currset.network.https_port = 443;
  g_currset.network.rtsp_port = 554;
  g_currset.rtp.rtp_start_port = 5000;
  g_currset.rtp.rtp_end_port = 6000;
  uint16_t ports[5] = {};
  EXPECT_EQ(CFG_Port(0, 0, ports, 0), 1);
  EXPECT_EQ(ports[0], 0x50);
  EXPECT_EQ(ports[1], 443);
  EXPECT_EQ(ports[2], 554);
  EXPECT_EQ(ports[3], 5000);
  EXPECT_EQ(ports[4], 6000);
  EXPECT_EQ(CFG_Port(0, 0, nullptr, 0), 0);
  // The sevens act as a marker: with 1 as first argument the call still returns 1, yet the first
  // entry must keep its value.
  uint16_t untouched[5] = {7, 7, 7, 7, 7};
  EXPECT_EQ(CFG_Port(1, 0, untouched, 0), 1);
  EXPECT_EQ(untouched[0], 7);

  g_currset.rtp.rtp_mcast_enable[0] = 1;
  std::memset(g_currset.rtp.rtp_mcast_ip[0], '9', 16);  // no terminator in the setting
  g_currset.rtp.rtp_mcast_port[0] = 5560;
  g_currset.rtp.rtp_mcast_ttl[0] = 16;
  CfgMulticast m{};
  EXPECT_EQ(CFG_MulticastOne(0, 0, 1, &m, 0), 0);
  EXPECT_EQ(CFG_MulticastOne(0, 0, 0, &m, 0), 1);
  EXPECT_EQ(m.enable, 1u);
  // Sixteen nines without a terminator must come out as 15 characters and a terminator.
  EXPECT_EQ(std::strlen(m.address), 15u);
  EXPECT_EQ(m.port[0], 5560);
  EXPECT_EQ(m.port[2], 5560);
  EXPECT_EQ(m.ttl, 16);

  g_currset.qos.dscp_stream = 46;
  g_currset.qos.dscp_event = -1;
  EXPECT_EQ(CFG_QosDSCP(0), 46);
  EXPECT_EQ(CFG_QosDSCP(2), -1);
  EXPECT_EQ(CFG_QosDSCP(3), -1);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  EXPECT_EQ(GLB_SetDSCP(s, 0), s);
  int tos = 0;
  socklen_t len = sizeof tos;
  getsockopt(s, IPPROTO_IP, IP_TOS, &tos, &len);
  // DSCP fills the upper six bits of the TOS byte, so 46 reads back as 184.
  EXPECT_EQ(tos, 46 << 2);
  EXPECT_EQ(GLB_SetDSCP(s, 2), s);  // not positive: unchanged
  close(s);
}

TEST(Settings, QxFileUtilities) {
  Card card(2, false);
  // Creates the tmp directory under the fixture root, not x itself, so that the open below has
  // somewhere to put its file.
  host_make_parent_dirs(card.root + "/tmp/x");
  int fd = qx_open("/tmp/qx.bin", O_RDWR | O_CREAT, 0644);
  ASSERT_GT(fd, 0);
  const char data[] = "hello";
  EXPECT_EQ(qx_write(fd, 2, 3, data, 5), 1);
  // Five bytes are written without their terminator; the zeroed sixth byte ends the string for the
  // comparison.
  char back[6] = {};
  EXPECT_EQ(qx_read(fd, 2, 3, back, 5), 1);
  EXPECT_STREQ(back, "hello");
  EXPECT_EQ(qx_read(fd, 4, 0, back, 5), 0);  // past the end
  EXPECT_EQ(qx_close(fd), 1);
  EXPECT_NE(qx_remove("/tmp/qx.bin"), 0);
  struct tm tm {};
  EXPECT_EQ(qx_get_gmtm(86400, &tm, 0), 1);
  // 86400 seconds is one full day after the epoch, hence the 2nd of January.
  EXPECT_EQ(tm.tm_mday, 2);
}

}  // namespace
