/*
 * Finds the samples of a WAVE file by walking its chunks from the start. A fmt chunk must come
 * first and pass the format check before a data chunk is accepted; the position and length of that
 * data chunk are the result. Other chunks are stepped over by their size field. Each problem found
 * ends in refuse, which raises with the path and the reason.
 */
#include "file/WaveFile.h"

#include <algorithm>
#include <sstream>

#include "base/Exception.h"

namespace {
constexpr const char* raiseSource = "WaveFile";

constexpr uint16_t formatPcm = 1;
constexpr uint16_t formatExtensible = 0xFFFE;

uint32_t le32(const unsigned char* p) {
    // Each byte is widened before its shift, as a top byte of 0x80 or more shifted by 24 would
    // overflow int.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

// Never returns, so the code after a failed check can rely on what was checked.
[[noreturn]] void refuse(const std::string& path, const std::string& problem) {
    Exception error("Cannot read WAVE file " + path);
    error.addLine(problem);
    RAISE(error);
}

std::string describeFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    std::ostringstream text;
    // Gives text such as "format 0x55, 16-bit, 2 channels, 44100 Hz"; std::dec is needed because
    // hex would stick for the numbers that follow.
    if (tag == formatPcm)
        text << "PCM";
    else
        text << "format 0x" << std::hex << tag << std::dec;
    text << ", " << bits << "-bit, " << channels << (channels == 1 ? " channel, " : " channels, ")
         << rate << " Hz";
    return text.str();
}
} // namespace

WaveData readWaveHeader(std::istream& in, const std::string& path) {
    unsigned char riff[12];
    if (!in.read(reinterpret_cast<char*>(riff), sizeof riff) ||
        std::string(reinterpret_cast<char*>(riff), 4) != "RIFF" ||
        std::string(reinterpret_cast<char*>(riff) + 8, 4) != "WAVE")
        refuse(path, "not a RIFF/WAVE file");

    bool haveFormat = false;
    uint64_t at = sizeof riff;
    for (;;) {
        unsigned char header[8];
        // Each header is sought from the file's start, so it doesn't matter how much of the last
        // chunk was read.
        in.clear();
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char*>(header), sizeof header))
            refuse(path, haveFormat ? "no data chunk" : "no fmt chunk");
        const std::string id(reinterpret_cast<char*>(header), 4);
        const uint32_t size = le32(header + 4);
        at += sizeof header;
        if (id == "fmt ") {
            unsigned char fmt[40] = {};
            // The fields used below lie in the first 16 bytes, plus two at 24 for an extensible
            // header; longer chunks are read only up to the array's 40 bytes.
            if (size < 16 || !in.read(reinterpret_cast<char*>(fmt), std::min<uint32_t>(size, 40)))
                refuse(path, "the fmt chunk is too short");
            uint16_t tag = le16(fmt);
            // An extensible header names the real format in its first subformat bytes.
            if (tag == formatExtensible && size >= 26) tag = le16(fmt + 24);
            const uint16_t channels = le16(fmt + 2);
            const uint32_t rate = le32(fmt + 4);
            const uint16_t bits = le16(fmt + 14);
            if (tag != formatPcm || channels != 2 || rate != 44100 || bits != 16)
                refuse(path, "it holds " + describeFormat(tag, channels, rate, bits) +
                                 "; only PCM, 16-bit, 2 channels, 44100 Hz can be played");
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) refuse(path, "the data chunk comes before the fmt chunk");
            in.clear();
            in.seekg(0, std::ios::end);
            const std::streamoff end = in.tellg();
            // With samples at byte 44 of a 1044-byte file and a size of 0xFFFFFFFF, the result is
            // 1000 bytes. A failed tellg gives -1 and so no bytes.
            const uint64_t available = end > 0 && uint64_t(end) > at ? uint64_t(end) - at : 0;
            // Streaming writers leave the size at its maximum: the file's end is the end.
            return {at, std::min<uint64_t>(size, available)};
        }
        at += size + (size & 1); // chunks are padded to an even length
    }
}
