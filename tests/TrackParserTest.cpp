/*
 * Checks how layout files become tracks and how tracks become a finished table of starts, ends and
 * lengths. The corpus test runs a parser over each .cue and .ccd file, writes the result as text
 * and compares it with the ".expected" file beside it. The other tests build their parsers or
 * layouts in place and pass them to finishParsedDisc or finishLayout, some only to see which
 * parser is chosen or which disc is refused. In every finished table entry 0 is the lead-out and
 * the tracks follow. Times are compared as text, so a failure shows readable values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "file/FileInterface.h"
#include "layout/TrackParser.h"
#include "tests/TestSupport.h"

namespace {

std::string msf(const CDTime& t) {
    std::ostringstream out;
    t.writeMSF(out);
    return out.str();
}

// Every type without a case of its own, plain binary among them, comes out as "BINARY".
const char* typeName(CueFileType type) {
    switch (type) {
    case CueFileType::motorola: return "MOTOROLA";
    case CueFileType::wave: return "WAVE";
    case CueFileType::flac: return "FLAC";
    case CueFileType::ogg: return "OGG";
    case CueFileType::mp3: return "MP3";
    case CueFileType::aiff: return "AIFF";
    default: return "BINARY";
    }
}

// A corpus case asks for its finished table with "REM test-table RULE FRAMES..." (RULE
// default or accurate; the length of each data file in frames).
bool tableRequest(const std::string& path, PregapRule& rule, std::vector<uint32_t>& frames) {
    std::istringstream text(readFile(path));
    // The first matching line decides; any later request in the same file is not read.
    for (std::string line; std::getline(text, line);) {
        std::istringstream words(line);
        std::string rem, key, ruleName;
        words >> rem >> key >> ruleName;
        // The comparison is exact, so "rem test-table" in lower case is passed over like any other
        // line.
        if (rem != "REM" || key != "test-table") continue;
        // Any word but "accurate" selects the default rule, a misspelt one too.
        rule = ruleName == "accurate" ? PregapRule::accurate : PregapRule::firstTrackOnly;
        // Reading stops at the first word that is not a number: "REM test-table accurate 300 200"
        // gives the accurate rule and the lengths 300 and 200.
        for (uint32_t n; words >> n;) frames.push_back(n);
        return true;
    }
    // Without a request, rule and frames are left as they were.
    return false;
}

std::string describeTable(const std::vector<Track>& table) {
    std::string text;
    for (size_t i = 0; i < table.size(); ++i) {
        const Track& t = table[i];
        // The lead-out is marked by its place, entry 0, because its number cannot identify it: a
        // bare image's track has number 0 as well.
        text += (i == 0 ? std::string("LO") : std::to_string(t.number)) + " " + msf(t.start) + " " +
                msf(t.end) + " " + msf(t.length);
        // A pregap is added only where it starts at another frame than the track, so tables
        // without pregaps keep their short form.
        if (i > 0 && t.pregapStart.isSet() && t.pregapStart != t.start)
            text += " pregap " + msf(t.pregapStart);
        text += "\n";
    }
    return text;
}

// What a parser made of a layout file, in the corpus's ".expected" form.
std::string describe(const std::string& path) {
    std::unique_ptr<TrackParser> parser;
    // Only the ending decides, in either case of letters; whatever is not a .ccd is read as a cue
    // sheet.
    if (endsWithNoCase(path, ".ccd"))
        parser = std::make_unique<CCDParser>(path);
    else
        parser = std::make_unique<CueParser>(path);
    try {
        parser->parse();
    } catch (const Exception& e) {
        // A wrong first line is returned as text of its own, so it cannot pass for the "error:"
        // form of an expected refusal.
        if (e.messageLines().at(0) != "Error reading cue sheet " + path)
            return "unexpected first line: " + e.messageLines().at(0);
        return "error: " + e.messageLines().at(1) + "\n";
    }
    std::string text = "data: " + parser->getDataFileName() + "\n";
    // Null for a control file. This pointer later decides whether files are listed and which way
    // the table is finished.
    auto* sheet = dynamic_cast<CueParser*>(parser.get());
    // One plain binary file needs no list, as the "data:" line already names it. Several files, or
    // a single one of another type such as WAVE, are listed and numbered.
    const bool detailed =
        sheet && (sheet->files().size() > 1 ||
                  (!sheet->files().empty() && sheet->files()[0].type != CueFileType::binary));
    if (detailed)
        for (size_t k = 0; k < sheet->files().size(); ++k)
            text += "file " + std::to_string(k + 1) + ": " + sheet->files()[k].name + " " +
                    typeName(sheet->files()[k].type) + "\n";
    const std::vector<Track> tracks = parser->getTracks();
    for (size_t i = 0; i < tracks.size(); ++i) {
        text += std::to_string(tracks[i].number) + " " + msf(tracks[i].start);
        // places() runs parallel to the tracks. Its file index counts from 0, while the text
        // counts from 1 to match the "file 1:" lines above.
        if (detailed) text += " file " + std::to_string(sheet->places()[i].file + 1);
        text += "\n";
    }
    // Has no value until tableRequest returns true, so the early return below must stay ahead of
    // its first use.
    PregapRule rule;
    std::vector<uint32_t> frames;
    if (!tableRequest(path, rule, frames)) return text;
    text += rule == PregapRule::accurate ? "table (accurate):\n" : "table (default):\n";
    if (sheet) {
        // A sheet can parse well and still be refused once the file lengths are known. The starts
        // and the table heading are already in the text by then, and the error takes the table's
        // place.
        try {
            return text + describeTable(finishParsedDisc(*sheet, frames, rule).tracks);
        } catch (const Exception& e) {
            return text + "error: " + e.messageLines().at(1) + "\n";
        }
    }
    // A control file is finished with one data file, so only the first length counts. A request
    // without lengths is treated as an empty image, which also keeps frames[0] valid.
    if (frames.empty()) frames.push_back(0);
    return text + describeTable(finishParsedDisc(*parser, {frames[0]}, rule).tracks);
}

TEST(TrackParser, corpusGivesTheExpectedStartsOrErrors) {
    PluginEnvironment environment;
    std::vector<std::string> layouts;
    for (const auto& entry : std::filesystem::directory_iterator(TARKO_CORPUS)) {
        std::string path = entry.path().string();
        if (endsWithNoCase(path, ".cue") || endsWithNoCase(path, ".ccd")) layouts.push_back(path);
    }
    // Directory order is unspecified; sorting makes failures appear in the same order on every
    // run.
    std::sort(layouts.begin(), layouts.end());
    // Without this floor, a wrong or empty corpus folder would leave nothing to compare and the
    // test would pass.
    ASSERT_GE(layouts.size(), 20u);
    for (const std::string& path : layouts) {
        SCOPED_TRACE(path);
        std::string expected = readFile(path + ".expected");
        ASSERT_FALSE(expected.empty()) << "no .expected file";
        // Expected files cannot know where the corpus lies, so they write "{stem}" for the path
        // without its ending. For /c/a.cue the stem is /c/a, and "data: {stem}.bin" becomes "data:
        // /c/a.bin". The 6 below is the length of the marker.
        const std::string stem = path.substr(0, path.rfind('.'));
        for (size_t at; (at = expected.find("{stem}")) != std::string::npos;)
            expected.replace(at, 6, stem);
        EXPECT_EQ(describe(path), expected);
    }
}

// A sheet that cannot be opened is no error at this level: parse returns normally and leaves no
// tracks and an empty data file name.
TEST(TrackParser, unopenableLayoutParsesToNothing) {
    CueParser cue("/nonexistent/game.cue");
    cue.parse();
    EXPECT_TRUE(cue.getTracks().empty());
    EXPECT_EQ(cue.getDataFileName(), "");
}

// Times are given as minutes, seconds and frames, 75 frames to the second.
struct Expected {
    int number;
    CDTime start, end, length;
};

void expectTable(const std::vector<Track>& table, const std::vector<Expected>& expected) {
    // Must stop here on a mismatch, because the loop uses the table's index on both lists.
    ASSERT_EQ(table.size(), expected.size());
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(table[i].number, expected[i].number);
        EXPECT_EQ(msf(table[i].start), msf(expected[i].start));
        EXPECT_EQ(msf(table[i].end), msf(expected[i].end));
        EXPECT_EQ(msf(table[i].length), msf(expected[i].length));
    }
}

TEST(FinishTrackTable, workedExamples) {
    PluginEnvironment environment;
    {
        // 600 sectors are 8 s. The track starts at 00:02:00, so the lead-out is at 00:10:00 and
        // the last frame is one before it, 00:09:74.
        SCOPED_TRACE("bare image of 600 sectors");
        NullParser parser("");
        parser.parse();
        expectTable(
            finishParsedDisc(parser, {600}, PregapRule::firstTrackOnly).tracks,
            {{0, {0, 10, 0}, {0, 10, 0}, {0, 10, 0}}, {0, {0, 2, 0}, {0, 9, 74}, {0, 8, 0}}});
    }
    {
        // An end is start plus length less one frame, so a track of length 0 ends at 00:01:74,
        // before its own start.
        SCOPED_TRACE("empty image");
        NullParser parser("");
        expectTable(finishParsedDisc(parser, {0}, PregapRule::firstTrackOnly).tracks,
                    {{0, {0, 2, 0}, {0, 2, 0}, {0, 2, 0}}, {0, {0, 2, 0}, {0, 1, 74}, {0, 0, 0}}});
    }
    {
        // 50 * 4500 frames are 50 minutes, and the lead-out at 50:02:00 includes 2 s that are not
        // in the file. Only track 1 is moved, so its end, 45:14:31, lies beyond track 2's start at
        // 45:12:32; the lengths still add up to the lead-out's time.
        SCOPED_TRACE("cue sheet with PREGAP over 50 minutes");
        CueParser parser(std::string(TARKO_CORPUS) + "/worked-example.cue");
        parser.parse();
        expectTable(finishParsedDisc(parser, {50 * 4500}, PregapRule::firstTrackOnly).tracks,
                    {{0, {50, 2, 0}, {50, 2, 0}, {50, 2, 0}},
                     {1, {0, 2, 0}, {45, 14, 31}, {45, 12, 32}},
                     {2, {45, 12, 32}, {50, 1, 74}, {4, 49, 43}}});
    }
    {
        // With no pregap to add, the lead-out equals the file's 20 minutes. Track 1 again ends 2 s
        // late, at 10:01:74, while track 2 starts at 10:00:00.
        SCOPED_TRACE("control file over 20 minutes");
        CCDParser parser(std::string(TARKO_CORPUS) + "/worked-example.ccd");
        parser.parse();
        expectTable(finishParsedDisc(parser, {20 * 4500}, PregapRule::firstTrackOnly).tracks,
                    {{0, {20, 0, 0}, {20, 0, 0}, {20, 0, 0}},
                     {1, {0, 2, 0}, {10, 1, 74}, {10, 0, 0}},
                     {2, {10, 0, 0}, {19, 59, 74}, {10, 0, 0}}});
    }
}

// The folder only gains files, so the order of the steps matters: the image alone gives no parser
// of a layout, a cue sheet is then found, and the control file is preferred although the sheet is
// still there.
TEST(TrackParser, controlFileWinsAndUpperCaseExtensionIsFound) {
    PluginEnvironment environment;
    TempFolder& folder = environment.folder;
    writePatternImage(folder.file("game.img"), 10);
    UncompressedFileInterface reader;
    reader.openFile(folder.file("game.img"));
    EXPECT_STREQ(createTrackParser(folder.file("game"), reader)->kind(), "none");
    writeFile(folder.file("game.cue"), "FILE \"game.img\" BINARY\n");
    EXPECT_STREQ(createTrackParser(folder.file("game"), reader)->kind(), "cue sheet");
    writeFile(folder.file("game.CCD"), "[TRACK 1]\nINDEX 1=0\n");
    auto parser = createTrackParser(folder.file("game"), reader);
    EXPECT_STREQ(parser->kind(), "CloneCD control file");
    // Where case is ignored the lower-case name, tried first, already opens that file.
    EXPECT_EQ(parser->getFileName(),
              folder.file(fileSystemIgnoresCase(folder) ? "game.ccd" : "game.CCD"));
    // The control file's text names no data file, yet after parsing the image with the same base
    // name is expected.
    parser->parse();
    EXPECT_EQ(parser->getDataFileName(), folder.file("game.img"));
}

} // namespace

// Layouts no parser writes: an image's own table, and unstored pregaps between files.
// The default table keeps its joined-file form: only track 1 moves by 2 s.
TEST(LayoutFinish, theRuleDecidesOnlyWhereTheImageHasNoTableOfItsOwn) {
    // Index frames count from the start of the track's own file, not of the disc; a first track in
    // a second file therefore has index1 0.
    auto track = [](int number, size_t file, uint32_t index1) {
        LayoutTrack out;
        out.number = number;
        out.file = file;
        out.index1 = index1;
        return out;
    };
    // One file of 1000 frames, with track 2's pregap stored from 400 to 550. With its own table
    // the image puts these at 550 and 700, 150 later, whatever the rule; without it, the default
    // rule puts track 2 at 550 and drops the pregap.
    DiscLayout own;
    own.fileFrames = {1000};
    own.tracks = {track(1, 0, 0), track(2, 0, 550)};
    own.tracks[1].hasIndex0 = true;
    own.tracks[1].index0 = 400;
    own.trueTable = true;
    // Two files with 150 frames between them that neither holds. The accurate table has them, with
    // track 2 at 600 and the lead-out at 800. The default table leaves them out: 300 and 500.
    DiscLayout gap;
    gap.fileFrames = {300, 200};
    gap.tracks = {track(1, 0, 0), track(2, 1, 0)};
    gap.tracks[1].unstoredPregap = 150;
    // Written as first disc frame, length and source; "none" marks frames that no file supplies.
    // Under the default rule spans and table differ: file 1 begins at disc frame 450, right after
    // file 0, while the table starts track 2 at 300.
    auto spans = [](const std::vector<ImageSpan>& list) {
        std::string text;
        for (const ImageSpan& s : list)
            text += std::to_string(s.discFrame) + "+" + std::to_string(s.frames) +
                    (s.file == ImageSpan::noFile ? std::string(" none")
                                                 : " file " + std::to_string(s.file)) +
                    ";";
        return text;
    };
    struct Case {
        const char* name;
        DiscLayout layout;
        PregapRule rule;
        std::string table, spans;
    } cases[] = {
        {"own table, default rule", own, PregapRule::firstTrackOnly,
         "LO 00:15:25 00:15:25 00:15:25\n1 00:02:00 00:09:24 00:07:25\n"
         "2 00:09:25 00:15:24 00:06:00 pregap 00:07:25\n",
         "150+1000 file 0;"},
        {"no own table, default rule",
         [&] {
             // Works on a copy, so this row differs from the one above in trueTable alone.
             DiscLayout l = own;
             l.trueTable = false;
             return l;
         }(),
         PregapRule::firstTrackOnly,
         "LO 00:13:25 00:13:25 00:13:25\n1 00:02:00 00:09:24 00:07:25\n"
         "2 00:07:25 00:13:24 00:06:00\n",
         "150+1000 file 0;"},
        {"unstored pregap, default rule", gap, PregapRule::firstTrackOnly,
         "LO 00:06:50 00:06:50 00:06:50\n1 00:02:00 00:05:74 00:04:00\n"
         "2 00:04:00 00:06:49 00:02:50\n",
         "150+300 file 0;450+200 file 1;"},
        {"unstored pregap, accurate rule", gap, PregapRule::accurate,
         "LO 00:10:50 00:10:50 00:10:50\n1 00:02:00 00:07:74 00:06:00\n"
         "2 00:08:00 00:10:49 00:02:50 pregap 00:06:00\n",
         "150+300 file 0;450+150 none;600+200 file 1;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FinishedDisc disc = finishLayout(c.layout, c.rule);
        EXPECT_EQ(describeTable(disc.tracks), c.table);
        EXPECT_EQ(spans(disc.spans), c.spans);
    }
}

namespace {
// What finishing the layout gives: the lead-out's frame, or the message's last line.
std::string finishedOrRefused(const DiscLayout& layout, PregapRule rule) {
    // The first line tells which source is blamed and the last one why. Joining them checks both
    // with one comparison.
    try {
        return "lead-out " +
               std::to_string(finishLayout(layout, rule).tracks[0].start.absoluteFrame());
    } catch (const Exception& refused) {
        return refused.messageLines().at(0) + " / " + refused.messageLines().back();
    }
}
} // namespace

// Whatever gave the layout (a sheet, a control file, the table an image stores), no table
// runs past 99:59:74, frame 449999: every time of it, the lead-out's too, can be told.
TEST(FinishTrackTable, noTableRunsPastTheLastTimeADriveCanTell) {
    PluginEnvironment environment;
    // A line of 0 means the track comes from no sheet; such a refusal begins with the track,
    // without "line N:".
    auto track = [](int number, uint32_t index1, uint32_t gap = 0, size_t line = 0,
                    size_t file = 0) {
        LayoutTrack t;
        t.number = number;
        t.file = file;
        t.index1 = index1;
        t.unstoredPregap = gap;
        t.line = line;
        return t;
    };
    const std::string past = ", after 99:59:74, the last time a drive can tell";
    // A bare image of 449849 sectors plus the first 150 frames gives exactly 449999, the last
    // frame allowed; one more sector gives 450000, 100:00:00. In the joined rows 448999 + 1000 is
    // 449999 without those 150, and the extra 2 make 450001. In the image's own table track 2
    // would start at 150 + 1000 + 449000 = 450150, 100:02:00. In the last row track 7 is already
    // too late at 4026532000, and track 9's pregap would take the sum beyond 32 bits; the first
    // track past the limit is named.
    const struct {
        const char* behaviour;
        DiscLayout layout;
        PregapRule rule;
        std::string outcome;
    } rows[] = {
        {"a bare image whose lead-out is 99:59:74",
         {{449849}, {}, 0, false, "big.bin"},
         PregapRule::firstTrackOnly,
         "lead-out 449999"},
        {"one sector more",
         {{449850}, {}, 0, false, "big.bin"},
         PregapRule::accurate,
         "Error reading big.bin / the disc would end at 100:00:00" + past},
        {"two tracks: the joined table's lead-out 2 s before the files' end",
         {{448999, 1000}, {track(1, 0, 0, 3), track(2, 0, 0, 5, 1)}, 0, false, "cue sheet g.cue"},
         PregapRule::firstTrackOnly,
         "lead-out 449999"},
        {"a PREGAP line that carries the joined table's end past it",
         {{448999, 1000}, {track(1, 0, 0, 3), track(2, 0, 0, 5, 1)}, 2, false, "cue sheet g.cue"},
         PregapRule::firstTrackOnly,
         "Error reading cue sheet g.cue / line 5: the disc would end at 100:00:01" + past},
        {"an image's own table whose unstored pregap carries a track past it",
         {{1000, 1000}, {track(1, 0), track(2, 0, 449000, 0, 1)}, 0, true, "game.chd"},
         PregapRule::firstTrackOnly,
         "Error reading game.chd / track 2 would start at 100:02:00" + past},
        {"pregaps adding up past every 32-bit time",
         {{10, 10, 10},
          {track(1, 0), track(7, 0, 0xF0000000u, 7, 1), track(9, 0, 0xF0000000u, 9, 2)},
          0,
          false,
          "cue sheet g.cue"},
         PregapRule::accurate,
         "Error reading cue sheet g.cue / line 7: track 7 would start at 894784:53:25" + past},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.behaviour);
        EXPECT_EQ(finishedOrRefused(row.layout, row.rule), row.outcome);
    }
}
