// One entry of a disc's track table. Entry 0 of a table is the lead-out, entries 1 to n
// the tracks in layout order. A plain value: copy it freely.
#pragma once

#include "base/CDTime.h"

struct Track {
    int number = 0;
    CDTime start;
    CDTime end; // the last sector
    CDTime length;
    // Where the track's pregap (index 00) begins; unset when the table has no pregaps, as
    // the default table rule does not.
    CDTime pregapStart;
    bool audio = false;
};

// A run of disc sectors and where their bytes come from: frames of one of the image's
// files, or nothing (a pregap the image does not store, read as zero bytes).
struct ImageSpan {
    static constexpr int noFile = -1;
    uint32_t discFrame = 0; // absolute frame of the first sector
    uint32_t frames = 0;
    int file = noFile;      // index into the image's files
    uint32_t fileFrame = 0; // the file's frame at discFrame
};
