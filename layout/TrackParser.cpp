/*
 * Reads a cue sheet or a CloneCD control file into a list of tracks, then turns that list into a
 * DiscLayout once the sector counts of the data files are known. createTrackParser picks the
 * parser by which layout file it finds for a base path, and the constructor opens that file. parse
 * has to run before discLayout, which only reads what parse stored. CueParser gathers one track at
 * a time in pending and pendingPlace and moves both to their lists at INDEX 01, so the two lists
 * stay in step. Problems are raised through fail, except that an unreadable time after a complete
 * track ends a cue sheet quietly.
 */
#include "layout/TrackParser.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/SettingsStore.h"
#include "file/FileInterface.h"
#include "platform/FileSystem.h"

namespace {
constexpr const char* raiseSource = "TrackParser";

// Neighbouring separators count as one and those at either end are dropped, so no word is ever
// empty. A line of separators alone gives an empty list.
std::vector<std::string> splitWords(const std::string& line, const char* separators) {
    std::vector<std::string> words;
    size_t at = line.find_first_not_of(separators);
    while (at != std::string::npos) {
        size_t end = line.find_first_of(separators, at);
        words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? end : line.find_first_not_of(separators, end);
    }
    return words;
}

// A missing word reads as an empty string, which atoi turns into 0. The static string keeps the
// returned reference valid in that case; otherwise it lives as long as `words`.
const std::string& wordAt(const std::vector<std::string>& words, size_t i) {
    static const std::string none;
    return i < words.size() ? words[i] : none;
}
} // namespace

// With an empty name the stream stays closed, and the parse methods that read it return at once.
TrackParser::TrackParser(const std::string& fileName) : fileName(fileName) {
    if (!fileName.empty()) openForReading(layout, fileName);
}

void TrackParser::fail(size_t lineNumber, const std::string& problem) const {
    Exception error("Error reading cue sheet " + fileName);
    error.addLine(lineNumber ? "line " + std::to_string(lineNumber) + ": " + problem : problem);
    RAISE(error);
}

// Blank lines are kept, because CueParser::parse derives its line numbers from the position in
// this list.
std::vector<std::string> TrackParser::readLines() {
    std::string text;
    if (int error = 0; !readWholeStream(layout, text, error)) fail(0, std::strerror(error));
    std::vector<std::string> lines;
    size_t at = 0;
    // Text that ends in a line feed gives no extra empty line: "a\nb\n" and "a\nb" both give two
    // lines.
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// ---- Cue sheets ----

namespace {
// A time word too short to read: the sheet ends here when its last track is complete.
struct UnreadableTime {
    std::string word;
};

// Three ":"-separated decimal fields of one to three digits.
bool readFields(const std::string& word, int field[3]) {
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        size_t end = at;
        while (end < word.size() && word[end] >= '0' && word[end] <= '9') ++end;
        // The first two fields must be followed by a colon and the third must end the word, so
        // "1:02:03x" is refused.
        bool separatorOk = i < 2 ? (end < word.size() && word[end] == ':') : end == word.size();
        // The limit of three digits also keeps atoi well inside the range of int.
        if (end == at || end - at > 3 || !separatorOk) return false;
        field[i] = std::atoi(word.substr(at, end - at).c_str());
        at = end + 1;
    }
    // Minutes stop at 255 because parseTime narrows each field to a uint8_t.
    return field[0] <= 255 && field[1] < 60 && field[2] < int(framesPerSecond);
}

// The word is compared without regard to case. An unknown or missing type counts as binary.
CueFileType fileType(const std::string& word) {
    const std::string type = lowerAscii(word);
    if (type == "motorola") return CueFileType::motorola;
    if (type == "wave") return CueFileType::wave;
    if (type == "flac") return CueFileType::flac;
    if (type == "ogg") return CueFileType::ogg;
    if (type == "mp3") return CueFileType::mp3;
    if (type == "aiff") return CueFileType::aiff;
    return CueFileType::binary;
}
} // namespace

