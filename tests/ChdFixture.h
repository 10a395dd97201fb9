// CHD fixtures made at test time: the fixture maker's mixed disc, turned into CHD images by
// chdman with its default codecs and with each CD codec alone.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "file/ChdFile.h"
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

// ---- CHD images written here, independently of the reader ----

inline void putBe(std::string& out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void patchBe(std::string& bytes, size_t at, uint64_t v, int count) {
    std::string field;
    putBe(field, v, count);
    bytes.replace(at, count, field);
}

// A CHD written independently of the reader: header, CHT2 metadata, the hunks as given,
// and a map whose code gives every symbol 4 bits (symbol s coded as s).
struct WrittenHunk {
    uint8_t type; // 0-3 codec slot, 4 stored, 5 copy, 6 from the parent
    std::string bytes;
    uint16_t crc = 0;
    uint32_t copyOf = 0; // the hunk copied, or the parent's unit
};

class BitWriter {
public:
    void put(uint64_t v, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            if (used % 8 == 0) bytes += '\0';
            if ((v >> i) & 1) bytes.back() = static_cast<char>(bytes.back() | (0x80 >> (used % 8)));
            ++used;
        }
    }
    std::string bytes;
    uint64_t used = 0;
};

inline std::string writeChd(const std::array<uint32_t, 4>& codecs, uint32_t hunkBytes,
                            uint64_t logicalBytes, const std::vector<std::string>& tracks,
                            const std::vector<WrittenHunk>& hunks) {
    std::string metadata;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const uint64_t next =
            i + 1 < tracks.size() ? 124 + metadata.size() + 16 + tracks[i].size() + 1 : 0;
        metadata += "CHT2";
        putBe(metadata, 1, 1);
        putBe(metadata, tracks[i].size() + 1, 3);
        putBe(metadata, next, 8);
        metadata += tracks[i] + '\0';
    }
    const uint64_t firstOffset = 124 + metadata.size();
    std::string data;
    BitWriter map;
    for (int s = 0; s < 16; ++s) map.put(4, 4);
    for (const WrittenHunk& h : hunks) map.put(h.type, 4);
    std::string records;
    uint64_t offset = firstOffset;
    for (const WrittenHunk& h : hunks) {
        uint32_t length = 0;
        uint64_t where = offset;
        uint16_t crc = 0;
        if (h.type <= 4) {
            length = h.type == 4 ? hunkBytes : static_cast<uint32_t>(h.bytes.size());
            if (h.type < 4) map.put(length, 24);
            map.put(h.crc, 16);
            crc = h.crc;
            data += h.bytes;
            offset += length;
        } else {
            map.put(h.copyOf, 16);
            where = h.copyOf;
        }
        putBe(records, h.type, 1);
        putBe(records, h.type == 4 ? hunkBytes : length, 3);
        putBe(records, where, 6);
        putBe(records, crc, 2);
    }
    std::string out = "MComprHD";
    putBe(out, 124, 4);
    putBe(out, 5, 4);
    for (uint32_t c : codecs) putBe(out, c, 4);
    putBe(out, logicalBytes, 8);
    putBe(out, firstOffset + data.size(), 8);
    putBe(out, metadata.empty() ? 0 : 124, 8);
    putBe(out, hunkBytes, 4);
    putBe(out, 2448, 4);
    out += std::string(60, '\0');
    out += metadata + data;
    putBe(out, map.bytes.size(), 4);
    putBe(out, firstOffset, 6);
    putBe(out, chdCrc16(reinterpret_cast<const uint8_t*>(records.data()), records.size()), 2);
    out += std::string("\x18\x10\x10\x00", 4);
    return out + map.bytes;
}
