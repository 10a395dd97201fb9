// Alcohol 120% images written here from sectors that carry their own position: the worked
// example byte for byte, the track tables and sectors of each layout the reader meets, the
// names a descriptor gives its data file, and every descriptor it refuses, with its message.
#include <gtest/gtest.h>

#include <cstring>

#include "base/SettingsStore.h"
#include "disc/DiscImage.h"
#include "file/ImageFormat.h"
#include "file/MdsFileInterface.h"
#include "file/SectorEcc.h"
#include "platform/FileSystem.h"
#include "subchannel/SubchannelData.h"
#include "tests/TestSupport.h"
#include "tools/DataSector.h"
#include "tools/MdsWriter.h"
#include "tools/SectorPattern.h"

namespace {

using mdswriter::Track;

// The worked example's descriptor, as its hex dump lists it (lines not shown are zero).
std::string workedExampleMds() {
    // Each entry gives a file offset and the bytes that start there. The 24-byte session block is
    // at 0x58, five 80-byte track blocks run from 0x70 to 0x200 (points A0, A1, A2, 1 and 2), then
    // come two 8-byte extra blocks, the filename block at 0x210 and the name at 0x220. The tests
    // for broken descriptors patch this dump by offset, so moving a byte here shifts what they
    // hit.
    const struct {
        size_t at;
        std::vector<uint8_t> bytes;
    } lines[] = {
        {0x00,
         {0x4d, 0x45, 0x44, 0x49, 0x41, 0x20, 0x44, 0x45, 0x53, 0x43, 0x52, 0x49, 0x50, 0x54, 0x4f,
          0x52}},
        {0x10, {0x01, 0x03, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00}},
        {0x50,
         {0x58, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x6a, 0xff, 0xff, 0xff, 0xa3, 0x02, 0x00,
          0x00}},
        {0x60,
         {0x01, 0x00, 0x05, 0x03, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0x00, 0x00,
          0x00}},
        {0x70, {0x00, 0x00, 0x14, 0x00, 0xa0, 0x00, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00}},
        {0xc0, {0x00, 0x00, 0x10, 0x00, 0xa1, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}},
        {0x110, {0x00, 0x00, 0x10, 0x00, 0xa2, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0b, 0x00}},
        {0x160,
         {0xab, 0x00, 0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02, 0x00,
          0x00}},
        {0x170, {0x30, 0x09, 0x02}},
        {0x190, {0x01, 0x00, 0x00, 0x00, 0x10, 0x02, 0x00, 0x00}},
        {0x1b0,
         {0xa9, 0x00, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x08, 0x02, 0x00,
          0x00}},
        {0x1c0, {0x30, 0x09, 0x02}},
        {0x1d0, {0x00, 0x00, 0x00, 0x00, 0xc2, 0x01, 0x00, 0x00, 0x60, 0x26, 0x10, 0x00}},
        {0x1e0, {0x01, 0x00, 0x00, 0x00, 0x10, 0x02, 0x00, 0x00}},
        {0x200,
         {0x96, 0x00, 0x00, 0x00, 0x2c, 0x01, 0x00, 0x00, 0x96, 0x00, 0x00, 0x00, 0xe1, 0x00, 0x00,
          0x00}},
        {0x210, {0x20, 0x02}},
        {0x220, {0x2a, 0x2e, 0x6d, 0x64, 0x66, 0x00}},
    };
    // 550 is 0x226, just past the terminator of the six-byte name at 0x220. The copy below does no
    // bounds check, so an entry reaching further needs a larger size here.
    std::string mds(550, '\0');
    for (const auto& line : lines)
        for (size_t k = 0; k < line.bytes.size(); ++k) mds[line.at + k] = char(line.bytes[k]);
    return mds;
}

// Every sector patterned by its position, as the stand-in checks them.
void patternSector(int32_t lba, uint8_t* sector) { fillPatternSector(sector, uint32_t(lba + 150)); }

// Mode 2 Form 1 as a plain data sector carries it (subheader 00 00 08 00), the one a 2048-byte
// track can give back.
void plainForm1Sector(int32_t lba, uint8_t* s) {
    // The steps depend on each other: the EDC covers the subheader and user data, bytes 16 to
    // 2071, and the ECC parity covers the EDC in turn. Each must therefore be written after what
    // it protects.
    uint8_t data[2048];
    fillUserData(data, sizeof data, uint32_t(lba));
    std::memset(s, 0, dataSectorBytes);
    writeSectorHeader(s, uint32_t(lba), 2);
    // The subheader is four bytes stored twice, at 16 and at 20, so the submode byte has to be set
    // in both copies.
    s[18] = s[22] = 0x08;
    std::memcpy(s + 24, data, sizeof data);
    // 0x818 is 2072, or 24 + 2048: the checksum sits directly behind the user data and is taken
    // over the 2056 bytes from offset 16.
    putLe32(s + 0x818, sectorEdc(s + 16, 0x818 - 16));
    writeSectorEcc(s);
}

// Data track 1 (Mode 2, 300 sectors), audio track 2 after a stored 150-frame pregap (225).
mdswriter::Disc workedExample() {
    mdswriter::Disc disc;
    // The third value is the pregap and the fourth is the length without it, so the disc holds 300
    // + 150 + 225 = 675 sectors. A mode of 0 leaves the choice to the writer, which gives 0xAB for
    // the data track and 0xA9 for the audio track, as the dump requires.
    disc.tracks = {Track{false, 0, 0, 300}, Track{true, 0, 150, 225}};
    disc.sector = patternSector;
    return disc;
}

// Gives a disc with the position pattern in each sector and the writer's other options at their
// defaults. Tests that need BCD times, other offsets or their own sector source change the
// returned value before writing it.
mdswriter::Disc withTracks(std::vector<Track> tracks) {
    mdswriter::Disc disc;
    disc.tracks = std::move(tracks);
    disc.sector = patternSector;
    return disc;
}

// Data tracks default to no pregap and audio tracks to 150 frames, so a bare pair of calls gives
// the usual shape of a mixed disc.
Track dataTrack(uint32_t length, uint32_t pregap = 0, bool stored = true, uint32_t bytes = 2352) {
    return Track{false, 0, pregap, length, stored, bytes};
}
Track audioTrack(uint32_t length, uint32_t pregap = 150, bool stored = true,
                 uint32_t bytes = 2352) {
    return Track{true, 0, pregap, length, stored, bytes};
}

// The four bytes are built as a string of explicit length, so zero bytes survive. Negative sectors
// are passed through a uint32_t cast: -50 becomes CE FF FF FF.
std::string le32(uint32_t v) {
    std::string out(4, '\0');
    mdswriter::putLe(out, 0, v, 4);
    return out;
}

// Overwrites bytes in place, so the length stays the same while the replacement fits. With an
// offset equal to the size it appends instead, which one of the folder-name cases relies on. A
// plain literal stops at its first zero byte, so callers pass a std::string with a length when
// they need zeros.
std::string patched(std::string bytes, size_t at, const std::string& with) {
    bytes.replace(at, with.size(), with);
    return bytes;
}

// `first` is an absolute frame, 150 more than the LBA: LBA 0 is asked for as 150. The result is
// 2352 bytes a sector whatever size the data file stores.
std::string sectorsOf(FileInterface& reader, uint32_t first, uint32_t count) {
    std::string out(size_t(count) * 2352, '\0');
    reader.readSectors(CDTime(first, CDTime::AbsoluteFrame), count,
                       reinterpret_cast<uint8_t*>(&out[0]));
    return out;
}

// What the disc holds from LBA 0 to its lead-out: each sector as the source gives it, zeros
// where a pregap is left out of the data file.
std::string expectedDisc(const mdswriter::Disc& disc) {
    // The positions come from the writer's own placement and not from the reader, so comparing
    // with this string checks the reader against an independent table.
    const std::vector<mdswriter::Placed> placed = mdswriter::place(disc);
    std::string out;
    uint8_t sector[2352];
    // Track 1's INDEX 00 is at LBA -150, so the lower bound of 0 skips the 150 frames that come
    // before the comparison starts.
    for (size_t k = 0; k < placed.size(); ++k)
        for (int32_t lba = std::max(placed[k].index0, 0); lba < placed[k].end; ++lba) {
            // Only the stretch before INDEX 01 can be left out. For 40 data sectors followed by a
            // 25-frame pregap that is not stored, LBA 40 to 64 are zeros and LBA 65 is patterned
            // again.
            const bool missing = lba < placed[k].index1 && !disc.tracks[k].pregapStored;
            std::memset(sector, 0, sizeof sector);
            if (!missing) disc.sector(lba, sector);
            out.append(reinterpret_cast<const char*>(sector), sizeof sector);
        }
    return out;
}

std::string hex(const uint8_t* bytes, size_t count) {
    std::string out;
    // Room for exactly one separator, two digits and the terminator.
    char two[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(two, sizeof two, "%s%02X", i ? " " : "", bytes[i]);
        out += two;
    }
    return out;
}

class MdsFiles : public ::testing::Test {
protected:
    PluginEnvironment environment;
    // A reference into `environment`, so it has to be declared after it: members are initialised
    // in declaration order.
    TempFolder& folder = environment.folder;

