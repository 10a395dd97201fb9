// The reader of CHD images: serves the disc's 2352-byte sectors at their true disc times
// (audio little-endian, zeros where a gap is not stored) and supplies the disc's own track
// table. Decoded hunks live in an LRU cache sized by the cache settings; while sectors are
// read in order a second thread decodes the hunks ahead. The reader itself belongs to one
// thread at a time, like every reader.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "file/ChdFile.h"
#include "file/FileInterface.h"

class ChdHunkCache;

class ChdFileInterface : public FileInterface {
public:
    ChdFileInterface();
    ~ChdFileInterface() override;

    void openFile(const std::string& path) override;
    const char* kind() const override { return "CHD image"; }
    std::optional<DiscLayout> ownLayout() const override;
    std::unique_ptr<FileInterface> reopen() const override;
    bool hasSubchannel() const override;
    bool readSubchannel(const CDTime& t, uint8_t* out) override;

    const ChdFile& image() const { return *chd; }
    // Hunks the cache may hold.
    size_t cacheHunks() const;

protected:
    void fillBuffer(const CDTime& t) override;

private:
    // The track that stores the sector at `lba` and its image frame; null for gaps.
    const ChdTrack* locate(uint32_t lba, uint32_t& frame);
    const uint8_t* frameBytes(uint32_t frame);

    void share(std::shared_ptr<const ChdFile> image, size_t cacheHunks);

    std::shared_ptr<const ChdFile> chd;
    std::unique_ptr<ChdHunkCache> hunks;
    size_t capacitySectors = 0;
    size_t lastTrack = 0;
    std::shared_ptr<const std::vector<uint8_t>> heldHunk;
    uint32_t heldIndex = 0;
};
