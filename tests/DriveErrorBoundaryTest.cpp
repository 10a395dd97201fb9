// The questions a drive cannot answer with data, asked through the exports of a plugin whose
// dialog layer stands in for a desktop's windows: each gets its answer at once and one line
// in the trace for its kind and disc, and no window ever opens for one.
#include <gtest/gtest.h>

#include "tests/HostFixture.h"

namespace {

class DriveErrors : public HostTest {
protected:
    DriveErrors() {
        // As users run a host: free to show windows, someone there to answer them.
        environment.erase("TARKOCDR_NO_GUI");
        writePatternImage(folder.file("game.bin"), 40);
        writePatternImage(folder.file("other.bin"), 30);
        setAutorun(folder.file("game.bin"));
    }

    ProcessResult watchedHost(const std::vector<std::string>& commands) {
        std::vector<std::string> arguments{TARKO_HOST, TARKO_WATCHED_PLUGIN};
        arguments.insert(arguments.end(), commands.begin(), commands.end());
        return runProgram(arguments, environment);
    }

    static std::vector<std::string> windows(const ProcessResult& r) {
        return linesStartingWith(r.err, "window: ");
    }
    static std::vector<std::string> told(const ProcessResult& r) {
        return linesStartingWith(r.out, "Drive error: ");
    }

