/*
 * Serves an MDS 1.x image as 2352-byte sectors. Opening parses the descriptor once into an
 * MdsDisc: header, first session and track blocks, then checks of times, track order and data file
 * sizes, ending in a list of runs that map the reader's frames to bytes in the data files. The
 * parsing steps depend on their order, as each uses what the earlier ones left in the parser's
 * members. The finished MdsDisc is const and shared, so a reopened reader skips the parsing and
 * opens just its own file handles. A read finds the run of its frame, then copies straight from
 * the file or goes through a scratch buffer where subchannel is dropped or a cooked sector is
 * rebuilt.
 */
#include "file/MdsFileInterface.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file/SectorEcc.h"
#include "platform/FileSystem.h"
#include "platform/Utf16.h"

namespace {
constexpr const char* raiseSource = "MdsFileInterface";

// The array is 17 bytes long with its terminating zero, so comparisons use signatureBytes, which
// leaves the zero out.
const char mdsSignature[] = "MEDIA DESCRIPTOR";
constexpr uint64_t signatureBytes = 16;
constexpr uint64_t headerBytes = 88;
constexpr uint64_t sessionBlockBytes = 24;
constexpr uint64_t trackBlockBytes = 80;
constexpr uint64_t extraBlockBytes = 8;
constexpr uint64_t nameBlockBytes = 16;
// Counts the terminator too: the longest accepted name is 4095 bytes, or 2047 UTF-16 units.
constexpr uint64_t maxNameBytes = 4096;
constexpr uint32_t subchannelRecordBytes = 96;
constexpr uint32_t rawWithSubchannelBytes = sectorBytes + subchannelRecordBytes;
constexpr uint32_t mode1DataBytes = 2048;
constexpr uint32_t mode2BodyBytes = 2336;
// The distance between absolute time and LBA: 00:02:00 is frame 150 and LBA 0.
constexpr int32_t leadInFrames = 150;
// No CD holds more (100 minutes); a descriptor that claims more is damaged.
constexpr int64_t maxDiscFrames = 450000;
// Cooked and 2448-byte sectors are read this many at a time and rebuilt.
constexpr uint32_t scratchSectors = 16;

// The sector type in the mode byte's low 3 bits; the high bits are ignored, as Alcohol does.
enum SectorType : uint8_t {
    // Types 0, 3, 5 and 7 have no name here and are let through for 2352-, 2448- and 2336-byte
    // sectors; only type 6 is refused outright.
    audioType = 1,
    mode1Type = 2,
    form1Type = 4,
    unknownType = 6,
};

// Fields are little-endian and put together byte by byte, so neither the host's byte order nor the
// alignment of the field matters.
uint32_t u16At(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t u32At(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Start sectors can be negative: the bytes 6A FF FF FF are LBA -150.
int32_t s32At(const uint8_t* p) { return static_cast<int32_t>(u32At(p)); }
uint64_t u64At(const uint8_t* p) { return uint64_t(u32At(p)) | uint64_t(u32At(p + 4)) << 32; }

// Shows the low 8 bits only; higher bits of the value are dropped.
std::string hexByte(uint32_t v) {
    const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[v >> 4 & 15] + digits[v & 15];
}

// Frame 4650 gives "01:02:00": one whole minute of 4500 frames, then 150 frames, which are 2
// seconds.
std::string msfText(int64_t absoluteFrame) {
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld",
                  static_cast<long long>(absoluteFrame / framesPerMinute),
                  static_cast<long long>(absoluteFrame / framesPerSecond % 60),
                  static_cast<long long>(absoluteFrame % framesPerSecond));
    return text;
}

// A PMSF time (absolute, binary) as an LBA.
int64_t lbaOfTime(const uint8_t* msf) {
    // 00:02:00 gives 2 * 75 - 150 = 0, and 00:00:00 gives -150. Seconds and frames are not
    // range-checked; checkTimes catches a wrong time by comparing it with the start sector.
    return (int64_t(msf[0]) * 60 + msf[1]) * framesPerSecond + msf[2] - leadInFrames;
}

// The same time read as BCD, as one writer stores it; false when it is no BCD.
bool lbaOfBcdTime(const uint8_t* msf, int64_t& lba) {
    // Both decimal digits must be below 10. The byte 0x10 passes and means 10 here, where the
    // binary reading makes it 16; 0x1A fails, and `lba` is then left untouched.
    auto isBcd = [](uint8_t v) { return (v >> 4) < 10 && (v & 15) < 10; };
    if (!isBcd(msf[0]) || !isBcd(msf[1]) || !isBcd(msf[2])) return false;
    const uint8_t binary[3] = {fromBcd(msf[0]), fromBcd(msf[1]), fromBcd(msf[2])};
    lba = lbaOfTime(binary);
    return true;
}

std::string withoutExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t separator = path.find_last_of("/\\");
    // A dot in a folder name is no extension: "games.v1/disc" stays whole.
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator))
        return path;
    return path.substr(0, dot);
}

// How a stored sector becomes a 2352-byte one.
enum class SectorForm {
    raw,           // 2352 bytes as they are
    rawSubchannel, // 2352 bytes, then 96 bytes of subchannel
    cooked,        // rebuilt around what a cooked sector keeps
};

} // namespace

// Sectors stored one after another in one data file, all of one form.
struct MdsRun {
    // Runs lie in ascending order without holes: each starts where the one before ends, and the
    // first at 0. runAt's search relies on this.
    uint32_t frame = 0; // the reader's frame of the first (0 is the first stored sector)
    uint32_t count = 0;
    int32_t lba = 0; // the disc's LBA of the first
    size_t file = 0;
    // Where the run's first sector starts in the data file, a stored pregap included.
    uint64_t offset = 0;
    uint32_t sectorSize = sectorBytes;
    SectorForm form = SectorForm::raw;
    // Read only when `form` is cooked; for the other forms its value has no effect.
    CookedSector cooked = CookedSector::mode1;
};

