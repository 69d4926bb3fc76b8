// CHttpResponse: the response framing of CHTTPRequest (header, then a plain,
// close-delimited or chunked body, kept or handed to a stream callback).
// Parse is fed the received bytes after every receive and consumes them.
#pragma once

#include <cstdint>

#include "byte_buffer.h"

#pragma GCC visibility push(hidden) // linked into each client library, never exported

// The piece handed to a stream callback; data is valid only during the call.
struct HttpBodyPiece {
    const unsigned char* data;
    uint32_t length;
    void* userValue;
};
// First argument unused (kept for the callers' signature); returns nothing.
typedef void (*HttpStreamCallback)(void* unused, HttpBodyPiece* piece);

class CHttpResponse {
public:
    static constexpr int kComplete = 0;
    static constexpr int kMore = 234;
    static constexpr int kFailed = -1;

    // Largest body kept in memory, and the header limit.
    static void SetMaxBody(uint32_t bytes);
    static uint32_t GetMaxBody();
    static constexpr uint32_t kMaxHeader = 65536;

    CHttpResponse();

    // Starts a response (the charset is kept from the previous one).
    void Begin(HttpStreamCallback callback, void* userValue, bool headersOnly);
    // Consumes received; kComplete, kMore or kFailed.
    int Parse(CByteBuffer& received);
    // The server closed the connection: kComplete when the body was whole (or
    // ends at the close), kFailed when an announced length or the chunked
    // framing was cut short.
    int OnClose() const;
    // The stream request has returned: the callback is not kept.
    void ForgetCallback()
    {
        m_callback = nullptr;
        m_userValue = nullptr;
        m_headersOnly = false;
    }

    int statusCode = 0;
    uint32_t contentLength = 0;
    bool hasContentLength = false;
    bool closeExpected = true;
    bool chunked = false;
    bool headerComplete = false;
    int charset = 0; // 0 UTF-8, 1 "utf-16", 2 "euc-kr"
    uint32_t streamedCount = 0;
    CByteBuffer header{512};
    CByteBuffer body{512};

private:
    int ParseHeader(CByteBuffer& received);
    void ReadHeaderLine(const char* line, uint32_t length);
    int ParsePlain(CByteBuffer& received);
    int ParseChunked(CByteBuffer& received);
    int TakeBody(const unsigned char* data, uint32_t length);

    enum ChunkState { kSizeLine, kData, kDataEnd, kTrailer, kDone };
    HttpStreamCallback m_callback = nullptr;
    void* m_userValue = nullptr;
    bool m_headersOnly = false;
    bool m_noBody = false;
    ChunkState m_chunkState = kSizeLine;
    uint64_t m_chunkLeft = 0;
    uint64_t m_bodyTotal = 0;
};

#pragma GCC visibility pop
