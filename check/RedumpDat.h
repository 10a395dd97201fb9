// Dump catalogues ("dat" files, Logiqx XML as Redump publishes them): each game's track
// files with size and digests, and the match of a disc's rebuilt tracks against them.
// Plain values, parsed on the caller's thread; only the command-line tool uses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check/Digests.h"

struct DatRom {
    std::string name;
    uint64_t size = 0;
    // Lower-case hex; md5 and sha1 empty when the dat leaves them out.
    std::string crc, md5, sha1;
    int track = 0; // from "(Track N)"; 1 for the one file of a one-track disc
    size_t line = 0;
};

struct DatGame {
    std::string name;
    std::vector<DatRom> tracks; // ordered by track number
    std::vector<DatRom> cues;
    size_t line = 0;
};

struct DatFile {
    std::string fileName;
    std::vector<DatGame> games;
    // Entries skipped, each naming the dat file, game, rom and line.
    std::vector<std::string> warnings;
};

// Raises "dat file could not be parsed at line N" (naming `fileName`) for text that is not
// well-formed XML.
DatFile parseDat(const std::string& text, const std::string& fileName);
// Reads the file (a UTF-8 path) and parses it.
DatFile readDat(const std::string& path);

// The name a dump catalogue gives track `track` (from 1) of a disc of `count` tracks.
std::string redumpTrackName(const std::string& game, size_t track, size_t count);

struct DatMatch {
    enum Result { verified, audioDiffers, trackCountDiffers, notInDat };
    Result result = notInDat;
    const DatGame* game = nullptr;
    std::vector<int> differing; // tracks (from 1) whose file does not match
};

// Finds the game whose data track (track 1) matches by size, CRC-32 and SHA-1 (MD5 where
// the dat has no SHA-1), then compares every track; the best of the candidates.
DatMatch matchDisc(const DatFile& dat, const std::vector<Digests>& tracks);
// Whether one rebuilt file matches one rom: size, CRC-32, and every other digest listed
// and computed.
bool romMatches(const DatRom& rom, const Digests& file);
