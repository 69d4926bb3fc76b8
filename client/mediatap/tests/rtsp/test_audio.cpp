// Audio depacketising (one frame per packet, AAC access units) and the
// back-channel packet.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "audio_depack.h"
#include "sdp.h"
#include "test_support.h"

namespace {

// Runs the audio depacketiser and the back-channel packet builder on hand-made packets and
// compares the results byte for byte. AacPayload lays out a payload, RtpPacketBytes puts an RTP
// header before it, and Feed parses the packet and hands it to DepackAudio, which reports frames
// to an AudioCollector. The AuEntry table belongs to the test and is passed again to later calls,
// so entries of an earlier packet are still in it when the next one is read.
struct AudioCollector : AudioFrameSink {
    struct Got {
        Bytes data;
        int type, clock, bits;
        std::uint32_t ts, configLength;
    };
    // Copies the bytes, because the packets passed to Feed are temporaries and the expectations
    // run after they are gone.
    void OnAudioFrame(const AudioFrame& f) override
    {
        frames.push_back(
            {Bytes(f.data, f.data + f.length), f.frameType, f.clockRate, f.bitsOrRate, f.rtpTimestamp, f.configLength});
    }
    std::vector<Got> frames;
};

MediaTrack AacTrack()
{
    MediaTrack t;
    t.codec = kFrameAac;
    t.clockRate = 16000;
    // 13 size bits and 3 index bits make a header of 16 bits, the width AacPayload writes for
    // every unit.
    t.sizeLength = 13;
    t.indexLength = 3;
    t.indexDeltaLength = 3;
    t.config = {0x14, 0x08};
    return t;
}

// AU headers of 13-bit sizes and 3-bit indices, then the units.
Bytes AacPayload(const std::vector<Bytes>& units, int extraHeaderBits = 0)
{
    BitWriter w;
    for (const Bytes& u : units) {
        w.Bits(static_cast<std::uint32_t>(u.size()), 13);
        w.Bits(0, 3);
    }
    // The first two bytes give the header length in bits, high byte first. Three units give 48,
    // written 00 30, then six header bytes, so the data starts at 2 + 6 = 8.
    int bits = 16 * static_cast<int>(units.size()) + extraHeaderBits;
    Bytes p = {static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
    p.insert(p.end(), w.bytes.begin(), w.bytes.end());
    for (const Bytes& u : units)
        p.insert(p.end(), u.begin(), u.end());
    return p;
}

// Uses EXPECT because ASSERT can only return from a void function. The result is DepackAudio's,
// which the tests below compare with the number of frames delivered.
int Feed(const MediaTrack& t, const Bytes& pkt, AudioCollector* c, std::vector<AuEntry>* table)
{
    RTPPacket p;
    EXPECT_EQ(ParseRtpPacket(pkt.data(), static_cast<int>(pkt.size()), &p), 1);
    return DepackAudio(p, t, table, c);
}

} // namespace

TEST(MediaTapAudio, OneFramePerPacketForPcmG711AndG726)
{
    // The last number goes into bitsOrRate and must come out unchanged, whether it is a sample
    // size (16 for PCM) or a rate.
    struct Case {
        int codec, clock, bits;
    } cases[] = {
        {kFramePcm, 16000, 16}, {kFramePcmu, 8000, 8000}, {kFramePcma, 8000, 8000}, {7, 8000, 24000}, {9, 8000, 40000}};
    for (const Case& c : cases) {
        MediaTrack t;
        t.codec = c.codec;
        t.clockRate = c.clock;
        t.bitsOrRate = c.bits;
        AudioCollector got;
        std::vector<AuEntry> table;
        Bytes payload = {0x12, 0x34, 0x56, 0x78};
        // The marker is off and a frame is still expected; AAC differs, as its packet without a
        // marker is dropped below.
        EXPECT_EQ(Feed(t, RtpPacketBytes(0, 1, 4242, false, payload), &got, &table), 1);
        ASSERT_EQ(got.frames.size(), 1u);
        EXPECT_EQ(got.frames[0].data, payload); // bytes as received (network order for PCM)
        EXPECT_EQ(got.frames[0].type, c.codec);
        EXPECT_EQ(got.frames[0].clock, c.clock);
        EXPECT_EQ(got.frames[0].bits, c.bits);
        EXPECT_EQ(got.frames[0].ts, 4242u);
    }
}

TEST(MediaTapAudio, AacEveryAccessUnitIsAFrame)
{
    MediaTrack t = AacTrack();
    AudioCollector got;
    std::vector<AuEntry> table;
    // One unit: the bytes from payload offset 4 with the size of its header.
    Bytes one(30, 0xA1);
    EXPECT_EQ(Feed(t, RtpPacketBytes(97, 1, 1000, true, AacPayload({one})), &got, &table), 1);
    ASSERT_EQ(got.frames.size(), 1u);
    EXPECT_EQ(got.frames[0].data, one);
    EXPECT_EQ(got.frames[0].type, kFrameAac);
    EXPECT_EQ(got.frames[0].configLength, 2u);
    // Three units (headers end at payload offset 8): each its own frame, the
    // timestamp 1024 further each.
    got.frames.clear();
    // 300 does not fit in eight bits, so a reader that took just one byte of the size field would
    // fail on b.
    Bytes a(7, 1), b(300, 2), c(1, 3);
    EXPECT_EQ(Feed(t, RtpPacketBytes(97, 2, 5000, true, AacPayload({a, b, c})), &got, &table), 3);
    ASSERT_EQ(got.frames.size(), 3u);
    EXPECT_EQ(got.frames[0].data, a);
    EXPECT_EQ(got.frames[1].data, b);
    EXPECT_EQ(got.frames[2].data, c);
    // An AAC frame covers 1024 samples and the RTP clock counts samples, so the units of this
    // packet are stamped 5000, 6024 and 7048.
    EXPECT_EQ(got.frames[1].ts, 5000u + 1024);
    EXPECT_EQ(got.frames[2].ts, 5000u + 2048);
    EXPECT_GE(table.size(), 3u);
}

TEST(MediaTapAudio, AacPacketsThatDoNotFitAreDropped)
{
    MediaTrack t = AacTrack();
    AudioCollector got;
    std::vector<AuEntry> table;
    Bytes unit(20, 5);
    Bytes tooLong = AacPayload({unit});
    // The header still announces 20 bytes while 19 are left.
    tooLong.resize(tooLong.size() - 1);     // the unit runs past the packet
    Bytes headersPast = {0xFF, 0xF0, 0, 0}; // 65520 header bits in 2 bytes
    Bytes noMarker = AacPayload({unit});
    Bytes shortHeader = {0x00, 0x08, 0x00}; // 8 bits: less than size + index
    // One byte cannot hold the two-byte header length.
    Bytes empty = {0x00};
    const Bytes* bad[] = {&tooLong, &headersPast, &shortHeader, &empty};
    for (const Bytes* p : bad)
        EXPECT_EQ(Feed(t, RtpPacketBytes(97, 1, 0, true, *p), &got, &table), 0);
    // The same payload is well formed, so the missing marker alone must cause the drop.
    EXPECT_EQ(Feed(t, RtpPacketBytes(97, 1, 0, false, noMarker), &got, &table), 0);
    MediaTrack noSizes = AacTrack();
    // With both lengths 0 there is no header width by which the 16 header bits could be divided
    // into units.
    noSizes.sizeLength = 0;
    noSizes.indexDeltaLength = 0;
    EXPECT_EQ(Feed(noSizes, RtpPacketBytes(97, 1, 0, true, AacPayload({unit})), &got, &table), 0);
    MediaTrack huge = AacTrack();
    // A 40-bit size is wider than the 16 header bits present and than a 32-bit value.
    huge.sizeLength = 40;
    EXPECT_EQ(Feed(huge, RtpPacketBytes(97, 1, 0, true, AacPayload({unit})), &got, &table), 0);
    EXPECT_TRUE(got.frames.empty());
}

TEST(MediaTapAudio, RandomMutationsOfAacPackets)
{
    std::mt19937 rng(38);
    MediaTrack t = AacTrack();
    std::vector<AuEntry> table;
    Bytes seed = AacPayload({Bytes(40, 1), Bytes(9, 2)});
    for (int i = 0; i < 20000; ++i) {
        Bytes p = seed;
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 3) {
                case 0:
                    p[rng() % p.size()] = static_cast<unsigned char>(rng());
                    break;
                case 1:
                    // The new length runs from 0 to the current size, so this case can empty p but
                    // not lengthen it.
                    p.resize(rng() % (p.size() + 1));
                    break;
                default:
                    p.push_back(static_cast<unsigned char>(rng()));
                    break;
            }
            // The next edit takes rng() modulo p.size(), which must not be zero.
            if (p.empty())
                p.push_back(0);
        }
        // Sizes of 0 to 19 bits and index deltas of 0 to 4 also give widths that disagree with the
        // headers in the seed.
        t.sizeLength = static_cast<int>(rng() % 20);
        t.indexDeltaLength = static_cast<int>(rng() % 5);
        AudioCollector got;
        Bytes pkt = RtpPacketBytes(97, 1, 0, true, p);
        RTPPacket rp;
        // Only the payload was mutated, so the RTP header must still parse.
        ASSERT_EQ(ParseRtpPacket(pkt.data(), static_cast<int>(pkt.size()), &rp), 1);
        DepackAudio(rp, t, &table, &got);
        std::size_t total = 0;
        for (const auto& f : got.frames)
            total += f.data.size();
        // Units may not overlap or run past the payload, so together they cannot exceed it.
        ASSERT_LE(total, p.size());
    }
}

