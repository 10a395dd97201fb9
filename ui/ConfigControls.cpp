#include "ui/ConfigControls.h"

#include <cstdlib>
#include <sstream>

#include "base/Exception.h"
#include "base/SettingsStore.h"
#include "platform/Dialog.h"
#include "plugin/OpenFlow.h"

ConfigStart readConfigStart() {
    ConfigStart start;
    start.repeat = SettingsStore::value("repeat");
    // atof/atoi rules and no clamping: an empty cache size shows 0, below the slider's range.
    start.volume = std::atof(SettingsStore::value("volume").c_str());
    start.subchannel = !SettingsStore::value("subenable").empty();
    start.alternativeCaching = SettingsStore::value("cachemode") == "new";
    start.accuratePregaps = SettingsStore::value("pregaps") == "accurate";
    start.cacheSizeMegabytes =
        std::atoi(SettingsStore::value("cachesize").c_str()) / cacheSectorsPerMegabyte;
    start.autorunText = autorunText(SettingsStore::value("autorun"));
    return start;
}

void storeRepeat(const char* word) {
    SettingsStore::value("repeat") = word;
    SettingsStore::save();
}

void storeVolume(double volume) {
    std::ostringstream text;
    text << volume;
    SettingsStore::value("volume") = text.str();
    SettingsStore::save();
}

void storeCacheSize(double megabytes) {
    SettingsStore::value("cachesize") =
        std::to_string(static_cast<long>(megabytes * cacheSectorsPerMegabyte));
    SettingsStore::save();
}

void storeSubchannel(bool on) {
    SettingsStore::value("subenable") = on ? "1" : "";
    SettingsStore::save();
}

void storeAlternativeCaching(bool on) {
    SettingsStore::value("cachemode") = on ? "new" : "old";
    SettingsStore::save();
}

void storeAccuratePregaps(bool on) {
    SettingsStore::value("pregaps") = on ? "accurate" : "";
    SettingsStore::save();
}

std::optional<std::string> chooseAutorunImage() {
    auto chosen =
        chooseImage(dialogs(), "You hit cancel or didn't pick a file.\nPick a different file?");
    if (!chosen) return std::nullopt;
    SettingsStore::value("autorun") = *chosen;
    return autorunText(*chosen);
}

std::string clearAutorunImage() {
    SettingsStore::value("autorun").clear();
    return autorunText("");
}

std::string autorunText(const std::string& path) {
    return path.empty() ? "no image selected" : path;
}

void runWindowCommand(void (*command)()) {
    try {
        command();
    } catch (const Exception&) {
    }
}
