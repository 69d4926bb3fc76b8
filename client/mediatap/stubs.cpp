// Members of sessions this library does not hold yet.
#include <cstdint>

#include "media_tap.h"

void CMediaTap::SendRtcpBye(std::uint32_t, std::uint32_t)
{
    // Only UDP-push sessions send a BYE; none exists yet.
}
