// GR sessions: the connector, the receive handlers of the command and stream
// connections, the keep-alive, and the host's GR calls.
#include <cstdlib>
#include <cstring>
#include <string>

#include "byte_buffer.h"
#include "gr_client.h"
#include "gr_protocol.h"
#include "gr_session.h"
#include "media_tap.h"
#include "platform/clock.h"
#include "platform/completion.h"
#include "platform/debug.h"
#include "platform/socket.h"
#include "session_slot.h"

using namespace MTAPNS;

namespace {

constexpr std::uint32_t kGrSyncTimeoutMs = 10000;
constexpr int kGrStreamRecvBuffer = 327380;
constexpr std::uint32_t kGrStreamBuffer = 16000;
constexpr std::uint32_t kGrKeepAliveAfter = 90;
constexpr std::uint32_t kGrKeepAliveStep = 15;

CGRClient* ClientOf(const SessionSlot& s)
{
    return static_cast<CGRClient*>(s.grClient);
}

} // namespace

// The slot's pointer is cleared first, so later lookups find no client. Shutdown comes before
// Release because host calls may still hold references: it wakes a waiting one, and the last
// Release deletes the client.
void GrCloseClient(SessionSlot& s)
{
    CGRClient* c = ClientOf(s);
    s.grClient = nullptr;
    if (!c)
        return;
    c->Shutdown();
    c->Release();
}

// The slot's GR client with a reference for the caller, or null when the
// slot has no active GR session.
static CGRClient* TakeClient(SessionSlot& s)
{
    // Lookup, active test and AddRef share one lock; the reference then lets the caller send or
    // wait without holding it. Every non-null result must be paired with a Release.
    pc::CsLock lock(s.lock);
    CGRClient* c = ClientOf(s);
    if (!c || !s.active)
        return nullptr;
    c->AddRef();
    return c;
}

