// The tables of this file are laid out by hand, a row a line.
// clang-format off
// The completion engine: one epoll thread does the I/O of the posted
// operations and queues their completions for the worker threads.
#include "platform/completion.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/debug.h"
#include "platform/errors.h"
#include "socket_internal.h"

namespace pc {

namespace {

// Carries out overlapped socket operations on one epoll thread and hands the results to worker
// threads through a queue. A posted operation finds its Assoc through the socket; a send is tried
// at once when nothing is queued before it, and the rest waits for Run, which has HandleEvent do
// the I/O and Push the result for Get. An Assoc's lock may be held while the queue's lock is
// taken, never the reverse, and the map's lock is not combined with either. A socket must be
// associated before anything is posted on it.
enum : std::uint32_t { kOpRecv = 1, kOpSend = 2, kOpInternalSend = 3 };

// A finished operation on its way to Get. With ok false, Get returns false yet still hands over
// op, and error becomes the last error.
struct Completion {
  std::uint32_t bytes;
  std::uintptr_t key;
  Overlapped* op;
  bool ok;
  int error;
};

// A send made by SocketSendAll on an associated socket: its own copy of the
// bytes; it never reaches the completion queue.
struct InternalSend {
  Overlapped op{};
  std::string data;
};

}  // namespace

// One associated socket.
struct Assoc {
  std::mutex mu;
  std::condition_variable cv;  // send waiters
  std::shared_ptr<detail::SocketObject> sock;
  std::uintptr_t key = 0;
  std::uint64_t id = 0;
  bool dgram = false;
  bool closed = false;
  // One receive at most may be pending, while sends queue in posting order; the front send may be
  // partly written, with its bytes field as the offset.
  Overlapped* recv = nullptr;
  std::deque<Overlapped*> sends;
  std::uint64_t nextSeq = 1;
  std::uint64_t doneSeq = 0;             // every send up to this one has completed
  std::map<std::uint64_t, int> waited;   // sends someone waits for -> result (-1 pending)
};

class PortCore : public std::enable_shared_from_this<PortCore> {
 public:
  explicit PortCore(std::uint32_t concurrency) : concurrency_(concurrency) {}
  ~PortCore() {
    if (epfd_ >= 0) ::close(epfd_);
    if (wakefd_ >= 0) ::close(wakefd_);
  }

  bool Start();
  void Shutdown();

  int Associate(SockHandle s, std::uintptr_t key);
  // The shared pointer keeps the Assoc alive after it leaves the map, so callers must check closed
  // under its lock.
  std::shared_ptr<Assoc> Find(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mapMu_);
    auto it = assocs_.find(id);
    return it == assocs_.end() ? nullptr : it->second;
  }
  void Abort(std::uint64_t id);

  int PostRecv(Assoc& a, int fd, const WsaBuf* bufs, std::uint32_t count, sockaddr_in* from,
               Overlapped* op);
  int PostSend(Assoc& a, int fd, const WsaBuf* bufs, std::uint32_t count, const sockaddr_in* to,
               Overlapped* op, std::uint32_t waitMs, std::uint32_t kind);

  void Push(const Completion& c) {
    {
      std::lock_guard<std::mutex> lock(qMu_);
      if (qClosed_) return;
      queue_.push_back(c);
    }
    qCv_.notify_one();
  }
  bool Get(std::uint32_t* bytes, std::uintptr_t* key, Overlapped** op, std::uint32_t timeoutMs);
  std::size_t Queued() {
    std::lock_guard<std::mutex> lock(qMu_);
    return queue_.size();
  }

  const std::uint32_t concurrency_;

 private:
  void Run();
  void HandleEvent(Assoc& a, std::uint32_t events);
  void DoRecv(Assoc& a, int fd);
  void DoSends(Assoc& a, int fd);
  void CompleteSend(Assoc& a, Overlapped* op, bool ok, int error);
  void FailAll(Assoc& a, int error);
  void Arm(Assoc& a, int fd);

  int epfd_ = -1;
  int wakefd_ = -1;
  std::thread reactor_;
  std::mutex mapMu_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Assoc>> assocs_;
  std::uint64_t nextId_ = 1;
  bool stopping_ = false;  // under mapMu_

  std::mutex qMu_;
  std::condition_variable qCv_;
  std::deque<Completion> queue_;
  bool qClosed_ = false;
};

