// Splitting a stream url into host, port, path and query (internal).
#pragma once

#include <cstdint>
#include <string>

struct StreamUrl {
    std::string host;
    std::uint16_t port = 0;
    std::string path;  // with its leading "/"
    std::string query; // after "?"
    int secure = 0;
};

// Scheme ports: "rtsp://" 554 (80 when the url holds "to/recording"),
// "http://" 80, "rtsps://" and no scheme keep the given port; a number after
// the host wins. The port colon is looked for only in the authority (before
// the first "/"; after "]" for a bracketed host), so colons in the path or
// query stay there. Nonzero when a host was found.
int ParseStreamUrl(const char* url, StreamUrl* out, std::uint16_t port);
