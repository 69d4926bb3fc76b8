// CMediaTap: the object, its slot table, connects, disconnects and closes.
#include "media_tap.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "async_client_socket.h"
#include "binary_session.h"
#include "byte_buffer.h"
#include "gr_session.h"
#include "http_stream.h"
#include "media_tap_internal.h"
#include "platform/clock.h"
#include "platform/completion.h"
#include "platform/debug.h"
#include "platform/errors.h"
#include "platform/message.h"
#include "platform/port_counter.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "session_slot.h"
#include "stream_url.h"

using namespace MTAPNS;

namespace {

// The highest slot number is 4095 (0x0FFF), so it fits the low 16 bits of the connect cookie that
// Connect builds, with the session's generation above it.
constexpr std::uint32_t kMaxSlots = 4096;       // slot numbers travel in 16 bits
// A text of 259 characters passes the check in Connect; one of 260 fails the connect.
constexpr std::size_t kMaxUrlText = 259;        // the url after its scheme
constexpr std::uint32_t kDisconnectPolls = 500; // 10 ms each: at most 5 s
// This limit applies to each join, not to the whole shutdown: a Destroy with 4 workers makes 6
// joins and may take up to 12 s.
constexpr std::uint32_t kThreadJoinMs = 2000;

// Every field of a slot before itemData returns to its idle value.
void ClearSessionFields(SessionSlot& s)
{
    // Pointers are only overwritten here, nothing is freed, so CloseSession does its releases
    // before it calls this. Both callers hold the slot's busy flag, objectLock_ and the slot's
    // lock. The generation and itemData are left alone and so outlive the session.
    s.active = 0;
    s.connected = 0;
    s.connectSocket = pc::kInvalidSocket;
    s.handleCount = 0;
    s.rtspClient = nullptr;
    s.grClient = nullptr;
    s.httpReceiver = nullptr;
    for (auto& h : s.handles)
        h = nullptr;
    s.videoAssembler = nullptr;
    s.framesThisSecond = 0;
    s.expectedVideoSeq = 0;
    s.bytesThisSecond = 0;
    s.videoSsrc = 0;
    s.noCheckKeepAlive = 0;
    s.audioAssembler = nullptr;
    s.grIdleSeconds = 0;
    s.keepAliveSeconds = 0;
    s.lastReceiveTime = 0;
    s.lastReceiveTick = 0;
    s.notifyThreadId = 0;
    s.notifyWindow = nullptr;
    s.closeReason = 0;
    s.audioSendEnabled = 0;
    s.audioSendBits = 0;
    s.audioSendTimestamp = 0;
    s.audioSsrc = 0;
    s.audioSeq = 0;
    s.audioSendAddress = sockaddr_in{};
    s.rtcpPeerAddress = sockaddr_in{};
    s.selectedTrack = 0;
    s.lastNalType = 0;
    s.spsScratch = nullptr;
    s.frame = FrameDescriptor{};
    s.waitKeyFrame = 0;
    s.asyncPending = 0;
    s.asyncSocket = nullptr;
    s.pendingSendCount = 0;
    s.disconnectRequested = 0;
    s.optionWord = 0;
    s.pushSessionMethod = 0;
    s.interleavedBuffer = nullptr;
    s.receiver = nullptr;
    s.jpegHeaderBuilder = nullptr;
    s.audioInfo = _AVMEDIA_INFO{};
    s.auTable = nullptr;
    s.auTableCapacity = 0;
    s.method = 0;
}

// Selects the methods whose url Connect splits into host, path, query and port. For other methods
// the url is used as passed, apart from a leading scheme.
bool IsUrlMethod(std::uint32_t method)
{
    return method == LIVE_METHOD_RTSP_UDP || method == LIVE_METHOD_RTSP_TCP || method == LIVE_METHOD_RTSP_HTTP ||
           method == LIVE_METHOD_HTTP_EVENT || method == LIVE_METHOD_HTTP;
}

} // namespace

