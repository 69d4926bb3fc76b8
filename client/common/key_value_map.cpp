#include "key_value_map.h"

#include "string_util.h"

CKeyValueMap::CKeyValueMap() = default;

CKeyValueMap::CKeyValueMap(const char* text, wchar_t keySeparator, wchar_t recordSeparator)
    : m_keySeparator(keySeparator), m_recordSeparator(recordSeparator)
{
    if (text)
        Parse(AnsiToWide(text), keySeparator, recordSeparator);
}

CKeyValueMap::CKeyValueMap(const wchar_t* text, wchar_t keySeparator, wchar_t recordSeparator)
    : m_keySeparator(keySeparator), m_recordSeparator(recordSeparator)
{
    if (text)
        Parse(text, keySeparator, recordSeparator);
}

CKeyValueMap::~CKeyValueMap() = default;

// Records run to the record separator or the end, whatever their length. Two
// separators in a row give an empty record, which is skipped; a record without
// a key separator ends the parsing. The first value of a key stays.
void CKeyValueMap::Parse(const std::wstring& text, wchar_t keySeparator, wchar_t recordSeparator)
{
    m_pairs.clear();
    m_keySeparator = keySeparator;
    m_recordSeparator = recordSeparator;
    size_t at = 0;
    for (;;) {
        size_t end = text.find(recordSeparator, at);
        bool atSeparator = end != std::wstring::npos;
        if (!atSeparator)
            end = text.size();
        if (!(end == at && atSeparator)) {
            size_t split = text.find(keySeparator, at);
            if (split == std::wstring::npos || split >= end)
                return;
            m_pairs.emplace(text.substr(at, split - at), text.substr(split + 1, end - split - 1));
        }
        if (!atSeparator)
            return;
        at = end + 1;
    }
}

std::wstring CKeyValueMap::Get(const std::wstring& key) const
{
    auto it = m_pairs.find(key);
    return it == m_pairs.end() ? std::wstring() : it->second;
}

int CKeyValueMap::Lookup(const std::wstring& key, std::wstring& value) const
{
    auto it = m_pairs.find(key);
    if (it == m_pairs.end())
        return 0;
    value = it->second;
    return 1;
}
