// What games that look closely at the drive see through the exports: positions taken from
// the Q channel by a host that checks its CRC, the LibCrypt key check, and CD audio heard
// once when the host plays the sectors itself.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/HostFixture.h"
#include "tests/LibCryptFixture.h"
#include "tools/PlayStationVolume.h"

namespace {

class Drive : public HostTest {
protected:
    // Past the last LibCrypt position (03:35:42).
    static constexpr uint32_t discSectors = 16300;

    std::string writeDisc(const std::string& name, const std::string& serial) {
        PlayStationVolume volume;
        volume.systemCnf = "BOOT = cdrom:\\" + serial + ";1\r\nTCB = 4\r\n";
        const std::string image = folder.file(name);
        EXPECT_TRUE(writePlayStationImage(image, volume, discSectors));
        return image;
    }

    static std::vector<std::string> linesStartingWith(const std::string& text,
                                                      const std::string& prefix) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) lines.push_back(line);
        return lines;
    }
};

// A host of the PCSX family takes a plugin's Q in track 1 only when its CRC is right; with
// subchannel on, computed positions must carry it, or every position reads as nothing.
TEST_F(Drive, positionsInTrackOneReachAHostThatChecksTheCrc) {
    writePatternImage(folder.file("game.bin"), 42 * 75);
    writeFile(folder.file("game.cue"), "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                       "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                                       "    INDEX 01 00:20:00\n");
    setAutorun(folder.file("game.cue"));
    // Track 2 starts at 00:20:00 under the default table; the host computes its positions.
    for (const char* subenable : {"", "1"}) {
        SCOPED_TRACE(*subenable ? "subchannel on" : "subchannel off");
        setSetting("subenable", subenable);
        ProcessResult r = host({"open", "locp:00:02:16", "locp:00:19:74", "locp:00:22:05"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(linesStartingWith(r.out, "GetlocP"),
                  (std::vector<std::string>{"GetlocP 00:02:16 0101000016000216",
                                            "GetlocP 00:19:74 0101001774001974",
                                            "GetlocP 00:22:05 0201000205002205"}));
    }
}

// The game's own check at the 16 positions, with the subchannel setting off as it is by
// default: a protected title reads its side file anyway.
TEST_F(Drive, libCryptKeyCheckGivesTheKeyTheSideFileImplies) {
    const LibCryptFiles files = libCryptFiles(keyB001Frames(), discSectors);
    const std::string warning =
        "SLES-02080 is protected by LibCrypt: put its subchannel file (GAME.sbi or GAME.lsd, "
        "named like the image) beside the image, or the game will stop at its protection check";
    const struct {
        const char* name;
        const char* serial;
        const char* extension; // nullptr: no side file
        const std::string* bytes;
        const char* subenable;
        const char* key;
    } rows[] = {
        {".sbi", "SLES_020.80", ".sbi", &files.sbi, "", "b001"},
        {".lsd", "SLES_020.80", ".lsd", &files.lsd, "", "b001"},
        {".sub", "SLES_020.80", ".sub", &files.sub, "", "b001"},
        {".sbi, subchannel on", "SLES_020.80", ".sbi", &files.sbi, "1", "b001"},
        {"no side file", "SLES_020.80", nullptr, nullptr, "", "0000"},
        {"an unprotected disc, subchannel on", "SLUS_007.09", nullptr, nullptr, "1", "0000"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = "game" + std::to_string(++n);
        const std::string image = writeDisc(name + ".bin", row.serial);
        if (row.extension) writeFile(folder.file(name + row.extension), *row.bytes);
        setAutorun(image);
        setSetting("subenable", row.subenable);
        // A pause and a resume open the drive again: the warning is told once.
        ProcessResult r = host({"init", "open", "libcrypt", "close", "open", "libcrypt"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string key = std::string("LibCrypt key ") + row.key;
        EXPECT_EQ(linesStartingWith(r.out, "LibCrypt key"), (std::vector<std::string>{key, key}));
        const bool warned = std::string(row.serial) == "SLES_020.80" && !row.extension;
        size_t told = 0;
        for (size_t at = r.err.find(warning); at != std::string::npos;
             at = r.err.find(warning, at + 1))
            ++told;
        EXPECT_EQ(told, warned ? 1u : 0u) << r.err;

        ProcessResult info = tool({"info", image});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("Disc id: " + std::string(row.serial).substr(0, 4) + "-"),
                  std::string::npos)
            << info.out;
        if (row.extension && std::string(row.serial) == "SLES_020.80") {
            EXPECT_NE(info.out.find("LibCrypt: protected title, key b001 from " +
                                    folder.file(name + row.extension) + "\n"),
                      std::string::npos)
                << info.out;
        }
        EXPECT_EQ(info.out.find(warning) != std::string::npos, warned) << info.out;
    }
}

// A host that pulls CD audio through CDRreadCDDA while the plugin plays hears the track
// once: the plugin's player goes silent. The setting can force either side.
TEST_F(Drive, cdAudioIsHeardOnceWhenTheHostPullsTheSectors) {
    writePatternImage(folder.file("game.bin"), 42 * 75);
    writeFile(folder.file("game.cue"), "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                       "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                                       "    INDEX 01 00:20:00\n");
    setAutorun(folder.file("game.cue"));
    captureAudio();
    const struct {
        const char* name;
        const char* setting;
        bool pull;
        bool heard;
    } rows[] = {
        {"a host that only asks to play", "", false, true},
        {"a host that pulls the sectors", "", true, false},
        {"a pulling host, the plugin forced to play", "plugin", true, true},
        {"a host that only asks, the host forced to play", "host", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        setSetting("cdaudio", row.setting);
        std::vector<std::string> commands{"open", "play:00:20:00"};
        // As a host does: a sector at a time, as fast as its sound output takes them.
        for (int k = 0; k < 40 && row.pull; ++k) {
            commands.push_back("readcdda:00:20:" + std::string(k < 10 ? "0" : "") +
                               std::to_string(k));
            commands.push_back("sleep:13");
        }
        if (!row.pull) commands.push_back("sleep:520");
        commands.push_back("stop");
        ProcessResult r = host(commands);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string written = readFile(audioFile);
        std::filesystem::remove(audioFile);
        ASSERT_GT(written.size(), 20 * deviceBuffer);
        // The player starts before the host's first pull: a buffer or two may sound.
        const size_t lastSound = written.find_last_not_of('\0');
        if (row.heard) {
            EXPECT_TRUE(lastSound != std::string::npos && lastSound > 8 * deviceBuffer);
        } else {
            EXPECT_TRUE(lastSound == std::string::npos || lastSound < 3 * deviceBuffer)
                << "sound up to byte " << lastSound << " of " << written.size();
        }
        EXPECT_EQ(r.out.find("the plugin's player stays silent") != std::string::npos,
                  row.pull && !*row.setting);
    }
}

} // namespace
