// PBP files through the plugin's exports in the host stand-in, and through cdrtarko: the
// same disc as the image it was made from, a file of two discs swapped with the lid, and
// files refused at open.
#include <gtest/gtest.h>

#include "tests/HostFixture.h"
#include "tools/PbpWriter.h"
#include "tools/SplitDisc.h"

namespace {

using pbpwriter::DiscSource;
using pbpwriter::TocTrack;

class PbpHost : public HostTest {};

TEST_F(PbpHost, aPbpServesTheSectorsAndTrueTableOfTheImageItWasMadeFrom) {
    // Data, then two audio tracks whose files start with a stored 2 s pregap.
    SplitDiscFiles files;
    // The three files hold 100 + 210 + 175 = 485 sectors. Counted from frame 150, track 2's file
    // starts at 250 and its music at 400 after the 150-sector pregap; track 3's file starts at 460
    // and its music at 610. The disc ends at 635. The TocTrack values below must follow these
    // sizes.
    ASSERT_TRUE(writeSplitDisc(folder.path(), "game", {100, 210, 175}, true, files));
    DiscSource disc;
    disc.image = readFile(folder.file("game-joined.bin"));
    disc.tracks = {TocTrack{false, 150, 0, 0}, TocTrack{true, 400, 250, 0},
                   TocTrack{true, 610, 460, 0}};
    // Each image gets this same list, so whole answers can be compared as text. The last two reads
    // probe the end of the disc: 00:08:35 is frame 8 * 75 + 35 = 635, the first one past the 485
    // sectors, and 00:08:36 is the one after it.
    const std::vector<std::string> commands = {"open",
                                               "tn",
                                               "td:0",
                                               "td:1",
                                               "td:2",
                                               "td:3",
                                               "verify:00:02:00:485",
                                               "dump:00:02:00:485=" + folder.file("dump"),
                                               "read:00:08:35",
                                               "read:00:08:36"};
    // The cue sheet is the reference and needs the accurate rule set explicitly; the cases below
    // show that a PBP gives the same table without it.
    setSetting("pregaps", "accurate");
    const std::string sheet = answerLines(files.joinedSheet, commands);
    // Has to be read before the loop, because each later run dumps to the same file name.
    const std::string sheetSectors = readFile(folder.file("dump"));
    // Checks the reference itself first; otherwise two equally wrong answers would pass as equal.
    EXPECT_NE(sheet.find("CDRgetTN 0 01 03\n"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("verify 00:02:00 485/485 sectors match\n"), std::string::npos) << sheet;

    DiscSource stored = disc, someStored = disc, fast = disc;
    stored.deflate = false;
    // 485 sectors make 31 blocks of 16, numbered 0 to 30. The list takes the first block, one in
    // the middle and the last, which holds just sectors 480 to 484.
    someStored.stored = {0, 7, 30};
    fast.level = 1;
    const struct {
        const char* name;
        DiscSource disc;
        const char* rule;
    } cases[] = {
        {"deflated", disc, "accurate"}, {"the default rule keeps the true table", disc, ""},
        {"stored", stored, ""},         {"some blocks stored", someStored, ""},
        {"fastest deflate", fast, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setSetting("pregaps", c.rule);
        writeFile(folder.file("game.pbp"), pbpwriter::writePbp({c.disc}));
        EXPECT_EQ(answerLines(folder.file("game.pbp"), commands), sheet);
        // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 485 * 2352 =
        // 1,140,720 bytes.
        EXPECT_TRUE(readFile(folder.file("dump")) == sheetSectors);
    }
    // The raw image holds the same sectors.
    writeFile(folder.file("game.pbp"), pbpwriter::writePbp({disc}));
    EXPECT_NE(answerLines(folder.file("game-joined.bin"), {"open", "verify:00:02:00:485"})
                  .find("verify 00:02:00 485/485 sectors match"),
              std::string::npos);
}

class TwoDiscPbp : public PbpHost {
protected:
    std::string pbp = folder.file("Game.pbp");

    void SetUp() override {
        // Disc 1: one data track of 20 sectors. Disc 2: data, then audio from sector 10.
        DiscSource one, two;
        one.image = patternSectors(150, 20);
        one.discId = "_SLUS_00001";
        two.image = patternSectors(150, 30);
        two.discId = "_SLUS_00002";
        // Frame 160 is image sector 10, directly after the data, so this audio track has no gap
        // before it.
        two.tracks = {TocTrack{false, 150, 0, 0}, TocTrack{true, 160, 0, 0}};
        writeFile(pbp, pbpwriter::writePbp({one, two}));
        setAutorun(pbp);
    }

    // Builds a host command that runs the tool's disc command in the middle of a session. The
    // choice is thus made by another process while the host is still running, and the host's next
    // open has to pick it up. The tool's own output is dropped to keep it out of the answers.
    std::string chooseDisc(const std::string& which) {
        return std::string("run:") + TARKO_TOOL + " disc " + which + " >/dev/null";
    }
};

// The lengths tell the discs apart: 150 + 20 = 170 frames is 00:02:20, and 150 + 30 = 180 is
// 00:02:30.
const std::string disc1[] = {"CDRgetTN 0 01 01", "CDRgetTD 0 0 000220"};
const std::string disc2[] = {"CDRgetTN 0 01 02", "CDRgetTD 0 0 000230"};
const std::string closedLid = "CDRgetStatus 0 type 1 status 20 time 000000";

TEST_F(TwoDiscPbp, aSwapOpensTheLidAndDisc2AnswersAtOnceWithItsOwnTableAndSbi) {
    // Disc 2's side file: a record that replaces the absolute time of 00:02:05 with 00:07:07.
    writeFile(folder.file("Game_2.sbi"),
              std::string("SBI\0", 4) + std::string("\x00\x02\x05\x03\x00\x07\x07", 7));
    // The side file is found through the name Game_2, so it touches disc 2 alone: the same seek at
    // 00:02:05 reports 000205 on disc 1 and 000707 on disc 2.
    setSetting("subenable", "1");
    std::vector<std::string> commands = {
        "open",          "tn",   "td:0", "read:00:02:05", "seek",          "status",        "close",
        chooseDisc("2"), "open", "tn",   "td:0",          "read:00:02:25", "read:00:02:05", "seek"};
    // Polls many times without a pause: the lid must still read as open (status 10) on each call,
    // although the new disc already answers reads. Keep this count equal to the one in the
    // expected list.
    for (int k = 0; k < 60; ++k) commands.push_back("status");
    // After 2600 ms the lid is closed again. The close and open that follow change no disc, so the
    // lid must not open a second time and the status starts at time 0.
    for (const char* c : {"sleep:2600", "status", "close", "open", "status"}) commands.push_back(c);
    ProcessResult r = host(commands);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected = {"CDRopen 0",
                                         disc1[0],
                                         disc1[1],
                                         "CDRreadTrack 00:02:05 0 pattern-ok",
                                         "CD_GetSeek " + qRight("41010100000500000205"),
                                         "CDRgetStatus 0 type 1 status 20 time 000205",
                                         "CDRclose 0",
                                         "run 0",
                                         "CDRopen 0",
                                         disc2[0],
                                         disc2[1],
                                         "CDRreadTrack 00:02:25 0 pattern-ok",
                                         "CDRreadTrack 00:02:05 0 pattern-ok",
                                         "CD_GetSeek " + qFlipped("41010100000500000707")};
    for (int k = 0; k < 60; ++k) expected.push_back("CDRgetStatus 0 type 1 status 10 time 000205");
    for (const std::string& line : {std::string("CDRgetStatus 0 type 1 status 20 time 000205"),
                                    std::string("CDRclose 0"), std::string("CDRopen 0"), closedLid})
        expected.push_back(line);
    EXPECT_EQ(answers(r), expected);
    // The choice stays with the file.
    EXPECT_EQ(answers(host({"open", "tn", "td:0"})),
              (std::vector<std::string>{"CDRopen 0", disc2[0], disc2[1]}));
}

TEST_F(TwoDiscPbp, cdrtarkoListsChoosesAndDescribesTheDiscs) {
    // The rows depend on their order, since each run starts from the choice the one before it
    // saved: 1, next gives 2, next wraps to 1, prev wraps back to 2. The refused 3 must leave 2
    // chosen, which the info check below relies on.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string out;
    } cases[] = {
        {{"disc"}, 0, "* disc 1: " + pbp + "#disc1\n  disc 2: " + pbp + "#disc2\n"},
        {{"disc", "next"}, 0, "* disc 2: " + pbp + "#disc2\n"},
        {{"disc", "next"}, 0, "* disc 1: "},
        {{"disc", "prev"}, 0, "* disc 2: "},
        {{"disc", "3"}, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        ProcessResult r = tool(c.arguments);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    ProcessResult info = tool({"info", pbp});
    ASSERT_EQ(info.status, 0) << info.err;
    // The numbers belong to disc 2: 30 sectors fill two blocks of 16, and its audio runs from
    // frame 160 to 179, which is 20 sectors.
    for (const std::string& line :
         {"Playlist: " + pbp + ", 2 discs\n  disc 1: " + pbp + "#disc1\n* disc 2: ",
          "Image: " + pbp + "#disc2\n", std::string("Reader: PBP image ") + pbp + "\n",
          std::string("Layout: the table stored in the image\n"),
          std::string("Title: TEST GAME (Disc 2)\nDisc id: _SLUS_00002\n"
                      "PBP: disc 2 of 2, 16-sector blocks: 2\n"),
          std::string("  2  00:02:10  00:02:29  00:00:20  (160 179 20)\n")})
        EXPECT_NE(info.out.find(line), std::string::npos) << line << info.out;
}

TEST_F(PbpHost, refusedAndDamagedFilesFailWithTheirMessageAndTheHostGoesOn) {
    DiscSource disc;
    // 40 sectors give blocks 0 to 2. The read at 00:02:20 is frame 170, image sector 20, and so
    // falls in block 1 (sectors 16 to 31).
    disc.image = patternSectors(150, 40);
    const std::string good = pbpwriter::writePbp({disc});
    std::string encrypted = good;
    encrypted.replace(0x10000 + 0x400, 4, std::string("\0PGD", 4));
    // Block 1's stream cut by the end of the file moved in: the index says 1000 bytes.
    std::string damaged = good;
    // Index entries are 32 bytes each, with the block's offset in the first four bytes and its
    // length after them; this is entry 1's length.
    const size_t lengthOf1 = 0x10000 + 0x4000 + 32 + 4;
    // Low byte first: 0x03E8 is 1000. The value is plausible enough to pass the checks at open, so
    // the damage comes to light when the block is read.
    damaged[lengthOf1] = char(0xE8), damaged[lengthOf1 + 1] = 0x03;
    const struct {
        // Also the name the bytes are written under. The first row stores a whole PBP as game.bin,
        // so it opens properly only if the format is told from the content and not from the
        // extension.
        const char* name;
        std::string bytes;
        std::vector<std::string> answers;
        std::string message;
    } cases[] = {
        {"game.bin",
         good,
         {"CDRopen 0", "CDRgetTN 0 01 01", "CDRreadTrack 00:02:20 0 pattern-ok"},
         ""},
        {"store.pbp",
         encrypted,
         {"CDRopen -1", "CDRgetTN -1 01 01", "CDRreadTrack 00:02:20 -1 -"},
         ": encrypted PlayStation Store image (PGD). Decrypt and convert it to a cue sheet image "
         "first.\n"},
        {"damaged.pbp",
         damaged,
         {"CDRopen 0", "CDRgetTN 0 01 01", "CDRreadTrack 00:02:20 -1 -"},
         ": PBP block 1 (sectors 16\xE2\x80\x93"
         "31) is damaged\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder.file(c.name), c.bytes);
        setAutorun(folder.file(c.name));
        ProcessResult r = host({"open", "tn", "read:00:02:20"});
        // A failed open or read must come back as an answer of -1; the host itself still ends
        // normally.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(answers(r), c.answers);
        // Refused at open in a message; a read that fails is told in the trace.
        const std::string report = folder.file(c.name) + c.message;
        // The first answer decides where the report is looked for: on the error output when the
        // open failed, in the traced output when just the read did.
        if (!c.message.empty() && c.answers[0] == "CDRopen -1") {
            EXPECT_NE(r.err.find("TarkoCDR: " + report), std::string::npos) << r.err;
        }
        if (!c.message.empty() && c.answers[0] == "CDRopen 0") {
            EXPECT_NE(r.out.find("Drive error: CDRreadTrack 00:02:20: the image cannot give this "
                                 "sector: " +
                                 asTraceLine(report)),
                      std::string::npos)
                << r.out;
        }
    }
}

} // namespace
