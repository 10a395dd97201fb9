// Writes Alcohol 120% images (a version 1.x NAME.mds descriptor and its NAME.mdf) for a given
// track layout, as Alcohol lays them out: header, one session, TOC points A0 to A2, the
// track blocks, their extra blocks, one filename block and the name. Options reproduce what
// other writers do differently. Independent of the reader, so the tests check it against
// files it did not write.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mdswriter {

constexpr uint32_t rawSectorBytes = 2352;
constexpr uint32_t subchannelBytes = 96;
constexpr int32_t leadInFrames = 150;

struct Track {
    bool audio = false;
    uint8_t mode = 0;            // 0: 0xA9 for audio, 0xAB (Mode 2) for data
    uint32_t pregap = 0;         // frames of INDEX 00; the first track's 150 come on top
    uint32_t length = 0;         // frames from INDEX 01 to the next INDEX 00
    bool pregapStored = true;    // the pregap (the first track's past LBA 0) is in the .mdf
    uint32_t sectorBytes = 2352; // 2448 (with subchannel), 2048 or 2336
};

// The sector at `lba` as a disc carries it (2352 bytes), and its 96 bytes of subchannel,
// channels P to W 12 bytes each; the writer interleaves them as Alcohol stores them.
using SectorSource = std::function<void(int32_t lba, uint8_t* sector)>;
using SubchannelSource = std::function<void(int32_t lba, uint8_t* subchannel)>;

struct Disc {
    std::vector<Track> tracks;
    uint8_t major = 1, minor = 3;
    uint16_t medium = 0;        // CD-ROM
    uint8_t discType = 0x20;    // CD-ROM XA, in point A0
    std::string name = "*.mdf"; // the filename block's name, UTF-8
    bool wideName = false;      // stored as UTF-16LE
    // Other writers' ways: a length that runs to the next INDEX 01, start offsets that point
    // at INDEX 00, PMSF times in BCD.
    bool lengthToNextIndex1 = false;
    bool offsetsAtIndex0 = false;
    bool bcdTimes = false;
    SectorSource sector;
    SubchannelSource subchannel; // null: Q from the layout, the other channels zero
};

struct Image {
    std::string mds, mdf;
};

// Where each track lies on the disc, in LBAs (LBA 0 at 00:02:00).
struct Placed {
    int32_t index0, index1, end;
};

inline std::vector<Placed> place(const Disc& disc) {
    std::vector<Placed> placed;
    int32_t at = -leadInFrames;
    for (size_t k = 0; k < disc.tracks.size(); ++k) {
        const Track& t = disc.tracks[k];
        const int32_t pregap = int32_t(t.pregap) + (k == 0 ? leadInFrames : 0);
        const Placed p{at, at + pregap, at + pregap + int32_t(t.length)};
        placed.push_back(p);
        at = p.end;
    }
    return placed;
}

inline uint8_t bcd(uint32_t v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); }

inline void putLe(std::string& out, size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// CRC-16 (polynomial 0x1021, initial 0) of Q's first 10 bytes, stored inverted, high byte first.
inline void putQCrc(uint8_t* q) {
    uint32_t crc = 0;
    for (int i = 0; i < 10; ++i) {
        crc ^= uint32_t(q[i]) << 8;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1) & 0xFFFF;
    }
    crc ^= 0xFFFF;
    q[10] = static_cast<uint8_t>(crc >> 8);
    q[11] = static_cast<uint8_t>(crc);
}

inline void putBcdTime(uint8_t* at, uint32_t frames) {
    at[0] = bcd(frames / 4500);
    at[1] = bcd(frames / 75 % 60);
    at[2] = bcd(frames % 75);
}

