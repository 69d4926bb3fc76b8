// Basic types of the PC platform layer.
//
// The PC libraries were shaped after the Windows interfaces; this layer gives
// them the same shapes on Linux. This header holds the handful of scalar types
// every other header uses: message parameters, thread ids and the wait
// constants.
#pragma once

#include <cstdint>

namespace pc {

// Message parameters are pointer-sized, as on the original platform: an
// lParam carries negative values (-1) and pointers.
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// Thread ids are the kernel's thread ids (gettid), so they are the same for
// every library in the process and for the debugger.
using ThreadId = std::uint32_t;

// Wait for ever (the Windows INFINITE).
constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

} // namespace pc
