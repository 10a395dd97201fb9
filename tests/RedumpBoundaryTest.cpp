// cdrtarko hash and verify --dat on the worked-example disc (16 data sectors; an audio
// track with a 150-sector silent pregap, then 75 sectors), written in every format the
// plugin reads: each must give the track files Redump lists for it.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "check/Digests.h"
#include "tests/AudioFixture.h"
#include "tests/ChdFixture.h"
#include "tests/HostFixture.h"
#include "tests/WorkedExample.h"
#include "tools/MdsWriter.h"

namespace {

namespace fs = std::filesystem;

using namespace worked;

// As `hash` prints a track: size, CRC-32, MD5, SHA-1, file name.
const std::string trackOneLine = "     37632 a80e1ff7 b9a9fc58336e375dd9a577e15788ad0d "
                                 "1a4f034cf5c99d92097164850dab7a224dcfc2c6 ";
// 529200 bytes are 225 sectors of 2352: the 150 of pregap and the 75 of audio. The track file
// therefore begins with the pregap's zeros, and a reader that drops them fails on size as well as
// on digests.
const std::string trackTwoLine = "    529200 cdfa7cef ceb92ab1e280645558d3dd96a4f12307 "
                                 "0942c3881d01c8d1173bf7fb595361380771139f ";

// The line `hash` prints for bytes it should have cut, CRC-32 by zlib here.
std::string sizeAndCrc(const std::string& bytes) {
    // The size takes 10 columns or more and the CRC 8, with two spaces: 20 characters for the
    // sizes used here, and still within 40 for the longest 64-bit size.
    char text[40];
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()));
    std::snprintf(text, sizeof text, "%10zu %08lx ", bytes.size(), crc);
    return text;
}

// This string hides the function of the same name that the using directive brings in, so the call
// has to be qualified.
const std::string redumpCue = worked::redumpCue("Worked Example (USA)");

// Each test gets a fixture object of its own, and SetUp writes the dat anew, so a test may rewrite
// the dat without affecting the others.
class RedumpTool : public HostTest {
protected:
    std::string dat = folder.file("redump.dat");
    void SetUp() override { writeFile(dat, workedDat); }

    // The rows of the hash table: size onwards, one per track.
    static std::vector<std::string> trackLines(const ProcessResult& r) {
        // Sizes are right-aligned in 10 columns, so index 9 holds a size's last digit. In the
        // heading that column is the "e" of "size", in the "Game:" line and the pregap note a
        // letter of the text, so those lines drop out.
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);)
            if (line.size() > 10 && line[9] >= '0' && line[9] <= '9') lines.push_back(line);
        return lines;
    }
};

// One way of storing the disc and what the tool must say about it. The defaults describe a full
// match, so a row spells out only where its format falls short of that.
struct FormatRow {
    const char* format;
    const char* image; // in its own folder
    std::function<void(const std::string& folder)> make;
    // The start of each track line; empty: the worked example's two.
    std::vector<std::string> tracks;
    // Whether `hash` must print the note about zeros for track 2. It is checked both ways: a note
    // on an image that does store the pregap fails the row too.
    bool zerosAssumed = false;
    // Only the start of the output of verify --dat; what follows it, such as the line about the
    // cue sheet, is left open.
    std::string verified = "verified: Worked Example (USA)\n";
    int status = 0; // of verify --dat
};

