/*
 * Checks how text from layout sheets becomes UTF-8. One table of byte strings serves two tests:
 * the first asks the validator about each row, the second expects valid rows back unchanged and
 * the others converted from the code page that sheetCodePage reports. A last test sends file names
 * in both encodings through CueParser. The expected bytes depend on that code page, where 0 means
 * that text is left as it is.
 */
#include <gtest/gtest.h>

#include "layout/TrackParser.h"
#include "platform/FileSystem.h"
#include "tests/TestSupport.h"

namespace {

// Each row not UTF-8 is also given as Windows-1252 reads it, which Wine and Western
// Windows use as their ANSI code page.
struct Utf8Case {
    const char* name;
    std::string text;
    bool valid;
    // Left empty for valid rows, where it is not compared.
    std::string fromCp1252;
};

// Under Windows-1252 each byte is one character: E9 is U+00E9 and becomes C3 A9, while 80 is the
// euro sign, U+20AC, and becomes E2 82 AC. When adding rows, split the literal if a hex digit
// follows an escape, since \x takes in as many digits as it finds.
const Utf8Case utf8Cases[] = {
    {"emptyText", "", true, ""},
    {"plainAscii", "Game (Disc 1).bin", true, ""},
    {"twoByteAccent", "Caf\xC3\xA9.bin", true, ""},
    {"threeByteJapanese", "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.cue", true, ""},
    {"fourByteEmoji", "\xF0\x9F\x92\xBF.bin", true, ""},
    {"lastCodePointU10FFFF", "\xF4\x8F\xBF\xBF", true, ""},
    {"lastBeforeSurrogatesUD7FF", "\xED\x9F\xBF", true, ""},
    {"cp1252Accent", "Caf\xE9.bin", false, "Caf\xC3\xA9.bin"},
    {"overlongSlashC0", "\xC0\xAF", false, "\xC3\x80\xC2\xAF"},
    {"overlongThreeByteE0", "\xE0\x80\xAF", false, "\xC3\xA0\xE2\x82\xAC\xC2\xAF"},
    {"overlongFourByteF0", "\xF0\x80\x80\xAF", false, "\xC3\xB0\xE2\x82\xAC\xE2\x82\xAC\xC2\xAF"},
    {"loneContinuationByte", "a\xA9z", false, "a\xC2\xA9z"},
    {"truncatedAtTheEnd", "Caf\xC3", false, "Caf\xC3\x83"},
    {"truncatedBeforeAscii", "\xE3\x82.bin", false, "\xC3\xA3\xE2\x80\x9A.bin"},
    {"surrogateUD800", "\xED\xA0\x80", false, "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
    {"pastU10FFFF", "\xF4\x90\x80\x80", false, "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},
    {"leadByteF5", "\xF5\xBF\xBF\xBF", false, "\xC3\xB5\xC2\xBF\xC2\xBF\xC2\xBF"},
};

TEST(Utf8, validatorAcceptsOnlyWellFormedUtf8) {
    for (const Utf8Case& row : utf8Cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isValidUtf8(row.text), row.valid);
    }
}

TEST(Utf8, sheetTextIsReadInTheAnsiCodePageOnlyWhereItIsNotUtf8) {
    const unsigned codePage = sheetCodePage();
    for (const Utf8Case& row : utf8Cases) {
        SCOPED_TRACE(row.name);
        const std::string read = sheetTextToUtf8(row.text);
        if (row.valid || codePage == 0) {
            EXPECT_EQ(read, row.text);
        } else if (codePage == 1252) {
            EXPECT_EQ(read, row.fromCp1252);
        } else {
            // The table has no expected bytes for other code pages, so only the form of the result
            // is checked.
            EXPECT_TRUE(isValidUtf8(read)) << "code page " << codePage;
        }
    }
}

TEST(Utf8, cueSheetFileNamesComeOutAsSheetTextReadsThem) {
    TempFolder folder;
    const std::string sheet = folder.file("old.cue");
    // One sheet mixes both encodings, which shows that the choice is made for each name and not
    // once for the whole sheet.
    writeFile(sheet, "FILE \"Caf\xE9.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                     "    INDEX 01 00:00:00\n"
                     "FILE \"\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.bin\" BINARY\n"
                     "  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    CueParser parser(sheet);
    parser.parse();
    // Stops the test before files()[1] is read from a list that is too short.
    ASSERT_EQ(parser.files().size(), 2u);
    const std::string written = "Caf\xE9.bin";
    const unsigned codePage = sheetCodePage();
    const std::string expected = codePage == 0      ? written
                                 : codePage == 1252 ? "Caf\xC3\xA9.bin"
                                                    : sheetTextToUtf8(written);
    EXPECT_EQ(parser.files()[0].name, expected);
    EXPECT_EQ(parser.getDataFileName(), expected);
    EXPECT_EQ(parser.files()[1].name, "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.bin");
    // With code page 0 the lone E9 byte is kept, and the name is then not UTF-8.
    if (codePage != 0) {
        EXPECT_TRUE(isValidUtf8(parser.files()[0].name));
    }
}

} // namespace
