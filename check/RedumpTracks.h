// Rebuilds the track files a dump catalogue lists (one raw file per track, each pregap
// with the track after it) from any image the plugin reads, as dumped, and hashes them.
// Used by the command-line tool, on its thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Progress.h"
#include "check/Digests.h"

struct RebuiltTrack {
    int number = 0;
    bool audio = false;
    uint32_t firstLba = 0; // LBA 0 at 00:02:00
    uint32_t sectors = 0;
    // Part of the track is a pregap the image does not hold, read as zeros.
    bool zerosAssumed = false;
    Digests digests;
};

struct RebuiltDisc {
    std::string game;      // the image's base name, as the catalogue names the set
    std::string imageFile; // the file opened (a sheet for a sheet)
    std::vector<RebuiltTrack> tracks;
    bool cancelled = false;
};

// Raises for images of 2048-byte (or other cooked) sectors: their sync, headers, EDC and
// ECC are not stored, so the raw track files cannot be rebuilt.
RebuiltDisc rebuildTracks(const std::string& path, Progress& progress);