    // NAME.mds and NAME.mdf of `disc`; returns the descriptor's path.
    std::string write(const mdswriter::Disc& disc, const std::string& name = "game") {
        // Both files share the stem, which is what the default name \"*.mdf\" in the descriptor
        // resolves to. A second call with the same name replaces the pair, so loops over cases can
        // reuse it.
        const mdswriter::Image image = mdswriter::write(disc);
        writeFile(folder.file(name + ".mdf"), image.mdf);
        writeFile(folder.file(name + ".mds"), image.mds);
        return folder.file(name + ".mds");
    }
};

TEST_F(MdsFiles, theWorkedExampleIsWrittenByteForByteAndReadAsItsTableSays) {
    const mdswriter::Image image = mdswriter::write(workedExample());
    // Checks the writer against the dump first. The other tests read images made by this writer,
    // so their results mean little if this line fails.
    EXPECT_EQ(image.mds, workedExampleMds());
    // 675 sectors of 2352 bytes: the stored pregap counts, the 150 frames before LBA 0 do not.
    ASSERT_EQ(image.mdf.size(), 1587600u);
    // The descriptor from the dump, not from the writer.
    writeFile(folder.file("ex.mds"), workedExampleMds());
    writeFile(folder.file("ex.mdf"), image.mdf);
    MdsFileInterface reader;
    reader.openFile(folder.file("ex.mds"));
    EXPECT_EQ(reader.version(), "1.3");
    EXPECT_EQ(reader.dataFiles(), std::vector<std::string>{folder.file("ex.mdf")});
    EXPECT_TRUE(reader.notes().empty());
    const std::vector<MdsTrack>& tracks = reader.tracks();
    ASSERT_EQ(tracks.size(), 2u);
    // Track 1's INDEX 00 is at -150 and its pregap counts as not stored, because the data file
    // starts at LBA 0. Track 2's INDEX 01 follows 300 data and 150 pregap sectors, so its offset
    // is 450 x 2352 = 1058400.
    const struct {
        bool audio;
        int32_t index0, index1, end;
        bool stored;
        uint64_t offset;
    } expected[] = {{false, -150, 0, 300, false, 0}, {true, 300, 450, 675, true, 1058400}};
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k + 1);
        EXPECT_EQ(tracks[k].number, int(k + 1));
        EXPECT_EQ(tracks[k].audio, expected[k].audio);
        EXPECT_EQ(tracks[k].index0, expected[k].index0);
        EXPECT_EQ(tracks[k].index1, expected[k].index1);
        EXPECT_EQ(tracks[k].end, expected[k].end);
        EXPECT_EQ(tracks[k].pregapStored, expected[k].stored);
        EXPECT_EQ(tracks[k].index1Offset, expected[k].offset);
    }
    // LBA 449 lies at 1 058 400 - 2352, LBA 674 at 1 585 248.
    EXPECT_TRUE(sectorsOf(reader, 150 + 449, 1) == image.mdf.substr(1056048, 2352));
    EXPECT_TRUE(sectorsOf(reader, 150 + 674, 1) == image.mdf.substr(1585248, 2352));
    // With one sector size and the only later pregap stored, the disc from LBA 0 to the lead-out
    // is the data file itself, byte for byte.
    EXPECT_TRUE(sectorsOf(reader, 150, 675) == image.mdf);

    // The table under either rule: lead-out 00:11:00, track 2 at 00:08:00 after its pregap.
    for (const char* rule : {"", "accurate"}) {
        SCOPED_TRACE(rule);
        SettingsStore::value("pregaps") = rule;
        DiscImage disc;
        openDiscImage(folder.file("ex.mds"), disc);
        // Entry 0 is the lead-out and track n is entry n, so two tracks make three entries.
        ASSERT_EQ(disc.tracks.size(), 3u);
        // LBA 675 plus 150 is 825 frames, and at 75 frames a second that is 11 seconds. Track 2's
        // INDEX 01 follows in the same way: 450 + 150 = 600 frames, or 00:08:00.
        EXPECT_EQ(disc.tracks[0].start, CDTime(0, 11, 0));
        EXPECT_EQ(disc.tracks[1].start, CDTime(0, 2, 0));
        EXPECT_FALSE(disc.tracks[1].audio);
        EXPECT_EQ(disc.tracks[2].start, CDTime(0, 8, 0));
        EXPECT_EQ(disc.tracks[2].pregapStart, CDTime(0, 6, 0));
        EXPECT_TRUE(disc.tracks[2].audio);
        EXPECT_TRUE(disc.unstored.empty());
    }
}

