// cdrdao .toc sheets (also written by chdman extractcd): the text parsed into tracks of
// file runs and zeros, then, given what the named files hold, into the disc's layout with
// one file region per run. Pure text in; the open disc opens the files.
// A sheet lives inside one open, on the host's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/DiscLayout.h"
#include "file/SectorEcc.h"

// The 96 bytes after each sector: none, packed R-W, or raw interleaved R-W.
enum class TocSubchannel { none, packed, raw };

// One data statement of a track: a run of blocks from a file, or zeros no file stores.
struct TocRun {
    bool zeros = true;
    std::string name; // the file as the sheet writes it
    bool wave = false;
    // 16-bit samples stored big-endian: swapped for the host.
    bool bigEndian = false;
    uint64_t offset = 0;        // of the first block, from the file's start (a WAVE file's samples)
    uint64_t bytes = 0;         // given length; unused with toEnd
    bool toEnd = false;         // the file's bytes from offset on
    uint32_t blockBytes = 2352; // subchannel included
    std::optional<CookedSector> cooked; // user data only, as the track's mode keeps it
    TocSubchannel subchannel = TocSubchannel::none;
    uint32_t blocks = 0; // known after resolve for runs to the end of a file
    size_t line = 0;
};

struct TocTrack {
    int number = 0;
    bool audio = false;
    std::string mode;            // as the TRACK statement writes it: AUDIO, MODE1, ...
    uint32_t sectorBytes = 2352; // what each of its sectors takes in its files
    TocSubchannel subchannel = TocSubchannel::none;
    std::vector<TocRun> runs;
    // INDEX 01 from the track's start: given in blocks, or the blocks of the first
    // `startAfterRuns` runs (a START without a time).
    bool hasStart = false;
    bool startGiven = false;
    uint32_t start = 0;
    size_t startAfterRuns = 0;
    size_t startLine = 0;
    std::vector<uint32_t> indexes; // INDEX lines, from INDEX 01
    std::vector<size_t> indexLines;
    size_t line = 0;
};

// The user data a TRACK mode keeps of each sector (MODE1: 2048 bytes...); none for the
// modes of whole 2352-byte sectors.
std::optional<CookedSector> tocCookedSector(const std::string& mode);

class TocSheet {
public:
    // `path` names the sheet in messages.
    explicit TocSheet(std::string path) : path(std::move(path)) {}

    // Raises "Error reading TOC file PATH" with the line and what is wrong.
    void parse(const std::string& text);
    const std::vector<TocTrack>& tracks() const { return sheetTracks; }
    // Every file run in sheet order: one file of the layout each.
    std::vector<const TocRun*> fileRuns() const;
    // The layout, given the bytes each file run's file holds from its start (a WAVE file's
    // samples), in fileRuns order. Fills in the runs' blocks; refuses a file too short for
    // what the sheet says, a START or INDEX past its track, zeros the layout cannot place.
    DiscLayout resolve(const std::vector<uint64_t>& fileBytes);

    [[noreturn]] void fail(size_t line, const std::string& problem) const;
    const std::string& fileName() const { return path; }

private:
    std::string path;
    std::vector<TocTrack> sheetTracks;
};
