#include "file/PbpFileInterface.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <unordered_map>

#include "platform/Dialog.h"
#include "platform/FileSystem.h"
#include "platform/Storage.h"

namespace {
constexpr const char* raiseSource = "PbpFileInterface";

constexpr uint64_t pbpHeaderBytes = 0x28;
constexpr size_t pbpSections = 8;
constexpr size_t psarSection = 7;
constexpr uint32_t discIdAt = 0x400, tocAt = 0x800, dataOffsetAt = 0xBFC, audioTableAt = 0xC00;
constexpr uint32_t discHeaderBytes = 0x1000;
constexpr uint32_t blockIndexAt = 0x4000;
constexpr uint32_t indexEntryBytes = 32;
// (0x100000 - 0x4000) / 32: the index fills the rest of the first MiB.
constexpr uint32_t maxBlocks = 32256;
constexpr uint32_t tocEntryBytes = 10;
constexpr uint32_t discTableAt = 0x200;
// The table has room for 25 discs, but the PSP plays at most 5 and so does every reader
// consulted; later slots are not read.
constexpr size_t maxPbpDiscs = 5;
// "\0PGD" read as a little-endian u32: the start of an encrypted (store) disc header.
constexpr uint32_t pgdMagic = 0x44475000;
constexpr size_t maxSfoBytes = 64 * 1024;
constexpr uint32_t maxSfoEntries = 256;
constexpr size_t maxTitleBytes = 128;
// Decoded blocks kept when the cache settings ask for none: the one in use and one more,
// so a data read between two audio reads does not inflate the audio block again.
constexpr size_t minimumBlocks = 2;

const char psisoSignature[] = "PSISOIMG0000";
const char pstitleSignature[] = "PSTITLEIMG000000";

uint32_t u16At(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t u32At(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A read the storage fails is tried again first, as every reader's is.
bool readAt(FileAtOffsets& file, uint64_t offset, void* destination, size_t bytes) {
    return readFromStorage(file, offset, destination, bytes) == bytes;
}

[[noreturn]] void refuse(const std::string& message, const std::string& reason = "") {
    Exception error(message);
    if (!reason.empty()) error.addLine(reason);
    RAISE(error);
}

// Invalid sequences become U+FFFD: SFO text comes from tools that fill it carelessly.
std::string validUtf8(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const uint8_t lead = static_cast<uint8_t>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const std::string sequence = text.substr(i, length);
        if (sequence.size() == length && isValidUtf8(sequence)) {
            out += sequence;
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

struct SfoText {
    std::string title, discId;
};

// PARAM.SFO only names the disc: anything wrong with it leaves the names empty.
SfoText readSfo(FileAtOffsets& file, uint64_t at, uint64_t sectionBytes) {
    SfoText found;
    const size_t size = static_cast<size_t>(std::min<uint64_t>(sectionBytes, maxSfoBytes));
    std::vector<uint8_t> sfo(size);
    if (size < 20 || !readAt(file, at, sfo.data(), size) || std::memcmp(sfo.data(), "\0PSF", 4))
        return found;
    const uint64_t keys = u32At(&sfo[8]), data = u32At(&sfo[12]), count = u32At(&sfo[16]);
    if (count > maxSfoEntries || 20 + 16 * count > size) return found;
    for (uint64_t k = 0; k < count; ++k) {
        const uint8_t* entry = &sfo[20 + 16 * k];
        const uint64_t keyAt = keys + u16At(entry), format = u16At(entry + 2);
        const uint64_t length = u32At(entry + 4), dataAt = data + u32At(entry + 12);
        if (keyAt >= size || (format != 0x0204 && format != 0x0004)) continue;
        const auto keyEnd = std::find(sfo.begin() + keyAt, sfo.end(), uint8_t(0));
        if (keyEnd == sfo.end() || dataAt > size || length > size - dataAt) continue;
        const std::string key(sfo.begin() + keyAt, keyEnd);
        std::string text(sfo.begin() + dataAt, sfo.begin() + dataAt + length);
        text = text.substr(0, std::min(text.find('\0'), maxTitleBytes));
        if (key == "TITLE") found.title = validUtf8(text);
        if (key == "DISC_ID") found.discId = validUtf8(text);
    }
    return found;
}

bool validBcd(uint8_t v) { return (v >> 4) < 10 && (v & 15) < 10; }

// An absolute frame from three BCD bytes; false when they are no time.
bool bcdFrame(const uint8_t* msf, uint32_t& frame) {
    if (!validBcd(msf[0]) || !validBcd(msf[1]) || !validBcd(msf[2])) return false;
    const uint32_t m = fromBcd(msf[0]), s = fromBcd(msf[1]), f = fromBcd(msf[2]);
    if (s >= 60 || f >= framesPerSecond) return false;
    frame = m * framesPerMinute + s * framesPerSecond + f;
    return true;
}

// Where track n's INDEX 00 lies (absolute frame), 0 for none. Store images keep it in bytes
// 3-5; homebrew writers leave zeros or other positions there, so they count only between
// the track above and INDEX 01. Failing that, an audio track after another gets the
// 2-second pregap store images assume, when there is room for it.
uint32_t index0Frame(const uint8_t* entry, uint32_t previousStart, uint32_t start, bool audio,
                     bool firstTrack) {
    uint32_t amsf = 0;
    const uint32_t lowest = firstTrack ? firstStoredSector.absoluteFrame() : previousStart + 1;
    if (bcdFrame(entry + 3, amsf) && amsf >= lowest && amsf <= start) return amsf;
    constexpr uint32_t assumedPregap = 2 * framesPerSecond;
    if (!firstTrack && audio && start - assumedPregap > previousStart) return start - assumedPregap;
    return 0;
}

struct PbpBlock {
    uint32_t offset;
    uint32_t length;
};

} // namespace

struct PbpDisc {
    std::string path;
    size_t number = 1, count = 1;
    uint64_t dataAt = 0; // base + the block data offset
    std::vector<PbpBlock> index;
    uint32_t sectors = 0;
    std::vector<LayoutTrack> tracks;
    std::string title, discId;
    std::vector<std::string> notes;
    // Image sectors of audio tracks, [first, end): silent when the file keeps its audio apart.
    std::vector<std::pair<uint32_t, uint32_t>> silent;
};

namespace {

struct PbpContainer {
    std::vector<uint64_t> discBases;
    SfoText sfo;
};

uint64_t fileBytesOf(const FileAtOffsets& file) { return file.size(); }

void openPbp(FileAtOffsets& file, const std::string& path) { openAtOffsets(file, path); }

PbpContainer readContainer(FileAtOffsets& file, uint64_t fileSize, const std::string& path) {
    uint8_t header[pbpHeaderBytes];
    if (fileSize < pbpHeaderBytes || !readAt(file, 0, header, sizeof header) ||
        std::memcmp(header, "\0PBP", 4) != 0)
        refuse(path + " is not a PBP file");
    uint64_t offsets[pbpSections];
    for (size_t k = 0; k < pbpSections; ++k) {
        offsets[k] = u32At(header + 8 + 4 * k);
        if (offsets[k] < pbpHeaderBytes || offsets[k] > fileSize ||
            (k && offsets[k] < offsets[k - 1]))
            refuse(path + ": PBP header offsets are out of range");
    }
    PbpContainer container;
    container.sfo = readSfo(file, offsets[0], offsets[1] - offsets[0]);
    const uint64_t psar = offsets[psarSection];
    uint8_t signature[16] = {};
    const size_t available = static_cast<size_t>(std::min<uint64_t>(16, fileSize - psar));
    readAt(file, psar, signature, available);
    if (std::memcmp(signature, psisoSignature, 12) == 0) {
        container.discBases.push_back(psar);
    } else if (std::memcmp(signature, pstitleSignature, 16) == 0) {
        uint8_t table[4 * maxPbpDiscs] = {};
        if (fileSize - psar >= discTableAt + sizeof table)
            readAt(file, psar + discTableAt, table, sizeof table);
        if (u32At(table) == pgdMagic)
            refuse(path + ": encrypted PlayStation Store image (PGD). Decrypt and convert it to "
                          "a cue sheet image first.");
        for (size_t k = 0; k < maxPbpDiscs && u32At(table + 4 * k); ++k)
            container.discBases.push_back(psar + u32At(table + 4 * k));
        if (container.discBases.empty()) refuse(path + ": multi-disc PBP lists no disc");
    } else {
        refuse(path + ": this PBP holds no PlayStation disc image");
    }
    for (size_t k = 0; k < container.discBases.size(); ++k)
        if (container.discBases[k] > fileSize || fileSize - container.discBases[k] < blockIndexAt)
            refuse(path + ": disc " + std::to_string(k + 1) + " lies outside the file");
    return container;
}

class DiscReader {
public:
    DiscReader(FileAtOffsets& file, uint64_t fileSize, PbpDisc& disc)
        : file(file), fileSize(fileSize), disc(disc) {}

    void read(uint64_t base) {
        const std::string& path = disc.path;
        if (!readAt(file, base, header, sizeof header))
            refuse(path + ": disc " + std::to_string(disc.number) + " lies outside the file");
        if (std::memcmp(header, psisoSignature, 12) != 0)
            refuse(path + ": this PBP holds no PlayStation disc image");
        // Everything from 0x400 on is ciphertext: nothing more can be read.
        if (u32At(header + discIdAt) == pgdMagic)
            refuse(path + ": encrypted PlayStation Store image (PGD). Decrypt and convert it to "
                          "a cue sheet image first.");
        readDiscId();
        const uint32_t leadOut = readToc();
        readIndex(base);
        fitTracks(leadOut);
        if (std::any_of(header + audioTableAt, header + audioTableAt + 16,
                        [](uint8_t b) { return b != 0; }))
            silenceAudio();
    }

private:
    [[noreturn]] void malformed(const std::string& reason) {
        refuse(disc.path + ": PBP table of contents is malformed", where() + reason);
    }
    [[noreturn]] void damaged(const std::string& reason) {
        refuse(disc.path + ": PBP block table is damaged", where() + reason);
    }
    std::string where() const {
        return disc.count > 1 ? "disc " + std::to_string(disc.number) + ": " : "";
    }

    void readDiscId() {
        const char* id = reinterpret_cast<const char*>(header + discIdAt);
        for (size_t k = 0; k < 16 && id[k] > ' ' && id[k] < 0x7F; ++k) disc.discId += id[k];
    }

    const uint8_t* tocEntry(size_t k) const { return header + tocAt + tocEntryBytes * k; }

    // The tracks' INDEX 01 (and INDEX 00) in image sectors; returns the absolute lead-out.
    uint32_t readToc() {
        if (tocEntry(0)[2] != 0xA0 || tocEntry(1)[2] != 0xA1 || tocEntry(2)[2] != 0xA2)
            malformed("its first entries are not points A0, A1 and A2");
        if (tocEntry(0)[7] != 0x01) malformed("its first track is not track 1");
        const uint8_t lastBcd = tocEntry(1)[7];
        if (!validBcd(lastBcd) || fromBcd(lastBcd) < 1)
            malformed("its last track number is not 1 to 99");
        uint32_t leadOut = 0;
        if (!bcdFrame(tocEntry(2) + 7, leadOut)) malformed("its lead-out is no valid time");
        const int last = fromBcd(lastBcd);
        uint32_t previous = 0;
        for (int n = 1; n <= last; ++n) {
            const uint8_t* entry = tocEntry(2 + size_t(n));
            const std::string track = "track " + std::to_string(n);
            if (entry[2] != toBcd(uint32_t(n))) malformed("no entry for " + track + " in order");
            uint32_t start = 0;
            if (!bcdFrame(entry + 7, start)) malformed(track + " has no valid time");
            if (n == 1 && start < firstStoredSector.absoluteFrame())
                malformed("track 1 starts before 00:02:00");
            if (n > 1 && start <= previous)
                malformed(track + " does not start after the one above");
            if (start >= leadOut) malformed(track + " does not start before the lead-out");
            LayoutTrack out;
            out.number = n;
            // The control nibble's data bit: store images mark audio 0x21 as well as 0x01.
            out.audio = !(entry[0] & 0x40);
            out.index1 = start - firstStoredSector.absoluteFrame();
            const uint32_t index0 = index0Frame(entry, previous, start, out.audio, n == 1);
            out.hasIndex0 = index0 != 0 && index0 < start;
            if (out.hasIndex0) out.index0 = index0 - firstStoredSector.absoluteFrame();
            disc.tracks.push_back(out);
            previous = start;
        }
        return leadOut;
    }

    void readIndex(uint64_t base) {
        // An entry that would lie past the end of the file ends the index.
        const uint64_t room = (fileSize - base - blockIndexAt) / indexEntryBytes;
        const size_t entries = static_cast<size_t>(std::min<uint64_t>(room, maxBlocks));
        std::vector<uint8_t> raw(entries * indexEntryBytes);
        if (entries && !readAt(file, base + blockIndexAt, raw.data(), raw.size()))
            damaged("its index cannot be read");
        for (size_t k = 0; k < entries; ++k) {
            const uint8_t* entry = &raw[k * indexEntryBytes];
            const uint32_t length = u16At(entry + 4);
            if (length == 0) break;
            disc.index.push_back({u32At(entry), length});
        }
        const uint32_t count = static_cast<uint32_t>(disc.index.size());
        if (count == 0) damaged("it lists no block");
        // Read, not assumed 0x100000: every known file has that, but the field says it.
        const uint64_t dataOffset = u32At(header + dataOffsetAt);
        if (dataOffset < blockIndexAt + uint64_t(indexEntryBytes) * count)
            damaged("the block data starts at " + std::to_string(dataOffset) +
                    ", inside an index of " + std::to_string(count) + " blocks");
        if (dataOffset > fileSize - base) damaged("the block data starts past the end of the file");
        disc.dataAt = base + dataOffset;
        // Each block by its own length field: blocks need not follow on one from another.
        for (uint32_t k = 0; k < count; ++k) {
            const PbpBlock& block = disc.index[k];
            if (block.length > pbpBlockBytes)
                damaged("block " + std::to_string(k) + " is stored in " +
                        std::to_string(block.length) + " bytes, more than " +
                        std::to_string(pbpBlockBytes));
            if (uint64_t(block.offset) + block.length > fileSize - disc.dataAt)
                damaged("block " + std::to_string(k) + " lies past the end of the file");
        }
    }

    // The blocks, not the table, say how much is stored: template tables and cut files
    // claim more.
    void fitTracks(uint32_t leadOut) {
        const uint32_t capacity = pbpSectorsPerBlock * static_cast<uint32_t>(disc.index.size());
        // A2 is the absolute lead-out, as in the lead-in it copies; readers that take it
        // for a sector count only end up 150 sectors later, which this clamp hides anyway.
        const uint32_t listed = leadOut - firstStoredSector.absoluteFrame();
        disc.sectors = std::min(listed, capacity);
        if (listed > capacity)
            disc.notes.push_back("the table of contents lists " + std::to_string(listed) +
                                 " sectors, the blocks hold " + std::to_string(capacity));
        if (disc.tracks.front().index1 >= disc.sectors)
            malformed("track 1 starts past the last stored sector");
        while (disc.tracks.back().index1 >= disc.sectors) {
            disc.notes.push_back("track " + std::to_string(disc.tracks.back().number) +
                                 " starts past the last stored sector and is left out");
            disc.tracks.pop_back();
        }
    }

    void silenceAudio() {
        auto firstOf = [](const LayoutTrack& t) { return t.hasIndex0 ? t.index0 : t.index1; };
        for (size_t k = 0; k < disc.tracks.size(); ++k) {
            if (!disc.tracks[k].audio) continue;
            const uint32_t end =
                k + 1 < disc.tracks.size() ? firstOf(disc.tracks[k + 1]) : disc.sectors;
            disc.silent.push_back({firstOf(disc.tracks[k]), end});
        }
        const std::string said = disc.path + ": this PBP stores its CD audio as ATRAC3, which is "
                                             "not supported; music will be silent";
        disc.notes.push_back(said);
        dialogs().message(said);
    }

    FileAtOffsets& file;
    const uint64_t fileSize;
    PbpDisc& disc;
    uint8_t header[discHeaderBytes];
};

} // namespace

size_t pbpDiscCount(const std::string& path) {
    FileAtOffsets file;
    openPbp(file, path);
    return readContainer(file, fileBytesOf(file), path).discBases.size();
}

// Decoded blocks for one reader, least recently used first out, and the file handle and
// inflater that decode them.
class PbpBlockCache {
public:
    PbpBlockCache(const PbpDisc& disc, size_t capacity)
        : disc(disc), capacity(capacity), compressed(new uint8_t[pbpBlockBytes]),
          reported(disc.index.size()) {
        openPbp(file, disc.path);
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            refuse("Error reading PBP image " + disc.path, "zlib cannot start");
    }
    ~PbpBlockCache() { inflateEnd(&stream); }

    size_t blockCapacity() const { return capacity; }

    // Copies block `index` to `destination`; raises when it cannot be read or inflated,
    // showing the message only the first time for that block.
    void load(uint32_t index, uint8_t* destination) {
        auto found = entries.find(index);
        if (found != entries.end()) {
            usage.splice(usage.begin(), usage, found->second.position);
            std::memcpy(destination, found->second.data.data(), pbpBlockBytes);
            return;
        }
        decode(index, destination);
        std::vector<uint8_t> data;
        if (entries.size() >= capacity) {
            // The evicted block's storage is reused: reads in order allocate nothing.
            auto oldest = entries.find(usage.back());
            data = std::move(oldest->second.data);
            entries.erase(oldest);
            usage.pop_back();
        }
        data.assign(destination, destination + pbpBlockBytes);
        usage.push_front(index);
        entries[index] = Entry{std::move(data), usage.begin()};
    }

private:
    void decode(uint32_t index, uint8_t* destination) {
        const PbpBlock& block = disc.index[index];
        const uint64_t at = disc.dataAt + block.offset;
        std::string problem;
        if (!readAt(file, at, compressed.get(), block.length)) {
            problem = "the file ends before the block does";
        } else if (block.length == pbpBlockBytes) {
            std::memcpy(destination, compressed.get(), pbpBlockBytes);
        } else {
            problem = inflateBlock(block.length, destination);
        }
        if (problem.empty()) {
            reported[index] = false;
            return;
        }
        const uint32_t first = index * pbpSectorsPerBlock;
        Exception error(disc.path + ": PBP block " + std::to_string(index) + " (sectors " +
                        std::to_string(first) + "\xE2\x80\x93" +
                        std::to_string(first + pbpSectorsPerBlock - 1) + ") is damaged");
        error.addLine(problem);
        if (!reported[index]) {
            reported[index] = true;
            RAISE(error);
        }
        error.setFile(raiseSource);
        throw error;
    }

    // The block must be one whole raw deflate stream of exactly 37,632 bytes.
    std::string inflateBlock(uint32_t length, uint8_t* destination) {
        inflateReset(&stream);
        stream.next_in = compressed.get();
        stream.avail_in = length;
        stream.next_out = destination;
        stream.avail_out = pbpBlockBytes;
        const int code = inflate(&stream, Z_FINISH);
        const uint32_t produced = pbpBlockBytes - stream.avail_out;
        if (code == Z_STREAM_END && produced == pbpBlockBytes) return "";
        if (code == Z_STREAM_END)
            return "it inflates to " + std::to_string(produced) + " bytes, not " +
                   std::to_string(pbpBlockBytes);
        if (code == Z_BUF_ERROR && stream.avail_out == 0)
            return "it inflates to more than " + std::to_string(pbpBlockBytes) + " bytes";
        if (code == Z_BUF_ERROR) return "its deflate stream is cut short";
        return std::string("zlib: ") + (stream.msg ? stream.msg : "error " + std::to_string(code));
    }

    struct Entry {
        std::vector<uint8_t> data;
        std::list<uint32_t>::iterator position;
    };

    const PbpDisc& disc;
    const size_t capacity;
    FileAtOffsets file;
    std::unique_ptr<uint8_t[]> compressed;
    z_stream stream{};
    std::vector<bool> reported;
    std::unordered_map<uint32_t, Entry> entries;
    std::list<uint32_t> usage;
};

PbpFileInterface::PbpFileInterface() {
    // The decoded blocks are the cache: the per-sector one would only hold the same data twice.
    capacitySectors = cacheMode == 1 ? cacheCapacitySetting() : 0;
    cacheMode = 0;
    // One block is the window.
    bufferFrames = pbpSectorsPerBlock;
    buffer.reset(new uint8_t[pbpBlockBytes]);
}

PbpFileInterface::~PbpFileInterface() = default;

void PbpFileInterface::openFile(const std::string& path) { openDisc(path, 1); }

void PbpFileInterface::openDisc(const std::string& path, size_t number) {
    FileAtOffsets in;
    openPbp(in, path);
    const uint64_t size = fileBytesOf(in);
    const PbpContainer container = readContainer(in, size, path);
    if (number < 1 || number > container.discBases.size())
        refuse(path + ": the PBP holds " + std::to_string(container.discBases.size()) +
               (container.discBases.size() == 1 ? " disc" : " discs") + ", no disc " +
               std::to_string(number));
    auto parsed = std::make_shared<PbpDisc>();
    parsed->path = path;
    parsed->number = number;
    parsed->count = container.discBases.size();
    DiscReader(in, size, *parsed).read(container.discBases[number - 1]);
    parsed->title = container.sfo.title.empty() ? fileNameOf(path) : container.sfo.title;
    if (parsed->count > 1) parsed->title += " (Disc " + std::to_string(number) + ")";
    if (parsed->discId.empty()) parsed->discId = container.sfo.discId;
    // From here on only this disc's blocks are read: a preload copies those, not every disc.
    uint64_t first = UINT64_MAX, end = 0;
    for (const PbpBlock& block : parsed->index) {
        first = std::min(first, parsed->dataAt + block.offset);
        end = std::max(end, parsed->dataAt + block.offset + block.length);
    }
    if (end > first) OpenedFiles::narrow(path, first, end - first);
    fileSize = size;
    const size_t cacheBytes = capacitySectors * sectorBytes;
    share(std::move(parsed), std::max(minimumBlocks, cacheBytes / pbpBlockBytes));
}

void PbpFileInterface::share(std::shared_ptr<const PbpDisc> parsed, size_t cacheBlocks) {
    disc = std::move(parsed);
    fileName = disc->path;
    blocks = std::make_unique<PbpBlockCache>(*disc, cacheBlocks);
    length = CDTime(disc->sectors, CDTime::AbsoluteFrame) + firstStoredSector;
    markWindowEmpty();
}

// The disc as parsed already; the copy (the audio player's) keeps only the blocks it plays,
// so the configured cache is held once.
std::unique_ptr<FileInterface> PbpFileInterface::reopen() const {
    auto copy = std::make_unique<PbpFileInterface>();
    copy->fileSize = fileSize;
    copy->share(disc, minimumBlocks);
    return copy;
}

std::optional<DiscLayout> PbpFileInterface::ownLayout() const {
    DiscLayout layout;
    layout.trueTable = true;
    layout.fileFrames.push_back(disc->sectors);
    layout.tracks = disc->tracks;
    return layout;
}

size_t PbpFileInterface::discNumber() const { return disc->number; }
size_t PbpFileInterface::discCount() const { return disc->count; }
const std::string& PbpFileInterface::title() const { return disc->title; }
const std::string& PbpFileInterface::discId() const { return disc->discId; }
const std::vector<std::string>& PbpFileInterface::notes() const { return disc->notes; }
uint32_t PbpFileInterface::blockCount() const { return static_cast<uint32_t>(disc->index.size()); }
size_t PbpFileInterface::cacheBlocks() const { return blocks ? blocks->blockCapacity() : 0; }

void PbpFileInterface::fillBuffer(const CDTime& t) {
    const uint32_t sector = t.absoluteFrame() - firstStoredSector.absoluteFrame();
    const uint32_t block = sector / pbpSectorsPerBlock;
    const uint32_t first = block * pbpSectorsPerBlock;
    // Until the block is whole the window holds bytes of no known block.
    markWindowEmpty();
    current = nullptr;
    blocks->load(block, buffer.get());
    for (const auto& span : disc->silent) {
        const uint32_t from = std::max(span.first, first);
        const uint32_t to = std::min(span.second, first + pbpSectorsPerBlock);
        if (from < to)
            std::memset(buffer.get() + size_t(from - first) * sectorBytes, 0,
                        size_t(to - from) * sectorBytes);
    }
    current = buffer.get() + size_t(sector - first) * sectorBytes;
    bufferStart = CDTime(first, CDTime::AbsoluteFrame) + firstStoredSector;
    bufferEnd = std::min(bufferStart + CDTime(pbpSectorsPerBlock, CDTime::AbsoluteFrame), length);
}
