#include "file/EcmFileInterface.h"

#include <algorithm>
#include <cstring>

#include "file/SectorEcc.h"

namespace {
constexpr const char* raiseSource = "EcmFileInterface";

// One map entry per this many decoded bytes (16 sectors): memory bounded by the decoded
// length whatever the record pattern, and at most 16 sectors of records walked per seek.
constexpr uint64_t checkpointBytes = 16 * uint64_t(sectorBytes);
// Enough for the longest unit (2328 bytes) many times over; a refill is one read.
constexpr size_t inputBytes = 64 * 1024;
// The original decoder refuses counts from 2^31 on; so do we.
constexpr uint32_t firstRefusedCount = 0x80000000u;
constexpr uint32_t endMarkerValue = 0xFFFFFFFFu;
// A header has at most 5 bytes; a 6th is refused rather than read on (the original decoder
// reads on and overflows).
constexpr size_t longestHeaderBytes = 5;
constexpr uint8_t largestFifthHeaderByte = 0x3F;

uint32_t le32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

void putLe32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
} // namespace

bool parseEcmHeader(const uint8_t* at, size_t available, EcmHeader& header) {
    if (available == 0) return false;
    uint8_t byte = at[0];
    header.type = byte & 3;
    uint32_t value = (byte >> 2) & 31;
    unsigned shift = 5;
    size_t used = 1;
    while (byte & 0x80) {
        if (used == longestHeaderBytes || used == available) return false;
        byte = at[used++];
        if (used == longestHeaderBytes && byte > largestFifthHeaderByte) return false;
        value |= uint32_t(byte & 0x7F) << shift;
        shift += 7;
    }
    header.bytes = used;
    header.end = value == endMarkerValue;
    if (header.end) return header.type == 0;
    header.count = value + 1;
    return header.count < firstRefusedCount;
}

// Mode 1 units store their 3 address bytes: 2051, not 2048, whatever some readers seek by.
size_t ecmStoredUnitBytes(uint8_t type) {
    static constexpr size_t bytes[] = {1, 3 + 2048, 4 + 2048, 4 + 2324};
    return bytes[type & 3];
}

size_t ecmOutputUnitBytes(uint8_t type) {
    static constexpr size_t bytes[] = {1, 2352, 2336, 2336};
    return bytes[type & 3];
}

const uint8_t* rebuildEcmSector(uint8_t type, const uint8_t* stored, uint8_t* s) {
    if (type == 1) {
        std::memcpy(s, sectorSync, sizeof(sectorSync));
        std::memcpy(s + 0x00C, stored, 3);
        s[0x00F] = 1; // before the ECC: Mode 1 parity covers the real header
        std::memcpy(s + 0x010, stored + 3, 2048);
        putLe32(s + 0x810, sectorEdc(s, 0x810));
        std::memset(s + 0x814, 0, 8);
        writeSectorEcc(s);
        return s;
    }
    // Mode 2: the sync and header travel as raw bytes in the record before; the parity
    // takes the header as zero, as writeSectorEcc does for mode byte 2.
    std::memset(s + 0x00C, 0, 3);
    s[0x00F] = 2;
    if (type == 2) {
        std::memcpy(s + 0x014, stored, 2052);
        std::memcpy(s + 0x010, s + 0x014, 4);
        putLe32(s + 0x818, sectorEdc(s + 0x010, 0x818 - 0x010));
        writeSectorEcc(s);
    } else {
        std::memcpy(s + 0x014, stored, 2328);
        std::memcpy(s + 0x010, s + 0x014, 4);
        putLe32(s + 0x92C, sectorEdc(s + 0x010, 0x92C - 0x010));
    }
    return s + 0x010;
}

struct EcmFileInterface::Map {
    // Entry k: the record holding decoded offset k * checkpointBytes.
    std::vector<Record> checkpoints;
    uint64_t decodedBytes = 0;
    uint32_t checksum = 0;
};

EcmFileInterface::EcmFileInterface()
    : input(new uint8_t[inputBytes]), rebuilt(new uint8_t[sectorBytes]()) {}

EcmFileInterface::~EcmFileInterface() = default;

void EcmFileInterface::fail(const std::string& problem) const {
    Exception error("Error reading ECM image " + fileName);
    error.addLine(problem);
    RAISE(error);
}

void EcmFileInterface::openFile(const std::string& path) {
    FileInterface::openFile(path);
    inputFilled = 0;
    forgetPosition();
    scan();
}

void EcmFileInterface::share(const std::string& path, std::shared_ptr<const Map> shared) {
    FileInterface::openFile(path);
    map = std::move(shared);
    length = CDTime(static_cast<uint32_t>(map->decodedBytes), CDTime::AbsoluteByte) +
             firstStoredSector;
}

std::unique_ptr<FileInterface> EcmFileInterface::reopen() const {
    auto other = std::make_unique<EcmFileInterface>();
    other->share(fileName, map);
    return other;
}

uint64_t EcmFileInterface::decodedBytes() const { return map ? map->decodedBytes : 0; }
uint32_t EcmFileInterface::storedChecksum() const { return map ? map->checksum : 0; }

const uint8_t* EcmFileInterface::bytesAt(uint64_t offset, size_t size) {
    if (offset >= inputStart && offset + size <= inputStart + inputFilled)
        return input.get() + (offset - inputStart);
    inputFilled = readStored(offset, input.get(), inputBytes);
    inputStart = offset;
    if (inputFilled < size)
        fail("cannot read bytes " + std::to_string(offset) + " to " +
             std::to_string(offset + size) + " of the file");
    return input.get();
}

