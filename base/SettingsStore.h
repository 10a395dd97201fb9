// The process-wide settings: setting name to setting text, loaded once when the
// library loads and saved when a user action asks. Host thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

class SettingsStore {
public:
    // The setting's text for reading or assignment; a missing name is inserted as empty text.
    static std::string& value(const std::string& name);
    static void load();
    // Writes every entry, in name order. Failures are silent.
    static void save();
    // Forgets everything and loads again (tools and tests that change the backing store).
    static void reload();
    // Reads these names again from storage, which another program may have changed while
    // the host runs (cdrtarko disc). Nothing changes when storage cannot be read.
    static void refresh(const std::vector<std::string>& names);
    static const std::map<std::string, std::string>& entries();
    // The names the plugin reads and writes, in loading order.
    static const std::vector<std::string>& names();

    SettingsStore();

private:
    static SettingsStore& instance();

    bool loaded = false;
    std::map<std::string, std::string> settings;
    std::vector<std::string> settingNames;
};
