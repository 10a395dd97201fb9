// Storage that fails under an open disc, seen through the exports: the image cut to nothing
// while open (a share gone) and put back. The read fails as a drive's does and reads again
// once the file is back, without the disc being reopened; the trace says each once.
#include <gtest/gtest.h>

#include "tests/HostFixture.h"

namespace {

class StorageHost : public HostTest {};

TEST_F(StorageHost, aReadTheStorageFailsFailsAndReadsAgainOnceTheFileIsBack) {
    writePatternImage(folder.file("game.bin"), 42 * 75);
    writeFile(folder.file("keep.bin"), readFile(folder.file("game.bin")));
    setAutorun(folder.file("game.bin"));
    setSetting("retryseconds", "0.2");
    // cp writes into the file the plugin holds open, as a share coming back gives the same file.
    const std::string gone = "run:truncate -s 0 " + folder.file("game.bin");
    const std::string back = "run:cp " + folder.file("keep.bin") + " " + folder.file("game.bin");
    // 1 MB is read ahead: 00:30:00 lies past it.
    for (const char* readAhead : {"0", "1"}) {
        SCOPED_TRACE(std::string("readahead ") + readAhead);
        setSetting("readahead", readAhead);
        ProcessResult r =
            host({"open", "read:00:02:00", gone, "read:00:30:00", "buffer", "read:00:30:00",
                  "buffer", back, "read:00:30:00", "read:00:30:01", "read:00:02:01", "close"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(answers(r),
                  (std::vector<std::string>{"CDRopen 0", "CDRreadTrack 00:02:00 0 pattern-ok",
                                            "run 0", "CDRreadTrack 00:30:00 -1 -",
                                            "CDRgetBuffer zeros", "CDRreadTrack 00:30:00 -1 -",
                                            "CDRgetBuffer zeros", "run 0",
                                            "CDRreadTrack 00:30:00 0 pattern-ok",
                                            "CDRreadTrack 00:30:01 0 pattern-ok",
                                            "CDRreadTrack 00:02:01 0 pattern-ok", "CDRclose 0"}));
        const std::string failed = "Storage failed: " + folder.file("game.bin") + " cannot be read";
        const size_t at = r.out.find(failed);
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Storage failed: ", at + 1), std::string::npos) << r.out;
        const size_t again = r.out.find("Storage back: " + folder.file("game.bin") + " reads again");
        ASSERT_NE(again, std::string::npos) << r.out;
        EXPECT_GT(again, at);
        EXPECT_EQ(r.out.find("Storage back: ", again + 1), std::string::npos) << r.out;
        // No window for it: the host's call is answered.
        EXPECT_EQ(r.err.find("TarkoCDR: Error reading image"), std::string::npos) << r.err;
        writeFile(folder.file("game.bin"), readFile(folder.file("keep.bin")));
    }
}

// `cdrtarko info` says when the disc is in memory.
TEST_F(StorageHost, infoSaysWhenTheDiscIsInMemory) {
    writePatternImage(folder.file("game.bin"), 300);
    for (const char* preload : {"1", ""}) {
        SCOPED_TRACE(*preload ? "preload on" : "preload off");
        setSetting("preload", preload);
        ProcessResult info = tool({"info", folder.file("game.bin")});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(info.out.find("Preload: the disc is in memory (0.7 MB)\n") != std::string::npos,
                  *preload != 0)
            << info.out;
    }
}

} // namespace
