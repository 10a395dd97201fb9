// PPF patches (versions 1.0, 2.0 and 3.0) applied while reading: the parsed patch is shared,
// read-only, by the layer and every reopened copy of it (the audio player's). The image is
// never written. Parsed on the host's thread; each layer is used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file/SectorLayer.h"

// No real patch comes close; a larger file is refused before it is read. The records kept
// in memory take at most five times the patch's size (its bytes, and 12 bytes for each
// part of a record that falls in one sector), so a patch costs at most 320 MiB.
constexpr uint64_t maxPpfBytes = 64u << 20;
constexpr size_t ppfValidationBytes = 1024;
// Where the validation block is copied from in a raw image: sector 16, byte 32.
constexpr uint64_t ppfValidationOffset = 0x9320;

struct PpfPatch {
    // One record's bytes that fall in one sector; `data` indexes PpfPatch::data.
    struct Piece {
        uint32_t lba;
        uint16_t at;
        uint16_t length;
        uint32_t data;
    };

    int version = 0; // 1, 2 or 3
    std::string description;
    std::string fileId;
    std::optional<std::array<uint8_t, ppfValidationBytes>> validation;
    // By sector; within a sector in file order, so a later record wins.
    std::vector<Piece> pieces;
    std::vector<uint8_t> data;
    // Bytes the records replace, and those of them no disc can hold.
    uint64_t changedBytes = 0;
    uint64_t unreachableBytes = 0;
};

// Parses a whole patch file; raises naming `path` and the reason for a malformed file or
// one made for a GI image.
PpfPatch parsePpf(const std::vector<uint8_t>& file, const std::string& path);
// Reads and parses the file at `path`, refusing one larger than maxPpfBytes unread.
PpfPatch readPpfFile(const std::string& path);

// Raises, as parsePpf does, when the patch's validation block differs from the image's bytes
// (sector 16 from byte 32, before any patch).
void checkPpfMatchesImage(const PpfPatch& patch, FileInterface& image, const std::string& path);

class PpfLayer : public SectorLayer {
public:
    PpfLayer(std::unique_ptr<FileInterface> below, std::shared_ptr<const PpfPatch> patch);
    const PpfPatch& patch() const { return *shared; }
    // Bytes of the patch past the image's last sector, which are left out.
    uint64_t bytesPastEnd() const;

protected:
    void change(const CDTime& t, uint8_t* sector) override;
    void changeRun(const CDTime& t, uint32_t count, uint8_t* sectors) override;
    std::unique_ptr<FileInterface> rebuild(std::unique_ptr<FileInterface> below) const override;

private:
    std::shared_ptr<const PpfPatch> shared;
    // The first piece past the last run changed.
    size_t nextPiece = 0;
};
