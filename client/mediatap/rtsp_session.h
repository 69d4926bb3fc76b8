// What the RTSP sessions add to the engine: the UDP receive records, which
// keep the datagram's source behind the payload room so that unicast RTP and
// RTCP are taken only from the camera's address.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <cstring>

#include "session_slot.h"

namespace MTAPNS {

constexpr std::uint32_t kUdpReceiveBuffer = 1500;
constexpr std::uint32_t kUdpSourceOffset = 1504; // aligned for sockaddr_in
constexpr std::uint32_t kUdpRecordSize = kUdpSourceOffset + sizeof(sockaddr_in);

// The RTP and RTCP sockets of a UDP-push session (udp_push.cpp) have kinds
// of their own: they are received without an RTSP session.
enum : std::uint32_t {
    kHandleUdpPushRtp = 32,
    kHandleUdpPushRtcp = 33,
};

inline bool IsUdpHandle(const _PER_HANDLE_DATA* h)
{
    return h->kind == kHandleRtp || h->kind == kHandleRtcp || h->kind == kHandleUdpPushRtp ||
           h->kind == kHandleUdpPushRtcp;
}

inline sockaddr_in* UdpSource(_PER_IO_DATA* io)
{
    return reinterpret_cast<sockaddr_in*>(io->buffer + kUdpSourceOffset);
}

// Multicast handles keep the group in their membership bytes (nonzero).
inline bool IsMulticastHandle(const _PER_HANDLE_DATA* h)
{
    std::uint32_t group = 0;
    std::memcpy(&group, h->membership, sizeof group);
    return group != 0;
}

// Unicast datagrams count only when they come from the camera's address;
// on a multicast group any source is taken.
inline bool UdpSourceAccepted(const _PER_HANDLE_DATA* h, _PER_IO_DATA* io)
{
    if (IsMulticastHandle(h))
        return true;
    return UdpSource(io)->sin_addr.s_addr == h->peer.sin_addr.s_addr;
}

} // namespace MTAPNS
