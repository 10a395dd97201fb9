// A disc pieced together from several image files and unstored stretches (one file per
// track, pregaps a sheet adds): each span of disc sectors reads from one file or as zero
// bytes. Owns its files' readers; one thread at a time, like every reader.
#pragma once

#include <memory>
#include <vector>

#include "base/Track.h"
#include "file/FileInterface.h"

struct SpanFile {
    std::unique_ptr<FileInterface> reader;
    // Audio stored big-endian (a sheet's MOTOROLA file): swapped for the host and the player.
    bool swapBytes = false;
};

class SpanFileInterface : public FileInterface {
public:
    // `spans` in disc order, the first at 00:02:00, each naming one of `files` or none.
    SpanFileInterface(std::vector<SpanFile> files, std::vector<ImageSpan> spans);

    const char* kind() const override { return "files of a cue sheet"; }
    std::unique_ptr<FileInterface> reopen() const override;
    const std::vector<SpanFile>& files() const { return pieces; }
    bool hasSubchannel() const override;
    bool readSubchannel(const CDTime& t, uint8_t* block) override;
    bool subchannelHasQ() const override;
    uint32_t storedBytes(const CDTime& t) const override;
    // Each run that lies in one file is read from it straight into `destination`.
    void readSectors(const CDTime& t, uint32_t count, uint8_t* destination) override;

protected:
    void fillBuffer(const CDTime& t) override;

private:
    // The `count` sectors from disc frame `first` on, all before the end, to `out`.
    void readRuns(uint32_t first, uint32_t count, uint8_t* out);
    // The span holding the sector, or null where there is none.
    const ImageSpan* spanAt(uint32_t discFrame);

    std::vector<SpanFile> pieces;
    // For each piece, the reader that builds whole sectors around user data, if it is one:
    // its sectors get the disc position they are read at, not their place in their file.
    std::vector<class CookedFileInterface*> cooked;
    std::vector<ImageSpan> spans;
    size_t lastSpan = 0;
};

// Opens the reader for a region of a file (a WAVE file's samples).
std::unique_ptr<FileInterface> openFileRegion(const std::string& path, uint64_t offset,
                                              uint64_t bytes);
