// HTTP stream sessions: the connector and the receive handler.
#include <cstdlib>
#include <cstring>
#include <string>

#include "byte_buffer.h"
#include "http_stream.h"
#include "media_tap.h"
#include "platform/clock.h"
#include "platform/completion.h"
#include "platform/socket.h"
#include "session_slot.h"

using namespace MTAPNS;

// Takes over the socket, sends the HTTP request on it and posts the first receive; the response,
// status line included, goes through ReceiveHTTP. A 0 therefore means that the request was sent,
// not that the server accepted it.
int CMediaTap::_Connect_HTTP(std::uintptr_t socket, std::uint32_t slot, const void* peer, const char* url,
                             _IStreamReceiver* receiver, LiveWindow window, const char* user, const char* password,
                             LIVE_CONNECTION_METHOD method, _PER_HANDLE_DATA* handle)
{
    if (!SlotInRange(slot) || !url) {
        pc::SocketClose(socket);
        return -1;
    }
    SessionSlot& s = slots_[slot];
    // Host before the first "/", the path from it on. A url without a path
    // asks for "/" of the host.
    std::string text = url;
    // "cam/live" gives host "cam" and path "/live". A scheme in front is not removed, so the url
    // must begin with the host.
    std::size_t slash = text.find('/');
    std::string host = text.substr(0, slash);
    std::string path = slash == std::string::npos ? "/" : text.substr(slash);

    auto* rcv = new CHTTPStreamReceiver(socket);
    auto* buffer = new CByteBuffer(kHttpStreamInitialBuffer);
    _PER_HANDLE_DATA* hd = handle ? handle : AllocHandleData();
    _PER_IO_DATA* io = AllocIoData();
    io->kind = kIoReceive;
    io->bufferLength = recvBufferSize_;
    io->buffer = static_cast<unsigned char*>(std::malloc(recvBufferSize_));
    io->slot = slot;
    io->generation = s.generation;
    hd->socket = socket;
    if (peer)
        std::memcpy(&hd->peer, peer, sizeof hd->peer);
    hd->kind = kHandleHttpStream;
    hd->io = io;
    hd->slot = slot;
    hd->generation = s.generation;

    // Serves each failure below. The slot's pointers are cleared before the receiver and the
    // buffer are deleted, so none is left pointing at freed memory.
    auto fail = [&] {
        s.active = 0;
        s.handles[0] = nullptr;
        s.handleCount = 0;
        s.httpReceiver = nullptr;
        s.interleavedBuffer = nullptr;
        s.receiver = nullptr;
        hd->socket = pc::kInvalidSocket;
        pc::SocketClose(socket);
        delete rcv;
        delete buffer;
        FreeHandle(hd);
        return -1;
    };
    // Tested after the handle is filled, so fail has a complete handle to release.
    if (!io->buffer || !buffer->GetData())
        return fail();

    s.httpReceiver = rcv;
    s.interleavedBuffer = buffer;
    s.receiver = receiver;
    s.notifyWindow = window;
    s.method = method;
    s.handles[0] = hd;
    s.handleCount = 1;
    s.lastReceiveTime = std::uint32_t(pc::Time());
    // The silence check is RTSP's: a dead peer is found by TCP keep-alive.
    pc::SocketSetKeepAlive(socket, true);
    // The socket must belong to the completion port before an overlapped receive is posted on it.
    if (!handle && completionPort_->Associate(socket, reinterpret_cast<std::uintptr_t>(hd)) != 0)
        return fail();

    // Slot, host and credentials are handed over before SendRequest, which is given only the path.
    rcv->SetOverlapped(1, slot, s.generation);
    rcv->SetHost(host.c_str());
    rcv->SetCredentials(user, password);
    if (rcv->SendRequest(path.c_str(), 1, nullptr, 0) != 0)
        return fail();

    // Set before the receive is posted, since its completion can run on another thread
    // immediately.
    s.active = 1;
    std::memset(&io->overlapped, 0, sizeof io->overlapped);
    pc::WsaBuf b{io->bufferLength, reinterpret_cast<char*>(io->buffer)};
    if (pc::PostRecv(socket, &b, 1, &io->overlapped) != 0)
        return fail();
    PostMsg(slot, WM_LIVE_CONNECT_RESULT, slot, 0);
    return 0;
}

int CMediaTap::ReceiveHTTP(std::uint32_t slot, const unsigned char* data, std::uint32_t length)
{
    if (!SlotInRange(slot))
        return -1;
    SessionSlot& s = slots_[slot];
    CHTTPStreamReceiver* rcv = s.httpReceiver;
    if (!rcv || !s.interleavedBuffer)
        return -1;
    // The parser keeps its state between calls and works on the slot's buffer, so a part may
    // arrive over several receives. The callback runs inside Feed; part.data is handed on without
    // a copy, and f.data is cleared once the host returns.
    int r = rcv->parser.Feed(*s.interleavedBuffer, data, length, [&](const HttpStreamPart& part) {
        FrameDescriptor& f = s.frame;
        f.frameType = part.frameType;
        f.data = part.data;
        f.length = part.length;
        f.sourceKind = LIVE_SOURCE_HTTP_STREAM;
        f.lossFlag = 0;
        f.receiveTime = pc::Time();
        StampReceiveTimeOfDay(f);
        s.framesThisSecond++;
        s.bytesThisSecond += part.length;
        if (_IStreamReceiver* r = s.receiver.load())
            r->OnLiveFrame(&f);
        f.data = nullptr;
    });
    s.lastReceiveTime = std::uint32_t(pc::Time());
    // A bad status gets its own close reason, so the host can tell it from other parse failures,
    // which return -1 without setting one.
    if (r == HttpStreamParser::kBadStatus) {
        s.closeReason = LIVE_CLOSE_HTTP_STATUS;
        return -1;
    }
    return r < 0 ? -1 : 0;
}
