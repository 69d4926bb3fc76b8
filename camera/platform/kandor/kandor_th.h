// Named threads that run a loop routine again and again until stopped.
#pragma once

// The loop routine does one turn of work and returns (its result is not used);
// it must not block for long, so that a stop is seen.
using TH_LoopFn = int (*)(void* arg);

struct TH_Handle;

// A stopped thread named name (at most 15 characters are shown by the
// system). Null for a null routine or out of memory.
TH_Handle* TH_Create(const char* name, TH_LoopFn loop, void* arg);
// Starts the thread: 1, or 0 when it runs already or cannot be started.
int TH_Run(TH_Handle* th);
// Asks the thread to stop after the current turn and waits for it (from the
// thread itself it only asks). 1, or 0 for a null handle.
int TH_Stop(TH_Handle* th);
// TH_Stop and free. wait is accepted for the platform's signature: the thread
// is always waited for. From the thread itself the handle is freed when its
// current turn ends. 1, or 0 for a null handle.
int TH_Delete(TH_Handle* th, int wait);
// 1 while the thread runs its loop.
int TH_IsRunning(TH_Handle* th);
