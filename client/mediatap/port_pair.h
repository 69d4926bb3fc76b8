// UDP sockets for RTP and RTCP and the port pair they bind, taken from the
// cross-process counter.
#pragma once

#include <cstdint>

#include "platform/port_counter.h"
#include "platform/socket.h"

#pragma GCC visibility push(hidden)

constexpr int kRtpReceiveBuffer = 327380;

// A UDP socket bound to any local address and port. Address reuse only for
// multicast (on unicast it would let two sessions bind one port).
pc::SockHandle CreateSocketUDP(std::uint16_t port, bool multicast);

// Up to 10 pairs are tried: the requested port (multicast) or the counter's
// (wrapping to 8000 above 65530); a pair that cannot be bound is skipped. On
// success *port is the pair's first port, the counter moves past it
// (unicast) and 1 is returned; 0 when no pair could be bound.
int AllocatePortPair(pc::PortCounter* counter, std::uint16_t* port, bool multicast, pc::SockHandle* rtp,
                     pc::SockHandle* rtcp);

#pragma GCC visibility pop
