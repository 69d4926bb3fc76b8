// Q_ / qx_Q_ queues under two threads, LIST_ order, EPL_ poll sets, TH_ threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kandor_epoll.h"
#include "kandor_list.h"
#include "kandor_queue.h"
#include "kandor_th.h"

namespace {

// Exercises the queues, sorted lists, poll sets and loop threads through their handles. Items are
// small integers carried in the pointer itself, so nothing is allocated for them and a release
// routine only counts its calls. The values start at 1 because 0 would be a null item, which an
// empty queue also returns. The order routines are shared by queues and lists: 1 means the
// existing item stays ahead of the new one. The two-thread tests rely on each number arriving once
// and in order.
void* as_item(intptr_t v) { return reinterpret_cast<void*>(v); }
intptr_t as_int(void* p) { return reinterpret_cast<intptr_t>(p); }

// ---- queues ------------------------------------------------------------------

TEST(KandorQueue, FullQueueRefusesAndKeepsItsItems) {
  qx_Q_Handle* q = qx_Q_Create("Rec_Q", 15);
  ASSERT_NE(q, nullptr);
  for (int i = 1; i <= 15; ++i) EXPECT_EQ(qx_Q_Push(q, as_item(i)), 1);
  EXPECT_EQ(qx_Q_Push(q, as_item(16)), 0);
  EXPECT_EQ(qx_Q_Count(q), 15);
  // The refused 16 must have left no trace: 1 to 15 come out in order, then null.
  for (int i = 1; i <= 15; ++i) EXPECT_EQ(as_int(qx_Q_Pop(q)), i);
  EXPECT_EQ(qx_Q_Pop(q), nullptr);
  EXPECT_EQ(qx_Q_Count(q), 0);
  EXPECT_EQ(qx_Q_Delete(q), 1);
  EXPECT_EQ(qx_Q_Create("bad", 0), nullptr);
  EXPECT_EQ(qx_Q_Push(nullptr, as_item(1)), 0);
  EXPECT_EQ(qx_Q_Count(nullptr), -1);
}

TEST(KandorQueue, TwoThreadsLoseNothing) {
  constexpr int kItems = 200000;
  // With 30 places for 200000 items the producer can run into a full queue, so the retry after a 0
  // is part of what is tested.
  Q_Handle* q = Q_Create("PB-Recver-0", 30);
  std::atomic<int> refused{0};
  std::thread producer([&] {
    for (int i = 1; i <= kItems; ++i) {
      while (Q_Push(q, as_item(i)) == 0) {
        refused.fetch_add(1);
        std::this_thread::yield();
      }
    }
  });
  std::vector<intptr_t> got;
  got.reserve(kItems);
  while (static_cast<int>(got.size()) < kItems) {
    // The 10-second limit turns a lost item into a failure instead of an endless wait.
    void* item = Q_Wait(q, 10000);
    ASSERT_NE(item, nullptr) << "an item was lost";
    got.push_back(as_int(item));
  }
  producer.join();
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(got[static_cast<size_t>(i)], i + 1);
  EXPECT_EQ(Q_Count(q), 0);
  Q_Delete(q, nullptr);
}

TEST(KandorQueue, QxQueueTwoThreadsNonBlocking) {
  constexpr int kItems = 100000;
  qx_Q_Handle* q = qx_Q_Create("Evt_Q", 15);
  std::thread producer([&] {
    for (int i = 1; i <= kItems; ++i)
      while (qx_Q_Push(q, as_item(i)) == 0) std::this_thread::yield();
  });
  intptr_t next = 1;
  while (next <= kItems) {
    void* item = qx_Q_Pop(q);
    // Null means empty at this moment, not finished; the producer may still be pushing.
    if (!item) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(as_int(item), next);
    ++next;
  }
  producer.join();
  qx_Q_Delete(q);
}

// Puts the new item behind all existing ones, which makes a sorted insert an append.
int always_after(void*, void*) { return 1; }

TEST(KandorQueue, InsertOfNothingWakesAWaitingPop) {
  Q_Handle* q = Q_Create("PB-Sender-0", 2);
  std::atomic<bool> woke{false};
  std::thread sender([&] {
    // With no time limit, a null result can only be the null entry itself. This is how a waiting
    // thread is woken without giving it work.
    void* item = Q_Wait(q, -1);  // waits without a limit
    EXPECT_EQ(item, nullptr);
    woke.store(true);
  });
  // Usually the waiter waits by now; if not, the entry is kept until taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Q_Insert(q, always_after, nullptr), 1);
  sender.join();
  EXPECT_TRUE(woke.load());
  // The null entry took a place in the queue and the wait removed it like any other item.
  EXPECT_EQ(Q_Count(q), 0);
  Q_Delete(q, nullptr);
}

TEST(KandorQueue, WaitTimesOutEmptyHanded) {
  Q_Handle* q = Q_Create("t", 2);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Q_Wait(q, 200), nullptr);
  // Allows 10 ms less than the 200 asked for, to tolerate timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(190));
  EXPECT_EQ(Q_Wait(q, 0), nullptr);
  Q_Delete(q, nullptr);
}

