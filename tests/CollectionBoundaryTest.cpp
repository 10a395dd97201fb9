// cdrtarko verify --dat and convert over a whole collection, run as a user runs them: a
// folder of the worked example in every format the project can make, a damaged copy, a
// disc the dat does not list, a LibCrypt title without its .sbi, a two-disc game without a
// playlist, a hostile file and a folder with a Japanese name; each disc found once, a row
// each, advice, a summary, and a convert that a second run (or one after Ctrl-C) finishes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "check/Digests.h"
#include "tests/HostFixture.h"
#include "tests/WorkedExample.h"
#include "tools/PbpWriter.h"
#include "tools/PlayStationVolume.h"

namespace {

namespace fs = std::filesystem;
using namespace worked;

// Escaped UTF-8 bytes, so the name doesn't depend on how the compiler reads this source. The slash
// makes it two nested folders, which the cue test splits apart again. Its first byte, 0xE6, sorts
// after all ASCII, which is why this folder ends the expected lists.
const std::string japanese =
    "\xE6\x97\xA5\xE6\x9C\xAC/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"; // 日本/ゲーム

// The name goes into the XML as it stands, so a caller must pass one without quotes, ampersands or
// angle brackets. Size and all three digests are computed from the same bytes, so the line fits
// exactly that content.
std::string romLine(const std::string& name, const std::string& bytes) {
    const Digests d = digestsOf(bytes.data(), bytes.size());
    return "    <rom name=\"" + name + "\" size=\"" + std::to_string(bytes.size()) + "\" crc=\"" +
           d.crcHex() + "\" md5=\"" + d.md5Hex() + "\" sha1=\"" + d.sha1Hex() + "\"/>\n";
}

// One-track game whose only rom is the whole image. The rom name is made from the game name and
// need not match the file in the collection: libcrypt/game.bin still verifies as LibCrypt Game
// (Europe), so content decides the match.
std::string gameEntry(const std::string& game, const std::string& bytes) {
    return "  <game name=\"" + game + "\">\n" + romLine(game + ".bin", bytes) + "  </game>\n";
}

// Every file under `folder` with its bytes: what a run must leave as it was.
std::map<std::string, std::string> tree(const std::string& folder) {
    // A map keeps the paths in byte order whatever order the file system lists them in, so two
    // snapshots compare directly and the expected lists can be written sorted.
    std::map<std::string, std::string> files;
    // A folder that isn't there gives an empty map. Without this the directory iterator would
    // throw, and a run that made no output would end the test with an exception instead of a
    // readable difference.
    if (!fs::is_directory(fs::u8path(folder))) return files;
    for (const auto& entry : fs::recursive_directory_iterator(fs::u8path(folder)))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), fs::u8path(folder)).u8string()] =
                readFile(entry.path().u8string());
    return files;
}

// googletest builds a new fixture for each test, so the whole collection is made afresh and a test
// may add files or change the dat without affecting another. It holds 16 discs: 12 that verify, 2
// the dat doesn't list, 1 damaged and 1 unreadable. A new folder in SetUp changes the rows, the
// counts and the converted tree expected below.
class Collection : public HostTest {
protected:
    std::string root = folder.file("collection");
    std::string dat = folder.file("collection.dat");
    // Bytes of the images whose dat entries are made here. They are read back from disk in SetUp,
    // so the dat describes what was really written.
    std::string libCryptDisc, discOne, discTwo;

    // Creates the folder with its parents, then hands its full path to the maker. `sub` is
    // relative to the collection and may have several levels, as `japanese` and "split/Disc 1" do.
    void make(const std::string& sub, const Maker& maker) {
        const std::string at = root + "/" + sub;
        fs::create_directories(fs::u8path(at));
        maker(at);
    }

