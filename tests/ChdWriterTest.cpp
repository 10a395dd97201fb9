// The CHD writer: discs made here written as CHD images, read back by this project's reader
// and, where chdman is installed, checked by chdman against its own createcd of the same
// sheet; its failures and cancels; and the map encoder against the map decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>

#include "base/Exception.h"
#include "disc/DiscImage.h"
#include "file/ChdFile.h"
#include "file/ChdFileInterface.h"
#include "platform/FileSystem.h"
#include "tests/ProcessRunner.h"
#include "tests/TestSupport.h"
#include "tools/DataSector.h"
#include "write/ChdMapEncoder.h"
#include "write/ChdWriter.h"

namespace {

// One sector as the bin holds it, without subcode; a frame in the CHD is longer by the 96 subcode
// bytes.
constexpr uint32_t rawSectorBytes = 2352;

// ---- The disc ----
// Track 1 Mode 2 (Form 1 sectors, every fifth Form 2; sectors 8-15 Form 2 around random
// bytes; 20 and 21 with broken ECC), track 2 audio whose INDEX 00 pregap of digital silence
// is in the bin (a tone after it, white noise in sectors 86-101), track 3 audio whose
// pregap is in the bin (INDEX 00) or a PREGAP line. The image's hunks hold 8 sectors, each
// track padded to a multiple of 4: track 2 starts in hunk 6, its silence fills hunks 7-9,
// the noise hunks 11 and 12.
constexpr uint32_t track1Frames = 50;
constexpr uint32_t track2Pregap = 30, track2Frames = 70;
constexpr uint32_t track3Pregap = 13, track3Frames = 51;
constexpr uint32_t randomFirst = 8, randomEnd = 16;
constexpr uint32_t noiseFirst = 86, noiseEnd = 102;
constexpr uint32_t track2Start = track1Frames;
// Track 3 starts at 50 + 30 + 70 = 150, and the disc ends at 150 + 13 + 51 = 214. These are disc
// positions; in the image, track 1 is padded from 50 to 52 frames, so the positions after it move
// up by 2.
constexpr uint32_t track3Start = track2Start + track2Pregap + track2Frames;
constexpr uint32_t discEnd = track3Start + track3Pregap + track3Frames;

// Random bytes, the same for the same seed.
uint8_t noise(std::mt19937& state) { return static_cast<uint8_t>(state() >> 24); }

void dataSector(uint8_t* s, uint32_t lba) {
    if (lba >= randomFirst && lba < randomEnd) {
        uint8_t data[2324];
        // Seeded from the LBA, so a sector's contents do not depend on which sectors were made
        // before it. The tests rely on this when they ask for single sectors again.
        std::mt19937 state(lba * 7919u + 1);
        for (uint8_t& b : data) b = noise(state);
        mode2SectorAround(s, lba, true, data);
        return;
    }
    // Sectors 4, 9, 14 and so on are Form 2, except where the random range above has already
    // returned.
    mode2Sector(s, lba, lba % 5 == 4);
    // Offset 0x900 lies within the ECC, which runs from 0x81C to the end. Both sectors are Form 1,
    // as 20 and 21 leave 0 and 1 when divided by 5; Form 2 has no ECC to break.
    if (lba == 20 || lba == 21) s[0x900] ^= 0x5A; // ECC that does not check: kept whole
}

// A tone, different in every sector; silence in track 2's pregap.
void audioSector(uint8_t* s, uint32_t lba) {
    std::memset(s, 0, rawSectorBytes);
    // Sectors 50 to 79 are digital silence, so whole hunks repeat and can be written as copies.
    if (lba < track2Start + track2Pregap) return;
    if (lba >= noiseFirst && lba < noiseEnd) {
        std::mt19937 state(lba * 104729u + 3);
        for (uint32_t i = 0; i < rawSectorBytes; ++i) s[i] = noise(state);
        return;
    }
    const double frequency = lba < track3Start ? 440.0 : 587.0;
    // 44100 samples a second over 75 sectors make 588 for each sector, and 588 * 4 bytes is 2352.
    // Time counts from the start of the disc, so the wave runs on smoothly from one sector to the
    // next.
    for (int i = 0; i < 588; ++i) {
        const double t = (double(lba) * 588 + i) / 44100.0;
        const int v = int(7000 * std::sin(2 * 3.14159265358979 * frequency * t));
        for (int channel = 0; channel < 2; ++channel) {
            // The right channel has half the level, so a writer that mixed up the channels would
            // be noticed. The cast keeps the two's complement bits of negative samples, which go
            // out with the low byte first.
            const uint16_t sample = static_cast<uint16_t>(channel ? v / 2 : v);
            s[4 * i + 2 * channel] = static_cast<uint8_t>(sample & 0xFF);
            s[4 * i + 2 * channel + 1] = static_cast<uint8_t>(sample >> 8);
        }
    }
}

std::string sectorAt(uint32_t lba) {
    std::string s(rawSectorBytes, '\0');
    uint8_t* at = reinterpret_cast<uint8_t*>(&s[0]);
    // The expected contents of any LBA of the disc, whether or not the sheet's bin holds that
    // sector.
    if (lba < track2Start)
        dataSector(at, lba);
    else
        audioSector(at, lba);
    return s;
}

// 96 subchannel bytes that depend on the sector; random with the random sectors.
std::string subchannelAt(uint32_t lba) {
    const bool random =
        (lba >= randomFirst && lba < randomEnd) || (lba >= noiseFirst && lba < noiseEnd);
    std::string block(96, '\0');
    std::mt19937 state(lba * 31u + 5);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(random ? noise(state) : i < 4 ? lba >> (8 * i) : i * 3 + lba);
    return block;
}

std::string msf(uint32_t frames) {
    char text[16];
    // 4500 frames are a minute. The cue sheet counts from the start of the bin, so the 150 frames
    // before LBA 0 are not added: frame 80 is 00:01:05.
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", frames / 4500, frames / 75 % 60,
                  frames % 75);
    return text;
}

