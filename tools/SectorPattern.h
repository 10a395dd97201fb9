// Fixture sectors that carry their own position: a read of the wrong sector shows as
// wrong bytes. Shared by the fixture maker, the host stand-in and the tests.
#pragma once

#include <cstdint>
#include <cstring>

constexpr uint32_t patternSectorBytes = 2352;

// The sector at disc frame `absoluteFrame` (150 is the first sector stored in an image).
inline void fillPatternSector(uint8_t* sector, uint32_t absoluteFrame) {
    auto bcd = [](uint32_t v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); };
    std::memset(sector, 0xFF, 12);
    sector[0] = sector[11] = 0;
    sector[12] = bcd(absoluteFrame / 4500);
    sector[13] = bcd(absoluteFrame / 75 % 60);
    sector[14] = bcd(absoluteFrame % 75);
    sector[15] = 2;
    for (int i = 0; i < 4; ++i) sector[16 + i] = static_cast<uint8_t>(absoluteFrame >> (8 * i));
    // Some noise, then a run that compresses like real data does.
    uint32_t state = absoluteFrame * 2654435761u + 12345u;
    for (uint32_t i = 20; i < 276; ++i) {
        state = state * 1103515245u + 12345u;
        sector[i] = static_cast<uint8_t>(state >> 16);
    }
    for (uint32_t i = 276; i < patternSectorBytes; ++i)
        sector[i] = static_cast<uint8_t>((i / 16) * 7 + absoluteFrame);
}

inline bool matchesPattern(const uint8_t* sector, uint32_t absoluteFrame) {
    uint8_t expected[patternSectorBytes];
    fillPatternSector(expected, absoluteFrame);
    return std::memcmp(sector, expected, patternSectorBytes) == 0;
}
