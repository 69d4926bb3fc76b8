// Live RTSP sessions: the connector (DESCRIBE, SETUP, PLAY on the connected
// socket), the receive handlers of the RTSP connection, RTP, RTCP and the
// interleaved stream, the keep-alive and silence check, and the close.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <vector>

#include "audio_depack.h"
#include "byte_buffer.h"
#include "media_tap.h"
#include "platform/clock.h"
#include "platform/completion.h"
#include "platform/errors.h"
#include "platform/port_counter.h"
#include "platform/random.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "port_pair.h"
#include "rtp_packet.h"
#include "rtsp_client.h"
#include "rtsp_session.h"
#include "sdp.h"
#include "session_slot.h"
#include "video_depack.h"

using namespace MTAPNS;

namespace {

// Applies to each blocking send and receive of the set-up, and to connecting the tunnel's second
// socket.
constexpr std::uint32_t kRtspTimeoutMs = 10000;
constexpr int kTunnelReceiveBuffer = 327380;
// Signed because it is compared with a signed tick difference, which stays right when the 32-bit
// counter wraps: from 0xFFFFF000 to 0x00000064 is 4196 ms, still below the limit.
constexpr std::int32_t kSilenceMs = 6000;

bool IsVideoCodec(int codec)
{
    return codec == kFrameMpeg4 || codec == kFrameH264 || codec == kFrameJpeg;
}

bool IsAudioCodec(int codec)
{
    // The range test relies on the order of the codec constants: any value placed between
    // kFramePcmu and kFrameAac counts as audio.
    return codec == kFramePcm || (codec >= kFramePcmu && codec <= kFrameAac);
}

bool IsMulticastAddress(const std::string& text)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    std::uint32_t h = ntohl(a.s_addr);
    return h >= 0xE0000000u && h <= 0xEFFFFFFFu;
}

std::uint32_t FreshSsrc()
{
    return std::uint32_t(pc::Time()) + pc::RandomU32();
}

// The frames of one slot's depacketisers go to the slot's descriptor and the
// host's receiver. Each frame carries the RTP header extension of the packet
// that completed it (an ONVIF replay server puts the recording time there).
class SlotFrameSink : public VideoFrameSink, public AudioFrameSink {
public:
    // With interleaved set, each frame also refreshes the slot's receive times. With buffered set,
    // video goes to OnPlaybackFrame instead of OnLiveFrame; audio does not change.
    SlotFrameSink(SessionSlot& s, std::uint32_t slot, bool interleaved, bool buffered = false)
        : s_(s), slot_(slot), interleaved_(interleaved), buffered_(buffered)
    {}
    // Must be called before the packet goes to a depacketiser, because Common reads the header
    // extension from it. The packet is not owned.
    void SetPacket(const RTPPacket* p) { packet_ = p; }
    void OnAudioFrame(const AudioFrame& a) override
    {
        FrameDescriptor& f = s_.frame;
        Common(f);
        f.frameType = a.frameType;
        f.mediaKind = LIVE_MEDIA_AUDIO;
        f.data = a.data;
        f.length = a.length;
        f.rtpTimestamp = a.rtpTimestamp;
        f.clockRate = a.clockRate;
        f.bitsOrRate = a.bitsOrRate;
        f.config = a.config;
        f.configLength = a.configLength;
        if (_IStreamReceiver* r = s_.receiver.load())
            r->OnLiveFrame(&f);
        // The data and config pointers are only lent for the callback; clearing them keeps the
        // descriptor from holding stale addresses.
        f.data = nullptr;
        f.config = nullptr;
        f.configLength = 0;
    }
    void OnVideoFrame(const VideoFrame& v) override
    {
        FrameDescriptor& f = s_.frame;
        Common(f);
        // Audio and video of a slot share one descriptor, so what an audio frame left in these
        // fields is cleared.
        f.config = nullptr;
        f.configLength = 0;
        f.clockRate = 0;
        f.bitsOrRate = 0;
        f.frameType = v.frameType;
        f.mediaKind = v.mediaKind;
        f.data = v.data;
        f.length = v.length;
        f.rtpTimestamp = v.rtpTimestamp;
        // A frame without a size keeps the last known one, which GetMediaInfo also reports.
        if (v.width > 0 && v.height > 0) {
            f.width = v.width;
            f.height = v.height;
        }
        f.videoKind = v.videoKind;
        f.eventFlags = v.eventFlags;
        // Set-up data and frames of another media kind stay out of the frame rate, but their bytes
        // count in the data rate below.
        if (!v.setupData && v.mediaKind == 0)
            s_.framesThisSecond++;
        s_.bytesThisSecond += v.length;
        if (_IStreamReceiver* r = s_.receiver.load()) {
            if (buffered_)
                r->OnPlaybackFrame(&f);
            else
                r->OnLiveFrame(&f);
        }
        f.data = nullptr;
    }

private:
    void Common(FrameDescriptor& f)
    {
        f.slot = slot_;
        f.tickCount = std::uint32_t(pc::GetTickCount());
        f.sourceKind = LIVE_SOURCE_RTSP;
        f.lossFlag = 0;
        f.receiveTime = pc::Time();
        StampReceiveTimeOfDay(f);
        // The extension points into the packet, without a copy. The other branch clears it, so a
        // frame never shows the extension of an earlier packet.
        if (packet_ && packet_->extensionBit) {
            f.extensionId = packet_->extensionId;
            f.extension = packet_->extensionData;
            f.extensionLength = packet_->extensionLength;
        } else {
            f.extensionId = 0;
            f.extension = nullptr;
            f.extensionLength = 0;
        }
        // CheckRtspSession measures silence from lastReceiveTick. In this sink it moves when a
        // frame is delivered, not with each packet.
        if (interleaved_) {
            s_.lastReceiveTime = std::uint32_t(pc::Time());
            s_.lastReceiveTick = pc::GetTickCount();
        }
    }

