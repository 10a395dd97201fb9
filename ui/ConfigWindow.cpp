/*
 * Builds the configuration window from FLTK widgets and turns their use into calls of the shared
 * control functions. The constructor reads the stored settings once, fills the widgets from them
 * and then attaches the callbacks. A callback that only stores a value calls the store function
 * directly; one that must also change what the window shows goes through a ConfigWindow method,
 * with the window passed as callback data. runConfigWindow sets the order: build, run the event
 * loop, destroy the window, and only then finish.
 */
#include "ui/ConfigWindow.h"

#include "base/SettingsStore.h"
#include "ui/CompressButtons.h"
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Radio_Round_Button.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Value_Slider.H>

namespace {

// A heading or text box: left-aligned inside the widget, wrapped.
Fl_Box* makeLabel(int x, int y, int w, int h, const char* text, Fl_Boxtype box = FL_NO_BOX) {
    // FLTK keeps this pointer and does not copy the text, so it must outlive the label: callers
    // pass literals, or nullptr when copy_label sets the text later.
    auto* label = new Fl_Box(box, x, y, w, h, text);
    label->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
    return label;
}

// The value goes in unclamped: FLTK stores what it is given even when it lies outside low and
// high, and only the user's moves keep to the bounds and the whole steps.
Fl_Value_Slider* makeSlider(int x, int y, const char* label, double low, double high,
                            double value) {
    auto* slider = new Fl_Value_Slider(x, y, 220, 25, label);
    slider->type(FL_HOR_NICE_SLIDER);
    slider->bounds(low, high);
    slider->step(1);
    slider->value(value);
    return slider;
}

// Valid only in callbacks registered with `this` as their data; the others get null.
ConfigWindow* owner(void* data) { return static_cast<ConfigWindow*>(data); }

// The cast is unchecked, so this may only be called from a slider's callback, and checked() only
// from a check button's.
double sliderValue(Fl_Widget* widget) { return static_cast<Fl_Value_Slider*>(widget)->value(); }
bool checked(Fl_Widget* widget) { return static_cast<Fl_Check_Button*>(widget)->value() != 0; }

// FLTK draws "@..." in a label as a symbol and "@@" as one "@": doubling each one shows a
// path as it is.
std::string literalLabel(const std::string& text) {
    std::string label;
    for (char c : text) {
        label += c;
        if (c == '@') label += '@';
    }
    return label;
}

} // namespace