// Equal values count as staying ahead, so a new item goes behind its equals.
int by_value(void* existing, void* item) { return as_int(existing) <= as_int(item) ? 1 : 0; }

TEST(KandorQueue, InsertKeepsOrderOfTheRoutine) {
  Q_Handle* q = Q_Create("t", 10);
  // The queue grows as 5, then 1 5, then 1 4 5, then 1 1 4 5, then 1 1 3 4 5.
  for (intptr_t v : {5, 1, 4, 1, 3}) Q_Insert(q, by_value, as_item(v));
  std::vector<intptr_t> order;
  while (Q_Count(q) > 0) order.push_back(as_int(Q_Pop(q)));
  EXPECT_EQ(order, (std::vector<intptr_t>{1, 1, 3, 4, 5}));
  Q_Delete(q, nullptr);
}

// Shared by the queue and list tests, so each of them sets it to 0 before counting.
std::atomic<int> g_released{0};
void release(void*) { g_released.fetch_add(1); }

TEST(KandorQueue, ClearAndDeleteReleaseItems) {
  g_released = 0;
  Q_Handle* q = Q_Create("t", 5);
  Q_Push(q, as_item(1));
  Q_Push(q, nullptr);  // null entries are not released
  Q_Push(q, as_item(2));
  // Three entries are cleared but release runs twice, as the middle one is null.
  EXPECT_EQ(Q_Clear(q, release), 1);
  EXPECT_EQ(g_released.load(), 2);
  EXPECT_EQ(Q_Count(q), 0);
  Q_Push(q, as_item(3));
  Q_Delete(q, release);
  EXPECT_EQ(g_released.load(), 3);
}

// ---- lists -------------------------------------------------------------------

int collect(void* item, void* arg) {
  // Any result that is not negative lets the traversal go on.
  static_cast<std::vector<intptr_t>*>(arg)->push_back(as_int(item));
  return 1;
}

std::vector<intptr_t> items_of(LIST_Handle* l) {
  std::vector<intptr_t> v;
  LIST_Traverse(l, collect, &v);
  return v;
}

// Compares bits 12-21 of a packed word, as the playback packets do; all equal.
int by_millis(void* existing, void* item) {
  auto ms = [](void* p) { return (as_int(p) >> 12) & 0x3ff; };
  return ms(existing) <= ms(item) ? 1 : 0;
}

TEST(KandorList, InsertionOrderWithEqualKeys) {
  // For 1 to 100 the shift by 12 gives 0, so by_millis sees equal keys throughout. All three
  // routines, null included, must therefore keep the order of adding.
  for (LIST_CompareFn cmp : {static_cast<LIST_CompareFn>(always_after), static_cast<LIST_CompareFn>(by_millis),
                             static_cast<LIST_CompareFn>(nullptr)}) {
    LIST_Handle* l = LIST_Create(cmp, 0);
    for (intptr_t i = 1; i <= 100; ++i) ASSERT_EQ(LIST_Add(l, as_item(i)), 1);
    std::vector<intptr_t> want;
    for (intptr_t i = 1; i <= 100; ++i) want.push_back(i);
    EXPECT_EQ(items_of(l), want);
    EXPECT_EQ(LIST_Count(l), 100);
    LIST_Delete(l, nullptr);
  }
}

