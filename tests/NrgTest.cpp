// Nero images written here from patterned sectors: the worked example byte for byte, what
// the reader opens (disc at once and track at once, both versions, every sector size),
// the table and sectors the open disc gives, and every file it refuses with its reason.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "base/SettingsStore.h"
#include "disc/DiscImage.h"
#include "file/ImageFormat.h"
#include "file/NrgFileInterface.h"
#include "platform/FileSystem.h"
#include "tests/TestSupport.h"
#include "tools/DataSector.h"
#include "tools/NrgWriter.h"

namespace {

using nrgwriter::Disc;
using nrgwriter::Track;
using nrgwriter::Written;
namespace code = nrgwriter;

// Spells bytes as lower-case hex so that a failed chunk comparison shows readable digits instead
// of control characters. The cast to uint8_t matters where char is signed: a byte such as 0xFF
// would otherwise be negative, and the shift would give an index before the table.
std::string hexBytes(const std::string& text) {
    std::string out;
    for (char c : text) {
        static const char digits[] = "0123456789abcdef";
        out += digits[uint8_t(c) >> 4];
        out += digits[uint8_t(c) & 15];
    }
    return out;
}

// Turns a hex listing into bytes, two digits at a time: "43 55" gives the two characters C and U.
// Spaces and newlines are skipped between pairs, so the expected chunks can be laid out by field.
// The two digits of a pair must stand together, and a lone digit at the very end is dropped.
std::string fromHex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ' || text[i] == '\n') {
            ++i;
            continue;
        }
        // The pair is read in base 16 and narrowed to one char. Text that starts with no hex digit
        // makes stoi throw, so a typing slip of that kind in a listing ends the test with an
        // exception.
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

// Four bytes, high byte first, as the chunk sizes, cue addresses and mode codes in the image are
// stored: be32(700) is 00 00 02 BC. Negative LBAs are passed through uint32_t, so -151 becomes FF
// FF FF 69.
std::string be32(uint32_t v) {
    std::string out;
    nrgwriter::putBe(out, v, 4);
    return out;
}

// Overwrites bytes in place and works on its own copy, so the good image can serve many cases. The
// length stays the same, which keeps later offsets and the footer valid. A replacement that
// contains a zero byte must be passed as a std::string with an explicit length, because a plain
// literal would stop at that zero.
std::string patched(std::string bytes, size_t at, const std::string& with) {
    bytes.replace(at, with.size(), with);
    return bytes;
}

// The 2352 bytes a disc carries for a sector the writer stored as `stored`: raw codes as
// they are, cooked ones with the sync, header and checksums the disc had around them.
std::string servedSector(uint8_t mode, const std::string& stored, int32_t lba) {
    // The buffer starts as zeros, so bytes that no branch below writes are expected to be zero in
    // the served sector too.
    std::string out(2352, '\0');
    auto* s = reinterpret_cast<uint8_t*>(&out[0]);
    const auto* data = reinterpret_cast<const uint8_t*>(stored.data());
    const uint32_t at = static_cast<uint32_t>(lba);
    // The stored length is tested before the mode code, because a cooked code can also come with
    // whole 2352-byte sectors. Such a sector falls through to the last branch and is expected
    // unchanged, whatever its code says.
    if (stored.size() == 2048 && mode == code::mode1Cooked) {
        mode1SectorAround(s, at, data);
    } else if (stored.size() == 2048) {
        writeSectorHeader(s, at, 2);
        // Submode 0x08 marks the sector as data, and its Form 2 bit is clear. A Mode 2 sector
        // carries the four-byte subheader twice, so it goes to bytes 16 and 20 and the user data
        // starts at byte 24.
        const uint8_t subheader[4] = {0, 0, 0x08, 0};
        std::memcpy(s + 16, subheader, 4);
        std::memcpy(s + 20, subheader, 4);
        std::memcpy(s + 24, data, 2048);
        // The EDC covers both subheaders and the user data: 0x818 - 16 is 2056 bytes, which is 8 +
        // 2048. It has to be in place before the ECC is computed on the next line, since the
        // parity bytes cover the EDC as well.
        putLe32(s + 0x818, sectorEdc(s + 16, 0x818 - 16));
        writeSectorEcc(s);
    } else if (stored.size() == 2336) {
        writeSectorHeader(s, at, 2);
        // A 2336-byte sector already holds its subheaders and whatever follows them up to the
        // sector's end. Adding the 16 bytes of sync and header completes it: 16 + 2336 = 2352, so
        // no checksum is computed here.
        std::memcpy(s + 16, data, 2336);
    } else {
        // Raw sectors pass as they are. Of a 2448-byte sector the first 2352 bytes are kept and
        // the 96 bytes of subchannel behind them are dropped, because they are served by a
        // separate call.
        out = stored.substr(0, 2352);
    }
    return out;
}

// The disc's sectors from LBA 0 to the lead-out as the image describes them: each track
// from its INDEX 00, zeros where the file holds no pregap.
std::string expectedDisc(const Disc& disc, const Written& w) {
    // A disc without its own sector function takes the writer's default pattern. The same choice
    // is needed here as in the written file, or the comparison would be against other data.
    const auto sector = disc.sector ? disc.sector : nrgwriter::defaultSector;
    std::string out;
    for (size_t k = 0; k < disc.tracks.size(); ++k) {
        const Track& t = disc.tracks[k];
        const uint32_t bytes = t.sectorBytes ? t.sectorBytes : nrgwriter::codeBytes(t.code);
        // First LBA of the track that has bytes in the file. In the worked example track 2 has
        // INDEX 01 at 450 and 150 stored pregap sectors, so this is 300. With the same pregap not
        // stored it is 450, and LBAs 300 to 449 are expected as zeros.
        const int32_t storedFrom = w.index1[k] - int32_t(t.pregap);
        // Track 1 begins at LBA 0 even when the file stores 150 sectors before it, because the
        // result must line up with what openDisc reads. The end is exclusive: it is the LBA where
        // the next track or the lead-out begins.
        for (int32_t lba = k == 0 ? 0 : w.index0[k]; lba < w.end[k]; ++lba)
            out += lba < storedFrom ? std::string(2352, '\0')
                                    : servedSector(t.code, sector(k, lba, bytes), lba);
    }
    return out;
}

// A track of the table the open disc gives, in LBAs: INDEX 00 (= INDEX 01 without a pregap).
struct TableRow {
    bool audio;
    int32_t index0, index1;
};

// What one open of an image yields, reduced to plain numbers and bytes that a test can compare. It
// stays valid after the DiscImage and its reader are gone, since it holds copies and no pointers.
struct OpenedDisc {
    std::vector<TableRow> tracks;
    int32_t leadOut = 0;
    std::vector<std::pair<int32_t, int32_t>> unstored; // [first, end) in LBAs
    std::string sectors;                               // LBA 0 to the lead-out
};

