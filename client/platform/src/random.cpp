// Kernel random numbers.
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace pc {

// Draws random bytes from the kernel and builds bounded numbers and alphanumeric text on them.
// RandomBytes loops because getrandom can be interrupted or return fewer bytes than asked.
// RandomAlnum picks each character with RandomBelow, which in turn draws through RandomU32.
bool RandomBytes(void* buf, std::size_t len)
{
    auto* p = static_cast<unsigned char*>(buf);
    while (len > 0) {
        ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

std::uint32_t RandomU32()
{
    std::uint32_t v = 0;
    RandomBytes(&v, sizeof v);
    return v;
}

std::uint32_t RandomBelow(std::uint32_t bound)
{
    if (bound == 0)
        return 0;
    // Reject the top values that would make some results more likely.
    const std::uint32_t limit = static_cast<std::uint32_t>(-bound) % bound; // 2^32 mod bound
    // For bound 62 the limit is 4: draws 0 to 3 are repeated, and the 4294967292 values left
    // divide evenly by 62.
    for (;;) {
        std::uint32_t v = RandomU32();
        if (v >= limit)
            return v % bound;
    }
}

std::string RandomAlnum(std::size_t len)
{
    // 62 characters; the terminator at index 62 is out of reach of RandomBelow(62).
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out(len, 'A');
    for (auto& c : out)
        c = kChars[RandomBelow(62)];
    return out;
}

} // namespace pc
