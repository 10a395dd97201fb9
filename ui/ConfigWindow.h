// The configuration window: repeat mode, volume, subchannel reading, caching, the
// autorun image, the disc put in, and the compress and decompress commands. Lives for one configure
// call, on the host's thread.
#pragma once

#include <memory>
#include <string>

#include "ui/ConfigControls.h"

class Fl_Double_Window;
class Fl_Radio_Round_Button;
class Fl_Box;
class Fl_Value_Slider;
class Fl_Check_Button;
class Fl_Button;
class Fl_Hold_Browser;
class Fl_Choice;

class ConfigWindow {
public:
    // Builds every widget from the stored settings; nothing is shown yet. `drive` is what
    // the window asks of the drive.
    explicit ConfigWindow(DriveControl drive);
    // Hides and deletes the window with its children.
    ~ConfigWindow();
    ConfigWindow(const ConfigWindow&) = delete;
    ConfigWindow& operator=(const ConfigWindow&) = delete;

    // Shows the window and runs the event loop until no window is shown.
    void run();

    // The widgets, for tests that drive them.
    Fl_Double_Window* window = nullptr;
    Fl_Radio_Round_Button* repeatAllButton = nullptr;
    Fl_Radio_Round_Button* repeatOneButton = nullptr;
    Fl_Radio_Round_Button* playOneButton = nullptr;
    Fl_Value_Slider* volumeSlider = nullptr;
    Fl_Value_Slider* cacheSizeSlider = nullptr;
    Fl_Check_Button* subchannelButton = nullptr;
    Fl_Check_Button* cacheModeButton = nullptr;
    Fl_Check_Button* accuratePregapsButton = nullptr;
    Fl_Check_Button* patchesButton = nullptr;
    Fl_Value_Slider* readAheadSlider = nullptr;
    Fl_Value_Slider* retrySlider = nullptr;
    Fl_Check_Button* preloadButton = nullptr;
    Fl_Choice* cdAudioChoice = nullptr;
    Fl_Button* compressButton = nullptr;
    Fl_Button* decompressButton = nullptr;
    Fl_Button* chooseAutorunButton = nullptr;
    Fl_Button* clearAutorunButton = nullptr;
    Fl_Button* okButton = nullptr;
    Fl_Box* autorunBox = nullptr;
    std::string autorunText;
    Fl_Hold_Browser* discBrowser = nullptr;
    Fl_Button* changeDiscButton = nullptr;
    DiscList discs;

    void chooseRepeat(Fl_Radio_Round_Button* button, const char* word);
    void chooseAutorun();
    void clearAutorun();
    void chooseListedDisc();
    void changeDisc();

private:
    DriveControl drive;
    void showAutorun(const std::string& text);
    void showDiscs(const DiscList& list);
};
