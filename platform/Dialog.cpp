/*
 * Picks the dialog layer that answers a call and supplies the windowless ones. dialogs() looks
 * first at a per-thread flag raised by NoWindows, then at one shared slot, which it fills on first
 * use with native windows or the headless fallback. The windowless layers share HeadlessDialog's
 * fixed answers and differ in say(), which sends text to standard error, to standard output or
 * nowhere.
 */
#include "platform/Dialog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Nobody can press Cancel: runs to the end.
class SilentProgress : public Progress {
public:
    void setValue(float) override {}
    bool shown() const override { return true; }
};

class HeadlessDialog : public Dialog {
public:
    void message(const std::string& text) override { say(text); }
    void alert(const std::string& text) override { say(text); }
    int choice(const std::string& question, const std::string&, const std::string&) override {
        say(question);
        return 0;
    }
    std::optional<std::string> chooseFile(const std::string&, const std::string&,
                                          const std::string&) override {
        return std::nullopt;
    }
    std::optional<SaveChoice> chooseSaveFile(const std::string&, const std::vector<FileType>&,
                                             const std::string&) override {
        return std::nullopt;
    }
    std::unique_ptr<Progress> progressMeter(const std::string&, const std::string&) override {
        return std::make_unique<SilentProgress>();
    }
    bool interactive() const override { return false; }

protected:
    virtual void say(const std::string& text) {
        std::string line = "TarkoCDR: " + text;
        // The prefix keeps `line` from being empty, so back() is valid even for empty text.
        if (line.back() != '\n') line += '\n';
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
};

// A message told where no window may open: one line of the trace, its lines joined.
class TraceDialog : public HeadlessDialog {
protected:
    void say(const std::string& text) override {
        std::string line = "TarkoCDR: ";
        for (char c : text) line += c == '\n' ? ' ' : c;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
};

thread_local bool windowsForbidden = false;

class SilentDialog : public HeadlessDialog {
protected:
    void say(const std::string&) override {}
};

std::unique_ptr<Dialog>& installed() {
    static std::unique_ptr<Dialog> dialog;
    return dialog;
}

bool guiSwitchedOff() {
    const char* noGui = std::getenv("TARKOCDR_NO_GUI");
    return noGui && std::strcmp(noGui, "1") == 0;
}

} // namespace

std::unique_ptr<Dialog> makeHeadlessDialog() { return std::make_unique<HeadlessDialog>(); }
std::unique_ptr<Dialog> makeSilentDialog() { return std::make_unique<SilentDialog>(); }

// Keeping the earlier value lets scopes nest: an inner one restores true, the outermost false.
NoWindows::NoWindows() : previous(windowsForbidden) { windowsForbidden = true; }
NoWindows::~NoWindows() { windowsForbidden = previous; }

Dialog& dialogs() {
    if (windowsForbidden) {
        static TraceDialog trace;
        return trace;
    }
    std::unique_ptr<Dialog>& dialog = installed();
    if (!dialog) {
        if (!guiSwitchedOff()) dialog = makeNativeDialog();
        if (!dialog) dialog = makeHeadlessDialog();
    }
    return *dialog;
}

// Destroys the layer it replaces, so a reference to it from an earlier dialogs() call must not be
// used afterwards.
void installDialogs(std::unique_ptr<Dialog> dialog) { installed() = std::move(dialog); }
