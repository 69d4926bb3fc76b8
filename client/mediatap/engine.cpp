// The completion threads, the message pump and the timer.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "async_client_socket.h"
#include "http_stream.h"
#include "media_tap.h"
#include "media_tap_internal.h"
#include "platform/async_connect.h"
#include "platform/clock.h"
#include "platform/completion.h"
#include "platform/errors.h"
#include "platform/message.h"
#include "platform/sync.h"
#include "rtsp_session.h"
#include "session_slot.h"

using namespace MTAPNS;

namespace MTAPNS {

// Runs the sessions of a CMediaTap on several threads. Completion threads take finished sends and
// receives from the port, pass received bytes to the handler for the handle's kind and post the
// next receive. The message pump finishes asynchronous connects, and the timer makes a regular
// pass over the active slots. They share the slots_ table, where a generation number tells the
// current session from an earlier one in the same slot. Send records carry the same two numbers
// and are freed on completion, or at once if the send never started.
_PER_IO_DATA* NewSendRecord(const void* data, std::uint32_t length, std::uint32_t slot, std::uint32_t generation)
{
    auto* io = new (std::nothrow) _PER_IO_DATA{};
    if (!io)
        return nullptr;
    // A length of 0 still asks for one byte, because malloc(0) may return null, which would look
    // like lack of memory.
    io->buffer = static_cast<unsigned char*>(std::malloc(length ? length : 1));
    if (!io->buffer) {
        delete io;
        return nullptr;
    }
    if (length)
        std::memcpy(io->buffer, data, length);
    io->kind = kIoSend;
    io->bufferLength = length;
    io->slot = slot;
    io->generation = generation;
    return io;
}

void FreeIo(_PER_IO_DATA* io)
{
    if (!io)
        return;
    std::free(io->buffer);
    delete io;
}

// Drops one reference. fetch_sub returns the count before the subtraction, so 1 means this was the
// last one and the record goes. The caller must not touch io afterwards.
void ReleaseIo(_PER_IO_DATA* io)
{
    if (io && io->refs.fetch_sub(1) == 1)
        FreeIo(io);
}

// Takes over io whatever the outcome, so a caller that gets false must not free it again. True
// means started or queued, not delivered.
bool PostSendRecord(pc::SockHandle socket, _PER_IO_DATA* io)
{
    pc::WsaBuf b{io->bufferLength, reinterpret_cast<char*>(io->buffer)};
    if (pc::PostSend(socket, &b, 1, &io->overlapped) == 0 || pc::WsaGetLastError() == pc::kWsaIoPending)
        return true; // its completion frees it
    FreeIo(io);      // not started: no completion follows
    return false;
}

} // namespace MTAPNS

namespace {

// Reason 4 only while nothing more specific was recorded.
void MarkFailed(SessionSlot& s)
{
    std::uint32_t expected = LIVE_CLOSE_ENDED;
    s.closeReason.compare_exchange_strong(expected, LIVE_CLOSE_FAILED);
}

} // namespace

