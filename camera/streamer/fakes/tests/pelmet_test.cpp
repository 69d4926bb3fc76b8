// Message boxes between processes: exchange across fork, refusals, clearing,
// owner-only segments, and a head that another process corrupted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "kandor_host.h"
#include "pelmet.h"

namespace {

constexpr int kPtzBox = 237;
constexpr int kRoiBox = 240;

// The caller of semctl has to define the union for its fourth argument, as the system headers do
// not.
union SemArg {
  int val;
  struct semid_ds* buf;
  unsigned short* array;
};

// Looks up the segment and the semaphore without IPC_CREAT, so a missing one gives -1 and is
// skipped instead of being created. The two are removed independently, since a failed test may
// leave just one of them.
void remove_box(int key) {
  int k = host_ipc_key(key);
  int shmid = shmget(k, 0, 0);
  if (shmid >= 0) shmctl(shmid, IPC_RMID, nullptr);
  int semid = semget(k, 1, 0);
  if (semid >= 0) semctl(semid, 0, IPC_RMID);
}

// Polls a box for a message; bounded so that a lost message fails the test
// instead of hanging it.
int poll_recv(MsgBox* box, void* buffer, int length) {
  // The sleeps alone add up to about 20 seconds. An error code ends the wait at once like a
  // message does, so callers must compare with the expected length, and 0 means that nothing came.
  for (int i = 0; i < 20000; ++i) {
    int rc = msgRecv(box, buffer, length);
    if (rc != 0) return rc;
    usleep(1000);
  }
  return 0;
}

class PelmetBox : public ::testing::Test {
 protected:
  void SetUp() override {
    // A key base of our own, so parallel suites never share a box.
    std::string base = std::to_string(0x40000000 + (getpid() % 200000) * 1024);
    // Process ids are spread 1024 apart, and the modulo keeps the base within a positive int: at
    // most 0x40000000 + 199999 * 1024 = 1278540800. The variable must be set before remove_box,
    // which turns its keys into real ones through host_ipc_key.
    setenv("CAMERA_IPC_BASE", base.c_str(), 1);
    // Boxes outlive their process, so an aborted run whose process id gave the same base could
    // have left an old message or another size behind.
    remove_box(kPtzBox);
    remove_box(kRoiBox);
  }
  void TearDown() override {
    remove_box(kPtzBox);
    remove_box(kRoiBox);
  }
};

TEST_F(PelmetBox, ForkedProcessesExchangeBlocksWithHeaders) {
  // Request on box 240, answer on box 237, as two processes that only share
  // the keys.
  MsgBox request, answer;
  ASSERT_EQ(msgOpen(&request, kRoiBox, 4096), 0);
  ASSERT_EQ(msgOpen(&answer, kPtzBox, 1024), 0);

  // The child opens contexts of its own instead of using the inherited ones, as a separate program
  // would. It leaves through _exit, so that it neither runs the test framework's exit work nor
  // flushes copied output buffers, and its exit code tells which step failed.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    MsgBox in, out;
    if (msgOpen(&in, kRoiBox, 4096) != 0 || msgOpen(&out, kPtzBox, 1024) != 0) _exit(10);
    uint8_t got[1036];
    int n = poll_recv(&in, got, sizeof got);
    if (n != 1036 || in.header[0] != 7 || in.header[1] != 1036) _exit(11);
    for (int i = 0; i < n; ++i)
      if (got[i] != static_cast<uint8_t>(i)) _exit(12);
    if (msgDone(&in) != 0) _exit(13);
    uint8_t reply[20];
    for (int i = 0; i < 20; ++i) reply[i] = static_cast<uint8_t>(0xa0 + i);
    const uint32_t words[MSG_HEADER_WORDS] = {4, 12, 31, 8, 0, 0};
    std::memcpy(out.header, words, sizeof words);
    if (msgSend(&out, reply, 20) != 0) _exit(14);
    msgClose(&in);
    msgClose(&out);
    _exit(0);
  }

  uint8_t block[1036];
  // The pattern wraps every 256 bytes: the last one, index 1035, is 11. A shifted or cut block
  // therefore shows up in the child's comparison.
  for (int i = 0; i < 1036; ++i) block[i] = static_cast<uint8_t>(i);
  request.header[0] = 7;
  request.header[1] = 1036;
  ASSERT_EQ(msgSend(&request, block, sizeof block), 0);
  uint8_t got[255];
  int n = poll_recv(&answer, got, sizeof got);
  // The child is collected before the answer's length is asserted, so a failure in the child is
  // reported by its exit code and no zombie is left behind.
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(n, 20);
  EXPECT_EQ(answer.length, 20u);
  const uint32_t expect[MSG_HEADER_WORDS] = {4, 12, 31, 8, 0, 0};
  for (int i = 0; i < MSG_HEADER_WORDS; ++i) EXPECT_EQ(answer.header[i], expect[i]) << i;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(got[i], 0xa0 + i);
  EXPECT_EQ(msgDone(&answer), 0);
  // Finishing the message also clears the header words in the reader's context, so they must be
  // read before msgDone.
  EXPECT_EQ(answer.header[0], 0u);
  EXPECT_EQ(msgCount(&answer), 0);
  EXPECT_EQ(msgCount(&request), 0);
  msgClose(&request);
  msgClose(&answer);
}

