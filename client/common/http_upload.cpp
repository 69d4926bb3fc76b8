// Multipart/form-data upload of CHTTPRequest, and ParseHttpUrl.
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "http_request.h"
#include "string_util.h"

namespace {

// Builds and sends a multipart/form-data POST from a list of queued parts, and splits an http or
// https address into its components. AddUploadFile records parts and sums the file sizes;
// UploadFiles then writes all part headers in memory, so that the total length is known before the
// first byte goes out. File contents are read and sent block by block through m_request. Every
// failure after connecting falls through to the same Close, and the next upload reuses the queued
// parts unless ClearUploadFiles empties them.
bool FileSize(const char* path, uint64_t* size)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    FILE* f = fopen(path, "rb"); // must also be readable
    if (!f)
        return false;
    fclose(f);
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

// A name inside a quoted header parameter: quotes and line breaks escaped as
// browsers do, so the value can neither end the quotes nor the header.
std::string QuotedParameter(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

std::string BaseName(const std::string& path)
{
    // Both slash kinds count, so "C:\dir\a.txt" and "/dir/a.txt" both give "a.txt"; a path ending
    // in a slash gives an empty name.
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

int CHTTPRequest::AddUploadFile(const char* fieldName, const char* valueOrPath, bool isText)
{
    if (!fieldName || !valueOrPath)
        return 0;
    UploadPart part{fieldName, valueOrPath, isText, 0};
    if (!isText) {
        if (!FileSize(valueOrPath, &part.size))
            return 0;
        // The total covers file contents alone; a text value is counted later as part of its
        // header string. A refused file leaves both the list and the total as they were.
        m_uploadTotal += part.size;
    }
    m_uploads.push_back(std::move(part));
    return 1;
}

void CHTTPRequest::ClearUploadFiles()
{
    // List and total must be reset together, because UploadFiles adds the total to the length it
    // announces.
    m_uploads.clear();
    m_uploadTotal = 0;
}

int CHTTPRequest::UploadFiles(pc::WindowHandle window, const char* host, const char* path, uint16_t port,
                              const char* user, const char* password, bool useTls)
{
    if (!host || !path)
        return 0;
    // A file that changed since it was added would break the announced length.
    for (const UploadPart& part : m_uploads) {
        uint64_t size = 0;
        if (!part.isText && (!FileSize(part.value.c_str(), &size) || size != part.size))
            return 0;
    }
    std::vector<std::string> headers;
    uint64_t contentLength = 0;
    for (const UploadPart& part : m_uploads) {
        std::string h;
        if (part.isText)
            FormatString(h, "--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s", m_boundary.c_str(),
                         QuotedParameter(part.name).c_str(), part.value.c_str());
        else
            FormatString(h,
                         "--%s\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\n"
                         "Content-Type: application/octet-stream\r\n\r\n",
                         m_boundary.c_str(), QuotedParameter(part.name).c_str(),
                         QuotedParameter(BaseName(part.value)).c_str());
        // The 2 is the line break sent after each part. With boundary B, a text part named a with
        // value hi takes 51 bytes, so 53 are counted; the closing line adds 7, which announces 60.
        contentLength += h.size() + 2;
        headers.push_back(std::move(h));
    }
    std::string closing = "--" + m_boundary + "--\r\n";
    contentLength += m_uploadTotal + closing.size();
    // The length is printed with %d below, so it has to fit a signed 32-bit int. The check comes
    // before Connect, so an oversized upload opens no connection.
    if (contentLength > INT32_MAX)
        return 0;

    int result = 0;
    if (!Connect(host, port, useTls, m_addressFamily))
        return 0;
    // This must come before the head is built, which includes m_authorization. That text stands
    // directly before Content-Type in the format, so it is either empty or brings its own line
    // break.
    SetCredentials(user, password);
    m_request.Reserve(10240);
    std::string head;
    FormatString(head,
                 "POST %s HTTP/1.1\r\nAccept: */*\r\nUser-Agent: %s\r\nHost: %s\r\n%sContent-Type: "
                 "multipart/form-data; boundary=%s\r\nContent-Length: %d\r\nConnection: Keep-Alive\r\n\r\n",
                 path, m_userAgent.c_str(), host, m_authorization.c_str(), m_boundary.c_str(),
                 static_cast<int>(contentLength));
    // SendAll reports success as 0. From here on ok carries the first failure past the remaining
    // steps to Close.
    bool ok = SendAll(head.data(), static_cast<uint32_t>(head.size())) == 0;
    for (size_t i = 0; ok && i < m_uploads.size(); ++i) {
        const UploadPart& part = m_uploads[i];
        ok = SendAll(headers[i].data(), static_cast<uint32_t>(headers[i].size())) == 0;
        if (ok && !part.isText) {
            // The pointer closes the file on every way out of this block, including the break on a
            // short read.
            std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(part.value.c_str(), "rb"), fclose);
            ok = f != nullptr;
            uint32_t block = m_request.GetCapacity() - 1;
            uint64_t sent = 0;
            while (ok && sent < part.size) {
                m_request.Assign(nullptr, 0);
                // The last block is cut to what is left, so no more than the announced size is
                // sent. With blocks of 10239 bytes, a file of 25000 goes out as 10239, 10239 and
                // 4522, reported as 40, 81 and 100 percent.
                size_t want = static_cast<size_t>(std::min<uint64_t>(block, part.size - sent));
                size_t got = fread(m_request.GetWritePointer(), 1, want, f.get());
                if (got != want) {
                    ok = false; // the file shrank under the upload
                    break;
                }
                // The bytes already lie at the write pointer, so Append gets no source, just their
                // count.
                m_request.Append(nullptr, static_cast<uint32_t>(got));
                ok = SendAll(m_request.GetData(), m_request.GetLength()) == 0;
                sent += got;
                if (ok && window)
                    pc::SendMessage(window, WM_HTTP_UPLOAD_PROGRESS, static_cast<pc::WParam>(sent * 100 / part.size),
                                    0);
            }
            // An empty file never enters the loop, which also keeps the percentage from dividing
            // by zero; its completion is reported here. Progress is per file and starts again with
            // each one.
            if (ok && part.size == 0 && window)
                pc::SendMessage(window, WM_HTTP_UPLOAD_PROGRESS, 100, 0);
        }
        if (ok)
            ok = SendAll("\r\n", 2) == 0;
    }
    if (ok)
        ok = SendAll(closing.data(), static_cast<uint32_t>(closing.size())) == 0;
    if (ok) {
        pc::SocketSetTimeouts(m_socket, m_timeoutMs, 40000);
        // The reply must not go to a callback left over from a stream request.
        m_callback = nullptr;
        m_headersOnly = false;
        m_userValue = nullptr;
        // Success means that ReceiveResponse returned 0; the status code is not examined in this
        // method.
        if (ReceiveResponse() == 0) {
            pc::SocketSetTimeouts(m_socket, m_timeoutMs, m_timeoutMs);
            if (window)
                pc::SendMessage(window, WM_HTTP_UPLOAD_DONE, 0, 0);
            result = 1;
        }
    }
    Close();
    return result;
}

// Returns 1 with all parts set, or 0, in which case some outputs may already be filled. A null url
// leaves port untouched.
int ParseHttpUrl(const char* url, std::string& host, uint16_t& port, std::string& path, std::string& query, int& useTls)
{
    host.clear();
    path.clear();
    query.clear();
    useTls = 0;
    if (!url)
        return 0;
    const char* p = url;
    if (strncasecmp(p, "https://", 8) == 0) {
        useTls = 1;
        p += 8;
    } else if (strncasecmp(p, "http://", 7) == 0) {
        p += 7;
    }
    // An address without a scheme is taken as plain http, hence port 80.
    port = useTls ? 443 : 80;
    // The host and port end at the first slash or question mark. Bounding the searches below by
    // this point keeps a colon in the path or query from being read as a port separator.
    const char* authorityEnd = p + strcspn(p, "/?");
    const char* portText = nullptr;
    // A bracketed IPv6 host contains colons itself, so the port is looked for after the bracket.
    // "[::1]:8080/a" gives host "::1", port 8080 and path "/a".
    if (*p == '[') {
        const char* close = static_cast<const char*>(memchr(p, ']', static_cast<size_t>(authorityEnd - p)));
        if (!close)
            return 0;
        host.assign(p + 1, close);
        if (close + 1 < authorityEnd) {
            if (close[1] != ':')
                return 0;
            portText = close + 2;
        }
    } else {
        const char* colon = static_cast<const char*>(memchr(p, ':', static_cast<size_t>(authorityEnd - p)));
        host.assign(p, colon ? colon : authorityEnd);
        if (colon)
            portText = colon + 1;
    }
    if (portText) {
        unsigned long value = 0;
        if (portText == authorityEnd)
            return 0;
        for (const char* d = portText; d < authorityEnd; ++d) {
            if (*d < '0' || *d > '9')
                return 0;
            value = value * 10 + static_cast<unsigned long>(*d - '0');
            // Checking after each digit keeps value small however many digits follow, so it cannot
            // overflow.
            if (value > 65535)
                return 0;
        }
        if (value == 0)
            return 0;
        port = static_cast<uint16_t>(value);
    }
    // The question mark belongs to neither part: "/a?b=1" gives path "/a" and query "b=1".
    const char* q = strchr(authorityEnd, '?');
    path.assign(authorityEnd, q ? q : authorityEnd + strlen(authorityEnd));
    if (q)
        query.assign(q + 1);
    if (host.empty() || path.empty())
        return 0;
    return 1;
}