// Channel Q of the sector at `lba` as a pressed disc carries it: in a pregap the relative
// time counts down to INDEX 01.
inline void layoutQ(const Disc& disc, int32_t lba, uint8_t* q) {
    const std::vector<Placed> placed = place(disc);
    size_t k = 0;
    while (k + 1 < placed.size() && lba >= placed[k + 1].index0) ++k;
    const bool audio = disc.tracks[k].audio;
    const bool pregap = lba < placed[k].index1;
    q[0] = audio ? 0x01 : 0x41;
    q[1] = bcd(uint32_t(k + 1));
    q[2] = pregap ? 0 : 1;
    putBcdTime(q + 3, uint32_t(pregap ? placed[k].index1 - lba : lba - placed[k].index1));
    q[6] = 0;
    putBcdTime(q + 7, uint32_t(lba + leadInFrames));
    putQCrc(q);
}

// Byte i of the 96 carries bit 7 - i % 8 of byte i / 8 of every channel, P in the top bit.
inline void interleave(const uint8_t* channels, uint8_t* raw) {
    for (uint32_t i = 0; i < subchannelBytes; ++i) {
        uint8_t byte = 0;
        for (int channel = 0; channel < 8; ++channel)
            if (channels[channel * 12 + i / 8] & (0x80 >> (i % 8)))
                byte |= uint8_t(0x80 >> channel);
        raw[i] = byte;
    }
}

inline uint8_t modeOf(const Track& t) { return t.mode ? t.mode : t.audio ? 0xA9 : 0xAB; }

// The bytes the .mdf keeps of one sector.
inline std::string storedSector(const Disc& disc, const Track& t, int32_t lba) {
    uint8_t sector[rawSectorBytes] = {};
    disc.sector(lba, sector);
    const char* bytes = reinterpret_cast<const char*>(sector);
    switch (t.sectorBytes) {
    case 2048: return std::string(bytes + ((modeOf(t) & 7) == 2 ? 16 : 24), 2048);
    case 2336: return std::string(bytes + 16, 2336);
    case rawSectorBytes + subchannelBytes: {
        uint8_t channels[subchannelBytes] = {}, raw[subchannelBytes];
        if (disc.subchannel)
            disc.subchannel(lba, channels);
        else
            layoutQ(disc, lba, channels + 12);
        interleave(channels, raw);
        return std::string(bytes, rawSectorBytes) +
               std::string(reinterpret_cast<const char*>(raw), subchannelBytes);
    }
    default: return std::string(bytes, rawSectorBytes);
    }
}