// Runs the handshake synchronously, then hands the sockets to the completion port. Returns 0 once
// the session is active, 6 when hello or login fails, 5 for other failures; each failure return
// also closes the command socket.
int CMediaTap::_Connect_Corvanta(std::uintptr_t socket, std::uint32_t slot, const void* peer, const char*,
                                 _IStreamReceiver* receiver, LiveWindow window, const char* user, const char* password,
                                 LIVE_CONNECTION_METHOD method, _PER_HANDLE_DATA* handle)
{
    if (!SlotInRange(slot) || !peer) {
        pc::SocketClose(socket);
        return 5;
    }
    SessionSlot& s = slots_[slot];
    auto* c = new CGRClient(socket);
    c->channel = int(slot);
    c->commandOnly = method == LIVE_METHOD_GR_TUNNEL_CMD;
    // Set before the first send, because SendMessage wraps its output according to tunnelOn. Null
    // names become empty strings, as a std::string cannot be built from null.
    if (method == LIVE_METHOD_GR_TUNNEL || method == LIVE_METHOD_GR_TUNNEL_CMD) {
        c->SetTunnelCredentials(user ? user : "", password ? password : "");
        c->tunnelOn = true;
    }
    // The stream socket is read from the client, so it is closed before Release, which may delete
    // the client.
    auto fail = [&](int result) {
        if (c->streamSocket != pc::kInvalidSocket)
            pc::SocketClose(c->streamSocket);
        c->Release();
        pc::SocketClose(socket);
        return result;
    };
    // The handshake sends and reads in line, so the socket must block; the timeouts keep a silent
    // peer from holding the thread for good.
    pc::SocketSetBlocking(socket, true);
    pc::SocketSetTimeouts(socket, kGrSyncTimeoutMs, kGrSyncTimeoutMs);

    // The connect sequence reads its replies itself; its sends wait for none.
    if (c->SendMessage(gr::kHello, nullptr, 0, 1) != 0 || c->ReadReplyOf(gr::kHello) != 0)
        return fail(6);
    const std::string login = gr::LoginPayload(user ? user : "", password ? password : "",
                                               c->commandOnly ? gr::kLoginFlagCommandOnly : std::uint8_t(0));
    // ReadReplyOf passes on OnMessage's result, so a refused login (10) and a failed read (-1)
    // both end as 6.
    if (c->SendMessage(gr::kLogin, login.data(), std::uint32_t(login.size()), 1) != 0 ||
        c->ReadReplyOf(gr::kLogin) != 0)
        return fail(6);
    // A command-only session skips this block and keeps streamSocket invalid, so it gets one
    // handle record instead of two.
    if (!c->commandOnly) {
        if (c->SendMessage(gr::kStart, nullptr, 0, 1) != 0 || c->ReadReplyOf(gr::kStart) != 0)
            return fail(5);
        pc::SockHandle st = pc::SocketOpen(SOCK_STREAM);
        if (st == pc::kInvalidSocket)
            return fail(5);
        // Stored at once, so that fail closes it on each later error.
        c->streamSocket = st;
        pc::SocketSetLinger(st, true, 0);
        // Set before connecting, because TCP settles its window scaling during the handshake.
        pc::SocketSetRecvBuffer(st, kGrStreamRecvBuffer);
        if (pc::SocketConnect(st, *static_cast<const sockaddr_in*>(peer), kGrSyncTimeoutMs) != 0)
            return fail(5);
        pc::SocketSetTimeouts(st, kGrSyncTimeoutMs, kGrSyncTimeoutMs);
        if (c->AttachStream() != 0)
            return fail(5);
    }

    // Fills the whole record even when malloc fails and reports that only through its result, so
    // undo can treat both records alike.
    auto makeHandle = [&](_PER_HANDLE_DATA* hd, pc::SockHandle sock, std::uint32_t kind, std::uint32_t size) {
        _PER_IO_DATA* io = AllocIoData();
        io->kind = kIoReceive;
        io->bufferLength = size;
        io->buffer = static_cast<unsigned char*>(std::malloc(size));
        io->slot = slot;
        io->generation = s.generation;
        hd->socket = sock;
        std::memcpy(&hd->peer, peer, sizeof hd->peer);
        hd->kind = kind;
        hd->io = io;
        hd->slot = slot;
        hd->generation = s.generation;
        return io->buffer != nullptr;
    };
    _PER_HANDLE_DATA* hc = handle ? handle : AllocHandleData();
    _PER_HANDLE_DATA* hs = c->commandOnly ? nullptr : AllocHandleData();
    auto* buffer = new CByteBuffer(kGrStreamBuffer);
    bool ok = makeHandle(hc, socket, kHandleGrCommand, recvBufferSize_) && buffer->GetData();
    // makeHandle stands left of && on purpose: it must run even when ok is already false, or undo
    // would free a record that was never filled in.
    if (hs)
        ok = makeHandle(hs, c->streamSocket, kHandleGrStream, 5 * recvBufferSize_) && ok;
    // Takes back all that was published in the slot before fail releases the client. The records
    // give up their sockets first, because fail closes both and a handle value must not be closed
    // twice.
    auto undo = [&] {
        s.active = 0;
        s.grClient = nullptr;
        s.handles[0] = s.handles[1] = nullptr;
        s.handleCount = 0;
        s.interleavedBuffer = nullptr;
        s.receiver = nullptr;
        hc->socket = pc::kInvalidSocket;
        FreeHandle(hc);
        if (hs) {
            hs->socket = pc::kInvalidSocket;
            FreeHandle(hs);
        }
        delete buffer;
        return fail(5);
    };
    if (!ok)
        return undo();

    // The client is switched to overlapped sends before the slot points to it. All slot fields are
    // set while active is still 0, the state in which the receive handlers ignore data.
    c->GoOverlapped(slot, s.generation, static_cast<_IStreamReceiver2*>(receiver));
    s.grClient = c;
    s.interleavedBuffer = buffer;
    s.receiver = receiver;
    s.notifyWindow = window;
    s.method = method;
    s.expectedVideoSeq = 0;
    s.handles[0] = hc;
    s.handles[1] = hs;
    s.handleCount = hs ? 2 : 1;
    s.keepAliveSeconds = 0;
    s.grIdleSeconds = 0;
    s.lastReceiveTime = std::uint32_t(pc::Time());
    // Zero removes the handshake's 10 s limit, since an idle command connection is normal from
    // here on.
    pc::SocketSetTimeouts(socket, 0, 0);
    // A handle passed in by the caller is not associated here; a new one must be, before its first
    // receive is posted, or its completion would not reach the port.
    if (!handle && completionPort_->Associate(socket, reinterpret_cast<std::uintptr_t>(hc)) != 0)
        return undo();
    if (hs && completionPort_->Associate(hs->socket, reinterpret_cast<std::uintptr_t>(hs)) != 0)
        return undo();

    // Must precede the posts: a receive can complete at once on another thread, and the handlers
    // drop bytes for an inactive slot.
    s.active = 1;
    for (_PER_HANDLE_DATA* hd : {hc, hs}) {
        if (!hd)
            continue;
        // Winsock expects a clean OVERLAPPED for each new operation.
        std::memset(&hd->io->overlapped, 0, sizeof hd->io->overlapped);
        pc::WsaBuf b{hd->io->bufferLength, reinterpret_cast<char*>(hd->io->buffer)};
        if (pc::PostRecv(hd->socket, &b, 1, &hd->io->overlapped) != 0) {
            // The session is up: the close reports it and frees the records.
            s.closeReason = LIVE_CLOSE_FAILED;
            PostMsg(slot, WM_LIVE_CONNECT_RESULT, slot, 0);
            return 0;
        }
    }
    PostMsg(slot, WM_LIVE_CONNECT_RESULT, slot, 0);
    return 0;
}

