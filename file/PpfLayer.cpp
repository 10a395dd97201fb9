#include "file/PpfLayer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/Exception.h"
#include "platform/FileSystem.h"

namespace {
constexpr const char* raiseSource = "PpfLayer";

// The fixed header is 5 bytes of signature and version digits, 1 encoding byte and 50 bytes of
// description. A validation block fills bytes 60 to 1083, so records after it start at 1084.
constexpr size_t commonBytes = 56;
constexpr size_t blockEnd = 60 + ppfValidationBytes;
constexpr char beginMarker[] = "@BEGIN_FILE_ID.DIZ";
constexpr char endMarker[] = "@END_FILE_ID.DIZ";
constexpr size_t beginBytes = sizeof beginMarker - 1, endBytes = sizeof endMarker - 1;

[[noreturn]] void refusePatch(const std::string& path, const std::string& reason) {
    Exception error("PPF patch not applied: " + path);
    error.addLine(reason);
    RAISE(error);
}

uint64_t little(const uint8_t* p, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = bytes; i-- > 0;) value = value << 8 | p[i];
    return value;
}

bool textAt(const std::vector<uint8_t>& file, size_t at, const char* text, size_t bytes) {
    return at + bytes <= file.size() && std::memcmp(&file[at], text, bytes) == 0;
}

class PpfParser {
public:
    PpfParser(const std::vector<uint8_t>& file, const std::string& path) : file(file), path(path) {}

    PpfPatch parse() {
        if (file.size() > maxPpfBytes) fail("PPF file too large");
        if (file.size() < commonBytes || !textAt(file, 0, "PPF", 3)) fail("not a PPF file");
        // The digits must agree with the encoding byte: "30" needs encoding 2, since (2 + 1) * 10
        // is 30.
        const int digits = (file[3] - '0') * 10 + (file[4] - '0');
        const int encoding = file[5];
        if (encoding > 2 || digits != (encoding + 1) * 10)
            fail("unsupported or inconsistent PPF version");
        patch.version = encoding + 1;
        patch.description = trimmed(6, 50);
        size_t records = commonBytes;
        if (patch.version == 2) {
            if (file.size() < blockEnd) fail("PPF header truncated");
            keepBlock();
            records = blockEnd;
        } else if (patch.version == 3) {
            if (file.size() < 60) fail("PPF header truncated");
            if (file[56] == 1) fail("PPF for GI images is not supported");
            if (file[56] > 1 || file[57] > 1 || file[58] > 1) fail("unknown PPF 3.0 option");
            // With undo data each record holds its old bytes after the new ones, so this must be
            // known before walk can step from record to record.
            undo = file[58] == 1;
            records = 60;
            if (file[57] == 1) {
                if (file.size() < blockEnd) fail("PPF header truncated");
                keepBlock();
                records = blockEnd;
            }
        }
        const size_t end = std::max(records, recordsEnd(records));
        // Counted first, so the records are held in exactly the room they need.
        walk(records, end, false);
        patch.pieces.reserve(pieceCount);
        patch.data.reserve(dataBytes);
        walk(records, end, true);
        // Sorting by sector is what lets changeRun use a binary search; an unstable sort could
        // swap two records for one sector and let the earlier one win.
        std::stable_sort(
            patch.pieces.begin(), patch.pieces.end(),
            [](const PpfPatch::Piece& a, const PpfPatch::Piece& b) { return a.lba < b.lba; });
        // A member is not moved on return by itself; without the move the whole patch would be
        // copied. It leaves the parser emptied, so parse runs once per parser.
        return std::move(patch);
    }

private:
    [[noreturn]] void fail(const std::string& reason) { refusePatch(path, reason); }

    std::string trimmed(size_t at, size_t bytes) const {
        std::string text(reinterpret_cast<const char*>(&file[at]), bytes);
        // Text that is all padding gives npos, and npos + 1 wraps to 0, so everything is erased.
        // The explicit length 2 keeps the null byte in the set.
        text.erase(text.find_last_not_of(std::string(" \0", 2)) + 1);
        return text;
    }

    void keepBlock() {
        patch.validation.emplace();
        std::memcpy(patch.validation->data(), &file[60], ppfValidationBytes);
    }

