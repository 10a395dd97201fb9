// Layout parsers turn a cue sheet, a CloneCD control file or nothing into the list of
// track starts; finishTrackTable completes it into the disc's track table.
// A parser lives inside one open, on the host's thread.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/CDTime.h"
#include "base/Track.h"

class FileInterface;

class TrackParser {
public:
    explicit TrackParser(const std::string& fileName);
    virtual ~TrackParser() = default;

    // Returns at once when the layout file could not be opened.
    virtual void parse() = 0;
    virtual const char* kind() const = 0;

    bool isOpen() const { return layout.is_open(); }
    std::string getDataFileName() const { return dataFileName; }
    std::vector<Track> getTracks() const { return tracks; }
    const std::string& getFileName() const { return fileName; }
    // Raises "Error reading cue sheet" (for control files too) with the line, when there is
    // one, and what is wrong.
    [[noreturn]] void fail(size_t lineNumber, const std::string& problem) const;

protected:
    // The whole layout file as lines, without line ends; a last line without a line feed counts.
    std::vector<std::string> readLines();

    std::ifstream layout;
    std::string fileName;
    std::string dataFileName;
    std::vector<Track> tracks;
    CDTime pregap{0, 0, 0};

    friend void finishTrackTable(TrackParser& parser, const CDTime& imageEnd);
};

class NullParser : public TrackParser {
public:
    using TrackParser::TrackParser;
    void parse() override {}
    const char* kind() const override { return "none"; }
};

class CueParser : public TrackParser {
public:
    using TrackParser::TrackParser;
    void parse() override;
    const char* kind() const override { return "cue sheet"; }

private:
    CDTime parseTime(const std::string& word, size_t lineNumber) const;
    void handleFile(const std::string& line);
    void handleTrack(const std::vector<std::string>& words, size_t lineNumber);
    void handlePregap(const std::vector<std::string>& words, size_t lineNumber);
    void handleIndex(const std::vector<std::string>& words, size_t lineNumber);

    Track pending;
    bool haveFile = false;
    size_t openTrackLine = 0; // line of a TRACK still waiting for its INDEX 01; 0 when none
};

class CCDParser : public TrackParser {
public:
    using TrackParser::TrackParser;
    void parse() override;
    const char* kind() const override { return "CloneCD control file"; }
};

std::string findControlFile(const std::string& basePath);
std::string findCueSheet(const std::string& basePath);
std::unique_ptr<TrackParser> createTrackParser(const std::string& basePath,
                                               const FileInterface& reader);
// Turns the parsed starts into lengths, ends and the lead-out entry 0. Run once per parser.
void finishTrackTable(TrackParser& parser, const CDTime& imageEnd);
