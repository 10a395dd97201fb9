/*
 * Maps disc sectors onto several files through a sorted list of spans. The constructor takes the
 * disc's length from the last span. For a read, spanAt finds the span of a frame and readRuns cuts
 * the request into runs that end at span borders, each read from one file or zeroed; fillBuffer
 * and readSectors both rely on it. spanAt keeps its last hit in lastSpan, so even a lookup changes
 * state.
 */
#include "file/SpanFileInterface.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "file/CookedFileInterface.h"

SpanFileInterface::SpanFileInterface(std::vector<SpanFile> files, std::vector<ImageSpan> spans)
    : pieces(std::move(files)), spans(std::move(spans)) {
    // Each file's own window serves runs of sectors; caching them again here would only copy.
    for (SpanFile& piece : pieces) {
        piece.reader->cacheMode = 0;
        // Null for other readers, but pushed all the same, so that cooked and pieces share an
        // index.
        cooked.push_back(dynamic_cast<CookedFileInterface*>(piece.reader.get()));
    }
    uint32_t end = firstStoredSector.absoluteFrame();
    // The parameter of the same name has been moved from by now, so the member is named through
    // this. Without spans the disc ends where it starts.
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

const ImageSpan* SpanFileInterface::spanAt(uint32_t discFrame) {
    // Reads mostly go forward: try the span of the last read before searching.
    auto inside = [&](const ImageSpan& span) {
        // The first test keeps the unsigned difference from wrapping for frames before the span.
        return discFrame >= span.discFrame && discFrame - span.discFrame < span.frames;
    };
    if (lastSpan >= spans.size() || !inside(spans[lastSpan])) {
        // The candidate is the span just before the first one that starts later. With spans at 150
        // (100 frames) and 250 (50 frames), frame 260 gives index 1; so does frame 300, which
        // inside then rejects.
        auto after = std::upper_bound(
            spans.begin(), spans.end(), discFrame,
            [](uint32_t frame, const ImageSpan& span) { return frame < span.discFrame; });
        if (after == spans.begin()) return nullptr;
        lastSpan = size_t(after - spans.begin()) - 1;
        if (!inside(spans[lastSpan])) return nullptr;
    }
    return &spans[lastSpan];
}

// Each run that lies in one file is read straight to its place, in one go for a raw file:
// no copy through the file's own window.
void SpanFileInterface::readRuns(uint32_t first, uint32_t count, uint8_t* destination) {
    const uint32_t end = length.absoluteFrame();
    for (uint32_t i = 0; i < count;) {
        uint8_t* out = destination + size_t(i) * sectorBytes;
        const ImageSpan* span = first + i < end ? spanAt(first + i) : nullptr;
        // The run stops at the end of the request or of the span, whichever comes first: 16
        // sectors from frame 240 in a span of 150..249 give a run of 10, and the other 6 go round
        // the loop again. Where there is no span, one sector is zeroed at a time.
        const uint32_t run =
            span ? std::min(count - i, span->discFrame + span->frames - (first + i)) : 1;
        if (!span || span->file == ImageSpan::noFile) {
            std::memset(out, 0, size_t(run) * sectorBytes);
        } else {
            SpanFile& piece = pieces[size_t(span->file)];
            const uint32_t fileFrame = span->fileFrame + (first + i - span->discFrame);
            if (CookedFileInterface* built = cooked[size_t(span->file)])
                built->readBuilt(fileFrame, run, first + i - firstStoredSector.absoluteFrame(),
                                 out);
            else
                piece.reader->readSectors(firstStoredSector.framesLater(fileFrame), run, out);
            // A sector has an even number of bytes, so the last pair never reaches past the run.
            if (piece.swapBytes)
                for (size_t b = 0; b < size_t(run) * sectorBytes; b += 2)
                    std::swap(out[b], out[b + 1]);
        }
        i += run;
    }
}

void SpanFileInterface::fillBuffer(const CDTime& t) {
    // A file that fails part way must not leave the window claiming the old sectors.
    markWindowEmpty();
    // A full window can be asked for even near the end of the disc, since readRuns zeroes what
    // lies past it.
    readRuns(t.absoluteFrame(), bufferFrames, buffer.get());
    current = buffer.get();
    bufferStart = t;
    bufferEnd = t.framesLater(bufferFrames);
}

void SpanFileInterface::readSectors(const CDTime& t, uint32_t count, uint8_t* destination) {
    if (count == 0 || t < firstStoredSector || t.absoluteFrame() + count > length.absoluteFrame()) {
        FileInterface::readSectors(t, count, destination); // the lead-in, or raises as seek
        return;
    }
    readRuns(t.absoluteFrame(), count, destination);
    // Reached only after a successful read; count is not 0 here, so the subtraction cannot wrap.
    seekTime = t.framesLater(count - 1);
}

bool SpanFileInterface::hasSubchannel() const {
    return std::any_of(pieces.begin(), pieces.end(),
                       [](const SpanFile& piece) { return piece.reader->hasSubchannel(); });
}

// One file without Q is enough for false, whereas one file with subchannel data makes
// hasSubchannel true.
bool SpanFileInterface::subchannelHasQ() const {
    return std::all_of(pieces.begin(), pieces.end(),
                       [](const SpanFile& piece) { return piece.reader->subchannelHasQ(); });
}

uint32_t SpanFileInterface::storedBytes(const CDTime& t) const {
    const uint32_t frame = t.absoluteFrame();
    // Searched afresh, because a const method cannot move lastSpan as spanAt does.
    auto after =
        std::upper_bound(spans.begin(), spans.end(), frame,
                         [](uint32_t f, const ImageSpan& span) { return f < span.discFrame; });
    if (after == spans.begin()) return sectorBytes;
    const ImageSpan& span = *(after - 1);
    if (span.file == ImageSpan::noFile || frame - span.discFrame >= span.frames) return sectorBytes;
    return pieces[size_t(span.file)].reader->storedBytes(
        firstStoredSector.framesLater(span.fileFrame + (frame - span.discFrame)));
}

bool SpanFileInterface::readSubchannel(const CDTime& t, uint8_t* block) {
    const ImageSpan* span = t < length ? spanAt(t.absoluteFrame()) : nullptr;
    if (!span || span->file == ImageSpan::noFile) return false;
    const uint32_t fileFrame = span->fileFrame + (t.absoluteFrame() - span->discFrame);
    return pieces[size_t(span->file)].reader->readSubchannel(
        CDTime(fileFrame, CDTime::AbsoluteFrame) + firstStoredSector, block);
}

std::unique_ptr<FileInterface> openFileRegion(const std::string& path, uint64_t offset,
                                              uint64_t bytes) {
    auto reader = std::make_unique<UncompressedFileInterface>();
    reader->openRegion(path, offset, bytes);
    return reader;
}
