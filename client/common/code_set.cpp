// The common library's code-set helpers are the platform layer's: one iconv
// conversion and one ANSI code-set setting per library copy.
#include "code_set.h"

#include <strings.h>

#include "platform/codepage.h"

namespace {

bool IsUtf8Name(const char* name)
{
    return strcasecmp(name, "UTF-8") == 0 || strcasecmp(name, "UTF8") == 0;
}

} // namespace

bool ConvertCodeSet(const char* toCode, const char* fromCode, std::string_view in, std::string& out)
{
    out.clear();
    auto converted = pc::ConvertCodeSet(in, fromCode, toCode);
    if (!converted)
        return false;
    out = std::move(*converted);
    return true;
}

void SetAnsiCodeSet(const char* name)
{
    // An unknown code set is read as UTF-8, as an empty name is.
    if (!name || !*name || !pc::SetAnsiCodeSet(name))
        pc::SetAnsiCodeSet(nullptr);
}

std::string GetAnsiCodeSet()
{
    const char* set = pc::CodeSetOfCodePage(pc::kCpAcp);
    return set ? set : "UTF-8";
}

bool AnsiIsUtf8()
{
    return IsUtf8Name(GetAnsiCodeSet().c_str());
}
