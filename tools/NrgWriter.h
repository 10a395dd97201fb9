// Writes Nero images (.nrg) as Nero lays them out: the sectors, then the chunk chain (cue
// points, disc-at-once or track-at-once track list, session and medium chunks, END!), then
// the footer: "NER5" and a 64-bit offset (version 2) or "NERO" and a 32-bit one (version 1).
// Independent of the reader, so the tests check it against files it did not write.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/DataSector.h"
#include "tools/SectorPattern.h"

namespace nrgwriter {

// The mode codes of the track lists, with the sector size each stores.
enum Code : uint8_t {
    mode1Cooked = 0x00,
    form1Cooked = 0x02,
    mode2Cooked = 0x03,
    mode1Raw = 0x05,
    mode2Raw = 0x06,
    audio = 0x07,
    audioOther = 0x08,
    mode1Sub = 0x0F,
    audioSub = 0x10,
    mode2Sub = 0x11,
};

inline uint32_t codeBytes(uint8_t code) {
    switch (code) {
    case mode1Cooked:
    case form1Cooked: return 2048;
    case mode2Cooked: return 2336;
    case mode1Sub:
    case audioSub:
    case mode2Sub: return 2448;
    default: return 2352;
    }
}

inline bool codeIsAudio(uint8_t code) {
    return code == audio || code == audioSub || code == audioOther;
}

struct Track {
    uint8_t code = mode2Raw;
    uint32_t sectors = 0; // from INDEX 01 to the end of the track
    uint32_t pregap = 0;  // stored before INDEX 01 (track 1: before LBA 0)
    // Frames the cue gives INDEX 00 before INDEX 01 that the file does not hold.
    uint32_t unstoredPregap = 0;
    uint32_t sectorBytes = 0; // 0: the code's size
    uint8_t control = 0;      // the cue points' first byte; 0: 0x41 data, 0x01 audio
};

struct Disc {
    std::vector<Track> tracks;
    int version = 2;
    bool trackAtOnce = false;
    bool oldestTrackAtOnce = false; // version 1 only: TINF instead of ETNF
    bool mediumType = true;         // an MTYP chunk (version 2 only)
    uint32_t medium = 1;
    bool daoBeforeCue = false;
    std::string moreChunks; // whole chunks put in after the track list
    // The stored bytes of the sector at `lba` (0 at 00:02:00) of track `track` (from 0).
    std::function<std::string(size_t track, int32_t lba, uint32_t bytes)> sector;
    // The 96 subchannel bytes of a 2448-byte sector, channel by channel (P, Q, ... W, 12
    // bytes each); the writer interleaves them as a drive returns them.
    std::function<std::string(int32_t lba)> subchannel;
};

struct Written {
    std::string bytes;
    size_t chainAt = 0;
    size_t cueAt = 0;  // first byte after the cue chunk's header; 0: none
    size_t daoAt = 0;  // the DAO chunk's, likewise
    size_t taoAt = 0;  // the track-at-once chunk's
    size_t mtypAt = 0; // the MTYP chunk's
    // Per track: INDEX 00 and INDEX 01 as the cue gives them, and the track's end, in LBAs.
    std::vector<int32_t> index0, index1, end;
};

inline void putBe(std::string& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline uint8_t bcd(uint32_t v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); }

inline std::string chunk(const std::string& id, const std::string& data) {
    std::string out = id;
    putBe(out, data.size(), 4);
    return out + data;
}

// Pattern sectors for raw codes (the header says where they are), patterned user data for
// the cooked ones: every sector differs from its neighbours.
inline std::string defaultSector(size_t, int32_t lba, uint32_t bytes) {
    std::string out(bytes, '\0');
    auto* s = reinterpret_cast<uint8_t*>(&out[0]);
    if (bytes >= patternSectorBytes) {
        fillPatternSector(s, static_cast<uint32_t>(lba + 150));
    } else {
        fillUserData(s, bytes, static_cast<uint32_t>(lba + 150));
    }
    return out;
}

// Every channel's bytes depend on the sector; Q's check bytes are no CRC, as on a protected
// disc, so a reader that recomputes them shows.
inline std::string defaultSubchannel(int32_t lba) {
    std::string out(96, '\0');
    for (int i = 0; i < 96; ++i) out[i] = static_cast<char>((lba * 7 + i * 13) & 0xFF);
    return out;
}

inline std::string interleave(const std::string& channels) {
    std::string raw(96, '\0');
    for (int i = 0; i < 96; ++i)
        for (int channel = 0; channel < 8; ++channel)
            if (uint8_t(channels[channel * 12 + i / 8]) & (0x80 >> (i % 8)))
                raw[i] = static_cast<char>(uint8_t(raw[i]) | (0x80 >> channel));
    return raw;
}

inline std::string cuePoint(const Disc& disc, uint8_t control, uint8_t track, uint8_t index,
                            int32_t lba) {
    std::string out{static_cast<char>(control), static_cast<char>(track), static_cast<char>(index),
                    '\0'};
    if (disc.version == 2) {
        putBe(out, static_cast<uint32_t>(lba), 4);
    } else {
        const uint32_t frame = static_cast<uint32_t>(lba + 150);
        out += '\0';
        out += static_cast<char>(bcd(frame / 4500));
        out += static_cast<char>(bcd(frame / 75 % 60));
        out += static_cast<char>(bcd(frame % 75));
    }
    return out;
}

inline Written writeNrg(const Disc& disc) {
    Written w;
    const auto sector = disc.sector ? disc.sector : defaultSector;
    const auto subchannel = disc.subchannel ? disc.subchannel : defaultSubchannel;
    const int offsetBytes = disc.version == 2 ? 8 : 4;
    std::string cue, dao, tao;
    int32_t lba = 0;
    const size_t count = disc.tracks.size();
    auto controlOf = [](const Track& t) -> uint8_t {
        return t.control ? t.control : codeIsAudio(t.code) ? 0x01 : 0x41;
    };
    if (count) cue += cuePoint(disc, controlOf(disc.tracks.front()), 0x00, 0x00, -150);
    for (size_t k = 0; k < count; ++k) {
        const Track& t = disc.tracks[k];
        const uint32_t bytes = t.sectorBytes ? t.sectorBytes : codeBytes(t.code);
        const int32_t index0 = k == 0 ? -int32_t(t.pregap ? t.pregap : 150) : lba;
        const int32_t index1 = k == 0 ? 0 : lba + int32_t(t.pregap + t.unstoredPregap);
        const uint64_t o0 = w.bytes.size();
        for (int32_t s = index1 - int32_t(t.pregap); s < index1 + int32_t(t.sectors); ++s) {
            std::string stored = sector(k, s, bytes);
            stored.resize(bytes, '\0');
            if (bytes == 2448) stored.replace(2352, 96, interleave(subchannel(s)));
            w.bytes += stored;
        }
        const uint64_t o1 = o0 + uint64_t(t.pregap) * bytes, end = w.bytes.size();
        lba = index1 + int32_t(t.sectors);
        w.index0.push_back(index0);
        w.index1.push_back(index1);
        w.end.push_back(lba);
        cue += cuePoint(disc, controlOf(t), bcd(uint32_t(k + 1)), 0x00, index0);
        cue += cuePoint(disc, controlOf(t), bcd(uint32_t(k + 1)), 0x01, index1);
        dao += std::string(12, '\0');
        putBe(dao, bytes, 2);
        dao += static_cast<char>(t.code);
        dao += std::string("\0\0\x01", 3);
        putBe(dao, o0, offsetBytes);
        putBe(dao, o1, offsetBytes);
        putBe(dao, end, offsetBytes);
        if (disc.version == 2) {
            putBe(tao, o0, 8);
            putBe(tao, end - o0, 8);
            putBe(tao, t.code, 4);
            putBe(tao, uint32_t(index0), 4);
            putBe(tao, 0, 4);
            putBe(tao, (end - o0) / bytes, 4);
        } else {
            putBe(tao, o0, 4);
            putBe(tao, end - o0, 4);
            putBe(tao, t.code, 4);
            if (!disc.oldestTrackAtOnce) {
                putBe(tao, uint32_t(index0), 4);
                putBe(tao, 0, 4);
            }
        }
    }
    if (count) cue += cuePoint(disc, controlOf(disc.tracks.back()), 0xAA, 0x01, lba);
    std::string daoHead(4, '\0');
    const size_t daoBytes = 22 + dao.size();
    for (int i = 0; i < 4; ++i) daoHead[i] = static_cast<char>((daoBytes >> (8 * i)) & 0xFF);
    daoHead += std::string(14, '\0');
    const bool anyData = std::any_of(disc.tracks.begin(), disc.tracks.end(),
                                     [](const Track& t) { return !codeIsAudio(t.code); });
    daoHead += anyData ? std::string("\x20\x01", 2) : std::string("\x00\x01", 2);
    daoHead += static_cast<char>(1);
    daoHead += static_cast<char>(count);

    w.chainAt = w.bytes.size();
    auto add = [&](const std::string& id, const std::string& data, size_t* at) {
        if (at) *at = w.bytes.size() + 8;
        w.bytes += chunk(id, data);
    };
    if (disc.trackAtOnce) {
        const std::string id = disc.version == 2        ? "ETN2"
                               : disc.oldestTrackAtOnce ? "TINF"
                                                        : "ETNF";
        add(id, tao, &w.taoAt);
    } else if (disc.daoBeforeCue) {
        add(disc.version == 2 ? "DAOX" : "DAOI", daoHead + dao, &w.daoAt);
        add(disc.version == 2 ? "CUEX" : "CUES", cue, &w.cueAt);
    } else {
        add(disc.version == 2 ? "CUEX" : "CUES", cue, &w.cueAt);
        add(disc.version == 2 ? "DAOX" : "DAOI", daoHead + dao, &w.daoAt);
    }
    w.bytes += disc.moreChunks;
    std::string tracks;
    putBe(tracks, count, 4);
    add("SINF", tracks, nullptr);
    if (disc.version == 2 && disc.mediumType) {
        std::string medium;
        putBe(medium, disc.medium, 4);
        add("MTYP", medium, &w.mtypAt);
    }
    add("END!", "", nullptr);
    w.bytes += disc.version == 2 ? "NER5" : "NERO";
    putBe(w.bytes, w.chainAt, offsetBytes);
    return w;
}

} // namespace nrgwriter
