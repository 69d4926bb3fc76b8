// Against the dome simulator: the device service's records on their socket
// (split records, reconnects, the position answer and the absolute
// position), the dome maintenance with its box answers, and the thread's
// start-up, message road and exit per model.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "streamer.h"
#include "dome_fixture.h"
#include "dome_line.h"
#include "kandor.h"
#include "pelmet.h"
#include "peer_check.h"
#include "ptz_internal.h"
#include "ptz_onvif_record.h"
#include "ptz_services.h"
#include "ptz_test_support.h"
#include "ptz_thread.h"
#include "test_seams.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Returns a connected descriptor the caller must close, or -1 after closing its own. snprintf
// bounds the path to sun_path and ends it with a zero, so an overlong path is cut and would name a
// different socket.
int connect_to(const std::string& path) {
  const int c = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(c);
    return -1;
  }
  return c;
}

// A partial send counts as failure. MSG_NOSIGNAL turns a write to a closed peer into a false
// result instead of a SIGPIPE that would end the test process.
bool send_bytes(int fd, const void* p, size_t n) { return send(fd, p, n, MSG_NOSIGNAL) == ssize_t(n); }

// Gathers up to want bytes. The ms limit applies to each wait for more data, not to the whole
// call. A timeout, a close and an error all end it with what has arrived so far, so callers must
// check the size; an empty string stands for silence as well as for end of stream.
std::string read_some(int fd, size_t want, int ms = 2000) {
  std::string out;
  while (out.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) break;
    char b[512];
    // Asks for no more than is still missing, so bytes of a following answer stay in the socket
    // for the next call.
    const ssize_t n = recv(fd, b, std::min(sizeof b, want - out.size()), 0);
    if (n <= 0) break;
    out.append(b, size_t(n));
  }
  return out;
}

// Scans words separated by white space and returns the number after the first match: in "a 1 s2c
// 12" the name s2c gives 12. An absent name gives -1; a value that is no number makes stoi throw.
int stat_of(const std::string& stats, const std::string& name) {
  std::istringstream in(stats);
  std::string w;
  while (in >> w)
    if (w == name && in >> w) return std::stoi(w);
  return -1;
}

class PtzDome : public DomeSimTest {
 protected:
  // Builds a known state for every test: cleared settings, protocol 1 on device 1 at 9600 8/1, and
  // the simulator's descriptor as the dome line. The IPC base gives each pid modulo 4096 its own
  // 0x1000 range; pid 5000, for example, gets 0x31388000.
  void SetUp() override {
    DomeSimTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // asked for here before sim is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // Boxes and queues of this test process only.
    setenv("CAMERA_IPC_BASE", std::to_string(0x31000000 + (getpid() % 4096) * 0x1000).c_str(), 1);
    ptzrec::reset();
    ptzrec::forward(true);
    std::memset(&g_currset, 0, sizeof g_currset);
    g_currset.ptzserial.rs485_rate = 9600;
    g_currset.ptzserial.rs485_data = 8;
    g_currset.ptzserial.rs485_stop = 1;
    g_currset.ptzserial.ptz1_protocol = 1;
    ptz_set_model(2, 3, true);
    g_ptz.domeId.store(1);
    // The global line shares the fixture's descriptor rather than a duplicate, which is why
    // TearDown has to settle which of the two is current.
    g_ptzDomeLine.store(sim.fd);
    init_event_loop();
    seam::advance(0);
    PtzSerialSetting s{};
    s.ptz1_protocol = 1;
    s.ptz1_device = 1;
    ASSERT_EQ(ptzctrl_load_protocol(&s), 1);
    // Maintenance reads and writes its files below this directory; the tests put their upload
    // images here and look for the backup here.
    fs::create_directories(sim.root + "/usr/www");
  }
  // The service and the box are shut down first, then the line is settled, and the base class goes
  // last because it takes the simulator apart.
  void TearDown() override {
    ptzOnvif_Stop();
    // Not every test opens the box; a null shm marks one that is not open and must not be closed.
    if (g_ptz.box.shm) msgClose(&g_ptz.box);
    init_event_loop();
    // The maintenance re-opened the line (closing the fixture's): the fixture
    // closes the current one.
    if (g_ptzDomeLine.load() > 0 && g_ptzDomeLine.load() != sim.fd) sim.fd = g_ptzDomeLine.load();
    g_ptzDomeLine.store(-1);
    g_ptz.domeId.store(-1);
    ptzrec::forward(false);
    DomeSimTest::TearDown();
  }
  // Serves what arrived (bounded passes of the thread's loop).
  int poll_records(int passes = 50) {
    // Adds up what ptzOnvif_Poll returns, so the result is the number of records served over all
    // passes. Every pass sleeps 1 ms, so an expected 0 with the default 50 passes means at least
    // 50 ms without a served record.
    int served = 0;
    for (int i = 0; i < passes; ++i) {
      event_loop(1);
      served += ptzOnvif_Poll();
      usleep(1000);
    }
    return served;
  }
  std::string socket_path() const { return sim.root + "/tmp/sckptz_onvif.0"; }
  // The box answer of the thread: header words and data (empty when none).
  bool box_answer(uint32_t* header, std::string* data) {
    MsgBox reader;
    if (msgOpen(&reader, 237, 1024) < 0) return false;
    uint8_t buf[1024];
    // With no message, header and data keep their former contents, perhaps those of an earlier
    // answer. Callers therefore assert the result before they look at either.
    const int n = msgRecv(&reader, buf, sizeof buf);
    if (n > 0) {
      // Copies the whole header of the box, so the caller's array must be at least that large; the
      // tests pass six words. Both copies are made before msgDone gives the message back.
      std::memcpy(header, reader.header, sizeof reader.header);
      data->assign(reinterpret_cast<char*>(buf), size_t(n));
      msgDone(&reader);
    }
    msgClose(&reader);
    return n > 0;
  }
};

