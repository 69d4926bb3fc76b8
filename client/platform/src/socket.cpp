// The tables of this file are laid out by hand, a row a line.
// clang-format off
// Sockets: a registry of reference-counted socket objects behind handles.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/errors.h"
#include "socket_internal.h"

namespace pc {
namespace detail {

namespace {

// Puts IPv4 sockets behind handles: the registry maps each handle to a shared SocketObject that
// owns the descriptor. An operation builds a SocketHold, which looks the handle up and takes a
// hold, and the descriptor stays open until the last hold is released, so its number cannot pass
// to another socket in mid-call. SocketClose removes the handle, then Close marks the object,
// wakes other users, aborts port operations and gives up the socket's own hold. Operations that
// fail leave a Winsock number in the thread's last error.
std::shared_mutex g_regMu;  // lookups share it; opening and closing take it alone
std::unordered_map<SockHandle, std::shared_ptr<SocketObject>>& Registry() {
  static auto* reg = new std::unordered_map<SockHandle, std::shared_ptr<SocketObject>>();
  return *reg;  // never destroyed: sockets may be closed from static destructors
}
// Handles start well above descriptor numbers and are never reused.
std::atomic<SockHandle> g_nextHandle{0x10000};

}  // namespace

SocketObject::~SocketObject() {
  // Covers an object dropped before its holds reached zero. Closing twice could hit an unrelated
  // file that has since been given the same number.
  if (!fdClosed_) ::close(fd_);
}

bool SocketObject::Acquire() {
  std::lock_guard<std::mutex> lock(mu_);
  // Fails as soon as Close has begun, even while older holds keep the descriptor open, so no new
  // user joins.
  if (closed_) return false;
  ++holds_;
  return true;
}

void SocketObject::Release() {
  bool closeNow = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (--holds_ == 0 && !fdClosed_) {
      fdClosed_ = true;
      closeNow = true;
    }
  }
  // The flag is set under the lock, so just one caller gets here with closeNow set, and the system
  // call runs outside the lock.
  if (closeNow) ::close(fd_);
}

bool SocketObject::closed() {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

bool SocketObject::Close() {
  std::shared_ptr<PortCore> port;
  std::uint64_t assocId = 0;
  bool othersHold = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A second Close stops here, so the shutdown, the abort and the final Release happen once.
    if (closed_) return false;
    closed_ = true;
    // One hold belongs to the open socket itself. With two calls in progress the count is 3;
    // Release below makes it 2, and the later of the two calls to finish closes the descriptor.
    othersHold = holds_ > 1;
    port = port_.lock();
    assocId = assocId_;
  }
  // Wake whoever still works on the descriptor; it is closed when they let go.
  if (othersHold) ::shutdown(fd_, SHUT_RDWR);
  // Pending overlapped operations fail now, each once; the descriptor is still
  // open here, so the engine can take it off its epoll set.
  if (port) EngineAbort(port, assocId);
  // Has to come last: with no other holder this closes the descriptor, which the steps above still
  // use. It locks mu_ again, so mu_ must not be held here.
  Release();
  return true;
}

bool SocketObject::SetPort(const std::shared_ptr<PortCore>& port, std::uint64_t assocId) {
  std::lock_guard<std::mutex> lock(mu_);
  // An id of 0 means not yet associated, so callers have to pass a non-zero one.
  if (closed_ || assocId_ != 0) return false;
  port_ = port;
  assocId_ = assocId;
  return true;
}

void SocketObject::ClearPort(std::uint64_t assocId) {
  std::lock_guard<std::mutex> lock(mu_);
  // A call with some other id changes nothing.
  if (assocId_ == assocId) {
    port_.reset();
    // assocId_ stays: a socket is associated once in its life.
  }
}

// Id and port are read under one lock, so they belong together. The port can be null while the id
// is non-zero, after ClearPort or once the port is gone.
std::shared_ptr<PortCore> SocketObject::port(std::uint64_t* assocId) {
  std::lock_guard<std::mutex> lock(mu_);
  if (assocId) *assocId = assocId_;
  return port_.lock();
}

std::shared_ptr<SocketObject> LookupSocket(SockHandle s) {
  std::shared_lock<std::shared_mutex> lock(g_regMu);
  auto it = Registry().find(s);
  // The shared_ptr is copied under the lock, so the object survives even if its handle is removed
  // right afterwards.
  return it == Registry().end() ? nullptr : it->second;
}

SocketHold::SocketHold(SockHandle s) : SocketHold(LookupSocket(s)) {}

SocketHold::SocketHold(std::shared_ptr<SocketObject> obj) : obj_(std::move(obj)) {
  // Unknown handles and sockets already closing end up alike: not held, with kWsaEnotsock as the
  // last error.
  held_ = obj_ && obj_->Acquire();
  if (!held_) WsaSetLastError(kWsaEnotsock);
}

SocketHold::~SocketHold() {
  // obj_ can be set although Acquire failed; releasing then would take away somebody else's hold.
  if (held_) obj_->Release();
}

std::uint64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // For example, 12 s and 345678901 ns give 12345. The monotonic clock does not jump when the wall
  // clock is set, so measured waits keep their length.
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// Turns a total limit into what is left for the next poll: with a limit of 500, 180 ms gone gives
// 320 and 600 ms gone gives 0, a check without waiting. -1 makes poll wait without limit.
int PollTimeout(std::uint32_t timeoutMs, std::uint64_t startMs) {
  if (timeoutMs == kInfinite) return -1;
  std::uint64_t elapsed = MonotonicMs() - startMs;
  return elapsed >= timeoutMs ? 0 : static_cast<int>(timeoutMs - elapsed);
}

}  // namespace detail

