// The ECM reader against images encoded here from streams of real data sectors: every
// record type, every sector and byte range back as it went in, and damaged files refused
// for their own reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "file/EcmFileInterface.h"
#include "file/ImageFormat.h"
#include "file/SectorEcc.h"
#include "tests/TestSupport.h"
#include "tools/DataSector.h"
#include "tools/EcmEncoder.h"

namespace {

// Copies the bytes into a string, so sectors can be joined and compared whole and the caller may
// reuse its buffer.
std::string sectorBytesOf(const uint8_t* s, size_t size = dataSectorBytes) {
    return std::string(reinterpret_cast<const char*>(s), size);
}

// Noise, as CD audio or a damaged sector looks to the encoder.
std::string noiseSector(uint32_t seed) {
    // The standard fixes this generator's output, so a seed gives the same sector on every
    // platform.
    std::mt19937 random(seed);
    std::string s(dataSectorBytes, '\0');
    for (char& c : s) c = static_cast<char>(random());
    return s;
}

// A PlayStation disc's kinds of sector, in 2352-byte form: Form 1 and Form 2 (which encode as
// a 16-byte raw record and a sector record each), and the ones the encoder leaves raw.
std::string playStationStream() {
    // Gives 45 sectors: 40 in Mode 2, where each fifth (4, 9, up to 39) is Form 2, then five of
    // noise. The test of failed reads counts on the last one having index 44.
    std::string stream;
    uint8_t s[dataSectorBytes];
    for (uint32_t lba = 0; lba < 40; ++lba) {
        mode2Sector(s, lba, lba % 5 == 4);
        // The special sectors are changed after the plain one is built, because s is reused and
        // written anew each time round.
        if (lba == 11) mode2Sector(s, lba, true, false); // Form 2, EDC left zero
        if (lba == 17) s[0x300] ^= 0x40;                 // damaged: its EDC fails
        // Bytes 16 to 19 and 20 to 23 hold the subheader twice; this makes byte 21 differ from
        // byte 17.
        if (lba == 23) s[21] ^= 1;                       // subheader copies differ
        stream += sectorBytesOf(s);
    }
    for (uint32_t k = 0; k < 5; ++k) stream += noiseSector(k);
    return stream;
}

// 33 Mode 1 sectors (a two-byte header), then bytes that are no sector at all.
std::string mode1Stream() {
    // A header's first byte holds counts up to 32, so 33 sectors in one record need a second. The
    // stream is 33 * 2352 + 25 = 77641 bytes and so ends in a partial sector.
    std::string stream;
    uint8_t s[dataSectorBytes];
    for (uint32_t lba = 0; lba < 33; ++lba) {
        mode1Sector(s, lba);
        stream += sectorBytesOf(s);
    }
    return stream + noiseSector(99).substr(0, 25);
}

// A MODE2/2336 image: sectors from the subheader on, back to back.
std::string mode2336Stream() {
    std::string stream;
    uint8_t s[dataSectorBytes];
    for (uint32_t lba = 0; lba < 12; ++lba) {
        mode2Sector(s, lba, lba >= 7);
        // Leaves out the 12 sync and 4 header bytes. Twelve such sectors make 28032 bytes, no
        // multiple of 2352, so the sectors the reader serves straddle the encoded ones.
        stream += sectorBytesOf(s + 16, 2336);
    }
    return stream;
}

// Every record of an ECM file: its type, until the end marker.
std::vector<uint8_t> recordTypes(const std::string& ecm) {
    std::vector<uint8_t> types;
    const auto* bytes = reinterpret_cast<const uint8_t*>(ecm.data());
    // Records start after the four signature bytes.
    for (size_t at = 4; at < ecm.size();) {
        EcmHeader header;
        // A header that does not parse ends the walk just as the end marker does, so the list is
        // then short.
        if (!parseEcmHeader(bytes + at, ecm.size() - at, header) || header.end) break;
        types.push_back(header.type);
        // Steps by the bytes stored in the file, not by the decoded size, and multiplies as size_t
        // so that a large count does not wrap at 32 bits where size_t is wider.
        at += header.bytes + size_t(header.count) * ecmStoredUnitBytes(header.type);
    }
    return types;
}

class Ecm : public ::testing::Test {
protected:
    // Has to be declared before image, whose initial value needs the folder.
    PluginEnvironment environment;
    std::string image = environment.folder.file("game.bin.ecm");