// Feeds the bytes to the client's framer, which holds an incomplete message until the next call.
// An inactive slot drops them and returns 0; only a bad slot number gives -1.
int CMediaTap::ReceiveGRCommand(std::uint32_t slot, const unsigned char* data, std::uint32_t length)
{
    if (!SlotInRange(slot))
        return -1;
    SessionSlot& s = slots_[slot];
    // Any arrival ends the silence that GrKeepAlive counts, even if it completes no message.
    s.keepAliveSeconds = 0;
    CGRClient* c = ClientOf(s);
    if (!c || !s.active)
        return 0;
    s.lastReceiveTime = std::uint32_t(pc::Time());
    c->framer.Feed(data, length,
                   [c](const _GR_HEADER_T& h, const unsigned char* p, std::uint32_t n) { c->OnMessage(h, p, n); });
    return 0;
}

// Cuts the bytes into frames and delivers each one synchronously through the slot's single
// descriptor. Returns -1 for a bad slot or when FeedStream fails, and 0 for an inactive session.
int CMediaTap::ReceiveGRTCPSTREAM(std::uint32_t slot, const unsigned char* data, std::uint32_t length)
{
    if (!SlotInRange(slot))
        return -1;
    SessionSlot& s = slots_[slot];
    CGRClient* c = ClientOf(s);
    if (!c || !s.active || !s.interleavedBuffer)
        return 0;
    const int r = gr::FeedStream(*s.interleavedBuffer, data, length,
                                 [&](const gr::StreamHeader& h, const unsigned char* p, std::uint32_t n) {
                                     // Video and other frames share one 16-bit sequence, so 65535
                                     // is followed by 0. After 7, a 9 is compared with 8 and marks
                                     // a loss; counting then resumes from 9. The connect sets 0,
                                     // so a first frame numbered 1 raises no flag.
                                     s.expectedVideoSeq = std::uint16_t(s.expectedVideoSeq + 1);
                                     if (s.expectedVideoSeq != h.sequence)
                                         c->lossFlag = true;
                                     s.expectedVideoSeq = h.sequence;

                                     // The descriptor is reused for every frame of the slot, so
                                     // fields not written below keep their earlier values.
                                     FrameDescriptor& f = s.frame;
                                     f.slot = slot; // the library's own index, whatever the header says
                                     f.frameType = h.frameType;
                                     f.data = p;
                                     f.length = n;
                                     f.tickCount++;
                                     f.receiveTime = pc::Time();
                                     f.sourceKind = h.kind;
                                     f.rtpTimestamp = h.timestamp;
                                     std::memcpy(f.key, h.key, sizeof f.key);
                                     // The key was copied as host-order words, so on a
                                     // little-endian host byte 7 is the top byte of the second
                                     // word: 0x11223344 gives 0x11.
                                     f.keyByte = std::int32_t(std::uint8_t(f.key[7]));
                                     // For other kinds the record is left as it was, so a receiver
                                     // must check sourceKind before using it.
                                     if (h.kind == 1)
                                         std::memcpy(f.timeRecord, h.timeRecord, sizeof f.timeRecord);
                                     StampReceiveTimeOfDay(f);
                                     s.framesThisSecond++;
                                     s.bytesThisSecond += n;
                                     // Loaded once, so the null test and the call use the same
                                     // pointer.
                                     _IStreamReceiver* rcv = s.receiver.load();
                                     if (gr::IsVideoFrameType(h.frameType)) {
                                         // The flag may stem from a gap seen at an earlier
                                         // non-video frame; it waits in the client until a video
                                         // frame reports it.
                                         f.lossFlag = c->lossFlag ? 1 : 0;
                                         switch (h.frameType & 0xFF) {
                                             case LIVE_FRAME_MPEG4: {
                                                 const int vop = gr::Mpeg4VopType(p, n);
                                                 // Data without a VOP counts as 1, the value of a P
                                                 // VOP, so it is never announced as a key frame.
                                                 f.videoKind = vop < 0 ? 1 : vop;
                                                 break;
                                             }
                                             case LIVE_FRAME_H264:
                                                 f.videoKind = gr::H264FrameKind(p, n);
                                                 break;
                                             default:
                                                 f.videoKind = 0;
                                                 break;
                                         }
                                         f.width = h.widthOrClock;
                                         f.height = h.heightOrBits;
                                         if (rcv)
                                             rcv->OnLiveFrame(&f);
                                         // Cleared once this frame has carried it, so one gap
                                         // marks one video frame; this happens even without a
                                         // receiver.
                                         c->lossFlag = false;
                                     } else {
                                         // A non-video frame does not show the loss, and the
                                         // client's flag stays set for the next video frame.
                                         f.lossFlag = 0;
                                         // The same two header fields that hold width and height
                                         // for video carry the clock rate and the bits or rate
                                         // here.
                                         f.clockRate = h.widthOrClock;
                                         f.bitsOrRate = h.heightOrBits;
                                         if (rcv)
                                             rcv->OnLiveFrame(&f);
                                     }
                                     // The payload lies in the reassembly buffer and is removed
                                     // after this sink returns, so the pointer must not outlive
                                     // the call.
                                     f.data = nullptr;
                                 });
    if (r < 0) {
        pc::DebugPrintf("MediaTap: slot %u: GR stream frame too long or out of memory", slot);
        return -1;
    }
    return 0;
}

