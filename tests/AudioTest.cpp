#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "audio/PlayCDDAData.h"
#include "base/SettingsStore.h"
#include "disc/CDInterface.h"
#include "file/FileInterface.h"
#include "platform/Environment.h"
#include "tests/ChdFixture.h"
#include "tests/TestSupport.h"
#include "tools/SectorPattern.h"

namespace {

CDTime frame(uint32_t f) { return CDTime(f, CDTime::AbsoluteFrame); }

// Track 1 (data) 150..599, track 2 450..1049, track 3 1050..1499, lead-out 1500: the table
// a cue sheet with INDEX 01 at 00:00:00, 00:06:00 and 00:14:00 gives for 1500 sectors.
class Audio : public ::testing::Test {
protected:
    PluginEnvironment environment;
    std::string output = environment.folder.file("audio.raw");
    CDInterface disc;

    void SetUp() override {
        setEnvironment("SDL_AUDIODRIVER", "disk");
        setEnvironment("SDL_DISKAUDIOFILE", output.c_str());
        setEnvironment("SDL_DISKAUDIODELAY", "1");
        writePatternImage(environment.folder.file("game.bin"), 1500);
        writeFile(environment.folder.file("game.cue"),
                  "FILE \"game.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                  " TRACK 02 AUDIO\n  INDEX 01 00:06:00\n TRACK 03 AUDIO\n  INDEX 01 00:14:00\n");
    }

    CDDAData& open(const char* repeat, const char* volume) {
        SettingsStore::value("repeat") = repeat;
        SettingsStore::value("volume") = volume;
        disc.open(environment.folder.file("game.cue"));
        return *disc.player();
    }

    static constexpr size_t bufferBytes = 9408;

    // Plays until the device has written `bytes` of the stream, then stops; what it wrote.
    // While the device starts, before our callback runs, SDL writes silent buffers (more of
    // them on a busy machine): those are skipped.
    std::string capture(CDDAData& player, const CDTime& at, size_t bytes) {
        EXPECT_EQ(player.play(at), 0);
        const std::string silentBuffer(bufferBytes, '\0');
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string sound;
        size_t start = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The device writes far faster than real time: read only past the silence
            // already skipped, and no more than is wanted.
            sound = readFileRange(output, start, bytes + bufferBytes);
            size_t silent = 0;
            while (silent + bufferBytes <= sound.size() &&
                   sound.compare(silent, bufferBytes, silentBuffer) == 0)
                silent += bufferBytes;
            start += silent;
            sound.erase(0, silent);
            if (sound.size() >= bytes + bufferBytes) break;
        }
        player.stop();
        EXPECT_GE(sound.size(), bytes);
        return sound.substr(0, bytes);
    }

    // Plays until the device has written `bytes`, then stops; everything it wrote.
    std::string captureAll(CDDAData& player, const CDTime& at, size_t bytes) {
        EXPECT_EQ(player.play(at), 0);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline &&
               (!fileExists(output) || std::filesystem::file_size(output) < bytes))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        player.stop();
        return readFile(output);
    }

    static std::string sectors(uint32_t first, uint32_t count) {
        std::string bytes(size_t(count) * 2352, '\0');
        for (uint32_t i = 0; i < count; ++i)
            fillPatternSector(reinterpret_cast<uint8_t*>(&bytes[size_t(i) * 2352]), first + i);
        return bytes;
    }
};

TEST(AudioPlan, requestsAreAdjustedToTrackStarts) {
    std::vector<Track> tracks(4);
    tracks[1].start = frame(150), tracks[1].length = frame(450);
    tracks[2].start = frame(450), tracks[2].length = frame(600);
    tracks[3].start = frame(1050), tracks[3].length = frame(450);
    struct Row {
        const char* behaviour;
        uint32_t request;
        int mode;
        bool playable;
        uint32_t start, end, restart;
        uint32_t imageEnd = 1500;
    } rows[] = {
        {"inside the data track plays track 2", 200, 1, true, 450, 1050, 450},
        {"first two seconds of a track", 599, 1, true, 450, 1050, 450},
        {"exactly at a track start", 1050, 1, true, 1050, 1500, 1050},
        {"last two seconds before the next track", 901, 0, true, 1050, 1500, 1050},
        {"two seconds before the next track is still this one", 900, 0, true, 900, 1050, 900},
        {"mid-track repeat one restarts mid-track", 700, 1, true, 700, 1050, 700},
        {"repeat all runs to the last track, restarts at track 2", 700, 2, true, 700, 1500, 450},
        {"past the last track in repeat all starts track 2", 1600, 2, true, 450, 1500, 450},
        {"past the last track in play one is refused", 1600, 0, false, 1600, 1500, 1600},
        {"exactly at the end in repeat all is refused", 1500, 2, false, 1500, 1500, 450},
        {"the image end ends a track that runs past it", 1250, 0, true, 1250, 1300, 1250, 1300},
        {"repeat all ends at the image end", 700, 2, true, 700, 1300, 450, 1300},
        {"a start past the image end in repeat one is refused", 1350, 1, false, 1350, 1300, 1350,
         1300},
        {"a start past the image end in repeat all starts track 2", 1350, 2, true, 450, 1300, 450,
         1300},
        {"an image that ends before track 2 plays nothing", 200, 2, false, 450, 400, 450, 400},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.behaviour);
        Stretch s = planStretch(tracks, frame(row.request), row.mode, frame(row.imageEnd));
        EXPECT_EQ(s.playable, row.playable);
        EXPECT_EQ(s.start.absoluteFrame(), row.start);
        EXPECT_EQ(s.end.absoluteFrame(), row.end);
        EXPECT_EQ(s.restart.absoluteFrame(), row.restart);
    }
}

