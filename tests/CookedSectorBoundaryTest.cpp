// Images that keep only the user data of their data sectors (cue sheets' MODE1/2048 and
// MODE2/2336 tracks, .toc data modes, bare ISO 9660 images): through the exports each sector
// is the whole one the image was cut from, and the tools and CHD conversion see the same.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "check/Digests.h"
#include "tests/ChdFixture.h"
#include "tests/HostFixture.h"
#include "tools/DataSector.h"
#include "tools/PlayStationVolume.h"
#include "tools/SectorPattern.h"

namespace {

enum class Sectors { mode1, plainForm1, plainForm2, xaMixed };

// `count` raw sectors from LBA `first` on. An ISO volume (system identifier `system`) takes
// LBA 16 to 19 when `system` is not empty.
std::string rawSectors(Sectors kind, uint32_t first, uint32_t count,
                       const std::string& system = "") {
    PlayStationVolume v;
    std::vector<uint8_t> volume = playStationVolumeBlocks(v);
    std::memset(volume.data() + 8, ' ', 32);
    std::memcpy(volume.data() + 8, system.data(), system.size());
    std::string image;
    uint8_t sector[2352];
    uint8_t data[2324];
    for (uint32_t lba = first; lba < first + count; ++lba) {
        fillUserData(data, sizeof data, lba);
        if (!system.empty() && lba >= 16 && lba < 20)
            std::memcpy(data, volume.data() + (lba - 16) * 2048, 2048);
        switch (kind) {
        case Sectors::mode1: mode1SectorAround(sector, lba, data); break;
        case Sectors::plainForm1: plainMode2SectorAround(sector, lba, false, data); break;
        case Sectors::plainForm2: plainMode2SectorAround(sector, lba, true, data); break;
        // Real subheaders: files, channels and every third sector Form 2, as XA video has.
        case Sectors::xaMixed: mode2SectorAround(sector, lba, lba % 3 == 2, data); break;
        }
        image.append(reinterpret_cast<const char*>(sector), sizeof sector);
    }
    return image;
}

// What an image of user data keeps of each raw sector: `size` bytes from `offset`.
std::string cut(const std::string& raw, size_t offset, size_t size) {
    std::string kept;
    for (size_t at = 0; at + 2352 <= raw.size(); at += 2352) kept += raw.substr(at + offset, size);
    return kept;
}

// Bytes 12 on of each sector, as the host stand-in's dump writes them.
std::string afterSync(const std::string& raw) { return cut(raw, 12, 2340); }

// The SHA-1 of the first track file `hash` lists.
std::string sha1Of(const std::string& hashOutput) {
    std::istringstream in(hashOutput);
    std::string line, size, crc, md5, sha1;
    std::getline(in, line); // the game
    std::getline(in, line); // the heading
    in >> size >> crc >> md5 >> sha1;
    return sha1;
}

class CookedSectors : public HostTest {
protected:
    // The sectors the host reads from 00:02:00 on, `count` of them, or the failure.
    std::string dumped(const std::string& image, uint32_t count) {
        setAutorun(image);
        const std::string to = folder.file("dump.out");
        ProcessResult r = host({"open", "dump:00:02:00:" + std::to_string(count) + "=" + to});
        EXPECT_EQ(answers(r), (std::vector<std::string>{"CDRopen 0", "dump 00:02:00 " +
                                                                          std::to_string(count) +
                                                                          "/" +
                                                                          std::to_string(count) +
                                                                          " sectors read"}))
            << r.err;
        return readFile(to);
    }
};

constexpr uint32_t discSectors = 40;

struct Form {
    const char* behaviour;
    Sectors kind;
    std::string system;   // an ISO volume's, else empty
    size_t offset, size;  // what the image keeps of each sector
    std::string dataName; // the file of user data
    std::string layout;   // the sheet opened; empty: the data file itself
    const char* layoutName;
    std::string stored; // what info says each sector keeps
};

TEST_F(CookedSectors, eachFormReadsAsTheRawImageItWasCutFrom) {
    const std::string rebuilt = "2048 bytes of user data: sync, header, EDC and ECC rebuilt";
    const std::string mode2 = "2336 bytes after the header: sync and header rebuilt";
    const Form forms[] = {
        {"cue MODE1/2048", Sectors::mode1, "", 16, 2048, "game.iso",
         "FILE \"game.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n", "game.cue",
         rebuilt},
        {"cue MODE2/2048", Sectors::plainForm1, "", 24, 2048, "game.iso",
         "FILE \"game.iso\" BINARY\n  TRACK 01 MODE2/2048\n    INDEX 01 00:00:00\n", "game.cue",
         rebuilt},
        {"cue MODE2/2336 with Form 2 sectors", Sectors::xaMixed, "", 16, 2336, "game.bin",
         "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n", "game.cue",
         mode2},
        {"toc MODE1", Sectors::mode1, "", 16, 2048, "game.iso",
         "CD_ROM\nTRACK MODE1\nDATAFILE \"game.iso\"\n", "game.toc", rebuilt},
        {"toc MODE2_FORM1", Sectors::plainForm1, "", 24, 2048, "game.iso",
         "CD_ROM_XA\nTRACK MODE2_FORM1\nDATAFILE \"game.iso\"\n", "game.toc", rebuilt},
        {"toc MODE2_FORM2", Sectors::plainForm2, "", 24, 2324, "game.bin",
         "CD_ROM_XA\nTRACK MODE2_FORM2\nDATAFILE \"game.bin\"\n", "game.toc",
         "2324 bytes of user data: sync, header, EDC and ECC rebuilt"},
        {"toc MODE2_FORM_MIX", Sectors::xaMixed, "", 16, 2336, "game.bin",
         "CD_ROM_XA\nTRACK MODE2_FORM_MIX\nDATAFILE \"game.bin\"\n", "game.toc", mode2},
        {"bare ISO of a PlayStation volume", Sectors::plainForm1, "PLAYSTATION", 24, 2048,
         "game.iso", "", "", rebuilt},
        // Known by its content, whatever its name.
        {"bare ISO of another volume", Sectors::mode1, "LINUX", 16, 2048, "game.bin", "", "",
         rebuilt},
    };
    const std::string chdman = chdmanPath();
    ASSERT_FALSE(chdman.empty()) << "chdman (mame-tools) is not installed";
    for (const Form& form : forms) {
        SCOPED_TRACE(form.behaviour);
        const std::string raw = rawSectors(form.kind, 0, discSectors, form.system);
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            if (entry.path().filename() != "settings") std::filesystem::remove_all(entry.path());
        const std::string data = folder.file(form.dataName);
        writeFile(data, cut(raw, form.offset, form.size));
        std::string image = data;
        if (!form.layout.empty()) writeFile(image = folder.file(form.layoutName), form.layout);

        EXPECT_EQ(dumped(image, discSectors), afterSync(raw));

        ProcessResult info = tool({"info", image});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("Sectors stored:\n  1  " + form.stored + "\n"), std::string::npos)
            << info.out;
        if (form.layout.empty())
            EXPECT_NE(info.out.find(form.system == "PLAYSTATION"
                                        ? "ISO 9660 image (PlayStation: Mode 2 Form 1 sectors)"
                                        : "ISO 9660 image (Mode 1 sectors)"),
                      std::string::npos)
                << info.out;

        // Stored Mode 2 sectors carry their own checksums; built ones prove nothing.
        ProcessResult verify = tool({"verify", image});
        if (form.size == 2336) {
            EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
            EXPECT_EQ(verify.out, image + ": intact, 40 data sectors: EDC and ECC good\n");
        } else {
            EXPECT_EQ(verify.status, 3) << verify.out << verify.err;
            EXPECT_EQ(verify.out, image + ": 0 data sectors: EDC and ECC good; 40 sectors rebuilt "
                                          "by the reader around the user data the image keeps, "
                                          "their sync, header, EDC and ECC computed: nothing to "
                                          "check\n");
        }

        // The track file hashed is the raw one.
        writeFile(folder.file("raw.bin"), raw);
        ProcessResult ours = tool({"hash", image});
        ProcessResult theirs = tool({"hash", folder.file("raw.bin")});
        ASSERT_EQ(ours.status, 0) << ours.err;
        EXPECT_EQ(sha1Of(ours.out), sha1Of(theirs.out));
        EXPECT_EQ(sha1Of(ours.out), digestsOf(raw.data(), raw.size()).sha1Hex());

        // Converted, chdman reads back the raw image.
        const std::string chd = folder.file("out.chd");
        ProcessResult converted = tool({"convert", image, chd});
        ASSERT_EQ(converted.status, 0) << converted.out << converted.err;
        ProcessResult extracted = runProgram({chdman, "extractcd", "-f", "-i", chd, "-o",
                                              folder.file("back.cue"), "-ob",
                                              folder.file("back.bin")});
        ASSERT_EQ(extracted.status, 0) << extracted.err;
        EXPECT_TRUE(readFile(folder.file("back.bin")) == raw);
    }
}

} // namespace
