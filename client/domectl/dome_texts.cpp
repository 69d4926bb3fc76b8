// Choosing and reading the built-in protocol texts.
#include "dome_texts.h"

#include <cstring>

#include "debug_trace.h"

// Finds the built-in text for a protocol number and copies it into a string. LoadDomeText maps the
// number to a resource id, looks that id up in the table and fails with a trace message if no row
// has it; unknown protocols map to id 0.
int DomeTextForProtocol(int protocolId)
{
    switch (protocolId) {
        case 0:
            return 102;
        case 1:
            return 104;
        case 100:
            return 106;
        case 150:
            return 107;
        case 200:
            return 108;
        case 300:
            return 109;
        case 500:
            return 111;
        case 600:
            return 112;
        default:
            return 0;
    }
}

const DomeText* FindDomeText(int resourceId)
{
    for (int i = 0; i < kDomeTextCount; ++i)
        if (kDomeTexts[i].id == resourceId)
            return &kDomeTexts[i];
    return nullptr;
}

bool LoadDomeText(int protocolId, std::string* text)
{
    const DomeText* t = FindDomeText(DomeTextForProtocol(protocolId));
    if (!t) {
        DebugTrace("can not find resource protocol\n");
        return false;
    }
    // The data may end at a zero byte or simply at its size, so the search is bounded.
    const void* nul = std::memchr(t->data, 0, t->size);
    size_t n = nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - t->data) : t->size;
    text->assign(reinterpret_cast<const char*>(t->data), n);
    return true;
}