TEST_F(RedumpTool, everyFormatOfTheWorkedExampleGivesItsTrackFilesAndIsVerified) {
    // 16 data sectors followed directly by the 75 of audio, for the layouts that describe the
    // pregap without storing it.
    const std::string withoutPregap = trackOne() + audioAfterPregap();
    // Writes the same disc as an MDS/MDF pair, with the sector size and the storing of the pregap
    // left to the row.
    auto mds = [&](const std::string& at, uint32_t bytes, bool pregapStored) {
        mdswriter::Disc disc;
        disc.tracks = {mdswriter::Track{false, 0, 0, dataSectors, true, bytes},
                       mdswriter::Track{true, 0, pregapSectors, audioSectors, pregapStored, bytes}};
        const std::string whole = joined();
        // Sector 0 is the first data sector, so track 2's pregap starts at byte 16 * 2352 = 37632
        // of the joined tracks. The function holds a reference to `whole` and so must not be used
        // after this lambda returns. It fills 2352 bytes even when the .mdf's sectors are 2448
        // long.
        disc.sector = [&whole](int32_t lba, uint8_t* s) {
            std::memcpy(s, whole.data() + size_t(lba) * 2352, 2352);
        };
        const mdswriter::Image image = mdswriter::write(disc);
        writeFile(at + "/game.mds", image.mds);
        writeFile(at + "/game.mdf", image.mdf);
    };
    // The lambdas in the rows capture locals and the fixture by reference; the rows are used up
    // within this test, while those still exist.
    const FormatRow rows[] = {
        {"Redump cue, one file per track", "Worked Example (USA).cue", makeRedumpCue, {}},
        {"one .bin, the pregap stored as INDEX 00", "game.cue", makeIndex0Cue, {}},
        {"one .bin, the pregap a PREGAP line: zeros assumed", "game.cue", makePregapCue, {}, true},
        {"the pregap at the end of track 1's file",
         "game.cue",
         [&](const std::string& at) {
             // Here track 2 begins in the first file: INDEX 00 at 00:00:16 is sector 16, right
             // after the data, and INDEX 01 opens the second file. Track 2 has to be put together
             // from both files, and track 1 must end after 16 sectors although its file has 166.
             writeFile(at + "/one.bin",
                       trackOne() + std::string(size_t(pregapSectors) * 2352, '\0'));
             writeFile(at + "/two.bin", audioAfterPregap());
             writeFile(at + "/game.cue", "FILE \"one.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                         "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                                         "    INDEX 00 00:00:16\nFILE \"two.bin\" BINARY\n"
                                         "    INDEX 01 00:00:00\n");
         },
         {}},
        {"audio as MOTOROLA (big-endian)",
         "game.cue",
         [&](const std::string& at) {
             writeFile(at + "/one.bin", trackOne());
             // The file holds the samples byte-swapped, yet the expected digests are those of the
             // little-endian track, so the reader has to swap them back before hashing.
             writeFile(at + "/two.bin", swapped(trackTwo()));
             writeFile(at + "/game.cue", "FILE \"one.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                         "    INDEX 01 00:00:00\nFILE \"two.bin\" MOTOROLA\n"
                                         "  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
                                         "    INDEX 01 00:02:00\n");
         },
         {}},
        {"audio as WAVE",
         "game.cue",
         [&](const std::string& at) {
             writeFile(at + "/one.bin", trackOne());
             // Index times count from the start of the samples, not of the file: the WAVE header
             // must not shift the cut or enter the digests.
             writeFile(at + "/two.wav", waveFile(WaveShape{}, trackTwo()));
             writeFile(at + "/game.cue", "FILE \"one.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                         "    INDEX 01 00:00:00\nFILE \"two.wav\" WAVE\n"
                                         "  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
                                         "    INDEX 01 00:02:00\n");
         },
         {}},
        {"CloneCD", "game.ccd", makeCloneCd, {}},
        {"CHD from the Redump cue (chdman createcd)", "game.chd", makeChdOfRedumpCue, {}},
        {"CHD from a PREGAP sheet: the pregap is metadata only, zeros assumed",
         "game.chd",
         [&](const std::string& at) {
             // INDEX 01 at 00:00:16 is where the audio starts in the file, since PREGAP takes up
             // no room there. The 00:02:00 is 2 * 75 = 150 sectors that the reader must supply as
             // zeros to reach 225.
             writeFile(at + "/game.bin", withoutPregap);
             writeFile(at + "/pregap.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                           "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                                           "    PREGAP 00:02:00\n    INDEX 01 00:00:16\n");
             makeChd(at + "/pregap.cue", at + "/game.chd", "");
         },
         {},
         true},
        {"our .bz with its .track, the sheet beside it",
         "game.bin.bz",
         makeBz([&](const std::vector<std::string>& arguments) { return tool(arguments); }),
         {}},
        {"ECM, the sheet beside it", "game.bin.ecm", makeEcm, {}},
        {"PBP whose table of contents gives INDEX 00", "game.pbp", makePbp(150 + dataSectors), {}},
        // Homebrew converters leave INDEX 00 out of the table; the reader then assumes the
        // 2-second pregap of audio after data that Store images have, which this disc has.
        // A disc with another pregap length cannot be cut right from such a file.
        {"PBP without INDEX 00: the 2-second pregap assumed", "game.pbp", makePbp(0), {}},
        {"MDS, the pregap stored in the .mdf",
         "game.mds",
         [&](const std::string& at) { mds(at, 2352, true); },
         {}},
        {"MDS of 2448-byte sectors, the .mdf chosen",
         "game.mdf",
         [&](const std::string& at) { mds(at, 2448, true); },
         {}},
        {"MDS, the pregap left out of the .mdf: zeros assumed",
         "game.mds",
         [&](const std::string& at) { mds(at, 2352, false); },
         {},
         true},
        {"cdrdao .toc, the pregap stored (START)", "game.toc", makeToc, {}},
        {"cdrdao .toc, the pregap as SILENCE: zeros assumed",
         "game.toc",
         [&](const std::string& at) {
             writeFile(at + "/game.bin", withoutPregap);
             // The audio is found by byte offset: #37632 is 16 * 2352, just past the data track.
             // The silence comes before START, which makes it the pregap.
             writeFile(at + "/game.toc",
                       "CD_ROM_XA\nTRACK MODE2_RAW\nDATAFILE \"game.bin\" 00:00:16\n"
                       "TRACK AUDIO\nSILENCE 00:02:00\nSTART\n"
                       "FILE \"game.bin\" SWAP #37632 0\n");
         },
         {},
         true},
        // chdman 0.251 writes a stored pregap both as ZERO and in the data: read as cdrdao
        // reads it, track 2 has 300 sectors of pregap, half of them not in the image.
        {"cdrdao .toc written by chdman extractcd: the pregap doubled",
         "game.toc",
         [&](const std::string& at) {
             writeFile(at + "/Worked Example (USA) (Track 1).bin", trackOne());
             writeFile(at + "/Worked Example (USA) (Track 2).bin", trackTwo());
             writeFile(at + "/redump.cue", redumpCue);
             // Goes through a CHD because only chdman's own output has the doubled pregap. Track 2
             // then comes to 300 + 75 = 375 sectors, or 882000 bytes, so its digests cannot match
             // while the data track's still do: status 4.
             makeChd(at + "/redump.cue", at + "/game.chd", "");
             ProcessResult r = runProgram({chdmanPath(), "extractcd", "-f", "-i", at + "/game.chd",
                                           "-o", at + "/game.toc", "-ob", at + "/game.bin"});
             // A fatal failure here leaves only this lambda; the loop below has to ask for it.
             ASSERT_EQ(r.status, 0) << r.out << r.err;
         },
         {trackOneLine,
          sizeAndCrc(std::string(size_t(2 * pregapSectors) * 2352, '\0') + audioAfterPregap())},
         true,
         "Worked Example (USA): data track verified, audio differs (tracks 2)\n"
         "track 2: pregap not present in image, zeros assumed\n",
         4},
        // Nothing says where track 2 starts: one track, the two files joined.
        {"raw image without a layout: one track",
         "game.bin",
         [&](const std::string& at) { writeFile(at + "/game.bin", joined()); },
         {"    566832 70ec228a "},
         false,
         "not in this dat: game",
         5},
    };
    int n = 0;
    for (const FormatRow& row : rows) {
        SCOPED_TRACE(row.format);
        // A folder for each row, since many rows use the same file names and a sheet left by one
        // could be picked up by the next.
        const std::string at = folder.file("format" + std::to_string(++n));
        fs::create_directory(at);
        row.make(at);
        // Without this the loop would go on to hash an image that was never finished.
        if (HasFatalFailure()) return;
        const std::string image = at + "/" + row.image;
        ProcessResult r = tool({"hash", image});
        ASSERT_EQ(r.status, 0) << r.err;
        // Most rows share the two lines of the worked example. The raw image expects a single one,
        // of (16 + 225) * 2352 = 566832 bytes.
        const std::vector<std::string> expected =
            row.tracks.empty() ? std::vector<std::string>{trackOneLine, trackTwoLine} : row.tracks;
        const std::vector<std::string> lines = trackLines(r);
        // Fatal on a mismatch, because the loop below indexes `expected` by the lines found.
        ASSERT_EQ(lines.size(), expected.size()) << r.out;
        // Compares only up to the end of the expected text: the file name that follows depends on
        // the image's name and differs between formats.
        for (size_t k = 0; k < lines.size(); ++k)
            EXPECT_EQ(lines[k].substr(0, expected[k].size()), expected[k]) << r.out;
        const std::string note = "track 2: pregap not present in image, zeros assumed\n";
        EXPECT_EQ(r.out.find(note) != std::string::npos, row.zerosAssumed) << r.out;

        ProcessResult v = tool({"verify", "--dat", dat, image});
        // Output first, then status: 0 for a verified disc, 4 when only the data track matches, 5
        // when no game does.
        EXPECT_EQ(v.out.substr(0, row.verified.size()), row.verified) << v.out << v.err;
        EXPECT_EQ(v.status, row.status);
    }
}