    // What a user does while the host is paused: put disc 2 of the autorun playlist in.
    static std::string chooseDiscTwo() {
        return std::string("run:") + TARKO_TOOL + " disc 2 >/dev/null";
    }
};

// The double reports what would have opened: the check below can fail.
TEST_F(DriveErrors, theDialogDoubleSeesTheWindowsOfWhatAUserDoes) {
    writeFile(folder.file("broken.cue"), "FILE \"absent.bin\" BINARY\n");
    setAutorun(folder.file("broken.cue"));
    ProcessResult r = watchedHost({"test", "open"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> opened = windows(r);
    ASSERT_EQ(opened.size(), 2u) << r.err;
    EXPECT_EQ(opened[0], "window: message: Of course it'll work.");
    EXPECT_EQ(opened[1].rfind("window: message: Cannot open file: " + folder.file("absent.bin"), 0),
              0u)
        << opened[1];
}

TEST_F(DriveErrors, eachKindGetsItsAnswerAndOneTraceLineAndNoWindow) {
    // A .bz image whose second chunk (00:02:10 to 00:02:19) fails bzip2's check.
    const std::string raw = folder.file("damaged.bin");
    writePatternImage(raw, 35);
    ASSERT_EQ(tool({"compress", raw}).status, 0);
    std::string bz = readFile(raw + ".bz");
    const std::string track = readFile(raw + ".track");
    const uint32_t chunk1 = uint8_t(track[4]) | uint8_t(track[5]) << 8 | uint8_t(track[6]) << 16 |
                            uint32_t(uint8_t(track[7])) << 24;
    bz[chunk1 + 10] = static_cast<char>(bz[chunk1 + 10] ^ 0x5A);
    writeFile(raw + ".bz", bz);

    const struct Row {
        const char* kind;
        std::string image; // empty: no open
        std::vector<std::string> commands;
        std::vector<std::string> answers;
        std::vector<std::string> told;
    } rows[] = {
        {"a track after the last",
         folder.file("game.bin"),
         {"td:2", "td:3", "te:2", "cdtd:2", "td:0x99"},
         {"CDRgetTD 2 -1 aaaaaa", "CDRgetTD 3 -1 aaaaaa", "CDRgetTE 2 -1 170 170 170",
          "CD_GetTD 2 -1 aaaaaa", "CDRgetTD 0x99 -1 aaaaaa"},
         {"Drive error: CDRgetTD track 2: no such track: the last is 1"}},
        {"track 0: the lead-out, as a drive answers",
         folder.file("game.bin"),
         {"td:0", "te:0", "cdtd:0"},
         {"CDRgetTD 0 0 000240", "CDRgetTE 0 0 0 2 40", "CD_GetTD 0 0 aa0002"},
         {}},
        {"a read at or past the lead-out",
         folder.file("game.bin"),
         {"read:00:02:40", "buffer", "cddabytes:00:02:41", "cdread:00:03:00", "read:99:00:00"},
         {"CDRreadTrack 00:02:40 -1 -", "CDRgetBuffer zeros",
          "CDRreadCDDA 00:02:41 -1 00000000000000000000000000000000", "CD_Read 00:03:00 null",
          "CDRreadTrack 99:00:00 -1 -"},
         {"Drive error: CDRreadTrack 00:02:40: past the lead-out: the last sector is 00:02:39"}},
        {"a read before 00:02:00: the lead-in, silent",
         folder.file("game.bin"),
         {"bytes:00:01:74", "cddabytes:00:00:00", "cdread:00:00:10", "buffer"},
         {"bytes 00:01:74 0 00000000000000000000000000000000",
          "CDRreadCDDA 00:00:00 0 00000000000000000000000000000000", "CD_Read 00:00:10 pattern-bad",
          "CDRgetBuffer zeros"},
         {}},
        {"a sector the image cannot give",
         raw + ".bz",
         {"read:00:02:13", "buffer", "cddabytes:00:02:14", "read:00:02:05"},
         {"CDRreadTrack 00:02:13 -1 -", "CDRgetBuffer zeros",
          "CDRreadCDDA 00:02:14 -1 00000000000000000000000000000000",
          "CDRreadTrack 00:02:05 0 pattern-ok"},
         {"Drive error: CDRreadTrack 00:02:13: the image cannot give this sector: "
          "BZDecompress error: libbz2 error -4"}},
        {"play and stop on a disc without audio",
         folder.file("game.bin"),
         {"play:00:02:00", "cdplay:00:30:00", "stop", "cdstop"},
         {"CDRplay 00:02:00 -1", "CD_Play 00:30:00 -1", "CDRstop -1", "CD_Stop -1"},
         {"Drive error: CDRplay 00:02:00: no CD audio to play there: the disc has no audio "
          "track"}},
        {"subchannel with subchannel reading off",
         folder.file("game.bin"),
         {"read:00:02:00", "sub", "seek", "sub"},
         {"CDRreadTrack 00:02:00 0 pattern-ok", "CDRgetBufferSub null", "CD_GetSeek null",
          "CDRgetBufferSub null"},
         {"Drive error: CDRgetBufferSub: no subchannel: \"Read subchannel data\" is off"}},
        {"every question with no disc",
         "",
         {"tn", "td:1", "te:1", "cdtd:1", "cdtn", "read:00:02:00", "cddabytes:00:02:00",
          "cdread:00:02:00", "buffer", "sub", "seek", "status", "play:00:02:00", "stop", "cdstop"},
         {"CDRgetTN -1 01 01", "CDRgetTD 1 -1 aaaaaa", "CDRgetTE 1 -1 170 170 170",
          "CD_GetTD 1 -1 aaaaaa", "CD_GetTN 0 aaaaaa", "CDRreadTrack 00:02:00 -1 -",
          "CDRreadCDDA 00:02:00 -1 00000000000000000000000000000000", "CD_Read 00:02:00 null",
          "CDRgetBuffer zeros", "CDRgetBufferSub null", "CD_GetSeek null",
          "CDRgetStatus -1 type 2863311530 status aaaaaaaa time aaaaaa", "CDRplay 00:02:00 -1",
          "CDRstop -1", "CD_Stop -1"},
         {"Drive error: CDRgetTN: no disc in the drive"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        std::vector<std::string> commands{"init"};
        if (!row.image.empty()) {
            setAutorun(row.image);
            commands.push_back("open");
        }
        commands.insert(commands.end(), row.commands.begin(), row.commands.end());
        commands.push_back("shutdown");
        ProcessResult r = watchedHost(commands);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> expected{"CDRinit 0"};
        if (!row.image.empty()) expected.push_back("CDRopen 0");
        expected.insert(expected.end(), row.answers.begin(), row.answers.end());
        expected.push_back("CDRshutdown 0");
        EXPECT_EQ(answers(r), expected);
        EXPECT_EQ(told(r), row.told) << r.out;
        EXPECT_EQ(windows(r), std::vector<std::string>{}) << r.err;
    }
}

// A host closes and opens the drive at every pause: a kind is told once for the disc, again
// for another disc, and again after a new session.
TEST_F(DriveErrors, aKindIsToldOncePerDisc) {
    setAutorun(writeTwoDiscGame(folder, "game"));
    ProcessResult r = watchedHost({"init", "open", "td:2", "td:3", "close", "open", "td:2", "close",
                                   chooseDiscTwo(), "open", "td:4", "td:2", "close", "shutdown",
                                   "init", "open", "td:5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(told(r), (std::vector<std::string>{
                           "Drive error: CDRgetTD track 2: no such track: the last is 1",
                           "Drive error: CDRgetTD track 4: no such track: the last is 1",
                           "Drive error: CDRgetTD track 5: no such track: the last is 1"}));
    EXPECT_EQ(windows(r), std::vector<std::string>{}) << r.err;
}

// A swap: while the lid reads open the new disc answers; a disc that cannot be opened is told
// where the open is (a user's doing), and then the drive is empty.
TEST_F(DriveErrors, aSwapAnswersWithTheLidOpenAndAFailedOneLeavesNoDisc) {
    setAutorun(writeTwoDiscGame(folder, "game"));
    ProcessResult swapped = watchedHost({"init", "open", "close", chooseDiscTwo(), "open", "status",
                                         "td:0", "read:00:02:29", "read:00:02:30"});
    ASSERT_EQ(swapped.status, 0) << swapped.err;
    EXPECT_EQ(answers(swapped),
              (std::vector<std::string>{"CDRinit 0", "CDRopen 0", "CDRclose 0", "run 0",
                                        "CDRopen 0", "CDRgetStatus 0 type 1 status 10 time 000000",
                                        "CDRgetTD 0 0 000230", "CDRreadTrack 00:02:29 0 pattern-ok",
                                        "CDRreadTrack 00:02:30 -1 -"}));
    EXPECT_EQ(windows(swapped), std::vector<std::string>{}) << swapped.err;

    // Disc 2 is gone by the time the host resumes.
    const std::string gone = folder.file("game (Disc 2).bin");
    ProcessResult failed =
        watchedHost({"init", "open", "close", chooseDiscTwo(), "run:rm '" + gone + "'", "open",
                     "status", "td:1", "read:00:02:00", "tn"});
    ASSERT_EQ(failed.status, 0) << failed.err;
    EXPECT_EQ(answers(failed),
              (std::vector<std::string>{
                  "CDRinit 0", "CDRopen 0", "CDRclose 0", "run 0", "run 0", "CDRopen -1",
                  "CDRgetStatus 0 type 255 status 10 time 000000", "CDRgetTD 1 -1 aaaaaa",
                  "CDRreadTrack 00:02:00 -1 -", "CDRgetTN -1 01 01"}));
    EXPECT_EQ(told(failed),
              (std::vector<std::string>{"Drive error: CDRgetTD: no disc in the drive"}));
    const std::vector<std::string> opened = windows(failed);
    ASSERT_EQ(opened.size(), 1u) << failed.err;
    EXPECT_NE(opened[0].find("'game (Disc 2).bin' not found"), std::string::npos) << opened[0];
}

} // namespace
