// The tables of this file are laid out by hand, a row a line.
// clang-format off
// Thread message queues and the layer's message windows.
#include "platform/message.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/clock.h"
#include "platform/thread.h"

namespace pc {

namespace {

// Gives each thread a message queue and routes window messages to the thread that created the
// window. Posted messages wait until a thread takes them with GetMessage or PeekMessage and hands
// them to DispatchMessage. Sent ones run in ProcessSent, which the owner reaches whenever it reads
// its queue, waits for messages or waits in its own Send, while the sender sleeps until Complete
// reports back. g_regMu guards the map of queues and the set of live windows; each queue's mu
// guards that queue's contents.
class ThreadQueue;
class WindowImpl;

// One message sent from another thread, waiting for its result.
struct SentMsg {
  // Not owned; ProcessSent checks it against the live set before calling through it.
  WindowImpl* window;
  std::uint32_t message;
  WParam wParam;
  LParam lParam;
  // Shared ownership keeps this mutex and condition variable valid even if the sender times out
  // and its thread ends first.
  std::shared_ptr<ThreadQueue> sender;  // notified when done
  LResult result = 0;
  bool done = false;  // under sender->mu
  bool ok = false;
};

class ThreadQueue {
 public:
  explicit ThreadQueue(ThreadId id) : owner(id) {}
  const ThreadId owner;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Msg> posted;
  std::deque<std::shared_ptr<SentMsg>> sent;
  bool quit = false;
  int quitCode = 0;
  // Set under mu when the thread ends. PostOne and Send test it under the same lock, so nothing is
  // queued after the final drain.
  bool dead = false;

  bool PostOne(const Msg& m) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (dead) return false;
      posted.push_back(m);
    }
    cv.notify_all();
    return true;
  }
};

void Complete(const std::shared_ptr<SentMsg>& sm, LResult result, bool ok) {
  {
    // The sender's wait tests done under this same lock, so the wake-up cannot slip in between its
    // test and its sleep.
    std::lock_guard<std::mutex> lock(sm->sender->mu);
    sm->result = result;
    sm->ok = ok;
    sm->done = true;
  }
  sm->sender->cv.notify_all();
}

std::mutex g_regMu;
// Entries are weak, so the map does not keep an ended thread's queue alive.
std::unordered_map<ThreadId, std::weak_ptr<ThreadQueue>>& Queues() {
  // Allocated once and not freed, so threads that end during process exit can still use it.
  static auto* m = new std::unordered_map<ThreadId, std::weak_ptr<ThreadQueue>>();
  return *m;
}
std::unordered_set<const void*>& LiveWindows() {
  static auto* s = new std::unordered_set<const void*>();
  return *s;
}

// The calling thread's queue, made on first use and ended with the thread.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> q;
  ~QueueHolder() {
    if (!q) return;
    {
      std::lock_guard<std::mutex> lock(g_regMu);
      // Out of the registry first, so new lookups fail; a poster or sender that already holds the
      // queue is stopped by dead.
      Queues().erase(q->owner);
    }
    std::deque<std::shared_ptr<SentMsg>> pending;
    {
      std::lock_guard<std::mutex> lock(q->mu);
      q->dead = true;
      pending.swap(q->sent);
      q->posted.clear();
    }
    // Senders still waiting get a failure here; otherwise one with no time limit would sleep
    // forever.
    for (auto& sm : pending) Complete(sm, 0, false);
  }
};
thread_local QueueHolder t_queue;

// The reference points into the thread-local holder, so it is good only while the calling thread
// lives.
const std::shared_ptr<ThreadQueue>& OwnQueue() {
  if (!t_queue.q) {
    t_queue.q = std::make_shared<ThreadQueue>(CurrentThreadId());
    std::lock_guard<std::mutex> lock(g_regMu);
    Queues()[t_queue.q->owner] = t_queue.q;
  }
  return t_queue.q;
}