TEST_F(MdsFiles, theWorkedExampleWithSubchannelGivesTheRecordedQ) {
    mdswriter::Disc disc = workedExample();
    // 2448 is 2352 bytes of sector plus 96 of subchannel. Setting it on both tracks keeps the
    // offsets a plain multiple of the LBA.
    for (Track& track : disc.tracks) track.sectorBytes = 2448;
    const mdswriter::Image image = mdswriter::write(disc);
    // Track 2's start offset: 450 x 2448.
    EXPECT_EQ(image.mds.substr(0x1b0 + 0x28, 8), le32(1101600) + std::string(4, '\0'));
    // The first byte is the mode and the second the subchannel mode; 0x08 must go together with
    // 2448-byte sectors, or the reader refuses the track.
    EXPECT_EQ(image.mds.substr(0x1b0, 2), std::string("\xA9\x08", 2));
    const std::string path = write(disc);
    MdsFileInterface reader;
    reader.openFile(path);
    EXPECT_TRUE(reader.hasSubchannel());
    EXPECT_TRUE(reader.subchannelHasQ());
    uint8_t block[96];
    // LBA 300 is the first frame of track 2's pregap, where index and relative time differ most
    // from those of a plain track sector.
    ASSERT_TRUE(reader.readSubchannel(CDTime(150 + 300, CDTime::AbsoluteFrame), block));
    // Channel Q is the second group of 12 bytes. It reads: audio with position data (01), track
    // 02, index 00, relative time 00:02:00 counting down the 150-frame pregap, a zero, absolute
    // time 00:06:00 for frame 450, and two CRC bytes.
    EXPECT_EQ(hex(block + 12, 12), "01 02 00 00 02 00 00 00 06 00 77 3B");
    // The sectors without their subchannel bytes.
    std::string plain;
    for (size_t at = 0; at < image.mdf.size(); at += 2448) plain += image.mdf.substr(at, 2352);
    EXPECT_TRUE(sectorsOf(reader, 150, 675) == plain);
}

