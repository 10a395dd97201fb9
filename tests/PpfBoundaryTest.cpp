// A PPF patch beside an image, as the host and the tool see it.
#include "tests/HostFixture.h"

namespace {

class Patches : public HostTest {};

// Track 1 data on 150 sectors, track 2 audio on 150, in one file. The patch changes 16
// bytes a host's buffer shows of sector 10, the sync of sector 20 (which the host's buffer
// leaves out, and verify would check), and a stretch of the audio across the end of
// sector 160 (00:04:10).
TEST_F(Patches, patchedBytesReachTheHostAndTheMusicButNotTheImageOrVerify) {
    const std::string image = folder.file("game.bin");
    writePatternImage(image, 300);
    const std::string original = readFile(image);
    writeFile(folder.file("game.cue"), "FILE \"game.bin\" BINARY\n"
                                       "  TRACK 01 MODE2/2352\n"
                                       "    INDEX 01 00:00:00\n"
                                       "  TRACK 02 AUDIO\n"
                                       "    INDEX 01 00:02:00\n");
    const std::vector<PpfRecord> records{{10 * 2352 + 12, "patched-sector!!"},
                                         {20 * 2352, std::string(12, 'U')},
                                         {161 * 2352 - 100, std::string(200, '\x42')}};
    std::string expected = original;
    for (const PpfRecord& record : records)
        expected.replace(record.offset, record.bytes.size(), record.bytes);
    PpfShape shape;
    shape.block = original.substr(0x9320, 1024);
    const std::string patch = folder.file("game.ppf");
    writeFile(patch, ppfFile(shape, records));

    // The disc's true table: track 2 at 00:04:00, where its sectors are read.
    setSetting("pregaps", "accurate");
    ProcessResult unpatchedVerify;
    {
        std::filesystem::rename(patch, patch + ".away");
        unpatchedVerify = tool({"verify", folder.file("game.cue")});
        std::filesystem::rename(patch + ".away", patch);
    }

    captureAudio();
    setAutorun(folder.file("game.cue"));
    ProcessResult r = host({"open", "bytes:00:02:10", "bytes:00:02:11", "verify:00:02:00:300",
                            "play:00:04:00", "waitaudio:47040", "stop"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> answered = answers(r);
    ASSERT_GE(answered.size(), 4u) << r.out;
    EXPECT_EQ(answered[1], "bytes 00:02:10 0 " + std::string("706174636865642d736563746f722121"));
    EXPECT_EQ(answered[2].substr(0, 25), "bytes 00:02:11 0 00021102");
    EXPECT_EQ(answered[3], "verify 00:02:00 297/300 sectors match");
    EXPECT_TRUE(capturedAudio(20 * 2352) == expected.substr(150 * 2352, 20 * 2352));
    EXPECT_TRUE(readFile(image) == original);

    ProcessResult info = tool({"info", folder.file("game.cue")});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Patch: " + patch + ", PPF 3.0, changes 228 bytes\n"),
              std::string::npos)
        << info.out;
    // The image as dumped: the same answer as without the patch.
    ProcessResult verify = tool({"verify", folder.file("game.cue")});
    EXPECT_EQ(verify.status, unpatchedVerify.status);
    EXPECT_EQ(verify.out, unpatchedVerify.out);

    setSetting("patches", "off");
    r = host({"open", "verify:00:02:00:300"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(answers(r).back(), "verify 00:02:00 300/300 sectors match");
}

TEST_F(Patches, aPatchForAnotherDiscIsNamedWithItsReasonAndLeftOut) {
    const std::string image = folder.file("game.bin");
    writePatternImage(image, 40);
    PpfShape shape;
    shape.version = 2; // always validated against sector 16
    writeFile(folder.file("Game.PPF"), ppfFile(shape, {{100, "x"}}));
    setAutorun(image);
    ProcessResult r = host({"open", "verify:00:02:00:40"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(answers(r).back(), "verify 00:02:00 40/40 sectors match");
    ProcessResult info = tool({"info", image});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Patch: " + folder.file("Game.PPF") +
                            ", not applied: its validation block does not match this disc "
                            "image; the patch is probably for another disc or version\n"),
              std::string::npos)
        << info.out;
}

} // namespace