TEST_F(RedumpTool, theTableNamesTrackFilesAsRedumpDoesAfterTheImage) {
    writeFile(folder.file("Worked Example (USA) (Track 1).bin"), trackOne());
    writeFile(folder.file("Worked Example (USA) (Track 2).bin"), trackTwo());
    writeFile(folder.file("Worked Example (USA).cue"), redumpCue);
    ProcessResult r = tool({"hash", folder.file("Worked Example (USA).cue")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole output is compared, heading and spacing included, so any change to the table's
    // layout has to be made here as well.
    EXPECT_EQ(r.out, "Game: Worked Example (USA)\n"
                     "      size crc32    md5                              sha1"
                     "                                     file\n" +
                         trackOneLine + "Worked Example (USA) (Track 1).bin\n" + trackTwoLine +
                         "Worked Example (USA) (Track 2).bin\n");
    // Not a terminal: no progress bar.
    EXPECT_EQ(r.err, "");
}

// One change to a good image, sheet or dat, and what verify --dat must answer. An empty `out`
// demands that nothing is printed, while an empty `err` matches anything, since every string
// contains the empty one.
struct VerifyRow {
    const char* behaviour;
    std::function<void(const std::string& image, const std::string& dat)> change;
    int status;
    std::string out; // the whole of standard output
    std::string err; // a part of standard error
};

TEST_F(RedumpTool, verifyAgainstADatNamesTheGameOrSaysWhatDiffers) {
    const std::string bin = folder.file("game.bin"), cue = folder.file("game.cue");
    // Flipping the lowest bit guarantees a different byte whatever was there. The image is built
    // afresh each time, so exactly one byte differs from the good dump.
    auto changeByte = [&](size_t at) {
        std::string bytes = trackOne() + trackTwo();
        bytes[at] ^= 1;
        writeFile(bin, bytes);
    };
    const VerifyRow rows[] = {
        {"as dumped: verified, the size typo skipped with a warning",
         [](const std::string&, const std::string&) {}, 0,
         "verified: Worked Example (USA)\ncue sheet: not checked\n",
         "cdrtarko: warning: " + dat +
             ": line 25: game 'Size Typo (USA)', rom 'Size Typo "
             "(USA).bin' skipped: size 'abc' is not a decimal number\n"},
        {"a PPF patch beside the image is not applied",
         [&](const std::string&, const std::string&) {
             // The info call proves that the patch is found and would change 7 bytes, the length
             // of "patched". Without it the row would also pass if the patch had simply gone
             // unnoticed.
             PpfShape shape;
             shape.version = 1;
             writeFile(folder.file("game.ppf"), ppfFile(shape, {{5 * 2352 + 100, "patched"}}));
             ProcessResult info = tool({"info", cue});
             EXPECT_NE(info.out.find("changes 7 bytes"), std::string::npos) << info.out;
         },
         0, "verified: Worked Example (USA)\ncue sheet: not checked\n", ""},
        {"one audio byte changed",
         [&](const std::string&, const std::string&) {
             // Sector 216 of the image is sector 200 of track 2, past the 150 of pregap and so
             // within the audio itself. Track 1 is untouched, which is why the answer is 4 and not
             // 5.
             changeByte(size_t(dataSectors + 200) * 2352);
         },
         4, "Worked Example (USA): data track verified, audio differs (tracks 2)\n", ""},
        {"one data byte changed",
         [&](const std::string&, const std::string&) { changeByte(3 * 2352 + 17); }, 5,
         "not in this dat: game (" + dat + ")\n", ""},
        {"only a game whose data track has the same size and CRC-32 but another SHA-1",
         [&](const std::string&, const std::string& d) {
             // With both of these games gone, the closest one left agrees in size and CRC-32 only;
             // that must not be enough to name it.
             writeFile(d, datWithout({"Worked Example (USA)", "Three Tracks (Japan)"}));
         },
         5, "not in this dat: game (" + dat + ")\n", ""},
        {"only a game with one more track",
         [&](const std::string&, const std::string& d) {
             // The data track matches this game fully, but it lists 3 tracks against the image's
             // 2, so the answer is a partial match.
             writeFile(d, datWithout({"Worked Example (USA)"}));
         },
         4,
         "Three Tracks (Japan): data track verified, track count differs (the dat lists 3, "
         "the image has 2)\n",
         ""},
        {"malformed XML is refused with its line",
         [&](const std::string&, const std::string& d) {
             std::string text = workedDat;
             // The replacement has the same 7 characters in another order, so the first game's end
             // tag no longer fits its start tag and the line numbers stay as they were.
             text.replace(text.find("</game>"), 7, "</gmae>");
             writeFile(d, text);
         },
         1, "", "cdrtarko: dat file could not be parsed at line 14: " + dat},
        {"a MODE1/2048 sheet over a file of no whole 2048-byte sectors is refused",
         [&](const std::string&, const std::string&) {
             // 276 * 2048 = 565248, which leaves 1584 of the 566832 bytes over. The sheet is
             // refused instead of the rest being dropped.
             writeFile(cue, "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2048\n"
                            "    INDEX 01 00:00:00\n");
         },
         1, "", "566832 bytes end in a partial 2048-byte sector, after 276 whole ones"},
    };
    for (const VerifyRow& row : rows) {
        SCOPED_TRACE(row.behaviour);
        // Everything a row may have changed is put back before the next: image, sheet and dat are
        // rewritten, and the patch is removed, which does nothing when there is none.
        writeFile(bin, trackOne() + trackTwo());
        writeFile(cue, index0Cue);
        writeFile(dat, workedDat);
        fs::remove(folder.file("game.ppf"));
        row.change(bin, dat);
        ProcessResult r = tool({"verify", "--dat", dat, cue});
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        EXPECT_EQ(r.out, row.out);
        EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
    }
}

TEST_F(RedumpTool, theUsersCueSheetCountsOnlyWhenItIsTheDatsVeryFile) {
    writeFile(folder.file("Worked Example (USA) (Track 1).bin"), trackOne());
    writeFile(folder.file("Worked Example (USA) (Track 2).bin"), trackTwo());
    writeFile(folder.file("Worked Example (USA).cue"), redumpCue);
    // Taken from the same string that is written as the user's sheet, so the dat can be made to
    // describe exactly that file.
    const Digests cue = digestsOf(redumpCue.data(), redumpCue.size());
    std::string text = workedDat;
    // Must match the attributes in workedDat character for character; if find came back
    // empty-handed, replace would throw.
    const std::string madeUp =
        "size=\"250\" crc=\"0badc0de\" md5=\"00112233445566778899aabbccddeeff\" "
        "sha1=\"00112233445566778899aabbccddeeff00112233\"";
    text.replace(text.find(madeUp), madeUp.size(),
                 "size=\"" + std::to_string(cue.bytes) + "\" crc=\"" + cue.crcHex() + "\" md5=\"" +
                     cue.md5Hex() + "\" sha1=\"" + cue.sha1Hex() + "\"");
    writeFile(dat, text);
    ProcessResult r = tool({"verify", "--dat", dat, folder.file("Worked Example (USA).cue")});
    EXPECT_EQ(r.status, 0) << r.err;
    // Compare the verify rows above, where the same disc under another sheet ends in "cue sheet:
    // not checked". The tracks alone decide the status.
    EXPECT_EQ(r.out, "verified: Worked Example (USA)\ncue sheet: identical to the dat's\n");
}

TEST_F(RedumpTool, badCommandLinesAreRefusedAndPlainVerifyIsUnchanged) {
    writeFile(folder.file("game.bin"), trackOne());
    // In turn: no image after the dat, one argument too many, and `hash` with nothing to hash. All
    // must give 2, which keeps misuse apart from the results 4 and 5 of a comparison.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"verify", "--dat", dat},
          std::vector<std::string>{"verify", "--dat", dat, folder.file("game.bin"), "x"},
          std::vector<std::string>{"hash"}}) {
        ProcessResult r = tool(arguments);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
    }
    // Without --dat the same command takes its other path and needs no dat. The 16 in the message
    // is the whole of track 1.
    ProcessResult r = tool({"verify", folder.file("game.bin")});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("16 other sectors carry none"), std::string::npos) << r.out;
}

} // namespace