// One row per layout: the table the reader derives, the sectors at their disc positions
// (zeros where a pregap is left out) under either rule, and the stretches it leaves out.
TEST_F(MdsFiles, eachLayoutGivesItsTableAndEverySectorAtItsPlace) {
    // 900 frames puts track 2 at 1050 + 150 = 1200 frames, 16 seconds, where BCD (0x16) and binary
    // (0x10) differ. Below ten they look the same, so track 1's 00:02:00 could not reveal the
    // format and only track 2 gets a note.
    mdswriter::Disc bcd = withTracks({dataTrack(900), audioTrack(75, 150)});
    bcd.bcdTimes = true;
    mdswriter::Disc toIndex1 = withTracks({dataTrack(40), audioTrack(30, 20), audioTrack(25, 10)});
    // Track 1's length then takes in track 2's 20 pregap frames, 60 where it really has 40, and
    // the reader has to take them off again to find INDEX 00 at LBA 40.
    toIndex1.lengthToNextIndex1 = true;
    mdswriter::Disc atIndex0 = withTracks({dataTrack(40), audioTrack(30, 20), audioTrack(25, 10)});
    // Track 2's offset is then 40 x 2352 = 94080, where INDEX 01 would be at 60 x 2352 = 141120.
    // The reader must tell this apart from a pregap that was left out, since the file still holds
    // those 20 sectors.
    atIndex0.offsetsAtIndex0 = true;
    mdswriter::Disc cooked = withTracks({dataTrack(30, 0, true, 2048), dataTrack(20, 0, true, 2048),
                                         dataTrack(25, 15, true, 2336)});
    cooked.tracks[0].mode = 0xAA;
    cooked.tracks[1].mode = 0xEC;
    // The source always yields full 2352-byte sectors, while the file keeps 2048 or 2336 bytes of
    // them. The comparison passes only if the reader rebuilds the rest exactly, so each range
    // needs sectors whose dropped bytes can be derived from what is kept.
    cooked.sector = [](int32_t lba, uint8_t* s) {
        if (lba < 30)
            mode1Sector(s, uint32_t(lba));
        else if (lba < 50)
            plainForm1Sector(lba, s);
        else
            mode2Sector(s, uint32_t(lba), lba % 3 == 0);
    };
    // File positions have to be summed track by track here: track 2's stored pregap begins at byte
    // 30 x 2448 = 73440, not at 30 x 2352 = 70560.
    mdswriter::Disc mixedSizes =
        withTracks({dataTrack(30, 0, true, 2448), audioTrack(20, 10, true, 2352),
                    audioTrack(20, 12, false, 2448)});
    const struct {
        const char* name;
        mdswriter::Disc disc;
        std::vector<std::pair<int32_t, int32_t>> indexes; // INDEX 00, INDEX 01 of each track
        // An LBA, and so also the number of sectors read back from LBA 0; the disc table holds it
        // 150 frames higher.
        int32_t leadOut;
        std::vector<std::pair<uint32_t, uint32_t>> unstored; // LBA, frames
        // Compared as a whole, order and count included. In the row with three kinds of pregap,
        // track 3's data is at 90 x 2352 = 211680 instead of 100 x 2352. Track 4 is shifted by the
        // same ten sectors, yet only track 3 is noted.
        std::vector<std::string> notes;
    } cases[] = {
        {"the worked example", workedExample(), {{-150, 0}, {300, 450}}, 675, {}, {}},
        {"an audio pregap left out of the data file",
         withTracks({dataTrack(40), audioTrack(30, 25, false)}),
         {{-150, 0}, {40, 65}},
         95,
         {{40, 25}},
         {"track 2's data starts at byte 94080, not at INDEX 01 times 2352"}},
        {"pregaps stored, left out and none",
         withTracks({dataTrack(40), audioTrack(30, 20, true), audioTrack(25, 10, false),
                     audioTrack(12, 0)}),
         {{-150, 0}, {40, 60}, {90, 100}, {125, 125}},
         137,
         {{90, 10}},
         {"track 3's data starts at byte 211680, not at INDEX 01 times 2352"}},
        {"a hidden track-one area, stored",
         withTracks({dataTrack(20, 30, true), audioTrack(10, 5)}),
         {{-150, 30}, {50, 55}},
         65,
         {},
         {}},
        {"a hidden track-one area, left out",
         withTracks({dataTrack(20, 30, false), audioTrack(10, 5)}),
         {{-150, 30}, {50, 55}},
         65,
         {{0, 30}},
         {"track 1's data starts at byte 0, not at INDEX 01 times 2352"}},
        {"times in BCD",
         bcd,
         {{-150, 0}, {900, 1050}},
         1125,
         {},
         {"track 2: its time is written in BCD"}},
        {"lengths counted to the next INDEX 01",
         toIndex1,
         {{-150, 0}, {40, 60}, {90, 100}},
         125,
         {},
         {"track 1's length runs to track 2's INDEX 01; it is read as ending at its INDEX 00",
          "track 2's length runs to track 3's INDEX 01; it is read as ending at its INDEX 00"}},
        {"start offsets at INDEX 00",
         atIndex0,
         {{-150, 0}, {40, 60}, {90, 100}},
         125,
         {},
         {"start offsets point at INDEX 00; INDEX 01 is read after the pregap"}},
        {"Mode 1 and Form 1 in 2048 bytes, Mode 2 in 2336",
         cooked,
         {{-150, 0}, {30, 30}, {50, 65}},
         90,
         {},
         {}},
        {"2448 and 2352-byte tracks in one file",
         mixedSizes,
         {{-150, 0}, {30, 40}, {60, 72}},
         92,
         {{60, 12}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.disc);
        MdsFileInterface reader;
        reader.openFile(path);
        // Stops the test before the loop indexes a table that is shorter than expected.
        ASSERT_EQ(reader.tracks().size(), c.indexes.size());
        for (size_t k = 0; k < c.indexes.size(); ++k) {
            EXPECT_EQ(reader.tracks()[k].index0, c.indexes[k].first) << "track " << k + 1;
            EXPECT_EQ(reader.tracks()[k].index1, c.indexes[k].second) << "track " << k + 1;
        }
        EXPECT_EQ(reader.notes(), c.notes);
        // Sectors, starts and unstored stretches are expected to be the same under both values, so
        // the setting must not change how this format is laid out.
        for (const char* rule : {"", "accurate"}) {
            SCOPED_TRACE(rule);
            SettingsStore::value("pregaps") = rule;
            DiscImage disc;
            openDiscImage(path, disc);
            ASSERT_EQ(disc.tracks.size(), c.indexes.size() + 1);
            EXPECT_EQ(disc.tracks[0].start.absoluteFrame(), uint32_t(c.leadOut + 150));
            for (size_t k = 0; k < c.indexes.size(); ++k) {
                const Track& written = c.disc.tracks[k];
                // The opened disc's type from the global namespace; the bare name is the writer's
                // type, brought in by the using declaration above.
                const ::Track& track = disc.tracks[k + 1];
                EXPECT_EQ(track.number, int(k + 1));
                EXPECT_EQ(track.audio, written.audio);
                EXPECT_EQ(track.start.absoluteFrame(), uint32_t(c.indexes[k].second + 150));
                // Track 1's INDEX 00 at LBA -150 is shown as absolute frame 150, not 0, hence the
                // lower bound.
                EXPECT_EQ(track.pregapStart.absoluteFrame(),
                          uint32_t(std::max(c.indexes[k].first, 0) + 150));
            }
            std::vector<std::pair<uint32_t, uint32_t>> unstored;
            // Spans are recorded in absolute frames and the table lists LBAs, so 150 is taken off:
            // a pregap left out at LBA 40 comes back as frame 190.
            for (const ImageSpan& span : disc.unstored)
                unstored.push_back({span.discFrame - 150, span.frames});
            EXPECT_EQ(unstored, c.unstored);
            EXPECT_TRUE(sectorsOf(*disc.reader, 150, uint32_t(c.leadOut)) == expectedDisc(c.disc));
        }
    }
}

// Q as recorded, a LibCrypt-style sector's wrong check bytes included; tracks without
// subchannel and pregaps left out get the computed Q.
TEST_F(MdsFiles, subchannelIsServedAsRecordedWhereTheDataFileHoldsIt) {
    // The tracks cover LBA 0-39, 40-89, 90-119 and 120-134, pregaps included. Track 3's first ten
    // frames are not in the file, and track 4 has plain 2352-byte sectors.
    mdswriter::Disc disc = withTracks({dataTrack(40, 0, true, 2448), audioTrack(30, 20, true, 2448),
                                       audioTrack(20, 10, false, 2448), audioTrack(10, 5, true)});
    // The lambda holds `disc` by reference because the Q layout needs the finished track list, so
    // `disc` must outlive each use of it. The same function writes the image and later gives the
    // expected bytes.
    disc.subchannel = [&disc](int32_t lba, uint8_t* channels) {
        mdswriter::layoutQ(disc, lba, channels + 12);
        // The last byte of Q is the low half of its CRC. One flipped bit makes it invalid, so a
        // reader that recomputed or repaired Q would fail at LBA 17.
        if (lba == 17) channels[12 + 11] ^= 0x01; // a protected sector's damaged CRC
        channels[0] = 0xFF;                       // P: a pause flag for the whole sector
        channels[2 * 12 + 5] = uint8_t(lba);      // something in R
    };
    SettingsStore::value("subenable") = "1";
    SettingsStore::value("pregaps") = "accurate";
    const std::string path = write(disc);
    DiscImage image;
    openDiscImage(path, image);
    auto source = createSubchannelData(image.basePath, image.tracks, image.reader.get());
    EXPECT_STREQ(source->kind(), "subchannel stored in the image");
    for (int32_t lba = 0; lba < 135; ++lba) {
        SCOPED_TRACE(lba);
        const CDTime t(uint32_t(lba + 150), CDTime::AbsoluteFrame);
        // The image reader and the subchannel source are moved to the same time, as the source was
        // created on top of this reader.
        image.reader->seek(t);
        source->seek(t);
        uint8_t expected[96] = {};
        // Track 3's pregap is left out; track 4 has no subchannel.
        const bool recorded = lba < 90 || (lba >= 100 && lba < 120);
        if (recorded) {
            disc.subchannel(lba, expected);
        } else {
            // The computed Q comes from the opened disc's tracks, not the writer's, and the P and
            // R values set above must not appear in these frames.
            generateQ(expected, t, image.tracks);
        }
        EXPECT_EQ(hex(source->getBuffer(), 96), hex(expected, 96));
    }
}

// The name block says where the data is: "*.mdf" (the descriptor's own name), a name of its
// own, a path whose last part counts, 8-bit or UTF-16; letters in any case.
TEST_F(MdsFiles, theDataFileIsFoundByTheNameTheDescriptorGives) {
    const std::string japanese = "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"; // ゲーム
    // Found by trying the test folder itself, since letter case can be a property of the volume
    // and not only of the system.
    const bool ignoresCase = fileSystemIgnoresCase(folder);
    const struct {
        const char* name;
        // The name inside the descriptor, always given here as UTF-8; `wide` decides whether the
        // writer stores it as UTF-16. The last row's character takes two UTF-16 units, so decoding
        // has to join a surrogate pair.
        std::string stored;
        bool wide;
        std::string descriptor, dataFile; // as written on disk
    } cases[] = {
        {"star, 8-bit", "*.mdf", false, "game.mds", "game.mdf"},
        {"star, UTF-16", "*.mdf", true, "game.mds", "game.mdf"},
        {"star, the data file in capitals", "*.mdf", false, "game.mds", "GAME.MDF"},
        {"a name of its own, 8-bit", "Disc Data.mdf", false, "game.mds", "Disc Data.mdf"},
        {"a Windows path", "D:\\Dumps\\Disc Data.mdf", false, "game.mds", "Disc Data.mdf"},
        {"a name in other letter case", "DISC DATA.MDF", false, "game.mds", "disc data.mdf"},
        {"a Japanese name in UTF-16", japanese + ".mdf", true, "game.mds", japanese + ".mdf"},
        {"a Japanese descriptor, star", "*.mdf", true, japanese + ".mds", japanese + ".mdf"},
        {"a name past U+FFFF in UTF-16", "\xF0\x9F\x92\xBF.mdf", true, "game.mds",
         "\xF0\x9F\x92\xBF.mdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that a data file left by an earlier case cannot be found
        // in place of the one under test.
        TempFolder own;
        mdswriter::Disc disc = workedExample();
        disc.name = c.stored;
        disc.wideName = c.wide;
        const mdswriter::Image image = mdswriter::write(disc);
        // Through the platform's calls, which take UTF-8 names on every system.
        writeFile(own.file("plain.mds"), image.mds);
        writeFile(own.file("plain.mdf"), image.mdf);
        ASSERT_TRUE(replaceFile(own.file("plain.mds"), own.file(c.descriptor)));
        ASSERT_TRUE(replaceFile(own.file("plain.mdf"), own.file(c.dataFile)));
        MdsFileInterface reader;
        reader.openFile(own.file(c.descriptor));
        ASSERT_EQ(reader.dataFiles().size(), 1u);
        // Where case is ignored, the spelling stored in the descriptor opens the file directly and
        // may be the one reported. Only a case-sensitive file system forces the reader to find the
        // real spelling.
        if (ignoresCase) {
            EXPECT_EQ(lowerAscii(reader.dataFiles()[0]), lowerAscii(own.file(c.dataFile)));
        } else {
            EXPECT_EQ(reader.dataFiles()[0], own.file(c.dataFile));
        }
        // LBA 449, the last pregap sector, is at 449 x 2352 = 1056048. Reading it shows that the
        // file found is really open, not just named.
        EXPECT_TRUE(sectorsOf(reader, 150 + 449, 1) == image.mdf.substr(1056048, 2352));
    }
}

// The .mdf is what users pick as often as the .mds: it opens the descriptor beside it, under
// any letter case; without one it is the raw image it always was. Side files and patches hang
// off the name either way.
TEST_F(MdsFiles, anMdfOpensItsDescriptorAndSideFilesHangOffTheName) {
    // The extensions differ in case on purpose: a lookup for \"Game.mds\" alone would miss the
    // descriptor on a case-sensitive file system.
    const mdswriter::Image image = mdswriter::write(workedExample());
    writeFile(folder.file("Game.mdf"), image.mdf);
    writeFile(folder.file("Game.MDS"), image.mds);
    writeFile(folder.file("lone.mdf"), image.mdf);
    EXPECT_STREQ(identifyImage(folder.file("Game.MDS")).name, "MDS image");
    EXPECT_STREQ(identifyImage(folder.file("Game.mdf")).name, "MDS image");
    // Known by its first bytes whatever it is called.
    writeFile(folder.file("descriptor.bin"), image.mds);
    EXPECT_STREQ(identifyImage(folder.file("descriptor.bin")).name, "MDS image");
    EXPECT_NE(imageFilePattern().find("mds,mdf"), std::string::npos) << imageFilePattern();
    const struct {
        const char* name;
        std::string path;
        const char* reader;
        // Tracks without the lead-out entry, hence the extra one in the comparison. The lone data
        // file carries no table, so it opens as a single track.
        uint32_t tracks;
        std::string base;
    } cases[] = {
        {"the descriptor", folder.file("Game.MDS"), "MDS image", 2, folder.file("Game")},
        {"its data file", folder.file("Game.mdf"), "MDS image", 2, folder.file("Game")},
        {"a data file alone", folder.file("lone.mdf"), "raw image", 1, folder.file("lone")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiscImage disc;
        openDiscImage(c.path, disc);
        EXPECT_STREQ(disc.reader->kind(), c.reader);
        EXPECT_EQ(disc.tracks.size(), c.tracks + 1);
        EXPECT_EQ(disc.basePath, c.base);
        // The image file stays the one that was picked, even when its neighbour is what gets
        // parsed; only the base path is common to both.
        EXPECT_EQ(disc.imageFile, c.path);
    }

    // An .sbi named like the descriptor: the record replaces the absolute time of 00:02:05.
    SettingsStore::value("subenable") = "1";
    // Both literals contain zero bytes and so need explicit lengths. The record is the time
    // 00:02:05, a type byte of 3 and the three replacement bytes.
    writeFile(folder.file("game.sbi"),
              std::string("SBI\0", 4) + std::string("\x00\x02\x05\x03\x00\x07\x07", 7));
    // A PPF 3.0 patch named like it changes byte 100 of sector 5.
    writeFile(folder.file("game.ppf"), ppfFile(PpfShape{}, {{5 * 2352 + 100, "XYZ"}}));
    const std::string path = write(workedExample(), "game");
    DiscImage disc;
    openDiscImage(path, disc);
    EXPECT_EQ(disc.patch, folder.file("game.ppf"));
    EXPECT_TRUE(disc.patchRefused.empty()) << disc.patchRefused;
    uint8_t sector[2352];
    // Absolute frame 155 is LBA 5, the patched sector. It is also 00:02:05, the frame the .sbi
    // record changes, so the patch and the subchannel file are tested on one sector.
    disc.reader->readSectors(CDTime(155, CDTime::AbsoluteFrame), 1, sector);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sector) + 100, 3), "XYZ");
    auto source = createSubchannelData(disc.basePath, disc.tracks, disc.reader.get());
    EXPECT_STREQ(source->kind(), ".sbi file");
    source->seek(CDTime(0, 2, 5));
    // Bytes 7 to 9 of Q are the absolute time. Unchanged they would read 00 02 05.
    EXPECT_EQ(hex(source->getBuffer() + 12 + 7, 3), "00 07 07");

    // An entry of a playlist.
    writeFile(folder.file("set.m3u"), "game.mds\nlone.mdf\n");
    DiscImage listed;
    openDiscImage(folder.file("set.m3u"), listed);
    // Both entries are listed, but only the first is opened: two tracks and the lead-out make the
    // three entries checked below.
    EXPECT_EQ(listed.discs.size(), 2u);
    EXPECT_STREQ(listed.reader->kind(), "MDS image");
    EXPECT_EQ(listed.tracks.size(), 3u);
}

