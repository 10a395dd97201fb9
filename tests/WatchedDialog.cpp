// Built into a copy of the plugin for the host tests: stands in for the windows of a desktop
// (someone is there to answer) and writes each window it is asked to open to standard error
// as "window: KIND: TEXT" before answering as a user who closes it, so a test sees every
// window a call would have opened and waited on.
#include <cstdio>
#include <string>

#include "platform/Dialog.h"

namespace {

class ClosedAtOnce : public Progress {
public:
    void setValue(float) override {}
    bool shown() const override { return false; }
};

class WatchedDialog : public Dialog {
public:
    void message(const std::string& text) override { opened("message", text); }
    void alert(const std::string& text) override { opened("alert", text); }
    int choice(const std::string& question, const std::string&, const std::string&) override {
        opened("choice", question);
        return 0;
    }
    std::optional<std::string> chooseFile(const std::string& title, const std::string&,
                                          const std::string&) override {
        opened("chooser", title);
        return std::nullopt;
    }
    std::optional<SaveChoice> chooseSaveFile(const std::string& title, const std::vector<FileType>&,
                                             const std::string&) override {
        opened("save chooser", title);
        return std::nullopt;
    }
    std::unique_ptr<Progress> progressMeter(const std::string& title, const std::string&) override {
        opened("progress", title);
        return std::make_unique<ClosedAtOnce>();
    }
    bool interactive() const override { return true; }

private:
    static void opened(const char* kind, std::string text) {
        for (char& c : text)
            if (c == '\n') c = '|';
        std::fprintf(stderr, "window: %s: %s\n", kind, text.c_str());
        std::fflush(stderr);
    }
};

const bool watching = [] {
    installDialogs(std::make_unique<WatchedDialog>());
    return true;
}();

} // namespace
