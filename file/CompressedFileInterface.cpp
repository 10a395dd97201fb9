/*
 * Turns a request for one disc sector into a read and bzip2 decode of the whole chunk holding it,
 * then points the shared window at that chunk. Opening a file must come first: it loads the chunk
 * offsets that every later read trusts, checks them against the file's size, and decodes the last
 * chunk to learn the disc's length. The compressing side uses the same layout in reverse, packing
 * chunks and writing their offsets plus one closing end offset.
 */
#include "file/CompressedFileInterface.h"
#include "platform/FileSystem.h"

#include <bzlib.h>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace {
constexpr const char* raiseSource = "FileInterface";
// In units of 100,000 bytes: the smallest bzip2 block already holds a whole 23,520-byte chunk.
constexpr int blockSize100k = 1;
constexpr int workFactor = 30;

// Any libbz2 result but success fails the chunk, with the library's code as the reason.
void checkBzip(int code, const char* failure) {
    if (code == BZ_OK) return;
    Exception error(failure);
    error.addLine("libbz2 error " + std::to_string(code));
    RAISE(error);
}
} // namespace

std::string compressedPathFor(const std::string& rawPath) { return rawPath + ".bz"; }
std::string indexPathFor(const std::string& rawPath) { return rawPath + ".track"; }
std::string decompressedPathFor(const std::string& bzPath) {
    return bzPath.substr(0, bzPath.size() >= 3 ? bzPath.size() - 3 : 0);
}

CompressedFileInterface::CompressedFileInterface()
    : compressedBuffer(new uint8_t[maxCompressedChunkBytes]) {}

void CompressedFileInterface::fillBuffer(const CDTime& t) {
    const uint32_t r = t.absoluteFrame() - firstStoredSector.absoluteFrame();
    const uint32_t k = r / framesPerChunk;
    // Chunk k needs entry k + 1 for its end. A time before the first stored sector wraps r to a
    // huge value, so it is refused here too.
    if (uint64_t(k) + 1 >= chunkIndex.size()) RAISE(Exception("Seek past end of compressed track"));
    const uint32_t begin = chunkIndex[k];
    const uint32_t size = chunkIndex[k + 1] - begin; // checked at open: ascending, bounded
    // The count really read goes to the decoder: a short read is a truncated stream, which libbz2
    // reports as an error.
    uint32_t got = static_cast<uint32_t>(readStored(begin, compressedBuffer.get(), size));
    uint32_t produced = framesPerChunk * sectorBytes;
    // bzip2 writes the chunk out before it checks the block's check value: from here on the
    // window holds bytes of no known chunk until this one has decoded in full.
    markWindowEmpty();
    current = nullptr;
    decompressChunk(buffer.get(), compressedBuffer.get(), got, produced);
    // A short last chunk would otherwise leave an earlier chunk's bytes behind it.
    std::memset(buffer.get() + produced, 0, size_t(bufferFrames) * sectorBytes - produced);
    decompressedBytes = produced;
    // Sector 57 lies in chunk 5, seven sectors in; the window then covers sectors 50 to 59.
    current = buffer.get() + (r % framesPerChunk) * sectorBytes;
    bufferStart = CDTime(framesPerChunk * k, CDTime::AbsoluteFrame) + firstStoredSector;
    bufferEnd = CDTime(framesPerChunk * (k + 1), CDTime::AbsoluteFrame) + firstStoredSector;
}

std::unique_ptr<FileInterface> BZIndexFileInterface::reopen() const {
    auto other = std::make_unique<BZIndexFileInterface>();
    other->openFile(fileName);
    return other;
}

