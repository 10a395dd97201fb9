/*
 * Checks how an Exception's text is put together, and that RAISE shows this text in the message
 * dialog before it throws.
 */
#include <gtest/gtest.h>

#include "base/Exception.h"
#include "tests/TestSupport.h"

namespace {

TEST(Exception, textEndsWithLineAndFile) {
    Exception e("Seek past end of disc");
    e.setLine(120);
    e.setFile("FileInterface");
    EXPECT_EQ(e.text(), "Seek past end of disc\nOn line: 120\nIn file: FileInterface\n");
    e.addLine("second line");
    EXPECT_EQ(e.text(),
              "Seek past end of disc\nsecond line\nOn line: 120\nIn file: FileInterface\n");
}

TEST(Exception, raisingShowsTheTextBeforeItThrows) {
    PluginEnvironment environment;
    constexpr const char* raiseSource = "FileInterface";
    unsigned int line = 0;
    try {
        // Has to stay directly above RAISE: the + 1 names the next line, and a line put between
        // them would break the sourceLine check.
        line = __LINE__ + 1;
        RAISE(Exception("100% of the disc"));
    } catch (const Exception& e) {
        EXPECT_EQ(e.sourceLine(), line);
        ASSERT_EQ(environment.dialog().shown.size(), 1u);
        // The percent sign reaches the box unchanged.
        EXPECT_EQ(environment.dialog().shown[0], "message: " + e.text());
        EXPECT_NE(e.text().find("100% of the disc"), std::string::npos);
        return;
    }
    FAIL() << "no exception";
}

} // namespace