using detail::SocketHold;

namespace {

bool IsNonBlocking(int fd) {
  int fl = fcntl(fd, F_GETFL);
  return fl >= 0 && (fl & O_NONBLOCK) != 0;
}

// A failed data call: a time-out of a blocking socket (SO_RCVTIMEO /
// SO_SNDTIMEO) is 10060, as the callers expect, not "would block".
int DataError(int fd) {
  // Saved first, because the fcntl in IsNonBlocking can overwrite errno.
  int err = errno;
  if ((err == EAGAIN || err == EWOULDBLOCK) && !IsNonBlocking(fd)) {
    WsaSetLastError(kWsaEtimedout);
  } else {
    WsaSetLastError(WsaFromErrno(err));
  }
  return -1;
}

// Pass the system call's result in directly, since errno is read here; any non-negative result
// becomes 0.
int Result(int r) { return r < 0 ? SetLastErrorFromErrno() : 0; }

}  // namespace

SockHandle SocketOpen(int type) {
  // SOCK_CLOEXEC keeps the descriptor from leaking into programs started with exec.
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastErrorFromErrno();
    return kInvalidSocket;
  }
  auto obj = std::make_shared<detail::SocketObject>(fd, type);
  SockHandle h = detail::g_nextHandle.fetch_add(1);
  std::lock_guard<std::shared_mutex> lock(detail::g_regMu);
  // From here on other threads can find the socket; before this only the caller knows it.
  detail::Registry().emplace(h, std::move(obj));
  return h;
}

int SocketClose(SockHandle s) {
  std::shared_ptr<detail::SocketObject> obj;
  {
    // Only the removal needs the registry lock. Close runs after it is released, so waking users
    // and aborting operations does not hold up other lookups.
    std::lock_guard<std::shared_mutex> lock(detail::g_regMu);
    auto it = detail::Registry().find(s);
    if (it != detail::Registry().end()) {
      obj = std::move(it->second);
      detail::Registry().erase(it);
    }
  }
  // Of two threads closing the same handle, one finds the entry and the other reports
  // kWsaEnotsock.
  if (!obj || !obj->Close()) {
    WsaSetLastError(kWsaEnotsock);
    return -1;
  }
  return 0;
}

int SocketShutdown(SockHandle s, int how) {
  SocketHold h(s);
  if (!h.ok()) return -1;
  return Result(::shutdown(h.fd(), how));
}

bool SocketIsOpen(SockHandle s) {
  // Takes no hold and leaves the last error alone, unlike a SocketHold.
  auto obj = detail::LookupSocket(s);
  return obj && !obj->closed();
}

bool ResolveIPv4(const char* host, std::uint16_t port, sockaddr_in* out) {
  if (host == nullptr || host[0] == '\0' || out == nullptr) {
    WsaSetLastError(kWsaEinval);
    return false;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // A dotted address is used as it is; anything else goes to the resolver, which can block and has
  // no time limit here. out is written only on success.
  if (inet_pton(AF_INET, host, &a.sin_addr) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) {
      WsaSetLastError(kWsaEinval);
      return false;
    }
    // The hints ask for AF_INET only, which makes this cast valid. The first address wins, and it
    // is copied before the list is freed.
    a.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
  }
  *out = a;
  return true;
}