// slots_ starts null, which makes SlotInRange refuse every slot until Initialize has built the
// table. The counts 16 and 4 are only starting values that Initialize replaces. The locks and
// threads_ are made here because they must outlast an Initialize and Destroy cycle.
CMediaTap::CMediaTap()
    : slotCount_(16),
      workerCount_(4),
      completionPort_(nullptr),
      running_(0),
      recvBufferSize_(4096),
      slots_(nullptr),
      objectLock_(new pc::CriticalSection),
      framesPerSecond_(nullptr),
      bytesPerSecond_(nullptr),
      recorder_(nullptr),
      pumpThreadId_(0),
      networkPlaybackMode_(0),
      networkPlaybackExport_(0),
      bufferedPlayback_(0),
      lastPlaybackCommand_(0),
      receiverLock_(new pc::CriticalSection),
      flushing_(0),
      threads_(new MediaTapThreads),
      portCounter_(new pc::PortCounter(LoadPortCounterNames()))
{}

CMediaTap::~CMediaTap()
{
    // Must come before the deletes below: closing the sessions still uses both locks, and the
    // joins use threads_. It returns at once if the host has already called Destroy.
    Destroy();
    if (threads_ && threads_->leaked)
        return; // a thread still runs on this object: its parts stay
    delete threads_;
    delete portCounter_;
    delete objectLock_;
    delete receiverLock_;
}

// Returns 1 when the object is running. A second call while running changes nothing, even with
// other counts. Slot counts from 1 to 4096 are accepted. After a Destroy that left a thread behind
// it returns 0, because that thread may still use the old table.
int CMediaTap::Initialize(std::uint32_t slotCount, std::uint32_t workerCount)
{
    if (running_)
        return 1;
    if (slotCount == 0 || slotCount > kMaxSlots || threads_->leaked)
        return 0;
    // Zero asks for a default of two threads per processor: 8 processors give 16 workers.
    if (workerCount == 0)
        workerCount = 2 * pc::ProcessorCount();
    // The port is created and checked before any member changes, so a failure here leaves the
    // object as it was and Initialize can be tried again.
    auto* port = new pc::CompletionPort(workerCount);
    if (!port->IsValid()) {
        delete port;
        return 0;
    }
    slotCount_ = slotCount;
    workerCount_ = workerCount;
    slots_ = new SessionSlot[slotCount];
    // The trailing parentheses zero the counters; without them GetVideoInfo could return garbage
    // for a slot that has not been used.
    framesPerSecond_ = new std::uint16_t[slotCount]();
    bytesPerSecond_ = new std::uint32_t[slotCount]();
    completionPort_ = port;

    threads_->workers.clear();
    threads_->workers.resize(workerCount);
    for (auto& t : threads_->workers)
        t.Start([this] { CompletionThread(this); });
    // Set before the pump and the timer start, so neither of them begins with the flag still at 0.
    running_ = 1;
    // The event is reset before the pump starts, since a signal left from an earlier run would end
    // the wait too soon. The wait gives the pump up to 2 s to get ready, because asynchronous
    // connects are handed pumpThreadId_.
    threads_->pumpReady.Reset();
    threads_->pump.Start([this] { _MessagePump(this); });
    threads_->pumpReady.Wait(kThreadJoinMs);
    threads_->timer.Start([this] { _TimerThread(this); });
    return 1;
}

// Stops in a fixed order: pump, timer, workers, completion port, sessions, arrays. Each step
// relies on the users of the next one being gone. A second call, or a call before Initialize, does
// nothing.
void CMediaTap::Destroy()
{
    if (!running_)
        return;
    running_ = 0;
    pc::PostThreadMessage(pumpThreadId_, pc::kWmQuit, 0, 0);
    bool joined = threads_->pump.Join(kThreadJoinMs);
    // Join stands left of the && so that it runs even when an earlier join has failed; the other
    // way round, one late thread would leave the rest unjoined.
    joined = threads_->timer.Join(kThreadJoinMs) && joined;
    // Posts one empty completion per worker, so that each thread blocked on the port can be woken:
    // 4 workers get 4 posts.
    for (std::size_t i = 0; i < threads_->workers.size(); ++i)
        completionPort_->PostCompletion(0, 0, nullptr);
    for (auto& t : threads_->workers)
        joined = t.Join(kThreadJoinMs) && joined;
    if (!joined) {
        // A thread is still inside a connector or a receiver call: what it
        // may touch stays (it is never killed).
        pc::DebugPrintf("MediaTap: a library thread did not end; its state is left in place");
        threads_->leaked = true;
        return;
    }
    threads_->workers.clear();
    delete completionPort_; // pending operations go without completions
    completionPort_ = nullptr;
    // With the threads gone no completion can free a record later, hence keepRecords 0. Generation
    // 0 closes whatever session the slot holds. The arrays must still exist, because CloseSession
    // reads the slot and zeroes its counters.
    for (std::uint32_t i = 0; i < slotCount_; ++i)
        CloseSession(i, 0, 0);
    delete[] slots_;
    slots_ = nullptr;
    delete[] framesPerSecond_;
    framesPerSecond_ = nullptr;
    delete[] bytesPerSecond_;
    bytesPerSecond_ = nullptr;
    pumpThreadId_ = 0;
}

