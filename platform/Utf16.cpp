/*
 * Converts text between UTF-8 and UTF-16 and prepares long paths for the wide file functions. Each
 * conversion calls the system twice, first to measure and then to fill a string of that size.
 * Lengths are passed explicitly, so embedded nulls survive.
 */
#include "platform/Utf16.h"

#include <windows.h>

std::wstring utf16(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    UINT page = CP_UTF8;
    // The strict flag makes any malformed UTF-8 return 0, which is what selects the ANSI code page
    // below. Empty text also gives 0, hence the early return.
    int length = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length == 0) {
        page = CP_ACP;
        length = MultiByteToWideChar(page, 0, text.data(), size, nullptr, 0);
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(page, 0, text.data(), size, &wide[0], length);
    return wide;
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr,
                                           nullptr);
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, &narrow[0], length, nullptr, nullptr);
    return narrow;
}

std::wstring utf16Path(const std::string& path) {
    std::wstring wide = utf16(path);
    // The limit is 260 - 12 = 248 units, the shorter one Windows sets for creating directories. A
    // path that already has the prefix is left alone.
    if (wide.size() < MAX_PATH - 12 || wide.compare(0, 4, L"\\\\?\\") == 0) return wide;
    // The prefix turns off the system's path clean-up, so forward slashes would no longer be taken
    // as separators.
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    if (wide.size() > 2 && wide[1] == L':' && wide[2] == L'\\') return L"\\\\?\\" + wide;
    // A network path swaps its two leading backslashes for the prefix: \\server\share becomes
    // \\?\UNC\server\share.
    if (wide.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + wide.substr(2);
    return wide; // a relative path: the system resolves it, up to MAX_PATH
}
