/*
 * Opens a CHD image of a CD, checks it in full while opening, and afterwards hands out single
 * hunks. The constructor reads the header, then the hunk map, the metadata and the tracks, each
 * step relying on what the one before has checked, and looks for a parent image last. Damage found
 * on the way goes through fail(), which throws, so a constructed ChdFile has a map whose stored
 * ranges lie in the file and whose copies point straight at their source. readHunk() then reads,
 * decodes and checks one hunk, or passes a reference into the parent to a ChdParentReader, which
 * may itself go on to a grandparent.
 */
#include "file/ChdFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>

#include "base/CDTime.h"
#include "file/FileInterface.h"
#include "platform/FileSystem.h"

namespace {

constexpr const char* raiseSource = "ChdFile";
// Spelled as single characters so that there is no closing zero and sizeof gives the 8 bytes to
// compare.
constexpr char signature[8] = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};
// Larger hunks than chdman makes for any medium; a bound for damaged headers.
constexpr uint32_t maxHunkBytes = 16 * 1024 * 1024;
// Bounds the set of visited offsets in readMetadata(), however many small entries a large file
// could chain together.
constexpr uint32_t maxMetadataEntries = 65536;
// Also sizes the binary CHCD record, which has room for this many tracks whatever its count says:
// 4 + 99 * 24 = 2380 bytes.
constexpr uint32_t maxTracks = 99;
// Tracks start on a multiple of this many frames in the image: 1001 frames are followed by 3 of
// padding, 1000 by none.
constexpr uint32_t trackPadding = 4;
// Links from a child to the image that stores everything; chdman makes chains of one.
constexpr size_t maxParentDepth = 8;
// In lower case, because hasImageSuffix() lowers only the file name's side of the comparison.
constexpr const char* imageSuffix = ".chd";
// The most a CD image can hold: every MSF address of a disc, each track padded to whole
// multiples of trackPadding frames, and the last hunk filled up.
constexpr uint64_t maxDiscFrames = 100 * 60 * 75;
// Comes to 450297 * 2448 + 16777216 = 1119104272 bytes. With hunks of at least one frame that is
// under half a million hunks, so hunk and frame numbers fit in 32 bits.
constexpr uint64_t maxLogicalBytes =
    (maxDiscFrames + uint64_t(maxTracks) * (trackPadding - 1)) * chdFrameBytes + maxHunkBytes;

// Big-endian number of up to 8 bytes; with more, the first ones would be shifted out. The bytes 00
// 00 09 90 give 0x990 = 2448.
uint64_t be(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

// MSB first; reads past the end give zero bits and mark the reader overrun.
class BitReader {
public:
    // Borrows the bytes, which must outlive the reader. The size is widened before it is
    // multiplied, so the bit count cannot wrap where size_t has 32 bits.
    BitReader(const uint8_t* data, size_t size) : data(data), bits(uint64_t(size) * 8) {}
    uint32_t read(unsigned count) {
        uint32_t v = peek(count);
        position += count;
        return v;
    }
    // Good for up to 32 bits; beyond that the first bits would fall out of the result. With 0xA0
    // as the next byte, peek(3) gives binary 101, which is 5.
    uint32_t peek(unsigned count) const {
        uint32_t v = 0;
        for (unsigned i = 0; i < count; ++i) {
            const uint64_t at = position + i;
            const uint32_t bit = at < bits ? (data[at / 8] >> (7 - at % 8)) & 1 : 0;
            v = v << 1 | bit;
        }
        return v;
    }
    // May move past the end without complaint; the position keeps counting so that overrun() can
    // tell later.
    void skip(unsigned count) { position += count; }
    // Ending exactly on the last bit is no overrun, and neither is peeking beyond it. decode()
    // depends on this: it peeks maxBits bits even when the last code is shorter.
    bool overrun() const { return position > bits; }

private:
    const uint8_t* data;
    uint64_t bits;
    uint64_t position = 0;
};

// Canonical code from lengths, longer codes taking the smaller values; decoded by a table
// indexed by the next maxBits bits.
class HuffmanCode {
public:
    // A table entry packs the symbol above a 5-bit length into 16 bits, so symbols must stay below
    // 2048 and maxBits below 32. The map uses 16 symbols and 8 bits, for a table of 256 entries.
    HuffmanCode(unsigned symbols, unsigned maxBits) : maxBits(maxBits), lengths(symbols, 0) {}

    // The "RLE" form the map uses for its lengths.
    bool importLengths(BitReader& in) {
        // The width has to match the one the lengths were written with, or the later fields are
        // read out of step; 8-bit codes use 4-bit fields.
        const unsigned fieldBits = maxBits >= 16 ? 5 : maxBits >= 8 ? 4 : 3;
        for (size_t node = 0; node < lengths.size();) {
            const uint32_t v = in.read(fieldBits);
            // The value 1 is an escape, so a length of 1 has to be written as two fields, 1 and 1.
            if (v != 1) {
                lengths[node++] = static_cast<uint8_t>(v);
                continue;
            }
            const uint32_t w = in.read(fieldBits);
            if (w == 1) {
                lengths[node++] = 1;
                continue;
            }
            // Three fields make a run: 1, 3, 2 gives the length 3 to 2 + 3 = 5 symbols. With 4-bit
            // fields a run covers 3 to 18 symbols.
            const uint32_t repeat = in.read(fieldBits) + 3;
            // Refused before anything is written, since the loop below does not check its index.
            if (node + repeat > lengths.size()) return false;
            for (uint32_t i = 0; i < repeat; ++i) lengths[node++] = static_cast<uint8_t>(w);
        }
        return build();
    }

    // The symbol, or -1 for bits that are no code.
    int decode(BitReader& in) const {
        // The peeked value is below 1 << maxBits, so it cannot leave the table, provided
        // importLengths() has succeeded and built one.
        const uint16_t entry = table[in.peek(maxBits)];
        if (entry == invalid) return -1;
        // The low 5 bits are the code's real length, so the bits peeked beyond it stay for the
        // next read. Symbol 3 with a 2-bit code is the entry 3 << 5 | 2 = 98.
        in.skip(entry & 31);
        return entry >> 5;
    }

private:
    // Would be symbol 2047 with length 31, out of reach for the sizes in use, so it cannot be
    // mistaken for a code.
    static constexpr uint16_t invalid = 0xFFFF;

    // Gives out the codes and fills the table; false when the lengths form no prefix code. Lengths
    // 1, 2, 2 for symbols 0 to 2 give symbol 1 the code 00, symbol 2 the code 01 and symbol 0 the
    // code 1.
    bool build() {
        uint32_t count[33] = {};
        for (uint8_t length : lengths) {
            if (length > maxBits) return false;
            ++count[length];
        }
        uint32_t first[33] = {};
        uint32_t next = 0;
        // Goes from the longest length to the shortest: halving the codes used so far gives the
        // prefixes they occupy one level up, and the shorter codes start after those. Two 2-bit
        // codes take up one 1-bit prefix, so the 1-bit codes start at 1.
        for (int length = 32; length > 0; --length) {
            first[length] = next;
            // An odd count would leave half a prefix without a code. Length 1 is exempt, which
            // admits a code with a single symbol; its unused half of the table stays invalid.
            if (length != 1 && ((next + count[length]) & 1)) return false;
            next = (next + count[length]) >> 1;
        }
        table.assign(size_t(1) << maxBits, invalid);
        for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
            const unsigned length = lengths[symbol];
            // Length 0 means that the symbol does not occur and gets no code.
            if (length == 0) continue;
            const uint32_t code = first[length]++;
            // More codes than the length has room for, such as a third code of 1 bit. Without this
            // check the fill below would write past the table.
            if (code >= (1u << length)) return false;
            // A short code owns each index that begins with its bits: with maxBits 8, the 2-bit
            // code 01 has shift 6 and fills entries 64 to 127.
            const unsigned shift = maxBits - length;
            for (uint32_t i = 0; i < (1u << shift); ++i)
                table[(code << shift) + i] = static_cast<uint16_t>(symbol << 5 | length);
        }
        return true;
    }

    unsigned maxBits;
    std::vector<uint8_t> lengths;
    std::vector<uint16_t> table;
};

