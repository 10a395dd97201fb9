// A CHD image (version 5): its header, hunk map and metadata, read and checked when it is
// opened; the CD tracks they describe; and the decoding of one hunk at a time. Nothing
// changes after the constructor, so several threads may read hunks at once, each with a
// ChdDecoder of its own.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "file/ChdCodecs.h"
#include "file/Sha1.h"
#include "platform/FileSystem.h"

constexpr uint32_t chdHeaderBytes = 124;
constexpr uint32_t chdVersion = 5;

struct ChdTrack {
    int number = 0;
    std::string type;       // as stored: MODE1_RAW, MODE2_RAW, AUDIO, ...
    std::string subType;    // RW, RW_RAW or NONE
    std::string pregapType; // a leading V: the pregap is stored as the track's first frames
    std::string pregapSubType;
    uint32_t frames = 0; // frames stored, a stored pregap included
    uint32_t pregap = 0;
    uint32_t postgap = 0;
    uint32_t padFrames = 0; // zero frames after the track in the image, never on the disc
    uint32_t dataBytes = 0; // sector bytes per stored frame
    uint32_t subBytes = 0;  // subcode bytes per stored frame: 0 or 96
    uint32_t chdStart = 0;  // image frame of the first stored frame
    uint32_t discStart = 0; // LBA (0 at 00:02:00) of the first stored frame

    bool pregapStored() const { return !pregapType.empty() && pregapType[0] == 'V'; }
    bool isAudio() const { return type == "AUDIO"; }
    // Where the pregap starts on the disc, stored or not, and where INDEX 01 is.
    uint32_t pregapStart() const { return discStart - (pregapStored() ? 0 : pregap); }
    uint32_t index01() const { return discStart + (pregapStored() ? pregap : 0); }
    uint32_t discEnd() const { return discStart + frames; } // just past the last stored frame
};

struct ChdMapEntry {
    // 0-3 name a codec slot; `zero` and `unchecked` come from uncompressed maps.
    enum Kind : uint8_t { stored = 4, self = 5, parent = 6, zero = 7, unchecked = 8 };
    uint8_t kind = zero;
    uint32_t length = 0;
    uint64_t offset = 0; // file offset; for `self` the hunk whose data this is
    uint16_t crc = 0;
};

struct ChdMetadata {
    uint32_t tag = 0;
    uint8_t flags = 0;
    std::vector<uint8_t> data;
};

// CRC-16/CCITT-FALSE, the checksum of hunks and of the map.
uint16_t chdCrc16(const uint8_t* data, size_t size);

// An open handle on an image file; the threads that share one take turns.
class ChdFileHandle {
public:
    // Check `opened()`: a handle on a file that went away reads nothing.
    explicit ChdFileHandle(const std::string& path);
    bool opened() const { return isOpen; }
    uint64_t size() const { return file.size(); }
    // False, with errno set where the system says why, unless all `size` bytes were read. A
    // read the storage fails is tried again first, as every reader's is.
    bool readAt(uint64_t offset, void* into, size_t size);

private:
    FileAtOffsets file;
    bool isOpen = false;
    std::mutex lock;
};

class ChdParentReader;

class ChdFile {
public:
    // Reads and checks everything but the hunks, and opens the chain of parents a child
    // image needs from its own folder; raises "Error reading CHD image PATH" with what is
    // wrong.
    explicit ChdFile(const std::string& path);
    ~ChdFile();
    ChdFile(const ChdFile&) = delete;
    ChdFile& operator=(const ChdFile&) = delete;

