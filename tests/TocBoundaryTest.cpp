// .toc sheets through the plugin's exports: the same table and sectors as a cue sheet of
// the same files, chdman's .toc output, big-endian audio, and stored raw subchannel.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/ChdFixture.h"
#include "tests/HostFixture.h"
#include "tools/SplitDisc.h"

namespace {

class TocSheets : public HostTest {
protected:
    // The answers of the host to `commands` on `image`, with each dump's bytes after it.
    std::vector<std::string> answersFor(const std::string& image,
                                        const std::vector<std::string>& commands) {
        setAutorun(image);
        ProcessResult r = host(commands);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines = answers(r);
        if (fileExists(dumpFile)) {
            lines.push_back(readFile(dumpFile));
            std::filesystem::remove(dumpFile);
        }
        return lines;
    }
    std::string dumpFile = folder.file("dump");
};

// What the host's dump keeps of sectors: each without its 12-byte sync field.
std::string afterSync(const std::string& sectors) {
    std::string kept;
    for (size_t at = 0; at + 2352 <= sectors.size(); at += 2352)
        kept += sectors.substr(at + 12, 2340);
    return kept;
}

std::string swapped(std::string bytes) {
    for (size_t b = 0; b + 1 < bytes.size(); b += 2) std::swap(bytes[b], bytes[b + 1]);
    return bytes;
}

// Data (300 sectors), audio with a stored 75-sector pregap (200), audio with an unstored
// 75-sector pregap (100): the cue sheet's INDEX 00 and PREGAP, the toc's START and SILENCE.
TEST_F(TocSheets, tocAndCueSheetOfTheSameFilesAnswerAlikeUnderBothRules) {
    writePatternImage(folder.file("d.bin"), 300);
    writePatternImage(folder.file("a.bin"), 200);
    writePatternImage(folder.file("b.bin"), 100);
    writeFile(folder.file("game.cue"), "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                       "    INDEX 01 00:00:00\nFILE \"a.bin\" BINARY\n"
                                       "  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
                                       "    INDEX 01 00:01:00\nFILE \"b.bin\" BINARY\n"
                                       "  TRACK 03 AUDIO\n    PREGAP 00:01:00\n"
                                       "    INDEX 01 00:00:00\n");
    writeFile(folder.file("game.toc"), "CD_ROM_XA\nTRACK MODE2_RAW\nDATAFILE \"d.bin\"\n"
                                       "TRACK AUDIO\nFILE \"a.bin\" SWAP 0\nSTART 00:01:00\n"
                                       "TRACK AUDIO\nSILENCE 00:01:00\nSTART\n"
                                       "FILE \"b.bin\" SWAP 00:00:00\n");
    const std::vector<std::string> commands{"open",
                                            "tn",
                                            "td:0",
                                            "td:1",
                                            "td:2",
                                            "td:3",
                                            "verify:00:02:00:300",
                                            "dump:00:02:00:675=" + dumpFile};
    for (const char* rule : {"accurate", ""}) {
        SCOPED_TRACE(rule[0] ? rule : "default");
        setSetting("pregaps", rule);
        const std::vector<std::string> cue = answersFor(folder.file("game.cue"), commands);
        const std::vector<std::string> toc = answersFor(folder.file("game.toc"), commands);
        EXPECT_EQ(toc, cue);
        ASSERT_EQ(toc.size(), 9u);
        EXPECT_EQ(toc[1], "CDRgetTN 0 01 03");
        EXPECT_EQ(toc[6], "verify 00:02:00 300/300 sectors match");
        EXPECT_EQ(toc[8].size(), 675u * 2340);
    }
}

// Raw audio without SWAP is big-endian, as cdrdao writes it: the host gets it swapped.
TEST_F(TocSheets, audioWithoutSwapIsReadAsBigEndian) {
    writePatternImage(folder.file("le.bin"), 80);
    const std::string little = readFile(folder.file("le.bin"));
    writeFile(folder.file("be.raw"), swapped(little));
    const struct {
        const char* toc;
    } sheets[] = {
        {"CD_DA\nTRACK AUDIO\nFILE \"be.raw\" 0\n"},
        {"CD_DA\nTRACK AUDIO\nDATAFILE \"be.raw\"\n"},
        {"CD_DA\nTRACK AUDIO\nFILE \"le.bin\" SWAP 0\n"},
    };
    for (const auto& sheet : sheets) {
        SCOPED_TRACE(sheet.toc);
        writeFile(folder.file("audio.toc"), sheet.toc);
        const std::vector<std::string> lines =
            answersFor(folder.file("audio.toc"), {"open", "dump:00:02:00:80=" + dumpFile});
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_TRUE(lines[2] == afterSync(little));
    }
}

// Raw interleaved R-W after each sector: channel R to W come through CDRgetBufferSub, Q
// from the table (P and Q are not stored).
TEST_F(TocSheets, rawSubchannelInTheDataFileReachesTheHost) {
    writePatternImage(folder.file("p.bin"), 4);
    const std::string sectors = readFile(folder.file("p.bin"));
    std::string records;
    for (uint32_t i = 0; i < 4; ++i) {
        records += sectors.substr(size_t(i) * 2352, 2352);
        std::string sub(96, '\0');
        // Channel W (bit 0) set in byte i only: its block has one bit, in byte 84 + i / 8.
        sub[i] = 0x01;
        // Bits of P and Q stored anyway are not taken.
        sub[50] = char(0xC0);
        records += sub;
    }
    writeFile(folder.file("s.bin"), records);
    writeFile(folder.file("s.toc"), "TRACK MODE2_RAW RW_RAW\nDATAFILE \"s.bin\" 00:00:04\n");
    setSetting("subenable", "1");
    const std::vector<std::string> lines =
        answersFor(folder.file("s.toc"), {"open", "verify:00:02:00:4", "read:00:02:02", "sub"});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "verify 00:02:00 4/4 sectors match");
    const std::string& sub = lines[3];
    ASSERT_EQ(sub.size(), 16u + 192);
    EXPECT_EQ(sub.substr(0, 16), "CDRgetBufferSub ");
    EXPECT_EQ(sub.substr(16, 24), std::string(24, '0'));     // P
    EXPECT_EQ(sub.substr(40, 20), "41010100000200000202");   // Q: track 1, 00:00:02, 00:02:02
    EXPECT_EQ(sub.substr(64, 120), std::string(120, '0'));   // R to V
    EXPECT_EQ(sub.substr(184), "20" + std::string(22, '0')); // W: bit 2 of byte 0
}

