// Storage that is slow, stalls or fails under an open disc (tools/FaultyStorage.h): reads
// ahead hide the slow and the stalled storage, failures reach the host as failures, and
// reads work again once the storage is back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include <SDL/SDL.h>

#include "audio/PlayCDDAData.h"
#include "base/SettingsStore.h"
#include "disc/CDInterface.h"
#include "disc/DiscImage.h"
#include "disc/DiscPreload.h"
#include "file/FileInterface.h"
#include "file/ReadAheadLayer.h"
#include "platform/Environment.h"
#include "subchannel/SubchannelData.h"
#include "tests/StorageChd.h"
#include "tests/TestSupport.h"
#include "tools/FaultyStorage.h"
#include "tools/PbpWriter.h"

namespace {

constexpr uint32_t imageSectors = 3000;

std::string sectorOf(FileInterface& reader) {
    return std::string(reinterpret_cast<const char*>(reader.getBuffer()), sectorBytes);
}

CDTime frame(uint32_t absolute) { return CDTime(absolute, CDTime::AbsoluteFrame); }

// The disc opened as the drive opens it, and the read-ahead over its reader (null without).
ReadAheadLayer* openReadingAhead(CDInterface& disc, const std::string& path) {
    disc.open(path, CDInterface::Patches::apply, CDInterface::Serving::host);
    return dynamic_cast<ReadAheadLayer*>(disc.reader());
}

// Reads the first sector and waits until most of what the layer holds is read ahead
// (bounded: a lost thread fails); returns that many sectors, three quarters of its most (the
// first read after a seek is short).
uint32_t readTheFirstAndWaitForMostAhead(ReadAheadLayer& ahead) {
    ahead.seek(frame(150));
    const uint32_t most = uint32_t(ahead.bytesAhead() / sectorBytes * 3 / 4);
    for (int i = 0; i < 20000 && ahead.sectorsReady() < most; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return most;
}

// A raw image and a CHD of the same sectors, each opened as the drive opens it.
class StorageFaults : public ::testing::Test {
protected:
    void SetUp() override {
        writePatternImage(environment.folder.file("game.bin"), imageSectors);
        SettingsStore::value("retryseconds") = "0.05";
    }
    // Empty for a CHD where no chdman makes one (under Wine): the raw rows still run.
    std::string image(bool chd) {
        if (!chd) return environment.folder.file("game.bin");
        const std::string cue = environment.folder.file("game.cue");
        writeFile(cue, "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        return chdOfSheet(cue, environment.folder.file("game.chd"));
    }
    // Expected bytes of the sector at disc frame f.
    static std::string expected(uint32_t f) { return patternSectors(f, 1); }

    PluginEnvironment environment;
};

TEST_F(StorageFaults, aFailedReadFailsAndTheSameSectorReadsOnceTheStorageIsBack) {
    const struct {
        const char* name;
        bool chd;
        const char* readAhead;
    } cases[] = {{"raw, on the host's thread", false, "0"},
                 {"raw, read ahead", false, "1"},
                 {"CHD, on the host's thread", true, "0"},
                 {"CHD, read ahead", true, "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsStore::value("readahead") = c.readAhead;
        const std::string path = image(c.chd);
        if (path.empty()) continue;
        FaultyStorage storage;
        storage.onlyPathsWith("game.");
        testing::internal::CaptureStdout();
        {
            CDInterface disc;
            disc.open(path, CDInterface::Patches::apply, CDInterface::Serving::host);
            FileInterface& reader = *disc.reader();
            EXPECT_EQ(dynamic_cast<ReadAheadLayer*>(&reader) != nullptr,
                      std::string(c.readAhead) != "0");
            reader.seek(frame(150));
            EXPECT_TRUE(sectorOf(reader) == expected(150));
            // Far past what was read ahead: the storage must answer it.
            const uint32_t far = 150 + 2500;
            storage.fail();
            for (int tries = 0; tries < 2; ++tries) {
                EXPECT_NE(outcome([&] { reader.seek(frame(far)); }), "opens");
                EXPECT_EQ(sectorOf(reader), std::string(sectorBytes, '\0'));
            }
            EXPECT_GT(storage.failedReads(), 0u);
            storage.back();
            reader.seek(frame(far));
            EXPECT_TRUE(sectorOf(reader) == expected(far));
            reader.seek(frame(far + 1));
            EXPECT_TRUE(sectorOf(reader) == expected(far + 1));
        }
        const std::string trace = testing::internal::GetCapturedStdout();
        const size_t failed = trace.find("Storage failed: ");
        ASSERT_NE(failed, std::string::npos) << trace;
        EXPECT_EQ(trace.find("Storage failed: ", failed + 1), std::string::npos) << trace;
        const size_t back = trace.find("Storage back: ");
        ASSERT_NE(back, std::string::npos) << trace;
        EXPECT_GT(back, failed);
        EXPECT_EQ(trace.find("Storage back: ", back + 1), std::string::npos) << trace;
    }
}

// The host reads in order what the thread has read while the storage is slow and then
// stalls: none of those reads waits.
TEST_F(StorageFaults, readsAheadServeTheHostWhileTheStorageIsSlowAndStalls) {
    for (bool chd : {false, true}) {
        SCOPED_TRACE(chd ? "CHD" : "raw");
        SettingsStore::value("readahead") = "1";
        const std::string path = image(chd);
        if (path.empty()) continue;
        FaultyStorage storage;
        storage.onlyPathsWith("game.");
        storage.slowEveryRead(std::chrono::microseconds(500));
        CDInterface disc;
        auto* ahead = openReadingAhead(disc, path);
        ASSERT_NE(ahead, nullptr);
        const uint32_t most = readTheFirstAndWaitForMostAhead(*ahead);
        ASSERT_GE(ahead->sectorsReady(), most);
        storage.stallNextRead();
        for (uint32_t f = 151; f < 150 + most; ++f) {
            ahead->seek(frame(f));
            ASSERT_TRUE(sectorOf(*ahead) == expected(f)) << f;
        }
        const ReadAheadLayer::Counts counts = ahead->counts();
        EXPECT_EQ(counts.waitedAfterSeek, 1u); // the first read
        EXPECT_EQ(counts.waitedInOrder, 0u);
        EXPECT_GE(counts.ready, 3u); // the windows after the first
        storage.release();
    }
}

// A host that reaches the sector a held thread is reading (a read the storage stalls, or a
// thread a busy machine does not run) reads on by itself, rightly, and waits for no release.
TEST_F(StorageFaults, aHostThatCatchesUpWithAHeldThreadReadsOnByItself) {
    SettingsStore::value("readahead") = "1";
    const std::string path = image(false);
    FaultyStorage storage;
    storage.onlyPathsWith("game.");
    CDInterface disc;
    auto* ahead = openReadingAhead(disc, path);
    ASSERT_NE(ahead, nullptr);
    const uint32_t most = readTheFirstAndWaitForMostAhead(*ahead);
    ASSERT_GE(ahead->sectorsReady(), most);
    storage.stallNextRead(std::chrono::seconds(60));
    // Half of it read lets the thread read on, and the storage holds that read.
    const uint32_t half = 150 + most / 2;
    for (uint32_t f = 151; f < half; ++f) {
        ahead->seek(frame(f));
        ASSERT_TRUE(sectorOf(*ahead) == expected(f)) << f;
    }
    for (int i = 0; i < 20000 && !storage.stalled(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(storage.stalled());
    // On past all it had read.
    auto reads = std::async(std::launch::async, [&] {
        for (uint32_t f = half; f < 150 + 2 * most; ++f) {
            ahead->seek(frame(f));
            if (sectorOf(*ahead) != expected(f)) return f;
        }
        return 0u;
    });
    const bool done = reads.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(storage.stalled());
    storage.release();
    ASSERT_TRUE(done) << "the host waited for the held thread";
    EXPECT_EQ(reads.get(), 0u);
    EXPECT_GE(ahead->counts().readByHost, 1u);
}

// A host reading faster than the storage gives reads for itself, since the thread could
// never get ahead of it; paced as an emulator paces it, it is read ahead of again.
TEST_F(StorageFaults, aHostFasterThanTheStorageReadsForItselfUntilItSlowsDown) {
    SettingsStore::value("readahead") = "1";
    const std::string path = image(false);
    FaultyStorage storage;
    storage.onlyPathsWith("game.");
    storage.slowEveryRead(std::chrono::milliseconds(2));
    CDInterface disc;
    auto* ahead = openReadingAhead(disc, path);
    ASSERT_NE(ahead, nullptr);
    uint32_t f = 150;
    for (; f < 150 + 1500; ++f) {
        ahead->seek(frame(f));
        ASSERT_TRUE(sectorOf(*ahead) == expected(f)) << f;
    }
    const ReadAheadLayer::Counts eager = ahead->counts();
    const uint64_t windows = eager.ready + eager.waitedAfterSeek + eager.waitedInOrder;
    // All but the first few, which find it out.
    EXPECT_GE(eager.readByHost + 8, windows);
    // A sector a millisecond: a window lasts many reads' time.
    for (; f < 150 + 1500 + 600; ++f) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ahead->seek(frame(f));
        ASSERT_TRUE(sectorOf(*ahead) == expected(f)) << f;
    }
    const ReadAheadLayer::Counts paced = ahead->counts();
    EXPECT_GE(paced.ready - eager.ready, 4u);
    EXPECT_LE(paced.readByHost - eager.readByHost, 2u);
}

// The player reads ahead as the host's reads do: while the storage stalls, the sound device
// gets the music the thread has read.
TEST_F(StorageFaults, thePlayerReadsAheadToo) {
    setEnvironment("SDL_AUDIODRIVER", "dummy");
    SettingsStore::value("readahead") = "1";
    const std::string cue = environment.folder.file("game.cue");
    writeFile(cue, "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                   "  TRACK 02 AUDIO\n    INDEX 01 00:10:00\n");
    FaultyStorage storage;
    storage.onlyPathsWith("game.bin");
    CDInterface disc;
    disc.open(cue, CDInterface::Patches::apply, CDInterface::Serving::host);
    const CDTime start = disc.getTrack(2).start;
    CDDAData* player = disc.player();
    ASSERT_EQ(player->play(start), 0);
    // The device's own thread waits while the callback is called here.
    SDL_LockAudio();
    std::vector<uint8_t> out(4 * sectorBytes);
    PlayCDDAData::audioCallback(player, out.data(), int(out.size()));
    EXPECT_TRUE(std::memcmp(out.data(), expected(start.absoluteFrame()).data(), sectorBytes) == 0);
    // Until the thread has filled its megabyte and reads no more.
    for (uint64_t before = ~0u; before != storage.reads();) {
        before = storage.reads();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    storage.stallNextRead(std::chrono::seconds(30));
    const uint32_t first = start.absoluteFrame() + 4;
    for (uint32_t k = 0; k < 80; ++k) {
        PlayCDDAData::audioCallback(player, out.data(), int(out.size()));
        ASSERT_TRUE(std::memcmp(out.data(), patternSectors(first + 4 * k, 4).data(), out.size()) ==
                    0)
            << k;
    }
    // Played while the storage is held: the thread, reading on into the room the player made,
    // is the one that waits (had the player read the storage itself, it would have waited
    // out the stall above, and none would be left).
    for (int i = 0; i < 20000 && !storage.stalled(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(storage.stalled());
    storage.release();
    SDL_UnlockAudio();
    player->stop();
}

// Closing while the thread retries a failing storage, or reads one that is slow, does not
// wait for the retries; swapping discs while reading and a copy read on another thread (as
// the player reads) share nothing unguarded (ThreadSanitizer runs this).
TEST_F(StorageFaults, closingAndSwappingStopTheThreadAtOnce) {
    SettingsStore::value("readahead") = "1";
    SettingsStore::value("retryseconds") = "60";
    const std::string path = image(false);
    FaultyStorage storage;
    storage.onlyPathsWith("game.");
    {
        auto disc = std::make_unique<CDInterface>();
        auto* ahead = openReadingAhead(*disc, path);
        ASSERT_NE(ahead, nullptr);
        const uint32_t most = readTheFirstAndWaitForMostAhead(*ahead);
        ASSERT_GE(ahead->sectorsReady(), most);
        storage.fail();
        // Far into what is read ahead: the thread has room to read on, from the storage.
        disc->reader()->seek(frame(150 + most * 3 / 4));
        for (int i = 0; i < 20000 && storage.failedReads() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(storage.failedReads(), 0u);
        // A bound far past any stop, far short of the retry time.
        auto closed = std::async(std::launch::async, [&] { disc.reset(); });
        EXPECT_EQ(closed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        storage.back();
    }
    storage.slowEveryRead(std::chrono::microseconds(200));
    for (int swap = 0; swap < 6; ++swap) {
        SCOPED_TRACE(swap);
        CDInterface disc;
        disc.open(path, CDInterface::Patches::apply, CDInterface::Serving::host);
        std::unique_ptr<FileInterface> copy = disc.reader()->reopen();
        std::thread player([&] {
            for (uint32_t f = 900; f < 900 + 40 * uint32_t(swap); ++f) {
                copy->seek(frame(f));
                ASSERT_TRUE(sectorOf(*copy) == expected(f));
            }
        });
        for (uint32_t f = 150 + 97 * uint32_t(swap); f < 150 + 97 * uint32_t(swap) + 50; ++f) {
            disc.reader()->seek(frame(f));
            ASSERT_TRUE(sectorOf(*disc.reader()) == expected(f));
        }
        player.join();
    }
}

// Once the copy is complete the storage may go away: every read of the disc, the player's
// copy included, is good and none reaches the storage.
TEST_F(StorageFaults, aPreloadedDiscReadsWellWithTheStorageGone) {
    const struct {
        const char* name;
        bool chd;
        const char* readAhead;
    } cases[] = {
        {"raw", false, "0"}, {"raw, read ahead", false, ""}, {"CHD, read ahead", true, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsStore::value("readahead") = c.readAhead;
        SettingsStore::value("preload") = "1";
        // Its subchannel file is the disc's too.
        SettingsStore::value("subenable") = "1";
        std::string blocks(size_t(imageSectors) * 96, '\0');
        for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = char(i / 96 * 7 + i % 96);
        writeFile(environment.folder.file("game.sub"), blocks);
        const std::string path = image(c.chd);
        if (path.empty()) continue;
        FaultyStorage storage;
        storage.onlyPathsWith("game.");
        CDInterface disc;
        disc.open(path, CDInterface::Patches::apply, CDInterface::Serving::host);
        const DiscPreload* copy = disc.preloaded();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->refusal(), "");
        // Each file as stored: the CHD's own size.
        EXPECT_EQ(copy->bytes(), readFile(path).size() + blocks.size());
        for (int i = 0; i < 20000 && !copy->complete(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(copy->complete());
        storage.fail();
        std::unique_ptr<FileInterface> player = disc.reader()->reopen();
        for (uint32_t f = 150; f < 150 + imageSectors; f += 7) {
            disc.reader()->seek(frame(f));
            ASSERT_TRUE(sectorOf(*disc.reader()) == expected(f)) << f;
            player->seek(frame(150 + imageSectors - 1 - (f - 150)));
            ASSERT_TRUE(sectorOf(*player) == expected(150 + imageSectors - 1 - (f - 150))) << f;
            SubchannelData* sub = disc.subchannelSource();
            ASSERT_EQ(sub->sourceFile(), environment.folder.file("game.sub"));
            sub->seek(frame(f));
            ASSERT_EQ(std::string(reinterpret_cast<char*>(sub->getBuffer()), 96),
                      blocks.substr(size_t(f - 150) * 96, 96))
                << f;
        }
        EXPECT_EQ(storage.failedReads(), 0u);
        storage.back();
    }
}

// In a file of several discs it is the disc in the drive that is copied: its blocks, not
// the other discs'.
TEST_F(StorageFaults, aPreloadOfAFileOfSeveralDiscsCopiesTheDiscInTheDrive) {
    pbpwriter::DiscSource small, large;
    small.image = patternSectors(150, 40);
    large.image = patternSectors(150, 1200);
    const std::string path = environment.folder.file("Game.pbp");
    writeFile(path, pbpwriter::writePbp({small, large}));
    SettingsStore::value("preload") = "1";
    for (size_t chosen : {1, 2}) {
        SCOPED_TRACE(chosen);
        chooseDisc(path, chosen);
        FaultyStorage storage;
        storage.onlyPathsWith("Game.pbp");
        CDInterface disc;
        disc.open(path, CDInterface::Patches::apply, CDInterface::Serving::host);
        const DiscPreload* copy = disc.preloaded();
        ASSERT_NE(copy, nullptr);
        for (int i = 0; i < 20000 && !copy->complete(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(copy->complete());
        // Less than the file, and disc 2's blocks more than disc 1's.
        EXPECT_LT(copy->bytes(), readFile(path).size());
        if (chosen == 1) {
            EXPECT_LT(copy->bytes(), readFile(path).size() / 2);
        }
        storage.fail();
        const uint32_t sectors = chosen == 1 ? 40 : 1200;
        std::unique_ptr<FileInterface> player = disc.reader()->reopen();
        for (uint32_t f = 150; f < 150 + sectors; ++f) {
            disc.reader()->seek(frame(f));
            ASSERT_TRUE(sectorOf(*disc.reader()) == expected(f)) << f;
        }
        player->seek(frame(150 + sectors - 1));
        EXPECT_TRUE(sectorOf(*player) == expected(150 + sectors - 1));
        EXPECT_EQ(storage.failedReads(), 0u);
        storage.back();
    }
}

TEST(Preload, isRefusedWhenTheCopyWouldTakeMoreThanHalfOfTheFreeMemory) {
    const struct {
        uint64_t bytes, available;
        bool refused;
    } rows[] = {{500, 1000, false},
                {501, 1000, true},
                {0, 1000, false},
                {1, 0, true},
                {uint64_t(700) << 20, uint64_t(1400) << 20, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.bytes) + " of " + std::to_string(row.available));
        EXPECT_EQ(!preloadRefusal(row.bytes, row.available).empty(), row.refused);
    }
    EXPECT_EQ(preloadRefusal(uint64_t(3) << 20, uint64_t(4) << 20),
              "the disc's files take 3.0 MB, more than half of the free memory (4.0 MB)");
    // What the system says is free: twice of it is refused however it moves meanwhile.
    const uint64_t free = availableMemoryBytes();
    ASSERT_GT(free, 0u);
    DiscPreload tooLarge({{"/nowhere/game.bin", 0, free * 2}}, false);
    EXPECT_NE(tooLarge.refusal().find("more than half of the free memory"), std::string::npos)
        << tooLarge.refusal();
    EXPECT_FALSE(tooLarge.complete());
}

} // namespace
