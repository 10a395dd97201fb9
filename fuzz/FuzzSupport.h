// Fuzz targets feed each input to a reader as a file, since the readers take paths.
// No dialog may block: every message is dropped.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Dialog.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

// A folder of this process for the input files.
inline const std::string& fuzzFolder() {
    static const std::string folder = [] {
        installDialogs(makeSilentDialog());
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return base + "/tarko-fuzz-" + std::to_string(getpid());
    }();
    static const bool made = [] { return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST; }();
    (void)made;
    return folder;
}

inline std::string writeInput(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = fuzzFolder() + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
    return path;
}

// Mutates a short run of bytes somewhere in [from, size): deep enough into compressed data
// for its decoder to see it, while the structure in front of it stays intact.
template <class Random>
void mutateWindowAfter(Random& random, uint8_t* data, size_t from, size_t size) {
    const size_t at = from + random() % (size - from);
    const size_t window = size - at < 64 ? size - at : 64;
    LLVMFuzzerMutate(data + at, window, window);
}

// Fields of `bytes` bytes (up to 8) as the formats store them: little-endian in MDS and PBP,
// big-endian in CHD and Nero images.
inline uint64_t getLe(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
inline void setLe(uint8_t* p, int bytes, uint64_t v) {
    for (int i = 0; i < bytes; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}
inline uint64_t getBe(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}
inline void setBe(uint8_t* p, int bytes, uint64_t v) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// A value for a field of `bytes` bytes that counts, sizes or places something: the edges of
// the field and of the file, next to what it holds, one of the format's own `sizes`, or a
// single bit. Readers go wrong at these, far more than at random values.
template <class Random, size_t N>
uint64_t fieldValue(Random& random, uint64_t current, int bytes, size_t fileSize,
                    const uint64_t (&sizes)[N]) {
    constexpr size_t common = 11;
    const uint64_t all = bytes >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * bytes)) - 1;
    uint64_t choices[common + N + 1] = {
        0,        1,           fileSize,    fileSize - 1, fileSize + 1, all,
        all >> 1, current + 1, current - 1, current * 2,  current / 2};
    for (size_t k = 0; k < N; ++k) choices[common + k] = sizes[k];
    choices[common + N] = uint64_t(1) << (random() % (8 * bytes));
    return choices[random() % (common + N + 1)] & all;
}
