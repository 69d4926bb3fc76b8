// Window messages: notification targets, thread message queues, PostMessage,
// PostThreadMessage and SendMessage, with the original message numbers.
//
// A WindowHandle points at a MsgWindow, an object that takes posted and sent
// messages. The layer's own kind, made by CreateMessageWindow(), belongs to
// the thread that made it (its owner) and hands its messages to a window
// procedure through that thread's message queue, like a window of the
// original platform. Because the handle dispatches through the object's own
// virtual functions, a handle made by one library works when another library
// (with its own copy of this layer) posts to it.
//
// Rules:
// - A window must stay alive until nothing posts or sends to it any more (as
//   a receiver object must): destroy it after the sessions that notify it.
// - PostMessage and PostThreadMessage never wait. SendMessage runs the
//   procedure on the owner thread and waits for its result; on the owner
//   thread it calls the procedure directly. A thread waiting in SendMessage
//   still handles messages sent to its own windows, so two threads that send
//   to each other do not deadlock; never send while holding a lock the owner
//   thread may need.
// - Messages sent to a thread are handled inside its GetMessage, PeekMessage
//   and MsgWaitForMessage calls, before posted messages.
// - Thread message queues are made on first use (any call below on that
//   thread) and end with their thread. Thread ids are the kernel's; a queue is
//   found only by the library copy it was made in (post across libraries to a
//   window instead).
#pragma once

#include <cstdint>

#include "platform/base.h"

namespace pc {

// Message numbers kept from the original platform.
enum : std::uint32_t {
    kWmNull = 0x0000,
    kWmDestroy = 0x0002,
    kWmClose = 0x0010,
    kWmQuit = 0x0012,
    kWmTimer = 0x0113,
    kWmUser = 0x0400, // 1024: the first private message
};

class MsgWindow {
public:
    // Queues the message for the window; false when it cannot take messages.
    virtual bool Post(std::uint32_t message, WParam wParam, LParam lParam) = 0;
    // Handles the message on the window's owner thread and returns the result;
    // false (and *result 0) when the window is gone or timeoutMs passed.
    virtual bool Send(std::uint32_t message, WParam wParam, LParam lParam, std::uint32_t timeoutMs,
                      LResult* result) = 0;

protected:
    ~MsgWindow() = default;
};

using WindowHandle = MsgWindow*; // HWND; null is "no window"

// MSG.
struct Msg {
    WindowHandle window; // null for a thread message
    std::uint32_t message;
    WParam wParam;
    LParam lParam;
    std::uint32_t time; // tick count (clock.h) when it was posted
};

using WindowProc = LResult (*)(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);

// CreateWindowEx of a hidden message window on the calling thread.
WindowHandle CreateMessageWindow(WindowProc proc, void* userData = nullptr);
// DestroyWindow: on the owner thread. Queued messages for the window are
// dropped and callers waiting in SendMessage get 0.
bool DestroyMessageWindow(WindowHandle window);
// IsWindow, for the layer's own windows.
bool IsMessageWindow(WindowHandle window);
// SetWindowLongPtr / GetWindowLongPtr(GWLP_USERDATA) of the layer's windows.
void SetWindowUserData(WindowHandle window, void* data);
void* GetWindowUserData(WindowHandle window);
// The owner thread of one of the layer's windows (GetWindowThreadProcessId).
ThreadId GetWindowThreadId(WindowHandle window);
// DefWindowProc: 0 for everything.
LResult DefWindowProcedure(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);

// The calling thread's id (GetCurrentThreadId).
ThreadId CurrentThreadId();

// PostMessage / PostThreadMessage / SendMessage / SendMessageTimeout.
bool PostMessage(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);
bool PostThreadMessage(ThreadId thread, std::uint32_t message, WParam wParam, LParam lParam);
LResult SendMessage(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);
bool SendMessageTimeout(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam,
                        std::uint32_t timeoutMs, LResult* result);
// PostQuitMessage: the thread's next GetMessage returns 0 with kWmQuit.
void PostQuitMessage(int exitCode);

// Makes sure the calling thread has its queue (so that PostThreadMessage to it
// succeeds before it first waits).
void EnsureMessageQueue();

// GetMessage: waits for a message; returns 0 for kWmQuit, else 1. A filter
// window takes only that window's messages; min/max (both 0: all) limit the
// numbers. kWmQuit comes once no other wanted message waits.
int GetMessage(Msg* msg, WindowHandle filter = nullptr, std::uint32_t min = 0, std::uint32_t max = 0);
// PeekMessage: true when a message was there; remove takes it (PM_REMOVE).
bool PeekMessage(Msg* msg, WindowHandle filter = nullptr, std::uint32_t min = 0, std::uint32_t max = 0,
                 bool remove = true);
// MsgWaitForMultipleObjects with no objects: waits up to timeoutMs for a
// posted message (handling sent ones meanwhile); true when one is waiting.
bool MsgWaitForMessage(std::uint32_t timeoutMs);
// DispatchMessage: runs the window procedure of the message's window (the
// layer's windows; others are dropped) and returns its result. Thread
// messages are not dispatched (0).
LResult DispatchMessage(const Msg* msg);
// TranslateMessage has nothing to translate here (no keyboard input).
inline bool TranslateMessage(const Msg*)
{
    return false;
}

} // namespace pc
