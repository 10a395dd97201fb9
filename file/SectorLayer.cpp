#include "file/SectorLayer.h"

#include <algorithm>
#include <cstring>

#include "base/Exception.h"

SectorLayer::SectorLayer(std::unique_ptr<FileInterface> reader) : below(std::move(reader)) {
    fileName = below->getFileName();
    length = below->getCDLength();
    // Only the top of the stack caches: the sectors as the host gets them, once.
    below->cacheMode = 0;
}

void SectorLayer::fillBuffer(const CDTime& t) {
    uint32_t count =
        std::min(bufferFrames, length.absoluteFrame() - std::min(length, t).absoluteFrame());
    if (count > 1) {
        // A window in one read from below, so a layer costs little more than the reader;
        // a failure anywhere in it is retried as this sector alone, which then fails only
        // if this sector does.
        try {
            QuietRaise quiet;
            below->readSectors(t, count, buffer.get());
        } catch (...) {
            count = 1;
        }
    }
    if (count <= 1) {
        // A failure here is this read's: seek's rule leaves zeros and an empty window.
        count = 1;
        below->seek(t);
        std::memcpy(buffer.get(), below->getBuffer(), sectorBytes);
    }
    changeRun(t, count, buffer.get());
    current = buffer.get();
    bufferStart = t;
    bufferEnd = t.framesLater(count);
}

void SectorLayer::readSectors(const CDTime& t, uint32_t count, uint8_t* destination) {
    below->readSectors(t, count, destination);
    seekTime = t.framesLater(count ? count - 1 : 0);
    changeRun(t, count, destination);
}

void SectorLayer::changeRun(const CDTime& t, uint32_t count, uint8_t* sectors) {
    for (uint32_t i = 0; i < count; ++i)
        change(t + CDTime(i, CDTime::AbsoluteFrame), sectors + size_t(i) * sectorBytes);
}