    // The images must exist before the dat is put together, since three of its entries are
    // computed from the files just made.
    void SetUp() override {
        make("Redump", makeRedumpCue);
        make("one bin", makeIndex0Cue);
        // chdman's CHD alone in its folder; the sheet it was made from elsewhere.
        fs::create_directories(folder.file("scratch"));
        makeChdOfRedumpCue(folder.file("scratch"));
        fs::create_directories(root + "/chd");
        fs::copy_file(folder.file("scratch/game.chd"), root + "/chd/game.chd");
        make("ecm", makeEcm);
        make("pbp", makePbp(150 + dataSectors));
        // One file with two discs, the first in the dat and the second not. It checks that each
        // disc inside a container gets its own verdict and number: rows 1 and 2 of pbp2/two.pbp,
        // verified and unknown.
        make("pbp2", [](const std::string& at) {
            pbpwriter::DiscSource other;
            other.image = patternSectors(150, 40);
            writeFile(at + "/two.pbp", pbpwriter::writePbp({pbpDisc(150 + dataSectors), other}));
        });
        make("mds", makeMds(2352, true));
        make("nrg", makeNrg);
        make(japanese, makeCloneCd);
        make("damaged", [](const std::string& at) {
            makeRedumpCue(at);
            std::string two = trackTwo();
            // Flips a single bit in the byte at offset 7 of a raw 2352-byte sector, three sectors
            // after the first `pregapSectors` ones. The size and track 1 stay right, so the disc
            // is still recognised as the worked example and reported as a mismatch in track 2, not
            // as unknown.
            two[size_t(pregapSectors + 3) * 2352 + 7] ^= 0x40;
            writeFile(at + "/Worked Example (USA) (Track 2).bin", two);
        });
        make("other", [](const std::string& at) { writePatternImage(at + "/other.bin", 25); });
        make("libcrypt", [](const std::string& at) {
            ASSERT_TRUE(writePlayStationImage(at + "/game.bin", PlayStationVolume{}, 40));
        });
        // The lengths differ, so the two images have different digests and each matches only its
        // own dat entry.
        make("two discs", [](const std::string& at) {
            writePatternImage(at + "/Two Discs (Disc 1).bin", 20);
            writePatternImage(at + "/Two Discs (Disc 2).bin", 30);
        });
        make("hostile", [](const std::string& at) {
            // Starts with the CHD signature, so the file is taken for a CHD image, but the rest is
            // filler that can't be read as one. It gives the one unreadable row, and the one
            // failed disc of each full convert.
            writeFile(at + "/bad.chd", "MComprHD" + std::string(200, '\xFF'));
        });
        libCryptDisc = readFile(root + "/libcrypt/game.bin");
        discOne = readFile(root + "/two discs/Two Discs (Disc 1).bin");
        discTwo = readFile(root + "/two discs/Two Discs (Disc 2).bin");
        std::string text = datWithout({"Size Typo (USA)"});
        // The new games go in just before the closing tag to keep the XML well formed. The tag
        // must be present: inserting at npos throws.
        text.insert(text.find("</datafile>"),
                    gameEntry("LibCrypt Game (Europe)", libCryptDisc) +
                        gameEntry("Two Discs (Europe) (Disc 1)", discOne) +
                        gameEntry("Two Discs (Europe) (Disc 2)", discTwo));
        writeFile(dat, text);
    }
};

// Compared exactly, so a renamed, added or moved column fails both report tests.
const char* const header = "path,disc,format,status,game,detail";

// The rows of the report but the hostile file's, whose reason the reader words.
const std::vector<std::string> expectedRows = {
    "Redump/Worked Example (USA).cue,1,cue sheet,verified,Worked Example (USA),",
    "chd/game.chd,1,CHD image,verified,Worked Example (USA),",
    "damaged/Worked Example (USA).cue,1,cue sheet,mismatch,Worked Example (USA),tracks 2 differ",
    "ecm/game.cue,1,cue sheet,verified,Worked Example (USA),",
    "libcrypt/game.bin,1,raw image,verified,LibCrypt Game (Europe),",
    "mds/game.mds,1,MDS image,verified,Worked Example (USA),",
    "nrg/game.nrg,1,Nero image,verified,Worked Example (USA),",
    "one bin/game.cue,1,cue sheet,verified,Worked Example (USA),",
    "other/other.bin,1,raw image,unknown,,",
    "pbp/game.pbp,1,PBP image,verified,Worked Example (USA),",
    "pbp2/two.pbp,1,PBP image,verified,Worked Example (USA),",
    "pbp2/two.pbp,2,PBP image,unknown,,",
    "two discs/Two Discs (Disc 1).bin,1,raw image,verified,Two Discs (Europe) (Disc 1),",
    "two discs/Two Discs (Disc 2).bin,1,raw image,verified,Two Discs (Europe) (Disc 2),",
    japanese + "/game.ccd,1,CloneCD image,verified,Worked Example (USA),",
};

