// CHD fixtures made at test time: the fixture maker's mixed disc, turned into CHD images by
// chdman with its default codecs and with each CD codec alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/ProcessRunner.h"
#include "tests/TestSupport.h"

inline std::string chdmanPath() {
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin");
    for (std::string folder; std::getline(path, folder, ':');)
        if (fileExists(folder + "/chdman")) return folder + "/chdman";
    return "";
}

// mixed.bin/.cue and gap.bin/.cue in the folder (see tools/MakeDisc.cpp).
inline void makeMixedDisc(const std::string& folder) {
    ProcessResult made = runProgram({TARKO_MKDISC, "mixed", folder});
    ASSERT_EQ(made.status, 0) << made.err;
}

// codec "" keeps chdman's defaults.
inline void makeChd(const std::string& cue, const std::string& chd, const std::string& codec) {
    const std::string chdman = chdmanPath();
    ASSERT_FALSE(chdman.empty()) << "chdman (mame-tools) is not installed";
    std::vector<std::string> arguments{chdman, "createcd", "-f", "-i", cue, "-o", chd};
    if (!codec.empty()) arguments.insert(arguments.end(), {"-c", codec});
    ProcessResult made = runProgram(arguments);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
}

// The mixed disc's layout, as its cue sheets say: frames stored per track, and where each
// track starts on the disc (LBA) in mixed and in gap, whose last pregap is not stored.
struct MixedTrack {
    const char* type;
    uint32_t frames;
    uint32_t pregap;
    bool pregapStored;
    uint32_t discStart;
};
inline const std::vector<MixedTrack> mixedTracks = {
    {"MODE1_RAW", 37, 0, false, 0},
    {"MODE2_RAW", 45, 0, false, 37},
    {"AUDIO", 100, 30, true, 82},
    {"AUDIO", 64, 13, true, 182},
};
inline const std::vector<MixedTrack> gapTracks = {
    {"MODE1_RAW", 37, 0, false, 0},
    {"MODE2_RAW", 45, 0, false, 37},
    {"AUDIO", 100, 30, true, 82},
    {"AUDIO", 51, 13, false, 195},
};
