/*
 * Finds the disc images under the given folders and files, then checks them against a dump
 * catalogue or converts them into an output folder. Both commands parse their options, let
 * findDiscs() list images and discs, and have runSideBySide() hand these to worker threads while
 * the calling thread draws one progress bar. Each job fills its own slot of a results vector, so
 * playlists for separately found discs, advice and the exit status are worked out after the
 * threads have joined. Ctrl-C is polled between jobs and through the progress objects, and
 * converted files are committed only once their whole image is done.
 */
#include "cli/Collection.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/Exception.h"
#include "base/SettingsStore.h"
#include "check/Digests.h"
#include "check/ReadBack.h"
#include "check/RedumpDat.h"
#include "check/RedumpTracks.h"
#include "cli/Convert.h"
#include "cli/Terminal.h"
#include "disc/DiscId.h"
#include "disc/DiscImage.h"
#include "disc/LibCrypt.h"
#include "file/FileInterface.h"
#include "file/ImageFormat.h"
#include "file/MdsFileInterface.h"
#include "file/SpanFileInterface.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "subchannel/SubchannelData.h"
#include "write/ChdWriter.h"
#include "write/PendingOutput.h"
#include "write/SheetWriter.h"

// The statuses are promised here in order of precedence: runVerify() and runConvert() test
// failures first, then mismatches, then unknown discs, so a change to those tests has to be made
// in this text as well.
const char* const collectionHelp =
    "  verify --dat FILE.dat [OPTION...] PATH...\n"
    "                           every disc under each folder PATH (searched through)\n"
    "                           or image PATH, found once whatever its format, looked\n"
    "                           up in the dat several at a time; one line per disc,\n"
    "                           then advice (LibCrypt titles without their .sbi,\n"
    "                           multi-disc games without a playlist, discs found\n"
    "                           twice) and a summary. Status 0 all verified, 1 some\n"
    "                           unreadable, 4 some mismatch, 5 some unknown (the\n"
    "                           first that applies). Options:\n"
    "      --report FILE.csv    also write path,disc,format,status,game,detail\n"
    "      --write-playlists    write the missing .m3u of multi-disc games beside\n"
    "                           their discs (never over a file)\n"
    "      -j N                 threads in all (default: all cores)\n"
    "  convert --to chd|cue [--dat FILE.dat] [OPTION...] PATH... OUTFOLDER\n"
    "                           every disc found as verify does, converted into\n"
    "                           OUTFOLDER, the folders under each PATH kept; named\n"
    "                           after the dat's games when verified, a multi-disc game\n"
    "                           with its .m3u; an output that exists and reads back\n"
    "                           whole is skipped, so a second run (or one after\n"
    "                           Ctrl-C) does only what is left. Status 0 all written\n"
    "                           or skipped, 1 some failed, 4 and 5 as for --dat;\n"
    "                           -j, --force and --no-check as for one image\n";

