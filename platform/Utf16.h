// UTF-16 text. Inside, text is UTF-8 everywhere: the system's wide functions take UTF-16 on
// Windows, and file formats that store UTF-16 names are read through here on every system.
#pragma once

#include <string>

// UTF-16 as a file stores it, to UTF-8, on every system.
std::string utf8(const std::u16string& text);

// Windows only from here on.
// UTF-8 to UTF-16; bytes that are not UTF-8 are read in the system's ANSI code page, as
// older programs wrote them.
std::wstring utf16(const std::string& text);
std::string utf8(const std::wstring& text);
// A path for the wide file functions: absolute paths past MAX_PATH in the \\?\ form, the
// only one that opens them.
std::wstring utf16Path(const std::string& path);
