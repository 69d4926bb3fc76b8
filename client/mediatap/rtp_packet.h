// RTP packets (RFC 3550) as the receive paths see them, RTCP length checks,
// and the demultiplexer of RTP interleaved in an RTSP connection
// (RFC 2326 section 10.12).
#pragma once

#include <cstdint>

#pragma GCC visibility push(hidden)

class CByteBuffer;

struct RTPPacket {
    const unsigned char* data = nullptr;
    std::uint8_t extensionBit = 0;
    std::uint8_t csrcCount = 0;
    std::uint8_t marker = 0;
    std::uint8_t payloadType = 0;
    std::uint16_t sequenceNumber = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    int payloadLength = 0;
    const unsigned char* payload = nullptr;
    std::uint8_t version = 0;
    int headerLength = 0;
    int length = 0;
    int paddingLength = 0;
    std::uint16_t extensionId = 0;
    std::uint16_t extensionLength = 0; // bytes
    const unsigned char* extensionData = nullptr;
};

// 1 when the packet was parsed into out; 0 when its fixed header, CSRCs,
// extension and padding do not fit in length (the packet is to be ignored).
// The version is reported, not checked.
int ParseRtpPacket(const void* data, int length, RTPPacket* out);

// 1 when an RTCP datagram is at least 4 bytes and holds its first packet's
// announced length.
int RtcpPacketValid(const void* data, int length);

// The 16-bit sequence check of the video paths: expected rises by one and is
// compared; on a mismatch it takes the packet's number. 1 in order, 0 a gap.
inline int SequenceInOrder(std::uint16_t* expected, std::uint16_t seq)
{
    ++*expected;
    if (*expected == seq)
        return 1;
    *expected = seq;
    return 0;
}

// What the interleaved demultiplexer hands on.
class InterleavedSink {
public:
    virtual ~InterleavedSink() = default;
    virtual bool Active() = 0;
    // An RTSP response through its blank line (text is NUL-free up to length).
    virtual void OnResponse(const char* text, int length) = 0;
    // One packet of an even channel; a negative result ends the session.
    virtual int OnPacket(int channel, const unsigned char* data, int length) = 0;
};

constexpr std::uint32_t kInterleavedInitial = 16000;
constexpr std::uint32_t kInterleavedLimit = 5242880;

// Appends data to buffer and hands on every complete response and frame.
// connected: the slot is connected (garbage before a "$" is skipped; before
// that it empties the buffer). 0, or -1 when the session must end (buffer
// above 5 MiB, an RTP version other than 2, or the sink's refusal).
int DemuxInterleaved(CByteBuffer* buffer, const void* data, std::uint32_t length, bool connected,
                     InterleavedSink* sink);

#pragma GCC visibility pop
