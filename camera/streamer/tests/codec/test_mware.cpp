// Mediaware core against the virtual chip: finding the parameter block,
// command round trips, results forced, serialised commands, the event ring
// (wrap, handler table, bad ring states) and the host time record.
#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <vector>

#include "codec_objects.h"
#include "codec_protocol.h"
#include "codec_test_env.h"
#include "mware.h"
#include "qhal.h"

namespace {

using codec_test::CodecEnv;
using codec_test::wait_for;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Works one layer below hal_Init: the chip is booted by hand and the tests talk to the mediaware
// core directly, without a controller object on the host side.
class Mware : public CodecEnv {
 protected:
  void TearDown() override {
    // Tests of failed creation leave m_ null, so there is nothing to destroy then. The instance
    // goes before the base fixture takes the chip away.
    if (m_) MWare_Destroy(m_);
    m_ = nullptr;
    CodecEnv::TearDown();
  }
  // Brings the chip up in the order the later steps rely on: power channel, reset, clocks,
  // firmware. The ASSERT macros return from this helper and not from the test that called it.
  void boot() {
    int pm = qhalpm_open(0, HAL_DEFAULT_INCLK);
    ASSERT_GE(pm, 0);
    ASSERT_EQ(qhalpm_reset(pm), 0);
    ASSERT_EQ(qhalpm_setclock(pm, HAL_DEFAULT_SYSCLK, HAL_DEFAULT_INCLK), 0);
    uint32_t size = 0;
    const uint8_t* image = hal_FirmwareImage(&size);
    ASSERT_EQ(qmmloader(0, image, size, nullptr), 0);
  }
  void start() {
    boot();
    // With a third argument of 0 the core gets its threads and mailbox. MWare_Start reports
    // success as 1, unlike the calls in boot(), which use 0.
    m_ = MWare_Create(0, 0, 0);
    ASSERT_NE(m_, nullptr);
    ASSERT_EQ(MWare_Start(m_, 0), 1);
  }
  // Sends one command and waits for its result. Arguments not given stay zero and those beyond
  // MWARE_CMD_ARGS are dropped. The answer is written into the block that was sent, and out
  // receives that block even when the command fails.
  int send(uint32_t object, uint32_t opcode, std::vector<uint32_t> args, MediawareCommand* out = nullptr) {
    MediawareCommand c{};
    c.object_id = object;
    c.opcode = opcode;
    for (size_t i = 0; i < args.size() && i < MWARE_CMD_ARGS; ++i) c.args[i] = args[i];
    int rc = MWare_SendCommand(m_, &c);
    if (out) *out = c;
    return rc;
  }
  uint32_t create_lvpp(const char* name) {
    MediawareCommand c{};
    std::vector<uint32_t> a(8, 0);
    a[0] = CODEC_KIND_LVPP;
    // At most four bytes of the name are copied, which is one argument word. "vpp" leaves a zero
    // as its fourth byte, while "lvpp" fills the word and is ended by the zero word after it.
    std::memcpy(&a[1], name, std::min<size_t>(std::strlen(name), 4));
    a[6] = 320;
    a[7] = 240;
    // EXPECT and not ASSERT, because ASSERT can be used only in a function that returns void.
    EXPECT_EQ(send(CODEC_SYSCTL_OBJECT, OP_SYS_CREATE, a, &c), 0);
    return c.retval[0];
  }
  MediawareInstance* m_ = nullptr;
};

// Collects the data word of every event it sees.
struct Seen {
  // Guards both vectors, as collect appends to them while the test thread polls size().
  std::mutex lock;
  std::vector<uint32_t> objects, values;
  size_t size() {
    std::lock_guard<std::mutex> l(lock);
    return values.size();
  }
};
int collect(const MediawareEvent* e, void* ctx) {
  auto* s = static_cast<Seen*>(ctx);
  std::lock_guard<std::mutex> l(s->lock);
  // Object and value are stored under one lock, so equal positions in the two vectors belong to
  // the same event.
  s->objects.push_back(e->object_id);
  s->values.push_back(e->data[0]);
  return 0;
}

void post(uint32_t object, uint32_t value) {
  MediawareEvent e{};
  e.object_id = object;
  // The code does not matter here: collect looks at the object and the first data word.
  e.code = 0x77;
  e.data[0] = value;
  ASSERT_EQ(vchip_PostEvent(&e), 0);
}

// Both addresses turn up late, so creation succeeds only if it asks again for the parameter block
// and for the command block.
class LateGpb : public Mware {
  void configure(VChipConfig& c) override {
    c.gpb_delay_ms = 200;
    c.cmdblock_delay_ms = 100;
  }
};

TEST_F(LateGpb, IsFoundByTheRetries) {
  boot();
  CaptureStdout();
  m_ = MWare_Create(0, 0, 0);
  std::string out = GetCapturedStdout();
  ASSERT_NE(m_, nullptr);
  EXPECT_NE(out.find("Core: Retrieved 0x40001000 as GPB\n"), std::string::npos) << out;
  const MediawareGpb* g = MWare_GetParamBlock(m_);
  ASSERT_NE(g, nullptr);
  // The addresses lie at fixed distances from the block at 0x40001000: the command block 0x100
  // further on, the host time 0x200 and the system control 0x800.
  EXPECT_EQ(g->command_block, 0x40001100u);
  EXPECT_EQ(g->system_control, 0x40001800u);
  EXPECT_EQ(g->host_time, 0x40001200u);
}

class NoGpb : public Mware {
  void configure(VChipConfig& c) override { c.gpb_never = 1; }
};

TEST_F(NoGpb, CreationFailsWithItsText) {
  boot();
  host_clock_override(1000000);  // the retries' sleeps stay short
  CaptureStdout();
  EXPECT_EQ(MWare_Create(0, 0, 0), nullptr);
  std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("ERROR: Failed to obtain valid GPB pointer."), std::string::npos) << out;
}