unsigned CMediaTap::CompletionThread(void* object)
{
    auto* self = static_cast<CMediaTap*>(object);
    pthread_setname_np(pthread_self(), "mtap-completion");
    pc::CompletionPort* port = self->completionPort_;
    for (;;) {
        std::uint32_t bytes = 0;
        std::uintptr_t key = 0;
        pc::Overlapped* ov = nullptr;
        bool ok = port->GetQueuedCompletion(&bytes, &key, &ov);
        if (key == 0 || ov == nullptr)
            return 0;
        // The cast holds only while overlapped is the first member of _PER_IO_DATA.
        auto* io = reinterpret_cast<_PER_IO_DATA*>(ov);
        auto* hd = reinterpret_cast<_PER_HANDLE_DATA*>(key);

        // A send is identified by the slot and generation in its own record, so hd is not read
        // here. A failed send records the reason but does not close the session itself.
        if (io->kind == kIoSend) {
            if ((!ok || bytes == 0) && self->SlotInRange(io->slot)) {
                SessionSlot& s = self->slots_[io->slot];
                if (s.generation == io->generation)
                    MarkFailed(s);
            }
            io->completed = 1;
            ReleaseIo(io);
            continue;
        }

        const std::uint32_t slot = hd->slot;
        const std::uint32_t generation = hd->generation;
        SessionSlot* s = self->SlotInRange(slot) ? &self->slots_[slot] : nullptr;
        if (!ok || bytes == 0) {
            // Failed or ended: the session closes, unless it is an earlier
            // session's late completion, which only frees its records.
            if (s && s->generation == generation)
                self->CloseSession(slot, 1, generation);
            self->FreeHandle(hd);
            continue;
        }

        // Stays true when the slot is out of range, inactive or holds another generation. A handle
        // made for generation 6 is stale once the slot is at 7, and its data must not reach the
        // new session.
        bool stale = true;
        int result = 0;
        if (s) {
            s->busy.Acquire();
            s->busyOwner = pc::CurrentThreadId();
            if (s->generation == generation && s->active) {
                stale = false;
                const bool accepted = !IsUdpHandle(hd) || UdpSourceAccepted(hd, io);
                if (accepted && (hd->kind == kHandleRtsp || hd->kind == kHandleRtp)) {
                    s->lastReceiveTime = std::uint32_t(pc::Time());
                    s->lastReceiveTick = pc::GetTickCount();
                }
                try {
                    // A datagram from a source that was not accepted is switched on 0 instead of
                    // its kind, yet its buffer is still posted again below.
                    switch (accepted ? hd->kind : 0) {
                        case kHandleRtsp:
                            result = self->ReceiveRTSP(s->rtspClient, slot, io->buffer, bytes);
                            break;
                        case kHandleRtp:
                            result = self->ReceiveRTP(slot, io->buffer, bytes);
                            break;
                        case kHandleRtcp:
                            result = self->ReceiveRTCP(slot, io->buffer, bytes);
                            break;
                        case kHandleInterleaved:
                            result = self->ReceiveRTPTCP(slot, io->buffer, bytes);
                            break;
                        case kHandleHttpStream:
                            result = self->ReceiveHTTP(slot, io->buffer, bytes);
                            break;
                        case kHandleGrCommand:
                            result = self->ReceiveGRCommand(slot, io->buffer, bytes);
                            break;
                        case kHandleGrStream:
                            result = self->ReceiveGRTCPSTREAM(slot, io->buffer, bytes);
                            break;
                        case kHandleKx7000:
                            result = self->ReceiveKX7000STREAM(slot, io->buffer, bytes);
                            break;
                        case kHandleDome:
                            result = self->ReceiveDOMESTREAM(slot, io->buffer, bytes);
                            break;
                        case kHandleUdpPushRtp:
                            result = self->ReceiveUdpPushRTP(slot, io->buffer, bytes);
                            break;
                        case kHandleUdpPushRtcp:
                            result = self->ReceiveUdpPushRTCP(slot, io->buffer, bytes, UdpSource(io));
                            break;
                        default:
                            result = 0; // no handler: the data is dropped
                            break;
                    }
                } catch (...) {
                    // An exception counts as handled data: result 0 keeps the session open and
                    // leads on to the next receive.
                    result = 0;
                }
            }
            s->busyOwner = 0;
            s->busy.Release();
        }
        if (stale) {
            // The exchange leaves kInvalidSocket behind, so another path that takes the socket the
            // same way cannot close it twice.
            pc::SockHandle sock = hd->socket.exchange(pc::kInvalidSocket);
            if (sock != pc::kInvalidSocket)
                pc::SocketClose(sock);
            self->FreeHandle(hd);
            continue;
        }
        // s cannot be null from here on, since a null slot leaves stale true and has already been
        // dealt with.
        if (result < 0) {
            MarkFailed(*s);
            self->CloseSession(slot, 1, generation);
            self->FreeHandle(hd);
            continue;
        }
        // The same record and buffer serve the next receive, and an overlapped structure has to be
        // reset before it is used again.
        std::memset(&io->overlapped, 0, sizeof io->overlapped);
        pc::WsaBuf b{io->bufferLength, reinterpret_cast<char*>(io->buffer)};
        const int posted = IsUdpHandle(hd) ? pc::PostRecvFrom(hd->socket, &b, 1, UdpSource(io), &io->overlapped)
                                           : pc::PostRecv(hd->socket, &b, 1, &io->overlapped);
        // After a successful post another completion thread may already be working on hd and io,
        // so the loop touches neither again.
        if (posted != 0) {
            MarkFailed(*s);
            self->CloseSession(slot, 1, generation);
            self->FreeHandle(hd);
        }
    }
}

unsigned CMediaTap::_MessagePump(void* object)
{
    auto* self = static_cast<CMediaTap*>(object);
    pthread_setname_np(pthread_self(), "mtap-pump");
    pc::EnsureMessageQueue();
    // The queue and the thread id must exist before pumpReady is set, since a thread waiting for
    // it may post here at once.
    self->pumpThreadId_ = pc::CurrentThreadId();
    self->threads_->pumpReady.Set();
    while (self->running_) {
        if (!pc::MsgWaitForMessage(100))
            continue;
        pc::Msg m;
        while (self->running_ && pc::PeekMessage(&m, nullptr, 0, 0, true)) {
            if (m.message == pc::kAsyncSocketMessage && pc::SelectEvent(m.lParam) == pc::kFdConnect)
                self->OnAsyncConnect(m.wParam, m.lParam);
            else
                pc::DispatchMessage(&m);
        }
    }
    return 0;
}

