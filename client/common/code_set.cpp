#include "code_set.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <mutex>
#include <strings.h>

namespace {

std::mutex g_ansiLock;
std::string g_ansiCodeSet = "UTF-8";

bool IsUtf8Name(const char* name)
{
    return strcasecmp(name, "UTF-8") == 0 || strcasecmp(name, "UTF8") == 0;
}

// Bytes of the UTF-8 sequence at p: the lead and the continuation bytes that
// follow it, at most as many as the lead announces.
size_t Utf8SequenceLength(const unsigned char* p, size_t left)
{
    size_t want = 1;
    if (p[0] >= 0xC2 && p[0] <= 0xDF)
        want = 2;
    else if (p[0] >= 0xE0 && p[0] <= 0xEF)
        want = 3;
    else if (p[0] >= 0xF0 && p[0] <= 0xF4)
        want = 4;
    size_t n = 1;
    while (n < want && n < left && (p[n] & 0xC0) == 0x80)
        ++n;
    return n;
}

} // namespace

bool ConvertCodeSet(const char* toCode, const char* fromCode, std::string_view in, std::string& out)
{
    out.clear();
    iconv_t cd = iconv_open(toCode, fromCode);
    if (cd == iconv_t(-1))
        return false;
    const bool fromUtf8 = IsUtf8Name(fromCode);
    const char* replacement = IsUtf8Name(toCode) ? "\xEF\xBF\xBD" : "?";

    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char chunk[1024];
    while (srcLeft > 0) {
        char* dst = chunk;
        size_t dstLeft = sizeof chunk;
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        int err = r == size_t(-1) ? errno : 0;
        out.append(chunk, size_t(dst - chunk));
        if (!err || err == E2BIG)
            continue;
        if (err != EILSEQ && err != EINVAL)
            break;
        size_t skip = fromUtf8 ? Utf8SequenceLength(reinterpret_cast<unsigned char*>(src), srcLeft) : 1;
        src += skip;
        srcLeft -= skip;
        out += replacement;
    }
    char* dst = chunk;
    size_t dstLeft = sizeof chunk;
    if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) != size_t(-1))   // end a shift state
        out.append(chunk, size_t(dst - chunk));
    iconv_close(cd);
    return true;
}

void SetAnsiCodeSet(const char* name)
{
    std::lock_guard<std::mutex> lock(g_ansiLock);
    g_ansiCodeSet = (name && *name) ? name : "UTF-8";
}

std::string GetAnsiCodeSet()
{
    std::lock_guard<std::mutex> lock(g_ansiLock);
    return g_ansiCodeSet;
}

bool AnsiIsUtf8()
{
    std::lock_guard<std::mutex> lock(g_ansiLock);
    return IsUtf8Name(g_ansiCodeSet.c_str());
}