// All other fields are zero, so a test sets only the ones its command needs.
PtzOnvifRecord record_of(int32_t command) {
  PtzOnvifRecord r{};
  ptzOnvif_PutI32(r.command, command);
  return r;
}

TEST_F(PtzDome, RecordsAreGatheredWholeAndConnectionsReplaced) {
  ASSERT_EQ(ptzOnvif_Start(), 0);
  struct stat st;
  ASSERT_EQ(stat(socket_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  const int a = connect_to(socket_path());
  ASSERT_GE(a, 0);
  PtzOnvifRecord r = record_of(3);
  ptzOnvif_PutI32(r.preset, 7);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
  // A record in three pieces is served once, when whole.
  ASSERT_TRUE(send_bytes(a, bytes, 100));
  EXPECT_EQ(poll_records(), 0);
  ASSERT_TRUE(send_bytes(a, bytes + 100, 100));
  EXPECT_EQ(poll_records(), 0);
  // 100 + 100 + 48 = 248 bytes, the full record size; only this last piece may raise the served
  // count.
  ASSERT_TRUE(send_bytes(a, bytes + 200, 48));
  EXPECT_EQ(poll_records(), 1);
  EXPECT_EQ(ptzrec::take(), Lines{"send 75 0 0"});
  EXPECT_EQ(ptzctrl_get_param(4), 7);
  // Two records and a half in one write: two served, the half waits.
  std::string three;
  PtzOnvifRecord s5 = record_of(5), s6 = record_of(6);
  ptzOnvif_PutI32(s5.preset, 8);
  ptzOnvif_PutI32(s6.preset, 9);
  three.append(reinterpret_cast<char*>(&s5), 248)
      .append(reinterpret_cast<char*>(&s6), 248)
      .append(reinterpret_cast<char*>(&r), 124);
  ASSERT_TRUE(send_bytes(a, three.data(), three.size()));
  EXPECT_EQ(poll_records(), 2);
  EXPECT_EQ(ptzrec::take(), (Lines{"send 74 0 0", "send 77 0 0"}));
  // A new connection replaces the old one (closed, its half record dropped).
  const int b = connect_to(socket_path());
  ASSERT_GE(b, 0);
  // The service takes the new connection only while its loop runs, so these passes must come
  // before the old end is read.
  poll_records(5);
  EXPECT_EQ(read_some(a, 1, 500), "");  // EOF
  ASSERT_TRUE(send_bytes(b, bytes, 248));
  EXPECT_EQ(poll_records(), 1);
  EXPECT_EQ(ptzrec::take(), Lines{"send 75 0 0"});
  // The peer's close is noticed; the listener stays for the next one.
  close(b);
  poll_records(5);
  // -1 stands for no client; the listening socket is separate from this value, as the next connect
  // shows.
  EXPECT_EQ(ptzOnvif_Connection(), -1);
  const int c = connect_to(socket_path());
  ASSERT_GE(c, 0);
  ASSERT_TRUE(send_bytes(c, bytes, 248));
  EXPECT_EQ(poll_records(), 1);
  EXPECT_EQ(ptzrec::take(), Lines{"send 75 0 0"});
  close(a);
  close(c);
}

TEST_F(PtzDome, RandomSplitsAndRandomBytesServeWholeRecordsOnly) {
  ASSERT_EQ(ptzOnvif_Start(), 0);
  // A fixed seed repeats the same records and splits on every run, so a failing round can be
  // reproduced.
  std::mt19937 rng(248);
  for (int round = 0; round < 4; ++round) {
    const int a = connect_to(socket_path());
    ASSERT_GE(a, 0);
    // Records of random bytes (unknown commands mostly, speeds and presets
    // now and then) in pieces of random size.
    const int records = 3 + int(rng() % 5);
    std::string stream;
    for (int r = 0; r < records; ++r) {
      PtzOnvifRecord rec;
      auto* b = reinterpret_cast<uint8_t*>(&rec);
      for (size_t k = 0; k < sizeof rec; ++k) b[k] = uint8_t(rng());
      // The command is set after the random fill: 2 in about one record of three, otherwise 100 to
      // 199. This keeps out 254 and 255, which would query or move the dome's position.
      ptzOnvif_PutI32(rec.command, rng() % 3 == 0 ? 2 : int32_t(100 + rng() % 100));
      stream.append(reinterpret_cast<char*>(&rec), sizeof rec);
    }
    // 0 to 247 bytes, always at least one short of a record, so the expected count stays at
    // records.
    const size_t tail = rng() % 248;  // a last record that never completes
    stream.append(tail, 'x');
    int served = 0;
    for (size_t at = 0; at < stream.size();) {
      // A piece has 1 to 400 bytes and may cross a record boundary: 400 bytes from the start of a
      // record hold that record and 152 bytes of the next.
      const size_t n = std::min(stream.size() - at, size_t(1 + rng() % 400));
      ASSERT_TRUE(send_bytes(a, stream.data() + at, n));
      at += n;
      served += poll_records(3);
    }
    served += poll_records(20);
    EXPECT_EQ(served, records) << round;
    close(a);
    // Lets the service notice the close and drop the unfinished tail before the next round
    // connects.
    poll_records(3);
    EXPECT_EQ(ptzOnvif_Connection(), -1);
  }
  ptzrec::take();
}

TEST_F(PtzDome, SocatRecordIsServed) {
  if (access("/usr/bin/socat", X_OK) != 0) PEER_MISSING("socat is not installed");
  ASSERT_EQ(ptzOnvif_Start(), 0);
  PtzOnvifRecord r = record_of(1);
  ptzOnvif_PutDouble(r.pan_velocity, 0.5);
  ptzOnvif_PutDouble(r.tilt_velocity, -0.5);
  const std::string file = sim.root + "/record.bin";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<char*>(&r), sizeof r);
  // std::system blocks until socat ends, so it gets its own thread while this one keeps polling
  // the service. The lambda refers to locals of the test, which is fine because the thread is
  // joined before they go.
  std::thread peer([&] {
    const std::string cmd = "socat -u OPEN:" + file + " UNIX-CONNECT:" + socket_path();
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  });
  // The loop below stops at the first served record. Its upper bound is 2000 rounds of 10 passes
  // with 1 ms of sleep each, 20 s in all.
  int served = 0;
  // socat may take a while to start on a loaded machine (bounded: 20 s).
  for (int i = 0; i < 2000 && served == 0; ++i) served += poll_records(10);
  peer.join();
  EXPECT_EQ(served, 1);
  EXPECT_EQ(ptzrec::take(), Lines{"send 103 0 0"});
  poll_records(5);
  EXPECT_EQ(ptzOnvif_Connection(), -1);  // socat closed its end
}

TEST_F(PtzDome, PositionAnswerAndAbsolutePosition) {
  ASSERT_EQ(ptzOnvif_Start(), 0);
  // The eight data bytes are read high byte first as 24, 24 and 16 bits: 01 02 03 becomes
  // 0x010203, 04 05 06 becomes 0x040506 and 07 08 becomes 0x0708.
  ASSERT_EQ(sim.ctl("record 33 01 02 03 04 05 06 07 08"), "ok");
  const int a = connect_to(socket_path());
  ASSERT_GE(a, 0);
  PtzOnvifRecord q = record_of(254);
  auto* qb = reinterpret_cast<uint8_t*>(&q);
  // Fills everything after the four command bytes with a pattern, cut to 8 bits (i = 40 gives 280,
  // stored as 24), so that any byte the answer should have left alone can be checked.
  for (int i = 4; i < 248; ++i) qb[i] = uint8_t(i * 7);
  ASSERT_TRUE(send_bytes(a, &q, sizeof q));
  EXPECT_EQ(poll_records(), 1);
  std::string answer = read_some(a, 248);
  ASSERT_EQ(answer.size(), 248u);
  // Only the three position words changed.
  for (int i = 0; i < 248; ++i) {
    if (i < 204 || i >= 216) {
      EXPECT_EQ(uint8_t(answer[i]), qb[i]) << i;
    }
  }
  const auto* ab = reinterpret_cast<const uint8_t*>(answer.data());
  EXPECT_EQ(ptzOnvif_GetI32(ab + 204), 0x010203);
  EXPECT_EQ(ptzOnvif_GetI32(ab + 208), 0x040506);
  EXPECT_EQ(ptzOnvif_GetI32(ab + 212), 0x0708);
  // 255 writes the position (low 24, 24 and 16 bits, then four zero bytes);
  // the dome keeps it, so the next 254 reads it back.
  PtzOnvifRecord w = record_of(255);
  // The top byte 0x7f lies above the 24 bits sent and is dropped, leaving 0A 0B 0C. In the same
  // way the zoom value 0x551011 keeps only 10 11.
  ptzOnvif_PutI32(w.pan_position, 0x7f0a0b0c);
  ptzOnvif_PutI32(w.tilt_position, 0x0d0e0f);
  ptzOnvif_PutI32(w.zoom_position, 0x551011);
  ASSERT_TRUE(send_bytes(a, &w, sizeof w));
  EXPECT_EQ(poll_records(), 1);
  EXPECT_EQ(read_some(a, 1, 300), "");  // 255 is not answered
  const Lines rx = sim.lines("rx AC");
  ASSERT_FALSE(rx.empty());
  EXPECT_NE(rx.back().find("0A 0B 0C 0D 0E 0F 10 11"), std::string::npos) << rx.back();
  ASSERT_TRUE(send_bytes(a, &q, sizeof q));
  EXPECT_EQ(poll_records(), 1);
  answer = read_some(a, 248);
  ASSERT_EQ(answer.size(), 248u);
  ab = reinterpret_cast<const uint8_t*>(answer.data());
  EXPECT_EQ(ptzOnvif_GetI32(ab + 204), 0x0a0b0c);
  EXPECT_EQ(ptzOnvif_GetI32(ab + 208), 0x0d0e0f);
  EXPECT_EQ(ptzOnvif_GetI32(ab + 212), 0x1011);
  // Other models give no answer and send nothing.
  const int s2c = stat_of(sim.ctl("stats"), "s2c");
  ptz_set_model(4, 4, true);
  ASSERT_TRUE(send_bytes(a, &q, sizeof q));
  // The record still counts as served although this model neither asks the dome nor answers.
  EXPECT_EQ(poll_records(), 1);
  EXPECT_EQ(read_some(a, 1, 300), "");
  EXPECT_EQ(stat_of(sim.ctl("stats"), "s2c"), s2c);
  close(a);
}

TEST_F(PtzDome, MaintenanceBackupUploadAndRefusedNames) {
  ASSERT_EQ(msgOpen(&g_ptz.box, 237, 1024), 0);
  g_ptz.queue.store(1);
  uint32_t header[6];
  std::string data;
  // The message carries the name in a fixed block of 128 bytes. At most 127 are copied, so the
  // block always ends with a zero.
  auto staged = [](const std::string& name) {
    std::vector<uint8_t> b(128, 0);
    std::memcpy(b.data(), name.data(), std::min<size_t>(name.size(), 127));
    return b;
  };
  // Backup: the dome's data under the answered name.
  std::string dome_data(3 * 128, '\0');
  std::mt19937 rng(3);
  // Random bytes include zeros and line ends, so the comparison below fails if the backup is
  // handled as text.
  for (char& ch : dome_data) ch = char(rng());
  const std::string source = sim.root + "/dome-data.bin";
  std::ofstream(source, std::ios::binary) << dome_data;
  ASSERT_EQ(sim.ctl("backup " + source), "ok");
  auto b1 = staged("b1.bin");
  // The second argument picks the operation, 1 for backup and 3 for upload, and comes back as the
  // first header word. The second header word is the length of the answered name, or 0xff for a
  // refusal.
  streamerPTZ_HandleMessage(0x174, 1, b1.data());
  ASSERT_TRUE(box_answer(header, &data));
  EXPECT_EQ(header[0], 1u);
  // A backup answers with the full camera path, without the simulator's root: 15 characters here.
  // An upload answers with the bare name.
  EXPECT_EQ(header[1], std::string("/usr/www/b1.bin").size());
  EXPECT_EQ(data.substr(0, header[1]), "/usr/www/b1.bin");
  std::ifstream got(sim.root + "/usr/www/b1.bin", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(got)), {}), dome_data);
  EXPECT_FALSE(fs::exists(sim.root + "/usr/www/DOME_BACKUP.tmp"));
  EXPECT_EQ(g_ptz.domeId.load(), 1);

  // Upload of 129 bytes: two blocks, then dome id -1 and report 382.
  std::string image(129, 'i');
  std::ofstream(sim.root + "/usr/www/fw.bin", std::ios::binary) << image;
  ASSERT_EQ(sim.ctl("record 22 00 00 00 00 00 00 00 01"), "ok");
  auto fw = staged("fw.bin");
  streamerPTZ_HandleMessage(0x174, 3, fw.data());
  ASSERT_TRUE(box_answer(header, &data));
  EXPECT_EQ(header[0], 3u);
  EXPECT_EQ(header[1], 6u);
  EXPECT_EQ(data.substr(0, 6), "fw.bin");
  // 129 = 128 + 1, so the single byte left over needs a block of its own.
  EXPECT_EQ(sim.lines("rx 5A ").size(), 2u);
  EXPECT_EQ(g_ptz.domeId.load(), -1);
  EXPECT_FALSE(fs::exists(sim.root + "/usr/www/fw.bin"));
  const auto reports = ptzrec::reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].id, 382u);
  EXPECT_EQ(reports[0].value, 1);

  // Dome id unknown now: answered 0xff at once. Names that are no plain name
  // are refused the same way and touch no file.
  g_ptz.domeId.store(-1);
  auto again = staged("b2.bin");
  streamerPTZ_HandleMessage(0x174, 1, again.data());
  ASSERT_TRUE(box_answer(header, &data));
  EXPECT_EQ(header[1], 0xffu);
  // A known id is put back so that the refusals below come from the name or the operation, not
  // from the missing dome.
  g_ptz.domeId.store(1);
  // Compared again after both loops: no refused request may send the dome a single line.
  const size_t rx_before = sim.lines("rx ").size();
  for (const char* name : {"../x", "a/b", ".", "..", ""}) {
    SCOPED_TRACE(name);
    std::ofstream(sim.root + "/x") << "keep";
    auto n = staged(name);
    // Upload is the operation to try here, because it removes its file on success and on a refused
    // request alike; a bad name must be turned away before that point.
    streamerPTZ_HandleMessage(0x174, 3, n.data());
    ASSERT_TRUE(box_answer(header, &data));
    EXPECT_EQ(header[0], 3u);
    EXPECT_EQ(header[1], 0xffu);
    std::ifstream x(sim.root + "/x");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(x)), {}), "keep");
  }
  // The name is valid this time, so the refusal depends on the operation alone; just 1 and 3 are
  // carried out.
  for (uint32_t op : {0u, 2u, 4u}) {
    auto n = staged("b3.bin");
    streamerPTZ_HandleMessage(0x174, op, n.data());
    ASSERT_TRUE(box_answer(header, &data));
    EXPECT_EQ(header[1], 0xffu);
  }
  EXPECT_EQ(sim.lines("rx ").size(), rx_before);
  EXPECT_FALSE(fs::exists(sim.root + "/usr/www/b3.bin"));

  // A refused maintenance request: 0xff, and an upload's file is removed.
  ASSERT_EQ(sim.ctl("maint refuse"), "ok");
  std::ofstream(sim.root + "/usr/www/fw2.bin") << "x";
  auto fw2 = staged("fw2.bin");
  streamerPTZ_HandleMessage(0x174, 3, fw2.data());
  ASSERT_TRUE(box_answer(header, &data));
  EXPECT_EQ(header[1], 0xffu);
  EXPECT_FALSE(fs::exists(sim.root + "/usr/www/fw2.bin"));
  g_ptz.queue.store(-1);
}