    // Where the records stop: before a FILE_ID.DIZ trailer when one is found whole. Version
    // 3 writes the length in 2 bytes; some writers add two zero bytes after it.
    size_t recordsEnd(size_t records) {
        struct Style {
            size_t lengthBytes, padBytes;
        };
        std::vector<Style> styles;
        if (patch.version == 2) styles = {{4, 0}};
        if (patch.version == 3) styles = {{2, 0}, {2, 2}};
        const size_t size = file.size();
        // The trailer is read backwards from the file's end: length field, end marker, text, begin
        // marker. In a 1200-byte version 3 file with an unpadded length of 100, start is 1200 - 2
        // - 16 - 100 - 18 = 1064.
        for (const Style& style : styles) {
            const size_t tail = style.lengthBytes + style.padBytes;
            if (size < records + beginBytes + endBytes + tail) continue;
            if (!textAt(file, size - tail - 4, ".DIZ", 4)) continue;
            if (style.padBytes && little(&file[size - style.padBytes], style.padBytes)) continue;
            const uint64_t text = little(&file[size - tail], style.lengthBytes);
            const uint64_t room = size - records - beginBytes - endBytes - tail;
            // A length larger than the room would make start wrap or land among the header bytes.
            if (text > room) continue;
            const size_t start = size - tail - endBytes - size_t(text) - beginBytes;
            if (!textAt(file, start, beginMarker, beginBytes)) continue;
            patch.fileId = trimmed(start + beginBytes, size_t(text));
            return start;
        }
        return size;
    }

    // Both passes take the same path, so the counts match what is filled. With undo data, a
    // version 3 record at 60 with count 5 has its new bytes at 69, its old ones at 74 and the next
    // record at 79.
    void walk(size_t at, size_t end, bool fill) {
        const size_t offsetBytes = patch.version == 3 ? 8 : 4;
        while (at < end) {
            // A trailer the checks above did not recognise: no record starts this way, its
            // offset would lie past any disc.
            if (textAt(file, at, "@BEG", 4)) break;
            if (end - at < offsetBytes + 1) truncated(at);
            const uint64_t offset = little(&file[at], offsetBytes);
            const size_t count = file[at + offsetBytes];
            const size_t data = at + offsetBytes + 1;
            if (end - data < count * (undo ? 2 : 1)) truncated(at);
            add(offset, data, count, fill);
            at = data + count * (undo ? 2 : 1);
        }
    }

    [[noreturn]] void truncated(size_t at) {
        fail("PPF record truncated at file byte " + std::to_string(at));
    }

    // Cuts a record at sector borders: with 2352-byte sectors, offset 2350 and count 5 give 2
    // bytes at the end of sector 0 and 3 at the start of sector 1. A count of 0 adds nothing.
    void add(uint64_t offset, size_t data, size_t count, bool fill) {
        if (fill) patch.changedBytes += count;
        size_t done = 0;
        while (done < count) {
            const uint64_t lba = (offset + done) / sectorBytes;
            const size_t inSector = size_t((offset + done) % sectorBytes);
            const size_t part = std::min(count - done, size_t(sectorBytes) - inSector);
            // Offsets past 2^63 or past any disc time: nothing can be read there.
            if (offset >> 63 || lba >= UINT32_MAX) {
                // The rest of the record is counted once, in the filling pass, and dropped.
                // Stopping here also keeps the narrowing of lba to 32 bits exact, and keeps a sum
                // that wrapped past 2^64 from naming a low sector.
                if (fill) patch.unreachableBytes += count - done;
                return;
            }
            if (fill) {
                patch.pieces.push_back({uint32_t(lba), uint16_t(inSector), uint16_t(part),
                                        uint32_t(patch.data.size())});
                patch.data.insert(patch.data.end(), &file[data + done], &file[data + done + part]);
            } else {
                ++pieceCount;
                dataBytes += part;
            }
            done += part;
        }
    }

    const std::vector<uint8_t>& file;
    const std::string& path;
    PpfPatch patch;
    bool undo = false;
    size_t pieceCount = 0, dataBytes = 0;
};

} // namespace

PpfPatch parsePpf(const std::vector<uint8_t>& file, const std::string& path) {
    return PpfParser(file, path).parse();
}