// All that parsing yields. It holds no open file and no read position, which is what lets several
// readers share one instance.
struct MdsDisc {
    std::string path;
    uint8_t major = 1, minor = 0;
    std::vector<std::string> dataFiles;
    // Sizes as found while parsing, index for index with dataFiles; the bounds of every run were
    // checked against them.
    std::vector<uint64_t> dataFileBytes;
    std::vector<MdsTrack> tracks;
    // The LBA just after the last track's last frame.
    int32_t leadOut = 0;
    std::vector<MdsRun> runs;
    uint32_t storedFrames = 0;
    DiscLayout layout;
    // Oddities that were accepted; whatever makes the image unreadable raises instead.
    std::vector<std::string> notes;
};

namespace {

// Descriptor values needed only while parsing. `startOffset` is the raw field: whether it means
// INDEX 00 or INDEX 01 is settled in chooseStartOffsets.
struct TrackFields {
    uint32_t pregap = 0;
    uint32_t length = 0;
    uint64_t startOffset = 0;
};

// Parses one descriptor, once: its tables are appended to and never reset, so a second read()
// would add the tracks again. A raise leaves `disc` partly filled, and readDescriptor then lets go
// of it.
class DescriptorReader {
public:
    DescriptorReader(std::ifstream& in, uint64_t size, MdsDisc& disc)
        : in(in), size(size), disc(disc) {}

    // checkTimes may shorten a track's length and sets the INDEX 00 and end of each track, which
    // both later steps use; the data files' sizes must be known before offsets are judged against
    // them.
    void read() {
        readHeader();
        readSession();
        readBlocks();
        checkTimes();
        openDataFiles();
        chooseStartOffsets();
        placeSectors();
    }

private:
    // Being noreturn, it can end a function that returns a value, as readName does.
    [[noreturn]] void refuse(const std::string& reason) const {
        RAISE(Exception(disc.path + ": " + reason));
    }
    // `k` is an index into the tables, not a track number: in a session that starts at track 3,
    // index 0 is "track 3".
    std::string trackName(size_t k) const { return "track " + std::to_string(tracks[k].number); }
    void note(const std::string& text) { disc.notes.push_back(text); }

