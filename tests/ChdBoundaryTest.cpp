// CHD images through the plugin's exports in the host stand-in, and through cdrtarko.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "base/CDTime.h"
#include "file/ChdFile.h"
#include "file/SectorEcc.h"
#include "tests/ChdFixture.h"
#include "tests/HostFixture.h"

namespace {

class ChdHost : public HostTest {
protected:
    void SetUp() override { makeMixedDisc(folder.path()); }

    // What the host sees of each sector from 00:02:00 (2340 bytes from byte 12): the source
    // where the disc stores it, zeros in a pregap the image does not store.
    std::string expectedSectors(const std::string& bin, const std::vector<MixedTrack>& tracks) {
        const std::string source = readFile(folder.file(bin));
        std::string expected;
        size_t binFrame = 0;
        for (const MixedTrack& t : tracks) {
            if (!t.pregapStored) expected += std::string(size_t(t.pregap) * 2340, '\0');
            for (uint32_t k = 0; k < t.frames; ++k, ++binFrame)
                expected += source.substr(binFrame * 2352 + 12, 2340);
        }
        return expected;
    }

    // Flips a byte in the middle of hunk 3's stored data.
    std::string damageHunkThree(const std::string& chd) {
        const std::string damaged = folder.file("damaged.chd");
        std::string bytes = readFile(chd);
        const ChdMapEntry entry = ChdFile(chd).hunkMap()[3];
        bytes[static_cast<size_t>(entry.offset + entry.length / 2)] ^= 0x40;
        writeFile(damaged, bytes);
        return damaged;
    }
};

TEST_F(ChdHost, everySectorEqualsTheSourceAtItsTrueDiscTime) {
    const struct {
        const char* cue;
        const char* chd;
        const char* codec;
        const std::vector<MixedTrack>& tracks;
    } cases[] = {
        {"mixed.cue", "mixed.CHD", "", mixedTracks},
        {"mixed.cue", "lzma.chd", "cdlz", mixedTracks},
        {"mixed.cue", "deflate.chd", "cdzl", mixedTracks},
        {"mixed.cue", "flac.chd", "cdfl", mixedTracks},
        {"mixed.cue", "plain.chd", "none", mixedTracks},
        {"gap.cue", "gap.chd", "", gapTracks},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chd);
        makeChd(folder.file(c.cue), folder.file(c.chd), c.codec);
        setAutorun(folder.file(c.chd));
        const std::string dump = folder.file("dump");
        ProcessResult r = host({"open", "tn", "td:0", "td:1", "td:2", "td:3", "td:4",
                                "dump:00:02:00:246=" + dump, "read:00:05:21"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The disc's own table: INDEX 01 of each track at its true time, lead-out after the
        // last stored frame.
        EXPECT_EQ(answers(r),
                  (std::vector<std::string>{
                      "CDRopen 0", "CDRgetTN 0 01 04", "CDRgetTD 0 0 000521", "CDRgetTD 1 0 000200",
                      "CDRgetTD 2 0 000237", "CDRgetTD 3 0 000337", "CDRgetTD 4 0 000445",
                      "dump 00:02:00 246/246 sectors read", "CDRreadTrack 00:05:21 -1 -"}));
        const std::string got = readFile(dump),
                          expected = expectedSectors(
                              std::string(c.cue).substr(0, 5) == "mixed" ? "mixed.bin" : "gap.bin",
                              c.tracks);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t s = 0; s < got.size() / 2340; ++s)
            ASSERT_EQ(got.compare(s * 2340, 2340, expected, s * 2340, 2340), 0) << "sector " << s;
    }
}

TEST_F(ChdHost, damagedHunkFailsItsReadsWithOneMessageAndTheHostGoesOn) {
    makeChd(folder.file("mixed.cue"), folder.file("lzma.chd"), "cdlz");
    const std::string damaged = damageHunkThree(folder.file("lzma.chd"));
    setAutorun(damaged);
    const std::string first = folder.file("first"), again = folder.file("again");
    // 00:02:23 is the last sector of hunk 2, 00:02:24 to 00:02:31 are hunk 3.
    ProcessResult r =
        host({"open", "dump:00:02:23:10=" + first, "dump:00:02:23:10=" + again, "tn"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(answers(r),
              (std::vector<std::string>{"CDRopen 0", "dump 00:02:23 2/10 sectors read",
                                        "dump 00:02:23 2/10 sectors read", "CDRgetTN 0 01 04"}));
    const std::string expected = expectedSectors("mixed.bin", mixedTracks);
    for (const std::string& path : {first, again}) {
        const std::string got = readFile(path);
        EXPECT_EQ(got.substr(0, 2340), expected.substr(23 * 2340, 2340));
        EXPECT_EQ(got.substr(9 * 2340), expected.substr(32 * 2340, 2340));
    }
    const std::string message = "hunk 3 (disc time 00:02:24) is damaged";
    const size_t at = r.out.find(message);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(message, at + 1), std::string::npos) << "told more than once";
    EXPECT_NE(r.out.find("Drive error: CDRreadTrack 00:02:24: the image cannot give this sector: "
                         "Error reading CHD image " +
                         damaged),
              std::string::npos)
        << r.out;
}

TEST_F(ChdHost, refusedImagesFailTheOpenWithTheirMessageAndTheHostGoesOn) {
    makeChd(folder.file("mixed.cue"), folder.file("good.chd"), "");
    const std::string good = readFile(folder.file("good.chd"));
    std::string version4 = good;
    version4[15] = 4;
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"cut.chd", good.substr(0, good.size() / 3),
         "its hunk map lies past the end of the file; the file may be cut short"},
        {"old.chd", version4, "CHD version 4 isn't supported; `chdman copy` converts it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder.file(c.name), c.bytes);
        setAutorun(folder.file(c.name));
        ProcessResult r = host({"open", "tn", "read:00:02:00"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(answers(r), (std::vector<std::string>{"CDRopen -1", "CDRgetTN -1 01 01",
                                                        "CDRreadTrack 00:02:00 -1 -"}));
        EXPECT_NE(r.err.find("TarkoCDR: Error reading CHD image " + folder.file(c.name) + "\n" +
                             c.reason + "\n"),
                  std::string::npos)
            << r.err;
    }
}

// Formats with a signature are known by their first bytes, whatever the file is called.
TEST_F(ChdHost, aChdIsKnownByItsSignatureWhateverItsName) {
    makeChd(folder.file("mixed.cue"), folder.file("made.chd"), "");
    for (const char* name : {"game.bin", "game.img", "GAME", "game.cue"}) {
        SCOPED_TRACE(name);
        std::filesystem::copy_file(folder.file("made.chd"), folder.file(name),
                                   std::filesystem::copy_options::overwrite_existing);
        setAutorun(folder.file(name));
        ProcessResult r = host({"open", "tn", "td:0"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(answers(r), (std::vector<std::string>{"CDRopen 0", "CDRgetTN 0 01 04",
                                                        "CDRgetTD 0 0 000521"}));
    }
}

// A host that changes plugins unloads the library without closing the disc: CD audio
// playing and the read-ahead thread busy. The host goes on, and a later load works. (The
// mixed disc holds no pattern: "pattern-bad" is a sector read.)
TEST_F(ChdHost, unloadingWithADiscPlayingAndReadAheadRunningHurtsNothing) {
    makeChd(folder.file("mixed.cue"), folder.file("mixed.chd"), "");
    setAutorun(folder.file("mixed.chd"));
    environment["SDL_AUDIODRIVER"] = "disk";
    environment["SDL_DISKAUDIOFILE"] = folder.file("audio.raw");
    environment["SDL_DISKAUDIODELAY"] = "1";
    ProcessResult r =
        host({"open", "read:00:02:00", "read:00:02:01", "read:00:02:02", "play:00:02:37", "reload",
              "init", "open", "tn", "read:00:02:10", "close", "reload", "open", "tn"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(answers(r),
              (std::vector<std::string>{"CDRopen 0", "CDRreadTrack 00:02:00 0 pattern-bad",
                                        "CDRreadTrack 00:02:01 0 pattern-bad",
                                        "CDRreadTrack 00:02:02 0 pattern-bad", "CDRplay 00:02:37 0",
                                        "CDRinit 0", "CDRopen 0", "CDRgetTN 0 01 04",
                                        "CDRreadTrack 00:02:10 0 pattern-bad", "CDRclose 0",
                                        "CDRopen 0", "CDRgetTN 0 01 04"}));
}

TEST_F(ChdHost, infoDescribesTheImageAndItsTracks) {
    makeChd(folder.file("gap.cue"), folder.file("gap.chd"), "");
    ProcessResult r = tool({"info", folder.file("gap.chd")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line :
         {"Layout: the table stored in the image\n",
          "  4  00:04:45  00:05:20  00:00:51  (345 395 51)\n",
          "CHD: version 5, codecs cdlz cdzl cdfl, hunk size 19584 bytes (8 frames), 30 hunks\n",
          "  track 1: MODE1_RAW, 37 frames, pregap 0, subcode NONE\n",
          "  track 3: AUDIO, 100 frames, pregap 30 (stored), subcode NONE\n",
          "  track 4: AUDIO, 51 frames, pregap 13 (not stored), subcode NONE\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
}

TEST_F(ChdHost, verifyFindsAFlippedByteInAChdAndInACompressedImage) {
    makeChd(folder.file("mixed.cue"), folder.file("lzma.chd"), "cdlz");
    const std::string damaged = damageHunkThree(folder.file("lzma.chd"));
    ProcessResult good = tool({"verify", folder.file("lzma.chd")});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(
        good.out,
        folder.file("lzma.chd") +
            ": intact, 32 hunks, every CRC-16, the data SHA-1 and the overall SHA-1 checked\n");
    ProcessResult bad = tool({"verify", damaged});
    EXPECT_EQ(bad.status, 1);
    const std::string chdFailure =
        "cdrtarko: Error reading CHD image " + damaged + ": hunk 3 (disc time 00:02:24) is damaged";
    EXPECT_EQ(bad.err.substr(0, chdFailure.size()), chdFailure);

    const std::string bin = folder.file("mixed.bin");
    ASSERT_EQ(tool({"compress", bin}).status, 0);
    ProcessResult intact = tool({"verify", bin + ".bz"});
    EXPECT_EQ(intact.status, 0) << intact.err;
    EXPECT_EQ(intact.out, bin + ".bz: intact, 25 chunks decompressed\n");
    // Chunk 2 (sectors 20 to 29) gets a flipped byte in the middle.
    const std::string index = readFile(bin + ".track");
    auto entry = [&](size_t k) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(index[4 * k + i]);
        return v;
    };
    std::string compressed = readFile(bin + ".bz");
    compressed[(entry(2) + entry(3)) / 2] ^= 0x01;
    writeFile(bin + ".bz", compressed);
    ProcessResult flipped = tool({"verify", bin + ".bz"});
    EXPECT_EQ(flipped.status, 1);
    const std::string bzFailure =
        "cdrtarko: Error reading compressed track file " + bin +
        ".bz: chunk 2 (disc time 00:02:20) is damaged: BZDecompress error";
    EXPECT_EQ(flipped.err.substr(0, bzFailure.size()), bzFailure) << flipped.err;
}

// A data sector as a drive reads it, with user data that differs per sector: Mode 1,
// Mode 2 Form 1, Form 2 with an EDC, or Form 2 whose writer left the EDC zero.
enum class Kind { mode1, form1, form2, form2WithoutEdc };
std::string dataSector(uint32_t lba, Kind kind) {
    uint8_t s[2352] = {};
    std::memcpy(s, sectorSync, sizeof(sectorSync));
    const uint32_t frame = lba + 150;
    s[12] = toBcd(frame / 4500);
    s[13] = toBcd(frame / 75 % 60);
    s[14] = toBcd(frame % 75);
    for (size_t i = 16; i < sizeof(s); ++i) s[i] = static_cast<uint8_t>(lba * 7 + i);
    auto putEdc = [&](size_t at, uint32_t edc) {
        for (int i = 0; i < 4; ++i) s[at + i] = static_cast<uint8_t>(edc >> (8 * i));
    };
    if (kind == Kind::mode1) {
        s[15] = 1;
        putEdc(0x810, sectorEdc(s, 0x810));
        std::memset(s + 0x814, 0, 8);
        writeSectorEcc(s);
    } else {
        s[15] = 2;
        const uint8_t submode = kind == Kind::form1 ? 0x08 : 0x20;
        for (size_t at : {16, 20}) s[at] = s[at + 1] = s[at + 3] = 0, s[at + 2] = submode;
        if (kind == Kind::form1) {
            putEdc(0x818, sectorEdc(s + 16, 0x818 - 16));
            writeSectorEcc(s);
        } else {
            putEdc(0x92C, kind == Kind::form2 ? sectorEdc(s + 16, 0x92C - 16) : 0);
        }
    }
    return std::string(reinterpret_cast<char*>(s), sizeof(s));
}

// Images that store no checksums of their own are checked by what each sector carries;
// "intact" and status 0 only when every sector was checked and good.
TEST_F(ChdHost, verifySaysOnlyWhatItChecked) {
    std::string good;
    for (uint32_t lba = 0; lba < 40; ++lba)
        good += dataSector(lba, lba < 20 ? Kind::mode1 : lba < 30 ? Kind::form1 : Kind::form2);
    std::string noEdc = good.substr(0, 30 * 2352);
    for (uint32_t lba = 30; lba < 40; ++lba) noEdc += dataSector(lba, Kind::form2WithoutEdc);
    auto flipped = [](std::string bytes, size_t at) {
        bytes[at] ^= 0x10;
        return bytes;
    };
    writeFile(folder.file("audio.bin"), std::string(20 * 2352, '\x55'));
    const std::string sheet = "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                              "    INDEX 01 00:00:00\n";
    const std::string withAudio = sheet + "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n"
                                          "    INDEX 01 00:00:00\n";
    const struct {
        const char* name;
        std::string data, sheet;
        bool chd; // the sheet made into a CHD without CRCs or SHA-1 (chdman -c none)
        int status;
        std::string out, err;
    } cases[] = {
        {"raw image", good, "", false, 0, ": intact, 40 data sectors: EDC and ECC good\n", ""},
        {"flipped byte in a Mode 1 sector", flipped(good, 12 * 2352 + 500), "", false, 1, "",
         ": 1 damaged data sector, the first at 00:02:12 (its EDC does not match); 39 data "
         "sectors good\n"},
        {"flipped byte in a Form 1 ECC", flipped(good, 25 * 2352 + 0x900), "", false, 1, "",
         ": 1 damaged data sector, the first at 00:02:25 (its ECC does not match); 39 data "
         "sectors good\n"},
        {"Form 2 without EDC", noEdc, "", false, 3,
         ": 30 data sectors: EDC and ECC good; 10 other sectors carry none (no sync field, mode 0, "
         "or Form 2 without EDC)\n",
         ""},
        {"sheet with an audio track", good, withAudio, false, 3,
         ": 40 data sectors: EDC and ECC good; 20 audio sectors carry no checksum\n", ""},
        {"CHD without checksums", good, sheet, true, 0,
         ": intact, 40 data sectors: EDC and ECC good\n", ""},
        {"CHD without checksums, flipped byte", good, sheet, true, 1, "",
         ": 1 damaged data sector, the first at 00:02:33 (its EDC does not match); 39 data "
         "sectors good\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder.file("data.bin"), c.data);
        std::string image = folder.file("data.bin");
        if (!c.sheet.empty()) {
            writeFile(folder.file("data.cue"), c.sheet);
            image = folder.file("data.cue");
        }
        if (c.chd) {
            makeChd(image, folder.file("data.chd"), "none");
            image = folder.file("data.chd");
            const ChdFile chd(image);
            ASSERT_FALSE(chd.hasRawSha1());
            if (c.status == 1) {
                // Frame 33 lies in hunk 4 (8 frames each), 1 frame in.
                std::string bytes = readFile(image);
                bytes[static_cast<size_t>(chd.hunkMap()[4].offset) + 2448 + 700] ^= 0x01;
                writeFile(image, bytes);
            }
        }
        ProcessResult r = tool({"verify", image});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out.empty() ? "" : image + c.out);
        EXPECT_EQ(r.err, c.err.empty() ? "" : "cdrtarko: " + image + c.err);
    }
}

// Crafted and damaged images through the host stand-in, under an address-space limit and a
// time limit: each is refused at open or fails its reads, and the host goes on. Reads in
// order start the read-ahead thread; reads out of order do not.
TEST_F(ChdHost, craftedImagesAreRefusedOrFailTheirReadsInBoundedMemoryAndTime) {
    makeChd(folder.file("mixed.cue"), folder.file("good.chd"), "cdlz");
    const std::string good = readFile(folder.file("good.chd"));
    auto field = [&](size_t at) {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | uint8_t(good[at + i]);
        return v;
    };
    const uint64_t map = field(40), metadata = field(48);

    // A 1 MB metadata entry that names itself as the next one.
    std::string loop = good;
    const uint64_t loopAt = loop.size();
    loop += "XXXX";
    putBe(loop, 0, 1);
    putBe(loop, 1 << 20, 3);
    putBe(loop, loopAt, 8);
    loop += std::string(1 << 20, '\0');
    patchBe(loop, 48, loopAt, 8);

    // 64 entries in a row, each claiming the rest of the file as its data.
    std::string overlapping = good;
    const uint64_t rowAt = overlapping.size(), rowEnd = rowAt + 64 * 16 + (1 << 20);
    for (uint64_t k = 0; k < 64; ++k) {
        const uint64_t at = rowAt + 16 * k;
        overlapping += "XXXX";
        putBe(overlapping, 0, 1);
        putBe(overlapping, rowEnd - at - 16, 3);
        putBe(overlapping, k + 1 < 64 ? at + 16 : metadata, 8);
    }
    overlapping += std::string(1 << 20, '\0');
    patchBe(overlapping, 48, rowAt, 8);

    // One hunk of 8 frames stored in one byte more than the hunk.
    const uint32_t hunkBytes = 8 * chdFrameBytes;
    const std::string track = "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:8 PREGAP:0 "
                              "PGTYPE:MODE1 PGSUB:RW POSTGAP:0";
    const std::string oversized = writeChd({chdCodecDeflate, 0, 0, 0}, hunkBytes, hunkBytes,
                                           {track}, {{0, std::string(hunkBytes + 1, 'x')}});
    // A hunk whose stream is not deflate at all: it opens, and its reads fail.
    const std::string garbage = writeChd({chdCodecDeflate, 0, 0, 0}, hunkBytes, hunkBytes, {track},
                                         {{0, std::string(1000, 'x')}});

    std::string hugeLogical = good;
    patchBe(hugeLogical, 32, uint64_t(1) << 40, 8);

    const struct {
        const char* name;
        std::string bytes;
        uint64_t sparseSize; // the file grown with a hole to this size, when not 0
        const char* reason;  // "" for a good image; refused at open unless `opens`
        bool opens;
    } cases[] = {
        {"good.chd", good, 0, "", true},
        {"loop.chd", loop, 0, "its metadata is damaged: the chain of entries comes back to byte",
         false},
        {"overlapping.chd", overlapping, 0,
         "its metadata is damaged: its entries add up to more than the file", false},
        {"oversized.chd", oversized, 0,
         "its hunk map is damaged: hunk 0 is stored in 19585 bytes, more than the hunk size of "
         "19584",
         false},
        // A large file lets a huge logical size past the check against the map's bits.
        {"huge.chd", hugeLogical, 512u << 20,
         "its logical size 1099511627776 bytes is more than a CD holds", false},
        {"cutmap.chd", good.substr(0, map + 20), 0,
         "its hunk map lies past the end of the file; the file may be cut short", false},
        {"garbage.chd", garbage, 0, "hunk 0 (disc time 00:02:00) is damaged", true},
    };
    // Sanitizer builds reserve terabytes of address space for their shadow memory.
    const std::vector<std::string> limits =
        TARKO_ADDRESS_LIMIT ? std::vector<std::string>{"/usr/bin/timeout", "120",
                                                       "/usr/bin/prlimit", "--as=1073741824", "--"}
                            : std::vector<std::string>{"/usr/bin/timeout", "120"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        writeFile(path, c.bytes);
        if (c.sparseSize) std::filesystem::resize_file(path, c.sparseSize);
        setAutorun(path);
        for (const bool inOrder : {true, false}) {
            SCOPED_TRACE(inOrder ? "reads in order" : "reads out of order");
            std::vector<std::string> arguments = limits;
            arguments.insert(arguments.end(), {TARKO_HOST, TARKO_PLUGIN, "open", "tn"});
            for (const char* time :
                 inOrder ? std::vector<const char*>{"00:02:00", "00:02:01", "00:02:02", "00:02:03"}
                         : std::vector<const char*>{"00:02:03", "00:02:00", "00:02:02", "00:02:00"})
                arguments.push_back(std::string("read:") + time);
            arguments.push_back("close");
            ProcessResult r = runProgram(arguments, environment);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::vector<std::string> lines = answers(r);
            ASSERT_EQ(lines.size(), 7u) << r.out;
            EXPECT_EQ(lines[0], c.opens ? "CDRopen 0" : "CDRopen -1");
            const bool readable = c.opens && !*c.reason;
            for (size_t k = 2; k < 6; ++k)
                EXPECT_EQ(lines[k].find(" -1 -") == std::string::npos, readable) << lines[k];
            // Refused at open in a message; a read that fails is told in the trace.
            if (*c.reason && !c.opens) {
                EXPECT_NE(r.err.find("TarkoCDR: Error reading CHD image " + path + "\n" + c.reason),
                          std::string::npos)
                    << r.err;
            }
            if (*c.reason && c.opens) {
                EXPECT_NE(r.out.find("Error reading CHD image " + path + ": " + c.reason),
                          std::string::npos)
                    << r.out;
            }
        }
    }
}

// ---- Child images and their parents ----

constexpr uint32_t familySectors = 200;

// The patterned disc with the sectors in `changed` spoiled, and `shift` other sectors in
// front, as NAME.bin and NAME.cue.
std::string writeFamilyDisc(const TempFolder& folder, const std::string& name,
                            const std::vector<uint32_t>& changed, uint32_t shift = 0) {
    std::string bytes =
        patternSectors(150 + familySectors, shift) + patternSectors(150, familySectors - shift);
    for (uint32_t sector : changed) bytes[size_t(sector) * 2352 + 100] ^= 0x5A;
    writeFile(folder.file(name + ".bin"), bytes);
    writeFile(folder.file(name + ".cue"),
              "FILE \"" + name + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return folder.file(name + ".cue");
}

void makeChild(const std::string& cue, const std::string& chd, const std::string& parent,
               const std::string& codec) {
    std::vector<std::string> arguments{chdmanPath(), "createcd", "-f",  "-i",  cue,
                                       "-o",         chd,        "-op", parent};
    if (!codec.empty()) arguments.insert(arguments.end(), {"-c", codec});
    ProcessResult made = runProgram(arguments);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
}

std::string headerHex(const std::string& chd, size_t at) {
    const std::string header = readFileRange(chd, at, 20);
    std::string text;
    char digits[3];
    for (unsigned char b : header) {
        std::snprintf(digits, sizeof(digits), "%02x", b);
        text += digits;
    }
    return text;
}

size_t parentEntries(const ChdFile& chd, bool straddling) {
    size_t count = 0;
    for (const ChdMapEntry& e : chd.hunkMap())
        if (e.kind == ChdMapEntry::parent && (!straddling || e.offset % chd.framesPerHunk() != 0))
            ++count;
    return count;
}

TEST_F(ChdHost, childImagesReadWhatTheirParentsHoldAndAreRefusedWithoutThem) {
    ASSERT_FALSE(chdmanPath().empty()) << "chdman (mame-tools) is not installed";
    // The child holds the plain patterned disc; its parent differs in two sectors, the
    // parent's own parent in one more, and a shifted parent makes references that straddle
    // two parent hunks.
    const std::string disc = writeFamilyDisc(folder, "disc", {});
    const std::string parentDisc = writeFamilyDisc(folder, "parent", {20, 120});
    const std::string grandDisc = writeFamilyDisc(folder, "grand", {20, 60, 120});
    const std::string shiftedDisc = writeFamilyDisc(folder, "shifted", {}, 4);
    const std::string parent = folder.file("parent.chd"), grand = folder.file("grand.chd"),
                      shifted = folder.file("shifted.chd"), child = folder.file("child.chd");
    makeChd(parentDisc, parent, "");
    makeChd(grandDisc, grand, "");
    makeChd(shiftedDisc, shifted, "");
    // chdman reads no chain itself; a child of the grandparent carries the same overall
    // SHA-1 as the parent made on its own, so the child finds it in its place.
    const std::string middle = folder.file("middle.chd");
    makeChild(parentDisc, middle, grand, "");
    makeChild(disc, child, parent, "");
    // chdman stores every hunk of an uncompressed child; unwritten hunks (map entry 0) are
    // made here from hunks the parent holds alike (it differs in hunks 2 and 15 only).
    const std::string plainChild = folder.file("plain-child.chd");
    makeChild(disc, plainChild, parent, "none");
    {
        std::string bytes = readFile(plainChild);
        ASSERT_EQ(bytes.substr(16, 4), std::string(4, '\0'));
        size_t map = 0;
        for (size_t i = 40; i < 48; ++i) map = map << 8 | uint8_t(bytes[i]);
        for (size_t h = 3; h <= 10; ++h) bytes.replace(map + 4 * h, 4, std::string(4, '\0'));
        writeFile(plainChild, bytes);
    }
    const std::string straddling = folder.file("straddling.chd");
    makeChild(disc, straddling, shifted, "");
    ASSERT_EQ(headerHex(middle, 84), headerHex(parent, 84));

    // A child that names itself as its parent, and one whose sixth hunk points past the end
    // of its parent.
    const std::string loop = folder.file("loop.chd");
    {
        std::string bytes = readFile(child);
        bytes.replace(104, 20, bytes.substr(84, 20));
        writeFile(loop, bytes);
    }
    // Hunk 5 refers to a unit past the parent's end, or to one whose hunk runs past it.
    auto writePastEnd = [&](const std::string& path, uint32_t unit) {
        std::vector<WrittenHunk> hunks;
        for (uint32_t h = 0; h < familySectors / 8; ++h)
            hunks.push_back({6, "", 0, h == 5 ? unit : h * 8});
        std::string bytes = writeChd({chdCodecLzma, 0, 0, 0}, 8 * chdFrameBytes,
                                     uint64_t(familySectors) * chdFrameBytes,
                                     {"TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:200 PREGAP:0 "
                                      "PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"},
                                     hunks);
        bytes.replace(104, 20, readFileRange(parent, 84, 20));
        writeFile(path, bytes);
    };
    const std::string pastEnd = folder.file("past-end.chd"),
                      runsPastEnd = folder.file("runs-past-end.chd");
    writePastEnd(pastEnd, 60000);
    writePastEnd(runsPastEnd, 196);

    // Each fixture must really take hunks from its parent, or the rows prove nothing.
    EXPECT_GT(parentEntries(ChdFile(middle), false), 0u);
    EXPECT_GT(parentEntries(ChdFile(child), false), 0u);
    EXPECT_GT(parentEntries(ChdFile(plainChild), false), 0u);
    EXPECT_GT(parentEntries(ChdFile(straddling), true), 0u);

    const std::string wanted = headerHex(parent, 84);
    const struct {
        const char* name;
        // Copied into a folder of the row's own; the first is opened.
        std::vector<std::pair<std::string, std::string>> files;
        uint32_t goodSectors;
        std::string refused;
        std::string readFailure = "";
    } cases[] = {
        {"parent found by its SHA-1", {{child, "child.chd"}, {parent, "parent.chd"}}, 200, ""},
        {"parent with an upper-case suffix",
         {{child, "child.chd"}, {parent, "PARENT.CHD"}},
         200,
         ""},
        {"uncompressed child", {{plainChild, "child.chd"}, {parent, "p.chd"}}, 200, ""},
        {"references straddling two parent hunks",
         {{straddling, "child.chd"}, {shifted, "base.chd"}},
         200,
         ""},
        {"child of a child",
         {{child, "child.chd"}, {middle, "parent.chd"}, {grand, "grand.chd"}},
         200,
         ""},
        {"parent missing",
         {{child, "child.chd"}},
         0,
         "its parent CHD (SHA-1 " + wanted + ") is not in the folder"},
        {"only another image in the folder",
         {{child, "child.chd"}, {grand, "parent.chd"}},
         0,
         "its parent CHD (SHA-1 " + wanted + ") is not in the folder"},
        // The middle of a chain carries the parent's SHA-1 and comes first, but cannot be
        // used without its own parent.
        {"an unusable image with the parent's SHA-1 before the parent",
         {{child, "child.chd"}, {middle, "a.chd"}, {parent, "parent.chd"}},
         200,
         ""},
        {"middle of the chain without its parent",
         {{child, "child.chd"}, {middle, "parent.chd"}},
         0,
         "its parent CHD " + std::string("PLACE/parent.chd") + " cannot be used:"},
        {"image that is its own parent",
         {{loop, "loop.chd"}},
         0,
         "its chain of parent CHDs comes back to an image already in it (SHA-1 " +
             headerHex(child, 84) + ")"},
        // Hunk 5 fails; the rest is the parent's, spoiled at sectors 20 and 120.
        {"reference past the parent's end",
         {{pastEnd, "child.chd"}, {parent, "parent.chd"}},
         190,
         "",
         "it refers to unit 60000 of its parent, past the parent's 200 units"},
        {"reference whose hunk runs past the parent's end",
         {{runsPastEnd, "child.chd"}, {parent, "parent.chd"}},
         190,
         "",
         "it refers to units 196 to 203 of its parent, past the parent's 200 units"},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string place = folder.file("case" + std::to_string(++row));
        std::filesystem::create_directory(place);
        for (const auto& file : c.files)
            std::filesystem::copy_file(file.first, place + "/" + file.second);
        const std::string opened = place + "/" + c.files[0].second;
        setAutorun(opened);
        ProcessResult r = host({"open", "tn", "verify:00:02:00:200"});
        ASSERT_EQ(r.status, 0) << r.err;
        const bool opens = c.refused.empty();
        EXPECT_EQ(answers(r),
                  (std::vector<std::string>{opens ? "CDRopen 0" : "CDRopen -1",
                                            opens ? "CDRgetTN 0 01 01" : "CDRgetTN -1 01 01",
                                            "verify 00:02:00 " + std::to_string(c.goodSectors) +
                                                "/200 sectors match"}));
        std::string reason = c.refused;
        const size_t placeholder = reason.find("PLACE");
        if (placeholder != std::string::npos) reason.replace(placeholder, 5, place);
        if (!opens) {
            EXPECT_NE(
                r.err.find("TarkoCDR: Error reading CHD image " + opened + "\n" + reason + "\n"),
                std::string::npos)
                << r.err;
        }
        if (!c.readFailure.empty()) {
            EXPECT_NE(r.out.find("hunk 5 (disc time 00:02:40) is damaged: " + c.readFailure),
                      std::string::npos)
                << r.out;
        }
    }
}

TEST_F(ChdHost, infoNamesTheParentAndVerifyChecksChildAndParent) {
    ASSERT_FALSE(chdmanPath().empty()) << "chdman (mame-tools) is not installed";
    const std::string disc = writeFamilyDisc(folder, "disc", {});
    const std::string parentDisc = writeFamilyDisc(folder, "parent", {20, 120});
    const std::string parent = folder.file("parent.chd"), child = folder.file("child.chd");
    makeChd(parentDisc, parent, "");
    makeChild(disc, child, parent, "");
    const size_t fromParent = parentEntries(ChdFile(child), false);
    ASSERT_GT(fromParent, 0u);

    ProcessResult info = tool({"info", child});
    ASSERT_EQ(info.status, 0) << info.err;
    const std::string named = "Parent: " + parent + " (SHA-1 " + headerHex(parent, 84) + ")\n";
    EXPECT_NE(info.out.find(named), std::string::npos) << info.out;

    ProcessResult good = tool({"verify", child});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out, child + ": intact, 25 hunks (" + std::to_string(fromParent) +
                            " from its parent), every CRC-16, the data SHA-1 and the overall "
                            "SHA-1 checked\n" +
                            parent + " (parent of " + child +
                            "): intact, 25 hunks, every CRC-16, the data SHA-1 and the overall "
                            "SHA-1 checked\n");

    // A hunk of the parent the child takes (hunk 0: sector 20 lies in hunk 2), damaged:
    // the child's own check meets it first, and names the parent.
    std::string bytes = readFile(parent);
    const ChdMapEntry entry = ChdFile(parent).hunkMap()[0];
    bytes[static_cast<size_t>(entry.offset + entry.length / 2)] ^= 0x40;
    writeFile(parent, bytes);
    ProcessResult bad = tool({"verify", child});
    EXPECT_EQ(bad.status, 1);
    const std::string failure =
        "cdrtarko: Error reading CHD image " + parent + ": hunk 0 (disc time 00:02:00) is damaged";
    EXPECT_EQ(bad.err.substr(0, failure.size()), failure) << bad.err;
}

} // namespace