// Closes any earlier session in the slot, resets the slot, normalises the url, then connects in
// one of two ways. With async set, 1 means only that the attempt has begun; otherwise 1 means that
// the connector for the method has succeeded. 0 is a failure in both cases.
int CMediaTap::Connect(const char* url, std::uint16_t port, std::uint32_t slot, _IStreamReceiver* receiver,
                       LiveWindow window, const char* user, const char* password, LIVE_CONNECTION_METHOD method,
                       int async, std::uint32_t threadId, char* key, int direction)
{
    if (!url || !running_ || !SlotInRange(slot))
        return 0;
    SessionSlot& s = slots_[slot];
    // Disconnect waits for a limited time, and not at all from inside the slot's own receiver
    // call, so active has to be tested again before the slot is reused.
    Disconnect(slot);
    if (s.active)
        return 0; // the earlier session did not close in time
    ResetSlot(slot);
    // Copied after ResetSlot, which would wipe it. The full size of the field is read whatever the
    // key's length, so the caller's buffer must be at least that large.
    if (key)
        std::memcpy(s.frame.key, key, sizeof s.frame.key);

    std::string text = url;
    if (IsUrlMethod(method)) {
        StreamUrl parts;
        // On success the text is rebuilt without its scheme and the parsed port replaces the
        // argument. Host "cam", path "/live" and query "ch=1" give "cam/live?ch=1". If parsing
        // fails, the url and the port stay as passed.
        if (ParseStreamUrl(url, &parts, port)) {
            text = parts.host + parts.path;
            if (!parts.query.empty())
                text += "?" + parts.query;
            port = parts.port;
        }
    }
    if (text.compare(0, 7, "http://") == 0 || text.compare(0, 7, "rtsp://") == 0)
        text.erase(0, 7);
    if (text.size() > kMaxUrlText)
        return 0;
    // Takes everything before the first slash: "cam/live" gives "cam". With no slash, find returns
    // npos and the whole text is the host.
    const std::string host = text.substr(0, text.find('/'));
    s.notifyThreadId = threadId;

    if (async) {
        // The lock covers the whole setup, so a Disconnect on another thread finds either no
        // asynchronous socket or one that is fully filled in.
        pc::CsLock lock(s.lock);
        s.disconnectRequested = 0;
        auto* a = new CAsyncClientSocket;
        a->host = text;
        a->user = user ? user : "";
        a->password = password ? password : "";
        a->port = port;
        a->receiver = receiver;
        a->method = method;
        s.asyncSocket = a;
        s.notifyWindow = window;
        s.asyncPending = 1;
        // Slot in the low 16 bits, 15 bits of generation above: slot 5 in generation 3 gives
        // 0x00030005. With 15 bits the sign bit stays clear. The generation lets a late result be
        // told from one of the slot's present session.
        const std::int32_t cookie = std::int32_t(slot | ((s.generation.load() & 0x7FFFu) << 16));
        if (!a->Create() || !a->Connect(host.c_str(), port, nullptr, pumpThreadId_, cookie, direction)) {
            s.asyncSocket = nullptr;
            s.asyncPending = 0;
            // The error is saved across the delete, since destroying the socket object may change
            // the thread's last error, which the host may want to read.
            int error = pc::WsaGetLastError();
            delete a;
            pc::WsaSetLastError(error);
            return 0;
        }
        return 1;
    }

    pc::SockHandle sock = pc::SocketOpen(SOCK_STREAM);
    if (sock == pc::kInvalidSocket)
        return 0;
    // Publishing the socket lets a Disconnect on another thread close it while this thread is
    // blocked in resolve or connect.
    s.connectSocket = sock;
    sockaddr_in peer{};
    if (!pc::ResolveIPv4(host.c_str(), port, &peer)) {
        // Whoever swaps the valid value out of connectSocket closes the socket. If Disconnect was
        // first, the exchange yields the invalid value and the socket is not closed twice.
        if (s.connectSocket.exchange(pc::kInvalidSocket) != pc::kInvalidSocket)
            pc::SocketClose(sock);
        pc::WsaSetLastError(pc::kWsaEinval);
        return 0;
    }
    // Linger on with zero time makes a later close drop unsent data and reset the connection
    // instead of lingering.
    pc::SocketSetLinger(sock, true, 0);
    if (pc::SocketConnect(sock, peer, pc::kDefaultConnectTimeoutMs) != 0) {
        int error = pc::WsaGetLastError();
        if (s.connectSocket.exchange(pc::kInvalidSocket) != pc::kInvalidSocket)
            pc::SocketClose(sock);
        pc::WsaSetLastError(error);
        return 0;
    }
    // The connector owns the socket now (unless a Disconnect took it).
    if (s.connectSocket.exchange(pc::kInvalidSocket) == pc::kInvalidSocket)
        return 0;
    pc::CsLock lock(s.lock);
    // _Connect reports 0 for success, the reverse of this method's result. The slot's lock is held
    // for the whole call, so a Disconnect on another thread waits for the connector to finish.
    int r = _Connect(sock, slot, &peer, text.c_str(), receiver, window, user, password, method, nullptr, direction);
    return r == 0 ? 1 : 0;
}