    SessionSlot& s_;
    std::uint32_t slot_;
    bool interleaved_;
    bool buffered_;
    const RTPPacket* packet_ = nullptr;
};

// Created on first use and kept in the slot, so the table survives between packets while the sinks
// are made anew for each receive. FreeRtspSession deletes it as the same type.
std::vector<AuEntry>* AuTableOf(SessionSlot& s)
{
    if (!s.auTable)
        s.auTable = new std::vector<AuEntry>;
    return static_cast<std::vector<AuEntry>*>(s.auTable);
}

// length is what one receive may fill, allocation what is reserved. The UDP handles pass different
// values, so allocation must be at least length. Returns null when the buffer cannot be had, with
// nothing left to free.
_PER_IO_DATA* NewReceiveRecord(std::uint32_t length, std::uint32_t allocation, std::uint32_t slot,
                               std::uint32_t generation)
{
    auto* io = new _PER_IO_DATA{};
    io->kind = kIoReceive;
    io->bufferLength = length;
    io->buffer = static_cast<unsigned char*>(std::calloc(1, allocation));
    io->slot = slot;
    io->generation = generation;
    if (!io->buffer) {
        delete io;
        return nullptr;
    }
    return io;
}

// Reuses the handle's single record, so no earlier receive may still be pending on it. UDP handles
// also take the sender's address.
int PostReceive(_PER_HANDLE_DATA* h)
{
    _PER_IO_DATA* io = h->io;
    std::memset(&io->overlapped, 0, sizeof io->overlapped);
    pc::WsaBuf b{io->bufferLength, reinterpret_cast<char*>(io->buffer)};
    if (IsUdpHandle(h))
        return pc::PostRecvFrom(h->socket, &b, 1, UdpSource(io), &io->overlapped);
    return pc::PostRecv(h->socket, &b, 1, &io->overlapped);
}

// Skips an invalid socket and marks the variable afterwards, so clean-up code may call it for
// sockets that were never opened or are already closed.
void CloseSocket(pc::SockHandle& s)
{
    if (s != pc::kInvalidSocket)
        pc::SocketClose(s);
    s = pc::kInvalidSocket;
}

} // namespace

// The slot keeps these objects as untyped pointers, so each cast has to name the type it was
// created with; deleting through another would skip the right destructor. The interleaved buffer
// is not freed here.
void CMediaTap::FreeRtspSession(SessionSlot& s)
{
    delete static_cast<CRTSPClient*>(s.rtspClient);
    s.rtspClient = nullptr;
    delete static_cast<VideoDepacketiser*>(s.videoAssembler);
    s.videoAssembler = nullptr;
    delete static_cast<std::vector<AuEntry>*>(s.auTable);
    s.auTable = nullptr;
    s.auTableCapacity = 0;
}