// A copy for the audio player reads the same sectors on its own handles.
TEST_F(MdsFiles, aCopyReadsTheSameSectors) {
    // Two sector sizes make the byte positions depend on the track, so the copy must carry the
    // track table over and not just the file name.
    mdswriter::Disc disc = withTracks({dataTrack(30, 0, true, 2448), audioTrack(20, 10)});
    const std::string path = write(disc);
    MdsFileInterface reader;
    reader.openFile(path);
    auto copy = reader.reopen();
    EXPECT_STREQ(copy->kind(), "MDS image");
    EXPECT_TRUE(copy->hasSubchannel());
    EXPECT_TRUE(sectorsOf(*copy, 150, 60) == expectedDisc(disc));
    // The original is read after its copy, which would show a file position or buffer shared
    // between them.
    EXPECT_TRUE(sectorsOf(reader, 150, 60) == expectedDisc(disc));
}

// Each descriptor that cannot be read as a CD, or whose numbers disagree, is refused with
// the path and the reason.
TEST_F(MdsFiles, eachBrokenDescriptorIsRefusedWithItsReason) {
    const std::string good = workedExampleMds();
    // Offsets into the dump: the blocks of tracks 1 and 2 and the session block. Within a track
    // block, +4 is the point, +9 the time, +0x0C the extra block, +0x10 the sector size, +0x24 the
    // start sector, +0x28 the data offset, +0x30 the file count and +0x34 the filename block.
    const size_t t1 = 0x160, t2 = 0x1b0, session = 0x58;
    // Only the signature and the version bytes matter here. The filler behind them would give
    // senseless offsets, so the version must be judged before the session fields are read.
    const std::string mdx = std::string("MEDIA DESCRIPTOR\x02\x01(C) 2000-2010 DT Soft Ltd.") +
                            std::string(4, '\xFF') + std::string(200, 'x');
    // Some rows patch several fields so that just one check can fail. Moving track 1 to LBA -50
    // also needs the time 00:01:25 (100 frames, 0x19 being 25) and a pregap of 100, or the time or
    // INDEX 00 check would answer first. Offsets are chosen near the limit: at 520 one 24-byte
    // session block ends at 544 and fits in 550 bytes, while a second would end at 568.
    const struct {
        const char* name;
        std::string mds;
        // A '%' in the text stands for the test folder, which only the row with the missing data
        // file uses.
        std::string message; // after "PATH: " (or "PATH" when it starts with a space)
    } cases[] = {
        {"no signature", patched(good, 0, "MEDIA DESCRIPTOS"), " is not an MDS file"},
        {"shorter than a signature", good.substr(0, 10), " is not an MDS file"},
        {"shorter than the header", good.substr(0, 60), "the MDS header is cut short"},
        {"version 2", patched(good, 0x10, "\x02"),
         "MDS version 2 / MDX images are encrypted and compressed; convert it to MDS 1.x, "
         "CUE/BIN or CHD"},
        {"an MDX file", mdx,
         "MDS version 2 / MDX images are encrypted and compressed; convert it to MDS 1.x, "
         "CUE/BIN or CHD"},
        {"version 3", patched(good, 0x10, "\x03\x01"), "unknown MDS version 3.1"},
        {"a DVD", patched(good, 0x12, "\x10"),
         "DVD image (medium type 0x10); only CD images are read"},
        {"an unknown medium", patched(good, 0x12, "\x05"),
         "unknown medium type 5; only CD images are read"},
        {"no session", patched(good, 0x14, std::string(2, '\0')),
         "the descriptor lists no session"},
        {"sessions past the end", patched(good, 0x50, le32(540)),
         "the session blocks lie past the end of the file"},
        {"two sessions past the end", patched(patched(good, 0x14, "\x02"), 0x50, le32(520)),
         "the session blocks lie past the end of the file"},
        {"no track block", patched(good, session + 10, std::string(1, '\0')),
         "session 1 lists no track block"},
        {"more points than blocks", patched(good, session + 11, "\x06"),
         "session 1 counts 6 TOC points among 5 blocks"},
        {"first track 0", patched(good, session + 12, std::string(1, '\0')),
         "session 1 lists tracks 0 to 2; tracks are numbered 1 to 99, in order"},
        {"last track 100", patched(good, session + 14, "\x64"),
         "session 1 lists tracks 1 to 100; tracks are numbered 1 to 99, in order"},
        {"first after last", patched(good, session + 12, "\x03"),
         "session 1 lists tracks 3 to 2; tracks are numbered 1 to 99, in order"},
        {"track blocks past the end", patched(good, session + 20, le32(0x100)),
         "the track blocks lie past the end of the file"},
        {"a track outside the session", patched(good, t2 + 4, "\x03"),
         "track 3 lies outside tracks 1 to 2"},
        {"a track twice", patched(good, t2 + 4, "\x01"), "track 1 is listed twice"},
        {"a track missing", patched(good, t2 + 4, "\xB0"), "track 2 is missing"},
        {"sector type 6", patched(good, t2, "\xAE"),
         "track 2: mode 0xAE has the unknown sector type 6"},
        {"an unknown subchannel mode", patched(good, t2 + 1, "\x04"),
         "track 2: unknown subchannel mode 0x04"},
        {"subchannel in 2352 bytes", patched(good, t2 + 1, "\x08"),
         "track 2: 2352-byte sectors with subchannel mode 0x08 (2448 bytes expected)"},
        {"2448 bytes without subchannel", patched(good, t2 + 0x10, "\x90\x09"),
         "track 2: 2448-byte sectors without subchannel mode 0x08"},
        {"audio in 2048 bytes", patched(good, t2 + 0x10, std::string("\x00\x08", 2)),
         "track 2: 2048-byte sectors of an audio track"},
        {"2324-byte sectors", patched(good, t1 + 0x10, "\x14\x09"),
         "track 1: 2324-byte sectors are not supported"},
        {"Mode 2 formless in 2048 bytes", patched(good, t1 + 0x10, std::string("\x00\x08", 2)),
         "track 1: 2048-byte sectors of mode 0xAB, neither Mode 1 nor Mode 2 Form 1"},
        {"Mode 1 in 2336 bytes", patched(patched(good, t1, "\xAA"), t1 + 0x10, "\x20\x09"),
         "track 1: 2336-byte sectors of a Mode 1 track"},
        {"a time that disagrees", patched(good, t2 + 10, "\x09"),
         "track 2: its time 00:09:00 and its start sector 450 disagree"},
        {"an extra block past the end", patched(good, t2 + 0x0C, le32(545)),
         "track 2's extra block lies past the end of the file"},
        {"length 0", patched(good, 0x20c, std::string(4, '\0')), "track 2 has length 0"},
        {"INDEX 01 going back",
         patched(patched(good, t2 + 0x24, le32(0)), t2 + 9, std::string("\x00\x02\x00", 3)),
         "track 2: INDEX 01 at LBA 0 does not come after track 1's at LBA 0"},
        {"a gap between tracks", patched(good, 0x204, le32(290)),
         "track 2: its pregap starts at LBA 300, after track 1 ends at LBA 290 (a gap)"},
        {"tracks that overlap", patched(good, 0x204, le32(310)),
         "track 2: its pregap starts at LBA 300, before track 1 ends at LBA 310 (they overlap)"},
        {"track 1 without the 150 frames before LBA 0", patched(good, 0x200, le32(100)),
         "track 1: INDEX 00 at LBA -100 (start sector 0, pregap 100), not -150"},
        {"track 1 starting before LBA 0",
         patched(patched(patched(good, 0x200, le32(100)), t1 + 0x24, le32(uint32_t(-50))), t1 + 9,
                 std::string("\x00\x01\x19", 3)),
         "track 1: INDEX 01 at LBA -50, before LBA 0"},
        {"two data files", patched(good, t2 + 0x30, le32(2)),
         "track 2: split MDF not supported (2 files)"},
        {"no data file", patched(good, t1 + 0x30, le32(0)), "track 1 names no data file"},
        {"a filename block past the end", patched(good, t1 + 0x34, le32(540)),
         "track 1's filename block lies past the end of the file"},
        {"a name past the end", patched(good, 0x210, le32(550)),
         "track 1's data file name lies past the end of the file"},
        {"a name without terminator", good.substr(0, 549),
         "track 1's data file name has no terminator inside the file"},
        {"a wide name without terminator", patched(good.substr(0, 549), 0x214, "\x01"),
         "track 1's data file name has no terminator inside the file"},
        {"a name that is a folder", patched(good.substr(0, 0x220), 0x220, std::string("x/\0", 3)),
         "track 1: 'x/' names no data file"},
        {"a data file missing", patched(good, 0x220, std::string("a.mdf\0", 6)),
         "data file %/a.mdf not found"},
        {"more than 100 minutes", patched(good, 0x20c, le32(450000)),
         "track 2 ends at LBA 450450, past 450000 frames"},
        {"a start offset that fits no pregap", patched(good, t2 + 0x28, le32(1058400 + 2352)),
         "track 2: its data starts at byte 1060752, which neither a stored nor a left-out "
         "pregap of 150 frames puts after track 1, ending at byte 705600"},
    };
    const std::string mdf = mdswriter::write(workedExample()).mdf;
    // The full data file is present for each case, so a refusal comes from the descriptor and not
    // from an absent or short file.
    writeFile(folder.file("game.mdf"), mdf);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file("game.mds");
        writeFile(path, c.mds);
        // A new reader for each case keeps a failed open from affecting the next one.
        MdsFileInterface reader;
        std::string expected = c.message[0] == ' ' ? path + c.message : path + ": " + c.message;
        const size_t folderAt = expected.find('%');
        if (folderAt != std::string::npos) expected.replace(folderAt, 1, folder.path());
        EXPECT_EQ(outcome([&] { reader.openFile(path); }), expected);
    }
    // A data file cut short.
    writeFile(folder.file("game.mds"), good);
    // One byte less leaves the last sector incomplete: it needs the file to reach 1587600 and
    // there are only 1587599 bytes.
    writeFile(folder.file("game.mdf"), mdf.substr(0, mdf.size() - 1));
    MdsFileInterface reader;
    EXPECT_EQ(outcome([&] { reader.openFile(folder.file("game.mds")); }),
              folder.file("game.mds") + ": track 2 runs past the end of its data file " +
                  folder.file("game.mdf") +
                  " (1587599 bytes; its last sector ends at byte 1587600)");
}