// Map symbols that only exist while coding.
enum : uint8_t {
    // The run symbols are replaced by the type they repeat in the first pass of
    // readCompressedMap(), so the second pass does not meet them.
    rleSmall = 7,
    rleLarge = 8,
    // From here on a symbol carries no field of its own: its target follows from the last copy,
    // the last parent reference or the hunk's own number. The second pass turns them into plain
    // self and parent entries.
    selfSame = 9,
    selfNext = 10,
    parentSelf = 11,
    parentSame = 12,
    parentNext = 13
};

// Ties a track type to the number of sector bytes a frame of that type holds.
struct TrackType {
    const char* name;
    uint32_t dataBytes;
};
// chdman's names first, then the cue-style names older images carry.
constexpr TrackType trackTypes[] = {
    {"MODE1", 2048},       {"MODE1_RAW", 2352},      {"MODE2", 2336},      {"MODE2_FORM1", 2048},
    {"MODE2_FORM2", 2324}, {"MODE2_FORM_MIX", 2336}, {"MODE2_RAW", 2352},  {"AUDIO", 2352},
    {"MODE1/2048", 2048},  {"MODE1/2352", 2352},     {"MODE2/2336", 2336}, {"MODE2/2048", 2048},
    {"MODE2/2324", 2324},  {"MODE2/2352", 2352},     {"CDI/2352", 2352},
};
// The binary CHCD record numbers its types in the order of the first eight names.
constexpr const char* subTypeNames[] = {"RW", "RW_RAW", "NONE"};

// Compares exactly, case included. On an unknown type `bytes` keeps its old value.
bool dataBytesOf(const std::string& type, uint32_t& bytes) {
    for (const TrackType& t : trackTypes)
        if (type == t.name) {
            bytes = t.dataBytes;
            return true;
        }
    return false;
}

// Both RW forms take the full 96 bytes. An unknown name sets `bytes` to 0 just as NONE does, so
// only the result tells the two apart.
bool subBytesOf(const std::string& subType, uint32_t& bytes) {
    if (subType == "RW" || subType == "RW_RAW") {
        bytes = chdSubcodeBytes;
        return true;
    }
    bytes = 0;
    return subType == "NONE";
}

// The mask keeps the text to six characters and its closing zero, which fits the buffer.
std::string hex16(uint32_t v) {
    char text[8];
    std::snprintf(text, sizeof(text), "0x%04X", v & 0xFFFF);
    return text;
}

} // namespace

// CRC-16 with polynomial 0x1021, most significant bit first, starting from 0xFFFF and with no
// final change; empty input therefore gives 0xFFFF. The nine characters 123456789 give 0x29B1,
// eight of them taken by the first loop and one by the second.
uint16_t chdCrc16(const uint8_t* data, size_t size) {
    // Every hunk read or written passes through here: eight bytes a step. Table k gives
    // the CRC of a byte followed by k zero bytes, so the eight lookups of a step add up.
    static const std::array<std::array<uint16_t, 256>, 8> tables = [] {
        std::array<std::array<uint16_t, 256>, 8> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            // The byte enters at the top of a 16-bit register. Bits shifted above it are left in
            // place and dropped by the cast, as only bit 15 decides each step.
            uint32_t r = i << 8;
            for (int bit = 0; bit < 8; ++bit) r = (r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1;
            t[0][i] = static_cast<uint16_t>(r);
        }
        // Each table is the previous one carried on by one more zero byte, so they have to be
        // built in this order.
        for (size_t k = 1; k < t.size(); ++k)
            for (uint32_t i = 0; i < 256; ++i)
                t[k][i] = static_cast<uint16_t>(t[k - 1][i] << 8 ^ t[0][t[k - 1][i] >> 8]);
        return t;
    }();
    uint16_t crc = 0xFFFF;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const uint8_t* d = data + i;
        // The old CRC has 16 bits and so reaches only the first two bytes. d[0] has seven bytes
        // after it and uses table 7, and d[7] has none and uses table 0.
        crc = static_cast<uint16_t>(
            tables[7][(crc >> 8 ^ d[0]) & 0xFF] ^ tables[6][(crc ^ d[1]) & 0xFF] ^
            tables[5][d[2]] ^ tables[4][d[3]] ^ tables[3][d[4]] ^ tables[2][d[5]] ^
            tables[1][d[6]] ^ tables[0][d[7]]);
    }
    // Takes the up to seven bytes left over, one at a time.
    for (; i < size; ++i)
        crc = static_cast<uint16_t>(crc << 8 ^ tables[0][(crc >> 8 ^ data[i]) & 0xFF]);
    return crc;
}