int CMediaTap::ConnectEx(_LiveConnectionT* connection, int direction)
{
    if (!connection)
        return 0;
    int r = Connect(connection->url, connection->port, connection->slot, connection->receiver, connection->window,
                    connection->user, connection->password, connection->method, connection->async, connection->threadId,
                    connection->key, direction);
    // Stored only after Connect, because the ResetSlot inside it sets optionWord to 0.
    if (r && SlotInRange(connection->slot))
        slots_[connection->slot].optionWord = connection->optionWord;
    return r;
}

// Doesn't close an active session itself. It closes the main socket, so that the pending receive
// fails and the close runs elsewhere, then waits for active to drop. A connect still in progress,
// of either kind, is cancelled directly.
void CMediaTap::Disconnect(std::uint32_t slot)
{
    if (!SlotInRange(slot))
        return;
    SessionSlot& s = slots_[slot];
    // Set before any socket closes, because CloseSession sends this value to the host as the
    // reason.
    s.closeReason = LIVE_CLOSE_BY_HOST;
    {
        pc::CsLock lock(s.lock);
        s.disconnectRequested = 1;
        if (s.asyncSocket) {
            s.asyncSocket->Close();
            delete s.asyncSocket;
            s.asyncSocket = nullptr;
            s.asyncPending = 0;
        }
    }
    if (s.active) {
        UdpPushDisconnect(slot); // a push session's BYE and its RTP socket
        {
            pc::CsLock lock(s.lock);
            if (s.handleCount > 0 && s.handles[0]) {
                // Taking the socket out by exchange means that CloseSession later finds the
                // invalid value and doesn't close the same socket again.
                pc::SockHandle main = s.handles[0]->socket.exchange(pc::kInvalidSocket);
                if (main != pc::kInvalidSocket)
                    pc::SocketClose(main);
            }
        }
        // From inside this slot's receiver call the close follows once the
        // call returns; waiting here would wait for ourselves.
        if (s.busyOwner != pc::CurrentThreadId()) {
            // No lock is held while polling, as CloseSession needs the slot's lock to finish. The
            // loop ends early: a session that closes after 35 ms is seen after the fourth sleep.
            for (std::uint32_t i = 0; i < kDisconnectPolls && s.active; ++i)
                pc::Sleep(10);
        }
    }
    // Cancels a synchronous Connect blocked on another thread. That call then finds its socket
    // gone from the slot and returns 0.
    pc::SockHandle pending = s.connectSocket.exchange(pc::kInvalidSocket);
    if (pending != pc::kInvalidSocket)
        pc::SocketClose(pending);
}

int CMediaTap::IsConnected(std::uint32_t slot) const
{
    return SlotInRange(slot) ? int(slots_[slot].connected.load()) : 0;
}

void CMediaTap::Close(std::uint32_t slot, int keepRecords)
{
    CloseSession(slot, keepRecords, 0);
}

