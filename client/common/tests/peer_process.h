// Peer processes for the HTTP tests: a child with its stdin and stdout on
// pipes; it ends when its stdin closes, and is killed (by its pid) when the
// object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the child the
// test's environment.
extern char** environ;

// Runs one child and collects its output on a background thread. The test writes to the child
// directly, while the waiting methods look at the collected output every 5 ms under m_lock. That
// output is kept for the object's whole life, so a wait can be satisfied by a line that came
// before the call.
class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& argv, bool mergeStderr = false)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        if (mergeStderr)
            posix_spawn_file_actions_adddup2(&fa, out[1], 2);
        // The child must not keep its own copy of the write end, or it would never see its stdin
        // close.
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        // posix_spawn needs a null at the end. The pointers refer to argv's strings, which outlive
        // the call. The first one is used as a path, without a search through PATH.
        args.push_back(nullptr);
        if (posix_spawn(&m_pid, args[0], &fa, nullptr, args.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The parent drops the child's ends. With out[1] still open here, the reader would not see
        // the end of output when the child exits.
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
        fcntl(m_stdout, F_SETFL, O_NONBLOCK);
        // Started last, when the descriptor is set and all members exist. It runs even after a
        // failed spawn, where it finds the output closed and ends.
        m_reader = std::thread([this] { ReadLoop(); });
    }
    ~PeerProcess()
    {
        // Closing stdin asks the peer to end. It then has 50 waits of 10 ms, about half a second,
        // before it is killed and reaped.
        if (m_stdin >= 0)
            close(m_stdin);
        if (m_pid > 0) {
            for (int i = 0; i < 50 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (kill(m_pid, 0) == 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
        }
        // The reader must be joined before m_stdout is closed, since it polls that descriptor.
        // When idle it notices m_stop within one poll timeout of 20 ms.
        m_stop = true;
        if (m_reader.joinable())
            m_reader.join();
        if (m_stdout >= 0)
            close(m_stdout);
    }
    bool Started() const { return m_pid > 0; }

    // Waits up to ms for a whole output line that contains text.
    bool WaitFor(const std::string& text, int ms, std::string* line = nullptr)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // The check comes before the clock, so even a wait of 0 ms looks once. The oldest matching
        // line wins, and repeating the call returns the same one.
        do {
            {
                std::lock_guard<std::mutex> l(m_lock);
                for (auto& s : m_lines)
                    if (s.find(text) != std::string::npos) {
                        if (line)
                            *line = s;
                        return true;
                    }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // An empty result means that no whole line came in time, or that the first line was itself
    // empty.
    std::string FirstLine(int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            {
                std::lock_guard<std::mutex> l(m_lock);
                if (!m_lines.empty())
                    return m_lines[0];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < end);
        return "";
    }
    // Sends one line to the peer's stdin.
    void Write(const std::string& line)
    {
        std::string s = line + "\n";
        // A short write counts as a failure too. It is recorded without stopping the test.
        if (write(m_stdin, s.data(), s.size()) != static_cast<ssize_t>(s.size()))
            ADD_FAILURE() << "peer stdin";
    }
    // Waits up to ms for at least count lines starting with prefix; returns them.
    std::vector<std::string> WaitLines(const std::string& prefix, size_t count, int ms = 5000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            std::vector<std::string> found = Lines(prefix);
            // The lines are fetched before the clock is read, so a timeout returns what was there,
            // which may be fewer than count.
            if (found.size() >= count || std::chrono::steady_clock::now() >= end)
                return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::vector<std::string> Lines(const std::string& prefix)
    {
        std::lock_guard<std::mutex> l(m_lock);
        std::vector<std::string> found;
        for (auto& s : m_lines)
            if (s.compare(0, prefix.size(), prefix) == 0)
                found.push_back(s);
        return found;
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_lines;
    }
    // Everything read so far, including a last line without its newline, which Lines does not
    // show.
    std::string Output()
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_all;
    }
    // Waits up to ms until at least n lines contain text; returns how many do.
    // A request the client has sent can still be on its way to the peer's output.
    int WaitCount(const std::string& text, int n, int ms = 5000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int found = Count(text);
            if (found >= n || std::chrono::steady_clock::now() >= end)
                return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    int Count(const std::string& text)
    {
        int n = 0;
        // Works on a copy that Lines makes under the lock. Taking m_lock here as well would
        // deadlock, as the mutex is not recursive.
        for (auto& s : Lines())
            if (s.find(text) != std::string::npos)
                ++n;
        return n;
    }

private:
    void ReadLoop()
    {
        std::string partial;
        char buf[4096];
        while (!m_stop) {
            pollfd p{m_stdout, POLLIN, 0};
            // The timeout makes the loop return to m_stop even when the peer is silent.
            if (poll(&p, 1, 20) <= 0)
                continue;
            ssize_t n = read(m_stdout, buf, sizeof buf);
            if (n <= 0) {
                // Zero means that the write end is closed and ends the thread. A negative result,
                // such as no data on the non-blocking descriptor, is tried again.
                if (n == 0)
                    break;
                continue;
            }
            // Held while both stores are updated, so a test sees them in step.
            std::lock_guard<std::mutex> l(m_lock);
            m_all.append(buf, static_cast<size_t>(n));
            partial.append(buf, static_cast<size_t>(n));
            size_t nl;
            // A read can end inside a line: "ab\ncd" adds "ab" and keeps "cd" in partial until its
            // newline arrives.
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
    // Guards m_lines and m_all, which the reader fills and the test reads.
    std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::string m_all;
};

// Fails the test (rather than skipping) under CI when a peer is missing.
inline bool PeerAvailable(const char* path)
{
    // A file without execute permission counts as missing.
    return access(path, X_OK) == 0;
}
inline bool InCi()
{
    const char* ci = getenv("CI");
    // Only the exact value "true" counts; CI=1 does not.
    return ci && std::string(ci) == "true";
}