    // The reader's first two message lines for a file holding `bytes`.
    std::string openError(const std::string& bytes) {
        // Each call rewrites the file and uses a new reader, so one row's failure cannot carry
        // over into the next.
        writeFile(image, bytes);
        EcmFileInterface reader;
        try {
            reader.openFile(image);
        } catch (const Exception& e) {
            std::string text = e.messageLines().at(0);
            if (e.messageLines().size() > 1) text += " / " + e.messageLines()[1];
            return text;
        }
        return "opened";
    }
};

TEST_F(Ecm, edcAndEccGiveTheFormatsWorkedValues) {
    const std::string digits = "123456789";
    EXPECT_EQ(sectorEdc(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()),
              0x6EC2EDC4u);
    // A running EDC goes on where the last piece ended.
    EXPECT_EQ(sectorEdc(reinterpret_cast<const uint8_t*>(digits.data()) + 4, 5,
                        sectorEdc(reinterpret_cast<const uint8_t*>(digits.data()), 4)),
              0x6EC2EDC4u);
    const uint8_t zeros[2324] = {};
    uint8_t s[dataSectorBytes];
    struct Row {
        const char* sector;
        std::function<void()> make;
        size_t edcAt;
        std::vector<uint8_t> edc, p, q;
    } rows[] = {
        {"Mode 1 at 00:02:00",
         [&] { mode1SectorAround(s, 0, zeros); },
         0x810,
         {0xC5, 0x13, 0x68, 0x2B},
         {0x00, 0xF7, 0x00, 0xF5},
         {0x00, 0x41, 0x00, 0x00}},
        {"Mode 2 Form 1",
         [&] { mode2SectorAround(s, 0, false, zeros, 0); },
         0x818,
         {0x0B, 0x88, 0x81, 0x94},
         {0, 0, 0, 0},
         {0, 0, 0, 0}},
        {"Mode 2 Form 2",
         [&] { mode2SectorAround(s, 0, true, zeros, 0); },
         0x92C,
         {0x3F, 0x13, 0xB0, 0xBE},
         {},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sector);
        row.make();
        EXPECT_EQ(std::vector<uint8_t>(s + row.edcAt, s + row.edcAt + 4), row.edc);
        if (row.p.empty()) continue;
        EXPECT_EQ(std::vector<uint8_t>(s + 0x81C, s + 0x820), row.p);
        EXPECT_EQ(std::vector<uint8_t>(s + 0x8C8, s + 0x8CC), row.q);
    }
}

TEST_F(Ecm, headersPackTypeAndCountAndRefuseWhatTheFormatDoesNot) {
    struct Row {
        uint8_t type;
        uint32_t count;
        std::string bytes;
    } packed[] = {
        {0, 16, "\x3C"},       {2, 1, "\x02"},
        {1, 1, "\x01"},        {1, 16, "\x3D"},
        {1, 30, "\x75"},       {1, 33, "\x81\x01"},
        {1, 2048, "\xFD\x3F"}, {1, 0x7FFFFFFF, "\xF9\xFF\xFF\xFF\x1F"},
    };
    for (const Row& row : packed) {
        SCOPED_TRACE(row.count);
        EXPECT_EQ(EcmEncoder::header(row.type, row.count), row.bytes);
        EcmHeader header;
        ASSERT_TRUE(parseEcmHeader(reinterpret_cast<const uint8_t*>(row.bytes.data()),
                                   row.bytes.size(), header));
        EXPECT_EQ(header.type, row.type);
        EXPECT_EQ(header.count, row.count);
        EXPECT_EQ(header.bytes, row.bytes.size());
        EXPECT_FALSE(header.end);
    }
    EcmHeader end;
    ASSERT_TRUE(parseEcmHeader(reinterpret_cast<const uint8_t*>("\xFC\xFF\xFF\xFF\x3F"), 5, end));
    EXPECT_TRUE(end.end);

    const struct {
        const char* behaviour;
        std::string bytes;
    } refused[] = {
        {"a sixth byte", std::string("\x80\x80\x80\x80\x80\x00", 6)},
        {"a fifth byte above 0x3F", "\x80\x80\x80\x80\x40"},
        {"a count of 2^31", EcmEncoder::header(1, 0x80000000u)},
        {"the end marker with a sector type", "\xFD\xFF\xFF\xFF\x3F"},
        {"the file ending inside it", "\x81"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.behaviour);
        EcmHeader header;
        EXPECT_FALSE(parseEcmHeader(reinterpret_cast<const uint8_t*>(row.bytes.data()),
                                    row.bytes.size(), header));
    }
}

TEST_F(Ecm, everySectorAndByteRangeReadsBackAsTheStreamWentIn) {
    struct Row {
        const char* image;
        std::string stream;
        std::set<uint8_t> types; // the record types its encoding must use
    } rows[] = {
        {"PlayStation sectors, damaged ones and audio", playStationStream(), {0, 2, 3}},
        {"33 Mode 1 sectors and a tail of 25 bytes", mode1Stream(), {0, 1}},
        {"a MODE2/2336 image: runs of Form 1 and Form 2", mode2336Stream(), {2, 3}},
        {"patterned sectors, all raw", patternSectors(150, 20), {0}},
    };
    // The fixed seed makes a failing sector or range come up again on the next run.
    std::mt19937 random(5);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.image);
        const std::string ecm = EcmEncoder::encode(row.stream);
        const std::vector<uint8_t> types = recordTypes(ecm);
        // Without this, an encoder that left everything raw would pass the reading checks below.
        EXPECT_EQ(std::set<uint8_t>(types.begin(), types.end()), row.types);
        writeFile(image, ecm);
        EcmFileInterface reader;
        reader.openFile(image);
        ASSERT_EQ(reader.decodedBytes(), row.stream.size());
        // The length counts the 150 sectors before 00:02:00 and the exact bytes of a partial last
        // sector: 77641 + 352800 = 430441 for the Mode 1 stream.
        EXPECT_EQ(reader.getCDLength().absoluteByte(), row.stream.size() + 150 * 2352);

