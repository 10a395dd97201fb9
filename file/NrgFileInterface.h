// The reader of Nero images (.nrg): one file holding the sectors, then a chain of chunks
// with the disc's own table of contents (disc at once) or only where its one track lies
// (track at once), then a footer that points at the chain. The reader serves the stored
// sectors from LBA 0 on, cooked ones rebuilt to 2352 bytes, and the subchannel of 2448-byte
// sectors; ownLayout gives the table and the pregaps the file leaves out. The parsed image
// is shared with the reader's copies; each reader belongs to one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "file/FileInterface.h"

// One track of session 1, positions in LBAs (0 at 00:02:00).
struct NrgTrack {
    int number = 0;
    bool audio = false;
    uint8_t control = 0;      // the CTL nibble the table of contents reports
    uint8_t code = 0;         // the mode code as stored
    uint8_t readAs = 0;       // the code its bytes are read by (differs for MagicISO's)
    uint32_t sectorBytes = 0; // in the file, subchannel included
    int32_t index0 = 0;       // the start of the pregap; index1 when there is none
    int32_t index1 = 0;
    uint32_t storedPregap = 0;                        // sectors before INDEX 01 the file holds
    uint32_t sectors = 0;                             // from INDEX 01 to the end of the track
    uint64_t pregapOffset = 0;                        // file byte of the first stored pregap sector
    uint64_t index1Offset = 0;                        // file byte of INDEX 01's sector
    std::vector<std::pair<int, int32_t>> moreIndexes; // INDEX 02 to 99 the cue lists

    int32_t end() const { return index1 + int32_t(sectors); }
    // Sectors before INDEX 01 that the cue places but the file does not hold.
    uint32_t unstoredPregap() const { return storedPregap ? 0 : uint32_t(index1 - index0); }
    bool hasSubchannel() const { return sectorBytes == 2448; }
    // Sectors the reader builds from user data only (sync, header, EDC and ECC made here).
    bool cooked() const { return readAs == 0x00 || readAs == 0x02 || readAs == 0x03; }
};

struct NrgImage {
    std::string path;
    int version = 2;                 // 2: NER5 footer, 1: NERO
    bool trackAtOnce = false;        // no cue: the track list alone placed the one track
    uint64_t chainOffset = 0;        // where the sectors end and the chunks begin
    std::vector<std::string> chunks; // the chain's chunk IDs in order
    std::vector<NrgTrack> tracks;
    int32_t leadOut = 0;
    // What the open noticed and did not refuse (a second session, a lead-out that differs).
    std::vector<std::string> notes;
};

// What a mode code stores, for tools: "Mode 2 raw", "audio with subchannel", ...
const char* nrgModeName(uint8_t code);

// Reads and checks the footer and the chunk chain of the image at `path`; raises naming the
// path and what is wrong, before anything the file claims is allocated.
NrgImage readNrgImage(const std::string& path);

struct NrgDisc;
struct NrgRun;

class NrgFileInterface : public FileInterface {
public:
    NrgFileInterface();
    ~NrgFileInterface() override;

    void openFile(const std::string& path) override;
    const char* kind() const override { return "Nero image"; }
    std::optional<DiscLayout> ownLayout() const override;
    std::unique_ptr<FileInterface> reopen() const override;
    bool hasSubchannel() const override;
    bool readSubchannel(const CDTime& t, uint8_t* block) override;

    const NrgImage& image() const;

protected:
    void fillBuffer(const CDTime& t) override;

public:
    // Sectors of a run stored raw straight into the destination, no window between (what
    // the reads ahead ask for); others as seek gives them.
    void readSectors(const CDTime& t, uint32_t count, uint8_t* destination) override;

protected:
    // The run holding the frame (from LBA 0), remembered for the next.
    const NrgRun& runAt(uint32_t frame);

private:
    void share(std::shared_ptr<const NrgDisc> parsed);
    // The bytes read, fewer at the end of the file.
    size_t readAt(uint64_t offset, uint8_t* destination, size_t bytes);
    [[noreturn]] void failRead(const CDTime& t, uint64_t offset);

    std::shared_ptr<const NrgDisc> disc;
    // The sectors are read at offsets, one system call a window.
    FileAtOffsets data;
    size_t lastRun = 0;
    // The window's sectors as stored, for cooked and 2448-byte ones.
    std::unique_ptr<uint8_t[]> stored;
    uint32_t storedSectorBytes = 0; // of the window's sectors; 0 when `stored` holds none
    bool reportedReadError = false;
};

// The Nero reader behind a disc's reader: itself, under a patch, or among the pieces a
// pregap the file does not hold puts around it; null for other images.
const NrgFileInterface* nrgReaderOf(const FileInterface* reader);