struct DiscShape {
    const char* name;
    bool track3PregapStored; // INDEX 00 in the bin, else a PREGAP line
    bool subchannel;         // a .sub beside the sheet
};

// NAME.bin, NAME.cue (and NAME.sub) in the folder; returns the sheet's path.
std::string makeDisc(const TempFolder& folder, const DiscShape& shape) {
    const std::string base = folder.file(shape.name);
    std::string bin, sub;
    for (uint32_t lba = 0; lba < discEnd; ++lba) {
        // With a PREGAP line the 13 sectors from 150 to 162 are left out of both the bin and the
        // .sub. Sector 163 then directly follows 149 in the files, and the bin has 201 sectors
        // instead of 214.
        const bool unstored =
            !shape.track3PregapStored && lba >= track3Start && lba < track3Start + track3Pregap;
        if (unstored) continue;
        bin += sectorAt(lba);
        sub += subchannelAt(lba);
    }
    writeFile(base + ".bin", bin);
    if (shape.subchannel) writeFile(base + ".sub", sub);
    std::ostringstream cue;
    cue << "FILE \"" << shape.name << ".bin\" BINARY\n"
        << "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
        << "  TRACK 02 AUDIO\n    INDEX 00 " << msf(track2Start) << "\n    INDEX 01 "
        << msf(track2Start + track2Pregap) << "\n  TRACK 03 AUDIO\n";
    // When stored, the pregap starts at 00:02:00 in the bin and the track proper at 00:02:13. When
    // not, INDEX 01 itself is at 00:02:00 in the bin, and the PREGAP line adds 00:00:13 on the
    // disc only.
    if (shape.track3PregapStored)
        cue << "    INDEX 00 " << msf(track3Start) << "\n    INDEX 01 "
            << msf(track3Start + track3Pregap) << "\n";
    else
        cue << "    PREGAP " << msf(track3Pregap) << "\n    INDEX 01 " << msf(track3Start) << "\n";
    writeFile(base + ".cue", cue.str());
    return base + ".cue";
}

// The names become file names in the test folder, and some tests open "stored.bin", "stored.chd"
// or "subcode.chd" directly, so a change here has to be made there too.
const DiscShape storedPregaps{"stored", true, false};
const DiscShape pregapLine{"gapline", false, false};
const DiscShape withSubchannel{"subcode", true, true};

void openAsDumped(const std::string& path, DiscImage& image) {
    // Set before the open, which receives them in the image. Source and written disc both come
    // through here, so a difference between them comes from the files and not from how they were
    // opened.
    image.applyPatches = false;
    image.trueTable = true;
    openDiscImage(path, image);
}

// Stands in for the progress window: it keeps the values it is given and, after `cancelAfter` of
// them, reports itself as no longer shown, which the writer takes as a cancel. With the default of
// -1 it never cancels.
class CountingProgress : public Progress {
public:
    explicit CountingProgress(int cancelAfter = -1) : cancelAfter(cancelAfter) {}
    void setValue(float fraction) override { values.push_back(fraction); }
    bool shown() const override { return cancelAfter < 0 || int(values.size()) < cancelAfter; }
    // In the order received; the tests look at its size and its last value.
    std::vector<float> values;

private:
    int cancelAfter;
};

// Writes the sheet's disc to `chd`; the progress must have reached the end.
void convert(const std::string& sheet, const std::string& chd, unsigned threads = 0) {
    // Returns void because the ASSERT macros need that. A failed one leaves only this function,
    // and the calling test goes on.
    DiscImage image;
    openAsDumped(sheet, image);
    CountingProgress progress;
    ChdWriteOptions options;
    options.threads = threads;
    ASSERT_TRUE(writeChd(image, chd, options, progress));
    ASSERT_FALSE(progress.values.empty());
    EXPECT_FLOAT_EQ(progress.values.back(), 1.0f);
}

std::string errorLines(const Exception& error) {
    std::string text;
    // Joins all lines with " / ", so the tests can compare the full wording and the order of an
    // error message.
    for (const std::string& line : error.messageLines()) text += (text.empty() ? "" : " / ") + line;
    return text;
}