TEST_F(PtzDome, NewSerialSettingsReopenTheLineAndReloadTheProtocol) {
  g_currset.ptzserial.ptz1_protocol = 2;
  g_currset.ptzserial.ptz1_device = 3;
  streamerPTZ_HandleMessage(0x146, 0, nullptr);
  // Parameters 0 and 1 hold the loaded protocol and device number, which shows that the message
  // took both from g_currset.
  EXPECT_EQ(ptzctrl_get_param(0), 2);
  EXPECT_EQ(ptzctrl_get_param(1), 3);
  ASSERT_GT(g_ptzDomeLine.load(), 0);
  // The new line reaches the dome.
  ASSERT_EQ(sim.ctl("protocol 2"), "ok");
  // The simulator's log keeps growing, so the wait below is for one line more than this count.
  const size_t before = sim.lines("rx ").size();
  ptzctrl_send_command(g_ptzDomeLine.load(), 75, 0, 0);
  EXPECT_TRUE(sim.wait_lines("rx ", before + 1));
  // A protocol that does not exist: logged, the line stays.
  g_currset.ptzserial.ptz1_protocol = 99;
  streamerPTZ_HandleMessage(0x146, 0, nullptr);
  EXPECT_GT(g_ptzDomeLine.load(), 0);
}

// ---- the thread -----------------------------------------------------------------