// Well-formed times read as written (one-digit fields too, 5:30:00); anything else is read
// by position as sheets always have been (minutes at 1-2, seconds at 4-5, frames at 7-8),
// so no sheet that opened before stops opening.
CDTime CueParser::parseTime(const std::string& word, size_t) const {
    int field[3];
    if (!readFields(word, field)) {
        // Six characters are the least that substr(6, 2) accepts without throwing; the frames are
        // then empty and read as 0. So "00-02-10" still reads as 0, 2 and 10, while "00:02" is
        // given up as unreadable.
        if (word.size() < 6) throw UnreadableTime{word};
        field[0] = std::atoi(word.substr(0, 2).c_str());
        field[1] = std::atoi(word.substr(3, 2).c_str());
        field[2] = std::atoi(word.substr(6, 2).c_str());
    }
    return CDTime(static_cast<uint8_t>(field[0]), static_cast<uint8_t>(field[1]),
                  static_cast<uint8_t>(field[2]));
}

// The name lies between the first and the last double quote; with one quote it is
// everything after it; with none, the word after FILE. The word after the name is the type.
void CueParser::handleFile(const std::string& line, const std::vector<std::string>& words,
                           size_t lineNumber) {
    CueFile file;
    file.line = lineNumber;
    std::string rest;
    size_t first = line.find('"');
    size_t last = line.rfind('"');
    if (first == std::string::npos) {
        file.name = wordAt(words, 1);
        rest = wordAt(words, 2);
    } else {
        file.name =
            first == last ? line.substr(first + 1) : line.substr(first + 1, last - first - 1);
        // FILE "a b.bin" WAVE gives the name a b.bin and leaves WAVE for the type. With a single
        // quote nothing is left over, so the type falls back to binary.
        if (first != last) rest = line.substr(last + 1);
    }
    file.name = sheetTextToUtf8(file.name);
    std::vector<std::string> typeWords = splitWords(rest, " \t");
    file.type = fileType(wordAt(typeWords, 0));
    // Without quotes the whole line has always been reported as the name.
    if (sheetFiles.empty())
        dataFileName = first == std::string::npos ? sheetTextToUtf8(line) : file.name;
    // Must come after the test for an empty list above, which lets only the first FILE line set
    // dataFileName.
    sheetFiles.push_back(file);
}

void CueParser::handleTrack(const std::vector<std::string>& words, size_t lineNumber) {
    // A TRACK without INDEX 01 before the next one only leaves its number behind; one
    // without a number is track 0, as it always was.
    pending.number = std::atoi(wordAt(words, 1).c_str());
    pending.audio = lowerAscii(wordAt(words, 2)) == "audio";
    // Drops any INDEX 00 or PREGAP noted for an abandoned track. The member `pregap` is not reset
    // and stays in force.
    pendingPlace = CueTrackPlace();
    pendingPlace.mode = wordAt(words, 2);
    pendingPlace.line = lineNumber;
    // From here until INDEX 01, an unreadable time or the end of the sheet is an error.
    complete = false;
}

void CueParser::handlePregap(const std::vector<std::string>& words, size_t lineNumber) {
    // Replaces an earlier PREGAP; applies to every INDEX 01 after it.
    pregap = parseTime(wordAt(words, 1), lineNumber);
    // Kept apart from `pregap`: this copy goes with the current track alone and becomes its
    // unstoredPregap, while `pregap` also shifts later tracks.
    pendingPlace.ownPregap = pregap;
}