std::vector<std::string> sortedFiles(const std::string& folder) {
    std::vector<std::string> names = filesInFolder(folder);
    // The order of a folder listing is not fixed, so it is sorted before two listings are
    // compared.
    std::sort(names.begin(), names.end());
    return names;
}

// A CHD image around a map made by the map encoder: one CHT2 track, `data` as the hunks'
// stored bytes (zeros when it is short), the header's digests left zero.
std::string chdAroundMap(const std::vector<ChdMapEntry>& map, uint32_t hunkBytes,
                         const std::string& track, std::string data, uint64_t& firstOffset) {
    // Overwrites bytes in place with a big-endian number. The string must already reach at +
    // bytes.
    auto putBe = [](std::string& out, size_t at, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
    };
    std::string file(chdHeaderBytes, '\0');
    // A metadata entry begins with 16 bytes: a 4-byte tag, a flags byte, a 3-byte length and an
    // 8-byte link to the next entry. The link stays zero, as this is the only entry.
    std::string metadata(16, '\0');
    metadata.replace(0, 4, "CHT2");
    metadata[4] = 1;
    // The length counts the NUL that ends the text, hence the extra 1.
    putBe(metadata, 5, track.size() + 1, 3);
    metadata += track + '\0';
    file += metadata;
    // Handed to the caller because a map does not list the offsets of its hunks: they follow from
    // this start and the lengths before each hunk.
    firstOffset = file.size();
    uint64_t stored = 0;
    // Copies take no room in the file. A stored hunk counts as a full hunk whatever its length
    // field says, so callers may leave that field unset.
    for (const ChdMapEntry& e : map)
        if (e.kind <= ChdMapEntry::stored)
            stored += e.kind == ChdMapEntry::stored ? hunkBytes : e.length;
    // Also cuts data that is too long, so the map always begins exactly where the hunks' bytes
    // end.
    data.resize(stored, '\0');
    file += data;
    const std::vector<uint8_t> encoded = encodeChdMap(map, firstOffset, hunkBytes);
    const uint64_t mapOffset = file.size();
    file.append(encoded.begin(), encoded.end());
    file.replace(0, 8, "MComprHD");
    putBe(file, 8, chdHeaderBytes, 4);
    putBe(file, 12, chdVersion, 4);
    putBe(file, 16, chdCodecLzma, 4);
    putBe(file, 20, chdCodecDeflate, 4);
    putBe(file, 24, chdCodecFlac, 4);
    putBe(file, 28, chdCodecZstd, 4);
    // The logical size is a whole number of hunks, so the padding of the last track lies inside
    // it.
    putBe(file, 32, uint64_t(map.size()) * hunkBytes, 8);
    putBe(file, 40, mapOffset, 8);
    // The metadata directly follows the header, so its offset is the header's size.
    putBe(file, 48, chdHeaderBytes, 8);
    putBe(file, 56, hunkBytes, 4);
    putBe(file, 60, chdFrameBytes, 4);
    return file;
}

// A CHD of one track (`track` its CHT2 text) whose `frames` frames, filled by `sector`, lie
// in hunks of 8 frames stored as they are.
void writeStoredChd(const std::string& path, uint32_t frames, const std::string& track,
                    const std::function<void(uint8_t*, uint32_t)>& sector) {
    constexpr uint32_t hunkBytes = 8 * chdFrameBytes;
    // Rounds up: 20 frames take 3 hunks, and the last four frames of the third stay zero.
    std::vector<ChdMapEntry> map((frames + 7) / 8);
    std::string data(map.size() * hunkBytes, '\0');
    // The callback gets a zeroed frame and may fill only part of it. The 2048 bytes of a cooked
    // sector or the 2352 of a raw one are followed by zeros, including the subcode.
    for (uint32_t lba = 0; lba < frames; ++lba)
        sector(reinterpret_cast<uint8_t*>(&data[size_t(lba) * chdFrameBytes]), lba);
    for (size_t h = 0; h < map.size(); ++h) {
        map[h].kind = ChdMapEntry::stored;
        // Taken over the whole hunk after it has been filled, padding included, as the reader
        // checks whole hunks.
        map[h].crc = chdCrc16(reinterpret_cast<const uint8_t*>(&data[h * hunkBytes]), hunkBytes);
    }
    uint64_t firstOffset = 0;
    writeFile(path, chdAroundMap(map, hunkBytes, track, data, firstOffset));
}

// ---- Read back by this project's reader ----

