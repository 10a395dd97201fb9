// Writes a disc as Redump keeps one: a cue sheet and one raw file per track beside it
// ("NAME (Track N).bin"), each file exactly the bytes check/RedumpTracks cuts and hashes,
// audio little-endian. Every file is written under a temporary name; the caller commits
// them all once the output has been checked. On the caller's thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "check/ReadBack.h"
#include "check/RedumpTracks.h"
#include "write/PendingOutput.h"

// The TRACK mode of each track of the cut: AUDIO, else MODE1/2352 or MODE2/2352 as the
// header of its first sector after the pregap says; MODE2/2352 (the PlayStation's) when
// that sector has no sync field.
std::vector<std::string> trackModes(DiscImage& image, const RebuiltDisc& cut);

// The sheet naming `files` (one per track, in the sheet's folder): one FILE per track,
// INDEX 00 where a track's file starts with its pregap, CRLF line ends, as Redump's are.
std::string redumpSheet(const RebuiltDisc& cut, const std::vector<std::string>& modes,
                        const std::vector<std::string>& files);

// A sheet and its track files, written and not yet committed.
struct WrittenSheet {
    std::string sheetPath;
    std::vector<std::string> trackPaths;
    // The track files, then the sheet.
    std::vector<std::unique_ptr<PendingOutput>> files;
    // The same sheet naming the temporary files, so that the output can be read back
    // through the readers before it is committed; it ends in .cue, as a sheet must.
    std::string checkSheetPath;
    // Removes the check sheet.
    ~WrittenSheet();
};

// The track file paths the sheet at `sheetPath` names, as Redump names them after it.
std::vector<std::string> sheetTrackPaths(const std::string& sheetPath, size_t tracks);

// Writes the sheet at `sheetPath` and its track files beside it, recording the prints of
// what is written. False when the progress cancels (nothing is left); raises on failure.
bool writeSheet(DiscImage& image, const RebuiltDisc& cut, const std::string& sheetPath,
                WrittenSheet& written, DiscPrints& prints, Progress& progress);
