// Depacketising of the video payloads into whole frames: H.264 (RFC 6184:
// single NAL units, STAP-A, FU-A), MPEG-4 Visual (RFC 3016) and Motion JPEG
// (RFC 2435, with the JPEG headers rebuilt in front of the scan data).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#pragma GCC visibility push(hidden)

struct RTPPacket;
struct MediaTrack;

// Bit reader over a byte range: most significant bit first; reads past the
// end give the bits collected so far (zeros after).
class BitReader {
public:
    BitReader(const unsigned char* data, std::size_t length) : p_(data), end_(data + length) {}
    std::uint32_t Read(int n);
    void Skip(int n);
    std::uint32_t ReadUE();
    std::int32_t ReadSE();
    bool AtEnd() const { return p_ >= end_; }

private:
    const unsigned char* p_;
    const unsigned char* end_;
    int bitsLeft_ = 8;
};

// seq_parameter_set_data after the NAL header: the picture size after
// cropping. 1 when read.
int ReadH264Sps(const unsigned char* data, std::size_t length, int* width, int* height);
// The video object layer header of an MPEG-4 frame: 1 when found (the size is
// set only for rectangular shape), 0 otherwise.
int ReadMpeg4Vol(const unsigned char* frame, std::size_t length, int* width, int* height);
// The coding type of the first VOP (0 I, 1 P, 2 B, 3 S): 1 when found.
int FindVopType(const unsigned char* frame, std::size_t length, int* kind);
// The event flags of the user-data trailer some encoders append.
std::uint8_t ReadEventTrailer(std::uint32_t optionWord, const unsigned char* frame, std::size_t length);

// The JPEG header builder of one session.
class CDecodeMjpeg {
public:
    CDecodeMjpeg();
    virtual ~CDecodeMjpeg() = default;

    // Reads the RTP JPEG headers of a frame's first packet; the change flags,
    // or -1 when the headers or tables do not fit in length (the packet is to be
    // dropped) or the tables are wanted but none was ever received.
    int ReadPayloadHeader(const unsigned char* payload, std::size_t length);
    // The header for the frame whose first packet this is, or null (see above).
    const unsigned char* BuildHeader(const unsigned char* payload, std::size_t length);
    int GetHeaderLength() const { return restartInterval_ ? 629 : 623; }
    int GetSkip() const { return skip_; }
    static void MakeTables(int q, unsigned char* luma, unsigned char* chroma);

    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_ = 320, height_ = 240;
    std::uint8_t type_ = 1, q_ = 75;
    std::uint16_t restartInterval_ = 0;
    int skip_ = 8;
    int tableCount_ = 0;
    int initialized_ = 0;
    int haveReceivedTables_ = 0;
    int keepTables_ = 0;
    unsigned char header_[629];
    unsigned char tables_[128];
};

// One finished frame, valid during the sink's call.
struct VideoFrame {
    const unsigned char* data = nullptr;
    std::uint32_t length = 0;
    int frameType = 0;
    int mediaKind = 0; // 0 picture, 2 H.264 unit without a picture
    int videoKind = 0;
    int width = 0, height = 0;
    std::uint32_t rtpTimestamp = 0;
    std::uint8_t eventFlags = 0;
    bool setupData = false; // the track's parameter sets, ahead of a key picture
};

class VideoFrameSink {
public:
    virtual ~VideoFrameSink() = default;
    virtual void OnVideoFrame(const VideoFrame& frame) = 0;
};

// H.264 videoKind values.
enum : int { kKindIdr = 10, kKindOther = 11, kKindSei = 13, kKindSps = 14, kKindPps = 15 };

constexpr std::size_t kAssemblerLimit = 5u << 20;

// The video state of one session: sequence check, key-frame wait and the
// frame assembler of its codec.
class VideoDepacketiser {
public:
    VideoDepacketiser();
    ~VideoDepacketiser();

    // The first sequence number expected (RTP-Info seq).
    void SetFirstSequence(std::uint16_t seq) { expectedSeq_ = static_cast<std::uint16_t>(seq - 1); }
    // One packet of the video track (codec 0, 1 or 3) after any SSRC filter.
    // udp selects the UDP rules; checkSequence is off in network playback.
    void OnPacket(const RTPPacket& packet, const MediaTrack& track, bool udp, bool checkSequence, VideoFrameSink* sink);

    int waitKeyFrame = 0;
    std::uint32_t optionWord = 0;
    int width = 0, height = 0;

private:
    void H264Packet(const RTPPacket& p, const MediaTrack& t, bool udp, VideoFrameSink* sink);
    void H264AppendNal(const unsigned char* nal, std::size_t n);
    void Mpeg4Packet(const RTPPacket& p, VideoFrameSink* sink);
    void JpegPacket(const RTPPacket& p, bool udp, VideoFrameSink* sink);
    void Stop();

    std::uint16_t expectedSeq_ = 0;
    bool started_ = false;
    std::vector<unsigned char> buffer_;
    // H.264 access unit
    bool haveSps_ = false;
    bool fuActive_ = false;
    bool hasIdr_ = false, hasSlice_ = false, hasSps_ = false;
    int firstNal_ = -1;
    int lastNalType_ = 0;
    std::unique_ptr<CDecodeMjpeg> jpeg_;
};

#pragma GCC visibility pop
