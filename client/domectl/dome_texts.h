// The built-in protocol texts (generated from protocols/*.txt) and the
// choice of text for a protocol id.
#pragma once

#include <cstddef>
#include <string>

struct DomeText {
    int id;                    // resource number
    const unsigned char* data; // exact bytes, line ends and trailing NULs included
    size_t size;
};

extern const DomeText kDomeTexts[];
extern const int kDomeTextCount;

// The resource number of a protocol id's text, or 0 when it has none.
int DomeTextForProtocol(int protocolId);
const DomeText* FindDomeText(int resourceId);
// The text of a protocol id up to its first NUL; false (with the error text
// "can not find resource protocol" on the debug output) when it has none.
bool LoadDomeText(int protocolId, std::string* text);