// A data file that shrinks once open fails the reads past its new end and those only; the
// next read starts clean.
TEST_F(MdsFiles, aDataFileCutShortOnceOpenFailsThoseReadsOnly) {
    const std::string path = write(workedExample());
    const std::string mdf = readFile(folder.file("game.mdf"));
    MdsFileInterface reader;
    reader.openFile(path);
    // Keeps LBA 0 to 599. The reader has already checked the size when opening, so the loss can
    // only show up at a read.
    writeFile(folder.file("game.mdf"), mdf.substr(0, 600 * 2352));
    uint8_t sector[2352];
    // The second round repeats the reads after a failure, so an error state left on the file
    // handle would be caught.
    for (int round = 0; round < 2; ++round) {
        reader.readSectors(CDTime(150 + 20, CDTime::AbsoluteFrame), 1, sector);
        EXPECT_TRUE(std::memcmp(sector, mdf.data() + 20 * 2352, 2352) == 0);
        // LBA 650 is absolute frame 800, which is 10 seconds and 50 frames: the time named in the
        // message.
        EXPECT_EQ(outcome([&] { reader.seek(CDTime(150 + 650, CDTime::AbsoluteFrame)); }),
                  "Error reading MDS image " + path + " | its data file " +
                      folder.file("game.mdf") + " cannot be read at the sector at 00:10:50");
        // After a failed seek the buffer holds zeros, so a caller that goes on using it does not
        // get the previous sector's data.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(reader.getBuffer()), 2352),
                  std::string(2352, '\0'));
        // The last sector still in the file, read straight after the failure: it tests the new end
        // exactly and the recovery at once.
        reader.seek(CDTime(150 + 599, CDTime::AbsoluteFrame));
        EXPECT_TRUE(std::memcmp(reader.getBuffer(), mdf.data() + 599 * 2352, 2352) == 0);
    }
}

} // namespace
