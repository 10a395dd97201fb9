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