// Works in two stages: the receiver is stopped under the busy flag, then the slot is torn down
// under both locks. With keepRecords set, the per-handle records are detached from the slot but
// not freed.
void CMediaTap::CloseSession(std::uint32_t slot, int keepRecords, std::uint32_t generation)
{
    if (!SlotInRange(slot))
        return;
    SessionSlot& s = slots_[slot];
    s.busy.Acquire();
    // Lets Disconnect recognise a call that comes from the thread already working on this slot,
    // where waiting could never end.
    s.busyOwner = pc::CurrentThreadId();
    // A close meant for an older session must not hit its successor: asked for generation 7 while
    // the slot is at 8, it does nothing except take and release the locks.
    const bool mine = generation == 0 || s.generation == generation;
    const bool wasActive = mine && s.active != 0;
    // The receiver's stop runs with only the busy flag held: a host that
    // holds its own lock around Disconnect and takes it in StopPlayback
    // cannot deadlock with a close on a library thread.
    if (wasActive) {
        flushing_ = 0;
        // The exchange gives the receiver to one caller, so StopPlayback isn't repeated for the
        // same session. An exception from the host's code is logged and the close goes on.
        if (_IStreamReceiver* r = s.receiver.exchange(nullptr)) {
            try {
                pc::CsLock rl(*receiverLock_);
                r->StopPlayback();
            } catch (...) {
                pc::DebugPrintf("MediaTap: the receiver's stop failed on slot %u", slot);
            }
        }
        pc::Sleep(3);
    }
    // The order is busy flag, objectLock_, slot lock, as in ResetSlot. Code that takes them in
    // another order can deadlock with a close.
    objectLock_->Enter();
    s.lock.Enter();
    try {
        if (mine) {
            GrCloseClient(s); // its sends stop before its sockets close
            for (int i = 0; i < kMaxHandles; ++i) {
                _PER_HANDLE_DATA* h = s.handles[i];
                if (!h)
                    continue;
                pc::SockHandle sock = h->socket.exchange(pc::kInvalidSocket);
                if (sock != pc::kInvalidSocket)
                    pc::SocketClose(sock);
                if (keepRecords == 0)
                    FreeHandle(h); // else the engine frees it with its failed receive
                s.handles[i] = nullptr;
            }
            delete s.httpReceiver;
            s.httpReceiver = nullptr;
            // Read before FreeRtspSession runs, because the choice of closing message below
            // depends on it.
            const bool hadRtsp = s.rtspClient != nullptr;
            FreeRtspSession(s);
            VendorCloseSession(s);
            // Every active session that closes is reported, whatever its kind.
            if (wasActive && hadRtsp && networkPlaybackMode_ && networkPlaybackExport_) {
                // Done by hand here, because PostMsg clears connected only for WM_LIVE_CLOSED.
                s.connected = 0;
                PostMsg(slot, WM_LIVE_PLAYBACK_CLOSED, slot, 0);
                pc::Sleep(5);
                s.notifyWindow = nullptr;
            } else if (wasActive) {
                // Has to be posted before ClearSessionFields, which wipes the reason, the window
                // and the thread id. The reason is LIVE_CLOSE_BY_HOST after a Disconnect, or the
                // LIVE_CLOSE_ENDED from ResetSlot if nothing has changed it.
                PostMsg(slot, WM_LIVE_CLOSED, slot, std::intptr_t(s.closeReason.load()));
                pc::Sleep(5);
                s.notifyWindow = nullptr;
            }
            if (s.interleavedBuffer) {
                s.interleavedBuffer->Reset(0);
                delete s.interleavedBuffer;
                s.interleavedBuffer = nullptr;
            }
            if (s.asyncSocket) {
                s.asyncSocket->Close();
                delete s.asyncSocket;
                s.asyncSocket = nullptr;
            }
            // This sets active to 0 and so ends the wait in Disconnect while the locks are still
            // held. A Connect that follows at once is held up in ResetSlot until the busy flag is
            // released.
            ClearSessionFields(s);
            framesPerSecond_[slot] = 0;
            bytesPerSecond_[slot] = 0;
        }
    } catch (...) {
        pc::DebugPrintf("MediaTap: a fault while closing slot %u", slot);
    }
    // The locks are entered and left by hand, so these lines must be reached on every path; the
    // catch above makes sure that an exception gets here too.
    s.lock.Leave();
    objectLock_->Leave();
    // Cleared before the flag is released; afterwards it could erase the thread id of the next
    // owner.
    s.busyOwner = 0;
    s.busy.Release();
}

