// Q_ / qx_Q_ queues: a deque under a mutex with a condition for the waiting pop.
#include "kandor_queue.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>

// Holds bare pointers and does not own what they point to. mu guards items; name and capacity are
// set once in Q_Create.
struct Q_Handle {
  char name[32] = {};
  size_t capacity = 0;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<void*> items;
};

Q_Handle* Q_Create(const char* name, int capacity) {
  if (capacity <= 0) return nullptr;
  auto* q = new (std::nothrow) Q_Handle;
  if (!q) return nullptr;
  std::snprintf(q->name, sizeof q->name, "%s", name ? name : "");
  q->capacity = static_cast<size_t>(capacity);
  return q;
}

// Returns 1 when the item was queued. On 0 (no queue, or full) the item still belongs to the
// caller.
int Q_Insert(Q_Handle* q, Q_CompareFn cmp, void* item) {
  if (!q) return 0;
  {
    std::lock_guard lk(q->mu);
    if (q->items.size() >= q->capacity) return 0;
    auto pos = q->items.end();
    // Walks from the back past every item that compares less than or equal, so higher ones stay in
    // front and a new item lands before its equals. With a comparison by difference, adding 3 to
    // 5, 3 puts it between them. Without cmp the item goes last.
    if (cmp) {
      while (pos != q->items.begin() && cmp(*(pos - 1), item) <= 0) --pos;
    }
    q->items.insert(pos, item);
  }
  // Notified after the lock is released, so the woken thread can take it at once.
  q->cv.notify_one();
  return 1;
}

int Q_Push(Q_Handle* q, void* item) { return Q_Insert(q, nullptr, item); }

// An empty queue and a stored null pointer both return null; callers that need the difference must
// not queue null.
void* Q_Pop(Q_Handle* q) {
  if (!q) return nullptr;
  std::lock_guard lk(q->mu);
  if (q->items.empty()) return nullptr;
  void* item = q->items.front();
  q->items.pop_front();
  return item;
}

// A negative timeout waits without limit, 0 only looks. The predicate covers wake-ups without an
// item and items queued before the wait began.
void* Q_Wait(Q_Handle* q, int timeout_ms) {
  if (!q) return nullptr;
  std::unique_lock lk(q->mu);
  auto ready = [&] { return !q->items.empty(); };
  if (timeout_ms < 0) {
    q->cv.wait(lk, ready);
  } else if (!q->cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), ready)) {
    return nullptr;
  }
  void* item = q->items.front();
  q->items.pop_front();
  return item;
}

int Q_Count(Q_Handle* q) {
  if (!q) return -1;
  std::lock_guard lk(q->mu);
  return static_cast<int>(q->items.size());
}

int Q_Clear(Q_Handle* q, Q_ReleaseFn release) {
  if (!q) return 0;
  std::deque<void*> old;
  {
    std::lock_guard lk(q->mu);
    // Taking the items in one swap keeps the lock short.
    old.swap(q->items);
  }
  // Released outside the lock: a release routine may use other queues.
  if (release)
    for (void* item : old)
      if (item) release(item);
  return 1;
}

// No other thread may still be using or waiting on the queue, since its mutex and condition are
// destroyed here.
int Q_Delete(Q_Handle* q, Q_ReleaseFn release) {
  if (!q) return 0;
  Q_Clear(q, release);
  delete q;
  return 1;
}

qx_Q_Handle* qx_Q_Create(const char* name, int capacity) { return Q_Create(name, capacity); }
int qx_Q_Push(qx_Q_Handle* q, void* item) { return Q_Insert(q, nullptr, item); }
void* qx_Q_Pop(qx_Q_Handle* q) { return Q_Pop(q); }
int qx_Q_Count(qx_Q_Handle* q) { return Q_Count(q); }
// No release routine is passed, so items still queued are dropped without being freed; pop them
// first if they are owned.
int qx_Q_Delete(qx_Q_Handle* q) { return Q_Delete(q, nullptr); }