namespace {
constexpr const char* raiseSource = "Collection";


// ---------------------------------------------------------------------------------------
// Command lines

struct CollectionOptions {
    // For a conversion the last word is first collected here with the sources; parseOptions() then
    // moves it to `out`, so later code sees sources alone.
    std::vector<std::string> paths;
    std::string dat, report, out;
    // `check` and `force` change only conversions, `writePlaylists` only verification. With no
    // --to given, `toCue` stays false and the collection becomes CHD files.
    bool writePlaylists = false, force = false, check = true, toCue = false, toGiven = false;
    // 0 means that no -j was given; allThreads() then puts the number of usable cores in its
    // place.
    unsigned threads = 0;
};

// The whole word has to be a number: strtol leaves `end` at the first character it could not use,
// so "4x" is refused by the test of *end. A number too large for long comes back as the largest
// long and falls to the upper limit. An empty word needs its own test, because there *end is the
// terminator and looks like success.
std::optional<unsigned> threadCount(const std::string& number) {
    char* end = nullptr;
    const long threads = std::strtol(number.c_str(), &end, 10);
    if (number.empty() || *end || threads < 1 || threads > 1024) return std::nullopt;
    return unsigned(threads);
}

// Nothing when the command line is good, else the status misused() gave. `convert` takes
// the output folder last.
std::optional<int> parseOptions(const std::vector<std::string>& arguments, bool converting,
                                CollectionOptions& options) {
    for (size_t k = 0; k < arguments.size(); ++k) {
        const std::string& word = arguments[k];
        // Takes the next word as the option's value and steps k past it, so that the loop does not
        // read it again as a path or an option. It returns false, leaving `into` alone, when the
        // option was the last word.
        auto value = [&](std::string& into) {
            if (k + 1 >= arguments.size()) return false;
            into = arguments[++k];
            return true;
        };
        std::string named;
        if (word == "--dat") {
            if (!value(options.dat)) return misused("--dat takes a value");
        } else if (word == "-j" || (word.size() > 2 && word.compare(0, 2, "-j") == 0)) {
            // Both spellings are taken: "-j4" leaves "4" here, while "-j" leaves an empty string
            // and the next word is fetched instead. "-j" with nothing after it is refused.
            named = word.substr(2);
            if (named.empty() && !value(named)) return misused("-j takes a value");
            const std::optional<unsigned> threads = threadCount(named);
            if (!threads)
                return misused("-j takes a number of threads from 1 to 1024, not '" + named + "'");
            options.threads = *threads;
        } else if (!converting && word == "--report") {
            if (!value(options.report)) return misused("--report takes a value");
        } else if (!converting && word == "--write-playlists") {
            options.writePlaylists = true;
        } else if (converting && word == "--to") {
            if (!value(named)) return misused("--to takes a value");
            if (named != "chd" && named != "cue")
                return misused("--to takes chd or cue, not '" + named + "'");
            options.toCue = named == "cue";
            options.toGiven = true;
        } else if (converting && word == "--force") {
            options.force = true;
        } else if (converting && word == "--no-check") {
            // The length test lets a lone "-" through as a path; longer words beginning with a
            // dash that no branch above took are refused. Options of the other command end up here
            // too, since their branches are closed by `converting`.
            options.check = false;
        } else if (word.size() > 1 && word[0] == '-') {
            return misused(std::string(converting ? "convert" : "verify") + " has no option '" +
                           word + "'");
        } else {
            options.paths.push_back(word);
        }
    }
    if (converting) {
        // Two words are the least that leave one source after the output folder has been taken off
        // the end.
        if (options.paths.size() < 2)
            return misused("convert takes images or folders and an output folder");
        options.out = options.paths.back();
        options.paths.pop_back();
        // A name ending in .chd or .cue is what the conversion of one image takes as its output,
        // so it is refused here before a folder of that name could be made.
        if (endsWithNoCase(options.out, ".chd") || endsWithNoCase(options.out, ".cue"))
            return misused("a collection is converted into a folder, not " + options.out);
    } else {
        if (options.dat.empty()) return misused("verify of a collection takes --dat FILE.dat");
        if (options.paths.empty()) return misused("verify --dat takes images or folders");
    }
    // Only the sources have to exist by now. The output folder was already removed from `paths`
    // and may be made later by makeFolders().
    for (const std::string& path : options.paths)
        if (!pathExists(path)) return misused("no file or folder " + path);
    return std::nullopt;
}

// The words that are neither options nor their values.
std::vector<std::string> pathWords(const std::vector<std::string>& arguments,
                                   const std::set<std::string>& takingValues) {
    // This runs before parseOptions(), to decide which command is meant, so it reports no
    // mistakes. An option in `takingValues` swallows the word after it: with "-j" in the set, "-j
    // 4 games" gives just "games". "-j4" is not in the set and is dropped by the dash test,
    // without taking the next word along.
    std::vector<std::string> words;
    for (size_t k = 0; k < arguments.size(); ++k) {
        if (takingValues.count(arguments[k])) {
            ++k;
            continue;
        }
        if (arguments[k].size() > 1 && arguments[k][0] == '-') continue;
        words.push_back(arguments[k]);
    }
    return words;
}

// ---------------------------------------------------------------------------------------
// Paths

std::string joinPath(const std::string& folder, const std::string& name) {
    // An empty folder has to give the bare name: adding the separator would turn a relative name
    // into one at the root.
    if (folder.empty()) return name;
    const char last = folder.back();
    return folder + (last == '/' || last == '\\' ? "" : "/") + name;
}

// One spelling of a path: one kind of separator, no "." steps, ".." taken back.
std::string normalPath(const std::string& path) {
    // Works on the text alone and does not ask the file system, so links are not followed.
    // "a/./b/../c//d" gives "a/c/d". A leading ".." has nothing to take back: it is kept in a
    // relative path ("../x" stays) and dropped in a rooted one ("/../x" gives "/x").
    std::string unified = path;
    std::replace(unified.begin(), unified.end(), '\\', '/');
    const bool rooted = !unified.empty() && unified[0] == '/';
    std::vector<std::string> steps;
    size_t at = 0;
    while (at <= unified.size()) {
        size_t next = unified.find('/', at);
        if (next == std::string::npos) next = unified.size();
        const std::string step = unified.substr(at, next - at);
        if (step == "..") {
            // A ".." that was kept must not be cancelled by the next one: "../../x" climbs two
            // folders, and popping the first ".." would leave "x".
            if (!steps.empty() && steps.back() != "..")
                steps.pop_back();
            else if (!rooted)
                steps.push_back(step);
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        at = next + 1;
    }
    std::string key = rooted ? "/" : "";
    for (size_t k = 0; k < steps.size(); ++k) key += (k ? "/" : "") + steps[k];
    return key;
}

// So that a file named by a sheet and the same file found in its folder compare equal: the
// one spelling, its letter case folded where the file system ignores it.
std::string pathKey(const std::string& path) { return nameCaseFolded(normalPath(path)); }

// 1 for "Game (USA) (Disc 1)"; 0 when the name has no disc number.
int discNumberOf(const std::string& game) {
    // The 7 skips the characters of " (Disc ", and atoi stops at the closing bracket: "Game (Disc
    // 12)" gives 12. A letter in place of the number gives 0, which callers treat as a game of one
    // disc.
    const size_t at = game.find(" (Disc ");
    return at == std::string::npos ? 0 : std::atoi(game.c_str() + at + 7);
}

std::string trackList(const std::vector<int>& tracks) {
    std::string list;
    for (int track : tracks) list += (list.empty() ? "" : ", ") + std::to_string(track);
    return list;
}

// Joins the lines of an exception into one, because the text ends up in a row of output or in one
// field of the report.
std::string failureText(const Exception& error) { return oneLine(error.messageLines()); }

// ---------------------------------------------------------------------------------------
// Finding the discs

struct FoundFile {
    std::string path;   // as opened
    std::string shown;  // relative to the PATH given; a file PATH as given
    // Converter::convert() appends this to the output folder, which is how the folder tree below a
    // PATH is kept. An image at "PATH/a/b/x.cue" has "a/b/" here.
    std::string folder; // below the PATH given, with its last "/"; empty at its top
};

// Every file under `folder`, names sorted so that a run lists a collection the same way.
void walk(const std::string& folder, const std::string& relative, const std::string& skipKey,
          std::vector<FoundFile>& found) {
    // The files of a folder are listed before those of its subfolders. `relative` is empty or ends
    // in "/", so names can be appended to it directly, and the recursion adds the slash for the
    // next level. A subfolder whose key equals `skipKey` is left out with everything below it; an
    // empty key skips nothing.
    std::vector<std::string> names = filesInFolder(folder);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        found.push_back({joinPath(folder, name), relative + name, relative});
    std::vector<std::string> folders = foldersInFolder(folder);
    std::sort(folders.begin(), folders.end());
    for (const std::string& sub : folders) {
        const std::string path = joinPath(folder, sub);
        if (!skipKey.empty() && pathKey(path) == skipKey) continue;
        walk(path, relative + sub + "/", skipKey, found);
    }
}

// A layout first: it claims the data files it names before they are taken for discs.
int claimOrder(const std::string& path, const ImageFormat& format) {
    // findDiscs() opens the lower numbers first. Playlists claim the images they name, other
    // layouts claim their data files, and .ccd and .mds files, which are told apart by suffix
    // here, come before the remaining sector images. A new format that names other files has to
    // get a lower number than the files it names.
    if (format.kind == ImageKind::playlist) return 0;
    if (format.kind != ImageKind::sectors) return 1;
    if (endsWithNoCase(path, ".ccd") || endsWithNoCase(path, ".mds")) return 2;
    return 3;
}

// Contents recognised as a particular format are enough, whatever the file is called. The "raw
// image" result needs one of that format's own suffixes as well, or unrelated files in a folder
// would be listed as discs.
bool isImage(const std::string& path, const ImageFormat& format) {
    if (std::string(format.name) != "raw image") return true;
    return std::any_of(
        format.suffixes.begin(), format.suffixes.end(),
        [&](const std::string& suffix) { return endsWithNoCase(path, suffix.c_str()); });
}

// The files an open disc reads: its layout and every data file behind its reader.
void filesOfDisc(const DiscImage& image, std::vector<std::string>& files) {
    // Appends to `files` without clearing it, since openImage() gathers the parts of several discs
    // in one list. The list can hold the image's own path too; findDiscs() leaves that one out
    // when it records claims.
    if (!image.layoutFile.empty()) files.push_back(image.layoutFile);
    const FileInterface* own = imageReader(image.reader.get());
    if (!own) return;
    files.push_back(own->getFileName());
    if (auto* span = dynamic_cast<const SpanFileInterface*>(own))
        for (const SpanFile& file : span->files()) files.push_back(file.reader->getFileName());
    if (auto* mds = dynamic_cast<const MdsFileInterface*>(own))
        for (const std::string& file : mds->dataFiles()) files.push_back(file);
}

uint32_t leadOutLba(const DiscImage& image) {
    // tracks[0] holds the lead-out, as cutTracks() also reads it, and positions count from
    // 00:00:00 while LBA 0 lies at 00:02:00. At 75 frames a second that is 150 frames: a lead-out
    // at frame 1150 gives 1000 sectors. An image without tracks, or one that ends before LBA 0,
    // gives 0 instead of wrapping round.
    const uint32_t end = image.tracks.empty() ? 0 : image.tracks[0].start.absoluteFrame();
    return end > firstStoredSector.absoluteFrame() ? end - firstStoredSector.absoluteFrame() : 0;
}

// One disc as the commands see it.
struct Disc {
    size_t file = 0;    // index into the found images
    // Passed on to openAsDumped() as the disc wanted. Single images use 0, so this also tells
    // whether a label needs a disc number.
    size_t number = 0;  // from 1 in a file of several discs (a playlist, a PBP); 0 alone
    std::string format; // the reader's format name
    // Used to size the progress bar; it stays 0 when the disc could not be opened during the
    // search.
    uint32_t sectors = 0;
};

// A file that holds one disc or several, and the discs it holds.
struct Image {
    FoundFile found;
    std::string format;
    std::string error; // why it could not be opened; it then counts as one disc
    // Kept apart from the count of Disc records: an image of one disc has 0 here but still has one
    // Disc.
    size_t discs = 0;  // 0 for an image of one disc
    std::vector<std::string> entries;
    bool playlist = false;
};

// Disc::file indexes `images`, so the two lists have to be reordered together, as the end of
// findDiscs() does.
struct Collection {
    std::vector<Image> images;
    std::vector<Disc> discs;
};

// An image as found: its discs, and the files it claims as parts of them.
struct OpenedImage {
    Image image;
    std::vector<Disc> discs;
    std::vector<std::string> parts;
};

// Called from several threads at once, so it writes nothing but its own result. Failures are kept
// at two levels: one disc that does not open keeps its place with 0 sectors, while a file whose
// list of discs cannot be read gets `error` and is reduced to a single disc. Either way the image
// gets a row in the output.
OpenedImage openImage(const FoundFile& found, const ImageFormat& format) {
    OpenedImage result;
    Image& image = result.image;
    image.found = found;
    image.format = format.name;
    std::vector<Disc>& discs = result.discs;
    try {
        image.entries = discsOf(found.path);
        image.discs = image.entries.size();
        image.playlist = format.kind == ImageKind::playlist;
        // discsOf() gives no entries for an image of one disc, so the loop has to run at least
        // once; that disc keeps the number 0.
        const size_t count = std::max<size_t>(1, image.discs);
        for (size_t k = 0; k < count; ++k) {
            Disc disc;
            disc.number = image.discs ? k + 1 : 0;
            disc.format = image.playlist ? identifyImage(image.entries[k]).name : image.format;
            try {
                DiscImage opened;
                openAsDumped(found.path, opened, disc.number);
                disc.sectors = leadOutLba(opened);
                filesOfDisc(opened, result.parts);
            } catch (const Exception&) {
                // Read again when the disc is verified, where the reason is kept.
            }
            // Outside the inner try on purpose: an entry that does not open still belongs to the
            // playlist, and without this claim it would be listed a second time as a disc of its
            // own.
            if (image.playlist) result.parts.push_back(image.entries[k]);
            discs.push_back(disc);
        }
    } catch (const Exception& error) {
        image.error = failureText(error);
    } catch (const std::exception& error) {
        image.error = error.what();
    }
    if (!image.error.empty()) {
        // Discs gathered before the failure are dropped, so that the image counts once.
        // verifyDisc() and runConvert() look at `error` before they open anything.
        discs.assign(1, Disc{});
        discs[0].format = image.format;
    }
    return result;
}

Collection findDiscs(const std::vector<std::string>& paths, const std::string& skipFolder) {
    std::vector<FoundFile> files;
    // Compared by pathKey(), so the output folder is recognised even when it was spelled
    // differently from the way walk() reaches it.
    const std::string skipKey = skipFolder.empty() ? "" : pathKey(skipFolder);
    for (const std::string& path : paths) {
        if (isDirectory(path))
            walk(path, "", skipKey, files);
        else
            files.push_back({path, path, ""});
    }
    struct Candidate {
        FoundFile found;
        const ImageFormat* format;
        int order;
    };
    std::vector<Candidate> candidates;
    for (const FoundFile& file : files) {
        const ImageFormat& format = identifyImage(file.path);
        if (isImage(file.path, format))
            candidates.push_back({file, &format, claimOrder(file.path, format)});
    }
    // Stable, so that images of the same rank stay in the order the paths and folders gave. Claims
    // within a rank are settled in that order below.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.order < b.order; });
    // Opened rank by rank (playlists, then sheets, then control files, then the rest), the
    // images of a rank side by side: a rank's claims are known before the next is opened.
    std::set<std::string> claimed;
    Collection collection;
    const unsigned threads = usableCores();
    for (size_t first = 0; first < candidates.size();) {
        size_t end = first;
        while (end < candidates.size() && candidates[end].order == candidates[first].order) ++end;
        // Holds indexes of the candidates of this rank that no earlier rank has claimed. A .bin
        // named by a sheet is dropped here and is not opened as a disc.
        std::vector<size_t> open;
        for (size_t k = first; k < end; ++k)
            if (!claimed.count(pathKey(candidates[k].found.path))) open.push_back(k);
        // Sized before the threads start: each worker writes only the element whose index it drew
        // from `next`, so the vector needs no lock and is read after the joins.
        std::vector<OpenedImage> opened(open.size());
        std::atomic<size_t> next{0};
        std::vector<std::thread> workers;
        for (unsigned w = 0; w < std::min<size_t>(threads, open.size()); ++w)
            workers.emplace_back([&] {
                QuietRaise quiet; // a disc that cannot be opened is reported in its row
                // The increment hands out each index once across the workers. Every worker draws
                // one index past the end, finds it too large and stops.
                for (size_t k; (k = next++) < open.size();)
                    opened[k] = openImage(candidates[open[k]].found, *candidates[open[k]].format);
            });
        for (std::thread& worker : workers) worker.join();
        // Back on one thread, in listing order, so the outcome does not depend on which worker
        // finished first.
        for (OpenedImage& image : opened) {
            // Claimed by an image of its own rank opened before it: a part all the same.
            const std::string key = pathKey(image.image.found.path);
            if (claimed.count(key)) continue;
            // The image's own path is among its parts and must not be claimed: it would mark the
            // image itself as part of another disc.
            for (const std::string& part : image.parts)
                if (pathKey(part) != key) claimed.insert(pathKey(part));
            for (Disc& disc : image.discs) {
                // The index the image is about to get; the push_back after this loop makes it
                // valid.
                disc.file = collection.images.size();
                collection.discs.push_back(disc);
            }
            collection.images.push_back(std::move(image.image));
        }
        first = end;
    }
    // The order the user sees, and the one discs are taken in: as the folders list them.
    std::vector<size_t> order(collection.images.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    // `order` maps new places to old ones and `rank` maps old to new. With images shown as c, a,
    // b, `order` becomes 1, 2, 0 and `rank` becomes 2, 0, 1, so a disc of image 0 (c) is sent to
    // place 2.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return collection.images[a].found.shown < collection.images[b].found.shown;
    });
    std::vector<size_t> rank(order.size());
    std::vector<Image> sorted;
    for (size_t k = 0; k < order.size(); ++k) {
        rank[order[k]] = k;
        sorted.push_back(std::move(collection.images[order[k]]));
    }
    collection.images = std::move(sorted);
    for (Disc& disc : collection.discs) disc.file = rank[disc.file];
    // Discs follow their images into the new order. The stable sort keeps the discs of one file in
    // the order openImage() numbered them. This has to come after `file` was translated, or it
    // would sort by the old places.
    std::stable_sort(collection.discs.begin(), collection.discs.end(),
                     [](const Disc& a, const Disc& b) { return a.file < b.file; });
    return collection;
}

std::string discLabel(const Collection& collection, const Disc& disc) {
    const std::string& shown = collection.images[disc.file].found.shown;
    return disc.number ? discInFile(shown, disc.number) : shown;
}

// ---------------------------------------------------------------------------------------
// Running discs side by side, with one bar for them all

// How far each disc got, in bytes, and the bar on standard error when it is a terminal.
class CollectionBar {
public:
    CollectionBar(const char* title, uint64_t totalBytes, size_t discs)
        : title(title), total(totalBytes), discs(discs), draw(isatty(2)),
          start(std::chrono::steady_clock::now()) {}