void CueParser::handleIndex(const std::vector<std::string>& words, size_t lineNumber) {
    const int number = std::atoi(wordAt(words, 1).c_str());
    if (number == 0 && words.size() >= 3) {
        // Only the accurate table uses INDEX 00; a line it cannot read is skipped, as
        // every INDEX line but 01 always was.
        try {
            // parseTime throws before anything is assigned, so an unreadable INDEX 00 leaves the
            // track as if the line were absent.
            pendingPlace.index0 = parseTime(words[2], lineNumber);
            // The file current at this line. A FILE line between INDEX 00 and INDEX 01 makes it
            // differ from the file of INDEX 01.
            pendingPlace.index0File = sheetFiles.empty() ? 0 : sheetFiles.size() - 1;
            pendingPlace.index0Line = lineNumber;
        } catch (const UnreadableTime&) {
        }
    }
    if (number != 1) return;
    if (words.size() < 3) {
        // Handled like an unreadable time, so parse stops quietly here instead of failing.
        if (complete) throw UnreadableTime{""};
        fail(lineNumber, "INDEX needs a number and a time");
    }
    CDTime time = parseTime(words[2], lineNumber);
    // The start includes the PREGAP in force, while index1 below does not; discLayout gets the
    // track's shift back from their difference.
    pending.start = time + pregap;
    pendingPlace.index1 = time;
    pendingPlace.index1Line = lineNumber;
    pendingPlace.file = sheetFiles.empty() ? 0 : sheetFiles.size() - 1;
    // An INDEX 01 with no TRACK line before it still makes a track, which then reports this line
    // as its own.
    if (!pendingPlace.line) pendingPlace.line = lineNumber;
    if (!pendingPlace.ownPregap.isSet()) pendingPlace.ownPregap = CDTime(0, 0, 0);
    // Both lists grow together, since discLayout reads them with the same index.
    tracks.push_back(pending);
    trackPlaces.push_back(pendingPlace);
    pending = Track();
    pendingPlace = CueTrackPlace();
    complete = true;
}

void CueParser::parse() {
    // A layout file that could not be opened is no error here: the parser just keeps its empty
    // track list.
    if (!layout.is_open() || !layout) return;
    std::vector<std::string> lines = readLines();
    // Editors on Windows may start a UTF-8 sheet with a byte-order mark.
    if (!lines.empty() && lines[0].compare(0, 3, "\xEF\xBB\xBF") == 0) lines[0].erase(0, 3);
    bool anyContent = false;
    // Starts as true so that a sheet without any TRACK line passes the check at the end, and an
    // unreadable time before the first track ends the sheet quietly.
    complete = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t lineNumber = i + 1;
        std::vector<std::string> words = splitWords(lines[i], " \t");
        if (words.empty()) continue;
        anyContent = true;
        const std::string keyword = lowerAscii(words[0]);
        try {
            if (keyword == "file")
                handleFile(lines[i], words, lineNumber);
            else if (keyword == "track")
                handleTrack(words, lineNumber);
            else if (keyword == "pregap")
                handlePregap(words, lineNumber);
            else if (keyword == "index")
                handleIndex(words, lineNumber);
        } catch (const UnreadableTime& bad) {
            // Sheets have always ended quietly here once their last track was complete.
            if (complete) break;
            // Reached only between a TRACK line and its INDEX 01, where stopping would lose the
            // track.
            fail(lineNumber, "bad time '" + bad.word + "'");
        }
    }
    // Any word at all counts as content, even an unknown keyword; only a sheet of blank lines is
    // refused.
    if (!anyContent) fail(0, "the sheet is empty");
    if (!complete) fail(pendingPlace.line, "TRACK has no INDEX 01 line");
}

// ---- CloneCD control files ----

void CCDParser::parse() {
    if (!layout.is_open() || !layout) return;
    size_t dot = fileName.rfind('.');
    // The data file shares the control file's name up to the last dot: game.ccd leads to game.img.
    dataFileName = (dot == std::string::npos ? fileName : fileName.substr(0, dot)) + ".img";
    Track pending;
    for (const std::string& line : readLines()) {
        std::vector<std::string> words = splitWords(line, " ");
        if (words.empty()) continue;
        if (words[0] == "[TRACK") {
            // "[TRACK 2]" splits into "[TRACK" and "2]", and atoi stops at the bracket.
            pending.number = std::atoi(wordAt(words, 1).c_str());
        } else if (words[0].compare(0, 5, "MODE=") == 0) {
            pending.audio = std::atoi(words[0].c_str() + 5) == 0;
        } else if (words[0] == "INDEX") {
            // "INDEX 1=150" splits into "INDEX" and "1=150". atoi stops at the equals sign and
            // gives 1, and the position, 150, is read from the text after that sign as a plain
            // frame count.
            const int number = std::atoi(wordAt(words, 1).c_str());
            size_t equals = line.find('=');
            const char* position = line.c_str() + (equals == std::string::npos ? 0 : equals + 1);
            const CDTime at(static_cast<uint32_t>(std::atoi(position)), CDTime::AbsoluteFrame);
            // INDEX 0 only matters to the true table.
            if (number == 0) pending.pregapStart = at;
            if (number != 1) continue;
            pending.start = at;
            tracks.push_back(pending);
            // A fresh track keeps the mode and INDEX 0 of this one from leaking into the next.
            // INDEX 1 closes the track, so its other lines have to come before it.
            pending = Track();
        }
    }
    if (tracks.empty()) fail(0, "no INDEX 1 line in the control file");
}

