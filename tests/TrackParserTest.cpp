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

// What a parser made of a layout file, in the corpus's ".expected" form.
std::string describe(const std::string& path) {
    std::unique_ptr<TrackParser> parser;
    if (endsWithNoCase(path, ".ccd"))
        parser = std::make_unique<CCDParser>(path);
    else
        parser = std::make_unique<CueParser>(path);
    try {
        parser->parse();
    } catch (const Exception& e) {
        if (e.messageLines().at(0) != "Error reading cue sheet " + path)
            return "unexpected first line: " + e.messageLines().at(0);
        return "error: " + e.messageLines().at(1) + "\n";
    }
    std::string text = "data: " + parser->getDataFileName() + "\n";
    for (const Track& t : parser->getTracks())
        text += std::to_string(t.number) + " " + msf(t.start) + "\n";
    return text;
}

TEST(TrackParser, corpusGivesTheExpectedStartsOrErrors) {
    PluginEnvironment environment;
    std::vector<std::string> layouts;
    for (const auto& entry : std::filesystem::directory_iterator(TARKO_CORPUS)) {
        std::string path = entry.path().string();
        if (endsWithNoCase(path, ".cue") || endsWithNoCase(path, ".ccd")) layouts.push_back(path);
    }
    std::sort(layouts.begin(), layouts.end());
    ASSERT_GE(layouts.size(), 20u);
    for (const std::string& path : layouts) {
        SCOPED_TRACE(path);
        std::string expected = readFile(path + ".expected");
        ASSERT_FALSE(expected.empty()) << "no .expected file";
        const std::string stem = path.substr(0, path.rfind('.'));
        for (size_t at; (at = expected.find("{stem}")) != std::string::npos;)
            expected.replace(at, 6, stem);
        EXPECT_EQ(describe(path), expected);
    }
}

TEST(TrackParser, unopenableLayoutParsesToNothing) {
    CueParser cue("/nonexistent/game.cue");
    cue.parse();
    EXPECT_TRUE(cue.getTracks().empty());
    EXPECT_EQ(cue.getDataFileName(), "");
}

struct Expected {
    int number;
    CDTime start, end, length;
};

void expectTable(const std::vector<Track>& table, const std::vector<Expected>& expected) {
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
        SCOPED_TRACE("bare image of 600 sectors");
        NullParser parser("");
        parser.parse();
        finishTrackTable(parser, CDTime(0, 10, 0));
        expectTable(parser.getTracks(), {{0, {0, 10, 0}, {0, 10, 0}, {0, 10, 0}},
                                         {0, {0, 2, 0}, {0, 9, 74}, {0, 8, 0}}});
    }
    {
        SCOPED_TRACE("empty image");
        NullParser parser("");
        finishTrackTable(parser, CDTime(0, 2, 0));
        expectTable(parser.getTracks(),
                    {{0, {0, 2, 0}, {0, 2, 0}, {0, 2, 0}}, {0, {0, 2, 0}, {0, 1, 74}, {0, 0, 0}}});
    }
    {
        SCOPED_TRACE("cue sheet with PREGAP over 50 minutes");
        CueParser parser(std::string(TARKO_CORPUS) + "/worked-example.cue");
        parser.parse();
        finishTrackTable(parser, CDTime(50, 2, 0));
        expectTable(parser.getTracks(), {{0, {50, 2, 0}, {50, 2, 0}, {50, 2, 0}},
                                         {1, {0, 2, 0}, {45, 14, 31}, {45, 12, 32}},
                                         {2, {45, 12, 32}, {50, 1, 74}, {4, 49, 43}}});
    }
    {
        SCOPED_TRACE("control file over 20 minutes");
        CCDParser parser(std::string(TARKO_CORPUS) + "/worked-example.ccd");
        parser.parse();
        finishTrackTable(parser, CDTime(20, 2, 0));
        expectTable(parser.getTracks(), {{0, {20, 0, 0}, {20, 0, 0}, {20, 0, 0}},
                                         {1, {0, 2, 0}, {10, 1, 74}, {10, 0, 0}},
                                         {2, {10, 0, 0}, {19, 59, 74}, {10, 0, 0}}});
    }
}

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
    EXPECT_EQ(parser->getFileName(), folder.file("game.CCD"));
    parser->parse();
    EXPECT_EQ(parser->getDataFileName(), folder.file("game.img"));
}

} // namespace
