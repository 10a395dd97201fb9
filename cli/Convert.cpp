/*
 * Turns an image of one or several discs into CHD files, or cue sheets with track files, and gives
 * outputs their final names only in one last step. convert() parses the arguments and calls
 * runConvert, which plans the target, opens and cuts every disc, looks each one up in a dat if
 * asked, settles the names, then writes and checks. A DiscWork carries each disc through those
 * steps, so their order matters: prints must exist before the check that compares them, and names
 * before the writing. Cancellation comes back as false or statusCancelled, while failures travel
 * as exceptions.
 */
#include "cli/Convert.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "base/Exception.h"
#include "check/Digests.h"
#include "check/ReadBack.h"
#include "check/RedumpDat.h"
#include "check/RedumpTracks.h"
#include "cli/Terminal.h"
#include "disc/DiscImage.h"
#include "file/FileInterface.h"
#include "platform/FileSystem.h"
#include "write/ChdWriter.h"
#include "write/PendingOutput.h"
#include "write/SheetWriter.h"

const char* const convertHelp =
    "  convert [OPTION...] IMAGE OUT\n"
    "                           write the disc as dumped (no patch, no side files) as\n"
    "                           OUT: a .chd (CD CHD v5), or a .cue with one .bin per\n"
    "                           track as Redump cuts it (NAME (Track N).bin); any other\n"
    "                           OUT is a folder (made when missing) that receives\n"
    "                           NAME.chd or NAME.cue, and for several discs (an .m3u, a\n"
    "                           PBP of several) NAME (Disc N).chd or .cue with NAME.m3u.\n"
    "                           Written under temporary names, read back through the\n"
    "                           readers and compared with the source, then renamed;\n"
    "                           a failure or Ctrl-C leaves nothing. Options:\n"
    "      --to chd|cue         what a folder receives (default chd)\n"
    "      --dat FILE.dat       verify each disc first, as verify --dat does, and name\n"
    "                           the outputs after the dat's games when every disc is\n"
    "                           verified\n"
    "      --force              replace outputs that exist (else status 6)\n"
    "      --no-check           do not read the output back\n"
    "      --patched            apply a PPF patch found beside the image\n"
    "      -j N                 threads for compressing and checking (default: all\n"
    "                           cores)\n";

