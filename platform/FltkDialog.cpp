#include "platform/Dialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Progress.H>
#include <FL/fl_ask.H>
#include <FL/x.H>

#include <cstdlib>
#include <sstream>

namespace {

// Modal meter: a label, a bar and Cancel, which hides the window.
class FltkProgress : public Progress {
public:
    FltkProgress(const std::string& title, const std::string& label)
        : titleText(title), labelText(label), window(360, 110, titleText.c_str()) {
        // Widgets created between the window's constructor and end() become its children, and the
        // window deletes them; hence the plain new.
        auto* text = new Fl_Box(10, 10, 340, 25, labelText.c_str());
        text->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
        bar = new Fl_Progress(10, 40, 340, 25);
        bar->minimum(0);
        bar->maximum(1);
        bar->value(0);
        bar->selection_color(FL_BLUE);
        auto* cancel = new Fl_Button(260, 75, 90, 25, "Cancel");
        cancel->callback([](Fl_Widget*, void* w) { static_cast<Fl_Window*>(w)->hide(); }, &window);
        // Without this, widgets created later would also land in this window.
        window.end();
        window.set_modal();
        window.show();
        Fl::check();
    }
    ~FltkProgress() override { window.hide(); }

    void setValue(float fraction) override {
        // Redraws only when the whole percentage changes: 0.504 and 0.509 both give 50, so the
        // second call returns at once, without handling events.
        int percent = static_cast<int>(fraction * 100.0f);
        if (percent == shownPercent) return;
        shownPercent = percent;
        bar->value(fraction);
        percentText = std::to_string(percent) + "%";
        bar->label(percentText.c_str());
        Fl::check();
    }
    bool shown() const override { return const_cast<Fl_Double_Window&>(window).shown(); }

private:
    // FLTK keeps the pointers to these texts, not copies. They are declared before the window so
    // that they exist when it is built and outlive it.
    std::string titleText, labelText, percentText;
    Fl_Double_Window window;
    Fl_Progress* bar = nullptr;
    // Matches no percentage from 0 up, so a first setValue(0) still draws "0%".
    int shownPercent = -1;
};

class FltkDialog : public Dialog {
public:
    void message(const std::string& text) override { fl_message("%s", text.c_str()); }
    void alert(const std::string& text) override { fl_alert("%s", text.c_str()); }
    int choice(const std::string& question, const std::string& button0,
               const std::string& button1) override {
        return fl_choice("%s", button0.c_str(), button1.c_str(), nullptr, question.c_str());
    }
    std::optional<std::string> chooseFile(const std::string& title, const std::string& pattern,
                                          const std::string& initialFile) override {
        const char* chosen = fl_file_chooser(title.c_str(), pattern.c_str(),
                                             initialFile.empty() ? nullptr : initialFile.c_str());
        if (!chosen) return std::nullopt;
        return std::string(chosen);
    }
    std::optional<SaveChoice> chooseSaveFile(const std::string& title,
                                             const std::vector<FileType>& types,
                                             const std::string& initialFile) override {
        // FLTK's own chooser, as for opening: "Name (*.ext)" entries, tab-separated, in its
        // "Show:" list.
        std::string filter;
        for (const FileType& type : types)
            filter += (filter.empty() ? "" : "\t") + type.name + " (*." + type.extension + ")";
        Fl_File_Chooser chooser(initialFile.empty() ? "." : initialFile.c_str(), filter.c_str(),
                                Fl_File_Chooser::CREATE, title.c_str());
        chooser.filter_value(0);
        if (!initialFile.empty()) chooser.value(initialFile.c_str());
        chooser.show();
        while (chooser.shown()) Fl::wait();
        if (!chooser.value() || !*chooser.value()) return std::nullopt;
        SaveChoice choice;
        choice.path = chooser.value();
        const int type = chooser.filter_value();
        choice.type = type >= 0 && size_t(type) < types.size() ? size_t(type) : 0;
        return choice;
    }
    std::unique_ptr<Progress> progressMeter(const std::string& title,
                                            const std::string& label) override {
        return std::make_unique<FltkProgress>(title, label);
    }
    bool interactive() const override { return true; }
};

// FLTK ends the process when it cannot reach the display, so try it ourselves first.
bool openDisplay() {
#if defined(_WIN32) || defined(__APPLE__)
    return true;
#else
    if (fl_display) return true;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    // Hands the connection over to FLTK, so it is not closed here; later calls find fl_display
    // set.
    fl_open_display(display);
    return true;
#endif
}

} // namespace

std::unique_ptr<Dialog> makeFltkDialog() {
    if (!openDisplay()) return nullptr;
    return std::make_unique<FltkDialog>();
}

std::unique_ptr<Dialog> makeNativeDialog() { return makeFltkDialog(); }

void prepareToolkit() { Fl::scheme("gtk+"); }

std::string toolkitVersion() {
    std::ostringstream text;
    // The stream prints the number without padding; std::to_string would turn 1.03 into
    // "1.030000".
    text << "FLTK " << Fl::version();
    return text.str();
}
