// A disc laid out the way current dump sets ship it: one file per track, every audio file
// starting with its stored 2 s pregap (INDEX 00 00:00:00, INDEX 01 00:02:00); optionally the
// same disc joined into one file with its one-file sheet. Every sector carries its disc
// position (SectorPattern.h), so a sector served from the wrong file or offset shows.
// Shared by the fixture maker, the tests and the benchmark.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/SectorPattern.h"

constexpr uint32_t storedPregapFrames = 150;

inline std::string frameText(uint32_t frames) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", frames / 4500, frames / 75 % 60,
                  frames % 75);
    return text;
}

// `sectors` patterned sectors from disc frame `firstFrame` on; `bigEndian` stores every
// 16-bit sample swapped, as a MOTOROLA file holds audio.
inline bool writePatternFile(const std::string& path, uint32_t firstFrame, uint32_t sectors,
                             bool bigEndian = false) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    uint8_t sector[patternSectorBytes];
    for (uint32_t i = 0; i < sectors && out; ++i) {
        fillPatternSector(sector, firstFrame + i);
        if (bigEndian)
            for (uint32_t b = 0; b < patternSectorBytes; b += 2)
                std::swap(sector[b], sector[b + 1]);
        out.write(reinterpret_cast<const char*>(sector), sizeof sector);
    }
    return static_cast<bool>(out);
}

struct SplitDiscFiles {
    std::string sheet;       // FOLDER/NAME.cue, one FILE line per track
    std::string joinedSheet; // FOLDER/NAME-joined.cue over NAME-joined.bin; empty when not made
    std::vector<std::string> trackFiles;
};

inline std::string trackFileName(const std::string& name, size_t track) {
    char number[24];
    std::snprintf(number, sizeof number, "%02zu", track);
    return name + " (Track " + number + ").bin";
}

// Track 1 is data, the others audio; `trackFrames[k]` counts the sectors of track k + 1's
// file, its stored pregap included. Returns false when a file cannot be written.
inline bool writeSplitDisc(const std::string& folder, const std::string& name,
                           const std::vector<uint32_t>& trackFrames, bool joined,
                           SplitDiscFiles& files) {
    files.sheet = folder + "/" + name + ".cue";
    std::ofstream sheet(files.sheet, std::ios::trunc);
    std::ofstream joinedSheet;
    if (joined) {
        files.joinedSheet = folder + "/" + name + "-joined.cue";
        joinedSheet.open(files.joinedSheet, std::ios::trunc);
        joinedSheet << "FILE \"" << name << "-joined.bin\" BINARY\n";
    }
    sheet << "REM " << name << ": one file per track, audio pregaps stored in the files\n";
    uint32_t discFrame = 150;
    for (size_t k = 0; k < trackFrames.size(); ++k) {
        const std::string file = trackFileName(name, k + 1);
        files.trackFiles.push_back(folder + "/" + file);
        if (!writePatternFile(folder + "/" + file, discFrame, trackFrames[k])) return false;
        char track[48];
        std::snprintf(track, sizeof track, "  TRACK %02zu %s\n", k + 1,
                      k == 0 ? "MODE2/2352" : "AUDIO");
        sheet << "FILE \"" << file << "\" BINARY\n" << track;
        joinedSheet << track;
        const uint32_t inJoined = discFrame - 150;
        if (k == 0) {
            sheet << "    INDEX 01 00:00:00\n";
            joinedSheet << "    INDEX 01 " << frameText(inJoined) << "\n";
        } else {
            sheet << "    INDEX 00 00:00:00\n    INDEX 01 " << frameText(storedPregapFrames)
                  << "\n";
            joinedSheet << "    INDEX 00 " << frameText(inJoined) << "\n    INDEX 01 "
                        << frameText(inJoined + storedPregapFrames) << "\n";
        }
        discFrame += trackFrames[k];
    }
    if (joined && !writePatternFile(folder + "/" + name + "-joined.bin", 150, discFrame - 150))
        return false;
    return static_cast<bool>(sheet) && (!joined || static_cast<bool>(joinedSheet));
}