int CMediaTap::_Connect_RTSP(std::uintptr_t socket, std::uint32_t slot, const void* peer, const char* url,
                             _IStreamReceiver* receiver, LiveWindow window, const char* user, const char* password,
                             LIVE_CONNECTION_METHOD method, _PER_HANDLE_DATA* handle, int direction)
{
    return ConnectRtspSession(socket, slot, peer, url, receiver, window, user, password, method, handle, direction,
                              false);
}

// The playback connector: DESCRIBE (a negative direction asks for reverse
// play), SETUP of every track, no PLAY; the host's playback commands start
// the stream. Over UDP it refuses (-1): nothing would receive the media.
int CMediaTap::_Connect_RTSP_Playback(std::uintptr_t socket, std::uint32_t slot, const void* peer, const char* url,
                                      _IStreamReceiver* receiver, LiveWindow window, const char* user,
                                      const char* password, LIVE_CONNECTION_METHOD method, _PER_HANDLE_DATA* handle,
                                      int direction)
{
    if (method != LIVE_METHOD_RTSP_TCP && method != LIVE_METHOD_RTSP_HTTP) {
        pc::SockHandle sock = socket;
        CloseSocket(sock);
        return -1;
    }
    return ConnectRtspSession(socket, slot, peer, url, receiver, window, user, password, method, handle, direction,
                              true);
}