// Creating the window also makes it FLTK's current group, so the widgets made from here to
// window->end() become its children without being added by hand.
ConfigWindow::ConfigWindow(DriveControl drive) : drive(std::move(drive)) {
    window = new Fl_Double_Window(500, 545, "TarkoCDR Configuration");
    const ConfigStart start = readConfigStart();
    const std::string& repeat = start.repeat;

    makeLabel(20, 10, 220, 25, "CDDA Play Options:");
    repeatAllButton = new Fl_Radio_Round_Button(20, 35, 220, 20, "Repeat all tracks");
    // A stored word that matches none of repeatWords leaves all three buttons off.
    repeatAllButton->value(repeat == repeatWords[0]);
    repeatOneButton = new Fl_Radio_Round_Button(20, 55, 220, 20, "Repeat one track");
    repeatOneButton->value(repeat == repeatWords[1]);
    playOneButton = new Fl_Radio_Round_Button(20, 75, 220, 20, "Play one track and stop");
    playOneButton->value(repeat == repeatWords[2]);
    volumeSlider = makeSlider(20, 105, "CDDA Volume", 0, 100, start.volume);

    makeLabel(20, 150, 220, 25, "Compress to bz/track or CHD:");
    compressButton = new Fl_Button(20, 175, 220, 25, "Compress");
    decompressButton = new Fl_Button(20, 205, 220, 25, "Decompress");
    makeLabel(260, 150, 220, 25, "Autorun:");
    chooseAutorunButton = new Fl_Button(260, 175, 220, 25, "Choose an autorun image");
    clearAutorunButton = new Fl_Button(260, 205, 220, 25, "Clear the autorun image");
    okButton = new Fl_Return_Button(400, 510, 80, 25, "OK");

    makeLabel(260, 10, 220, 25, "Image Read Options:");
    // Four rows of 18 between the heading and the slider.
    subchannelButton = new Fl_Check_Button(260, 33, 220, 18, "Read subchannel data");
    subchannelButton->value(start.subchannel);
    accuratePregapsButton = new Fl_Check_Button(260, 51, 220, 18, "Accurate pregaps");
    accuratePregapsButton->value(start.accuratePregaps);
    cacheModeButton = new Fl_Check_Button(260, 69, 220, 18, "Alternative caching mode");
    cacheModeButton->value(start.alternativeCaching);
    patchesButton = new Fl_Check_Button(260, 87, 220, 18, "Apply patches (.ppf)");
    patchesButton->value(start.applyPatches);
    cacheSizeSlider = makeSlider(260, 105, "Cache size (MB)", 1, 256, start.cacheSizeMegabytes);

    makeLabel(20, 235, 220, 25, "Autorun image:");
    autorunBox = makeLabel(20, 260, 460, 55, nullptr, FL_DOWN_BOX);
    showAutorun(start.autorunText);

    makeLabel(20, 320, 220, 25, "Disc:");
    discBrowser = new Fl_Hold_Browser(20, 345, 340, 75);
    changeDiscButton = new Fl_Button(370, 345, 110, 25, "Change disc...");
    // The parameter `drive` hides the member and was moved from in the initializer list, so the
    // member has to be named through `this`.
    showDiscs(readDiscList(this->drive));

    cdAudioChoice = new Fl_Choice(150, 430, 210, 25, "CD audio played by:");
    // The items follow the order of cdAudioWords, so an item's index is the number storeCdAudio
    // takes: "The emulator" is 2, the index of "host". A "/" in a label would open a submenu.
    for (const char* label : cdAudioLabels) cdAudioChoice->add(label);
    cdAudioChoice->value(start.cdAudio);
    cdAudioChoice->callback(
        [](Fl_Widget* w, void*) { storeCdAudio(static_cast<Fl_Choice*>(w)->value()); });

    // For slow or unreliable storage (a card, a network share).
    readAheadSlider = makeSlider(20, 465, "Read ahead (MB)", 0, readAheadSliderMegabytes,
                                 start.readAheadMegabytes);
    retrySlider = makeSlider(260, 465, "Retry failed reads (s)", 0, retrySliderSeconds,
                             start.retrySeconds);
    preloadButton = new Fl_Check_Button(20, 512, 220, 20, "Preload the disc into memory");
    preloadButton->value(start.preload);
    // A slider's callback runs on every change while it is dragged, so one drag can store several
    // values.
    readAheadSlider->callback([](Fl_Widget* w, void*) { storeReadAhead(sliderValue(w)); });
    retrySlider->callback([](Fl_Widget* w, void*) { storeRetrySeconds(sliderValue(w)); });
    preloadButton->callback([](Fl_Widget* w, void*) { storePreload(checked(w)); });

    // Only a lambda without captures converts to FLTK's callback pointer, which is why the window
    // travels as the data argument.
    repeatAllButton->callback(
        [](Fl_Widget* w, void* d) {
            owner(d)->chooseRepeat(static_cast<Fl_Radio_Round_Button*>(w), repeatWords[0]);
        },
        this);
    repeatOneButton->callback(
        [](Fl_Widget* w, void* d) {
            owner(d)->chooseRepeat(static_cast<Fl_Radio_Round_Button*>(w), repeatWords[1]);
        },
        this);
    playOneButton->callback(
        [](Fl_Widget* w, void* d) {
            owner(d)->chooseRepeat(static_cast<Fl_Radio_Round_Button*>(w), repeatWords[2]);
        },
        this);
    volumeSlider->callback([](Fl_Widget* w, void*) { storeVolume(sliderValue(w)); });
    cacheSizeSlider->callback([](Fl_Widget* w, void*) { storeCacheSize(sliderValue(w)); });
    subchannelButton->callback([](Fl_Widget* w, void*) { storeSubchannel(checked(w)); });
    cacheModeButton->callback([](Fl_Widget* w, void*) { storeAlternativeCaching(checked(w)); });
    accuratePregapsButton->callback([](Fl_Widget* w, void*) { storeAccuratePregaps(checked(w)); });
    patchesButton->callback([](Fl_Widget* w, void*) { storeApplyPatches(checked(w)); });
    compressButton->callback([](Fl_Widget*, void*) { runWindowCommand(compressButtonCallback); });
    decompressButton->callback(
        [](Fl_Widget*, void*) { runWindowCommand(decompressButtonCallback); });
    chooseAutorunButton->callback([](Fl_Widget*, void* d) { owner(d)->chooseAutorun(); }, this);
    clearAutorunButton->callback([](Fl_Widget*, void* d) { owner(d)->clearAutorun(); }, this);
    discBrowser->callback([](Fl_Widget*, void* d) { owner(d)->chooseListedDisc(); }, this);
    changeDiscButton->callback([](Fl_Widget*, void* d) { owner(d)->changeDisc(); }, this);
    // Hiding is enough to close: run() leaves its loop once no window is shown, and the settings
    // were stored as they were changed.
    okButton->callback([](Fl_Widget*, void* d) { owner(d)->window->hide(); }, this);
    // Without this, widgets created later elsewhere would still be added to this window.
    window->end();
}

