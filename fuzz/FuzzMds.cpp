// Input: an MDS descriptor, opened beside an .mdf of patterned 2448-byte records written once
// per process; its layout is finished into a table and sectors and subchannel blocks are
// read across the disc, so whatever the descriptor says meets the data file.
// The mutator knows the descriptor: starting from valid ones it changes header fields, the
// first session block, track block fields, extra blocks and the filename block, so inputs
// get past the signature to the checks behind it.
#include <cstring>
#include <random>

#include "base/Exception.h"
#include "file/MdsFileInterface.h"
#include "fuzz/FuzzSupport.h"
#include "layout/LayoutFinish.h"

namespace {

constexpr uint32_t mdfRecords = 100;
constexpr uint32_t sectorsRead = 64;

void mutateField(std::minstd_rand& rng, uint8_t* at, int bytes, size_t fileSize) {
    const uint64_t sizes[] = {150, 2352, 2448};
    setLe(at, bytes, fieldValue(rng, getLe(at, bytes < 4 ? bytes : 4), bytes, fileSize, sizes));
}

// Where a field of `bytes` bytes at `at` would lie inside the input; null when it does not.
uint8_t* inside(uint8_t* data, size_t size, uint64_t at, int bytes) {
    return at <= size && uint64_t(bytes) <= size - at ? data + at : nullptr;
}

// The data file every descriptor's "*.mdf" names.
void ensureMdf() {
    static const bool written = [] {
        std::string records(size_t(mdfRecords) * 2448, '\0');
        for (size_t k = 0; k < records.size(); ++k) records[k] = char(k * 7 + k / 2448);
        writeInput("image.mdf", reinterpret_cast<const uint8_t*>(records.data()), records.size());
        return true;
    }();
    (void)written;
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    std::minstd_rand rng(seed);
    if (size < 88 || std::memcmp(data, "MEDIA DESCRIPTOR", 16) != 0 || rng() % 8 == 0)
        return LLVMFuzzerMutate(data, size, maxSize);
    const uint64_t session = getLe(data + 0x50, 4);
    uint8_t* sessionBlock = inside(data, size, session, 24);
    const uint64_t blocks = sessionBlock ? getLe(sessionBlock + 0x14, 4) : 0;
    const uint32_t blockCount = sessionBlock ? sessionBlock[0x0A] : 0;
    uint8_t* block =
        blockCount ? inside(data, size, blocks + 80 * (rng() % blockCount), 80) : nullptr;
    switch (rng() % 5) {
    case 0: { // the header: version, medium, session count and offset
        const int fields[][2] = {{0x10, 1}, {0x11, 1}, {0x12, 2}, {0x14, 2}, {0x50, 4}};
        const auto& f = fields[rng() % 5];
        mutateField(rng, data + f[0], f[1], size);
        break;
    }
    case 1: { // session 1
        if (!sessionBlock) return LLVMFuzzerMutate(data, size, maxSize);
        const int fields[][2] = {{0, 4},    {4, 4},    {0x0A, 1}, {0x0B, 1},
                                 {0x0C, 2}, {0x0E, 2}, {0x14, 4}};
        const auto& f = fields[rng() % 7];
        mutateField(rng, sessionBlock + f[0], f[1], size);
        break;
    }
    case 2: { // a track block
        if (!block) return LLVMFuzzerMutate(data, size, maxSize);
        const int fields[][2] = {{0, 1},    {1, 1},    {2, 1},    {4, 1},    {9, 1},
                                 {10, 1},   {11, 1},   {0x0C, 4}, {0x10, 2}, {0x24, 4},
                                 {0x28, 8}, {0x30, 4}, {0x34, 4}};
        const auto& f = fields[rng() % 13];
        mutateField(rng, block + f[0], f[1], size);
        break;
    }
    case 3: { // a track's extra block: pregap and length
        uint8_t* extra = block ? inside(data, size, getLe(block + 0x0C, 4), 8) : nullptr;
        if (!extra) return LLVMFuzzerMutate(data, size, maxSize);
        mutateField(rng, extra + 4 * (rng() % 2), 4, size);
        break;
    }
    default: { // the filename block, or the name
        uint8_t* names = block ? inside(data, size, getLe(block + 0x34, 4), 16) : nullptr;
        if (!names) return LLVMFuzzerMutate(data, size, maxSize);
        if (rng() % 2) {
            mutateField(rng, names + 4 * (rng() % 2), 4, size);
        } else {
            const uint64_t name = getLe(names, 4);
            if (name >= size) return LLVMFuzzerMutate(data, size, maxSize);
            mutateWindowAfter(rng, data, size_t(name), size);
        }
    }
    }
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = writeInput("image.mds", data, size);
    ensureMdf();
    try {
        MdsFileInterface reader;
        reader.openFile(path);
        const FinishedDisc disc = finishLayout(*reader.ownLayout(), PregapRule::accurate);
        (void)disc;
        const uint32_t sectors = (reader.getCDLength() - firstStoredSector).absoluteFrame();
        const uint32_t step = sectors / sectorsRead + 1;
        uint8_t block[96];
        for (uint32_t s = 0; s < sectors; s += step) {
            const CDTime t = firstStoredSector + CDTime(s, CDTime::AbsoluteFrame);
            try {
                reader.seek(t);
                volatile uint8_t sink = reader.getBuffer()[sectorBytes - 1];
                (void)sink;
                (void)reader.readSubchannel(t, block);
            } catch (const Exception&) {
            }
        }
    } catch (const Exception&) {
    }
    return 0;
}
