/*
 * Checks PPF patches from the file format up to the sectors a reader returns. Two tests write a
 * patch beside an image, let openDiscImage find it, and compare every sector read with a plain
 * model that overwrites bytes in a string. The third hands parsePpf a file spelled out by hand and
 * looks at the pieces it yields, without any disc. Patch files come from ppfFile, so that last
 * test also holds the writer's header and block against the hand-made bytes.
 */
#include <gtest/gtest.h>

#include "base/Exception.h"
#include "base/SettingsStore.h"
#include "disc/DiscImage.h"
#include "file/PpfLayer.h"
#include "tests/TestSupport.h"

namespace {

// Has to stay above 16, because the validation block lies in sector 16. The records in the first
// test are also placed against an end at 20 * 2352.
constexpr uint32_t imageSectors = 20;
// Byte 37664, which is 16 * 2352 + 32: the block starts 32 bytes into sector 16 and its 1024 bytes
// stay inside that sector.
constexpr uint64_t blockOffset = 0x9320;

std::string imageBlock(const std::string& image) { return image.substr(blockOffset, 1024); }

// The image as a patching tool would leave it: records in file order, nothing past the end.
std::string patched(std::string image, const std::vector<PpfRecord>& records) {
    // Later records overwrite earlier ones. With "first" at 3000, "LATE" at 3002 and "m" at 3001
    // the bytes from 3000 on become "fmLATE".
    for (const PpfRecord& record : records)
        for (size_t i = 0; i < record.bytes.size(); ++i)
            if (record.offset + i < image.size()) image[record.offset + i] = record.bytes[i];
    return image;
}

std::string sectorsOf(FileInterface& reader) {
    std::string bytes;
    for (uint32_t i = 0; i < imageSectors; ++i) {
        // Absolute frame 150 is 00:02:00, where sector 0 of the image sits. Each sector is copied
        // out before the next seek, as the buffer belongs to the reader.
        reader.seek(CDTime(150 + i, CDTime::AbsoluteFrame));
        bytes.append(reinterpret_cast<const char*>(reader.getBuffer()), 2352);
    }
    return bytes;
}

TEST(PpfPatch, appliesWhatEachVersionHoldsAndRefusesWhatItMustNot) {
    const std::string original = patternSectors(150, imageSectors);
    std::string otherBlock = imageBlock(original);
    // One flipped bit is enough for a block of another disc; the image itself stays as it was.
    otherBlock[100] ^= 1;
    // Across the end of sector 4, inside sector 16 (the validation block's sector, patched
    // after the check), and the last bytes of the last sector.
    const std::vector<PpfRecord> usual{
        {5 * 2352 - 2, "ABCD"}, {0x9330, "\x01\x02\x03"}, {20 * 2352 - 1, "Z"}};
    // The first record is half in: "xy" fills the last two bytes and "zw" is dropped. The second
    // lies wholly outside, at an offset that needs more than 32 bits.
    const std::vector<PpfRecord> pastEnd{{20 * 2352 - 2, "xyzw"}, {uint64_t(1) << 40, "far"}};
    const std::vector<PpfRecord> sameBytes{{3000, "first"}, {3002, "LATE"}, {3001, "m"}};
    const std::string refusedLine = "PPF patch not applied: ";
    // The defaults describe a patch that applies without a message. A refusal sets applied to
    // false and gives a reason; applied false without a reason means the patch is left out
    // silently, as with patches=off.
    struct Case {
        const char* behaviour;
        PpfShape shape;
        std::vector<PpfRecord> records;
        std::string patchName = "game.ppf";
        std::string setting = "";
        bool applied = true;
        std::string reason = ""; // the refusal's second line
        std::string tail = "";   // appended to the patch file
        bool cutShort = false;   // the file ends inside the common header
    };
    auto shape = [](int version, std::string block = "", bool undo = false,
                    std::string fileId = "") {
        PpfShape s;
        s.version = version;
        s.block = std::move(block);
        s.undo = undo;
        s.fileId = std::move(fileId);
        return s;
    };
    const std::string block = imageBlock(original);
    PpfShape padded = shape(3, block, true, "Hello DIZ");
    padded.paddedLength = true;
    PpfShape lyingTrailer = shape(2, block, false, "text");
    // Far more than the file holds, so the trailer is not taken as one: the records still apply
    // and the FILE_ID is expected to be empty.
    lyingTrailer.statedLength = 100000;
    PpfShape gi = shape(3);
    gi.imageType = 1;
    PpfShape mixedVersion = shape(3);
    // Version 3 files carry 2 in this byte, as the worked example below shows, so 1 contradicts
    // the digits.
    mixedVersion.encoding = 1;
    // The truncated record is reported at byte 95, where it starts: a 60-byte header, then records
    // of 13, 12 and 10 bytes. It announces 9 bytes and brings 2.
    const Case cases[] = {
        {"version 1 records apply", shape(1), usual},
        {"version 2 with its block and a FILE_ID apply", shape(2, block, false, "Hi!"), usual},
        {"version 2 without a FILE_ID applies", shape(2, block), usual},
        {"version 3 without block or undo applies", shape(3), usual},
        {"version 3 with block, undo and FILE_ID applies", shape(3, block, true, "Hello DIZ"),
         usual},
        {"version 3 FILE_ID length followed by two zero bytes", padded, usual},
        {"a trailer stating more text than the file holds is not one", lyingTrailer, usual},
        {"bytes past the last sector are left out", shape(3), pastEnd},
        {"a later record wins over an earlier one", shape(1), sameBytes},
        {"the name <title>.<ext>.ppf is found", shape(3), usual, "game.bin.ppf"},
        {"the name is found in any letter case", shape(3), usual, "GAME.PPF"},
        {"a version 3 block for another disc refuses the patch", shape(3, otherBlock), usual,
         "game.ppf", "", false,
         "its validation block does not match this disc image; the patch is probably for "
         "another disc or version"},
        {"a version 2 block for another disc refuses the patch", shape(2, otherBlock), usual,
         "game.ppf", "", false,
         "its validation block does not match this disc image; the patch is probably for "
         "another disc or version"},
        {"a patch for a GI image is refused", gi, usual, "game.ppf", "", false,
         "PPF for GI images is not supported"},
        {"digits and encoding that disagree are refused", mixedVersion, usual, "game.ppf", "",
         false, "unsupported or inconsistent PPF version"},
        {"a truncated last record is refused", shape(3), usual, "game.ppf", "", false,
         "PPF record truncated at file byte 95", std::string("\x05\0\0\0\0\0\0\0\x09xy", 11)},
        {"a file too short for its header is refused",
         shape(1),
         {},
         "game.ppf",
         "",
         false,
         "not a PPF file",
         "",
         true},
        {"patches=off leaves the disc as dumped", shape(3), usual, "game.ppf", "off", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Built anew for each case, since the checks below count the dialogs shown and need to
        // start from none.
        PluginEnvironment environment;
        SettingsStore::value("patches") = c.setting;
        const std::string image = environment.folder.file("game.bin");
        writeFile(image, original);
        std::string patchFile = ppfFile(c.shape, c.records) + c.tail;
        // The magic, the encoding byte and the description take 5 + 1 + 50 = 56 bytes, so 40 cuts
        // into the description.
        if (c.cutShort) patchFile.resize(40);
        const std::string patchPath = environment.folder.file(c.patchName);
        writeFile(patchPath, patchFile);

        DiscImage disc;
        openDiscImage(image, disc);
        // A refused patch must leave no trace: not even the records that were sound may show.
        const std::string expected = c.applied ? patched(original, c.records) : original;
        EXPECT_TRUE(sectorsOf(*disc.reader) == expected);
        // The audio player's own reader carries the patch too.
        EXPECT_TRUE(sectorsOf(*disc.reader->reopen()) == expected);
        EXPECT_TRUE(readFile(image) == original);
        if (c.reason.empty()) {
            EXPECT_TRUE(environment.dialog().shown.empty());
            EXPECT_EQ(disc.patchRefused, "");
        } else {
            ASSERT_EQ(environment.dialog().shown.size(), 1u);
            EXPECT_EQ(environment.dialog().shown[0].rfind(
                          "message: " + refusedLine + patchPath + "\n" + c.reason + "\n", 0),
                      0u)
                << environment.dialog().shown[0];
            EXPECT_EQ(disc.patchRefused, c.reason);
        }
        if (c.applied) {
            auto* layer = dynamic_cast<PpfLayer*>(disc.reader.get());
            ASSERT_NE(layer, nullptr);
            EXPECT_EQ(layer->patch().version, c.shape.version);
            EXPECT_EQ(layer->patch().description, "test patch");
            // A stated length is set only for the trailer that has to be ignored.
            EXPECT_EQ(layer->patch().fileId, c.shape.statedLength ? "" : c.shape.fileId);
            uint64_t bytes = 0, past = 0;
            for (const PpfRecord& record : c.records) {
                bytes += record.bytes.size();
                // Counts only the part beyond the end. For "xyzw" at 47038 that is 47042 - 47040 =
                // 2, and for "far" all 3, so 5 in total.
                if (record.offset + record.bytes.size() > original.size())
                    past += record.offset + record.bytes.size() -
                            std::max<uint64_t>(record.offset, original.size());
            }
            // Counts what the records hold, including bytes past the end and bytes written twice:
            // the overlapping records give 5 + 4 + 1 = 10, though only 6 places change.
            EXPECT_EQ(layer->patch().changedBytes, bytes);
            EXPECT_EQ(layer->bytesPastEnd(), past);
        }
    }
}

// Reads in order resume where the last window's pieces ended; any other order must find
// its own, whichever window it lands in.
TEST(PpfPatch, servesEachSectorPatchedInAnyReadOrder) {
    constexpr uint32_t sectors = 60;
    const std::string original = patternSectors(150, sectors);
    std::vector<PpfRecord> records;
    // Every second sector gets a record, each 14 bytes further in than the one before, so a piece
    // served for the wrong sector shows up.
    for (uint32_t i = 0; i < sectors; i += 2) records.push_back({i * 2352 + 7 * i, "rec"});
    // Several pieces in one sector, and one across a window's edge.
    records.push_back({33 * 2352 + 1000, "more"});
    // Splits into "ed" at the end of sector 9 and "ge" at the start of sector 10, which already
    // has "rec" at byte 70. Coming after records for later sectors, it also puts the file out of
    // offset order.
    records.push_back({10 * 2352 - 2, "edge"});
    PluginEnvironment environment;
    const std::string image = environment.folder.file("game.bin");
    writeFile(image, original);
    writeFile(environment.folder.file("game.ppf"), ppfFile(PpfShape{}, records));
    DiscImage disc;
    openDiscImage(image, disc);
    const std::string expected = patched(original, records);
    // Forwards, backwards, then jumps that include the same sector twice and a step back across
    // the split record.
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < sectors; ++i) order.push_back(i);
    for (uint32_t i = sectors; i-- > 0;) order.push_back(i);
    for (uint32_t i : {35u, 5u, 45u, 15u, 9u, 10u, 9u, 55u, 25u, 33u, 33u, 0u, 59u})
        order.push_back(i);
    for (uint32_t i : order) {
        SCOPED_TRACE(i);
        disc.reader->seek(CDTime(150 + i, CDTime::AbsoluteFrame));
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(disc.reader->getBuffer()), 2352) ==
                    expected.substr(size_t(i) * 2352, 2352));
    }
}

