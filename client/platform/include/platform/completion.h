// The completion engine: our I/O completion port.
//
// A CompletionPort gathers finished socket operations for worker threads,
// like the original platform's I/O completion port: a socket is associated
// with the port once (with a completion key), overlapped receives and sends
// are posted on it, and any number of worker threads take the results with
// GetQueuedCompletion(). One epoll thread inside the port does the I/O.
//
// What the engine guarantees:
// - At most one receive is outstanding per socket (a second post is refused
//   with 10022), so the data of one socket completes in order.
// - Sends of one socket go out in the order they were posted, each completing
//   once all its bytes are out (partial writes are continued when the socket
//   is writable). A send may wait for its own completion (PostSend's waitMs).
// - SocketClose() from any thread fails every operation still pending on the
//   socket exactly once (error 995, kErrorOperationAborted); an operation
//   posted after the close is refused at once (10038) and completes never.
//   Every operation therefore gives exactly one outcome: a refused post or
//   one completion.
// - A receive on a datagram socket drops a datagram larger than the posted
//   buffer (it would arrive cut) and stays pending for the next one.
// - A receive that returns 0 bytes (the peer closed) completes with success
//   and 0 bytes, as on the original platform.
// - PostCompletion(0, 0, nullptr) queues a null completion; each null
//   completion is taken by exactly one worker, which is how workers are told
//   to end.
//
// The Overlapped record belongs to the caller (usually as the first member of
// its own per-operation record) and must stay untouched and alive until the
// operation's completion has been taken; zero it before each operation.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/base.h"
#include "platform/socket.h"

namespace pc {

// WSABUF.
struct WsaBuf {
    std::uint32_t len;
    char* buf;
};

constexpr std::uint32_t kMaxWsaBufs = 4;

constexpr int kWaitTimeoutError = 258; // WAIT_TIMEOUT
constexpr int kAbandonedWait = 735;    // ERROR_ABANDONED_WAIT_0: the port was closed

// OVERLAPPED: the engine's bookkeeping of one operation. Callers only zero
// it; the fields are the engine's.
struct Overlapped {
    WsaBuf bufs[kMaxWsaBufs];
    std::uint32_t bufCount;
    std::uint32_t kind;  // engine's: 1 receive, 2 send, 3 internal send
    std::uint32_t bytes; // bytes moved so far
    std::int32_t error;  // Winsock number of a failed operation
    sockaddr_in* from;   // receive-from: where the source address goes
    sockaddr_in to;      // send-to: the destination
    socklen_t fromLen;   // kept with the operation, not on a stack
    std::uint32_t pad;
    std::uint64_t sendSeq; // position in the socket's send order
    void* waiter;          // internal sends: who waits
};

class PortCore; // completion.cpp

class CompletionPort {
public:
    // CreateIoCompletionPort(INVALID_HANDLE_VALUE, 0, 0, concurrency): the
    // concurrency is recorded (GetConcurrency) but does not limit the workers.
    explicit CompletionPort(std::uint32_t concurrency = 0);
    // Closes the port: the I/O thread ends, associated sockets are detached
    // without completions, queued completions are dropped.
    ~CompletionPort();
    CompletionPort(const CompletionPort&) = delete;
    CompletionPort& operator=(const CompletionPort&) = delete;

    // False when the port could not be set up (epoll or its thread).
    bool IsValid() const;
    std::uint32_t GetConcurrency() const;

    // CreateIoCompletionPort(socket, port, key, 0): one port per socket, once;
    // -1 with 10022 when the socket is already associated, 10038 when it is
    // not open.
    int Associate(SockHandle s, std::uintptr_t key);

    // GetQueuedCompletionStatus. Returns true for a successful operation or a
    // posted completion; false with *op set for a failed operation (its Winsock
    // error in WsaGetLastError() and op->error); false with *op null when
    // timeoutMs passed (last error kWaitTimeoutError) or the port is closed
    // (kAbandonedWait).
    bool GetQueuedCompletion(std::uint32_t* bytes, std::uintptr_t* key, Overlapped** op,
                             std::uint32_t timeoutMs = kInfinite);

    // PostQueuedCompletionStatus: queues a completion as given (no I/O).
    bool PostCompletion(std::uint32_t bytes, std::uintptr_t key, Overlapped* op);

    // Completions waiting to be taken (for tests and statistics).
    std::size_t QueuedCount() const;

private:
    std::shared_ptr<PortCore> core_;
};

// WSARecv / WSARecvFrom on an associated socket: the operation stays pending
// until data (or the peer's close) arrives. Returns 0 when the receive is
// pending ("completed or pending" to the callers: its completion always comes
// through the port), else -1 with the error (10038 closed or not associated,
// 10022 a receive already pending or a bad buffer list).
// from (receive-from only) must stay valid until the completion.
int PostRecv(SockHandle s, const WsaBuf* bufs, std::uint32_t count, Overlapped* op);
int PostRecvFrom(SockHandle s, const WsaBuf* bufs, std::uint32_t count, sockaddr_in* from, Overlapped* op);

// WSASend on an associated socket. The buffers must stay valid until the
// completion. Returns 0 when the send completed at once (its completion is
// queued all the same), -1 with 997 (kWsaIoPending) while it is pending, or
// -1 with another error when it could not be started (no completion follows).
// waitMs > 0: when the send is pending the call also waits up to waitMs for
// it to complete (WSAGetOverlappedResult with wait) and then returns 0 when
// it did, -1 with 997 when it is still pending, -1 with the error when it
// failed. The caller must not touch op after the call: its completion may
// already have been taken by a worker.
int PostSend(SockHandle s, const WsaBuf* bufs, std::uint32_t count, Overlapped* op, std::uint32_t waitMs = 0);

// WSASendTo on an associated datagram socket: one datagram, sent at once when
// the socket can take it, else queued in order like PostSend.
int PostSendTo(SockHandle s, const WsaBuf* bufs, std::uint32_t count, const sockaddr_in& to, Overlapped* op);

} // namespace pc
