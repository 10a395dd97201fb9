// The CHD writer: a disc the plugin reads, written as a CD CHD (version 5) that chdman and
// the other CHD readers take. Runs on the caller's thread, which reads the disc and writes
// the file; the hunks are compressed on worker threads of its own.
#pragma once

#include <string>

#include "base/Progress.h"
#include "disc/DiscImage.h"

struct ChdWriteOptions {
    unsigned threads = 0; // 0: all cores
};

// Writes the disc as dumped (its reader and true track table, no patch) to `path` as a CD
// CHD v5. Written under a temporary name beside `path`, renamed over it when complete.
// Returns false when `progress` cancels; raises (an Exception naming the sector that failed)
// on a read error. Either way, on failure or cancel no file is left at `path` or beside it.
bool writeChd(DiscImage& disc, const std::string& path, const ChdWriteOptions& options,
              Progress& progress);