// ---- Selection and finishing ----

std::string findControlFile(const std::string& basePath) {
    // The two usual spellings are tried first; the search that ignores case runs only when neither
    // opens. An empty result means there is no control file.
    for (const char* extension : {".ccd", ".CCD"})
        if (canOpenForReading(basePath + extension)) return basePath + extension;
    const std::string anyCase = findFileIgnoringCase(basePath + ".ccd");
    return canOpenForReading(anyCase) ? anyCase : "";
}

std::string findCueSheet(const std::string& basePath) {
    const std::string sheet = findFileIgnoringCase(basePath + ".cue");
    return canOpenForReading(sheet) ? sheet : "";
}

// A control file wins over a cue sheet when both exist. The parser comes back opened but not
// parsed, so the caller still has to run parse.
std::unique_ptr<TrackParser> createTrackParser(const std::string& basePath,
                                               const FileInterface& reader) {
    if (std::string control = findControlFile(basePath); !control.empty())
        return std::make_unique<CCDParser>(control);
    if (std::string cue = findCueSheet(basePath); !cue.empty())
        return std::make_unique<CueParser>(cue);
    return std::make_unique<NullParser>(reader.getFileName());
}

PregapRule pregapRuleSetting() {
    // Any value other than "accurate", in whatever case, selects firstTrackOnly.
    return lowerAscii(SettingsStore::value("pregaps")) == "accurate" ? PregapRule::accurate
                                                                     : PregapRule::firstTrackOnly;
}

// ---- Layouts ----

namespace {
// Copies only what all parsers share; each discLayout adds the positions.
LayoutTrack layoutTrack(const Track& track) {
    LayoutTrack out;
    out.number = track.number;
    out.audio = track.audio;
    return out;
}
} // namespace

// A bare image: one file of one track.
DiscLayout TrackParser::discLayout(const std::vector<uint32_t>& fileFrames) const {
    DiscLayout disc;
    disc.fileFrames = fileFrames;
    // NullParser parses nothing, so a bare image leaves this list empty. CCDParser also comes
    // through here, with its tracks filled in.
    for (const Track& track : tracks) {
        LayoutTrack out = layoutTrack(track);
        out.index1 = track.start.absoluteFrame();
        disc.tracks.push_back(out);
    }
    disc.endShift = pregap.absoluteFrame();
    // A bare image is named by its file alone, others with their kind in front, as in "CloneCD
    // control file game.ccd".
    disc.source = dynamic_cast<const NullParser*>(this) ? fileName : kind() + (" " + fileName);
    return disc;
}

DiscLayout CCDParser::discLayout(const std::vector<uint32_t>& fileFrames) const {
    DiscLayout disc = TrackParser::discLayout(fileFrames);
    for (size_t i = 0; i < tracks.size(); ++i) {
        // The base method adds one entry per track in order, so the same index fits both lists.
        // index0 means something only where hasIndex0 is true.
        disc.tracks[i].hasIndex0 = tracks[i].pregapStart.isSet();
        disc.tracks[i].index0 = tracks[i].pregapStart.absoluteFrame();
    }
    return disc;
}