TEST(KandorList, SortedByTheRoutineAndStable) {
  // The tags 1 to 4 record the order of adding. Sorted by milliseconds they read 2, 4, 1, 3: both
  // items with 3 ms come last, and tag 1 stays ahead of tag 3.
  LIST_Handle* l = LIST_Create(by_millis, 0);
  // milliseconds 3, 1, 3, 2 with a tag in the low bits
  for (intptr_t v : {(3 << 12) | 1, (1 << 12) | 2, (3 << 12) | 3, (2 << 12) | 4}) LIST_Add(l, as_item(v));
  std::vector<intptr_t> tags;
  for (intptr_t v : items_of(l)) tags.push_back(v & 0xfff);
  EXPECT_EQ(tags, (std::vector<intptr_t>{2, 4, 1, 3}));
  LIST_Delete(l, nullptr);
}

int stop_at_three(void* item, void* arg) {
  // Counts before it decides, so the item that stops the traversal is included, as it is in the
  // result of LIST_Traverse.
  ++*static_cast<int*>(arg);
  return as_int(item) == 3 ? -1 : 0;
}

TEST(KandorList, TraverseStopsOnNegativeBoundAndClear) {
  g_released = 0;
  LIST_Handle* l = LIST_Create(nullptr, 4);
  for (intptr_t i = 1; i <= 4; ++i) EXPECT_EQ(LIST_Add(l, as_item(i)), 1);
  EXPECT_EQ(LIST_Add(l, as_item(5)), 0);  // bound of 4
  int seen = 0;
  EXPECT_EQ(LIST_Traverse(l, stop_at_three, &seen), 3);
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(LIST_Clear(l, release), 1);
  EXPECT_EQ(g_released.load(), 4);
  EXPECT_EQ(LIST_Count(l), 0);
  // Clearing gives the bound back, and the list stays usable until it is deleted.
  EXPECT_EQ(LIST_Add(l, as_item(9)), 1);
  LIST_Delete(l, release);
  EXPECT_EQ(g_released.load(), 5);
  EXPECT_EQ(LIST_Count(nullptr), -1);
  EXPECT_EQ(LIST_Add(nullptr, as_item(1)), 0);
}

// ---- poll sets -------------------------------------------------------------------

struct Pair {
  // -1 marks an end as closed. A test that closes one early must set it, or the destructor would
  // close a number that may belong to another descriptor by then.
  int a = -1, b = -1;
  Pair() {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    a = sv[0];
    b = sv[1];
  }
  ~Pair() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
};

