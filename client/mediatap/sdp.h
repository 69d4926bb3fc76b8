// The session description a DESCRIBE returns: the session part and one track
// per "m=" line, plus what SETUP (Transport) and PLAY (RTP-Info) add to the
// tracks. Values longer than their field's capacity are cut to it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#pragma GCC visibility push(hidden)

struct SdpSession {
    std::string name;
    std::string connectionAddress; // up to 15 characters
    int ttl = 1;
    int addressCount = 1;
    std::string controlUrl;
    std::vector<std::string> attributes;
};

struct MediaTrack {
    std::string mediaType; // up to 11 characters
    std::string protocol;  // up to 19
    int port = 0;
    int portCount = 1;
    std::vector<std::uint16_t> payloadTypes;
    std::string connectionAddress; // up to 255
    int ttl = 1;
    int addressCount = 1;
    std::vector<std::string> rtpmapLines;
    std::string controlUrl;
    std::vector<std::string> attributes;
    int multicast = 0;
    std::uint32_t ssrc = 0;
    std::uint16_t serverPort = 0;
    std::uint16_t rtpInfoSeq = 0;
    int rtpInfoSeqSeen = 0;
    int interleavedChannels[2] = {-1, -1};
    std::string encodingName; // up to 31
    int codec = -1;           // frame type; -1 when not recognised
    int bitsOrRate = 0;
    int clockRate = 0;
    int setupOk = 0;
    std::vector<unsigned char> config; // set-up data
    int sizeLength = 0, indexLength = 0, indexDeltaLength = 0;
};

// Frame types of the frames handed to the host.
enum : int {
    kFrameMpeg4 = 0,
    kFrameH264 = 1,
    kFramePcm = 2,
    kFrameJpeg = 3,
    kFramePcmu = 4,
    kFramePcma = 5,
    kFrameG726_16 = 6,
    kFrameG726_40 = 9,
    kFrameAac = 10,
    kFrameMetadata = 203,
};

class SdpDescription {
public:
    SdpDescription() = default;
    SdpDescription(const SdpDescription&) = delete;
    SdpDescription& operator=(const SdpDescription&) = delete;

    void Parse(const char* text);
    int GetTrackCount() const { return static_cast<int>(tracks.size()); }
    MediaTrack* GetTrack(int index);
    MediaTrack* FindTrack(int payloadType);

    // A SETUP response's Transport value into track; a PLAY response's
    // RTP-Info value into the tracks its entries name.
    static void ParseTransport(MediaTrack* track, const char* value);
    void ParseRtpInfo(const char* value);

    SdpSession session;
    std::vector<MediaTrack> tracks; // reserved up front: pointers stay valid while parsing
    std::map<int, int> payloadMap;  // payload type -> track index (the first wins)
    std::uint32_t startTime = 0, stopTime = 0;
    std::string tool;
    std::string info;
    std::string baseUrl;
};

// The codec (frame type) an "a=rtpmap:" encoding name stands for, -1 when none.
int CodecFromEncodingName(const std::string& name, int* bitsOrRate);

#pragma GCC visibility pop
