// httpreq: one request of the client common library's HTTP client.
//   httpreq [-X METHOD] [-d BODY] [-u USER:PASSWORD] [--cacert FILE]
//           [--head-only] [--timeout MS] URL
// Prints "status N" and the body; with --head-only (a header-only stream
// request) "status N" and "content-length N". Exit 0 when a response came,
// 2 when none did, 1 for a bad command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http_request.h"
#include "security.h"

namespace {

// Returns 1, the exit status for a bad command line, so main can end with "return Usage()".
int Usage()
{
    fprintf(stderr,
            "usage: httpreq [-X GET|POST|PUT|DELETE] [-d BODY] [-u USER:PASSWORD] [--cacert FILE]\n"
            "               [--head-only] [--timeout MS] URL\n");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // An index into the names table below, 0 GET to 3 DELETE, passed to RunRequest as a plain
    // number; the order of the table therefore matters.
    int method = 0;
    std::string body, credentials, caFile, url;
    bool headOnly = false, haveCredentials = false;
    unsigned long timeoutMs = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option given last without its value matches no branch that needs one and falls
        // through to Usage.
        bool hasValue = i + 1 < argc;
        if (a == "-X" && hasValue) {
            std::string m = argv[++i];
            const char* names[] = {"GET", "POST", "PUT", "DELETE"};
            method = -1;
            for (int k = 0; k < 4; ++k)
                if (m == names[k])
                    method = k;
            if (method < 0)
                return Usage();
        } else if (a == "-d" && hasValue) {
            body = argv[++i];
        } else if (a == "-u" && hasValue) {
            credentials = argv[++i];
            haveCredentials = true;
        } else if (a == "--cacert" && hasValue) {
            caFile = argv[++i];
        } else if (a == "--head-only") {
            headOnly = true;
        } else if (a == "--timeout" && hasValue) {
            char* end = nullptr;
            timeoutMs = strtoul(argv[++i], &end, 10);
            // strtoul leaves end at the first character it did not read, so "12x" is refused. The
            // upper bound matters because the value is narrowed to uint32_t for the request.
            if (!end || *end || timeoutMs > 0xFFFFFFFFul)
                return Usage();
        } else if (!a.empty() && a[0] != '-' && url.empty()) {
            // Only the first bare argument is taken; a second one finds url filled and ends in
            // Usage.
            url = a;
        } else {
            return Usage();
        }
    }
    if (url.empty())
        return Usage();
    std::string host, path, query;
    uint16_t port = 0;
    int tls = 0;
    if (!ParseHttpUrl(url.c_str(), host, port, path, query, tls)) {
        fprintf(stderr, "httpreq: cannot split the URL %s\n", url.c_str());
        return 1;
    }
    // The request calls take one path argument, so path "/a" and query "x=1" are joined to
    // "/a?x=1".
    if (!query.empty())
        path += "?" + query;
    std::string user, password;
    if (haveCredentials) {
        // Splits at the first colon, so a password may hold colons: "u:a:b" gives user "u" and
        // password "a:b". Without a colon the whole text is the user and the password is empty.
        size_t colon = credentials.find(':');
        user = credentials.substr(0, colon);
        password = colon == std::string::npos ? "" : credentials.substr(colon + 1);
    }
    if (!caFile.empty())
        CSecurity::SetCaFile(caFile.c_str());

    CHTTPRequest request;
    // Null means no -u was given, while an empty user still arrives as a non-null empty string.
    const char* u = haveCredentials ? user.c_str() : nullptr;
    const char* p = haveCredentials ? password.c_str() : nullptr;
    int ok;
    if (headOnly)
        ok = request.RunStreamRequest(nullptr, host.c_str(), path.c_str(), nullptr, port, true, nullptr, u, p, tls != 0,
                                      static_cast<uint32_t>(timeoutMs));
    else
        ok = request.RunRequest(host.c_str(), path.c_str(), port, body.data(), static_cast<uint32_t>(body.size()),
                                method, u, p, tls != 0, static_cast<uint32_t>(timeoutMs));
    if (!ok) {
        fprintf(stderr, "httpreq: no response from %s:%u\n", host.c_str(), port);
        return 2;
    }
    printf("status %d\n", request.GetStatusCode());
    if (headOnly) {
        printf("content-length %u\n", request.GetContentLength());
    } else if (request.GetBodyLength() > 0) {
        // Written by length rather than as a string, since a body may contain NUL bytes.
        fwrite(request.GetBodyData(), 1, request.GetBodyLength(), stdout);
    }
    return 0;
}