// A final newline adds no empty line at the end. Quoted CSV cells are not understood: a name with
// a line break would count as two rows, so the quoting test compares the whole file instead.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
}

// Text without lines gives an empty string, so a run that printed nothing fails the comparison
// instead of calling back() on an empty vector.
std::string lastLine(const std::string& text) {
    const std::vector<std::string> all = lines(text);
    return all.empty() ? "" : all.back();
}

TEST_F(Collection, verifyFindsEveryDiscOnceAndReportsEachWithAdviceAndASummary) {
    const std::map<std::string, std::string> before = tree(root);
    const std::string report = folder.file("report.csv");
    ProcessResult r = tool({"verify", "--dat", dat, "--report", report, root});
    EXPECT_EQ(r.status, 1) << "one unreadable disc: status 1\n" << r.out << r.err;
    EXPECT_EQ(r.err, "") << "no progress bar off a terminal";

    std::vector<std::string> rows = lines(readFile(report));
    // The two extra rows are the header and the hostile file. It has to be an ASSERT, because the
    // fixed index below needs that many rows.
    ASSERT_EQ(rows.size(), expectedRows.size() + 2) << readFile(report);
    EXPECT_EQ(rows[0], header);
    // The report is sorted by path: after the header come Redump, chd, damaged and ecm, so hostile
    // is row 5.
    const std::string hostile = rows[5];
    // Row 5 goes first; erasing the header before it would move the hostile row to index 4.
    rows.erase(rows.begin() + 5);
    rows.erase(rows.begin());
    EXPECT_EQ(rows, expectedRows);
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // reason's wording free.
    EXPECT_EQ(hostile.rfind("hostile/bad.chd,1,CHD image,unreadable,,", 0), 0u) << hostile;
    EXPECT_NE(hostile.find("bad.chd"), hostile.find("unreadable")) << "the reason names the file";

    // One line a disc, in the order they finish; then the advice and the summary.
    EXPECT_EQ(linesStartingWith(r.out, "damaged/").size(), 1u);
    EXPECT_NE(r.out.find("damaged/Worked Example (USA).cue: mismatch: Worked Example (USA) "
                         "(tracks 2 differ)\n"),
              std::string::npos)
        << r.out;
    // A disc in a file that holds several is named by the file plus #disc and its number; a
    // single-disc file goes by its path alone.
    EXPECT_NE(r.out.find("pbp2/two.pbp#disc2: unknown\n"), std::string::npos) << r.out;
    // The whole list is compared, so the damaged, unknown and unreadable discs must bring no
    // advice. The damaged copy is also left out of the 9 duplicates, which are verified discs
    // only.
    EXPECT_EQ(linesStartingWith(r.out, "advice: "),
              (std::vector<std::string>{
                  "advice: libcrypt/game.bin: SLES-02080 is protected by LibCrypt and has no "
                  "subchannel file: fetch \"LibCrypt Game (Europe).sbi\" (redump.org) and put it "
                  "beside the image as " +
                      root + "/libcrypt/game.sbi",
                  "advice: Two Discs (Europe): 2 discs without a playlist; --write-playlists "
                  "writes " +
                      root + "/two discs/Two Discs (Europe).m3u",
                  "advice: the same disc (Worked Example (USA)) found 9 times: Redump/Worked "
                  "Example (USA).cue, chd/game.chd, ecm/game.cue, mds/game.mds, nrg/game.nrg, "
                  "one bin/game.cue, pbp/game.pbp, pbp2/two.pbp#disc1, " +
                      japanese + "/game.ccd"}));
    // 12 verified are the 9 copies of the worked example, the LibCrypt disc and the two of the
    // two-disc game. The unknown ones are other.bin and disc 2 of two.pbp.
    EXPECT_EQ(lastLine(r.out), "16 discs: 12 verified, 2 unknown, 1 mismatch, 1 unreadable");
    EXPECT_EQ(tree(root), before) << "the sources are never touched";
}