    // `count` bytes at `offset`; raises naming `what` when they are not all in the file.
    std::vector<uint8_t> bytesAt(uint64_t offset, uint64_t count, const std::string& what) {
        // Compares with what is left instead of adding, since offset + count could wrap. With a
        // size of 100, 20 bytes at 90 are refused because only 10 remain. This also bounds the
        // allocation below by the file's size.
        if (offset > size || count > size - offset) refuse(what + " lies past the end of the file");
        std::vector<uint8_t> bytes(static_cast<size_t>(count));
        // seekg fails on a stream whose fail bit is still set.
        in.clear();
        if (count &&
            (!in.seekg(static_cast<std::streamoff>(offset)) ||
             !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count))))
            refuse(what + " cannot be read");
        return bytes;
    }

    void readHeader() {
        // The version byte first: version 2 keeps the signature but nothing else of 1.x.
        const std::vector<uint8_t> head = size >= signatureBytes + 1
                                              ? bytesAt(0, signatureBytes + 1, "the header")
                                              : std::vector<uint8_t>();
        // A file too short for signature and version byte gives an empty head and is reported as
        // no MDS file.
        if (head.empty() || std::memcmp(head.data(), mdsSignature, signatureBytes) != 0)
            RAISE(Exception(disc.path + " is not an MDS file"));
        disc.major = head[signatureBytes];
        if (disc.major == 2)
            refuse("MDS version 2 / MDX images are encrypted and compressed; convert it to MDS "
                   "1.x, CUE/BIN or CHD");
        // Tested after version 2 is ruled out, so a short version 2 file still gets the message
        // about its version.
        if (size < headerBytes) refuse("the MDS header is cut short");
        const std::vector<uint8_t> header = bytesAt(0, headerBytes, "the header");
        disc.minor = header[0x11];
        if (disc.major != 1)
            refuse("unknown MDS version " + std::to_string(disc.major) + "." +
                   std::to_string(disc.minor));
        const uint32_t medium = u16At(&header[0x12]);
        // Comes before the general test, which would also catch 0x10 and 0x12 but name them
        // unknown. Values 0 to 2 go on as CD.
        if (medium == 0x10 || medium == 0x12)
            refuse("DVD image (medium type " + hexByte(medium) + "); only CD images are read");
        if (medium > 0x02)
            refuse("unknown medium type " + std::to_string(medium) + "; only CD images are read");
        sessions = u16At(&header[0x14]);
        sessionsAt = u32At(&header[0x50]);
        if (sessions == 0) refuse("the descriptor lists no session");
        if (sessions > 1)
            note("sessions 2 to " + std::to_string(sessions) +
                 " are left out: only the first is read");
    }

    void readSession() {
        // Every session block is checked; only the first is read.
        if (sessionsAt > size || uint64_t(sessions) * sessionBlockBytes > size - sessionsAt)
            refuse("the session blocks lie past the end of the file");
        const std::vector<uint8_t> block = bytesAt(sessionsAt, sessionBlockBytes, "session 1");
        // Only compared with the tracks' end, for a note; the tracks decide where the disc ends.
        sessionEnd = s32At(&block[4]);
        blockCount = block[0x0A];
        pointCount = block[0x0B];
        firstTrack = u16At(&block[0x0C]);
        lastTrack = u16At(&block[0x0E]);
        blocksAt = u32At(&block[0x14]);
        if (blockCount == 0) refuse("session 1 lists no track block");
        // Only a plausibility check: the loop over the blocks runs to blockCount.
        if (pointCount > blockCount)
            refuse("session 1 counts " + std::to_string(pointCount) + " TOC points among " +
                   std::to_string(blockCount) + " blocks");
        // Keeps track numbers inside the 100 entries of byNumber and the range non-empty, so later
        // steps may use tracks[0] and tracks.back().
        if (firstTrack < 1 || lastTrack > 99 || firstTrack > lastTrack)
            refuse("session 1 lists tracks " + std::to_string(firstTrack) + " to " +
                   std::to_string(lastTrack) + "; tracks are numbered 1 to 99, in order");
    }

    void readBlocks() {
        if (blocksAt > size || uint64_t(blockCount) * trackBlockBytes > size - blocksAt)
            refuse("the track blocks lie past the end of the file");
        // Kept as a member because `points` holds pointers into it until checkLeadOut; resizing it
        // would leave them dangling.
        blocks = bytesAt(blocksAt, uint64_t(blockCount) * trackBlockBytes, "the track blocks");
        // Indexed by track number, entry 0 unused. Collecting the blocks before reading them makes
        // their order in the file irrelevant.
        std::vector<const uint8_t*> byNumber(100, nullptr);
        for (uint32_t k = 0; k < blockCount; ++k) {
            const uint8_t* block = &blocks[k * trackBlockBytes];
            const uint32_t point = block[4];
            if (point >= 0xA0 && point <= 0xA2) {
                // A0, A1 and A2 go to entries 0, 1 and 2; should one be repeated, the later block
                // wins.
                points[point - 0xA0] = block;
                continue;
            }
            if (point < 1 || point > 99) continue; // B0, C0 and the like
            if (point < firstTrack || point > lastTrack)
                refuse("track " + std::to_string(point) + " lies outside tracks " +
                       std::to_string(firstTrack) + " to " + std::to_string(lastTrack));
            if (byNumber[point]) refuse("track " + std::to_string(point) + " is listed twice");
            byNumber[point] = block;
        }
        // With a gap refused, the tables hold consecutive numbers in ascending order, which the
        // comparisons with track k - 1 need.
        for (uint32_t n = firstTrack; n <= lastTrack; ++n) {
            if (!byNumber[n]) refuse("track " + std::to_string(n) + " is missing");
            readTrack(byNumber[n], int(n));
        }
    }

    // Adds one entry each to tracks, trackFields, timeFields and names, which all later steps
    // index with the same k. A refusal abandons the whole parse, so the tables cannot be used out
    // of step.
    void readTrack(const uint8_t* block, int number) {
        const std::string name = "track " + std::to_string(number);
        MdsTrack track;
        TrackFields fields;
        track.number = number;
        track.mode = block[0];
        track.control = block[2] & 0x0F;
        // Control bit 0x04 marks a data track. This alone decides audio or data in the layout; the
        // sector type serves for the size checks and for choosing how to rebuild.
        track.audio = !(track.control & 0x04);
        // A mode byte of 0xAA, for example, gives 2, Mode 1.
        const uint8_t type = track.mode & 7;
        const uint8_t subchannelMode = block[1];
        track.sectorSize = u16At(&block[0x10]);
        if (type == unknownType)
            refuse(name + ": mode " + hexByte(track.mode) + " has the unknown sector type 6");
        if (subchannelMode != 0x00 && subchannelMode != 0x08)
            refuse(name + ": unknown subchannel mode " + hexByte(subchannelMode));
        track.subchannel = subchannelMode == 0x08;
        const uint32_t bytes = track.sectorSize;
        const std::string sized = name + ": " + std::to_string(bytes) + "-byte sectors";
        // This test and the next tie 2448-byte sectors and subchannel mode 0x08 together, so
        // formOf can rely on either implying the other.
        if (track.subchannel && bytes != rawWithSubchannelBytes)
            refuse(sized + " with subchannel mode 0x08 (2448 bytes expected)");
        if (!track.subchannel && bytes == rawWithSubchannelBytes)
            refuse(sized + " without subchannel mode 0x08");
        if (bytes != sectorBytes && bytes != rawWithSubchannelBytes && bytes != mode1DataBytes &&
            bytes != mode2BodyBytes)
            refuse(sized + " are not supported");
        const bool raw = bytes == sectorBytes || bytes == rawWithSubchannelBytes;
        if (type == audioType && !raw) refuse(sized + " of an audio track");
        // The 2048 bytes are user data alone, so the type must tell which kind of sector to build
        // around them.
        if (bytes == mode1DataBytes && type != mode1Type && type != form1Type)
            refuse(sized + " of mode " + hexByte(track.mode) +
                   ", neither Mode 1 nor Mode 2 Form 1");
        if (bytes == mode2BodyBytes && type == mode1Type) refuse(sized + " of a Mode 1 track");

        track.index1 = s32At(&block[0x24]);
        fields.startOffset = u64At(&block[0x28]);
        // Minute, second and frame, held back until checkTimes compares them with the start
        // sector.
        timeFields.push_back({block[9], block[10], block[11]});

        const std::vector<uint8_t> extra =
            bytesAt(u32At(&block[0x0C]), extraBlockBytes, name + "'s extra block");
        fields.pregap = u32At(&extra[0]);
        fields.length = u32At(&extra[4]);
        // A track of no frames would give an empty run, and runAt counts on each run holding at
        // least one frame.
        if (fields.length == 0) refuse(name + " has length 0");

        const uint32_t fileCount = u32At(&block[0x30]);
        if (fileCount == 0) refuse(name + " names no data file");
        // Where each piece would start is unknown: DVD images use it, CDs do not.
        if (fileCount > 1)
            refuse(name + ": split MDF not supported (" + std::to_string(fileCount) + " files)");
        names.push_back(readName(u32At(&block[0x34]), name));
        tracks.push_back(track);
        trackFields.push_back(fields);
    }

    // The block holds the offset of the text and a flag that is nonzero for UTF-16. The name's
    // length is not stored, so up to maxNameBytes are read, fewer near the end of the file, and
    // searched for the terminator.
    std::string readName(uint64_t blockAt, const std::string& track) {
        const std::vector<uint8_t> block =
            bytesAt(blockAt, nameBlockBytes, track + "'s filename block");
        const uint64_t at = u32At(&block[0]);
        const bool wide = u32At(&block[4]) != 0;
        if (at >= size) refuse(track + "'s data file name lies past the end of the file");
        const std::vector<uint8_t> text =
            bytesAt(at, std::min(size - at, maxNameBytes), track + "'s data file name");
        if (wide) {
            std::u16string name;
            // An odd last byte cannot form a unit and is ignored. Leaving the loop means no
            // terminator was found.
            for (size_t k = 0; k + 1 < text.size(); k += 2) {
                const char16_t unit = static_cast<char16_t>(u16At(&text[k]));
                if (unit == 0) return utf8(name);
                name += unit;
            }
        } else {
            // Bytes in an unknown code page: kept as they are, to be compared as bytes.
            const auto end = std::find(text.begin(), text.end(), uint8_t(0));
            if (end != text.end()) return std::string(text.begin(), end);
        }
        // A full-sized piece without a terminator means the name is too long; a shorter one means
        // the file ended first.
        if (text.size() == maxNameBytes)
            refuse(track + "'s data file name is longer than " + std::to_string(maxNameBytes) +
                   " bytes");
        refuse(track + "'s data file name has no terminator inside the file");
    }

    // PMSF is binary; a time that agrees only read as BCD is taken, since `start sector` is
    // authoritative either way.
    void checkTimes() {
        // The second byte 0x10 in 00:10:00 is 16 seconds in binary, LBA 1050, but 10 seconds in
        // BCD, LBA 600. A start sector of 600 is thus accepted with a note, while 700 fits neither
        // reading and is refused.
        for (size_t k = 0; k < tracks.size(); ++k) {
            const uint8_t* t = timeFields[k].data();
            if (lbaOfTime(t) == tracks[k].index1) continue;
            int64_t bcd = 0;
            if (!lbaOfBcdTime(t, bcd) || bcd != tracks[k].index1) {
                // Three bytes print as at most 255:255:255, 11 characters and the terminator.
                char time[16];
                std::snprintf(time, sizeof time, "%02u:%02u:%02u", t[0], t[1], t[2]);
                refuse(trackName(k) + ": its time " + time + " and its start sector " +
                       std::to_string(tracks[k].index1) + " disagree");
            }
            note(trackName(k) + ": its time is written in BCD");
        }
        checkOrder();
    }

    // Sets index0 and end of each track while checking that the tracks touch. It goes in track
    // order because each track is compared with the end just computed for the one before.
    void checkOrder() {
        for (size_t k = 0; k < tracks.size(); ++k) {
            MdsTrack& track = tracks[k];
            const TrackFields& fields = trackFields[k];
            // Worked out in 64 bits: a damaged pregap near 2^32 would wrap in 32.
            const int64_t index0 = int64_t(track.index1) - fields.pregap;
            if (k == 0) {
                // Start sector 0 with pregap 150 passes, and so does start sector 500 with pregap
                // 650, which leaves 500 hidden frames after LBA 0.
                if (index0 != -leadInFrames)
                    refuse(trackName(k) + ": INDEX 00 at LBA " + std::to_string(index0) +
                           " (start sector " + std::to_string(track.index1) + ", pregap " +
                           std::to_string(fields.pregap) + "), not -150");
                // A pregap of 100 with start sector -50 gets past the test above. Refusing it here
                // lets storablePregap cast the first INDEX 01 to unsigned.
                if (track.index1 < 0)
                    refuse(trackName(k) + ": INDEX 01 at LBA " + std::to_string(track.index1) +
                           ", before LBA 0");
            } else {
                MdsTrack& previous = tracks[k - 1];
                if (track.index1 <= previous.index1)
                    refuse(trackName(k) + ": INDEX 01 at LBA " + std::to_string(track.index1) +
                           " does not come after " + trackName(k - 1) + "'s at LBA " +
                           std::to_string(previous.index1));
                // The usual track's pregap begins exactly where the previous track ends. Otherwise
                // the call either shortens the previous track so that they touch, or raises.
                if (index0 != previous.end) lengthToIndex1(k, index0);
            }
            // Fits 32 bits: it is -150 for the first track and by now equals the previous track's
            // end for the others.
            track.index0 = static_cast<int32_t>(index0);
            const int64_t end = int64_t(track.index1) + fields.length;
            if (end > maxDiscFrames)
                refuse(trackName(k) + " ends at LBA " + std::to_string(end) + ", past " +
                       std::to_string(maxDiscFrames) + " frames");
            track.end = static_cast<int32_t>(end);
        }
        disc.leadOut = tracks.back().end;
        checkLeadOut();
    }

    // One writer counts a track's length to the next INDEX 01: the track above then ends
    // where this pregap begins.
    void lengthToIndex1(size_t k, int64_t index0) {
        // Take track 1 at LBA 0 with length 1150 and track 2 at 1150 with pregap 150. Track 1's
        // end equals track 2's INDEX 01, so its length becomes 1000 and it ends at 1000, track 2's
        // INDEX 00. Requiring index0 past the previous INDEX 01 leaves that track at least one
        // frame.
        MdsTrack& previous = tracks[k - 1];
        const bool toIndex1 = previous.end == tracks[k].index1 && index0 > previous.index1;
        if (!toIndex1) {
            const std::string at =
                trackName(k) + ": its pregap starts at LBA " + std::to_string(index0) + ", ";
            // The caller comes here only when the two positions differ, so what is not a gap is an
            // overlap.
            if (index0 > previous.end)
                refuse(at + "after " + trackName(k - 1) + " ends at LBA " +
                       std::to_string(previous.end) + " (a gap)");
            refuse(at + "before " + trackName(k - 1) + " ends at LBA " +
                   std::to_string(previous.end) + " (they overlap)");
        }
        // Length and end change together: placeSectors takes the previous track's last byte from
        // the length and the run's size from the end.
        trackFields[k - 1].length -= trackFields[k].pregap;
        previous.end = static_cast<int32_t>(index0);
        note(trackName(k - 1) + "'s length runs to " + trackName(k) +
             "'s INDEX 01; it is read as ending at its INDEX 00");
    }

    // Only adds notes. The lead-out follows from the tracks' own lengths, and a session end or TOC
    // point that disagrees does not stop the image from opening.
    void checkLeadOut() {
        const std::string leadOut = std::to_string(disc.leadOut);
        if (sessionEnd != disc.leadOut)
            note("session 1 ends at LBA " + std::to_string(sessionEnd) +
                 "; the tracks end at LBA " + leadOut);
        if (const uint8_t* a2 = points[2]) {
            const int64_t at = lbaOfTime(a2 + 9);
            int64_t bcd = 0;
            // A lead-out time that agrees when read as BCD passes without a note.
            if (at != disc.leadOut && !(lbaOfBcdTime(a2 + 9, bcd) && bcd == disc.leadOut))
                note("point A2 puts the lead-out at LBA " + std::to_string(at) +
                     "; the tracks end at LBA " + leadOut);
        }
        // For A0 and A1 the byte at 9 is a track number, not minutes.
        if (points[0] && points[0][9] != firstTrack)
            note("point A0 names track " + std::to_string(points[0][9]) + " first");
        if (points[1] && points[1][9] != lastTrack)
            note("point A1 names track " + std::to_string(points[1][9]) + " last");
    }

    // `*` stands for the descriptor's own name; any other name is looked for beside it.
    std::string dataFilePath(const std::string& name, size_t k) const {
        // With the descriptor "x/game.mds", the name "*.mdf" becomes "x/game.mdf".
        if (!name.empty() && name[0] == '*')
            return findFileIgnoringCase(withoutExtension(disc.path) + name.substr(1));
        // A recorded folder is dropped, whichever separator it uses: "D:\rips\game.mdf" is looked
        // for as "game.mdf" in the descriptor's folder.
        const size_t separator = name.find_last_of("/\\");
        const std::string last = separator == std::string::npos ? name : name.substr(separator + 1);
        // Happens for an empty name and for one that ends in a separator.
        if (last.empty()) refuse(trackName(k) + ": '" + name + "' names no data file");
        return findFileIgnoringCase(folderOf(disc.path) + last);
    }

    // Tracks that resolve to the same path share one entry, so each data file is listed once and
    // compared by index afterwards.
    void openDataFiles() {
        for (size_t k = 0; k < tracks.size(); ++k) {
            const std::string path = dataFilePath(names[k], k);
            const auto known = std::find(disc.dataFiles.begin(), disc.dataFiles.end(), path);
            // For a new path this is the current size of the list, the very index the push_back
            // below fills.
            tracks[k].file = size_t(known - disc.dataFiles.begin());
            if (known != disc.dataFiles.end()) continue;
            // Opened only to prove the file readable and take its size; share() opens the handles
            // that serve the reads.
            FileAtOffsets data;
            if (isDirectory(path) || !data.open(path)) refuse("data file " + path + " not found");
            disc.dataFiles.push_back(path);
            disc.dataFileBytes.push_back(data.size());
        }
    }

    // Most writers point `start offset` at INDEX 01 (the pregap before it); one points it at
    // INDEX 00. In one file of one sector size they are told apart: that writer is taken
    // when every later track with a pregap fits it, none fits the other, and the data file
    // holds the pregaps it would store (a file that leaves its pregaps out fits it too).
    void chooseStartOffsets() {
        // fitIndex0 starts true and one mismatch clears it, while fitIndex1 starts false and one
        // match sets it. withPregap is needed because fitIndex0 would otherwise stay true when no
        // later track has a pregap to judge by.
        bool oneFile = true, withPregap = false, fitIndex0 = true, fitIndex1 = false;
        for (size_t k = 0; k < tracks.size(); ++k) {
            oneFile = oneFile && tracks[k].file == tracks[0].file &&
                      tracks[k].sectorSize == tracks[0].sectorSize;
            if (k == 0 || trackFields[k].pregap == 0) continue;
            const uint64_t offset = trackFields[k].startOffset, size = tracks[k].sectorSize;
            withPregap = true;
            // With 2352-byte sectors, INDEX 00 at 1000 and INDEX 01 at 1150, an offset of 2352000
            // fits INDEX 00 and 2704800 fits INDEX 01.
            fitIndex0 = fitIndex0 && offset == uint64_t(tracks[k].index0) * size;
            fitIndex1 = fitIndex1 || offset == uint64_t(tracks[k].index1) * size;
        }
        const MdsTrack& last = tracks.back();
        const TrackFields& lastFields = trackFields.back();
        const uint64_t fileBytes = disc.dataFileBytes[last.file];
        // Tells a stored pregap from one left out. If that last track has length 500, reading from
        // INDEX 00 needs 1000 + 150 + 500 = 1650 sectors in the file; one without the pregap holds
        // 1500 and fails. The first comparison keeps the subtraction from wrapping.
        const bool fitsFile = lastFields.startOffset <= fileBytes &&
                              (uint64_t(lastFields.pregap) + lastFields.length) * last.sectorSize <=
                                  fileBytes - lastFields.startOffset;
        const bool pointsAtIndex0 = oneFile && withPregap && fitIndex0 && !fitIndex1 && fitsFile;
        for (size_t k = 0; k < tracks.size(); ++k) {
            MdsTrack& track = tracks[k];
            track.index1Offset = trackFields[k].startOffset;
            // From here on index1Offset means INDEX 01 whatever the writer's habit, as
            // placeSectors expects. The first track's offset is taken as it stands.
            if (pointsAtIndex0 && k > 0)
                track.index1Offset += uint64_t(trackFields[k].pregap) * track.sectorSize;
        }
        if (pointsAtIndex0)
            note("start offsets point at INDEX 00; INDEX 01 is read after the pregap");
        // Only the first such track is noted, since one pregap left out shifts the tracks after it
        // as well.
        for (size_t k = 0; oneFile && k < tracks.size(); ++k)
            if (tracks[k].index1Offset != uint64_t(tracks[k].index1) * tracks[k].sectorSize) {
                note(trackName(k) + "'s data starts at byte " +
                     std::to_string(tracks[k].index1Offset) + ", not at INDEX 01 times " +
                     std::to_string(tracks[k].sectorSize));
                break;
            }
    }

    // Frames of a track before INDEX 01 that lie after LBA 0: the first track's hidden area
    // past the 150 frames never stored, a later track's whole pregap.
    uint32_t storablePregap(size_t k) const {
        // For a first track with INDEX 01 at 500 and pregap 650 this is 500.
        return k == 0 ? uint32_t(tracks[0].index1) : trackFields[k].pregap;
    }

    // Whether each pregap is in the data file is told by the offsets, never assumed.
    void placeSectors() {
        // Counts the reader's frames, which fall behind the LBA by each pregap the data files
        // leave out. The layout's indexes are in these frames.
        uint32_t frame = 0;
        for (size_t k = 0; k < tracks.size(); ++k) {
            MdsTrack& track = tracks[k];
            const uint32_t pregap = storablePregap(k);
            const uint64_t size = track.sectorSize;
            const uint64_t pregapBytes = uint64_t(pregap) * size;
            // Within one file a track must follow directly on the one before, with or without its
            // pregap; a new file offers nothing to compare with.
            if (k > 0 && track.file == tracks[k - 1].file) {
                const uint64_t previousEnd =
                    tracks[k - 1].index1Offset +
                    uint64_t(trackFields[k - 1].length) * tracks[k - 1].sectorSize;
                // If the previous track ends at byte 2352000 and the pregap takes 150 * 2352 =
                // 352800 bytes, data at 2704800 means the pregap is stored and data at 2352000
                // means it is left out. Other offsets are refused. The >= test keeps the
                // subtraction from wrapping.
                track.pregapStored = pregap && track.index1Offset >= pregapBytes &&
                                     track.index1Offset - pregapBytes == previousEnd;
                if (!track.pregapStored && track.index1Offset != previousEnd)
                    refuse(trackName(k) + ": its data starts at byte " +
                           std::to_string(track.index1Offset) + ", which neither a stored nor " +
                           "a left-out pregap of " + std::to_string(pregap) +
                           " frames puts after " + trackName(k - 1) + ", ending at byte " +
                           std::to_string(previousEnd));
            } else {
                // At the start of a file the pregap counts as stored when there is room for it
                // ahead of INDEX 01; data at byte 0 leaves none.
                track.pregapStored = pregap && track.index1Offset >= pregapBytes;
            }
            MdsRun run;
            run.frame = frame;
            run.count = uint32_t(track.end - track.index1);
            run.lba = track.index1;
            run.file = track.file;
            run.offset = track.index1Offset;
            run.sectorSize = track.sectorSize;
            run.form = formOf(track);
            run.cooked = cookedOf(track);
            LayoutTrack out;
            out.number = track.number;
            out.audio = track.audio;
            out.index1 = frame;
            if (track.pregapStored) {
                // Count, LBA and offset must move together, so that the run starts at INDEX 00 and
                // still ends at the same sector.
                run.count += pregap;
                run.lba -= int32_t(pregap);
                run.offset -= pregapBytes;
                out.hasIndex0 = true;
                out.index0 = frame;
                out.index1 = frame + pregap;
            } else {
                // Left out of the data file: put back as zeros, as a sheet's PREGAP is.
                out.unstoredPregap = pregap;
            }
            const uint64_t fileBytes = disc.dataFileBytes[track.file];
            // Subtracts from the file size instead of adding to the offset, which comes from the
            // descriptor and could be large enough to wrap.
            if (run.offset > fileBytes || uint64_t(run.count) * size > fileBytes - run.offset)
                refuse(trackName(k) + " runs past the end of its data file " +
                       disc.dataFiles[track.file] + " (" + std::to_string(fileBytes) +
                       " bytes; its last sector ends at byte " +
                       std::to_string(run.offset + uint64_t(run.count) * size) + ")");
            disc.runs.push_back(run);
            disc.layout.tracks.push_back(out);
            frame += run.count;
        }
        disc.storedFrames = frame;
        // One entry however many data files there are: the reader presents them as a single file.
        disc.layout.fileFrames.push_back(frame);
        disc.layout.trueTable = true;
        disc.tracks = tracks;
    }

    static SectorForm formOf(const MdsTrack& track) {
        // With 2352 settled here, a track with subchannel has 2448-byte sectors and the rest are
        // 2048 or 2336.
        if (track.sectorSize == sectorBytes) return SectorForm::raw;
        return track.subchannel ? SectorForm::rawSubchannel : SectorForm::cooked;
    }

    // 2048 bytes are Mode 1 or Form 1 user data by the sector type; 2336 a Mode 2 sector's.
    static CookedSector cookedOf(const MdsTrack& track) {
        // The size goes first: 2336 bytes are rebuilt as Mode 2 even when the sector type says
        // Form 1.
        if (track.sectorSize == mode2BodyBytes) return CookedSector::mode2;
        return (track.mode & 7) == mode1Type ? CookedSector::mode1 : CookedSector::form1;
    }

    std::ifstream& in;
    const uint64_t size;
    MdsDisc& disc;
    uint32_t sessions = 0;
    uint64_t sessionsAt = 0;
    int32_t sessionEnd = 0;
    uint32_t blockCount = 0, pointCount = 0, firstTrack = 0, lastTrack = 0;
    uint64_t blocksAt = 0;
    std::vector<uint8_t> blocks;
    // Entries 0 to 2 are points A0 to A2, pointing into `blocks`; null when the session lists no
    // such point.
    const uint8_t* points[3] = {nullptr, nullptr, nullptr};
    // This table and the three below have one entry per track, at the same index.
    std::vector<MdsTrack> tracks;
    std::vector<TrackFields> trackFields;
    std::vector<std::array<uint8_t, 3>> timeFields;
    std::vector<std::string> names;
};

