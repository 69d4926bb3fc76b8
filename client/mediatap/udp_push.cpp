// Sony UDP-push sessions: the connector, the RTP and RTCP handlers of the
// push, the BYE, and the push's silence check.
#include "udp_push.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "byte_buffer.h"
#include "http_request.h"
#include "media_tap.h"
#include "platform/clock.h"
#include "platform/completion.h"
#include "platform/debug.h"
#include "platform/errors.h"
#include "platform/port_counter.h"
#include "platform/socket.h"
#include "port_pair.h"
#include "rtsp_session.h"
#include "session_slot.h"

using namespace MTAPNS;

namespace {

constexpr std::uint32_t kPushRequestTimeoutMs = 7000;
constexpr std::uint32_t kPushBuffer = 16000;
// Signed, because CheckUdpPush compares it with a signed tick difference that can be negative.
constexpr std::int32_t kPushSilenceMs = 6000;
constexpr std::uint8_t kPushPayloadType = 96;
// Our own source identifier, the same in receiver reports and in the BYE, so the camera can tie
// both to one receiver.
const unsigned char kOurSsrc[4] = {0xFF, 0x01, 0x01, 0x01};

// Adapter between the depacketizer and the application: it copies each finished frame's fields
// into the slot's one FrameDescriptor, stamps the times, counts the frame for the per-second
// figures and calls the receiver. It holds only a reference to the slot, so it must not outlive
// it; ReceiveUdpPushRTP builds one on the stack for each packet.
class PushFrameSink : public VideoFrameSink {
public:
    PushFrameSink(SessionSlot& s, std::uint32_t slot) : s_(s), slot_(slot) {}
    void OnVideoFrame(const VideoFrame& v) override
    {
        FrameDescriptor& f = s_.frame;
        f.slot = slot_;
        f.frameType = v.frameType;
        f.mediaKind = v.mediaKind;
        f.data = v.data;
        f.length = v.length;
        f.tickCount = std::uint32_t(pc::GetTickCount());
        f.rtpTimestamp = v.rtpTimestamp;
        // A frame without a size leaves the last known width and height in the descriptor.
        if (v.width > 0 && v.height > 0) {
            f.width = v.width;
            f.height = v.height;
        }
        f.videoKind = v.videoKind;
        f.eventFlags = v.eventFlags;
        f.sourceKind = LIVE_SOURCE_RTSP;
        f.lossFlag = 0;
        f.receiveTime = pc::Time();
        StampReceiveTimeOfDay(f);
        s_.framesThisSecond++;
        s_.bytesThisSecond += v.length;
        // Loaded once, so the null test and the call use the same pointer even if the slot's
        // receiver changes in between.
        if (_IStreamReceiver* r = s_.receiver.load())
            r->OnLiveFrame(&f);
        // The payload pointer is lent for the call only; a receiver that needs the bytes later
        // must copy them before it returns.
        f.data = nullptr;
    }

private:
    SessionSlot& s_;
    std::uint32_t slot_;
};

UdpPushSession* PushOf(const SessionSlot& s)
{
    return s.udpPush;
}

} // namespace

// Port 5000 gives "/mpeg4?UdpMode=unicast&UdpPort=5000". The longest result, with a five-digit
// port, has 36 characters and fits the buffer with its terminator.
std::string UdpPushPath(std::uint16_t port)
{
    char path[64];
    std::snprintf(path, sizeof path, "/mpeg4?UdpMode=unicast&UdpPort=%d", int(port));
    return path;
}

// Builds an RTCP receiver report with one report block. 0x81 is version 2 with a count of 1, 201
// is the packet type, and the length field 7 counts 32-bit words less one, so 8 words or 32 bytes.
// The block names the sender's SSRC; its loss, jitter and timing fields stay zero from the memset.
void BuildReceiverReport(const unsigned char senderSsrc[4], unsigned char out[kReceiverReportLength])
{
    std::memset(out, 0, kReceiverReportLength);
    out[0] = 0x81;
    out[1] = 201;
    out[2] = 0;
    out[3] = 7;
    std::memcpy(out + 4, kOurSsrc, 4);
    std::memcpy(out + 8, senderSsrc, 4);
}

// RTCP BYE for one source: type 203, and a length field of 1 means two 32-bit words, the header
// and our SSRC, 8 bytes in all.
void BuildBye(unsigned char out[kByeLength])
{
    out[0] = 0x81;
    out[1] = 203;
    out[2] = 0;
    out[3] = 1;
    std::memcpy(out + 4, kOurSsrc, 4);
}

