// The socket objects behind SockHandle values (socket.cpp), shared with the
// completion engine and the connect watcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/socket.h"

namespace pc {

class PortCore;

namespace detail {

class SocketObject {
public:
    SocketObject(int fd, int type) : fd_(fd), type_(type) {}
    ~SocketObject();
    SocketObject(const SocketObject&) = delete;
    SocketObject& operator=(const SocketObject&) = delete;

    // A call takes a hold for its duration; false once the socket is closed.
    bool Acquire();
    void Release();
    // closesocket: see socket.h. False when it was already closed.
    bool Close();

    int fd() const { return fd_; }
    int type() const { return type_; }
    bool closed();

    // The completion port the socket is associated with (completion.cpp).
    // SetPort fails when the socket is closed or already associated.
    bool SetPort(const std::shared_ptr<PortCore>& port, std::uint64_t assocId);
    void ClearPort(std::uint64_t assocId);
    std::shared_ptr<PortCore> port(std::uint64_t* assocId);

private:
    const int fd_;
    const int type_;
    std::mutex mu_;
    int holds_ = 1; // the handle's own hold, given up by Close
    bool closed_ = false;
    bool fdClosed_ = false;
    std::weak_ptr<PortCore> port_;
    std::uint64_t assocId_ = 0;
};

std::shared_ptr<SocketObject> LookupSocket(SockHandle s);

// A hold on a socket for one call; ok() false (last error 10038) when the
// handle is unknown or closed.
class SocketHold {
public:
    explicit SocketHold(SockHandle s);
    explicit SocketHold(std::shared_ptr<SocketObject> obj);
    ~SocketHold();
    SocketHold(const SocketHold&) = delete;
    SocketHold& operator=(const SocketHold&) = delete;
    bool ok() const { return held_; }
    int fd() const { return obj_->fd(); }
    SocketObject* get() const { return obj_.get(); }
    const std::shared_ptr<SocketObject>& object() const { return obj_; }

private:
    std::shared_ptr<SocketObject> obj_;
    bool held_ = false;
};

// Fails every operation pending on the association once and forgets it
// (completion.cpp); called by SocketObject::Close while the descriptor is open.
void EngineAbort(const std::shared_ptr<PortCore>& port, std::uint64_t assocId);

// A send of every byte through the engine's ordered send queue (completion.cpp);
// used by SocketSendAll on an associated socket, which holds the socket (fd)
// for the call. Returns len or -1.
int EngineSendAll(const std::shared_ptr<PortCore>& port, std::uint64_t assocId, int fd, const void* data,
                  std::size_t len, std::uint32_t timeoutMs);

// Milliseconds left of a wait that began at start (kInfinite stays).
int PollTimeout(std::uint32_t timeoutMs, std::uint64_t startMs);
std::uint64_t MonotonicMs();

} // namespace detail
} // namespace pc