// With a box of 16 bytes, 16 is the last length accepted and 17 the first refused. The length of 1
// << 30 is far beyond the 32 bytes of data, so it has to be refused before anything is copied.
TEST_F(PelmetBox, SendLengthsAreBoundedByTheBox) {
  MsgBox box;
  ASSERT_EQ(msgOpen(&box, kRoiBox, 16), 0);
  uint8_t data[32] = {};
  struct Case {
    int length;
    int result;
  } cases[] = {{-1, MSG_E_ARG}, {0, MSG_E_ARG}, {1, 0}, {16, 0}, {17, MSG_E_TOOLONG}, {1 << 30, MSG_E_TOOLONG}};
  for (const Case& c : cases) {
    // Emptied before each case, so that the count of 1 or 0 speaks of this send alone and not of
    // the one before.
    ASSERT_EQ(msgClear(&box), 0);
    EXPECT_EQ(msgSend(&box, data, c.length), c.result) << c.length;
    EXPECT_EQ(msgCount(&box), c.result == 0 ? 1 : 0) << c.length;
  }
  EXPECT_EQ(msgSend(&box, nullptr, 4), MSG_E_ARG);
  msgClose(&box);
}

TEST_F(PelmetBox, ClearEmptiesTheBox) {
  MsgBox box;
  ASSERT_EQ(msgOpen(&box, kRoiBox, 4096), 0);
  ASSERT_EQ(msgSend(&box, "stale", 5), 0);
  EXPECT_EQ(msgCount(&box), 1);
  EXPECT_EQ(msgClear(&box), 0);
  EXPECT_EQ(msgCount(&box), 0);
  char buf[16];
  // An empty box gives 0, not an error; poll_recv depends on this to keep waiting.
  EXPECT_EQ(msgRecv(&box, buf, sizeof buf), 0);
  msgClose(&box);
}

// The box has a single slot: a send replaces an unread message, so the count stays 1 and "first"
// is lost. That a message was taken is recorded in the shared box and not in a reader's context,
// which is why the second reader gets 0.
TEST_F(PelmetBox, LastWriterWinsAndAMessageIsTakenOnce) {
  MsgBox sender, reader1, reader2;
  ASSERT_EQ(msgOpen(&sender, kPtzBox, 1024), 0);
  ASSERT_EQ(msgOpen(&reader1, kPtzBox, 1024), 0);
  ASSERT_EQ(msgOpen(&reader2, kPtzBox, 1024), 0);
  sender.header[0] = 1;
  ASSERT_EQ(msgSend(&sender, "first", 5), 0);
  sender.header[0] = 2;
  ASSERT_EQ(msgSend(&sender, "second!", 7), 0);
  EXPECT_EQ(msgCount(&reader1), 1);
  char buf[32] = {};
  ASSERT_EQ(msgRecv(&reader1, buf, sizeof buf), 7);
  EXPECT_EQ(std::string(buf, 7), "second!");
  EXPECT_EQ(reader1.header[0], 2u);
  EXPECT_EQ(msgRecv(&reader2, buf, sizeof buf), 0);
  msgClose(&sender);
  msgClose(&reader1);
  msgClose(&reader2);
}

TEST_F(PelmetBox, ShortReceiveBufferLeavesTheMessage) {
  MsgBox box;
  ASSERT_EQ(msgOpen(&box, kRoiBox, 4096), 0);
  std::vector<uint8_t> block(1036, 0x5a);
  ASSERT_EQ(msgSend(&box, block.data(), 1036), 0);
  std::vector<uint8_t> small(255);
  // Refusing 1036 bytes for a buffer of 255 must not consume the message, so that the caller can
  // come back with a larger buffer, as it does below.
  EXPECT_EQ(msgRecv(&box, small.data(), 255), MSG_E_TOOLONG);
  EXPECT_EQ(msgCount(&box), 1);
  std::vector<uint8_t> whole(1036);
  EXPECT_EQ(msgRecv(&box, whole.data(), 1036), 1036);
  EXPECT_EQ(whole, block);
  msgClose(&box);
}