// Callers count on this not returning: the checks before an index, a subtraction or an allocation
// have no other way out. `problem` becomes a line below the file name, and `reason` a further one
// when it is not empty.
void ChdFile::fail(const std::string& problem, const std::string& reason) const {
    Exception error("Error reading CHD image " + fileName);
    error.addLine(problem);
    if (!reason.empty()) error.addLine(reason);
    RAISE(error);
}

ChdFileHandle::ChdFileHandle(const std::string& path) {
    isOpen = !isDirectory(path) && file.open(path);
    // Refusing a directory need not leave an error code behind, so one is supplied for the
    // caller's message.
    if (!isOpen && !errno) errno = EISDIR;
}

// The lock keeps reads by several threads on one handle apart. A short read counts as failure.
bool ChdFileHandle::readAt(uint64_t offset, void* into, size_t size) {
    std::lock_guard<std::mutex> guard(lock);
    // Cleared so that callers can tell a system error from a file that merely ended: after a
    // failure they add the system's text only when errno is set.
    errno = 0;
    return readFromStorage(file, offset, into, size) == size;
}

bool ChdFile::readAt(uint64_t offset, void* into, size_t size) const {
    return file->readAt(offset, into, size);
}

ChdFile::ChdFile(const std::string& path) : ChdFile(path, {}) {}

// `descendants` holds the SHA-1s of the images that led here, from the one opened first down to
// this one's child. It is empty for an image opened by its path alone.
ChdFile::ChdFile(const std::string& path, std::vector<Sha1::Digest> descendants) : fileName(path) {
    // Otherwise an error left by some earlier call could be reported as the reason this file did
    // not open.
    errno = 0;
    file = std::make_unique<ChdFileHandle>(path);
    if (!file->opened()) RAISE_CANNOT_OPEN(path, errno);
    // Has to be known before readHeader(), which measures offsets and lengths from the file
    // against it.
    fileSize = file->size();
    readHeader();
    // An all-zero digest means that the image has no parent. The search needs both digests from
    // the header, so it comes after readHeader().
    if (std::any_of(parentDigest.begin(), parentDigest.end(), [](uint8_t b) { return b != 0; }))
        findParent(std::move(descendants));
}

ChdFile::~ChdFile() = default;

namespace {
// Only the header: the search may look at every image of a large folder.
bool headerSha1Is(const std::string& path, const Sha1::Digest& wanted) {
    // A file that cannot be opened or is shorter than a header is just no match, so one bad file
    // does not end the search.
    ChdFileHandle candidate(path);
    uint8_t h[chdHeaderBytes];
    if (!candidate.opened() || !candidate.readAt(0, h, sizeof(h))) return false;
    // Bytes 84 to 103 are the candidate's overall SHA-1, the field readHeader() puts in
    // overallDigest; a child names its parent by that one and not by the raw data's.
    return std::memcmp(h, signature, sizeof(signature)) == 0 && be(h + 8, 4) == chdHeaderBytes &&
           be(h + 12, 4) == chdVersion && std::memcmp(h + 84, wanted.data(), wanted.size()) == 0;
}

bool hasImageSuffix(const std::string& name) {
    const size_t suffix = std::strlen(imageSuffix);
    // A name that is nothing but the suffix is refused too, and the subtraction below cannot wrap.
    if (name.size() <= suffix) return false;
    for (size_t i = 0; i < suffix; ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - suffix + i])) !=
            imageSuffix[i])
            return false;
    return true;
}
} // namespace

// Looks in the image's own folder for one whose overall SHA-1 is parentDigest and opens it as
// parentImage. Returns with a usable parent or throws.
void ChdFile::findParent(std::vector<Sha1::Digest> descendants) {
    const std::string wanted = Sha1::hex(parentDigest);
    // A chain that comes back to an image already in it would never end.
    const bool ownSha1 =
        std::any_of(overallDigest.begin(), overallDigest.end(), [](uint8_t b) { return b != 0; });
    // Only the image opened first can lack a SHA-1, as a parent is found by its own, nonzero one.
    if (ownSha1) descendants.push_back(overallDigest);
    if (std::find(descendants.begin(), descendants.end(), parentDigest) != descendants.end())
        fail("its chain of parent CHDs comes back to an image already in it (SHA-1 " + wanted +
             ")");
    // The list now includes this image. Eight entries mean that it is the eighth in the chain and
    // still wants a parent, which would be the ninth.
    if (descendants.size() >= maxParentDepth)
        fail("its chain of parent CHDs is more than " + std::to_string(maxParentDepth) +
             " images long");
    const std::string folder = folderOf(fileName);
    std::vector<std::string> names = filesInFolder(folder);
    // Makes the choice among several matches independent of the order in which the system lists
    // the folder.
    std::sort(names.begin(), names.end());
    // Several images may carry the wanted SHA-1 (a disc kept both whole and as a child of
    // another): the first that can be used is the parent; none, the first one's reason.
    std::optional<Exception> firstRefusal;
    for (const std::string& name : names) {
        if (!hasImageSuffix(name) || !headerSha1Is(folder + name, parentDigest)) continue;
        const std::string found = folder + name;
        try {
            QuietRaise quiet;
            // Opening a candidate runs its whole constructor, its own parent search included, so
            // one whose parent is missing throws here and the next name gets its turn.
            // `descendants` is copied, not moved, because a later candidate needs it again.
            parentImage.reset(new ChdFile(found, descendants));
            return;
        } catch (const Exception& error) {
            if (firstRefusal) continue;
            firstRefusal.emplace("Error reading CHD image " + fileName);
            firstRefusal->addLine("its parent CHD " + found + " cannot be used:");
            for (const std::string& line : error.messageLines()) firstRefusal->addLine(line);
        }
    }
    // Comes before the message below, since a parent that was found but refused is not missing
    // from the folder.
    if (firstRefusal) RAISE(*firstRefusal);
    fail("its parent CHD (SHA-1 " + wanted + ") is not in the folder",
         "looked at the headers of the .chd files in " + (folder.empty() ? "./" : folder));
}

