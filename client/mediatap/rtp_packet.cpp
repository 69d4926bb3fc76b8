// RTP parsing and the interleaved demultiplexer (see rtp_packet.h).
#include "rtp_packet.h"

#include <cstdlib>
#include <cstring>

#include "byte_buffer.h"
#include "string_search.h"

// Fills a local packet and copies it to out only at the end, so a rejected packet leaves out
// untouched. The pointers in the result refer into data and last only as long as it does.
int ParseRtpPacket(const void* data, int length, RTPPacket* out)
{
    const auto* p = static_cast<const unsigned char*>(data);
    if (!p || length < 12)
        return 0;
    RTPPacket r;
    r.data = p;
    r.length = length;
    r.version = static_cast<std::uint8_t>(p[0] >> 6);
    r.extensionBit = (p[0] >> 4) & 1;
    r.csrcCount = p[0] & 0x0F;
    r.marker = p[1] >> 7;
    r.payloadType = p[1] & 0x7F;
    r.sequenceNumber = static_cast<std::uint16_t>(p[2] << 8 | p[3]);
    r.timestamp = static_cast<std::uint32_t>(p[4]) << 24 | static_cast<std::uint32_t>(p[5]) << 16 |
                  static_cast<std::uint32_t>(p[6]) << 8 | p[7];
    r.ssrc = static_cast<std::uint32_t>(p[8]) << 24 | static_cast<std::uint32_t>(p[9]) << 16 |
             static_cast<std::uint32_t>(p[10]) << 8 | p[11];
    r.headerLength = 12 + 4 * r.csrcCount;
    // With the P bit set, the packet's last byte counts the padding bytes, itself included.
    r.paddingLength = (p[0] & 0x20) ? p[length - 1] : 0;
    int used = r.headerLength + r.paddingLength;
    if (used > length)
        return 0;
    if (r.extensionBit) {
        // The extension's own 4-byte header must lie before the padding, or x would be read past
        // the usable bytes.
        if (r.headerLength + 4 > length - r.paddingLength)
            return 0;
        const unsigned char* x = p + r.headerLength;
        r.extensionId = static_cast<std::uint16_t>(x[0] << 8 | x[1]);
        r.extensionLength = static_cast<std::uint16_t>((x[2] << 8 | x[3]) * 4);
        used += 4 + r.extensionLength;
        if (used > length)
            return 0;
        r.extensionData = x + 4;
        r.payload = x + 4 + r.extensionLength;
    } else {
        r.payload = p + r.headerLength;
    }
    // For 100 bytes with 2 CSRCs, 4 bytes of padding and 12 of extension, used is 20 + 4 + 4 + 12
    // = 40, leaving 60.
    r.payloadLength = length - used;
    *out = r;
    return 1;
}

int RtcpPacketValid(const void* data, int length)
{
    const auto* p = static_cast<const unsigned char*>(data);
    if (!p || length < 4)
        return 0;
    // The field counts 32-bit words beyond the first: a value of 6 needs 28 bytes.
    int words = p[2] << 8 | p[3];
    return length >= 4 * words + 4 ? 1 : 0;
}

// TCP may cut the stream anywhere, so an unfinished response or frame stays in buffer and the next
// call continues from it.
int DemuxInterleaved(CByteBuffer* buffer, const void* data, std::uint32_t length, bool connected, InterleavedSink* sink)
{
    if (length && !buffer->Append(data, length)) {
        buffer->Reset(kInterleavedInitial);
        return -1;
    }
    if (buffer->GetLength() > kInterleavedLimit) {
        buffer->Reset(kInterleavedInitial);
        return -1;
    }
    // The sink is asked before each item because a callback may have ended the session.
    while (buffer->GetLength() > 4 && sink->Active()) {
        const unsigned char* b = buffer->GetData();
        std::uint32_t n = buffer->GetLength();
        if (n >= 5 && std::memcmp(b, "RTSP", 4) == 0) {
            int end = FindBytes(b, static_cast<int>(n), "\r\n\r\n", 4);
            if (end < 0)
                return 0;
            std::uint32_t through = static_cast<std::uint32_t>(end) + 4;
            // A response with a body (none is expected here) is taken whole.
            int cl = FindStringNoCase(reinterpret_cast<const char*>(b), end, "\ncontent-length:", 16);
            if (cl >= 0) {
                long body = std::strtol(reinterpret_cast<const char*>(b) + cl + 16, nullptr, 10);
                if (body > 0 && body < static_cast<long>(kInterleavedLimit)) {
                    // The body is not all here yet: nothing is removed, and the headers are parsed
                    // again with the next data.
                    if (n < through + static_cast<std::uint32_t>(body))
                        return 0;
                    through += static_cast<std::uint32_t>(body);
                }
            }
            sink->OnResponse(reinterpret_cast<const char*>(b), static_cast<int>(through));
            buffer->Remove(0, through);
            continue;
        }
        if (b[0] == '$') {
            int channel = b[1];
            // The length excludes the 4-byte prefix: 24 00 05 78 announces 1400 bytes, so 1404 are
            // removed.
            std::uint32_t len = static_cast<std::uint32_t>(b[2] << 8 | b[3]);
            if (n < len + 4)
                return 0;
            // Frames of odd channels are dropped without reaching the sink.
            if ((channel & 1) == 0) {
                int r = sink->OnPacket(channel, b + 4, static_cast<int>(len));
                if (r < 0) {
                    buffer->SetLength(0);
                    return -1;
                }
            }
            buffer->Remove(0, len + 4);
            continue;
        }
        // Up to 1024 unrecognised bytes are kept until more data arrives.
        if (n <= 1024)
            return 0;
        if (!connected) {
            buffer->SetLength(0);
            return 0;
        }
        const void* dollar = std::memchr(b, '$', n);
        if (!dollar) {
            buffer->SetLength(0);
            return 0;
        }
        // The "$" cannot be at offset 0, which was handled above, so this removes at least one
        // byte and the loop advances.
        buffer->Remove(0, static_cast<std::uint32_t>(static_cast<const unsigned char*>(dollar) - b));
    }
    return 0;
}
