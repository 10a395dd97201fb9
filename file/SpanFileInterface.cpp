#include "file/SpanFileInterface.h"

#include <algorithm>
#include <cstring>

SpanFileInterface::SpanFileInterface(std::vector<SpanFile> files, std::vector<ImageSpan> spans)
    : pieces(std::move(files)), spans(std::move(spans)) {
    // Each file's own window serves runs of sectors; caching them again here would only copy.
    for (SpanFile& piece : pieces) piece.reader->cacheMode = 0;
    uint32_t end = firstStoredSector.absoluteFrame();
    if (!this->spans.empty()) end = this->spans.back().discFrame + this->spans.back().frames;
    fileName = pieces.empty() ? std::string() : pieces.front().reader->getFileName();
    // Each file fits on a disc by itself; together they may not.
    refuseLargerThanADisc(uint64_t(end - firstStoredSector.absoluteFrame()) * sectorBytes);
    length = CDTime(end, CDTime::AbsoluteFrame);
}

std::unique_ptr<FileInterface> SpanFileInterface::reopen() const {
    std::vector<SpanFile> copies;
    for (const SpanFile& piece : pieces)
        copies.push_back({piece.reader->reopen(), piece.swapBytes});
    return std::make_unique<SpanFileInterface>(std::move(copies), spans);
}

const uint8_t* SpanFileInterface::sectorAt(uint32_t discFrame, bool& swap) {
    // Reads mostly go forward: try the span of the last read before searching.
    auto inside = [&](const ImageSpan& span) {
        return discFrame >= span.discFrame && discFrame - span.discFrame < span.frames;
    };
    if (lastSpan >= spans.size() || !inside(spans[lastSpan])) {
        auto after = std::upper_bound(
            spans.begin(), spans.end(), discFrame,
            [](uint32_t frame, const ImageSpan& span) { return frame < span.discFrame; });
        if (after == spans.begin()) return nullptr;
        lastSpan = size_t(after - spans.begin()) - 1;
        if (!inside(spans[lastSpan])) return nullptr;
    }
    const ImageSpan& span = spans[lastSpan];
    if (span.file == ImageSpan::noFile) return nullptr;
    SpanFile& piece = pieces[size_t(span.file)];
    const uint32_t fileFrame = span.fileFrame + (discFrame - span.discFrame);
    piece.reader->seek(CDTime(fileFrame, CDTime::AbsoluteFrame) + firstStoredSector);
    swap = piece.swapBytes;
    return piece.reader->getBuffer();
}

void SpanFileInterface::fillBuffer(const CDTime& t) {
    // A file that fails part way must not leave the window claiming the old sectors.
    markWindowEmpty();
    const uint32_t first = t.absoluteFrame();
    const uint32_t end = length.absoluteFrame();
    for (uint32_t i = 0; i < bufferFrames; ++i) {
        uint8_t* sector = buffer.get() + size_t(i) * sectorBytes;
        bool swap = false;
        const uint8_t* bytes = first + i < end ? sectorAt(first + i, swap) : nullptr;
        if (!bytes) {
            std::memset(sector, 0, sectorBytes);
        } else if (!swap) {
            std::memcpy(sector, bytes, sectorBytes);
        } else {
            for (uint32_t b = 0; b < sectorBytes; b += 2) {
                sector[b] = bytes[b + 1];
                sector[b + 1] = bytes[b];
            }
        }
    }
    current = buffer.get();
    bufferStart = t;
    bufferEnd = t + CDTime(bufferFrames, CDTime::AbsoluteFrame);
}

std::unique_ptr<FileInterface> openFileRegion(const std::string& path, uint64_t offset,
                                              uint64_t bytes) {
    auto reader = std::make_unique<UncompressedFileInterface>();
    reader->openRegion(path, offset, bytes);
    return reader;
}