// Opens the image as the rest of the program would, through the format detection and the pregap
// setting, then copies out the table and sectors. The rule travels through the global settings
// store, so it has to be set before openDiscImage. An exception from the open passes to the
// caller, and the tests catch it with outcome.
OpenedDisc openDisc(const std::string& path, PregapRule rule) {
    SettingsStore::value("pregaps") = rule == PregapRule::accurate ? "accurate" : "";
    DiscImage image;
    openDiscImage(path, image);
    OpenedDisc opened;
    // Entry 0 of the table is the lead-out and the tracks start at entry 1. Positions there count
    // from 00:00:00, which is 150 frames before LBA 0: track 2 at frame 600 becomes LBA 450.
    for (size_t i = 1; i < image.tracks.size(); ++i) {
        const ::Track& t = image.tracks[i];
        opened.tracks.push_back({t.audio, int32_t(t.pregapStart.absoluteFrame()) - 150,
                                 int32_t(t.start.absoluteFrame()) - 150});
    }
    opened.leadOut = int32_t(image.tracks[0].start.absoluteFrame()) - 150;
    for (const ImageSpan& span : image.unstored)
        opened.unstored.push_back(
            {int32_t(span.discFrame) - 150, int32_t(span.discFrame + span.frames) - 150});
    // The lead-out's LBA is also the number of sectors from LBA 0, so the buffer has the exact
    // size readSectors fills: 675 sectors for the worked example, which is 1,587,600 bytes.
    opened.sectors.assign(size_t(opened.leadOut) * 2352, '\0');
    image.reader->readSectors(firstStoredSector, uint32_t(opened.leadOut),
                              reinterpret_cast<uint8_t*>(&opened.sectors[0]));
    return opened;
}

// Lets vectors of rows be compared whole, so a missing or extra track fails the test as well as a
// wrong position.
bool operator==(const TableRow& a, const TableRow& b) {
    return a.audio == b.audio && a.index0 == b.index0 && a.index1 == b.index1;
}
// Used by the test library to print a row when a table comparison fails: an audio track with INDEX
// 00 at 300 and INDEX 01 at 450 reads "audio 300/450" instead of a dump of raw bytes.
std::ostream& operator<<(std::ostream& out, const TableRow& r) {
    return out << (r.audio ? "audio " : "data ") << r.index0 << "/" << r.index1;
}

// Gives each test its own plugin environment with a temporary folder, and a way to put image bytes
// there as a file. The environment also records the messages shown to the user, which several
// tests count.
class NrgFiles : public ::testing::Test {
protected:
    // Must stay declared before the reference below it: members are initialized in declaration
    // order, and the reference binds to a part of this object.
    PluginEnvironment environment;
    TempFolder& folder = environment.folder;

    // Named through the platform's calls, which take UTF-8 on every system.
    std::string write(const std::string& name, const std::string& bytes) {
        // The bytes first go to a file with a plain name, which is then moved to the wanted one. A
        // file already there under that name is replaced, so a loop can reuse one name for its
        // cases.
        writeFile(folder.file("written"), bytes);
        if (!replaceFile(folder.file("written"), folder.file(name)))
            throw std::runtime_error("cannot write " + name);
        return folder.file(name);
    }
};

// The disc of the worked example: Mode 2 data, 300 sectors after the 150 Nero stores before
// LBA 0; audio with a stored 150-sector pregap, 225 sectors.
Disc workedExample(int version) {
    Disc disc;
    disc.version = version;
    disc.tracks = {Track{code::mode2Raw, 300, 150}, Track{code::audio, 225, 150}};
    return disc;
}

TEST_F(NrgFiles, theWorkedExampleIsWrittenByteForByteAndReadAsItsTable) {
    // The chunks written out by hand and not by the writer, so that a mistake shared by writer and
    // reader shows. The fields can be checked: track 1's INDEX 01 offset 0x56220 is 150 x 2352 =
    // 352800, and track 2 starts at 0x102660 = 450 x 2352.
    const std::string chainV2 = fromHex(R"(
        43 55 45 58 00 00 00 30
        41 00 00 00 ff ff ff 6a
        41 01 00 00 ff ff ff 6a  41 01 01 00 00 00 00 00
        01 02 00 00 00 00 01 2c  01 02 01 00 00 00 01 c2
        01 aa 01 00 00 00 02 a3
        44 41 4f 58 00 00 00 6a
        6a 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00
        00 00 20 01 01 02
        00 00 00 00 00 00 00 00  00 00 00 00
        09 30 06 00 00 01
        00 00 00 00 00 00 00 00  00 00 00 00 00 05 62 20
        00 00 00 00 00 10 26 60
        00 00 00 00 00 00 00 00  00 00 00 00
        09 30 07 00 00 01
        00 00 00 00 00 10 26 60  00 00 00 00 00 15 88 80
        00 00 00 00 00 1d 9b b0
        53 49 4e 46 00 00 00 04  00 00 00 02
        4d 54 59 50 00 00 00 04  00 00 00 01
        45 4e 44 21 00 00 00 00
        4e 45 52 35 00 00 00 00  00 1d 9b b0)");
    const Written v2 = nrgwriter::writeNrg(workedExample(2));
    const Written v1 = nrgwriter::writeNrg(workedExample(1));
    // The sectors take (450 + 375) x 2352 = 1,940,400 bytes, the chunks 202 and the footer 12.
    // This is an ASSERT because the substr calls below would throw on a file that is too short.
    ASSERT_EQ(v2.bytes.size(), 1940614u);
    EXPECT_EQ(v2.chainAt, 0x1D9BB0u);
    EXPECT_EQ(hexBytes(v2.bytes.substr(v2.chainAt)), hexBytes(chainV2));
    EXPECT_EQ(hexBytes(v1.bytes.substr(v1.chainAt, 8)), "4355455300000030");
    // The fifth cue point, track 2 INDEX 01. Version 1 writes times where version 2 writes LBAs:
    // 00 08 00 is 8 seconds, or 600 frames, which is LBA 450 plus the 150 frames before LBA 0.
    EXPECT_EQ(hexBytes(v1.bytes.substr(v1.cueAt + 32, 8)), "0102010000000800");
    // The second track entry's three offsets. Version 1 has 32-bit offsets, so an entry takes 18 +
    // 3 x 4 = 30 bytes where version 2 takes 18 + 3 x 8 = 42. The 22 is the header before the
    // first entry.
    EXPECT_EQ(hexBytes(v1.bytes.substr(v1.daoAt + 22 + 30 + 18, 12)), "0010266000158880001d9bb0");
    // The last 16 bytes are the empty END! chunk of 8 bytes and the version 1 footer: the NERO tag
    // and a 32-bit chunk offset, 8 bytes in place of the 12 of version 2.
    EXPECT_EQ(hexBytes(v1.bytes.substr(v1.bytes.size() - 16)), "454e4421000000004e45524f001d9bb0");
    // The version changes the chunks and the footer; the stored sectors ahead of them are the
    // same.
    EXPECT_EQ(v1.bytes.substr(0, v1.chainAt), v2.bytes.substr(0, v2.chainAt));

    for (const Written* w : {&v2, &v1}) {
        SCOPED_TRACE(w == &v2 ? "version 2" : "version 1");
        const std::string path = write("game.nrg", w->bytes);
        NrgFileInterface reader;
        // This part asks the file reader itself, whose table still shows INDEX 00 at -150 for
        // track 1. The open disc further down reports 0 there, since its table begins at LBA 0.
        reader.openFile(path);
        const NrgImage& image = reader.image();
        EXPECT_EQ(image.version, w == &v2 ? 2 : 1);
        ASSERT_EQ(image.tracks.size(), 2u);
        const struct {
            bool audio;
            uint8_t control;
            int32_t index0, index1;
            uint32_t sectors, pregap;
            uint64_t index1Offset;
        } expected[] = {{false, 4, -150, 0, 300, 150, 352800},
                        {true, 0, 300, 450, 225, 150, 1411200}};
        // The INDEX 01 offsets follow from the sectors stored ahead: 150 x 2352 = 352800 for track
        // 1 and (150 + 300 + 150) x 2352 = 1411200 for track 2. The sector count leaves the pregap
        // out.
        for (size_t k = 0; k < 2; ++k) {
            const NrgTrack& t = image.tracks[k];
            EXPECT_EQ(t.audio, expected[k].audio);
            EXPECT_EQ(t.control, expected[k].control);
            EXPECT_EQ(t.index0, expected[k].index0);
            EXPECT_EQ(t.index1, expected[k].index1);
            EXPECT_EQ(t.sectors, expected[k].sectors);
            EXPECT_EQ(t.storedPregap, expected[k].pregap);
            EXPECT_EQ(t.index1Offset, expected[k].index1Offset);
        }
        EXPECT_EQ(image.leadOut, 675);
        EXPECT_TRUE(image.notes.empty());
        // LBA 449, the last sector of track 2's pregap, is at byte 1 408 848.
        reader.seek(CDTime(449 + 150, CDTime::AbsoluteFrame));
        // Reading the last pregap sector shows that the pregap is addressed by its place in the
        // file: (449 + 150) x 2352 = 1408848. An offset wrong by one sector would return the first
        // sector of the music.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(reader.getBuffer()), 2352),
                  w->bytes.substr(1408848, 2352));
        EXPECT_EQ(reader.getCDLength().absoluteFrame(), 675u + 150);
        // With the whole pregap stored in the file, both settings must lead to the same table and
        // the same bytes.
        for (PregapRule rule : {PregapRule::firstTrackOnly, PregapRule::accurate}) {
            const OpenedDisc disc = openDisc(path, rule);
            EXPECT_EQ(disc.tracks, (std::vector<TableRow>{{false, 0, 0}, {true, 300, 450}}));
            EXPECT_EQ(disc.leadOut, 675);
            EXPECT_TRUE(disc.unstored.empty());
            // The pattern is numbered by frames from 00:00:00, so number 150 is LBA 0. Comparing
            // inside EXPECT_TRUE keeps a failure from printing more than a megabyte of binary
            // data.
            EXPECT_TRUE(disc.sectors == patternSectors(150, 675));
        }
    }
}

