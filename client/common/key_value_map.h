// CKeyValueMap: a reply text of the form key=value&key=value as an ordered
// lookup table of wide strings.
#pragma once

#include <map>
#include <string>

#pragma GCC visibility push(hidden) // linked into each client library, never exported

class CKeyValueMap {
public:
    CKeyValueMap();
    // The text in the process's ANSI code page; a null text gives an empty map.
    CKeyValueMap(const char* text, wchar_t keySeparator = L'=', wchar_t recordSeparator = L'&');
    CKeyValueMap(const wchar_t* text, wchar_t keySeparator = L'=', wchar_t recordSeparator = L'&');
    ~CKeyValueMap();

    // The value, or an empty string when the key is absent.
    std::wstring Get(const std::wstring& key) const;
    // 1 with the value copied, or 0 (value untouched) when the key is absent.
    int Lookup(const std::wstring& key, std::wstring& value) const;

    size_t GetCount() const { return m_pairs.size(); }
    const std::map<std::wstring, std::wstring>& GetPairs() const { return m_pairs; }

private:
    void Parse(const std::wstring& text, wchar_t keySeparator, wchar_t recordSeparator);

    std::map<std::wstring, std::wstring> m_pairs;
    wchar_t m_keySeparator = L'=';
    wchar_t m_recordSeparator = L'&';
};

#pragma GCC visibility pop