inline Image write(const Disc& disc) {
    const std::vector<Placed> placed = place(disc);
    const size_t count = disc.tracks.size();
    const size_t sessionAt = 0x58, blocksAt = sessionAt + 24, blocks = count + 3;
    const size_t extrasAt = blocksAt + 80 * blocks, nameBlockAt = extrasAt + 8 * count;
    const size_t nameAt = nameBlockAt + 16;
    Image image;
    std::string& mds = image.mds;
    mds.assign(nameAt, '\0');
    mds.replace(0, 16, "MEDIA DESCRIPTOR");
    mds[0x10] = static_cast<char>(disc.major);
    mds[0x11] = static_cast<char>(disc.minor);
    putLe(mds, 0x12, disc.medium, 2);
    putLe(mds, 0x14, 1, 2);
    putLe(mds, 0x16, 2, 2); // what Alcohol writes there
    putLe(mds, 0x50, sessionAt, 4);

    const int32_t leadOut = placed.back().end;
    putLe(mds, sessionAt, uint32_t(-leadInFrames), 4);
    putLe(mds, sessionAt + 4, uint32_t(leadOut), 4);
    putLe(mds, sessionAt + 8, 1, 2);
    mds[sessionAt + 10] = static_cast<char>(blocks);
    mds[sessionAt + 11] = 3;
    putLe(mds, sessionAt + 12, 1, 2);
    putLe(mds, sessionAt + 14, count, 2);
    putLe(mds, sessionAt + 20, blocksAt, 4);

    auto control = [&](size_t k) { return disc.tracks[k].audio ? 0x10 : 0x14; };
    auto putTime = [&](size_t at, uint32_t frames) {
        const uint32_t m = frames / 4500, s = frames / 75 % 60, f = frames % 75;
        mds[at] = static_cast<char>(disc.bcdTimes ? bcd(m) : m);
        mds[at + 1] = static_cast<char>(disc.bcdTimes ? bcd(s) : s);
        mds[at + 2] = static_cast<char>(disc.bcdTimes ? bcd(f) : f);
    };
    const size_t a0 = blocksAt, a1 = a0 + 80, a2 = a1 + 80;
    mds[a0 + 2] = static_cast<char>(control(0));
    mds[a0 + 4] = static_cast<char>(0xA0);
    mds[a0 + 9] = 1;
    mds[a0 + 10] = static_cast<char>(disc.discType);
    mds[a1 + 2] = static_cast<char>(control(count - 1));
    mds[a1 + 4] = static_cast<char>(0xA1);
    mds[a1 + 9] = static_cast<char>(count);
    mds[a2 + 2] = static_cast<char>(control(count - 1));
    mds[a2 + 4] = static_cast<char>(0xA2);
    putTime(a2 + 9, uint32_t(leadOut + leadInFrames));

    for (size_t k = 0; k < count; ++k) {
        const Track& t = disc.tracks[k];
        const Placed& p = placed[k];
        const size_t block = a2 + 80 * (k + 1), extra = extrasAt + 8 * k;
        // The first track's 150 frames before LBA 0 are never stored.
        const int32_t storable = k == 0 ? 0 : p.index0;
        const uint32_t pregapFrames = uint32_t(p.index1 - storable);
        if (t.pregapStored)
            for (int32_t lba = storable; lba < p.index1; ++lba)
                image.mdf += storedSector(disc, t, lba);
        const uint64_t index1At = image.mdf.size();
        for (int32_t lba = p.index1; lba < p.end; ++lba) image.mdf += storedSector(disc, t, lba);
        mds[block] = static_cast<char>(modeOf(t));
        mds[block + 1] = t.sectorBytes == rawSectorBytes + subchannelBytes ? 0x08 : 0x00;
        mds[block + 2] = static_cast<char>(control(k));
        mds[block + 4] = static_cast<char>(k + 1);
        putTime(block + 9, uint32_t(p.index1 + leadInFrames));
        putLe(mds, block + 0x0C, extra, 4);
        putLe(mds, block + 0x10, t.sectorBytes, 2);
        mds[block + 0x12] = 2; // what Alcohol writes there
        putLe(mds, block + 0x24, uint32_t(p.index1), 4);
        const bool atIndex0 = disc.offsetsAtIndex0 && k > 0 && t.pregapStored;
        putLe(mds, block + 0x28,
              atIndex0 ? index1At - uint64_t(pregapFrames) * t.sectorBytes : index1At, 8);
        putLe(mds, block + 0x30, 1, 4);
        putLe(mds, block + 0x34, nameBlockAt, 4);
        const uint32_t next =
            k + 1 < count ? uint32_t(placed[k + 1].index1 - placed[k + 1].index0) : 0;
        putLe(mds, extra, uint32_t(p.index1 - p.index0), 4);
        putLe(mds, extra + 4, t.length + (disc.lengthToNextIndex1 ? next : 0), 4);
    }

    putLe(mds, nameBlockAt, nameAt, 4);
    putLe(mds, nameBlockAt + 4, disc.wideName ? 1 : 0, 4);
    if (!disc.wideName) {
        mds += disc.name + std::string(1, '\0');
        return image;
    }
    // UTF-8 to UTF-16LE, surrogate pairs for code points past U+FFFF.
    std::string wide;
    auto unit = [&wide](uint32_t u) {
        wide += static_cast<char>(u & 0xFF);
        wide += static_cast<char>(u >> 8);
    };
    const std::string& name = disc.name;
    for (size_t i = 0; i < name.size();) {
        const uint8_t lead = static_cast<uint8_t>(name[i]);
        const size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        uint32_t c = n == 1 ? lead : lead & (0x7F >> n);
        for (size_t j = 1; j < n && i + j < name.size(); ++j)
            c = c << 6 | (static_cast<uint8_t>(name[i + j]) & 0x3F);
        i += n;
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    mds += wide + std::string(2, '\0');
    return image;
}

} // namespace mdswriter