// msgDone is accepted once per received message. It is refused on a context that was never opened,
// on an open one that has received nothing, and when repeated.
TEST_F(PelmetBox, DoneNeedsATakenMessage) {
  MsgBox box;
  EXPECT_EQ(msgDone(&box), MSG_E_ARG);
  ASSERT_EQ(msgOpen(&box, kPtzBox, 1024), 0);
  EXPECT_EQ(msgDone(&box), MSG_E_ARG);
  ASSERT_EQ(msgSend(&box, "x", 1), 0);
  char c;
  ASSERT_EQ(msgRecv(&box, &c, 1), 1);
  EXPECT_EQ(msgDone(&box), 0);
  EXPECT_EQ(msgDone(&box), MSG_E_ARG);
  msgClose(&box);
}

TEST_F(PelmetBox, BadOpensAndClosedContextsAreRefused) {
  MsgBox box;
  EXPECT_EQ(msgOpen(nullptr, kPtzBox, 1024), MSG_E_ARG);
  EXPECT_EQ(msgOpen(&box, kPtzBox, 0), MSG_E_ARG);
  EXPECT_EQ(msgOpen(&box, kPtzBox, MSG_BOX_MAX_SIZE + 1), MSG_E_ARG);
  // The failed opens above must leave the context closed, so each operation on it is refused
  // instead of touching memory that was never attached.
  char buf[4];
  EXPECT_EQ(msgSend(&box, "abc", 3), MSG_E_ARG);
  EXPECT_EQ(msgRecv(&box, buf, 4), MSG_E_ARG);
  EXPECT_EQ(msgCount(&box), MSG_E_ARG);
  EXPECT_EQ(msgClear(&box), MSG_E_ARG);
  ASSERT_EQ(msgOpen(&box, kPtzBox, 1024), 0);
  EXPECT_EQ(msgRecv(&box, nullptr, 4), MSG_E_ARG);
  EXPECT_EQ(msgRecv(&box, buf, 0), MSG_E_ARG);
  // Closing returns the context to the same refused state, checked by the send that follows.
  EXPECT_EQ(msgClose(&box), 0);
  EXPECT_EQ(msgSend(&box, "abc", 3), MSG_E_ARG);
}

// The first opener fixes the size. shmget accepts a request smaller than the existing segment, so
// the case of 512 needs a check in msgOpen itself. A refused open must leave the box usable, as
// the last open shows.
TEST_F(PelmetBox, SameKeyWithAnotherSizeIsRefused) {
  MsgBox first, other;
  ASSERT_EQ(msgOpen(&first, kPtzBox, 1024), 0);
  EXPECT_EQ(msgOpen(&other, kPtzBox, 512), MSG_E_LAYOUT);
  EXPECT_EQ(msgOpen(&other, kPtzBox, 2048), MSG_E_LAYOUT);
  EXPECT_EQ(msgOpen(&other, kPtzBox, 1024), 0);
  msgClose(&first);
  msgClose(&other);
}

TEST_F(PelmetBox, SegmentAndLockAreOwnerOnly) {
  MsgBox box;
  ASSERT_EQ(msgOpen(&box, kPtzBox, 1024), 0);
  struct shmid_ds shm {};
  ASSERT_EQ(shmctl(box.shmid, IPC_STAT, &shm), 0);
  // The mask drops the status bits that the kernel may keep in mode beside the nine permission
  // bits.
  EXPECT_EQ(shm.shm_perm.mode & 0777, 0600);
  // The segment has to hold the head and the 1024 bytes of data behind it.
  EXPECT_GE(shm.shm_segsz, sizeof(MsgBoxShm) + 1024);
  struct semid_ds sem {};
  SemArg arg{};
  arg.buf = &sem;
  ASSERT_EQ(semctl(box.semid, 0, IPC_STAT, arg), 0);
  EXPECT_EQ(sem.sem_perm.mode & 0777, 0600);
  msgClose(&box);
}

TEST_F(PelmetBox, ForeignSegmentIsNotTakenForABox) {
  // A segment under the key that is not a box (another program's data).
  int shmid = shmget(host_ipc_key(kPtzBox), sizeof(MsgBoxShm) + 1024, IPC_CREAT | 0600);
  ASSERT_GE(shmid, 0);
  void* p = shmat(shmid, nullptr, 0);
  // shmat reports failure as -1 cast to a pointer, so a comparison with null would miss it.
  ASSERT_NE(p, reinterpret_cast<void*>(-1));
  // The segment has the size a box would need, so the content of the head is what must give it
  // away. TearDown removes it, as it lies under the box's key.
  std::memset(p, 0x33, sizeof(MsgBoxShm));
  shmdt(p);
  MsgBox box;
  EXPECT_EQ(msgOpen(&box, kPtzBox, 1024), MSG_E_LAYOUT);
}

