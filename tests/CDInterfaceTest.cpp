/*
 * Opens bare disc images and checks the track table, the player and the drive position that
 * result, and also which byte layout for times a host's executable name selects. Each disc test
 * creates its PluginEnvironment first, because the image lies in that environment's temporary
 * folder, and opens the disc before it asks for anything else.
 */
#include <gtest/gtest.h>

#include "audio/PlayCDDAData.h"
#include "disc/CDInterface.h"
#include "file/FileInterface.h"
#include "tests/TestSupport.h"

namespace {

// Only the last part of the path counts, without regard to case, so a folder called pcsx.d selects
// nothing. The name must match as a whole: epsxe170 is not epsxe. A path that is not known gives
// fsmBinary, while a known but unlisted name gives msfBCD.
TEST(HostTimeLayout, executableNameSelectsTheLayout) {
    struct Row {
        const char* path;
        bool known;
        int layout;
    } rows[] = {
        {"C:\\Program Files\\ePSXe\\ePSXe.exe", true, CDTime::fsmBinary},
        {"C:\\emu\\PCSX2.EXE", true, CDTime::fsmBinary},
        {"/usr/games/pcsx", true, CDTime::fsmBinary},
        {"/usr/bin/pcsxr", true, CDTime::fsmBinary},
        {"tester", true, CDTime::fsmBinary},
        {"", false, CDTime::fsmBinary},
        {"C:\\emu\\epsxe170.exe", true, CDTime::msfBCD},
        {"/usr/bin/mednafen", true, CDTime::msfBCD},
        {"/opt/pcsx.d/other", true, CDTime::msfBCD},
        {"/home/u/my.pcsx/tarko-host", true, CDTime::msfBCD},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(timeLayoutForHost(row.path, row.known), row.layout);
    }
}

TEST(CDInterface, bareImageGivesOneTrackAndTheSilentPlayer) {
    PluginEnvironment environment;
    writePatternImage(environment.folder.file("game.bin"), 600);
    CDInterface disc;
    disc.open(environment.folder.file("game.bin"));
    // Index 0 is the lead-out and index 1 the only track. The 600 sectors last 8 seconds and start
    // at 00:02:00, so the lead-out is at 00:10:00. The track's end is its last sector, 00:09:74,
    // not the one after it.
    ASSERT_EQ(disc.trackCount(), 2u);
    Track leadOut = disc.getTrack(0);
    EXPECT_EQ(leadOut.start, CDTime(0, 10, 0));
    EXPECT_EQ(leadOut.end, CDTime(0, 10, 0));
    EXPECT_EQ(leadOut.length, CDTime(0, 10, 0));
    Track first = disc.getTrack(1);
    EXPECT_EQ(first.number, 0);
    EXPECT_EQ(first.start, CDTime(0, 2, 0));
    EXPECT_EQ(first.end, CDTime(0, 9, 74));
    EXPECT_EQ(first.length, CDTime(0, 8, 0));
    EXPECT_EQ(disc.player()->play(CDTime(0, 2, 0)), -1);
    EXPECT_EQ(disc.player()->stop(), -1);
}

TEST(CDInterface, trackLookupPastTheTableRaisesWithTheIndex) {
    PluginEnvironment environment;
    writePatternImage(environment.folder.file("game.bin"), 20);
    CDInterface disc;
    disc.open(environment.folder.file("game.bin"));
    try {
        disc.getTrack(2);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        // With two entries, index 2 is the first invalid one. The number follows the text without
        // a space.
        EXPECT_EQ(e.messageLines().at(0), "Track number out of bounds2\n"); // with its line break
        EXPECT_EQ(e.sourceFile(), "CDInterface");
    }
}

TEST(CDInterface, drivePositionIsTheLastSectorSought) {
    PluginEnvironment environment;
    writePatternImage(environment.folder.file("game.bin"), 20);
    CDInterface disc;
    disc.open(environment.folder.file("game.bin"));
    disc.reader()->seek(CDTime(0, 2, 7));
    EXPECT_EQ(disc.drivePosition(), CDTime(0, 2, 7));
}

TEST(CDInterface, failedOpenKeepsWhatWasBuilt) {
    PluginEnvironment environment;
    CDInterface disc;
    EXPECT_THROW(disc.open(environment.folder.file("missing.bin")), Exception);
    EXPECT_EQ(disc.reader(), nullptr);
    EXPECT_EQ(disc.trackCount(), 0u);
}

} // namespace