struct ModelCase {
  // The first four fields are the arguments of ptz_set_model.
  int type, model;
  bool dome, aio;
  // Whether the sockets /tmp/sckosd.0 and /tmp/sckbuiltinptz.0 must exist once the thread runs.
  bool osd, bip;
  Lines startup;  // calls of the start-up (the recorded ones)
};

class PtzThreadRun : public PtzDome {
 protected:
  // The thread works on this very object, so it must be joined before the fixture is destroyed;
  // TearDown sees to that.
  StreamerThreadSlot slot{};
  std::thread thread;
  int queue = -1;
  void start() {
    queue = OpenMsgQueue(MODULE_STREAMER);
    ASSERT_GE(queue, 0);
    // Clears messages for the thread that an earlier run may have left in the queue, so it starts
    // with nothing pending.
    RemoveMessage(queue, MODULE_STREAMER_PTZ);
    slot.run = 1;
    slot.queue = queue;
    thread = std::thread([this] { streamerPTZ_Thread(&slot); });
  }
  // Tries the condition about every 5 ms, 1000 times by default, and once more at the end. The
  // event loop turns between the tries, on the test's thread; its own waiting comes on top of ms.
  bool wait_for(const std::function<bool()>& pred, int ms = 5000) {
    for (int i = 0; i < ms / 5; ++i) {
      if (pred()) return true;
      event_loop(1);
      usleep(5000);
    }
    return pred();
  }
  void stop() {
    if (!thread.joinable()) return;
    // run is a plain integer that the other thread may read at the same moment, so the store goes
    // through atomic_ref. Calling stop twice is harmless, since a joined thread is no longer
    // joinable.
    std::atomic_ref<int32_t>(slot.run).store(0);
    thread.join();
  }
  // The thread must have ended before its queue is closed and before the base class resets the
  // globals it uses.
  void TearDown() override {
    stop();
    if (queue >= 0) CloseMsgQueue(queue);
    PtzDome::TearDown();
  }
  bool exists(const std::string& p) const { return fs::exists(sim.root + p); }
};

