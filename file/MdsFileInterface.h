// The reader of Alcohol 120% images: NAME.mds, a descriptor holding the disc's own table of
// contents and where each track's sectors lie, and the data file it names (NAME.mdf), raw
// sectors of 2352 or 2448 bytes (96 subchannel bytes after each) or cooked ones. Serves the
// sectors the data file stores, in disc order, as 2352-byte sectors; its layout puts the
// pregaps the file leaves out back in. The parsed descriptor is shared with the reader's
// copies; each reader belongs to one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "file/FileInterface.h"

// One track of the descriptor's first session, in disc LBAs (LBA 0 at 00:02:00).
struct MdsTrack {
    int number = 0;
    bool audio = false;  // from the control nibble
    uint8_t mode = 0;    // the mode byte as stored; its low 3 bits give the sector type
    uint8_t control = 0; // the control nibble
    int32_t index0 = 0;  // INDEX 00 (-150 for the first track)
    int32_t index1 = 0;  // INDEX 01
    int32_t end = 0;     // the next track's INDEX 00, or the lead-out
    uint32_t sectorSize = sectorBytes; // bytes per sector in the data file, subchannel included
    bool subchannel = false;           // 96 bytes of raw interleaved P-W after each sector
    size_t file = 0;                   // index into dataFiles()
    uint64_t index1Offset = 0;         // data file byte of the INDEX 01 sector
    // The frames from INDEX 00 (from LBA 0 for the first track) to INDEX 01 are in the data
    // file, just before INDEX 01; otherwise they read as zeros.
    bool pregapStored = false;
};

struct MdsDisc;
struct MdsRun;

class MdsFileInterface : public FileInterface {
public:
    MdsFileInterface();
    ~MdsFileInterface() override;

    // `path` is the descriptor; raises with the path and what is wrong.
    void openFile(const std::string& path) override;
    const char* kind() const override { return "MDS image"; }
    std::optional<DiscLayout> ownLayout() const override;
    std::unique_ptr<FileInterface> reopen() const override;
    void readSectors(const CDTime& t, uint32_t count, uint8_t* destination) override;
    bool hasSubchannel() const override;
    bool readSubchannel(const CDTime& t, uint8_t* block) override;

    // "1.3"
    std::string version() const;
    const std::vector<MdsTrack>& tracks() const;
    const std::vector<std::string>& dataFiles() const;
    // What the open noticed but did not refuse (a lead-out that disagrees, a BCD time), for
    // tools that describe the image.
    const std::vector<std::string>& notes() const;

protected:
    void fillBuffer(const CDTime& t) override;

private:
    void share(std::shared_ptr<const MdsDisc> parsed);
    // `count` stored sectors from the reader's frame `frame` on, as 2352-byte sectors; false
    // when the data file cannot give them all.
    bool readStored(uint32_t frame, uint32_t count, uint8_t* destination);
    bool readBytes(size_t file, uint64_t offset, uint8_t* destination, size_t bytes);
    // Raises "Error reading MDS image" naming the sector at `frame`.
    [[noreturn]] void failRead(uint32_t frame);
    const MdsRun& runAt(uint32_t frame);

    std::shared_ptr<const MdsDisc> disc;
    std::vector<std::unique_ptr<FileAtOffsets>> files;
    std::vector<uint8_t> scratch;
    size_t lastRun = 0;
};

// The descriptor an .mdf belongs to: NAME.mds beside it, any letter case; empty when there
// is none.
std::string mdsBesideMdf(const std::string& mdfPath);
