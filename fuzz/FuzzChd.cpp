// Input: a CHD image. Opening reads the header, the map and the metadata; then every hunk
// (up to a bound) is decoded, so the codecs see whatever bytes the map points at.
// The mutator knows the container: starting from valid images it changes header fields,
// map entries, metadata entries and hunk data, and fixes the map's CRC when the change
// should get past it, so inputs reach the map, the metadata and the codecs.
#include <cstring>
#include <random>

#include "base/Exception.h"
#include "file/ChdFile.h"
#include "fuzz/FuzzSupport.h"

namespace {

// A value for a field of `bytes` bytes that sizes or places something.
uint64_t interesting(std::minstd_rand& rng, uint64_t current, int bytes, size_t fileSize) {
    const uint64_t all = bytes >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * bytes)) - 1;
    const uint64_t choices[] = {0,
                                1,
                                fileSize,
                                fileSize - 1,
                                fileSize + 1,
                                fileSize - 16,
                                all,
                                all >> 1,
                                current + 1,
                                current - 1,
                                current * 2,
                                current / 2,
                                current + 2448,
                                uint64_t(1) << (rng() % (8 * bytes)),
                                uint64_t(rng()) * rng()};
    return choices[rng() % (sizeof(choices) / sizeof(choices[0]))] & all;
}

void mutateField(std::minstd_rand& rng, uint8_t* at, int bytes, size_t fileSize) {
    setBe(at, bytes, interesting(rng, getBe(at, bytes), bytes, fileSize));
}

// The reader says which CRC the map it decoded has; putting that in the map header lets
// the mutated map through to the metadata and the hunks.
void fixMapCrc(uint8_t* data, size_t size) {
    const uint64_t map = getBe(data + 40, 8);
    if (map > size || size - map < 16) return;
    const std::string path = writeInput("mutated.chd", data, size);
    try {
        ChdFile image(path);
    } catch (const Exception& error) {
        const std::string said = "its CRC-16 is 0x";
        for (const std::string& line : error.messageLines()) {
            const size_t at = line.find(said);
            if (at == std::string::npos) continue;
            setBe(data + map + 10, 2, std::stoul(line.substr(at + said.size(), 4), nullptr, 16));
        }
    }
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    std::minstd_rand rng(seed);
    if (size < chdHeaderBytes || std::memcmp(data, "MComprHD", 8) != 0 || rng() % 8 == 0)
        return LLVMFuzzerMutate(data, size, maxSize);
    switch (rng() % 4) {
    case 0: { // a header field: codecs, logical size, map and metadata offsets, hunk and unit
        const struct {
            int at, bytes;
        } fields[] = {{16, 4}, {20, 4}, {24, 4}, {28, 4},  {32, 8}, {40, 8},
                      {48, 8}, {56, 4}, {60, 4}, {104, 4}, {12, 4}};
        const auto& f = fields[rng() % (sizeof(fields) / sizeof(fields[0]))];
        mutateField(rng, data + f.at, f.bytes, size);
        break;
    }
    case 1: { // a metadata entry: its length, its next offset, its tag or its text
        uint64_t offsets[16];
        int count = 0;
        for (uint64_t at = getBe(data + 48, 8); at && at <= size - 16 && count < 16;
             at = getBe(data + at + 8, 8)) {
            bool seen = false;
            for (int k = 0; k < count; ++k) seen = seen || offsets[k] == at;
            if (seen) break;
            offsets[count++] = at;
        }
        if (count == 0) return LLVMFuzzerMutate(data, size, maxSize);
        uint8_t* entry = data + offsets[rng() % count];
        switch (rng() % 4) {
        case 0: mutateField(rng, entry + 5, 3, size); break;
        case 1: mutateField(rng, entry + 8, 8, size); break;
        case 2: entry[rng() % 4] ^= static_cast<uint8_t>(1 << (rng() % 8)); break;
        default: {
            const size_t length =
                std::min<uint64_t>(getBe(entry + 5, 3), size - (entry + 16 - data));
            if (length) LLVMFuzzerMutate(entry + 16, length, length);
        }
        }
        break;
    }
    case 2: { // the map: an entry of an uncompressed one; header fields or bits of a compressed one
        const uint64_t map = getBe(data + 40, 8);
        if (map > size || size - map < 16) return LLVMFuzzerMutate(data, size, maxSize);
        if (getBe(data + 16, 4) == 0) {
            const size_t entries = (size - map) / 4;
            mutateField(rng, data + map + 4 * (rng() % entries), 4, size);
            break;
        }
        const struct { int at, bytes; } fields[] = {{0, 4}, {4, 6}, {12, 1}, {13, 1}, {14, 1}};
        if (rng() % 3 == 0) {
            const auto& f = fields[rng() % (sizeof(fields) / sizeof(fields[0]))];
            mutateField(rng, data + map + f.at, f.bytes, size);
        } else {
            const size_t bits = (size - map - 16) * 8;
            if (bits) data[map + 16 + (rng() % bits) / 8] ^= static_cast<uint8_t>(1 << (rng() % 8));
        }
        if (rng() % 4 != 0) fixMapCrc(data, size);
        break;
    }
    default: { // hunk data, for the codecs
        if (size == chdHeaderBytes) return LLVMFuzzerMutate(data, size, maxSize);
        mutateWindowAfter(rng, data, chdHeaderBytes, size);
    }
    }
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = writeInput("image.chd", data, size);
    try {
        ChdFile image(path);
        ChdDecoder decoder(image.hunkBytes());
        std::vector<uint8_t> hunk(image.hunkBytes());
        for (uint32_t h = 0; h < image.hunkCount() && h < 64; ++h) {
            try {
                image.readHunk(h, hunk.data(), decoder);
            } catch (const Exception&) {
            }
        }
        (void)image.describeHunk(image.hunkCount() - 1);
    } catch (const Exception&) {
    }
    return 0;
}