TEST_F(PtzThreadRun, StartUpPerModel) {
  const ModelCase cases[] = {
      {1, 0, false, false, false, false, {}},
      {2, 0, true, false, false, false, {}},
      {2, 0, false, false, false, true, {"ispOrvel_Init L"}},
      {3, 0, false, false, true, false, {"ispLG1905_Init"}},
      {4, 3, true, false, false, false, {}},
      {4, 4, false, false, false, true, {}},
      {4, 3, false, true, false, true, {}},
      {5, 0, false, false, false, true, {}},
  };
  for (const ModelCase& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + (c.dome ? " dome" : "") + (c.aio ? " AIO" : ""));
    ptzrec::take();
    ptz_set_model(c.type, c.model, c.dome, c.aio);
    start();
    // running turns 1 once the start-up is through, so the files, sockets and recorded calls can
    // be checked from here on.
    ASSERT_TRUE(wait_for([&] { return g_ptz.running.load() == 1; }));
    EXPECT_TRUE(exists("/var/run/streamer_ptz.pid"));
    for (const char* p : {"/tmp/sckptz.0", "/tmp/sckptz_onvif.0"}) {
      struct stat st;
      ASSERT_EQ(stat((sim.root + p).c_str(), &st), 0) << p;
      EXPECT_EQ(st.st_mode & 0777, 0666u) << p;
    }
    EXPECT_EQ(exists("/tmp/sckosd.0"), c.osd);
    EXPECT_EQ(exists("/tmp/sckbuiltinptz.0"), c.bip);
    Lines calls = ptzrec::take();
    // Takes out every clock reset, wherever it stands, so the rest can be compared with the table
    // in exact order.
    calls.erase(std::remove(calls.begin(), calls.end(), "reset_clocks L"), calls.end());
    EXPECT_EQ(calls, c.startup);
    EXPECT_EQ(g_ptzDomeLine.load() > 0, !c.aio);
    stop();
    EXPECT_FALSE(exists("/var/run/streamer_ptz.pid"));
    EXPECT_EQ(g_ptz.running.load(), 0);
    CloseMsgQueue(queue);
    queue = -1;
    // Socket files outlive the thread. Left in place, they would make the next case find an OSD or
    // built-in PTZ socket that its model never opened.
    for (const char* p : {"/tmp/sckptz.0", "/tmp/sckptz_onvif.0", "/tmp/sckosd.0", "/tmp/sckbuiltinptz.0"})
      fs::remove(sim.root + p);
    g_ptzDomeLine.store(sim.fd);
  }
}

