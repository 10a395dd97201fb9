// The CD codecs of CHD images: each turns the stored bytes of one hunk back into its
// frames (2352 sector bytes then 96 subcode bytes each), and a hunk's frames into stored
// bytes. A ChdDecoder or ChdEncoder holds the libraries' states; one per thread, reused from
// hunk to hunk.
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

// The compression side of cdlz, cdzl and cdfl. load() takes one hunk; encode() then gives its
// stored bytes for any of the codecs, each with the subcode deflated once by load().
class ChdEncoder {
public:
    explicit ChdEncoder(uint32_t hunkBytes);
    ~ChdEncoder();
    ChdEncoder(const ChdEncoder&) = delete;
    ChdEncoder& operator=(const ChdEncoder&) = delete;

    // Takes hunkBytes bytes of frames; false with the library's reason in `problem`.
    bool load(const uint8_t* hunk, std::string& problem);

    enum class Result { encoded, tooLarge, failed };
    // The loaded hunk as `codec` stores it, in `out`: `tooLarge` when that takes the hunk's
    // size or more (such a hunk is stored as it is), `failed` with `problem` set when a
    // library fails.
    Result encode(uint32_t codec, std::vector<uint8_t>& out, std::string& problem);
    // Frames of the loaded hunk whose sync and ECC are left out: bit f % 8 of byte f / 8.
    const std::vector<uint8_t>& rebuiltFrames() const { return eccBitmap; }

private:
    Result encodeWrapped(uint32_t codec, std::vector<uint8_t>& out, std::string& problem);
    Result encodeFlac(std::vector<uint8_t>& out, std::string& problem);

    struct Libraries;
    uint32_t hunkBytes;
    uint32_t frames;
    const uint8_t* hunk = nullptr;
    std::vector<uint8_t> eccBitmap;
    std::vector<uint8_t> sectors; // sync and ECC cleared where they rebuild exactly
    std::vector<uint8_t> subcode;
    std::vector<uint8_t> deflatedSubcode;
    std::unique_ptr<Libraries> libraries;
};
