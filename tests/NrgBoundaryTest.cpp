// Nero images through the plugin's exports in the host stand-in and through cdrtarko: the
// same disc as its cue sheet (table, sectors, Q, music), its side files, its playlist and
// its patch, images refused at the open or cut while open, and the tool's reports.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/HostFixture.h"
#include "tools/DataSector.h"
#include "tools/NrgWriter.h"

namespace {

using nrgwriter::Disc;
using nrgwriter::Track;
namespace code = nrgwriter;

// Data (300 sectors after the 150 stored before LBA 0), audio after a stored 2-second
// pregap (225), audio after a 1-second pregap the image does not hold (100); the cue sheet
// of the same disc keeps the first pregap in its .bin and the second as a PREGAP line.
Disc gameDisc() {
    Disc disc;
    disc.tracks = {Track{code::mode2Raw, 300, 150}, Track{code::audio, 225, 150},
                   Track{code::audio, 100, 0, 75}};
    return disc;
}

const char* const gameCue = "FILE \"game.bin\" BINARY\n"
                            "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                            "  TRACK 02 AUDIO\n    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n"
                            "  TRACK 03 AUDIO\n    PREGAP 00:01:00\n    INDEX 01 00:09:00\n";

// The disc's stored sectors, as one .bin holds them.
std::string gameBin() { return patternSectors(150, 675) + patternSectors(900, 100); }

class NrgHost : public HostTest {
protected:
    // Every sector, then reads with the subchannel after each: around each pregap and
    // the lead-out.
    std::vector<std::string> readings(const std::vector<std::string>& times, uint32_t sectors,
                                      const std::string& dump) {
        std::vector<std::string> commands = {"open", "tn", "td:0", "td:1", "td:2", "td:3"};
        commands.push_back("dump:00:02:00:" + std::to_string(sectors) + "=" + dump);
        for (const std::string& t : times) {
            commands.push_back("read:" + t);
            commands.push_back("sub");
        }
        return commands;
    }
};

TEST_F(NrgHost, aNeroImageServesTheTableSectorsAndQOfItsCueSheet) {
    writeFile(folder.file("game.bin"), gameBin());
    writeFile(folder.file("game.cue"), gameCue);
    writeFile(folder.file("game.nrg"), nrgwriter::writeNrg(gameDisc()).bytes);
    setSetting("subenable", "1");
    // LBA 0, the last of track 1, track 2's pregap and start, the pregap the image lacks,
    // track 3's start and last sector.
    const std::vector<std::string> times = {"00:02:00", "00:05:74", "00:06:00", "00:07:74",
                                            "00:08:00", "00:11:00", "00:12:00", "00:13:24"};
    setSetting("pregaps", "accurate");
    const std::string sheet =
        answerLines(folder.file("game.cue"), readings(times, 850, folder.file("sheet.dump")));
    EXPECT_NE(sheet.find("CDRgetTN 0 01 03\nCDRgetTD 0 0 001325\nCDRgetTD 1 0 000200\n"
                         "CDRgetTD 2 0 000800\nCDRgetTD 3 0 001200\n"),
              std::string::npos)
        << sheet;
    for (const char* rule : {"", "accurate"}) {
        SCOPED_TRACE(rule);
        setSetting("pregaps", rule);
        EXPECT_EQ(
            answerLines(folder.file("game.nrg"), readings(times, 850, folder.file("nrg.dump"))),
            sheet);
        EXPECT_TRUE(readFile(folder.file("nrg.dump")) == readFile(folder.file("sheet.dump")));
    }
}

TEST_F(NrgHost, theSubchannelOf2448ByteSectorsIsTheSubFileOfItsCueSheet) {
    Disc disc;
    disc.tracks = {Track{code::mode2Sub, 40, 150}, Track{code::audioSub, 30, 150}};
    writeFile(folder.file("game.nrg"), nrgwriter::writeNrg(disc).bytes);
    writeFile(folder.file("game.bin"), patternSectors(150, 220));
    std::string sub;
    for (int32_t lba = 0; lba < 220; ++lba) sub += nrgwriter::defaultSubchannel(lba);
    writeFile(folder.file("game.sub"), sub);
    writeFile(folder.file("game.cue"), "FILE \"game.bin\" BINARY\n"
                                       "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                       "  TRACK 02 AUDIO\n    INDEX 00 00:00:40\n"
                                       "    INDEX 01 00:02:40\n");
    setSetting("subenable", "1");
    setSetting("pregaps", "accurate");
    std::vector<std::string> commands = {"open", "tn", "td:0", "td:2"};
    for (const char* t : {"00:02:00", "00:02:39", "00:02:40", "00:04:39", "00:04:40", "00:04:69"}) {
        commands.push_back(std::string("read:") + t);
        commands.push_back("sub");
        commands.push_back("seek");
    }
    const std::string sheet = answerLines(folder.file("game.cue"), commands);
    // The side file's Q, check bytes as recorded: the sheet's reads carry it.
    EXPECT_NE(sheet.find("CDRgetBufferSub " +
                         [] {
                             std::string hex;
                             for (char c : nrgwriter::defaultSubchannel(39)) {
                                 char pair[3];
                                 std::snprintf(pair, sizeof pair, "%02x", unsigned(uint8_t(c)));
                                 hex += pair;
                             }
                             return hex;
                         }()),
              std::string::npos)
        << sheet;
    std::filesystem::remove(folder.file("game.sub"));
    EXPECT_EQ(answerLines(folder.file("game.nrg"), commands), sheet);
}

TEST_F(NrgHost, refusedImagesFailTheOpenAndACutImageFailsItsReadsNotTheHost) {
    Disc twoTao;
    twoTao.trackAtOnce = true;
    twoTao.tracks = {Track{code::mode2Raw, 10}, Track{code::audio, 10}};
    const struct {
        const char* name;
        std::string bytes;
        std::string message;
    } refused[] = {
        {"raw.nrg", patternSectors(150, 30),
         ": not a Nero image: it has no NER5/NERO footer (a cut download?)\n"},
        {"tao.nrg", nrgwriter::writeNrg(twoTao).bytes,
         ": Nero track-at-once image with 2 tracks is not supported\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        writeFile(folder.file(c.name), c.bytes);
        setAutorun(folder.file(c.name));
        ProcessResult r = host({"open", "tn", "read:00:02:05", "close"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(answers(r),
                  (std::vector<std::string>{"CDRopen -1", "CDRgetTN -1 01 01",
                                            "CDRreadTrack 00:02:05 -1 -", "CDRclose 0"}));
        EXPECT_NE(r.err.find("TarkoCDR: " + folder.file(c.name) + c.message), std::string::npos)
            << r.err;
    }
    // Cut after the open inside track 2's pregap: LBA 350 (00:06:50) is the last whole sector.
    // The reads before the cut leave no window over the sectors that go.
    const std::string path = folder.file("game.nrg");
    writeFile(path, nrgwriter::writeNrg(gameDisc()).bytes);
    setAutorun(path);
    // Read ahead, the sectors were read before the cut and are good: this is the drive
    // reading on the host's thread (the thread's side has tests of its own).
    setSetting("readahead", "0");
    const std::string cut = "run:truncate -s " + std::to_string((150 + 351) * 2352) + " " + path;
    ProcessResult r = host({"open", "read:00:06:50", "read:00:02:05", cut, "read:00:06:51",
                            "buffer", "read:00:06:52", "read:00:02:30", "tn", "close"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(answers(r),
              (std::vector<std::string>{
                  "CDRopen 0", "CDRreadTrack 00:06:50 0 pattern-ok",
                  "CDRreadTrack 00:02:05 0 pattern-ok", "run 0", "CDRreadTrack 00:06:51 -1 -",
                  "CDRgetBuffer zeros", "CDRreadTrack 00:06:52 -1 -",
                  "CDRreadTrack 00:02:30 0 pattern-ok", "CDRgetTN 0 01 03", "CDRclose 0"}));
    const std::string said = "Drive error: CDRreadTrack 00:06:51: the image cannot give this "
                             "sector: Error reading Nero image " +
                             path + ": ";
    const size_t first = r.out.find(said);
    EXPECT_NE(first, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Error reading Nero image", first + said.size()), std::string::npos)
        << "said once: " << r.out;
}

// The lines of `hash` that describe tracks: size onwards.
std::vector<std::string> trackLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.size() > 10 && line[9] >= '0' && line[9] <= '9') lines.push_back(line);
    return lines;
}

TEST_F(NrgHost, cdrtarkoDescribesHashesAndVerifiesANeroImageAsItsCueSheet) {
    writeFile(folder.file("game.bin"), gameBin());
    writeFile(folder.file("game.cue"), gameCue);
    const std::string nrg = folder.file("game.nrg");
    writeFile(nrg, nrgwriter::writeNrg(gameDisc()).bytes);

    ProcessResult info = tool({"info", nrg});
    ASSERT_EQ(info.status, 0) << info.err;
    for (const std::string& line :
         {"Reader: Nero image " + nrg + "\n",
          std::string("Layout: the table stored in the image\n"),
          std::string("  3  00:12:00  00:13:24  00:01:25  (900 999 100)\n"),
          std::string("Nero: version 2 (NER5), disc at once, chunks CUEX DAOX SINF MTYP\n"),
          std::string("  track 2: audio, 2352-byte sectors, 225 frames, pregap 150 (stored), "
                      "INDEX 01 at byte 1411200\n"),
          std::string("  track 3: audio, 2352-byte sectors, 100 frames, pregap 75 (not stored), "
                      "INDEX 01 at byte 1940400\n")})
        EXPECT_NE(info.out.find(line), std::string::npos) << line << info.out;

    ProcessResult sheetHash = tool({"hash", folder.file("game.cue")});
    ProcessResult nrgHash = tool({"hash", nrg});
    ASSERT_EQ(nrgHash.status, 0) << nrgHash.err;
    const std::vector<std::string> lines = trackLines(nrgHash.out);
    ASSERT_EQ(lines.size(), 3u) << nrgHash.out;
    EXPECT_EQ(lines, trackLines(sheetHash.out));
    EXPECT_NE(nrgHash.out.find("track 3: pregap not present in image, zeros assumed\n"),
              std::string::npos)
        << nrgHash.out;

    // A dat made from the sheet's track files lists the Nero image.
    std::string dat = "<?xml version=\"1.0\"?>\n<datafile>\n  <game name=\"Game (USA)\">\n";
    for (size_t k = 0; k < lines.size(); ++k) {
        std::istringstream fields(lines[k]);
        std::string size, crc, md5, sha1;
        fields >> size >> crc >> md5 >> sha1;
        dat += "    <rom name=\"Game (USA) (Track " + std::to_string(k + 1) + ").bin\" size=\"" +
               size + "\" crc=\"" + crc + "\" md5=\"" + md5 + "\" sha1=\"" + sha1 + "\"/>\n";
    }
    writeFile(folder.file("game.dat"), dat + "  </game>\n</datafile>\n");
    ProcessResult verified = tool({"verify", "--dat", folder.file("game.dat"), nrg});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out.substr(0, 21), "verified: Game (USA)\n") << verified.out;

    // User data only: its track files cannot be rebuilt, and plain verify checks nothing
    // the reader built itself.
    Disc cooked;
    cooked.tracks = {Track{code::mode1Cooked, 40, 150}, Track{code::audio, 20}};
    writeFile(folder.file("cooked.nrg"), nrgwriter::writeNrg(cooked).bytes);
    ProcessResult refused = tool({"hash", folder.file("cooked.nrg")});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("2048-byte images cannot be verified against raw dumps"),
              std::string::npos)
        << refused.err;
    ProcessResult plain = tool({"verify", folder.file("cooked.nrg")});
    EXPECT_EQ(plain.status, 3) << plain.err;
    EXPECT_EQ(plain.out, folder.file("cooked.nrg") +
                             ": 0 data sectors: EDC and ECC good; 20 audio sectors carry no "
                             "checksum; 40 sectors rebuilt by the reader around the user data "
                             "the image keeps, their sync, header, EDC and ECC computed: nothing "
                             "to check\n");

    // Real Mode 2 sectors are checked by their own EDC and ECC; a damaged one is named.
    Disc data;
    data.tracks = {Track{code::mode2Raw, 30, 150}};
    data.sector = [](size_t, int32_t lba, uint32_t) {
        std::string s(2352, '\0');
        mode2Sector(reinterpret_cast<uint8_t*>(&s[0]), uint32_t(lba), false);
        return s;
    };
    std::string bytes = nrgwriter::writeNrg(data).bytes;
    writeFile(folder.file("data.nrg"), bytes);
    ProcessResult intact = tool({"verify", folder.file("data.nrg")});
    EXPECT_EQ(intact.status, 0) << intact.err;
    EXPECT_EQ(intact.out,
              folder.file("data.nrg") + ": intact, 30 data sectors: EDC and ECC good\n");
    bytes[(150 + 5) * 2352 + 100] ^= 0x01;
    writeFile(folder.file("data.nrg"), bytes);
    ProcessResult damaged = tool({"verify", folder.file("data.nrg")});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.err.find("1 damaged data sector, the first at 00:02:05"), std::string::npos)
        << damaged.err;
}

TEST_F(NrgHost, playlistsPatchesSideFilesAndMusicOfANeroImage) {
    const std::string nrg = folder.file("game.nrg");
    writeFile(nrg, nrgwriter::writeNrg(gameDisc()).bytes);
    // A PPF beside it changes 16 bytes a host sees of LBA 10 and a stretch of the music.
    const std::vector<PpfRecord> records{{10 * 2352 + 12, "patched-sector!!"},
                                         {452 * 2352, std::string(200, '\x42')}};
    writeFile(folder.file("game.ppf"), ppfFile(PpfShape{}, records));
    // An LSD record for 00:02:05 whose Q says 00:07:07 and keeps its check bytes.
    writeFile(folder.file("game.lsd"),
              std::string("\x00\x02\x05\x41\x01\x01\x00\x00\x05\x00\x00\x07\x07\xAB\xCD", 15));
    writeFile(folder.file("other.bin"), patternSectors(150, 20));
    writeFile(folder.file("game.m3u"), "game.nrg\nother.bin\n");
    setSetting("subenable", "1");
    captureAudio();
    setAutorun(folder.file("game.m3u"));
    ProcessResult r = host({"open", "tn", "bytes:00:02:10", "read:00:02:05", "seek", "sub",
                            "play:00:08:00", "waitaudio:" + std::to_string(20 * 2352), "stop"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> answered = answers(r);
    ASSERT_EQ(answered.size(), 9u) << r.out;
    EXPECT_EQ(answered[1], "CDRgetTN 0 01 03");
    EXPECT_EQ(answered[2], "bytes 00:02:10 0 706174636865642d736563746f722121");
    EXPECT_EQ(answered[4], "CD_GetSeek 41010100000500000707abcd");
    EXPECT_EQ(answered[5].substr(16 + 24, 24), "41010100000500000707abcd") << answered[5];
    std::string music = patternSectors(600, 20);
    music.replace(2 * 2352, 200, std::string(200, '\x42'));
    EXPECT_TRUE(capturedAudio(20 * 2352) == music) << "the CD audio played differs";

    // Without the .lsd, an .sbi of the same name: its record replaces the absolute time, as
    // the same .sbi does beside the cue sheet of the same disc.
    std::filesystem::remove(folder.file("game.lsd"));
    const std::string sbi =
        std::string("SBI\0", 4) + std::string("\x00\x02\x05\x03\x00\x07\x08", 7);
    writeFile(folder.file("game.sbi"), sbi);
    std::filesystem::create_directory(folder.file("sheet"));
    writeFile(folder.file("sheet/game.bin"), gameBin());
    writeFile(folder.file("sheet/game.cue"), gameCue);
    writeFile(folder.file("sheet/game.sbi"), sbi);
    std::vector<std::string> seeks;
    for (const std::string& image : {nrg, folder.file("sheet/game.cue")}) {
        setAutorun(image);
        r = host({"open", "read:00:02:05", "seek"});
        ASSERT_EQ(r.status, 0) << r.err;
        seeks.push_back(answers(r).back());
    }
    EXPECT_EQ(seeks[0].substr(0, 31), "CD_GetSeek 41010100000500000708");
    EXPECT_EQ(seeks[0], seeks[1]);
}

} // namespace