// A default sector with the start of an ISO 9660 volume descriptor written into the one at
// descriptorLba. Sectors of 2048 bytes begin with user data, while those of 2336 have 8 bytes of
// subheader first. The marker is split into two literals because the hex escape would otherwise
// take the C and D that follow as digits.
std::string cd001Sector(size_t, int32_t lba, uint32_t bytes, int32_t descriptorLba) {
    std::string out = nrgwriter::defaultSector(0, lba, bytes);
    if (lba == descriptorLba)
        out.replace(bytes == 2336 ? 8 : 0, 6,
                    "\x01"
                    "CD001");
    return out;
}

// One disc to write and what opening it must give. Unstored ranges are half open: {300, 450}
// covers LBA 300 to 449. The defaults at the end let a case leave out an empty list and the usual
// file name.
struct LayoutCase {
    const char* name;
    Disc disc;
    std::vector<TableRow> table;
    int32_t leadOut;
    std::vector<std::pair<int32_t, int32_t>> unstored = {};
    const char* file = "game.nrg";
};

TEST_F(NrgFiles, eachLayoutOpensWithTheDiscsTableAndSectors) {
    auto disc = [](std::vector<Track> tracks, int version = 2) {
        Disc d;
        d.tracks = std::move(tracks);
        d.version = version;
        return d;
    };
    // Builds a disc of one track, the track-at-once form the reader accepts. The oldest flag
    // chooses the older chunk kind and is used together with version 1.
    auto tao = [&](Track track, int version = 2, bool oldest = false) {
        Disc d = disc({track}, version);
        d.trackAtOnce = true;
        d.oldestTrackAtOnce = oldest;
        return d;
    };
    // Changes the order and number of chunks but none of the sectors. The expected table is
    // therefore the one of the plain worked example, which shows that chunks are found by their
    // tag and not by their position.
    Disc reordered = workedExample(2);
    reordered.daoBeforeCue = true;
    reordered.mediumType = false;
    reordered.moreChunks = nrgwriter::chunk("CDTX", std::string(36, '\x8f')) +
                           nrgwriter::chunk("DINF", std::string(4, '\0')) +
                           nrgwriter::chunk("AFNM", "game.bin");
    // Sectors of 2048 bytes carry no header with an address, so a track-at-once track of this kind
    // is placed by its volume descriptor, which ISO 9660 puts at LBA 16. Without stored pregap
    // sectors that is the file's sector 16, counted from 0.
    Disc cookedIso = tao(Track{code::mode1Cooked, 200, 0});
    cookedIso.sector = [](size_t k, int32_t lba, uint32_t bytes) {
        return cd001Sector(k, lba, bytes, 16);
    };
    // Here 150 sectors come first, so the descriptor for LBA 16 is the file's sector 166, counted
    // from 0. The track length of 200 leaves room for it, and the opened disc must still start at
    // LBA 0 and end at 200.
    Disc cookedIsoAfterPregap = tao(Track{code::mode2Cooked, 200, 150}, 1);
    cookedIsoAfterPregap.sector = [](size_t k, int32_t lba, uint32_t bytes) {
        return cd001Sector(k, lba, bytes, 16);
    };
    // The positions add up from the lengths. In the Mode 1 case with three audio tracks, track 1
    // ends at 50; track 2 has 33 pregap sectors and 20 of music, 83 to 102; track 3 has 17
    // unstored ones, 103 to 119, then 20 more; track 4 runs from 140 to the lead-out at 150.
    const LayoutCase cases[] = {
        {"data, then audio after a stored pregap (version 2)",
         workedExample(2),
         {{false, 0, 0}, {true, 300, 450}},
         675},
        {"the same, version 1", workedExample(1), {{false, 0, 0}, {true, 300, 450}}, 675},
        {"audio after an INDEX 00 pregap the file does not hold",
         disc({Track{code::mode2Raw, 300, 150}, Track{code::audio, 225, 0, 150}}),
         {{false, 0, 0}, {true, 300, 450}},
         675,
         {{300, 450}}},
        {"the same, version 1",
         disc({Track{code::mode2Raw, 300, 150}, Track{code::audio, 225, 0, 150}}, 1),
         {{false, 0, 0}, {true, 300, 450}},
         675,
         {{300, 450}}},
        {"track 1 without the 150 sectors before LBA 0, audio without a pregap",
         disc({Track{code::mode2Raw, 40}, Track{code::audio, 30}, Track{code::audio, 20, 75}}),
         {{false, 0, 0}, {true, 40, 40}, {true, 70, 145}},
         165},
        {"Mode 1 raw, three audio tracks, a pregap stored and one not",
         disc({Track{code::mode1Raw, 50, 150}, Track{code::audio, 20, 33},
               Track{code::audio, 20, 0, 17}, Track{code::audio, 10}}),
         {{false, 0, 0}, {true, 50, 83}, {true, 103, 120}, {true, 140, 140}},
         150,
         {{103, 120}}},
        {"2448-byte sectors with subchannel",
         disc({Track{code::mode2Sub, 40, 150}, Track{code::audioSub, 30, 150}}),
         {{false, 0, 0}, {true, 40, 190}},
         220},
        {"Mode 1 with subchannel, version 1",
         disc({Track{code::mode1Sub, 40, 150}}, 1),
         {{false, 0, 0}},
         40},
        {"Mode 1 user data (2048)",
         disc({Track{code::mode1Cooked, 40, 150}, Track{code::audio, 30, 150}}),
         {{false, 0, 0}, {true, 40, 190}},
         220},
        {"Mode 2 Form 1 user data (2048)",
         disc({Track{code::form1Cooked, 40, 150}}),
         {{false, 0, 0}},
         40},
        {"Mode 2 without sync and header (2336)",
         disc({Track{code::mode2Cooked, 40, 150}, Track{code::audio, 10, 0, 150}}, 1),
         {{false, 0, 0}, {true, 40, 190}},
         200,
         {{40, 190}}},
        {"MagicISO's cooked codes on 2352-byte sectors",
         disc({Track{code::mode1Cooked, 30, 150, 0, 2352}, Track{code::mode2Cooked, 20, 0, 0, 2352},
               Track{code::form1Cooked, 20, 0, 0, 2352}}),
         {{false, 0, 0}, {false, 30, 30}, {false, 50, 50}},
         70},
        {"mode code 0x08 as audio",
         disc({Track{code::mode2Raw, 30, 150}, Track{code::audioOther, 20, 150}}),
         {{false, 0, 0}, {true, 30, 180}},
         200},
        {"cue after the track list, no MTYP, other chunks skipped",
         reordered,
         {{false, 0, 0}, {true, 300, 450}},
         675},
        {"track at once, Mode 2 raw from LBA 0",
         tao(Track{code::mode2Raw, 60}),
         {{false, 0, 0}},
         60},
        {"track at once, the 2-second pregap stored and skipped",
         tao(Track{code::mode2Raw, 60, 150}),
         {{false, 0, 0}},
         60},
        {"track at once, version 1 (ETNF), Mode 1 raw",
         tao(Track{code::mode1Raw, 60}, 1),
         {{false, 0, 0}},
         60},
        {"track at once, the oldest list (TINF)",
         tao(Track{code::mode2Raw, 60, 150}, 1, true),
         {{false, 0, 0}},
         60},
        {"track at once, ISO 9660 user data", cookedIso, {{false, 0, 0}}, 200},
        {"track at once, 2336-byte sectors after a stored pregap",
         cookedIsoAfterPregap,
         {{false, 0, 0}},
         200},
        {"track at once, subchannel", tao(Track{code::mode1Sub, 30, 150}), {{false, 0, 0}}, 30},
        {"a name in Japanese",
         workedExample(2),
         {{false, 0, 0}, {true, 300, 450}},
         675,
         {},
         "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.nrg"},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Written w = nrgwriter::writeNrg(c.disc);
        const std::string path = write(c.file, w.bytes);
        // Checked apart from the open, so that a failure tells whether the format was not
        // recognized or the image was not read.
        EXPECT_EQ(identifyImage(path).name, std::string("Nero image"));
        for (PregapRule rule : {PregapRule::firstTrackOnly, PregapRule::accurate}) {
            OpenedDisc opened;
            // outcome gives "opens" for a call that succeeds and otherwise the error's text, so a
            // refused image fails here with its reason. The ASSERT leaves the test then, since the
            // comparisons below would look at an empty result.
            ASSERT_EQ(outcome([&] { opened = openDisc(path, rule); }), "opens");
            EXPECT_EQ(opened.tracks, c.table);
            EXPECT_EQ(opened.leadOut, c.leadOut);
            EXPECT_EQ(opened.unstored, c.unstored);
            // A track-at-once track starts where its first sector says LBA 0 is: the writer
            // stores the skipped sectors as it stores track 1's before LBA 0.
            const std::string expected = expectedDisc(c.disc, w);
            // The whole disc is compared first as a plain yes or no. The loop below runs when that
            // fails, to name the place without printing the data.
            EXPECT_TRUE(opened.sectors == expected);
            for (size_t at = 0; at < expected.size() && opened.sectors != expected; at += 2352)
                if (opened.sectors.compare(at, 2352, expected, at, 2352) != 0) {
                    // Both strings begin at LBA 0 and go in steps of one sector, so the byte
                    // position divided by 2352 is the LBA. One report is enough, since later
                    // sectors are often wrong for the same cause.
                    ADD_FAILURE() << "first wrong sector: LBA " << at / 2352;
                    break;
                }
        }
    }
}