    // Workers add to this without taking the lock, as it changes with each run of sectors read.
    // The drawing code reads whatever value it has at that moment.
    std::atomic<uint64_t> bytes{0};
    std::atomic<size_t> discsDone{0};

    // Counts `discs` as done and prints the lines of their result above the bar.
    void done(size_t discs, const std::string& line) {
        // The lock keeps lines of two workers from mixing and the bar from being redrawn between
        // the erasing and the printing. `discs` is the parameter here, the number just finished,
        // and hides the member with the total.
        std::lock_guard<std::mutex> guard(lock);
        discsDone += discs;
        // "\r" goes back to the start of the line and "\033[K" erases to its end. The bar stands
        // on standard error and the result goes to standard output, so the bar has to be cleared
        // before the line is printed on the same terminal.
        if (drawn) std::fputs("\r\033[K", stderr);
        std::cout << line << std::flush;
        drawn = false;
        redraw();
    }
    void update() {
        std::lock_guard<std::mutex> guard(lock);
        redraw();
    }
    void finish() {
        std::lock_guard<std::mutex> guard(lock);
        if (drawn) std::fputs("\r\033[K", stderr);
        drawn = false;
    }

private:
    void redraw() {
        // Expects `lock` to be held, since it sets `drawn`. When standard error is not a terminal
        // nothing is drawn, so `drawn` stays false and no erasing codes are sent either.
        if (!draw) return;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Cut off at the total, so that the subtraction for the time left cannot wrap below zero
        // and the bar cannot pass 100 percent.
        const uint64_t done = std::min<uint64_t>(bytes, total);
        // No rate is worked out for the first 0.2 seconds, where a few bytes over a tiny time
        // would give wild figures; the time left shows as "--:--" until then. Afterwards 3000 MB
        // left at 40 MB/s gives 75 seconds, shown as "1:15".
        const double rate = seconds > 0.2 ? double(done) / seconds : 0;
        char left[32] = "--:--";
        if (rate > 0) {
            const unsigned remaining = unsigned(double(total - done) / rate);
            std::snprintf(left, sizeof left, "%u:%02u", remaining / 60, remaining % 60);
        }
        const int percent = total ? int(double(done) * 100 / double(total)) : 0;
        // Four percent to a mark, to fit the 25 columns of the format below: 50 percent gives 12
        // marks and 100 percent gives 25.
        const std::string bar(size_t(percent / 4), '#');
        std::fprintf(stderr, "\r%s [%-25s] %zu/%zu discs, %.1f/%.1f GB, %.0f MB/s, %s left ", title,
                     bar.c_str(), size_t(discsDone), discs, double(done) / 1e9, double(total) / 1e9,
                     rate / 1e6, left);
        drawn = true;
    }

    const char* title;
    uint64_t total;
    size_t discs;
    bool draw;
    bool drawn = false;
    std::chrono::steady_clock::time_point start;
    std::mutex lock;
};

// One disc's share of the bar: `passes` passes over its bytes, this one the `pass`th.
class DiscProgress : public Progress {
public:
    // At least one pass, because `passes` is a divisor below.
    DiscProgress(CollectionBar& bar, uint64_t bytes, unsigned passes)
        : bar(bar), bytes(bytes), passes(std::max(1u, passes)) {}
    // Moves the starting point to this pass's share: with 900 bytes and 3 passes, pass 1 starts at
    // 300. Passes count from 0. The bar itself is not touched here.
    void startPass(unsigned pass) { base = bytes * pass / passes, last = 0; }
    void setValue(float fraction) override {
        const uint64_t now =
            base + uint64_t(double(bytes) / passes * std::clamp(fraction, 0.0f, 1.0f));
        // Only the advance over what was already counted goes to the bar. From a base of 300 with
        // 3 passes over 900 bytes, setValue(0.5) gives 450 and adds 150; a later 0.4 gives 420 and
        // adds nothing, so a value that steps back cannot take bytes off the shared counter.
        const uint64_t counted = base + last;
        if (now > counted) bar.bytes += now - counted, last = now - base;
    }
    // What a disc left uncounted (a pass cut short, a skipped output) is counted at its end.
    void complete() {
        // With 450 of 900 bytes counted, the other 450 are added. Setting `base` to the full size
        // makes a second call add nothing.
        const uint64_t counted = base + last;
        if (bytes > counted) bar.bytes += bytes - counted;
        base = bytes, last = 0;
    }
    // Returning false is how Ctrl-C reaches the reading loops: readTracks() asks after every run
    // of sectors and stops with false.
    bool shown() const override { return !CatchInterrupt::interrupted(); }

private:
    CollectionBar& bar;
    uint64_t bytes;
    unsigned passes;
    uint64_t base = 0, last = 0;
};

// Runs job(k) for k in [0, count) on `workers` threads, drawing the bar meanwhile; stops
// taking new jobs after Ctrl-C.
void runSideBySide(size_t count, unsigned workers, CollectionBar& bar,
                   const std::function<void(size_t)>& job) {
    std::atomic<size_t> next{0};
    std::atomic<unsigned> running{0};
    std::mutex lock;
    std::condition_variable finished;
    std::vector<std::thread> threads;
    // No more threads than jobs, but at least one: with a count of 0 the single worker finds no
    // job and ends, and the waiting loop below finishes normally.
    workers = unsigned(std::max<size_t>(1, std::min<size_t>(workers, count)));
    running = workers;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            QuietRaise quiet; // every failure is one disc's row
            // The interrupt is tested before an index is drawn, so a job drawn is a job run. Jobs
            // not reached leave their results at the defaults, which callers must not take for
            // real outcomes after Ctrl-C. A job has to catch its own exceptions, because one that
            // leaves a thread's function ends the whole program.
            for (size_t k; !CatchInterrupt::interrupted() && (k = next++) < count;) job(k);
            std::lock_guard<std::mutex> guard(lock);
            // Lowered under the lock, so that the last worker's notice cannot fall between the
            // waiting thread's test of `running` and its wait.
            --running;
            finished.notify_all();
        });
    {
        std::unique_lock<std::mutex> guard(lock);
        while (running) {
            // Wakes at least about five times a second to redraw, even when no worker ends. The
            // lock is released for the drawing, so a worker that is finishing does not wait for
            // the terminal.
            finished.wait_for(guard, std::chrono::milliseconds(200));
            guard.unlock();
            bar.update();
            guard.lock();
        }
    }
    for (std::thread& thread : threads) thread.join();
    bar.finish();
}

