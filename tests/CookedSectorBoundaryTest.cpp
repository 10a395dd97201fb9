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
    // The sectors the host reads from `from` on, `count` of them; a failed read fails.
    std::string dumped(const std::string& image, uint32_t count,
                       const std::string& from = "00:02:00") {
        setAutorun(image);
        const std::string to = folder.file("dump.out");
        const std::string n = std::to_string(count);
        ProcessResult r = host({"open", "dump:" + from + ":" + n + "=" + to});
        EXPECT_EQ(answers(r),
                  (std::vector<std::string>{"CDRopen 0",
                                            "dump " + from + " " + n + "/" + n + " sectors read"}))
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
        if (form.layout.empty()) {
            EXPECT_NE(info.out.find(form.system == "PLAYSTATION"
                                        ? "ISO 9660 image (PlayStation: Mode 2 Form 1 sectors)"
                                        : "ISO 9660 image (Mode 1 sectors)"),
                      std::string::npos)
                << info.out;
        }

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
        ProcessResult extracted =
            runProgram({chdman, "extractcd", "-f", "-i", chd, "-o", folder.file("back.cue"), "-ob",
                        folder.file("back.bin")});
        ASSERT_EQ(extracted.status, 0) << extracted.err;
        EXPECT_TRUE(readFile(folder.file("back.bin")) == raw);
        // And to a sheet of raw track files: the raw image itself.
        converted = tool({"convert", image, folder.file("sheet.cue")});
        ASSERT_EQ(converted.status, 0) << converted.out << converted.err;
        EXPECT_TRUE(readFile(folder.file("sheet.bin")) == raw);
    }
}

// A cooked data track with audio tracks in files of their own, or all in one file: the disc
// reads as the same sheet over the raw data track, under either table rule.
TEST_F(CookedSectors, aCookedDataTrackAmongAudioTracksReadsAsTheRawOne) {
    const std::string raw = rawSectors(Sectors::mode1, 0, discSectors);
    const std::string audio2 = patternSectors(1000, 30), audio3 = patternSectors(2000, 20);
    writeFile(folder.file("data.bin"), raw);
    writeFile(folder.file("data.iso"), cut(raw, 16, 2048));
    writeFile(folder.file("a2.bin"), audio2);
    writeFile(folder.file("a3.bin"), audio3);
    writeFile(folder.file("joined.bin"), raw + audio2 + audio3);
    writeFile(folder.file("joined.iso"), cut(raw, 16, 2048) + audio2 + audio3);
    const std::string files =
        "FILE \"a2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:10\n"
        "FILE \"a3.bin\" BINARY\n  TRACK 03 AUDIO\n    PREGAP 00:00:05\n    INDEX 01 00:00:00\n";
    const std::string oneFile = "  TRACK 02 AUDIO\n    INDEX 00 00:00:40\n    INDEX 01 00:00:50\n"
                                "  TRACK 03 AUDIO\n    PREGAP 00:00:05\n    INDEX 01 00:01:10\n";
    const struct {
        const char* behaviour;
        std::string cooked, raw;
    } sheets[] = {
        {"one file per track",
         "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n" + files,
         "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n" + files},
        {"one file of both sizes",
         "FILE \"joined.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n" + oneFile,
         "FILE \"joined.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n" + oneFile},
    };
    const std::vector<std::string> table{"open", "tn", "td:0", "td:1", "td:2", "td:3", "te:1"};
    for (const auto& sheet : sheets) {
        SCOPED_TRACE(sheet.behaviour);
        writeFile(folder.file("cooked.cue"), sheet.cooked);
        writeFile(folder.file("raw.cue"), sheet.raw);
        setSetting("pregaps", "");
        ProcessResult info = tool({"info", folder.file("cooked.cue")});
        EXPECT_NE(info.out.find("Sectors stored:\n  1  2048 bytes of user data: sync, header, "
                                "EDC and ECC rebuilt\n  2  2352 bytes\n  3  2352 bytes\n"),
                  std::string::npos)
            << info.out;
        for (const char* rule : {"", "accurate"}) {
            SCOPED_TRACE(*rule ? "accurate pregaps" : "default table");
            setSetting("pregaps", rule);
            // The accurate table puts the PREGAP line's sectors in.
            const uint32_t sectors = discSectors + 30 + 20 + (*rule ? 5 : 0);
            EXPECT_EQ(answerLines(folder.file("cooked.cue"), table),
                      answerLines(folder.file("raw.cue"), table));
            const std::string cooked = dumped(folder.file("cooked.cue"), sectors);
            EXPECT_TRUE(cooked == dumped(folder.file("raw.cue"), sectors));
            EXPECT_EQ(cooked.substr(0, discSectors * 2340), afterSync(raw));
        }
    }

    // After audio, the data track's sectors carry the position they are read at, which
    // the table rule moves.
    writeFile(folder.file("late.cue"),
              "FILE \"a3.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
              "FILE \"data.iso\" BINARY\n  TRACK 02 MODE1/2048\n    PREGAP 00:00:10\n"
              "    INDEX 01 00:00:00\n");
    for (const uint32_t lba : {20u, 30u}) {
        setSetting("pregaps", lba == 30 ? "accurate" : "");
        std::string expected(2352, '\0');
        uint8_t data[2048];
        fillUserData(data, sizeof data, 0);
        mode1SectorAround(reinterpret_cast<uint8_t*>(&expected[0]), lba, data);
        EXPECT_EQ(dumped(folder.file("late.cue"), 1, lba == 30 ? "00:02:30" : "00:02:20"),
                  afterSync(expected));
    }
}

