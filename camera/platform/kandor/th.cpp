// TH_ threads: one std::thread per handle; the stop flag is checked between turns.
#include "kandor_th.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <pthread.h>
#include <thread>

// self holds the thread's id only while th_main runs; TH_Stop and TH_Delete use it to notice a
// call from the loop itself.
struct TH_Handle {
  char name[16] = {};
  TH_LoopFn loop = nullptr;
  void* arg = nullptr;
  std::mutex mu;  // guards thread
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};
  std::atomic<bool> free_on_exit{false};
  std::atomic<std::thread::id> self{};
};

namespace {

void th_main(TH_Handle* th) {
  th->self.store(std::this_thread::get_id());
  pthread_setname_np(pthread_self(), th->name);
  while (!th->stop.load(std::memory_order_acquire)) th->loop(th->arg);
  th->running.store(false);
  th->self.store(std::thread::id{});
  if (th->free_on_exit.load()) {
    // Deleted from its own loop: nobody joins it. The lock waits for TH_Run
    // to have stored the thread object.
    {
      // The inner scope releases mu before delete destroys it. Detaching comes first because
      // destroying a joinable std::thread ends the process.
      std::lock_guard lk(th->mu);
      th->thread.detach();
    }
    delete th;
  }
}

bool on_self(TH_Handle* th) { return th->self.load() == std::this_thread::get_id(); }

}  // namespace

TH_Handle* TH_Create(const char* name, TH_LoopFn loop, void* arg) {
  if (!loop) return nullptr;
  auto* th = new (std::nothrow) TH_Handle;
  if (!th) return nullptr;
  // Cut to 15 characters and a terminator, the longest name Linux accepts for a thread.
  std::snprintf(th->name, sizeof th->name, "%s", name ? name : "thread");
  th->loop = loop;
  th->arg = arg;
  return th;
}

int TH_Run(TH_Handle* th) {
  if (!th) return 0;
  std::lock_guard lk(th->mu);
  // A loop that stopped itself stays joinable, so a new run needs TH_Stop from another thread
  // first.
  if (th->thread.joinable()) return 0;
  th->stop.store(false);
  // Set before the thread starts; set afterwards, it could overwrite the false of a loop that has
  // already ended.
  th->running.store(true);
  try {
    th->thread = std::thread(th_main, th);
  } catch (...) {
    th->running.store(false);
    return 0;
  }
  return 1;
}

int TH_Stop(TH_Handle* th) {
  if (!th) return 0;
  th->stop.store(true, std::memory_order_release);
  // A thread cannot join itself, so the loop only raises the flag and ends after its current turn.
  if (on_self(th)) return 1;
  std::lock_guard lk(th->mu);
  if (th->thread.joinable()) th->thread.join();
  return 1;
}

int TH_Delete(TH_Handle* th, int /*wait*/) {
  if (!th) return 0;
  if (on_self(th)) {
    th->free_on_exit.store(true);
    th->stop.store(true, std::memory_order_release);
    return 1;
  }
  TH_Stop(th);
  delete th;
  return 1;
}

int TH_IsRunning(TH_Handle* th) { return th && th->running.load() ? 1 : 0; }
