// The pieces of convert below the command: the Redump-style sheet for a cut, the track
// modes read from the sectors, the read-back check that names the first difference, and a
// cancelled sheet that leaves nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/Exception.h"
#include "check/ReadBack.h"
#include "disc/DiscImage.h"
#include "tests/TestSupport.h"
#include "tools/DataSector.h"
#include "write/PendingOutput.h"
#include "write/SheetWriter.h"

namespace {

namespace fs = std::filesystem;

// Builds one track of a hand-made cut. `firstLba` is where the track's pregap starts and `sectors`
// counts the pregap too, so each track begins at the previous `firstLba` plus its `sectors`.
RebuiltTrack cutTrack(int number, bool audio, uint32_t firstLba, uint32_t sectors,
                      uint32_t pregap) {
    RebuiltTrack track;
    track.number = number;
    track.audio = audio;
    track.firstLba = firstLba;
    track.sectors = sectors;
    track.pregapSectors = pregap;
    return track;
}

TEST(RedumpSheet, eachTrackGetsItsFileAndAnIndex00WhereItsFileStartsWithItsPregap) {
    RebuiltDisc cut;
    // The tracks are contiguous: 0 + 16 = 16, 16 + 225 = 241, 241 + 300 = 541. The pregap of 4499
    // sectors is 59 * 75 + 74, the last time before the minute carries.
    cut.tracks = {cutTrack(1, false, 0, 16, 0), cutTrack(2, true, 16, 225, 150),
                  cutTrack(3, true, 241, 300, 0), cutTrack(4, true, 541, 5000, 4499)};
    // Times count from the start of each track's own file, not of the disc, so INDEX 01 equals the
    // pregap length: 150 sectors at 75 a second give 00:02:00. A track without a pregap gets no
    // INDEX 00.
    EXPECT_EQ(redumpSheet(cut, {"MODE1/2352", "AUDIO", "AUDIO", "AUDIO"},
                          {"a (Track 1).bin", "a (Track 2).bin", "a (Track 3).bin", "b.bin"}),
              "FILE \"a (Track 1).bin\" BINARY\r\n"
              "  TRACK 01 MODE1/2352\r\n"
              "    INDEX 01 00:00:00\r\n"
              "FILE \"a (Track 2).bin\" BINARY\r\n"
              "  TRACK 02 AUDIO\r\n"
              "    INDEX 00 00:00:00\r\n"
              "    INDEX 01 00:02:00\r\n"
              "FILE \"a (Track 3).bin\" BINARY\r\n"
              "  TRACK 03 AUDIO\r\n"
              "    INDEX 01 00:00:00\r\n"
              "FILE \"b.bin\" BINARY\r\n"
              "  TRACK 04 AUDIO\r\n"
              "    INDEX 00 00:00:00\r\n"
              "    INDEX 01 00:59:74\r\n");
}

TEST(RedumpSheet, trackFilesAreNamedAfterTheSheetAsRedumpNamesThem) {
    // A lone track takes the sheet's name with no number. Otherwise the number is as wide as the
    // track count, so ten tracks start at 01. Only the last extension is dropped, which keeps the
    // dot in `Two.Dots`.
    const struct {
        std::string sheet;
        size_t tracks;
        std::vector<std::string> files;
    } rows[] = {
        {"/games/One.cue", 1, {"/games/One.bin"}},
        {"Two.Dots.cue", 2, {"Two.Dots (Track 1).bin", "Two.Dots (Track 2).bin"}},
        {"C:\\games\\Many.cue", 10, {"C:\\games\\Many (Track 01).bin"}},
    };
    for (const auto& row : rows) {
        const std::vector<std::string> files = sheetTrackPaths(row.sheet, row.tracks);
        // Stops the test on a wrong count, since the loop below indexes `files`.
        ASSERT_EQ(files.size(), row.tracks);
        // Runs over the names the row lists, which may be just the first few: the ten-track row
        // gives one.
        for (size_t k = 0; k < row.files.size(); ++k) EXPECT_EQ(files[k], row.files[k]);
    }
    EXPECT_EQ(sheetTrackPaths("Many.cue", 10).back(), "Many (Track 10).bin");
}

// A two-track disc in one file: data sectors of the given kind, then audio.
struct ModeCase {
    const char* behaviour;
    // Fills the 2352 bytes at the pointer as the sector of the given LBA.
    std::function<void(uint8_t*, uint32_t)> dataSector;
    const char* sheetMode;
    const char* expected;
};

TEST(RedumpSheet, aDataTracksModeComesFromItsSectorsElseFromTheSheetElseMode2) {
    // In the first two rows the sheet contradicts the sectors, so they pass only if the sectors
    // win. The last two have identical bytes without a sync field, and only the sheet's mode can
    // tell them apart.
    const ModeCase rows[] = {
        {"Mode 1 sectors", [](uint8_t* s, uint32_t lba) { mode1Sector(s, lba); }, "MODE2/2352",
         "MODE1/2352"},
        {"Mode 2 sectors", [](uint8_t* s, uint32_t lba) { mode2Sector(s, lba, false); },
         "MODE1/2352", "MODE2/2352"},
        {"no sync field, the sheet says Mode 1",
         [](uint8_t* s, uint32_t lba) { std::memset(s, int(lba), 2352); }, "MODE1/2352",
         "MODE1/2352"},
        {"no sync field, the sheet says Mode 2",
         [](uint8_t* s, uint32_t lba) { std::memset(s, int(lba), 2352); }, "MODE2/2352",
         "MODE2/2352"},
    };
    for (const ModeCase& row : rows) {
        SCOPED_TRACE(row.behaviour);
        PluginEnvironment environment;
        // Sectors 0 to 19 are filled as data below; the ten after them stay zero and are the audio
        // track, which the sheet starts at 00:00:20.
        std::string bytes(30 * 2352, '\0');
        for (uint32_t lba = 0; lba < 20; ++lba)
            row.dataSector(reinterpret_cast<uint8_t*>(&bytes[lba * 2352]), lba);
        writeFile(environment.folder.file("d.bin"), bytes);
        writeFile(environment.folder.file("d.cue"),
                  std::string("FILE \"d.bin\" BINARY\n  TRACK 01 ") + row.sheetMode +
                      "\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:00:20\n");
        DiscImage image;
        openAsDumped(environment.folder.file("d.cue"), image);
        const RebuiltDisc cut = cutTracks(image);
        EXPECT_EQ(trackModes(image, cut), (std::vector<std::string>{row.expected, "AUDIO"}));
    }
}

// Prints of one image, checked against another.
std::string readBackFailure(const std::string& source, const std::string& output) {
    DiscImage from;
    openAsDumped(source, from);
    DiscPrints prints;
    // Must come before the read: `readTracks` is given `prints.cut`, which nothing else here sets.
    // The sink then collects the prints as the sectors pass through it.
    PrintingSink printing(prints, cutTracks(from));
    ScriptedDialog dialog;
    std::unique_ptr<Progress> progress = dialog.progressMeter("", "");
    if (!readTracks(from, prints.cut, printing, *progress)) return "cancelled";
    // A difference arrives as an exception, while the return value only tells a finished check
    // from a cancelled one.
    try {
        QuietRaise quiet;
        return checkReadBack(output, "OUT", prints, *progress) ? "same" : "cancelled";
    } catch (const Exception& error) {
        std::string text;
        // Every message line ends in a newline, so the expected texts do too.
        for (const std::string& line : error.messageLines()) text += line + "\n";
        return text;
    }
}

TEST(ReadBack, theFirstDifferenceIsNamedTableFirstThenTheSector) {
    PluginEnvironment environment;
    const TempFolder& folder = environment.folder;
    writePatternImage(folder.file("a.bin"), 40);
    const std::string twoTracks = "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                  "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                                  "    INDEX 00 00:00:20\n    INDEX 01 00:00:25\n";
    writeFile(folder.file("a.cue"), twoTracks);
    std::string bytes = readFile(folder.file("a.bin"));
    // Flips a single bit in sector 33, inside track 2 and past its pregap of sectors 20 to 24. The
    // message gives the disc time, 150 sectors later: 00:02:33.
    bytes[size_t(33) * 2352 + 1000] ^= 1;
    writeFile(folder.file("b.bin"), bytes);
    int sheets = 0;
    // Writes `text` with its first `a.bin` replaced by `name`. Each call takes a new number
    // because all the sheets are written before the first is checked. `text` must contain `a.bin`,
    // or `replace` throws.
    auto sheetOf = [&](const std::string& name, const std::string& text) {
        std::string sheet = text;
        sheet.replace(sheet.find("a.bin"), 5, name);
        const std::string path = folder.file("output" + std::to_string(++sheets) + ".cue");
        writeFile(path, sheet);
        return path;
    };
    const std::string source = folder.file("a.cue");
    // Rows with another table keep the bytes of `a.bin`, so only the table can differ. Starting
    // track 2 at sector 21 also shortens its pregap from 5 to 4, yet the expected message names
    // track 1, the earlier track. The end of an LBA range is exclusive: 0 to 20 is 20 sectors.
    const struct {
        const char* behaviour;
        std::string output;
        std::string expected;
    } rows[] = {
        {"the same bytes and table", sheetOf("a.bin", twoTracks), "same"},
        {"a byte of sector 33", sheetOf("b.bin", twoTracks),
         "OUT does not read back as " + source + "\nsector 00:02:33 (LBA 33) differs\n"},
        {"one track",
         sheetOf("a.bin", "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"),
         "OUT does not read back as " + source + "\nthe source has 2 tracks, the output 1\n"},
        {"track 2 data",
         sheetOf("a.bin", "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                          "    INDEX 01 00:00:00\n  TRACK 02 MODE2/2352\n"
                          "    INDEX 00 00:00:20\n    INDEX 01 00:00:25\n"),
         "OUT does not read back as " + source +
             "\ntrack 2: audio in the source, data in the output\n"},
        {"track 2 from another sector",
         sheetOf("a.bin", "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                          "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                          "    INDEX 00 00:00:21\n    INDEX 01 00:00:25\n"),
         "OUT does not read back as " + source +
             "\ntrack 1: LBA 0 to 20 in the source, 0 to 21 in the output\n"},
        {"another pregap",
         sheetOf("a.bin", "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                          "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                          "    INDEX 00 00:00:20\n    INDEX 01 00:00:26\n"),
         "OUT does not read back as " + source +
             "\ntrack 2: a pregap of 5 sectors in the source, 6 in the output\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.behaviour);
        EXPECT_EQ(readBackFailure(source, row.output), row.expected);
    }
}

// Room set aside is not part of the file: its size is what was written.
TEST(PendingOutput, roomSetAsideLeavesTheFileTheBytesWritten) {
    TempFolder folder;
    const std::string target = folder.file("out.bin");
    {
        PendingOutput output(target);
        output.reserve(1 << 20);
        // The reserved megabyte must not show in the size, even before anything is written.
        EXPECT_EQ(fs::file_size(output.temporaryPath()), 0u);
        output.write("bytes", 5);
        output.commit();
    }
    EXPECT_EQ(readFile(target), "bytes");
    {
        // Leaves its scope without `commit`, so neither the target nor a temporary file may
        // remain.
        PendingOutput abandoned(folder.file("gone.bin"));
        abandoned.reserve(1 << 20);
    }
    EXPECT_FALSE(fileExists(folder.file("gone.bin")));
    size_t files = 0;
    // Counts every entry, so a leftover is caught whatever its name; only `out.bin` is expected.
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u) << "no temporary file stays";
}

TEST(SheetWriter, aCancelLeavesNoFileAndAWrittenSheetReadsBackAsItsSource) {
    PluginEnvironment environment;
    const TempFolder& folder = environment.folder;
    // Runs of at most a megabyte: several in each track.
    writePatternImage(folder.file("a.bin"), 2000);
    // Track 2 starts at 15 * 75 = sector 1125 with a pregap of 150, which leaves it 875 of the
    // 2000 sectors.
    writeFile(folder.file("a.cue"), "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                    "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                                    "    INDEX 00 00:15:00\n    INDEX 01 00:17:00\n");
    // A folder of its own keeps the source image out of the count below.
    fs::create_directory(folder.file("out"));
    // 1 and 3 cancel at different points of the writing; -1 lets it finish. The finishing run
    // comes last because its files stay in the folder.
    for (int cancelAfter : {1, 3, -1}) {
        SCOPED_TRACE(cancelAfter);
        DiscImage image;
        openAsDumped(folder.file("a.cue"), image);
        const RebuiltDisc cut = cutTracks(image);
        ScriptedDialog dialog;
        dialog.cancelAfterValues = cancelAfter;
        std::unique_ptr<Progress> progress = dialog.progressMeter("", "");
        DiscPrints prints;
        // Held by pointer so that it can be destroyed before the files are counted.
        auto written = std::make_unique<WrittenSheet>();
        const std::string sheet = folder.file("out/b.cue");
        const bool done = writeSheet(image, cut, sheet, *written, prints, *progress);
        EXPECT_EQ(done, cancelAfter < 0);
        if (done) {
            // Nothing has its name yet; the check sheet names the temporary files.
            EXPECT_FALSE(fileExists(sheet));
            // Has to run before the commits, while the files still have the temporary names the
            // check sheet uses.
            EXPECT_TRUE(checkReadBack(written->checkSheetPath, sheet, prints, *progress));
            for (auto& file : written->files) file->commit();
            // The split falls where the pregap starts, so track 2's file opens with its pregap.
            // Comparing inside `EXPECT_TRUE` keeps megabytes of bytes out of a failure message.
            EXPECT_TRUE(readFile(folder.file("out/b (Track 1).bin")) ==
                        readFile(folder.file("a.bin")).substr(0, 1125 * 2352));
            EXPECT_TRUE(readFile(folder.file("out/b (Track 2).bin")) ==
                        readFile(folder.file("a.bin")).substr(1125 * 2352));
        }
        // Destroys the outputs, which removes those not committed; counting earlier would find
        // temporary files.
        written.reset();
        size_t files = 0;
        for (const auto& entry : fs::directory_iterator(folder.file("out"))) {
            (void)entry;
            ++files;
        }
        // The three are the sheet and two track files, so the check sheet must be gone as well.
        EXPECT_EQ(files, done ? 3u : 0u) << "no temporary file stays";
    }
}

} // namespace
