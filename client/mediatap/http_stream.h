// HTTP stream sessions (internal): the request side (CHTTPStreamReceiver)
// and the multipart reader that cuts the response body into parts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/socket.h"

class CByteBuffer;

// The most a stream may hold back without a complete part.
constexpr std::uint32_t kHttpStreamMaxBuffered = 5242880;
constexpr std::uint32_t kHttpStreamInitialBuffer = 16000;

// One part of the body, valid during the delivery call only.
struct HttpStreamPart {
    std::int32_t frameType;
    const unsigned char* data;
    std::uint32_t length;
};

// The frame type of a part's Content-Type value (up to ";").
std::int32_t HttpPartFrameType(const char* value, std::size_t length);

// Reads the response header once, then the parts. The body may come chunked
// (decoded here); the boundary parameter may be quoted or not; a part without
// Content-Length ends at the next boundary. Parts are taken for as long as a
// whole one is buffered.
class HttpStreamParser {
public:
    enum Result : int {
        kOk = 0,
        kFailed = -1,    // bad response, too much held back, no memory
        kBadStatus = -2, // a status other than 200
    };
    using Sink = std::function<void(const HttpStreamPart&)>;

    // Adds received bytes to buffer (the slot's reassembly buffer) and delivers
    // every complete part through sink.
    int Feed(CByteBuffer& buffer, const unsigned char* data, std::uint32_t length, const Sink& sink);

    bool HeaderDone() const { return headerDone_; }
    const std::string& Boundary() const { return boundary_; }
    bool Chunked() const { return chunked_; }
    int Status() const { return status_; }

private:
    int ParseHeader(CByteBuffer& buffer);
    int Dechunk(CByteBuffer& buffer, const unsigned char* data, std::uint32_t length);
    int TakeParts(CByteBuffer& buffer, const Sink& sink);

    bool headerDone_ = false;
    bool chunked_ = false;
    int status_ = 0;
    std::string boundary_;           // "--" and the boundary parameter
    std::int32_t previousType_ = -1; // a part without Content-Type has the one before it
    // The chunked decoder.
    enum class Chunk { kSize, kData, kDataEnd, kTrailer };
    Chunk chunkState_ = Chunk::kSize;
    std::string chunkLine_;
    std::uint64_t chunkLeft_ = 0;
};

// The request side of an HTTP stream session.
class CHTTPStreamReceiver {
public:
    using SendFunction = int (*)(CHTTPStreamReceiver* self, const void* data, std::uint32_t length);

    explicit CHTTPStreamReceiver(pc::SockHandle socket);
    virtual ~CHTTPStreamReceiver() = default;
    CHTTPStreamReceiver(const CHTTPStreamReceiver&) = delete;
    CHTTPStreamReceiver& operator=(const CHTTPStreamReceiver&) = delete;

    // method 0 POST, 1 GET, 2 PUT, 3 DELETE; -1 when a send failed, else 0.
    int SendRequest(const char* path, int method, const void* body, std::uint32_t bodyLength);
    void SetHost(const char* host);
    void SetCredentials(const char* user, const char* password);
    // Overlapped sends (errors not reported) or blocking send-all.
    void SetOverlapped(int on, std::uint32_t slot = 0xFFFFFFFFu, std::uint32_t generation = 0);

    pc::SockHandle socket;
    HttpStreamParser parser;
    std::string host;
    std::string userAgent = "AXO-Client";
    std::string authorization;
    char requestText[8192];
    int requestLength = 0;

private:
    static int SendOverlapped(CHTTPStreamReceiver* self, const void* data, std::uint32_t length);
    static int SendBlocking(CHTTPStreamReceiver* self, const void* data, std::uint32_t length);
    SendFunction send_ = SendBlocking;
    std::uint32_t slot_ = 0xFFFFFFFFu;
    std::uint32_t generation_ = 0;
};
