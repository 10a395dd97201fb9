// Writes PSP EBOOT.PBP files holding PlayStation discs, as the homebrew converters do:
// PARAM.SFO, then one PSISOIMG0000 section or a PSTITLEIMG000000 section of several, each
// disc's raw image cut into 16-sector blocks, raw deflate or stored. Independent of the
// reader, so the tests and the benchmark check it against images it did not write.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace pbpwriter {

constexpr uint32_t sectorBytes = 2352;
constexpr uint32_t blockSectors = 16;
constexpr uint32_t blockBytes = blockSectors * sectorBytes;
constexpr uint32_t homebrewDataOffset = 0x100000;

// A track as the table of contents lists it, in absolute frames (00:02:00 is 150).
struct TocTrack {
    bool audio = false;
    uint32_t index1 = 150;
    uint32_t index0 = 0; // 0: bytes 3-5 left zero, as homebrew writers leave them
    uint8_t control = 0; // 0: 0x41 for data, 0x01 for audio
};

struct DiscSource {
    std::string image;            // the raw image, 2352-byte sectors from 00:02:00
    std::vector<TocTrack> tracks; // empty: one data track at 00:02:00
    std::string discId = "_SLUS_00594";
    uint32_t leadOut = 0;      // absolute; 0: where the image ends
    std::set<uint32_t> stored; // blocks written as they are
    bool deflate = true;       // false: every block stored (the converters' "level 0")
    int level = Z_DEFAULT_COMPRESSION;
    uint32_t dataOffset = homebrewDataOffset; // from the section start
};

struct Options {
    std::string title = "TEST GAME";
    bool sfo = true;
    uint32_t psarAt = 0x10000; // 0: right after the SFO
};

inline void putLe(std::string& out, size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline uint8_t bcd(uint32_t v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); }

inline void putMsf(std::string& out, size_t at, uint32_t frame) {
    out[at] = static_cast<char>(bcd(frame / 4500));
    out[at + 1] = static_cast<char>(bcd(frame / 75 % 60));
    out[at + 2] = static_cast<char>(bcd(frame % 75));
}

// Raw deflate (no zlib header), as the format stores blocks; empty when it does not shrink.
inline std::string deflateBlock(const char* block, int level) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
    std::string out(deflateBound(&stream, blockBytes), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block));
    stream.avail_in = blockBytes;
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    const int code = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return code == Z_STREAM_END && out.size() < blockBytes ? out : "";
}

inline std::string sfo(const std::string& title, const std::string& discId) {
    struct Entry {
        std::string key;
        uint16_t format;
        std::string data;
    };
    std::string bootable(4, '\0');
    bootable[0] = 1;
    const Entry entries[] = {{"BOOTABLE", 0x0404, bootable},
                             {"CATEGORY", 0x0204, std::string("ME", 3)},
                             {"DISC_ID", 0x0204, discId + std::string(1, '\0')},
                             {"TITLE", 0x0204, title + std::string(1, '\0')}};
    const size_t count = sizeof entries / sizeof entries[0];
    std::string keys, data;
    std::string out(20 + 16 * count, '\0');
    out.replace(0, 4, std::string("\0PSF", 4));
    putLe(out, 4, 0x101, 4);
    for (size_t k = 0; k < count; ++k) {
        const size_t at = 20 + 16 * k;
        putLe(out, at, keys.size(), 2);
        putLe(out, at + 2, entries[k].format, 2);
        putLe(out, at + 4, entries[k].data.size(), 4);
        const size_t reserved = (entries[k].data.size() + 3) / 4 * 4;
        putLe(out, at + 8, reserved, 4);
        putLe(out, at + 12, data.size(), 4);
        keys += entries[k].key + std::string(1, '\0');
        data += entries[k].data + std::string(reserved - entries[k].data.size(), '\0');
    }
    keys.resize((keys.size() + 3) / 4 * 4, '\0');
    putLe(out, 8, out.size(), 4);
    putLe(out, 12, out.size() + keys.size(), 4);
    putLe(out, 16, count, 4);
    return out + keys + data;
}

// A PSISOIMG0000 section up to its block data: signature, disc id, table of contents and
// the data offset; the index is filled in by putBlock.
inline std::string sectionHead(const DiscSource& disc, uint32_t sectors) {
    std::vector<TocTrack> tracks = disc.tracks;
    if (tracks.empty()) tracks.push_back(TocTrack{});
    std::string section(disc.dataOffset, '\0');
    section.replace(0, 12, "PSISOIMG0000");
    section.replace(0x400, disc.discId.size(), disc.discId);
    auto control = [](const TocTrack& t) {
        return static_cast<char>(t.control ? t.control : t.audio ? 0x01 : 0x41);
    };
    const size_t toc = 0x800;
    section[toc] = control(tracks.front());
    section[toc + 2] = static_cast<char>(0xA0);
    section[toc + 7] = 0x01;
    section[toc + 8] = 0x20;
    section[toc + 10] = control(tracks.back());
    section[toc + 12] = static_cast<char>(0xA1);
    section[toc + 17] = static_cast<char>(bcd(uint32_t(tracks.size())));
    section[toc + 20] = control(tracks.front());
    section[toc + 22] = static_cast<char>(0xA2);
    putMsf(section, toc + 27, disc.leadOut ? disc.leadOut : 150 + sectors);
    for (size_t k = 0; k < tracks.size(); ++k) {
        const size_t at = toc + 10 * (3 + k);
        section[at] = control(tracks[k]);
        section[at + 2] = static_cast<char>(bcd(uint32_t(k + 1)));
        if (tracks[k].index0) putMsf(section, at + 3, tracks[k].index0);
        putMsf(section, at + 7, tracks[k].index1);
    }
    putLe(section, 0xBFC, disc.dataOffset, 4);
    return section;
}