class WindowImpl final : public MsgWindow {
 public:
  // Ties the window to the creating thread. The link is weak: once that thread has ended, Post
  // returns false.
  WindowImpl(WindowProc p, void* data)
      : proc(p), user(data), owner(OwnQueue()), ownerId(CurrentThreadId()) {}

  bool Post(std::uint32_t message, WParam wParam, LParam lParam) override {
    std::shared_ptr<ThreadQueue> q = owner.lock();
    if (!q) return false;
    return q->PostOne(Msg{this, message, wParam, lParam, GetTickCount()});
  }

  bool Send(std::uint32_t message, WParam wParam, LParam lParam, std::uint32_t timeoutMs,
            LResult* result) override;

  WindowProc proc;
  void* user;
  std::weak_ptr<ThreadQueue> owner;
  const ThreadId ownerId;
};

bool IsLive(const void* w) {
  std::lock_guard<std::mutex> lock(g_regMu);
  return LiveWindows().count(w) != 0;
}

// Runs the messages other threads sent to this thread's windows.
void ProcessSent(ThreadQueue& q) {
  for (;;) {
    // Each message is popped under the lock but run without it, because the window procedure may
    // itself post, send or destroy windows, which can take this same lock. A nested call just
    // carries on with the rest of the queue.
    std::shared_ptr<SentMsg> sm;
    {
      std::lock_guard<std::mutex> lock(q.mu);
      if (q.sent.empty()) return;
      sm = std::move(q.sent.front());
      q.sent.pop_front();
    }
    if (IsLive(sm->window)) {
      LResult r = sm->window->proc(sm->window, sm->message, sm->wParam, sm->lParam);
      Complete(sm, r, true);
    } else {
      Complete(sm, 0, false);
    }
  }
}

bool WindowImpl::Send(std::uint32_t message, WParam wParam, LParam lParam,
                      std::uint32_t timeoutMs, LResult* result) {
  if (result) *result = 0;
  // A call from the owner's thread skips the queue, so it runs ahead of messages already posted,
  // and timeoutMs plays no part.
  if (CurrentThreadId() == ownerId) {
    LResult r = proc(this, message, wParam, lParam);
    if (result) *result = r;
    return true;
  }
  std::shared_ptr<ThreadQueue> q = owner.lock();
  if (!q) return false;
  std::shared_ptr<ThreadQueue> self = OwnQueue();
  auto sm = std::make_shared<SentMsg>();
  sm->window = this;
  sm->message = message;
  sm->wParam = wParam;
  sm->lParam = lParam;
  sm->sender = self;
  {
    std::lock_guard<std::mutex> lock(q->mu);
    // The owner may have ended since its queue was looked up; after its drain nobody would
    // complete this entry.
    if (q->dead) return false;
    q->sent.push_back(sm);
  }
  q->cv.notify_all();
  // Wait, meanwhile running what other threads send to this one.
  const std::uint32_t start = SystemClock().TickMs();
  for (;;) {
    // Without this, two threads sending to each other at the same time would each wait for the
    // other forever.
    ProcessSent(*self);
    std::unique_lock<std::mutex> lock(self->mu);
    // Wakes for the reply or for incoming work; in the second case done is still false and the
    // loop goes back to ProcessSent.
    auto ready = [&] { return sm->done || !self->sent.empty(); };
    if (timeoutMs == kInfinite) {
      self->cv.wait(lock, ready);
    } else {
      // Unsigned subtraction survives a wrap of the 32-bit tick count: start 0xFFFFFFF0 and now
      // 0x10 give 32 ms.
      std::uint32_t elapsed = SystemClock().TickMs() - start;
      if (elapsed >= timeoutMs) return false;  // it may still run later; its result is dropped
      self->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs - elapsed), ready);
    }
    if (sm->done) {
      if (result) *result = sm->result;
      return sm->ok;
    }
  }
}

