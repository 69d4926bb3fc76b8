// The cross-process RTP port counter (see port_counter.h).
#include "platform/port_counter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace pc {
namespace {

// Shares one 16-bit port number between processes through an 8-byte shared memory object, with a
// lock file to order access. The constructor attaches to the object, or creates it and seeds it
// from g_localPort; without a mapping, Read and Write use that variable instead. Neither locks by
// itself, so a read followed by a write belongs between Lock and Unlock. Bytes 0 to 1 hold the
// port and bytes 4 to 7 the creator's process id.
std::atomic<std::uint16_t> g_localPort{8000};
std::recursive_mutex g_processLock; // flock does not exclude threads sharing one descriptor's file

std::string LockPath(const PortCounterNames& n)
{
    return "/dev/shm/" + n.lockName + ".lock";
}
std::string MappingName(const PortCounterNames& n)
{
    return "/" + n.mappingName;
}

} // namespace

PortCounter::PortCounter(const PortCounterNames& names) : names_(names)
{
    lockFd_ = ::open(LockPath(names_).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lockFd_ >= 0)
        ::fchmod(lockFd_, 0666);
    // Held until the values are seeded, so another process taking this lock does not see a
    // half-made object.
    Lock();
    int fd = ::shm_open(MappingName(names_).c_str(), O_RDWR, 0);
    bool created = false;
    if (fd < 0) {
        // O_EXCL means success here proves this call made the object, so an existing counter is
        // not seeded again.
        fd = ::shm_open(MappingName(names_).c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            ::fchmod(fd, 0666);
            if (::ftruncate(fd, 8) != 0) {
                ::close(fd);
                fd = -1;
            }
            created = true;
        }
    }
    if (fd >= 0) {
        struct stat st;
        // An empty object would map but raise SIGBUS on first access, so the size is checked
        // first.
        if (::fstat(fd, &st) == 0 && st.st_size >= 8) {
            void* v = ::mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (v != MAP_FAILED)
                view_ = static_cast<unsigned char*>(v);
        }
        ::close(fd);
    }
    if (view_) {
        if (created) {
            std::uint16_t port = g_localPort.load();
            std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
            std::memcpy(view_, &port, 2);
            std::memcpy(view_ + 4, &pid, 4);
        } else {
            std::uint16_t port;
            std::memcpy(&port, view_, 2);
            // Keeps the shared value as the local one too, so a later counter without a mapping
            // starts from it.
            g_localPort.store(port);
        }
    }
    Unlock();
}

PortCounter::~PortCounter()
{
    if (view_)
        ::munmap(view_, 8);
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

void PortCounter::Lock()
{
    g_processLock.lock();
    // The mutex above also guards lockDepth_. Only the step from 0 to 1 takes the file lock,
    // because flock does not count: one unlock would undo nested locks.
    if (lockDepth_++ == 0 && lockFd_ >= 0) {
        while (::flock(lockFd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

void PortCounter::Unlock()
{
    // The file lock goes first, while the mutex still protects the depth.
    if (--lockDepth_ == 0 && lockFd_ >= 0)
        ::flock(lockFd_, LOCK_UN);
    g_processLock.unlock();
}

std::uint16_t PortCounter::Read() const
{
    if (!view_)
        return g_localPort.load();
    std::uint16_t port;
    std::memcpy(&port, view_, 2);
    return port;
}

void PortCounter::Write(std::uint16_t port)
{
    if (view_)
        std::memcpy(view_, &port, 2);
    else
        g_localPort.store(port);
}

// Gives 0 when there is no mapping.
std::uint32_t PortCounter::CreatorProcess() const
{
    std::uint32_t pid = 0;
    if (view_)
        std::memcpy(&pid, view_ + 4, 4);
    return pid;
}

// Only the names go: processes that already mapped the object keep using it, while a later
// constructor makes a new one.
void PortCounter::Remove(const PortCounterNames& names)
{
    ::shm_unlink(MappingName(names).c_str());
    ::unlink(LockPath(names).c_str());
}

} // namespace pc
