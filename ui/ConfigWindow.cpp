#include "ui/ConfigWindow.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Radio_Round_Button.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Value_Slider.H>
#include <cstdlib>
#include <sstream>

#include "base/Exception.h"
#include "base/SettingsStore.h"
#include "platform/Dialog.h"
#include "plugin/OpenFlow.h"
#include "ui/CompressCommands.h"

namespace {

// A heading or text box: left-aligned inside the widget, wrapped.
Fl_Box* makeLabel(int x, int y, int w, int h, const char* text, Fl_Boxtype box = FL_NO_BOX) {
    auto* label = new Fl_Box(box, x, y, w, h, text);
    label->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
    return label;
}

Fl_Value_Slider* makeSlider(int x, int y, const char* label, double low, double high,
                            double value) {
    auto* slider = new Fl_Value_Slider(x, y, 220, 25, label);
    slider->type(FL_HOR_NICE_SLIDER);
    slider->bounds(low, high);
    slider->step(1);
    slider->value(value);
    return slider;
}

ConfigWindow* owner(void* data) { return static_cast<ConfigWindow*>(data); }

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

// A command's failure has been shown already; the window stays usable.
template <typename Command> void runCommand(Command command) {
    try {
        command();
    } catch (const Exception&) {
    }
}

void onVolume(Fl_Widget* widget, void*) {
    std::ostringstream text;
    text << static_cast<Fl_Value_Slider*>(widget)->value();
    SettingsStore::value("volume") = text.str();
    SettingsStore::save();
}

void onCacheSize(Fl_Widget* widget, void*) {
    double megabytes = static_cast<Fl_Value_Slider*>(widget)->value();
    SettingsStore::value("cachesize") =
        std::to_string(static_cast<long>(megabytes * cacheSectorsPerMegabyte));
    SettingsStore::save();
}

void onSubchannel(Fl_Widget* widget, void*) {
    SettingsStore::value("subenable") = static_cast<Fl_Check_Button*>(widget)->value() ? "1" : "";
    SettingsStore::save();
}

void onCacheMode(Fl_Widget* widget, void*) {
    SettingsStore::value("cachemode") =
        static_cast<Fl_Check_Button*>(widget)->value() ? "new" : "old";
    SettingsStore::save();
}

void onAccuratePregaps(Fl_Widget* widget, void*) {
    SettingsStore::value("pregaps") =
        static_cast<Fl_Check_Button*>(widget)->value() ? "accurate" : "";
    SettingsStore::save();
}

} // namespace

