#include "file/SectorLayer.h"

#include <cstring>

SectorLayer::SectorLayer(std::unique_ptr<FileInterface> reader) : below(std::move(reader)) {
    fileName = below->getFileName();
    length = below->getCDLength();
    // Only the top of the stack caches: the sectors as the host gets them, once.
    below->cacheMode = 0;
}

void SectorLayer::fillBuffer(const CDTime& t) {
    // A failure below is this read's failure: seek's rule leaves zeros and an empty window.
    below->seek(t);
    std::memcpy(buffer.get(), below->getBuffer(), sectorBytes);
    change(t, buffer.get());
    current = buffer.get();
    bufferStart = t;
    bufferEnd = t + oneFrame;
}