unsigned allThreads(unsigned asked) { return asked ? asked : usableCores(); }

// A disc read for its hashes keeps about one core busy (its reader's read-ahead decodes,
// the hashes take what is left): as many discs as cores.
unsigned discsHashedAtOnce(unsigned threads, size_t discs) {
    // Each disc gets one worker: 8 threads and 3 discs give 3, 8 threads and 20 discs give 8. The
    // lower bound of 1 covers an empty collection.
    return unsigned(std::max<size_t>(1, std::min<size_t>(discs, threads)));
}

// A disc being converted waits between its steps (reading, writing, reading back): two
// discs a core pair, each writer with every core for its compressors, so that the last
// discs of a run still keep every core busy.
unsigned discsConvertedAtOnce(unsigned threads, size_t discs) {
    // Half the threads, rounded up: 8 threads give 4 discs at once, 5 give 3 and 1 gives 1. The
    // number of discs caps this as well.
    return unsigned(std::max<size_t>(1, std::min<size_t>(discs, std::max(1u, (threads + 1) / 2))));
}

// MD5 is the slowest hash and adds nothing where the dat gives every file's SHA-1.
bool datNeedsMd5(const DatFile& dat) {
    // One track with an MD5 and no SHA-1 turns MD5 on for the whole run. Cue entries are not
    // looked at, since only track files are hashed and compared.
    for (const DatGame& game : dat.games)
        for (const DatRom& rom : game.tracks)
            if (rom.sha1.empty() && !rom.md5.empty()) return true;
    return false;
}

// ---------------------------------------------------------------------------------------
// Looking discs up

struct DatLookup {
    // runVerify() uses these values as indexes into an array of `cancelled` + 1 counters, so
    // `cancelled` has to stay the last one.
    enum Status { verified, mismatch, unknown, unreadable, cancelled };
    Status status = unknown;
    // Points into the DatFile that was searched, which has to outlive the lookup; null when no
    // game was found.
    const DatGame* game = nullptr;
    std::string detail;
};

const char* statusName(DatLookup::Status status) {
    switch (status) {
    case DatLookup::verified: return "verified";
    case DatLookup::mismatch: return "mismatch";
    case DatLookup::unknown: return "unknown";
    case DatLookup::unreadable: return "unreadable";
    case DatLookup::cancelled: break;
    }
    return "cancelled";
}

// A disc whose data track matches no game is still that game's damaged copy when it
// carries the game's very name.
const DatGame* gameNamed(const DatFile& dat, const std::string& name) {
    for (const DatGame& game : dat.games)
        if (game.name == name) return &game;
    return nullptr;
}

DatLookup lookUp(const DatFile& dat, const std::vector<Digests>& digests, const RebuiltDisc& cut) {
    DatLookup found;
    const DatMatch match = matchDisc(dat, digests);
    found.game = match.game;
    switch (match.result) {
    case DatMatch::verified: found.status = DatLookup::verified; return found;
    case DatMatch::audioDiffers:
        found.status = DatLookup::mismatch;
        found.detail = "tracks " + trackList(match.differing) + " differ";
        return found;
    case DatMatch::trackCountDiffers:
        found.status = DatLookup::mismatch;
        found.detail = "the dat lists " + std::to_string(match.game->tracks.size()) +
                       " tracks, the image has " + std::to_string(digests.size());
        return found;
    case DatMatch::notInDat: break;
    }
    // Reached when matchDisc() found no game for the contents. The image's base name is then tried
    // as a game name, exact to the letter case; without such a game the disc stays `unknown`.
    const DatGame* named = gameNamed(dat, cut.game);
    if (!named) return found;
    found.status = DatLookup::mismatch;
    found.game = named;
    // The counts are compared first because the loop below indexes the game's tracks by the
    // image's. The digests stand in track order, so index 0 is reported as track 1.
    if (named->tracks.size() != digests.size()) {
        found.detail = "the dat lists " + std::to_string(named->tracks.size()) +
                       " tracks, the image has " + std::to_string(digests.size());
        return found;
    }
    std::vector<int> differing;
    for (size_t k = 0; k < digests.size(); ++k)
        if (!romMatches(named->tracks[k], digests[k])) differing.push_back(int(k + 1));
    found.detail = "tracks " + trackList(differing) + " differ";
    return found;
}

// Whether the disc is a protected title without the subchannel data its protection check
// reads (a side file, or subchannel in the image). `id` receives the disc's id.
bool lacksLibCryptFile(DiscImage& image, std::string& id) {
    // `id` is filled in before the decision, so it is set for unprotected titles as well;
    // verifyDisc() keeps it only when this function returns true. An empty source file name from
    // the subchannel data is read as having none.
    id = readDiscId(*image.reader);
    if (!libCryptProtected(id)) return false;
    const std::unique_ptr<SubchannelData> source =
        createSubchannelData(image.basePath, {}, image.reader.get(), true);
    return source->sourceFile().empty();
}

struct VerifiedDisc {
    DatLookup lookup;
    // Empty when the disc was not read to its end; the search for duplicates in runVerify() relies
    // on that to leave such discs out.
    std::vector<Digests> digests;
    std::string libCryptId; // set when the title needs a subchannel file it lacks
    std::string basePath;
};

VerifiedDisc verifyDisc(const DatFile& dat, const Collection& collection, const Disc& disc,
                        DiscProgress& progress) {
    VerifiedDisc result;
    const Image& file = collection.images[disc.file];
    try {
        // An image that failed during the search is not opened again: the reason kept then becomes
        // its row.
        if (!file.error.empty()) {
            result.lookup.status = DatLookup::unreadable;
            result.lookup.detail = file.error;
            return result;
        }
        DiscImage image;
        openAsDumped(file.found.path, image, disc.number);
        const RebuiltDisc cut = cutTracks(image);
        HashingSink hashing(datNeedsMd5(dat));
        // False means the progress asked to stop, not that reading failed; failures arrive as
        // exceptions and become `unreadable` below. finish() must not be reached in this case, as
        // the tracks are incomplete.
        if (!readTracks(image, cut, hashing, progress)) {
            result.lookup.status = DatLookup::cancelled;
            return result;
        }
        result.digests = hashing.finish();
        result.lookup = lookUp(dat, result.digests, cut);
        std::string id;
        if (lacksLibCryptFile(image, id)) result.libCryptId = id;
        result.basePath = image.basePath;
    } catch (const Exception& error) {
        result.lookup.status = DatLookup::unreadable;
        result.lookup.detail = failureText(error);
    } catch (const std::exception& error) {
        result.lookup.status = DatLookup::unreadable;
        result.lookup.detail = error.what();
    }
    return result;
}

