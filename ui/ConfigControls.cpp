/*
 * Translates between the settings' text and the values the configuration window's controls show,
 * and carries out its disc choices. readConfigStart() reads the settings without changing them;
 * each store function writes one setting and saves at once. Choosing or clearing the autorun image
 * changes only the settings in memory, which finishConfigWindow() saves. A disc picked for the
 * drive is handed to DriveControl and put in when the window is finished.
 */
#include "ui/ConfigControls.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "audio/PlayCDDAData.h"
#include "base/Exception.h"
#include "base/SettingsStore.h"
#include "disc/DiscImage.h"
#include "disc/DiscPreload.h"
#include "file/FileInterface.h"
#include "file/ImageFormat.h"
#include "file/ReadAheadLayer.h"
#include "platform/Dialog.h"
#include "platform/FileSystem.h"

ConfigStart readConfigStart() {
    ConfigStart start;
    // What is in force, as the player and the readers read the settings: an empty volume
    // plays at 100 and any other repeat text repeats all. Nothing is stored until a control
    // is used.
    const int repeatMode = CDDAData::repeatModeOf(SettingsStore::value("repeat"));
    // The words are not stored in the order of the modes: mode 1 is word 1, mode 0 is word 2 and
    // any other mode is word 0.
    start.repeat = repeatMode == 1   ? repeatWords[1]
                   : repeatMode == 0 ? repeatWords[2]
                                     : repeatWords[0];
    // A fraction becomes a percentage with one decimal: 0.3333 gives 333 after rounding, then
    // 33.3.
    start.volume = std::round(CDDAData::volumeOf(SettingsStore::value("volume")) * 1000) / 10;
    // Any text at all counts as on, even "0"; storeSubchannel() therefore writes empty text for
    // off.
    start.subchannel = !SettingsStore::value("subenable").empty();
    start.alternativeCaching = SettingsStore::value("cachemode") == "new";
    start.accuratePregaps = SettingsStore::value("pregaps") == "accurate";
    // Only "off", in upper or lower case, turns patches off; empty or unknown text leaves them on.
    start.applyPatches = lowerAscii(SettingsStore::value("patches")) != "off";
    start.cacheSizeMegabytes = cacheCapacitySetting() / cacheSectorsPerMegabyte;
    // Any other text is read as automatic.
    for (int k = 1; k < 3; ++k)
        if (SettingsStore::value("cdaudio") == cdAudioWords[k]) start.cdAudio = k;
    start.autorunText = autorunText(SettingsStore::value("autorun"));
    // Bytes to whole megabytes, rounded down: 5000000 shows as 4.
    start.readAheadMegabytes = double(readAheadBytesSetting() >> 20);
    // Milliseconds to seconds with one decimal: 2345 gives 23 tenths, shown as 2.3.
    start.retrySeconds = std::round(retryMillisecondsSetting() / 100.0) / 10;
    start.preload = preloadSetting();
    return start;
}

void storeRepeat(const char* word) {
    SettingsStore::value("repeat") = word;
    SettingsStore::save();
}

void storeVolume(double volume) {
    std::ostringstream text;
    // A stream writes 75 as "75" and 33.3 as "33.3", where std::to_string would add zeros up to
    // six decimals.
    text << volume;
    SettingsStore::value("volume") = text.str();
    SettingsStore::save();
}