// Every sector of the disc, from before track 1 to the lead-out, and the track table.
void expectSameDisc(const std::string& sheet, const std::string& chd) {
    DiscImage source, written;
    openAsDumped(sheet, source);
    openAsDumped(chd, written);
    ASSERT_EQ(written.tracks.size(), source.tracks.size());
    for (size_t i = 0; i < source.tracks.size(); ++i) {
        SCOPED_TRACE("track " + std::to_string(i));
        EXPECT_EQ(written.tracks[i].start.absoluteFrame(), source.tracks[i].start.absoluteFrame());
        EXPECT_EQ(written.tracks[i].audio, source.tracks[i].audio);
        // Track 0 of the table is not a track of the disc: its start is the lead-out, used below
        // as the end. Pregap starts are compared from track 2 on.
        if (i > 1) {
            EXPECT_EQ(written.tracks[i].pregapStart.absoluteFrame(),
                      source.tracks[i].pregapStart.absoluteFrame());
        }
    }
    const uint32_t end = source.tracks[0].start.absoluteFrame();
    std::vector<uint8_t> want(rawSectorBytes), got(rawSectorBytes);
    // Frame 150 is LBA 0. The loop runs over disc positions, so it also reads pregaps that neither
    // file stores, and both readers must supply the same bytes for them.
    for (uint32_t frame = 150; frame < end; ++frame) {
        const CDTime t(frame, CDTime::AbsoluteFrame);
        source.reader->readSectors(t, 1, want.data());
        written.reader->readSectors(t, 1, got.data());
        ASSERT_EQ(got, want) << "sector " << frame - 150;
    }
}

TEST(ChdWriter, theReaderServesTheSectorsAndTableOfTheSourceDisc) {
    PluginEnvironment environment;
    for (const DiscShape& shape : {storedPregaps, pregapLine, withSubchannel}) {
        SCOPED_TRACE(shape.name);
        const std::string sheet = makeDisc(environment.folder, shape);
        const std::string chd = environment.folder.file(std::string(shape.name) + ".chd");
        // The checks in convert do not stop this loop when they fail; the comparison after it then
        // fails as well.
        convert(sheet, chd);
        expectSameDisc(sheet, chd);
    }
}

TEST(ChdWriter, oneWorkerWritesTheSameFileAsAllCores) {
    PluginEnvironment environment;
    const std::string sheet = makeDisc(environment.folder, storedPregaps);
    convert(sheet, environment.folder.file("one.chd"), 1);
    convert(sheet, environment.folder.file("three.chd"), 3);
    // Compares all bytes, so neither the order in which workers finish nor their number may show
    // in the file.
    EXPECT_EQ(readFile(environment.folder.file("one.chd")),
              readFile(environment.folder.file("three.chd")));
}

TEST(ChdWriter, theRecordedSubchannelIsServedBackAsRecorded) {
    PluginEnvironment environment;
    const std::string sheet = makeDisc(environment.folder, withSubchannel);
    const std::string chd = environment.folder.file("subcode.chd");
    convert(sheet, chd);
    ChdFileInterface reader;
    reader.openFile(chd);
    ASSERT_TRUE(reader.hasSubchannel());
    // RW is the cooked form: the .sub blocks are kept as they are, with no sorting of channels on
    // the way in or out.
    for (const ChdTrack& track : reader.image().tracks()) EXPECT_EQ(track.subType, "RW");
    uint8_t block[96];
    for (uint32_t lba = 0; lba < discEnd; ++lba) {
        ASSERT_TRUE(reader.readSubchannel(CDTime(lba + 150, CDTime::AbsoluteFrame), block));
        // Every block depends on its LBA, so this also catches blocks that the 2 padding frames
        // after track 1 have shifted.
        ASSERT_EQ(std::string(reinterpret_cast<char*>(block), sizeof block), subchannelAt(lba))
            << "sector " << lba;
    }
}

// A CHD source: its table, its pregaps stored or not, its codecs' output read back.
TEST(ChdWriter, aChdWrittenFromOurOwnChdIsTheSameFile) {
    PluginEnvironment environment;
    for (const DiscShape& shape : {storedPregaps, pregapLine}) {
        SCOPED_TRACE(shape.name);
        const std::string first = environment.folder.file("first.chd");
        const std::string second = environment.folder.file("second.chd");
        convert(makeDisc(environment.folder, shape), first);
        // The second pass reads our own CHD as its source. Only if tracks, pregaps, sectors and
        // choice of codecs all come through unchanged are the two files equal byte for byte.
        convert(first, second);
        EXPECT_EQ(readFile(second), readFile(first));
    }
}

// A track that keeps 2048 bytes a sector: written as such, its sectors the same.
TEST(ChdWriter, aCookedChdTrackStaysCooked) {
    PluginEnvironment environment;
    constexpr uint32_t frames = 20;
    const std::string cooked = environment.folder.file("cooked.chd");
    writeStoredChd(cooked, frames,
                   "TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:20 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE "
                   "POSTGAP:0",
                   [](uint8_t* frame, uint32_t lba) { fillUserData(frame, 2048, lba); });
    const std::string written = environment.folder.file("written.chd");
    convert(cooked, written);
    ChdFile image(written);
    ASSERT_EQ(image.tracks().size(), 1u);
    EXPECT_EQ(image.tracks()[0].type, "MODE1");
    EXPECT_EQ(image.tracks()[0].frames, frames);
    expectSameDisc(cooked, written);
}