// Computes the SHA-1 over the raw data's digest followed by one 24-byte record for each checked
// metadata entry: 4 bytes of tag, then the 20-byte SHA-1 of its data. The data is read from the
// file again, so this can fail long after opening.
Sha1::Digest ChdFile::overallSha1(const Sha1::Digest& raw) const {
    std::vector<std::array<uint8_t, 24>> records;
    std::vector<uint8_t> data;
    for (const CheckedMetadata& entry : checkedMetadata) {
        data.resize(entry.length);
        if (entry.length && !readAt(entry.offset, data.data(), data.size()))
            fail("its metadata cannot be read", errno ? std::strerror(errno) : "");
        Sha1 sha;
        sha.update(data.data(), data.size());
        const Sha1::Digest digest = sha.finish();
        std::array<uint8_t, 24> record{};
        for (int i = 0; i < 4; ++i) record[i] = static_cast<uint8_t>(entry.tag >> (24 - 8 * i));
        std::copy(digest.begin(), digest.end(), record.begin() + 4);
        records.push_back(record);
    }
    // Puts the records in byte order, by tag and then by digest, so the result does not depend on
    // the order of the entries in the file.
    std::sort(records.begin(), records.end());
    Sha1 sha;
    sha.update(raw.data(), raw.size());
    for (const auto& record : records) sha.update(record.data(), record.size());
    return sha.finish();
}

// A field of zeros in the header counts as no SHA-1 recorded.
bool ChdFile::hasRawSha1() const {
    return std::any_of(dataSha1.begin(), dataSha1.end(), [](uint8_t b) { return b != 0; });
}

// Reads the header and, from the offsets in it, everything else the image needs. Each value is
// checked before it is used to size, divide or seek.
void ChdFile::readHeader() {
    uint8_t h[chdHeaderBytes] = {};
    // A file shorter than the header is read as far as it goes, so that it can still be told apart
    // from a file that is no CHD at all.
    const size_t got = static_cast<size_t>(std::min<uint64_t>(fileSize, chdHeaderBytes));
    if (!readAt(0, h, got)) fail("the file cannot be read", errno ? std::strerror(errno) : "");
    if (got < sizeof(signature) || std::memcmp(h, signature, sizeof(signature)) != 0)
        fail("it is not a CHD image: it does not start with \"MComprHD\"");
    // The version ends at byte 15. It is judged before the header length, so an older image gets
    // the message about its version and not one about a wrong length.
    if (got < 16) fail("the file is cut short inside its header");
    const uint32_t version = static_cast<uint32_t>(be(h + 12, 4));
    if (version >= 1 && version <= 4)
        fail("CHD version " + std::to_string(version) +
             " isn't supported; `chdman copy` converts it");
    if (version != chdVersion) fail("CHD version " + std::to_string(version) + " isn't supported");
    const uint32_t length = static_cast<uint32_t>(be(h + 8, 4));
    if (length != chdHeaderBytes)
        fail("its header length is " + std::to_string(length) + ", not " +
             std::to_string(chdHeaderBytes));
    if (got < chdHeaderBytes) fail("the file is cut short inside its header");

    // Used slots must come first, because an empty slot 0 is taken below to mean that the whole
    // image is uncompressed.
    bool emptySlot = false;
    for (int k = 0; k < 4; ++k) {
        codecTags[k] = static_cast<uint32_t>(be(h + 16 + 4 * k, 4));
        if (codecTags[k] == 0) {
            emptySlot = true;
        } else if (emptySlot) {
            fail("its codec list has a gap");
        } else if (!chdCodecKnown(codecTags[k])) {
            fail("codec '" + chdTagText(codecTags[k]) +
                 "' isn't supported (only the CD codecs cdlz, cdzl, cdfl and cdzs are)");
        }
    }
    logical = be(h + 32, 8);
    const uint64_t mapOffset = be(h + 40, 8);
    const uint64_t metaOffset = be(h + 48, 8);
    hunkSize = static_cast<uint32_t>(be(h + 56, 4));
    unitSize = static_cast<uint32_t>(be(h + 60, 4));
    std::memcpy(dataSha1.data(), h + 64, dataSha1.size());
    std::memcpy(overallDigest.data(), h + 84, overallDigest.size());
    std::memcpy(parentDigest.data(), h + 104, parentDigest.size());
    if (unitSize != chdFrameBytes)
        fail("its unit size is " + std::to_string(unitSize) + " bytes, not the " +
             std::to_string(chdFrameBytes) + " of a CD frame: it is not a CD image");
    // Whole frames keep hunkSize / unitSize exact, on which the parent unit numbers and the frame
    // positions of hunks rest.
    if (hunkSize == 0 || hunkSize % chdFrameBytes != 0 || hunkSize > maxHunkBytes)
        fail("its hunk size " + std::to_string(hunkSize) + " is not a whole number of CD frames");
    // Checked before the per-hunk arrays exist: a damaged header must not size them.
    if (logical > maxLogicalBytes)
        fail("its logical size " + std::to_string(logical) + " bytes is more than a CD holds");
    // Rounds up, so a partly used last hunk counts: 20000 bytes in hunks of 19584 make 39583 /
    // 19584 = 2 hunks. The bound on `logical` above keeps the sum from wrapping.
    const uint64_t hunks = (logical + hunkSize - 1) / hunkSize;
    // Every hunk takes at least a bit of the map.
    if (hunks == 0 || hunks > fileSize * 8)
        fail("its logical size " + std::to_string(logical) + " does not fit the file");
    map.resize(static_cast<size_t>(hunks));

    if (codecTags[0] == 0)
        readUncompressedMap(mapOffset);
    else
        readCompressedMap(mapOffset);
    // Has to run before any hunk is read, as readHunk() takes slots, lengths and offsets from the
    // map as they are. The track steps come last: readTracks() works on the entries kept by
    // readMetadata(), and layOutTracks() on the sorted tracks and the size of the map.
    checkMap();
    readMetadata(metaOffset);
    readTracks();
    layOutTracks();
}

// One 4-byte block number a hunk, counted in hunk sizes from the start of the file: block 3 with
// hunks of 19584 bytes lies at byte 58752. Block 0 means that nothing is stored.
void ChdFile::readUncompressedMap(uint64_t mapOffset) {
    const uint64_t bytes = uint64_t(map.size()) * 4;
    // Subtracting after the first comparison avoids adding a large offset from the file to the
    // size, which could wrap.
    if (mapOffset > fileSize || fileSize - mapOffset < bytes)
        fail("its hunk map lies past the end of the file; the file may be cut short");
    std::vector<uint8_t> raw(static_cast<size_t>(bytes));
    if (!readAt(mapOffset, raw.data(), raw.size())) fail("its hunk map cannot be read");
    const bool child =
        std::any_of(parentDigest.begin(), parentDigest.end(), [](uint8_t b) { return b != 0; });
    for (size_t h = 0; h < map.size(); ++h) {
        const uint32_t block = static_cast<uint32_t>(be(&raw[4 * h], 4));
        ChdMapEntry& e = map[h];
        e.length = block ? hunkSize : 0;
        e.offset = uint64_t(block) * hunkSize;
        if (block) {
            // This form of the map has no CRC, so readHunk() returns such a hunk without comparing
            // one.
            e.kind = ChdMapEntry::unchecked;
        } else if (child) {
            // A hunk never written is the parent's hunk of the same number, as units.
            e.kind = ChdMapEntry::parent;
            // Hunk 5 with 8 frames to the hunk starts at the parent's unit 40.
            e.offset = uint64_t(h) * hunkSize / unitSize;
        } else {
            e.kind = ChdMapEntry::zero;
        }
    }
}