class NoCommandBlock : public Mware {
  // Ten minutes, far longer than creation keeps trying. The parameter block itself is found, so
  // this path has a message of its own.
  void configure(VChipConfig& c) override { c.cmdblock_delay_ms = 600000; }
};

TEST_F(NoCommandBlock, CreationFailsWithItsText) {
  boot();
  host_clock_override(1000000);
  CaptureStdout();
  EXPECT_EQ(MWare_Create(0, 0, 0), nullptr);
  std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("ERROR: Failed to obtain valid command block address."), std::string::npos) << out;
}

TEST_F(Mware, MissingDeviceNodesFailCreation) {
  boot();
  ASSERT_EQ(unlink(path("/dev/qhal0_em_cmd").c_str()), 0);
  CaptureStdout();
  EXPECT_EQ(MWare_Create(0, 0, 0), nullptr);
  EXPECT_NE(GetCapturedStdout().find("ERROR: qhalem_open_codec failed with error -19.\n"), std::string::npos);
  // An empty file is enough to bring the node back. The next creation then gets past the memory
  // channel and fails at the mailbox, which is removed below.
  int fd = open(path("/dev/qhal0_em_cmd").c_str(), O_CREAT | O_WRONLY, 0600);
  close(fd);
  ASSERT_EQ(unlink(path("/dev/qhal0_mbox1").c_str()), 0);
  CaptureStdout();
  EXPECT_EQ(MWare_Create(0, 0, 0), nullptr);
  EXPECT_NE(GetCapturedStdout().find("ERROR: qhalmbox_open_codec failed with error -19.\n"), std::string::npos);
  // Without threads no mailbox is needed, and no command can be sent.
  m_ = MWare_Create(0, 0, 1);
  ASSERT_NE(m_, nullptr);
  EXPECT_EQ(send(CODEC_SYSCTL_OBJECT, OP_STATUS, {}), -1);
}

