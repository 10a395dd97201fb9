// The error-correction bytes of CD data sectors (ECMA-130 P and Q parity, and the EDC),
// for readers that rebuild sectors stored without them and for the fixture maker.
// Pure functions: any thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t sectorSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Writes the P (0x81C..0x8C7) and Q (0x8C8..0x92F) parity of a 2352-byte sector from its
// bytes 12..0x81B; a Mode 2 sector's header counts as zero.
void writeSectorEcc(uint8_t* sector);

// The EDC over `size` bytes (stored little-endian after the area it covers); `edc` carries a
// running EDC on over bytes that follow those it was computed from.
uint32_t sectorEdc(const uint8_t* data, size_t size, uint32_t edc = 0);

// The user data an image stores of a data sector when it leaves the rest out.
enum class CookedSector {
    mode1, // 2048 bytes
    mode2, // 2336: subheader and all after it
    form1, // 2048 bytes of Form 1 data, without the subheader
    form2, // 2324 bytes of Form 2 data, without the subheader
};
constexpr size_t cookedSectorBytes(CookedSector kind) {
    return kind == CookedSector::mode2 ? 2336 : kind == CookedSector::form2 ? 2324 : 2048;
}
// Builds the raw 2352-byte sector at `lba` (0 at 00:02:00) around `data`: sync, BCD header,
// and for Mode 1 and the forms the EDC and ECC. A form without its subheader gets the one a
// plain data sector carries (00 00 08 00, 00 00 20 00 for Form 2), twice.
void buildRawSector(uint8_t* sector, uint32_t lba, CookedSector kind, const uint8_t* data);

// What a raw sector's own checksums say of it. Sectors without the sync field and a data
// mode (audio, mode 0), Mode 2 sectors whose two subheader copies differ (no XA form), and
// Form 2 sectors whose EDC field is zero carry none.
enum class SectorChecksums { good, badEdc, badEcc, none };
SectorChecksums checkSectorChecksums(const uint8_t* sector);
