// The plugin in a host on a desktop: a display, the real FLTK windows, TARKOCDR_NO_GUI not
// set. A host that asks every question a drive cannot answer goes on to its end; a message
// box (CDRtest, what a user asks for) would have held it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/HostFixture.h"

namespace {

class Desktop : public HostTest {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        environment["TARKOCDR_NO_GUI"] = "";
        environment["DISPLAY"] = std::getenv("DISPLAY");
        writePatternImage(folder.file("game.bin"), 40);
        setAutorun(folder.file("game.bin"));
    }

    // A modal box waits for a click nobody gives: the host is stopped after `seconds`.
    ProcessResult hostFor(unsigned seconds, const std::vector<std::string>& commands) {
        std::vector<std::string> arguments{"/usr/bin/timeout",      "-k",       "5",
                                           std::to_string(seconds), TARKO_HOST, TARKO_PLUGIN};
        arguments.insert(arguments.end(), commands.begin(), commands.end());
        return runProgram(arguments, environment);
    }
};

TEST_F(Desktop, aHostAskingWhatADriveCannotAnswerIsNeverHeld) {
    const std::vector<std::string> questions{"tn",
                                             "td:2",
                                             "td:0x99",
                                             "te:2",
                                             "cdtd:2",
                                             "cdtn",
                                             "read:00:02:40",
                                             "buffer",
                                             "readcdda:00:02:40",
                                             "cdread:00:02:40",
                                             "read:00:01:00",
                                             "play:00:02:00",
                                             "cdplay:00:02:00",
                                             "stop",
                                             "cdstop",
                                             "sub",
                                             "seek",
                                             "status"};
    std::vector<std::string> commands{"init", "open"};
    // Asked with the disc in, and again with the drive empty.
    commands.insert(commands.end(), questions.begin(), questions.end());
    commands.push_back("close");
    commands.insert(commands.end(), questions.begin(), questions.end());
    commands.push_back("shutdown");
    ProcessResult r = hostFor(60, commands);
    ASSERT_EQ(r.status, 0) << "held: " << r.out << r.err;
    const std::vector<std::string> lines = answers(r);
    ASSERT_EQ(lines.size(), 2 * questions.size() + 4) << r.out;
    EXPECT_EQ(lines[3], "CDRgetTD 2 -1 aaaaaa");
    EXPECT_EQ(lines[8], "CDRreadTrack 00:02:40 -1 -");
    EXPECT_EQ(lines.back(), "CDRshutdown 0");
    // Once a kind for the disc, once for the empty drive.
    EXPECT_EQ(
        linesStartingWith(r.out, "Drive error: "),
        (std::vector<std::string>{
            "Drive error: CDRgetTD track 2: no such track: the last is 1",
            "Drive error: CDRreadTrack 00:02:40: past the lead-out: the last sector is 00:02:39",
            "Drive error: CDRplay 00:02:00: no CD audio to play there: the disc has no audio track",
            "Drive error: CDRgetBufferSub: no subchannel: \"Read subchannel data\" is off",
            "Drive error: CDRgetTN: no disc in the drive"}));
    EXPECT_EQ(r.err.find("TarkoCDR: "), std::string::npos) << r.err;
}

// What makes the check above worth having: on this display a box does hold the host.
TEST_F(Desktop, aMessageBoxHoldsTheHostUntilSomebodyAnswers) {
    ProcessResult r = hostFor(3, {"test", "tn"});
    EXPECT_EQ(r.status, 124) << r.out << r.err;
    EXPECT_EQ(r.out.find("CDRgetTN"), std::string::npos) << r.out;
}

} // namespace