void storeCacheSize(double megabytes) {
    // The setting counts sectors, not megabytes, and a fraction of a sector is dropped.
    // readConfigStart() divides by the same constant.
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

void storeApplyPatches(bool on) {
    SettingsStore::value("patches") = on ? "" : "off";
    SettingsStore::save();
}

void storeCdAudio(int choice) {
    // A choice outside 0 to 2 is stored as word 0, the automatic one, so the array is not read
    // past its ends.
    SettingsStore::value("cdaudio") = cdAudioWords[choice >= 0 && choice < 3 ? choice : 0];
    SettingsStore::save();
}

void storeReadAhead(double megabytes) {
    // Stored in whole megabytes, the fraction dropped: 4.7 becomes "4".
    SettingsStore::value("readahead") = std::to_string(static_cast<long>(megabytes));
    SettingsStore::save();
}

void storeRetrySeconds(double seconds) {
    std::ostringstream text;
    text << seconds;
    SettingsStore::value("retryseconds") = text.str();
    SettingsStore::save();
}

void storePreload(bool on) {
    SettingsStore::value("preload") = on ? "1" : "";
    SettingsStore::save();
}

std::optional<std::string> chooseImage(Dialog& dialog, const char* question) {
    const std::string lastRun = SettingsStore::value("lastrun");
    // Asks again after a cancelled chooser until a file is picked or the question gets any answer
    // but Yes, which is button 1.
    for (;;) {
        if (auto chosen = dialog.chooseFile("Choose an image to run", imageFilePattern(), lastRun))
            return chosen;
        if (dialog.choice(question, "No", "Yes") != 1) return std::nullopt;
    }
}

std::optional<std::string> chooseAutorunImage(const DriveControl& drive) {
    auto chosen =
        chooseImage(dialogs(), "You hit cancel or didn't pick a file.\nPick a different file?");
    if (!chosen) return std::nullopt;
    SettingsStore::value("autorun") = *chosen;
    // readDiscList() prefers the image waiting to be put in over the autorun image, so a leftover
    // choice would hide the new one. Cancelling above leaves both as they were.
    drive.forgetImageToPutIn();
    return autorunText(*chosen);
}

std::string clearAutorunImage(const DriveControl& drive) {
    SettingsStore::value("autorun").clear();
    drive.forgetImageToPutIn();
    return autorunText("");
}

std::string autorunText(const std::string& path) {
    return path.empty() ? "no image selected" : path;
}

namespace {
DiscList listOf(const std::string& playlist, const std::vector<std::string>& discs,
                size_t current) {
    DiscList list;
    list.playlist = playlist;
    // The list shows file names without their folders; the playlist's own path is kept whole,
    // because chooseListedDisc() needs it.
    for (const std::string& disc : discs) list.names.push_back(fileNameOf(disc));
    list.current = current;
    return list;
}
// The discs of `path` when it is a playlist or a file of several discs that reads; nothing
// otherwise: opening it says why.
DiscList playlistAt(const std::string& path) {
    if (path.empty()) return {};
    try {
        QuietRaise quiet;
        const std::vector<std::string> discs = discsOf(path);
        if (discs.empty()) return {};
        return listOf(path, discs, chosenDisc(path, discs.size()));
    } catch (const Exception&) {
        return {};
    }
}

} // namespace

// The open disc's playlist comes first, then the image waiting to be put in, then the autorun
// image. An open disc that belongs to no playlist does not end the search.
DiscList readDiscList(const DriveControl& drive) {
    const DiscImage* open = drive.discIn();
    if (open && !open->playlist.empty()) return listOf(open->playlist, open->discs, open->disc);
    const std::string& chosen = drive.imageToPutIn();
    return playlistAt(chosen.empty() ? SettingsStore::value("autorun") : chosen);
}

void chooseListedDisc(const DriveControl& drive, const DiscList& list, size_t disc) {
    // Discs count from 1: in a list of three, 1 to 3 are taken, while 0 and 4 are ignored.
    if (list.playlist.empty() || disc < 1 || disc > list.names.size()) return;
    // The number is recorded and saved before the drive is given the playlist, whose path alone
    // does not say which disc is meant.
    chooseDisc(list.playlist, disc);
    SettingsStore::save();
    drive.chooseImageToPutIn(list.playlist);
}

std::optional<DiscList> changeDisc(const DriveControl& drive) {
    auto chosen =
        chooseImage(dialogs(), "You hit cancel or didn't pick a file.\nPick a different file?");
    if (!chosen) return std::nullopt;
    drive.chooseImageToPutIn(*chosen);
    // An empty list means the image was chosen but has no discs to list; no value at all means the
    // user cancelled and the drive's choice is unchanged.
    return playlistAt(*chosen);
}

void finishConfigWindow(const DriveControl& drive) {
    // Saves an autorun image chosen or cleared in this window, which those functions leave
    // unsaved, before the drive acts on the chosen disc.
    SettingsStore::save();
    drive.putInChosenDisc();
}

void runWindowCommand(void (*command)()) {
    try {
        // A command that raises an Exception simply ends, and the caller carries on; exceptions of
        // other types still pass through.
        command();
    } catch (const Exception&) {
    }
}
