// The reader of ECM images: a stream of records that leave out each data sector's sync,
// EDC and ECC, rebuilt here byte for byte. One pass at open maps where every 16 sectors of
// the decoded stream start; the map is shared with reopened readers. Each reader belongs
// to one thread at a time, like every reader.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "file/FileInterface.h"

constexpr char ecmSignature[] = {'E', 'C', 'M', '\0'};

// One record header: the record's unit type (0 bytes, 1 Mode 1, 2 Mode 2 Form 1, 3 Mode 2
// Form 2) and how many units it holds, or the end marker.
struct EcmHeader {
    uint8_t type = 0;
    uint32_t count = 0;
    size_t bytes = 0; // the header's own length
    bool end = false;
};

// Reads a header from the `available` bytes at `at`; false when they hold no valid one
// (too long, a count the format refuses, or cut short by the end of the file).
bool parseEcmHeader(const uint8_t* at, size_t available, EcmHeader& header);

// The stored and the output bytes of one unit of each record type.
size_t ecmStoredUnitBytes(uint8_t type);
size_t ecmOutputUnitBytes(uint8_t type);

// Rebuilds one unit of a sector record (type 1 to 3) from its stored bytes into a 2352-byte
// sector; returns where its output starts in `sector` (types 2 and 3 leave out sync and
// header).
const uint8_t* rebuildEcmSector(uint8_t type, const uint8_t* stored, uint8_t* sector);

class EcmFileInterface : public FileInterface {
public:
    EcmFileInterface();
    ~EcmFileInterface() override;

    // Raises when the file is no ECM image or its records do not fit the file.
    void openFile(const std::string& path) override;
    const char* kind() const override { return "ECM image"; }
    std::unique_ptr<FileInterface> reopen() const override;

    // The length of the decoded stream (the image the ECM file holds), and the checksum the
    // file stores of it (checked only on request: it takes decoding everything).
    uint64_t decodedBytes() const;
    uint32_t storedChecksum() const;
    // Decoded bytes from `offset` on; past the end of the stream they read as zero. Raises
    // when the file cannot give them.
    void readDecoded(uint64_t offset, size_t size, uint8_t* destination);

protected:
    void fillBuffer(const CDTime& t) override;

private:
    struct Record {
        uint64_t outStart = 0; // decoded offset of its first byte
        uint64_t payload = 0;  // file offset of its first stored byte
        uint32_t count = 0;
        uint8_t type = 0;
    };
    struct Map;

    void scan();
    void share(const std::string& path, std::shared_ptr<const Map> shared);
    void moveTo(uint64_t at);
    void forgetPosition();
    const uint8_t* bytesAt(uint64_t offset, size_t size);
    [[noreturn]] void fail(const std::string& problem) const;

    std::shared_ptr<const Map> map;
    Record cursor;
    bool cursorValid = false;
    std::unique_ptr<uint8_t[]> input; // a window of the file
    uint64_t inputStart = 0;
    size_t inputFilled = 0;
    std::unique_ptr<uint8_t[]> rebuilt; // the last sector rebuilt
    uint64_t rebuiltFrom = ~uint64_t(0);
    const uint8_t* rebuiltOutput = nullptr;
};