std::shared_ptr<const MdsDisc> readDescriptor(const std::string& path) {
    // On some systems a folder opens as a stream and fails only when read, so it is ruled out
    // first.
    if (isDirectory(path)) RAISE_CANNOT_OPEN(path, EISDIR);
    std::ifstream in;
    // Cleared so that an earlier call's leftover value is not reported as the reason.
    errno = 0;
    openForReading(in, path);
    if (!in) RAISE_CANNOT_OPEN(path, errno);
    const std::streamoff size = in.rdbuf()->pubseekoff(0, std::ios::end, std::ios::in);
    auto disc = std::make_shared<MdsDisc>();
    disc->path = path;
    // A size that cannot be found out counts as 0, and the file is then reported as no MDS file.
    DescriptorReader(in, size > 0 ? uint64_t(size) : 0, *disc).read();
    return disc;
}

} // namespace

MdsFileInterface::MdsFileInterface() = default;
MdsFileInterface::~MdsFileInterface() = default;

// If the descriptor is refused, share() is not reached and the reader keeps what it had open.
void MdsFileInterface::openFile(const std::string& path) { share(readDescriptor(path)); }

// Makes a parsed disc this reader's own image; both openFile and reopen end here. Files are opened
// into a local list first, so a failure raises before a member has changed.
void MdsFileInterface::share(std::shared_ptr<const MdsDisc> parsed) {
    std::vector<std::unique_ptr<FileAtOffsets>> opened;
    for (const std::string& path : parsed->dataFiles) {
        // Index for index with dataFiles, since a run names its file by that index.
        opened.push_back(std::make_unique<FileAtOffsets>());
        openAtOffsets(*opened.back(), path);
    }
    disc = std::move(parsed);
    files = std::move(opened);
    fileName = disc->path;
    // The first data file's size only, even when the tracks are spread over several.
    fileSize = disc->dataFileBytes.empty() ? 0 : disc->dataFileBytes.front();
    // Sized for 16 of the largest records, 2448 bytes each; the smaller cooked sectors fit as
    // well.
    scratch.assign(size_t(scratchSectors) * rawWithSubchannelBytes, 0);
    // An index kept from a previous image would point into another list of runs.
    lastRun = 0;
    // The length is a disc time, the end of the last sector, so the start of the stored area is
    // added to the frame count.
    length = CDTime(disc->storedFrames, CDTime::AbsoluteFrame) + firstStoredSector;
    markWindowEmpty();
}