bool PortCore::Start() {
  epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wakefd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epfd_ < 0 || wakefd_ < 0) return false;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = 0;
  if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, wakefd_, &ev) < 0) return false;
  try {
    reactor_ = std::thread([this] { Run(); });
  } catch (...) {
    return false;
  }
  return true;
}

// The order matters: stopping_ keeps new sockets out, the thread is joined so that it handles no
// more events, the queue is closed so that the failures below are not delivered, and then the
// waiting sends are released. A second call finds stopping_ set and returns.
void PortCore::Shutdown() {
  std::unordered_map<std::uint64_t, std::shared_ptr<Assoc>> all;
  {
    std::lock_guard<std::mutex> lock(mapMu_);
    if (stopping_) return;
    stopping_ = true;
    all.swap(assocs_);
  }
  if (reactor_.joinable()) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(wakefd_, &one, sizeof one);
    reactor_.join();
  }
  {
    std::lock_guard<std::mutex> lock(qMu_);
    qClosed_ = true;
    queue_.clear();
  }
  qCv_.notify_all();
  // Sockets still associated are let go without completions; a waiting send
  // learns that it failed.
  for (auto& [id, a] : all) {
    std::lock_guard<std::mutex> lock(a->mu);
    if (a->closed) continue;
    a->closed = true;
    a->recv = nullptr;
    while (!a->sends.empty()) {
      Overlapped* op = a->sends.front();
      a->sends.pop_front();
      // Push drops the result by now; the call is for waiting senders and for internal records,
      // which it frees when nobody waits.
      CompleteSend(*a, op, false, kErrorOperationAborted);
    }
    if (a->sock) a->sock->ClearPort(a->id);
    a->sock.reset();
    a->cv.notify_all();
  }
}

int PortCore::Associate(SockHandle s, std::uintptr_t key) {
  detail::SocketHold h(s);
  if (!h.ok()) return -1;
  auto a = std::make_shared<Assoc>();
  a->sock = h.object();
  a->key = key;
  a->dgram = h.get()->type() == SOCK_DGRAM;
  {
    std::lock_guard<std::mutex> lock(mapMu_);
    if (stopping_) {
      WsaSetLastError(kWsaEinval);
      return -1;
    }
    // Entered in the map before the socket learns its port, so a call that finds the port can also
    // find the Assoc.
    a->id = nextId_++;
    assocs_.emplace(a->id, a);
  }
  epoll_event ev{};
  ev.events = EPOLLONESHOT;  // armed by the first operation
  ev.data.u64 = a->id;
  const bool added = ::epoll_ctl(epfd_, EPOLL_CTL_ADD, h.fd(), &ev) == 0;
  if (!added || !h.get()->SetPort(shared_from_this(), a->id)) {
    // Already associated (here or with another port), or closed meanwhile.
    {
      std::lock_guard<std::mutex> lock(mapMu_);
      assocs_.erase(a->id);
    }
    if (added) ::epoll_ctl(epfd_, EPOLL_CTL_DEL, h.fd(), nullptr);
    WsaSetLastError(h.get()->closed() ? kWsaEnotsock : kWsaEinval);
    return -1;
  }
  return 0;
}

void PortCore::Abort(std::uint64_t id) {
  std::shared_ptr<Assoc> a;
  {
    std::lock_guard<std::mutex> lock(mapMu_);
    auto it = assocs_.find(id);
    if (it == assocs_.end()) return;
    // Out of the map first: of two calls only one gets the Assoc, and the thread finds nothing for
    // later events.
    a = std::move(it->second);
    assocs_.erase(it);
  }
  std::lock_guard<std::mutex> lock(a->mu);
  if (a->closed) return;
  // An event handler that already holds the Assoc sees this once it gets the lock, and leaves.
  a->closed = true;
  ::epoll_ctl(epfd_, EPOLL_CTL_DEL, a->sock->fd(), nullptr);
  FailAll(*a, kErrorOperationAborted);
  a->sock.reset();
}

// Needs a.mu held. The pending receive fails first, then the sends in posting order; the error is
// stored in op before Push, because a worker may take op at once.
void PortCore::FailAll(Assoc& a, int error) {
  if (a.recv != nullptr) {
    Overlapped* op = a.recv;
    a.recv = nullptr;
    op->error = error;
    Push({0, a.key, op, false, error});
  }
  while (!a.sends.empty()) {
    Overlapped* op = a.sends.front();
    a.sends.pop_front();
    CompleteSend(a, op, false, error);
  }
  a.cv.notify_all();
}