ConfigWindow::~ConfigWindow() {
    window->hide();
    // The window owns its child widgets, so none of them may be deleted separately.
    delete window;
}

void ConfigWindow::run() {
    // The loop below watches all FLTK windows of the process, so another one still open keeps
    // run() from returning after "OK".
    window->show();
    while (Fl::first_window()) Fl::wait();
}

// Sets all three buttons itself, so exactly one is on even when this is called without the click
// that makes FLTK switch the others off.
void ConfigWindow::chooseRepeat(Fl_Radio_Round_Button* button, const char* word) {
    for (Fl_Radio_Round_Button* b : {repeatAllButton, repeatOneButton, playOneButton})
        b->value(b == button);
    storeRepeat(word);
}

void ConfigWindow::chooseAutorun() {
    // After giving up, the box keeps its old text.
    if (auto text = chooseAutorunImage(drive)) showAutorun(*text);
}

void ConfigWindow::clearAutorun() { showAutorun(clearAutorunImage(drive)); }

void ConfigWindow::chooseListedDisc() {
    const int line = discBrowser->value();
    // Browser lines count from 1, as discs do, and 0 means that no line is selected.
    if (line < 1) return;
    ::chooseListedDisc(drive, discs, size_t(line));
    // The names are unchanged, so only the current number moves and the browser is not refilled.
    discs.current = size_t(line);
}

void ConfigWindow::changeDisc() {
    if (auto list = ::changeDisc(drive)) showDiscs(*list);
}

void ConfigWindow::showDiscs(const DiscList& list) {
    // The copy and the browser lines must change together: chooseListedDisc uses a line number as
    // the disc's number in `discs`.
    discs = list;
    discBrowser->clear();
    // "@" starts a format in a browser line: "@." shows the rest as it is.
    for (const std::string& name : list.names) discBrowser->add(("@." + name).c_str());
    // An empty list has current 0 and selects nothing. With three names and current 2, the second
    // line is selected.
    if (list.current >= 1 && list.current <= list.names.size())
        discBrowser->select(int(list.current));
    discBrowser->redraw();
}

void ConfigWindow::showAutorun(const std::string& text) {
    autorunText = text;
    // The label is a temporary string, so FLTK has to copy it; autorunText keeps the path without
    // the doubled "@".
    autorunBox->copy_label(literalLabel(autorunText).c_str());
    autorunBox->redraw();
}

void runConfigWindow(const DriveControl& drive) {
    {
        // The inner scope destroys the window before finishConfigWindow runs, so no window is left
        // up if putting in the disc raises.
        ConfigWindow configWindow(drive);
        configWindow.run();
    }
    // Reached however the window was closed: there is no way to discard changes.
    finishConfigWindow(drive);
}