// The status numbers are not a ranking: unreadable (1) outranks mismatch (4), which outranks
// unknown (5), and 0 needs every disc verified. In each mixed row the worse disc is given last, so
// a status taken from the first disc would fail.
TEST_F(Collection, exitStatusNamesTheWorstOutcomeOfTheDiscsGiven) {
    const struct {
        const char* behaviour;
        std::vector<std::string> paths;
        int status;
        const char* summary;
    } rows[] = {
        {"all verified",
         {"Redump", "nrg/game.nrg"},
         0,
         "2 discs: 2 verified, 0 unknown, 0 mismatch, 0 unreadable"},
        {"one not in the dat",
         {"Redump", "other"},
         5,
         "2 discs: 1 verified, 1 unknown, 0 mismatch, 0 unreadable"},
        {"a mismatch outranks an unknown disc",
         {"other", "damaged"},
         4,
         "2 discs: 0 verified, 1 unknown, 1 mismatch, 0 unreadable"},
        {"an unreadable disc outranks the rest",
         {"damaged", "hostile/bad.chd"},
         1,
         "2 discs: 0 verified, 0 unknown, 1 mismatch, 1 unreadable"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.behaviour);
        std::vector<std::string> arguments{"verify", "--dat", dat, "-j", "2"};
        // The table's paths are relative to the collection and may name a folder or a single file.
        for (const std::string& path : row.paths) arguments.push_back(root + "/" + path);
        ProcessResult r = tool(arguments);
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        EXPECT_EQ(lastLine(r.out), row.summary);
    }
}