namespace {
constexpr const char* raiseSource = "Convert";

// Returned when an output path is taken and --force is absent. The help text spells this number
// out, so change both together.
constexpr int statusOutputExists = 6;

enum class Format { chd, cue };

// The dot is part of the result; planTarget skips it with + 1 to get back the word --to takes.
const char* extensionOf(Format format) { return format == Format::chd ? ".chd" : ".cue"; }

// `to` stays empty unless --to was given, which lets planTarget tell a default from a
// contradiction. `threads` of 0 means no -j, and goes to the CHD writer and the checker as it is.
struct ConvertOptions {
    std::string in, out, dat;
    std::optional<Format> to;
    bool force = false, check = true, patched = false;
    unsigned threads = 0;
};

// The match is exact, so "CHD" is refused here although planTarget accepts an output's extension
// in either case.
std::optional<Format> formatNamed(const std::string& word) {
    if (word == "chd") return Format::chd;
    if (word == "cue") return Format::cue;
    return std::nullopt;
}

// Nothing when the command line is good, else the status misused() gave.
std::optional<int> parseOptions(const std::vector<std::string>& arguments,
                                ConvertOptions& options) {
    // Words that are not options collect here and are counted only after the loop, so options may
    // stand before, between or after the two paths.
    std::vector<std::string> files;
    for (size_t k = 0; k < arguments.size(); ++k) {
        const std::string& word = arguments[k];
        // Advances k, so the loop does not see the value again as a word of its own. The next word
        // is taken whatever it looks like, even another option. On a missing value misused() has
        // already been called, which is why callers return plain statusMisused.
        auto value = [&](const char* option) -> std::optional<std::string> {
            if (k + 1 < arguments.size()) return arguments[++k];
            misused(std::string(option) + " takes a value");
            return std::nullopt;
        };
        if (word == "--to") {
            auto named = value("--to");
            if (!named) return statusMisused;
            options.to = formatNamed(*named);
            if (!options.to) return misused("--to takes chd or cue, not '" + *named + "'");
        } else if (word == "--dat") {
            auto named = value("--dat");
            if (!named) return statusMisused;
            options.dat = *named;
        } else if (word == "-j" || (word.size() > 2 && word.compare(0, 2, "-j") == 0)) {
            // Both spellings end up in `number`: "-j8" leaves "8" here, while a bare "-j" leaves
            // nothing and takes the next argument.
            std::string number = word.substr(2);
            if (number.empty()) {
                auto named = value("-j");
                if (!named) return statusMisused;
                number = *named;
            }
            char* end = nullptr;
            // strtol stops at the first character it cannot use, so "8x" leaves `end` on the x and
            // is refused. A number too large for long comes back as the largest or smallest long
            // and fails the range test, which also makes the cast to unsigned lossless.
            const long threads = std::strtol(number.c_str(), &end, 10);
            if (number.empty() || *end || threads < 1 || threads > 1024)
                return misused("-j takes a number of threads from 1 to 1024, not '" + number + "'");
            options.threads = unsigned(threads);
        } else if (word == "--force") {
            options.force = true;
        } else if (word == "--no-check") {
            options.check = false;
        } else if (word == "--patched") {
            options.patched = true;
        } else if (word.size() > 1 && word[0] == '-') {
            // A lone "-" is too short to get here and counts as a path.
            return misused("convert has no option '" + word + "'");
        } else {
            files.push_back(word);
        }
    }
    if (files.size() != 2) return misused("convert takes an image and an output");
    options.in = files[0];
    options.out = files[1];
    return std::nullopt;
}

// Where the outputs go: one file named by the user, or a folder named after the disc.
struct Target {
    bool folder = false;
    std::string place; // the folder, with its separator; empty for the working folder
    std::string name;  // a file target's name without its extension
    Format format = Format::chd;
};

// Decides between a file and a folder. "out/game.cue" gives place "out/", name "game" and the cue
// format; "games" gives the folder "games/" and the format of --to, or CHD. Returns a status only
// on misuse.
std::optional<int> planTarget(const ConvertOptions& options, size_t discs, Target& target) {
    const std::string& out = options.out;
    // An empty output is treated as if it ended in a separator: back() is not called on an empty
    // string, and `place` stays empty, meaning the working folder.
    const char last = out.empty() ? '/' : out.back();
    std::optional<Format> named;
    if (endsWithNoCase(out, ".chd")) named = Format::chd;
    if (endsWithNoCase(out, ".cue")) named = Format::cue;
    // An existing directory wins over the extension, so a folder called "set.chd" receives files
    // inside it. Past this block `named` is sure to hold a format.
    target.folder = !named || last == '/' || last == '\\' || isDirectory(out);
    if (target.folder) {
        target.place = out + (last == '/' || last == '\\' ? "" : "/");
        target.format = options.to.value_or(Format::chd);
        return std::nullopt;
    }
    // Repeating the format is allowed; only a --to that contradicts the extension is refused.
    if (options.to && *options.to != *named)
        return misused("--to " + std::string(extensionOf(*options.to) + 1) + " but " + out +
                       " ends in " + extensionOf(*named));
    if (discs > 1)
        return misused(options.in + " holds " + std::to_string(discs) +
                       " discs: give a folder as the output");
    target.place = folderOf(out);
    target.name = withoutExtension(fileNameOf(out));
    target.format = *named;
    return std::nullopt;
}

// One disc's state from opening to commit. The unique_ptr members make it movable but not
// copyable. Only one of `sheet` and `chd` gets set, depending on the target's format.
struct DiscWork {
    size_t disc = 0;   // for openAsDumped: 0 for an image of one disc
    std::string label; // "disc 2: " before its messages when there are several
    std::unique_ptr<DiscImage> image = std::make_unique<DiscImage>();
    RebuiltDisc cut;
    DiscPrints prints;
    // Set once a complete pass over the tracks has filled `prints`, so that writeChdOutput need
    // not read the disc again. The cue path leaves it alone, since writeSheet is handed `prints`
    // itself.
    bool printed = false;
    // Null without a dat and for anything short of a full match; runConvert relies on that when it
    // picks names.
    const DatGame* verified = nullptr;
    std::string output;             // the CHD or the sheet
    std::vector<std::string> files; // every file the output takes
    std::unique_ptr<WrittenSheet> sheet;
    std::unique_ptr<PendingOutput> chd;
};

// For the second of three discs, "Writing" becomes "Disc 2/3 Writing"; a single disc keeps the
// bare word.
std::string progressTitle(const DiscWork& work, size_t discs, const char* what) {
    if (discs < 2) return what;
    return "Disc " + std::to_string(work.disc) + "/" + std::to_string(discs) + " " + what;
}

std::string trackList(const std::vector<int>& tracks) {
    std::string list;
    for (int track : tracks) list += (list.empty() ? "" : ", ") + std::to_string(track);
    return list;
}

// Hashes the disc's track files (and its prints when a written CHD is to be checked
// against them) and looks it up; says what it found, as verify --dat does.
std::optional<int> verifyAgainstDat(const DatFile& dat, DiscWork& work, bool wantPrints,
                                    size_t discs) {
    TerminalProgress progress(progressTitle(work, discs, "Verifying"));
    PrintingSink printing(work.prints, work.cut);
    HashingSink hashing;
    // Lets a single read of the disc feed both sinks, since reading it twice would be the costly
    // part.
    TeeSink both(hashing, printing);
    // The cast gives both arms of the conditional a common type; TeeSink and HashingSink do not
    // convert to each other.
    if (!readTracks(*work.image, work.cut, wantPrints ? static_cast<TrackSink&>(both) : hashing,
                    progress))
        return statusCancelled;
    work.printed = wantPrints;
    const std::vector<Digests> digests = hashing.finish();
    const DatMatch match = matchDisc(dat, digests);
    switch (match.result) {
    case DatMatch::verified:
        std::cout << work.label << "verified: " << match.game->name << "\n";
        work.verified = match.game;
        return std::nullopt;
    case DatMatch::audioDiffers:
        std::cout << work.label << match.game->name
                  << ": data track verified, audio differs (tracks " << trackList(match.differing)
                  << ")\n";
        // A partial match gives a status but leaves `verified` null: the conversion goes on, under
        // the image's names.
        return statusDataTrackOnly;
    case DatMatch::trackCountDiffers:
        std::cout << work.label << match.game->name
                  << ": data track verified, track count differs (the dat lists "
                  << match.game->tracks.size() << ", the image has " << work.cut.tracks.size()
                  << ")\n";
        return statusDataTrackOnly;
    case DatMatch::notInDat: break;
    }
    std::cout << work.label << "not in this dat: " << work.cut.game << " (" << dat.fileName
              << ")\n";
    return statusNotInDat;
}

// The files an output at `path` takes: a CHD, or a sheet and its track files.
std::vector<std::string> filesOf(const std::string& path, Format format, size_t tracks) {
    // These are the paths tested for existing files. A cue of three tracks takes four: the track
    // files first, then the sheet.
    if (format == Format::chd) return {path};
    std::vector<std::string> files = sheetTrackPaths(path, tracks);
    files.push_back(path);
    return files;
}

// Reads the output back through the readers, before it has its name.
bool checkOutput(DiscWork& work, const std::string& readFrom, const ConvertOptions& options,
                 size_t discs) {
    // `readFrom` is the temporary file, as work.output does not have its name yet. work.prints
    // must be filled by now, because it is what the output is compared with. The callers pass a
    // false result on as a cancellation.
    TerminalProgress progress(progressTitle(work, discs, "Checking"));
    return checkReadBack(readFrom, work.output, work.prints, progress, options.threads);
}

bool writeCue(DiscWork& work, const ConvertOptions& options, size_t discs) {
    work.sheet = std::make_unique<WrittenSheet>();
    {
        // The block ends this progress display before checkOutput starts its own.
        TerminalProgress progress(progressTitle(work, discs, "Writing"));
        if (!writeSheet(*work.image, work.cut, work.output, *work.sheet, work.prints, progress))
            return false;
    }
    // With --no-check, having written the output is success enough.
    return !options.check || checkOutput(work, work.sheet->checkSheetPath, options, discs);
}

// The failure with every mention of one path replaced by another.
Exception renamed(const Exception& failure, const std::string& from, const std::string& to) {
    // Works on a copy of the lines and builds a new exception from them, so the caught one stays
    // as it was. There must be at least one line, and `from` must not be empty, as an empty text
    // is found at every position. Each search resumes after the inserted text, so a `to` that
    // contains `from` is not replaced again without end.
    std::vector<std::string> lines = failure.messageLines();
    for (std::string& line : lines)
        for (size_t at = line.find(from); at != std::string::npos;
             at = line.find(from, at + to.size()))
            line.replace(at, from.size(), to);
    Exception named(lines.front());
    for (size_t k = 1; k < lines.size(); ++k) named.addLine(lines[k]);
    return named;
}

// Up to three passes: reading the source for its prints, writing, and reading the result back. The
// first is skipped when verifyAgainstDat already took the prints, or when --no-check leaves
// nothing to compare.
bool writeChdOutput(DiscWork& work, const ConvertOptions& options, size_t discs) {
    // The writer reads the source itself: its prints come from a pass of their own, unless
    // the dat's pass took them.
    if (options.check && !work.printed) {
        TerminalProgress progress(progressTitle(work, discs, "Reading"));
        PrintingSink printing(work.prints, work.cut);
        if (!readTracks(*work.image, work.cut, printing, progress)) return false;
        work.printed = true;
    }
    // A name of our own beside the output; the writer's finished file replaces it, and it
    // gets the output's name only once everything is written and checked.
    work.chd = std::make_unique<PendingOutput>(work.output);
    // Comes before the writing, not after it: no data goes through this object, and the file
    // writeChd leaves at the temporary path is the one commit() later names.
    work.chd->finish();
    {
        TerminalProgress progress(progressTitle(work, discs, "Writing"));
        ChdWriteOptions chdOptions;
        chdOptions.threads = options.threads;
        try {
            // Lives only inside the try block, so it is gone when the handler raises the reworded
            // failure.
            QuietRaise quiet;
            if (!writeChd(*work.image, work.chd->temporaryPath(), chdOptions, progress))
                return false;
        } catch (const Exception& failure) {
            // The writer names the file it wrote, which the user never sees.
            RAISE(renamed(failure, work.chd->temporaryPath(), work.output));
        }
    }
    return !options.check || checkOutput(work, work.chd->temporaryPath(), options, discs);
}

// A folder made for the outputs goes again when nothing was written into it.
class MadeFolder {
public:
    void make(const std::string& path) {
        // A folder that was already there is not recorded in `made`, so the destructor does not
        // touch it.
        if (path.empty() || isDirectory(path)) return;
        // Cleared first so that an older error is not reported as the reason for this one.
        errno = 0;
        if (!makeFolder(path)) {
            Exception error("Cannot make folder " + path);
            if (errno) error.addLine(std::strerror(errno));
            RAISE(error);
        }
        made = path;
    }
    // With the path forgotten, the destructor has nothing to remove. Call it only once the outputs
    // have their names.
    void keep() { made.clear(); }
    ~MadeFolder() {
        if (!made.empty()) removeFolder(made);
    }

private:
    std::string made;
};

// Returns 0, or the highest status the dat lookups gave. That status can be nonzero although every
// output was written, for example when one disc is not in the dat.
int runConvert(const ConvertOptions& options) {
    const std::vector<std::string> discNames = discsOf(options.in);
    const size_t discs = discNames.size();
    Target target;
    if (auto misuse = planTarget(options, discs, target)) return *misuse;
    std::optional<DatFile> dat;
    if (!options.dat.empty()) {
        dat = readDat(options.dat);
        for (const std::string& warning : dat->warnings)
            std::cerr << "cdrtarko: warning: " << warning << "\n";
    }

    // discsOf may list nothing, which stands for an image of one disc: there is still one entry,
    // with disc number 0. Otherwise discs are numbered from 1.
    std::vector<DiscWork> work(discs ? discs : 1);
    for (size_t k = 0; k < work.size(); ++k) {
        work[k].disc = discs ? k + 1 : 0;
        if (discs > 1) work[k].label = "disc " + std::to_string(k + 1) + ": ";
        // Every disc is opened and cut before any output is begun, so an unreadable last disc
        // fails the run before time is spent on the first.
        openAsDumped(options.in, *work[k].image, work[k].disc, options.patched);
        work[k].cut = cutTracks(*work[k].image);
    }

    int status = 0;
    if (dat) {
        for (DiscWork& disc : work) {
            // Only a CHD that will be checked needs prints from this pass; for a cue, writeSheet
            // supplies them while writing.
            const bool wantPrints = target.format == Format::chd && options.check;
            if (auto found = verifyAgainstDat(*dat, disc, wantPrints, discs)) {
                if (*found == statusCancelled) {
                    std::cerr << "cdrtarko: cancelled; nothing written\n";
                    return statusCancelled;
                }
                // Other results than a cancellation do not stop the run; across discs the
                // numerically highest one is kept.
                status = std::max(status, *found);
            }
        }
    }
    // All or nothing: with two discs of three verified, all three are named after the image, so a
    // set does not mix two naming schemes.
    const bool datNames =
        dat && std::all_of(work.begin(), work.end(), [](const DiscWork& w) { return w.verified; });
    if (dat && !datNames)
        std::cout << (work.size() > 1 ? "not every disc is verified" : "not verified")
                  << ": the outputs are named after the image\n";

    // Names: the dat's games, else the image's (and the user's for a file).
    const std::string extension = extensionOf(target.format);
    const std::string setName =
        datNames ? setTitle(work[0].verified->name) : withoutExtension(fileNameOf(options.in));
    for (DiscWork& disc : work) {
        // The dat's name comes first, even over a file name the user gave: "out/x.chd" keeps its
        // folder and extension but takes the game's name. Without it, two discs of "Game.m3u"
        // become "Game (Disc 1)" and "Game (Disc 2)", and a single disc takes its own name in a
        // folder or the user's for a file.
        std::string name = datNames        ? disc.verified->name
                           : discs > 1     ? setName + " (Disc " + std::to_string(disc.disc) + ")"
                           : target.folder ? disc.cut.game
                                           : target.name;
        disc.output = target.place + name + extension;
        disc.files = filesOf(disc.output, target.format, disc.cut.tracks.size());
    }
    // Empty means there is no playlist, and the later steps test for that.
    const std::string playlist = discs > 1 ? target.place + setName + ".m3u" : "";

    // Gives the first path already taken, or an empty string when none is or --force allows
    // replacing. It runs twice: before the long work, and again just before the commits.
    auto existing = [&]() -> std::string {
        if (options.force) return "";
        for (const DiscWork& disc : work)
            for (const std::string& file : disc.files)
                if (pathExists(file)) return file;
        return !playlist.empty() && pathExists(playlist) ? playlist : "";
    };
    auto refuseExisting = [&](const std::string& file) {
        std::cerr << "cdrtarko: " << file << " exists; nothing written (--force replaces it)\n";
        return statusOutputExists;
    };
    if (const std::string file = existing(); !file.empty()) return refuseExisting(file);

    MadeFolder folder;
    // Drops the trailing separator. For an empty place, size() - 1 wraps to the largest value,
    // substr still gives an empty string, and make() ignores it.
    if (target.folder) folder.make(target.place.substr(0, target.place.size() - 1));
    for (DiscWork& disc : work) {
        for (const RebuiltTrack& track : disc.cut.tracks)
            if (track.zerosAssumed)
                std::cout << disc.label << "track " << track.number
                          << ": pregap not present in image, zeros assumed\n";
        const bool done = target.format == Format::cue ? writeCue(disc, options, discs)
                                                       : writeChdOutput(disc, options, discs);
        // One cancelled disc ends the whole set: discs finished earlier are still uncommitted, so
        // they do not get their names either.
        if (!done) {
            std::cerr << "cdrtarko: cancelled; nothing written\n";
            return statusCancelled;
        }
    }
    std::unique_ptr<PendingOutput> list;
    if (!playlist.empty()) {
        list = std::make_unique<PendingOutput>(playlist);
        std::string text;
        // Bare file names, since the playlist sits in the same folder as the discs. They are the
        // final names, not the temporary ones the files still have at this point.
        for (const DiscWork& disc : work) text += fileNameOf(disc.output) + "\n";
        list->write(text.data(), text.size());
        list->finish();
    }

    // Everything is written and checked: the names, all at once. A file made meanwhile at
    // one of them is not replaced.
    if (CatchInterrupt::interrupted()) {
        std::cerr << "cdrtarko: cancelled; nothing written\n";
        return statusCancelled;
    }
    if (const std::string file = existing(); !file.empty()) return refuseExisting(file);
    for (DiscWork& disc : work) {
        if (disc.sheet)
            for (auto& file : disc.sheet->files) file->commit();
        if (disc.chd) disc.chd->commit();
    }
    // Named after the discs, so the playlist does not appear before the files it lists.
    if (list) list->commit();
    folder.keep();
    for (const DiscWork& disc : work) {
        std::cout << "written: " << disc.output;
        if (target.format == Format::cue)
            std::cout << " and " << disc.cut.tracks.size() << " track file"
                      << (disc.cut.tracks.size() == 1 ? "" : "s");
        std::cout << (options.check ? ", read back and checked\n" : ", not read back\n");
    }
    if (list) std::cout << "written: " << playlist << "\n";
    return status;
}

} // namespace

// Cuts at the last dot: "game.v2.chd" gives "game.v2", while ".chd" stays whole. Pass a bare file
// name, because a dot in a folder's name would be taken for the extension's.
std::string withoutExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Removes the disc part and keeps what follows: "Game (Disc 2) (Rev 1)" gives "Game (Rev 1)".
// Without that part, or without its closing bracket, the name comes back unchanged.
std::string setTitle(const std::string& game) {
    const size_t at = game.find(" (Disc ");
    if (at == std::string::npos) return game;
    const size_t close = game.find(')', at);
    return close == std::string::npos ? game : game.substr(0, at) + game.substr(close + 1);
}

int convert(const std::vector<std::string>& arguments) {
    ConvertOptions options;
    if (auto misuse = parseOptions(arguments, options)) return *misuse;
    // Declared outside the try block, so it outlives everything runConvert holds, also while an
    // exception unwinds.
    CatchInterrupt interrupt; // between the steps too: whatever was written goes again
    try {
        return runConvert(options);
    } catch (Exception& failure) {
        // Caught by reference and passed on with a bare throw, so the caller gets the same
        // exception object with this line added.
        failure.addLine("nothing written");
        throw;
    }
}