    const std::string& path() const { return fileName; }
    uint64_t fileBytes() const { return fileSize; }
    uint64_t logicalBytes() const { return logical; }
    uint32_t hunkBytes() const { return hunkSize; }
    uint32_t unitBytes() const { return unitSize; }
    uint32_t hunkCount() const { return static_cast<uint32_t>(map.size()); }
    uint32_t framesPerHunk() const { return hunkSize / chdFrameBytes; }
    const std::array<uint32_t, 4>& codecs() const { return codecTags; }
    const Sha1::Digest& rawSha1() const { return dataSha1; }
    bool hasRawSha1() const;
    // The header's overall SHA-1, and the parent's (all zero for an image of its own).
    const Sha1::Digest& sha1() const { return overallDigest; }
    const Sha1::Digest& parentSha1() const { return parentDigest; }
    // The image this one takes hunks from, or null.
    const ChdFile* parent() const { return parentImage.get(); }
    // The overall SHA-1 the header should hold for logical data hashing to `raw`: it also
    // covers the metadata entries flagged for checking, read again here.
    Sha1::Digest overallSha1(const Sha1::Digest& raw) const;
    const std::vector<ChdMapEntry>& hunkMap() const { return map; }
    // The CD track entries (CHT2, CHTR, CHCD); other metadata is skipped.
    const std::vector<ChdMetadata>& metadata() const { return metadataEntries; }
    const std::vector<ChdTrack>& tracks() const { return trackList; }
    // The LBA just past the disc's last track (its lead-out).
    uint32_t discFrames() const { return discEnd; }

    // Decodes hunk `hunk` into `out` (hunkBytes bytes) and checks its CRC; raises, naming
    // the hunk and its disc time, when it cannot. Readers that share this image each read
    // through a handle of their own, and a parent reader of their own for a child image
    // (without one, each hunk taken from the parent opens it again).
    void readHunk(uint32_t hunk, uint8_t* out, ChdDecoder& decoder) const;
    void readHunk(uint32_t hunk, uint8_t* out, ChdDecoder& decoder, ChdFileHandle& from,
                  ChdParentReader* parentReader = nullptr) const;
    // "hunk N (disc time MM:SS:FF)", for messages.
    std::string describeHunk(uint32_t hunk) const;

    [[noreturn]] void fail(const std::string& problem, const std::string& reason = "") const;

private:
    ChdFile(const std::string& path, std::vector<Sha1::Digest> descendants);
    void readHeader();
    void findParent(std::vector<Sha1::Digest> descendants);
    void readFromParent(uint32_t hunk, uint64_t unit, uint8_t* out,
                        ChdParentReader* parentReader) const;
    void readCompressedMap(uint64_t mapOffset);
    void readUncompressedMap(uint64_t mapOffset);
    void checkMap();
    void readMetadata(uint64_t metaOffset);
    void readTracks();
    void layOutTracks();
    bool readAt(uint64_t offset, void* into, size_t size) const;

    std::string fileName;
    mutable std::unique_ptr<ChdFileHandle> file;
    uint64_t fileSize = 0;
    uint64_t logical = 0;
    uint32_t hunkSize = 0;
    uint32_t unitSize = 0;
    std::array<uint32_t, 4> codecTags{};
    Sha1::Digest dataSha1{};
    Sha1::Digest overallDigest{};
    Sha1::Digest parentDigest{};
    std::unique_ptr<const ChdFile> parentImage;
    struct CheckedMetadata {
        uint32_t tag;
        uint64_t offset;
        uint32_t length;
    };
    std::vector<CheckedMetadata> checkedMetadata;
    std::vector<ChdMapEntry> map;
    std::vector<ChdMetadata> metadataEntries;
    std::vector<ChdTrack> trackList;
    uint32_t discEnd = 0;
};

// The logical data of a parent image for one thread: a handle and a decoder of its own,
// and the last two parent hunks decoded, so that a child read in order decodes each parent
// hunk once however its hunks straddle the parent's. Memory: two parent hunks per link.
class ChdParentReader {
public:
    explicit ChdParentReader(const ChdFile& parent);
    ~ChdParentReader();
    // `size` bytes of the parent's logical data from byte `offset`, which the caller has
    // checked lie within its hunks; raises like ChdFile::readHunk.
    void read(uint64_t offset, uint8_t* out, size_t size);

private:
    const uint8_t* hunk(uint32_t index);

    struct Held {
        uint32_t index = UINT32_MAX;
        std::vector<uint8_t> bytes;
    };
    const ChdFile& parent;
    ChdFileHandle file;
    ChdDecoder decoder;
    std::unique_ptr<ChdParentReader> grandparent; // made on first use
    Held held[2];
    size_t older = 0;
};