// The playlist takes its name from the dat's game without the disc number, but its lines are the
// image files' own names, since those are what it has to find on disk.
TEST_F(Collection, writePlaylistsWritesTheMissingPlaylistWhichThenHoldsTheDiscs) {
    const std::string playlist = root + "/two discs/Two Discs (Europe).m3u";
    ProcessResult r = tool({"verify", "--dat", dat, "--write-playlists", root + "/two discs"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(linesStartingWith(r.out, "written: "),
              (std::vector<std::string>{"written: " + playlist}));
    EXPECT_EQ(readFile(playlist), "Two Discs (Disc 1).bin\nTwo Discs (Disc 2).bin\n");
    // Writing the playlist takes the place of the advice to write one.
    EXPECT_EQ(linesStartingWith(r.out, "advice: "), std::vector<std::string>{});

    // Now the discs are the playlist's: no advice, and nothing written over it.
    writeFile(playlist, readFile(playlist) + "# kept\n");
    // The added line is the marker: had the file been rewritten with the same two names, only the
    // loss of "# kept" would show it.
    ProcessResult again = tool({"verify", "--dat", dat, "--write-playlists", root + "/two discs"});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(linesStartingWith(again.out, "advice: "), std::vector<std::string>{});
    // The discs are now reached through the playlist, so they are reported as its #disc1 and
    // #disc2 instead of under their own file names.
    EXPECT_NE(again.out.find("Two Discs (Europe).m3u#disc2: verified: Two Discs (Europe) (Disc 2)"),
              std::string::npos)
        << again.out;
    EXPECT_EQ(readFile(playlist), "Two Discs (Disc 1).bin\nTwo Discs (Disc 2).bin\n# kept\n");
}

// With no common folder for the discs, the playlist goes beside disc 1 and reaches disc 2 by a
// relative path, "../Disc 2/two.bin".
TEST_F(Collection, aPlaylistForDiscsInFoldersOfTheirOwnNamesThemFromTheFirstDiscsFolder) {
    make("split/Disc 1", [](const std::string& at) { writePatternImage(at + "/one.bin", 22); });
    make("split/Disc 2", [](const std::string& at) { writePatternImage(at + "/two.bin", 33); });
    // Extends this test's own dat, which SetUp has already written, so the two new discs verify
    // and share a game name.
    std::string text = readFile(dat);
    text.insert(text.find("</datafile>"),
                gameEntry("Split (Europe) (Disc 1)", readFile(root + "/split/Disc 1/one.bin")) +
                    gameEntry("Split (Europe) (Disc 2)", readFile(root + "/split/Disc 2/two.bin")));
    writeFile(dat, text);
    const std::string playlist = root + "/split/Disc 1/Split (Europe).m3u";
    ProcessResult r = tool({"verify", "--dat", dat, "--write-playlists", root + "/split"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readFile(playlist), "one.bin\n../Disc 2/two.bin\n");
    ProcessResult again = tool({"verify", "--dat", dat, root + "/split"});
    EXPECT_NE(again.out.find("Disc 1/Split (Europe).m3u#disc2: verified: Split (Europe) (Disc 2)"),
              std::string::npos)
        << again.out;
    // Two discs, not four: an image the playlist lists is not counted a second time when its
    // folder is searched.
    EXPECT_EQ(lastLine(again.out), "2 discs: 2 verified, 0 unknown, 0 mismatch, 0 unreadable");
}

TEST_F(Collection, reportQuotesNamesWithCommasQuotesAndLineBreaks) {
    make("odd", [](const std::string& at) {
        writePatternImage(at + "/a, \"b\".bin", 12);
        writePatternImage(at + "/line\nbreak.bin", 13);
    });
    const std::string report = folder.file("odd.csv");
    ProcessResult r = tool({"verify", "--dat", dat, "--report", report, root + "/odd"});
    EXPECT_EQ(r.status, 5) << r.out << r.err;
    // A cell with a comma, quote or line break is put in quotes and its inner quotes are doubled,
    // so a, "b".bin becomes "a, ""b"".bin". The line break stays as it is inside the quotes.
    EXPECT_EQ(readFile(report), std::string(header) +
                                    "\n\"a, \"\"b\"\".bin\",1,raw image,unknown,,\n"
                                    "\"line\nbreak.bin\",1,raw image,unknown,,\n");
}

// The tree one full convert of the collection gives: every disc under its folder, named by
// the dat when verified, the two-disc game with its playlist.
const std::vector<std::string> convertedChds = {
    "Redump/Worked Example (USA).chd",
    "chd/Worked Example (USA).chd",
    "damaged/Worked Example (USA).chd",
    "ecm/Worked Example (USA).chd",
    "libcrypt/LibCrypt Game (Europe).chd",
    "mds/Worked Example (USA).chd",
    "nrg/Worked Example (USA).chd",
    "one bin/Worked Example (USA).chd",
    "other/other.chd",
    "pbp/Worked Example (USA).chd",
    "pbp2/two (Disc 1).chd",
    "pbp2/two (Disc 2).chd",
    "pbp2/two.m3u",
    "two discs/Two Discs (Europe) (Disc 1).chd",
    "two discs/Two Discs (Europe) (Disc 2).chd",
    "two discs/Two Discs (Europe).m3u",
    japanese + "/Worked Example (USA).chd",
};

// The keys come out in byte order, capitals before small letters, so an expected list has to be
// sorted that way: "Two Discs..." stands before "copy.chd".
std::vector<std::string> names(const std::map<std::string, std::string>& files) {
    std::vector<std::string> all;
    for (const auto& file : files) all.push_back(file.first);
    return all;
}

TEST_F(Collection, convertWritesEveryDiscOnceAndASecondRunSkipsThemAll) {
    const std::map<std::string, std::string> before = tree(root);
    const std::string out = folder.file("out");
    ProcessResult r = tool({"convert", "--to", "chd", "--dat", dat, root, out});
    EXPECT_EQ(r.status, 1) << "the hostile disc failed\n" << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lastLine(r.out), "16 discs: 15 written, 0 skipped, 1 failed");
    EXPECT_EQ(linesStartingWith(r.out, "failed: ").size(), 1u);
    EXPECT_EQ(linesStartingWith(r.out, "failed: hostile/bad.chd: ").size(), 1u) << r.out;
    const std::map<std::string, std::string> written = tree(out);
    // 17 files for 15 discs, the other two being playlists. The hostile file leaves nothing
    // behind, not even a partial CHD.
    EXPECT_EQ(names(written), convertedChds);
    EXPECT_EQ(written.at("two discs/Two Discs (Europe).m3u"),
              "Two Discs (Europe) (Disc 1).chd\nTwo Discs (Europe) (Disc 2).chd\n");
    // Only disc 1 of two.pbp is in the dat, yet both discs are named after the source file with a
    // disc number, so the pair and its playlist stay together.
    EXPECT_EQ(written.at("pbp2/two.m3u"), "two (Disc 1).chd\ntwo (Disc 2).chd\n");
    ProcessResult verified = tool({"verify", "--dat", dat, out});
    // The same verdicts as for the sources, less the unreadable file: converting neither loses
    // data nor hides the damage, and the damaged copy is still a mismatch.
    EXPECT_EQ(lastLine(verified.out), "15 discs: 12 verified, 2 unknown, 1 mismatch, 0 unreadable")
        << verified.out;

    ProcessResult again = tool({"convert", "--to", "chd", "--dat", dat, root, out});
    // The hostile file is tried again and fails again, so the status stays 1 although there was
    // nothing left to write.
    EXPECT_EQ(again.status, 1) << again.out << again.err;
    EXPECT_EQ(lastLine(again.out), "16 discs: 0 written, 15 skipped, 1 failed");
    EXPECT_EQ(tree(out), written) << "nothing rewritten";
    EXPECT_EQ(tree(root), before) << "the sources are never touched";
}

TEST_F(Collection, aSecondRunTellsADamagedCopyFromTheGoodOneBesideIt) {
    std::string copy = discOne;
    // One changed bit leaves a copy of the same size as disc 1, so size alone can't tell the two
    // apart.
    copy[100] ^= 1;
    writeFile(root + "/two discs/copy.bin", copy);
    const std::string out = folder.file("out");
    for (const char* run : {"first run", "second run"}) {
        SCOPED_TRACE(run);
        ProcessResult r = tool({"convert", "--to", "chd", "--dat", dat, root + "/two discs", out});
        EXPECT_EQ(r.status, 5) << "the copy is not in the dat\n" << r.out << r.err;
        // On the second run the copy must be matched with its own copy.chd and skipped, not taken
        // for disc 1 or written again.
        EXPECT_NE(r.out.find(std::string(run) == "first run" ? "written: " + out + "/copy.chd"
                                                             : "skipped: " + out + "/copy.chd"),
                  std::string::npos)
            << r.out;
    }
    // The files lie directly in the output: a folder given on the command line is not repeated
    // there, only the folders below it are.
    EXPECT_EQ(names(tree(out)), (std::vector<std::string>{"Two Discs (Europe) (Disc 1).chd",
                                                          "Two Discs (Europe) (Disc 2).chd",
                                                          "Two Discs (Europe).m3u", "copy.chd"}));
}

TEST_F(Collection, convertToCueKeepsTheFoldersAndWritesRedumpsTrackFiles) {
    const std::string out = folder.file("out");
    // 日本 given: its folder ゲーム kept below the output.
    const std::string nested = japanese.substr(japanese.find('/') + 1);
    ProcessResult r = tool({"convert", "--to", "cue", "--dat", dat, root + "/Redump",
                            root + "/" + japanese.substr(0, japanese.find('/')), out});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lastLine(r.out), "2 discs: 2 written, 0 skipped, 0 failed");
    // Two discs, each a cue sheet and two track files. The Redump disc lands in the output itself
    // and the CloneCD one in its kept subfolder, so the equal names don't collide.
    EXPECT_EQ(tree(out).size(), 6u);
    for (const std::string& at : {out, out + "/" + nested}) {
        SCOPED_TRACE(at);
        // Compared inside EXPECT_TRUE so that a failure doesn't print whole binary tracks, as
        // EXPECT_EQ would.
        EXPECT_TRUE(readFile(at + "/Worked Example (USA) (Track 1).bin") == trackOne());
        EXPECT_TRUE(readFile(at + "/Worked Example (USA) (Track 2).bin") == trackTwo());
        EXPECT_EQ(readFile(at + "/Worked Example (USA).cue"), redumpCue("Worked Example (USA)"));
    }
}

TEST_F(Collection, convertInterruptedWithCtrlCIsFinishedByASecondRun) {
    const std::string out = folder.file("out");
    // One disc at a time, in the order the folders list them: Ctrl-C once the ninth is on.
    std::vector<std::string> arguments{TARKO_TOOL, "convert", "--to", "chd", "-j", "1", root, out};
    ProcessResult stopped =
        runProgram(arguments, environment, "", "", fileAppears(out + "/other", ""));
    // 130 is the usual shell status for an interrupted program: 128 plus SIGINT's number, 2.
    EXPECT_EQ(stopped.status, 130) << stopped.out << stopped.err;
    EXPECT_NE(stopped.err.find("cancelled"), std::string::npos) << stopped.err;
    // Only finished CHDs and playlists may remain after the stop. The length is tested first
    // because size() - 4 would wrap round for a shorter name.
    for (const auto& [name, bytes] : tree(out))
        EXPECT_TRUE(name.size() > 4 && (name.compare(name.size() - 4, 4, ".chd") == 0 ||
                                        name.compare(name.size() - 4, 4, ".m3u") == 0))
            << "no temporary file left: " << name;

    ProcessResult finished = tool({"convert", "--to", "chd", root, out});
    EXPECT_EQ(finished.status, 1) << finished.out << finished.err;
    const std::vector<std::string> summary = linesStartingWith(finished.out, "16 discs: ");
    // Stops the test here if the summary is missing, since summary[0] is read below.
    ASSERT_EQ(summary.size(), 1u) << finished.out;
    const size_t skipped = linesStartingWith(finished.out, "skipped: ").size();
    EXPECT_GE(skipped, 8u) << "the discs done before Ctrl-C are kept";
    EXPECT_LT(skipped, 15u) << "the rest is written now";
    // How far the first run got depends on timing, so the counts are derived: the 15 discs that
    // can be converted are either skipped or written. With 8 skipped, the line must say 7 written.
    EXPECT_EQ(summary[0], "16 discs: " + std::to_string(15 - skipped) + " written, " +
                              std::to_string(skipped) + " skipped, 1 failed");
}

} // namespace