TEST(KandorEpoll, RoleAndChannelPerReadySocket) {
  EPL_Handle* e = EPL_Create(4);
  ASSERT_NE(e, nullptr);
  Pair p[5];
  EXPECT_EQ(EPL_Add(e, p[0].a, 5, 0), 1);
  EXPECT_EQ(EPL_Add(e, p[1].a, 6, 1), 1);
  EXPECT_EQ(EPL_Add(e, p[2].a, 7, 1), 1);
  EXPECT_EQ(EPL_Add(e, p[2].a, 7, 1), 0);  // already there
  EXPECT_EQ(EPL_Add(e, p[3].a, 6, 0), 1);
  EXPECT_EQ(EPL_Add(e, p[4].a, 6, 0), 0);  // full
  EXPECT_EQ(EPL_Count(e), 4);
  EPL_Event ev[4];
  EXPECT_EQ(EPL_Wait(e, ev, 4, 0), 0);
  // Written to the third socket first, yet the events below are expected in the order the sockets
  // were added.
  ASSERT_EQ(write(p[2].b, "x", 1), 1);
  ASSERT_EQ(write(p[1].b, "y", 1), 1);
  ASSERT_EQ(EPL_Wait(e, ev, 4, 1000), 2);
  EXPECT_EQ(ev[0].sock, p[1].a);
  EXPECT_EQ(ev[0].role, 6);
  EXPECT_EQ(ev[0].channel, 1);
  EXPECT_EQ(ev[1].sock, p[2].a);
  EXPECT_EQ(ev[1].role, 7);
  EXPECT_EQ(ev[1].hangup, 0);
  // Nothing has been read, so both sockets are still ready and the limit of 1 decides the count.
  EXPECT_EQ(EPL_Wait(e, ev, 1, 1000), 1);  // at most max
  int role = 0, channel = -1;
  EXPECT_EQ(EPL_Find(e, p[3].a, &role, &channel), 1);
  EXPECT_EQ(role, 6);
  EXPECT_EQ(channel, 0);
  EXPECT_EQ(EPL_Remove(e, p[2].a), 1);
  EXPECT_EQ(EPL_Remove(e, p[2].a), 0);
  EXPECT_EQ(EPL_Find(e, p[2].a, &role, &channel), 0);
  close(p[0].b);
  p[0].b = -1;
  ASSERT_GE(EPL_Wait(e, ev, 4, 1000), 1);
  bool hung = false;
  // The second socket still has its unread byte and may be reported as well, so the hang-up is
  // looked for in both places.
  for (int i = 0; i < 2; ++i)
    if (ev[i].sock == p[0].a) hung = ev[i].hangup == 1;
  EXPECT_TRUE(hung);
  EXPECT_EQ(EPL_Delete(e), 1);
  EXPECT_EQ(EPL_Create(0), nullptr);
}

// ---- threads -------------------------------------------------------------------

struct Loop {
  // Written by the loop thread and polled by the test, hence atomic. It counts from 1 in the check
  // against delete_at, so the default of -1 never triggers a delete.
  std::atomic<int> turns{0};
  char name[16] = {};
  TH_Handle* self = nullptr;
  int delete_at = -1;
};

int loop_turn(void* arg) {
  auto* l = static_cast<Loop*>(arg);
  // fetch_add returns the old count, so the name is taken on the first turn only. The test reads
  // it after TH_Stop, when the loop no longer writes.
  if (l->turns.fetch_add(1) == 0) pthread_getname_np(pthread_self(), l->name, sizeof l->name);
  // Deletes the handle from inside its own thread. What follows in this turn must not use the
  // handle again.
  if (l->turns.load() == l->delete_at) TH_Delete(l->self, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}

TEST(KandorThread, RunsTheLoopUntilStopped) {
  Loop l;
  TH_Handle* th = TH_Create("record", loop_turn, &l);
  ASSERT_NE(th, nullptr);
  EXPECT_EQ(TH_IsRunning(th), 0);
  EXPECT_EQ(TH_Run(th), 1);
  EXPECT_EQ(TH_Run(th), 0);  // runs already
  while (l.turns.load() < 5) std::this_thread::yield();
  EXPECT_EQ(TH_Stop(th), 1);
  // Taken after TH_Stop has returned, so a turn that was still running is already counted.
  int after = l.turns.load();
  EXPECT_EQ(TH_IsRunning(th), 0);
  EXPECT_STREQ(l.name, "record");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(l.turns.load(), after);  // stopped means no further turn
  // It can run again after a stop.
  EXPECT_EQ(TH_Run(th), 1);
  while (l.turns.load() < after + 3) std::this_thread::yield();
  EXPECT_EQ(TH_Delete(th, 1), 1);
  EXPECT_EQ(TH_Create("x", nullptr, nullptr), nullptr);
  EXPECT_EQ(TH_Run(nullptr), 0);
}

TEST(KandorThread, DeleteFromItsOwnLoop) {
  static Loop l;  // the detached thread may still read it after the test body ends
  l.delete_at = 3;
  // Stored before TH_Run, because the loop reads self on its third turn.
  l.self = TH_Create("pb_sender_0", loop_turn, &l);
  ASSERT_EQ(TH_Run(l.self), 1);
  // The thread frees its handle itself; wait until it is gone.
  for (int i = 0; i < 6000 && l.turns.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(l.turns.load(), 3);
  // A turn sleeps about 1 ms, so a loop still alive would push the count past 3 in this time.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(l.turns.load(), 3);
}

}  // namespace