PpfPatch readPpfFile(const std::string& path) {
    std::ifstream in;
    openForReading(in, path);
    if (!in) RAISE_CANNOT_OPEN(path, errno);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg gives -1 on failure, which must be caught before the size is cast to unsigned.
    if (size < 0) RAISE_CANNOT_OPEN(path, errno);
    if (uint64_t(size) > maxPpfBytes) refusePatch(path, "PPF file too large");
    std::vector<uint8_t> file(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(file.data()), size)) RAISE_CANNOT_OPEN(path, errno);
    return parsePpf(file, path);
}

void checkPpfMatchesImage(const PpfPatch& patch, FileInterface& image, const std::string& path) {
    if (!patch.validation) return;
    const CDTime sector =
        firstStoredSector + CDTime(ppfValidationOffset / sectorBytes, CDTime::AbsoluteFrame);
    // An image too short to hold the sector counts as a mismatch and is not read. The block lies
    // within one sector, as 32 + 1024 is less than 2352.
    bool matches = sector < image.getCDLength();
    if (matches) {
        image.seek(sector);
        matches = std::memcmp(image.getBuffer() + ppfValidationOffset % sectorBytes,
                              patch.validation->data(), ppfValidationBytes) == 0;
    }
    // Peers apply such a patch anyway; made for another release, it would corrupt the disc.
    if (!matches)
        refusePatch(path, "its validation block does not match this disc image; the patch is "
                          "probably for another disc or version");
}

PpfLayer::PpfLayer(std::unique_ptr<FileInterface> below, std::shared_ptr<const PpfPatch> patch)
    : SectorLayer(std::move(below)), shared(std::move(patch)) {}

uint64_t PpfLayer::bytesPastEnd() const {
    // Pieces count sectors from firstStoredSector, so the image's length is put on the same scale.
    // The min gives 0 for an image that ends before that point, where the subtraction would wrap.
    const uint32_t sectors =
        length.absoluteFrame() - std::min(length, firstStoredSector).absoluteFrame();
    uint64_t past = shared->unreachableBytes;
    for (const PpfPatch::Piece& piece : shared->pieces)
        if (piece.lba >= sectors) past += piece.length;
    return past;
}

// The base class's changeRun calls change for each sector; here the call goes the other way, so
// dropping the changeRun override would make the two call each other without end.
void PpfLayer::change(const CDTime& t, uint8_t* sector) { changeRun(t, 1, sector); }

// The run's first piece: where the last run stopped when reads go on in order, else one
// search; its pieces follow in sector order.
void PpfLayer::changeRun(const CDTime& t, uint32_t count, uint8_t* sectors) {
    const uint32_t first = std::max(t, firstStoredSector).absoluteFrame();
    const uint32_t end = t.absoluteFrame() + count;
    if (first >= end) return;
    const uint32_t base = firstStoredSector.absoluteFrame();
    const std::vector<PpfPatch::Piece>& pieces = shared->pieces;
    const uint32_t firstLba = first - base;
    size_t k = nextPiece;
    const bool followsLastRun = k <= pieces.size() && (k == 0 || pieces[k - 1].lba < firstLba) &&
                                (k == pieces.size() || pieces[k].lba >= firstLba);
    if (!followsLastRun)
        k = size_t(std::lower_bound(pieces.begin(), pieces.end(), firstLba,
                                    [](const PpfPatch::Piece& p, uint32_t value) {
                                        return p.lba < value;
                                    }) -
                   pieces.begin());
    for (; k < pieces.size() && pieces[k].lba < end - base; ++k) {
        const PpfPatch::Piece& piece = pieces[k];
        uint8_t* sector = sectors + size_t(piece.lba + base - t.absoluteFrame()) * sectorBytes;
        std::memcpy(sector + piece.at, &shared->data[piece.data], piece.length);
    }
    nextPiece = k;
    // The reads push the patch out of the processor's caches between windows; the next
    // pieces fetched now are there when their window comes (a percent of the whole read).
    for (size_t ahead = k; ahead < std::min(k + 4, pieces.size()); ++ahead) {
        __builtin_prefetch(&pieces[ahead]);
        __builtin_prefetch(&shared->data[pieces[ahead].data]);
    }
}

std::unique_ptr<FileInterface> PpfLayer::rebuild(std::unique_ptr<FileInterface> below) const {
    return std::make_unique<PpfLayer>(std::move(below), shared);
}
