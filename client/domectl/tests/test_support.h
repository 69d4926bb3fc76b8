// Test helpers: peer processes on pipes (stdin for commands, stdout read as
// lines), a clock the test steps (recording the sleeps of the test's own
// thread) and the rule that a missing peer fails under CI.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"

extern char** environ;

inline bool InCi() {
    const char* ci = getenv("CI");
    return ci && std::string(ci) == "true";
}

#define REQUIRE_PEER(path)                                            \
    do {                                                              \
        if (access(path, X_OK) != 0) {                                \
            if (InCi()) FAIL() << (path) << " is missing";            \
            GTEST_SKIP() << (path) << " is missing";                  \
        }                                                             \
    } while (0)

class Peer {
public:
    explicit Peer(const std::vector<std::string>& argv) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&m_pid, args[0], &fa, nullptr, args.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
        m_reader = std::thread([this] { ReadLoop(); });
    }
    ~Peer() {
        if (m_stdin >= 0) close(m_stdin);
        if (m_pid > 0) {
            for (int i = 0; i < 100 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (kill(m_pid, 0) == 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
        }
        m_stop = true;
        if (m_reader.joinable()) m_reader.join();
        if (m_stdout >= 0) close(m_stdout);
    }
    bool Started() const { return m_pid > 0; }
    void Write(const std::string& line) {
        std::string s = line + "\n";
        if (write(m_stdin, s.data(), s.size()) != static_cast<ssize_t>(s.size())) ADD_FAILURE() << "peer stdin";
    }
    // Waits up to ms for at least count lines starting with prefix; returns them.
    std::vector<std::string> WaitLines(const std::string& prefix, size_t count, int ms = 5000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            std::vector<std::string> found = Lines(prefix);
            if (found.size() >= count || std::chrono::steady_clock::now() >= end) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::vector<std::string> Lines(const std::string& prefix) {
        std::lock_guard<std::mutex> l(m_lock);
        std::vector<std::string> found;
        for (auto& s : m_lines)
            if (s.compare(0, prefix.size(), prefix) == 0) found.push_back(s);
        return found;
    }

private:
    void ReadLoop() {
        std::string partial;
        char buf[4096];
        while (!m_stop) {
            pollfd p{m_stdout, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            ssize_t n = read(m_stdout, buf, sizeof buf);
            if (n <= 0) break;
            std::lock_guard<std::mutex> l(m_lock);
            partial.append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = partial.find('\n')) != std::string::npos) {
                m_lines.push_back(partial.substr(0, nl));
                partial.erase(0, nl + 1);
            }
        }
    }

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    std::thread m_reader;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// A clock the test steps; a timer loop sleeping on it waits for the test (at
// most 2 ms of real time per sleep, so stops are still seen). Sleeps of the
// thread that installed it are recorded instead.
class StepClock final : public pc::Clock {
public:
    StepClock() : m_owner(std::this_thread::get_id()) {}
    std::int64_t NowSeconds() override {
        std::lock_guard<std::mutex> l(m_lock);
        return m_ms / 1000;
    }
    std::uint32_t TickMs() override {
        std::lock_guard<std::mutex> l(m_lock);
        return static_cast<uint32_t>(m_ms);
    }
    void TimeOfDay(std::int64_t* s, std::int32_t* us) override {
        std::lock_guard<std::mutex> l(m_lock);
        if (s) *s = m_ms / 1000;
        if (us) *us = static_cast<int32_t>(m_ms % 1000) * 1000;
    }
    void SleepMs(std::uint32_t ms) override {
        std::unique_lock<std::mutex> l(m_lock);
        if (std::this_thread::get_id() == m_owner) {
            m_ownerSleeps.push_back(ms);
            return;
        }
        ++m_entries;
        m_cv.notify_all();
        int64_t deadline = m_ms + ms;
        m_cv.wait_for(l, std::chrono::milliseconds(2), [&] { return m_ms >= deadline; });
    }
    // Moves time on and waits until the sleeping loops have gone round with
    // the new time (so a pass it caused has finished).
    void Step(int64_t ms) {
        std::unique_lock<std::mutex> l(m_lock);
        m_ms += ms;
        uint64_t entries = m_entries;
        m_cv.notify_all();
        m_cv.wait_for(l, std::chrono::seconds(15), [&] { return m_entries >= entries + 4; });
    }
    // Waits until a timer loop sleeps on the clock (it has read its start).
    void WaitSleeping() {
        std::unique_lock<std::mutex> l(m_lock);
        m_cv.wait_for(l, std::chrono::seconds(15), [&] { return m_entries > 0; });
    }
    std::vector<uint32_t> TakeSleeps() {
        std::lock_guard<std::mutex> l(m_lock);
        std::vector<uint32_t> s;
        s.swap(m_ownerSleeps);
        return s;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    int64_t m_ms = 1700000000000;
    uint64_t m_entries = 0;
    std::thread::id m_owner;
    std::vector<uint32_t> m_ownerSleeps;
};

// Installs a StepClock for one test.
class ClockScope {
public:
    ClockScope() { pc::SetClock(&clock); }
    ~ClockScope() { pc::SetClock(nullptr); }
    StepClock clock;
};
