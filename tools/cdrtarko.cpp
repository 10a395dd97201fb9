// The command-line companion of the plugin, on the same settings and the same readers.
//   cdrtarko config list | get NAME | set NAME VALUE
//   cdrtarko info IMAGE
//   cdrtarko compress FILE        (writes FILE.bz and FILE.track)
//   cdrtarko decompress FILE.bz   (writes FILE)
//   cdrtarko --help | --version
// Every failure ends with a nonzero status and one line on standard error.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "audio/PlayCDDAData.h"
#include "base/SettingsStore.h"
#include "disc/CDInterface.h"
#include "disc/DiscImage.h"
#include "file/CompressedFileInterface.h"
#include "platform/Dialog.h"
#include "platform/SettingsBackend.h"
#include "plugin/About.h"
#include "subchannel/SubchannelData.h"
#include "ui/CompressCommands.h"

namespace {

// Set by the signal handler and polled through TerminalProgress::shown(). Nothing puts it back to
// 0, which suits a process that runs one command. The type is one a signal handler may write.
volatile std::sig_atomic_t interrupted = 0;
// Sets a flag and does nothing else, because little of the C library may be called inside a signal
// handler. The cleanup happens when the image loop sees the flag and returns.
void onInterrupt(int) { interrupted = 1; }

// A bar on standard error when it is a terminal; Ctrl-C cancels.
class TerminalProgress : public Progress {
public:
    // The title is kept as a pointer, so the caller's text must outlive the meter; the callers
    // here pass literals. The handler is installed even when standard error is no terminal, so
    // Ctrl-C also cancels cleanly with the output redirected.
    explicit TerminalProgress(const char* title) : title(title), draw(isatty(2)) {
        std::signal(SIGINT, onInterrupt);
    }
    ~TerminalProgress() override {
        // From here on Ctrl-C ends the process at once again, as nothing polls the flag any more.
        std::signal(SIGINT, SIG_DFL);
        // The bar is redrawn in place with a carriage return and leaves the cursor on its line;
        // the line break keeps later output off it.
        if (draw) std::fputs("\n", stderr);
    }
    void setValue(float fraction) override {
        int percent = static_cast<int>(fraction * 100);
        // Called once for each sector, so a redraw happens only when the whole percentage changes,
        // at most about a hundred times a run.
        if (!draw || percent == shownPercent) return;
        shownPercent = percent;
        // One mark stands for two percent: a fraction of 0.47 gives 47 percent and 23 marks in the
        // 50 columns.
        std::string bar(static_cast<size_t>(percent / 2), '#');
        std::fprintf(stderr, "\r%s [%-50s] %3d%%", title, bar.c_str(), percent);
    }
    bool shown() const override { return !interrupted; }

private:
    const char* title;
    bool draw;
    // No percentage is -1, so the first call draws the bar even at 0.
    int shownPercent = -1;
};

constexpr int statusFailed = 1;
constexpr int statusMisused = 2;
constexpr int statusCancelled = 130; // as a shell reports Ctrl-C

int help() {
    std::cout << "Usage: cdrtarko COMMAND [ARGUMENT...]\n"
                 "The command-line companion of the TarkoCDR CD-ROM plugin: the same settings and\n"
                 "the same image readers as the plugin.\n"
                 "\n"
                 "  config list              print every setting as NAME=VALUE\n"
                 "  config get NAME          print one setting\n"
                 "  config set NAME VALUE    change one setting (autorun, repeat, volume, ...)\n"
                 "  info IMAGE               describe what the plugin sees in an image: reader,\n"
                 "                           layout file, track table, subchannel source\n"
                 "  compress FILE            write FILE.bz and FILE.track from a raw image\n"
                 "  decompress FILE.bz       write FILE back from a compressed image\n"
                 "  --help                   show this help\n"
                 "  --version                show the version\n"
                 "\n"
                 "Settings live in $TARKOCDR_SETTINGS, else $XDG_CONFIG_HOME/TarkoCDR/settings.\n"
                 "Exit status: 0 done, 1 failed, 2 bad usage, 130 cancelled with Ctrl-C.\n";
    return 0;
}

int version() {
    // The version is packed with eight bits each for the two lower parts: 0x010203 would print as
    // 1.2.3.
    std::cout << "cdrtarko (TarkoCDR) " << (libraryVersion >> 16) << "."
              << ((libraryVersion >> 8) & 0xFF) << "." << (libraryVersion & 0xFF) << "\n";
    return 0;
}

// Returns the status instead of exiting, so that callers can write "return misused(...)" and leave
// main the normal way.
int misused(const std::string& problem) {
    std::cerr << "cdrtarko: " << problem << " (see 'cdrtarko --help')\n";
    return statusMisused;
}

// One line: the message lines joined, without the line breaks some of them end with.
std::string oneLine(const std::vector<std::string>& parts) {
    std::string line;
    // Each part is copied because its line breaks are cut off or replaced. The parts "Cannot
    // create file: a.bz\n" and "Permission denied" become "Cannot create file: a.bz: Permission
    // denied".
    for (std::string part : parts) {
        while (!part.empty() && part.back() == '\n') part.pop_back();
        for (char& c : part)
            if (c == '\n') c = ' ';
        line += (line.empty() ? "" : ": ") + part;
    }
    return line;
}

bool knownSetting(const std::string& name) {
    const std::vector<std::string>& names = SettingsStore::names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The counts include the program name and the word config: list needs 3 arguments, get 4 and set
// 5. Any other number falls through to the usage error at the end, so a value with spaces has to
// be quoted in the shell.
int config(int argc, char** argv) {
    const std::string verb = argc > 2 ? argv[2] : "";
    if (verb == "list" && argc == 3) {
        for (const std::string& name : SettingsStore::names())
            std::cout << name << "=" << SettingsStore::value(name) << "\n";
        return 0;
    }
    if ((verb == "get" && argc == 4) || (verb == "set" && argc == 5)) {
        const std::string name = argv[3];
        // Checked before the store is asked for the name, so a mistyped setting ends with status 2
        // and is neither printed nor saved.
        if (!knownSetting(name)) return misused("unknown setting '" + name + "'");
        if (verb == "get") {
            std::cout << SettingsStore::value(name) << "\n";
            return 0;
        }
        SettingsStore::value(name) = argv[4];
        SettingsStore::save();
        // The file is read back, since the call to save() gives no result to test here. A name
        // absent from the file compares as empty text, so setting an empty value succeeds even if
        // the file leaves that entry out.
        std::map<std::string, std::string> check;
        if (!readSettingsFile(settingsFilePath(), check) || check[name] != argv[4]) {
            std::cerr << "cdrtarko: cannot save settings to " << settingsFilePath() << "\n";
            return statusFailed;
        }
        return 0;
    }
    return misused("config takes list, get NAME or set NAME VALUE");
}

// The position as a plain count at 75 frames a second: 00:02:00 is 150.
std::string frames(const CDTime& t) { return std::to_string(t.absoluteFrame()); }

std::string msf(const CDTime& t) {
    std::ostringstream out;
    t.writeMSF(out);
    return out.str();
}

int info(const std::string& image) {
    CDInterface disc;
    {
        // The open's own trace lines would repeat what is printed below.
        std::ostringstream trace;
        // What opening prints to standard output goes into a local buffer. The old buffer must be
        // back before this block ends, because the stream would otherwise point at a destroyed
        // one.
        std::streambuf* saved = std::cout.rdbuf(trace.rdbuf());
        try {
            disc.open(image);
        } catch (...) {
            // The same restoration on the failing path; the exception then goes on to main, which
            // prints it and returns 1.
            std::cout.rdbuf(saved);
            throw;
        }
        std::cout.rdbuf(saved);
    }
    std::cout << "Image: " << image << "\n"
              << "Reader: " << disc.reader()->kind() << " " << disc.reader()->getFileName() << "\n"
              << "Layout: "
              << (disc.layoutFileName().empty() ? "none (one track)" : disc.layoutFileName())
              << "\n"
              << "Tracks: " << disc.trackCount() - 1 << "\n"
              << "  #  start     end       length    (frames: start end length)\n";
    // Entry 0 is printed as LO and is not a track, which is why the count above is one less than
    // trackCount(). With 3 tracks there are 4 entries, numbered LO, 1, 2 and 3.
    for (unsigned i = 0; i < disc.trackCount(); ++i) {
        Track t = disc.getTrack(i);
        std::cout << (i == 0 ? " LO" : (i < 10 ? "  " : " ") + std::to_string(i)) << "  "
                  << msf(t.start) << "  " << msf(t.end) << "  " << msf(t.length) << "  ("
                  << frames(t.start) << " " << frames(t.end) << " " << frames(t.length) << ")\n";
    }
    const DiscImage& opened = disc.description();
    // Without a layout file the image is shown as one track, and no pregap rule is printed.
    if (!disc.layoutFileName().empty())
        std::cout << "Pregap rule: "
                  << (opened.rule == PregapRule::accurate ? "accurate (the disc's true table)"
                                                          : "default (only track 1 moves by 2 s)")
                  << "\n";
    // Where each track came from, as the layout gave it. This list has no LO entry, so origins[0]
    // belongs to track 1 and the number printed is i + 1.
    if (!opened.origins.empty()) {
        std::cout << "  #  INDEX 00  INDEX 01  file\n";
        for (size_t i = 0; i < opened.origins.size(); ++i) {
            const TrackOrigin& origin = opened.origins[i];
            std::cout << (i + 1 < 10 ? "  " : " ") << i + 1 << "  "
                      << (origin.index0.isSet() ? msf(origin.index0) : "--:--:--") << "  "
                      << msf(origin.index1) << "  " << origin.file << "\n";
        }
    }
    if (opened.pregapsLeftOut)
        std::cout << "The sheet stores pregaps the default table leaves out; for the disc's true "
                     "table: cdrtarko config set pregaps accurate\n";
    SubchannelData* sub = disc.subchannelSource();
    std::cout << "Subchannel: " << sub->kind();
    // A source that covers 0 sectors is named without a count.
    if (sub->coveredSectors()) std::cout << ", " << sub->coveredSectors() << " sectors";
    std::cout << "\n";
    return 0;
}

// For game.bin the outputs are game.bin.bz and game.bin.track. A false result means cancelled;
// failures arrive in main as exceptions and end with status 1 instead of 130.
int compress(const std::string& path) {
    auto source = std::make_unique<UncompressedFileInterface>();
    // Opened before the meter exists, so a missing file gives just the error line, with no bar
    // begun.
    source->openFile(path);
    TerminalProgress progress("Compressing");
    if (!compressImage(std::move(source), std::make_unique<BZIndexFileInterface>(),
                       compressedPathFor(path), indexPathFor(path), progress)) {
        std::cerr << "cdrtarko: cancelled; nothing written\n";
        return statusCancelled;
    }
    return 0;
}

int decompress(const std::string& path) {
    // decompressedPathFor() cuts three characters without looking at them, so the ending has to be
    // checked first. Case does not matter: GAME.BIN.BZ gives GAME.BIN.
    if (!endsWithNoCase(path, ".bz")) return misused(path + " does not end in .bz");
    auto reader = std::make_unique<BZIndexFileInterface>();
    reader->openFile(path);
    TerminalProgress progress("Decompressing");
    if (!decompressImage(decompressedPathFor(path), std::move(reader), progress)) {
        std::cerr << "cdrtarko: cancelled; nothing written\n";
        return statusCancelled;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    installDialogs(makeSilentDialog());    // errors are printed once, as one line, below
    // The last argument 0 keeps a value the user has already set in the environment.
    setenv("SDL_AUDIODRIVER", "dummy", 0); // describing a disc needs no sound
    if (argc < 2) return misused("no command given");
    const std::string command = argv[1];
    const bool wantsHelp = command == "--help" || command == "-h" || command == "help";
    if ((wantsHelp || command == "--version") && argc > 2)
        return misused(command + " takes no argument");
    if (wantsHelp) return help();
    if (command == "--version") return version();
    // The commands that take exactly one file share a signature, so one lookup and one argument
    // check serve all three. A new command of that kind needs only an entry here and a line in the
    // help text.
    const std::map<std::string, int (*)(const std::string&)> oneArgument = {
        {"info", info}, {"compress", compress}, {"decompress", decompress}};
    // Commands report success, bad usage and cancelling by their return value, and failures by
    // throwing. Both handlers print one line and fall out to the common failed status below.
    try {
        if (command == "config") return config(argc, argv);
        auto it = oneArgument.find(command);
        if (it == oneArgument.end()) return misused("unknown command '" + command + "'");
        if (argc != 3) return misused(command + " takes one file");
        return it->second(argv[2]);
    } catch (const Exception& error) {
        std::cerr << "cdrtarko: " << oneLine(error.messageLines()) << "\n";
    } catch (const std::exception& error) {
        std::cerr << "cdrtarko: " << oneLine({error.what()}) << "\n";
    }
    return statusFailed;
}