// A postgap its source keeps as metadata only: the written image keeps it so, not as stored
// frames of zeros.
TEST(ChdWriter, aPostgapKeptAsMetadataStaysMetadata) {
    PluginEnvironment environment;
    constexpr uint32_t frames = 20, postgap = 5;
    const std::string source = environment.folder.file("postgap.chd");
    writeStoredChd(source, frames,
                   "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:20 PREGAP:0 PGTYPE:MODE1 "
                   "PGSUB:NONE POSTGAP:5",
                   mode1Sector);
    const std::string written = environment.folder.file("written.chd");
    convert(source, written);
    ChdFile image(written);
    ASSERT_EQ(image.tracks().size(), 1u);
    EXPECT_EQ(image.tracks()[0].frames, frames);
    EXPECT_EQ(image.tracks()[0].postgap, postgap);
    // The disc is 25 frames long while the track stores 20. Had the writer stored the postgap, the
    // frames checked above would be 25.
    EXPECT_EQ(image.discFrames(), frames + postgap);
    expectSameDisc(source, written);
}

// Copies, hunks stored as they are, and each codec: found in the file's own map.
TEST(ChdWriter, everyKindOfHunkIsWrittenWhereItIsTheSmallest) {
    PluginEnvironment environment;
    // Each case names a disc and a kind of hunk that must occur somewhere in its map. Kinds 0 to 2
    // are codec slots; the others are the named constants for a stored hunk and a copy.
    struct Case {
        const DiscShape& shape;
        uint8_t kind;
        const char* why;
    };
    const Case cases[] = {
        {storedPregaps, 0, "Mode 2 data: LZMA"},
        {storedPregaps, 1, "random Form 2 data with zero subcode: deflate's stored block"},
        {storedPregaps, 2, "a tone: FLAC"},
        {storedPregaps, ChdMapEntry::self, "the silent pregap: copies of its first hunk"},
        {withSubchannel, ChdMapEntry::stored, "white noise and random subcode: stored as it is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string chd = environment.folder.file(std::string(c.shape.name) + ".chd");
        // Each disc is converted once, and later cases reuse the file. The checks after the loop
        // count on both images being there by then.
        if (!fileExists(chd)) convert(makeDisc(environment.folder, c.shape), chd);
        ChdFile image(chd);
        const auto& map = image.hunkMap();
        EXPECT_TRUE(std::any_of(map.begin(), map.end(),
                                [&](const ChdMapEntry& e) { return e.kind == c.kind; }));
    }
    // Hunks 8 and 9 hold nothing but the silence that starts in hunk 7.
    ChdFile image(environment.folder.file("stored.chd"));
    for (uint32_t h : {8u, 9u}) {
        EXPECT_EQ(image.hunkMap()[h].kind, ChdMapEntry::self) << "hunk " << h;
        // For a copy, the offset field holds the number of the hunk it repeats and not a position
        // in the file. Hunk 9 points to hunk 7 as well, not to the copy in hunk 8.
        EXPECT_EQ(image.hunkMap()[h].offset, 7u) << "hunk " << h;
    }
    EXPECT_EQ(image.hunkMap()[1].kind, 1u) << "the random sectors";
    ChdFile noisy(environment.folder.file("subcode.chd"));
    // Sectors 86 to 101 are image frames 88 to 103, which are exactly hunks 11 and 12. Sectors and
    // subcode are both random there, so no codec makes the hunk smaller.
    for (uint32_t h : {11u, 12u})
        EXPECT_EQ(noisy.hunkMap()[h].kind, ChdMapEntry::stored) << "hunk " << h;
}

// ---- Failures and cancels ----

// A reader whose reads of one sector fail, as a damaged compressed image's do.
class FailingReader : public UncompressedFileInterface {
public:
    explicit FailingReader(uint32_t badLba) : bad(badLba + 150, CDTime::AbsoluteFrame) {}
    void readSectors(const CDTime& t, uint32_t count, uint8_t* destination) override {
        // Fails when the bad sector lies anywhere from t up to, but not including, t + count. A
        // read of many sectors therefore fails as a whole, and it is up to the writer to find out
        // which sector was at fault.
        if (t <= bad && bad < t + CDTime(count, CDTime::AbsoluteFrame)) {
            Exception error("Error reading test image");
            error.addLine("the sector is damaged");
            throw error;
        }
        UncompressedFileInterface::readSectors(t, count, destination);
    }

private:
    CDTime bad;
};

TEST(ChdWriter, aSectorThatCannotBeReadIsNamedAndNoFileIsLeft) {
    PluginEnvironment environment;
    const std::string sheet = makeDisc(environment.folder, storedPregaps);
    const std::string chd = environment.folder.file("out.chd");
    struct Case {
        uint32_t lba;
        const char* sector;
    };
    // The first sector, one in the middle and the last. 77 + 150 is 227 = 3 * 75 + 2, and 213 +
    // 150 is 363 = 4 * 75 + 63.
    const Case cases[] = {
        {0, "sector 0 (disc time 00:02:00)"},
        {77, "sector 77 (disc time 00:03:02)"},
        {discEnd - 1, "sector 213 (disc time 00:04:63)"},
    };
    for (const Case& c : cases) {
        for (bool existing : {false, true}) {
            SCOPED_TRACE(std::string(c.sector) + (existing ? ", over a file" : ""));
            if (existing) writeFile(chd, "an earlier image");
            // Listed after the earlier image is in place, so the same comparison serves both
            // cases: nothing added, nothing removed.
            const std::vector<std::string> before = sortedFiles(environment.folder.path());
            DiscImage image;
            openAsDumped(sheet, image);
            // The image is opened normally first, which gives it its track table; only then is its
            // reader replaced. This works on the plain bin because this disc stores every sector,
            // so positions in the bin and on the disc agree.
            auto reader = std::make_unique<FailingReader>(c.lba);
            reader->openFile(environment.folder.file("stored.bin"));
            image.reader = std::move(reader);
            CountingProgress progress;
            std::string error = "no error";
            try {
                writeChd(image, chd, ChdWriteOptions{}, progress);
            } catch (const Exception& e) {
                error = errorLines(e);
            }
            // The whole text is compared: the target file, the exact sector with its disc time,
            // and then the lines of the reader's own error in their order.
            EXPECT_EQ(error, "Cannot write CHD image " + chd + " / " + c.sector +
                                 " cannot be read: / Error reading test image / the sector is "
                                 "damaged");
            // Catches temporary files as well, not just the target.
            EXPECT_EQ(sortedFiles(environment.folder.path()), before);
            if (existing) {
                EXPECT_EQ(readFile(chd), "an earlier image");
            }
            // Clears the way for the next case, which may expect to start without a file.
            std::remove(chd.c_str());
        }
    }
}

TEST(ChdWriter, aCancelLeavesNoFileAndAnEarlierOneUntouched) {
    PluginEnvironment environment;
    const std::string sheet = makeDisc(environment.folder, storedPregaps);
    const std::string chd = environment.folder.file("out.chd");
    // The disc's 27 hunks show progress twice: after 16 hunks and at the end.
    for (int cancelAfter : {1, 2}) {
        for (bool existing : {false, true}) {
            SCOPED_TRACE("cancelled at value " + std::to_string(cancelAfter) +
                         (existing ? ", over a file" : ""));
            if (existing) writeFile(chd, "an earlier image");
            const std::vector<std::string> before = sortedFiles(environment.folder.path());
            DiscImage image;
            openAsDumped(sheet, image);
            CountingProgress progress(cancelAfter);
            EXPECT_FALSE(writeChd(image, chd, ChdWriteOptions{}, progress));
            // No further value may arrive after the cancel, which shows that the writer stopped at
            // that point.
            EXPECT_EQ(progress.values.size(), size_t(cancelAfter));
            EXPECT_EQ(sortedFiles(environment.folder.path()), before);
            if (existing) {
                EXPECT_EQ(readFile(chd), "an earlier image");
            }
            std::remove(chd.c_str());
        }
    }
}

TEST(ChdWriter, aFolderThatDoesNotExistIsNamed) {
    PluginEnvironment environment;
    const std::string sheet = makeDisc(environment.folder, storedPregaps);
    const std::string chd = environment.folder.file("missing/out.chd");
    DiscImage image;
    openAsDumped(sheet, image);
    CountingProgress progress;
    std::string error = "no error";
    try {
        writeChd(image, chd, ChdWriteOptions{}, progress);
    } catch (const Exception& e) {
        error = errorLines(e);
    }
    // The system's own text for a missing path must follow the file name. No sector is named, as
    // the failure is in creating the file.
    EXPECT_EQ(error, "Cannot create file: " + chd + " / " + std::strerror(ENOENT));
}

// ---- The map encoder ----

// Random maps, in images whose hunks hold nothing readable but whose map, header and track
// are sound (the reader checks them all when it opens the file), with runs of every length, copies
// of the hunk before or of any earlier one, and skewed counts that an unlimited Huffman code would
// give codes longer than 8 bits.
TEST(ChdMapEncoder, theReaderDecodesRandomMapsAsWritten) {
    PluginEnvironment environment; // a map the reader refuses raises into the scripted dialog
    const TempFolder& folder = environment.folder;
    // A fixed seed, so a failing round comes back on the next run and can be found by its number.
    std::mt19937 random(20240521);
    // Hunks of 4 frames, the fewest the one track needs: the files stay small.
    constexpr uint32_t hunkBytes = 4 * chdFrameBytes;
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The first 50 rounds have 1 to 40 hunks, which reaches very short maps, and the rest have
        // up to 2000.
        const uint32_t hunks = 1 + random() % (round < 50 ? 40 : 2000);
        std::vector<ChdMapEntry> map;
        std::vector<uint32_t> storedHunks;
        std::vector<double> weights(6);
        // Weights from 1 to 2048 make some kinds rare and others frequent, which drives the code
        // lengths apart.
        for (double& w : weights) w = std::pow(2.0, double(random() % 12));
        std::discrete_distribution<int> kinds(weights.begin(), weights.end());
        while (map.size() < hunks) {
            int kind = kinds(random);
            // A copy needs an earlier hunk with bytes of its own. While there is none, as for the
            // very first hunk, a packed hunk takes its place.
            if (kind == ChdMapEntry::self && storedHunks.empty()) kind = 0;
            // One draw in four gives a run of 1 to 400 hunks of the same kind, the others a single
            // hunk. The run is cut to what is left of the map.
            const uint32_t run = std::min<uint32_t>(hunks - uint32_t(map.size()),
                                                    random() % 4 == 0 ? 1 + random() % 400 : 1);
            for (uint32_t k = 0; k < run; ++k) {
                ChdMapEntry e;
                e.kind = static_cast<uint8_t>(kind == 5 ? ChdMapEntry::self : kind);
                if (e.kind == ChdMapEntry::self) {
                    // Picks the source of a copy: the one the copy before it used, the hunk right
                    // after that one, or any earlier hunk with its own bytes. Where the previous
                    // entry is not a copy, `last` is itself a random choice.
                    const uint32_t pick = random() % 3;
                    const uint32_t last = map.empty() || map.back().kind != ChdMapEntry::self
                                              ? storedHunks[random() % storedHunks.size()]
                                              : uint32_t(map.back().offset);
                    // The next hunk is taken only if it already exists and is not itself a copy,
                    // so that every copy points back to real bytes. With last = 7 that means hunk
                    // 8; if it does not qualify, the choice falls back to a random one.
                    e.offset = pick == 0 ? last
                               : pick == 1 && last + 1 < map.size() &&
                                       map[last + 1].kind <= ChdMapEntry::stored
                                   ? last + 1
                                   : storedHunks[random() % storedHunks.size()];
                } else {
                    e.crc = static_cast<uint16_t>(random());
                    // Mostly lengths of 1 to 300, but one in eight may reach 9791, one byte less
                    // than the hunk of 9792. A packed hunk is thus always shorter than a stored
                    // one, and the lengths differ widely in the bits they need.
                    const uint32_t longest = random() % 8 == 0 ? hunkBytes - 1 : 300;
                    e.length = e.kind == ChdMapEntry::stored ? hunkBytes : 1 + random() % longest;
                    // Lists the hunks that copies may point to, packed or stored; copies
                    // themselves are never added.
                    storedHunks.push_back(uint32_t(map.size()));
                }
                map.push_back(e);
            }
        }
        const std::string path = folder.file("map.chd");
        uint64_t firstOffset = 0;
        // No data is passed, so the hunks are zeros of the right length. That is enough, as this
        // test opens the image but never reads a hunk.
        writeFile(path, chdAroundMap(map, hunkBytes,
                                     "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:4 PREGAP:0 "
                                     "PGTYPE:MODE1 PGSUB:NONE POSTGAP:0",
                                     "", firstOffset));
        // Held by pointer so that the image can be built inside the try block and still be used
        // after it.
        std::unique_ptr<ChdFile> opened;
        try {
            opened = std::make_unique<ChdFile>(path);
        } catch (const Exception& refused) {
            FAIL() << errorLines(refused);
        }
        const ChdFile& image = *opened;
        ASSERT_EQ(image.hunkCount(), map.size());
        // Position expected for the next hunk with bytes of its own. With lengths 300, a copy,
        // then 200, the third hunk lies 300 bytes after the first; the copy does not move it.
        uint64_t offset = firstOffset;
        for (size_t h = 0; h < map.size(); ++h) {
            const ChdMapEntry& want = map[h];
            const ChdMapEntry& got = image.hunkMap()[h];
            ASSERT_EQ(got.kind, want.kind) << "hunk " << h;
            if (want.kind == ChdMapEntry::self) {
                ASSERT_EQ(got.offset, want.offset) << "hunk " << h;
                // Copies carry no length or CRC to compare, and skipping the rest leaves the
                // offset as it is.
                continue;
            }
            ASSERT_EQ(got.length, want.length) << "hunk " << h;
            ASSERT_EQ(got.crc, want.crc) << "hunk " << h;
            ASSERT_EQ(got.offset, offset) << "hunk " << h;
            offset += want.length;
        }
    }
}

