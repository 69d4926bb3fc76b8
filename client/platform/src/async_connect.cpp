// Asynchronous connects: one watcher thread per process (while connects are
// pending) waits for the sockets to connect or their time limits to pass, and
// posts kAsyncSocketMessage to each connect's target.
#include "platform/async_connect.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/debug.h"
#include "platform/errors.h"
#include "socket_internal.h"

namespace pc {

namespace {

// Runs connects in the background and turns their outcome into a message for a window or thread.
// AsyncConnector::Connect starts the connect and hands the socket to the shared Watcher, whose Run
// loop waits in epoll, notifies the target and drops the Watch. One mutex guards the watch table
// and the running flag, so adding, removing and notifying cannot overlap. Create must come before
// Connect, and Detach or Close ends the watch before the socket changes hands or is closed.
struct Watch {
    std::shared_ptr<detail::SocketObject> sock; // held (Acquire) while watched
    std::uint64_t deadline;                     // monotonic ms; 0: none
    WindowHandle window;
    ThreadId thread;
    std::int32_t slot;
};

// A window takes precedence over a thread; with neither given, the outcome is dropped without a
// message. The slot is widened with its sign, so -1 is still -1 when the receiver narrows it
// again.
void Notify(const Watch& w, int error)
{
    LParam l = MakeSelectReply(kFdConnect, error);
    WParam wp = static_cast<WParam>(static_cast<std::intptr_t>(w.slot));
    if (w.window != nullptr) {
        PostMessage(w.window, kAsyncSocketMessage, wp, l);
    } else if (w.thread != 0) {
        PostThreadMessage(w.thread, kAsyncSocketMessage, wp, l);
    }
}

class Watcher {
public:
    // Returns the id of the new watch, or 0 on failure; by then the hold on the socket has been
    // given back and no watch remains.
    std::uint64_t Add(const std::shared_ptr<detail::SocketObject>& sock, std::uint32_t timeoutMs, WindowHandle window,
                      ThreadId thread, std::int32_t slot)
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (epfd_ < 0) {
            epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
            wakefd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            epoll_event ev{};
            ev.events = EPOLLIN;
            // Id 0 marks the wake descriptor in epoll events; watch ids count up from 1, so the
            // two cannot be confused.
            ev.data.u64 = 0;
            if (epfd_ < 0 || wakefd_ < 0 || ::epoll_ctl(epfd_, EPOLL_CTL_ADD, wakefd_, &ev) < 0) {
                return 0;
            }
        }
        if (!sock->Acquire())
            return 0;
        std::uint64_t id = nextId_++;
        epoll_event ev{};
        ev.events = EPOLLOUT | EPOLLONESHOT;
        ev.data.u64 = id;
        if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, sock->fd(), &ev) < 0) {
            sock->Release();
            return 0;
        }
        std::uint64_t deadline = timeoutMs == kInfinite ? 0 : detail::MonotonicMs() + timeoutMs;
        watches_.emplace(id, Watch{sock, deadline, window, thread, slot});
        if (!running_) {
            // Detached: it leaves its loop (under the lock) once nothing is watched,
            // and owns nothing but this never-destroyed watcher.
            try {
                std::thread([this] { Run(); }).detach();
            } catch (...) {
                End(watches_.find(id));
                return 0;
            }
            // Set under the lock that the new thread must take first, so Run cannot clear the flag
            // before it is set here.
            running_ = true;
        } else {
            // The thread may be sleeping towards a later deadline: with 5000 ms left on an old
            // watch and 100 ms on this one, only the wake makes it compute its wait again.
            std::uint64_t one = 1;
            [[maybe_unused]] ssize_t w = ::write(wakefd_, &one, sizeof one); // new deadline
        }
        return id;
    }

    // True when the watch was still armed; no message is posted after this.
    bool Remove(std::uint64_t id)
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = watches_.find(id);
        if (it == watches_.end())
            return false;
        End(it);
        return true;
    }