TEST_F(Mware, CommandRoundTripsCarryReturnValues) {
  start();
  uint32_t id = create_lvpp("lvpp");
  // Object 1 is the controller, and created objects are numbered from 16 up.
  ASSERT_GE(id, 16u);
  // The top bit is set on purpose: the value has to come back whole in retval and must not be
  // taken for a negative error code.
  EXPECT_EQ(send(id, OP_SET_PARAM, {VPP_PARAM_OUT_W, 0xfffffff0u}), 0);
  MediawareCommand c{};
  EXPECT_EQ(send(id, OP_GET_PARAM, {VPP_PARAM_OUT_W}, &c), 0);
  EXPECT_EQ(c.retval[0], 0xfffffff0u);
  EXPECT_EQ(c.object_id, id);
  EXPECT_EQ(c.opcode, uint32_t{OP_GET_PARAM});
  EXPECT_EQ(send(id, 0x7777, {}), CODEC_ERR_OPCODE);
  // An id 500 above the one object just created belongs to nothing, so the object is what fails
  // and not the opcode.
  EXPECT_EQ(send(id + 500, OP_START, {}), CODEC_ERR_NO_OBJECT);
}

TEST_F(Mware, ResultsForcedOnAndOff) {
  start();
  uint32_t id = create_lvpp("vpp");
  // The steps depend on each other, because forcing is a state of the firmware that lasts from one
  // command to the next. Opcode 0x7777 gives CODEC_ERR_OPCODE, then 1 while forced, then
  // CODEC_ERR_OPCODE again.
  struct Step {
    uint32_t object, opcode;
    int expect;
  } steps[] = {
      {id, 0x7777, CODEC_ERR_OPCODE},
      {CODEC_SYSCTL_OBJECT, OP_SYS_RESULTS_FORCED, 1},
      {id, 0x7777, 1},  // a failure reports 1
      {id, OP_COMMIT, 1},
      {id + 500, OP_START, 1},
      {CODEC_SYSCTL_OBJECT, OP_SYS_RESULTS_NORMAL, 1},  // still forced for itself
      {id, 0x7777, CODEC_ERR_OPCODE},
      {id, OP_COMMIT, 0},
      {id, OP_SYS_RESULTS_FORCED, CODEC_ERR_OPCODE},  // only object 1 forces
      {id, 0x7777, CODEC_ERR_OPCODE},
  };
  for (const Step& s : steps) EXPECT_EQ(send(s.object, s.opcode, {}), s.expect) << "opcode " << s.opcode;
}

TEST_F(Mware, ConcurrentCommandsAreSerialised) {
  start();
  uint32_t id = create_lvpp("vpp");
  vchip_HoldCommands(1);
  std::atomic<int> a_done{0}, b_done{0};
  // -99 is a result neither command is expected to give, so a thread that never stored one would
  // show.
  std::atomic<int> a_rc{-99}, b_rc{-99};
  std::thread a([&] {
    a_rc = send(id, OP_SET_PARAM, {100, 1});
    a_done = 1;
  });
  // The first command must be on the chip before the second thread starts. This fixes the order,
  // and with it the final value of 2.
  ASSERT_TRUE(wait_for([] { return vchip_PendingCommand() == 1; }));
  std::thread b([&] {
    b_rc = send(id, OP_SET_PARAM, {100, 2});
    b_done = 1;
  });
  // Gives the second thread time to overwrite the block if nothing held it back. On a slow machine
  // the pause may miss such a fault, but it cannot report a false one.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(a_done.load(), 0);
  EXPECT_EQ(b_done.load(), 0);
  // The waiting command's block is still the first command's.
  QhalEm* em = nullptr;
  // A second channel to the same memory, so the block is seen as it lies on the chip and not as
  // the core remembers it.
  ASSERT_EQ(qhalem_open_codec(0, QHALEM_CMD, QHALEM_MODE_RW, &em), 0);
  MediawareCommand block{};
  ASSERT_EQ(qhalem_read(em, MWARE_MEMSPACE, MWare_GetParamBlock(m_)->command_block, &block, sizeof(block)), 0);
  qhalem_close(em);
  EXPECT_EQ(block.args[1], 1u);
  // Taken while the first command is still held and so not yet counted, which makes both commands
  // show up as before + 2.
  uint32_t before = vchip_CommandCount();
  vchip_HoldCommands(0);
  a.join();
  b.join();
  EXPECT_EQ(a_rc.load(), 0);
  EXPECT_EQ(b_rc.load(), 0);
  EXPECT_EQ(vchip_CommandCount(), before + 2);
  int32_t v = 0;
  // The commit comes after the count was compared, as it is a command itself. The parameter is
  // looked up on the object once committed.
  ASSERT_EQ(send(id, OP_COMMIT, {}), 0);
  ASSERT_EQ(vchip_ObjectParam(id, 100, &v), 0);
  EXPECT_EQ(v, 2);
}

