/*
 * Checks a disc time that is held as minute, second and frame, as an absolute byte and as an
 * absolute frame, with 2352 bytes to a frame and 75 frames to a second. Setting one form derives
 * the others; comparison and arithmetic then work on the byte, while the three-byte layouts and
 * the text show the derived values. A time without any form is unset, and converting it raises an
 * exception.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "base/CDTime.h"
#include "tests/TestSupport.h"

namespace {

struct Conversion {
    const char* behaviour;
    CDTime time;
    unsigned minute, second, frame;
    uint32_t absoluteByte, absoluteFrame;
};

TEST(CDTime, everyConstructionDerivesTheOtherForms) {
    // A minute, second and frame given directly are kept as they are, so 0:60:0 stays so, while
    // frame 4500 becomes 1:00:00. A byte offset inside a frame is kept too: 2351 remains 2351
    // although its frame is 0. The last row is frame 279000 + 975 + 40 = 280015.
    const Conversion cases[] = {
        {"firstStoredSectorFromMsf", CDTime(0, 2, 0), 0, 2, 0, 352800, 150},
        {"firstStoredSectorFromFrame", CDTime(150, CDTime::AbsoluteFrame), 0, 2, 0, 352800, 150},
        {"byteInsideFirstFrameRoundsDown", CDTime(2351, CDTime::AbsoluteByte), 0, 0, 0, 2351, 0},
        {"byteOfSecondFrame", CDTime(2352, CDTime::AbsoluteByte), 0, 0, 1, 2352, 1},
        {"msfKeepsSixtySeconds", CDTime(0, 60, 0), 0, 60, 0, 4500 * 2352, 4500},
        {"frameNormalisesToMinutes", CDTime(4500, CDTime::AbsoluteFrame), 1, 0, 0, 4500 * 2352,
         4500},
        {"largeByteOffset",
         CDTime(62 * 4500 * 2352u + 13 * 75 * 2352u + 40 * 2352u, CDTime::AbsoluteByte), 62, 13, 40,
         62 * 4500 * 2352u + 13 * 75 * 2352u + 40 * 2352u, 62 * 4500 + 13 * 75 + 40},
    };
    for (const Conversion& c : cases) {
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(c.time.validForms(), 7);
        EXPECT_EQ(c.time.minute(), c.minute);
        EXPECT_EQ(c.time.second(), c.second);
        EXPECT_EQ(c.time.frame(), c.frame);
        EXPECT_EQ(c.time.absoluteByte(), c.absoluteByte);
        EXPECT_EQ(c.time.absoluteFrame(), c.absoluteFrame);
    }
}

TEST(CDTime, otherFormsGiveTheUnsetTime) {
    // A single number cannot supply minute, second and frame, so this form leaves the time unset
    // instead of raising.
    CDTime t(1234, CDTime::MSF);
    EXPECT_FALSE(t.isSet());
    std::ostringstream text;
    text << t;
    EXPECT_EQ(text.str(), "Time not set\n");
}

TEST(CDTime, comparesByAbsoluteByteAlone) {
    EXPECT_EQ(CDTime(0, 60, 0), CDTime(1, 0, 0));
    EXPECT_LT(CDTime(0, 2, 0), CDTime(0, 2, 1));
    EXPECT_GT(CDTime(1, 0, 0), CDTime(0, 59, 74));
    EXPECT_LE(CDTime(0, 60, 0), CDTime(1, 0, 0));
}

TEST(CDTime, arithmeticWorksOnBytesAndWraps) {
    // 449999 frames plus one make 450000, which is minute 100: minutes are not limited to two
    // digits.
    CDTime sum = CDTime(99, 59, 74) + CDTime(0, 0, 1);
    EXPECT_EQ(sum.minute(), 100);
    EXPECT_EQ(sum.absoluteFrame(), 450000u);
    EXPECT_EQ(CDTime(0, 0, 5) - CDTime(0, 0, 1), CDTime(0, 0, 4));
    CDTime bytes = CDTime(352800, CDTime::AbsoluteByte) + CDTime(2352, CDTime::AbsoluteByte);
    EXPECT_EQ(bytes.second(), 2);
    EXPECT_EQ(bytes.frame(), 1);
    // The byte is an unsigned 32-bit value, so one frame below zero becomes 4294964944 and no
    // error is raised.
    CDTime wrapped = CDTime(0, 0, 1) - CDTime(0, 0, 2);
    EXPECT_EQ(wrapped.absoluteByte(), 0u - 2352u);
}

TEST(CDTime, layoutsWriteThreeBytes) {
    struct Row {
        int layout;
        uint8_t bytes[3];
    } rows[] = {
        {CDTime::msfBinary, {12, 34, 56}},
        {CDTime::fsmBinary, {56, 34, 12}},
        {CDTime::fsmBCD, {0x56, 0x34, 0x12}},
        {CDTime::msfBCD, {0x12, 0x34, 0x56}},
    };
    CDTime t(12, 34, 56);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.layout);
        const uint8_t* out = t.getMSFBuffer(row.layout);
        EXPECT_EQ(out[0], row.bytes[0]);
        EXPECT_EQ(out[1], row.bytes[1]);
        EXPECT_EQ(out[2], row.bytes[2]);
    }
    CDTime hundred(100, 0, 0);
    // The tens digit of 100 is 10, which fills the upper half of the byte as A. The value is
    // neither cut to two digits nor refused.
    EXPECT_EQ(hundred.getMSFBuffer(CDTime::msfBCD)[0], 0xA0);
}

TEST(CDTime, bcdRoundTripsEveryTwoDigitValue) {
    for (unsigned v = 0; v < 100; ++v) EXPECT_EQ(fromBcd(toBcd(v)), v);
    EXPECT_EQ(fromBcd(0x12), 12);
}

TEST(CDTime, textNamesEachFormOnItsOwnLine) {
    std::ostringstream text;
    text << CDTime(0, 2, 0);
    EXPECT_EQ(text.str(), "MSF: 00:02:00\nAbsolute byte: 352800\nAbsolute frame: 150\n");
}

TEST(CDTime, convertWithoutAFormRaisesAfterShowingIt) {
    PluginEnvironment environment;
    CDTime unset;
    try {
        unset.convert();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.messageLines().at(0), "Cannot perform time conversion");
        EXPECT_EQ(e.sourceFile(), "CDTime");
    }
    // The dialog has one entry although the test caught the exception, so the message is shown
    // without waiting for a handler.
    ASSERT_EQ(environment.dialog().shown.size(), 1u);
    EXPECT_NE(environment.dialog().shown[0].find("Cannot perform time conversion"),
              std::string::npos);
}

} // namespace
