// The compressed track format: 10-sector chunks, each one bzip2 stream, stored back to
// back in a ".bz" file, with an index file of little-endian 32-bit chunk offsets.
// Readers serve sectors through the same window and cache as raw images.
#pragma once

#include <string>
#include <vector>

#include "file/FileInterface.h"

constexpr uint32_t sectorsPerChunk = 10;
constexpr uint32_t maxCompressedChunkBytes = (sectorsPerChunk + 1) * sectorBytes;

// The format's file names: game.bin gives game.bin.bz and game.bin.track; game.bin.bz
// gives game.bin.
std::string compressedPathFor(const std::string& rawPath);
std::string indexPathFor(const std::string& rawPath);
std::string decompressedPathFor(const std::string& bzPath);

class CompressedFileInterface : public FileInterface {
public:
    CompressedFileInterface();

    uint8_t* getCompressedBuffer() { return compressedBuffer.get(); }
    // `destinationLength` is the capacity on entry and the bytes written on return.
    virtual void compressChunk(const uint8_t* source, uint8_t* destination, uint32_t sourceLength,
                               uint32_t& destinationLength) = 0;
    virtual void decompressChunk(uint8_t* destination, const uint8_t* source, uint32_t sourceLength,
                                 uint32_t& destinationLength) = 0;
    virtual std::string buildIndex(const std::vector<uint32_t>& offsets,
                                   const std::vector<uint32_t>& sizes) = 0;

    uint32_t framesPerChunk = sectorsPerChunk;

protected:
    void fillBuffer(const CDTime& t) override;

    std::unique_ptr<uint8_t[]> compressedBuffer;
    std::vector<uint32_t> chunkIndex;
    // Bytes the last fillBuffer decompressed.
    uint32_t decompressedBytes = 0;
};

class BZIndexFileInterface : public CompressedFileInterface {
public:
    // Finds the index (".index" beside the file, else the ".track" name), checks it,
    // and learns the real length from the last chunk.
    void openFile(const std::string& path) override;
    const char* kind() const override { return "compressed track file"; }
    std::unique_ptr<FileInterface> reopen() const override;

    void compressChunk(const uint8_t* source, uint8_t* destination, uint32_t sourceLength,
                       uint32_t& destinationLength) override;
    void decompressChunk(uint8_t* destination, const uint8_t* source, uint32_t sourceLength,
                         uint32_t& destinationLength) override;
    std::string buildIndex(const std::vector<uint32_t>& offsets,
                           const std::vector<uint32_t>& sizes) override;

    const std::string& indexFileName() const { return indexName; }

private:
    std::string indexName;
};
