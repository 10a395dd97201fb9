// Where the settings live: the registry on Windows, a text file elsewhere.
#pragma once

#include <map>
#include <string>
#include <vector>

// Longer values load as empty text, as the registry's 1024-byte read buffer does.
constexpr size_t maxSettingLength = 1023;

// Reads the named values; false when the store cannot be opened at all (nothing loaded).
// A name that is absent or too long comes back as empty text.
bool loadSettings(const std::vector<std::string>& names, std::map<std::string, std::string>& out);
// Writes every entry; failures are silent.
void saveSettings(const std::map<std::string, std::string>& settings);

// Windows: the key under HKEY_CURRENT_USER that holds one REG_SZ value per setting.
extern const char* const settingsRegistryKey;

// The settings file's path (non-Windows): $TARKOCDR_SETTINGS, else
// $XDG_CONFIG_HOME/TarkoCDR/settings, else ~/.config/TarkoCDR/settings.
std::string settingsFilePath();
// The file format, exposed for the tools and tests.
bool readSettingsFile(const std::string& path, std::map<std::string, std::string>& out);
bool writeSettingsFile(const std::string& path, const std::map<std::string, std::string>& settings);