namespace {

// The unnamed namespace reopened above is the same one within this source file, so the Collection
// fixture is still visible here.
TEST_F(Collection, anOutputInTheWayIsKeptAndOnlyItsDiscFails) {
    const std::string out = folder.file("out");
    fs::create_directories(out);
    writeFile(out + "/other.chd", "an older file");
    // Without a dat the output takes the source's name, so other.bin is headed for the occupied
    // other.chd. It is given first, so the Redump disc written after it shows that one failure
    // doesn't end the run.
    ProcessResult r = tool({"convert", "--to", "chd", root + "/other", root + "/Redump", out});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(linesStartingWith(r.out, "failed: "),
              (std::vector<std::string>{"failed: other.bin: " + out +
                                        "/other.chd exists and does not read back as this disc; "
                                        "nothing written (--force replaces it)"}))
        << r.out;
    EXPECT_EQ(lastLine(r.out), "2 discs: 1 written, 0 skipped, 1 failed");
    EXPECT_EQ(readFile(out + "/other.chd"), "an older file");
}

// Each refused command line gives status 2, one line on the error stream and nothing on the
// output, which sets it apart from the statuses that judge discs.
TEST_F(Collection, badCommandLinesAreRefusedBeforeAnythingIsRead) {
    const std::string out = folder.file("out");
    // Each row has a single mistake among otherwise valid arguments, so the message can only come
    // from that mistake. In the first, an existing folder stands beside the missing one and must
    // not be started on.
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } rows[] = {
        {{"verify", "--dat", dat, root, folder.file("missing")},
         "no file or folder " + folder.file("missing")},
        {{"verify", "--dat", dat, root, "--report"}, "--report takes a value"},
        {{"verify", "--dat", dat, "-j", "0", root},
         "-j takes a number of threads from 1 to 1024, not '0'"},
        {{"verify", "--dat", dat, "--force", root}, "verify has no option '--force'"},
        {{"convert", "--to", "iso", root, out}, "--to takes chd or cue, not 'iso'"},
        {{"convert", "--to", "chd", root, folder.file("all.chd")},
         "a collection is converted into a folder, not " + folder.file("all.chd")},
        {{"convert", "--report", "x.csv", root, out}, "convert has no option '--report'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.err);
        ProcessResult r = tool(row.arguments);
        EXPECT_EQ(r.status, 2);
        // The whole error text is compared, with the program's name in front and the pointer to
        // --help behind, so the table holds only the part that differs.
        EXPECT_EQ(r.err, "cdrtarko: " + row.err + " (see 'cdrtarko --help')\n");
        EXPECT_EQ(r.out, "");
    }
    // Several rows name this folder as their output; that it doesn't exist shows they were refused
    // before it was created.
    EXPECT_FALSE(fs::exists(out));
    ProcessResult help = tool({"--help"});
    for (const char* line :
         {"verify --dat FILE.dat [OPTION...] PATH...", "--report FILE.csv", "--write-playlists",
          "convert --to chd|cue [--dat FILE.dat] [OPTION...] PATH... OUTFOLDER"})
        EXPECT_NE(help.out.find(line), std::string::npos) << line;
}

} // namespace