TEST_F(Mware, ManyThreadsEachGetTheirOwnAnswer) {
  start();
  std::vector<uint32_t> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(create_lvpp("v"));
  std::vector<std::thread> ts;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // The values do not overlap between threads: thread 2 uses 2000 to 2049, its seventh round
        // being 2006. An answer meant for another thread is therefore noticed.
        uint32_t value = static_cast<uint32_t>(t * 1000 + i);
        if (send(ids[t], OP_SET_PARAM, {200, value}) != 0) ++wrong;
        MediawareCommand c{};
        if (send(ids[t], OP_GET_PARAM, {200}, &c) != 0 || c.retval[0] != value || c.object_id != ids[t]) ++wrong;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Mware, FailedWaitGivesMinusOne) {
  start();
  uint32_t id = create_lvpp("vpp");
  // Makes one wait fail and no more. The second commit then shows that the core was not left
  // locked or out of step.
  vchip_FailNextWait(QHALMBOX_EVENT_READ);
  CaptureStdout();
  EXPECT_EQ(send(id, OP_COMMIT, {}), -1);
  EXPECT_NE(GetCapturedStdout().find("\n\nERROR wait QHALMBOX_EVENT_READ failed !!!!\n"), std::string::npos);
  EXPECT_EQ(send(id, OP_COMMIT, {}), 0);
}

class DeadCodec : public Mware {
  void configure(VChipConfig& c) override { c.ack_timeout_ms = 200; }
};

TEST_F(DeadCodec, CommandGivesUpAndTheNextOneIsNotConfused) {
  start();
  uint32_t id = create_lvpp("vpp");
  vchip_HoldCommands(1);
  CaptureStdout();
  EXPECT_EQ(send(id, OP_SET_PARAM, {7, 70}), -1);
  GetCapturedStdout();
  // The held command has not been counted yet, so done + 1 below means that the chip has now
  // carried it out.
  uint32_t done = vchip_CommandCount();
  vchip_HoldCommands(0);
  ASSERT_TRUE(wait_for([&] { return vchip_CommandCount() == done + 1; }));
  // The late acknowledgement of the abandoned command does not answer this one.
  MediawareCommand c{};
  EXPECT_EQ(send(id, OP_GET_PARAM, {7}, &c), 0);
  // 70 is the value of the command whose sender had already given up: -1 tells that no answer came
  // in time, not that the command had no effect.
  EXPECT_EQ(c.retval[0], 70u);
}

class SmallRing : public Mware {
  void configure(VChipConfig& c) override { c.ring_size = 8; }
};

TEST_F(SmallRing, EventsWrapAroundTheRingInOrder) {
  start();
  Seen seen;
  ASSERT_EQ(MWare_RegisterEventHandler(m_, collect, &seen, MWARE_ANY_OBJECT), 1);
  // These take slots 0 to 4 of the eight and leave the read index in the middle of the ring.
  for (uint32_t i = 0; i < 5; ++i) post(30, i);
  ASSERT_TRUE(wait_for([&] { return seen.size() == 5; }));
  // The next batch starts at slot 5 and ends at slot 1: the write index is
  // behind the read index.
  for (uint32_t i = 5; i < 10; ++i) post(30, i);
  ASSERT_TRUE(wait_for([&] { return seen.size() == 10; }));
  // Forty events go five times round the eight slots, so posting and reading must overlap.
  for (uint32_t i = 0; i < 40; ++i) post(30, 10 + i);
  ASSERT_TRUE(wait_for([&] { return seen.size() == 50; }));
  std::lock_guard<std::mutex> l(seen.lock);
  // The values were posted as a running count, so equality with the position rules out lost,
  // repeated and swapped events.
  for (uint32_t i = 0; i < 50; ++i) EXPECT_EQ(seen.values[i], i);
  EXPECT_EQ(MWare_EventsProcessed(m_), 50u);
}

