// SHA-1, for checking the digests that CHD images carry. Plain value: one per thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class Sha1 {
public:
    using Digest = std::array<uint8_t, 20>;

    void update(const void* data, size_t size);
    Digest finish();

    static std::string hex(const Digest& digest);

private:
    void block(const uint8_t* chunk);

    uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    uint8_t pending[64] = {};
    size_t pendingBytes = 0;
    uint64_t totalBytes = 0;
};
