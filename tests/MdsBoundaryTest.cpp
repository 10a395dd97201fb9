// Alcohol 120% images through the plugin's exports in the host stand-in, and through
// cdrtarko: the same disc as a cue sheet and .bin (and .sub) of the same sectors, its music
// on the sound device, and files refused or damaged without taking the host down.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tests/HostFixture.h"
#include "tools/DataSector.h"
#include "tools/MdsWriter.h"
#include "tools/SectorPattern.h"

namespace {

using mdswriter::Track;

std::string msf(int64_t frames) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", int(frames / 4500), int(frames / 75 % 60),
                  int(frames % 75));
    return text;
}

// Data track 1 (60 sectors), audio tracks 2 and 3 after pregaps of 30 and 20 frames.
mdswriter::Disc threeTracks(uint32_t bytes, bool lastPregapStored) {
    mdswriter::Disc disc;
    disc.tracks = {Track{false, 0, 0, 60, true, bytes}, Track{true, 0, 30, 50, true, bytes},
                   Track{true, 0, 20, 40, lastPregapStored, bytes}};
    disc.sector = [](int32_t lba, uint8_t* s) { fillPatternSector(s, uint32_t(lba + 150)); };
    return disc;
}

// What a dump with subchannel holds: Q as the layout gives it, one sector's check bytes
// damaged as a protection has them, a P flag and some R bits.
void recordSubchannel(mdswriter::Disc& disc) {
    disc.subchannel = [disc](int32_t lba, uint8_t* channels) {
        std::memset(channels, 0, 96);
        mdswriter::layoutQ(disc, lba, channels + 12);
        if (lba == 25) channels[12 + 10] ^= 0x80;
        if (lba >= 60 && lba < 90) std::memset(channels, 0xFF, 12);
        channels[24 + lba % 12] = uint8_t(lba);
    };
}

// The same disc as a cue sheet over one .bin: stored pregaps as INDEX 00, left-out ones as
// PREGAP lines; with subchannel, a .sub of every sector.
void writeCueSheet(const mdswriter::Disc& disc, const std::string& base) {
    const std::vector<mdswriter::Placed> placed = mdswriter::place(disc);
    std::string bin, sub,
        cue = "FILE \"" + std::filesystem::path(base).filename().string() + ".bin\" BINARY\n";
    uint8_t sector[2352], channels[96];
    for (size_t k = 0; k < placed.size(); ++k) {
        const Track& t = disc.tracks[k];
        const uint32_t pregap = uint32_t(placed[k].index1 - std::max(placed[k].index0, 0));
        const std::string number = (k + 1 < 10 ? "0" : "") + std::to_string(k + 1);
        cue += "  TRACK " + number + (t.audio ? " AUDIO\n" : " MODE2/2352\n");
        const int64_t at = int64_t(bin.size() / 2352);
        if (pregap && t.pregapStored) cue += "    INDEX 00 " + msf(at) + "\n";
        if (pregap && !t.pregapStored) cue += "    PREGAP " + msf(pregap) + "\n";
        cue += "    INDEX 01 " + msf(at + (t.pregapStored ? pregap : 0)) + "\n";
        for (int32_t lba = std::max(placed[k].index0, 0); lba < placed[k].end; ++lba) {
            if (disc.subchannel) {
                disc.subchannel(lba, channels);
                sub.append(reinterpret_cast<const char*>(channels), 96);
            }
            if (lba < placed[k].index1 && !t.pregapStored) continue;
            disc.sector(lba, sector);
            bin.append(reinterpret_cast<const char*>(sector), 2352);
        }
    }
    writeFile(base + ".bin", bin);
    writeFile(base + ".cue", cue);
    if (disc.subchannel) writeFile(base + ".sub", sub);
}

class MdsHost : public HostTest {
protected:
    std::string writeMds(const mdswriter::Disc& disc, const std::string& base) {
        const mdswriter::Image image = mdswriter::write(disc);
        writeFile(base + ".mds", image.mds);
        writeFile(base + ".mdf", image.mdf);
        return base + ".mds";
    }
};

