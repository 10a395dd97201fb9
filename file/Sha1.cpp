#include "file/Sha1.h"

#include <cstring>

namespace {
inline uint32_t rotate(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
} // namespace

void Sha1::block(const uint8_t* chunk) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(chunk[4 * i]) << 24 | uint32_t(chunk[4 * i + 1]) << 16 |
               uint32_t(chunk[4 * i + 2]) << 8 | chunk[4 * i + 3];
    for (int i = 16; i < 80; ++i) w[i] = rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t t = rotate(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotate(b, 30);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void Sha1::update(const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    totalBytes += size;
    if (pendingBytes) {
        const size_t n = std::min(size, 64 - pendingBytes);
        std::memcpy(pending + pendingBytes, bytes, n);
        pendingBytes += n;
        bytes += n;
        size -= n;
        if (pendingBytes < 64) return;
        block(pending);
        pendingBytes = 0;
    }
    for (; size >= 64; bytes += 64, size -= 64) block(bytes);
    std::memcpy(pending, bytes, size);
    pendingBytes = size;
}

Sha1::Digest Sha1::finish() {
    const uint64_t bits = totalBytes * 8;
    const uint8_t one = 0x80, zero = 0;
    update(&one, 1);
    while (pendingBytes != 56) update(&zero, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    update(length, 8);
    Digest digest;
    for (int i = 0; i < 20; ++i)
        digest[i] = static_cast<uint8_t>(state[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

std::string Sha1::hex(const Digest& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : digest) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}
