// Audio depacketising and the back-channel packet (see audio_depack.h).
#include "audio_depack.h"

#include <cstdlib>
#include <cstring>

#include "rtp_packet.h"
#include "sdp.h"
#include "video_depack.h"

namespace {

// The range test relies on the codec values from kFramePcmu to kFrameG726_40 being consecutive.
bool IsFramePerPacketCodec(int codec)
{
    return codec == kFramePcm || (codec >= kFramePcmu && codec <= kFrameG726_40);
}

// RFC 3640 AAC: the AU-header section is checked against the payload, then
// every access unit is its own frame.
int DepackAac(const RTPPacket& p, const MediaTrack& t, std::vector<AuEntry>* table, AudioFrameSink* sink)
{
    if (!p.marker || p.payloadLength < 2)
        return 0; // fragments of a larger access unit are not reassembled
    const unsigned char* payload = p.payload;
    // Big-endian count of bits, not bytes: 0x00 0x20 means 32 bits of headers, which take 4 bytes.
    const int headersLength = payload[0] << 8 | payload[1]; // in bits
    const int sizeLength = t.sizeLength, indexLength = t.indexLength, deltaLength = t.indexDeltaLength;
    if (sizeLength < 0 || sizeLength > 32 || indexLength < 0 || indexLength > 32 || deltaLength < 0 || deltaLength > 32)
        return 0;
    const int rest = headersLength - sizeLength - indexLength;
    // The second test also keeps the division below from having a zero divisor.
    if (rest < 0 || sizeLength + deltaLength < 1)
        return 0;
    // The first header has its own index length and the rest use the delta length. With lengths
    // 13, 3 and 3 and 32 header bits, rest is 16, and 16 / 16 + 1 gives 2 access units.
    const int count = rest / (sizeLength + deltaLength) + 1;
    const int headerBytes = (headersLength + 7) / 8;
    if (2 + headerBytes > p.payloadLength)
        return 0;
    // The table never shrinks, so entries past count may be left from an earlier packet; both
    // loops stop at count.
    if (static_cast<int>(table->size()) < count)
        table->resize(static_cast<std::size_t>(count));
    BitReader bits(payload + 2, static_cast<std::size_t>(headerBytes));
    long total = 0;
    for (int i = 0; i < count; ++i) {
        AuEntry& e = (*table)[static_cast<std::size_t>(i)];
        e.size = static_cast<int>(bits.Read(sizeLength));
        e.index = static_cast<int>(bits.Read(i == 0 ? indexLength : deltaLength));
        total += e.size;
    }
    const unsigned char* data = payload + 2 + headerBytes;
    const long room = p.payloadLength - 2 - headerBytes;
    // The sizes are summed before anything is delivered, so a packet that does not fit yields no
    // frames instead of a few good ones followed by a bad one.
    if (total > room)
        return 0; // an access unit would run past the packet
    int delivered = 0;
    for (int i = 0; i < count; ++i) {
        const AuEntry& e = (*table)[static_cast<std::size_t>(i)];
        // An empty unit is not delivered but still uses up its place in i, so later timestamps
        // stay right.
        if (e.size > 0) {
            AudioFrame f;
            f.data = data;
            f.length = static_cast<std::uint32_t>(e.size);
            f.frameType = kFrameAac;
            f.clockRate = t.clockRate;
            f.bitsOrRate = t.bitsOrRate;
            // Unit i starts i frames after the packet's timestamp: the third unit, i = 2, gets
            // 2048 added.
            f.rtpTimestamp = p.timestamp + kAacFrameSamples * static_cast<std::uint32_t>(i);
            f.config = t.config.empty() ? nullptr : t.config.data();
            f.configLength = static_cast<std::uint32_t>(t.config.size());
            sink->OnAudioFrame(f);
            ++delivered;
        }
        data += e.size;
    }
    return delivered;
}

} // namespace

// Returns the number of frames given to the sink, which is called before this returns and sees
// pointers into the packet, not copies.
int DepackAudio(const RTPPacket& p, const MediaTrack& t, std::vector<AuEntry>* table, AudioFrameSink* sink)
{
    if (!sink || !table || p.payloadLength < 0)
        return 0;
    if (t.codec == kFrameAac)
        return DepackAac(p, t, table, sink);
    if (!IsFramePerPacketCodec(t.codec) || p.payloadLength == 0)
        return 0;
    AudioFrame f;
    f.data = p.payload;
    f.length = static_cast<std::uint32_t>(p.payloadLength);
    f.frameType = t.codec;
    f.clockRate = t.clockRate;
    f.bitsOrRate = t.bitsOrRate;
    f.rtpTimestamp = p.timestamp;
    sink->OnAudioFrame(f);
    return 1;
}

unsigned char* BuildAudioPacket(const void* data, std::uint32_t length, std::uint16_t sequence, std::uint32_t timestamp,
                                std::uint32_t ssrc, bool interleaved)
{
    const std::uint32_t prefix = interleaved ? 4 : 0;
    // The interleaved length field has 16 bits and also counts the 12 header bytes, so the audio
    // can be at most 65523 bytes.
    if (interleaved && length > 0xFFFFu - 12)
        return nullptr;
    // Keeps prefix + 12 + length from wrapping in 32 bits, which would allocate too small a
    // buffer.
    if (length > 0x7FFFFFFFu)
        return nullptr;
    auto* out = static_cast<unsigned char*>(std::malloc(prefix + 12 + length));
    if (!out)
        return nullptr;
    unsigned char* r = out;
    if (interleaved) {
        const std::uint32_t rtpLength = length + 12;
        r[0] = 0x24;
        r[1] = 0;
        r[2] = static_cast<unsigned char>(rtpLength >> 8);
        r[3] = static_cast<unsigned char>(rtpLength);
        // From here r points at the RTP header in both forms, so the offsets below are the same;
        // out keeps the start for the caller to free.
        r += 4;
    }
    r[0] = 0x80;
    r[1] = static_cast<unsigned char>(kBackChannelPayloadType);
    r[2] = static_cast<unsigned char>(sequence >> 8);
    r[3] = static_cast<unsigned char>(sequence);
    // Writes both fields high byte first: i = 0 shifts by 24 and i = 3 by 0, filling bytes 4 to 7
    // and 8 to 11.
    for (int i = 0; i < 4; ++i) {
        r[4 + i] = static_cast<unsigned char>(timestamp >> (24 - 8 * i));
        r[8 + i] = static_cast<unsigned char>(ssrc >> (24 - 8 * i));
    }
    if (length && data)
        std::memcpy(r + 12, data, length);
    return out;
}
