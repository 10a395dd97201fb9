// Windows: one REG_SZ value per setting under the host's key for CD-ROM plugins.
#include "platform/SettingsBackend.h"

#include <windows.h>

#include "platform/Utf16.h"

const char* const settingsRegistryKey = "Software\\Vision Thing\\PSEmu Pro\\CDR\\TarkoCDR";

// False means only that the key could not be opened, and `out` is then untouched. Otherwise every
// name asked for gets an entry, empty when its value is missing or unreadable.
bool loadSettings(const std::vector<std::string>& names, std::map<std::string, std::string>& out) {
    HKEY key;
    const std::wstring path = utf16(settingsRegistryKey);
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    for (const std::string& name : names) {
        // Values earlier versions stored in the ANSI code page read back as UTF-16 too.
        wchar_t data[maxSettingLength + 1];
        // Counted in bytes, not characters: the buffer's capacity going in, the stored size coming
        // out. It is set again for each name because the query overwrites it. A value too big for
        // the buffer fails the query and reads as empty.
        DWORD size = sizeof(data);
        DWORD type = 0;
        const LONG got = RegQueryValueExW(key, utf16(name).c_str(), nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &size);
        // Only text is a setting; a value of another type reads as empty.
        if (got != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
            out[name] = "";
            continue;
        }
        // Registry text need not end in a null, so the scan is also bounded by the returned size.
        // "ab" stored with its null gives 6 bytes, 3 units, and the scan stops at 2.
        size_t length = 0;
        while (length < size / sizeof(wchar_t) && data[length] != L'\0') ++length;
        out[name] = utf8(std::wstring(data, length));
    }
    RegCloseKey(key);
    return true;
}

void saveSettings(const std::map<std::string, std::string>& settings) {
    HKEY key;
    const std::wstring path = utf16(settingsRegistryKey);
    // Opens the key if it exists, else creates it with any missing parents. On failure nothing is
    // saved and the caller is not told.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    for (const auto& [name, value] : settings) {
        const std::wstring text = utf16(value);
        // The size is in bytes and includes the terminating null: "60" is written as (2 + 1) * 2 =
        // 6 bytes.
        RegSetValueExW(key, utf16(name).c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
}

std::string settingsFilePath() { return std::string("HKEY_CURRENT_USER\\") + settingsRegistryKey; }
bool readSettingsFile(const std::string&, std::map<std::string, std::string>&) { return false; }
bool writeSettingsFile(const std::string&, const std::map<std::string, std::string>&) {
    return false;
}