// One pass over the headers, none of the sectors rebuilt. The stored checksum is read but not
// compared here: that takes rebuilding every sector (seconds for a disc), so it is left to
// `cdrtarko verify`. Bytes after it are ignored, as the original decoder ignores them.
void EcmFileInterface::scan() {
    auto built = std::make_shared<Map>();
    if (fileSize < sizeof(ecmSignature) ||
        std::memcmp(bytesAt(0, sizeof(ecmSignature)), ecmSignature, sizeof(ecmSignature)) != 0)
        fail("named as ECM but is not an ECM file: it does not start with \"ECM\\0\"");
    uint64_t offset = sizeof(ecmSignature), decoded = 0, nextCheckpoint = 0;
    for (;;) {
        if (offset >= fileSize) fail("the file has no end marker");
        const size_t available =
            static_cast<size_t>(std::min<uint64_t>(longestHeaderBytes, fileSize - offset));
        EcmHeader header;
        if (!parseEcmHeader(bytesAt(offset, available), available, header))
            fail("corrupt record header at offset " + std::to_string(offset));
        if (header.end) {
            offset += header.bytes;
            if (fileSize - offset < 4) fail("the file is truncated: its checksum is missing");
            built->checksum = le32(bytesAt(offset, 4));
            break;
        }
        const uint64_t payload = offset + header.bytes;
        const uint64_t stored = uint64_t(header.count) * ecmStoredUnitBytes(header.type);
        if (stored > fileSize - payload)
            fail("the record at offset " + std::to_string(offset) +
                 " runs past the end of the file");
        const uint64_t end = decoded + uint64_t(header.count) * ecmOutputUnitBytes(header.type);
        // Before the map grows: its size follows from a decoded length within a disc's.
        refuseLargerThanADisc(end);
        for (; nextCheckpoint < end; nextCheckpoint += checkpointBytes)
            built->checkpoints.push_back({decoded, payload, header.count, header.type});
        decoded = end;
        offset = payload + stored;
    }
    built->decodedBytes = decoded;
    map = std::move(built);
    inputFilled = 0; // reads fetch what the file holds when they ask
    length = CDTime(static_cast<uint32_t>(decoded), CDTime::AbsoluteByte) + firstStoredSector;
}

void EcmFileInterface::forgetPosition() {
    cursorValid = false;
    rebuiltFrom = ~uint64_t(0);
}

// Puts the cursor on the record holding decoded offset `at` (< the decoded length).
void EcmFileInterface::moveTo(uint64_t at) {
    const Record& checkpoint = map->checkpoints[at / checkpointBytes];
    if (!cursorValid || at < cursor.outStart || checkpoint.outStart > cursor.outStart) {
        cursor = checkpoint;
        cursorValid = true;
    }
    while (at >= cursor.outStart + uint64_t(cursor.count) * ecmOutputUnitBytes(cursor.type)) {
        const uint64_t offset =
            cursor.payload + uint64_t(cursor.count) * ecmStoredUnitBytes(cursor.type);
        const size_t available = static_cast<size_t>(
            std::min<uint64_t>(longestHeaderBytes, fileSize - std::min(offset, fileSize)));
        EcmHeader header;
        // The map was built from these headers: the file changed since it was opened.
        if (!parseEcmHeader(bytesAt(offset, available), available, header) || header.end ||
            uint64_t(header.count) * ecmStoredUnitBytes(header.type) >
                fileSize - offset - header.bytes)
            fail("corrupt record header at offset " + std::to_string(offset));
        cursor = {cursor.outStart + uint64_t(cursor.count) * ecmOutputUnitBytes(cursor.type),
                  offset + header.bytes, header.count, header.type};
    }
}

void EcmFileInterface::readDecoded(uint64_t offset, size_t size, uint8_t* destination) {
    const uint64_t end = std::min(offset + size, decodedBytes());
    uint8_t* out = destination;
    try {
        for (uint64_t at = offset; at < end;) {
            moveTo(at);
            const uint64_t inRecord = at - cursor.outStart;
            const size_t unit = ecmOutputUnitBytes(cursor.type);
            size_t piece;
            if (cursor.type == 0) {
                piece = static_cast<size_t>(std::min<uint64_t>(
                    {end - at, uint64_t(cursor.count) - inRecord, uint64_t(inputBytes)}));
                std::memcpy(out, bytesAt(cursor.payload + inRecord, piece), piece);
            } else {
                const uint64_t from =
                    cursor.payload + inRecord / unit * ecmStoredUnitBytes(cursor.type);
                if (from != rebuiltFrom) {
                    rebuiltFrom = ~uint64_t(0);
                    rebuiltOutput = rebuildEcmSector(
                        cursor.type, bytesAt(from, ecmStoredUnitBytes(cursor.type)), rebuilt.get());
                    rebuiltFrom = from;
                }
                const size_t within = static_cast<size_t>(inRecord % unit);
                piece = static_cast<size_t>(std::min<uint64_t>(end - at, unit - within));
                std::memcpy(out, rebuiltOutput + within, piece);
            }
            out += piece;
            at += piece;
        }
    } catch (...) {
        // The next read starts from the map, not from a position this failure left behind.
        forgetPosition();
        inputFilled = 0;
        throw;
    }
    std::memset(out, 0, size - static_cast<size_t>(out - destination));
}

void EcmFileInterface::fillBuffer(const CDTime& t) {
    // One sector a time: a random read rebuilds only the sector asked for.
    markWindowEmpty();
    readDecoded((t - firstStoredSector).absoluteByte(), sectorBytes, buffer.get());
    current = buffer.get();
    bufferStart = t;
    bufferEnd = t + oneFrame;
}