std::unique_ptr<FileInterface> MdsFileInterface::reopen() const {
    auto copy = std::make_unique<MdsFileInterface>();
    // The copy has its own handles, scratch buffer and lastRun; the one thing shared is the const
    // disc, so two threads can each read through their own reader.
    copy->share(disc);
    return copy;
}

// Needs an opened image, as do the accessors below: `disc` is set only by share().
std::optional<DiscLayout> MdsFileInterface::ownLayout() const { return disc->layout; }

std::string MdsFileInterface::version() const {
    return std::to_string(disc->major) + "." + std::to_string(disc->minor);
}
const std::vector<MdsTrack>& MdsFileInterface::tracks() const { return disc->tracks; }
const std::vector<std::string>& MdsFileInterface::dataFiles() const { return disc->dataFiles; }
const std::vector<std::string>& MdsFileInterface::notes() const { return disc->notes; }

bool MdsFileInterface::readBytes(size_t file, uint64_t offset, uint8_t* destination, size_t bytes) {
    // A short read counts as a failure, so callers never use a partly filled sector.
    return readFromStorage(*files[file], offset, destination, bytes) == bytes;
}

void MdsFileInterface::failRead(uint32_t frame) {
    const MdsRun& run = runAt(frame);
    // The size was checked at open: the file has changed since, or cannot be read.
    Exception error("Error reading MDS image " + disc->path);
    // The time comes from the run's LBA, not from the reader's frame, so it is the true disc
    // position even after pregaps that were left out.
    error.addLine("its data file " + disc->dataFiles[run.file] +
                  " cannot be read at the sector at " +
                  msfText(int64_t(run.lba) + (frame - run.frame) + leadInFrames));
    RAISE(error);
}

