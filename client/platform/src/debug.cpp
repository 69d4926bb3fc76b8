// The debug sink: silent unless PC_DEBUG asks for stderr.
#include "platform/debug.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pc {

namespace {

// Passes each debug line to one place: the installed sink if there is one, else stderr when the
// environment asks for it, else nowhere. The sink pointer is atomic, so it can be swapped while
// other threads print.
std::atomic<DebugSink> g_sink{nullptr};

void StderrSink(const char* line)
{
    std::size_t n = std::strlen(line);
    std::fwrite(line, 1, n, stderr);
    if (n == 0 || line[n - 1] != '\n')
        std::fputc('\n', stderr);
}

bool EnvEnabled()
{
    // Read once, on the first call, and kept for the life of the process. Unset, empty and exactly
    // "0" mean off; "00" means on.
    static const bool enabled = [] {
        const char* v = std::getenv("PC_DEBUG");
        return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
    }();
    return enabled;
}

} // namespace

void SetDebugSink(DebugSink sink)
{
    g_sink.store(sink);
}

bool DebugEnabled()
{
    return g_sink.load() != nullptr || EnvEnabled();
}

void OutputDebugString(const char* text)
{
    if (text == nullptr)
        return;
    // A single load, so the pointer tested is the pointer called even if the sink is swapped in
    // between.
    DebugSink sink = g_sink.load();
    if (sink != nullptr) {
        sink(text);
    } else if (EnvEnabled()) {
        StderrSink(text);
    }
}

void DebugPrintf(const char* format, ...)
{
    if (!DebugEnabled())
        return;
    char line[1024];
    va_list ap;
    va_start(ap, format);
    // Text beyond 1023 characters is cut, and the buffer stays terminated.
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    OutputDebugString(line);
}

} // namespace pc
