// Every message box, question and chooser goes through this layer, so the library
// can run with the platform's windows (FLTK, or Win32 on Windows), headless (standard error,
// nothing blocks) or under a test script. Host thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Progress.h"

// A kind of file a save chooser offers: its name ("CHD image") and extension ("chd").
struct FileType {
    std::string name;
    std::string extension;
};

// What the user picked in a save chooser.
struct SaveChoice {
    std::string path;
    size_t type = 0; // of the types offered, from 0
};

class Dialog {
public:
    virtual ~Dialog() = default;
    virtual void message(const std::string& text) = 0;
    virtual void alert(const std::string& text) = 0;
    // Returns the index of the button pressed; 0 also when the question is closed.
    virtual int choice(const std::string& question, const std::string& button0,
                       const std::string& button1) = 0;
    // Returns the chosen path, or nothing when the user cancels.
    virtual std::optional<std::string> chooseFile(const std::string& title,
                                                  const std::string& pattern,
                                                  const std::string& initialFile) = 0;
    // A chooser for a file to write, offering `types` (the first selected). Nothing when
    // the user cancels.
    virtual std::optional<SaveChoice> chooseSaveFile(const std::string& title,
                                                     const std::vector<FileType>& types,
                                                     const std::string& initialFile) = 0;
    // A modal meter with a Cancel button, shown at value 0 until destroyed.
    virtual std::unique_ptr<Progress> progressMeter(const std::string& title,
                                                    const std::string& label) = 0;
    // False when no user can answer (no display): flows that must ask fail instead.
    virtual bool interactive() const = 0;
};

// The layer in use: the one installed, else the platform's windows when a display exists
// and TARKOCDR_NO_GUI is not 1, else headless; on a thread inside a NoWindows scope, the
// trace.
Dialog& dialogs();

// While one lives on a thread, nothing there opens a window or waits for a user: messages
// go to standard output as one line each and questions get their default answer. For the
// host's questions to the drive, which a window would stall until somebody clicked.
class NoWindows {
public:
    NoWindows();
    ~NoWindows();
    NoWindows(const NoWindows&) = delete;
    NoWindows& operator=(const NoWindows&) = delete;

private:
    bool previous;
};
// Replaces the layer (tests install a scripted double); null restores the default choice.
void installDialogs(std::unique_ptr<Dialog> dialog);

std::unique_ptr<Dialog> makeHeadlessDialog();
// Shows nothing and asks nobody: for tools that report errors themselves.
std::unique_ptr<Dialog> makeSilentDialog();
// The platform's windows: FLTK on Linux, Win32 on Windows. Null when no display can be opened.
std::unique_ptr<Dialog> makeNativeDialog();
// Linux only: the FLTK layer itself.
std::unique_ptr<Dialog> makeFltkDialog();

// Sets the window toolkit up when the library loads (FLTK's "gtk+" scheme).
void prepareToolkit();
// The toolkit's name and version for the About text ("FLTK 1.03").
std::string toolkitVersion();
