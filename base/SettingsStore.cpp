/*
 * Holds the process's settings as texts in one static object, filled from the storage backend when
 * it is constructed. The static methods all work on that object, and changes stay in memory until
 * save writes the whole map.
 */
#include "base/SettingsStore.h"

#include "platform/SettingsBackend.h"

namespace {
// Constructed while the library loads, before any entry point can run.
SettingsStore theStore;
} // namespace

// Members are initialized before this body runs, so load can already reach this same object
// through instance.
SettingsStore::SettingsStore() { load(); }

SettingsStore& SettingsStore::instance() { return theStore; }

std::string& SettingsStore::value(const std::string& name) { return instance().settings[name]; }

const std::map<std::string, std::string>& SettingsStore::entries() { return instance().settings; }

const std::vector<std::string>& SettingsStore::names() { return instance().settingNames; }

void SettingsStore::load() {
    SettingsStore& store = instance();
    if (store.loaded) return;
    // Set before reading: a failed read is not tried again until reload clears the flag.
    store.loaded = true;
    store.settingNames = {"volume",     "repeat",    "autorun", "lastrun",  "cachesize",
                          "cachemode",  "subenable", "pregaps", "playlist", "disc",
                          "lidseconds", "lidcalls",  "patches", "cdaudio",  "retryseconds",
                          "readahead",  "preload"};
    std::map<std::string, std::string> loadedValues;
    if (!loadSettings(store.settingNames, loadedValues)) return;
    for (const std::string& name : store.settingNames) store.settings[name] = loadedValues[name];
}

void SettingsStore::save() { saveSettings(instance().settings); }

void SettingsStore::reload() {
    SettingsStore& store = instance();
    store.loaded = false;
    store.settings.clear();
    store.settingNames.clear();
    load();
}

void SettingsStore::refresh(const std::vector<std::string>& names) {
    std::map<std::string, std::string> stored;
    if (!loadSettings(names, stored)) return;
    // A name the backend did not return keeps its current text, whereas load gives it an empty
    // one.
    for (const std::string& name : names)
        if (stored.count(name)) instance().settings[name] = stored[name];
}