// Needs a.mu held and op already out of sends. A recorded waiter gets 0 or the error in place of
// -1; an ordinary send goes to the queue even if someone waits for it. op is not touched after the
// delete or Push, since it may be gone or in a worker's hands.
void PortCore::CompleteSend(Assoc& a, Overlapped* op, bool ok, int error) {
  if (op->sendSeq > a.doneSeq) a.doneSeq = op->sendSeq;
  if (!ok) op->error = error;
  auto w = a.waited.find(op->sendSeq);
  if (w != a.waited.end()) w->second = ok ? 0 : error;
  if (op->kind == kOpInternalSend) {
    // Nobody waits any more (time-out or port shut down): it is ours to free.
    if (w == a.waited.end()) delete static_cast<InternalSend*>(op->waiter);
  } else {
    Push({op->bytes, a.key, op, ok, ok ? 0 : error});
  }
  a.cv.notify_all();
}

// An event disables the socket until it is armed again, so HandleEvent ends with this call and
// queued operations make it too. Modifying the entry makes epoll test readiness afresh, so data
// that arrived earlier is still reported.
void PortCore::Arm(Assoc& a, int fd) {
  std::uint32_t events = 0;
  if (a.recv != nullptr) events |= EPOLLIN;
  if (!a.sends.empty()) events |= EPOLLOUT;
  if (events == 0) return;  // stays disabled (one-shot) until an operation is posted
  epoll_event ev{};
  ev.events = events | EPOLLONESHOT;
  ev.data.u64 = a.id;
  ::epoll_ctl(epfd_, EPOLL_CTL_MOD, fd, &ev);
}

namespace {

// The iovec list of an operation, from byte offset skip on.
int FillIov(const Overlapped& op, std::uint32_t skip, iovec* iov) {
  int n = 0;
  for (std::uint32_t i = 0; i < op.bufCount; ++i) {
    std::uint32_t len = op.bufs[i].len;
    // With buffers of 10 and 20 bytes and skip 15, the first is passed over and 5 remain, so the
    // list holds one entry: 15 bytes from offset 5 of the second. Empty buffers are left out.
    if (skip >= len) {
      skip -= len;
      continue;
    }
    iov[n].iov_base = op.bufs[i].buf + skip;
    iov[n].iov_len = len - skip;
    skip = 0;
    ++n;
  }
  return n;
}

std::uint64_t TotalLength(const Overlapped& op) {
  std::uint64_t t = 0;
  for (std::uint32_t i = 0; i < op.bufCount; ++i) t += op.bufs[i].len;
  return t;
}

// Copies the descriptors, not the bytes they point to, so the caller's buffers must stay until the
// operation completes. Rejects a null list, a count of 0 or above kMaxWsaBufs, and a null buffer
// with a length.
bool CopyBufs(Overlapped* op, const WsaBuf* bufs, std::uint32_t count) {
  if (op == nullptr || bufs == nullptr || count == 0 || count > kMaxWsaBufs) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (bufs[i].len > 0 && bufs[i].buf == nullptr) return false;
    op->bufs[i] = bufs[i];
  }
  op->bufCount = count;
  return true;
}

