// What every layout source says of a disc (a cue sheet, a control file, an image that
// carries its own table), before any table rule: the tracks, where their indexes lie in
// the image's files, and the pregaps no file stores. A plain value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct LayoutTrack {
    int number = 0;
    bool audio = false;
    size_t file = 0;     // the file of INDEX 01
    uint32_t index1 = 0; // frame inside that file
    bool hasIndex0 = false;
    size_t index0File = 0; // an earlier file when the gap ends the one before
    uint32_t index0 = 0;
    uint32_t unstoredPregap = 0; // frames before INDEX 01 that no file stores
    // Under the default rule a sheet's PREGAP lines move every later INDEX 01 by the last
    // one seen, and the disc's end by the last one of all.
    uint32_t shift = 0;
    size_t line = 0; // of the layout file, where it has lines
};

struct DiscLayout {
    std::vector<uint32_t> fileFrames; // each file's stored sectors
    std::vector<LayoutTrack> tracks;  // none: the image is one track
    uint32_t endShift = 0;
    // The image gives the disc's true table, whatever the rule in force.
    bool trueTable = false;
    // What gave the layout, for messages: "cue sheet PATH", an image's path.
    std::string source;
};
