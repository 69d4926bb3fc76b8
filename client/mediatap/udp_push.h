// The Sony UDP-push session (method 31): the camera is asked over HTTP to
// send its MPEG-4 stream as RTP (payload type 96) to a port pair of this
// host; the slot receives it without a session description, answers sender
// reports with receiver reports and says BYE when the host disconnects.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "rtp_packet.h"
#include "sdp.h"
#include "video_depack.h"

#pragma GCC visibility push(hidden)

struct SessionSlot;

// The request that starts the push towards port.
std::string UdpPushPath(std::uint16_t port);

// The 32-byte receiver report answering a sender report whose SSRC is
// senderSsrc (network order as it was in the report), and the 8-byte BYE.
constexpr std::size_t kReceiverReportLength = 32;
constexpr std::size_t kByeLength = 8;
void BuildReceiverReport(const unsigned char senderSsrc[4], unsigned char out[kReceiverReportLength]);
void BuildBye(unsigned char out[kByeLength]);

// 1 when an RTCP datagram is a well-formed sender report (packet type 200
// with its sender SSRC); its SSRC bytes are copied to ssrc.
int IsSenderReport(const unsigned char* data, std::uint32_t length, unsigned char ssrc[4]);

// One push session's receive state: its own packet record and depacketiser,
// the MPEG-4 track of payload type 96, and where the camera's RTCP comes
// from (the source of its first RTCP packet).
struct UdpPushSession {
    RTPPacket packet;
    VideoDepacketiser depack;
    MediaTrack track;
    std::atomic<std::uint64_t> rtcpPeer{0}; // address << 16 | port (network order), 0: none yet

    UdpPushSession();
    bool RtcpPeer(sockaddr_in* out) const;
    void SetRtcpPeer(const sockaddr_in& from);
};

// Deletes the slot's push state (the close).
void UdpPushFree(SessionSlot& slot);

#pragma GCC visibility pop
