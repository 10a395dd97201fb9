#include <gtest/gtest.h>

#include <cstring>

#include "base/SettingsStore.h"
#include "subchannel/SubchannelData.h"
#include "tests/TestSupport.h"

namespace {

std::string hex(const uint8_t* bytes, size_t from, size_t to) {
    std::string out;
    char two[3];
    for (size_t i = from; i < to; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

std::string sbiRecord(uint8_t m, uint8_t s, uint8_t f, uint8_t type, const std::string& payload) {
    return std::string{char(m), char(s), char(f), char(type)} + payload;
}

const std::string sbiHeader("SBI\0", 4);

class Subchannel : public ::testing::Test {
protected:
    PluginEnvironment environment;
    std::string base = environment.folder.file("game");

    void SetUp() override { SettingsStore::value("subenable") = "1"; }

    std::string openError() {
        try {
            createSubchannelData(base);
        } catch (const Exception& e) {
            std::string text = e.messageLines().at(0);
            if (e.messageLines().size() > 1) text += " / " + e.messageLines()[1];
            EXPECT_EQ(e.sourceFile(), "SubchannelData");
            return text;
        }
        return "opened";
    }
};

TEST_F(Subchannel, computedQChannelCarriesItsRightCheckBytes) {
    uint8_t block[96] = {};
    generateQ(block, CDTime(0, 2, 0));
    EXPECT_EQ(hex(block, 12, 24), "410101000000000002002832");
    generateQ(block, CDTime(12, 34, 56));
    EXPECT_EQ(hex(block, 12, 22), "41010112325600123456");
    EXPECT_TRUE(qChannelCrcRight(block + 12));
    EXPECT_EQ(hex(block, 0, 12) + hex(block, 24, 96), std::string(2 * 84, '0'));
}

TEST(QChannelCrc, matchesReferenceValues) {
    const struct {
        const char* name;
        std::string q;
        uint16_t crc;
    } rows[] = {
        {"track 1 at 00:02:00", std::string("\x41\x01\x01\0\0\0\0\0\x02\0", 10), 0x2832},
        {"all zeros: the inverted initial value", std::string(10, '\0'), 0xFFFF},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        uint8_t q[12] = {};
        std::memcpy(q, row.q.data(), 10);
        EXPECT_EQ(qChannelCrc(q), row.crc);
        writeQChannelCrc(q, row.crc);
        EXPECT_EQ(q[10], row.crc >> 8); // big-endian
        EXPECT_TRUE(qChannelCrcRight(q));
        q[11] ^= 0x80;
        EXPECT_FALSE(qChannelCrcRight(q));
    }
}

TEST_F(Subchannel, selectionFollowsSettingAndFileOrder) {
    SettingsStore::value("subenable") = "";
    EXPECT_EQ(createSubchannelData(base)->getBuffer(), nullptr);
    SettingsStore::value("subenable") = "0"; // any text switches it on
    EXPECT_STREQ(createSubchannelData(base)->kind(), "computed Q channel");
    writeFile(base + ".m3s", std::string(72000, '\0'));
    EXPECT_STREQ(createSubchannelData(base)->kind(), ".m3s file");
    writeFile(base + ".sbi", sbiHeader);
    EXPECT_STREQ(createSubchannelData(base)->kind(), ".sbi file");
    writeFile(base + ".LSD", "");
    EXPECT_STREQ(createSubchannelData(base)->kind(), ".lsd file");
    writeFile(base + ".sub", std::string(96, '\0'));
    EXPECT_STREQ(createSubchannelData(base)->kind(), ".sub file");
}

TEST_F(Subchannel, sbiRecordsReplaceTheirPartOfQ) {
    writeFile(base + ".sbi", sbiHeader + sbiRecord(0x03, 0x10, 0x20, 3, "\x03\x10\x21") +
                                 sbiRecord(0x00, 0x02, 0x05, 2, "\x09\x09\x09") +
                                 sbiRecord(0x00, 0x02, 0x06, 1, "0123456789") +
                                 sbiRecord(0x00, 0x02, 0x07, 1, "cut"));
    auto source = createSubchannelData(base);
    EXPECT_EQ(source->coveredSectors(), 3u); // the record cut short is dropped
    source->seek(CDTime(3, 10, 20));
    const uint8_t* b = source->getBuffer();
    EXPECT_EQ(hex(b, 12, 22), "41010103082000031021");
    EXPECT_EQ(hex(b, 0, 12) + hex(b, 24, 96), std::string(2 * 84, '0'));
    source->seek(CDTime(0, 2, 5));
    EXPECT_EQ(hex(b, 12, 22), "41010109090900000205");
    source->seek(CDTime(0, 2, 6));
    EXPECT_EQ(hex(b, 12, 22), "30313233343536373839");
    source->seek(CDTime(0, 2, 7));
    EXPECT_EQ(hex(b, 12, 22), "41010100000700000207");
}

// LSD records carry the whole Q channel, check bytes included, as the disc recorded them.
TEST_F(Subchannel, lsdRecordsReplaceTheWholeQWithTheirCheckBytes) {
    const std::string altered("\x03\x10\x20\x41\x01\x01\x03\x08\x20\x00\x03\x10\x21\x02\xBB", 15);
    const std::string first("\x00\x02\x05\x41\x01\x01\x00\x00\x05\x00\x00\x02\x05\x11\x11", 15);
    const std::string second("\x00\x02\x05\x01\x02\x01\x00\x00\x05\x00\x00\x02\x05\x22\x22", 15);
    const struct {
        const char* name;
        std::string bytes;
        size_t covered;
        std::vector<std::pair<CDTime, std::string>> q; // Q bytes 0 to 11
    } cases[] = {
        {"a protected sector with its inverted check bytes",
         altered,
         1,
         {{CDTime(3, 10, 20), "4101010308200003102102bb"},
          {CDTime(3, 10, 21), "410101030821000310215715"}}},
        {"the same time twice: the later record",
         first + second,
         1,
         {{CDTime(0, 2, 5), "010201000005000002052222"}}},
        {"29 bytes: one record, the tail ignored",
         altered + std::string(14, '\x55'),
         1,
         {{CDTime(3, 10, 20), "4101010308200003102102bb"}}},
        {"empty", "", 0, {{CDTime(0, 2, 0), "410101000000000002002832"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(base + ".lsd", c.bytes);
        auto source = createSubchannelData(base);
        EXPECT_EQ(source->coveredSectors(), c.covered);
        const uint8_t* b = source->getBuffer();
        for (const auto& [t, q] : c.q) {
            source->seek(t);
            EXPECT_EQ(hex(b, 12, 24), q);
            EXPECT_EQ(hex(b, 0, 12) + hex(b, 24, 96), std::string(2 * 84, '0'));
        }
    }
}

TEST_F(Subchannel, m3sCoversThreeToFourMinutes) {
    std::string records;
    for (int k = 0; k < 4500; ++k)
        for (int i = 0; i < 16; ++i) records += static_cast<char>((k + i) & 0xFF);
    writeFile(base + ".m3s", records + "ignored tail");
    auto source = createSubchannelData(base);
    EXPECT_EQ(source->coveredSectors(), 4500u);
    const uint8_t* b = source->getBuffer();
    source->seek(CDTime(3, 0, 0));
    EXPECT_EQ(hex(b, 12, 28), "000102030405060708090a0b0c0d0e0f");
    source->seek(CDTime(3, 59, 74));
    EXPECT_EQ(hex(b, 12, 14), "9394"); // record 4499
    source->seek(CDTime(4, 0, 0));
    EXPECT_EQ(hex(b, 12, 22), "41010103580000040000");
    EXPECT_TRUE(qChannelCrcRight(b + 12));
    EXPECT_EQ(hex(b, 24, 28), "00000000"); // nothing of the M3S block before
    source->seek(CDTime(2, 59, 74));
    EXPECT_EQ(hex(b, 12, 22), "41010102577400025974");
}

TEST_F(Subchannel, subFileRecordsThenComputedQPastItsEnd) {
    std::string records;
    for (int n = 0; n < 3; ++n) records += std::string(96, static_cast<char>(0x10 + n));
    writeFile(base + ".sub", records);
    auto source = createSubchannelData(base);
    EXPECT_EQ(source->coveredSectors(), 3u);
    const uint8_t* b = source->getBuffer();
    for (int n = 0; n < 3; ++n) {
        source->seek(CDTime(150 + n, CDTime::AbsoluteFrame));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b), 96), records.substr(96 * n, 96));
    }
    // Past the file: the computed Q with its check bytes, nothing of the record before.
    source->seek(CDTime(0, 2, 3));
    EXPECT_EQ(hex(b, 12, 22), "41010100000300000203");
    EXPECT_TRUE(qChannelCrcRight(b + 12));
    EXPECT_EQ(hex(b, 0, 12) + hex(b, 24, 96), std::string(2 * 84, '0'));
}

// What a host that checks Q finds in the check bytes, by where the sector's Q came from.
TEST_F(Subchannel, checkBytesFollowTheSource) {
    // A recorded Q whose check bytes are wrong, as a protected sector's are.
    const std::string recorded("\x41\x01\x01\x03\x08\x05\x00\x03\x10\x05\xDE\xAD", 12);
    std::string subFile(96 * 4, '\0');
    subFile.replace(96 * 3 + 12, 12, recorded); // 00:02:03
    std::string m3s(72000, '\0');
    m3s.replace(0, 12, recorded); // 03:00:00
    auto wrongOf = [](std::string q) {
        uint8_t bytes[12];
        std::memcpy(bytes, q.data(), 10);
        writeQChannelCrc(bytes, qChannelCrc(bytes) ^ 0x0080);
        return hex(bytes, 0, 12);
    };
    const std::string replaced("\x41\x01\x01\x00\x00\x03\x00\x02\x03", 9);
    const struct {
        const char* name;
        const char* extension; // nullptr: no side file
        std::string bytes;
        CDTime t;
        std::string q; // bytes 0 to 11; "right" for the computed Q with its right CRC
    } rows[] = {
        {"no file: computed", nullptr, "", CDTime(0, 2, 3), "right"},
        {".sub record: as recorded", ".sub", subFile, CDTime(0, 2, 3),
         hex((const uint8_t*)recorded.data(), 0, 12)},
        {".sub past its end: computed", ".sub", subFile, CDTime(0, 2, 4), "right"},
        {".lsd record: as recorded", ".lsd", std::string("\x00\x02\x03", 3) + recorded,
         CDTime(0, 2, 3), hex((const uint8_t*)recorded.data(), 0, 12)},
        {".lsd without a record: computed", ".lsd", std::string("\x00\x02\x03", 3) + recorded,
         CDTime(0, 2, 4), "right"},
        {".m3s record: as recorded", ".m3s", m3s, CDTime(3, 0, 0),
         hex((const uint8_t*)recorded.data(), 0, 12)},
        {".sbi whole Q: wrong", ".sbi", sbiHeader + sbiRecord(0, 2, 3, 1, replaced + "\x03"),
         CDTime(0, 2, 3), wrongOf(replaced + "\x03")},
        {".sbi relative time: wrong", ".sbi",
         sbiHeader + sbiRecord(0, 2, 3, 2, std::string("\x00\x00\x09", 3)), CDTime(0, 2, 3),
         wrongOf(std::string("\x41\x01\x01\x00\x00\x09\x00\x00\x02\x03", 10))},
        {".sbi absolute time: wrong", ".sbi",
         sbiHeader + sbiRecord(0, 2, 3, 3, std::string("\x00\x02\x09", 3)), CDTime(0, 2, 3),
         wrongOf(std::string("\x41\x01\x01\x00\x00\x03\x00\x00\x02\x09", 10))},
        {".sbi without a record: computed", ".sbi",
         sbiHeader + sbiRecord(0, 2, 3, 3, std::string("\x00\x02\x09", 3)), CDTime(0, 2, 4),
         "right"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string game = environment.folder.file("game" + std::to_string(++n));
        if (row.extension) writeFile(game + row.extension, row.bytes);
        auto source = createSubchannelData(game);
        // A sector first that leaves bytes behind if a later one kept any.
        source->seek(CDTime(0, 2, 3));
        source->seek(CDTime(3, 0, 0));
        source->seek(row.t);
        const uint8_t* b = source->getBuffer();
        if (row.q == "right") {
            uint8_t expected[96] = {};
            generateQ(expected, row.t);
            EXPECT_EQ(hex(b, 12, 24), hex(expected, 12, 24));
        } else {
            EXPECT_EQ(hex(b, 12, 24), row.q);
        }
        if (std::string(row.name).find(".m3s") == std::string::npos) {
            EXPECT_EQ(hex(b, 0, 12) + hex(b, 24, 96), std::string(2 * 84, '0'));
        }
    }
}

TEST_F(Subchannel, damagedFilesAreRefusedAtOpen) {
    struct Row {
        const char* extension;
        std::string bytes, error;
    } rows[] = {
        {".sbi", "SBI\x01", base + ".sbi isn't an SBI file"},
        {".sbi", sbiHeader + sbiRecord(0, 2, 0, 7, "xxx"), "Unknown buffer type in SBI file"},
        {".m3s", std::string(71999, '\0'),
         "Error reading M3S file / the file holds 71999 bytes; 72000 are needed"},
        {".sbi", "SB", "opened"},
        {".sbi", "", "opened"},
        {".lsd", std::string(15, '\0') + std::string("\x03\x1A\x20", 3) + std::string(12, '\0'),
         "Error reading LSD file / " + base + ".lsd: bad time '03:1A:20' in LSD record 2"},
        {".lsd", std::string("\x00\x60\x00", 3) + std::string(12, '\0'),
         "Error reading LSD file / " + base + ".lsd: bad time '00:60:00' in LSD record 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        writeFile(base + row.extension, row.bytes);
        EXPECT_EQ(openError(), row.error);
        std::remove((base + row.extension).c_str());
    }
}

} // namespace
