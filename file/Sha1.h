// SHA-1 (nettle's), for the digests that CHD images carry and the track hashes of a
// dump. Plain value: one per thread.
#pragma once

#include <nettle/sha1.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Lower-case hex of `size` bytes.
std::string hexText(const uint8_t* bytes, size_t size);

class Sha1 {
public:
    using Digest = std::array<uint8_t, SHA1_DIGEST_SIZE>;

    Sha1() { sha1_init(&context); }
    void update(const void* data, size_t size) {
        sha1_update(&context, size, static_cast<const uint8_t*>(data));
    }
    // Also starts the next digest afresh, as nettle does.
    Digest finish() {
        Digest digest;
        sha1_digest(&context, digest.size(), digest.data());
        return digest;
    }

    static std::string hex(const Digest& digest) { return hexText(digest.data(), digest.size()); }

private:
    sha1_ctx context;
};