// A track-at-once audio track has no header to place it by: it starts at its first sector.
TEST_F(NrgFiles, aTrackAtOnceAudioTrackIsTakenAsItIs) {
    Disc disc;
    disc.trackAtOnce = true;
    disc.tracks = {Track{code::audio, 40, 150}};
    const std::string path = write("audio.nrg", nrgwriter::writeNrg(disc).bytes);
    const OpenedDisc opened = openDisc(path, PregapRule::accurate);
    EXPECT_EQ(opened.tracks, (std::vector<TableRow>{{true, 0, 0}}));
    EXPECT_EQ(opened.leadOut, 190);
    EXPECT_TRUE(opened.sectors == patternSectors(0, 190));
}

TEST_F(NrgFiles, subchannelOf2448ByteSectorsIsServedWithItsRecordedCheckBytes) {
    Disc disc;
    // Track 1 takes LBA 0 to 39, track 2 has its pregap at 40 to 189 and music at 190 to 219, both
    // with subchannel. Track 3's pregap at 220 to 294 is not in the file and its music at 295 to
    // 314 has 2352-byte sectors.
    disc.tracks = {Track{code::mode2Sub, 40, 150}, Track{code::audioSub, 30, 150},
                   Track{code::audio, 20, 0, 75}};
    const std::string path = write("sub.nrg", nrgwriter::writeNrg(disc).bytes);
    DiscImage image;
    openDiscImage(path, image);
    ASSERT_TRUE(image.reader->hasSubchannel());
    EXPECT_TRUE(image.reader->subchannelHasQ());
    // The third track stores none, nor its pregap: the subchannel source computes those.
    for (int32_t lba : {0, 1, 39, 40, 100, 189, 190, 219, 220, 294, 295, 314}) {
        SCOPED_TRACE(lba);
        const CDTime t(uint32_t(lba + 150), CDTime::AbsoluteFrame);
        image.reader->seek(t);
        uint8_t block[96];
        // The LBAs tried are the first and last of each stretch, where a wrong boundary would
        // show. From 220 on the read must return false, even though the reader as a whole says it
        // has subchannel; the block is then not looked at.
        const bool stored = lba < 220;
        ASSERT_EQ(image.reader->readSubchannel(t, block), stored);
        if (stored) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 96),
                      nrgwriter::defaultSubchannel(lba));
        }
    }
    // Read without the sector first, from a copy.
    auto copy = image.reader->reopen();
    uint8_t block[96];
    // LBA 77 lies in track 2's stored pregap. The copy has served no sector and had no seek, so
    // the call must find the block by the time it is given and not by an earlier position.
    ASSERT_TRUE(copy->readSubchannel(CDTime(150 + 77, CDTime::AbsoluteFrame), block));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 96), nrgwriter::defaultSubchannel(77));
}

