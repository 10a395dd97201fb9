// ECM images through the plugin's exports in the host stand-in, and through cdrtarko verify:
// a disc kept as ECM answers exactly as the raw disc it was made from.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/HostFixture.h"
#include "tools/DataSector.h"
#include "tools/EcmEncoder.h"
#include "tools/SplitDisc.h"

namespace {

namespace fs = std::filesystem;

// Keeps raw images in one folder and their ECM copies in another, so both forms of a disc can
// carry the same file name and a sheet copied next to the ECM files finds no raw file beside it.
class EcmHost : public HostTest {
protected:
    std::string raw = folder.file("raw"), ecm = folder.file("ecm");

    void SetUp() override {
        fs::create_directory(raw);
        fs::create_directory(ecm);
    }

    // FILE's bytes as ECM at TO.
    void encode(const std::string& file, const std::string& to) {
        writeFile(to, EcmEncoder::encode(readFile(file)));
    }

    // What the host answers for an image, its sectors dumped from 00:02:00 into `dump`.
    std::vector<std::string> hostSees(const std::string& image, uint32_t sectors,
                                      const std::string& dump) {
        // The open command below carries no path, so the image has to be set before the host runs.
        setAutorun(image);
        // The split disc used below has three tracks, so td:4 asks past its last one and that
        // answer is compared too.
        ProcessResult r = host({"open", "tn", "td:0", "td:1", "td:2", "td:3", "td:4",
                                "dump:00:02:00:" + std::to_string(sectors) + "=" + dump,
                                "read:00:02:07", "status"});
        // ASSERT_EQ cannot stand here: on failure it returns without a value, and this method
        // returns one.
        EXPECT_EQ(r.status, 0) << r.err;
        return answers(r);
    }
};

TEST_F(EcmHost, aDiscKeptAsEcmAnswersAsTheRawDiscItWasMadeFrom) {
    ProcessResult made = runProgram({TARKO_MKDISC, "mixed", raw});
    ASSERT_EQ(made.status, 0) << made.err;
    SplitDiscFiles split;
    ASSERT_TRUE(writeSplitDisc(raw, "split", {300, 200, 180}, false, split));
    const uint32_t mixedSectors = 246, splitSectors = 680;
    struct Row {
        const char* behaviour;
        std::string rawImage, ecmImage;
        uint32_t sectors;
        std::function<void()> make;
    } rows[] = {
        {"a sheet naming game.bin where only game.bin.ecm is", raw + "/mixed.cue",
         ecm + "/mixed.cue", mixedSectors,
         [&] {
             encode(raw + "/mixed.bin", ecm + "/mixed.bin.ecm");
             fs::copy_file(raw + "/mixed.cue", ecm + "/mixed.cue");
         }},
        {"a sheet naming the .ecm file", raw + "/mixed.cue", ecm + "/named.cue", mixedSectors,
         [&] {
             std::string sheet = readFile(raw + "/mixed.cue");
             sheet.replace(sheet.find("mixed.bin"), 9, "mixed.bin.ecm");
             writeFile(ecm + "/named.cue", sheet);
         }},
        {"a bare ECM image: one data track", raw + "/split (Track 01).bin", ecm + "/track1.bin.ecm",
         300, [&] { encode(raw + "/split (Track 01).bin", ecm + "/track1.bin.ecm"); }},
        {"one ECM file per track, one of them named in upper case", split.sheet, ecm + "/split.cue",
         splitSectors,
         [&] {
             for (size_t k = 0; k < split.trackFiles.size(); ++k) {
                 const std::string name = fs::path(split.trackFiles[k]).filename().string();
                 encode(split.trackFiles[k], ecm + "/" + name + (k == 1 ? ".ECM" : ".ecm"));
             }
             fs::copy_file(split.sheet, ecm + "/split.cue");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.behaviour);
        row.make();
        const std::vector<std::string> rawAnswers =
            hostSees(row.rawImage, row.sectors, folder.file("raw.dump"));
        const std::vector<std::string> ecmAnswers =
            hostSees(row.ecmImage, row.sectors, folder.file("ecm.dump"));
        EXPECT_EQ(ecmAnswers, rawAnswers);
        ASSERT_GE(rawAnswers.size(), 2u);
        EXPECT_EQ(rawAnswers[0], "CDRopen 0");
        const std::string rawDump = readFile(folder.file("raw.dump"));
        EXPECT_EQ(rawDump.size(), size_t(row.sectors) * 2340);
        EXPECT_TRUE(readFile(folder.file("ecm.dump")) == rawDump);
    }
}

TEST_F(EcmHost, verifyChecksTheEcmChecksumOverEveryByte) {
    // Real data sectors, then noise no checksum of its own covers.
    std::string clean;
    uint8_t s[dataSectorBytes];
    for (uint32_t lba = 0; lba < 60; ++lba) {
        if (lba < 20)
            mode1Sector(s, lba);
        else
            mode2Sector(s, lba, lba % 3 == 0);
        clean += std::string(reinterpret_cast<const char*>(s), sizeof s);
    }
    clean += std::string(3 * dataSectorBytes, '\x5A');
    const std::string good = EcmEncoder::encode(clean);
    writeFile(ecm + "/good.bin.ecm", good);
    // One byte of a Form 1 sector's stored data: the sector rebuilds consistent but wrong.
    std::string flipped = good;
    flipped[good.size() / 2] ^= 0x01;
    writeFile(ecm + "/flipped.bin.ecm", flipped);
    writeFile(ecm + "/cut.bin.ecm", good.substr(0, good.size() - 2));
    ProcessResult made = runProgram({TARKO_MKDISC, "mixed", raw});
    ASSERT_EQ(made.status, 0) << made.err;
    encode(raw + "/mixed.bin", ecm + "/mixed.bin.ecm");
    SplitDiscFiles split;
    ASSERT_TRUE(writeSplitDisc(raw, "split", {200, 160}, false, split));
    for (const std::string& track : split.trackFiles) {
        encode(track, ecm + "/" + fs::path(track).filename().string() + ".ecm");
        fs::remove(track);
    }

    struct Row {
        const char* behaviour;
        std::string image;
        int status;
        std::string out, err;
    } rows[] = {
        {"every byte checked", ecm + "/good.bin.ecm", 0,
         ecm + "/good.bin.ecm: intact, ECM checksum good over every byte of 1 file; 60 data "
               "sectors: EDC and ECC good\n",
         ""},
        {"a flipped byte only the ECM checksum sees", ecm + "/flipped.bin.ecm", 1, "",
         "cdrtarko: " + ecm + "/flipped.bin.ecm: ECM checksum mismatch in " + ecm +
             "/flipped.bin.ecm (stored " +
             [&] {
                 char text[16];
                 const auto* tail = reinterpret_cast<const uint8_t*>(good.data() + good.size() - 4);
                 std::snprintf(text, sizeof text, "%02X%02X%02X%02X", tail[3], tail[2], tail[1],
                               tail[0]);
                 return std::string(text);
             }() +
             ", computed "},
        {"a faithful copy of a dump with damaged sectors", ecm + "/mixed.bin.ecm", 1, "",
         "cdrtarko: " + ecm +
             "/mixed.bin.ecm: 2 damaged data sectors, the first at 00:02:05 "
             "(its ECC does not match); "},
        {"a sheet of ECM track files", ecm + "/split.cue", 0,
         ecm + "/split.cue: intact, ECM checksum good over every byte of 2 files; 0 data "
               "sectors: EDC and ECC good\n",
         ""},
        {"a file cut inside its checksum", ecm + "/cut.bin.ecm", 1, "",
         "cdrtarko: Error reading ECM image " + ecm +
             "/cut.bin.ecm: the file is truncated: its checksum is missing\n"},
    };
    fs::copy_file(split.sheet, ecm + "/split.cue");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.behaviour);
        ProcessResult r = tool({"verify", row.image});
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err.substr(0, row.err.size()), row.err);
    }
}

} // namespace
