// Layout parsers turn a cue sheet, a CloneCD control file or nothing into the disc's
// layout, which finishLayout completes into its table.
// A parser lives inside one open, on the host's thread.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/CDTime.h"
#include "base/DiscLayout.h"
#include "base/Track.h"
#include "file/CookedFileInterface.h"
#include "layout/LayoutFinish.h"

class FileInterface;

class TrackParser {
public:
    explicit TrackParser(const std::string& fileName);
    virtual ~TrackParser() = default;

    // Returns at once when the layout file could not be opened.
    virtual void parse() = 0;
    virtual const char* kind() const = 0;
    // The parsed disc over files of `fileFrames` sectors each (a control file or a bare
    // image has one file).
    virtual DiscLayout discLayout(const std::vector<uint32_t>& fileFrames) const;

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
};

class NullParser : public TrackParser {
public:
    using TrackParser::TrackParser;
    void parse() override {}
    const char* kind() const override { return "none"; }
};

// How a FILE line says its data is stored: raw sectors, or audio (a WAVE line may name any
// audio file; the content tells which).
enum class CueFileType { binary, motorola, wave, flac, ogg, mp3, aiff };

struct CueFile {
    std::string name; // as the sheet writes it
    CueFileType type = CueFileType::binary;
    size_t line = 0;
};

// What the sheet says of one track beyond its start, in the order of `tracks`.
struct CueTrackPlace {
    size_t file = 0;  // index into files(): the file of INDEX 01
    CDTime index1;    // inside its file, without any PREGAP
    CDTime index0;    // inside index0File; unset without an INDEX 00 line
    size_t index0File = 0; // an earlier file when the gap ends the one before (rippers do)
    CDTime ownPregap; // this track's PREGAP line; 00:00:00 without one
    std::string mode; // as the TRACK line writes it: AUDIO, MODE2/2352, MODE1/2048, ...
    size_t line = 0;  // the TRACK line (the INDEX line when there is none)
    size_t index0Line = 0, index1Line = 0;
};

class CueParser : public TrackParser {
public:
    using TrackParser::TrackParser;
    void parse() override;
    const char* kind() const override { return "cue sheet"; }

    // Every FILE line in sheet order. A sheet with one file reads as it always has.
    const std::vector<CueFile>& files() const { return sheetFiles; }
    const std::vector<CueTrackPlace>& places() const { return trackPlaces; }
    // Refuses an index past the end of its file.
    DiscLayout discLayout(const std::vector<uint32_t>& fileFrames) const override;
    // How file `file` stores its sectors, by the TRACK modes of its tracks: a run from each
    // track's first index on (the file's first track from the file's start).
    std::vector<SectorRun> sectorRuns(size_t file) const;
    // Every track of file `file` is CD+G: the file is 2448-byte records.
    bool holdsCdg(size_t file) const;

private:
    CDTime parseTime(const std::string& word, size_t lineNumber) const;
    void handleFile(const std::string& line, const std::vector<std::string>& words,
                    size_t lineNumber);
    void handleTrack(const std::vector<std::string>& words, size_t lineNumber);
    void handlePregap(const std::vector<std::string>& words, size_t lineNumber);
    void handleIndex(const std::vector<std::string>& words, size_t lineNumber);

    Track pending;
    CueTrackPlace pendingPlace;
    std::vector<CueFile> sheetFiles;
    std::vector<CueTrackPlace> trackPlaces;
    bool complete = false; // the lines so far end with a complete track
};

class CCDParser : public TrackParser {
public:
    using TrackParser::TrackParser;
    void parse() override;
    const char* kind() const override { return "CloneCD control file"; }
    DiscLayout discLayout(const std::vector<uint32_t>& fileFrames) const override;
};

std::string findControlFile(const std::string& basePath);
std::string findCueSheet(const std::string& basePath);
std::unique_ptr<TrackParser> createTrackParser(const std::string& basePath,
                                               const FileInterface& reader);
PregapRule pregapRuleSetting();

// The user data a cue sheet's TRACK mode says each sector of its file holds (MODE1/2048,
// MODE2/2336...); none for whole 2352-byte sectors (AUDIO, MODE1/2352...) and unknown modes.
std::optional<CookedSector> cueCookedSector(const std::string& mode);

// The parser's disc under `rule`.
FinishedDisc finishParsedDisc(const TrackParser& parser, const std::vector<uint32_t>& fileFrames,
                              PregapRule rule);
