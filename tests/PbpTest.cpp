// PBP files written here from patterned images: what the reader opens, serves and refuses,
// and how a file of several discs opens as a set.
#include <gtest/gtest.h>

#include <cstring>

#include "base/SettingsStore.h"
#include "disc/DiscImage.h"
#include "file/ImageFormat.h"
#include "file/PbpFileInterface.h"
#include "plugin/OpenFlow.h"
#include "tests/TestSupport.h"
#include "tools/PbpWriter.h"
#include "ui/ConfigControls.h"

namespace {

using pbpwriter::DiscSource;
using pbpwriter::TocTrack;

// Where the disc section begins in a written file; the tests patch bytes relative to it. For a
// file of one disc, the disc header is at +0x400, the table of contents at +0x800, the block index
// at +0x4000 and the block data at +0x100000. A file of several discs has its list of discs at
// +0x200.
constexpr uint32_t psarAt = 0x10000;

DiscSource patternDisc(uint32_t sectors) {
    DiscSource disc;
    // The pattern depends on the absolute frame, so it starts at 150 (00:02:00) like the disc.
    // Image sector 40 therefore equals patternSectors(150 + 40, 1).
    disc.image = patternSectors(150, sectors);
    return disc;
}

// Data track 1 (100 sectors), a 150-sector gap and audio track 2 (60 sectors): the
// format's worked example, block 2 stored.
DiscSource exampleDisc() {
    // 100 + 150 + 60 = 310 sectors, or 20 blocks with the last one partly filled. Track 2's gap
    // starts at frame 250 and its music at 400, which is image sector 250. Other tests count on
    // these numbers.
    DiscSource disc = patternDisc(310);
    disc.tracks = {TocTrack{false, 150, 0, 0}, TocTrack{true, 400, 250, 0}};
    disc.stored = {2};
    return disc;
}

// Reads four bytes with the lowest first by going from the top byte down: 78 56 34 12 gives
// 0x12345678. The cast to uint8_t matters where char is signed, since a byte of 0x80 or more would
// otherwise be sign-extended and spoil the bits above it.
uint32_t u32At(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(bytes[at + i]);
    return v;
}

// Works on its own copy, so one good file can serve many cases. It replaces as many bytes as it
// inserts, which keeps later offsets where they were as long as the patch ends inside the file.
std::string patched(std::string bytes, size_t at, const std::string& with) {
    bytes.replace(at, with.size(), with);
    return bytes;
}

std::string le32(uint32_t v) {
    std::string out(4, '\0');
    pbpwriter::putLe(out, 0, v, 4);
    return out;
}

std::string readAll(FileInterface& reader) {
    // The length is an absolute end time, so the first stored sector is taken off to get a count:
    // for the example disc 460 - 150 = 310.
    const uint32_t sectors = (reader.getCDLength() - firstStoredSector).absoluteFrame();
    std::string out(size_t(sectors) * 2352, '\0');
    // One call for the whole disc, so the reader has to carry a single request across its block
    // boundaries.
    reader.readSectors(firstStoredSector, sectors, reinterpret_cast<uint8_t*>(&out[0]));
    return out;
}

class PbpFiles : public ::testing::Test {
protected:
    PluginEnvironment environment;
    // Refers into environment and so must be declared after it.
    TempFolder& folder = environment.folder;

