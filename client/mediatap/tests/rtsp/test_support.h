// Packets and streams for the depacketiser tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtp_packet.h"
#include "video_depack.h"

using Bytes = std::vector<unsigned char>;

// Builds the fixed 12-byte RTP header, version 2 without padding, extension or CSRC list, with
// numbers in big-endian order. pt must stay below 128, since the marker is the top bit of the same
// byte: 96 with the marker gives 0xE0.
inline Bytes RtpPacketBytes(int pt, std::uint16_t seq, std::uint32_t ts, bool marker, const Bytes& payload,
                            std::uint32_t ssrc = 0x11223344)
{
    Bytes p = {0x80,
               static_cast<unsigned char>(pt | (marker ? 0x80 : 0)),
               static_cast<unsigned char>(seq >> 8),
               static_cast<unsigned char>(seq),
               static_cast<unsigned char>(ts >> 24),
               static_cast<unsigned char>(ts >> 16),
               static_cast<unsigned char>(ts >> 8),
               static_cast<unsigned char>(ts),
               static_cast<unsigned char>(ssrc >> 24),
               static_cast<unsigned char>(ssrc >> 16),
               static_cast<unsigned char>(ssrc >> 8),
               static_cast<unsigned char>(ssrc)};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// The length field has 16 bits, so a packet may hold at most 65535 bytes; 300 is written as 1, 44.
inline Bytes Interleave(int channel, const Bytes& packet)
{
    Bytes f = {'$', static_cast<unsigned char>(channel), static_cast<unsigned char>(packet.size() >> 8),
               static_cast<unsigned char>(packet.size())};
    f.insert(f.end(), packet.begin(), packet.end());
    return f;
}

// OnVideoFrame fills this by position, so the field order must match its braces.
struct CollectedFrame {
    Bytes data;
    int mediaKind, videoKind, frameType, width, height;
    bool setup;
};

class Collector : public VideoFrameSink {
public:
    void OnVideoFrame(const VideoFrame& f) override
    {
        // The bytes are copied, so a test can look at them after the sink call has returned.
        frames.push_back(
            {Bytes(f.data, f.data + f.length), f.mediaKind, f.videoKind, f.frameType, f.width, f.height, f.setupData});
    }
    std::vector<CollectedFrame> frames;
};

// Bits for building parameter sets.
class BitWriter {
public:
    // Bits fill each byte from the top; a new zero byte is added at every eighth bit.
    void Bit(int b)
    {
        if (n_ % 8 == 0)
            bytes.push_back(0);
        if (b)
            bytes.back() |= static_cast<unsigned char>(0x80 >> (n_ % 8));
        ++n_;
    }
    void Bits(std::uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            Bit((v >> i) & 1);
    }
    // Exp-Golomb code: v + 1 in binary behind one zero fewer than its digits. 3 becomes 4, or 100,
    // and is written 00100; 0 is the single bit 1.
    void UE(std::uint32_t v)
    {
        std::uint32_t x = v + 1;
        int len = 0;
        for (std::uint32_t t = x; t; t >>= 1)
            ++len;
        Bits(0, len - 1);
        Bits(x, len);
    }
    Bytes bytes;

private:
    int n_ = 0;
};

// An SPS NAL unit (header included) of the given size in macroblocks, with
// bottom cropping.
inline Bytes MakeSps(int profile, int wmbs, int hmaps, int cropBottom)
{
    BitWriter w;
    w.Bits(profile, 8);
    w.Bits(0, 8);
    w.Bits(30, 8);
    w.UE(0);
    // High profile has these extra fields before the size, so a parser must step over them
    // correctly to find the width.
    if (profile == 100) {
        w.UE(1); // 4:2:0
        w.UE(0);
        w.UE(0);
        w.Bit(0);
        w.Bit(1); // scaling matrix present
        for (int i = 0; i < 8; ++i) {
            // Only lists 0 and 6 are present, giving one of 16 entries and one of 64 to skip.
            w.Bit(i == 0 || i == 6);
            if (i == 0 || i == 6) {
                int size = i < 6 ? 16 : 64;
                for (int j = 0; j < size; ++j)
                    w.UE(j == 0 ? 1 : 0); // se(-1) then se(0)... (ue 1 is se +1)
            }
        }
    }
    w.UE(0);
    w.UE(0);
    w.UE(0);
    w.UE(1);
    w.Bit(0);
    w.UE(static_cast<std::uint32_t>(wmbs - 1));
    w.UE(static_cast<std::uint32_t>(hmaps - 1));
    w.Bit(1);
    w.Bit(1);
    w.Bit(cropBottom ? 1 : 0);
    if (cropBottom) {
        w.UE(0);
        w.UE(0);
        w.UE(0);
        // Cropping counts in units of two rows for 4:2:0 frames: 68 rows of macroblocks with
        // cropBottom 4 give 1088 - 8 = 1080 lines.
        w.UE(static_cast<std::uint32_t>(cropBottom));
    }
    w.Bit(0);
    w.Bit(1); // stop bit
    Bytes nal = {0x67};
    nal.insert(nal.end(), w.bytes.begin(), w.bytes.end());
    return nal;
}
