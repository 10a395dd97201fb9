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
