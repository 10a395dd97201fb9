// The input is the data of the sectors from 00:02:16 on (2048 bytes each): the volume
// descriptor, folders and SYSTEM.CNF wherever the records say they lie.
#include <cstring>

#include "disc/DiscId.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr uint32_t firstLba = 16;
    constexpr size_t blockBytes = 2048;
    readDiscId([&](uint32_t lba, uint8_t* block) {
        if (lba < firstLba) return false;
        const uint64_t at = uint64_t(lba - firstLba) * blockBytes;
        if (at >= size) return false;
        const size_t bytes = size - at < blockBytes ? size_t(size - at) : blockBytes;
        std::memset(block, 0, blockBytes);
        std::memcpy(block, data + at, bytes);
        return true;
    });
    return 0;
}
