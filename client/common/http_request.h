// CHTTPRequest: one HTTP/1.1 request per call over its own TCP connection,
// plain or through the TLS channel, with Basic authentication; the response
// (status, header, body) stays readable until the next request. A stream
// request hands the body to a callback piece by piece, or ends after the
// header. Also the multipart/form-data upload and ParseHttpUrl.
//
// The browser-internet-client path of the original platform is not built:
// IsBrowserVersionAtLeast gives 0, so HTTPS always runs over the socket and
// CSecurity, whose certificate check cannot be switched off.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "byte_buffer.h"
#include "http_response.h"
#include "platform/message.h"
#include "platform/socket.h"
#include "security.h"

#pragma GCC visibility push(hidden) // linked into each client library, never exported

// Upload progress messages sent to the upload's window.
enum : uint32_t {
    WM_HTTP_UPLOAD_PROGRESS = 1054, // wParam percent of the current file, lParam 0
    WM_HTTP_UPLOAD_DONE = 1055,     // wParam 0, lParam 0
};

class CHTTPRequest {
public:
    CHTTPRequest();
    virtual ~CHTTPRequest();
    CHTTPRequest(const CHTTPRequest&) = delete;
    CHTTPRequest& operator=(const CHTTPRequest&) = delete;

    // Method 0 GET, 1 POST, 2 PUT, 3 DELETE. A time-out of 0 keeps the
    // current one. 1 when a whole response was received, else 0.
    int RunRequest(const char* host, const char* path, uint16_t port, const void* body, uint32_t bodyLength, int method,
                   const char* user, const char* password, bool useTls, uint32_t timeoutMs);
    int RunRequestW(const wchar_t* host, const wchar_t* path, uint16_t port, const void* body, uint32_t bodyLength,
                    int method, const wchar_t* user, const wchar_t* password, bool useTls, uint32_t timeoutMs);
    // A GET whose body goes to callback (or, with headersOnly, that ends
    // after the header); context is not used.
    int RunStreamRequest(void* context, const char* host, const char* path, HttpStreamCallback callback, uint16_t port,
                         bool headersOnly, void* userValue, const char* user, const char* password, bool useTls,
                         uint32_t timeoutMs);
    int RunStreamRequestW(void* context, const wchar_t* host, const wchar_t* path, HttpStreamCallback callback,
                          uint16_t port, bool headersOnly, void* userValue, const wchar_t* user,
                          const wchar_t* password, bool useTls, uint32_t timeoutMs);

    int GetStatusCode() const { return m_response.statusCode; }
    uint32_t GetContentLength() const { return m_response.contentLength == UINT32_MAX ? 0 : m_response.contentLength; }
    const unsigned char* GetBodyData() const { return m_response.body.GetData(); }
    uint32_t GetBodyLength() const { return m_response.body.GetLength(); }
    const wchar_t* GetHeaderText();
    const wchar_t* GetBodyText();

    void SetCredentials(const char* user, const char* password);
    // Family 2 (IPv4) is the one the socket layer offers; others fail Connect.
    void SetAddressFamily(int family) { m_addressFamily = family; }
    int Connect(const char* host, uint16_t port, bool useTls, int family);
    void Close();

    int IsBrowserVersionAtLeast(int) { return 0; }

    // Multipart upload (see http_upload.cpp).
    int AddUploadFile(const char* fieldName, const char* valueOrPath, bool isText);
    void ClearUploadFiles();
    int UploadFiles(pc::WindowHandle window, const char* host, const char* path, uint16_t port, const char* user,
                    const char* password, bool useTls);
    const std::string& GetBoundary() const { return m_boundary; }

private:
    struct UploadPart {
        std::string name;
        std::string value; // the text, or the file path
        bool isText;
        uint64_t size; // the file's size when it was added
    };

    int SendAll(const void* data, uint32_t length);
    int ReceiveResponse();
    int Run(const char* host, const char* path, uint16_t port, const void* body, uint32_t bodyLength, int method,
            const char* user, const char* password, bool useTls, uint32_t timeoutMs);

    CByteBuffer m_receive{8192};
    CByteBuffer m_request{4096};
    CByteBuffer m_record{512};
    CHttpResponse m_response;
    std::wstring m_headerText;
    std::wstring m_bodyText;
    std::string m_authorization;
    std::string m_userAgent = "AXO-HTTP Client";
    std::string m_contentType = "Content-Type: application/x-www-form-urlencoded\r\n";
    pc::SockHandle m_socket = pc::kInvalidSocket;
    bool m_tlsOn = false;
    uint32_t m_timeoutMs = 30000;
    CSecurity m_security;
    HttpStreamCallback m_callback = nullptr;
    void* m_userValue = nullptr;
    bool m_headersOnly = false;
    std::string m_boundary;
    std::vector<UploadPart> m_uploads;
    uint64_t m_uploadTotal = 0;
    int m_addressFamily = 2;
};

// Splits an "http://" or "https://" URL. The port colon is looked for only in
// the authority (after "]" for a bracketed IPv6 host); a port above 65535,
// an empty host or an empty path gives 0. query gets what follows "?".
int ParseHttpUrl(const char* url, std::string& host, uint16_t& port, std::string& path, std::string& query,
                 int& useTls);

#pragma GCC visibility pop