private:
    // Needs mu_ held. The descriptor leaves epoll before the hold on the socket is released, while
    // its number still belongs to this socket.
    void End(std::unordered_map<std::uint64_t, Watch>::iterator it)
    {
        ::epoll_ctl(epfd_, EPOLL_CTL_DEL, it->second.sock->fd(), nullptr);
        it->second.sock->Release();
        watches_.erase(it);
    }

    void Run()
    {
        epoll_event evs[32];
        for (;;) {
            int timeout = -1;
            {
                std::lock_guard<std::mutex> lock(mu_);
                // Leaving is decided under the lock that Add takes, so a new watch is either seen
                // here or finds running_ false and starts another thread.
                if (watches_.empty()) {
                    running_ = false;
                    return;
                }
                std::uint64_t now = detail::MonotonicMs();
                for (auto it = watches_.begin(); it != watches_.end();) {
                    auto& w = it->second;
                    if (w.deadline != 0 && w.deadline <= now) {
                        // Notify reads w and End destroys it, so the order matters; the next
                        // iterator is taken before the erase invalidates this one.
                        Notify(w, kWsaEtimedout);
                        auto next = std::next(it);
                        End(it);
                        it = next;
                        continue;
                    }
                    // epoll_wait gets the shortest remaining time: at now = 1000, deadlines 1500
                    // and 1200 give 200. Without deadlines it stays -1, an endless wait.
                    if (w.deadline != 0) {
                        int left = static_cast<int>(w.deadline - now);
                        if (timeout < 0 || left < timeout)
                            timeout = left;
                    }
                    ++it;
                }
                if (watches_.empty())
                    continue;
            }
            int n = ::epoll_wait(epfd_, evs, 32, timeout);
            if (n < 0 && errno != EINTR) {
                DebugPrintf("connect watcher: epoll_wait failed (%d)", errno);
                std::lock_guard<std::mutex> lock(mu_);
                running_ = false;
                return;
            }
            std::lock_guard<std::mutex> lock(mu_);
            for (int i = 0; i < n; ++i) {
                if (evs[i].data.u64 == 0) {
                    std::uint64_t v;
                    [[maybe_unused]] ssize_t r = ::read(wakefd_, &v, sizeof v);
                    continue;
                }
                // The watch may have been removed between epoll_wait and the lock. Ids are not
                // reused, so a stale event cannot hit another watch.
                auto it = watches_.find(evs[i].data.u64);
                if (it == watches_.end())
                    continue;
                Watch& w = it->second;
                int soerr = 0;
                socklen_t len = sizeof soerr;
                if (::getsockopt(w.sock->fd(), SOL_SOCKET, SO_ERROR, &soerr, &len) < 0)
                    soerr = errno;
                if (soerr == 0 && w.sock->closed())
                    soerr = ECONNABORTED; // closed under the connect
                // No recorded error does not yet prove a connection, so the peer is asked for;
                // ENOTCONN here is reported as a refusal.
                if (soerr == 0) {
                    sockaddr_in peer{};
                    socklen_t plen = sizeof peer;
                    if (::getpeername(w.sock->fd(), reinterpret_cast<sockaddr*>(&peer), &plen) < 0) {
                        soerr = errno == ENOTCONN ? ECONNREFUSED : errno;
                    }
                }
                Notify(w, WsaFromErrno(soerr));
                End(it);
            }
        }
    }

    std::mutex mu_;
    std::unordered_map<std::uint64_t, Watch> watches_;
    std::uint64_t nextId_ = 1;
    int epfd_ = -1;
    int wakefd_ = -1;
    bool running_ = false;
};

// Lives as long as the process: a connect may still be watched while static
// objects go away.
Watcher& TheWatcher()
{
    static auto* w = new Watcher();
    return *w;
}

} // namespace

AsyncConnector::AsyncConnector() = default;

AsyncConnector::~AsyncConnector()
{
    Close();
}

bool AsyncConnector::Create()
{
    if (socket_ != kInvalidSocket)
        Close();
    SockHandle s = SocketOpen(SOCK_STREAM);
    if (s == kInvalidSocket)
        return false;
    SocketSetLinger(s, true, 0);
    socket_ = s;
    return true;
}

// True means the outcome is left to a message, even for a connect refused at once; false means no
// message follows and the last error holds the reason. Once a watch is accepted, watchId_ stays
// set even after its message is out, so another Connect needs Detach, Close or Create first.
bool AsyncConnector::Connect(const char* host, std::uint16_t port, WindowHandle targetWindow, ThreadId targetThread,
                             std::int32_t slot, std::uint32_t timeoutMs)
{
    auto fail = [this](int err) {
        slot_ = -1;
        WsaSetLastError(err);
        return false;
    };
    if (host == nullptr || host[0] == '\0')
        return fail(kWsaEinval);
    if (socket_ == kInvalidSocket)
        return fail(kWsaEnotsock);
    if (watchId_ != 0)
        return fail(kWsaEalready);
    sockaddr_in to{};
    if (!ResolveIPv4(host, port, &to))
        return fail(kWsaEinval);
    auto obj = detail::LookupSocket(socket_);
    if (!obj || SocketSetBlocking(socket_, false) < 0)
        return fail(kWsaEnotsock);
    peer_ = to;
    slot_ = slot;
    if (SocketConnectStart(socket_, to) < 0) {
        int err = WsaGetLastError();
        if (err != kWsaEwouldblock) {
            // Refused (or unreachable) at once, as loopback does: reported like a
            // connect that failed later.
            if (err == kWsaEconnrefused || err == kWsaEnetunreach || err == kWsaEhostunreach || err == kWsaEtimedout ||
                err == kWsaEconnreset) {
                Notify(Watch{nullptr, 0, targetWindow, targetThread, slot}, err);
                return true;
            }
            peer_ = {};
            return fail(err);
        }
    }
    // A connect that succeeded at once goes through the watcher too: its socket is already
    // writable, so the message takes the same path.
    watchId_ = TheWatcher().Add(obj, timeoutMs, targetWindow, targetThread, slot);
    if (watchId_ == 0) {
        peer_ = {};
        return fail(kWsaEnobufs);
    }
    return true;
}

void AsyncConnector::Disarm()
{
    if (watchId_ != 0) {
        TheWatcher().Remove(watchId_);
        watchId_ = 0;
    }
}

SockHandle AsyncConnector::Detach()
{
    Disarm();
    SockHandle s = socket_;
    socket_ = kInvalidSocket;
    peer_ = {};
    // The connectors after us work with blocking calls and time-outs.
    if (s != kInvalidSocket)
        SocketSetBlocking(s, true);
    return s;
}

void AsyncConnector::Close()
{
    Disarm();
    if (socket_ != kInvalidSocket) {
        SocketClose(socket_);
        socket_ = kInvalidSocket;
    }
    peer_ = {};
}

// The address is the one given to Connect, kept from the start of the attempt, so it does not
// prove that the connect succeeded.
sockaddr_in AsyncConnector::GetPeerAddress() const
{
    if (socket_ == kInvalidSocket || !SocketIsOpen(socket_))
        return sockaddr_in{};
    return peer_;
}

} // namespace pc