        std::string whole(row.stream.size(), '\0');
        reader.readDecoded(0, whole.size(), reinterpret_cast<uint8_t*>(&whole[0]));
        ASSERT_TRUE(whole == row.stream);
        // The checksum at the end of an ECM file is the same EDC, run over the whole decoded
        // stream.
        EXPECT_EQ(sectorEdc(reinterpret_cast<const uint8_t*>(whole.data()), whole.size()),
                  reader.storedChecksum());

        // Sectors in reverse, then in random order; a partial last one reads padded.
        const uint32_t sectors = uint32_t((row.stream.size() + 2351) / 2352);
        std::vector<uint32_t> order;
        for (uint32_t k = sectors; k-- > 0;) order.push_back(k);
        for (uint32_t k = 0; k < sectors; ++k) order.push_back(random() % sectors);
        for (uint32_t k : order) {
            reader.seek(CDTime(150 + k, CDTime::AbsoluteFrame));
            // At the stream's end substr returns what is left, 25 bytes for sector 33 of the Mode
            // 1 stream, and resize adds the zeros the reader must supply.
            std::string expected = row.stream.substr(size_t(k) * 2352, 2352);
            expected.resize(2352, '\0');
            ASSERT_TRUE(sectorBytesOf(reader.getBuffer()) == expected) << "sector " << k;
        }
        for (int i = 0; i < 200; ++i) {
            // A range starts inside the stream but may be empty, cross sectors and records, or run
            // past the end, where zeros are due.
            const size_t from = random() % row.stream.size();
            const size_t size = random() % 6000;
            std::string got(size, '\0');
            reader.readDecoded(from, size, reinterpret_cast<uint8_t*>(&got[0]));
            std::string expected = row.stream.substr(from, size);
            expected.resize(size, '\0');
            ASSERT_TRUE(got == expected) << "bytes " << from << " + " << size;
        }
        // The audio player's copy shares the map and reads the same.
        std::unique_ptr<FileInterface> copy = reader.reopen();
        copy->seek(CDTime(150 + sectors - 1, CDTime::AbsoluteFrame));
        reader.seek(CDTime(150 + sectors - 1, CDTime::AbsoluteFrame));
        EXPECT_TRUE(sectorBytesOf(copy->getBuffer()) == sectorBytesOf(reader.getBuffer()));
    }
}