TEST_F(PelmetBox, CorruptedHeadNeverOverrunsTheBuffer) {
  MsgBox box;
  ASSERT_EQ(msgOpen(&box, kPtzBox, 64), 0);
  // A length beyond the box is refused and the message dropped.
  ASSERT_EQ(msgSend(&box, "abcd", 4), 0);
  // Written straight into the shared head, as another process attached to it could. The box holds
  // 64 bytes, so 65 is the first impossible length.
  box.shm->length = 65;
  char buf[64];
  EXPECT_EQ(msgRecv(&box, buf, sizeof buf), MSG_E_CORRUPT);
  EXPECT_EQ(msgCount(&box), 0);

  // Random head bytes: every receive stays inside the box and the buffer.
  std::mt19937 rng(1234);
  // The last 16 bytes are a guard beyond the 64 that msgRecv is told of; a changed 0xee there
  // means that it wrote too far. The fixed seed makes a failing round repeatable.
  std::vector<uint8_t> buffer(64 + 16, 0xee);
  for (int round = 0; round < 5000; ++round) {
    ASSERT_EQ(msgSend(&box, "0123456789", 10), 0);
    auto* head = reinterpret_cast<uint8_t*>(box.shm);
    int flips = 1 + static_cast<int>(rng() % 4);
    // One to four writes may hit the same byte or put back its old value, so a round can still end
    // in a normal receive of 10 bytes. That is why no exact result is expected, just a bound.
    for (int f = 0; f < flips; ++f) head[rng() % sizeof(MsgBoxShm)] = static_cast<uint8_t>(rng());
    std::fill(buffer.begin(), buffer.end(), 0xee);
    int rc = msgRecv(&box, buffer.data(), 64);
    ASSERT_LE(rc, 64);
    for (size_t i = 64; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], 0xee);
    }
    if (rc > 0) {
      ASSERT_EQ(msgDone(&box), 0);
    }
    // Restore a sane head for the next round (the capacity word may be hit).
    box.shm->magic = MSG_BOX_MAGIC;
    box.shm->version = MSG_BOX_VERSION;
    box.shm->capacity = 64;
    // A refused receive may leave the message pending, so the box is emptied once its head is
    // valid again.
    msgClear(&box);
  }
  msgClose(&box);
}

TEST_F(PelmetBox, ConcurrentSenderMessagesArriveWhole) {
  constexpr int kMessages = 2000;
  MsgBox box;
  ASSERT_EQ(msgOpen(&box, kRoiBox, 4096), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    MsgBox mine;
    if (msgOpen(&mine, kRoiBox, 4096) != 0) _exit(10);
    std::vector<uint8_t> data(4096);
    for (int seq = 1; seq <= kMessages; ++seq) {
      // Lengths jump between 1 and 4096, the full box: message 1 has 38 bytes and message 2000 has
      // 273. The fill byte is the sequence number modulo 256, so a block mixed from two
      // neighbouring messages is noticed.
      int length = 1 + (seq * 37) % 4096;
      std::fill(data.begin(), data.begin() + length, static_cast<uint8_t>(seq));
      mine.header[0] = static_cast<uint32_t>(seq);
      mine.header[1] = static_cast<uint32_t>(length);
      if (msgSend(&mine, data.data(), length) != 0) _exit(11);
    }
    _exit(0);
  }
  std::vector<uint8_t> got(4096);
  int received = 0;
  uint32_t last_seq = 0;
  bool child_done = false;
  int status = 0;
  for (;;) {
    int rc = msgRecv(&box, got.data(), 4096);
    if (rc > 0) {
      // The sender does not wait for the reader, so messages may be overwritten unseen. The number
      // received is therefore open, while the sequence numbers must rise and the last one must be
      // 2000, which nothing replaces.
      ++received;
      uint32_t seq = box.header[0];
      ASSERT_EQ(static_cast<uint32_t>(rc), box.header[1]);
      ASSERT_GT(seq, last_seq);  // the box keeps order: never an older message
      last_seq = seq;
      for (int i = 0; i < rc; ++i) {
        ASSERT_EQ(got[i], static_cast<uint8_t>(seq)) << "seq " << seq << " at " << i;
      }
      msgDone(&box);
      continue;
    }
    ASSERT_EQ(rc, 0);
    // The loop ends on an empty receive made after the child was seen to be gone. Stopping right
    // at waitpid could miss a last message sent between the empty receive and the child's exit.
    if (child_done) break;
    if (waitpid(child, &status, WNOHANG) == child) child_done = true;
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GE(received, 1);
  EXPECT_EQ(last_seq, static_cast<uint32_t>(kMessages));
  msgClose(&box);
}

}  // namespace