std::string csvField(const std::string& text) {
    // Text with a comma, a quote or a line break is put in quotes and its own quotes are doubled:
    // Game "A", B becomes "Game ""A"", B". Other text goes out as it is.
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

void writeTextFile(const std::string& path, const std::string& text) {
    // The text goes to a pending output and takes its final name at commit(), so an exception from
    // write() or finish() skips the commit.
    PendingOutput out(path);
    out.write(text.data(), text.size());
    out.finish();
    out.commit();
}

// "DISC: STATUS: GAME (DETAIL)", as each disc is done.
std::string discLine(const std::string& label, const DatLookup& lookup) {
    std::string line = label + ": " + statusName(lookup.status);
    if (lookup.game) line += ": " + lookup.game->name;
    // The detail goes in brackets after a game's name and after a colon without one: "x.cue:
    // mismatch: Game (tracks 2, 5 differ)" or "x.cue: unreadable: reason".
    if (!lookup.detail.empty())
        line += (lookup.game ? " (" : ": ") + lookup.detail + (lookup.game ? ")" : "");
    return line + "\n";
}

// A multi-disc game's discs found one by one, each its own image.
struct LooseSet {
    std::string title;
    std::vector<std::pair<int, size_t>> discs; // disc number, index into the discs
};

std::map<std::string, LooseSet> looseSets(const Collection& collection,
                                          const std::vector<const DatGame*>& games) {
    std::map<std::string, LooseSet> sets;
    // `games` runs parallel to the collection's discs, with null for a disc that is to be left
    // out; the caller puts in only verified ones, so titles and numbers come from the dat and not
    // from file names. The sets are keyed by title, which also fixes the order in which they are
    // reported.
    for (size_t k = 0; k < collection.discs.size(); ++k) {
        const Disc& disc = collection.discs[k];
        if (!games[k] || disc.number) continue; // a file of several is its own playlist
        const int number = discNumberOf(games[k]->name);
        if (!number) continue;
        LooseSet& set = sets[setTitle(games[k]->name)];
        set.title = setTitle(games[k]->name);
        set.discs.emplace_back(number, k);
    }
    for (auto it = sets.begin(); it != sets.end();) {
        // Pairs sort by disc number first, so Disc 10 comes after Disc 2. Sets with a single entry
        // are erased, as they need no playlist; erase() hands back the next position, which keeps
        // the loop valid.
        std::sort(it->second.discs.begin(), it->second.discs.end());
        it = it->second.discs.size() < 2 ? sets.erase(it) : std::next(it);
    }
    return sets;
}

// The entry naming `path` in a playlist in `folder`: its name when it lies there, else its
// path from there ("../Disc 2/game.cue"), both as found under the same PATH.
std::string playlistEntry(const std::string& folder, const std::string& path) {
    auto steps = [](const std::string& key) {
        std::vector<std::string> parts;
        size_t at = 0;
        while (at < key.size()) {
            size_t next = key.find('/', at);
            if (next == std::string::npos) next = key.size();
            if (next > at) parts.push_back(key.substr(at, next - at));
            at = next + 1;
        }
        return parts;
    };
    // No relative way can be worked out between a rooted path and one that is not, so the path is
    // returned as given.
    if (isAbsolutePath(path) != isAbsolutePath(folder)) return path;
    const std::vector<std::string> from = steps(normalPath(folder)), to = steps(normalPath(path));
    size_t common = 0;
    // The last step of `to` is the file name and must not count as a shared folder, hence the + 1.
    // For folder "x/Disc 1" and path "x/Disc 2/g.cue" the shared part is "x": one step up, then
    // "Disc 2/g.cue". Steps are compared with case folded as the file system does, but written as
    // spelled.
    while (common < from.size() && common + 1 < to.size() &&
           nameCaseFolded(from[common]) == nameCaseFolded(to[common]))
        ++common;
    // A ".." left among the folder's own steps cannot be undone, since the name of the folder it
    // left is not in the text. The path is then returned unchanged.
    if (std::find(from.begin() + common, from.end(), "..") != from.end()) return path;
    std::string entry;
    for (size_t k = common; k < from.size(); ++k) entry += "../";
    for (size_t k = common; k < to.size(); ++k) entry += (k > common ? "/" : "") + to[k];
    return entry;
}

int runVerify(const CollectionOptions& options) {
    const DatFile dat = readDat(options.dat);
    for (const std::string& warning : dat.warnings)
        std::cerr << "cdrtarko: warning: " << warning << "\n";
    const Collection collection = findDiscs(options.paths, "");
    uint64_t totalBytes = 0;
    // Widened to 64 bits before multiplying, as a collection's bytes soon pass what 32 bits hold.
    for (const Disc& disc : collection.discs) totalBytes += uint64_t(disc.sectors) * sectorBytes;
    const unsigned threads = allThreads(options.threads);
    CollectionBar bar("Verifying", totalBytes, collection.discs.size());
    std::vector<VerifiedDisc> results(collection.discs.size());
    runSideBySide(collection.discs.size(), discsHashedAtOnce(threads, collection.discs.size()), bar,
                  [&](size_t k) {
                      const Disc& disc = collection.discs[k];
                      DiscProgress progress(bar, uint64_t(disc.sectors) * sectorBytes, 1);
                      // results[k] belongs to this job alone. A cancelled disc passes an empty
                      // line to the bar, so that no row claims a result for a disc that was not
                      // read through.
                      results[k] = verifyDisc(dat, collection, disc, progress);
                      progress.complete();
                      bar.done(1, results[k].lookup.status == DatLookup::cancelled
                                      ? ""
                                      : discLine(discLabel(collection, disc), results[k].lookup));
                  });
    // Has to come before the counting: discs whose job was not started still hold the default
    // status `unknown` and would be counted and reported as missing from the dat. Neither the
    // report nor any playlist is written after Ctrl-C.
    if (CatchInterrupt::interrupted()) {
        std::cerr << "cdrtarko: cancelled\n";
        return statusCancelled;
    }

    size_t counts[DatLookup::cancelled + 1] = {};
    for (const VerifiedDisc& result : results) ++counts[result.lookup.status];
    if (!options.report.empty()) {
        std::string csv = "path,disc,format,status,game,detail\n";
        for (size_t k = 0; k < results.size(); ++k) {
            const Disc& disc = collection.discs[k];
            const DatLookup& lookup = results[k].lookup;
            // A disc on its own has the number 0 inside and is written as 1, so that the column
            // always holds a disc number.
            csv += csvField(collection.images[disc.file].found.shown) + "," +
                   std::to_string(disc.number ? disc.number : 1) + "," + csvField(disc.format) +
                   "," + statusName(lookup.status) + "," +
                   csvField(lookup.game ? lookup.game->name : "") + "," + csvField(lookup.detail) +
                   "\n";
        }
        writeTextFile(options.report, csv);
    }

    // Advice: what a player of these discs would want to know.
    for (size_t k = 0; k < results.size(); ++k) {
        const VerifiedDisc& result = results[k];
        if (result.libCryptId.empty()) continue;
        const DatLookup& lookup = result.lookup;
        // The file to fetch is named after the dat's game when one was found, else after the
        // image. Beside the image it needs the image's own base name, which is why the advice
        // gives two names.
        const std::string fetch =
            (lookup.game ? lookup.game->name : fileNameOf(result.basePath)) + ".sbi";
        std::cout << "advice: " << discLabel(collection, collection.discs[k]) << ": "
                  << result.libCryptId << " is protected by LibCrypt and has no subchannel file: "
                  << "fetch \"" << fetch << "\" (redump.org) and put it beside the image as "
                  << result.basePath << ".sbi\n";
    }
    // Kept as long as the list of discs, with null for those not verified, because looseSets()
    // looks both up by the same index.
    std::vector<const DatGame*> verifiedGames;
    for (const VerifiedDisc& result : results)
        verifiedGames.push_back(result.lookup.status == DatLookup::verified ? result.lookup.game
                                                                            : nullptr);
    for (const auto& [title, set] : looseSets(collection, verifiedGames)) {
        // The playlist goes beside the disc with the lowest number; discs in other folders get
        // entries that lead there from it.
        const Image& first = collection.images[collection.discs[set.discs[0].second].file];
        const std::string playlist = joinPath(folderOf(first.found.path), title + ".m3u");
        const std::string advice = "advice: " + title + ": " + std::to_string(set.discs.size()) +
                                   " discs without a playlist; ";
        if (!options.writePlaylists) {
            std::cout << advice << "--write-playlists writes " << playlist << "\n";
            continue;
        }
        if (pathExists(playlist)) {
            std::cout << advice << playlist << " exists and is not replaced\n";
            continue;
        }
        std::string text;
        for (const auto& [number, index] : set.discs)
            text += playlistEntry(folderOf(playlist),
                                  collection.images[collection.discs[index].file].found.path) +
                    "\n";
        writeTextFile(playlist, text);
        std::cout << "written: " << playlist << "\n";
    }
    std::map<std::string, std::vector<size_t>> same;
    for (size_t k = 0; k < results.size(); ++k) {
        // Discs that were not read have no digests and would otherwise all share the empty key and
        // be reported as one disc.
        if (results[k].digests.empty()) continue;
        std::string key;
        // The SHA-1s of all tracks in order form the key, so two images count as the same disc
        // whatever their format or name, and one differing track sets them apart.
        for (const Digests& digests : results[k].digests) key += digests.sha1Hex();
        same[key].push_back(k);
    }
    for (const auto& [key, found] : same) {
        if (found.size() < 2) continue;
        const DatLookup& lookup = results[found[0]].lookup;
        std::cout << "advice: the same disc"
                  << (lookup.game && lookup.status == DatLookup::verified
                          ? " (" + lookup.game->name + ")"
                          : std::string())
                  << " found " << found.size() << " times:";
        for (size_t k = 0; k < found.size(); ++k)
            std::cout << (k ? ", " : " ") << discLabel(collection, collection.discs[found[k]]);
        std::cout << "\n";
    }

    std::cout << results.size() << " disc" << (results.size() == 1 ? "" : "s") << ": "
              << counts[DatLookup::verified] << " verified, " << counts[DatLookup::unknown]
              << " unknown, " << counts[DatLookup::mismatch] << " mismatch, "
              << counts[DatLookup::unreadable] << " unreadable\n";
    // The first status that applies wins: one unreadable disc decides the result even when others
    // do not match or are not in the dat.
    if (counts[DatLookup::unreadable]) return statusFailed;
    if (counts[DatLookup::mismatch]) return statusDataTrackOnly;
    if (counts[DatLookup::unknown]) return statusNotInDat;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Converting

// Makes the folder and those above it; raises naming it when it cannot.
void makeFolders(const std::string& path) {
    if (path.empty() || isDirectory(path)) return;
    const std::string parent = folderOf(path);
    // Parents are made first, by recursion: "a/b/c" has the parent "a/b/", and the last character
    // is dropped before the next call. The comparison with `path` ends the recursion at a folder
    // that is its own parent.
    if (!parent.empty() && parent != path) makeFolders(parent.substr(0, parent.size() - 1));
    // Cleared so that the message cannot quote an error left over from an earlier call when
    // makeFolder() fails without setting one.
    errno = 0;
    if (!makeFolder(path)) {
        Exception error("Cannot make folder " + path);
        if (errno) error.addLine(std::strerror(errno));
        RAISE(error);
    }
}

struct UnitDisc {
    std::unique_ptr<DiscImage> image = std::make_unique<DiscImage>();
    RebuiltDisc cut;
    DiscPrints prints;
    // Tells write() that `prints` already describes the source, so that the source need not be
    // read once more just for the check.
    bool printed = false;
    DatLookup lookup;
    std::string output;
    std::vector<std::string> files;
    // These two own the outputs not yet committed, the sheet for cue and the other for CHD. They
    // have to live until every disc of the unit is written, as convert() commits them together.
    std::unique_ptr<WrittenSheet> sheet;
    std::unique_ptr<PendingOutput> chd;
};

struct UnitResult {
    enum Kind { written, skipped, failed, cancelled };
    // Failure is the default, so the returns in convert() that set nothing but `why` report a
    // failed unit. Every other outcome has to set the kind.
    Kind kind = failed;
    std::string why;
    std::vector<DatLookup> lookups;   // with a dat, one per disc
    std::vector<std::string> outputs; // one per disc
    std::string playlist;             // written or found for a file of several
};

class Converter {
public:
    // One converter serves all workers. It keeps references, so the options and the dat must
    // outlive it, and `claimed` is the only member that changes while they run; claim() guards it
    // with the lock.
    Converter(const CollectionOptions& options, const std::optional<DatFile>& dat,
              unsigned threadsEach)
        : options(options), dat(dat), threadsEach(threadsEach) {}

    UnitResult convert(const Image& image, DiscProgress& progress);

private:
    std::vector<std::string> filesOf(const std::string& output, size_t tracks) const {
        // A CHD is a single file. A cue conversion gives one file per track and the sheet, and
        // each of them counts when looking for files that already exist.
        if (!options.toCue) return {output};
        std::vector<std::string> files = sheetTrackPaths(output, tracks);
        files.push_back(output);
        return files;
    }
    bool readsBackWhole(const std::string& output, const RebuiltDisc& source,
                        const DatGame* game) const;
    bool skippable(std::vector<UnitDisc>& discs, const std::vector<std::string>& names,
                   const std::string& folder, const std::string& playlist,
                   const std::vector<const DatGame*>& games) const;
    // From pass `pass` of the disc's progress on.
    bool write(UnitDisc& disc, DiscProgress& progress, unsigned pass);
    std::vector<const DatGame*> gamesBySize(const RebuiltDisc& cut) const;

    // Claims the outputs for `path`; the path that claimed one of them first, else empty.
    std::string claim(const std::vector<std::string>& outputs, const std::string& path) {
        // Testing and recording happen under one lock, so two workers cannot both get the same
        // output. The first loop checks all outputs before the second records any: a refused unit
        // leaves no claim behind. An output claimed earlier by the same source is no conflict.
        std::lock_guard<std::mutex> guard(lock);
        for (const std::string& output : outputs) {
            auto it = claimed.find(pathKey(output));
            if (it != claimed.end() && it->second != path) return it->second;
        }
        for (const std::string& output : outputs) claimed.emplace(pathKey(output), path);
        return "";
    }

    const CollectionOptions& options;
    const std::optional<DatFile>& dat;
    unsigned threadsEach;
    std::mutex lock;
    std::map<std::string, std::string> claimed; // output, the source it is written from
};

// The output opens, every sector of it reads (a CHD checks each hunk as it does), its
// tracks lie where the source's do, and with a dat its track files are the game's.
bool Converter::readsBackWhole(const std::string& output, const RebuiltDisc& source,
                               const DatGame* game) const {
    try {
        DiscImage image;
        openAsDumped(output, image);
        // The cheap comparison of track places comes before the reading of every sector. With a
        // game the digests decide in the end; without one, the layout and the fact that all
        // sectors read are what counts.
        const RebuiltDisc cut = cutTracks(image);
        if (cut.tracks.size() != source.tracks.size() || cut.leadOutLba != source.leadOutLba)
            return false;
        for (size_t k = 0; k < cut.tracks.size(); ++k)
            if (cut.tracks[k].firstLba != source.tracks[k].firstLba ||
                cut.tracks[k].sectors != source.tracks[k].sectors ||
                cut.tracks[k].audio != source.tracks[k].audio)
                return false;
        HashingSink hashing(!dat || datNeedsMd5(*dat));
        // These sectors are not part of the disc's passes, so nothing is added to the bar, but
        // Ctrl-C still stops the reading. A stopped check returns false, as a failed one does.
        struct Quietly : Progress {
            void setValue(float) override {}
            bool shown() const override { return !CatchInterrupt::interrupted(); }
        } quietly;
        if (!readTracks(image, cut, hashing, quietly)) return false;
        const std::vector<Digests> digests = hashing.finish();
        if (!game) return true;
        if (game->tracks.size() != digests.size()) return false;
        for (size_t k = 0; k < digests.size(); ++k)
            if (!romMatches(game->tracks[k], digests[k])) return false;
        return true;
    } catch (const Exception&) {
        return false;
    }
}

// The games a disc could be without reading it: those whose track files have the sizes of
// its tracks.
std::vector<const DatGame*> Converter::gamesBySize(const RebuiltDisc& cut) const {
    std::vector<const DatGame*> games;
    if (!dat) return games;
    for (const DatGame& game : dat->games) {
        // The counts are compared first, since the loop indexes both lists by the same k. Equal
        // sizes make a game a candidate and no more: several games can fit, and convert() skips
        // early only when exactly one does.
        if (game.tracks.size() != cut.tracks.size()) continue;
        bool same = true;
        for (size_t k = 0; k < cut.tracks.size() && same; ++k)
            same = game.tracks[k].size == uint64_t(cut.tracks[k].sectors) * sectorBytes;
        if (same) games.push_back(&game);
    }
    return games;
}

bool Converter::skippable(std::vector<UnitDisc>& discs, const std::vector<std::string>& names,
                          const std::string& folder, const std::string& playlist,
                          const std::vector<const DatGame*>& games) const {
    // `games` is either empty or has one game per disc, and `names` always has one name per disc.
    // Tests for existing files come first, as reading an output back takes far longer. One missing
    // file or one output that does not hold up makes the whole unit due for conversion.
    if (!playlist.empty() && !pathExists(joinPath(folder, playlist))) return false;
    for (size_t k = 0; k < discs.size(); ++k) {
        const std::string output = joinPath(folder, names[k] + (options.toCue ? ".cue" : ".chd"));
        for (const std::string& file : filesOf(output, discs[k].cut.tracks.size()))
            if (!pathExists(file)) return false;
        if (!readsBackWhole(output, discs[k].cut, games.empty() ? nullptr : games[k])) return false;
    }
    return true;
}

bool Converter::write(UnitDisc& disc, DiscProgress& progress, unsigned pass) {
    // Leaves its output pending in `disc`; convert() commits later. A false return is taken by
    // convert() as cancelled, so any real failure in here has to be raised.
    const bool check = options.check;
    if (options.toCue) {
        // writeSheet() gets `prints` as it writes, so a cue conversion needs no separate reading
        // of the source before its check: it uses this pass and the next.
        disc.sheet = std::make_unique<WrittenSheet>();
        progress.startPass(pass);
        if (!writeSheet(*disc.image, disc.cut, disc.output, *disc.sheet, disc.prints, progress))
            return false;
        progress.startPass(pass + 1);
        return !check || checkReadBack(disc.sheet->checkSheetPath, disc.output, disc.prints,
                                       progress, threadsEach);
    }
    if (check && !disc.printed) {
        // Runs when no dat pass has filled the prints. The increment moves writing and reading
        // back one pass on, which gives 0, 1, 2 without a dat; with one, the lookup was pass 0 and
        // this step is left out, so the total is three either way.
        progress.startPass(pass++);
        PrintingSink printing(disc.prints, disc.cut);
        if (!readTracks(*disc.image, disc.cut, printing, progress)) return false;
        disc.printed = true;
    }
    disc.chd = std::make_unique<PendingOutput>(disc.output);
    // Finished before anything is written through it: writeChd() is handed the temporary path and
    // writes the file itself.
    disc.chd->finish();
    progress.startPass(pass);
    ChdWriteOptions chdOptions;
    chdOptions.threads = threadsEach;
    if (!writeChd(*disc.image, disc.chd->temporaryPath(), chdOptions, progress)) return false;
    progress.startPass(pass + 1);
    // The check reads the temporary file, before it gets its final name, and is given the final
    // path as well.
    return !check || checkReadBack(disc.chd->temporaryPath(), disc.output, disc.prints, progress,
                                   threadsEach);
}

UnitResult Converter::convert(const Image& image, DiscProgress& progress) {
    UnitResult result;
    const std::string& path = image.found.path;
    const std::string folder = joinPath(options.out, image.found.folder);
    const std::string extension = options.toCue ? ".cue" : ".chd";
    std::vector<UnitDisc> discs(std::max<size_t>(1, image.discs));
    for (size_t k = 0; k < discs.size(); ++k) {
        // All discs are opened and cut before anything is written, so one that cannot be read
        // fails the unit while no output exists yet.
        openAsDumped(path, *discs[k].image, image.discs ? k + 1 : 0);
        discs[k].cut = cutTracks(*discs[k].image);
    }
    const std::string base = withoutExtension(fileNameOf(path));
    std::vector<std::string> imageNames;
    for (size_t k = 0; k < discs.size(); ++k)
        imageNames.push_back(image.discs ? base + " (Disc " + std::to_string(k + 1) + ")"
                                         : discs[k].cut.game);
    const std::string imagePlaylist = image.discs ? base + ".m3u" : "";

    // A run before this one may have written it: under the image's name, or under the
    // only game of the dat the disc can be.
    auto skipped = [&](const std::vector<std::string>& names, const std::string& playlist,
                       const std::vector<const DatGame*>& games) {
        // Changes `result` only when the outputs hold up, so a failed attempt leaves it as it was.
        // With no games given the lookups say `unknown`, which later counts towards the exit
        // status when there is a dat.
        if (!skippable(discs, names, folder, playlist, games)) return false;
        result.kind = UnitResult::skipped;
        for (size_t k = 0; k < discs.size(); ++k) {
            result.outputs.push_back(joinPath(folder, names[k] + extension));
            DatLookup lookup;
            lookup.status = games.empty() ? DatLookup::unknown : DatLookup::verified;
            lookup.game = games.empty() ? nullptr : games[k];
            result.lookups.push_back(lookup);
        }
        if (!playlist.empty()) result.playlist = joinPath(folder, playlist);
        return true;
    };
    if (!options.force) {
        if (dat) {
            std::vector<const DatGame*> games;
            std::vector<std::string> names;
            for (UnitDisc& disc : discs) {
                const std::vector<const DatGame*> bySize = gamesBySize(disc.cut);
                // None or several games of the right sizes settle nothing. Leaving the loop makes
                // `games` shorter than `discs`, and the test below then gives up on this early
                // skip; the hashes decide later.
                if (bySize.size() != 1) break;
                games.push_back(bySize[0]);
                names.push_back(bySize[0]->name);
            }
            // An output under the image's name as well: an earlier run found this copy
            // unverified (a damaged copy beside a good one); only its hashes can tell.
            bool imageNamed = false;
            for (size_t k = 0; k < imageNames.size() && k < names.size(); ++k)
                imageNamed =
                    imageNamed || (imageNames[k] != names[k] &&
                                   pathExists(joinPath(folder, imageNames[k] + extension)));
            // The size test has to come first: it proves that there is a name for every disc
            // before names[0] is read.
            if (games.size() == discs.size() && !imageNamed &&
                skipped(names, image.discs ? setTitle(names[0]) + ".m3u" : "", games))
                return result;
        }
        // A disc no game has the track sizes of cannot be verified: the image's names.
        const bool noGame = std::any_of(discs.begin(), discs.end(), [&](const UnitDisc& disc) {
            return gamesBySize(disc.cut).empty();
        });
        if ((!dat || noGame) && skipped(imageNames, imagePlaylist, {})) return result;
    }

    unsigned pass = 0;
    if (dat) {
        for (UnitDisc& disc : discs) {
            progress.startPass(pass);
            PrintingSink printing(disc.prints, disc.cut);
            HashingSink hashing(datNeedsMd5(*dat));
            // Feeds one reading of the source to both the hashes and the prints. That is worth it
            // only for a checked CHD; a cue conversion gets its prints while writing, and without
            // the check nobody uses them.
            TeeSink both(hashing, printing);
            const bool wantPrints = !options.toCue && options.check;
            if (!readTracks(*disc.image, disc.cut,
                            wantPrints ? static_cast<TrackSink&>(both) : hashing, progress)) {
                result.kind = UnitResult::cancelled;
                return result;
            }
            disc.printed = wantPrints;
            disc.lookup = lookUp(*dat, hashing.finish(), disc.cut);
            result.lookups.push_back(disc.lookup);
        }
        ++pass;
    }
    // One disc that is not verified puts the whole unit back to the image's own names, so that a
    // playlist and its discs are named by the same rule.
    const bool datNames = dat && std::all_of(discs.begin(), discs.end(), [](const UnitDisc& d) {
                              return d.lookup.status == DatLookup::verified;
                          });
    std::vector<std::string> names = imageNames;
    std::string playlist = imagePlaylist;
    if (datNames) {
        for (size_t k = 0; k < discs.size(); ++k) names[k] = discs[k].lookup.game->name;
        if (image.discs) playlist = setTitle(names[0]) + ".m3u";
    }
    if (!options.force && dat) {
        std::vector<const DatGame*> games;
        if (datNames)
            for (const UnitDisc& disc : discs) games.push_back(disc.lookup.game);
        // skipped() appends lookups of its own, which would double those made from the hashes. The
        // real ones are saved and put back, as they carry the mismatch details and the true
        // status.
        std::vector<DatLookup> lookups = result.lookups;
        if (skipped(names, playlist, games)) {
            result.lookups = lookups;
            return result;
        }
    }
    for (size_t k = 0; k < discs.size(); ++k) {
        discs[k].output = joinPath(folder, names[k] + extension);
        discs[k].files = filesOf(discs[k].output, discs[k].cut.tracks.size());
        result.outputs.push_back(discs[k].output);
    }
    if (!playlist.empty()) result.playlist = joinPath(folder, playlist);
    // The same game found twice is written once.
    if (const std::string first = claim(result.outputs, path); !first.empty()) {
        if (datNames) {
            result.kind = UnitResult::skipped;
            result.why = "the same disc as " + first;
        } else {
            result.why = "its output is also that of " + first + "; nothing written";
        }
        return result;
    }
    // Asked twice: before the long work, and again just before the commits, for files that turned
    // up while the discs were being written. --force turns both tests off.
    auto existing = [&]() -> std::string {
        if (options.force) return "";
        for (const UnitDisc& disc : discs)
            for (const std::string& file : disc.files)
                if (pathExists(file)) return file;
        return !result.playlist.empty() && pathExists(result.playlist) ? result.playlist : "";
    };
    if (const std::string file = existing(); !file.empty()) {
        result.why = file + " exists and does not read back as this disc; nothing written "
                            "(--force replaces it)";
        return result;
    }
    std::string made = folder;
    while (made.size() > 1 && (made.back() == '/' || made.back() == '\\')) made.pop_back();
    makeFolders(made);
    for (UnitDisc& disc : discs)
        if (!write(disc, progress, pass)) {
            result.kind = UnitResult::cancelled;
            return result;
        }
    std::unique_ptr<PendingOutput> list;
    if (!result.playlist.empty()) {
        list = std::make_unique<PendingOutput>(result.playlist);
        std::string text;
        // Bare file names are enough, as the discs are written into the same folder as the
        // playlist.
        for (const UnitDisc& disc : discs) text += fileNameOf(disc.output) + "\n";
        list->write(text.data(), text.size());
        list->finish();
    }
    // Looks once more at the last moment before the commits: an interrupt that came after the last
    // pass still leaves nothing in place.
    if (CatchInterrupt::interrupted()) {
        result.kind = UnitResult::cancelled;
        return result;
    }
    if (const std::string file = existing(); !file.empty()) {
        result.why = file + " appeared meanwhile; nothing written";
        return result;
    }
    // Reached only when every disc of the unit has been written and, if asked, checked. A failure
    // in the second disc therefore leaves the first uncommitted too. The playlist comes last, so
    // it does not appear before the discs it names.
    for (UnitDisc& disc : discs) {
        if (disc.sheet)
            for (auto& file : disc.sheet->files) file->commit();
        if (disc.chd) disc.chd->commit();
    }
    if (list) list->commit();
    result.kind = UnitResult::written;
    return result;
}

int runConvert(const CollectionOptions& options) {
    std::optional<DatFile> dat;
    if (!options.dat.empty()) {
        dat = readDat(options.dat);
        for (const std::string& warning : dat->warnings)
            std::cerr << "cdrtarko: warning: " << warning << "\n";
    }
    if (pathExists(options.out) && !isDirectory(options.out))
        return misused(options.out + " is no folder: a collection is converted into a folder");
    // Outputs of an earlier run inside a PATH are not sources.
    const Collection collection = findDiscs(options.paths, options.out);
    const unsigned threads = allThreads(options.threads);
    const size_t units = collection.images.size();
    // The unit of work is an image, not a disc: the discs of a playlist or of a file of several
    // share one job, and so their sizes are added up here.
    std::vector<uint64_t> unitBytes(units, 0);
    std::vector<size_t> unitDiscs(units, 0);
    uint64_t totalBytes = 0;
    for (const Disc& disc : collection.discs) {
        unitBytes[disc.file] += uint64_t(disc.sectors) * sectorBytes;
        ++unitDiscs[disc.file];
        totalBytes += uint64_t(disc.sectors) * sectorBytes;
    }
    Converter converter(options, dat, threads);
    CollectionBar bar("Converting", totalBytes, collection.discs.size());
    std::vector<UnitResult> results(units);
    // A pass over the source (the dat's lookup, or the prints to check against), the
    // writing, the reading back.
    const unsigned passes =
        (dat || (!options.toCue && options.check) ? 1 : 0) + 1 + (options.check ? 1 : 0);
    runSideBySide(units, discsConvertedAtOnce(threads, units), bar, [&](size_t k) {
        const Image& image = collection.images[k];
        DiscProgress progress(bar, unitBytes[k], passes);
        UnitResult& result = results[k];
        // Failures are caught here and become the unit's result, since nothing may leave a job of
        // runSideBySide().
        try {
            if (!image.error.empty()) {
                result.why = image.error;
            } else {
                result = converter.convert(image, progress);
            }
        } catch (const Exception& error) {
            result.kind = UnitResult::failed;
            result.why = failureText(error);
        } catch (const std::exception& error) {
            result.kind = UnitResult::failed;
            result.why = error.what();
        }
        progress.complete();
        std::string lines;
        const std::string& shown = image.found.shown;
        // Skipped units print no lookup lines: without a dat their lookups read `unknown`, which
        // would look like the answer of a catalogue nobody gave.
        for (size_t d = 0; d < result.lookups.size(); ++d)
            if (result.kind != UnitResult::skipped)
                lines +=
                    discLine(image.discs ? discInFile(shown, d + 1) : shown, result.lookups[d]);
        switch (result.kind) {
        case UnitResult::written:
        case UnitResult::skipped:
            for (const std::string& output : result.outputs)
                lines +=
                    std::string(result.kind == UnitResult::written ? "written: " : "skipped: ") +
                    output +
                    (result.kind == UnitResult::written
                         ? options.check ? ", read back and checked" : ", not read back"
                     : result.why.empty() ? " (exists and reads back whole)"
                                          : " (" + result.why + ")") +
                    "\n";
            if (!result.playlist.empty())
                lines +=
                    std::string(result.kind == UnitResult::written ? "written: " : "skipped: ") +
                    result.playlist + "\n";
            break;
        case UnitResult::failed: lines += "failed: " + shown + ": " + result.why + "\n"; break;
        case UnitResult::cancelled: break;
        }
        bar.done(std::max<size_t>(1, unitDiscs[k]), lines);
    });

    // Multi-disc games found disc by disc: their playlist beside their outputs.
    std::map<std::string, std::vector<std::pair<int, std::string>>> sets;
    for (size_t k = 0; k < units; ++k) {
        const UnitResult& result = results[k];
        // Files of several discs are left out because convert() gives them their own playlist, and
        // jobs never started because they have no outputs. Only verified discs join a set, so the
        // disc number and title come from the dat's names.
        if (collection.images[k].discs || result.outputs.size() != 1 || result.lookups.empty() ||
            result.lookups[0].status != DatLookup::verified)
            continue;
        if (result.kind != UnitResult::written && result.kind != UnitResult::skipped) continue;
        const std::string& game = result.lookups[0].game->name;
        if (!discNumberOf(game)) continue;
        // The key is the playlist's full path, so discs of one game that went to different output
        // folders form separate sets. Entries can then be plain file names.
        sets[joinPath(folderOf(result.outputs[0]), setTitle(game) + ".m3u")].emplace_back(
            discNumberOf(game), fileNameOf(result.outputs[0]));
    }
    for (auto& [playlist, entries] : sets) {
        // A playlist already there is kept, with --force as well. This also runs after Ctrl-C,
        // with whatever discs were finished by then.
        if (entries.size() < 2 || pathExists(playlist)) continue;
        std::sort(entries.begin(), entries.end());
        std::string text;
        for (const auto& entry : entries) text += entry.second + "\n";
        writeTextFile(playlist, text);
        std::cout << "written: " << playlist << "\n";
    }

    size_t written = 0, skippedCount = 0, failed = 0;
    int datStatus = 0;
    for (size_t k = 0; k < units; ++k) {
        const UnitResult& result = results[k];
        const size_t discs = std::max<size_t>(1, unitDiscs[k]);
        if (result.kind == UnitResult::written) written += discs;
        if (result.kind == UnitResult::skipped) skippedCount += discs;
        if (result.kind == UnitResult::failed) failed += discs;
        for (const DatLookup& lookup : result.lookups) {
            // A mismatch overwrites `unknown`, while `unknown` is set only when nothing was there
            // before, so the order of the discs does not matter.
            if (lookup.status == DatLookup::mismatch) datStatus = statusDataTrackOnly;
            if (lookup.status == DatLookup::unknown && !datStatus) datStatus = statusNotInDat;
        }
    }
    if (CatchInterrupt::interrupted()) {
        std::cerr << "cdrtarko: cancelled; the discs written so far are kept, a second run goes "
                     "on from there\n";
        return statusCancelled;
    }
    const size_t total = collection.discs.size();
    std::cout << total << " disc" << (total == 1 ? "" : "s") << ": " << written << " written, "
              << skippedCount << " skipped, " << failed << " failed\n";
    // A failed disc outranks what the dat says about the others. Without a dat the lookups of
    // skipped units are ignored, and the run ends with 0.
    if (failed) return statusFailed;
    return dat ? datStatus : 0;
}

} // namespace

bool isCollectionVerify(const std::vector<std::string>& arguments) {
    // The options listed are those that take a separate value, so that their values are not
    // counted as paths. The list has to follow parseOptions().
    const std::vector<std::string> paths = pathWords(arguments, {"--dat", "--report", "-j"});
    // No path at all goes to the collection command too, where parseOptions() words the complaint.
    // A single file without a collection option is left to the command for one image.
    if (paths.size() != 1) return true;
    for (const std::string& word : arguments)
        if (word == "--report" || word == "--write-playlists" || word.compare(0, 2, "-j") == 0)
            return true;
    return isDirectory(paths[0]);
}

bool isCollectionConvert(const std::vector<std::string>& arguments) {
    const std::vector<std::string> paths = pathWords(arguments, {"--to", "--dat", "-j"});
    // Several images only with --to: for one image, its output names the format.
    const bool to = std::find(arguments.begin(), arguments.end(), "--to") != arguments.end();
    // "--to chd a.cue b.cue out" has three paths and is a collection; "a.cue b.chd" is the
    // conversion of one image. When the first path is a folder, two paths are enough even without
    // --to.
    return (to && paths.size() > 2) || (paths.size() > 1 && isDirectory(paths[0]));
}

// The readers look their settings up as they open (the cache size); a setting the file
// did not give is added on its first look-up. Every one is there before threads open discs.
void settleSettings() {
    for (const std::string& name : SettingsStore::names()) SettingsStore::value(name);
}

int verifyCollection(const std::vector<std::string>& arguments) {
    CollectionOptions options;
    if (auto misuse = parseOptions(arguments, false, options)) return *misuse;
    settleSettings();
    // Set up after the command line is accepted and kept until the run returns, so that Ctrl-C is
    // noticed by the workers and the run can still clean up and report.
    CatchInterrupt interrupt;
    return runVerify(options);
}

int convertCollection(const std::vector<std::string>& arguments) {
    CollectionOptions options;
    if (auto misuse = parseOptions(arguments, true, options)) return *misuse;
    settleSettings();
    CatchInterrupt interrupt;
    return runConvert(options);
}
