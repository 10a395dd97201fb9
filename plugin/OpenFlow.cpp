#include "plugin/OpenFlow.h"

#include <cstdlib>

#include "base/SettingsStore.h"
#include "disc/CDInterface.h"
#include "disc/DiscImage.h"
#include "disc/LibCrypt.h"
#include "platform/Dialog.h"
#include "plugin/DriveLid.h"

namespace {
constexpr const char* raiseSource = "OpenFlow";

std::string chosenImage;
// A choice made in the window since the disc in was opened.
bool choiceMade = false;
// A host opens the drive again at every resume: a disc's missing protection file is told
// once, not at each.
std::string warnedDisc;

void warnOfMissingProtection(const CDInterface& disc) {
    const LibCryptStatus& protection = disc.libCrypt();
    if (!protection.protectedTitle || !protection.keySource.empty()) return;
    const std::string& image = disc.description().discImage;
    if (image == warnedDisc) return;
    warnedDisc = image;
    dialogs().message(libCryptMissingWarning(protection.discId));
}
} // namespace

void chooseImageToPutIn(const std::string& path) {
    chosenImage = path;
    choiceMade = true;
}

void forgetImageToPutIn() { chosenImage.clear(); }

void forgetToldWarnings() { warnedDisc.clear(); }

const std::string& imageToPutIn() { return chosenImage; }

void putInChosenDisc() {
    if (!choiceMade || !currentDisc) return;
    runOpenFlow();
}

DriveControl pluginDrive() {
    DriveControl drive;
    drive.discIn = []() -> const DiscImage* {
        return currentDisc ? &currentDisc->description() : nullptr;
    };
    drive.imageToPutIn = imageToPutIn;
    drive.chooseImageToPutIn = chooseImageToPutIn;
    drive.forgetImageToPutIn = forgetImageToPutIn;
    drive.putInChosenDisc = putInChosenDisc;
    return drive;
}

void runOpenFlow() {
    currentDisc.reset();
    choiceMade = false;
    // The disc to put in may have been chosen while the host was paused (cdrtarko disc).
    SettingsStore::refresh({"playlist", "disc"});
    std::string imagePath = chosenImage.empty() ? SettingsStore::value("autorun") : chosenImage;
    if (imagePath.empty()) {
        Dialog& dialog = dialogs();
        if (!dialog.interactive())
            RAISE(Exception("No image to open: there is no display to choose one on. Set the "
                            "\"autorun\" setting to an image (cdrtarko config set autorun PATH)."));
        auto chosen = chooseImage(dialog, "You hit cancel or didn't pick a file.\nPick a "
                                          "different file? ('No' will end the program)");
        if (!chosen) std::exit(0);
        imagePath = *chosen;
    }
    // A host opens the drive at every resume: saving the same path again would only flush
    // the disk each time.
    if (SettingsStore::value("lastrun") != imagePath) {
        SettingsStore::value("lastrun") = imagePath;
        SettingsStore::save();
    }
    currentDisc = std::make_unique<CDInterface>();
    try {
        currentDisc->open(imagePath, CDInterface::Patches::apply, CDInterface::Serving::host);
    } catch (...) {
        // No disc for the lid: it stays open until one opens. What was built stays current
        // until the host closes it.
        driveLid().putIn("");
        throw;
    }
    driveLid().putIn(currentDisc->description().discImage);
    warnOfMissingProtection(*currentDisc);
}
