// The slot table and the engine's per-socket and per-operation records
// (internal to the library).
//
// Every session a slot opens gets a new generation number; handle and
// operation records carry the generation they were made for, so a late
// completion of an earlier session only frees its own records and never
// touches the session that uses the slot now.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

#include "live_types.h"
#include "platform/clock.h"
#include "platform/completion.h"
#include "platform/socket.h"
#include "platform/sync.h"

class CByteBuffer;
class CHTTPStreamReceiver;
class CAsyncClientSocket;
class CKX_Mng;
class CDome_Mng;
struct UdpPushSession;

namespace MTAPNS {

// Handle kinds (which receive handler a socket's data goes to).
enum : std::uint32_t {
    kHandleRtsp = 1,
    kHandleRtp = 2,
    kHandleRtcp = 3,
    kHandleInterleaved = 4,
    kHandleTunnelPost = 5,
    kHandleGrCommand = 10,
    kHandleGrStream = 11,
    kHandleHttpStream = 20,
    kHandleKx7000 = 30,
    kHandleDome = 31,
};

// Operation kinds.
enum : std::uint32_t {
    kIoSend = 2,
    kIoReceive = 3,
};

constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;

struct _PER_IO_DATA {
    pc::Overlapped overlapped; // first: completions hand back its address
    std::uint32_t kind;
    std::uint32_t bufferLength;
    unsigned char* buffer; // owned (malloc)
    std::uint32_t slot;    // kNoSlot for sends that name none
    std::uint32_t generation;
    // Holders of the record: the engine (until its completion is taken) and a
    // sender that waits for that completion; the last one frees it.
    std::atomic<int> refs{1};
    std::atomic<int> completed{0}; // set by the engine before it lets go
};

struct _PER_HANDLE_DATA {
    std::atomic<pc::SockHandle> socket; // kInvalidSocket when closed
    sockaddr_in peer;
    std::uint32_t kind;
    _PER_IO_DATA* io;
    std::uint8_t membership[8];
    std::uint32_t slot;
    std::uint32_t generation;
};

// A send record: the bytes are copied in and freed by the engine when the
// send completes.
_PER_IO_DATA* NewSendRecord(const void* data, std::uint32_t length, std::uint32_t slot, std::uint32_t generation);
void FreeIo(_PER_IO_DATA* io);
// Drops one holder of a record; the last frees it.
void ReleaseIo(_PER_IO_DATA* io);
// Posts one overlapped send of the record; false when it could not start (the
// record is freed then). Completion errors are the engine's.
bool PostSendRecord(pc::SockHandle socket, _PER_IO_DATA* io);

} // namespace MTAPNS

constexpr int kMaxHandles = 3;

struct SessionSlot {
    std::atomic<std::uint32_t> active{0};
    std::atomic<std::uint32_t> connected{0};
    std::atomic<pc::SockHandle> connectSocket{pc::kInvalidSocket};
    int handleCount = 0;
    void* rtspClient = nullptr; // the RTSP client (its issue)
    void* grClient = nullptr;   // the GR client (its issue)
    CHTTPStreamReceiver* httpReceiver = nullptr;
    MTAPNS::_PER_HANDLE_DATA* handles[kMaxHandles] = {};
    void* videoAssembler = nullptr;
    std::atomic<std::uint32_t> framesThisSecond{0};
    std::uint16_t expectedVideoSeq = 0;
    std::atomic<std::uint32_t> bytesThisSecond{0};
    std::uint32_t videoSsrc = 0;
    std::atomic<int> noCheckKeepAlive{0};
    void* audioAssembler = nullptr;
    std::atomic<std::uint32_t> grIdleSeconds{0};
    std::atomic<std::uint32_t> keepAliveSeconds{0};
    std::atomic<std::uint32_t> lastReceiveTime{0};
    std::atomic<std::uint32_t> lastReceiveTick{0}; // monotonic ms of that receive
    std::atomic<std::uint32_t> notifyThreadId{0};
    std::atomic<LiveWindow> notifyWindow{nullptr};
    std::atomic<std::uint32_t> closeReason{0};
    // The send fields: written by the host's thread (InitializeSendAudio,
    // SendAudio) and the receive handlers (audioSeq from RTP-Info).
    std::atomic<int> audioSendEnabled{0};
    std::atomic<std::uint32_t> audioSendBits{0};
    std::atomic<std::uint32_t> audioSendTimestamp{0};
    std::uint32_t audioSsrc = 0;
    std::atomic<std::int16_t> audioSeq{0};
    sockaddr_in audioSendAddress{};
    sockaddr_in rtcpPeerAddress{};
    int selectedTrack = 0;
    std::uint32_t lastNalType = 0;
    void* spsScratch = nullptr;
    FrameDescriptor frame{};
    int waitKeyFrame = 0;
    std::atomic<int> asyncPending{0};
    CAsyncClientSocket* asyncSocket = nullptr;
    std::atomic<int> pendingSendCount{0};
    std::atomic<std::uint32_t> disconnectRequested{0};
    std::uint32_t optionWord = 0;
    std::uint8_t pushSessionMethod = 0;
    CByteBuffer* interleavedBuffer = nullptr; // also the HTTP stream's reassembly buffer
    std::atomic<_IStreamReceiver*> receiver{nullptr};
    void* jpegHeaderBuilder = nullptr;
    _AVMEDIA_INFO audioInfo{};
    void* auTable = nullptr; // std::vector<AuEntry>, owned
    int auTableCapacity = 0;
    std::atomic<std::uint32_t> method{0};
    // Ours: the session's generation, and who holds the busy flag (so that a
    // Disconnect from inside this slot's receiver call does not wait for itself).
    std::atomic<std::uint32_t> generation{0};
    std::atomic<std::uint32_t> busyOwner{0};
    pc::SpinFlag busy;
    // These two survive open and close.
    std::atomic<std::int32_t> itemData{0};
    pc::CriticalSection lock;
    // The vendor binary and UDP-push sessions' own parts (binary_session.cpp,
    // udp_push.cpp): set by their connectors, deleted and cleared by the close.
    CKX_Mng* kxManager = nullptr;
    CDome_Mng* domeManager = nullptr;
    UdpPushSession* udpPush = nullptr;
};

// Stamps a frame with the time of day it was received.
inline void StampReceiveTimeOfDay(FrameDescriptor& f)
{
    std::int64_t seconds = 0;
    std::int32_t microseconds = 0;
    pc::GetTimeOfDay(&seconds, &microseconds);
    f.receiveSeconds = std::uint32_t(seconds);
    f.receiveMicroseconds = std::uint32_t(microseconds);
}