const char* AddressText(const sockaddr_in& addr, char* buf, std::size_t size) {
  if (buf == nullptr || size == 0) return "";
  // A buffer that is too small gives empty text; INET_ADDRSTRLEN, 16 bytes, fits any IPv4 address.
  if (inet_ntop(AF_INET, &addr.sin_addr, buf, static_cast<socklen_t>(size)) == nullptr) buf[0] = '\0';
  return buf;
}

int SocketConnectStart(SockHandle s, const sockaddr_in& to) {
  SocketHold h(s);
  if (!h.ok()) return -1;
  // The blocking mode is left as it is, so on a blocking socket this waits until the attempt ends.
  if (::connect(h.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return 0;
  return SetLastErrorFromErrno();  // EINPROGRESS maps to 10035
}

int SocketConnect(SockHandle s, const sockaddr_in& to, std::uint32_t timeoutMs) {
  SocketHold h(s);
  if (!h.ok()) return -1;
  const int fd = h.fd();
  const int fl = fcntl(fd, F_GETFL);
  if (fl < 0) return SetLastErrorFromErrno();
  // A blocking connect could not be limited by timeoutMs, so the socket is made non-blocking for
  // the attempt and poll does the waiting.
  if ((fl & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  auto restore = [&] {
    if ((fl & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, fl);
  };
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    restore();
    return 0;
  }
  if (errno != EINPROGRESS) {
    // Recorded before restore, whose fcntl could overwrite errno.
    SetLastErrorFromErrno();
    restore();
    return -1;
  }
  const std::uint64_t start = detail::MonotonicMs();
  for (;;) {
    pollfd p{fd, POLLOUT | POLLIN, 0};
    // The time left is worked out on each pass, so signals that interrupt the wait do not lengthen
    // it.
    int r = ::poll(&p, 1, detail::PollTimeout(timeoutMs, start));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      SetLastErrorFromErrno();
      restore();
      return -1;
    }
    if (r == 0) {
      WsaSetLastError(kWsaEtimedout);
      restore();
      return -1;
    }
    break;
  }
  // A return from poll only says that the attempt is over; SO_ERROR says how it ended.
  int soerr = 0;
  socklen_t len = sizeof soerr;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) < 0) soerr = errno;
  if (soerr == 0 && h.get()->closed()) soerr = ECONNABORTED;  // closed under the wait
  if (soerr == 0) {
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    // No pending error does not yet prove a connection; getpeername fails with ENOTCONN when there
    // is no peer.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) < 0) soerr = errno;
  }
  restore();
  if (soerr != 0) {
    WsaSetLastError(WsaFromErrno(soerr));
    return -1;
  }
  return 0;
}

int SocketConnectByName(SockHandle s, const char* host, std::uint16_t port,
                        std::uint32_t timeoutMs) {
  sockaddr_in to{};
  // Time spent on the name lookup is not counted against timeoutMs.
  if (!ResolveIPv4(host, port, &to)) return -1;
  return SocketConnect(s, to, timeoutMs);
}

int SocketBind(SockHandle s, const sockaddr_in& local) {
  SocketHold h(s);
  if (!h.ok()) return -1;
  return Result(::bind(h.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local));
}

int SocketListen(SockHandle s, int backlog) {
  SocketHold h(s);
  if (!h.ok()) return -1;
  return Result(::listen(h.fd(), backlog));
}

SockHandle SocketAccept(SockHandle s, sockaddr_in* peer) {
  SocketHold h(s);
  if (!h.ok()) return kInvalidSocket;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  int fd;
  do {
    // On Linux the new socket does not inherit O_NONBLOCK from the listener, so it starts out
    // blocking.
    fd = ::accept4(h.fd(), reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // On a blocking listener with a receive time-out, an expired wait becomes kWsaEtimedout.
    DataError(h.fd());
    return kInvalidSocket;
  }
  if (peer) *peer = a;
  auto obj = std::make_shared<detail::SocketObject>(fd, SOCK_STREAM);
  SockHandle nh = detail::g_nextHandle.fetch_add(1);
  std::lock_guard<std::shared_mutex> lock(detail::g_regMu);
  detail::Registry().emplace(nh, std::move(obj));
  return nh;
}

int SocketSend(SockHandle s, const void* data, std::size_t len, int flags) {
  SocketHold h(s);
  if (!h.ok()) return -1;
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a broken connection into an EPIPE error; otherwise SIGPIPE would by
    // default end the process. The kernel may take fewer than len bytes, and the caller gets that
    // count.
    n = ::send(h.fd(), data, len, flags | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? DataError(h.fd()) : static_cast<int>(n);
}

int SocketRecv(SockHandle s, void* buf, std::size_t len, int flags) {
  SocketHold h(s);
  if (!h.ok()) return -1;
  ssize_t n;
  do {
    // On a stream socket, 0 for a non-empty buffer means that the peer has finished sending.
    n = ::recv(h.fd(), buf, len, flags);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? DataError(h.fd()) : static_cast<int>(n);
}

int SocketSendTo(SockHandle s, const void* data, std::size_t len, const sockaddr_in& to, int flags) {
  SocketHold h(s);
  if (!h.ok()) return -1;
  ssize_t n;
  do {
    n = ::sendto(h.fd(), data, len, flags | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? DataError(h.fd()) : static_cast<int>(n);
}

int SocketRecvFrom(SockHandle s, void* buf, std::size_t len, sockaddr_in* from, int flags) {
  SocketHold h(s);
  if (!h.ok()) return -1;
  sockaddr_in a{};
  socklen_t alen = sizeof a;
  ssize_t n;
  do {
    n = ::recvfrom(h.fd(), buf, len, flags, reinterpret_cast<sockaddr*>(&a), &alen);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return DataError(h.fd());
  // The sender's address is written only on success; on failure from keeps its old contents.
  if (from) *from = a;
  return static_cast<int>(n);
}

// Returns len only when everything was handed over. After a failure part of the data may already
// have gone out, so repeating the whole call could send bytes twice.
int SocketSendAll(SockHandle s, const void* data, std::size_t len, std::uint32_t timeoutMs) {
  SocketHold h(s);
  if (!h.ok()) return -1;
  std::uint64_t assocId = 0;
  // While an associated port is alive the engine does the sending; the loop below serves all other
  // sockets.
  if (auto port = h.get()->port(&assocId)) {
    return detail::EngineSendAll(port, assocId, h.fd(), data, len, timeoutMs);
  }
  const char* p = static_cast<const char*>(data);
  std::size_t left = len;
  while (left > 0) {
    // MSG_DONTWAIT gives EAGAIN on blocking sockets too, so the waiting happens in the poll below,
    // where timeoutMs applies.
    ssize_t n = ::send(h.fd(), p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pf{h.fd(), POLLOUT, 0};
      // The limit starts afresh at each wait, so it bounds a stall and not the whole transfer.
      int r = ::poll(&pf, 1, timeoutMs == kInfinite ? -1 : static_cast<int>(timeoutMs));
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) {
        WsaSetLastError(kWsaEtimedout);
        return -1;
      }
      if (r < 0) return SetLastErrorFromErrno();
      // A Close on another thread shuts the socket down to end this poll. Without the check the
      // next send would fail with EPIPE and be reported as a connection reset.
      if (h.get()->closed()) {
        WsaSetLastError(kWsaEconnaborted);
        return -1;
      }
      continue;
    }
    return SetLastErrorFromErrno();
  }
  return static_cast<int>(len);
}

int SocketWaitReadable(SockHandle s, std::uint32_t timeoutMs) {
  SocketHold h(s);
  if (!h.ok()) return -1;
  const std::uint64_t start = detail::MonotonicMs();
  for (;;) {
    pollfd p{h.fd(), POLLIN, 0};
    int r = ::poll(&p, 1, detail::PollTimeout(timeoutMs, start));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return SetLastErrorFromErrno();
    // 1 means readable and 0 means time ran out. End of stream and a pending error count as
    // readable too; the next receive tells which.
    return r > 0 ? 1 : 0;
  }
}

int SocketSetBlocking(SockHandle s, bool blocking) {
  SocketHold h(s);
  if (!h.ok()) return -1;
  int fl = fcntl(h.fd(), F_GETFL);
  if (fl < 0) return SetLastErrorFromErrno();
  // F_SETFL replaces the status flags as a set, so the others are carried over from the value just
  // read.
  fl = blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK);
  return Result(fcntl(h.fd(), F_SETFL, fl));
}

int SocketSetOption(SockHandle s, int level, int name, const void* value, socklen_t len) {
  SocketHold h(s);
  if (!h.ok()) return -1;
  return Result(::setsockopt(h.fd(), level, name, value, len));
}

// len goes in as the size of value and comes back as the size used.
int SocketGetOption(SockHandle s, int level, int name, void* value, socklen_t* len) {
  SocketHold h(s);
  if (!h.ok()) return -1;
  return Result(::getsockopt(h.fd(), level, name, value, len));
}

int SocketSetLinger(SockHandle s, bool on, int seconds) {
  // On with 0 seconds makes closing a TCP connection drop unsent data and reset it.
  linger l{on ? 1 : 0, seconds};
  return SocketSetOption(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

int SocketSetTimeouts(SockHandle s, std::uint32_t sendMs, std::uint32_t recvMs) {
  // 1500 ms becomes 1 s and 500000 us. Zero for both parts means no time-out to the kernel.
  timeval snd{static_cast<time_t>(sendMs / 1000), static_cast<suseconds_t>((sendMs % 1000) * 1000)};
  timeval rcv{static_cast<time_t>(recvMs / 1000), static_cast<suseconds_t>((recvMs % 1000) * 1000)};
  if (SocketSetOption(s, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd) < 0) return -1;
  // If this second call fails, the send time-out set above stays in force.
  return SocketSetOption(s, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv);
}

namespace {
int SetInt(SockHandle s, int level, int name, int v) {
  return SocketSetOption(s, level, name, &v, sizeof v);
}
}  // namespace

// Linux doubles the size it is given for its own bookkeeping, so reading the option back shows a
// larger number.
int SocketSetRecvBuffer(SockHandle s, int bytes) { return SetInt(s, SOL_SOCKET, SO_RCVBUF, bytes); }
int SocketSetSendBuffer(SockHandle s, int bytes) { return SetInt(s, SOL_SOCKET, SO_SNDBUF, bytes); }
int SocketSetReuseAddress(SockHandle s, bool on) { return SetInt(s, SOL_SOCKET, SO_REUSEADDR, on); }
int SocketSetKeepAlive(SockHandle s, bool on) { return SetInt(s, SOL_SOCKET, SO_KEEPALIVE, on); }
// Switches off Nagle's algorithm, so small writes go out without waiting for earlier ones to be
// acknowledged.
int SocketSetNoDelay(SockHandle s, bool on) { return SetInt(s, IPPROTO_TCP, TCP_NODELAY, on); }

int SocketJoinGroup(SockHandle s, std::uint32_t group, std::uint32_t iface) {
  ip_mreq m{};
  // Both addresses are stored unconverted, so they must already be in network byte order. An iface
  // of 0 lets the system choose the interface.
  m.imr_multiaddr.s_addr = group;
  m.imr_interface.s_addr = iface;
  return SocketSetOption(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
}

// Pass the same group and iface as in the join.
int SocketLeaveGroup(SockHandle s, std::uint32_t group, std::uint32_t iface) {
  ip_mreq m{};
  m.imr_multiaddr.s_addr = group;
  m.imr_interface.s_addr = iface;
  return SocketSetOption(s, IPPROTO_IP, IP_DROP_MEMBERSHIP, &m, sizeof m);
}

int SocketLocalAddress(SockHandle s, sockaddr_in* out) {
  SocketHold h(s);
  if (!h.ok()) return -1;
  socklen_t len = sizeof *out;
  // After binding to port 0 this is how to learn which port the system chose.
  return Result(::getsockname(h.fd(), reinterpret_cast<sockaddr*>(out), &len));
}

int SocketPeerAddress(SockHandle s, sockaddr_in* out) {
  SocketHold h(s);
  if (!h.ok()) return -1;
  socklen_t len = sizeof *out;
  // Without a connected peer this fails with kWsaEnotconn.
  return Result(::getpeername(h.fd(), reinterpret_cast<sockaddr*>(out), &len));
}

int SocketPendingError(SockHandle s) {
  int v = 0;
  socklen_t len = sizeof v;
  // Reading SO_ERROR also clears it, so an error is reported once. -1 means the query itself
  // failed, and 0 that nothing was pending.
  if (SocketGetOption(s, SOL_SOCKET, SO_ERROR, &v, &len) < 0) return -1;
  return WsaFromErrno(v);
}

}  // namespace pc
