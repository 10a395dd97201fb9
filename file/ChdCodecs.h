// The CD codecs of CHD images: each turns the stored bytes of one hunk back into its
// frames (2352 sector bytes then 96 subcode bytes each). A ChdDecoder holds the libraries'
// decoder states; one per thread, reused from hunk to hunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr uint32_t chdFrameBytes = 2448;
constexpr uint32_t chdSectorBytes = 2352;
constexpr uint32_t chdSubcodeBytes = 96;

constexpr uint32_t chdTag(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 |
           uint32_t(uint8_t(name[2])) << 8 | uint32_t(uint8_t(name[3]));
}
constexpr uint32_t chdCodecLzma = chdTag("cdlz");
constexpr uint32_t chdCodecDeflate = chdTag("cdzl");
constexpr uint32_t chdCodecFlac = chdTag("cdfl");
constexpr uint32_t chdCodecZstd = chdTag("cdzs");

bool chdCodecKnown(uint32_t tag);
// The tag as its four characters, or in hex when they are not printable.
std::string chdTagText(uint32_t tag);

// Rebuilds the sync field and the ECC of a sector stored without them.
void restoreSectorSyncAndEcc(uint8_t* sector);

class ChdDecoder {
public:
    explicit ChdDecoder(uint32_t hunkBytes);
    ~ChdDecoder();
    ChdDecoder(const ChdDecoder&) = delete;
    ChdDecoder& operator=(const ChdDecoder&) = delete;

    // Decodes `size` stored bytes into exactly hunkBytes bytes at `out`. On failure returns
    // false with what went wrong in `problem`; `out` then holds nothing to use.
    bool decode(uint32_t codec, const uint8_t* data, size_t size, uint8_t* out,
                std::string& problem);

    // Room for the stored bytes of a hunk, for the caller to read into.
    std::vector<uint8_t> input;

private:
    bool decodeWrapped(uint32_t codec, const uint8_t* data, size_t size, uint8_t* out,
                       std::string& problem);
    bool decodeFlac(const uint8_t* data, size_t size, uint8_t* out, std::string& problem);
    void interleave(uint8_t* out) const;

    struct Libraries;
    uint32_t hunkBytes;
    uint32_t frames;
    std::vector<uint8_t> sectors;
    std::vector<uint8_t> subcode;
    std::unique_ptr<Libraries> libraries;
};
