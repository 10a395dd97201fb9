// What an image path gives the open disc: a sector source and its track table, and the
// base path its side files hang off. Built on the host's thread during one open.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/Track.h"
#include "file/FileInterface.h"

struct DiscImage {
    std::unique_ptr<FileInterface> reader;
    // Entry 0 the lead-out; empty until the table is built.
    std::vector<Track> tracks;
    // Side files are this path plus their extension.
    std::string basePath;
    // The sheet or control file that gave the table; empty when none did.
    std::string layoutFile;
};

// Fills `image` step by step and raises at the first failure, leaving what was built:
// a reader whose layout file fails still serves sectors.
void openDiscImage(const std::string& path, DiscImage& image);
