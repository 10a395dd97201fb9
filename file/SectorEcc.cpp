/*
 * Computes, checks and writes the checksums of raw 2352-byte CD sectors. parityPair does the
 * GF(2^8) arithmetic with the constexpr tables, and writeSectorEcc runs it over columns for P and
 * diagonals for Q. buildRawSector fills in header and data, then the EDC, then the parity, because
 * each step covers bytes written before it. checkSectorChecksums recomputes in the same order and
 * reports the first mismatch.
 */
#include "file/SectorEcc.h"

#include <array>
#include <cstring>

namespace {

constexpr size_t pParityOffset = 0x81C;
constexpr size_t qParityOffset = 0x8C8;

// GF(2^8) with the polynomial x^8+x^4+x^3+x^2+1.
constexpr uint8_t timesTwo(uint8_t a) {
    // The shift leaves bit 8 set in the int and 0x11D clears it: 0x80 gives 0x100 ^ 0x11D = 0x1D.
    return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x11D : 0));
}

constexpr uint8_t multiply(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    for (; b; b >>= 1, a = timesTwo(a))
        if (b & 1) product ^= a;
    return product;
}

struct Tables {
    std::array<uint8_t, 256> twice{};
    std::array<uint8_t, 256> thirds{}; // divided by 3, i.e. times 3's inverse 0xF4
};

constexpr Tables makeTables() {
    Tables t;
    for (int i = 0; i < 256; ++i) {
        t.twice[i] = timesTwo(static_cast<uint8_t>(i));
        t.thirds[i] = multiply(static_cast<uint8_t>(i), 0xF4);
    }
    return t;
}

constexpr Tables tables = makeTables();

// One parity pair over the bytes the offsets name (counted from byte 12).
template <typename Offsets>
void parityPair(const uint8_t* sector, bool mode2, Offsets offsetOf, int count, uint8_t& v1,
                uint8_t& v2) {
    uint8_t a = 0, x = 0;
    for (int k = 0; k < count; ++k) {
        const unsigned o = offsetOf(k);
        // Offsets 0 to 3 are the header, so Mode 2 parity does not depend on the sector's address.
        const uint8_t byte = (mode2 && o < 4) ? 0 : sector[12 + o];
        a ^= byte;
        x ^= byte;
        a = tables.twice[a];
    }
    // Solves for the pair that brings two sums to zero: the plain XOR of bytes, v1 and v2, and the
    // one weighted 1 for v2, 2 for v1, 4 for the last byte and doubling backwards. If only the
    // last byte is set, to 1, then a is 2 and x is 1, so v1 = (4 ^ 1) / 3 = 3 and v2 = 2.
    v1 = tables.thirds[tables.twice[a] ^ x];
    v2 = x ^ v1;
}

std::array<uint32_t, 256> makeEdcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ ((r & 1) ? 0xD8018001u : 0);
        table[i] = r;
    }
    return table;
}

} // namespace

// Mode byte, data and EDC must be in place before the call. P column 85 ends at offset 2063, byte
// 0x81B. Q wraps at 1118 byte pairs, 2236 bytes: the 2064 that P covers plus its own 172.
void writeSectorEcc(uint8_t* sector) {
    const bool mode2 = sector[15] == 2;
    for (unsigned b = 0; b < 86; ++b)
        parityPair(
            sector, mode2, [b](int k) { return b + 86u * unsigned(k); }, 24,
            sector[pParityOffset + b], sector[pParityOffset + 86 + b]);
    // Q covers the P bytes just written.
    for (unsigned b = 0; b < 52; ++b)
        parityPair(
            sector, mode2,
            [b](int k) { return 2 * ((43 * (b >> 1) + 44 * unsigned(k)) % 1118) + (b & 1); }, 43,
            sector[qParityOffset + b], sector[qParityOffset + 52 + b]);
}

uint32_t sectorEdc(const uint8_t* data, size_t size, uint32_t edc) {
    static const std::array<uint32_t, 256> table = makeEdcTable();
    for (size_t i = 0; i < size; ++i) edc = (edc >> 8) ^ table[(edc ^ data[i]) & 0xFF];
    return edc;
}

namespace {
void putEdc(uint8_t* at, uint32_t edc) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(edc >> (8 * i));
}

uint32_t storedEdc(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

bool eccMatches(const uint8_t* sector) {
    uint8_t copy[2352];
    std::memcpy(copy, sector, sizeof(copy));
    writeSectorEcc(copy);
    return std::memcmp(copy + pParityOffset, sector + pParityOffset, 2352 - pParityOffset) == 0;
}
} // namespace

SectorChecksums checkSectorChecksums(const uint8_t* sector) {
    if (std::memcmp(sector, sectorSync, sizeof(sectorSync)) != 0) return SectorChecksums::none;
    if (sector[15] == 1) {
        // The Mode 1 EDC takes in sync and header, while those of Mode 2 start at byte 16. A
        // sector with both EDC and parity wrong counts as badEdc.
        if (sectorEdc(sector, 0x810) != storedEdc(sector + 0x810)) return SectorChecksums::badEdc;
        return eccMatches(sector) ? SectorChecksums::good : SectorChecksums::badEcc;
    }
    if (sector[15] != 2 || std::memcmp(sector + 16, sector + 20, 4) != 0)
        return SectorChecksums::none;
    if (sector[18] & 0x20) { // Form 2: an EDC only when the writer gave it one
        const uint32_t stored = storedEdc(sector + 0x92C);
        if (stored == 0) return SectorChecksums::none;
        return sectorEdc(sector + 16, 0x92C - 16) == stored ? SectorChecksums::good
                                                            : SectorChecksums::badEdc;
    }
    if (sectorEdc(sector + 16, 0x818 - 16) != storedEdc(sector + 0x818))
        return SectorChecksums::badEdc;
    return eccMatches(sector) ? SectorChecksums::good : SectorChecksums::badEcc;
}

void buildRawSector(uint8_t* sector, uint32_t lba, CookedSector kind, const uint8_t* data) {
    // Bytes that no later step writes must be zero, such as 0x814..0x81B of Mode 1, which the
    // parity covers.
    std::memset(sector, 0, 2352);
    std::memcpy(sector, sectorSync, sizeof(sectorSync));
    // lba 16 is frame 166, stored as 00 02 16.
    const uint32_t frame = lba + 150;
    auto bcd = [](uint32_t v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); };
    sector[12] = bcd(frame / 4500);
    sector[13] = bcd(frame / 75 % 60);
    sector[14] = bcd(frame % 75);
    sector[15] = kind == CookedSector::mode1 ? 1 : 2;
    switch (kind) {
    case CookedSector::mode1:
        std::memcpy(sector + 16, data, 2048);
        putEdc(sector + 0x810, sectorEdc(sector, 0x810));
        writeSectorEcc(sector);
        break;
    case CookedSector::mode2: std::memcpy(sector + 16, data, 2336); break;
    case CookedSector::form1:
    case CookedSector::form2: {
        const bool form2 = kind == CookedSector::form2;
        const uint8_t subheader[4] = {0, 0, static_cast<uint8_t>(form2 ? 0x20 : 0x08), 0};
        std::memcpy(sector + 16, subheader, 4);
        std::memcpy(sector + 20, subheader, 4);
        std::memcpy(sector + 24, data, cookedSectorBytes(kind));
        const size_t edcAt = form2 ? 0x92C : 0x818;
        putEdc(sector + edcAt, sectorEdc(sector + 16, edcAt - 16));
        // Form 2 data runs from byte 24 to 0x92C, over the place of the parity.
        if (!form2) writeSectorEcc(sector);
        break;
    }
    }
}