// Tracks of four sectors of 2352 bytes: data with the 150 before LBA 0, audio with a stored
// 2-sector pregap. Patched below into every kind of damage.
struct Small {
    Written w;
    size_t cue(size_t point) const { return w.cueAt + 8 * point; }
    size_t entry(size_t track) const { return w.daoAt + 22 + 42 * track; }
};

// Small enough to copy for many cases. Track 1 ends at LBA 4, track 2 has INDEX 00 at 4, INDEX 01
// at 6 and ends at 10. With the 150 sectors before LBA 0 the file stores 160 sectors, so the
// chunks start at byte 376320.
Small smallImage(int version = 2) {
    Disc disc;
    disc.version = version;
    disc.tracks = {Track{code::mode2Raw, 4, 150}, Track{code::audio, 4, 2}};
    return Small{nrgwriter::writeNrg(disc)};
}

// Keeps the sectors and puts another chunk list behind them. The list starts where the old one
// did, so the new footer can use the same offset even when the list is longer or shorter. The
// footer is the version 2 one, so the image passed in should be version 2 as well.
std::string withChain(const Small& s, const std::string& chain) {
    std::string bytes = s.w.bytes.substr(0, s.w.chainAt) + chain + "NER5";
    nrgwriter::putBe(bytes, s.w.chainAt, 8);
    return bytes;
}