// Needs a frame below storedFrames. Reads mostly go forward, so the last run is tried before
// searching. With runs starting at 0, 1000 and 1500, frame 1200 makes upper_bound return the
// third, and one less is the second, which holds it. Changing lastRun is one reason a reader
// cannot serve two threads.
const MdsRun& MdsFileInterface::runAt(uint32_t frame) {
    const std::vector<MdsRun>& runs = disc->runs;
    if (lastRun >= runs.size() || frame < runs[lastRun].frame ||
        frame - runs[lastRun].frame >= runs[lastRun].count)
        lastRun = size_t(std::upper_bound(runs.begin(), runs.end(), frame,
                                          [](uint32_t f, const MdsRun& r) { return f < r.frame; }) -
                         runs.begin()) -
                  1;
    return runs[lastRun];
}

// Fills `destination` with 2352 bytes a frame, crossing from run to run as needed. On false, part
// of the destination may already be overwritten.
bool MdsFileInterface::readStored(uint32_t frame, uint32_t count, uint8_t* destination) {
    while (count) {
        const MdsRun& run = runAt(frame);
        const uint32_t first = frame - run.frame;
        // Stops at the run's end, because the next run may lie in another file or have another
        // form.
        const uint32_t n = std::min(count, run.count - first);
        const uint64_t at = run.offset + uint64_t(first) * run.sectorSize;
        if (run.form == SectorForm::raw) {
            if (!readBytes(run.file, at, destination, size_t(n) * sectorBytes)) return false;
        } else {
            for (uint32_t done = 0; done < n;) {
                const uint32_t piece = std::min(n - done, scratchSectors);
                // The disc's LBA, not the reader's frame: the rebuilt sector carries its disc
                // address, and the two differ after a pregap that was left out.
                const int32_t lba = run.lba + int32_t(first + done);
                if (!readBytes(run.file, at + uint64_t(done) * run.sectorSize, scratch.data(),
                               size_t(piece) * run.sectorSize))
                    return false;
                for (uint32_t i = 0; i < piece; ++i) {
                    // Stored sectors are sectorSize bytes apart and finished ones 2352. For
                    // 2448-byte records the copy takes the first 2352 bytes and drops the
                    // subchannel.
                    const uint8_t* stored = &scratch[size_t(i) * run.sectorSize];
                    uint8_t* sector = destination + size_t(done + i) * sectorBytes;
                    if (run.form == SectorForm::cooked)
                        buildRawSector(sector, uint32_t(lba) + i, run.cooked, stored);
                    else
                        std::memcpy(sector, stored, sectorBytes);
                }
                done += piece;
            }
        }
        frame += n;
        count -= n;
        destination += size_t(n) * sectorBytes;
    }
    return true;
}

