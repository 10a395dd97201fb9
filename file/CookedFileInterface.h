// A file of user-data sectors (2048, 2324 or 2336 bytes each, as ISO 9660 images and cooked
// sheet tracks keep them), or of runs of them and whole sectors, served as whole 2352-byte
// sectors: sync and header built for the position each is read at, EDC and ECC computed
// where the file holds none. One owner, one thread at a time, like every reader.
#pragma once

#include <optional>
#include <vector>

#include "file/FileInterface.h"
#include "file/SectorEcc.h"

// Sectors from `firstFrame` of the file on, up to the next run (the last: to the end),
// stored whole (no kind) or as the user data of `kind`.
struct SectorRun {
    uint32_t firstFrame = 0;
    std::optional<CookedSector> kind;
};

// The bytes a sector of the run takes in its file.
constexpr uint32_t storedSectorBytes(const std::optional<CookedSector>& kind) {
    return kind ? uint32_t(cookedSectorBytes(*kind)) : sectorBytes;
}

class CookedFileInterface : public FileInterface {
public:
    // The `bytes` from `offset` of `path` (all of it when `bytes` is larger), in `runs` (the
    // first from frame 0). Raises "Cannot open file", and "Error reading" when the last run
    // of user data ends in a partial sector.
    CookedFileInterface(const std::string& path, uint64_t offset, uint64_t bytes,
                        std::vector<SectorRun> runs, const char* description);

    const char* kind() const override { return description; }
    std::unique_ptr<FileInterface> reopen() const override;
    void readSectors(const CDTime& t, uint32_t count, uint8_t* destination) override;
    uint32_t storedBytes(const CDTime& t) const override;

    // The `count` sectors from the file's frame `first` on, built for the disc position of
    // `firstLba` on (LBA 0 at 00:02:00): the file's frames need not be the disc's.
    void readBuilt(uint32_t first, uint32_t count, uint32_t firstLba, uint8_t* destination);
    uint32_t frames() const { return storedFrames; }

protected:
    void fillBuffer(const CDTime& t) override;

private:
    struct Run {
        uint32_t firstFrame;
        uint32_t frames;
        uint64_t offset; // of its first sector in the file
        std::optional<CookedSector> kind;
    };
    const Run& runAt(uint32_t frame) const;

    FileAtOffsets data;
    uint64_t regionOffset;
    uint64_t regionBytes;
    std::vector<SectorRun> given;
    std::vector<Run> runs;
    uint32_t storedFrames = 0;
    const char* description;
    std::vector<uint8_t> stored;
};

// What a file of 2048-byte sectors holds at its volume descriptor, when it is an ISO 9660
// image and not a raw one: the volume's system identifier; nothing otherwise.
std::optional<std::string> isoVolumeSystem(const std::string& path);
