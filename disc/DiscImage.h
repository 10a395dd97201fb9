// What an image path gives the open disc: a sector source and its track table, and the
// base path its side files hang off. A cue sheet's files are opened here, so the readers
// never read layouts. Built on the host's thread during one open.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/Track.h"
#include "file/FileInterface.h"
#include "layout/TrackParser.h"

// Where a track comes from, as its layout file says it: for tools that describe a disc.
struct TrackOrigin {
    std::string file; // the data file; empty when the layout names none
    CDTime index0;    // inside that file; unset without INDEX 00
    CDTime index1;    // inside that file
    std::string mode; // a cue sheet's TRACK mode (MODE1/2048, AUDIO, ...); else empty
};

struct DiscImage {
    std::unique_ptr<FileInterface> reader;
    // Entry 0 the lead-out; empty until the table is built.
    std::vector<Track> tracks;
    // Side files are this path plus their extension.
    std::string basePath;
    // The sheet or control file that gave the table; empty when none did.
    std::string layoutFile;
    PregapRule rule = PregapRule::firstTrackOnly;
    // For tools that need the disc's true positions: the accurate rule, whatever the
    // setting.
    bool trueTable = false;
    // The stretches of the table that no file stores (pregaps read as zeros).
    std::vector<ImageSpan> unstored;
    // Entry i for track i + 1; empty when the image carries its own table or has no layout.
    std::vector<TrackOrigin> origins;
    // Entry i for track i + 1: the bytes its image keeps of each sector (2352 for whole
    // ones, 2048, 2324 or 2336 of user data), at its INDEX 01.
    std::vector<uint32_t> sectorBytes;
    // The layout stores pregaps (several files, INDEX 00) that the default rule leaves out.
    bool pregapsLeftOut = false;
    // Opened through a playlist or a file of several discs (a PBP): its path, its discs,
    // and which one is in (from 1).
    std::string playlist;
    std::vector<std::string> discs;
    size_t disc = 0;
    // For tools: the disc to put in (from 1), whatever the settings chose; 0 leaves the
    // choice to the settings. Raises when the playlist or file has no such disc.
    size_t wantedDisc = 0;
    // The image of the disc put in: the path, the playlist's entry, or discInFile's name of
    // a disc inside a file of several.
    std::string discImage;
    // The file the disc was opened from (the sheet for a sheet), for the patch beside it.
    std::string imageFile;
    // Off for tools that read the image as dumped.
    bool applyPatches = true;
    // The PPF patch found for the disc, and why it was not applied when it was not.
    std::string patch;
    std::string patchRefused;
};

// The discs a playlist or a file of several discs holds, disc 1 first, as the open names
// them; empty for an image of one disc. Raises as opening would.
std::vector<std::string> discsOf(const std::string& path);

// The disc of a playlist put in when it is opened: the one last chosen for this playlist
// ("playlist" and "disc" settings), else disc 1.
size_t chosenDisc(const std::string& playlist, size_t discs);
// Remembers `disc` as the choice for `playlist`, in the settings (not saved here).
void chooseDisc(const std::string& playlist, size_t disc);

// Fills `image` step by step and raises at the first failure, leaving what was built:
// a reader whose layout file fails still serves sectors. A sheet's files open all or none.
// A PPF patch found beside the image is applied last, unless image.applyPatches is false.
void openDiscImage(const std::string& path, DiscImage& image);

// The reader of the image itself: under any layer over it (a patch) and inside the span that
// puts back the pregaps its own table says it leaves out.
const FileInterface* imageReader(const FileInterface* reader);

// LBAs [first, end) (LBA 0 at 00:02:00) of an open image that no file holds, read as zeros:
// a sheet's PREGAP, a toc's ZERO or SILENCE, and a CHD's pregaps and postgaps kept as
// metadata only. No two overlap.
struct UnstoredGap {
    uint32_t first = 0;
    uint32_t end = 0;
    bool postgap = false; // a CHD's, after its track's last stored frame
};
std::vector<UnstoredGap> unstoredGaps(const DiscImage& image);
