// A client library as the others are built (default visibility) that uses
// the common library; check_hidden.sh reads its dynamic symbols.
#include "client_common.h"

#include <cstdlib>

// Calls functions from across the common library so that their code ends up in this one. The text
// must have at least three readable bytes and a terminating NUL, since some calls take a length
// and others do not. The results flow into the return value.
extern "C" int clientcommon_probe(const char* text)
{
    CByteBuffer buffer(64);
    buffer.Assign(text, 3);
    CTextTokenizer tokenizer(reinterpret_cast<const char*>(buffer.GetData()));
    int n = tokenizer.ReadInt();
    n += FindString(text, 3, "a", 1) + FindStringNoCase(text, 3, "A", 1) + FindBytes(text, 3, "b", 1);
    char* encoded = Base64Encode(text, 3);
    // Three bytes encode to four characters, which are decoded in place; the encoded buffer
    // belongs to the caller and is released with free.
    n += Base64Decode(encoded, 4);
    std::free(encoded);
    MD5Context md5;
    MD5Init(&md5);
    MD5Update(&md5, text, 3);
    unsigned char digest[16];
    MD5Final(digest, &md5);
    CKeyValueMap map(text);
    n += int(map.Get(L"a").size()) + int(SplitString(text, ',').size());
    n += int(ReplaceAll(text, "a", "b").size() + WideToAnsi(AnsiToWide(text).c_str()).size());
    std::string formatted;
    n += FormatString(formatted, "%d", n);
    DebugTrace("%d", n);
    CKeyedWorkerPool keyed(4);
    keyed.Start(1);
    keyed.Stop();
    CWorkerPool general;
    general.Start(1);
    general.Stop();
    return n + SpaceStops[' '] + digest[0];
}
