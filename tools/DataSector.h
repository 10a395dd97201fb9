// Data sectors as a disc carries them: sync, header, user data that depends on the sector,
// and EDC and ECC from the readers' own code. Shared by the fixture maker, the tests and
// the benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "file/SectorEcc.h"

constexpr uint32_t dataSectorBytes = 2352;

inline void putLe32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Bytes that depend on the sector and the offset, with runs a compressor can use.
inline void fillUserData(uint8_t* data, size_t size, uint32_t lba) {
    putLe32(data, lba);
    uint32_t state = lba * 2246822519u + 7u;
    for (size_t i = 4; i < size; ++i) {
        if (i < 200) {
            state = state * 1103515245u + 12345u;
            data[i] = static_cast<uint8_t>(state >> 16);
        } else {
            data[i] = static_cast<uint8_t>((i / 32) * 3 + lba);
        }
    }
}

// Sync, the BCD address of `lba` (0 is disc frame 150) and the mode byte.
inline void writeSectorHeader(uint8_t* s, uint32_t lba, uint8_t mode) {
    auto bcd = [](uint32_t v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); };
    std::memcpy(s, sectorSync, sizeof(sectorSync));
    const uint32_t frame = lba + 150;
    s[12] = bcd(frame / 4500);
    s[13] = bcd(frame / 75 % 60);
    s[14] = bcd(frame % 75);
    s[15] = mode;
}

// A Mode 1 sector around 2048 bytes of user data.
inline void mode1SectorAround(uint8_t* s, uint32_t lba, const uint8_t* data) {
    std::memset(s, 0, dataSectorBytes);
    writeSectorHeader(s, lba, 1);
    std::memcpy(s + 16, data, 2048);
    putLe32(s + 0x810, sectorEdc(s, 0x810));
    writeSectorEcc(s);
}

// A Mode 2 sector around 2048 (Form 1) or 2324 (Form 2) bytes of user data; `form2Edc`
// false leaves a Form 2 EDC zero, as writers may ("not computed").
inline void mode2SectorAround(uint8_t* s, uint32_t lba, bool form2, const uint8_t* data,
                              uint8_t file = 1, bool form2Edc = true) {
    std::memset(s, 0, dataSectorBytes);
    writeSectorHeader(s, lba, 2);
    const uint8_t subheader[4] = {file, static_cast<uint8_t>(lba & 7),
                                  static_cast<uint8_t>(form2 ? 0x20 : 0x08), 0};
    std::memcpy(s + 16, subheader, 4);
    std::memcpy(s + 20, subheader, 4);
    if (form2) {
        std::memcpy(s + 24, data, 2324);
        if (form2Edc) putLe32(s + 0x92C, sectorEdc(s + 16, 0x92C - 16));
    } else {
        std::memcpy(s + 24, data, 2048);
        putLe32(s + 0x818, sectorEdc(s + 16, 0x818 - 16));
        writeSectorEcc(s);
    }
}

inline void mode1Sector(uint8_t* s, uint32_t lba) {
    uint8_t data[2048];
    fillUserData(data, sizeof data, lba);
    mode1SectorAround(s, lba, data);
}

inline void mode2Sector(uint8_t* s, uint32_t lba, bool form2, bool form2Edc = true) {
    uint8_t data[2324];
    fillUserData(data, form2 ? 2324 : 2048, lba);
    mode2SectorAround(s, lba, form2, data, 1, form2Edc);
}

// A Mode 2 sector with the subheader of plain data (00 00 08 00, 00 00 20 00 for Form 2),
// as most data sectors of a PlayStation disc carry it and as an image that keeps only the
// user data is rebuilt.
inline void plainMode2SectorAround(uint8_t* s, uint32_t lba, bool form2, const uint8_t* data) {
    mode2SectorAround(s, lba, form2, data, 0);
    s[17] = s[21] = 0; // channel 0
    const size_t edcAt = form2 ? 0x92C : 0x818;
    putLe32(s + edcAt, sectorEdc(s + 16, edcAt - 16));
    if (!form2) writeSectorEcc(s);
}