// Returns 1 only for a valid RTCP packet whose type byte is 200, and then copies the sender's SSRC
// from bytes 4 to 7. On 0, ssrc is left unwritten, so callers must test the result first.
int IsSenderReport(const unsigned char* data, std::uint32_t length, unsigned char ssrc[4])
{
    if (!data || length < 8 || !RtcpPacketValid(data, int(length)) || data[1] != 200)
        return 0;
    std::memcpy(ssrc, data + 4, 4);
    return 1;
}

// The push is started by a plain HTTP request, so the track description the depacketizer needs is
// filled in by hand: MPEG-4 video on a 90 kHz clock, with the one payload type that
// ReceiveUdpPushRTP lets through.
UdpPushSession::UdpPushSession()
{
    track.mediaType = "video";
    track.encodingName = "MP4V-ES";
    track.codec = kFrameMpeg4;
    track.clockRate = 90000;
    track.payloadTypes.push_back(kPushPayloadType);
}

bool UdpPushSession::RtcpPeer(sockaddr_in* out) const
{
    // Address and port share one atomic value, the address above bit 16 and the port in the low 16
    // bits, both in network order, so a reader cannot get the address of one peer with the port of
    // another. Zero means no RTCP packet has come yet.
    const std::uint64_t v = rtcpPeer.load();
    if (v == 0)
        return false;
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_addr.s_addr = std::uint32_t(v >> 16);
    out->sin_port = std::uint16_t(v & 0xFFFF);
    return true;
}

void UdpPushSession::SetRtcpPeer(const sockaddr_in& from)
{
    // The exchange succeeds only while the value is still zero: the first source is kept for the
    // whole session and later packets from elsewhere do not redirect the reports.
    std::uint64_t expected = 0;
    rtcpPeer.compare_exchange_strong(expected,
                                     std::uint64_t(from.sin_addr.s_addr) << 16 | std::uint64_t(from.sin_port));
}

void UdpPushFree(SessionSlot& s)
{
    // Deleting null does nothing, so a slot without a push may be passed. With the pointer
    // cleared, the receive handlers return early.
    delete s.udpPush;
    s.udpPush = nullptr;
}