ConfigWindow::ConfigWindow() {
    window = new Fl_Double_Window(500, 350, "TarkoCDR Configuration");
    const std::string& repeat = SettingsStore::value("repeat");

    makeLabel(20, 10, 220, 25, "CDDA Play Options:");
    repeatAllButton = new Fl_Radio_Round_Button(20, 35, 220, 20, "Repeat all tracks");
    repeatAllButton->value(repeat == "repeatAll");
    repeatOneButton = new Fl_Radio_Round_Button(20, 55, 220, 20, "Repeat one track");
    repeatOneButton->value(repeat == "repeatOne");
    playOneButton = new Fl_Radio_Round_Button(20, 75, 220, 20, "Play one track and stop");
    playOneButton->value(repeat == "playOne");
    volumeSlider = makeSlider(20, 105, "CDDA Volume", 0, 100,
                              std::atof(SettingsStore::value("volume").c_str()));

    makeLabel(20, 150, 220, 25, "Compress to bz/track:");
    compressButton = new Fl_Button(20, 175, 220, 25, "Compress");
    decompressButton = new Fl_Button(20, 205, 220, 25, "Decompress");
    makeLabel(260, 150, 220, 25, "Autorun:");
    chooseAutorunButton = new Fl_Button(260, 175, 220, 25, "Choose an autorun image");
    clearAutorunButton = new Fl_Button(260, 205, 220, 25, "Clear the autorun image");
    okButton = new Fl_Return_Button(400, 320, 80, 25, "OK");

    makeLabel(260, 10, 220, 25, "Image Read Options:");
    subchannelButton = new Fl_Check_Button(260, 35, 220, 20, "Read subchannel data");
    subchannelButton->value(!SettingsStore::value("subenable").empty());
    accuratePregapsButton = new Fl_Check_Button(260, 55, 220, 20, "Accurate pregaps");
    accuratePregapsButton->value(SettingsStore::value("pregaps") == "accurate");
    cacheModeButton = new Fl_Check_Button(260, 75, 220, 20, "Alternative caching mode");
    cacheModeButton->value(SettingsStore::value("cachemode") == "new");
    cacheSizeSlider =
        makeSlider(260, 105, "Cache size (MB)", 1, 256,
                   std::atoi(SettingsStore::value("cachesize").c_str()) / cacheSectorsPerMegabyte);

    makeLabel(20, 235, 220, 25, "Autorun image:");
    autorunBox = makeLabel(20, 260, 460, 55, nullptr, FL_DOWN_BOX);
    setAutorun(SettingsStore::value("autorun"));

    repeatAllButton->callback(
        [](Fl_Widget* w, void* d) {
            owner(d)->chooseRepeat(static_cast<Fl_Radio_Round_Button*>(w), "repeatAll");
        },
        this);
    repeatOneButton->callback(
        [](Fl_Widget* w, void* d) {
            owner(d)->chooseRepeat(static_cast<Fl_Radio_Round_Button*>(w), "repeatOne");
        },
        this);
    playOneButton->callback(
        [](Fl_Widget* w, void* d) {
            owner(d)->chooseRepeat(static_cast<Fl_Radio_Round_Button*>(w), "playOne");
        },
        this);
    volumeSlider->callback(onVolume);
    cacheSizeSlider->callback(onCacheSize);
    subchannelButton->callback(onSubchannel);
    cacheModeButton->callback(onCacheMode);
    accuratePregapsButton->callback(onAccuratePregaps);
    compressButton->callback([](Fl_Widget*, void*) { runCommand(compressButtonCallback); });
    decompressButton->callback([](Fl_Widget*, void*) { runCommand(decompressButtonCallback); });
    chooseAutorunButton->callback([](Fl_Widget*, void* d) { owner(d)->chooseAutorun(); }, this);
    clearAutorunButton->callback([](Fl_Widget*, void* d) { owner(d)->clearAutorun(); }, this);
    okButton->callback([](Fl_Widget*, void* d) { owner(d)->window->hide(); }, this);
    window->end();
}

ConfigWindow::~ConfigWindow() {
    window->hide();
    delete window;
}

void ConfigWindow::run() {
    window->show();
    while (Fl::first_window()) Fl::wait();
}

void ConfigWindow::chooseRepeat(Fl_Radio_Round_Button* button, const char* word) {
    for (Fl_Radio_Round_Button* b : {repeatAllButton, repeatOneButton, playOneButton})
        b->value(b == button);
    SettingsStore::value("repeat") = word;
    SettingsStore::save();
}

// Stored only: the save after the window closes writes it.
void ConfigWindow::chooseAutorun() {
    if (auto chosen =
            chooseImage(dialogs(), "You hit cancel or didn't pick a file.\nPick a different file?"))
        setAutorun(*chosen);
}

void ConfigWindow::clearAutorun() { setAutorun(""); }

void ConfigWindow::setAutorun(const std::string& path) {
    SettingsStore::value("autorun") = path;
    autorunText = path.empty() ? "no image selected" : path;
    autorunBox->copy_label(literalLabel(autorunText).c_str());
    autorunBox->redraw();
}

void runConfigWindow() {
    {
        ConfigWindow configWindow;
        configWindow.run();
    }
    SettingsStore::save();
}
