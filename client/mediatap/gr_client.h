// CGRClient (internal): one GR session's command channel, its reply hand-over
// and its stream connection's sends.
//
// Hand-over: a host request that waits for its reply records the awaited
// type; the completion thread stores a matching reply and sets the event
// under replyLock, and RecvGRMsg copies it under the same lock. Sends that do
// not wait (keep-alives, asynchronous commands) leave the waiting state alone.
//
// Lifetime: the slot holds one reference; the host calls take one for their
// duration, so a close while a RecvGRMsg waits never frees what it uses.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "gr_protocol.h"
#include "live_types.h"
#include "platform/socket.h"
#include "platform/sync.h"

class CGRClient {
public:
    explicit CGRClient(pc::SockHandle commandSocket);
    ~CGRClient() = default;
    CGRClient(const CGRClient&) = delete;
    CGRClient& operator=(const CGRClient&) = delete;

    void AddRef() { refs_++; }
    void Release()
    {
        if (--refs_ == 0)
            delete this;
    }

    void SetTunnelCredentials(const std::string& user, const std::string& password);
    // Builds header + payload and sends it (tunnel-wrapped when on); 0 or -1.
    int SendMessage(int type, const void* payload, std::uint32_t length, int noWait);
    // Connect sequence only: reads messages synchronously until one of type
    // expected has been handled (at most 8 messages, 10 s); its OnMessage
    // result, -1 on a failed read or a bad length.
    int ReadReplyOf(std::uint16_t expected);
    // One received message; returns the hello status, 10 for a refused login,
    // else 0.
    int OnMessage(const _GR_HEADER_T& header, const unsigned char* payload, std::uint32_t length);
    // RecvGRMsg's wait (payload copied, not yet converted): -1 on time-out or
    // close, else the copied length or 0.
    int WaitReply(_GR_HEADER_T* header, void* buffer, std::uint32_t size, std::uint32_t timeoutMs);
    // The stream connection: binding message (blocking) and talk-back data.
    int AttachStream();
    int SendStream(const _GR_SENDSTREAM_INFO_T& info, const void* data, std::uint32_t length);
    // After the connect sequence: overlapped sends for this slot's session.
    void GoOverlapped(std::uint32_t slot, std::uint32_t generation, _IStreamReceiver2* receiver);
    // The session closes: no further sends, a waiting RecvGRMsg returns.
    void Shutdown();

    std::string cameraInfo;
    gr::CommandFramer framer;
    pc::SockHandle commandSocket;
    pc::SockHandle streamSocket = pc::kInvalidSocket;
    int channel = 0;
    std::uint16_t sessionId = 0;
    bool tunnelOn = false;
    bool commandOnly = false;
    std::string tunnelSession;
    std::string tunnelAuthorization;
    std::string user, password;
    std::atomic<_IStreamReceiver2*> receiver{nullptr};
    std::uint32_t pendingStreamSends = 0;
    // Stream reception (one completion thread at a time per slot).
    bool lossFlag = false;

private:
    int SendOn(pc::SockHandle socket, const std::string& bytes, std::uint32_t waitMs);
    const std::string& Session();

    std::atomic<int> refs_{1};
    std::mutex sendLock_; // one message built and queued at a time
    std::atomic<bool> overlapped_{false};
    std::atomic<bool> closed_{false};
    std::uint32_t slot_ = 0xFFFFFFFFu;
    std::uint32_t generation_ = 0;
    std::mutex replyLock_;
    pc::Event replyEvent_{true, false};
    bool waiting_ = false;
    bool replyStored_ = false;
    int awaitedType_ = 0;
    _GR_HEADER_T lastHeader_{};
    std::string lastPayload_;
};