// Binds a port pair, asks the camera over HTTP to push to it, fills the slot and posts one receive
// on each socket. Returns 0 when the session is up and -1 otherwise. The passed socket is closed
// on every path, including bad arguments, so the caller must not use it again. User and password
// are ignored.
int CMediaTap::_Connect_Sony_UDP(std::uintptr_t socket, std::uint32_t slot, const void* peer, const char* url,
                                 _IStreamReceiver* receiver, LiveWindow window, const char*, const char*,
                                 LIVE_CONNECTION_METHOD method, _PER_HANDLE_DATA* handle)
{
    // The connection the dispatcher opened is not used.
    pc::SocketClose(socket);
    if (!SlotInRange(slot) || !peer || !url)
        return -1;
    SessionSlot& s = slots_[slot];
    s.pushSessionMethod = LIVE_METHOD_SONY_UDP;
    sockaddr_in camera{};
    std::memcpy(&camera, peer, sizeof camera);
    const std::string text = url;
    // The host is everything before the first slash: "camera/live" gives "camera", and text
    // without a slash is taken whole.
    const std::string host = text.substr(0, text.find('/'));

    // The pair is bound before the camera is asked to send to it, so that
    // the request names the port that really receives.
    std::uint16_t port = 0;
    pc::SockHandle rtpSock = pc::kInvalidSocket, rtcpSock = pc::kInvalidSocket;
    if (!AllocatePortPair(portCounter_, &port, false, &rtpSock, &rtcpSock) || port == 0) {
        pc::DebugPrintf("MediaTap: slot %u: no RTP port pair for the push", slot);
        return -1;
    }
    auto closeSockets = [&] {
        pc::SocketClose(rtpSock);
        pc::SocketClose(rtcpSock);
    };
    {
        CHTTPRequest request;
        const std::string path = UdpPushPath(port);
        const int ok = request.RunRequest(host.c_str(), path.c_str(), ntohs(camera.sin_port), nullptr, 0, 0, nullptr,
                                          nullptr, false, kPushRequestTimeoutMs);
        const int status = request.GetStatusCode();
        // A request that did not complete and an answer outside 200 to 299 both end the connect;
        // nothing is in the slot's handle table yet, so closing the two sockets is enough.
        if (!ok || status < 200 || status > 299) {
            pc::DebugPrintf("MediaTap: slot %u: the push request failed (status %d)", slot, status);
            closeSockets();
            return -1;
        }
    }

    const std::uint32_t generation = s.generation;
    // Makes the handle record and its receive record for one socket. Both carry the slot and
    // generation they were made for. A failed buffer allocation is not handled here but tested
    // once for both records below, where undo can release everything.
    auto makeHandle = [&](pc::SockHandle sock, std::uint32_t kind) {
        _PER_HANDLE_DATA* h = AllocHandleData();
        h->socket = sock;
        h->peer = camera;
        h->kind = kind;
        h->slot = slot;
        h->generation = generation;
        _PER_IO_DATA* io = AllocIoData();
        io->kind = kIoReceive;
        io->bufferLength = kUdpReceiveBuffer;
        io->buffer = static_cast<unsigned char*>(std::calloc(1, kUdpRecordSize));
        io->slot = slot;
        io->generation = generation;
        h->io = io;
        return h;
    };
    _PER_HANDLE_DATA* hr = makeHandle(rtpSock, kHandleUdpPushRtp);
    _PER_HANDLE_DATA* hc = makeHandle(rtcpSock, kHandleUdpPushRtcp);
    auto* push = new UdpPushSession;
    auto* buffer = new CByteBuffer(kPushBuffer);
    // Takes back the whole set-up and returns -1. The slot's pointers are cleared before their
    // objects are freed, and the records give up their sockets first so that closeSockets is what
    // closes them. It may run only while no receive is pending, since a pending one still uses the
    // record's buffer.
    auto undo = [&] {
        s.active = 0;
        s.handles[1] = s.handles[2] = nullptr;
        s.handleCount = 0;
        s.udpPush = nullptr;
        s.interleavedBuffer = nullptr;
        s.receiver = nullptr;
        hr->socket = pc::kInvalidSocket;
        hc->socket = pc::kInvalidSocket;
        FreeHandle(hr);
        FreeHandle(hc);
        closeSockets();
        delete push;
        delete buffer;
        return -1;
    };
    if (!hr->io->buffer || !hc->io->buffer || !buffer->GetData())
        return undo();
    (void)handle; // the dispatcher's connection is gone: its record is not used

    push->depack.optionWord = s.optionWord;
    s.udpPush = push;
    s.interleavedBuffer = buffer;
    s.receiver = receiver;
    s.notifyWindow = window;
    s.method = method;
    s.handles[1] = hr;
    s.handles[2] = hc;
    // Index 1 is RTP and index 2 is RTCP; index 0 is not filled here, yet the count includes it.
    s.handleCount = 3;
    s.keepAliveSeconds = 0;
    // Starts the silence clock at the connect. With a tick left from earlier use of the slot,
    // CheckUdpPush could close the push before its first packet.
    s.lastReceiveTime = std::uint32_t(pc::Time());
    s.lastReceiveTick = pc::GetTickCount();
    // Each handle record's address becomes the completion key of its socket. This comes before the
    // first receive is posted, so that its completion is delivered to the port.
    if (completionPort_->Associate(rtpSock, reinterpret_cast<std::uintptr_t>(hr)) != 0 ||
        completionPort_->Associate(rtcpSock, reinterpret_cast<std::uintptr_t>(hc)) != 0)
        return undo();
    // Counted as active: Disconnect, Close, IsConnected and the silence
    // check treat the push like any session.
    s.active = 1;
    int posted = 0;
    for (_PER_HANDLE_DATA* h : {hr, hc}) {
        std::memset(&h->io->overlapped, 0, sizeof h->io->overlapped);
        pc::WsaBuf b{h->io->bufferLength, reinterpret_cast<char*>(h->io->buffer)};
        if (pc::PostRecvFrom(h->socket, &b, 1, UdpSource(h->io), &h->io->overlapped) == 0)
            ++posted;
    }
    if (posted == 0)
        return undo(); // nothing pending: the records can go at once
    // Sent only once at least one receive is pending. An lParam of 0 reports success, which
    // livecat's WindowProc takes as connected.
    PostMsg(slot, WM_LIVE_CONNECT_RESULT, slot, 0);
    if (posted < 2) {
        // The receive still pending fails with its socket and closes the
        // session like any failed receive.
        s.closeReason = LIVE_CLOSE_FAILED;
        for (_PER_HANDLE_DATA* h : {hr, hc}) {
            // The exchange hands the socket to exactly one caller: whoever gets the valid value
            // closes it, others see the invalid one and leave it. The disconnect and the silence
            // check use the same pattern.
            pc::SockHandle sock = h->socket.exchange(pc::kInvalidSocket);
            if (sock != pc::kInvalidSocket)
                pc::SocketClose(sock);
        }
    }
    return 0;
}