TEST_F(Mware, HandlersSeeTheirObjectOrEverything) {
  start();
  Seen a, any, c;
  ASSERT_EQ(MWare_RegisterEventHandler(m_, collect, &a, 20), 1);
  ASSERT_EQ(MWare_RegisterEventHandler(m_, collect, &any, MWARE_ANY_OBJECT), 1);
  ASSERT_EQ(MWare_RegisterEventHandler(m_, collect, &c, 21), 1);
  post(20, 1);
  post(21, 2);
  post(22, 3);
  // Object 22 is posted last. Once the catch-all has seen it, the events for 20 and 21 have been
  // dealt with, so the vectors can be read without their locks.
  ASSERT_TRUE(wait_for([&] { return any.size() == 3; }));
  EXPECT_EQ(a.values, std::vector<uint32_t>{1});
  EXPECT_EQ(c.values, std::vector<uint32_t>{2});
  EXPECT_EQ(any.values, (std::vector<uint32_t>{1, 2, 3}));
  // The three entries share the function collect, so the object number decides which one is
  // removed. The result is 1 when an entry was found and 0 when there was none.
  EXPECT_EQ(MWare_UnregisterEventHandler(m_, collect, 20), 1);
  EXPECT_EQ(MWare_UnregisterEventHandler(m_, collect, 20), 0);
  EXPECT_EQ(MWare_UnregisterEventHandler(m_, collect, 99), 0);
  post(20, 4);
  ASSERT_TRUE(wait_for([&] { return any.size() == 4; }));
  EXPECT_EQ(a.size(), 1u);
}

TEST_F(Mware, AFullTableRefusesTheNextHandler) {
  start();
  // Sized once and not grown: Seen holds a mutex and cannot be moved, and the handler table keeps
  // the elements' addresses.
  std::vector<Seen> sinks(MWARE_HANDLERS + 1);
  for (int i = 0; i < MWARE_HANDLERS; ++i) ASSERT_EQ(MWare_RegisterEventHandler(m_, collect, &sinks[i], 40), 1);
  // A full table is reported by 0, and the handlers already in it stay as they were.
  EXPECT_EQ(MWare_RegisterEventHandler(m_, collect, &sinks[MWARE_HANDLERS], 40), 0);
  post(40, 9);
  ASSERT_TRUE(wait_for([&] { return sinks[MWARE_HANDLERS - 1].size() == 1; }));
  EXPECT_EQ(sinks[0].size(), 1u);
  EXPECT_EQ(sinks[MWARE_HANDLERS].size(), 0u);
}