    std::string write(const std::string& name, const std::string& bytes) {
        writeFile(folder.file(name), bytes);
        return folder.file(name);
    }
};

TEST_F(PbpFiles, eachFileOpensWithItsSectorsAndTableOrIsRefusedWithItsReason) {
    const std::string one = pbpwriter::writePbp({exampleDisc()});
    const std::string two = pbpwriter::writePbp({exampleDisc(), patternDisc(33)});
    // Positions for a file of one disc. Offsets inside the index count from data, not from the
    // start of the file.
    const size_t index = psarAt + 0x4000, data = psarAt + 0x100000;
    DiscSource storedOnly = exampleDisc();
    storedOnly.deflate = false;
    DiscSource template_ = patternDisc(40);
    // 27:19:22 is frame 122947, far beyond the 40 sectors of the image. The reader must stop at
    // the end of the blocks instead: 40 sectors are padded to three blocks, so 48 are served and
    // the last 8 are zeros.
    template_.leadOut = (27 * 60 + 19) * 75 + 22; // the converters' stock table
    DiscSource copyBit = exampleDisc();
    // The upper four bits are the control field: 6 is data with copying permitted and 2 is audio
    // with copying permitted. Only the bit worth 4 separates data from audio, so the result must
    // equal that of the plain example disc.
    copyBit.tracks = {TocTrack{false, 150, 0, 0x61}, TocTrack{true, 400, 250, 0x21}};
    DiscSource lateAudio = patternDisc(40);
    // Image sector 48 is the first one after the three blocks (0 to 47), so nothing of this track
    // is stored and the table must drop it.
    lateAudio.tracks = {TocTrack{false, 150, 0, 0}, TocTrack{true, 150 + 48, 0, 0}};
    lateAudio.leadOut = 150 + 60;
    // The length is given because the text starts with a zero byte, which would otherwise end it
    // at once.
    const std::string pgd = std::string("\0PGD", 4);
    std::string badBcd = one;
    // Entries are 10 bytes long. A0, A1, A2 and track 1 take the first 40, and byte 8 of the next
    // entry is the seconds. 0x6A fails because its low digit, A, is not decimal.
    badBcd[psarAt + 0x800 + 40 + 8] = 0x6A; // track 2's seconds
    // Each row is a file, the disc asked for and what must come of it. The damaged rows change one
    // spot in a good file, so one check is met at a time: a block length of 65535 exceeds the 16 *
    // 2352 = 37632 bytes of a raw block, and a track 2 time of 00:01:00 is frame 75, before track
    // 1 at 150.
    const struct {
        const char* name;
        std::string bytes;
        size_t disc;
        // A leading % stands for the file's path, which is not known until the file is written. A
        // bar separates the message from its detail.
        std::string result;           // "opens" or the error's lines
        uint32_t sectors;             // served, when it opens; past the image's own, zeros
        std::vector<uint32_t> tracks; // INDEX 01 in image sectors
        std::vector<bool> audio;
        uint32_t patterned = 0; // the image's own sectors, when fewer are served
    } cases[] = {
        {"one disc, data and audio, deflated and stored blocks",
         one,
         1,
         "opens",
         310,
         {0, 250},
         {false, true}},
        {"every block stored",
         pbpwriter::writePbp({storedOnly}),
         1,
         "opens",
         310,
         {0, 250},
         {false, true}},
        {"a size not a multiple of 16 sectors",
         pbpwriter::writePbp({patternDisc(33)}),
         1,
         "opens",
         33,
         {0},
         {false}},
        {"a table longer than the blocks is cut to them",
         pbpwriter::writePbp({template_}),
         1,
         "opens",
         48,
         {0},
         {false},
         40},
        {"a track past the blocks is left out",
         pbpwriter::writePbp({lateAudio}),
         1,
         "opens",
         48,
         {0},
         {false},
         40},
        {"the copy bit leaves audio audio",
         pbpwriter::writePbp({copyBit}),
         1,
         "opens",
         310,
         {0, 250},
         {false, true}},
        {"disc 2 of two", two, 2, "opens", 33, {0}, {false}},
        {"no PARAM.SFO",
         pbpwriter::writePbp({exampleDisc()}, {"", false, 0}),
         1,
         "opens",
         310,
         {0, 250},
         {false, true}},
        {"disc 3 of two", two, 3, "%: the PBP holds 2 discs, no disc 3", 0, {}, {}},
        {"bad magic", patched(one, 0, "PBP\0"), 1, "% is not a PBP file", 0, {}, {}},
        {"shorter than its header", one.substr(0, 0x20), 1, "% is not a PBP file", 0, {}, {}},
        {"an offset past the end",
         patched(one, 0x24, le32(uint32_t(one.size()) + 1)),
         1,
         "%: PBP header offsets are out of range",
         0,
         {},
         {}},
        {"offsets going back",
         patched(one, 0x10, le32(0x20000)),
         1,
         "%: PBP header offsets are out of range",
         0,
         {},
         {}},
        {"a PSP game",
         patched(one, psarAt, "NPUMDIMG"),
         1,
         "%: this PBP holds no PlayStation disc image",
         0,
         {},
         {}},
        {"encrypted disc header",
         patched(one, psarAt + 0x400, pgd),
         1,
         "%: encrypted PlayStation Store image (PGD). Decrypt and convert it to a cue sheet "
         "image first.",
         0,
         {},
         {}},
        {"encrypted disc table",
         patched(two, psarAt + 0x200, pgd),
         1,
         "%: encrypted PlayStation Store image (PGD). Decrypt and convert it to a cue sheet "
         "image first.",
         0,
         {},
         {}},
        {"several discs, none listed",
         patched(two, psarAt + 0x200, std::string(8, '\0')),
         1,
         "%: multi-disc PBP lists no disc",
         0,
         {},
         {}},
        {"a disc past the end",
         patched(two, psarAt + 0x204, le32(0x7FFFFFFF)),
         1,
         "%: disc 2 lies outside the file",
         0,
         {},
         {}},
        {"cut in the block data",
         one.substr(0, data + u32At(one, index + 32) + 1),
         1,
         "%: PBP block table is damaged | block 1 lies past the end of the file",
         0,
         {},
         {}},
        {"cut in the block index",
         one.substr(0, index + 100),
         1,
         "%: PBP block table is damaged | the block data starts past the end of the file",
         0,
         {},
         {}},
        {"a block offset past the end",
         patched(one, index + 32 * 5, le32(0x40000000)),
         1,
         "%: PBP block table is damaged | block 5 lies past the end of the file",
         0,
         {},
         {}},
        {"a block length of 0xFFFF",
         patched(one, index + 32 * 3 + 4, "\xFF\xFF"),
         1,
         "%: PBP block table is damaged | block 3 is stored in 65535 bytes, more than 37632",
         0,
         {},
         {}},
        {"data offset 0",
         patched(one, psarAt + 0xBFC, le32(0)),
         1,
         "%: PBP block table is damaged | the block data starts at 0, inside an index of 20 "
         "blocks",
         0,
         {},
         {}},
        {"no block",
         patched(one, index + 4, std::string(2, '\0')),
         1,
         "%: PBP block table is damaged | it lists no block",
         0,
         {},
         {}},
        {"a time that is no BCD",
         badBcd,
         1,
         "%: PBP table of contents is malformed | track 2 has no valid time",
         0,
         {},
         {}},
        {"no A0 entry",
         patched(one, psarAt + 0x802, "\x01"),
         1,
         "%: PBP table of contents is malformed | its first entries are not points A0, A1 and A2",
         0,
         {},
         {}},
        {"tracks out of order",
         patched(one, psarAt + 0x800 + 40 + 7, std::string("\x00\x01\x00", 3)),
         1,
         "%: PBP table of contents is malformed | track 2 does not start after the one above",
         0,
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write("game.pbp", c.bytes);
        PbpFileInterface reader;
        std::string expected = c.result;
        if (expected[0] == '%') expected = path + expected.substr(1);
        // An assertion that ends the whole test: the checks below would make no sense on a reader
        // that did not open as expected.
        ASSERT_EQ(outcome([&] { reader.openDisc(path, c.disc); }), expected);
        // A refused file has no layout or sectors to compare.
        if (c.result != "opens") continue;
        const std::optional<DiscLayout> layout = reader.ownLayout();
        ASSERT_TRUE(layout);
        EXPECT_TRUE(layout->trueTable);
        EXPECT_EQ(layout->fileFrames, std::vector<uint32_t>{c.sectors});
        ASSERT_EQ(layout->tracks.size(), c.tracks.size());
        for (size_t k = 0; k < c.tracks.size(); ++k) {
            EXPECT_EQ(layout->tracks[k].number, int(k + 1));
            // Counted from the start of the image, so the example's frame 400 appears as 250.
            EXPECT_EQ(layout->tracks[k].index1, c.tracks[k]);
            EXPECT_EQ(layout->tracks[k].audio, c.audio[k]);
        }
        // Disc 2's own sectors start at its own 00:02:00; the writer pads the last block.
        const uint32_t imaged = c.patterned ? c.patterned : c.sectors;
        // Sectors beyond the image must read as zeros: with 48 served and 40 imaged, the last 8 *
        // 2352 = 18816 bytes.
        EXPECT_TRUE(readAll(reader) == patternSectors(150, imaged) +
                                           std::string(size_t(c.sectors - imaged) * 2352, '\0'));
    }
}

TEST_F(PbpFiles, theTableGivesIndex00OnlyWhereItCanBeOne) {
    // Track 2: INDEX 00 from bytes 3-5; track 3: bytes 3-5 zero, a 2 s pregap assumed; track
    // 4: bytes 3-5 before track 3, no INDEX 00 but the assumed one; track 5 (data) nothing.
    DiscSource disc = patternDisc(1000);
    // The fields are the audio flag, the frame of INDEX 01, the frame that bytes 3-5 give for
    // INDEX 00 (0 for none) and the control byte.
    disc.tracks = {TocTrack{false, 150, 0, 0}, TocTrack{true, 400, 300, 0},
                   TocTrack{true, 700, 0, 0}, TocTrack{true, 900, 600, 0},
                   TocTrack{false, 1000, 0, 0}};
    const std::string path = write("tracks.pbp", pbpwriter::writePbp({disc}));
    PbpFileInterface reader;
    reader.openFile(path);
    // Copies the tracks out, because the layout returned by the call is gone at the end of the
    // statement.
    const std::vector<LayoutTrack> tracks = reader.ownLayout()->tracks;
    ASSERT_EQ(tracks.size(), 5u);
    // Image sectors, so 150 less than the frames: track 2 has 300 - 150 = 150; track 3 assumes 700
    // - 150 = 550, which is 400. Track 4 claims frame 600, before track 3's 700, so it falls back
    // to 900 - 150 = 750, which is 600.
    const struct {
        bool hasIndex0;
        uint32_t index0;
    } expected[] = {{false, 0}, {true, 150}, {true, 400}, {true, 600}, {false, 0}};
    for (size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(k + 1);
        EXPECT_EQ(tracks[k].hasIndex0, expected[k].hasIndex0);
        // Without an INDEX 00 the index0 value is left unchecked.
        if (expected[k].hasIndex0) {
            EXPECT_EQ(tracks[k].index0, expected[k].index0);
        }
    }
    // The disc sets neither a title nor an id, so these two are the writer's defaults.
    EXPECT_EQ(reader.title(), "TEST GAME");
    EXPECT_EQ(reader.discId(), "_SLUS_00594");
}

TEST_F(PbpFiles, aDamagedBlockFailsItsReadsNamingItAndTheNextReadStartsClean) {
    DiscSource disc = exampleDisc();
    const std::string good = pbpwriter::writePbp({disc});
    const size_t index = psarAt + 0x4000, data = psarAt + 0x100000;
    const uint32_t offset3 = u32At(good, index + 32 * 3);
    const uint32_t length3 = uint8_t(good[index + 32 * 3 + 4]) | uint8_t(good[index + 32 * 3 + 5])
                                                                     << 8;
    std::string garbage = good;
    // Overwrites exactly the block's stored bytes and leaves the index alone, so the file still
    // opens and its neighbours stay intact.
    for (uint32_t k = 0; k < length3; ++k) garbage[data + offset3 + k] = char(k * 37);
    std::string shortened = good;
    // Takes 10 off the length in the index, low byte first. The stream's bytes are all still in
    // the file, but the reader may use just the shortened part and runs out before the block is
    // complete.
    shortened.replace(index + 32 * 3 + 4, 2,
                      std::string{char((length3 - 10) & 0xFF), char((length3 - 10) >> 8)});
    const struct {
        const char* name;
        std::string bytes;
        // Compared as a prefix, because the text that zlib adds after its name is not fixed here.
        std::string problem;
    } cases[] = {
        {"garbage for a stream", garbage, "zlib: "},
        {"a stream cut short", shortened, "its deflate stream is cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write("damaged.pbp", c.bytes);
        PbpFileInterface reader;
        reader.openFile(path);
        // Drops whatever the open may have shown, so the count at the end covers the reads alone.
        environment.dialog().shown.clear();
        uint8_t sector[2352];
        // Block 2 (stored) reads; block 3 fails twice, shown once; block 4 reads after it.
        for (int round = 0; round < 2; ++round) {
            // Sector 40 lies in block 2 (32 to 47), sector 50 in block 3 (48 to 63), and 64 is the
            // first of block 4.
            reader.readSectors(CDTime(150 + 40, CDTime::AbsoluteFrame), 1, sector);
            EXPECT_TRUE(std::string(reinterpret_cast<char*>(sector), 2352) ==
                        patternSectors(150 + 40, 1));
            // The second round must fail in the same way: a block that could not be unpacked may
            // not stay in the cache as if it were good.
            const std::string failure = outcome(
                [&] { reader.readSectors(CDTime(150 + 50, CDTime::AbsoluteFrame), 1, sector); });
            // Cuts the failure after the expected beginning of its detail; 3 is the length of the
            // separator. If there is no separator, find returns npos and the sum wraps to a small
            // number, so the comparison still fails rather than passing by accident.
            EXPECT_EQ(failure.substr(0, failure.find(" | ") + 3 + c.problem.size()),
                      path +
                          ": PBP block 3 (sectors 48\xE2\x80\x93"
                          "63) is damaged | " +
                          c.problem);
            // After a failed read the buffer must hold zeros, not the sector left over from block
            // 2.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(reader.getBuffer()), 2352),
                      std::string(2352, '\0'));
            reader.readSectors(CDTime(150 + 64, CDTime::AbsoluteFrame), 1, sector);
            EXPECT_TRUE(std::string(reinterpret_cast<char*>(sector), 2352) ==
                        patternSectors(150 + 64, 1));
        }
        // Two rounds mean two failed reads, but the same damage is shown to the user once per
        // opened file.
        EXPECT_EQ(environment.dialog().shown.size(), 1u);
    }
}

// Audio kept apart as ATRAC3 (an entry at 0xC00) cannot be played: its tracks read as
// silence, the data as stored, and the user is told once.
TEST_F(PbpFiles, audioKeptApartReadsAsSilenceAndIsSaidOnce) {
    const std::string path =
        write("atrac.pbp", patched(pbpwriter::writePbp({exampleDisc()}), psarAt + 0xC00, "\x01"));
    // Cleared before the open, because the message is expected during openFile and not at the
    // first silent read.
    environment.dialog().shown.clear();
    PbpFileInterface reader;
    reader.openFile(path);
    const std::string said =
        path + ": this PBP stores its CD audio as ATRAC3, which is not supported; music will be "
               "silent";
    EXPECT_EQ(environment.dialog().shown, std::vector<std::string>{"message: " + said});
    // The same text is kept with the reader, so it can be looked up after the dialog is gone.
    EXPECT_EQ(reader.notes(), std::vector<std::string>{said});
    // Track 2's pregap starts at sector 100.
    EXPECT_TRUE(readAll(reader) ==
                patternSectors(150, 100) + std::string(size_t(210) * 2352, '\0'));
    // Reading the 210 silent sectors (150 of pregap and 60 of music) must not repeat the message.
    EXPECT_EQ(environment.dialog().shown.size(), 1u);
}

TEST_F(PbpFiles, theCacheHoldsWhatTheSettingsAllowAndTheAudioCopyOnlyTwoBlocks) {
    const std::string path = write("game.pbp", pbpwriter::writePbp({exampleDisc()}));
    // The setting is in sectors and the cache in blocks of 16, so 160 gives 10. Ten sectors would
    // be less than one block and get the minimum of 2. The last row shows that the size counts
    // only in the new mode: 1600 would be 100 blocks, yet 2 are kept.
    const struct {
        const char* mode;
        const char* sectors;
        size_t blocks;
    } cases[] = {{"", "", 2}, {"new", "10", 2}, {"new", "160", 10}, {"", "1600", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.sectors);
        SettingsStore::value("cachemode") = c.mode;
        SettingsStore::value("cachesize") = c.sectors;
        PbpFileInterface reader;
        reader.openFile(path);
        EXPECT_EQ(reader.cacheBlocks(), c.blocks);
        // The reader does its own caching by block, so this field stays 0 whatever the settings
        // say.
        EXPECT_EQ(reader.cacheMode, 0);
        auto copy = reader.reopen();
        // The copy ignores the larger setting, even in the row where the first reader holds 10
        // blocks.
        EXPECT_EQ(static_cast<PbpFileInterface&>(*copy).cacheBlocks(), 2u);
        // The disc has 20 blocks and the copy room for two, so a full read also proves that reused
        // cache slots deliver the right data.
        EXPECT_TRUE(readAll(*copy) == patternSectors(150, 310));
    }
}

// A file of several discs is a set: the disc chosen for it goes in, under a name of its own,
// with its own side files.
TEST_F(PbpFiles, aFileOfSeveralDiscsOpensTheDiscChosenForIt) {
    const std::string path =
        write("Game.PBP", pbpwriter::writePbp({exampleDisc(), patternDisc(33)}));
    const std::string single = write("one.pbp", pbpwriter::writePbp({exampleDisc()}));
    EXPECT_EQ(identifyImage(path).name, std::string("PBP image"));
    EXPECT_EQ(discsOf(path), (std::vector<std::string>{path + "#disc1", path + "#disc2"}));
    // A file with a single disc is not a set, so it lists none and opens under its plain name.
    EXPECT_TRUE(discsOf(single).empty());
    for (size_t chosen : {1, 2}) {
        SCOPED_TRACE(chosen);
        // The choice is stored under the file's path and has to be made before openDiscImage,
        // which takes no disc number.
        chooseDisc(path, chosen);
        DiscImage image;
        openDiscImage(path, image);
        EXPECT_EQ(image.playlist, path);
        EXPECT_EQ(image.disc, chosen);
        EXPECT_EQ(image.discImage, path + "#disc" + std::to_string(chosen));
        // The base name differs per disc, so side files such as Game_2.sbi cannot be applied to
        // the wrong one.
        EXPECT_EQ(image.basePath, folder.file("Game_" + std::to_string(chosen)));
        // Entry 0 is not a track but marks the end of the disc, so the size is one more than the
        // track count. Its start is 150 + 310 = 460 for disc 1 and 150 + 33 = 183 for disc 2.
        EXPECT_EQ(image.tracks.size(), chosen == 1 ? 3u : 2u);
        EXPECT_EQ(image.tracks[0].start.absoluteFrame(), chosen == 1 ? 460u : 183u);
        // A cast to a reference throws if the image was opened with another kind of reader, which
        // fails the test here.
        auto& reader = dynamic_cast<PbpFileInterface&>(*image.reader);
        EXPECT_EQ(reader.title(), "TEST GAME (Disc " + std::to_string(chosen) + ")");
    }
    // The configuration window lists the autorun file's discs and chooses among them.
    SettingsStore::value("autorun") = path;
    chooseDisc(path, 2);
    const DiscList listed = readDiscList(pluginDrive());
    EXPECT_EQ(listed.playlist, path);
    EXPECT_EQ(listed.names, (std::vector<std::string>{"Game.PBP#disc1", "Game.PBP#disc2"}));
    // Disc numbers count from 1, while positions in names count from 0.
    EXPECT_EQ(listed.current, 2u);
    chooseListedDisc(pluginDrive(), listed, 1);
    EXPECT_EQ(chosenDisc(path, 2), 1u);
    // Choosing in the window also marks the file as the one to put in.
    EXPECT_EQ(imageToPutIn(), path);
    // That mark lives outside this test's objects, so it is cleared to keep it from reaching
    // whatever runs next.
    forgetImageToPutIn();
    SettingsStore::value("autorun") = single;
    EXPECT_EQ(readDiscList(pluginDrive()).playlist, "");

    DiscImage image;
    openDiscImage(single, image);
    EXPECT_EQ(image.playlist, "");
    // No disc suffix here, nor a number in the base name: a single disc keeps the names of its
    // file.
    EXPECT_EQ(image.discImage, single);
    EXPECT_EQ(image.basePath, folder.file("one"));
}

} // namespace
