// Input: a PBP file. Every disc it lists is opened (header, PARAM.SFO, disc table, table of
// contents, block index), then the first sector of each block (up to a bound) is read, so
// the inflater sees whatever bytes the index points at.
// The mutator knows the container: starting from valid files it changes the header
// offsets, the disc table, the disc header's fields and table of contents, index entries
// and block bytes, so inputs get past the signatures to the checks behind them.
#include <cstring>
#include <random>

#include "base/Exception.h"
#include "file/PbpFileInterface.h"
#include "fuzz/FuzzSupport.h"

namespace {

constexpr uint32_t blocksRead = 64;

void mutateField(std::minstd_rand& rng, uint8_t* at, int bytes, size_t fileSize) {
    const uint64_t sizes[] = {0x9300, 0x4000, 0x100000};
    setLe(at, bytes, fieldValue(rng, getLe(at, bytes), bytes, fileSize, sizes));
}

// The disc sections the file lists, relative to the file start (at most 5).
size_t discBases(const uint8_t* data, size_t size, size_t* bases) {
    if (size < 0x28) return 0;
    const size_t psar = getLe(data + 0x24, 4);
    if (psar > size || size - psar < 0x214) return 0;
    if (std::memcmp(data + psar, "PSISOIMG0000", 12) == 0) {
        bases[0] = psar;
        return 1;
    }
    size_t count = 0;
    for (; count < 5; ++count) {
        const size_t offset = getLe(data + psar + 0x200 + 4 * count, 4);
        if (!offset || offset > size - psar) break;
        bases[count] = psar + offset;
    }
    return count;
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    std::minstd_rand rng(seed);
    if (size < 0x28 || std::memcmp(data, "\0PBP", 4) != 0 || rng() % 8 == 0)
        return LLVMFuzzerMutate(data, size, maxSize);
    size_t bases[5];
    const size_t discs = discBases(data, size, bases);
    const size_t base = discs ? bases[rng() % discs] : 0;
    const bool whole = discs && size - base >= 0x4000;
    switch (rng() % 5) {
    case 0: // a header offset, or the disc table after a PSTITLEIMG signature
        if (rng() % 2 || !discs) {
            mutateField(rng, data + 8 + 4 * (rng() % 8), 4, size);
        } else {
            const size_t psar = getLe(data + 0x24, 4);
            mutateField(rng, data + psar + 0x200 + 4 * (rng() % 5), 4, size);
        }
        break;
    case 1: // the disc header: id, data offset, audio table
        if (!whole) return LLVMFuzzerMutate(data, size, maxSize);
        switch (rng() % 3) {
        case 0: data[base + 0x400 + rng() % 4] ^= static_cast<uint8_t>(1 << (rng() % 8)); break;
        case 1: mutateField(rng, data + base + 0xBFC, 4, size); break;
        default: data[base + 0xC00 + rng() % 16] = static_cast<uint8_t>(rng());
        }
        break;
    case 2: // a byte of the table of contents
        if (!whole) return LLVMFuzzerMutate(data, size, maxSize);
        data[base + 0x800 + rng() % 1020] = static_cast<uint8_t>(rng() % 3 ? rng() % 0x100 : 0xA2);
        break;
    case 3: { // an index entry's offset or length
        if (!whole) return LLVMFuzzerMutate(data, size, maxSize);
        const size_t entries = std::min<size_t>((size - base - 0x4000) / 32, 8);
        if (!entries) return LLVMFuzzerMutate(data, size, maxSize);
        uint8_t* entry = data + base + 0x4000 + 32 * (rng() % entries);
        if (rng() % 2)
            mutateField(rng, entry, 4, size);
        else
            mutateField(rng, entry + 4, 2, size);
        break;
    }
    default: { // block bytes, for the inflater
        if (!whole || size - base <= 0x4000) return LLVMFuzzerMutate(data, size, maxSize);
        const size_t from = base + getLe(data + base + 0xBFC, 4);
        if (from >= size) return LLVMFuzzerMutate(data, size, maxSize);
        mutateWindowAfter(rng, data, from, size);
    }
    }
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = writeInput("image.pbp", data, size);
    try {
        const size_t discs = pbpDiscCount(path);
        for (size_t disc = 1; disc <= discs; ++disc) {
            try {
                PbpFileInterface reader;
                reader.openDisc(path, disc);
                (void)reader.ownLayout();
                const uint32_t sectors = (reader.getCDLength() - firstStoredSector).absoluteFrame();
                for (uint32_t s = 0; s < sectors && s < blocksRead * pbpSectorsPerBlock;
                     s += pbpSectorsPerBlock) {
                    try {
                        reader.seek(firstStoredSector + CDTime(s, CDTime::AbsoluteFrame));
                        volatile uint8_t sink = reader.getBuffer()[sectorBytes - 1];
                        (void)sink;
                    } catch (const Exception&) {
                    }
                }
            } catch (const Exception&) {
            }
        }
    } catch (const Exception&) {
    }
    return 0;
}