// Every track start and end, every sector (dumped), and with subchannel on each sector's 96
// bytes after its read.
std::vector<std::string> discCommands(const std::string& dump, uint32_t sectors, bool subchannel) {
    std::vector<std::string> commands = {
        "open", "tn",   "td:0", "td:1", "td:2",
        "td:3", "te:1", "te:2", "te:3", "dump:00:02:00:" + std::to_string(sectors) + "=" + dump};
    for (uint32_t lba = 0; subchannel && lba < sectors; ++lba) {
        commands.push_back("read:" + msf(lba + 150));
        commands.push_back("sub");
    }
    return commands;
}

TEST_F(MdsHost, anMdsServesTheTableSectorsAndSubchannelOfItsCueSheet) {
    mdswriter::Disc withSubchannel = threeTracks(2448, true);
    recordSubchannel(withSubchannel);
    const struct {
        const char* name;
        mdswriter::Disc disc;
        bool subchannel;
        const char* open; // "mds" or "mdf"
    } cases[] = {
        {"2448-byte sectors, Q as recorded", withSubchannel, true, "mds"},
        {"2352-byte sectors, the .mdf chosen", threeTracks(2352, true), false, "mdf"},
        {"the last pregap left out of the .mdf", threeTracks(2352, false), false, "mds"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string at = folder.file("disc" + std::to_string(++n));
        std::filesystem::create_directories(at + "/cue");
        writeCueSheet(c.disc, at + "/cue/game");
        writeMds(c.disc, at + "/game");
        setSetting("subenable", c.subchannel ? "1" : "");
        // The sheet's true table: the reference.
        setSetting("pregaps", "accurate");
        const std::vector<std::string> expected =
            answersTo(at + "/cue/game.cue", discCommands(at + "/cue.dump", 200, c.subchannel));
        ASSERT_GE(expected.size(), 10u);
        EXPECT_EQ(expected[1], "CDRgetTN 0 01 03");
        EXPECT_EQ(expected[9], "dump 00:02:00 200/200 sectors read");
        const std::string image = at + "/game." + c.open;
        for (const char* rule : {"accurate", ""}) {
            SCOPED_TRACE(rule);
            setSetting("pregaps", rule);
            EXPECT_EQ(answersTo(image, discCommands(at + "/mds.dump", 200, c.subchannel)),
                      expected);
            EXPECT_TRUE(readFile(at + "/mds.dump") == readFile(at + "/cue.dump"));
        }
    }
}

TEST_F(MdsHost, itsMusicReachesTheSoundDeviceAsStored) {
    const std::string image = writeMds(threeTracks(2448, true), folder.file("game"));
    setAutorun(image);
    captureAudio();
    // Track 2 starts at LBA 90 (00:03:15).
    ProcessResult r = host({"open", "play:00:03:15", "waitaudio:47040", "stop"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("waitaudio 47040 done"), std::string::npos) << r.out;
    EXPECT_TRUE(capturedAudio(20 * 2352) == patternSectors(150 + 90, 20));
}

TEST_F(MdsHost, cdrtarkoDescribesAndVerifiesAnMds) {
    // Real Mode 1 sectors (EDC and ECC) for track 1, one of them damaged.
    mdswriter::Disc disc = threeTracks(2352, false);
    disc.tracks[0].mode = 0xAA;
    disc.sector = [](int32_t lba, uint8_t* s) {
        if (lba < 60)
            mode1Sector(s, uint32_t(lba));
        else
            fillPatternSector(s, uint32_t(lba + 150));
    };
    const std::string image = writeMds(disc, folder.file("game"));
    ProcessResult info = tool({"info", folder.file("game.mdf")});
    ASSERT_EQ(info.status, 0) << info.err;
    for (const std::string& line :
         {"Image: " + folder.file("game.mdf") + "\nReader: MDS image " + image + "\n",
          std::string("Layout: the table stored in the image\nTracks: 3\n"),
          std::string("  3  00:04:10  00:04:49  00:00:40  (310 349 40)\n"),
          "MDS: version 1.3\n  data file: " + folder.file("game.mdf") + "\n",
          std::string("  track 1: mode 0xAA, 2352-byte sectors, 60 frames, pregap 0\n"
                      "  track 2: mode 0xA9, 2352-byte sectors, 50 frames, pregap 30 (stored)\n"
                      "  track 3: mode 0xA9, 2352-byte sectors, 40 frames, pregap 20 (not "
                      "stored)\n")})
        EXPECT_NE(info.out.find(line), std::string::npos) << line << info.out;

    ProcessResult verify = tool({"verify", image});
    EXPECT_EQ(verify.status, 3) << verify.err;
    EXPECT_EQ(verify.out, image + ": 60 data sectors: EDC and ECC good; 140 audio sectors carry "
                                  "no checksum\n");
    std::string mdf = readFile(folder.file("game.mdf"));
    mdf[5 * 2352 + 1000] ^= 0x10;
    writeFile(folder.file("game.mdf"), mdf);
    verify = tool({"verify", image});
    EXPECT_EQ(verify.status, 1);
    EXPECT_EQ(verify.err, "cdrtarko: " + image +
                              ": 1 damaged data sector, the first at 00:02:05 "
                              "(its EDC does not match); 59 data sectors good\n");

    // Cooked sectors: the reader rebuilds what verify would check, and no raw track file
    // can be rebuilt from them.
    mdswriter::Disc cooked = disc;
    cooked.tracks[0].sectorBytes = 2048;
    const std::string cookedImage = writeMds(cooked, folder.file("cooked"));
    verify = tool({"verify", cookedImage});
    EXPECT_EQ(verify.out, cookedImage + ": 0 data sectors: EDC and ECC good; 140 audio sectors "
                                        "carry no checksum; 60 sectors rebuilt by the reader "
                                        "around the user data the image keeps, their sync, "
                                        "header, EDC and ECC computed: nothing to check\n");
    ProcessResult hash = tool({"hash", cookedImage});
    EXPECT_EQ(hash.status, 1);
    EXPECT_EQ(hash.err, "cdrtarko: Error reading " + cookedImage +
                            ": 2048-byte images cannot be verified against raw dumps\n");
}

TEST_F(MdsHost, refusedAndDamagedImagesFailWithTheirMessageAndTheHostGoesOn) {
    const std::string good = writeMds(threeTracks(2352, true), folder.file("game"));
    std::string version2 = readFile(good);
    version2[0x10] = 2;
    writeFile(folder.file("daemon.mds"), version2);
    // Cut short once open: the sectors from 00:03:00 on are gone.
    const std::string cut =
        "run:truncate -s " + std::to_string(75 * 2352) + " " + folder.file("game.mdf");
    const struct {
        const char* name;
        std::string image;
        std::vector<std::string> commands;
        std::vector<std::string> answers;
        std::string message;
    } cases[] = {
        {"version 2",
         folder.file("daemon.mds"),
         {"open", "tn", "read:00:02:20"},
         {"CDRopen -1", "CDRgetTN -1 01 01", "CDRreadTrack 00:02:20 -1 -"},
         folder.file("daemon.mds") +
             ": MDS version 2 / MDX images are encrypted and compressed; convert it to MDS 1.x, "
             "CUE/BIN or CHD\n"},
        {"a data file cut short while open",
         good,
         {"open", "tn", "read:00:02:20", cut, "read:00:03:10", "read:00:02:21", "read:00:02:74"},
         {"CDRopen 0", "CDRgetTN 0 01 03", "CDRreadTrack 00:02:20 0 pattern-ok", "run 0",
          "CDRreadTrack 00:03:10 -1 -", "CDRreadTrack 00:02:21 0 pattern-ok",
          "CDRreadTrack 00:02:74 0 pattern-ok"},
         "Error reading MDS image " + good + "\nits data file " + folder.file("game.mdf") +
             " cannot be read at the sector at 00:03:10\n"},
    };
    // Read ahead, the sectors were read before the cut and are good: this is the drive
    // reading on the host's thread (the thread's side has tests of its own).
    setSetting("readahead", "0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setAutorun(c.image);
        ProcessResult r = host(c.commands);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(answers(r), c.answers);
        // Refused at open in a message; a read that fails is told in the trace.
        if (c.answers[0] == "CDRopen -1")
            EXPECT_NE(r.err.find("TarkoCDR: " + c.message), std::string::npos) << r.err;
        else
            EXPECT_NE(
                r.out.find("the image cannot give this sector: " + asTraceLine(c.message) + "\n"),
                std::string::npos)
                << r.out;
    }
}

} // namespace
