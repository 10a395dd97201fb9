// Side files of a LibCrypt-protected disc, as dumping tools write them, for chosen sectors
// of track 1 whose Q the pressed disc changed (absolute time one frame on, wrong check
// bytes). Built here, apart from the plugin's own Q code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

struct LibCryptFiles {
    std::string sbi, lsd, sub;
};

// The LibCrypt positions (absolute frames) for key bits 15, 13, 12 and 0: the key b001.
inline const std::vector<uint32_t>& keyB001Frames() {
    static const std::vector<uint32_t> frames = {3 * 4500 + 8 * 75 + 5, 3 * 4500 + 13 * 75 + 10,
                                                 3 * 4500 + 14 * 75 + 29, 3 * 4500 + 35 * 75 + 42};
    return frames;
}

inline LibCryptFiles libCryptFiles(const std::vector<uint32_t>& marked, uint32_t subSectors) {
    auto bcd = [](uint32_t v) { return static_cast<char>((v / 10) * 16 + v % 10); };
    auto msf = [&](uint32_t f) {
        return std::string{bcd(f / 4500), bcd(f / 75 % 60), bcd(f % 75)};
    };
    auto hexBytes = [](const std::string& hex) {
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16));
        return bytes;
    };
    auto toHex = [](const std::string& bytes) {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (unsigned char c : bytes) hex += {digits[c >> 4], digits[c & 15]};
        return hex;
    };
    // Track 1, index 1, relative time from 00:02:00.
    auto q10 = [&](uint32_t relative, uint32_t absolute) {
        return std::string{'\x41', '\x01', '\x01'} + msf(relative) + std::string(1, '\0') +
               msf(absolute);
    };
    LibCryptFiles files;
    files.sbi = std::string("SBI\0", 4);
    files.sub.reserve(size_t(subSectors) * 96);
    for (uint32_t n = 0; n < subSectors; ++n) {
        const uint32_t frame = 150 + n;
        std::string q = hexBytes(qRight(toHex(q10(n, frame))));
        for (uint32_t m : marked)
            if (m == frame) q = hexBytes(qFlipped(toHex(q10(n, frame + 1))));
        files.sub += std::string(12, '\0') + q + std::string(72, '\0');
    }
    for (uint32_t m : marked) {
        files.sbi += msf(m) + '\x03' + msf(m + 1);
        files.lsd += msf(m) + hexBytes(qFlipped(toHex(q10(m - 150, m + 1))));
    }
    return files;
}