TEST(AudioSettings, volumeAndRepeatTexts) {
    NoCDDAData player;
    struct Row {
        const char* text;
        float volume;
    } volumes[] = {{"50", 0.5f}, {"", 1.0f},    {"abc", 1.0f},
                   {"-5", 0.0f}, {"250", 1.0f}, {" 75x", 0.75f}};
    for (const Row& row : volumes) {
        player.setVolume(row.text);
        EXPECT_FLOAT_EQ(player.volume, row.volume) << row.text;
    }
    const std::pair<const char*, int> modes[] = {
        {"repeatAll", 2}, {"repeatOne", 1}, {"playOne", 0}, {"RepeatOne", 2}, {"", 2}};
    for (const auto& [text, mode] : modes) {
        player.setRepeatMode(text);
        EXPECT_EQ(player.repeatMode, mode) << text;
    }
}

TEST_F(Audio, fullVolumeWritesTheTrackBytesFromTheAdjustedStart) {
    CDDAData& player = open("repeatAll", "100");
    EXPECT_TRUE(capture(player, frame(600), 20 * 2352) == sectors(600, 20));
}

// CHD images keep audio big-endian: the player must get the little-endian samples back.
TEST_F(Audio, chdAudioPlaysBitExact) {
    makeMixedDisc(environment.folder.path());
    const std::string chd = environment.folder.file("mixed.chd");
    makeChd(environment.folder.file("mixed.cue"), chd, "");
    SettingsStore::value("repeat") = "repeatAll";
    SettingsStore::value("volume") = "100";
    disc.open(chd);
    // A request early in track 3 starts at its INDEX 01, LBA 112 (frame 262): 20 sectors of
    // the source from there.
    const std::string source = readFile(environment.folder.file("mixed.bin"));
    EXPECT_TRUE(capture(*disc.player(), frame(300), 20 * 2352) ==
                source.substr(112 * 2352, 20 * 2352));
}

TEST_F(Audio, halfVolumeTruncatesEverySampleAndZeroSilences) {
    CDDAData& player = open("repeatAll", "50");
    const std::string got = capture(player, frame(600), 8 * 2352);
    const std::string source = sectors(600, 8);
    for (size_t i = 0; i < source.size(); i += 2) {
        int16_t in = static_cast<int16_t>(uint8_t(source[i]) | uint8_t(source[i + 1]) << 8);
        int16_t out = static_cast<int16_t>(uint8_t(got[i]) | uint8_t(got[i + 1]) << 8);
        ASSERT_EQ(out, static_cast<int16_t>(in / 2)) << i; // truncated toward zero
    }
    std::filesystem::remove(output);
    player.setVolume("0");
    const std::string silent = captureAll(player, frame(700), 8 * 2352);
    EXPECT_GE(silent.size(), 8u * 2352);
    EXPECT_TRUE(silent == std::string(silent.size(), '\0'));
}

TEST_F(Audio, playOneEndsInSilenceAndStopsReportingPlay) {
    CDDAData& player = open("playOne", "100");
    const std::string got = capture(player, frame(900), 160 * 2352);
    EXPECT_TRUE(got.substr(0, 150 * 2352) == sectors(900, 150));
    EXPECT_TRUE(got.substr(150 * 2352) == std::string(10 * 2352, '\0'));
    ASSERT_EQ(player.play(frame(900)), 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (player.isPlaying() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.position(), frame(1049)); // the track's last sector
    // The drive no longer plays: it is where the last read left it.
    disc.reader()->seek(frame(200));
    EXPECT_EQ(disc.drivePosition(), frame(200));
    player.stop();
    EXPECT_EQ(disc.drivePosition(), frame(200));
}

TEST_F(Audio, repeatOneRestartsAtTheRequestedTime) {
    CDDAData& player = open("repeatOne", "100");
    const std::string got = capture(player, frame(800), 260 * 2352);
    EXPECT_TRUE(got == sectors(800, 250) + sectors(800, 10));
}

TEST_F(Audio, repeatAllContinuesAtTrackTwo) {
    CDDAData& player = open("repeatAll", "100");
    const std::string got = capture(player, frame(1480), 30 * 2352);
    const std::string expected = sectors(1480, 20) + sectors(450, 10);
    for (size_t i = 0; i < got.size(); i += 2352)
        EXPECT_TRUE(got.substr(i, 2352) == expected.substr(i, 2352)) << "sector " << i / 2352;
}

TEST_F(Audio, secondPlayMovesOnlyForAnotherTime) {
    setEnvironment("SDL_DISKAUDIODELAY", "50"); // slow enough to look at the position
    CDDAData& player = open("repeatAll", "100");
    ASSERT_EQ(player.play(frame(600)), 0);
    EXPECT_TRUE(player.isPlaying());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (player.position() <= frame(600) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const CDTime before = player.position();
    EXPECT_GT(before, frame(600));
    EXPECT_EQ(player.play(frame(600)), 0); // the same request: nothing changes
    EXPECT_GE(player.position(), before);
    EXPECT_EQ(player.play(frame(1200)), 0);
    const CDTime moved = player.position();
    EXPECT_GE(moved, frame(1200));
    EXPECT_LT(moved, frame(1240)); // at most a few buffers later, on a busy machine
    EXPECT_EQ(disc.drivePosition(), moved);
    EXPECT_EQ(player.stop(), 0);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.stop(), 0);
}

TEST_F(Audio, requestPastTheStretchIsRefusedWithoutADevice) {
    CDDAData& player = open("playOne", "100");
    EXPECT_EQ(player.play(frame(1600)), -1);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_FALSE(fileExists(output));
}

} // namespace