TEST_F(Ecm, damagedFilesAreRefusedAtOpenForTheirOwnReason) {
    const std::string good = EcmEncoder::encode(mode1Stream());
    const std::string prefix = "Error reading ECM image " + image + " / ";
    const struct {
        const char* behaviour;
        std::string bytes;
        std::string error;
    } rows[] = {
        {"another signature", "ECN" + good.substr(3),
         "named as ECM but is not an ECM file: it does not start with \"ECM\\0\""},
        {"shorter than a signature", "EC",
         "named as ECM but is not an ECM file: it does not start with \"ECM\\0\""},
        {"nothing after the signature", good.substr(0, 4), "the file has no end marker"},
        {"cut before the end marker", good.substr(0, good.size() - 9),
         "the file has no end marker"},
        {"cut inside the checksum", good.substr(0, good.size() - 2),
         "the file is truncated: its checksum is missing"},
        {"a record longer than the file",
         good.substr(0, 4) + EcmEncoder::header(1, 40) + good.substr(6),
         "the record at offset 4 runs past the end of the file"},
        {"a count near 2^31 in a small file",
         good.substr(0, 4) + EcmEncoder::header(3, 0x7FFFFFFF) + std::string(100, '\0'),
         "the record at offset 4 runs past the end of the file"},
        {"a six-byte header", good.substr(0, 4) + std::string("\x80\x80\x80\x80\x80\x00", 6),
         "corrupt record header at offset 4"},
        {"a fifth header byte of 0x40", good.substr(0, 4) + "\x80\x80\x80\x80\x40",
         "corrupt record header at offset 4"},
        {"a header cut by the end of the file", good.substr(0, 4) + "\x80",
         "corrupt record header at offset 4"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.behaviour);
        EXPECT_EQ(openError(row.bytes), prefix + row.error);
    }
    // Bytes after the checksum are no part of the image.
    EXPECT_EQ(openError(good + "trailing"), "opened");
}

TEST_F(Ecm, aReadTheFileCannotGiveFailsAndTheNextReadStartsClean) {
    const std::string stream = playStationStream();
    const std::string ecm = EcmEncoder::encode(stream);
    writeFile(image, ecm);
    EcmFileInterface reader;
    reader.openFile(image);
    // Shortens the file after the reader has opened it, so the loss shows at the read and not at
    // the open.
    std::filesystem::resize_file(image, ecm.size() / 2);
    // Index 44 is the last of the stream's 45 sectors and lies in the half cut off.
    const CDTime last(150 + 44, CDTime::AbsoluteFrame);
    EXPECT_THROW(reader.seek(last), Exception);
    // After a failure the buffer holds zeros, not an earlier sector or a half-read one.
    EXPECT_TRUE(sectorBytesOf(reader.getBuffer()) == std::string(2352, '\0'));
    reader.seek(CDTime(150 + 3, CDTime::AbsoluteFrame));
    EXPECT_TRUE(sectorBytesOf(reader.getBuffer()) == stream.substr(3 * 2352, 2352));
    // Puts the same bytes back without reopening the reader. The sector that failed must now read,
    // so a failure may not be remembered.
    writeFile(image, ecm);
    reader.seek(last);
    EXPECT_TRUE(sectorBytesOf(reader.getBuffer()) == stream.substr(44 * 2352, 2352));
}

TEST_F(Ecm, theFormatTableKnowsEcmByContentAndItsSideFilesHangOffTheImageName) {
    const std::string ecm = EcmEncoder::encode(mode1Stream());
    // An .img name gives no hint of ECM, so the content has to decide.
    const std::string other = environment.folder.file("disc.img");
    writeFile(other, ecm);
    EXPECT_STREQ(identifyImage(other).name, "ECM image");
    std::string extension;
    std::unique_ptr<FileInterface> reader = createFileInterface(other, extension);
    EXPECT_STREQ(reader->kind(), "ECM image");
    EXPECT_EQ(basePathFor(other, extension), environment.folder.file("disc"));

    writeFile(image, ecm);
    reader = createFileInterface(image, extension);
    // Both endings go, .bin and .ecm; a name with .ECM alone loses just that.
    EXPECT_EQ(basePathFor(image, extension), environment.folder.file("game"));
    const std::string bare = environment.folder.file("Bare.ECM");
    writeFile(bare, ecm);
    reader = createFileInterface(bare, extension);
    EXPECT_EQ(basePathFor(bare, extension), environment.folder.file("Bare"));

    // A name is only a hint: a raw image named as ECM is refused, saying why.
    writeFile(bare, mode1Stream());
    try {
        createFileInterface(bare, extension);
        ADD_FAILURE() << "opened";
    } catch (const Exception& e) {
        EXPECT_EQ(e.messageLines().at(1),
                  "named as ECM but is not an ECM file: it does not start with \"ECM\\0\"");
    }
}

} // namespace
