// .toc sheets: each statement, the table under both rules, and each refusal with its line.
#include <gtest/gtest.h>

#include "base/Exception.h"
#include "layout/LayoutFinish.h"
#include "layout/TocParser.h"
#include "tests/TestSupport.h"

namespace {

// Bytes in a raw CD sector: 588 stereo samples of 4 bytes, so "588 1176" in a sheet is an offset
// of 2352 bytes and a length of 2 blocks. Cases whose track mode has another block size (2048,
// 2324, 2336 or 2448) write that number out.
constexpr uint64_t block = 2352;

// Absolute frames: "N@index01/index00" per track, then the lead-out, then each file run as
// "name+offset:blocks" with "be" for big-endian samples.
std::string describe(TocSheet& sheet, const std::vector<uint64_t>& fileBytes, PregapRule rule) {
    // The sheet's text holds no file sizes, so a length it omits can only be worked out here, from
    // fileBytes. The runs printed at the end must therefore be read after this call. A refusal
    // leaves as an exception, which the test catches.
    const DiscLayout layout = sheet.resolve(fileBytes);
    const FinishedDisc disc = finishLayout(layout, rule);
    std::string text;
    // Entry 0 is the lead-out, which the text puts after the tracks, so the tracks begin at 1.
    for (size_t i = 1; i < disc.tracks.size(); ++i) {
        const Track& track = disc.tracks[i];
        // The track's own number is printed, not its place in the table: with FIRST_TRACK_NO 3,
        // entry 1 comes out as "3@150".
        text += std::to_string(track.number) + "@" + std::to_string(track.start.absoluteFrame());
        // An unset or empty pregap gets no "/" part: "2@600/450" has 150 frames between INDEX 00
        // and INDEX 01, "2@155" has none.
        if (track.pregapStart.isSet() && track.pregapStart != track.start)
            text += "/" + std::to_string(track.pregapStart.absoluteFrame());
        text += " ";
    }
    text += "LO " + std::to_string(disc.tracks[0].start.absoluteFrame());
    // The offset is in bytes but the length in blocks: "w.bin+705600:350be" begins 300 raw sectors
    // into the file. Silence and zeros come from no file, so they are not listed here and show
    // only in the positions of the tracks.
    for (const TocRun* run : sheet.fileRuns())
        text += " " + run->name + "+" + std::to_string(run->offset) + ":" +
                std::to_string(run->blocks) + (run->bigEndian ? "be" : "");
    return text;
}

// One sheet with its outcome under each rule. Success and refusal share the same string fields,
// because the test turns both into text before it compares.
struct Case {
    const char* name;
    // Null stands for the text that hundredTracks() builds.
    const char* text;
    // In the order of the sheet's runs, so a file used twice is listed twice, like the two
    // 650-block entries for w.bin in the first case.
    std::vector<uint64_t> fileBytes; // of each file run's file
    // Filled in for every case, so each sheet runs at least once. A sheet without any TRACK has no
    // line to blame, and its problem stands without the "line N:" part.
    std::string accurate;            // or "line N: problem"
    // The default rule moves only track 1 by 2 s and stores no pregap; empty for errors.
    std::string joined;
};

// The first case, traced: track 1 starts at 150 and holds 4 s, 300 frames, so track 2's data
// begins at 450. START 00:02:00 makes the first 150 frames its pregap, hence 2@600/450. Its 350
// frames end at 800, SILENCE adds 150 for 3@950/800, and the 75 frames of le.raw end at the
// lead-out, 1025. Under the joined rule everything after track 1 is 150 lower: 450, 800 and 875. A
// disc of one track keeps the same lead-out under both rules, as in "1@150 LO 152".
const Case cases[] = {
    {"workedExampleWithCdTextStartIndexAndSwap",
     "CD_ROM_XA\n// comment line\nCD_TEXT {\n  LANGUAGE_MAP { 0 : EN }\n"
     "  LANGUAGE 0 { TITLE \"Demo {x}\" PERFORMER \"Some\\\"one\" }\n}\n"
     "TRACK MODE2_RAW\nNO COPY\nDATAFILE \"w.bin\" 00:04:00 // length in bytes: 705600\n"
     "TRACK AUDIO\nNO COPY\nNO PRE_EMPHASIS\nTWO_CHANNEL_AUDIO\n"
     "CD_TEXT { LANGUAGE 0 { TITLE \"Song\" TOC_INFO1 { 0, 10, 255 } } }\n"
     "FILE \"w.bin\" #705600 0 00:04:50\nSTART 00:02:00\nINDEX 00:01:00\n"
     "TRACK AUDIO\nSILENCE 00:02:00\nSTART\nFILE \"le.raw\" SWAP 0 00:01:00\n",
     {650 * block, 650 * block, 75 * block},
     "1@150 2@600/450 3@950/800 LO 1025 w.bin+0:300 w.bin+705600:350be le.raw+0:75",
     "1@150 2@450 3@800 LO 875 w.bin+0:300 w.bin+705600:350be le.raw+0:75"},
    {"chdmanZeroPregapBeforeItsStoredPregapIsKept",
     "CD_ROM_XA\nTRACK MODE2_RAW\nNO COPY\nDATAFILE \"g.bin\" 00:04:00\n"
     "TRACK AUDIO\nZERO AUDIO 00:02:00\nDATAFILE \"g.bin\" #705600 00:04:50\nSTART 00:02:00\n",
     {650 * block, 650 * block},
     "1@150 2@600/450 LO 950 g.bin+0:300 g.bin+705600:350be",
     "1@150 2@450 LO 800 g.bin+0:300 g.bin+705600:350be"},
    {"sampleStartAndLengthCountFrames",
     "TRACK AUDIO\nFILE \"a.raw\" 588 1176\n",
     {4 * block},
     "1@150 LO 152 a.raw+2352:2be",
     "1@150 LO 152 a.raw+2352:2be"},
    {"omittedLengthRunsToTheEndPastTheOffset",
     "CD_ROM\r\nTRACK MODE1_RAW\r\nDATAFILE \"d.bin\" #4704\r\n",
     {10 * block + 100},
     "1@150 LO 158 d.bin+4704:8",
     "1@150 LO 158 d.bin+4704:8"},
    {"waveSamplesAreLittleEndianAndSwapTurnsThem",
     "TRACK AUDIO\nFILE \"a.wav\" 0\nTRACK AUDIO\nAUDIOFILE \"b.wav\" SWAP 0:1:0 0:1:0\n",
     {5 * block, 200 * block},
     "1@150 2@155 LO 230 a.wav+0:5 b.wav+176400:75be",
     "1@150 2@5 LO 80 a.wav+0:5 b.wav+176400:75be"},
    {"subchannelBlocksAre2448Bytes",
     "TRACK MODE2_RAW RW_RAW\nDATAFILE \"s.bin\" 0:0:3\nTRACK AUDIO RW\nDATAFILE \"s.bin\" #7344\n",
     {5 * 2448, 5 * 2448},
     "1@150 2@153 LO 155 s.bin+0:3 s.bin+7344:2be",
     "1@150 2@3 LO 5 s.bin+0:3 s.bin+7344:2be"},
    {"pregapStatementIsUnstoredAndMovesLaterTracksUnderTheJoinedRule",
     "FIRST_TRACK_NO 3\nTRACK MODE2_RAW\nDATAFILE \"a.bin\"\nTRACK MODE2_RAW\nPREGAP 0:2:0\n"
     "DATAFILE \"b.bin\"\nTRACK AUDIO\nDATAFILE \"c.bin\" 0:0:10\n",
     {20 * block, 30 * block, 10 * block},
     "3@150 4@320/170 5@350 LO 360 a.bin+0:20 b.bin+0:30 c.bin+0:10be",
     "3@150 4@170 5@200 LO 210 a.bin+0:20 b.bin+0:30 c.bin+0:10be"},
    {"startAloneAfterTwoRunsIsTheirLength",
     "TRACK AUDIO\nFILE \"a.raw\" 0\nTRACK AUDIO\nFILE \"b.raw\" 0 0:0:3\nFILE \"c.raw\" 0\nSTART\n"
     "FILE \"d.raw\" 0\nEND\n",
     {4 * block, 3 * block, 2 * block, 6 * block},
     "1@150 2@159/154 LO 165 a.raw+0:4be b.raw+0:3be c.raw+0:2be d.raw+0:6be",
     "1@150 2@9 LO 15 a.raw+0:4be b.raw+0:3be c.raw+0:2be d.raw+0:6be"},
    {"byteLengthAndZeroInAnotherMode",
     "TRACK MODE1_RAW\nDATAFILE \"a.bin\" 4704\nTRACK MODE1_RAW\nZERO MODE1 2048\n"
     "DATAFILE \"b.bin\"\nSTART 0:0:1\n",
     {2 * block, 3 * block},
     "1@150 2@153/152 LO 156 a.bin+0:2 b.bin+0:3",
     "1@150 2@3 LO 6 a.bin+0:2 b.bin+0:3"},
    {"escapedNameAndComments",
     "TRACK MODE1_RAW // data\nDATAFILE \"a\\\\b\\101.bin\"// x\n",
     {block},
     "1@150 LO 151 a\\bA.bin+0:1",
     "1@150 LO 151 a\\bA.bin+0:1"},
    // Refusals, named by their line.
    {"unknownStatement",
     "TRACK AUDIO\nFILE \"a.raw\" 0\nBOGUS\n",
     {block},
     "line 3: unknown statement 'BOGUS'",
     ""},
    {"secondsOutOfRange",
     "TRACK AUDIO\nFILE \"a.raw\" 0 0:60:0\n",
     {block},
     "line 2: bad MSF '0:60:0'",
     ""},
    {"framesOutOfRange",
     "TRACK AUDIO\nFILE \"a.raw\" 0:0:75\n",
     {block},
     "line 2: bad MSF '0:0:75'",
     ""},
    {"dataModesOfUserDataCountBlocksOfTheirOwnSize",
     "CD_ROM_XA\nTRACK MODE1\nDATAFILE \"a.iso\"\nTRACK MODE2_FORM1\nDATAFILE \"b\" 0:0:2\n"
     "TRACK MODE2_FORM2\nDATAFILE \"c\" #100\nTRACK MODE2_FORM_MIX\nZERO 0:0:1\n"
     "DATAFILE \"d\" 4672\nSTART 0:0:1\nTRACK MODE2\nDATAFILE \"e\"\n",
     {3 * 2048 + 2047, 5 * 2048, 100 + 2 * 2324, 2 * 2336, 2336},
     "1@150 2@153 3@155 4@158/157 5@160 LO 161 a.iso+0:3 b+0:2 c+100:2 d+0:2 e+0:1",
     "1@150 2@3 3@5 4@8 5@10 LO 11 a.iso+0:3 b+0:2 c+100:2 d+0:2 e+0:1"},
    {"modeZeroHoldsNothingToRead",
     "CD_ROM\nTRACK MODE0\nDATAFILE \"a.bin\"\n",
     {block},
     "line 2: TRACK MODE0 (2336 bytes of zeros a sector) is not read",
     ""},
    {"subchannelOnlyAfterWholeSectors",
     "CD_ROM\nTRACK MODE1 RW_RAW\nDATAFILE \"a.bin\"\n",
     {block},
     "line 2: TRACK MODE1 RW_RAW: subchannel is read only after 2352-byte sectors",
     ""},
    {"unknownMode", "TRACK MODE3\n", {}, "line 1: unknown track mode 'MODE3'", ""},
    {"mixedStatements",
     "TRACK AUDIO\nSILENCE 0:1:0\nDATAFILE \"a.raw\"\n",
     {block},
     "line 3: track 1: mixed audio and data statements",
     ""},
    {"pregapCountsAsSilenceInAudio",
     "TRACK AUDIO\nFILE \"a\" 0\nTRACK AUDIO\nPREGAP 0:1:0\nDATAFILE \"a\"\n",
     {block, block},
     "line 5: track 2: mixed audio and data statements",
     ""},
    {"twoStarts",
     "TRACK AUDIO\nFILE \"a.raw\" 0\nSTART 0:0:1\nSTART\n",
     {block},
     "line 4: track 1: invalid START",
     ""},
    {"startAfterPregap",
     "TRACK AUDIO\nPREGAP 0:0:1\nSTART\n",
     {},
     "line 3: track 1: invalid START",
     ""},
    {"startAtTheEnd",
     "TRACK AUDIO\nFILE \"a.raw\" 0\nTRACK AUDIO\nFILE \"b.raw\" 0\nSTART 0:0:2\n",
     {block, 2 * block},
     "line 5: track 2: invalid START",
     ""},
    {"pregapOnTheFirstTrack",
     "TRACK AUDIO\nFILE \"a.raw\" 0\nSTART 0:0:1\n",
     {2 * block},
     "line 3: first track must not have a pregap",
     ""},
    {"zeroLength",
     "TRACK AUDIO\nSILENCE 0\nFILE \"a.raw\" 0\n",
     {block},
     "line 2: a length of zero",
     ""},
    {"fifo", "TRACK AUDIO\nFIFO \"p\" 100\n", {}, "line 2: FIFO/stdin input not supported", ""},
    {"standardInput",
     "TRACK MODE1_RAW\nDATAFILE \"-\"\n",
     {},
     "line 2: FIFO/stdin input not supported",
     ""},
    {"compressedAudio",
     "TRACK AUDIO\nFILE \"song.flac\" 0\n",
     {},
     "line 2: compressed audio file 'song.flac' not supported",
     ""},
    {"unterminatedCdText",
     "CD_TEXT {\n LANGUAGE 0 { TITLE \"}\" }\nTRACK AUDIO\n",
     {},
     "line 1: unterminated CD_TEXT block",
     ""},
    {"unterminatedString", "TRACK AUDIO\nFILE \"a.raw 0\n", {}, "line 2: unterminated string", ""},
    {"trackWithoutData",
     "TRACK AUDIO\nFILE \"a.raw\" 0\nTRACK AUDIO\nNO COPY\n",
     {block},
     "line 3: track 2 has no data",
     ""},
    {"trackOfZerosOnly",
     "TRACK MODE1_RAW\nZERO 0:0:5\n",
     {},
     "line 1: track 1 has no data file",
     ""},
    {"fileShorterThanTheSheet",
     "TRACK MODE1_RAW\nDATAFILE \"a.bin\" #2352 0:0:2\n",
     {2 * block},
     "line 2: track 1: file 'a.bin' is shorter than the toc says",
     ""},
    {"offsetPastTheEnd",
     "TRACK MODE1_RAW\nDATAFILE \"a.bin\" #4705\n",
     {2 * block},
     "line 2: track 1: file 'a.bin' is shorter than the toc says",
     ""},
    {"partialBlockLength",
     "TRACK MODE1_RAW\nDATAFILE \"a.bin\" 2000\n",
     {2 * block},
     "line 2: track 1: a length of 2000 bytes is not a whole number of blocks",
     ""},
    {"indexPastTheEnd",
     "TRACK AUDIO\nFILE \"a.raw\" 0\nINDEX 0:0:1\nINDEX 0:0:2\n",
     {2 * block},
     "line 4: track 1: INDEX past the end of the track",
     ""},
    {"indexesGoForward",
     "TRACK AUDIO\nFILE \"a.raw\" 0\nINDEX 0:0:2\nINDEX 0:0:1\n",
     {4 * block},
     "line 4: INDEX times must grow from after INDEX 01",
     ""},
    {"zerosAfterFileData",
     "TRACK MODE1_RAW\nDATAFILE \"a.bin\"\nZERO 0:0:1\n",
     {block},
     "line 3: track 1: zeros after the track's file data are not supported",
     ""},
    {"zerosPastStart",
     "TRACK AUDIO\nFILE \"a\" 0\nTRACK AUDIO\nSILENCE 0:0:2\nSTART 0:0:1\nFILE \"a\" 0\n",
     {block, block},
     "line 5: track 2: zeros after START are not supported",
     ""},
    {"fileInADataTrack",
     "TRACK MODE1_RAW\nFILE \"a\" 0\n",
     {},
     "line 2: FILE only in AUDIO tracks without subchannel",
     ""},
    {"hugeNumber",
     "TRACK MODE1_RAW\nDATAFILE \"a\" 99999999999999999999\n",
     {},
     "line 2: bad number '99999999999999999999'",
     ""},
    {"tooManyTracks", nullptr, {}, "line 100: more than 99 tracks", ""},
    {"noTrack", "CD_DA\n", {}, "no TRACK statement", ""},
};

std::string hundredTracks() {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "TRACK AUDIO\n";
    return text;
}

// Each sheet is reduced to one string, a table or a refusal. A sheet wrongly accepted gives a
// table where a message is expected, and one wrongly refused gives a message where a table is
// expected, so a single comparison catches both.
TEST(TocSheet, eachCaseGivesItsTableOrItsError) {
    // Errors go to the scripted dialog: a real one would wait for a user on a display.
    PluginEnvironment environment;
    for (const Case& c : cases) {
        // All rows share the same EXPECT lines, so a failure can be told apart only by this name.
        SCOPED_TRACE(c.name);
        for (PregapRule rule : {PregapRule::accurate, PregapRule::firstTrackOnly}) {
            const std::string& expected = rule == PregapRule::accurate ? c.accurate : c.joined;
            // Refusals run under the accurate rule alone. An empty string cannot be confused with
            // an expected table, which holds at least the "LO" entry.
            if (expected.empty()) continue;
            // A new sheet for each rule, so that nothing parsed in the first round is left over in
            // the second. The path matters for the first line of the message, checked below.
            TocSheet sheet("/games/x.toc");
            std::string got;
            // Both calls belong in the block, since either may refuse. parse gets only the text,
            // so a problem such as "file 'a.bin' is shorter than the toc says" can come up only
            // once describe passes the sizes on.
            try {
                // The null check has to come first, as a std::string must not be built from a null
                // pointer.
                sheet.parse(c.text ? c.text : hundredTracks());
                got = describe(sheet, c.fileBytes, rule);
            } catch (const Exception& e) {
                // The first line names the sheet and is the same for every refusal; only the
                // second line differs from case to case.
                EXPECT_EQ(e.messageLines().at(0), "Error reading TOC file /games/x.toc");
                // A message of one line becomes "", which never equals the expected text here, so
                // it fails the comparison instead of reading past the end.
                got = e.messageLines().size() > 1 ? e.messageLines()[1] : "";
            }
            EXPECT_EQ(got, expected);
        }
    }
}

} // namespace