int CMediaTap::ReceiveUdpPushRTP(std::uint32_t slot, const unsigned char* data, std::uint32_t length)
{
    SessionSlot& s = slots_[slot];
    UdpPushSession* push = PushOf(s);
    if (!s.active || !push)
        return 0;
    // Renewed before the packet is parsed, so any datagram on the RTP socket counts as a sign of
    // life, even one dropped below. The RTCP handler does not renew these times.
    s.lastReceiveTime = std::uint32_t(pc::Time());
    s.lastReceiveTick = pc::GetTickCount();
    if (!ParseRtpPacket(data, int(length), &push->packet))
        return 0;
    const RTPPacket& p = push->packet;
    if (p.payloadType != kPushPayloadType)
        return 0;
    // Zero means no source chosen yet. The first packet with the right payload type fixes the
    // SSRC, and packets from other sources are then dropped.
    if (s.videoSsrc == 0)
        s.videoSsrc = p.ssrc;
    if (p.ssrc != s.videoSsrc)
        return 0;
    PushFrameSink sink(s, slot);
    push->depack.OnPacket(p, push->track, true, true, &sink);
    s.waitKeyFrame = push->depack.waitKeyFrame;
    return 0;
}

int CMediaTap::ReceiveUdpPushRTCP(std::uint32_t slot, const unsigned char* data, std::uint32_t length,
                                  const sockaddr_in* source)
{
    SessionSlot& s = slots_[slot];
    UdpPushSession* push = PushOf(s);
    if (!s.active || !push || !source)
        return 0;
    // Recorded before the packet type is checked, so the BYE has a destination even if no sender
    // report ever arrives.
    push->SetRtcpPeer(*source);
    unsigned char ssrc[4];
    if (!IsSenderReport(data, length, ssrc))
        return 0;
    sockaddr_in to{};
    _PER_HANDLE_DATA* h = s.handles[2];
    if (!h || !push->RtcpPeer(&to))
        return 0;
    unsigned char report[kReceiverReportLength];
    BuildReceiverReport(ssrc, report);
    // A send that is still pending is not a failure. A real failure only records the close reason;
    // the session is not closed here.
    if (pc::SocketSendTo(h->socket, report, sizeof report, to) != int(sizeof report) &&
        pc::WsaGetLastError() != pc::kWsaIoPending)
        s.closeReason = LIVE_CLOSE_FAILED;
    return 0;
}

namespace {

// The BYE of a push session (under the slot's lock): sent like the receiver
// reports, from the RTCP socket to the camera's RTCP source.
void SendBye(SessionSlot& s)
{
    UdpPushSession* push = PushOf(s);
    sockaddr_in to{};
    // Without an RTCP packet from the camera there is no known destination, and no BYE is sent.
    if (!push || s.pushSessionMethod == 0 || !s.handles[2] || !push->RtcpPeer(&to))
        return;
    unsigned char bye[kByeLength];
    BuildBye(bye);
    if (pc::SocketSendTo(s.handles[2]->socket, bye, sizeof bye, to) != int(sizeof bye) &&
        pc::WsaGetLastError() != pc::kWsaIoPending)
        s.closeReason = LIVE_CLOSE_FAILED;
}

} // namespace

void CMediaTap::SendRtcpBye(std::uint32_t slot, std::uint32_t)
{
    if (!running_ || !SlotInRange(slot))
        return;
    SessionSlot& s = slots_[slot];
    // SendBye expects this lock to be held; UdpPushDisconnect, which already holds it, calls
    // SendBye directly.
    pc::CsLock lock(s.lock);
    SendBye(s);
}

// Disconnect of a push session: the BYE, then the RTP socket closes, whose
// failed receive closes the session. Nothing for other sessions.
void CMediaTap::UdpPushDisconnect(std::uint32_t slot)
{
    SessionSlot& s = slots_[slot];
    pc::CsLock lock(s.lock);
    if (!s.udpPush || !s.handles[1])
        return;
    SendBye(s);
    pc::SockHandle r = s.handles[1]->socket.exchange(pc::kInvalidSocket);
    if (r != pc::kInvalidSocket)
        pc::SocketClose(r);
}

// One timer tick of a push slot (under objectLock): a push silent for more
// than 6 s closes with reason 1, like an RTSP session over UDP. Measured on
// the monotonic tick count, as the RTSP check is: calendar seconds would end
// a receiving push when the PC's clock is set back.
void CMediaTap::CheckUdpPush(SessionSlot& s, std::uint32_t previousTick)
{
    if (s.noCheckKeepAlive || !s.handles[1])
        return;
    // A receive after the previous walk gives a negative difference.
    if (std::int32_t(previousTick - s.lastReceiveTick.load()) > kPushSilenceMs) {
        // Reached, for example, with a previous tick of 10000 and a last receive at 3000: 7000
        // exceeds 6000. Exactly 6000 does not close. The unsigned subtraction also stays right
        // when the tick count wraps. The reason is set before the socket closes, so it is in place
        // when the receive fails.
        s.closeReason = LIVE_CLOSE_SILENCE;
        pc::SockHandle r = s.handles[1]->socket.exchange(pc::kInvalidSocket);
        if (r != pc::kInvalidSocket)
            pc::SocketClose(r);
    }
}
