#include <gtest/gtest.h>

#include <cstring>

#include "base/SettingsStore.h"
#include "disc/CDInterface.h"
#include "disc/DiscId.h"
#include "disc/LibCrypt.h"
#include "file/FileInterface.h"
#include "subchannel/SubchannelData.h"
#include "tests/LibCryptFixture.h"
#include "tests/TestSupport.h"
#include "tools/PlayStationVolume.h"

namespace {

TEST(DiscId, systemCnfBootLineForms) {
    const struct {
        const char* name;
        const char* text;
        const char* id;
    } rows[] = {
        {"the usual form", "BOOT = cdrom:\\SLES_020.80;1\r\nTCB = 4\r\n", "SLES-02080"},
        {"no spaces, lines in LF", "BOOT=cdrom:\\SCUS_944.55;1\nTCB=4\n", "SCUS-94455"},
        {"lower case throughout", "boot = cdrom:\\sles_020.80;1\r\n", "SLES-02080"},
        {"no backslash after cdrom:", "BOOT = cdrom:SLUS_007.09;1\r\n", "SLUS-00709"},
        {"in a folder, no version", "BOOT = cdrom:\\EXE\\SLPS_012.34\r\n", "SLPS-01234"},
        {"tabs and trailing spaces", "\tBOOT\t=\tcdrom:\\SCES_123.45;1   \r\n", "SCES-12345"},
        {"BOOT after other lines", "TCB = 4\r\nBOOT = cdrom:\\SLES_020.80;1\r\n", "SLES-02080"},
        {"a boot file that is no serial", "BOOT = cdrom:\\PSX.EXE;1\r\n", ""},
        {"too many digits", "BOOT = cdrom:\\SLES_0208.01;1\r\n", ""},
        {"no BOOT line", "TCB = 4\r\nEVENT = 10\r\n", ""},
        {"BOOT2 is not BOOT", "BOOT2 = cdrom0:\\SLES_520.80;1\r\n", ""},
        {"empty", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(discIdFromSystemCnf(row.text), row.id);
    }
}

// The volume read through the reader a disc is opened with.
TEST(DiscId, readFromTheImagesFileSystem) {
    TempFolder folder;
    PlayStationVolume usual;
    PlayStationVolume mode1;
    mode1.mode1 = true;
    PlayStationVolume noCnf;
    noCnf.withSystemCnf = false;
    PlayStationVolume lowerName;
    lowerName.cnfName = "system.cnf;1";
    PlayStationVolume cnfPastEnd;
    cnfPastEnd.cnfLbaClaimed = 100000;
    PlayStationVolume rootPastEnd;
    rootPastEnd.rootLbaClaimed = 0xFFFFFFF0;
    PlayStationVolume hugeCnf;
    hugeCnf.systemCnf = std::string(3000, ' ') + "\nBOOT = cdrom:\\SLES_020.80;1\n";
    const struct {
        const char* name;
        PlayStationVolume volume;
        uint32_t sectors;
        const char* id;
    } rows[] = {
        {"Mode 2 Form 1 sectors", usual, 30, "SLES-02080"},
        {"Mode 1 sectors", mode1, 30, "SLES-02080"},
        {"a lower-case file name", lowerName, 30, "SLES-02080"},
        {"no SYSTEM.CNF", noCnf, 30, ""},
        {"SYSTEM.CNF said to lie past the image", cnfPastEnd, 30, ""},
        {"the root folder said to lie at the end of the disc's numbers", rootPastEnd, 30, ""},
        {"an image that ends inside the volume", usual, 18, ""},
        {"SYSTEM.CNF over two sectors, the rest past the image", hugeCnf, 20, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = folder.file("disc.bin");
        ASSERT_TRUE(writePlayStationImage(path, row.volume, row.sectors));
        UncompressedFileInterface reader;
        reader.openFile(path);
        EXPECT_EQ(readDiscId(reader), row.id);
    }
    // Not a file system at all.
    const std::string pattern = folder.file("pattern.bin");
    writePatternImage(pattern, 40);
    UncompressedFileInterface reader;
    reader.openFile(pattern);
    EXPECT_EQ(readDiscId(reader), "");
}

TEST(LibCrypt, protectedTitlesByTheirSerial) {
    const struct {
        const char* id;
        bool protectedTitle;
    } rows[] = {
        {"SLES-02080", true},  {"SCES-02080", true}, {"SLES-00017", true},  {"SLES-12080", true},
        {"SLES-32969", true},  {"SCES-03648", true}, {"SLES-02079", false}, {"SLUS-02080", false},
        {"SCUS-00017", false}, {"SLES-2080", false}, {"", false},           {"SLES_02080", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(libCryptProtected(row.id), row.protectedTitle);
    }
}

// The key is read from 16 positions; a source marks a position by a record (.sbi, .lsd) or
// by a recorded Q whose check bytes are wrong (.sub).
TEST(LibCrypt, keyFromEachKindOfSource) {
    PluginEnvironment environment;
    SettingsStore::value("subenable") = "1";
    const LibCryptFiles files = libCryptFiles(keyB001Frames(), 16100);
    const struct {
        const char* extension;
        std::string bytes;
        uint16_t key;
    } rows[] = {
        {".sbi", files.sbi, 0xB001},
        {".lsd", files.lsd, 0xB001},
        {".sub", files.sub, 0xB001},
        {".sbi", std::string("SBI\0", 4), 0},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.extension);
        const std::string base = environment.folder.file("game" + std::to_string(++n));
        writeFile(base + row.extension, row.bytes);
        auto source = createSubchannelData(base);
        EXPECT_EQ(libCryptKey(*source), row.key);
    }
    EXPECT_EQ(describeLibCrypt({"SLES-02080", true, "/games/game.sbi", 0xB001}),
              "LibCrypt: protected title, key b001 from /games/game.sbi");
    EXPECT_EQ(describeLibCrypt({"SLES-02080", true, "", 0}),
              "SLES-02080 is protected by LibCrypt: put its subchannel file (GAME.sbi or "
              "GAME.lsd, named like the image) beside the image, or the game will stop at its "
              "protection check");
    EXPECT_EQ(describeLibCrypt({"SLUS-00709", false, "", 0}), "");
}

// A protected title reads its side file whatever the subchannel setting; another disc does
// not, and the open disc reports both.
TEST(LibCrypt, openDiscUsesTheSourceOfAProtectedTitleWhateverTheSetting) {
    const struct {
        const char* name;
        const char* serial;
        bool sbi;
        bool protectedTitle;
        const char* keySource; // "" or the extension
        bool bufferServed;
    } rows[] = {
        {"protected, with .sbi", "SLES_020.80", true, true, ".sbi", true},
        {"protected, nothing beside it", "SLES_020.80", false, true, "", false},
        {"not protected, with .sbi", "SLUS_007.09", true, false, "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PluginEnvironment environment;
        SettingsStore::value("subenable") = "";
        PlayStationVolume volume;
        volume.systemCnf = std::string("BOOT = cdrom:\\") + row.serial + ";1\r\n";
        const std::string image = environment.folder.file("game.bin");
        ASSERT_TRUE(writePlayStationImage(image, volume, 16300));
        if (row.sbi)
            writeFile(environment.folder.file("game.sbi"),
                      std::string("SBI\0", 4) + std::string("\x03\x08\x05\x03\x03\x08\x06", 7));
        CDInterface disc;
        disc.open(image);
        EXPECT_EQ(disc.libCrypt().protectedTitle, row.protectedTitle);
        EXPECT_EQ(disc.libCrypt().keySource,
                  *row.keySource ? environment.folder.file(std::string("game") + row.keySource)
                                 : "");
        EXPECT_EQ(disc.libCrypt().key, *row.keySource ? 0x8000 : 0);
        EXPECT_EQ(disc.subchannelSource()->getBuffer() != nullptr, row.bufferServed);
        // The host's first read finds the reader where a fresh one stands.
        EXPECT_EQ(disc.reader()->getSeekTime().absoluteFrame(), 0u);
    }
}

} // namespace