void MdsFileInterface::fillBuffer(const CDTime& t) {
    // A failed read must not leave the window claiming sectors it half holds.
    markWindowEmpty();
    // Expects t inside the stored area: an earlier or later time would make this or the next
    // subtraction wrap.
    const uint32_t frame = (t - firstStoredSector).absoluteFrame();
    // Near the end of the disc the window holds fewer sectors, just those that remain.
    uint32_t count = std::min(bufferFrames, disc->storedFrames - frame);
    // Sectors past a damaged stretch must not fail the one asked for.
    if (!readStored(frame, count, buffer.get())) {
        // The window shrinks to the one sector, so a later seek to its neighbour tries the storage
        // again.
        count = 1;
        if (!readStored(frame, count, buffer.get())) failRead(frame);
    }
    // Set only once the sectors are in the buffer, undoing the empty mark above.
    current = buffer.get();
    bufferStart = t;
    bufferEnd = t.framesLater(count);
}

void MdsFileInterface::readSectors(const CDTime& t, uint32_t count, uint8_t* destination) {
    // The zero test comes first because count - 1 would wrap, and the sum is made in 64 bits so
    // that a large count cannot wrap past the length.
    if (count == 0 || t < firstStoredSector ||
        t.absoluteByte() + uint64_t(count - 1) * sectorBytes >= length.absoluteByte()) {
        FileInterface::readSectors(t, count, destination); // the lead-in, or raises as seek
        return;
    }
    // Leaves the seek time on the last sector, where seeking one by one would end.
    seekTime = t.framesLater(count - 1);
    if (!readStored((t - firstStoredSector).absoluteFrame(), count, destination))
        FileInterface::readSectors(t, count, destination); // one by one: fails at the sector
}

