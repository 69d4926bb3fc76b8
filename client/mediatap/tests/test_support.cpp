/*
 * Gives the live-session tests their surroundings: a re-run inside a private network namespace, a
 * port counter per process, child programs read line by line, recorders for frames and messages, a
 * clock moved by hand and a loopback stream server. Environment variables set here reach started
 * programs, because both ways of starting one pass the environment on. The frame recorder, the
 * stepped clock and the server share state between threads under a mutex. Waits for lines,
 * messages, frames and sleeps take a time limit and report false when it runs out, so a test can
 * fail instead of hanging.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/message.h"
#include "platform/port_counter.h"

extern char** environ;

namespace mtest {

bool InCi()
{
    // Only the exact text "true" counts, so CI=1 is treated as a local run.
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

bool PeerPresent(const char* path)
{
    return access(path, X_OK) == 0;
}

std::string SourceDir()
{
    return MEDIATAP_TEST_SOURCE_DIR;
}

bool InPrivateNetwork()
{
    const char* v = std::getenv("MEDIATAP_TEST_NETNS");
    return v && std::strcmp(v, "1") == 0;
}

// Starts this same executable again with a filter for the running test, so it must be called from
// inside a test. Returns -1 when the path, the fork or the wait fails.
int RunInPrivateNetwork()
{
    char exe[4096];
    // readlink adds no terminator, so one byte is held back for the one written below.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return -1;
    exe[n] = '\0';
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // Set only in the forked child: the second run sees it through InPrivateNetwork and goes
        // on with the test body instead of starting yet another run.
        setenv("MEDIATAP_TEST_NETNS", "1", 1);
        // The executable and the filter arrive in the shell as $0 and $1, so no quoting of the
        // path is needed. The final exec replaces the shell, which makes the test's exit status
        // the one waited for below.
        execl("/usr/bin/unshare", "unshare", "-rn", "/bin/sh", "-c",
              "/usr/sbin/ip link set lo up && /usr/sbin/ip link set lo multicast on && "
              "/usr/sbin/ip route add 224.0.0.0/4 dev lo && exec \"$0\" \"$1\"",
              exe, filter.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which would otherwise run or be written twice.
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    // A death by signal is mapped above 128, as shells do: SIGKILL (9) gives 137, so it can't pass
    // for 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The names depend on the process id alone (process 4242 gets MediaTapTest4242), so two of these
// objects alive in one process would share one counter.
OwnPortCounter::OwnPortCounter()
{
    const std::string id = std::to_string(getpid());
    lock_ = "MediaTapTest" + id;
    mapping_ = "MediaTapTestMem" + id;
    path_ = "/tmp/mediatap-test-" + id + ".conf";
    FILE* f = std::fopen(path_.c_str(), "w");
    if (f) {
        std::fprintf(f, "PortCounter.Lock = %s\nPortCounter.Mapping = %s\n", lock_.c_str(), mapping_.c_str());
        std::fclose(f);
    }
    pc::PortCounterNames names;
    names.lockName = lock_;
    names.mappingName = mapping_;
    // Clears objects left under the same names by an earlier process that had this id and did not
    // reach its destructor.
    pc::PortCounter::Remove(names);
    setenv("MEDIATAP_CONFIG", path_.c_str(), 1);
}

OwnPortCounter::~OwnPortCounter()
{
    unsetenv("MEDIATAP_CONFIG");
    pc::PortCounterNames names;
    names.lockName = lock_;
    names.mappingName = mapping_;
    pc::PortCounter::Remove(names);
    std::remove(path_.c_str());
}

// --- Child -----------------------------------------------------------------------

Child::~Child()
{
    Stop();
}

bool Child::Start(const std::vector<std::string>& argv)
{
    int fds[2];
    // Close-on-exec keeps both pipe ends out of other programs started meanwhile. The dup2 below
    // gives the child a descriptor 1 without that flag.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // args[0] is used as a path without a PATH search, so argv must not be empty and must begin
    // with the program's path.
    int r = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go, or reading would never report end of file after the child
    // exits.
    close(fds[1]);
    if (r != 0) {
        close(fds[0]);
        return false;
    }
    pid_ = pid;
    out_ = fds[0];
    return true;
}

bool Child::ReadLine(std::string* line, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Buffered text is searched before the pipe and the deadline, so lines that came in one
        // read are still handed out after the child has ended. A last piece without a newline is
        // never returned.
        std::size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            *line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return true;
        }
        if (out_ < 0)
            return false;
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0)
            continue;
        char buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) {
            close(out_);
            out_ = -1;
            continue;
        }
        pending_.append(buf, std::size_t(n));
    }
}

bool PortPeer::Start(const std::vector<std::string>& argv)
{
    if (!child.Start(argv))
        return false;
    std::string line;
    if (!child.ReadLine(&line, 10000) || line.rfind("port ", 0) != 0)
        return false;
    // The number starts after the five characters of "port ", so "port 8554" gives 8554. Text that
    // is no number gives 0, which counts as failure.
    port = std::uint16_t(std::atoi(line.c_str() + 5));
    return port != 0;
}

bool PortPeer::Wait(const std::string& prefix, std::string* out, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::string l;
    while (std::chrono::steady_clock::now() < end) {
        if (!child.ReadLine(&l, 50))
            continue;
        // The matching line is stored as well as those skipped. Lines are consumed, so a later
        // Wait does not find them again in seen by itself.
        seen.push_back(l);
        if (l.rfind(prefix, 0) == 0) {
            if (out)
                *out = l;
            return true;
        }
    }
    return false;
}

void Child::Stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Allows 200 polls of 10 ms, about two seconds, for a normal exit before SIGKILL. Each
        // path reaps the child and resets pid_, so the destructor can call Stop again after an
        // explicit call.
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            usleep(10000);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    if (out_ >= 0) {
        close(out_);
        out_ = -1;
    }
}

// --- RecordingReceiver -----------------------------------------------------------

void RecordingReceiver::OnLiveFrame(FrameDescriptor* f)
{
    // Copies everything before taking the lock, since the descriptor is only relied on during the
    // call. The key keeps its full field size, including bytes after a terminator; a null data
    // pointer gives an empty string whatever the length says.
    RecordedFrame r{f->slot,
                    f->frameType,
                    f->mediaKind,
                    f->sourceKind,
                    f->lossFlag,
                    f->receiveTime,
                    std::string(f->key, sizeof f->key),
                    std::string(reinterpret_cast<const char*>(f->data), f->data ? f->length : 0)};
    std::lock_guard<std::mutex> lock(mu_);
    frames_.push_back(std::move(r));
    cv_.notify_all();
}

std::size_t RecordingReceiver::Count()
{
    std::lock_guard<std::mutex> lock(mu_);
    return frames_.size();
}

bool RecordingReceiver::WaitCount(std::size_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return frames_.size() >= n; });
}

std::vector<RecordedFrame> RecordingReceiver::Frames()
{
    std::lock_guard<std::mutex> lock(mu_);
    return frames_;
}

// --- MessageLog ------------------------------------------------------------------

MessageLog::MessageLog()
{
    pc::EnsureMessageQueue();
    thread_ = pc::CurrentThreadId();
    pc::Msg m;
    // Messages left by an earlier test on this thread would otherwise satisfy an Expect.
    while (pc::PeekMessage(&m, nullptr, 0, 0, true)) {
    }
}

void MessageLog::Take(int ms)
{
    if (pc::MsgWaitForMessage(std::uint32_t(ms))) {
        pc::Msg m;
        while (pc::PeekMessage(&m, nullptr, 0, 0, true))
            all_.push_back(LiveMessage{m.message, m.wParam, m.lParam});
    }
}

bool MessageLog::Expect(std::uint32_t id, std::uint32_t slot, std::intptr_t* lParam, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // used_ runs parallel to all_ and marks messages already claimed. Messages that don't
        // match stay unclaimed, so a test may expect them later in another order.
        used_.resize(all_.size(), false);
        for (std::size_t i = 0; i < all_.size(); ++i) {
            const LiveMessage& m = all_[i];
            if (!used_[i] && m.id == id && m.wParam == slot) {
                used_[i] = true;
                if (lParam)
                    *lParam = m.lParam;
                return true;
            }
        }
        // Checked after the scan, so even a zero time-out finds a message that is already stored.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        Take(20);
    }
}

const std::vector<LiveMessage>& MessageLog::Pump(int ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline)
        Take(10);
    return all_;
}

// --- StepClock -------------------------------------------------------------------

std::int64_t StepClock::NowSeconds()
{
    std::lock_guard<std::mutex> lock(mu_);
    return ms_ / 1000;
}

std::uint32_t StepClock::TickMs()
{
    std::lock_guard<std::mutex> lock(mu_);
    // Keeps the low 32 bits, so the tick count wraps: the default start of 1700000000000 ms reads
    // as 3487918080.
    return std::uint32_t(ms_);
}

void StepClock::TimeOfDay(std::int64_t* s, std::int32_t* us)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (s)
        *s = ms_ / 1000;
    // The rest below a second becomes microseconds: at 1234 ms the result is 1 s and 234000 us.
    if (us)
        *us = std::int32_t((ms_ % 1000) * 1000);
}

void StepClock::SleepMs(std::uint32_t ms)
{
    std::unique_lock<std::mutex> lock(mu_);
    // Counted before blocking, so WaitEntered tells the test that the loop has finished its
    // previous round and is at its sleep.
    ++entered_;
    cv_.notify_all();
    // Grants add up: one given before the sleep begins is kept, and each sleep uses exactly one.
    cv_.wait(lock, [&] { return free_ || granted_ > used_; });
    if (free_) {
        // The lock is released for the short real pause so that other threads can read the clock
        // while the loop runs freely.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.lock();
    } else {
        ++used_;
    }
    // Time moves only once the sleep is let through: a granted SleepMs(20) adds 20 ms, however
    // long it really waited.
    ms_ += ms;
}

void StepClock::Grant(int n)
{
    std::lock_guard<std::mutex> lock(mu_);
    granted_ += std::uint64_t(n);
    // Sleepers and WaitEntered callers share one condition variable, so all are woken and each
    // checks its own condition.
    cv_.notify_all();
}

bool StepClock::WaitEntered(std::uint64_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return entered_ >= n; });
}

std::uint64_t StepClock::Entered()
{
    std::lock_guard<std::mutex> lock(mu_);
    return entered_;
}

void StepClock::FreeRun()
{
    std::lock_guard<std::mutex> lock(mu_);
    // Nothing sets this back, so the clock can't be stepped again afterwards.
    free_ = true;
    cv_.notify_all();
}

// --- StreamServer ----------------------------------------------------------------

StreamServer::StreamServer(int partBytes, int pauseMs) : partBytes_(partBytes), pauseMs_(pauseMs)
{
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 from the zeroed address lets the system pick a free port, which getsockname then
    // reads back.
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 64);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

StreamServer::~StreamServer()
{
    stop_ = true;
    shutdown(listen_, SHUT_RDWR);
    // Joined first so that fds_ and servers_ can no longer grow; that is why the loops after the
    // locked block need no lock.
    acceptor_.join();
    close(listen_);
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Wakes a Serve blocked in send. Descriptors are closed only after the joins, so no number
        // can be reused while a thread still sends on it.
        for (int fd : fds_)
            shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : servers_)
        t.join();
    for (int fd : fds_)
        close(fd);
}

void StreamServer::AcceptLoop()
{
    while (!stop_) {
        pollfd p{listen_, POLLIN, 0};
        // The 50 ms limit makes the loop look at stop_ regularly even when nobody connects.
        if (poll(&p, 1, 50) <= 0)
            continue;
        int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++accepted_;
        std::lock_guard<std::mutex> lock(mu_);
        fds_.push_back(fd);
        servers_.emplace_back([this, fd] { Serve(fd); });
    }
}

void StreamServer::Serve(int fd)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=\"frame\"\r\n\r\n";
    // MSG_NOSIGNAL turns a client's disconnect into an error return; a SIGPIPE would by default
    // end the whole test process.
    if (send(fd, head.data(), head.size(), MSG_NOSIGNAL) < 0)
        return;
    for (unsigned i = 0; !stop_; ++i) {
        // The part number is the seed, so successive bodies differ yet are the same in every run.
        std::string body = FakeJpeg(std::size_t(partBytes_), i);
        std::string part = "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n" + body + "\r\n";
        if (send(fd, part.data(), part.size(), MSG_NOSIGNAL) < 0)
            return;
        if (pauseMs_ > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_));
    }
}

std::uint16_t ClosedPort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bound but never put into listening, so the port is a real one that the system had free.
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

std::string FakeJpeg(std::size_t n, unsigned seed)
{
    std::string s;
    s.reserve(n);
    s += "\xFF\xD8";
    std::uint32_t x = seed * 2654435761u + 1;
    while (s.size() + 2 < n) {
        x = x * 1103515245u + 12345u;
        unsigned char c = static_cast<unsigned char>(x >> 16);
        // Places a boundary look-alike at sizes divisible by 97, so a reader that ignores
        // Content-Length would split the body there. The explicit length 12 is needed because the
        // text begins with a NUL.
        if (s.size() % 97 == 0)
            s += std::string("\0\r\n--frame\r\n", 12);
        else
            s += char(c);
    }
    // Trims what a look-alike added beyond the end: for n = 100 it grows the text from 97 to 109,
    // which is cut to 98 before the two end bytes. For n below 2 the result is still two bytes.
    s.resize(n > 2 ? n - 2 : 0);
    s += "\xFF\xD9";
    return s;
}

} // namespace mtest
