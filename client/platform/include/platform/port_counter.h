// The RTP port counter shared by every process that uses the live-session
// library: an 8-byte shared-memory object (offset 0: u16, the next RTP port
// to try; offset 4: u32, the id of the process that created it) guarded by a
// lock that dies with its holder (flock on a lock file). Where the object
// cannot be used a process-local word stands in for it.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

struct PortCounterNames {
    std::string lockName = "MediaTap";       // lock file "/dev/shm/<name>.lock"
    std::string mappingName = "MediaTapMem"; // shared-memory object "/<name>"
};

class PortCounter {
public:
    explicit PortCounter(const PortCounterNames& names = PortCounterNames());
    ~PortCounter();
    PortCounter(const PortCounter&) = delete;
    PortCounter& operator=(const PortCounter&) = delete;

    // Between Lock and Unlock no other process or thread reads or moves the
    // counter.
    void Lock();
    void Unlock();
    std::uint16_t Read() const;
    void Write(std::uint16_t port);
    bool Shared() const { return view_ != nullptr; }
    std::uint32_t CreatorProcess() const;

    // Removes the named objects (tests make their own and clean up).
    static void Remove(const PortCounterNames& names);

private:
    PortCounterNames names_;
    int lockFd_ = -1;
    int lockDepth_ = 0;
    unsigned char* view_ = nullptr;
};

} // namespace pc