// Runs the RTSP dialogue blocking on the calling thread, and only then fills the slot and posts
// the receives. Until the slot is filled, all sockets and objects are held in locals and released
// by fail or undo. It takes over the socket in every case.
int CMediaTap::ConnectRtspSession(std::uintptr_t socket, std::uint32_t slot, const void* peer, const char* url,
                                  _IStreamReceiver* receiver, LiveWindow window, const char* user, const char* password,
                                  LIVE_CONNECTION_METHOD method, _PER_HANDLE_DATA* handle, int direction, bool playback)
{
    pc::SockHandle sock = socket;
    if (!SlotInRange(slot) || !url || !peer) {
        CloseSocket(sock);
        return -1;
    }
    SessionSlot& s = slots_[slot];
    // The tunnel counts as TCP throughout: its media arrives interleaved on the main socket, so no
    // port pair is opened.
    const bool tcp = method == LIVE_METHOD_RTSP_TCP || method == LIVE_METHOD_RTSP_HTTP;
    sockaddr_in address{};
    std::memcpy(&address, peer, sizeof address);

    pc::SockHandle postSock = pc::kInvalidSocket, rtpSock = pc::kInvalidSocket, rtcpSock = pc::kInvalidSocket;
    CByteBuffer* interleaved = nullptr;
    auto* client = new CRTSPClient(sock, url, ntohs(address.sin_port));
    int refused = 0;
    // Valid until the slot owns the objects. Sockets not yet opened are invalid and the buffer may
    // be null, so it can be called at any stage.
    auto fail = [&]() -> int {
        CloseSocket(rtpSock);
        CloseSocket(rtcpSock);
        CloseSocket(postSock);
        CloseSocket(sock);
        delete client;
        delete interleaved;
        s.interleavedBuffer = nullptr;
        // refused is set only when DESCRIBE was turned away for its credentials. The host then
        // gets a reason of its own instead of a plain -1.
        if (!refused)
            return -1;
        s.closeReason = LIVE_CLOSE_REFUSED;
        // An asynchronous connect reports the result through the pump.
        if (!s.asyncSocket)
            PostMsg(slot, WM_LIVE_CONNECT_RESULT, slot, LIVE_CLOSE_REFUSED);
        return LIVE_CLOSE_REFUSED;
    };

    pc::SocketSetBlocking(sock, true);
    client->SetCredentials(user, password);
    pc::SocketSetTimeouts(sock, kRtspTimeoutMs, kRtspTimeoutMs);

    if (method == LIVE_METHOD_RTSP_HTTP) {
        // The tunnel uses two connections to the same address: the GET on the main socket brings
        // answers and media, and the POST on the second carries the requests. The GET has to be
        // accepted before the second one is opened.
        if (client->OpenTunnelGet() != 0)
            return fail();
        postSock = pc::SocketOpen(SOCK_STREAM);
        if (postSock == pc::kInvalidSocket || pc::SocketConnect(postSock, address, kRtspTimeoutMs) != 0)
            return fail();
        interleaved = new CByteBuffer(kInterleavedInitial);
        pc::SocketSetBlocking(postSock, true);
        pc::SocketSetTimeouts(postSock, kRtspTimeoutMs, kRtspTimeoutMs);
        if (client->OpenTunnelPost(postSock) != 0)
            return fail();
        pc::Sleep(200);
        pc::SocketSetRecvBuffer(sock, kTunnelReceiveBuffer);
    } else if (method == LIVE_METHOD_RTSP_TCP) {
        interleaved = new CByteBuffer(kInterleavedInitial);
    }

    int r = client->Describe(direction);
    if (r != 0) {
        // Either sign of failed authentication counts as a refusal; any other DESCRIBE error is an
        // ordinary failure.
        refused = r == kResponseBasic || client->GetStatus() == 401;
        return fail();
    }
    SdpDescription* sdp = client->GetSdp();
    sdp->Parse(client->GetBody().c_str());
    // At least one track is required, because track 0 is used below without a test.
    if (client->Options() != 0 || sdp->GetTrackCount() == 0)
        return fail();

    MediaTrack* first = sdp->GetTrack(0);
    // Multicast is a UDP session's: a TCP or tunnelled session to a camera
    // that describes its group asks for interleaved unicast (a "multicast"
    // SETUP there is answered with the group, and nothing would come).
    const bool multicast =
        !tcp && (IsMulticastAddress(first->connectionAddress) || IsMulticastAddress(sdp->session.connectionAddress));
    // A multicast description may leave the port to the SETUP answer ("m=video
    // 0", as GStreamer's server writes it): the pair is then bound once the
    // answer's "port=" is known, never on port 0 and 1.
    std::uint16_t port = 0;
    // RTP takes the port and RTCP the one above it, so 65535 is no use as the first of a pair.
    if (multicast && first->port > 0 && first->port < 65535)
        port = std::uint16_t(first->port);
    const bool portFromSetup = !tcp && multicast && port == 0;
    // The pair is bound before SETUP, which has to tell the server the port. In a unicast session
    // port enters as 0 and AllocatePortPair fills it in.
    if (!tcp && !portFromSetup) {
        if (!AllocatePortPair(portCounter_, &port, multicast, &rtpSock, &rtcpSock))
            return fail();
    }
    for (auto& t : sdp->tracks)
        t.multicast = multicast ? 1 : 0;

    // Track selection and SETUP.
    int selected = 0;
    const int count = sdp->GetTrackCount();
    if (sdp->tool == "Talvix Ostrel" && playback) {
        // The four-channel encoder's recordings: no track to set up.
        return fail();
    } else if (sdp->tool == "Talvix Ostrel") {
        std::string name;
        // The 10 skips the length of "i=current:". Without that mark the whole info text is
        // compared with the names.
        std::size_t at = sdp->info.find("i=current:");
        name = at == std::string::npos ? sdp->info : sdp->info.substr(at + 10);
        static const char* const kNames[] = {"Channel1", "Channel2", "Channel3", "Channel4", "Quad", "Sequence"};
        int index = 0;
        // Only the beginning has to match, so further text after the name does no harm. An unknown
        // name leaves index at 0, the first channel.
        for (int i = 0; i < 6; ++i)
            if (name.compare(0, std::strlen(kNames[i]), kNames[i]) == 0)
                index = i;
        int setups = 0;
        // Up to 7 tracks are taken as one per view, 8 to 12 as two per view. "Quad" has index 4:
        // it selects track 4 in the first case, tracks 8 and 9 in the second. With more than 12 no
        // SETUP is sent and selected stays 0.
        if (count <= 7) {
            selected = index;
            setups = 1;
        } else if (count <= 12) {
            selected = 2 * index;
            setups = 2;
        }
        if (method == LIVE_METHOD_RTSP_TCP)
            client->SetInterleaved();
        // The bound on count matters because the index comes from a name and may point past the
        // tracks described.
        for (int i = selected; i < selected + setups && i < count; ++i)
            client->Setup(sdp->GetTrack(i), port);
    } else {
        // Has to come before the first Setup, so that the requests already ask for interleaved
        // transport.
        if (method == LIVE_METHOD_RTSP_TCP)
            client->SetInterleaved();
        for (int i = 0; i < count; ++i) {
            MediaTrack* t = sdp->GetTrack(i);
            client->Setup(t, port);
            // A live TCP track still without an SSRC gets a generated one. UDP tracks keep 0, and
            // ReceiveRTP then adopts the SSRC of the first packet.
            if (tcp && t->ssrc == 0 && !playback)
                t->ssrc = FreshSsrc();
        }
    }
    s.selectedTrack = selected;
    if (portFromSetup) {
        const MediaTrack* t = sdp->GetTrack(selected);
        // The same limits as for a described port: 0 means the answer named none, and 65535 leaves
        // no room for RTCP.
        if (!t || t->port <= 0 || t->port >= 65535)
            return fail();
        port = std::uint16_t(t->port);
        if (!AllocatePortPair(portCounter_, &port, true, &rtpSock, &rtcpSock))
            return fail();
    }
    for (auto& t : sdp->tracks) {
        // The first nonzero SSRC of each kind wins; 0 means not known yet.
        if (IsVideoCodec(t.codec) && s.videoSsrc == 0)
            s.videoSsrc = t.ssrc;
        if (IsAudioCodec(t.codec) && s.audioSsrc == 0)
            s.audioSsrc = t.ssrc;
    }

    if (playback) {
        // Later requests go out blocking, without waiting for a response.
        client->SetPlaybackClient(1);
    } else if (client->Play() != 0) {
        return fail();
    }
    client->SetPlayStarted();
    // Installed after the blocking dialogue, so that requests using it go out as overlapped sends.
    // The text is handed to a send record of no slot; failing to create or post the record gives
    // -1.
    client->overlappedSend = [](pc::SockHandle target, const char* data, std::size_t n) {
        _PER_IO_DATA* io = NewSendRecord(data, std::uint32_t(n), kNoSlot, 0);
        return io && PostSendRecord(target, io) ? 0 : -1;
    };

    auto* depack = new VideoDepacketiser;
    depack->optionWord = s.optionWord;
    // Over UDP the answer to PLAY has been read by now. TCP and tunnelled sessions get these
    // numbers in SlotInterleavedSink::OnResponse.
    if (!tcp && selected < count) {
        MediaTrack* t = sdp->GetTrack(selected);
        if (IsVideoCodec(t->codec) && t->rtpInfoSeqSeen)
            depack->SetFirstSequence(t->rtpInfoSeq);
        if (selected + 1 < count) {
            MediaTrack* a = sdp->GetTrack(selected + 1);
            // Stores the number before the first expected one, as if that packet had just arrived:
            // 5000 gives 4999, and 0 gives -1, the same 16 bits as 65535.
            if (IsAudioCodec(a->codec) && a->rtpInfoSeqSeen)
                s.audioSeq = std::int16_t(a->rtpInfoSeq - 1);
        }
    }

    // The handles: the RTSP connection, then the tunnel's POST or the
    // RTP/RTCP pair.
    const std::uint32_t generation = s.generation;
    _PER_HANDLE_DATA* hs[kMaxHandles] = {};
    int n = 0;
    // Enters the handle in hs even when its receive record could not be allocated, so undo finds
    // and frees it. The first call must be for the RTSP socket: hs[0] is treated as the main
    // handle below.
    auto add = [&](pc::SockHandle hsock, std::uint32_t kind, std::uint32_t length, std::uint32_t allocation,
                   _PER_HANDLE_DATA* given) {
        _PER_HANDLE_DATA* h = given ? given : AllocHandleData();
        h->socket = hsock;
        h->peer = address;
        h->kind = kind;
        h->slot = slot;
        h->generation = generation;
        h->io = NewReceiveRecord(length, allocation, slot, generation);
        hs[n++] = h;
        return h->io != nullptr;
    };
    bool ok = add(sock, tcp ? kHandleInterleaved : kHandleRtsp, recvBufferSize_, recvBufferSize_, handle);
    // ok stands on the right of the && so that add runs even after an earlier failure.
    if (method == LIVE_METHOD_RTSP_HTTP)
        ok = add(postSock, kHandleTunnelPost, 2 * recvBufferSize_, 2 * recvBufferSize_, nullptr) && ok;
    if (!tcp) {
        ok = add(rtpSock, kHandleRtp, kUdpReceiveBuffer, kUdpRecordSize, nullptr) && ok;
        ok = add(rtcpSock, kHandleRtcp, kUdpReceiveBuffer, kUdpRecordSize, nullptr) && ok;
        if (multicast) {
            in_addr group{};
            inet_pton(AF_INET,
                      first->connectionAddress.empty() ? sdp->session.connectionAddress.c_str()
                                                       : first->connectionAddress.c_str(),
                      &group);
            // The group is joined on the interface that the RTSP connection uses; on a host with
            // several networks another one might not reach the camera.
            sockaddr_in local{};
            pc::SocketLocalAddress(sock, &local);
            ip_mreq m{};
            m.imr_multiaddr = group;
            m.imr_interface = local.sin_addr;
            // Starts at 1 to pass over the RTSP socket. Both the RTP and the RTCP socket join, and
            // each handle keeps the group in its first four membership bytes and the interface in
            // the next four.
            for (int i = 1; i < n; ++i) {
                std::memcpy(hs[i]->membership, &group, 4);
                std::memcpy(hs[i]->membership + 4, &local.sin_addr, 4);
                if (pc::SocketSetOption(hs[i]->socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0)
                    ok = false;
            }
        }
    }
    // The handles give up their sockets first, since fail closes the same sockets through its own
    // variables. A handle passed in by the caller loses only its receive record.
    auto undo = [&]() -> int {
        for (int i = 0; i < n; ++i) {
            hs[i]->socket = pc::kInvalidSocket;
            if (hs[i] != handle)
                FreeHandle(hs[i]);
            else {
                FreeIo(hs[i]->io);
                hs[i]->io = nullptr;
            }
        }
        delete depack;
        return fail();
    };
    if (!ok)
        return undo();

    s.interleavedBuffer = interleaved;
    s.rtspClient = client;
    s.videoAssembler = depack;
    s.receiver = receiver;
    s.notifyWindow = window;
    s.method = method;
    s.keepAliveSeconds = 0;
    s.lastReceiveTime = std::uint32_t(pc::Time());
    s.lastReceiveTick = pc::GetTickCount();
    // The main handle is skipped when the caller supplied it. If one association fails, the slot's
    // pointers are cleared before undo deletes what they point at.
    for (int i = 0; i < n; ++i)
        if (i > 0 || !handle)
            if (completionPort_->Associate(hs[i]->socket, reinterpret_cast<std::uintptr_t>(hs[i])) != 0) {
                s.interleavedBuffer = nullptr;
                s.rtspClient = nullptr;
                s.videoAssembler = nullptr;
                s.receiver = nullptr;
                return undo();
            }
    for (int i = 0; i < n; ++i)
        s.handles[i] = hs[i];
    s.handleCount = n;
    // Must be set before the receives are posted, because the handlers drop data of an inactive
    // slot and a completion may run at once.
    s.active = 1;
    // The receives: the POST or RTP/RTCP sockets first, the main one last.
    // A receive that cannot be posted closes the session like a failed one.
    bool posted = true;
    for (int i = 1; i < n; ++i)
        posted = PostReceive(hs[i]) == 0 && posted;
    posted = PostReceive(hs[0]) == 0 && posted;
    if (playback && networkPlaybackExport_ && window) {
        s.connected = 1;
        PostMsg(slot, WM_LIVE_PLAYBACK_READY, slot, 0);
    } else {
        PostMsg(slot, WM_LIVE_CONNECT_RESULT, slot, 0);
    }
    // Receives may be pending on the other sockets and use the handles' buffers, so undo can no
    // longer be used here. The main socket is closed with the reason recorded, and the call still
    // returns 0 because the slot now owns everything.
    if (!posted) {
        s.closeReason = LIVE_CLOSE_FAILED;
        // The exchange lets only one thread obtain the socket, so it is not closed twice.
        pc::SockHandle main = hs[0]->socket.exchange(pc::kInvalidSocket);
        if (main != pc::kInvalidSocket)
            pc::SocketClose(main);
    }
    return 0;
}

int CMediaTap::ReceiveRTSP(void* client, std::uint32_t, const unsigned char*, std::uint32_t)
{
    auto* c = static_cast<CRTSPClient*>(client);
    // The text itself is not read: any data that arrives while an OPTIONS request is outstanding
    // counts as its answer and frees the client for the next request.
    if (c && c->GetState() == kRtspOptions)
        c->SetIdle();
    return 0;
}

int CMediaTap::ReceiveRTP(std::uint32_t slot, const unsigned char* data, std::uint32_t length)
{
    // slot is used as an index without a test, so the caller must have checked its range.
    SessionSlot& s = slots_[slot];
    auto* client = static_cast<CRTSPClient*>(s.rtspClient);
    auto* depack = static_cast<VideoDepacketiser*>(s.videoAssembler);
    if (!s.active || !client || !depack)
        return 0;
    RTPPacket* p = client->ParseRTP(data, int(length));
    if (!p)
        return 0;
    MediaTrack* t = client->GetSdp()->FindTrack(p->payloadType);
    if (t && IsAudioCodec(t->codec)) {
        // The first audio packet settles the SSRC if SETUP did not. Packets of another source are
        // then dropped, so two streams are not mixed. Video follows the same rule below.
        if (s.audioSsrc == 0)
            s.audioSsrc = p->ssrc;
        if (p->ssrc != s.audioSsrc)
            return 0;
        SlotFrameSink sink(s, slot, false);
        sink.SetPacket(p);
        DepackAudio(*p, *t, AuTableOf(s), &sink);
        return 0;
    }
    if (!t || !IsVideoCodec(t->codec))
        return 0; // metadata is not delivered
    if (s.videoSsrc == 0)
        s.videoSsrc = p->ssrc;
    if (p->ssrc != s.videoSsrc)
        return 0;
    SlotFrameSink sink(s, slot, false, bufferedPlayback_ != 0);
    sink.SetPacket(p);
    depack->OnPacket(*p, *t, true, true, &sink);
    // Copied out after each packet, so the slot shows whether the depacketiser is still waiting
    // for a key frame.
    s.waitKeyFrame = depack->waitKeyFrame;
    return 0;
}

int CMediaTap::ReceiveRTCP(std::uint32_t, const unsigned char* data, std::uint32_t length)
{
    // Reports of a live session are not answered; only their shape is checked.
    (void)RtcpPacketValid(data, int(length));
    return 0;
}

namespace {

// Receives what DemuxInterleaved separates: RTSP answers and RTP packets from one byte stream. It
// is made for a single receive call; whatever must last longer lives in the slot, the client or
// the depacketiser.
class SlotInterleavedSink : public InterleavedSink {
public:
    SlotInterleavedSink(SessionSlot& s, std::uint32_t slot, CRTSPClient* c, VideoDepacketiser* d, bool checkSequence,
                        bool buffered)
        : s_(s), client_(c), depack_(d), frames_(s, slot, true, buffered), checkSequence_(checkSequence)
    {}
    // Reads the slot each time, so a session closed during a frame callback is noticed before more
    // data is handled.
    bool Active() override { return s_.active != 0; }
    void OnResponse(const char* text, int length) override
    {
        // A playback client's responses carry nothing it needs (and its
        // request texts are written on the host's thread).
        if (client_->GetState() == kRtspPlay && !client_->playbackClient()) {
            client_->ParseResponse(text, length, nullptr);
            SdpDescription* sdp = client_->GetSdp();
            const int selected = s_.selectedTrack;
            if (MediaTrack* t = sdp->GetTrack(selected)) {
                if (IsVideoCodec(t->codec) && t->rtpInfoSeqSeen)
                    depack_->SetFirstSequence(t->rtpInfoSeq);
            }
            if (MediaTrack* a = sdp->GetTrack(selected + 1)) {
                if (IsAudioCodec(a->codec) && a->rtpInfoSeqSeen)
                    s_.audioSeq = std::int16_t(a->rtpInfoSeq - 1);
            }
        }
        // Done for every answer, parsed or not; otherwise the client would stay in the state of a
        // request already answered.
        client_->SetIdle();
    }
    int OnPacket(int, const unsigned char* data, int length) override
    {
        // The channel number is ignored; the payload type alone finds the track. The SSRC is not
        // compared either, unlike in ReceiveRTP.
        RTPPacket* p = client_->ParseRTP(data, length);
        if (!p)
            return 0;
        MediaTrack* t = client_->GetSdp()->FindTrack(p->payloadType);
        frames_.SetPacket(p);
        if (t && IsAudioCodec(t->codec)) {
            DepackAudio(*p, *t, AuTableOf(s_), &frames_);
            return 0;
        }
        if (!t || !IsVideoCodec(t->codec))
            return 0;
        depack_->OnPacket(*p, *t, false, checkSequence_, &frames_);
        s_.waitKeyFrame = depack_->waitKeyFrame;
        return 0;
    }

private:
    SessionSlot& s_;
    CRTSPClient* client_;
    VideoDepacketiser* depack_;
    SlotFrameSink frames_;
    bool checkSequence_;
};

} // namespace

int CMediaTap::ReceiveRTPTCP(std::uint32_t slot, const unsigned char* data, std::uint32_t length)
{
    SessionSlot& s = slots_[slot];
    auto* client = static_cast<CRTSPClient*>(s.rtspClient);
    auto* depack = static_cast<VideoDepacketiser*>(s.videoAssembler);
    if (!s.active || !client || !depack || !s.interleavedBuffer)
        return 0;
    // During a flush the buffered bytes go along with the new ones, because half a packet left
    // behind would be joined to unrelated data later.
    if (flushing_) {
        s.interleavedBuffer->Reset(kInterleavedInitial);
        return 0;
    }
    // Network playback switches the sequence check off.
    SlotInterleavedSink sink(s, slot, client, depack, !networkPlaybackMode_, bufferedPlayback_ != 0);
    return DemuxInterleaved(s.interleavedBuffer, data, length, s.connected != 0, &sink);
}

// One timer tick of an RTSP slot (under objectLock): the keep-alive, then
// the silence check. The silence is measured on the monotonic tick count:
// the last receive more than 6 s before the previous walk ends the session
// (about 7 to 8 s after the last data). Calendar seconds would end every
// receiving session when the clock is set back.
void CMediaTap::CheckRtspSession(SessionSlot& s, std::uint32_t previousTick)
{
    auto* client = static_cast<CRTSPClient*>(s.rtspClient);
    std::uint32_t k = s.keepAliveSeconds++;
    // k is the count before this tick. With KeepAliveTicks at 30, the ticks see 0 to 29 and the
    // thirtieth sends OPTIONS. The signed comparison matters for a value of 0, where the limit is
    // -1 and each tick sends.
    if (int(k) >= client->KeepAliveTicks() - 1) {
        client->Options();
        s.keepAliveSeconds = 0;
    }
    if (networkPlaybackMode_ || s.noCheckKeepAlive)
        return;
    // A receive after the previous walk gives a negative difference.
    if (std::int32_t(previousTick - s.lastReceiveTick.load()) > kSilenceMs) {
        // Recorded before the socket is closed, so whoever handles the close already finds the
        // reason.
        s.closeReason = LIVE_CLOSE_SILENCE;
        if (s.handleCount > 0 && s.handles[0]) {
            // Taking the socket out of the handle in one atomic step keeps a second closer from
            // closing the same number again.
            pc::SockHandle main = s.handles[0]->socket.exchange(pc::kInvalidSocket);
            if (main != pc::kInvalidSocket)
                pc::SocketClose(main);
        }
    }
}

// Returns 0 when the slot has no running RTSP session. 1 means the record was looked up; codec
// stays -1 if the session has no track of the wanted type.
int CMediaTap::GetMediaInfo(std::uint32_t slot, MEDIA_STREAM_TYPE type, _AVMEDIA_INFO* info)
{
    if (!running_ || !SlotInRange(slot) || !info)
        return 0;
    SessionSlot& s = slots_[slot];
    // The busy flag keeps the receive handlers (which write the frame size)
    // out, the slot lock keeps the client (and the set-up data the record
    // points at) from being freed while it is read; the pointer stays valid
    // until the session closes. From inside this slot's receiver call the
    // flag is already ours.
    const bool own = s.busyOwner == pc::CurrentThreadId();
    if (!own)
        s.busy.Acquire();
    // Declared before the slot lock, so on every return the lock is released first and the busy
    // flag after it, the reverse of the order they were taken in.
    struct Release {
        SessionSlot& s;
        bool own;
        ~Release()
        {
            if (!own)
                s.busy.Release();
        }
    } release{s, own};
    pc::CsLock lock(s.lock);
    auto* client = static_cast<CRTSPClient*>(s.rtspClient);
    if (!client || !s.active)
        return 0;
    info->codec = -1;
    info->value1 = 0;
    info->value2 = 0;
    const char* wanted = type == MEDIA_STREAM_VIDEO ? "video" : type == MEDIA_STREAM_AUDIO ? "audio" : nullptr;
    if (!wanted)
        return 1;
    SdpDescription* sdp = client->GetSdp();
    // The loop does not stop at a match, so with several tracks of one type the last one is
    // reported.
    for (int i = 0; i < sdp->GetTrackCount(); ++i) {
        const MediaTrack* t = sdp->GetTrack(i);
        if (t->mediaType != wanted)
            continue;
        info->codec = t->codec;
        info->config = t->config.empty() ? nullptr : t->config.data();
        info->configLength = std::uint32_t(t->config.size());
        if (type == MEDIA_STREAM_AUDIO) {
            info->value1 = t->clockRate;
            info->value2 = t->bitsOrRate;
        } else {
            // The size comes from the frames received, not from the description, so it is known
            // only after a frame has carried one.
            info->value1 = s.frame.width;
            info->value2 = s.frame.height;
        }
    }
    return 1;
}