TEST(ChdMapEncoder, codeLengthsStayWithinEightBitsAndMakeACompleteCode) {
    struct Case {
        const char* name;
        std::vector<uint64_t> counts;
    };
    // Fibonacci counts are the worst case for Huffman codes: each merge joins the previous result
    // with the next symbol, so 16 symbols would reach a depth of 15, well past the limit of 8.
    std::vector<uint64_t> fibonacci(16);
    fibonacci[0] = fibonacci[1] = 1;
    for (size_t i = 2; i < 16; ++i) fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
    const Case cases[] = {
        {"counts that would need 15 bits", fibonacci},
        {"one symbol used", {0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"every symbol once", std::vector<uint64_t>(16, 1)},
        {"two symbols", {1000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> lengths = limitedHuffmanLengths(c.counts, 8);
        // Sum of 2^-length over all codes. It is exactly 1 when the code has neither gaps nor
        // overlaps: 16 codes of 4 bits give 16 / 16. Sums of such powers are exact in a double.
        double kraft = 0;
        for (size_t s = 0; s < lengths.size(); ++s) {
            EXPECT_LE(lengths[s], 8u);
            // Only used symbols must have a code; unused ones may have one too. With a single used
            // symbol that is necessary, as its code alone reaches a sum of one half at most.
            if (c.counts[s]) {
                EXPECT_GT(lengths[s], 0u) << "symbol " << s;
            }
            if (lengths[s]) kraft += std::ldexp(1.0, -lengths[s]);
        }
        EXPECT_DOUBLE_EQ(kraft, 1.0);
    }
}

// ---- chdman ----

std::string chdmanPath() {
    // Searches the folders of PATH in order and takes the first match, with /usr/bin as the
    // fallback when PATH is not set. An empty result means that chdman is not there, which its
    // test takes as a reason to skip.
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin");
    for (std::string folder; std::getline(path, folder, ':');)
        if (fileExists(folder + "/chdman")) return folder + "/chdman";
    return "";
}

// Runs chdman, bounded as every program a test starts; what it prints goes to `output`.
int runChdman(const std::vector<std::string>& arguments, const std::string& output) {
    std::vector<std::string> command{chdmanPath()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const ProcessResult r = runProgram(command);
    // Each run replaces the file, so it only ever holds the output of the last one. A caller that
    // needs the text must read it before the next run.
    writeFile(output, r.out + r.err);
    return r.status;
}

std::vector<std::string> trackMetadataLines(const std::string& info) {
    std::vector<std::string> lines;
    std::istringstream in(info);
    for (std::string line; std::getline(in, line);) {
        // Keeps the line from "TRACK:" on and drops what chdman prints before it, so that only the
        // metadata text is compared.
        const size_t at = line.find("TRACK:");
        if (at != std::string::npos) lines.push_back(line.substr(at));
    }
    return lines;
}

TEST(ChdWriter, chdmanVerifiesOurImageAndExtractsWhatItExtractsFromItsOwn) {
    if (chdmanPath().empty())
        GTEST_SKIP() << "chdman (mame-tools) is not installed; there is none under Wine";
    PluginEnvironment environment;
    const TempFolder& folder = environment.folder;
    for (const DiscShape& shape : {storedPregaps, pregapLine, withSubchannel}) {
        SCOPED_TRACE(shape.name);
        const std::string sheet = makeDisc(folder, shape);
        const std::string ours = folder.file("ours.chd"), theirs = folder.file("theirs.chd");
        const std::string log = folder.file("chdman.txt");
        convert(sheet, ours);
        if (shape.subchannel) {
            // chdman reads no .sub beside a sheet: its own image would hold none.
            EXPECT_EQ(runChdman({"verify", "-i", ours}, log), 0) << readFile(log);
            // Nothing further to compare for this disc: the remaining steps all need an image that
            // chdman made from the same contents.
            continue;
        }
        // The flag -f lets chdman overwrite the image that the previous shape left under the same
        // name.
        ASSERT_EQ(runChdman({"createcd", "-f", "-i", sheet, "-o", theirs}, log), 0)
            << readFile(log);
        EXPECT_EQ(runChdman({"verify", "-i", ours}, log), 0) << readFile(log);
        EXPECT_NE(readFile(log).find("Overall SHA1 verification successful!"), std::string::npos)
            << readFile(log);

        ASSERT_EQ(runChdman({"info", "-v", "-i", ours}, log), 0) << readFile(log);
        // Taken out of the log now, since the next run overwrites it.
        const std::vector<std::string> ourTracks = trackMetadataLines(readFile(log));
        ASSERT_EQ(runChdman({"info", "-v", "-i", theirs}, log), 0) << readFile(log);
        EXPECT_EQ(ourTracks, trackMetadataLines(readFile(log)));
        // Guards the comparison above, which would also pass if both lists were empty.
        EXPECT_EQ(ourTracks.size(), 3u);

        // Same logical data and metadata: the same digests in the header.
        ChdFile ourImage(ours), theirImage(theirs);
        EXPECT_EQ(Sha1::hex(ourImage.rawSha1()), Sha1::hex(theirImage.rawSha1()));
        EXPECT_EQ(Sha1::hex(ourImage.sha1()), Sha1::hex(theirImage.sha1()));

        // Goes through the way back as well: both images are unpacked by the same program, so a
        // difference in the results lies in the images.
        for (const char* side : {"ours", "theirs"}) {
            const std::string image = folder.file(std::string(side) + ".chd");
            ASSERT_EQ(runChdman({"extractcd", "-f", "-i", image, "-o",
                                 folder.file(std::string(side) + "-out.cue"), "-ob",
                                 folder.file(std::string(side) + "-out.bin")},
                                log),
                      0)
                << readFile(log);
        }
        EXPECT_EQ(readFile(folder.file("ours-out.bin")), readFile(folder.file("theirs-out.bin")));
        std::string ourCue = readFile(folder.file("ours-out.cue"));
        std::string theirCue = readFile(folder.file("theirs-out.cue"));
        // Each sheet names its own bin, so our name is exchanged for theirs first; "ours-out.bin"
        // has 12 characters. After that, the track lines and times must agree to the letter.
        ourCue.replace(ourCue.find("ours-out.bin"), 12, "theirs-out.bin");
        EXPECT_EQ(ourCue, theirCue);
    }
}

} // namespace
