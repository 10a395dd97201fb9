// Windows: one REG_SZ value per setting under the host's key for CD-ROM plugins.
#include "platform/SettingsBackend.h"

#include <windows.h>

const char* const settingsRegistryKey = "Software\\Vision Thing\\PSEmu Pro\\CDR\\TarkoCDR";

bool loadSettings(const std::vector<std::string>& names, std::map<std::string, std::string>& out) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, settingsRegistryKey, 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS)
        return false;
    for (const std::string& name : names) {
        char data[maxSettingLength + 1];
        DWORD size = sizeof(data);
        DWORD type = 0;
        if (RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data),
                             &size) == ERROR_SUCCESS) {
            size_t length = 0;
            while (length < size && data[length] != '\0') ++length;
            out[name] = std::string(data, length);
        } else {
            out[name] = "";
        }
    }
    RegCloseKey(key);
    return true;
}

void saveSettings(const std::map<std::string, std::string>& settings) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, settingsRegistryKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    for (const auto& [name, value] : settings)
        RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
}

std::string settingsFilePath() { return std::string("HKEY_CURRENT_USER\\") + settingsRegistryKey; }
bool readSettingsFile(const std::string&, std::map<std::string, std::string>&) { return false; }
bool writeSettingsFile(const std::string&, const std::map<std::string, std::string>&) {
    return false;
}