// A 16-byte header is followed by one bit stream with the Huffman code lengths, the types of all
// hunks, and then the fields the types call for. Types and fields are read in two passes, because
// the fields start only after the last type.
void ChdFile::readCompressedMap(uint64_t mapOffset) {
    uint8_t mh[16];
    if (mapOffset > fileSize || fileSize - mapOffset < sizeof(mh) ||
        !readAt(mapOffset, mh, sizeof(mh)))
        fail("its hunk map lies past the end of the file; the file may be cut short");
    const uint32_t mapBytes = static_cast<uint32_t>(be(mh, 4));
    // Where the first hunk's data lies. Later positions are not stored: each is the sum of this
    // and the lengths of the data before it.
    uint64_t offset = be(mh + 4, 6);
    const uint16_t mapCrc = static_cast<uint16_t>(be(mh + 10, 2));
    const unsigned lengthBits = mh[12], selfBits = mh[13], parentBits = mh[14];
    // The check above leaves at least 16 bytes after mapOffset, so this difference cannot wrap.
    if (fileSize - mapOffset - sizeof(mh) < mapBytes)
        fail("its hunk map lies past the end of the file; the file may be cut short");
    // BitReader::read() returns 32 bits at most; a wider field would lose its top.
    if (lengthBits > 32 || selfBits > 32 || parentBits > 32)
        fail("its hunk map is damaged: a field width is over 32 bits");
    std::vector<uint8_t> bits(mapBytes);
    if (!readAt(mapOffset + sizeof(mh), bits.data(), bits.size()))
        fail("its hunk map cannot be read");

    BitReader in(bits.data(), bits.size());
    HuffmanCode code(16, 8);
    if (!code.importLengths(in)) fail("its hunk map is damaged: its code table is invalid");

    std::vector<uint8_t> types(map.size());
    // A run before any other symbol therefore repeats type 0.
    uint8_t last = 0;
    uint32_t repeat = 0;
    for (size_t h = 0; h < map.size(); ++h) {
        if (repeat > 0) {
            types[h] = last;
            --repeat;
            continue;
        }
        const int symbol = code.decode(in);
        if (symbol == rleSmall || symbol == rleLarge) {
            const int a = code.decode(in);
            const int b = symbol == rleLarge ? code.decode(in) : 0;
            if (a < 0 || b < 0) fail("its hunk map is damaged: a run length is no code");
            // The run symbol stands for the current hunk as well, so the count is of the hunks
            // after it. A small run with a = 0 covers 3 hunks in all; a large one with a = 1 and b
            // = 4 has 2 + 16 + 16 + 4 = 38 more and covers 39.
            repeat = symbol == rleSmall ? 2 + a : 2 + 16 + 16 * a + b;
            types[h] = last;
            continue;
        }
        // The code has 16 symbols, so 14 and 15 can be decoded without being a type.
        if (symbol < 0 || symbol > parentNext)
            fail("its hunk map is damaged: hunk " + std::to_string(h) + " has no valid type");
        types[h] = last = static_cast<uint8_t>(symbol);
    }

    // The map header's CRC covers this expanded form of 12 bytes a hunk, not the bits in the file.
    // It therefore also catches a mistake in working out offsets or repeated types.
    std::vector<uint8_t> records(map.size() * 12);
    // lastSelf is a hunk number and lastParent a number of units in the parent. The short symbols
    // continue from them, so hunks have to be taken in order.
    uint64_t lastSelf = 0, lastParent = 0;
    for (size_t h = 0; h < map.size(); ++h) {
        ChdMapEntry& e = map[h];
        const uint8_t type = types[h];
        switch (type) {
        case 0:
        case 1:
        case 2:
        case 3:
            // Types 0 to 3 are the codec slot itself, an index into codecTags.
            e.kind = type;
            e.length = in.read(lengthBits);
            e.crc = static_cast<uint16_t>(in.read(16));
            e.offset = offset;
            offset += e.length;
            break;
        case ChdMapEntry::stored:
            e.kind = ChdMapEntry::stored;
            // An uncompressed hunk has a known length, so only its CRC is in the stream.
            e.length = hunkSize;
            e.crc = static_cast<uint16_t>(in.read(16));
            e.offset = offset;
            offset += hunkSize;
            break;
        // For a copy the offset is the number of the hunk copied, not a byte position.
        case ChdMapEntry::self: e.kind = type, e.offset = lastSelf = in.read(selfBits); break;
        case ChdMapEntry::parent: e.kind = type, e.offset = lastParent = in.read(parentBits); break;
        case selfSame: e.kind = ChdMapEntry::self, e.offset = lastSelf; break;
        // For runs copied in sequence: after a copy of hunk 100 this one is a copy of 101.
        case selfNext: e.kind = ChdMapEntry::self, e.offset = ++lastSelf; break;
        case parentSelf:
            e.kind = ChdMapEntry::parent;
            // The parent's data at the hunk's own place, as in the uncompressed map.
            e.offset = lastParent = uint64_t(h) * hunkSize / unitSize;
            break;
        case parentSame: e.kind = ChdMapEntry::parent, e.offset = lastParent; break;
        case parentNext:
            e.kind = ChdMapEntry::parent;
            // Moves on by one hunk's worth of units, 8 for hunks of 8 frames.
            e.offset = lastParent += hunkSize / unitSize;
            break;
        default:
            fail("its hunk map is damaged: hunk " + std::to_string(h) + " has type " +
                 std::to_string(type));
        }
        uint8_t* r = &records[h * 12];
        // Record layout: kind in byte 0, length in 1 to 3, offset in 4 to 9 and CRC in 10 and 11,
        // high bytes first.
        r[0] = e.kind;
        for (int i = 0; i < 3; ++i) r[1 + i] = static_cast<uint8_t>(e.length >> (16 - 8 * i));
        for (int i = 0; i < 6; ++i) r[4 + i] = static_cast<uint8_t>(e.offset >> (40 - 8 * i));
        r[10] = static_cast<uint8_t>(e.crc >> 8);
        r[11] = static_cast<uint8_t>(e.crc);
    }
    // Reads past the end gave zeros, so the loops finish even on a map cut short. Asked before the
    // CRC, this names the actual cause.
    if (in.overrun()) fail("its hunk map is damaged: it ends too early");
    const uint16_t crc = chdCrc16(records.data(), records.size());
    if (crc != mapCrc)
        fail("its hunk map is damaged: its CRC-16 is " + hex16(crc) + ", the map header says " +
             hex16(mapCrc));
}

