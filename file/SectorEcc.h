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

// What a track stored without sync and header keeps of each sector: Mode 1 user data (2048
// bytes), a Mode 2 sector from its subheader on (2336), or Form 1 or Form 2 user data
// (2048, 2324) without the subheader.
enum class CookedSector { mode1Data, mode2Body, form1Data, form2Data };

// The raw 2352-byte sector around what a cooked one keeps: sync, the header of `lba` (0 at
// 00:02:00), the subheader a plain data sector carries where none is kept, EDC and ECC.
void rebuildCookedSector(CookedSector kind, const uint8_t* stored, uint32_t lba, uint8_t* sector);

// The EDC over `size` bytes (stored little-endian after the area it covers); `edc` carries a
// running EDC on over bytes that follow those it was computed from.
uint32_t sectorEdc(const uint8_t* data, size_t size, uint32_t edc = 0);

// What a raw sector's own checksums say of it. Sectors without the sync field and a data
// mode (audio, mode 0), Mode 2 sectors whose two subheader copies differ (no XA form), and
// Form 2 sectors whose EDC field is zero carry none.
enum class SectorChecksums { good, badEdc, badEcc, none };
SectorChecksums checkSectorChecksums(const uint8_t* sector);
