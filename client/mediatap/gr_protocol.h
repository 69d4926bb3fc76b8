// The GR protocol (internal): message and stream-frame headers, word order,
// the login payload, the tunnel's POST heads, and the framers that cut the
// command and stream connections into messages and frames.
//
// Every header and word payload travels as big-endian 32-bit words; the
// fields are packed inside those words, so conversion is word by word.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "live_types.h"

class CByteBuffer;

namespace gr {

constexpr std::uint32_t kHeaderSize = 12;
constexpr std::uint32_t kStreamHeaderSize = 68;
constexpr std::uint32_t kInfoSize = 16;
// A stream frame longer than this closes the session (nothing legitimate comes
// near it; a bad length would otherwise grow the buffer without end).
constexpr std::uint32_t kMaxStreamPayload = 5u << 20;

enum : std::uint16_t {
    kHello = 1,
    kLogin = 2,
    kStart = 3,
    kControl = 4,
    kType5 = 5,
    kKeepAlive = 10,
    kAttachStream = 11,
    kText = 12,
    kStreamData = 16,
};

constexpr std::uint8_t kLoginFlagCommandOnly = 0x21;

// 12 wire bytes <-> the host-order header.
_GR_HEADER_T DecodeHeader(const unsigned char* wire);
void EncodeHeader(const _GR_HEADER_T& header, unsigned char* wire);
// A client header: version 1, flags 0, reserved 0, status 0.
_GR_HEADER_T ClientHeader(std::uint16_t type, std::uint16_t channel, std::uint16_t sessionId,
                          std::uint16_t payloadLength);

// Swaps the byte order of every whole 32-bit word of data (a trailing part
// shorter than 4 bytes stays); host to network and back are the same swap.
void SwapWords(void* data, std::uint32_t length);
// Types whose payload is bytes, never words.
inline bool IsByteType(int type)
{
    return type == kLogin || type == kText;
}

// 32 lower-case hexadecimal digits of MD5(text).
std::string Md5Hex(const std::string& text);
// user, NUL, Md5Hex(password), NUL, flag, 0: strlen(user) + 36 bytes.
std::string LoginPayload(const std::string& user, const std::string& password, std::uint8_t flag);
// "Authorization: Basic ...\r\n" for user and the password's digest, or empty
// when either is empty or the line would exceed 255 characters.
std::string TunnelAuthorization(const std::string& user, const std::string& password);
// The tunnel's POST head; contentType null leaves out the Content-Type line.
std::string TunnelHead(const std::string& authorization, const std::string& session, const char* contentType,
                       std::uint32_t contentLength);

// The 68-byte stream frame header, host order.
struct StreamHeader {
    std::uint8_t kind; // 1: timeRecord is valid
    std::uint16_t frameType;
    std::uint16_t channel;
    std::uint16_t heightOrBits;
    std::uint16_t widthOrClock;
    std::uint32_t timestamp;
    std::uint32_t payloadLength;
    std::uint16_t sequence;
    std::uint32_t key[2]; // the two words, host order
    std::int32_t timeRecord[9];
};
StreamHeader DecodeStreamHeader(const unsigned char* wire);
void EncodeStreamHeader(const StreamHeader& header, unsigned char* wire); // for tests and tools

inline bool IsVideoFrameType(std::uint32_t frameType)
{
    const std::uint32_t low = frameType & 0xFFu;
    return low == 0 || low == 1 || low == 3;
}
// 10 when any NAL unit of an Annex B access unit is an IDR slice, else 11.
int H264FrameKind(const unsigned char* data, std::uint32_t length);
// The VOP coding type of the first VOP (0 I, 1 P, 2 B, 3 S), or -1 without one.
int Mpeg4VopType(const unsigned char* data, std::uint32_t length);

// Command-connection framer: bytes in, complete messages out, in order. A
// message's payload is at most 65535 bytes, so the held-back bytes stay small.
class CommandFramer {
public:
    using Sink = std::function<void(const _GR_HEADER_T&, const unsigned char*, std::uint32_t)>;
    void Feed(const unsigned char* data, std::uint32_t length, const Sink& sink);
    std::size_t Pending() const { return buffer_.size(); }

private:
    std::string buffer_;
};

// Stream-connection framer over a reassembly buffer. Returns 0, or -1 when a
// frame names a payload above kMaxStreamPayload or memory runs out.
using StreamSink = std::function<void(const StreamHeader&, const unsigned char*, std::uint32_t)>;
int FeedStream(CByteBuffer& buffer, const unsigned char* data, std::uint32_t length, const StreamSink& sink);

} // namespace gr
