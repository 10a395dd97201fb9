/*
 * Drives the raw image reader, its sector cache and stacked layers over files filled with a known
 * pattern, looking at getBuffer after each seek. Several tests overwrite a sector on disk after it
 * was read: old bytes then mean it came from memory, new ones that the file was read again. The
 * later tests check which file a path or cue sheet leads to, and the messages thrown when that
 * fails.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/SettingsStore.h"
#include "disc/DiscImage.h"
#include "file/FileInterface.h"
#include "file/ImageFormat.h"
#include "file/SectorLayer.h"
#include "tests/TestSupport.h"
#include "tools/SectorPattern.h"

namespace {

// Overwrites one stored sector in place, so a later read shows whether the file was read again.
void scribble(const std::string& path, uint32_t sectorIndex, uint8_t value) {
    // Opening with both in and out keeps the existing content; out alone would empty the file and
    // lose the other sectors.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    // Converted before the multiplication, so the byte offset is not worked out in 32 bits.
    f.seekp(std::streamoff(sectorIndex) * 2352);
    std::string bytes(2352, static_cast<char>(value));
    f.write(bytes.data(), 2352);
}

// The image starts at absolute frame 150, which is 0:02:00 at 75 frames a second, so sector(25) is
// frame 175, or 0:02:25.
CDTime sector(uint32_t index) { return CDTime(150 + index, CDTime::AbsoluteFrame); }

class Reader : public ::testing::Test {
protected:
    // Has to stay above image, whose initializer asks it for the folder; members are initialized
    // in the order they are declared.
    PluginEnvironment environment;
    std::string image = environment.folder.file("game.bin");

    std::unique_ptr<UncompressedFileInterface> open(uint32_t sectors) {
        writePatternImage(image, sectors);
        auto reader = std::make_unique<UncompressedFileInterface>();
        reader->openFile(image);
        return reader;
    }
    // Call this before a reader is constructed: cacheMode already has its value when the
    // constructor returns, before a file is opened.
    void setCache(const char* mode, const char* size) {
        SettingsStore::value("cachemode") = mode;
        SettingsStore::value("cachesize") = size;
    }
};

TEST_F(Reader, servesEverySectorAndRefusesThePastEnd) {
    // With the cache on, the sector is served from the cache's copy, in and out of the window.
    for (const char* mode : {"old", "new"}) {
        SCOPED_TRACE(mode);
        setCache(mode, "100");
        // With windows of ten sectors, 25 leaves the third window half full, so the last refill
        // meets the end of the file.
        auto reader = open(25);
        EXPECT_EQ(reader->getCDLength(), CDTime(0, 2, 25));
        for (uint32_t i = 0; i < 25; ++i) {
            reader->seek(sector(i));
            ASSERT_TRUE(matchesPattern(reader->getBuffer(), 150 + i)) << i;
        }
        try {
            // Valid indexes run from 0 to 24, so this is the first time past the end.
            reader->seek(sector(25));
            FAIL() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.messageLines().at(0), "Seek past end of disc");
            EXPECT_EQ(e.sourceFile(), "FileInterface");
        }
        // The refused seek still moves the recorded position to the time that was asked for.
        EXPECT_EQ(reader->getSeekTime(), sector(25));
    }
}

TEST_F(Reader, sequentialReadsTouchTheFileOncePerTenSectors) {
    auto reader = open(30);
    // Loads sectors 0 to 9 before the file is changed below.
    reader->seek(sector(0));
    scribble(image, 9, 0x11);  // inside the window: must not be seen
    scribble(image, 10, 0x22); // the next window: must be seen
    reader->seek(sector(9));
    // Frame 159 is sector 9 with its original pattern, so the 0x11 bytes on disk were not read.
    EXPECT_TRUE(matchesPattern(reader->getBuffer(), 159));
    reader->seek(sector(10));
    EXPECT_EQ(reader->getBuffer()[100], 0x22);
}

TEST_F(Reader, seekBeforeTheWindowRefillsFromThatSector) {
    auto reader = open(30);
    reader->seek(sector(10)); // window 10..19
    scribble(image, 10, 0x33);
    reader->seek(sector(9)); // refills 9..18 and so reads sector 10 again
    EXPECT_TRUE(matchesPattern(reader->getBuffer(), 159));
    // Sector 10 lies inside the refilled window 9..18, so the byte checked next shows what that
    // refill found on disk.
    reader->seek(sector(10));
    EXPECT_EQ(reader->getBuffer()[0], 0x33);
}

TEST_F(Reader, cacheModeServesRepeatsWithoutTheFile) {
    setCache("new", "100");
    auto reader = open(40);
    EXPECT_EQ(reader->cacheMode, 1);
    reader->seek(sector(3));
    scribble(image, 3, 0x44);
    reader->seek(sector(30)); // move the window away
    reader->seek(sector(3));
    // The window has moved to sector 30 and the file now holds 0x44, so the pattern of frame 153
    // can come from the cache alone.
    EXPECT_TRUE(matchesPattern(reader->getBuffer(), 153));
}

TEST_F(Reader, cacheOfOneEntryReplacesItAtEverySeek) {
    // A size of 0 still leaves room for one sector, in line with SectorCacheTest below, where a
    // capacity of 0 becomes 1.
    setCache("new", "0");
    auto reader = open(40);
    reader->seek(sector(3));
    reader->seek(sector(30));
    scribble(image, 3, 0x55); // sector 3 left the cache when 30 came in
    reader->seek(sector(3));
    EXPECT_EQ(reader->getBuffer()[0], 0x55);
}

TEST_F(Reader, cacheSettingsAreReadExactly) {
    // Of the modes tried, just the exact "new" gives 1; "New", "old" and the empty one give 0. A
    // size is read from its leading digits after blanks, so " 12x" gives 12, while "abc" and the
    // empty one give 0.
    struct Row {
        const char* mode;
        const char* size;
        int cacheMode;
        uint32_t capacity;
    } rows[] = {{"new", "4450", 1, 4450},
                {"New", "", 0, 0},
                {"old", "abc", 0, 0},
                {"", " 12x", 0, 12},
                {"new", "0", 1, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + "/" + row.size);
        setCache(row.mode, row.size);
        UncompressedFileInterface reader;
        EXPECT_EQ(reader.cacheMode, row.cacheMode);
        EXPECT_EQ(cacheCapacitySetting(), row.capacity);
    }
}

TEST(SectorCacheTest, evictsTheLeastRecentlyUsed) {
    SectorCache cache(4, 2);
    const uint8_t a[4] = {1, 1, 1, 1}, b[4] = {2, 2, 2, 2}, c[4] = {3, 3, 3, 3};
    uint8_t out[4];
    cache.insert(CDTime(0, 2, 0), a);
    cache.insert(CDTime(0, 2, 1), b);
    // A lookup counts as a use. Without this one, a would be the oldest entry and the insert of c
    // would evict it instead of b.
    EXPECT_TRUE(cache.lookup(CDTime(0, 2, 0), out)); // a is now the most recent
    cache.insert(CDTime(0, 2, 2), c);                // evicts b
    EXPECT_FALSE(cache.lookup(CDTime(0, 2, 1), out));
    ASSERT_TRUE(cache.lookup(CDTime(0, 2, 0), out));
    EXPECT_EQ(out[0], 1);
    // The cache holds a and c here, and the lookup above made a the most recent, so shrinking to
    // one entry drops c.
    cache.setCapacity(0);
    EXPECT_EQ(cache.getCapacity(), 1u);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.lookup(CDTime(0, 2, 0), out)); // the most recent one stays
}

// A layer that marks one byte of every sector it serves, and a reader below it whose
// read of one sector fails.
class MarkLayer : public SectorLayer {
public:
    MarkLayer(std::unique_ptr<FileInterface> below, size_t at, uint8_t mark)
        : SectorLayer(std::move(below)), at(at), mark(mark) {}

protected:
    // Changes one byte in place and leaves the rest as delivered from below, so layers with
    // different positions keep each other's marks.
    void change(const CDTime&, uint8_t* sector) override { sector[at] = mark; }
    // Carries at and mark over to the new layer, so a stack rebuilt over another reader marks the
    // same bytes.
    std::unique_ptr<FileInterface> rebuild(std::unique_ptr<FileInterface> below) const override {
        return std::make_unique<MarkLayer>(std::move(below), at, mark);
    }

private:
    // Must be below 2352, the size of a sector, because change() indexes with it directly.
    size_t at;
    uint8_t mark;
};

// Both ways of reading, the window and a run of sectors, are overridden, so the bad sector fails
// whichever one a layer or the cache uses.
class FailingAt : public UncompressedFileInterface {
public:
    // One sector a window: every read of `bad` reaches fillBuffer.
    explicit FailingAt(CDTime bad) : bad(bad) { bufferFrames = 1; }
    // Opens the same file with the same bad sector, so a reopened stack fails where the first one
    // does.
    std::unique_ptr<FileInterface> reopen() const override {
        auto other = std::make_unique<FailingAt>(bad);
        other->openFile(fileName);
        return other;
    }

    // As a compressed reader fails a run of sectors that holds a damaged one.
    void readSectors(const CDTime& t, uint32_t count, uint8_t* destination) override {
        // The run ends just before t + count. With sector 7 bad, five sectors from sector 3 cover
        // 3 to 7 and throw, while four cover 3 to 6 and are read.
        if (t <= bad && bad < t + CDTime(count, CDTime::AbsoluteFrame))
            throw Exception("the sector cannot be read");
        UncompressedFileInterface::readSectors(t, count, destination);
    }

protected:
    void fillBuffer(const CDTime& t) override {
        // Comparing the first sector is enough because the constructor sets the window to one
        // sector; a wider window could hold the bad one further in.
        if (t == bad) throw Exception("the sector cannot be read");
        UncompressedFileInterface::fillBuffer(t);
    }

private:
    CDTime bad;
};

TEST_F(Reader, layersStackOverAReaderAndKeepItsRules) {
    for (const char* mode : {"old", "new"}) {
        SCOPED_TRACE(mode);
        setCache(mode, "100");
        writePatternImage(image, 20);
        auto raw = std::make_unique<FailingAt>(sector(7));
        // Opened before the layers are built, since raw gives up its reader in the move below.
        raw->openFile(image);
        auto stacked = std::make_unique<MarkLayer>(
            std::make_unique<MarkLayer>(std::move(raw), 200, 0xB2), 100, 0xA1);
        // Builds the pattern sector with both marks, so a match proves that both layers ran and
        // that the other bytes came through unchanged.
        auto expected = [](uint32_t index) {
            uint8_t bytes[2352];
            fillPatternSector(bytes, 150 + index);
            bytes[100] = 0xA1;
            bytes[200] = 0xB2;
            return std::string(reinterpret_cast<char*>(bytes), sizeof(bytes));
        };
        auto served = [](FileInterface& reader) {
            return std::string(reinterpret_cast<char*>(reader.getBuffer()), 2352);
        };
        // The reopened stack goes through the same checks as the first: same length, same marks,
        // same failing sector.
        std::unique_ptr<FileInterface> again = stacked->reopen();
        for (FileInterface* reader : {static_cast<FileInterface*>(stacked.get()), again.get()}) {
            EXPECT_EQ(reader->getCDLength(), CDTime(0, 2, 20));
            // In order, backwards, and repeated (from the cache in mode "new").
            for (uint32_t i : {0u, 1u, 6u, 19u, 3u, 3u, 0u}) {
                reader->seek(sector(i));
                EXPECT_TRUE(served(*reader) == expected(i)) << i;
            }
            // A failed read below fails here, leaves zeros, and the next read starts clean.
            EXPECT_THROW(reader->seek(sector(7)), Exception);
            EXPECT_TRUE(served(*reader) == std::string(2352, '\0'));
            reader->seek(sector(8));
            EXPECT_TRUE(served(*reader) == expected(8));
        }
    }
}

TEST_F(Reader, leadInAndPartialLastSectorReadAsZero) {
    // One whole sector and 100 bytes: the second sector has data in bytes 0 to 99, and bytes 100
    // to 2351 must read as zero.
    std::string bytes(2352 + 100, '\x7f');
    writeFile(image, bytes);
    // Fill the window with other bytes first, so stale data would show.
    UncompressedFileInterface reader;
    reader.openFile(image);
    reader.seek(CDTime(0, 2, 0));
    reader.seek(CDTime(0, 2, 1));
    EXPECT_EQ(reader.getBuffer()[99], 0x7f);
    for (int i = 100; i < 2352; ++i) ASSERT_EQ(reader.getBuffer()[i], 0) << i;
    // 0:01:74 is frame 149, the one just before sector 0. It has no bytes in the file, yet it is
    // served as zeros instead of being refused.
    reader.seek(CDTime(0, 1, 74));
    for (int i = 0; i < 2352; ++i) ASSERT_EQ(reader.getBuffer()[i], 0) << i;
    // The partial sector counts as a full one, so the image has two sectors and 0:02:02 is the
    // first time past them.
    EXPECT_THROW(reader.seek(CDTime(0, 2, 2)), Exception);
}

TEST_F(Reader, emptyFileHasNoSector) {
    writeFile(image, "");
    UncompressedFileInterface reader;
    reader.openFile(image);
    // The length is an end time counted from 0:00:00, so an image without sectors ends at 0:02:00,
    // and a seek to that time is already past the end.
    EXPECT_EQ(reader.getCDLength(), CDTime(0, 2, 0));
    EXPECT_THROW(reader.seek(CDTime(0, 2, 0)), Exception);
}

// Linux lets a directory be opened for reading and fails at the first read, so the folder row asks
// for the refusal at openFile itself.
TEST_F(Reader, missingFileAndFolderCannotBeOpened) {
    for (const std::string& path :
         {environment.folder.file("missing.bin"), environment.folder.path()}) {
        UncompressedFileInterface reader;
        try {
            reader.openFile(path);
            FAIL() << "no exception for " << path;
        } catch (const Exception& e) {
            EXPECT_EQ(e.messageLines().at(0), "Cannot open file: " + path);
            EXPECT_EQ(e.messageLines().size(), 2u); // with the system's reason
        }
    }
}

// ---- image type selection ----

class ImageTypes : public Reader {};

TEST_F(ImageTypes, pathEndingsChooseReaderFileAndExtension) {
    TempFolder& f = environment.folder;
    writePatternImage(f.file("x.img"), 5);
    writePatternImage(f.file("X.img"), 5);
    writePatternImage(f.file("x.bin"), 5);
    writePatternImage(f.file("noext"), 5);
    // The dot here belongs to the folder. A search for the last dot over the whole path would take
    // ".d/plain" as the extension of dir.d/plain.
    std::filesystem::create_directory(f.file("dir.d"));
    writePatternImage(f.file("dir.d/plain"), 5);
    // No .ccd file is created: those rows open the .img of the same base name, while the extension
    // handed back stays as the path has it, ".CCD" included.
    struct Row {
        std::string path, opened, extension, base;
    } rows[] = {
        {f.file("x.ccd"), f.file("x.img"), ".ccd", f.file("x")},
        {f.file("X.CCD"), f.file("X.img"), ".CCD", f.file("X")},
        {f.file("x.img"), f.file("x.img"), ".img", f.file("x")},
        {f.file("x.bin"), f.file("x.bin"), ".bin", f.file("x")},
        {f.file("noext"), f.file("noext"), "", f.file("noext")},
        {f.file("dir.d/plain"), f.file("dir.d/plain"), "", f.file("dir.d/plain")},
    };
    // x.img and X.img are one file where case is ignored: the X.CCD row needs two.
    const bool oneFileForBothCases = fileSystemIgnoresCase(f);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        if (oneFileForBothCases && row.path == f.file("X.CCD")) continue;
        // Starts with a value that no row expects, so the rows without an extension show that it
        // is set to empty and not just left alone.
        std::string extension = "unchanged";
        auto reader = createFileInterface(row.path, extension);
        EXPECT_EQ(reader->getFileName(), row.opened);
        EXPECT_EQ(extension, row.extension);
        EXPECT_EQ(basePathFor(row.path, extension), row.base);
    }
    EXPECT_TRUE(environment.dialog().shown.empty());
}

TEST_F(ImageTypes, controlFileImageIsFoundIgnoringCase) {
    writePatternImage(environment.folder.file("GAME.IMG"), 5);
    std::string extension;
    // The base name and the ending both differ in case from the stored file, and no game.ccd
    // exists.
    auto reader = createFileInterface(environment.folder.file("game.ccd"), extension);
    EXPECT_EQ(reader->getFileName(), environment.folder.file("GAME.IMG"));
}

TEST_F(ImageTypes, isoImagesAreOpenedRawAfterANotice) {
    writePatternImage(environment.folder.file("x.iso"), 5);
    std::string extension;
    auto reader = createFileInterface(environment.folder.file("x.iso"), extension);
    EXPECT_EQ(extension, ".iso");
    // An assert, because the check below indexes shown[0]; the notice must also appear exactly
    // once.
    ASSERT_EQ(environment.dialog().shown.size(), 1u);
    EXPECT_EQ(environment.dialog().shown[0],
              "message: This plugin does not support ISO-9660 images. If this is a binary image, "
              "rename it with a \".bin\" extension.");
}

TEST_F(ImageTypes, cueSheetDataFileIsRelativeToTheSheet) {
    TempFolder& f = environment.folder;
    std::filesystem::create_directories(f.file("cd/sub"));
    writePatternImage(f.file("cd/sub/GAME.BIN"), 5);
    writePatternImage(f.file("cd/other.bin"), 5);
    // The first row also asks in lower case for a file stored in upper case, and the last gives a
    // full path, which must not be joined to the sheet's folder.
    struct Row {
        std::string sheet, fileLine, opened;
    } rows[] = {
        {f.file("cd/a.cue"), "FILE \"sub/game.bin\" BINARY", f.file("cd/sub/GAME.BIN")},
        {f.file("cd/b.cue"), "FILE \"other.bin\" BINARY", f.file("cd/other.bin")},
        {f.file("cd/c.cue"), "FILE \"" + f.file("cd/other.bin") + "\" BINARY",
         f.file("cd/other.bin")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fileLine);
        writeFile(row.sheet, row.fileLine + "\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        DiscImage image;
        openDiscImage(row.sheet, image);
        EXPECT_EQ(image.reader->getFileName(), row.opened);
        // Cuts the four characters of ".cue". The base path follows the sheet, so cd/a.cue gives
        // cd/a although the data file is sub/GAME.BIN.
        EXPECT_EQ(image.basePath, row.sheet.substr(0, row.sheet.size() - 4));
        EXPECT_EQ(image.layoutFile, row.sheet);
    }
}

TEST_F(ImageTypes, cueSheetFailuresNameTheFile) {
    TempFolder& f = environment.folder;
    writeFile(f.file("nofile.cue"), "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // This sheet exists and is well formed; the error must name the data file, resolved against
    // the sheet's folder, and not the sheet.
    writeFile(f.file("missing.cue"),
              "FILE \"gone.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    struct Row {
        std::string path, first, second;
    } rows[] = {
        {f.file("absent.cue"), "Cannot open file: " + f.file("absent.cue"), ""},
        {f.file("nofile.cue"), "Error reading cue sheet " + f.file("nofile.cue"),
         "no FILE line names the data file"},
        {f.file("missing.cue"), "Cannot open file: " + f.file("gone.bin"),
         "No such file or directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        try {
            DiscImage image;
            openDiscImage(row.path, image);
            FAIL() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.messageLines().at(0), row.first);
            // An empty second stands for a row whose second line is not compared.
            if (!row.second.empty()) {
                EXPECT_EQ(e.messageLines().at(1), row.second);
            }
        }
    }
}

} // namespace
