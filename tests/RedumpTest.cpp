// The digests a dump catalogue lists, computed at once and through the pipeline, and the
// dat parser on small XML texts.
#include <gtest/gtest.h>

#include <sstream>

#include "base/Exception.h"
#include "check/RedumpDat.h"
#include "platform/FileSystem.h"
#include "tests/TestSupport.h"

namespace {

// The input is a std::string, not a C string, because some cases hold NUL bytes and one is empty;
// the length has to come from bytes.size(), as a scan for the terminator would stop at the first
// zero.
struct DigestCase {
    const char* behaviour;
    std::string bytes;
    const char* crc;
    const char* md5;  // "" when not pinned
    const char* sha1; // "" when not pinned
};

// The table is built on the first call and then shared. Its order matters: the pipeline test feeds
// the cases in this order and compares part k with case k.
const std::vector<DigestCase>& digestCases() {
    static const std::vector<DigestCase> cases{
        {"the CRC-32 check value", "123456789", "cbf43926", "25f9e794323b453885f5181f1b624d0b",
         "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
        {"nothing", "", "00000000", "d41d8cd98f00b204e9800998ecf8427e",
         "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"one zero sector", std::string(2352, '\0'), "be97ce3f", "", ""},
        {"a silent two-second pregap", std::string(150 * 2352, '\0'), "7abe247f",
         "9df204fbc98bb8965081cb30a89715fc", "cbe29e0bd725ef1194f8c47619dd42078e841de2"},
    };
    return cases;
}

// Length and CRC-32 are compared for every case. The other two are compared only when their first
// character is not the terminator, so an empty string in the table leaves that digest unchecked
// instead of expecting an empty result.
void expectDigests(const Digests& d, const DigestCase& c) {
    EXPECT_EQ(d.bytes, c.bytes.size());
    EXPECT_EQ(d.crcHex(), c.crc);
    if (*c.md5) {
        EXPECT_EQ(d.md5Hex(), c.md5);
    }
    if (*c.sha1) {
        EXPECT_EQ(d.sha1Hex(), c.sha1);
    }
}

// Both routes are held to the same table, so a failure in the second loop alone points at the
// pipeline rather than at the digest code. The pipeline takes all cases in one run, which also
// shows that no state leaks from one part into the next.
TEST(Digests, referenceValuesAtOnceAndThroughThePipelineInPiecesOfAnySize) {
    for (const DigestCase& c : digestCases()) {
        SCOPED_TRACE(c.behaviour);
        expectDigests(digestsOf(c.bytes.data(), c.bytes.size()), c);
    }
    // Every case one part, in pieces smaller and larger than a sector, so parts close in
    // the middle of the pipeline's ring of buffers.
    for (size_t piece : {size_t(1000), DigestPipeline::pieceBytes}) {
        SCOPED_TRACE(piece);
        // A new pipeline for each piece size, since finish() ends the run and returns its parts.
        DigestPipeline pipeline;
        for (const DigestCase& c : digestCases()) {
            size_t at = 0;
            // The test comes after the body so that the empty case still submits one piece of zero
            // bytes and closes its part. With the test in front, that case would submit nothing,
            // and the parts would be one short and out of step with the table.
            do {
                // The last piece takes what is left: the 2352-byte case in pieces of 1000 goes in
                // as 1000, 1000 and 352, and the 352800-byte pregap as 352 full pieces and one of
                // 800.
                const size_t n = std::min(piece, c.bytes.size() - at);
                // The bytes must be in place before submit() hands the piece over, and buffer() is
                // asked again for each piece rather than kept across a submit.
                std::copy(c.bytes.begin() + at, c.bytes.begin() + at + n, pipeline.buffer());
                at += n;
                // The second argument closes the part. It is true just once per case, when the
                // last byte has gone in, which for the empty case is at once because 0 == 0.
                pipeline.submit(n, at == c.bytes.size());
            } while (at < c.bytes.size());
        }
        const std::vector<Digests> parts = pipeline.finish();
        // A fatal check, because the loop below uses k to index both lists.
        ASSERT_EQ(parts.size(), digestCases().size());
        for (size_t k = 0; k < parts.size(); ++k) {
            SCOPED_TRACE(digestCases()[k].behaviour);
            expectDigests(parts[k], digestCases()[k]);
        }
    }
}

// Twenty pieces of nine bytes, with every third one closing a part, tell two things apart: a part
// made of a single piece and one joined from several.
TEST(Digests, onlyClosedPartsAreReportedAndAnUnfinishedPipelineStops) {
    const std::string digits = "123456789";
    {
        DigestPipeline pipeline;
        for (int k = 0; k < 20; ++k) {
            std::copy(digits.begin(), digits.end(), pipeline.buffer());
            // Piece 0 closes a part by itself; pieces 1, 2 and 3 make the second part, closed by
            // piece 3 and 27 bytes long.
            pipeline.submit(digits.size(), k % 3 == 0);
        }
        const std::vector<Digests> parts = pipeline.finish();
        ASSERT_EQ(parts.size(), 7u); // pieces 0, 3, ... 18; 19 left open
        EXPECT_EQ(parts[0].crcHex(), "cbf43926");
        EXPECT_EQ(parts[1].bytes, 3 * digits.size());
        // The digest of the joined text computed in one go; a pipeline that restarted its CRC at
        // each piece would give that of nine bytes instead.
        EXPECT_EQ(parts[1].crcHex(), digestsOf((digits + digits + digits).data(), 27).crcHex());
    }
    // Given up half way, as when a read fails: the destructor stops the workers.
    DigestPipeline abandoned;
    // No piece closes a part and finish() is not called, so the destructor runs with work possibly
    // still queued. What the buffers hold is of no interest here, as no digest is read.
    for (int k = 0; k < 20; ++k) abandoned.submit(DigestPipeline::pieceBytes, false);
    EXPECT_NE(abandoned.buffer(), nullptr);
}

// One rom entry with a wrong MD5 is matched against the same bytes twice, once digested without
// MD5 and once with it, so the only thing that can change the answer is whether the MD5 was
// computed.
TEST(Digests, withoutMd5TheOtherTwoAreTheSameAndAMatchRestsOnThem) {
    const std::string digits = "123456789";
    DigestPipeline pipeline(false);
    std::copy(digits.begin(), digits.end(), pipeline.buffer());
    pipeline.submit(digits.size(), true);
    const std::vector<Digests> parts = pipeline.finish();
    ASSERT_EQ(parts.size(), 1u);
    const Digests all = digestsOf(digits.data(), digits.size());
    EXPECT_FALSE(parts[0].md5Known);
    EXPECT_EQ(parts[0].crcHex(), "cbf43926");
    EXPECT_EQ(parts[0].sha1Hex(), all.sha1Hex());
    DatRom rom;
    rom.size = digits.size();
    rom.crc = all.crcHex();
    rom.md5 = "0123456789abcdef0123456789abcdef"; // not the digits': never compared
    rom.sha1 = all.sha1Hex();
    EXPECT_TRUE(romMatches(rom, parts[0]));
    EXPECT_FALSE(romMatches(rom, all)) << "the MD5 counts where it was computed";
    // One digit is swapped for another that is sure to differ, which keeps the text 40 hex digits
    // long. Size and CRC-32 still agree, so the refusal below can come only from the SHA-1.
    rom.sha1[0] = rom.sha1[0] == '0' ? '1' : '0';
    EXPECT_FALSE(romMatches(rom, parts[0]));
}

// A parsed dat in one line per game and per warning.
std::string describe(const DatFile& dat) {
    std::ostringstream out;
    for (const DatGame& game : dat.games) {
        out << "game '" << game.name << "' line " << game.line << ":";
        for (const DatRom& rom : game.tracks)
            out << " " << rom.track << "=" << rom.size << "/" << rom.crc << "/"
                << (rom.md5.empty() ? "-" : rom.md5.substr(0, 4)) << "/"
                << (rom.sha1.empty() ? "-" : rom.sha1.substr(0, 4)) << "@" << rom.line;
        // Printed only when there are some, so an expected text without "cues" also states that no
        // cue entry was collected.
        if (!game.cues.empty()) out << " cues " << game.cues.size();
        out << "\n";
    }
    // Warnings follow all games in the order the parser stored them, so the expected texts pin
    // that order too.
    for (const std::string& warning : dat.warnings) out << "warning: " << warning << "\n";
    return out.str();
}

// One text serves both outcomes: a parse that succeeds is compared as describe() prints it, one
// that throws by its message.
struct DatCase {
    const char* behaviour;
    std::string xml;
    std::string expected; // describe()'s text, or the error's first line
};

const std::string md5 = "0123456789abcdef0123456789abcdef";
const std::string sha1 = "00112233445566778899aabbccddeeff00112233";

// The values go in unescaped, so a name with markup characters must be escaped by the caller.
// Extra attributes need a leading space, and no line break is added: the cases place their own,
// which is what fixes the line numbers they expect.
std::string rom(const std::string& name, const std::string& size, const std::string& crc,
                const std::string& more = "") {
    return "<rom name=\"" + name + "\" size=\"" + size + "\" crc=\"" + crc + "\"" + more + "/>";
}

// The cases fall into two kinds. A bad entry costs only itself: it becomes a warning and the rest
// of the game is kept. Text that is not well-formed XML refuses the whole file. In the case with a
// repeated number the first rom wins, and the numberless files are reported after it although they
// stand first in the text.
TEST(DatParser, readsGamesTracksAndDigestsAsCataloguesWriteThem) {
    const DatCase cases[] = {
        {"tracks ordered by their number, attributes in any order, the cue apart",
         "<datafile>\n<game name=\"G\">\n" + rom("G (Track 2).bin", "20", "00000002") + "\n" +
             "<rom sha1=\"" + sha1 + "\" md5=\"" + md5 +
             "\" crc=\"00000001\" size=\"10\" name=\"G (Track 1).bin\"/>\n" +
             rom("G.cue", "5", "0000000c") + "\n</game>\n</datafile>\n",
         "game 'G' line 2: 1=10/00000001/0123/0011@4 2=20/00000002/-/-@3 cues 1\n"},
        {"entities and UTF-8 in names",
         "<datafile><game name=\"Tom &amp; Jerry&apos;s &#233;t\xC3\xA9 &lt;1&gt; &quot;\">" +
             rom("T.bin", "1", "00000001") + "</game></datafile>",
         "game 'Tom & Jerry's \xC3\xA9t\xC3\xA9 <1> \"' line 1: 1=1/00000001/-/-@1\n"},
        {"a machine is a game; unknown elements and the doctype are ignored",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management "
         "Datafile//EN\" \"http://www.logiqx.com/Dats/datafile.dtd\">\n<datafile><header><name>"
         "x</name></header>\n<machine name=\"M\"><serial>SLUS-1</serial><category>Games"
         "</category><extra><rom name=\"no.bin\" size=\"1\" crc=\"00000009\"/></extra>" +
             rom("M (Track 1).bin", "7", "00000007") + "</machine>\n<other name=\"O\"/>" +
             "</datafile>",
         "game 'M' line 4: 1=7/00000007/-/-@4\n"},
        {"a one-track disc names its file without a number; two-digit numbers",
         "<datafile><game name=\"One\">" + rom("One.bin", "3", "00000003") +
             "</game><game name=\"Many\">" + rom("Many (Track 10).bin", "10", "0000000a") +
             rom("Many (Track 02).bin", "2", "00000002") + "</game></datafile>",
         "game 'One' line 1: 1=3/00000003/-/-@1\ngame 'Many' line 1: 2=2/00000002/-/-@1 "
         "10=10/0000000a/-/-@1\n"},
        {"upper-case hex is read as lower case",
         "<datafile><game name=\"U\">" +
             rom("U.bin", "1", "ABCDEF01",
                 " md5=\"ABCDEF0123456789ABCDEF0123456789\" sha1=\"" + std::string(40, 'F') +
                     "\"") +
             "</game></datafile>",
         "game 'U' line 1: 1=1/abcdef01/abcd/ffff@1\n"},
        {"entries with a bad size or digest are skipped with a warning naming them",
         "<datafile>\n<game name=\"S\">\n" + rom("S (Track 1).bin", "abc", "00000001") + "\n" +
             rom("S (Track 2).bin", "-5", "00000002") + "\n" +
             rom("S (Track 3).bin", "3", "0000003") + "\n" +
             rom("S (Track 4).bin", "4", "00000004", " sha1=\"" + std::string(40, 'g') + "\"") +
             "\n" + rom("S (Track 5).bin", "5", "00000005", " md5=\"00\"") + "\n" +
             "<rom name=\"S (Track 6).bin\" size=\"6\"/>\n" +
             rom("S (Track 7).bin", "7", "00000007") + "\n</game>\n</datafile>",
         "game 'S' line 2: 7=7/00000007/-/-@9\n"
         "warning: game.dat: line 3: game 'S', rom 'S (Track 1).bin' skipped: size 'abc' is not "
         "a decimal number\n"
         "warning: game.dat: line 4: game 'S', rom 'S (Track 2).bin' skipped: size '-5' is not "
         "a decimal number\n"
         "warning: game.dat: line 5: game 'S', rom 'S (Track 3).bin' skipped: crc '0000003' is "
         "not 8 hex digits\n"
         "warning: game.dat: line 6: game 'S', rom 'S (Track 4).bin' skipped: sha1 '" +
             std::string(40, 'g') +
             "' is not 40 hex digits\n"
             "warning: game.dat: line 7: game 'S', rom 'S (Track 5).bin' skipped: md5 '00' is "
             "not 32 hex digits\n"
             "warning: game.dat: line 8: game 'S', rom 'S (Track 6).bin' skipped: crc '' is not "
             "8 hex digits\n"},
        {"several files without a track number, or one number twice, are skipped",
         "<datafile><game name=\"D\">" + rom("a.bin", "1", "00000001") +
             rom("b.bin", "2", "00000002") + rom("D (Track 1).bin", "3", "00000003") +
             rom("D (Track 1).bin", "4", "00000004") + "</game></datafile>",
         "game 'D' line 1: 1=3/00000003/-/-@1\n"
         "warning: game.dat: line 1: game 'D', rom 'D (Track 1).bin' skipped: track 1 twice\n"
         "warning: game.dat: line 1: game 'D', rom 'a.bin' skipped: no track number\n"
         "warning: game.dat: line 1: game 'D', rom 'b.bin' skipped: no track number\n"},
        {"a mismatched end tag is refused with its line",
         "<datafile>\n<game name=\"x\">\n" + rom("x.bin", "1", "00000001") + "\n</gmae>\n",
         "dat file could not be parsed at line 4: game.dat"},
        {"a clrmamepro text dat is refused at its first line",
         "clrmamepro (\n\tname \"x\"\n)\ngame (\n\tname \"G\"\n)\n",
         "dat file could not be parsed at line 1: game.dat"},
        {"an unclosed attribute on a later line", "<datafile>\n\n\n<game name=\"x>\n</datafile>\n",
         "dat file could not be parsed at line 4: game.dat"},
    };
    PluginEnvironment environment; // errors raise into the scripted dialog
    for (const DatCase& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Neither outcome can pass unnoticed: a case that should be refused but parses has its
        // description compared with the error line, and the reverse holds for a case that throws.
        try {
            EXPECT_EQ(describe(parseDat(c.xml, "game.dat")), c.expected);
        } catch (const Exception& error) {
            // Only the first line is pinned; further lines of the message may change freely.
            EXPECT_EQ(error.messageLines().front(), c.expected);
        }
    }
}

TEST(DatParser, readsADatFileByItsUtf8Path) {
    PluginEnvironment environment;
    // Named through the platform's calls, which take UTF-8 on every system.
    const std::string plain = environment.folder.file("plain.dat");
    const std::string path = environment.folder.file("J\xC3\xA9u.dat");
    writeFile(plain,
              "<datafile><game name=\"G\">" + rom("G.bin", "1", "00000001") + "</game></datafile>");
    // Fatal on failure, since there would be nothing to read under the new name.
    ASSERT_TRUE(replaceFile(plain, path));
    EXPECT_EQ(describe(readDat(path)), "game 'G' line 1: 1=1/00000001/-/-@1\n");
}

// The number is left out for a single track and otherwise padded to the width of the track count:
// track 3 of 10 becomes 03, while track 9 of 9 stays 9.
TEST(DatParser, tracksAreNamedAsRedumpNamesThem) {
    const struct {
        size_t track, count;
        const char* name;
    } cases[] = {{1, 1, "G.bin"},
                 {1, 2, "G (Track 1).bin"},
                 {9, 9, "G (Track 9).bin"},
                 {3, 10, "G (Track 03).bin"},
                 {12, 12, "G (Track 12).bin"}};
    for (const auto& c : cases) EXPECT_EQ(redumpTrackName("G", c.track, c.count), c.name);
}

// The disc under test is always the tracks "one" and "two"; only the list of games changes.
TEST(DatMatcher, theDataTrackPicksTheGameAndEveryTrackMustMatch) {
    const Digests one = digestsOf("data", 4), two = digestsOf("audio", 5),
                  three = digestsOf("more", 4);
    // Without a SHA-1 the field stays empty, like a dat entry that does not list one, and the MD5
    // has to decide.
    auto romOf = [](const Digests& d, int track, bool withSha1 = true) {
        DatRom rom;
        rom.track = track;
        rom.size = d.bytes;
        rom.crc = d.crcHex();
        rom.md5 = d.md5Hex();
        if (withSha1) rom.sha1 = d.sha1Hex();
        return rom;
    };
    DatRom otherSha1 = romOf(one, 1);
    otherSha1.sha1[0] = otherSha1.sha1[0] == '0' ? '1' : '0';
    DatRom otherMd5NoSha1 = romOf(one, 1, false);
    otherMd5NoSha1.md5[0] = otherMd5NoSha1.md5[0] == '0' ? '1' : '0';
    DatFile dat;
    // The games run from the worst candidate to the best. The full match stands last, so a matcher
    // that settled for the first game with a fitting data track would stop at "three tracks".
    dat.games = {{"sha1 differs", {otherSha1, romOf(two, 2)}, {}, 1},
                 {"md5 differs, no sha1", {otherMd5NoSha1, romOf(two, 2)}, {}, 2},
                 {"three tracks", {romOf(one, 1), romOf(two, 2), romOf(three, 3)}, {}, 3},
                 {"audio differs", {romOf(one, 1), romOf(three, 2)}, {}, 4},
                 {"all match", {romOf(one, 1), romOf(two, 2)}, {}, 5}};
    // Each case drops the best game of the one before, which reveals the next result in rank: a
    // differing audio track beats a differing track count, and that beats no match.
    const struct {
        const char* behaviour;
        std::vector<size_t> games;
        DatMatch::Result result;
        const char* game;
    } cases[] = {
        {"every track matches", {0, 1, 2, 3, 4}, DatMatch::verified, "all match"},
        {"audio differs", {0, 1, 2, 3}, DatMatch::audioDiffers, "audio differs"},
        {"track count differs", {0, 1, 2}, DatMatch::trackCountDiffers, "three tracks"},
        {"size and CRC-32 alone are no match", {0, 1}, DatMatch::notInDat, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        DatFile some;
        for (size_t k : c.games) some.games.push_back(dat.games[k]);
        const DatMatch match = matchDisc(some, {one, two});
        EXPECT_EQ(match.result, c.result);
        // No game is set when nothing matches, which the table writes as an empty name.
        EXPECT_EQ(match.game ? match.game->name : "", c.game);
        if (c.result == DatMatch::audioDiffers) {
            // Tracks are listed by number, not by index: the second track is 2 here, not 1.
            EXPECT_EQ(match.differing, std::vector<int>{2});
        }
    }
}

} // namespace