// Settles what readHunk() relies on: codec slots that are filled, stored bytes inside the file,
// and copies that lead to a real hunk in one step. Parent units are left to readFromParent().
void ChdFile::checkMap() {
    for (size_t h = 0; h < map.size(); ++h) {
        ChdMapEntry& e = map[h];
        const std::string name = "hunk " + std::to_string(h);
        if (e.kind < ChdMapEntry::stored && codecTags[e.kind] == 0)
            fail("its hunk map is damaged: " + name + " names codec slot " +
                 std::to_string(e.kind) + ", which is empty");
        if (e.kind == ChdMapEntry::parent &&
            std::all_of(parentDigest.begin(), parentDigest.end(), [](uint8_t b) { return b == 0; }))
            fail("its hunk map is damaged: " + name +
                 " refers to a parent image, and the header "
                 "names none");
        // Decoding a hunk allocates what its stored length says; it never needs more than
        // the hunk itself.
        if (e.kind < ChdMapEntry::stored && e.length > hunkSize)
            fail("its hunk map is damaged: " + name + " is stored in " + std::to_string(e.length) +
                 " bytes, more than the hunk size of " + std::to_string(hunkSize));
        // These kinds have a byte offset; for copies and parent references the offset is a hunk or
        // unit number and cannot be held against the file size.
        if (e.kind <= ChdMapEntry::stored || e.kind == ChdMapEntry::unchecked) {
            if (e.offset > fileSize || fileSize - e.offset < e.length)
                fail("the file is cut short: " + name + " ends at byte " +
                     std::to_string(e.offset + e.length) + ", past its size of " +
                     std::to_string(fileSize) + " bytes");
        }
    }
    // A copy points at stored data in the end, never round in a circle.
    for (size_t h = 0; h < map.size(); ++h) {
        // Follows the copies to a hunk that is not one. If hunk 9 copies 7 and 7 copies 3, then 7
        // is settled first and 9 ends up pointing at 3.
        uint64_t target = h;
        size_t steps = 0;
        while (map[target].kind == ChdMapEntry::self) {
            target = map[target].offset;
            // The range test comes before the loop condition uses the new target as an index. A
            // chain with more steps than there are hunks must be going round in a circle.
            if (target >= map.size() || ++steps > map.size())
                fail("its hunk map is damaged: hunk " + std::to_string(h) +
                     " is a copy of a hunk that does not exist");
        }
        // The kind stays `self`; only the offset changes, so one lookup in readHunk() is enough.
        if (target != h) map[h].offset = target;
    }
}

// Follows a linked list: each entry has a 16-byte header with its tag, one byte of flags, a 3-byte
// length and the 8-byte offset of the next entry, where 0 ends the list.
void ChdFile::readMetadata(uint64_t offset) {
    // Only the CD track entries are kept; every entry must lie in the file, once.
    const std::set<uint32_t> kept = {chdTag("CHT2"), chdTag("CHTR"), chdTag("CHCD")};
    std::set<uint64_t> visited;
    uint64_t total = 0;
    while (offset != 0) {
        if (!visited.insert(offset).second)
            fail("its metadata is damaged: the chain of entries comes back to byte " +
                 std::to_string(offset));
        if (visited.size() > maxMetadataEntries)
            fail("its metadata is damaged: the chain of entries does not end");
        uint8_t mh[16];
        if (offset > fileSize || fileSize - offset < sizeof(mh) || !readAt(offset, mh, sizeof(mh)))
            fail("its metadata lies past the end of the file; the file may be cut short");
        ChdMetadata entry;
        entry.tag = static_cast<uint32_t>(be(mh, 4));
        entry.flags = mh[4];
        const uint32_t length = static_cast<uint32_t>(be(mh + 5, 3));
        if (fileSize - offset - sizeof(mh) < length)
            fail("its metadata lies past the end of the file; the file may be cut short");
        // Entries at different offsets may still overlap, each of them inside the file. Bounding
        // their sum keeps the data held in memory below the file's size.
        total += sizeof(mh) + length;
        if (total > fileSize)
            fail("its metadata is damaged: its entries add up to more than the file");
        // Only where they are: the overall SHA-1 reads them again when a tool asks.
        if ((entry.flags & 1) && checkedMetadata.size() < maxMetadataEntries)
            checkedMetadata.push_back({entry.tag, offset + sizeof(mh), length});
        if (kept.count(entry.tag)) {
            entry.data.resize(length);
            if (length && !readAt(offset + sizeof(mh), entry.data.data(), length))
                fail("its metadata cannot be read");
            metadataEntries.push_back(std::move(entry));
        }
        offset = be(mh + 8, 8);
    }
}