// Starts from one good image and breaks a single thing in most cases, so the reader must get past
// its earlier checks before it gives the expected reason. A change in the order of those checks
// can therefore change which message a case gets.
TEST_F(NrgFiles, eachMalformedImageIsRefusedWithItsReason) {
    const Small s = smallImage();
    const std::string& good = s.w.bytes;
    const size_t chain = s.w.chainAt, footer = good.size() - 12;
    // Both chunks are cut out with their 8-byte headers, which lie just before cueAt and daoAt.
    // The cue's length is right because the track list follows the cue directly in this image.
    const std::string cue = good.substr(s.w.cueAt - 8, s.w.daoAt - s.w.cueAt);
    const std::string dao = good.substr(s.w.daoAt - 8, 8 + 22 + 2 * 42);
    const std::string end = nrgwriter::chunk("END!", "");
    // Fields 0, 1 and 2 are the offsets of INDEX 00, INDEX 01 and the track's end, 8 bytes each
    // from byte 18 of an entry.
    auto offsetField = [&](size_t track, int field) { return s.entry(track) + 18 + 8 * field; };
    auto be64 = [](uint64_t v) {
        std::string out;
        nrgwriter::putBe(out, v, 8);
        return out;
    };
    std::string manyChunks;
    // One chunk more than the limit of 64, placed ahead of a complete cue and track list, so the
    // number of chunks is what gets the image refused.
    for (int k = 0; k < 65; ++k) manyChunks += nrgwriter::chunk("DINF", "");
    Disc twoTao;
    twoTao.trackAtOnce = true;
    twoTao.tracks = {Track{code::mode2Raw, 10}, Track{code::audio, 10}};
    Disc emptyTao = twoTao;
    emptyTao.tracks.clear();
    Disc unplaced;
    unplaced.trackAtOnce = true;
    unplaced.tracks = {Track{code::mode2Raw, 10}};
    // Sectors filled with one letter have neither a sync and header nor a volume descriptor, so
    // nothing tells where LBA 0 is.
    unplaced.sector = [](size_t, int32_t, uint32_t bytes) { return std::string(bytes, 'x'); };
    Disc unplacedCooked = unplaced;
    // The cooked track is given 200 sectors so that sector 166, LBA 16 after a 150-sector pregap,
    // exists in the file. The refusal then comes from the missing descriptor and not from a track
    // that is too short to look.
    unplacedCooked.tracks = {Track{code::mode1Cooked, 200}};
    const Written twoTaoFile = nrgwriter::writeNrg(twoTao);
    Disc oneTao = unplaced;
    // Without its own sector function the disc gets the default pattern and can be placed. The
    // track-at-once cases that patch this file are then refused for the patched field alone.
    oneTao.sector = nullptr;
    const Written oneTaoFile = nrgwriter::writeNrg(oneTao);
    // The payload is exactly 1 MiB, so its header and the chunks after it push the list over the
    // limit. The rest of the list is valid, and the expected message gives its full size.
    const std::string hugeChain =
        nrgwriter::chunk("CDTX", std::string(1024 * 1024, '\0')) + cue + dao + end;
    // Tracks must meet exactly, with the stored pregap counted. Moving track 2's INDEX 01 to LBA 7
    // makes it start at 7 - 2 = 5, a gap after track 1's end at 4; moving it to 5 makes it start
    // at 3, an overlap. An end offset 4 x 2352 bytes before the chunks equals INDEX 01's offset
    // and leaves no sector.
    const struct {
        const char* name;
        std::string bytes;
        std::string message; // after "PATH: "
    } cases[] = {
        {"shorter than a footer", "NER5\0\0\0",
         "not a Nero image: it has no NER5/NERO footer (a cut download?)"},
        {"a raw image named .nrg", patternSectors(150, 3),
         "not a Nero image: it has no NER5/NERO footer (a cut download?)"},
        {"a download cut short", good.substr(0, good.size() - 1),
         "not a Nero image: it has no NER5/NERO footer (a cut download?)"},
        {"the chunks start at the footer", patched(good, footer + 4, be64(footer)),
         "its chunk list starts at byte " + std::to_string(footer) +
             ", at or past its footer (byte " + std::to_string(footer) + ")"},
        {"the chunks start past the end", patched(good, footer + 4, be64(~uint64_t(0))),
         "its chunk list starts at byte 18446744073709551615, at or past its footer (byte " +
             std::to_string(footer) + ")"},
        {"a chunk past the footer", patched(good, s.w.cueAt - 4, be32(0x7FFFFFF0)),
         "its CUEX chunk at byte " + std::to_string(chain) + " runs past its footer"},
        {"a chunk header cut by the footer", withChain(s, cue + "SIN"),
         "the chunk at byte " + std::to_string(chain + cue.size()) + " runs past its footer"},
        {"no END!", withChain(s, cue + dao), "its chunk list has no END! chunk"},
        {"more than 64 chunks", withChain(s, manyChunks + cue + dao + end),
         "its chunk list holds more than 64 chunks"},
        {"a chain longer than 1 MiB", withChain(s, hugeChain),
         "its chunk list takes " + std::to_string(hugeChain.size()) +
             " bytes, more than a Nero image holds (1 MiB)"},
        {"no track information", withChain(s, nrgwriter::chunk("SINF", be32(1)) + end),
         "no track information (no cue and disc-at-once chunks, no track-at-once chunk)"},
        {"a cue without a DAO chunk", withChain(s, cue + end),
         "its CUEX chunk has no DAOX/DAOI chunk to go with it"},
        {"a DAO chunk without a cue", withChain(s, dao + end),
         "its DAOX chunk has no CUEX/CUES chunk to go with it"},
        {"a cue of 47 bytes", withChain(s, nrgwriter::chunk("CUEX", cue.substr(8, 47)) + dao + end),
         "its CUEX chunk of 47 bytes is no whole number of 8-byte cue points"},
        {"a DAO chunk of 22 + 84 + 1 bytes",
         withChain(s, cue + nrgwriter::chunk("DAOX", dao.substr(8) + std::string(1, '\0')) + end),
         "its DAOX chunk of 107 bytes is not a 22-byte header and whole 42-byte track entries"},
        {"a DAO chunk shorter than its header",
         withChain(s, cue + nrgwriter::chunk("DAOX", dao.substr(8, 20)) + end),
         "its DAOX chunk of 20 bytes is not a 22-byte header and whole 42-byte track entries"},
        {"two entries for tracks 1 to 3", patched(good, s.w.daoAt + 21, "\x03"),
         "its DAOX chunk holds 2 track entries for tracks 1 to 3"},
        {"tracks from 0", patched(good, s.w.daoAt + 20, std::string(1, '\0')),
         "its DAOX chunk names tracks 0 to 2, not within 1 to 99"},
        {"tracks past 99", patched(good, s.w.daoAt + 20, "\x63\x64"),
         "its DAOX chunk names tracks 99 to 100, not within 1 to 99"},
        {"a track byte that is no BCD", patched(good, s.cue(3) + 1, "\x1A"),
         "cue point 4 has track 0x1A, no BCD number"},
        {"an index byte that is no BCD", patched(good, s.cue(2) + 2, "\x0F"),
         "cue point 3 has index 0x0F, no BCD number"},
        {"a cue point before the lead-in", patched(good, s.cue(3) + 4, be32(uint32_t(-151))),
         "cue point 4 lies at LBA -151, outside any CD"},
        {"a cue for track 3", patched(good, s.cue(3) + 1, "\x03"),
         "its cue names track 3, which its track list lacks"},
        {"index 01 twice", patched(good, s.cue(3) + 2, "\x01"),
         "its cue gives track 2 index 1 twice"},
        {"no INDEX 01 point", patched(good, s.cue(4) + 2, "\x02"),
         "track 2 has no INDEX 01 cue point"},
        {"track 1's INDEX 01 not at LBA 0", patched(good, s.cue(2) + 4, be32(1)),
         "track 1's INDEX 01 is at LBA 1, not LBA 0"},
        {"INDEX 01 values that do not rise", patched(good, s.cue(4) + 4, be32(0)),
         "track 2's INDEX 01 (LBA 0) does not come after track 1's (LBA 0)"},
        {"a gap between tracks", patched(good, s.cue(4) + 4, be32(7)),
         "track 1 ends at LBA 4 but track 2 starts at LBA 5 (a gap)"},
        {"an overlap of tracks", patched(good, s.cue(4) + 4, be32(5)),
         "track 1 ends at LBA 4 but track 2 starts at LBA 3 (an overlap)"},
        {"offsets out of order", patched(good, offsetField(1, 1), be64(0)),
         "track 2's offsets are out of order (INDEX 00 at byte 362208, INDEX 01 at 0, end at "
         "376320)"},
        {"a track past the first chunk", patched(good, offsetField(1, 2), be64(chain + 2352)),
         "track 2 ends at byte " + std::to_string(chain + 2352) +
             ", past the sectors (the chunks start at byte " + std::to_string(chain) + ")"},
        {"offsets that are not whole sectors", patched(good, offsetField(1, 2), be64(chain - 1)),
         "track 2's offsets are not whole 2352-byte sectors"},
        {"a track of no sector", patched(good, offsetField(1, 2), be64(chain - 4 * 2352)),
         "track 2 holds no sector from its INDEX 01 on"},
        {"an unknown mode code", patched(good, s.entry(1) + 14, "\x09"),
         "track 2 has mode code 0x09, which is unknown"},
        {"a size that fits neither the code nor MagicISO's rule",
         patched(good, s.entry(0) + 12, std::string("\x08\x00", 2)),
         "track 1 has mode code 0x06, whose sectors take 2352 bytes, with 2048-byte sectors"},
        {"2448-byte sectors with a code without subchannel",
         patched(good, s.entry(0) + 12, "\x09\x90"),
         "track 1 has mode code 0x06, whose sectors take 2352 bytes, with 2448-byte sectors"},
        {"a subchannel code with 2352-byte sectors", patched(good, s.entry(1) + 14, "\x10"),
         "track 2 has mode code 0x10, whose sectors take 2448 bytes, with 2352-byte sectors"},
        {"a DVD", patched(good, s.w.mtypAt, be32(0x00002)),
         "not a CD image (its medium type is 0x00002)"},
        {"track at once with two tracks", twoTaoFile.bytes,
         "Nero track-at-once image with 2 tracks is not supported"},
        {"track at once with no track", nrgwriter::writeNrg(emptyTao).bytes,
         "its ETN2 chunk lists no track"},
        {"a track-at-once data track with no header to place it",
         nrgwriter::writeNrg(unplaced).bytes,
         "the start of its track-at-once track cannot be placed: no sector header says 00:02:00 "
         "where LBA 0 would be"},
        {"a track-at-once cooked track without a volume descriptor",
         nrgwriter::writeNrg(unplacedCooked).bytes,
         "the start of its track-at-once track cannot be placed: no ISO 9660 volume descriptor "
         "where LBA 16 would be"},
        {"a track-at-once track past the first chunk",
         patched(oneTaoFile.bytes, oneTaoFile.taoAt + 8, be64(oneTaoFile.chainAt + 1)),
         "track 1 ends past the sectors (the chunks start at byte " +
             std::to_string(oneTaoFile.chainAt) + ")"},
        {"a track-at-once length that is not whole sectors",
         patched(oneTaoFile.bytes, oneTaoFile.taoAt + 8, be64(2352 * 10 - 1)),
         "track 1's length is not whole 2352-byte sectors"},
        {"a track-at-once track of no sector",
         patched(oneTaoFile.bytes, oneTaoFile.taoAt + 8, be64(0)), "track 1 holds no sector"},
        {"a track-at-once mode code that is unknown",
         patched(oneTaoFile.bytes, oneTaoFile.taoAt + 16, be32(0x1F)),
         "track 1 has mode code 0x1F, which is unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write("bad.nrg", c.bytes);
        NrgFileInterface reader;
        // The whole text is compared, path included, so the numbers in a message are tested along
        // with the kind of error. A file that opened after all would give "opens" here and fail
        // the case.
        EXPECT_EQ(outcome([&] { reader.openFile(path); }), path + ": " + c.message);
    }
}

// Covers disagreements inside an image that do not prevent the open. For each, the table must come
// out as the track list says, and the note, if there is one, must match word for word.
TEST_F(NrgFiles, whatTheOpenNoticesIsNotedAndTheOffsetsAndModeCodesDecide) {
    const Written example = nrgwriter::writeNrg(workedExample(2));
    const std::string cue = example.bytes.substr(example.cueAt - 8, example.daoAt - example.cueAt);
    const std::string dao = example.bytes.substr(example.daoAt - 8, 8 + 22 + 2 * 42);
    Disc twoSessions = workedExample(2);
    // A second cue and track list after the first pair count as a second session. Both pairs
    // describe the same sectors here, so the note is what shows that the second was seen.
    twoSessions.moreChunks = cue + dao;
    Disc audioControl = workedExample(2);
    // The byte's high half is the control and its low half the 1 found in the other cue points
    // too. With 0x01 the control is 0, audio, which is the 0x00 in the expected note; the usual
    // 0x41 gives 4, data.
    audioControl.tracks[0].control = 0x01;
    Disc subchannel;
    subchannel.tracks = {Track{code::mode2Sub, 30, 150}, Track{code::audioSub, 20, 150}};
    // Track 2 has INDEX 01 at 180 and 150 stored pregap sectors, so its INDEX 00 is 180 - 150 =
    // 30, whatever the cue says.
    Written wrongIndex0 = nrgwriter::writeNrg(subchannel);
    // Track 2's INDEX 00 point 10 sectors late, as images with subchannel are reported to
    // carry it: the stored pregap places INDEX 00 all the same.
    wrongIndex0.bytes = patched(wrongIndex0.bytes, wrongIndex0.cueAt + 3 * 8 + 4, be32(40));
    // The lead-in point made a track 2 INDEX 02 point: kept with the track.
    const std::string index2 = patched(example.bytes, example.cueAt, fromHex("01020200000001f4"));
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> notes;
        std::vector<TableRow> table;
    } cases[] = {
        {"a second session",
         nrgwriter::writeNrg(twoSessions).bytes,
         {"the image holds 2 sessions; only the first is read"},
         {{false, 0, 0}, {true, 300, 450}}},
        {"a lead-out point that differs",
         patched(example.bytes, example.cueAt + 5 * 8 + 4, be32(700)),
         {"the cue's lead-out is at LBA 700, the tracks end at LBA 675; the tracks' end is used"},
         {{false, 0, 0}, {true, 300, 450}}},
        {"a cue that calls the data track audio",
         nrgwriter::writeNrg(audioControl).bytes,
         {"track 1: the cue's control 0x00 says audio, mode code 0x06 says data; the mode code is "
          "followed"},
         {{false, 0, 0}, {true, 300, 450}}},
        {"a cue INDEX 00 that the stored pregap contradicts",
         wrongIndex0.bytes,
         {},
         {{false, 0, 0}, {true, 30, 180}}},
        {"an INDEX 02 point", index2, {}, {{false, 0, 0}, {true, 300, 450}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write("noted.nrg", c.bytes);
        NrgFileInterface reader;
        ASSERT_EQ(outcome([&] { reader.openFile(path); }), "opens");
        EXPECT_EQ(reader.image().notes, c.notes);
        // The image is opened a second time through the disc layer, which shows that the decisions
        // made while reading the chunks also reach the table the program uses.
        EXPECT_EQ(openDisc(path, PregapRule::firstTrackOnly).tracks, c.table);
    }
    NrgFileInterface reader;
    reader.openFile(write("index2.nrg", index2));
    EXPECT_EQ(reader.image().tracks[1].moreIndexes,
              (std::vector<std::pair<int, int32_t>>{{2, 500}}));
    EXPECT_EQ(reader.image().tracks[0].control, 4);
    NrgFileInterface followed;
    followed.openFile(write("audio.nrg", nrgwriter::writeNrg(audioControl).bytes));
    // The mode code decides the track's control as well as its type: the cue said 0, yet the track
    // has 4, so the two fields cannot contradict each other.
    EXPECT_EQ(followed.image().tracks[0].control, 4);
}

// Images of Mode 2 Form 1 user data kept none of the Form 2 sectors: said once at the open.
TEST_F(NrgFiles, anImageOfForm1UserDataSaysOnceThatForm2SectorsWereLost) {
    Disc disc;
    // Two tracks of this kind, to show that the message appears a single time and names the first
    // of them.
    disc.tracks = {Track{code::form1Cooked, 30, 150}, Track{code::form1Cooked, 20}};
    const std::string path = write("form1.nrg", nrgwriter::writeNrg(disc).bytes);
    // Cleared just before the open, so the comparison holds only what this open shows.
    environment.dialog().shown.clear();
    NrgFileInterface reader;
    reader.openFile(path);
    EXPECT_EQ(environment.dialog().shown,
              std::vector<std::string>{"message: " + path +
                                       ": track 1 holds Mode 2 Form 1 user data only: Form 2 "
                                       "sectors (XA audio, video) were lost when the image was "
                                       "made"});
    environment.dialog().shown.clear();
    NrgFileInterface raw;
    raw.openFile(write("raw.nrg", nrgwriter::writeNrg(workedExample(1)).bytes));
    // Raw Mode 2 sectors have lost nothing, so opening them must stay silent.
    EXPECT_TRUE(environment.dialog().shown.empty());
}

// The footer is enough to recognize an image under another extension. The extension is enough too:
// a .nrg file without a footer is still taken for this format, and refused with a reason, instead
// of being played as raw sectors. A file with neither is a raw image.
TEST_F(NrgFiles, aNeroImageIsKnownByItsFooterWhateverItsName) {
    const std::string v2 = nrgwriter::writeNrg(workedExample(2)).bytes;
    const std::string v1 = nrgwriter::writeNrg(workedExample(1)).bytes;
    const struct {
        const char* file;
        std::string bytes;
        const char* format;
        std::string opens; // "opens" or the error after "PATH: "
        const char* base;  // side files hang off it
    } cases[] = {
        {"game.bin", v2, "Nero image", "opens", "game"},
        {"game.img", v1, "Nero image", "opens", "game"},
        {"Game.NRG", v1, "Nero image", "opens", "Game"},
        {"disc.iso.nrg", v2, "Nero image", "opens", "disc.iso"},
        {"game.nrg", patternSectors(150, 40), "Nero image",
         "not a Nero image: it has no NER5/NERO footer (a cut download?)", ""},
        {"short.nrg", "NERO", "Nero image",
         "not a Nero image: it has no NER5/NERO footer (a cut download?)", ""},
        {"plain.bin", patternSectors(150, 40), "raw image", "opens", "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = write(c.file, c.bytes);
        EXPECT_EQ(identifyImage(path).name, std::string(c.format));
        DiscImage image;
        const std::string result = outcome([&] { openDiscImage(path, image); });
        EXPECT_EQ(result, c.opens == "opens" ? c.opens : path + ": " + c.opens);
        if (result == "opens") {
            // The base path is the file's path without its last extension: "disc.iso.nrg" keeps
            // "disc.iso". Refused images have no base path to compare, which is why their cases
            // leave it empty.
            EXPECT_EQ(image.basePath, folder.file(c.base));
        }
    }
    // The commas on both sides make this a match for the whole extension and not for a part of a
    // longer one. The pattern itself is printed on failure.
    EXPECT_NE(imageFilePattern().find(",nrg,"), std::string::npos) << imageFilePattern();
}

// Every offset was checked when the image was opened: a file cut afterwards fails the reads
// past its new end, said once, and the reads before it go on.
TEST_F(NrgFiles, aFileCutAfterTheOpenFailsItsReadsOnceSaidAndTheNextReadStartsClean) {
    Disc disc;
    disc.tracks = {Track{code::mode2Sub, 40, 150}, Track{code::audioSub, 30, 150}};
    const Written w = nrgwriter::writeNrg(disc);
    const std::string path = write("cut.nrg", w.bytes);
    NrgFileInterface reader;
    reader.openFile(path);
    // Cut inside track 2's pregap: LBA 100 is the last whole sector left.
    const uint64_t cut = (150 + 40 + 60 + 1) * uint64_t(2448);
    // The reader stays open while the file shrinks, so its table still describes the full length
    // and the failure can come only from the read.
    std::filesystem::resize_file(path, cut);
    environment.dialog().shown.clear();
    auto sectorAt = [&](int32_t lba) {
        reader.seek(CDTime(uint32_t(lba + 150), CDTime::AbsoluteFrame));
        return std::string(reinterpret_cast<char*>(reader.getBuffer()), 2352);
    };
    // The second round repeats the same reads on the same reader, to show that a failure leaves no
    // state behind that spoils later reads or hides a later failure.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(sectorAt(100) == patternSectors(250, 1));
        const std::string failure = outcome([&] { sectorAt(101); });
        // LBA 101 is frame 251, and 251 = 3 x 75 + 26 gives the time 00:03:26. The byte is the cut
        // itself, because the missing sector would have begun right there.
        EXPECT_EQ(failure, "Error reading Nero image " + path + " | the sector at 00:03:26 (byte " +
                               std::to_string(cut) +
                               ") cannot be read: the file is shorter than when it was opened");
        // After a failed read the buffer holds zeros. If the sector of LBA 100 were still in it,
        // the caller would get old data under a new position.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(reader.getBuffer()), 2352),
                  std::string(2352, '\0'));
        uint8_t block[96];
        // LBA 150 is past the cut as well. A failed subchannel read is reported by its return
        // value and, as the count at the end shows, adds no message of its own.
        EXPECT_FALSE(reader.readSubchannel(CDTime(150 + 150, CDTime::AbsoluteFrame), block));
        // A good read in between ends the run of failures, so the failure in the next round counts
        // as a new one and is shown again. Hence two messages for two rounds.
        EXPECT_TRUE(sectorAt(5) == patternSectors(155, 1));
        EXPECT_TRUE(reader.readSubchannel(CDTime(150 + 5, CDTime::AbsoluteFrame), block));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 96), nrgwriter::defaultSubchannel(5));
    }
    // Shown the first time of each run of failures.
    EXPECT_EQ(environment.dialog().shown.size(), 2u);
}

