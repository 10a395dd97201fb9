// Today's dumps through the plugin's exports: one file per track with stored pregaps, the
// accurate table, PREGAP lines, MOTOROLA and WAVE tracks, and names in any letter case.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/HostFixture.h"
#include "tools/SplitDisc.h"

namespace {

// "MMSSFF" as CDRgetTD answers it for this host (BCD, minute first).
std::string tdText(uint32_t frames) {
    std::string text = frameText(frames);
    return text.substr(0, 2) + text.substr(3, 2) + text.substr(6, 2);
}

// What the "bytes" command prints for a sector: its first 16 bytes after the sync field.
std::string headOf(uint32_t patternFrame) {
    uint8_t sector[patternSectorBytes];
    fillPatternSector(sector, patternFrame);
    std::string text;
    char two[3];
    for (int i = 12; i < 28; ++i) {
        std::snprintf(two, sizeof two, "%02x", sector[i]);
        text += two;
    }
    return text;
}

class Dumps : public HostTest {};

// Track 1 data (300 sectors), track 2 audio (400, the first 150 its pregap), track 3 audio
// (350, the same): files at 150, 450 and 850, INDEX 01 of the audio tracks at 600 and 1000.
TEST_F(Dumps, oneFilePerTrackWithStoredPregapsAnswersLikeItsJoinedFile) {
    SplitDiscFiles files;
    ASSERT_TRUE(writeSplitDisc(folder.path(), "game", {300, 400, 350}, true, files));
    captureAudio();
    struct Rule {
        const char* setting;
        uint32_t track2, track3, leadOut;
        std::string audio; // 600 sectors played from 00:08:00
    } rules[] = {
        // The true table: every track at INDEX 01 + 2 s, the lead-out after the last sector.
        {"accurate", 600, 1000, 1200, patternSectors(600, 600)},
        // The default table: tracks start at their stored pregaps, the lead-out 2 s early,
        // so repeat-all comes back to track 2's pregap at 1050.
        {"", 450, 850, 1050, patternSectors(600, 450) + patternSectors(450, 150)},
    };
    for (const Rule& rule : rules) {
        SCOPED_TRACE(rule.setting[0] ? rule.setting : "default");
        setSetting("pregaps", rule.setting);
        const std::vector<std::string> expected{
            "CDRopen 0",
            "CDRgetTN 0 01 03",
            "CDRgetTD 0 0 " + tdText(rule.leadOut),
            "CDRgetTD 1 0 000200",
            "CDRgetTD 2 0 " + tdText(rule.track2),
            "CDRgetTD 3 0 " + tdText(rule.track3),
            "CDRreadTrack " + frameText(rule.track2) + " 0 pattern-ok",
            "CDRreadTrack " + frameText(rule.track3) + " 0 pattern-ok",
            // Where the files meet: the last sector of one, the first of the next.
            "verify 00:05:74 2/2 sectors match",
            "verify 00:11:24 2/2 sectors match",
            "verify 00:02:00 1050/1050 sectors match",
            "CDRreadTrack 00:16:00 -1 -",
            "CDRplay 00:08:00 0",
            "waitaudio 1411200 done",
            "CDRstop 0",
        };
        for (const std::string& sheet : {files.sheet, files.joinedSheet}) {
            SCOPED_TRACE(sheet);
            setAutorun(sheet);
            ProcessResult r =
                host({"open", "tn", "td:0", "td:1", "td:2", "td:3",
                      "read:" + frameText(rule.track2), "read:" + frameText(rule.track3),
                      "verify:00:05:74:2", "verify:00:11:24:2", "verify:00:02:00:1050",
                      "read:00:16:00", "play:00:08:00", "waitaudio:1411200", "stop"});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(answers(r), expected);
            // Bit-exact from INDEX 01 (accurate) and across both file boundaries.
            EXPECT_TRUE(capturedAudio(600 * 2352) == rule.audio);
        }
    }
    // The audio of a file starts at its INDEX 01 when played from its track's start.
    setSetting("pregaps", "accurate");
    setAutorun(files.sheet);
    ProcessResult r = host({"open", "play:00:13:25", "waitaudio:47040", "stop"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(capturedAudio(20 * 2352) ==
                readFile(files.trackFiles[2]).substr(150 * 2352, 20 * 2352));
}

// Rippers that append each gap to the file before: track 2's 150-sector pregap ends t1.bin
// and track 3's ends t2.bin. The same disc as one file per track with stored pregaps.
TEST_F(Dumps, gapsAppendedToTheFileBeforeArePregapsOfTheTrackTheyLeadTo) {
    writePatternImage(folder.file("joined.bin"), 1050);
    const std::string joined = readFile(folder.file("joined.bin"));
    const struct {
        const char* name;
        uint32_t first, count;
    } parts[] = {{"t1.bin", 0, 450}, {"t2.bin", 450, 400}, {"t3.bin", 850, 200}};
    for (const auto& part : parts)
        writeFile(folder.file(part.name),
                  joined.substr(size_t(part.first) * 2352, size_t(part.count) * 2352));
    writeFile(folder.file("game.cue"), "FILE \"t1.bin\" BINARY\n"
                                       "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                       "  TRACK 02 AUDIO\n    INDEX 00 00:04:00\n"
                                       "FILE \"t2.bin\" BINARY\n    INDEX 01 00:00:00\n"
                                       "  TRACK 03 AUDIO\n    INDEX 00 00:03:25\n"
                                       "FILE \"t3.bin\" BINARY\n    INDEX 01 00:00:00\n");
    setAutorun(folder.file("game.cue"));
    setSetting("subenable", "1");
    auto sub = [](const std::string& q) {
        return "CDRgetBufferSub " + std::string(24, '0') + qRight(q) + std::string(144, '0');
    };
    const struct {
        const char* setting;
        uint32_t track2, track3, leadOut;
        std::vector<std::string> q; // at 00:05:74, 00:06:00, 00:07:74, 00:08:00
    } rules[] = {
        // The true table; Q counts track 2's index 0 down through the end of t1.bin.
        {"accurate",
         600,
         1000,
         1200,
         {sub("41010100037400000574"), sub("01020000017400000600"), sub("01020000000000000774"),
          sub("01020100000000000800")}},
        // The classic table of the files laid end to end: track 2 starts where its gap
        // does; the computed Q is the classic one, track 1 all through.
        {"",
         450,
         850,
         1050,
         {sub("41010100037400000574"), sub("41010100040000000600"), sub("41010100057400000774"),
          sub("41010100060000000800")}},
    };
    for (const auto& rule : rules) {
        SCOPED_TRACE(rule.setting[0] ? rule.setting : "default");
        setSetting("pregaps", rule.setting);
        ProcessResult r =
            host({"open", "td:0", "td:2", "td:3", "verify:00:02:00:1050", "read:00:05:74", "sub",
                  "read:00:06:00", "sub", "read:00:07:74", "sub", "read:00:08:00", "sub"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(
            answers(r),
            (std::vector<std::string>{
                "CDRopen 0", "CDRgetTD 0 0 " + tdText(rule.leadOut),
                "CDRgetTD 2 0 " + tdText(rule.track2), "CDRgetTD 3 0 " + tdText(rule.track3),
                // Every sector where the joined file has it, under either rule.
                "verify 00:02:00 1050/1050 sectors match", "CDRreadTrack 00:05:74 0 pattern-ok",
                rule.q[0], "CDRreadTrack 00:06:00 0 pattern-ok", rule.q[1],
                "CDRreadTrack 00:07:74 0 pattern-ok", rule.q[2],
                "CDRreadTrack 00:08:00 0 pattern-ok", rule.q[3]}));
    }
}

TEST_F(Dumps, pregapLineUnderTheAccurateRuleIsUnstoredSilenceWithItsOwnQ) {
    writePatternImage(folder.file("game.bin"), 3000);
    writeFile(folder.file("game.cue"), "FILE \"game.bin\" BINARY\n"
                                       "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                       "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n"
                                       "    INDEX 01 00:20:00\n"
                                       "  TRACK 03 AUDIO\n    INDEX 00 00:30:00\n"
                                       "    INDEX 01 00:31:00\n");
    setAutorun(folder.file("game.cue"));
    setSetting("pregaps", "accurate");
    setSetting("subenable", "1");
    ProcessResult r =
        host({"open", "td:0", "td:2", "td:3", "bytes:00:02:00", "sub", "bytes:00:21:74",
              "bytes:00:22:00", "sub", "bytes:00:23:74", "sub", "bytes:00:24:00", "sub",
              "bytes:00:34:00", "sub", "bytes:00:35:01", "sub", "bytes:00:43:74", "read:00:44:00"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string zeros(32, '0');
    // Bytes 0 to 11 and 22 to 95 stay zero: only the Q channel is computed.
    auto sub = [](const std::string& q) {
        return "CDRgetBufferSub " + std::string(24, '0') + qRight(q) + std::string(144, '0');
    };
    EXPECT_EQ(
        answers(r),
        (std::vector<std::string>{
            "CDRopen 0", "CDRgetTD 0 0 004400", "CDRgetTD 2 0 002400", "CDRgetTD 3 0 003500",
            "bytes 00:02:00 0 " + headOf(150),
            // Data track 1, index 1, relative time from its start.
            sub("41010100000000000200"),
            // The last stored sector before the gap, then the 150 sectors of silence.
            "bytes 00:21:74 0 " + headOf(1649), "bytes 00:22:00 0 " + zeros,
            // Audio track 2, index 0: the relative time counts down to INDEX 01.
            sub("01020000017400002200"), "bytes 00:23:74 0 " + zeros, sub("01020000000000002374"),
            // Later sectors have moved by the 2 s the file does not hold.
            "bytes 00:24:00 0 " + headOf(1650), sub("01020100000000002400"),
            // Track 3's pregap is stored in the file (INDEX 00).
            "bytes 00:34:00 0 " + headOf(2400), sub("01030000007400003400"),
            "bytes 00:35:01 0 " + headOf(2476), sub("01030100000100003501"),
            "bytes 00:43:74 0 " + headOf(3149), "CDRreadTrack 00:44:00 -1 -"}));
}

TEST_F(Dumps, cloneCdUnderTheAccurateRuleStartsEveryTrackAtItsIndex1) {
    writePatternImage(folder.file("game.img"), 1500);
    writeFile(folder.file("game.ccd"), "[CloneCD]\nVersion=3\n[TRACK 1]\nMODE=2\nINDEX 1=0\n"
                                       "[TRACK 2]\nMODE=0\nINDEX 0=450\nINDEX 1=600\n");
    setAutorun(folder.file("game.img"));
    setSetting("subenable", "1");
    const std::string zeros12(24, '0');
    struct Rule {
        const char* setting;
        std::vector<std::string> answers;
    } rules[] = {
        // INDEX 1 + 150 frames; the pregap from INDEX 0 gets index 00 counting down.
        {"accurate",
         {"CDRopen 0", "CDRgetTD 0 0 002200", "CDRgetTD 2 0 001000",
          "CDRreadTrack 00:10:00 0 pattern-ok", "CD_GetSeek " + qRight("01020100000000001000"),
          "CDRreadTrack 00:08:00 0 pattern-ok", "CD_GetSeek " + qRight("01020000017400000800"),
          "verify 00:02:00 1500/1500 sectors match"}},
        // Only track 1 moves; the Q channel is the one it always was.
        {"",
         {"CDRopen 0", "CDRgetTD 0 0 002000", "CDRgetTD 2 0 000800",
          "CDRreadTrack 00:10:00 0 pattern-ok", "CD_GetSeek " + qRight("41010100080000001000"),
          "CDRreadTrack 00:08:00 0 pattern-ok", "CD_GetSeek " + qRight("41010100060000000800"),
          "verify 00:02:00 1500/1500 sectors match"}},
    };
    for (const Rule& rule : rules) {
        SCOPED_TRACE(rule.setting[0] ? rule.setting : "default");
        setSetting("pregaps", rule.setting);
        ProcessResult r = host({"open", "td:0", "td:2", "read:00:10:00", "seek", "read:00:08:00",
                                "seek", "verify:00:02:00:1500"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(answers(r), rule.answers);
    }
}

TEST_F(Dumps, motorolaAndWaveTracksReachTheHostAndThePlayer) {
    ASSERT_TRUE(writePatternFile(folder.file("data.bin"), 150, 300));
    ASSERT_TRUE(writePatternFile(folder.file("audio.be"), 450, 200, true));
    WaveShape shape;
    shape.listBefore = shape.oddChunkBefore = shape.listAfter = shape.extensible = true;
    writeFile(folder.file("song.wav"), waveFile(shape, patternSectors(650, 200)));
    writeFile(folder.file("game.cue"),
              "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
              "FILE \"audio.be\" MOTOROLA\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
              "FILE \"song.wav\" WAVE\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n");
    setAutorun(folder.file("game.cue"));
    setSetting("pregaps", "accurate");
    captureAudio();
    ProcessResult r =
        host({"open", "tn", "td:0", "td:2", "td:3", "verify:00:02:00:700", "readcdda:00:07:00",
              "readcdda:00:10:00", "play:00:06:00", "waitaudio:940800", "stop"});
    ASSERT_EQ(r.status, 0) << r.err;
    // These files store no pregap: each track starts 2 s after its file's start.
    EXPECT_EQ(answers(r),
              (std::vector<std::string>{
                  "CDRopen 0", "CDRgetTN 0 01 03", "CDRgetTD 0 0 001125", "CDRgetTD 2 0 000600",
                  "CDRgetTD 3 0 000850", "verify 00:02:00 700/700 sectors match",
                  "CDRreadCDDA 00:07:00 0 pattern-ok", "CDRreadCDDA 00:10:00 0 pattern-ok",
                  "CDRplay 00:06:00 0", "waitaudio 940800 done", "CDRstop 0"}));
    // The player swaps the MOTOROLA samples and plays on into the WAVE file's data.
    EXPECT_TRUE(capturedAudio(400 * 2352) == patternSectors(450, 400));
}

TEST_F(Dumps, layoutAndSideFilesAreFoundWhateverTheirLetterCase) {
    writePatternImage(folder.file("GAME.BIN"), 3000);
    writeFile(folder.file("GAME.CUE"), "FILE \"game.bin\" BINARY\n"
                                       "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                       "  TRACK 02 AUDIO\n    INDEX 01 00:20:00\n");
    setAutorun(folder.file("GAME.CUE"));
    ProcessResult r = host({"open", "tn", "td:2", "verify:00:20:00:5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(answers(r),
              (std::vector<std::string>{"CDRopen 0", "CDRgetTN 0 01 02", "CDRgetTD 2 0 002000",
                                        "verify 00:20:00 5/5 sectors match"}));

    writePatternImage(folder.file("game.bin"), 3000);
    writeFile(folder.file("game.cue"), readFile(folder.file("GAME.CUE")));
    writeFile(folder.file("game.SBI"),
              std::string("SBI\0", 4) + std::string("\x00\x03\x00\x01", 4) + std::string(10, 'Q'));
    setAutorun(folder.file("game.cue"));
    setSetting("subenable", "1");
    r = host({"open", "read:00:03:00", "seek"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(answers(r).back(), "CD_GetSeek " + qFlipped("51515151515151515151"));
    EXPECT_NE(r.out.find("Subchannel data: " + folder.file("game.SBI")), std::string::npos)
        << r.out;

    writeFile(folder.file("GAME.SUB"), std::string(2 * 96, '\x33'));
    r = host({"open", "read:00:02:01", "seek"});
    EXPECT_EQ(answers(r).back(), "CD_GetSeek 333333333333333333333333");
    EXPECT_NE(r.out.find("Subchannel data: " + folder.file("GAME.SUB")), std::string::npos)
        << r.out;

    writePatternImage(folder.file("disc.img"), 100);
    writeFile(folder.file("disc.cCd"), "[TRACK 1]\nINDEX 1=0\n[TRACK 2]\nINDEX 1=60\n");
    setAutorun(folder.file("disc.img"));
    r = host({"open", "tn", "td:2"});
    EXPECT_EQ(answers(r),
              (std::vector<std::string>{"CDRopen 0", "CDRgetTN 0 01 02", "CDRgetTD 2 0 000060"}));
}

TEST_F(Dumps, aMissingTrackFileFailsTheOpenAndTheNextOpenWorks) {
    SplitDiscFiles files;
    ASSERT_TRUE(writeSplitDisc(folder.path(), "game", {300, 400, 350}, false, files));
    const std::string kept = folder.file("kept.bin");
    std::filesystem::rename(files.trackFiles[1], kept);
    setAutorun(files.sheet);
    ProcessResult r =
        host({"open", "tn", "read:00:02:00", "copy:" + kept + "=" + files.trackFiles[1], "close",
              "open", "tn", "verify:00:02:00:1050"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(answers(r), (std::vector<std::string>{"CDRopen -1", "CDRgetTN -1 01 01",
                                                    "CDRreadTrack 00:02:00 -1 -", "copy done",
                                                    "CDRclose 0", "CDRopen 0", "CDRgetTN 0 01 03",
                                                    "verify 00:02:00 1050/1050 sectors match"}));
    EXPECT_NE(r.err.find("Cannot open file: " + files.trackFiles[1] +
                         "\nNo such file or directory\nline 5 of " + files.sheet + " names it"),
              std::string::npos)
        << r.err;
}

} // namespace