// True as soon as one track stores subchannel; for sectors of the other tracks readSubchannel
// still returns false.
bool MdsFileInterface::hasSubchannel() const {
    return std::any_of(disc->tracks.begin(), disc->tracks.end(),
                       [](const MdsTrack& track) { return track.subchannel; });
}

bool MdsFileInterface::readSubchannel(const CDTime& t, uint8_t* block) {
    // Ruled out before the frame is computed, as runAt needs a stored frame.
    if (t < firstStoredSector || t >= length) return false;
    const uint32_t frame = (t - firstStoredSector).absoluteFrame();
    const MdsRun& run = runAt(frame);
    if (run.form != SectorForm::rawSubchannel) return false;
    uint8_t sub[subchannelRecordBytes];
    // The 96 bytes follow the sector's own 2352 in its record.
    const uint64_t at = run.offset + uint64_t(frame - run.frame) * run.sectorSize + sectorBytes;
    // A failed read is reported as no subchannel instead of raising, and `block` is left as it
    // was.
    if (!readBytes(run.file, at, sub, sizeof sub)) return false;
    // Each byte carries one bit of every channel, P in the top bit; channel k's 12 bytes
    // gather bit 7-k of the 96 bytes in turn. Q keeps its recorded check bytes.
    std::memset(block, 0, subchannelRecordBytes);
    // For byte i = 10, the Q bit 0x40 (channel 1) goes to block[1 * 12 + 10 / 8], which is
    // block[13], as bit 0x80 >> 2 = 0x20.
    for (uint32_t i = 0; i < subchannelRecordBytes; ++i)
        for (int channel = 0; channel < 8; ++channel)
            if (sub[i] & (0x80 >> channel)) block[channel * 12 + i / 8] |= uint8_t(0x80 >> (i % 8));
    return true;
}

// For "x/game.mdf" it looks for "x/game.mds". An empty result means no readable descriptor, and
// openMds then treats the .mdf as a raw image.
std::string mdsBesideMdf(const std::string& mdfPath) {
    const std::string descriptor = findFileIgnoringCase(withoutExtension(mdfPath) + ".mds");
    return canOpenForReading(descriptor) ? descriptor : std::string();
}