DiscLayout CueParser::discLayout(const std::vector<uint32_t>& fileFrames) const {
    // An index names a sector of its file: one past the end would make a track of no
    // sectors, or one longer than the disc.
    auto check = [&](size_t file, const CDTime& at, size_t line, const char* which) {
        // Sectors count from 0, so a file of 1000 sectors takes positions 0 to 999 and refuses
        // 1000. A file whose size was not given cannot be checked and is passed over.
        if (file >= fileFrames.size() || at.absoluteFrame() < fileFrames[file]) return;
        const std::string name = file < sheetFiles.size() ? sheetFiles[file].name : dataFileName;
        std::ostringstream time;
        at.writeMSF(time);
        fail(line, std::string(which) + " " + time.str() + " lies past the end of \"" + name +
                       "\", which holds " + std::to_string(fileFrames[file]) + " sectors");
    };
    // All positions are checked before any layout is built, so a bad index raises with its own
    // line number.
    for (const CueTrackPlace& p : trackPlaces) {
        check(p.file, p.index1, p.index1Line, "INDEX 01");
        if (p.index0.isSet()) check(p.index0File, p.index0, p.index0Line, "INDEX 00");
    }
    DiscLayout disc;
    disc.fileFrames = fileFrames;
    disc.endShift = pregap.absoluteFrame();
    disc.source = kind() + (" " + fileName);
    for (size_t i = 0; i < tracks.size(); ++i) {
        const CueTrackPlace& p = trackPlaces[i];
        LayoutTrack out = layoutTrack(tracks[i]);
        // Given a single size for a sheet of several FILE lines, every track lands on file 0. The
        // test for an empty list keeps size() - 1 from wrapping around.
        out.file = fileFrames.empty() ? 0 : std::min(p.file, fileFrames.size() - 1);
        out.index1 = p.index1.absoluteFrame();
        out.hasIndex0 = p.index0.isSet();
        out.index0File = p.index0File;
        out.index0 = p.index0.absoluteFrame();
        out.unstoredPregap = p.ownPregap.absoluteFrame();
        // With PREGAP 00:02:00 and INDEX 01 at 03:00:00, the start is 03:02:00 and the shift 150
        // frames. A later track without a PREGAP line keeps that shift, but its unstoredPregap is
        // 0.
        out.shift = (tracks[i].start - p.index1).absoluteFrame();
        out.line = p.line;
        disc.tracks.push_back(out);
    }
    return disc;
}

std::optional<CookedSector> cueCookedSector(const std::string& mode) {
    const std::string m = lowerAscii(mode);
    if (m == "mode1/2048") return CookedSector::mode1;
    if (m == "mode2/2048") return CookedSector::form1;
    if (m == "mode2/2324") return CookedSector::form2;
    if (m == "mode2/2336" || m == "cdi/2336") return CookedSector::mode2;
    return std::nullopt;
}

std::vector<SectorRun> CueParser::sectorRuns(size_t file) const {
    std::vector<SectorRun> runs;
    for (const CueTrackPlace& p : trackPlaces) {
        if (p.file != file) continue;
        SectorRun run;
        run.kind = cueCookedSector(p.mode);
        // A track's pregap holds sectors of its own mode.
        const bool index0Here = p.index0.isSet() && p.index0File == file && p.index0 < p.index1;
        // The first run starts at 0 wherever its index lies, so the sectors before it are covered
        // too. If track 1 is MODE1/2048 and track 2 is AUDIO with INDEX 00 at 10:00:00 in the same
        // file, the second run starts at frame 45000.
        run.firstFrame = runs.empty() ? 0 : (index0Here ? p.index0 : p.index1).absoluteFrame();
        // Tracks that store sectors the same way share one run. Whole sectors, with no cooked
        // kind, compare equal too, so AUDIO after MODE1/2352 adds nothing.
        if (!runs.empty() && runs.back().kind == run.kind) continue;
        runs.push_back(run);
    }
    return runs;
}

bool CueParser::holdsCdg(size_t file) const {
    bool any = false, all = true;
    for (const CueTrackPlace& p : trackPlaces) {
        if (p.file != file) continue;
        any = true;
        all = all && lowerAscii(p.mode) == "cdg";
    }
    // `any` is needed because `all` stays true for a file that no track uses.
    return any && all;
}

FinishedDisc finishParsedDisc(const TrackParser& parser, const std::vector<uint32_t>& fileFrames,
                              PregapRule rule) {
    // discLayout is virtual, so a cue sheet's index checks run here and may raise before
    // finishLayout is reached.
    return finishLayout(parser.discLayout(fileFrames), rule);
}