TEST_F(Mware, RegisteringWhileEventsFlowIsSafe) {
  start();
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    uint32_t i = 0;
    // The post's result is ignored, since the test does not count events. They merely have to keep
    // the dispatcher busy while the table changes under it.
    while (!stop.load()) {
      MediawareEvent e{};
      e.object_id = 50;
      e.data[0] = i++;
      vchip_PostEvent(&e);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  Seen s;
  for (int k = 0; k < 200; ++k) {
    ASSERT_EQ(MWare_RegisterEventHandler(m_, collect, &s, 50), 1);
    ASSERT_EQ(MWare_UnregisterEventHandler(m_, collect, 50), 1);
  }
  // Set before the join, as the poster's loop ends on nothing else.
  stop = true;
  poster.join();
}

// A ring state word the host cannot trust: the batch is skipped, nothing is
// read outside the ring, and later batches flow again.
TEST_F(SmallRing, BadRingStatesAreRejected) {
  start();
  Seen seen;
  ASSERT_EQ(MWare_RegisterEventHandler(m_, collect, &seen, MWARE_ANY_OBJECT), 1);
  // The arguments are size, write index and read index. An index has to be below the size, so 9
  // and 900 cannot belong to a ring of 8.
  const uint32_t bad[] = {
      mware_ring_state(0, 1, 0),    // size 0
      mware_ring_state(8, 9, 0),    // write beyond the ring
      mware_ring_state(8, 1, 900),  // read beyond the ring
  };
  QhalEm* em = nullptr;
  ASSERT_EQ(qhalem_open_codec(0, QHALEM_CMD, QHALEM_MODE_RW, &em), 0);
  uint32_t gpb = 0;
  qhalem_read(em, MWARE_MEMSPACE, MWARE_GPB_POINTER_ADDR, &gpb, 4);
  // Reads the state word afresh at each call, 20 bytes into the parameter block whose address was
  // fetched above.
  auto ring_state = [&] {
    uint32_t s = 0;
    qhalem_read(em, MWARE_MEMSPACE, gpb + 20, &s, 4);
    return s;
  };
  uint32_t value = 0;
  for (uint32_t state : bad) {
    // The bad batch adds one event, so the host should set both indices to the slot after w: from
    // 2 they become 3, and from 7 they wrap to 0.
    uint32_t w = mware_ring_write(ring_state());
    vchip_CorruptNextRingState(state);
    CaptureStdout();
    testing::internal::CaptureStderr();
    // Values from 1000 up mark the events of the skipped batches. The final list holds 0, 1 and 2,
    // so none of them got through to the handler.
    post(60, 1000 + value);
    // The host acknowledged the batch it could not read.
    ASSERT_TRUE(wait_for([&] { return ring_state() == mware_ring_state(8, (w + 1) % 8, (w + 1) % 8); }));
    // Then a good batch.
    post(60, value);
    ASSERT_TRUE(wait_for([&] { return seen.size() == value + 1; }));
    GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("invalid event ring state"), std::string::npos) << err;
    ++value;
  }
  qhalem_close(em);
  std::lock_guard<std::mutex> l(seen.lock);
  EXPECT_EQ(seen.values, (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(Mware, TimerWritesTheHostTimeInAlternateSlots) {
  // In microseconds: the whole second 1700000000 plus a quarter of a second.
  const int64_t t0 = 1700000000LL * 1000000 + 250000;
  host_clock_override(t0);
  start();
  ASSERT_EQ(MWare_SetTimeout(m_, 1), 1);
  MediawareHostTime ht{};
  ASSERT_TRUE(wait_for([&] { return vchip_ReadHostTime(&ht) == 0 && ht.a_sec == 1700000000u; }));
  EXPECT_EQ(ht.a_usec, 250000u);
  EXPECT_EQ(ht.current_slot, 0u);
  host_clock_override(t0 + 999000);  // the period less 1 ms: due
  ASSERT_TRUE(wait_for([&] { return vchip_ReadHostTime(&ht) == 0 && ht.current_slot == 1; }));
  // 250000 + 999000 is 1249000 microseconds, which carries one second and leaves 249000.
  EXPECT_EQ(ht.b_sec, 1700000001u);
  EXPECT_EQ(ht.b_usec, 249000u);
  // The slot that is not current keeps the previous time, so a reader that follows current_slot
  // does not meet a record being rewritten.
  EXPECT_EQ(ht.a_sec, 1700000000u);
  host_clock_override(t0 + 2000000);
  ASSERT_TRUE(wait_for([&] { return vchip_ReadHostTime(&ht) == 0 && ht.current_slot == 0; }));
  EXPECT_EQ(ht.a_sec, 1700000002u);
}

TEST_F(Mware, EventStatusNamesTheState) {
  start();
  char state[64] = {};
  // -1 is not a valid load, so the check at the end shows that the call filled it in.
  int load = -1, eps = -1, wps = -1;
  // Polled, because the event thread may not have settled into its wait right after the start.
  ASSERT_TRUE(wait_for([&] {
    MWare_GetEventStatus(m_, &load, &eps, &wps, state);
    return std::string(state) == "Waiting for codec events";
  }));
  EXPECT_GE(load, 0);
}

TEST(MwareBits, LowestClearBitFirst) {
  std::vector<uint32_t> got;
  // The bits belong to the process and not to an instance. Getting bit 0 first and all 32 in order
  // requires that earlier instances have given theirs back.
  for (int i = 0; i < 32; ++i) got.push_back(MWare_AllocEventBit());
  for (int i = 0; i < 32; ++i) EXPECT_EQ(got[i], 1u << i);
  // Zero means that no bit is left, so a caller must check for it before using the result as a
  // mask.
  EXPECT_EQ(MWare_AllocEventBit(), 0u);
  MWare_FreeEventBit(1u << 5);
  EXPECT_EQ(MWare_AllocEventBit(), 1u << 5);
  // Returns the whole set, or an instance created later in this process would get no bit.
  for (uint32_t b : got) MWare_FreeEventBit(b);
}

}  // namespace