TEST(MediaTapAudio, BackChannelPacketForms)
{
    const unsigned char audio[3] = {0xD5, 0x55, 0x01};
    // Sequence, timestamp and SSRC use different byte values, so a swapped byte or field shows up
    // in the comparison. The returned buffer belongs to the caller and is released with free.
    unsigned char* udp = BuildAudioPacket(audio, 3, 0x0102, 0x03040506, 0x0A0B0C0D, false);
    ASSERT_NE(udp, nullptr);
    const unsigned char wantUdp[] = {0x80, 0x61, 1, 2, 3, 4, 5, 6, 0x0A, 0x0B, 0x0C, 0x0D, 0xD5, 0x55, 0x01};
    EXPECT_EQ(std::memcmp(udp, wantUdp, sizeof wantUdp), 0);
    std::free(udp);
    unsigned char* tcp = BuildAudioPacket(audio, 3, 0, 0, 1, true);
    ASSERT_NE(tcp, nullptr);
    // The interleaved prefix is "$", channel 0 and the length 15: 12 header bytes plus 3 of audio.
    const unsigned char wantTcp[] = {0x24, 0, 0, 15, 0x80, 0x61, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xD5, 0x55, 0x01};
    EXPECT_EQ(std::memcmp(tcp, wantTcp, sizeof wantTcp), 0);
    std::free(tcp);
    std::vector<char> big(70000);
    // 65524 + 12 = 65536, one more than the length field can hold.
    EXPECT_EQ(BuildAudioPacket(big.data(), 65524, 0, 0, 0, true), nullptr); // the length field is 16 bits
}