void BZIndexFileInterface::openFile(const std::string& path) {
    FileInterface::openFile(path);
    std::ifstream index;
    openForReading(index, path + ".index");
    indexName = path + ".index";
    if (!index) {
        indexName = indexPathFor(decompressedPathFor(path));
        // Cleared so that the reported reason comes from this attempt, not from the ".index" one.
        errno = 0;
        openForReading(index, indexName);
        if (!index) RAISE_CANNOT_OPEN(indexName, errno);
    }
    unsigned char entry[4];
    // Assembled byte by byte, so the host's byte order does not matter; an incomplete entry at the
    // end is dropped.
    while (index.read(reinterpret_cast<char*>(entry), 4))
        chunkIndex.push_back(uint32_t(entry[0]) | uint32_t(entry[1]) << 8 |
                             uint32_t(entry[2]) << 16 | uint32_t(entry[3]) << 24);
    // N chunks take N + 1 offsets, so one chunk needs two.
    if (chunkIndex.size() < 2) RAISE(Exception("Seek past end of compressed track"));

    // A damaged index must not make a chunk read overrun the compressed buffer.
    auto refuse = [this](const std::string& problem) {
        Exception error("Damaged index file " + indexName);
        error.addLine(problem);
        RAISE(error);
    };
    for (size_t k = 0; k + 1 < chunkIndex.size(); ++k) {
        const uint32_t begin = chunkIndex[k], end = chunkIndex[k + 1];
        // Tested before the size, because the unsigned subtraction below would wrap on a
        // descending pair.
        if (end < begin)
            refuse("entry " + std::to_string(k + 1) + " is below entry " + std::to_string(k));
        if (end - begin > maxCompressedChunkBytes)
            refuse("chunk " + std::to_string(k) + " is larger than " +
                   std::to_string(maxCompressedChunkBytes) + " bytes");
    }
    // The .bz and its index are written as a pair: one that does not end where its index says
    // belongs to another compression (a crash between the two renames, a copied file).
    if (chunkIndex.back() != fileSize) {
        Exception error("Index file " + indexName + " does not fit " + path);
        error.addLine("its chunks end at byte " + std::to_string(chunkIndex.back()) +
                      ", the file holds " + std::to_string(fileSize) +
                      " bytes; compress the image again");
        RAISE(error);
    }

    refuseLargerThanADisc(uint64_t(chunkIndex.size() - 1) * framesPerChunk * sectorBytes);
    const uint32_t lastChunk = static_cast<uint32_t>(chunkIndex.size() - 2);
    // Called directly because it does not consult length, which is unknown until this decode sets
    // decompressedBytes and bufferStart.
    fillBuffer(CDTime(lastChunk * framesPerChunk, CDTime::AbsoluteFrame) + firstStoredSector);
    // Only the sectors really stored count: the last chunk may hold fewer than ten.
    const uint32_t storedSectors = (decompressedBytes + sectorBytes - 1) / sectorBytes;
    length = bufferStart + CDTime(storedSectors, CDTime::AbsoluteFrame);
}

void BZIndexFileInterface::compressChunk(const uint8_t* source, uint8_t* destination,
                                         uint32_t sourceLength, uint32_t& destinationLength) {
    unsigned int out = destinationLength;
    int code = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(destination), &out,
                                        const_cast<char*>(reinterpret_cast<const char*>(source)),
                                        sourceLength, blockSize100k, 0, workFactor);
    checkBzip(code, "BZCompress error");
    destinationLength = out;
}

// Output beyond the given capacity makes libbz2 return an error instead of overrunning the
// destination; the length is updated only on success.
void BZIndexFileInterface::decompressChunk(uint8_t* destination, const uint8_t* source,
                                           uint32_t sourceLength, uint32_t& destinationLength) {
    unsigned int out = destinationLength;
    int code = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(destination), &out,
                                          const_cast<char*>(reinterpret_cast<const char*>(source)),
                                          sourceLength, 0, 0);
    checkBzip(code, "BZDecompress error");
    destinationLength = out;
}

std::string BZIndexFileInterface::buildIndex(const std::vector<uint32_t>& offsets,
                                             const std::vector<uint32_t>& sizes) {
    std::string bytes;
    auto append = [&bytes](uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((v >> shift) & 0xFF);
    };
    for (uint32_t offset : offsets) append(offset);
    // Offsets 0 and 5000 with sizes 5000 and 4200 give 0, 5000, 9200. The closing entry bounds the
    // last chunk and must equal the file's size when opened.
    if (!offsets.empty() && !sizes.empty()) append(offsets.back() + sizes.back());
    return bytes;
}
