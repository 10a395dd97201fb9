// What the configuration window's controls do, shared by the FLTK window (Linux) and the
// Win32 window (Windows): each control's starting state read from the settings store,
// and the store change, and save, that using it makes. Host thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

class Dialog;
struct DiscImage;

// What the window asks of the drive the plugin runs, handed to it by the plugin: the
// window never reaches into the plugin itself.
struct DriveControl {
    // The disc in the drive; null when none is open.
    std::function<const DiscImage*()> discIn;
    // The image the window chose to put in ("Change disc...", a disc of the list): the
    // next open puts it in instead of the autorun image. Empty when none was chosen.
    std::function<const std::string&()> imageToPutIn;
    std::function<void(const std::string&)> chooseImageToPutIn;
    // A new autorun image is what the next open puts in.
    std::function<void()> forgetImageToPutIn;
    // After the window closes: with a disc open and another chosen, the new one goes in
    // at once. Raises when it cannot be opened.
    std::function<void()> putInChosenDisc;
};

// The image chooser, starting at "lastrun"; after a cancel it asks `question` and shows the
// chooser again on "Yes". Nothing when the answer is "No" or the question is closed.
std::optional<std::string> chooseImage(Dialog& dialog, const char* question);

// Megabytes on the cache size slider to sectors in "cachesize".
constexpr int cacheSectorsPerMegabyte = 445;

// The repeat buttons' words, in the window's order.
constexpr const char* repeatWords[] = {"repeatAll", "repeatOne", "playOne"};

// The "cdaudio" setting's words and the window's names for them, in the window's order:
// who sounds CD audio (empty: the plugin, until the host is seen playing it itself).
constexpr const char* cdAudioWords[] = {"", "plugin", "host"};
constexpr const char* cdAudioLabels[] = {"Automatic", "This plugin", "The emulator"};

// Every control's state when the window opens. Reading inserts missing settings as empty.
struct ConfigStart {
    std::string repeat;
    double volume = 0;
    double cacheSizeMegabytes = 0;
    bool subchannel = false;
    bool alternativeCaching = false;
    bool accuratePregaps = false;
    bool applyPatches = true;
    int cdAudio = 0; // index into cdAudioWords
    double readAheadMegabytes = 0;
    double retrySeconds = 0;
    bool preload = false;
    std::string autorunText;
};
ConfigStart readConfigStart();

// The controls: each stores its setting and saves at once.
void storeRepeat(const char* word);
void storeVolume(double volume);
void storeCacheSize(double megabytes);
void storeSubchannel(bool on);
void storeAlternativeCaching(bool on);
void storeAccuratePregaps(bool on);
void storeApplyPatches(bool on);
void storeCdAudio(int choice);
void storeReadAhead(double megabytes);
void storeRetrySeconds(double seconds);
void storePreload(bool on);

// The sliders' ranges: reading ahead up to 64 MB (several minutes at 8x), retrying up to 30 s.
constexpr int readAheadSliderMegabytes = 64;
constexpr int retrySliderSeconds = 30;

// The autorun buttons only store: the save after the window closes writes them.
// Returns the autorun box's new text, or nothing when the user gave up choosing.
std::optional<std::string> chooseAutorunImage(const DriveControl& drive);
std::string clearAutorunImage(const DriveControl& drive);
// "no image selected" for an empty path, else the path.
std::string autorunText(const std::string& path);

// The "Disc" area: the discs of the open playlist, else of the playlist the next open
// would put in (the image chosen in the window or the autorun image).
struct DiscList {
    std::string playlist;           // empty: nothing to list
    std::vector<std::string> names; // file names, disc 1 first
    size_t current = 0;             // from 1
};
DiscList readDiscList(const DriveControl& drive);
// A disc of the list, from 1: remembered for its playlist and put in when the window
// closes if a disc is open, else at the next open.
void chooseListedDisc(const DriveControl& drive, const DiscList& list, size_t disc);
// "Change disc...": any image, with the chooser; put in as a disc of the list is. Returns
// the new list, or nothing when the user gave up choosing.
std::optional<DiscList> changeDisc(const DriveControl& drive);

// Runs the Compress or Decompress command; its failure has been shown already, and the
// window stays usable.
void runWindowCommand(void (*command)());

// After the window has closed: saves the settings and puts in a disc chosen in it.
void finishConfigWindow(const DriveControl& drive);

// The configure entry points: builds the platform's window, runs its event loop until
// the window is closed, deletes it, then saves the settings.
void runConfigWindow(const DriveControl& drive);