// An asynchronous connect has finished: run the connector on this thread.
void CMediaTap::OnAsyncConnect(std::uintptr_t wParam, std::intptr_t lParam)
{
    // The low 16 bits of wParam give the slot, but all 32 bits must match the cookie. With wParam
    // 0x00030005 slot 5 is looked up, and a socket there with cookie 0x00040005 belongs to another
    // connect.
    const std::uint32_t slot = std::uint32_t(wParam) & 0xFFFFu;
    if (!SlotInRange(slot))
        return;
    SessionSlot& s = slots_[slot];
    const int error = pc::SelectError(lParam);
    pc::CsLock lock(s.lock);
    CAsyncClientSocket* a = s.asyncSocket;
    // A report of a connect that has since been closed or replaced is dropped.
    if (!a || std::uint32_t(a->cookie) != std::uint32_t(wParam))
        return;
    if (error != 0) {
        s.closeReason = LIVE_CLOSE_BY_HOST;
        s.disconnectRequested = 1;
        a->Close();
        delete a;
        s.asyncSocket = nullptr;
        s.asyncPending = 0;
        PostMsg(slot, WM_LIVE_CONNECT_RESULT, slot, error);
        return;
    }
    try {
        // The peer address is read before Detach takes the socket out of a. The strings passed to
        // _Connect still belong to a, so it is deleted only after the call.
        sockaddr_in peer = a->GetPeerAddress();
        pc::SockHandle sock = a->Detach();
        int r = _Connect(sock, slot, &peer, a->host.c_str(), a->receiver, s.notifyWindow.load(), a->user.c_str(),
                         a->password.c_str(), a->method, nullptr, a->direction);
        s.asyncSocket = nullptr;
        s.asyncPending = 0;
        delete a;
        if (r != 0)
            PostMsg(slot, WM_LIVE_CONNECT_RESULT, slot, r);
    } catch (...) {
        // If _Connect threw, the slot still points to a, which is deleted here. If the exception
        // came after the delete above, the slot is already null and the test prevents a second
        // delete.
        if (s.asyncSocket == a) {
            s.asyncSocket = nullptr;
            delete a;
        }
        s.asyncPending = 0;
        PostMsg(slot, WM_LIVE_CONNECT_RESULT, slot, 5);
    }
}

unsigned CMediaTap::_TimerThread(void* object)
{
    auto* self = static_cast<CMediaTap*>(object);
    pthread_setname_np(pthread_self(), "mtap-timer");
    std::int64_t previous = pc::Time();
    self->threads_->previousTick = pc::GetTickCount();
    int scratch = 0;
    while (self->running_) {
        self->CheckSession(&previous, &scratch);
        pc::ClockSleep(1000);
    }
    return 0;
}

// Makes one pass over the active slots under objectLock_. While flushing_ is set it returns at
// once and leaves previousTick alone, so the next full pass measures from the last completed one.
void CMediaTap::CheckSession(std::int64_t* previousTime, int* scratch)
{
    if (flushing_)
        return;
    {
        pc::CsLock lock(*objectLock_);
        for (std::uint32_t i = 0; i < slotCount_; ++i) {
            SessionSlot& s = slots_[i];
            if (!s.active)
                continue;
            // exchange(0) reads and clears the counter in one step, so frames counted meanwhile
            // fall into the next pass. A count above 65535 keeps only its low 16 bits.
            framesPerSecond_[i] = std::uint16_t(s.framesThisSecond.exchange(0));
            bytesPerSecond_[i] = s.bytesThisSecond.exchange(0);
            if (s.rtspClient) {
                CheckRtspSession(s, threads_->previousTick.load());
                continue;
            }
            if (s.grClient) {
                GrKeepAlive(i);
                continue;
            }
            if (s.udpPush) {
                CheckUdpPush(s, threads_->previousTick.load());
                continue;
            }
            if (s.method == LIVE_METHOD_HTTP_EVENT && s.httpReceiver) {
                // k is the value before the increment. Counting from 0, passes 1 to 31 see 0 to 30
                // and send nothing; pass 32 sees 31, sends the keep-alive and starts over.
                std::uint32_t k = s.keepAliveSeconds++;
                if (k > 30) {
                    char path[96];
                    std::snprintf(path, sizeof path, "/stream/event_stream.php?keepalive=%d", int(pc::Time()));
                    s.httpReceiver->SendRequest(path, 1, nullptr, 0);
                    s.keepAliveSeconds = 0;
                }
            }
        }
    }
    if (scratch)
        *scratch = 0;
    if (previousTime)
        *previousTime = pc::Time();
    // Stored after the loop, because the checks above need the tick of the previous pass.
    threads_->previousTick = pc::GetTickCount();
}
