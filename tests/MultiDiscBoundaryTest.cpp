// A two-disc game through the plugin's exports, as a host swaps discs: pause (close), the
// user chooses the next disc, resume (open), then the host watches the lid.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/HostFixture.h"
#include "tools/SplitDisc.h"

namespace {

class TwoDiscs : public HostTest {
protected:
    std::string playlist = folder.file("game.m3u");

    void SetUp() override {
        // Disc 1: one data track of 20 sectors. Disc 2: a sheet with two tracks, 30 sectors.
        std::filesystem::create_directories(folder.file("Game"));
        writePatternImage(folder.file("Game/disc1.bin"), 20);
        writePatternImage(folder.file("Game/disc2.bin"), 30);
        writeFile(folder.file("Game/disc2.cue"), "FILE \"disc2.bin\" BINARY\n"
                                                 "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                                 "  TRACK 02 AUDIO\n    INDEX 01 00:00:10\n");
        writeFile(playlist, "# a two-disc game\nGame/disc1.bin\nGame/disc2.cue\n");
        setAutorun(playlist);
    }

    std::string chooseDisc(const std::string& which) {
        return std::string("run:") + TARKO_TOOL + " disc " + which + " >/dev/null";
    }
    static std::vector<std::string> repeated(const std::string& command, int times) {
        return std::vector<std::string>(size_t(times), command);
    }
};

const std::string disc1[] = {"CDRgetTN 0 01 01", "CDRgetTD 0 0 000220"};
// The sheet's classic table puts its lead-out 2 s early.
const std::string disc2[] = {"CDRgetTN 0 01 02", "CDRgetTD 0 0 000030"};
// Before any read the drive stands at 00:00:00.
const std::string closedLid = "CDRgetStatus 0 type 1 status 20 time 000000";

TEST_F(TwoDiscs, aSwapOpensTheLidForItsTimeAndCallsAndTheNewDiscAnswersAtOnce) {
    std::vector<std::string> commands = {
        "open",          "tn",   "td:0", "status", "close",
        chooseDisc("2"), "open", "tn",   "td:0",   "read:00:02:25"};
    // The host's polls: 60 right away, then one after the wall-clock time has passed.
    for (const std::string& c : repeated("status", 60)) commands.push_back(c);
    for (const char* c : {"sleep:2600", "status", "close", "open", "status"}) commands.push_back(c);
    ProcessResult r = host(commands);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected = {
        "CDRopen 0", disc1[0],    disc1[1], closedLid, "CDRclose 0",
        "run 0",     "CDRopen 0", disc2[0], disc2[1],  "CDRreadTrack 00:02:25 0 pattern-ok"};
    for (int k = 0; k < 60; ++k) expected.push_back("CDRgetStatus 0 type 1 status 10 time 000225");
    for (const std::string& line : {std::string("CDRgetStatus 0 type 1 status 20 time 000225"),
                                    std::string("CDRclose 0"), std::string("CDRopen 0"), closedLid})
        expected.push_back(line);
    EXPECT_EQ(answers(r), expected);

    // A new process opens the disc chosen last; another playlist starts at its disc 1.
    ProcessResult again = host({"open", "tn", "td:0", "status"});
    EXPECT_EQ(answers(again),
              (std::vector<std::string>{"CDRopen 0", disc2[0], disc2[1], closedLid}));
    writeFile(folder.file("other.m3u"), "Game/disc1.bin\nGame/disc2.cue\n");
    setAutorun(folder.file("other.m3u"));
    ProcessResult other = host({"open", "tn", "td:0"});
    EXPECT_EQ(answers(other), (std::vector<std::string>{"CDRopen 0", disc1[0], disc1[1]}));
}

// After a swap the player plays disc 2's music and disc 2's .sbi gives its Q; disc 1's
// image has no .sbi, so its Q is computed.
TEST_F(TwoDiscs, afterASwapTheMusicAndTheSubchannelAreTheNewDiscs) {
    // Disc 2's sectors carry patterns of their own: nothing of disc 1 can pass for them.
    ASSERT_TRUE(writePatternFile(folder.file("Game/disc2.bin"), 1000, 30));
    // A record that replaces the absolute time of 00:02:05 with 00:07:07.
    writeFile(folder.file("Game/disc2.sbi"),
              std::string("SBI\0", 4) + std::string("\x00\x02\x05\x03\x00\x07\x07", 7));
    setSetting("subenable", "1");
    // The true table: disc 2's audio track at 00:02:10, its lead-out at 00:02:30.
    setSetting("pregaps", "accurate");
    captureAudio();
    ProcessResult r = host({"open", "read:00:02:05", "seek", "close", chooseDisc("2"), "open",
                            "read:00:02:05", "seek", "play:00:02:10", "waitaudio:47040", "stop"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> seeks;
    for (const std::string& line : answers(r))
        if (line.rfind("CD_GetSeek", 0) == 0) seeks.push_back(line);
    EXPECT_EQ(seeks, (std::vector<std::string>{"CD_GetSeek " + qRight("41010100000500000205"),
                                               "CD_GetSeek " + qFlipped("41010100000500000707")}));
    EXPECT_NE(r.out.find("waitaudio 47040 done"), std::string::npos) << r.out;
    EXPECT_TRUE(capturedAudio(20 * 2352) == patternSectors(1010, 20));
}

// A resume opens the drive again: what the tool stored while the host was paused stays.
TEST_F(TwoDiscs, resumingKeepsSettingsStoredWhileThePauseLasted) {
    ProcessResult r = host({"open", "close",
                            std::string("run:") + TARKO_TOOL + " config set volume 40 >/dev/null",
                            "open", "close"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(answers(r), (std::vector<std::string>{"CDRopen 0", "CDRclose 0", "run 0", "CDRopen 0",
                                                    "CDRclose 0"}));
    EXPECT_NE(readFile(folder.file("settings")).find("\nvolume=40\n"), std::string::npos);
}

TEST_F(TwoDiscs, aDiscThatCannotOpenLeavesTheLidOpenWithNoDisc) {
    ProcessResult r = host({"open", "close", "run:rm " + folder.file("Game/disc2.bin"),
                            chooseDisc("next"), "open", "status", "read:00:02:00", "status"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(answers(r),
              (std::vector<std::string>{"CDRopen 0", "CDRclose 0", "run 0", "run 0", "CDRopen -1",
                                        "CDRgetStatus 0 type 255 status 10 time 000000",
                                        "CDRreadTrack 00:02:00 -1 -",
                                        "CDRgetStatus 0 type 255 status 10 time 000000"}));
}

TEST_F(TwoDiscs, cdrtarkoListsAndChoosesTheDiscs) {
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string out;
    } cases[] = {
        {{"disc"}, 0, "* disc 1: "},
        {{"disc", "next"}, 0, "* disc 2: "},
        {{"disc", "next"}, 0, "* disc 1: "},
        {{"disc", "prev"}, 0, "* disc 2: "},
        {{"disc", "1"}, 0, "* disc 1: "},
        {{"disc", "3"}, 2, ""},
        {{"disc", "x"}, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        ProcessResult r = tool(c.arguments);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.out.empty()) {
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        }
    }
    ProcessResult info = tool({"info", playlist});
    EXPECT_NE(info.out.find("Playlist: " + playlist + ", 2 discs\n* disc 1: "), std::string::npos)
        << info.out;
    setAutorun(folder.file("Game/disc1.bin"));
    EXPECT_EQ(tool({"disc"}).status, 1);
}

} // namespace
