#include "layout/TrackParser.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "file/FileInterface.h"
#include "platform/FileSystem.h"

namespace {
constexpr const char* raiseSource = "TrackParser";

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

const std::string& wordAt(const std::vector<std::string>& words, size_t i) {
    static const std::string none;
    return i < words.size() ? words[i] : none;
}
} // namespace

TrackParser::TrackParser(const std::string& fileName) : fileName(fileName) {
    if (!fileName.empty()) layout.open(fileName, std::ios::in | std::ios::binary);
}

void TrackParser::fail(size_t lineNumber, const std::string& problem) const {
    Exception error("Error reading cue sheet " + fileName);
    error.addLine(lineNumber ? "line " + std::to_string(lineNumber) + ": " + problem : problem);
    RAISE(error);
}

std::vector<std::string> TrackParser::readLines() {
    std::string text;
    if (int error = 0; !readWholeStream(layout, text, error)) fail(0, std::strerror(error));
    std::vector<std::string> lines;
    size_t at = 0;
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

// Three ":"-separated decimal fields; one-digit fields are fine (5:30:00).
CDTime CueParser::parseTime(const std::string& word, size_t lineNumber) const {
    unsigned long field[3];
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        size_t end = at;
        while (end < word.size() && word[end] >= '0' && word[end] <= '9') ++end;
        bool separatorOk = i < 2 ? (end < word.size() && word[end] == ':') : end == word.size();
        if (end == at || end - at > 3 || !separatorOk) fail(lineNumber, "bad time '" + word + "'");
        field[i] = std::strtoul(word.substr(at, end - at).c_str(), nullptr, 10);
        at = end + 1;
    }
    if (field[0] > 255 || field[1] >= 60 || field[2] >= framesPerSecond)
        fail(lineNumber, "time out of range '" + word + "'");
    return CDTime(static_cast<uint8_t>(field[0]), static_cast<uint8_t>(field[1]),
                  static_cast<uint8_t>(field[2]));
}

// The name lies between the first and the last double quote; with one quote it is
// everything after it; with none, the whole line.
void CueParser::handleFile(const std::string& line) {
    if (haveFile) return; // a sheet names one data file; later FILE lines are skipped
    haveFile = true;
    size_t first = line.find('"');
    size_t last = line.rfind('"');
    if (first == std::string::npos)
        dataFileName = line;
    else if (first == last)
        dataFileName = line.substr(first + 1);
    else
        dataFileName = line.substr(first + 1, last - first - 1);
}

void CueParser::handleTrack(const std::vector<std::string>& words, size_t lineNumber) {
    if (openTrackLine) fail(openTrackLine, "TRACK has no INDEX 01 line");
    if (words.size() < 2) fail(lineNumber, "TRACK without a number");
    pending.number = std::atoi(words[1].c_str());
    openTrackLine = lineNumber;
}

void CueParser::handlePregap(const std::vector<std::string>& words, size_t lineNumber) {
    // Replaces an earlier PREGAP; applies to every INDEX 01 after it.
    pregap = parseTime(wordAt(words, 1), lineNumber);
}

void CueParser::handleIndex(const std::vector<std::string>& words, size_t lineNumber) {
    if (words.size() < 3) fail(lineNumber, "INDEX needs a number and a time");
    CDTime time = parseTime(words[2], lineNumber);
    if (std::atoi(words[1].c_str()) != 1) return;
    pending.start = time + pregap;
    tracks.push_back(pending);
    pending = Track();
    openTrackLine = 0;
}

void CueParser::parse() {
    if (!layout.is_open() || !layout) return;
    std::vector<std::string> lines = readLines();
    bool anyContent = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t lineNumber = i + 1;
        std::vector<std::string> words = splitWords(lines[i], " \t");
        if (words.empty()) continue;
        anyContent = true;
        const std::string keyword = lowerAscii(words[0]);
        if (keyword == "file")
            handleFile(lines[i]);
        else if (keyword == "track")
            handleTrack(words, lineNumber);
        else if (keyword == "pregap")
            handlePregap(words, lineNumber);
        else if (keyword == "index")
            handleIndex(words, lineNumber);
    }
    if (!anyContent) fail(0, "the sheet is empty");
    if (openTrackLine) fail(openTrackLine, "TRACK has no INDEX 01 line");
}

// ---- CloneCD control files ----

void CCDParser::parse() {
    if (!layout.is_open() || !layout) return;
    size_t dot = fileName.rfind('.');
    dataFileName = (dot == std::string::npos ? fileName : fileName.substr(0, dot)) + ".img";
    Track pending;
    for (const std::string& line : readLines()) {
        std::vector<std::string> words = splitWords(line, " ");
        if (words.empty()) continue;
        if (words[0] == "[TRACK") {
            pending.number = std::atoi(wordAt(words, 1).c_str());
        } else if (words[0] == "INDEX" && std::atoi(wordAt(words, 1).c_str()) == 1) {
            size_t equals = line.find('=');
            const char* position = line.c_str() + (equals == std::string::npos ? 0 : equals + 1);
            pending.start =
                CDTime(static_cast<uint32_t>(std::atoi(position)), CDTime::AbsoluteFrame);
            tracks.push_back(pending);
            pending = Track();
        }
    }
    if (tracks.empty()) fail(0, "no INDEX 1 line in the control file");
}

// ---- Selection and finishing ----

std::string findControlFile(const std::string& basePath) {
    for (const char* extension : {".ccd", ".CCD"})
        if (canOpenForReading(basePath + extension)) return basePath + extension;
    return "";
}

std::string findCueSheet(const std::string& basePath) {
    return canOpenForReading(basePath + ".cue") ? basePath + ".cue" : "";
}

std::unique_ptr<TrackParser> createTrackParser(const std::string& basePath,
                                               const FileInterface& reader) {
    if (std::string control = findControlFile(basePath); !control.empty())
        return std::make_unique<CCDParser>(control);
    if (std::string cue = findCueSheet(basePath); !cue.empty())
        return std::make_unique<CueParser>(cue);
    return std::make_unique<NullParser>(reader.getFileName());
}

void finishTrackTable(TrackParser& parser, const CDTime& imageEnd) {
    std::vector<Track>& tracks = parser.tracks;
    const CDTime L = imageEnd + parser.pregap;
    if (tracks.empty()) {
        Track only;
        only.start = CDTime(0, 0, 0);
        only.length = L - firstStoredSector;
        tracks.push_back(only);
    } else {
        for (size_t i = 0; i + 1 < tracks.size(); ++i)
            tracks[i].length = tracks[i + 1].start - tracks[i].start;
        tracks.back().length = L - firstStoredSector - tracks.back().start;
    }
    // Only the first track moves: layouts count from the first stored sector.
    tracks.front().start = tracks.front().start + firstStoredSector;
    for (Track& track : tracks) track.end = track.start + track.length - oneFrame;
    Track leadOut;
    leadOut.start = leadOut.end = leadOut.length = tracks.back().end + oneFrame;
    tracks.insert(tracks.begin(), leadOut);
}
