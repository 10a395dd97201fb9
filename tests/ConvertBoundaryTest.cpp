// cdrtarko convert run as a user runs it: the worked-example disc from every format the
// project can make gives Redump's track files byte for byte; several discs go into a folder
// with a playlist; a dat names the outputs; damage, existing outputs and bad command lines
// leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "check/Digests.h"
#include "file/ChdFile.h"
#include "tests/HostFixture.h"
#include "tests/WorkedExample.h"
#include "tools/PbpWriter.h"

namespace {

namespace fs = std::filesystem;
using namespace worked;

// The names in a folder, sorted; none when it does not exist.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    // A directory_iterator on a missing folder would throw. Returning an empty list lets a test
    // compare with {} whether the folder is empty or was never made.
    if (!fs::is_directory(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // The order of a directory_iterator is not specified, and the tests compare whole lists.
    // Sorting is by byte, so "x (Track 1).bin" comes before "x.cue": a space (0x20) is below a dot
    // (0x2E).
    std::sort(names.begin(), names.end());
    return names;
}

// As `hash` prints the worked example's tracks: size, CRC-32, MD5, SHA-1.
const std::vector<std::string> workedTrackLines = {
    "     37632 a80e1ff7 b9a9fc58336e375dd9a577e15788ad0d 1a4f034cf5c99d92097164850dab7a224dcfc2c6",
    "    529200 cdfa7cef ceb92ab1e280645558d3dd96a4f12307 "
    "0942c3881d01c8d1173bf7fb595361380771139f"};

// The rows of `hash`'s table without the file names.
std::vector<std::string> trackLines(const ProcessResult& r) {
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    // The size is right-aligned in ten columns, so a track row has a digit at index 9: "
    // 37632" is five blanks and five digits. Other lines are passed over. The part kept is 10 + 1
    // + 8 + 1 + 32 + 1 + 40 = 93 characters, which ends just after the SHA-1 and cuts off the file
    // name.
    for (std::string line; std::getline(in, line);)
        if (line.size() > 10 && line[9] >= '0' && line[9] <= '9')
            lines.push_back(line.substr(0, 93));
    return lines;
}

class ConvertTool : public HostTest {
protected:
    // Wraps the fixture's tool() for makers that need the program itself to prepare an image, such
    // as makeBz. The function holds a pointer to the fixture, so it must not outlive the test.
    std::function<ProcessResult(const std::vector<std::string>&)> toolCall() {
        return [this](const std::vector<std::string>& arguments) { return tool(arguments); };
    }

    // The worked example's three files, named after `game`, in `folder`.
    void expectWorkedExample(const std::string& folder, const std::string& game) {
        // Compares the whole folder, not just the files wanted, so a temporary file left behind
        // fails the check too.
        EXPECT_EQ(namesIn(folder),
                  (std::vector<std::string>{game + " (Track 1).bin", game + " (Track 2).bin",
                                            game + ".cue"}));
        // Compared as true or false, so a mismatch does not print the track's bytes.
        EXPECT_TRUE(readFile(folder + "/" + game + " (Track 1).bin") == trackOne());
        EXPECT_TRUE(readFile(folder + "/" + game + " (Track 2).bin") == trackTwo());
        EXPECT_EQ(readFile(folder + "/" + game + ".cue"), redumpCue(game));
    }
};

// One source format: make fills a folder of its own with the files, and image is the one given to
// the tool, which need not be the file holding the data.
struct FormatRow {
    const char* format;
    const char* image; // in its own folder
    Maker make;
    // Set for the sources that leave the pregap out. The tool must then print its note about
    // assumed zeros, and the output still has to match byte for byte. The default lets the other
    // rows omit it.
    bool zerosAssumed = false;
};

TEST_F(ConvertTool, everyFormatOfTheWorkedExampleGivesRedumpsTrackFilesByteForByte) {
    // makePbp takes the disc time of track 2's INDEX 00, counted in sectors: 150 for the two
    // seconds at 75 per second before the first sector, plus the data track's length. 0 stands for
    // a table of contents without that index.
    const FormatRow rows[] = {
        {"Redump cue, one file per track", "Worked Example (USA).cue", makeRedumpCue},
        {"one .bin, the pregap stored as INDEX 00", "game.cue", makeIndex0Cue},
        {"one .bin, the pregap a PREGAP line: zeros written", "game.cue", makePregapCue, true},
        {"CloneCD", "game.ccd", makeCloneCd},
        {"CHD made by chdman from the Redump cue", "game.chd", makeChdOfRedumpCue},
        {"a child CHD, its parent beside it", "game.chd", makeChildChd},
        {"ECM, the sheet beside it", "game.bin.ecm", makeEcm},
        {"PBP whose table of contents gives INDEX 00", "game.pbp", makePbp(150 + dataSectors)},
        {"PBP without INDEX 00: the 2-second pregap assumed", "game.pbp", makePbp(0)},
        {"cdrdao .toc, the pregap stored (START)", "game.toc", makeToc},
        {"MDS, the pregap stored in the .mdf", "game.mds", makeMds(2352, true)},
        {"MDS of 2448-byte sectors, the .mdf chosen", "game.mdf", makeMds(2448, true)},
        {"MDS, the pregap left out of the .mdf: zeros written", "game.mds", makeMds(2352, false),
         true},
        {"Nero image, disc-at-once", "game.nrg", makeNrg},
        {"our .bz with its .track, the sheet beside it", "game.bin.bz", makeBz(toolCall())},
    };
    // Numbers the folders, since many rows share an image name such as game.cue and must not
    // overwrite one another.
    int n = 0;
    for (const FormatRow& row : rows) {
        SCOPED_TRACE(row.format);
        const std::string at = folder.file("format" + std::to_string(++n));
        fs::create_directory(at);
        row.make(at);
        // An ASSERT that fails inside a maker returns from the maker only. Without this check the
        // tool would run on a half-made image and report a misleading error.
        if (HasFatalFailure()) return;
        const std::string out = folder.file("out" + std::to_string(n));
        fs::create_directory(out);
        // The output name differs from every image's name, so the track files and the FILE lines
        // of the sheet can only have taken theirs from the output path.
        ProcessResult r = tool({"convert", at + "/" + row.image, out + "/Some Game.cue"});
        ASSERT_EQ(r.status, 0) << r.err;
        expectWorkedExample(out, "Some Game");
        const std::string note = "track 2: pregap not present in image, zeros assumed\n";
        EXPECT_EQ(r.out, (row.zerosAssumed ? note : "") + "written: " + out +
                             "/Some Game.cue and 2 track files, read back and checked\n");
        EXPECT_EQ(r.err, "") << "no progress bar off a terminal";

        // The same disc as a CHD: chdman takes it, and it reads back as the same tracks.
        const std::string chd = out + "/Some Game.chd";
        // Converts the source a second time and does not start from the sheet just written, so
        // every format is read on the way to a CHD as well.
        ProcessResult c = tool({"convert", at + "/" + row.image, chd});
        ASSERT_EQ(c.status, 0) << c.err;
        EXPECT_EQ(c.out,
                  (row.zerosAssumed ? note : "") + "written: " + chd + ", read back and checked\n");
        // chdman checks the file independently of our own CHD reader, which the hash on the line
        // below relies on.
        ProcessResult verified = runProgram({chdmanPath(), "verify", "-i", chd});
        EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
        EXPECT_EQ(trackLines(tool({"hash", chd})), workedTrackLines);
    }
}

// One naming case. The change runs after the image and the dat have been written afresh. game is
// the name expected both for the files and inside the sheet.
struct NamingRow {
    const char* behaviour;
    std::vector<std::string> options; // before the image and the output
    std::function<void()> change;     // to the image or the dat
    // The exit status tells the outcomes apart: 0 for success, with or without a dat, 4 when the
    // data track matches but the audio does not, and 5 when the dat has no such game. The files
    // are written in all of these cases.
    int status;
    std::string out;
    std::string game; // the files' name
};

TEST_F(ConvertTool, aFolderGetsTheDiscNamedAfterTheImageOrAfterTheDatsGame) {
    const std::string dat = folder.file("redump.dat"), image = folder.file("game.cue");
    const std::string out = folder.file("out");
    const NamingRow rows[] = {
        {"a folder without a dat: the image's name", {"--to", "cue"}, [] {}, 0, "", "game"},
        {"verified: the dat's name",
         {"--to", "cue", "--dat", dat},
         [] {},
         0,
         "verified: Worked Example (USA)\n",
         "Worked Example (USA)"},
        {"one audio byte changed: written under the image's name",
         {"--to", "cue", "--dat", dat},
         [&] {
             std::string bytes = joined();
             // Flips one bit in sector 200 of track 2. That track has 225 sectors (529200 / 2352),
             // the first 150 of them pregap, so the change falls in the audio and leaves the data
             // track matching.
             bytes[size_t(dataSectors + 200) * 2352] ^= 1;
             writeFile(folder.file("game.bin"), bytes);
         },
         4,
         "Worked Example (USA): data track verified, audio differs (tracks 2)\n"
         "not verified: the outputs are named after the image\n",
         "game"},
        {"a dat without the game",
         {"--to", "cue", "--dat", dat},
         [&] {
             writeFile(dat, datWithout({"Worked Example (USA)", "Three Tracks (Japan)"}));
         },
         5,
         "not in this dat: game (" + dat +
             ")\nnot verified: the outputs are named after the image\n",
         "game"},
    };
    for (const NamingRow& row : rows) {
        SCOPED_TRACE(row.behaviour);
        // Removes the outputs of the row before, which would otherwise count as existing files. On
        // the first pass the folder is missing, and remove_all does not mind that. The tool has to
        // make it itself.
        fs::remove_all(out);
        // Image and dat are written again before the row's change, in that order, so the flipped
        // byte of one row does not reach the next.
        makeIndex0Cue(folder.path());
        writeFile(dat, workedDat);
        row.change();
        std::vector<std::string> arguments{"convert"};
        arguments.insert(arguments.end(), row.options.begin(), row.options.end());
        arguments.insert(arguments.end(), {image, out});
        ProcessResult r = tool(arguments);
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_EQ(r.out, row.out + "written: " + out + "/" + row.game +
                             ".cue and 2 track files, read back and checked\n");
        ASSERT_EQ(namesIn(out).size(), 3u);
        EXPECT_EQ(readFile(out + "/" + row.game + ".cue"), redumpCue(row.game));
        // The track bytes are compared only after a success: with the changed audio byte, track 2
        // could not equal the worked example's.
        if (row.status == 0) expectWorkedExample(out, row.game);
    }
}

TEST_F(ConvertTool, severalDiscsGoIntoAFolderWithAPlaylistWhateverDiscTheSettingsChose) {
    // A PBP of two discs: the worked example, then a patterned disc of one track.
    pbpwriter::DiscSource second;
    // 40 sectors starting at disc time 150. The expected size further down follows from it: 40 *
    // 2352 = 94080 bytes.
    second.image = patternSectors(150, 40);
    second.discId = "_SLUS_00595";
    writeFile(folder.file("Game.pbp"), pbpwriter::writePbp({pbpDisc(150 + dataSectors), second}));
    // A playlist of two images with a Japanese name.
    const std::string playlist = writeTwoDiscGame(folder, "ゲーム");
    // The settings name disc 2 of this very file. The tool must still convert both discs and start
    // with disc 1.
    setSetting("playlist", folder.file("Game.pbp"));
    setSetting("disc", "2");
    struct {
        std::string image, name;
        std::string firstDisc, secondDisc; // the bytes of each disc's one or first track
        size_t firstTracks;
    } cases[] = {
        {folder.file("Game.pbp"), "Game", trackOne(), patternSectors(150, 40), 2},
        {playlist, "ゲーム", patternSectors(150, 20), patternSectors(150, 30), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const std::string out = folder.file("out " + c.name);
        ProcessResult r = tool({"convert", "--to", "cue", c.image, out});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string disc1 = c.name + " (Disc 1)", disc2 = c.name + " (Disc 2)";
        // The summary has a line per disc and then one for the playlist. The wording follows the
        // number of tracks: "2 track files" but "1 track file".
        EXPECT_EQ(r.out, "written: " + out + "/" + disc1 + ".cue and " +
                             std::to_string(c.firstTracks) + " track file" +
                             (c.firstTracks == 1 ? "" : "s") + ", read back and checked\n" +
                             "written: " + out + "/" + disc2 +
                             ".cue and 1 track file, read back and checked\n" + "written: " + out +
                             "/" + c.name + ".m3u\n");
        // The playlist names the sheets without a folder, so the output folder can be moved as a
        // whole.
        EXPECT_EQ(readFile(out + "/" + c.name + ".m3u"), disc1 + ".cue\n" + disc2 + ".cue\n");
        // A disc with a single track gets a file without " (Track 1)" in its name.
        const std::string firstFile =
            c.firstTracks == 1 ? disc1 + ".bin" : disc1 + " (Track 1).bin";
        EXPECT_TRUE(readFile(out + "/" + firstFile) == c.firstDisc);
        EXPECT_TRUE(readFile(out + "/" + disc2 + ".bin") == c.secondDisc);
        // The sheet's lines end in CR LF, while the playlist checked above uses a bare LF.
        EXPECT_EQ(readFile(out + "/" + disc2 + ".cue"), "FILE \"" + disc2 +
                                                            ".bin\" BINARY\r\n"
                                                            "  TRACK 01 MODE2/2352\r\n"
                                                            "    INDEX 01 00:00:00\r\n");
        // Disc 1's track files plus four more: its sheet, disc 2's .bin and sheet, and the
        // playlist. That makes 6 for the PBP and 5 for the playlist of images.
        EXPECT_EQ(namesIn(out).size(), c.firstTracks + 4);
    }
    // The default for a folder: one CHD per disc, each read back as its disc.
    const std::string chds = folder.file("chds");
    // No --to is given, so the folder gets the default format, CHD. Two threads must give the same
    // result as one.
    ProcessResult r = tool({"convert", "-j", "2", folder.file("Game.pbp"), chds});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(namesIn(chds),
              (std::vector<std::string>{"Game (Disc 1).chd", "Game (Disc 2).chd", "Game.m3u"}));
    EXPECT_EQ(readFile(chds + "/Game.m3u"), "Game (Disc 1).chd\nGame (Disc 2).chd\n");
    for (const char* disc : {"Game (Disc 1).chd", "Game (Disc 2).chd"}) {
        ProcessResult verified = runProgram({chdmanPath(), "verify", "-i", chds + "/" + disc});
        EXPECT_EQ(verified.status, 0) << disc << verified.out << verified.err;
    }
    EXPECT_EQ(trackLines(tool({"hash", chds + "/Game (Disc 1).chd"})), workedTrackLines);
    // The digests come from the bytes that went into the PBP, so the check does not depend on
    // anything the tool wrote. The size below is padded to ten columns, as in the table of hash.
    const Digests digests = digestsOf(second.image.data(), second.image.size());
    EXPECT_EQ(trackLines(tool({"hash", chds + "/Game (Disc 2).chd"})),
              std::vector<std::string>{"     94080 " + digests.crcHex() + " " + digests.md5Hex() +
                                       " " + digests.sha1Hex()});

    // A single .cue cannot hold two discs, so this is refused with status 2, the same as for a bad
    // command line.
    ProcessResult toFile = tool({"convert", playlist, folder.file("one.cue")});
    EXPECT_EQ(toFile.status, 2);
    EXPECT_EQ(toFile.err, "cdrtarko: " + playlist +
                              " holds 2 discs: give a folder as the output (see 'cdrtarko "
                              "--help')\n");
}

TEST_F(ConvertTool, aDamagedSourceLeavesNothingAndNamesTheSectorThatFailed) {
    ASSERT_EQ(runProgram({TARKO_MKDISC, "mixed", folder.path()}).status, 0);
    // A CHD whose hunk 3 (sectors 24 to 31) has a flipped byte.
    makeChd(folder.file("mixed.cue"), folder.file("lzma.chd"), "cdlz");
    std::string chd = readFile(folder.file("lzma.chd"));
    // Hunks hold 8 sectors each, so index 3 starts at sector 3 * 8 = 24.
    const ChdMapEntry hunk = ChdFile(folder.file("lzma.chd")).hunkMap()[3];
    // Damages the middle of the hunk's compressed bytes and leaves the hunks before it readable.
    // Sector 24 is then the first that fails.
    chd[size_t(hunk.offset + hunk.length / 2)] ^= 0x40;
    writeFile(folder.file("damaged.chd"), chd);
    // A .bz whose chunk 2 (sectors 20 to 29) has a flipped byte.
    const std::string bin = folder.file("mixed.bin");
    ASSERT_EQ(tool({"compress", bin}).status, 0);
    const std::string index = readFile(bin + ".track");
    // Reads entry k of the .track file, a 32-bit offset with the lowest byte first. The loop
    // starts at the highest byte: 10 02 00 00 in hex gives 0x210, or 528.
    auto entry = [&](size_t k) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(index[4 * k + i]);
        return v;
    };
    std::string bz = readFile(bin + ".bz");
    // Entries 2 and 3 are where chunks 2 and 3 start, so their mean lies inside chunk 2. With 10
    // sectors to a chunk, the first unreadable sector is 20.
    bz[(entry(2) + entry(3)) / 2] ^= 0x01;
    writeFile(bin + ".bz", bz);
    const struct {
        // The sector is written as disc time and LBA, which differ by 150: LBA 24 is 174, or two
        // seconds and 24 sectors. The --no-check row below cuts both from this text: the first 8
        // characters are the time, and the two after "LBA " are the number.
        std::string image, sector;
    } cases[] = {
        {folder.file("damaged.chd"), "00:02:24 (LBA 24)"},
        {bin + ".bz", "00:02:20 (LBA 20)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        // Into a folder it makes, a sheet, a CHD checked (the source read first) and a CHD
        // not checked (the writer reads first).
        const struct {
            std::vector<std::string> options;
            std::string out, failure;
        } rows[] = {
            {{"--to", "cue"},
             folder.file("new folder"),
             "cdrtarko: Cannot read sector " + c.sector + " of " + c.image + ": "},
            {{},
             folder.file("kept/x.cue"),
             "cdrtarko: Cannot read sector " + c.sector + " of " + c.image + ": "},
            {{},
             folder.file("kept/x.chd"),
             "cdrtarko: Cannot read sector " + c.sector + " of " + c.image + ": "},
            {{"--no-check"},
             folder.file("kept/x.chd"),
             "cdrtarko: Cannot write CHD image " + folder.file("kept/x.chd") + ": sector " +
                 c.sector.substr(c.sector.find("LBA ") + 4, 2) + " (disc time " +
                 c.sector.substr(0, 8) + ") cannot be read"},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.out);
            // Every row starts with an empty folder "kept", so whatever is found in it afterwards
            // was left by this run. "new folder" is not made here, because the tool has to create
            // and remove it.
            fs::remove_all(folder.file("kept"));
            fs::create_directory(folder.file("kept"));
            std::vector<std::string> arguments{"convert"};
            arguments.insert(arguments.end(), row.options.begin(), row.options.end());
            arguments.insert(arguments.end(), {c.image, row.out});
            ProcessResult r = tool(arguments);
            EXPECT_EQ(r.status, 1);
            // Only the start of the message is compared, because the reason after it depends on
            // the format and on how the damage shows.
            EXPECT_EQ(r.err.substr(0, row.failure.size()), row.failure) << r.err;
            EXPECT_NE(r.err.find(": nothing written\n"), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(folder.file("new folder"))) << "the folder made goes again";
            EXPECT_EQ(namesIn(folder.file("kept")), std::vector<std::string>{});
        }
    }
}

TEST_F(ConvertTool, anExistingOutputSurvivesWithoutForceAndForceReplacesIt) {
    makeIndex0Cue(folder.path());
    const std::string out = folder.file("out");
    fs::create_directory(out);
    // Only the second track file is there already, neither the sheet nor track 1. The tool has to
    // look at all its outputs before it writes the first.
    writeFile(out + "/x (Track 2).bin", "kept");
    ProcessResult kept = tool({"convert", folder.file("game.cue"), out + "/x.cue"});
    EXPECT_EQ(kept.status, 6);
    EXPECT_EQ(kept.err, "cdrtarko: " + out +
                            "/x (Track 2).bin exists; nothing written (--force replaces it)\n");
    // The old file is still alone in the folder: the refusal came before the sheet or track 1 was
    // created.
    EXPECT_EQ(namesIn(out), std::vector<std::string>{"x (Track 2).bin"});
    EXPECT_EQ(readFile(out + "/x (Track 2).bin"), "kept");

    // The same command with --force must give the full set, including a new track 2 in place of
    // "kept".
    ProcessResult forced = tool({"convert", "--force", folder.file("game.cue"), out + "/x.cue"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    expectWorkedExample(out, "x");
}

TEST_F(ConvertTool, ctrlCLeavesNothingAndTheOutputItWouldReplaceUntouched) {
    // A long image on a single thread, so that the conversion is still under way when the
    // interruption comes.
    writePatternImage(folder.file("big.bin"), 40000);
    writeFile(folder.file("big.chd"), "an older image");
    // Called through runProgram and not tool(), to pass the last argument: the interruption waits
    // until a file with "partial" in its name appears in the folder, and so comes once writing has
    // begun and not after a fixed time.
    ProcessResult r = runProgram({TARKO_TOOL, "convert", "--force", "-j", "1",
                                  folder.file("big.bin"), folder.file("big.chd")},
                                 environment, "", "", fileAppears(folder.path(), "partial"));
    // 130 is the shell's usual status for a program ended by Ctrl-C: 128 plus 2, the number of
    // SIGINT.
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_EQ(r.err, "cdrtarko: cancelled; nothing written\n");
    // Even with --force the old file must stay until the new one is complete, so an interrupted
    // run leaves it as it was.
    EXPECT_EQ(readFile(folder.file("big.chd")), "an older image");
    for (const auto& entry : fs::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().string().find("partial"), std::string::npos) << entry.path();
}

TEST_F(ConvertTool, badCommandLinesAreRefusedBeforeAnythingIsRead) {
    makeIndex0Cue(folder.path());
    const std::string cue = folder.file("game.cue");
    // Each row holds just the middle of the message; the program name before it and the hint at
    // --help after it are the same for all and are added in the loop.
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } rows[] = {
        {{cue}, "convert takes an image and an output"},
        {{cue, folder.file("a.cue"), folder.file("b.cue")}, "convert takes an image and an output"},
        {{"--to", "iso", cue, folder.file("out")}, "--to takes chd or cue, not 'iso'"},
        {{"--to"}, "--to takes a value"},
        {{"-j", "0", cue, folder.file("out")},
         "-j takes a number of threads from 1 to 1024, not '0'"},
        {{"-jx", cue, folder.file("out")}, "-j takes a number of threads from 1 to 1024, not 'x'"},
        {{"--fast", cue, folder.file("out")}, "convert has no option '--fast'"},
        {{"--to", "chd", cue, folder.file("x.cue")},
         "--to chd but " + folder.file("x.cue") + " ends in .cue"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> arguments{"convert"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        ProcessResult r = tool(arguments);
        EXPECT_EQ(r.status, 2) << row.err;
        EXPECT_EQ(r.err, "cdrtarko: " + row.err + " (see 'cdrtarko --help')\n");
        // Nothing may go to standard output, so a script that reads it does not take an error for
        // a result.
        EXPECT_EQ(r.out, "");
    }
    // After all the refused commands the folder still holds just the image's two files: neither
    // "out" nor any of the sheets named as outputs was created.
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"game.bin", "game.cue"}));
}

} // namespace