// A null filter accepts messages for any window and for none. Zero for both bounds accepts every
// number; otherwise both ends count, so 5 and 7 accept 5, 6 and 7.
bool Matches(const Msg& m, WindowHandle filter, std::uint32_t min, std::uint32_t max) {
  if (filter != nullptr && m.window != filter) return false;
  if (min == 0 && max == 0) return true;
  return m.message >= min && m.message <= max;
}

// Takes (or, without remove, copies) the first wanted message; kWmQuit when
// only the quit request is left.
bool Take(ThreadQueue& q, Msg* out, WindowHandle filter, std::uint32_t min, std::uint32_t max,
          bool remove) {
  // The caller must hold q.mu. Posted messages are searched in arrival order, and quit is reported
  // when none of them matches, whatever the filter says.
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!Matches(*it, filter, min, max)) continue;
    if (out) *out = *it;
    if (remove) q.posted.erase(it);
    return true;
  }
  if (q.quit) {
    if (out) *out = Msg{nullptr, kWmQuit, static_cast<WParam>(q.quitCode), 0, GetTickCount()};
    // Taking the quit request clears it, so it is delivered once; a look without remove leaves it
    // pending.
    if (remove) q.quit = false;
    return true;
  }
  return false;
}

}  // namespace

// Call it on the thread that is to run the window's messages; that thread's queue is made here if
// needed. The window lives until DestroyMessageWindow deletes it.
WindowHandle CreateMessageWindow(WindowProc proc, void* userData) {
  if (proc == nullptr) return nullptr;
  auto* w = new WindowImpl(proc, userData);
  std::lock_guard<std::mutex> lock(g_regMu);
  LiveWindows().insert(w);
  return w;
}

