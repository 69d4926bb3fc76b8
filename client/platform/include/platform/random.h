// Random numbers from the kernel (getrandom), for session identifiers and
// cookies. Nothing here is seeded from the time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pc {

// Fills buf; false only when the kernel refuses (then buf is unspecified).
bool RandomBytes(void* buf, std::size_t len);
std::uint32_t RandomU32();
// Uniform in [0, bound) (bound 0 gives 0), without modulo bias.
std::uint32_t RandomBelow(std::uint32_t bound);
// len characters from "A-Z a-z 0-9".
std::string RandomAlnum(std::size_t len);

} // namespace pc