// Block `b` as stored, its index entry put in `head`; `dataBytes` counts the block data
// written so far and grows by it.
inline std::string putBlock(std::string& head, const DiscSource& disc, uint32_t b, const char* raw,
                            uint64_t& dataBytes) {
    std::string stored = disc.deflate && !disc.stored.count(b) ? deflateBlock(raw, disc.level) : "";
    if (stored.empty()) stored.assign(raw, blockBytes);
    const size_t entry = 0x4000 + 32 * size_t(b);
    putLe(head, entry, dataBytes, 4);
    putLe(head, entry + 4, stored.size(), 2);
    putLe(head, entry + 6, 1, 2);
    dataBytes += stored.size();
    putLe(head, 0x0C, head.size() + dataBytes, 4);
    return stored;
}

// One PSISOIMG0000 section.
inline std::string discSection(const DiscSource& disc) {
    std::string image = disc.image;
    image.resize((image.size() + blockBytes - 1) / blockBytes * blockBytes, '\0');
    std::string section = sectionHead(disc, static_cast<uint32_t>(disc.image.size() / sectorBytes));
    std::string blocks;
    uint64_t dataBytes = 0;
    for (uint32_t b = 0; size_t(b) * blockBytes < image.size(); ++b)
        blocks += putBlock(section, disc, b, image.data() + size_t(b) * blockBytes, dataBytes);
    return section + blocks;
}

// The PBP header, PARAM.SFO and the padding up to DATA.PSAR.
inline std::string containerHead(const Options& options, const std::string& discId) {
    std::string head(0x28, '\0');
    head.replace(0, 4, std::string("\0PBP", 4));
    putLe(head, 4, 0x00010000, 4);
    const std::string param = options.sfo ? sfo(options.title, discId) : "";
    size_t psar = options.psarAt ? options.psarAt : (0x28 + param.size() + 15) / 16 * 16;
    if (psar < 0x28 + param.size()) psar = 0x28 + param.size();
    putLe(head, 8, 0x28, 4);
    // No icons, pictures, sound or DATA.PSP: their sections are empty but for the padding.
    for (int k = 1; k < 7; ++k) putLe(head, 8 + 4 * k, 0x28 + param.size(), 4);
    putLe(head, 0x24, psar, 4);
    std::string out = head + param;
    out.resize(psar, '\0');
    return out;
}

inline std::string writePbp(const std::vector<DiscSource>& discs, const Options& options = {}) {
    const std::string out = containerHead(options, discs.front().discId);
    if (discs.size() == 1) return out + discSection(discs.front());
    std::string title(0x400, '\0');
    title.replace(0, 16, "PSTITLEIMG000000");
    title.replace(0x264, discs.front().discId.size(), discs.front().discId);
    std::string sections;
    for (size_t k = 0; k < discs.size(); ++k) {
        putLe(title, 0x200 + 4 * k, title.size() + sections.size(), 4);
        sections += discSection(discs[k]);
    }
    return out + title + sections;
}

// A one-disc PBP of the raw image at `imagePath` (its `image` field unused), written block
// by block, for images too large to hold in memory. False when a file fails.
inline bool writePbpFile(const std::string& imagePath, const DiscSource& disc,
                         const std::string& pbpPath, const Options& options = {}) {
    std::ifstream in(imagePath, std::ios::binary);
    std::ofstream out(pbpPath, std::ios::binary | std::ios::trunc);
    in.seekg(0, std::ios::end);
    const uint64_t bytes = static_cast<uint64_t>(in.tellg());
    in.seekg(0);
    const std::string container = containerHead(options, disc.discId);
    std::string section = sectionHead(disc, static_cast<uint32_t>(bytes / sectorBytes));
    out.write(container.data(), std::streamsize(container.size()));
    out.write(section.data(), std::streamsize(section.size()));
    std::string raw(blockBytes, '\0');
    uint64_t dataBytes = 0;
    for (uint32_t b = 0; uint64_t(b) * blockBytes < bytes && in && out; ++b) {
        std::fill(raw.begin(), raw.end(), '\0');
        in.read(&raw[0], blockBytes);
        in.clear(in.eof() ? std::ios::eofbit : std::ios::goodbit);
        const std::string stored = putBlock(section, disc, b, raw.data(), dataBytes);
        out.write(stored.data(), std::streamsize(stored.size()));
    }
    out.seekp(std::streamoff(container.size()));
    out.write(section.data(), std::streamsize(section.size()));
    return static_cast<bool>(out);
}

} // namespace pbpwriter