bool DestroyMessageWindow(WindowHandle window) {
  {
    std::lock_guard<std::mutex> lock(g_regMu);
    // The erase decides who deletes the window: a second call, or an unknown or null pointer,
    // finds no entry and stops before the pointer is followed.
    if (LiveWindows().erase(window) == 0) return false;
  }
  auto* w = static_cast<WindowImpl*>(window);
  std::deque<std::shared_ptr<SentMsg>> orphans;
  if (std::shared_ptr<ThreadQueue> q = w->owner.lock()) {
    std::lock_guard<std::mutex> lock(q->mu);
    // Queued messages hold the bare pointer, so they have to go before the window is deleted.
    std::erase_if(q->posted, [w](const Msg& m) { return m.window == w; });
    for (auto it = q->sent.begin(); it != q->sent.end();) {
      if ((*it)->window == w) {
        orphans.push_back(std::move(*it));
        it = q->sent.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Done after the queue's lock is released, since Complete locks the sender's queue; no thread
  // then holds two queue locks at once.
  for (auto& sm : orphans) Complete(sm, 0, false);
  delete w;
  return true;
}

bool IsMessageWindow(WindowHandle window) { return window != nullptr && IsLive(window); }

void SetWindowUserData(WindowHandle window, void* data) {
  if (IsMessageWindow(window)) static_cast<WindowImpl*>(window)->user = data;
}

void* GetWindowUserData(WindowHandle window) {
  return IsMessageWindow(window) ? static_cast<WindowImpl*>(window)->user : nullptr;
}

// Returns 0 when the window is not live.
ThreadId GetWindowThreadId(WindowHandle window) {
  return IsMessageWindow(window) ? static_cast<WindowImpl*>(window)->ownerId : 0;
}

LResult DefWindowProcedure(WindowHandle, std::uint32_t, WParam, LParam) { return 0; }

bool PostMessage(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam) {
  if (window == nullptr) return PostThreadMessage(CurrentThreadId(), message, wParam, lParam);
  return window->Post(message, wParam, lParam);
}

bool PostThreadMessage(ThreadId thread, std::uint32_t message, WParam wParam, LParam lParam) {
  std::shared_ptr<ThreadQueue> q;
  {
    std::lock_guard<std::mutex> lock(g_regMu);
    auto it = Queues().find(thread);
    // Locking the weak entry gives shared ownership, so the queue stays valid after the registry
    // lock is dropped.
    if (it != Queues().end()) q = it->second.lock();
  }
  if (!q) return false;
  return q->PostOne(Msg{nullptr, message, wParam, lParam, GetTickCount()});
}

LResult SendMessage(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam) {
  // A failed send leaves 0, the same as a procedure that returned 0; SendMessageTimeout tells the
  // two apart.
  LResult r = 0;
  if (window != nullptr) window->Send(message, wParam, lParam, kInfinite, &r);
  return r;
}

bool SendMessageTimeout(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam,
                        std::uint32_t timeoutMs, LResult* result) {
  if (result) *result = 0;
  if (window == nullptr) return false;
  return window->Send(message, wParam, lParam, timeoutMs, result);
}

void PostQuitMessage(int exitCode) {
  const auto& q = OwnQueue();
  {
    std::lock_guard<std::mutex> lock(q->mu);
    // Quit is a flag and not a queued message, so it does not overtake posted messages, and a
    // second call only replaces the exit code.
    q->quit = true;
    q->quitCode = exitCode;
  }
  q->cv.notify_all();
}

// PostThreadMessage fails for a thread without a queue, so a thread calls this before others may
// post to it.
void EnsureMessageQueue() { OwnQueue(); }

int GetMessage(Msg* msg, WindowHandle filter, std::uint32_t min, std::uint32_t max) {
  const auto& q = OwnQueue();
  Msg m{};
  for (;;) {
    ProcessSent(*q);
    std::unique_lock<std::mutex> lock(q->mu);
    if (Take(*q, &m, filter, min, max, true)) break;
    // The test repeats the filter, so a posted message the caller did not ask for does not make
    // the loop spin.
    q->cv.wait(lock, [&] {
      return !q->sent.empty() || q->quit ||
             std::any_of(q->posted.begin(), q->posted.end(),
                         [&](const Msg& x) { return Matches(x, filter, min, max); });
    });
  }
  if (msg) *msg = m;
  // Zero ends the usual message loop; a kWmQuit that was posted like any other message counts as
  // well.
  return m.message == kWmQuit ? 0 : 1;
}

bool PeekMessage(Msg* msg, WindowHandle filter, std::uint32_t min, std::uint32_t max, bool remove) {
  const auto& q = OwnQueue();
  // Even a look without remove runs waiting sent messages, so window procedures can be called from
  // here.
  ProcessSent(*q);
  std::lock_guard<std::mutex> lock(q->mu);
  return Take(*q, msg, filter, min, max, remove);
}

// Reports true once a posted message or a quit request is waiting, without taking it, and false
// when time runs out. Sent messages are run during the wait but do not end it.
bool MsgWaitForMessage(std::uint32_t timeoutMs) {
  const auto& q = OwnQueue();
  const std::uint32_t start = SystemClock().TickMs();
  for (;;) {
    ProcessSent(*q);
    std::unique_lock<std::mutex> lock(q->mu);
    auto ready = [&] { return !q->sent.empty() || q->quit || !q->posted.empty(); };
    if (q->quit || !q->posted.empty()) return true;
    if (timeoutMs == kInfinite) {
      q->cv.wait(lock, ready);
    } else {
      std::uint32_t elapsed = SystemClock().TickMs() - start;
      if (elapsed >= timeoutMs) return false;
      q->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs - elapsed), ready);
    }
  }
}

LResult DispatchMessage(const Msg* msg) {
  // The live check drops a message that was taken from the queue before its window was destroyed.
  // Thread messages have no window and also yield 0.
  if (msg == nullptr || msg->window == nullptr || !IsLive(msg->window)) return 0;
  auto* w = static_cast<WindowImpl*>(msg->window);
  return w->proc(msg->window, msg->message, msg->wParam, msg->lParam);
}

}  // namespace pc