TEST_F(NrgFiles, aCopyAndTheSectorCacheServeTheSameSectors) {
    Disc disc;
    // Three sector sizes in one image, 2048, 2352 and 2448 bytes, with 20 pregap sectors that are
    // not in the file. A position worked out with one size for the whole file would go wrong from
    // track 2 on.
    disc.tracks = {Track{code::mode1Cooked, 40, 150}, Track{code::audio, 30, 0, 20},
                   Track{code::mode2Sub, 25}};
    const Written w = nrgwriter::writeNrg(disc);
    const std::string path = write("copy.nrg", w.bytes);
    const std::string expected = expectedDisc(disc, w);
    for (const char* mode : {"", "new"}) {
        SCOPED_TRACE(mode);
        // The cache settings are set before the image is opened, and the same checks run with the
        // setting left empty and with "new". The served sectors must not depend on it.
        SettingsStore::value("cachemode") = mode;
        SettingsStore::value("cachesize") = "30";
        DiscImage image;
        openDiscImage(path, image);
        // The copy is made before the original has read anything and is then read from start to
        // end in one call, while the original is read one sector at a time. Both ways must give
        // the same 115 sectors.
        auto copy = image.reader->reopen();
        std::string fromCopy(expected.size(), '\0'), backwards(expected.size(), '\0');
        copy->readSectors(firstStoredSector, uint32_t(expected.size() / 2352),
                          reinterpret_cast<uint8_t*>(&fromCopy[0]));
        EXPECT_TRUE(fromCopy == expected);
        // Reads from the last sector down to LBA 0, so a read-ahead that assumes rising positions
        // gets no help. The test k-- > 0 compares before it decrements, which lets the loop reach
        // 0 and stop although k is unsigned.
        for (uint32_t k = uint32_t(expected.size() / 2352); k-- > 0;) {
            image.reader->seek(CDTime(150 + k, CDTime::AbsoluteFrame));
            // The sector is copied out at once, before the next seek, and stored at its place by
            // LBA, so the result can be compared with the disc in normal order.
            std::memcpy(&backwards[size_t(k) * 2352], image.reader->getBuffer(), 2352);
        }
        EXPECT_TRUE(backwards == expected);
    }
}

} // namespace