// One write attempt of the rest of op: bytes written, or -1 with errno.
ssize_t WriteSome(int fd, Overlapped& op, bool dgram) {
  iovec iov[kMaxWsaBufs];
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = static_cast<std::size_t>(FillIov(op, op.bytes, iov));
  if (op.kind == kOpSend && op.to.sin_family == AF_INET && dgram) {
    msg.msg_name = &op.to;
    msg.msg_namelen = sizeof op.to;
  }
  ssize_t n;
  do {
    // Does not block whatever the socket's mode, so the epoll thread cannot stall here; a broken
    // connection gives an error instead of SIGPIPE.
    n = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

void PortCore::DoRecv(Assoc& a, int fd) {
  Overlapped* op = a.recv;
  iovec iov[kMaxWsaBufs];
  sockaddr_in from{};
  for (;;) {
    // Built anew on each pass, because recvmsg overwrites the name length and the flags.
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<std::size_t>(FillIov(*op, 0, iov));
    if (a.dgram) {
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
    }
    ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      int err = WsaFromErrno(errno);
      a.recv = nullptr;
      op->error = err;
      Push({0, a.key, op, false, err});
      return;
    }
    if (a.dgram && (msg.msg_flags & MSG_TRUNC) != 0) {
      // Larger than the buffer: it arrived cut. Drop it, wait for the next.
      DebugPrintf("completion port: dropped a datagram larger than its %llu-byte buffer",
                  static_cast<unsigned long long>(TotalLength(*op)));
      continue;
    }
    if (a.dgram && op->from != nullptr) {
      *op->from = from;
      op->fromLen = msg.msg_namelen;
    }
    // One successful read completes the operation, even if it filled only part of the buffers; on
    // a stream 0 bytes mean that the peer has finished sending. op is filled in before Push, after
    // which a worker may own it.
    op->bytes = static_cast<std::uint32_t>(n);
    a.recv = nullptr;
    Push({op->bytes, a.key, op, true, 0});
    return;
  }
}

void PortCore::DoSends(Assoc& a, int fd) {
  while (!a.sends.empty()) {
    Overlapped* op = a.sends.front();
    ssize_t n = WriteSome(fd, *op, a.dgram);
    if (n < 0) {
      // The front send stays in place with its progress, and the next writable event resumes it.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      int err = WsaFromErrno(errno);
      // The connection is broken: every queued send fails, in order.
      while (!a.sends.empty()) {
        Overlapped* f = a.sends.front();
        a.sends.pop_front();
        CompleteSend(a, f, false, err);
      }
      return;
    }
    // A 1000-byte stream send that writes 600 loops with bytes at 600 and goes on with the other
    // 400. A datagram goes out whole, so one write finishes it.
    op->bytes += static_cast<std::uint32_t>(n);
    if (a.dgram || op->bytes >= TotalLength(*op)) {
      a.sends.pop_front();
      CompleteSend(a, op, true, 0);
    }
  }
}

void PortCore::HandleEvent(Assoc& a, std::uint32_t events) {
  std::lock_guard<std::mutex> lock(a.mu);
  if (a.closed) return;
  detail::SocketHold h(a.sock);
  if (!h.ok()) return;  // being closed: its Abort fails what is pending
  // Errors and hang-ups go to whatever is pending, so the system call itself picks up the reason.
  if (a.recv != nullptr && (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0) DoRecv(a, h.fd());
  if (!a.sends.empty() && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) DoSends(a, h.fd());
  Arm(a, h.fd());
}

void PortCore::Run() {
  epoll_event evs[64];
  for (;;) {
    int n = ::epoll_wait(epfd_, evs, 64, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      DebugPrintf("completion port: epoll_wait failed (%d)", errno);
      return;
    }
    for (int i = 0; i < n; ++i) {
      if (evs[i].data.u64 == 0) {
        std::lock_guard<std::mutex> lock(mapMu_);
        if (stopping_) return;
        std::uint64_t v;
        [[maybe_unused]] ssize_t r = ::read(wakefd_, &v, sizeof v);
        continue;
      }
      // Null when the socket was aborted after the event was collected; ids are not reused, so the
      // event cannot reach another Assoc.
      std::shared_ptr<Assoc> a = Find(evs[i].data.u64);
      if (a) HandleEvent(*a, evs[i].events);
    }
  }
}

int PortCore::PostRecv(Assoc& a, int fd, const WsaBuf* bufs, std::uint32_t count, sockaddr_in* from,
                       Overlapped* op) {
  std::lock_guard<std::mutex> lock(a.mu);
  if (a.closed) {
    WsaSetLastError(kWsaEnotsock);
    return -1;
  }
  // The pending test comes first, so a second receive is refused without changing its op.
  if (a.recv != nullptr || !CopyBufs(op, bufs, count)) {
    WsaSetLastError(kWsaEinval);
    return -1;
  }
  op->kind = kOpRecv;
  op->bytes = 0;
  op->error = 0;
  op->from = from;
  op->fromLen = sizeof(sockaddr_in);
  a.recv = op;
  // No read is tried here: even data already waiting is read by the epoll thread, so the result
  // comes only through the queue.
  Arm(a, fd);
  return 0;
}

int PortCore::PostSend(Assoc& a, int fd, const WsaBuf* bufs, std::uint32_t count,
                       const sockaddr_in* to, Overlapped* op, std::uint32_t waitMs,
                       std::uint32_t kind) {
  std::unique_lock<std::mutex> lock(a.mu);
  if (a.closed) {
    WsaSetLastError(kWsaEnotsock);
    return -1;
  }
  if (!CopyBufs(op, bufs, count)) {
    WsaSetLastError(kWsaEinval);
    return -1;
  }
  op->kind = kind;
  op->bytes = 0;
  op->error = 0;
  op->to = {};
  if (to != nullptr) op->to = *to;
  op->sendSeq = a.nextSeq++;
  // Kept in a local, since after the wait below op may already be in a worker's hands.
  const std::uint64_t seq = op->sendSeq;
  // Only with nothing queued may a write be tried at once; otherwise these bytes would overtake
  // earlier ones.
  if (a.sends.empty()) {
    ssize_t n = WriteSome(fd, *op, a.dgram);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      // Not started: no completion follows.
      int err = WsaFromErrno(errno);
      if (seq > a.doneSeq) a.doneSeq = seq;
      WsaSetLastError(err);
      return -1;
    }
    if (n >= 0) op->bytes = static_cast<std::uint32_t>(n);
    if (n >= 0 && (a.dgram || op->bytes >= TotalLength(*op))) {
      // Without this entry CompleteSend would free the record, and EngineSendAll would delete it a
      // second time.
      if (kind == kOpInternalSend) a.waited[seq] = -1;  // its owner takes the result below
      CompleteSend(a, op, true, 0);
      if (kind == kOpInternalSend) a.waited.erase(seq);
      return 0;
    }
  }
  a.sends.push_back(op);
  Arm(a, fd);
  if (waitMs == 0) {
    WsaSetLastError(kWsaIoPending);
    return -1;
  }
  a.waited[seq] = -1;
  auto done = [&] { return a.doneSeq >= seq || a.closed; };
  if (waitMs == kInfinite) {
    a.cv.wait(lock, done);
  } else {
    a.cv.wait_for(lock, std::chrono::milliseconds(waitMs), done);
  }
  int result = a.waited[seq];
  // After a time-out the missing entry tells CompleteSend to free an internal send; both run under
  // a.mu, so exactly one side does.
  a.waited.erase(seq);
  if (result == -1) {  // still pending
    WsaSetLastError(kWsaIoPending);
    return -1;
  }
  if (result != 0) {
    WsaSetLastError(result);
    return -1;
  }
  return 0;
}

// False has two meanings: with op null nothing was dequeued, because of the time-out or a closed
// queue; with op set, that operation failed. The last error tells which.
bool PortCore::Get(std::uint32_t* bytes, std::uintptr_t* key, Overlapped** op,
                   std::uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(qMu_);
  auto ready = [this] { return !queue_.empty() || qClosed_; };
  if (timeoutMs == kInfinite) {
    qCv_.wait(lock, ready);
  } else {
    qCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  }
  if (queue_.empty()) {
    if (op) *op = nullptr;
    if (bytes) *bytes = 0;
    if (key) *key = 0;
    WsaSetLastError(qClosed_ ? kAbandonedWait : kWaitTimeoutError);
    return false;
  }
  Completion c = queue_.front();
  queue_.pop_front();
  lock.unlock();
  if (bytes) *bytes = c.bytes;
  if (key) *key = c.key;
  if (op) *op = c.op;
  if (!c.ok) {
    WsaSetLastError(c.error);
    return false;
  }
  return true;
}

// --- public face -----------------------------------------------------------------

CompletionPort::CompletionPort(std::uint32_t concurrency)
    : core_(std::make_shared<PortCore>(concurrency)) {
  if (!core_->Start()) {
    core_->Shutdown();
    core_.reset();
  }
}

CompletionPort::~CompletionPort() {
  if (core_) core_->Shutdown();
}

bool CompletionPort::IsValid() const { return core_ != nullptr; }
std::uint32_t CompletionPort::GetConcurrency() const { return core_ ? core_->concurrency_ : 0; }

int CompletionPort::Associate(SockHandle s, std::uintptr_t key) {
  if (!core_) {
    WsaSetLastError(kWsaEinval);
    return -1;
  }
  return core_->Associate(s, key);
}

bool CompletionPort::GetQueuedCompletion(std::uint32_t* bytes, std::uintptr_t* key,
                                         Overlapped** op, std::uint32_t timeoutMs) {
  if (!core_) {
    if (op) *op = nullptr;
    WsaSetLastError(kAbandonedWait);
    return false;
  }
  return core_->Get(bytes, key, op, timeoutMs);
}

bool CompletionPort::PostCompletion(std::uint32_t bytes, std::uintptr_t key, Overlapped* op) {
  if (!core_) return false;
  core_->Push({bytes, key, op, true, 0});
  return true;
}

std::size_t CompletionPort::QueuedCount() const { return core_ ? core_->Queued() : 0; }

namespace detail {

void EngineAbort(const std::shared_ptr<PortCore>& port, std::uint64_t assocId) {
  port->Abort(assocId);
}

int EngineSendAll(const std::shared_ptr<PortCore>& port, std::uint64_t assocId, int fd,
                  const void* data, std::size_t len, std::uint32_t timeoutMs) {
  std::shared_ptr<Assoc> a = port->Find(assocId);
  if (!a) {
    WsaSetLastError(kWsaEnotsock);
    return -1;
  }
  if (len == 0) return 0;
  auto* is = new InternalSend;
  is->data.assign(static_cast<const char*>(data), len);
  // The way back from op to its record, which CompleteSend deletes through it.
  is->op.waiter = is;
  const char* p = is->data.data();
  std::size_t off = 0;
  // Buffers of at most 1 GiB each (WsaBuf lengths are 32-bit).
  WsaBuf bufs[kMaxWsaBufs];
  std::uint32_t count = 0;
  while (off < len && count < kMaxWsaBufs) {
    // 2.5 GiB becomes chunks of 1, 1 and 0.5 GiB if kMaxWsaBufs allows three; data that does not
    // fit is refused below before anything is sent.
    std::size_t chunk = std::min<std::size_t>(len - off, 1u << 30);
    bufs[count++] = {static_cast<std::uint32_t>(chunk), const_cast<char*>(p + off)};
    off += chunk;
  }
  if (off < len) {
    delete is;
    WsaSetLastError(kWsaEmsgsize);
    return -1;
  }
  // PostSend reads 0 as not waiting at all, so a zero time-out becomes 1 ms.
  int r = port->PostSend(*a, fd, bufs, count, nullptr, &is->op,
                         timeoutMs == 0 ? 1 : timeoutMs, kOpInternalSend);
  int err = WsaGetLastError();
  if (r == 0) {
    delete is;
    return static_cast<int>(len);
  }
  if (err == kWsaIoPending) {
    // Timed out: the engine frees the record once it has gone out or failed.
    WsaSetLastError(kWsaEtimedout);
    return -1;
  }
  // Failed: either never queued, or completed with an error (then it is ours).
  delete is;
  WsaSetLastError(err);
  return -1;
}

}  // namespace detail

// --- overlapped calls ------------------------------------------------------------

namespace {

// Both shared pointers keep the port and the Assoc alive during the call, even if another thread
// closes the socket.
struct Target {
  std::shared_ptr<PortCore> port;
  std::shared_ptr<Assoc> assoc;
};

bool FindTarget(const detail::SocketHold& h, Target* t) {
  if (!h.ok()) return false;
  std::uint64_t id = 0;
  t->port = h.get()->port(&id);
  if (t->port) t->assoc = t->port->Find(id);
  // Covers a socket without a port and one whose Assoc has been taken out of the map.
  if (!t->assoc) {
    WsaSetLastError(kWsaEnotsock);
    return false;
  }
  return true;
}

}  // namespace

int PostRecv(SockHandle s, const WsaBuf* bufs, std::uint32_t count, Overlapped* op) {
  detail::SocketHold h(s);
  Target t;
  if (!FindTarget(h, &t)) return -1;
  return t.port->PostRecv(*t.assoc, h.fd(), bufs, count, nullptr, op);
}

int PostRecvFrom(SockHandle s, const WsaBuf* bufs, std::uint32_t count, sockaddr_in* from,
                 Overlapped* op) {
  detail::SocketHold h(s);
  Target t;
  if (!FindTarget(h, &t)) return -1;
  return t.port->PostRecv(*t.assoc, h.fd(), bufs, count, from, op);
}

// An unfinished send gives -1 with kWsaIoPending and its completion still follows, so op and the
// buffers must stay until then.
int PostSend(SockHandle s, const WsaBuf* bufs, std::uint32_t count, Overlapped* op,
             std::uint32_t waitMs) {
  detail::SocketHold h(s);
  Target t;
  if (!FindTarget(h, &t)) return -1;
  return t.port->PostSend(*t.assoc, h.fd(), bufs, count, nullptr, op, waitMs, kOpSend);
}

int PostSendTo(SockHandle s, const WsaBuf* bufs, std::uint32_t count, const sockaddr_in& to,
               Overlapped* op) {
  detail::SocketHold h(s);
  Target t;
  if (!FindTarget(h, &t)) return -1;
  // The address is copied into op, so it need not outlive the call.
  return t.port->PostSend(*t.assoc, h.fd(), bufs, count, &to, op, 0, kOpSend);
}

}  // namespace pc