TEST_F(PtzThreadRun, FailedStartUpEndsTheThread) {
  struct Case {
    int type;
    bool dome;
    int lg1905, orvel;
    int8_t protocol;
  } cases[] = {{3, false, -1, 0, 1}, {2, false, 1, -1, 1}, {1, false, 1, 0, 99}, {2, true, 1, 0, 99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ptz_set_model(c.type, 0, c.dome);
    ptzrec::init_results(c.lg1905, c.orvel);
    g_currset.ptzserial.ptz1_protocol = c.protocol;
    start();
    // slot.run is still 1 here, so join returns only if the failed start-up itself ends the
    // thread.
    thread.join();  // ends by itself
    EXPECT_FALSE(exists("/var/run/streamer_ptz.pid"));
    EXPECT_EQ(g_ptz.running.load(), 0);
    EXPECT_EQ(g_ptzDomeLine.load(), -1);
    CloseMsgQueue(queue);
    queue = -1;
    g_ptzDomeLine.store(sim.fd);
  }
  ptzrec::init_results(1, 0);
}

TEST_F(PtzThreadRun, AllInOneModelOpensItsKeypad) {
  fs::create_directories(sim.root + "/dev/gpio/native");
  std::ofstream(sim.root + "/dev/gpio/native/gpio063").put('\0');
  ptz_set_model(4, 3, false, true);
  start();
  ASSERT_TRUE(wait_for([&] { return g_ptz.running.load() == 1; }));
  Lines calls = ptzrec::take();
  calls.erase(std::remove(calls.begin(), calls.end(), "reset_clocks L"), calls.end());
  // The keypad's converter is set up before the menu, and the order of the three calls is part of
  // the check.
  EXPECT_EQ(calls, (Lines{"ad799xInit", "ad799xConfigure 1 0 0 0", "setup_menu 0 L"}));
  EXPECT_TRUE(g_ptz.keypadUsable);
  EXPECT_EQ(g_ptzDomeLine.load(), -1);
  std::ifstream log(sim.root + "/var/log/commands.log");
  const std::string commands((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(commands.find("echo 'function 63 1' > /sys/bus/platform/drivers/m_ioctrl/gpio"), std::string::npos)
      << commands;
  // Joins the thread first, so the globals below are not changed while it may still use them.
  stop();
  g_ptz.keypadUsable = false;
  g_ptzDomeLine.store(sim.fd);
}

TEST_F(PtzThreadRun, DomeCapabilityReportOnlyOnChange) {
  // 16-byte system record; byte 6 above 1 on this dome.
  ASSERT_EQ(sim.ctl("record 25 00 00 00 00 00 00 02 00 00 00 00 00 00 00 00 00"), "ok");
  struct Case {
    int type;
    bool dome;
    uint32_t stored;
    std::vector<int64_t> reports;
    uint32_t after;
  } cases[] = {
      {4, true, 0, {1}, 1}, {4, true, 1, {}, 1}, {1, false, 1, {0}, 0}, {1, false, 0, {}, 0}, {4, false, 1, {}, 1},
  };
  GlobalSetting shared{};
  // shared lives on this test's stack, so the pointer is taken back at the end, after the last
  // thread has been joined.
  g_streamer.shm_set = &shared;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " stored " + std::to_string(c.stored));
    ptzrec::reset();
    ptzrec::forward(true);
    ptz_set_model(c.type, 3, c.dome);
    g_currset.ptzserial.ptz1_protocol = 1;
    g_currset.dome_state = c.stored;
    start();
    ASSERT_TRUE(wait_for([&] { return g_ptz.running.load() == 1; }));
    std::vector<int64_t> got;
    for (const auto& r : ptzrec::reports())
      if (r.id == 385) got.push_back(r.value);
    EXPECT_EQ(got, c.reports);
    EXPECT_EQ(g_currset.dome_state, c.after);
    // The shared copy is checked only where a change was reported; the cases without a report say
    // nothing about it.
    if (!c.reports.empty()) {
      EXPECT_EQ(shared.dome_state, c.after);
    }
    stop();
    CloseMsgQueue(queue);
    queue = -1;
    g_ptzDomeLine.store(sim.fd);
  }
  g_streamer.shm_set = nullptr;
}

TEST_F(PtzThreadRun, ImageOrderThroughTheQueueStopsInitialisesAndReboots) {
  ptz_set_model(4, 3, true);
  g_currset.ptzserial.ptz1_protocol = 1;
  start();
  ASSERT_TRUE(wait_for([&] { return g_ptz.running.load() == 1; }));
  ptzrec::take();
  // The wait below needs this starting value: the order makes the simulator count at least two
  // more messages to the dome, the initialisation and the reboot.
  const int s2c = stat_of(sim.ctl("stats"), "s2c");
  const uint32_t param = 0x8000004;
  ASSERT_GE(kd_send(queue, MODULE_STREAMER_PTZ, MODULE_STREAMER, 0x147, &param, nullptr, 0), 0);
  ASSERT_TRUE(wait_for([&] { return stat_of(sim.ctl("stats"), "s2c") >= s2c + 2; }));
  EXPECT_EQ(ptzrec::take(), Lines{"send 40 0 0"});
  // Init (code 24) then reboot (code 28), after the stop.
  const Lines rx = sim.lines("rx AC");
  ASSERT_GE(rx.size(), 2u);
  // The log shows the codes in hexadecimal: 24 is 18 and 28 is 1C.
  EXPECT_NE(rx[rx.size() - 2].find(" 18 "), std::string::npos) << rx[rx.size() - 2];
  EXPECT_NE(rx.back().find(" 1C"), std::string::npos) << rx.back();
  // Ids outside the range and a group go where they belong.
  const uint32_t one = 1;
  kd_send(queue, MODULE_STREAMER_PTZ, MODULE_STREAMER, 0x145, &one, nullptr, 0);
  kd_send(queue, MODULE_STREAMER_PTZ, MODULE_STREAMER, 0x149, &one, nullptr, 0);
  ASSERT_TRUE(wait_for([&] {
    // take empties the recorder on every try, so the whole batch is searched at once; lines
    // without a match are gone for the next try.
    for (const std::string& l : ptzrec::take())
      if (l == "group 0x149 1 - L") return true;
    return false;
  }));
}

}  // namespace