// The example written out byte by byte in the format's own description.
TEST(PpfPatch, readsTheWorkedExampleByteForByte) {
    std::string file = "PPF30";
    file += '\x02';
    file += std::string("test patch") + std::string(40, ' ');
    // The explicit length is needed because the literal starts with a zero, where a plain C string
    // would end.
    file += std::string("\x00\x01\x01\x00", 4);
    for (int i = 0; i < 1024; ++i) file += char((7 * 16 + 32 + i) % 256);
    // Eight bytes of offset, lowest first (0x2DEE), one of length, then four new and four undo
    // bytes: 17. "ABCD" is a literal of its own because the escape \x04 would otherwise swallow
    // its letters as hex digits.
    file += std::string("\xEE\x2D\0\0\0\0\0\0\x04"
                        "ABCD"
                        "\x4A\x4B\x23\x24",
                        17);
    // The undo bytes A0 A1 A2 agree with the block above: 0x9330 is 16 bytes into it, and 144 + 16
    // is 0xA0.
    file += std::string("\x30\x93\0\0\0\0\0\0\x03\x01\x02\x03\xA0\xA1\xA2", 15);
    file += "@BEGIN_FILE_ID.DIZHello DIZ@END_FILE_ID.DIZ";
    file += std::string("\x09\x00", 2);
    ASSERT_EQ(file.size(), 1161u);
    PpfShape shape;
    shape.block = file.substr(60, 1024);
    shape.undo = true;
    shape.fileId = "Hello DIZ";
    // Our writer's undo bytes differ; the rest must be the same file.
    const std::string written = ppfFile(shape, {{0x2DEE, "ABCD"}, {0x9330, "\x01\x02\x03"}});
    // 60 bytes of header and 1024 of block: the comparison stops just before the first record.
    EXPECT_EQ(written.substr(0, 1084), file.substr(0, 1084));
    const PpfPatch patch = parsePpf(std::vector<uint8_t>(file.begin(), file.end()), "x.ppf");
    EXPECT_EQ(patch.fileId, "Hello DIZ");
    EXPECT_EQ(patch.changedBytes, 7u);
    // Offset 0x2DEE is 11758, or 4 * 2352 + 2350, so two bytes fit in sector 4 and the rest opens
    // sector 5. Sectors count from 0 here, not from frame 150.
    const std::vector<std::tuple<uint32_t, uint16_t, std::string>> expected{
        {4, 2350, "AB"}, {5, 0, "CD"}, {16, 48, "\x01\x02\x03"}};
    ASSERT_EQ(patch.pieces.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const PpfPatch::Piece& piece = patch.pieces[i];
        EXPECT_EQ(piece.lba, std::get<0>(expected[i]));
        EXPECT_EQ(piece.at, std::get<1>(expected[i]));
        // A piece holds no bytes itself: its data member is an index into the patch's shared data.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&patch.data[piece.data]), piece.length),
                  std::get<2>(expected[i]));
    }
}

} // namespace
