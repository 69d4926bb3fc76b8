// Audio payloads into host frames: linear PCM, G.711 and G.726 (one frame per
// packet) and AAC in the RFC 3640 "mpeg4-generic" form (one frame per access
// unit); and the RTP packets of the back-channel to the camera.
#pragma once

#include <cstdint>
#include <vector>

#pragma GCC visibility push(hidden)

struct RTPPacket;
struct MediaTrack;

// One finished audio frame, valid during the sink's call.
struct AudioFrame {
    const unsigned char* data = nullptr;
    std::uint32_t length = 0;
    int frameType = 0;
    int clockRate = 0;
    int bitsOrRate = 0;
    std::uint32_t rtpTimestamp = 0;
    const unsigned char* config = nullptr; // AAC: the AudioSpecificConfig
    std::uint32_t configLength = 0;
};

class AudioFrameSink {
public:
    virtual ~AudioFrameSink() = default;
    virtual void OnAudioFrame(const AudioFrame& frame) = 0;
};

// The access units of the last AAC packet: size in bytes and index.
struct AuEntry {
    int size = 0;
    int index = 0;
};

// One packet of an audio track (codec 2, 4-9 or 10) after any SSRC filter.
// auTable grows to the largest access-unit count seen. The number of frames
// handed on; an AAC packet whose AU headers or access units do not fit in its
// payload gives none (it is dropped).
int DepackAudio(const RTPPacket& packet, const MediaTrack& track, std::vector<AuEntry>* auTable, AudioFrameSink* sink);

// The samples of AAC frames per access unit (the RTP clock advances by this
// from one access unit of a packet to the next).
constexpr std::uint32_t kAacFrameSamples = 1024;

// The back-channel packet: [0x24, channel 0, u16 length] when interleaved,
// then the RTP header (0x80, 0x61: payload type 97, no marker), sequence,
// timestamp and SSRC big-endian, then the bytes. A new array (length + 12, or
// + 16 interleaved) the caller frees with std::free; null when the audio does
// not fit in one packet (interleaved length field) or memory is short.
unsigned char* BuildAudioPacket(const void* data, std::uint32_t length, std::uint16_t sequence, std::uint32_t timestamp,
                                std::uint32_t ssrc, bool interleaved);

constexpr std::uint32_t kBackChannelPayloadType = 97;

#pragma GCC visibility pop