// Counts one step per call and sends on either of two grounds: more than 90 steps without received
// command data, or more than 90 without a host send. The second counter only advances while the
// first is within its limit.
void CMediaTap::GrKeepAlive(std::uint32_t slot)
{
    SessionSlot& s = slots_[slot];
    const std::uint32_t silent = ++s.keepAliveSeconds;
    bool send = silent > kGrKeepAliveAfter;
    if (!send)
        send = ++s.grIdleSeconds > kGrKeepAliveAfter;
    if (!send)
        return;
    const std::uint32_t k = s.keepAliveSeconds.load();
    // Steps back by 15 instead of to zero, so a silent peer is asked again soon: 91 becomes 76 and
    // passes 90 again 15 calls later. The value is read afresh, as a receive may have zeroed it
    // meanwhile; small values stop at 0 rather than wrap.
    s.keepAliveSeconds = k > kGrKeepAliveStep ? k - kGrKeepAliveStep : 0;
    // Sent without waiting, so a host call awaiting its reply is not disturbed. SendGRMsg also
    // restarts grIdleSeconds.
    SendGRMsg(slot, gr::kKeepAlive, nullptr, 0, 1);
}

// The pointer leads into the client's own string and takes no reference, so it holds only while
// that client lives and its text is unchanged; the lock covers the lookup alone.
const char* CMediaTap::GetGRCameraInfo(std::uint32_t slot)
{
    if (!running_ || !SlotInRange(slot))
        return nullptr;
    SessionSlot& s = slots_[slot];
    pc::CsLock lock(s.lock);
    CGRClient* c = ClientOf(s);
    return (c && s.active) ? c->cameraInfo.c_str() : nullptr;
}

int CMediaTap::SendGRMsg(std::uint32_t slot, int type, void* payload, std::uint32_t length, int noWait)
{
    if (!running_ || !SlotInRange(slot))
        return -1;
    SessionSlot& s = slots_[slot];
    CGRClient* c = TakeClient(s);
    if (!c)
        return -1;
    // The caller's words go out in network order; its buffer stays as it is.
    std::string copy;
    if (length && payload)
        copy.assign(static_cast<const char*>(payload), length);
    // Login and text payloads go out byte for byte; for other types each whole word is reversed,
    // and up to three trailing bytes stay as given.
    if (!gr::IsByteType(type))
        gr::SwapWords(copy.data(), std::uint32_t(copy.size()));
    s.grIdleSeconds = 0;
    const int r = c->SendMessage(type, length ? copy.data() : nullptr, length, noWait);
    c->Release();
    return r;
}

// Returns -3 when there is no session to wait on, -1 on time-out or close, else the number of
// bytes copied, which may be 0. The client reference is held across the wait.
int CMediaTap::RecvGRMsg(std::uint32_t slot, _GR_HEADER_T* header, void* buffer, std::uint32_t size,
                         std::uint32_t timeoutMs)
{
    if (!running_ || !SlotInRange(slot))
        return -3;
    CGRClient* c = TakeClient(slots_[slot]);
    if (!c)
        return -3;
    _GR_HEADER_T h{};
    const int r = c->WaitReply(&h, buffer, size, timeoutMs);
    c->Release();
    // The caller's header is written only on success, so a time-out leaves its old content.
    if (r >= 0 && header)
        *header = h;
    // Converted in place in the caller's buffer, and only over the r bytes copied; text stays as
    // received.
    if (r > 0 && h.type != gr::kText)
        gr::SwapWords(buffer, std::uint32_t(r));
    return r;
}

// info is required. Unlike SendGRMsg, the data is passed on without a word swap here, and neither
// idle counter is touched.
int CMediaTap::SendGRStream(std::uint32_t slot, _GR_SENDSTREAM_INFO_T* info, void* data, std::uint32_t length)
{
    if (!running_ || !SlotInRange(slot) || !info)
        return -1;
    CGRClient* c = TakeClient(slots_[slot]);
    if (!c)
        return -1;
    const int r = c->SendStream(*info, data, length);
    c->Release();
    return r;
}