// Builds trackList from the metadata, sorts it by number and fills in the sizes of sector and
// subcode data. The text forms hold words such as TRACK:1 or TYPE:AUDIO, one entry to a track.
void ChdFile::readTracks() {
    auto bad = [this](const std::string& what) {
        fail("its CD track metadata is damaged: " + what);
    };
    for (const ChdMetadata& entry : metadataEntries) {
        const bool current = entry.tag == chdTag("CHT2");
        if (!current && entry.tag != chdTag("CHTR")) continue;
        std::string text(entry.data.begin(), entry.data.end());
        // Drops the closing zero and whatever follows it; without a zero the whole entry is kept.
        text = text.substr(0, text.find('\0'));
        ChdTrack track;
        bool haveNumber = false, haveType = false, haveSub = false, haveFrames = false;
        std::istringstream words(text);
        for (std::string word; words >> word;) {
            const size_t colon = word.find(':');
            if (colon == std::string::npos) bad("'" + text + "'");
            const std::string key = word.substr(0, colon), value = word.substr(colon + 1);
            // Takes whole decimal numbers only. The limit also refuses -1, which strtoul turns
            // into a huge value, and keeps later sums of frames small.
            auto number = [&](uint32_t& into) {
                char* end = nullptr;
                const unsigned long v = std::strtoul(value.c_str(), &end, 10);
                if (value.empty() || *end || v > 10000000) bad("'" + word + "'");
                into = static_cast<uint32_t>(v);
            };
            uint32_t n = 0;
            if (key == "TRACK") {
                number(n);
                track.number = static_cast<int>(n);
                haveNumber = true;
            } else if (key == "TYPE") {
                track.type = value;
                haveType = true;
            } else if (key == "SUBTYPE") {
                track.subType = value;
                haveSub = true;
            } else if (key == "FRAMES") {
                number(track.frames);
                haveFrames = true;
            } else if (key == "PREGAP") {
                number(track.pregap);
            } else if (key == "PGTYPE") {
                track.pregapType = value;
            } else if (key == "PGSUB") {
                track.pregapSubType = value;
            } else if (key == "POSTGAP") {
                number(track.postgap);
            }
        }
        // Keys that are not known are passed over, but without these four a track cannot be placed
        // or read.
        if (!haveNumber || !haveType || !haveSub || !haveFrames) bad("'" + text + "'");
        // The gap values count only in a CHT2 entry; from a CHTR entry they are dropped.
        if (!current) track.pregap = track.postgap = 0;
        // Text forms leave the padding implicit.
        track.padFrames = (trackPadding - track.frames % trackPadding) % trackPadding;
        trackList.push_back(track);
    }
    // The oldest form, binary, only when there is no text form.
    if (trackList.empty()) {
        for (const ChdMetadata& entry : metadataEntries) {
            if (entry.tag != chdTag("CHCD")) continue;
            constexpr size_t recordBytes = 24;
            // The full table is required even for few tracks, so field() stays inside the data for
            // each track up to 99.
            if (entry.data.size() < 4 + maxTracks * recordBytes) bad("its CHCD entry is short");
            uint32_t count = static_cast<uint32_t>(be(entry.data.data(), 4));
            // Written in the writer's own byte order.
            const bool swapped = count > maxTracks;
            auto field = [&](size_t at) {
                uint32_t v = static_cast<uint32_t>(be(&entry.data[at], 4));
                if (swapped)
                    v = (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
                return v;
            };
            // Read again through field(), now in the right order; a count still out of range is
            // damage.
            count = field(0);
            if (count == 0 || count > maxTracks)
                bad("its CHCD entry has " + std::to_string(count) + " tracks");
            for (uint32_t i = 0; i < count; ++i) {
                const size_t at = 4 + i * recordBytes;
                const uint32_t type = field(at), sub = field(at + 4);
                // Both values become indexes into the name tables below, so they are checked
                // first.
                if (type > 7 || sub > 2) bad("track " + std::to_string(i + 1) + " of CHCD");
                ChdTrack track;
                track.number = static_cast<int>(i + 1);
                track.type = trackTypes[type].name;
                track.subType = subTypeNames[sub];
                track.frames = field(at + 16);
                // Unlike the text forms, this record gives the padding outright.
                track.padFrames = field(at + 20);
                if (track.frames > 10000000 || track.padFrames > 10000000)
                    bad("track " + std::to_string(i + 1) + " of CHCD");
                trackList.push_back(track);
            }
            break;
        }
    }
    if (trackList.empty()) fail("it holds no CD track metadata (CHT2, CHTR or CHCD)");
    if (trackList.size() > maxTracks) bad("it lists more than 99 tracks");
    // The entries may come in any order in the file. Once sorted, track i must have number i + 1,
    // so a gap and a duplicate both show as a mismatch: 1, 2, 2 fails at the third.
    std::sort(trackList.begin(), trackList.end(),
              [](const ChdTrack& a, const ChdTrack& b) { return a.number < b.number; });
    for (size_t i = 0; i < trackList.size(); ++i) {
        ChdTrack& t = trackList[i];
        if (t.number != static_cast<int>(i + 1))
            bad("track " + std::to_string(i + 1) + " is missing or listed twice");
        const std::string name = "track " + std::to_string(t.number);
        if (!dataBytesOf(t.type, t.dataBytes)) bad(name + " has unknown type '" + t.type + "'");
        if (!subBytesOf(t.subType, t.subBytes))
            bad(name + " has unknown subcode type '" + t.subType + "'");
        // A stored pregap is part of the track's own frames and cannot outnumber them.
        if (t.pregapStored() && t.pregap > t.frames)
            bad(name + " stores a pregap longer than the track");
    }
}

// Keeps two positions side by side. In the image a track is followed by its padding; on the disc
// there is no padding, but gaps that are not stored take up time. After a track of 1001 frames, a
// second with an unstored pregap of 150 has chdStart 1004 and discStart 1151.
void ChdFile::layOutTracks() {
    uint64_t chdFrame = 0, discFrame = 0;
    for (size_t i = 0; i < trackList.size(); ++i) {
        ChdTrack& t = trackList[i];
        const uint32_t unstoredGap = t.pregapStored() ? 0 : t.pregap;
        discFrame += unstoredGap;
        // Fits in 32 bits: at most 99 tracks, each with no more than 10000000 frames and as many
        // of padding.
        t.chdStart = static_cast<uint32_t>(chdFrame);
        t.discStart = static_cast<uint32_t>(discFrame);
        chdFrame += uint64_t(t.frames) + t.padFrames;
        discFrame += uint64_t(t.frames) + t.postgap;
        if (discFrame > 100 * framesPerMinute)
            fail("its CD track metadata is damaged: the tracks last longer than 100 minutes");
    }
    discEnd = static_cast<uint32_t>(discFrame);
    // Counts whole hunks, the filled-up end of the last one included.
    const uint64_t room = uint64_t(map.size()) * framesPerHunk();
    if (chdFrame > room)
        fail("its CD track metadata is damaged: the tracks need " + std::to_string(chdFrame) +
             " frames, the image holds " + std::to_string(room));
}

// Adds the disc time of the hunk's first frame that belongs to a track. A hunk with nothing but
// padding gets its number alone.
std::string ChdFile::describeHunk(uint32_t hunk) const {
    std::string text = "hunk " + std::to_string(hunk);
    const uint64_t first = uint64_t(hunk) * framesPerHunk();
    for (const ChdTrack& t : trackList) {
        const uint64_t end = uint64_t(t.chdStart) + t.frames;
        if (end <= first || t.chdStart >= first + framesPerHunk()) continue;
        // The track may begin inside the hunk, in which case its own first frame is the one to
        // name.
        const uint64_t frame = std::max<uint64_t>(first, t.chdStart);
        const CDTime time = CDTime(static_cast<uint32_t>(t.discStart + (frame - t.chdStart)),
                                   CDTime::AbsoluteFrame) +
                            firstStoredSector;
        std::ostringstream out;
        time.writeMSF(out);
        return text + " (disc time " + out.str() + ")";
    }
    return text;
}

// Reads through the image's own handle, whose lock all users of this overload share; the other
// overload lets a caller bring its own.
void ChdFile::readHunk(uint32_t hunk, uint8_t* out, ChdDecoder& decoder) const {
    readHunk(hunk, out, decoder, *file);
}

// `out` must have room for hunkSize bytes, and `decoder` must not be in use by another thread.
// Without a parentReader a temporary one serves each hunk that comes from the parent.
void ChdFile::readHunk(uint32_t hunk, uint8_t* out, ChdDecoder& decoder, ChdFileHandle& from,
                       ChdParentReader* parentReader) const {
    if (hunk >= map.size()) fail("hunk " + std::to_string(hunk) + " does not exist");
    // Copies were resolved at open to the hunk that holds the data.
    const uint32_t source =
        map[hunk].kind == ChdMapEntry::self ? static_cast<uint32_t>(map[hunk].offset) : hunk;
    // From here on messages name `source`, the hunk whose data is bad, even when a copy of it was
    // asked for.
    const ChdMapEntry& e = map[source];
    if (e.kind == ChdMapEntry::zero) {
        std::memset(out, 0, hunkSize);
        return;
    }
    // No CRC is compared for this entry itself; the parent's own readHunk() checks the hunks it
    // takes the bytes from.
    if (e.kind == ChdMapEntry::parent) {
        readFromParent(source, e.offset, out, parentReader);
        return;
    }
    const bool raw = e.kind == ChdMapEntry::stored || e.kind == ChdMapEntry::unchecked;
    // A hunk stored as it is goes straight to `out`, its length being hunkSize. A compressed one
    // passes through the decoder's input buffer, which is kept from hunk to hunk.
    uint8_t* into = out;
    if (!raw) {
        decoder.input.resize(e.length);
        into = decoder.input.data();
    }
    if (!from.readAt(e.offset, into, e.length))
        fail(describeHunk(source) + " cannot be read", errno ? std::strerror(errno) : "");
    if (!raw) {
        std::string problem;
        if (!decoder.decode(codecTags[e.kind], decoder.input.data(), e.length, out, problem))
            fail(describeHunk(source) + " is damaged: " + problem);
    }
    if (e.kind == ChdMapEntry::unchecked) return;
    // Taken over the decoded bytes, so it covers the decoder's result as well as the file.
    const uint16_t crc = chdCrc16(out, hunkSize);
    if (crc != e.crc)
        fail(describeHunk(source) + " is damaged: its CRC-16 is " + hex16(crc) + ", the map says " +
             hex16(e.crc));
}

void ChdFile::readFromParent(uint32_t hunk, uint64_t unit, uint8_t* out,
                             ChdParentReader* parentReader) const {
    // Opening found the parent or failed; the map's unit numbers are not checked until here,
    // so that one bad reference fails only its own hunk.
    const ChdFile& from = *parentImage;
    const uint64_t end = uint64_t(from.hunkCount()) * from.hunkBytes();
    // The unit is compared before it is multiplied, so a huge number cannot wrap round into the
    // valid range; end + 1 makes the test below fail it.
    const uint64_t start = unit <= end / from.unitBytes() ? unit * from.unitBytes() : end + 1;
    if (start > end || end - start < hunkSize) {
        const uint64_t units = end / from.unitBytes();
        const std::string which =
            unit < units ? "units " + std::to_string(unit) + " to " +
                               std::to_string(unit + hunkSize / from.unitBytes() - 1)
                         : "unit " + std::to_string(unit);
        fail(describeHunk(hunk) + " is damaged: it refers to " + which +
             " of its parent, past the parent's " + std::to_string(units) + " units");
    }
    // A reader passed in keeps its open file and recent hunks for the next call. The temporary one
    // opens the parent anew and is dropped after this hunk.
    if (parentReader) {
        parentReader->read(start, out, hunkSize);
    } else {
        ChdParentReader once(from);
        once.read(start, out, hunkSize);
    }
}

// Opens a handle of its own, so its reads do not wait for the lock of the parent's. The parent is
// held by reference and must outlive the reader.
ChdParentReader::ChdParentReader(const ChdFile& parent)
    : parent(parent), file(parent.path()), decoder(parent.hunkBytes()) {}

ChdParentReader::~ChdParentReader() = default;

// Returns a hunk of the parent, kept in one of two slots. The pointer outlasts one further load,
// but the second load after it reuses the slot.
const uint8_t* ChdParentReader::hunk(uint32_t index) {
    for (Held& h : held)
        if (h.index == index) return h.bytes.data();
    Held& slot = held[older];
    // The slots take turns by loading, not by use. When children straddle two parent hunks, k and
    // k + 1 are loaded, the next child finds k + 1 still held, and k + 2 replaces k.
    older ^= 1;
    // If the read below throws, the slot holds a broken mix of bytes; with this number, which no
    // hunk has, it is not found again.
    slot.index = UINT32_MAX;
    slot.bytes.resize(parent.hunkBytes());
    // Made at the first load and then kept, so a chain of parents has one reader for each
    // generation.
    if (parent.parent() && !grandparent)
        grandparent = std::make_unique<ChdParentReader>(*parent.parent());
    parent.readHunk(index, slot.bytes.data(), decoder, file, grandparent.get());
    slot.index = index;
    return slot.bytes.data();
}

// Copies a byte range that may cross hunks, as the parent's hunk size can differ from the child's.
// The caller has checked the range. For 19584 bytes from offset 12240 with parent hunks of 9792,
// it takes 7344 bytes of hunk 1, all of hunk 2 and 2448 of hunk 3.
void ChdParentReader::read(uint64_t offset, uint8_t* out, size_t size) {
    const uint32_t hunkBytes = parent.hunkBytes();
    while (size > 0) {
        const uint32_t index = static_cast<uint32_t>(offset / hunkBytes);
        const size_t within = static_cast<size_t>(offset % hunkBytes);
        const size_t count = std::min<size_t>(size, hunkBytes - within);
        std::memcpy(out, hunk(index) + within, count);
        out += count;
        offset += count;
        size -= count;
    }
}