// A fresh session in the slot: idle fields, reason 2, a new generation.
void CMediaTap::ResetSlot(std::uint32_t slot)
{
    SessionSlot& s = slots_[slot];
    s.busy.Acquire();
    objectLock_->Enter();
    s.lock.Enter();
    ClearSessionFields(s);
    // The default reason, for a session that ends without a Disconnect. It must follow
    // ClearSessionFields, which sets 0.
    s.closeReason = LIVE_CLOSE_ENDED;
    // From 0x7FFF the next value is 0x8000, whose low 15 bits are 0, so it is raised to 0x8001. A
    // wrap from 0xFFFFFFFF gives 1. CloseSession reads 0 as "whatever session is there", so no
    // session may carry it.
    std::uint32_t g = s.generation.load() + 1;
    if ((g & 0x7FFFu) == 0)
        ++g; // never 0, also in the 15 bits the connect cookie carries
    s.generation = g;
    s.lock.Leave();
    objectLock_->Leave();
    s.busy.Release();
}

// Also keeps the slot's connected flag in step with two messages, even when there is nobody to
// notify. A window takes precedence over a thread id. Returns 0 when neither is set or the post
// fails.
int CMediaTap::PostMsg(std::uint32_t slot, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (!SlotInRange(slot))
        return 0;
    SessionSlot& s = slots_[slot];
    if (message == WM_LIVE_CONNECT_RESULT)
        s.connected = lParam == 0 ? 1 : 0;
    else if (message == WM_LIVE_CLOSED)
        s.connected = 0;
    if (LiveWindow w = s.notifyWindow.load())
        return pc::PostMessage(w, message, wParam, lParam) ? 1 : 0;
    if (std::uint32_t t = s.notifyThreadId.load())
        return pc::PostThreadMessage(t, message, wParam, lParam) ? 1 : 0;
    return 0;
}

int CMediaTap::GetVideoInfo(std::uint32_t slot, std::uint16_t* frames, std::uint32_t* bytes)
{
    if (!running_ || !SlotInRange(slot))
        return 0;
    // CloseSession zeroes both counters under the same lock, so a reader can't get one from before
    // a close and the other from after it.
    pc::CsLock lock(*objectLock_);
    if (frames)
        *frames = framesPerSecond_[slot];
    if (bytes)
        *bytes = bytesPerSecond_[slot];
    return 1;
}

// The setting belongs to one session: ResetSlot clears it, so it has to be set after Connect, not
// before.
void CMediaTap::SetNoCheckKeepAlive(std::uint32_t slot, int on)
{
    if (running_ && SlotInRange(slot))
        slots_[slot].noCheckKeepAlive = on;
}

void CMediaTap::SetItemData(std::uint32_t slot, std::int32_t value)
{
    if (running_ && SlotInRange(slot))
        slots_[slot].itemData = value;
}

// 0 is returned for an invalid slot as well, so it can't be told from a stored 0.
std::int32_t CMediaTap::GetItemData(std::uint32_t slot)
{
    return (running_ && SlotInRange(slot)) ? slots_[slot].itemData.load() : 0;
}

// A size outside the range is ignored without a report and the former value stays: 16777216 is
// accepted, 16777217 is not.
void CMediaTap::SetRecvBufferSize(std::uint32_t size)
{
    // A receive needs room for at least one byte; 16 MiB is plenty.
    if (size > 0 && size <= (16u << 20))
        recvBufferSize_ = size;
}

std::uint32_t CMediaTap::GetNumberOfChannel() const
{
    return slotCount_;
}

void CMediaTap::SetRecorder(_IRecorder* recorder)
{
    recorder_ = recorder;
}

_PER_HANDLE_DATA* CMediaTap::AllocHandleData()
{
    // The braces zero the whole record, but 0 would be a valid slot number, so the socket and slot
    // get explicit "none" values.
    auto* h = new _PER_HANDLE_DATA{};
    h->socket = pc::kInvalidSocket;
    h->slot = kNoSlot;
    return h;
}

