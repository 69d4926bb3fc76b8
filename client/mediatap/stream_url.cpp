/*
 * Splits a stream address into port, secure flag, host, path and query, working on views of the
 * caller's string and copying only the results. The scheme picks the default port, then the host
 * part is cut off and a port written there overrides the default. An empty host returns 0 with out
 * already overwritten.
 */
#include "stream_url.h"

#include <strings.h>

#include <cstring>
#include <string_view>

int ParseStreamUrl(const char* url, StreamUrl* out, std::uint16_t port)
{
    if (!url || !out)
        return 0;
    *out = StreamUrl{};
    std::string_view rest(url);
    out->port = port;
    if (strncasecmp(url, "rtsp://", 7) == 0) {
        out->port = std::strstr(url, "to/recording") ? 80 : 554;
        rest.remove_prefix(7);
    } else if (strncasecmp(url, "rtsps://", 8) == 0) {
        out->secure = 1;
        rest.remove_prefix(8);
    } else if (strncasecmp(url, "http://", 7) == 0) {
        out->port = 80;
        rest.remove_prefix(7);
    }
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view tail = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // A query right after the authority ("cam?x=1").
    std::size_t q = authority.find('?');
    if (q != std::string_view::npos) {
        // Cut from rest, not authority, so "cam?x=a/b" keeps its slash within the query.
        tail = rest.substr(q);
        authority = authority.substr(0, q);
    }
    std::string_view hostPart = authority;
    std::string_view portPart;
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        // The brackets stay in the host: "[::1]:8554" gives "[::1]" and 8554.
        hostPart = authority.substr(0, close == std::string_view::npos ? close : close + 1);
        if (close != std::string_view::npos && close + 1 < authority.size() && authority[close + 1] == ':')
            portPart = authority.substr(close + 2);
    } else {
        std::size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            hostPart = authority.substr(0, colon);
            portPart = authority.substr(colon + 1);
        }
    }
    if (!portPart.empty()) {
        unsigned value = 0;
        std::size_t digits = 0;
        while (digits < portPart.size() && portPart[digits] >= '0' && portPart[digits] <= '9' && digits < 5)
            value = value * 10 + unsigned(portPart[digits++] - '0');
        // "70000" is out of range and leaves the default port.
        if (digits > 0 && value <= 65535)
            out->port = std::uint16_t(value);
    }
    out->host.assign(hostPart);
    std::size_t qm = tail.find('?');
    out->path.assign(tail.substr(0, qm));
    if (qm != std::string_view::npos)
        out->query.assign(tail.substr(qm + 1));
    return out->host.empty() ? 0 : 1;
}