// chdman extractcd writes the stored pregap of a Redump-style dump into the DATAFILE and a
// ZERO pregap before it. Read by cdrdao's rules the pregap doubles: track 2's INDEX 01 at
// LBA 450 reads the original's LBA 300, LBA 300-449 are zeros, the lead-out moves to 800.
// A pregap the CHD does not store comes back as it was.
TEST_F(TocSheets, chdmanTocFollowsCdrdaoRules) {
    if (chdmanPath().empty()) GTEST_SKIP() << "chdman is not installed";
    writePatternImage(folder.file("g.bin"), 650);
    const std::string original = readFile(folder.file("g.bin"));
    struct Case {
        const char* name;
        const char* track2;        // the cue lines of track 2
        uint32_t index1, leadOut;  // absolute frames
        uint32_t zerosFrom, zeros; // absolute frames of the unstored pregap
        uint32_t body;             // original's absolute frame read at INDEX 01
        uint32_t cueLeadOut;       // the cue sheet's own, under the same rule
    } cases[] = {
        {"storedPregap", "    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n", 600, 950, 450, 150, 450,
         800},
        {"unstoredPregap", "    PREGAP 00:02:00\n    INDEX 01 00:04:00\n", 600, 950, 450, 150, 450,
         950},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder.file("g.cue"), std::string("FILE \"g.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                                    "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n") +
                                            c.track2);
        const std::string out = folder.file(std::string(c.name) + ".toc");
        makeChd(folder.file("g.cue"), folder.file("g.chd"), "");
        ProcessResult extracted =
            runProgram({chdmanPath(), "extractcd", "-f", "-i", folder.file("g.chd"), "-o", out,
                        "-ob", folder.file(std::string(c.name) + ".bin")});
        ASSERT_EQ(extracted.status, 0) << extracted.out << extracted.err;
        setSetting("pregaps", "accurate");
        const std::vector<std::string> lines =
            answersFor(out, {"open", "tn", "td:0", "td:2", "verify:00:02:00:300",
                             "dump:" + frameText(c.zerosFrom) + ":" +
                                 std::to_string(c.leadOut - c.zerosFrom) + "=" + dumpFile});
        ASSERT_EQ(lines.size(), 7u);
        auto td = [](uint32_t frames) {
            const std::string t = frameText(frames);
            return t.substr(0, 2) + t.substr(3, 2) + t.substr(6, 2);
        };
        EXPECT_EQ(lines[1], "CDRgetTN 0 01 02");
        EXPECT_EQ(lines[2], "CDRgetTD 0 0 " + td(c.leadOut));
        EXPECT_EQ(lines[3], "CDRgetTD 2 0 " + td(c.index1));
        EXPECT_EQ(lines[4], "verify 00:02:00 300/300 sectors match");
        const std::vector<std::string> cue =
            answersFor(folder.file("g.cue"), {"open", "td:0", "td:2"});
        ASSERT_EQ(cue.size(), 3u);
        EXPECT_EQ(cue[1], "CDRgetTD 0 0 " + td(c.cueLeadOut));
        EXPECT_EQ(cue[2], lines[3]);
        const std::string& dumped = lines[6];
        EXPECT_TRUE(dumped.substr(0, size_t(c.zeros) * 2340) ==
                    std::string(size_t(c.zeros) * 2340, '\0'));
        const size_t bodyBytes = size_t(c.leadOut - c.index1) * 2352;
        EXPECT_TRUE(dumped.substr(size_t(c.zeros) * 2340) ==
                    afterSync(original.substr(size_t(c.body - 150) * 2352, bodyBytes)));
    }
}

} // namespace
