// The GR protocol's wire forms and framers.
#include "gr_protocol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base64.h"
#include "byte_buffer.h"
#include "md5.h"

namespace gr {

namespace {

// Builds the value from single bytes, so it works at any alignment and on any host byte order: 12
// 34 56 78 on the wire gives 0x12345678.
std::uint32_t Word(const unsigned char* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void PutWord(unsigned char* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

} // namespace

// Needs 12 readable bytes and validates nothing; the framers check the length first. The fields
// are shifted out of whole words: first bytes 00 02 00 01 give w0 = 0x00020001, hence type 2,
// flags 0, version 1.
_GR_HEADER_T DecodeHeader(const unsigned char* wire)
{
    const std::uint32_t w0 = Word(wire), w1 = Word(wire + 4), w2 = Word(wire + 8);
    _GR_HEADER_T h{};
    h.type = std::uint16_t(w0 >> 16);
    h.flags = std::uint8_t(w0 >> 8);
    h.version = std::uint8_t(w0);
    h.channel = std::uint16_t(w1 >> 16);
    h.payloadLength = std::uint16_t(w1);
    h.reserved = std::uint8_t(w2 >> 24);
    h.status = std::uint8_t(w2 >> 16);
    h.sessionId = std::uint16_t(w2);
    return h;
}

// Exact inverse of DecodeHeader, reserved and status included, so a decoded header encodes back to
// the same 12 bytes.
void EncodeHeader(const _GR_HEADER_T& h, unsigned char* wire)
{
    PutWord(wire, std::uint32_t(h.type) << 16 | std::uint32_t(h.flags) << 8 | h.version);
    PutWord(wire + 4, std::uint32_t(h.channel) << 16 | h.payloadLength);
    PutWord(wire + 8, std::uint32_t(h.reserved) << 24 | std::uint32_t(h.status) << 16 | h.sessionId);
}

_GR_HEADER_T ClientHeader(std::uint16_t type, std::uint16_t channel, std::uint16_t sessionId,
                          std::uint16_t payloadLength)
{
    _GR_HEADER_T h{};
    h.version = 1;
    h.type = type;
    h.channel = channel;
    h.sessionId = sessionId;
    h.payloadLength = payloadLength;
    return h;
}

// Works in place. The loop takes whole words only: with length 6, bytes 0 to 3 are reversed and
// bytes 4 and 5 stay.
void SwapWords(void* data, std::uint32_t length)
{
    if (!data)
        return;
    auto* p = static_cast<unsigned char*>(data);
    for (std::uint32_t i = 0; i + 4 <= length; i += 4) {
        std::swap(p[i], p[i + 3]);
        std::swap(p[i + 1], p[i + 2]);
    }
}

std::string Md5Hex(const std::string& text)
{
    MD5Context c;
    MD5Init(&c);
    MD5Update(&c, text.data(), unsigned(text.size()));
    unsigned char d[16];
    MD5Final(d, &c);
    static const char kHex[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kHex[d[i] >> 4];
        out[2 * i + 1] = kHex[d[i] & 15];
    }
    return out;
}

// The name is cut at its first NUL, because that byte ends the field on the wire; without one,
// find gives npos and the whole name is kept. For "ab" the payload is 2 + 1 + 32 + 1 + 1 + 1 = 38
// bytes.
std::string LoginPayload(const std::string& user, const std::string& password, std::uint8_t flag)
{
    std::string p = user.substr(0, user.find('\0'));
    p.push_back('\0');
    p += Md5Hex(password);
    p.push_back('\0');
    p.push_back(char(flag));
    p.push_back('\0');
    return p;
}

std::string TunnelAuthorization(const std::string& user, const std::string& password)
{
    if (user.empty() || password.empty())
        return {};
    const std::string plain = user + ":" + Md5Hex(password);
    char* b64 = Base64Encode(plain.data(), int(plain.size()));
    if (!b64)
        return {};
    std::string line = std::string("Authorization: Basic ") + b64 + "\r\n";
    std::free(b64);
    // A line that is too long is dropped whole, since a cut one would carry broken Base64 and no
    // line end. The fixed text takes 23 characters, which leaves 232 for the Base64 part.
    return line.size() <= 255 ? line : std::string();
}

// authorization must be empty or a complete line with its own CRLF, as TunnelAuthorization returns
// it, because it is inserted without a separator. The blank line at the end closes the head;
// contentLength counts only what follows it.
std::string TunnelHead(const std::string& authorization, const std::string& session, const char* contentType,
                       std::uint32_t contentLength)
{
    std::string h = "POST /cv_stream HTTP/1.0\r\n";
    h += authorization;
    h += "User-Agent: cv_application\r\nCV-Session: ";
    h += session;
    h += "\r\nAccept: application/cv-tunnelled\r\n";
    if (contentType) {
        h += "Content-Type: ";
        h += contentType;
        h += "\r\n";
    }
    h += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    h += "Pragma: no-cache\r\nCache-Control: no-cache\r\n\r\n";
    return h;
}

// Reads 17 words, 68 bytes, which the caller must have. The low 24 bits of word 0 and the high
// half of word 5 are ignored; EncodeStreamHeader writes them as zero.
StreamHeader DecodeStreamHeader(const unsigned char* wire)
{
    std::uint32_t w[17];
    for (int i = 0; i < 17; ++i)
        w[i] = Word(wire + 4 * i);
    StreamHeader h{};
    h.kind = std::uint8_t(w[0] >> 24);
    h.frameType = std::uint16_t(w[1] >> 16);
    h.channel = std::uint16_t(w[1]);
    h.heightOrBits = std::uint16_t(w[2] >> 16);
    h.widthOrClock = std::uint16_t(w[2]);
    h.timestamp = w[3];
    h.payloadLength = w[4];
    h.sequence = std::uint16_t(w[5]);
    h.key[0] = w[6];
    h.key[1] = w[7];
    for (int i = 0; i < 9; ++i)
        h.timeRecord[i] = std::int32_t(w[8 + i]);
    return h;
}

void EncodeStreamHeader(const StreamHeader& h, unsigned char* wire)
{
    PutWord(wire, std::uint32_t(h.kind) << 24);
    PutWord(wire + 4, std::uint32_t(h.frameType) << 16 | h.channel);
    PutWord(wire + 8, std::uint32_t(h.heightOrBits) << 16 | h.widthOrClock);
    PutWord(wire + 12, h.timestamp);
    PutWord(wire + 16, h.payloadLength);
    PutWord(wire + 20, h.sequence);
    PutWord(wire + 24, h.key[0]);
    PutWord(wire + 28, h.key[1]);
    for (int i = 0; i < 9; ++i)
        PutWord(wire + 32 + 4 * i, std::uint32_t(h.timeRecord[i]));
}

int H264FrameKind(const unsigned char* data, std::uint32_t length)
{
    if (!data)
        return 11;
    // The bound keeps the byte after the start code readable. A four-byte start code 00 00 00 01
    // is found too, one position later.
    for (std::uint32_t i = 0; i + 3 < length; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            // The low five bits are the NAL unit type: 0x65 gives 5, an IDR slice, while 0x41
            // gives 1 and the search goes on.
            if ((data[i + 3] & 0x1F) == 5)
                return 10;
            i += 2;
        }
    }
    return 11;
}

int Mpeg4VopType(const unsigned char* data, std::uint32_t length)
{
    if (!data)
        return -1;
    // One byte more than the start code must be present, since the coding type is in the top two
    // bits after it: 0x40 >> 6 is 1, a P VOP.
    for (std::uint32_t i = 0; i + 4 < length; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6)
            return data[i + 4] >> 6;
    return -1;
}

void CommandFramer::Feed(const unsigned char* data, std::uint32_t length, const Sink& sink)
{
    if (data && length)
        buffer_.append(reinterpret_cast<const char*>(data), length);
    std::size_t at = 0;
    // A header naming 5 payload bytes needs 17 in all; with 15 held, the loop stops and the next
    // Feed decodes that header again.
    while (buffer_.size() - at >= kHeaderSize) {
        const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data()) + at;
        const _GR_HEADER_T h = DecodeHeader(p);
        if (buffer_.size() - at < kHeaderSize + h.payloadLength)
            break;
        // The payload pointer leads into buffer_, so it holds only during the call, and the sink
        // must not feed this same framer.
        sink(h, h.payloadLength ? p + kHeaderSize : nullptr, h.payloadLength);
        at += kHeaderSize + h.payloadLength;
    }
    // Handled messages are removed in one step after the loop; erasing inside it would move the
    // remaining bytes once per message.
    buffer_.erase(0, at);
}

int FeedStream(CByteBuffer& buffer, const unsigned char* data, std::uint32_t length, const StreamSink& sink)
{
    if (length && !buffer.Append(data, length))
        return -1;
    for (;;) {
        const std::uint32_t have = buffer.GetLength();
        if (have < kStreamHeaderSize)
            return 0;
        const unsigned char* p = buffer.GetData();
        const StreamHeader h = DecodeStreamHeader(p);
        // Tested before waiting for the payload, so a bad length fails as soon as its header is
        // in. The limit itself, 5242880 bytes, is still accepted.
        if (h.payloadLength > kMaxStreamPayload)
            return -1;
        if (have - kStreamHeaderSize < h.payloadLength)
            return 0;
        // The sink sees the payload inside the buffer; Remove then drops the frame, so a sink that
        // needs the data later must copy it.
        sink(h, p + kStreamHeaderSize, h.payloadLength);
        buffer.Remove(0, kStreamHeaderSize + h.payloadLength);
    }
}

} // namespace gr
