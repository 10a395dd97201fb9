/*
 * Checks the compression of raw disc images into a file of bzip2 chunks plus an index of offsets,
 * and the way back. A fixture drives compressImage and decompressImage under a scripted dialog,
 * and a second encoder that calls libbz2 directly supplies the expected bytes, so an error shared
 * by writer and reader still shows. Other tests build chunk and index files by hand to pin down
 * the reader's errors, or cancel or fail a run and look at what is left in the folder. The last
 * test runs the Compress button's callback with prepared chooser answers. The dialog gathers
 * messages and progress values, so some tests empty those lists between steps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bzlib.h>
#include <filesystem>

#include "disc/DiscImage.h"
#include "file/CompressedFileInterface.h"
#include "file/ImageFormat.h"
#include "tests/TestSupport.h"
#include "tools/SectorPattern.h"
#include "ui/CompressButtons.h"
#include "write/BzWriter.h"

namespace {

// Lowest byte first whatever the host's byte order: 1000 is 0x3E8 and becomes E8 03 00 00.
std::string le32(uint32_t v) {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((v >> shift) & 0xFF);
    return bytes;
}

// The format written independently: every 10 sectors one bzip2 stream, offsets as the index.
void expectedFormat(const std::string& raw, std::string& chunks, std::string& index) {
    chunks.clear();
    index.clear();
    for (size_t at = 0; at < raw.size(); at += 23520) {
        // substr stops at the end of the data, so the last part may be short: 25 sectors are 58800
        // bytes and give parts of 23520, 23520 and 11760.
        std::string part = raw.substr(at, 23520);
        // One tenth more than a full chunk, because bzip2 output can be larger than its input.
        // libbz2 asks for 1% plus 600 bytes, about 24356 here, so 25872 is enough.
        std::string out(25872, '\0');
        unsigned int outLength = static_cast<unsigned int>(out.size());
        EXPECT_EQ(BZ2_bzBuffToBuffCompress(&out[0], &outLength, &part[0],
                                           static_cast<unsigned int>(part.size()), 1, 0, 30),
                  BZ_OK);
        // Taken before the chunk is appended, so the entry is the offset where this chunk starts.
        index += le32(static_cast<uint32_t>(chunks.size()));
        chunks += out.substr(0, outLength);
    }
    // The closing entry is the end of the last chunk, so n chunks have n + 1 entries and a chunk's
    // size is the next entry minus its own.
    index += le32(static_cast<uint32_t>(chunks.size()));
}

// Compresses one chunk with the same settings as expectedFormat. The input must not exceed 23520
// bytes for the buffer to be sure to suffice, as the result code is not looked at here. The
// const_cast is needed because libbz2 takes a non-const source, which it does not write to.
std::string bzip(const std::string& raw) {
    std::string out(25872, '\0');
    unsigned int outLength = static_cast<unsigned int>(out.size());
    BZ2_bzBuffToBuffCompress(&out[0], &outLength, const_cast<char*>(raw.data()),
                             static_cast<unsigned int>(raw.size()), 1, 0, 30);
    return out.substr(0, outLength);
}

class Compressed : public ::testing::Test {
protected:
    PluginEnvironment environment;
    // dialog and raw are both initialised from environment, so environment has to stay declared
    // before them.
    ScriptedDialog& dialog = environment.dialog();
    std::string raw = environment.folder.file("game.bin");

    // Returns what compressImage returns: true when done, false when the user cancelled; failures
    // come out as exceptions. Reader and writer are handed over, while the meter is lent and stays
    // alive here until the call is over.
    bool compress(const std::string& source) {
        auto reader = std::make_unique<UncompressedFileInterface>();
        reader->openFile(source);
        auto meter = dialog.progressMeter("Compressing...", "Performing operation...");
        return compressImage(std::move(reader), std::make_unique<BZIndexFileInterface>(),
                             compressedPathFor(source), indexPathFor(source), *meter);
    }
    bool decompress(const std::string& bz) {
        auto reader = std::make_unique<BZIndexFileInterface>();
        reader->openFile(bz);
        auto meter = dialog.progressMeter("Decompressing...", "Performing operation...");
        return decompressImage(decompressedPathFor(bz), std::move(reader), *meter);
    }
    // Turns the outcome of opening bz into one string that a table of cases can compare: the first
    // message line, then the second after " / " if there is one, or "opened" when nothing was
    // thrown.
    std::string openError(const std::string& bz) {
        BZIndexFileInterface reader;
        try {
            reader.openFile(bz);
        } catch (const Exception& e) {
            std::string text = e.messageLines().at(0);
            if (e.messageLines().size() > 1) text += " / " + e.messageLines()[1];
            return text;
        }
        return "opened";
    }
    // Two chunks of zero sectors, padded so the index reads 0, 1000, 2500.
    void writeTwoPaddedChunks(const std::string& bz) {
        std::string chunk0 = bzip(std::string(23520, '\0'));
        std::string chunk1 = bzip(std::string(23520, '\x01'));
        // resize below would cut a longer stream short, so the sizes are checked first. A failed
        // ASSERT leaves this helper only; the calling test runs on.
        ASSERT_LT(chunk0.size(), 1000u);
        ASSERT_LT(chunk1.size(), 1500u);
        chunk0.resize(1000, '\0');
        // The padding lies behind the end of each bzip2 stream, where decompression has already
        // stopped. Chunk 0 is filled with 0 and chunk 1 with 1, so one byte of a sector tells
        // which chunk it came from.
        chunk1.resize(1500, '\0');
        writeFile(bz, chunk0 + chunk1);
    }
};

TEST_F(Compressed, roundTripReproducesTheImageAndTheFormat) {
    // The counts sit around the chunk size of 10 sectors: a single short chunk, exactly one full
    // chunk, one sector over, two and a half chunks, and a long image of 301 chunks.
    for (uint32_t sectors : {1u, 10u, 11u, 25u, 3001u}) {
        SCOPED_TRACE(sectors);
        writePatternImage(raw, sectors);
        const std::string original = readFile(raw);
        ASSERT_TRUE(compress(raw));
        std::string chunks, index;
        expectedFormat(original, chunks, index);
        EXPECT_EQ(readFile(raw + ".bz"), chunks);
        EXPECT_EQ(readFile(raw + ".track"), index);
        // The source goes away so that the image compared below can only be the one decompress
        // wrote.
        std::filesystem::remove(raw);
        ASSERT_TRUE(decompress(raw + ".bz"));
        EXPECT_TRUE(readFile(raw) == original);
        // The meter moved from just above zero towards one, once per sector.
        EXPECT_EQ(dialog.progressValues.size(), 2 * size_t(sectors));
        // Progress is the sector's absolute address over the end address, and the first sector
        // lies at 150: with 25 sectors the first value is 150 / 175, about 0.857.
        EXPECT_FLOAT_EQ(dialog.progressValues.front(), 150.0f / float(150 + sectors));
        dialog.progressValues.clear();
    }
}

TEST_F(Compressed, twentyFiveSectorsMakeThreeChunksAndFourEntries) {
    writePatternImage(raw, 25);
    ASSERT_TRUE(compress(raw));
    const std::string index = readFile(raw + ".track");
    // Chunks of 10, 10 and 5 sectors need three starts and one end, 4 entries of 4 bytes; the end
    // is the entry at byte 12.
    ASSERT_EQ(index.size(), 16u);
    EXPECT_EQ(index.substr(0, 4), le32(0));
    EXPECT_EQ(index.substr(12, 4), le32(static_cast<uint32_t>(readFile(raw + ".bz").size())));
}

TEST_F(Compressed, readerServesSectorsAndTheRealLength) {
    writePatternImage(raw, 25);
    ASSERT_TRUE(compress(raw));
    BZIndexFileInterface reader;
    reader.openFile(raw + ".bz");
    // Frame 175, which is the start at 150 plus 25 sectors. The short last chunk counts with its 5
    // sectors, not as a full 10, which would give 0:02:30.
    EXPECT_EQ(reader.getCDLength(), CDTime(0, 2, 25));
    // Both ends of chunk 0, the first sector of chunk 1, the last of the short chunk 2, then a
    // jump back into chunk 0.
    for (uint32_t i : {0u, 9u, 10u, 24u, 3u}) {
        reader.seek(CDTime(150 + i, CDTime::AbsoluteFrame));
        EXPECT_TRUE(matchesPattern(reader.getBuffer(), 150 + i)) << i;
    }
    EXPECT_THROW(reader.seek(CDTime(0, 2, 25)), Exception);
    // rfind with position 0 looks at the start of the text only, so this is a "begins with" test
    // that leaves the line number open.
    EXPECT_EQ(dialog.shown.back().rfind("message: Seek past end of disc\nOn line: ", 0), 0u);
}

TEST_F(Compressed, indexRulesOfTheFormat) {
    const std::string bz = environment.folder.file("x.bin.bz");
    writeTwoPaddedChunks(bz);
    {
        SCOPED_TRACE("0, 1000, 2500 through the .track name");
        writeFile(environment.folder.file("x.bin.track"), le32(0) + le32(1000) + le32(2500));
        BZIndexFileInterface reader;
        reader.openFile(bz);
        EXPECT_EQ(reader.indexFileName(), environment.folder.file("x.bin.track"));
        EXPECT_EQ(reader.getCDLength(), CDTime(0, 2, 20));
        // Frame 169 is sector 19 of the image, thus the last of chunk 1, and byte 2351 is the last
        // byte of that sector.
        reader.seek(CDTime(0, 2, 19));
        EXPECT_EQ(reader.getBuffer()[2351], 1); // sector 9 of chunk 1
        reader.seek(CDTime(0, 2, 9));
        EXPECT_EQ(reader.getBuffer()[0], 0);
        EXPECT_THROW(reader.seek(CDTime(0, 2, 20)), Exception);
    }
    {
        SCOPED_TRACE(".index wins, trailing bytes ignored");
        writeFile(bz + ".index", le32(0) + le32(1000) + le32(2500) + "x");
        // A lone 0 describes no chunk and would make the open fail, so a successful open shows
        // that .track was not used.
        writeFile(environment.folder.file("x.bin.track"), le32(0));
        BZIndexFileInterface reader;
        reader.openFile(bz);
        EXPECT_EQ(reader.indexFileName(), bz + ".index");
        EXPECT_EQ(reader.getCDLength(), CDTime(0, 2, 20));
    }
    // The rows also fix the order of the checks. The indexes ending in 900 and 30000 do not fit
    // the 2500-byte file either, yet the falling entry and the oversized chunk are what must be
    // reported. The last two rows miss the file's size by 100 bytes in either direction.
    struct Row {
        std::string index, error;
    } rows[] = {
        {"", "Seek past end of compressed track"},
        {le32(0), "Seek past end of compressed track"},
        {le32(0) + le32(1000) + le32(900),
         "Damaged index file " + bz + ".index / entry 2 is below entry 1"},
        {le32(0) + le32(30000),
         "Damaged index file " + bz + ".index / chunk 0 is larger than 25872 bytes"},
        {le32(0) + le32(1000) + le32(2600),
         "Index file " + bz + ".index does not fit " + bz +
             " / its chunks end at byte 2600, the file holds 2500 bytes; compress the image again"},
        {le32(0) + le32(1000) + le32(2400),
         "Index file " + bz + ".index does not fit " + bz +
             " / its chunks end at byte 2400, the file holds 2500 bytes; compress the image again"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        writeFile(bz + ".index", row.index);
        EXPECT_EQ(openError(bz), row.error);
    }
    // With neither index present the error names the .track path, the one fallen back on when
    // there is no .index.
    std::filesystem::remove(bz + ".index");
    std::filesystem::remove(environment.folder.file("x.bin.track"));
    EXPECT_EQ(openError(bz), "Cannot open file: " + environment.folder.file("x.bin.track") +
                                 " / No such file or directory");
}

TEST_F(Compressed, damagedChunkFailsAtTheFirstSeekIntoIt) {
    const std::string bz = environment.folder.file("x.bin.bz");
    writeTwoPaddedChunks(bz);
    std::string bytes = readFile(bz);
    // A bzip2 stream opens with a 4-byte header and a 6-byte block mark, so byte 12 falls in the
    // block's checksum at bytes 10 to 13. The data no longer matches it and decompression fails.
    bytes[12] ^= 0x5A; // inside chunk 0's stream, which open does not decompress
    writeFile(bz, bytes);
    writeFile(bz + ".index", le32(0) + le32(1000) + le32(2500));
    BZIndexFileInterface reader;
    reader.openFile(bz);
    reader.seek(CDTime(0, 2, 15)); // chunk 1 is in the window since open
    try {
        reader.seek(CDTime(0, 2, 0));
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.messageLines().at(0), "BZDecompress error");
    }
}

TEST_F(Compressed, buildIndexAppendsTheEndOfTheLastChunk) {
    BZIndexFileInterface writer;
    // Takes the chunks' offsets and their sizes; the added entry is the last offset plus the last
    // size, 1000 + 1500 = 2500.
    EXPECT_EQ(writer.buildIndex({0, 1000}, {1000, 1500}), le32(0) + le32(1000) + le32(2500));
}

TEST_F(Compressed, cancelLeavesNothingAndKeepsExistingFiles) {
    writePatternImage(raw, 40);
    writeFile(raw + ".bz", "existing bz");
    // Well before the 40 sectors are through, so the run stops in the middle of the image.
    dialog.cancelAfterValues = 15;
    EXPECT_FALSE(compress(raw));
    EXPECT_EQ(readFile(raw + ".bz"), "existing bz");
    EXPECT_FALSE(fileExists(raw + ".track"));

    // A negative value turns cancelling off. This run must succeed, as it makes the .bz that the
    // second half decompresses.
    dialog.cancelAfterValues = -1;
    ASSERT_TRUE(compress(raw));
    const std::string original = readFile(raw);
    // raw is also the path decompress writes to, so this content shows whether a cancelled run
    // touches an existing target.
    writeFile(raw, "the user's image");
    // The two compressions left their values in the list; from here it holds those of the
    // decompression alone.
    dialog.progressValues.clear();
    dialog.cancelAfterValues = 5;
    EXPECT_FALSE(decompress(raw + ".bz"));
    EXPECT_EQ(readFile(raw), "the user's image");
    // Only the targets (and the source) are in the folder: no temporary left behind.
    size_t files = 0;
    for (auto& entry : std::filesystem::directory_iterator(environment.folder.path())) {
        EXPECT_EQ(entry.path().string().find("partial"), std::string::npos);
        ++files;
    }
    EXPECT_EQ(files, 3u); // game.bin, .bz, .track
}

TEST_F(Compressed, emptySourceAndUnwritableTargetAreReported) {
    writeFile(raw, "");
    try {
        compress(raw);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.messageLines().at(0), "Nothing to do: " + raw + " holds no sector");
    }
    EXPECT_FALSE(fileExists(raw + ".bz"));

    writePatternImage(raw, 3);
    // The parent folders do not exist and are not created, so creating the .bz fails with the
    // system's message as the second line.
    const std::string target = environment.folder.file("no/such/folder/game.bin.bz");
    auto reader = std::make_unique<UncompressedFileInterface>();
    reader->openFile(raw);
    auto meter = dialog.progressMeter("Compressing...", "Performing operation...");
    try {
        compressImage(std::move(reader), std::make_unique<BZIndexFileInterface>(), target,
                      environment.folder.file("no/such/folder/game.bin.track"), *meter);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.messageLines().at(0), "Cannot create file: " + target);
        EXPECT_EQ(e.messageLines().at(1), "No such file or directory");
    }
}

// Fails on its third chunk, on whichever thread compresses it.
class FailingWriter : public BZIndexFileInterface {
public:
    void compressChunk(const uint8_t* source, uint8_t* destination, uint32_t sourceLength,
                       uint32_t& destinationLength) override {
        // fetch_add returns the count before the call, so the third call sees 2. Being atomic, it
        // hands that value to one call only, however many threads compress, and a single failure
        // is raised.
        if (calls.fetch_add(1) == 2) {
            constexpr const char* raiseSource = "FileInterface";
            RAISE(Exception("BZCompress error"));
        }
        BZIndexFileInterface::compressChunk(source, destination, sourceLength, destinationLength);
    }
    std::atomic<int> calls{0};
};

TEST_F(Compressed, aChunkFailureIsShownOnceAndLeavesNothing) {
    // 200 sectors are 20 chunks, so plenty of work is still outstanding when the third one fails.
    writePatternImage(raw, 200);
    auto reader = std::make_unique<UncompressedFileInterface>();
    reader->openFile(raw);
    auto meter = dialog.progressMeter("Compressing...", "Performing operation...");
    // Opening the meter adds an entry of its own; emptying the list after it lets the size check
    // below count the failure's messages alone.
    dialog.shown.clear();
    try {
        compressImage(std::move(reader), std::make_unique<FailingWriter>(), raw + ".bz",
                      raw + ".track", *meter);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.messageLines().at(0), "BZCompress error");
    }
    ASSERT_EQ(dialog.shown.size(), 1u);
    EXPECT_EQ(dialog.shown[0].rfind("message: BZCompress error\n", 0), 0u);
    EXPECT_FALSE(fileExists(raw + ".bz"));
    EXPECT_FALSE(fileExists(raw + ".track"));
}

TEST_F(Compressed, compressedImagesOpenLikeRawOnes) {
    writePatternImage(raw, 30);
    ASSERT_TRUE(compress(raw));
    // Moved away so that the sectors read below must come out of the compressed file, not the raw
    // one beside it.
    std::filesystem::rename(raw, environment.folder.file("elsewhere.bin"));
    std::string extension;
    auto reader = createFileInterface(raw + ".bz", extension);
    EXPECT_EQ(extension, ".bin.bz");
    EXPECT_STREQ(reader->kind(), "compressed track file");
    for (uint32_t i = 0; i < 30; ++i) {
        reader->seek(CDTime(150 + i, CDTime::AbsoluteFrame));
        ASSERT_TRUE(matchesPattern(reader->getBuffer(), 150 + i)) << i;
    }
}

} // namespace

namespace {

struct CompressButtonRow {
    const char* behaviour;
    const char* image;                // chosen first
    // No value means the chooser is cancelled. The type is the position in the chooser's filter
    // list: 0 for bz/track, 1 for CHD.
    std::optional<SaveChoice> answer; // of the save chooser, relative to the folder
    std::vector<std::string> written; // the files the folder gains
};

// The window's Compress button: the image, then where and in which format, as the save
// chooser's type says; the bz pair holds the raw file, the CHD the disc of a sheet.
TEST(CompressButton, theSaveChoosersTypeDecidesBetweenTheBzPairAndACHD) {
    // The type decides the format and the name is made to fit: "game.cue.bz" as CHD loses both
    // endings and becomes game.chd, and "other.chd" as bz/track becomes other.bz with other.track.
    const CompressButtonRow rows[] = {
        {"bz/track at the suggested name",
         "game.bin",
         SaveChoice{"game.bin.bz", 0},
         {"game.bin.bz", "game.bin.track"}},
        {"CHD chosen over the suggested name",
         "game.cue",
         SaveChoice{"game.cue.bz", 1},
         {"game.chd"}},
        {"CHD under a name without its extension",
         "game.cue",
         SaveChoice{"other", 1},
         {"other.chd"}},
        {"bz/track under a name ending in .chd",
         "game.bin",
         SaveChoice{"other.chd", 0},
         {"other.bz", "other.track"}},
        {"the save chooser cancelled", "game.cue", std::nullopt, {}},
    };
    for (const CompressButtonRow& row : rows) {
        SCOPED_TRACE(row.behaviour);
        PluginEnvironment environment;
        const TempFolder& folder = environment.folder;
        writePatternImage(folder.file("game.bin"), 60);
        // Two tracks over the 60 sectors: the second has its pregap from sector 30 and starts at
        // sector 40, the positions checked again once the CHD is read back.
        writeFile(folder.file("game.cue"), "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                           "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                                           "    INDEX 00 00:00:30\n    INDEX 01 00:00:40\n");
        auto names = [&] {
            std::vector<std::string> found;
            for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
                found.push_back(entry.path().filename().string());
            std::sort(found.begin(), found.end());
            return found;
        };
        // Taken before the button runs, so the files it adds can be merged in and the whole folder
        // compared; a leftover temporary would make the lists differ.
        std::vector<std::string> expected = names();
        ScriptedDialog& dialog = environment.dialog();
        dialog.fileAnswers = {folder.file(row.image)};
        // One empty answer, which cancels the save chooser; rows with an answer replace it with
        // the full path in this round's folder.
        dialog.saveAnswers = {std::nullopt};
        if (row.answer)
            dialog.saveAnswers = {SaveChoice{folder.file(row.answer->path), row.answer->type}};
        compressButtonCallback();
        std::vector<std::string> shown = {
            "chooser: Choose an image to compress | " + imageFilePattern() + " | ",
            "save chooser: Save the compressed image as | bz/track image (*.bz), CHD image "
            "(*.chd) | " +
                folder.file(row.image) + ".bz"};
        // After a cancelled chooser nothing more may appear, neither a meter nor the closing
        // message.
        if (row.answer)
            shown.insert(shown.end(),
                         {"progress: Compressing... | Performing operation...", "message: Done"});
        EXPECT_EQ(dialog.shown, shown);
        expected.insert(expected.end(), row.written.begin(), row.written.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names(), expected);
        // Each reads back as the image; the CHD with the sheet's table.
        for (const std::string& name : row.written) {
            // The index is not an image of its own; it is used when its .bz is opened.
            if (endsWithNoCase(name, ".track")) continue;
            SCOPED_TRACE(name);
            DiscImage disc;
            disc.trueTable = true;
            openDiscImage(folder.file(name), disc);
            if (endsWithNoCase(name, ".chd")) {
                // Track 2 is found at position 2, so one entry precedes the sheet's two tracks and
                // makes three. The times are absolute, hence the 150 added to the sheet's 30 and
                // 40.
                ASSERT_EQ(disc.tracks.size(), 3u);
                EXPECT_EQ(disc.tracks[2].pregapStart.absoluteFrame(), 150u + 30);
                EXPECT_EQ(disc.tracks[2].start.absoluteFrame(), 150u + 40);
            }
            std::vector<uint8_t> sector(2352);
            // Runs across both tracks, including the pregap at sectors 30 to 39, so the whole
            // image is compared.
            for (uint32_t lba = 0; lba < 60; ++lba) {
                disc.reader->readSectors(CDTime(lba + 150, CDTime::AbsoluteFrame), 1,
                                         sector.data());
                ASSERT_TRUE(matchesPattern(sector.data(), lba + 150)) << lba;
            }
        }
    }
}

} // namespace