// Sheets that call a raw image MODE1/2048 opened as raw images before: they still do.
TEST_F(CookedSectors, aRawImageUnderAModeOneSheetOfUserDataStaysRaw) {
    const std::string raw = rawSectors(Sectors::mode1, 0, discSectors);
    writeFile(folder.file("game.bin"), raw);
    writeFile(folder.file("game.cue"),
              "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
    EXPECT_EQ(dumped(folder.file("game.cue"), discSectors), afterSync(raw));
    ProcessResult info = tool({"info", folder.file("game.cue")});
    EXPECT_NE(info.out.find("Reader: raw image " + folder.file("game.bin")), std::string::npos)
        << info.out;
}

// Each refused at open with what is wrong and where.
TEST_F(CookedSectors, imagesThatCannotBeReadAsWholeSectorsAreRefused) {
    const std::string volume = rawSectors(Sectors::mode1, 0, 20, "LINUX");
    writeFile(folder.file("g.bin"), std::string(3000 * 2352, '\0'));
    const struct {
        const char* behaviour;
        std::string image;
        std::string layout; // for the image, when not empty
        std::string data;   // the file beside it, data.iso
        std::string rule;
        std::string error;
    } rows[] = {
        {"a MODE1/2048 file whose last sector is partial", folder.file("short.cue"),
         "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n",
         std::string(10 * 2048 + 100, '\1'), "",
         "Error reading " + folder.file("data.iso") +
             ": 20580 bytes end in a partial 2048-byte sector, after 10 whole ones: line 1 of " +
             folder.file("short.cue") + " names it"},
        {"an ISO image whose last sector is partial", folder.file("data.iso"), "",
         cut(volume, 16, 2048) + std::string(100, '\0'), "",
         "Error reading " + folder.file("data.iso") +
             ": 41060 bytes end in a partial 2048-byte sector, after 20 whole ones"},
        {"an .iso of 2048-byte blocks without a volume descriptor", folder.file("data.iso"), "",
         std::string(20 * 2048, '\0'), "",
         "Error reading " + folder.file("data.iso") +
             ": no ISO 9660 volume descriptor (\"CD001\" at byte 32769), and no raw sectors (a "
             "sync field at its start)"},
        {"unstored pregaps that carry the disc past 99:59:74", folder.file("long.cue"),
         readFile(std::string(TARKO_SOURCE) +
                  "/tests/corpus/pregaps-past-the-last-time-accurate.cue"),
         "", "accurate",
         "Error reading cue sheet " + folder.file("long.cue") +
             ": line 12: track 4 would start at 135:32:00, after 99:59:74, the last time a "
             "drive can tell"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.behaviour);
        setSetting("pregaps", row.rule);
        if (!row.data.empty()) writeFile(folder.file("data.iso"), row.data);
        if (!row.layout.empty()) writeFile(row.image, row.layout);
        ProcessResult info = tool({"info", row.image});
        EXPECT_EQ(info.status, 1);
        EXPECT_EQ(info.err, "cdrtarko: " + row.error + "\n");
        EXPECT_EQ(answersTo(row.image, {"open", "tn"}),
                  (std::vector<std::string>{"CDRopen -1", "CDRgetTN -1 01 01"}));
    }
}

} // namespace