_PER_IO_DATA* CMediaTap::AllocIoData()
{
    auto* io = new _PER_IO_DATA{};
    io->slot = kNoSlot;
    return io;
}

// Frees the record together with its I/O record, but doesn't close the socket; CloseSession takes
// that out and closes it first.
void CMediaTap::FreeHandle(_PER_HANDLE_DATA* handle)
{
    if (!handle)
        return;
    FreeIo(handle->io);
    delete handle;
}

// Returns a pointer to the first of the four bytes that end a header block, not to the data after
// them. The result is null if there is no match.
const char* CMediaTap::CheckNewLine(const char* buffer, int length)
{
    if (!buffer)
        return nullptr;
    for (int i = 0; i + 5 <= length; ++i)
        if (std::memcmp(buffer + i, "\r\n\r\n", 4) == 0)
            return buffer + i;
    return nullptr;
}

// Returns 0 once the receive is posted, otherwise the socket error. The byte count is set to 0
// because the real one comes with the completion. The buffers and the overlapped structure must
// stay valid until then.
int CMediaTap::RecvPacket(std::uintptr_t socket, void* buffers, std::uint32_t count, std::uint32_t* bytes,
                          std::uint32_t* flags, void* overlapped, void*)
{
    if (bytes)
        *bytes = 0;
    if (flags)
        *flags = 0;
    if (pc::PostRecv(socket, static_cast<const pc::WsaBuf*>(buffers), count,
                     static_cast<pc::Overlapped*>(overlapped)) == 0)
        return 0;
    return pc::WsaGetLastError();
}

int CMediaTap::RecvFromPacket(std::uintptr_t socket, void* buffers, std::uint32_t count, std::uint32_t* bytes,
                              std::uint32_t* flags, void* from, int*, void* overlapped, void*)
{
    // The source length is the operation's own (kept with it by the engine).
    if (bytes)
        *bytes = 0;
    if (flags)
        *flags = 0;
    if (pc::PostRecvFrom(socket, static_cast<const pc::WsaBuf*>(buffers), count, static_cast<sockaddr_in*>(from),
                         static_cast<pc::Overlapped*>(overlapped)) == 0)
        return 0;
    return pc::WsaGetLastError();
}

int CMediaTap::_Connect(std::uintptr_t socket, std::uint32_t slot, const void* peer, const char* url,
                        _IStreamReceiver* receiver, LiveWindow window, const char* user, const char* password,
                        LIVE_CONNECTION_METHOD method, _PER_HANDLE_DATA* handle, int direction)
{
    // An exception from a connector becomes -1, so Connect's caller sees an ordinary failure.
    try {
        switch (method) {
            case LIVE_METHOD_RTSP_UDP:
            case LIVE_METHOD_RTSP_TCP:
            case LIVE_METHOD_RTSP_HTTP:
                // Playback mode changes the route of the RTSP methods only; the connectors for
                // other methods aren't affected by it, and they receive no direction either.
                if (networkPlaybackMode_)
                    return _Connect_RTSP_Playback(socket, slot, peer, url, receiver, window, user, password, method,
                                                  handle, direction);
                return _Connect_RTSP(socket, slot, peer, url, receiver, window, user, password, method, handle,
                                     direction);
            case LIVE_METHOD_HTTP_EVENT:
            case LIVE_METHOD_HTTP:
                return _Connect_HTTP(socket, slot, peer, url, receiver, window, user, password, method, handle);
            case LIVE_METHOD_GR:
            case LIVE_METHOD_GR_TUNNEL:
            case LIVE_METHOD_GR_TUNNEL_CMD:
                return _Connect_Corvanta(socket, slot, peer, url, receiver, window, user, password, method, handle);
            case LIVE_METHOD_KX7000:
                return _Connect_KX7000(socket, slot, peer, url, receiver, window, user, password, method, handle);
            case LIVE_METHOD_DOME:
                return _Connect_DOME(socket, slot, peer, url, receiver, window, user, password, method, handle);
            case LIVE_METHOD_SONY_UDP:
                return _Connect_Sony_UDP(socket, slot, peer, url, receiver, window, user, password, method, handle);
            default:
                // Unknown methods: the connect fails.
                pc::SocketClose(socket);
                return -1;
        }
    } catch (...) {
        pc::SocketClose(socket);
        return -1;
    }
}
