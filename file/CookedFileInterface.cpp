#include "file/CookedFileInterface.h"

#include <algorithm>
#include <cstring>

#include "base/Exception.h"

namespace {
constexpr const char* raiseSource = "CookedFileInterface";

// Where ISO 9660 puts its first volume descriptor: logical block 16, "CD001" after the type.
constexpr uint64_t volumeDescriptorBlock = 16;
constexpr uint64_t isoBlockBytes = 2048;
} // namespace

CookedFileInterface::CookedFileInterface(const std::string& path, uint64_t offset, uint64_t bytes,
                                         std::vector<SectorRun> sectorRuns, const char* description)
    : given(std::move(sectorRuns)), description(description) {
    if (given.empty()) given.push_back(SectorRun());
    given.front().firstFrame = 0;
    openAtOffsets(data, path);
    fileName = path;
    regionOffset = std::min(offset, data.size());
    regionBytes = std::min(bytes, data.size() - regionOffset);
    // Each run ends where the next begins, the last at the end of the bytes; bytes that end
    // sooner end the sectors there.
    uint64_t at = 0, total = 0;
    for (size_t k = 0; k < given.size(); ++k) {
        const uint32_t size = storedSectorBytes(given[k].kind);
        const bool last = k + 1 == given.size();
        // A run that a sheet's times put before the sectors so far holds none.
        const uint64_t planned =
            last ? UINT64_MAX : std::max<uint64_t>(given[k + 1].firstFrame, total) - total;
        const uint64_t left = regionBytes - at;
        const uint64_t frames = std::min(left / size, planned);
        // A partial sector of user data cannot be rebuilt; a whole one keeps the rule of raw
        // files, whose partial last sector is left out of the layout.
        if (given[k].kind && frames < planned && left % size) {
            Exception error("Error reading " + path);
            error.addLine(std::to_string(regionBytes) + " bytes end in a partial " +
                          std::to_string(size) + "-byte sector, after " +
                          std::to_string(storedFrames + frames) + " whole ones");
            RAISE(error);
        }
        total += frames;
        refuseLargerThanADisc(total * sectorBytes);
        runs.push_back({storedFrames, uint32_t(frames), regionOffset + at, given[k].kind});
        storedFrames = uint32_t(total);
        at += frames * size;
        if (frames < planned) break;
    }
    length = CDTime(storedFrames, CDTime::AbsoluteFrame) + firstStoredSector;
    markWindowEmpty();
}

std::unique_ptr<FileInterface> CookedFileInterface::reopen() const {
    return std::make_unique<CookedFileInterface>(fileName, regionOffset, regionBytes, given,
                                                 description);
}

const CookedFileInterface::Run& CookedFileInterface::runAt(uint32_t frame) const {
    auto after = std::upper_bound(runs.begin(), runs.end(), frame,
                                  [](uint32_t f, const Run& r) { return f < r.firstFrame; });
    return *(after == runs.begin() ? after : after - 1);
}

uint32_t CookedFileInterface::storedBytes(const CDTime& t) const {
    if (t < firstStoredSector || t >= length || runs.empty()) return sectorBytes;
    return storedSectorBytes(runAt((t - firstStoredSector).absoluteFrame()).kind);
}

void CookedFileInterface::readBuilt(uint32_t first, uint32_t count, uint32_t firstLba,
                                    uint8_t* destination) {
    for (uint32_t i = 0; i < count;) {
        const uint32_t frame = first + i;
        uint8_t* out = destination + size_t(i) * sectorBytes;
        if (frame >= storedFrames) {
            std::memset(out, 0, size_t(count - i) * sectorBytes);
            return;
        }
        const Run& run = runAt(frame);
        const uint32_t size = storedSectorBytes(run.kind);
        const uint32_t inRun = std::min(count - i, run.firstFrame + run.frames - frame);
        const uint64_t offset = run.offset + uint64_t(frame - run.firstFrame) * size;
        const size_t bytes = size_t(inRun) * size;
        if (!run.kind) {
            const size_t got = data.readAt(offset, out, bytes);
            if (got < bytes) std::memset(out + got, 0, bytes - got);
        } else {
            stored.resize(bytes);
            const size_t got = data.readAt(offset, stored.data(), bytes);
            // The sizes were measured at open: a file cut short since then fails the read.
            if (got < bytes) {
                Exception error("Error reading " + fileName);
                error.addLine("the file ends before its sector " + std::to_string(frame) +
                              "; it may have been cut short");
                RAISE(error);
            }
            for (uint32_t k = 0; k < inRun; ++k)
                buildRawSector(out + size_t(k) * sectorBytes, firstLba + i + k, *run.kind,
                               stored.data() + size_t(k) * size);
        }
        i += inRun;
    }
}

void CookedFileInterface::fillBuffer(const CDTime& t) {
    markWindowEmpty();
    const uint32_t frame = (t - firstStoredSector).absoluteFrame();
    readBuilt(frame, bufferFrames, frame, buffer.get());
    current = buffer.get();
    bufferStart = t;
    bufferEnd = t.framesLater(bufferFrames);
}

void CookedFileInterface::readSectors(const CDTime& t, uint32_t count, uint8_t* destination) {
    if (count == 0 || t < firstStoredSector || t.absoluteFrame() + count > length.absoluteFrame()) {
        FileInterface::readSectors(t, count, destination); // the lead-in, or raises as seek
        return;
    }
    const uint32_t frame = (t - firstStoredSector).absoluteFrame();
    readBuilt(frame, count, frame, destination);
    seekTime = t.framesLater(count - 1);
}

std::optional<std::string> isoVolumeSystem(const std::string& path) {
    FileAtOffsets file;
    if (!file.open(path)) return std::nullopt;
    const uint64_t descriptor = volumeDescriptorBlock * isoBlockBytes;
    uint8_t block[40];
    if (file.readAt(descriptor, block, sizeof block) != sizeof block) return std::nullopt;
    if (std::memcmp(block + 1, "CD001", 5) != 0) return std::nullopt;
    // A raw image holds its descriptor after each sector's header (and a Mode 2 subheader):
    // one that has it there is raw, whatever it also holds at block 16.
    for (uint64_t header : {16, 24}) {
        char raw[5];
        if (file.readAt(volumeDescriptorBlock * sectorBytes + header + 1, raw, 5) == 5 &&
            std::memcmp(raw, "CD001", 5) == 0)
            return std::nullopt;
    }
    std::string system(reinterpret_cast<const char*>(block + 8), 32);
    system.erase(system.find_last_not_of(' ') + 1);
    return system;
}
