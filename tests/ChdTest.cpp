// CHD images: the container and the CD codecs, on images chdman makes from the fixture
// maker's disc and on images written here for what chdman 0.251 cannot make.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <zstd.h>

#include "base/Exception.h"
#include "base/SettingsStore.h"
#include "file/ChdFile.h"
#include "file/ChdFileInterface.h"
#include "file/SectorEcc.h"
#include "subchannel/SubchannelData.h"
#include "tests/ChdFixture.h"
#include "tests/TestSupport.h"

namespace {

// Runs the action and flattens the Exception it raises into one string, so that a test can compare
// the whole message at once: the lines A, B and C become "A | B / C", and a single line A becomes
// "A | ". An action that raises nothing gives "no error", which matches no expected text here.
// Exceptions of other types pass through and fail the test.
template <typename Action> std::string errorOf(Action action) {
    try {
        action();
    } catch (const Exception& e) {
        std::string text;
        for (size_t i = 1; i < e.messageLines().size(); ++i)
            text += (i > 1 ? " / " : "") + e.messageLines()[i];
        return e.messageLines().at(0) + " | " + text;
    }
    return "no error";
}

// The logical data of a CD CHD for a stored frame: audio big-endian, as chdman stores it.
void toChdFrame(const uint8_t* sector, bool audio, uint8_t* frame) {
    std::memcpy(frame, sector, chdSectorBytes);
    // The bin holds the low byte of each audio sample first, so the bytes of every pair change
    // places: 34 12 becomes 12 34. Data sectors go in as they are.
    if (audio)
        for (uint32_t i = 0; i < chdSectorBytes; i += 2) std::swap(frame[i], frame[i + 1]);
    // The bin carries no subcode, so the 96 bytes after the sector must be zero in the image too.
    std::memset(frame + chdSectorBytes, 0, chdSubcodeBytes);
}

// ---- Images chdman made ----

class ChdImages : public ::testing::Test {
protected:
    // Runs once for the whole suite, because starting chdman for every test would be slow. The
    // images are shared from here on: a test that damages one writes its copy under another file
    // name, so that the tests after it still find the originals.
    static void SetUpTestSuite() {
        folder = new TempFolder;
        makeMixedDisc(folder->path());
        for (const char* codec : {"", "cdlz", "cdzl", "cdfl", "none"})
            makeChd(folder->file("mixed.cue"), chd(codec), codec);
        makeChd(folder->file("gap.cue"), folder->file("gap.chd"), "");
    }
    static void TearDownTestSuite() {
        delete folder;
        // Cleared so that the static pointer never refers to the deleted folder.
        folder = nullptr;
    }
    // Maps a codec argument to its image's path. The empty string, which leaves the choice of
    // codecs to chdman, becomes "mixed-default.chd"; "cdlz" becomes "mixed-cdlz.chd". Setup and
    // tests both go through here, so the names cannot drift apart.
    static std::string chd(const std::string& codec) {
        return folder->file("mixed-" + (codec.empty() ? std::string("default") : codec) + ".chd");
    }

    // Every stored frame equals the source, padding and the tail are zero, and the logical
    // data hashes to the header's SHA-1.
    static void expectImageEqualsSource(const std::string& path, const std::string& bin,
                                        const std::vector<MixedTrack>& expected) {
        // Any ASSERT below leaves only this helper, not the test that called it, so the caller
        // goes on with its next image.
        ChdFile image(path);
        const std::string source = readFile(bin);
        ASSERT_EQ(image.tracks().size(), expected.size());
        // Sized in whole hunks, as readHunk fills a complete hunk each time. The mixed disc has
        // 252 logical frames but 32 hunks of 8, so the buffer holds 256 frames and its last four
        // lie past the logical end.
        std::vector<uint8_t> logical(size_t(image.hunkCount()) * image.hunkBytes());
        ChdDecoder decoder(image.hunkBytes());
        for (uint32_t h = 0; h < image.hunkCount(); ++h)
            image.readHunk(h, &logical[size_t(h) * image.hunkBytes()], decoder);
        // One flag for each frame slot in the hunks. Slots that no track claims stay false and are
        // checked for zeros further down, so that no byte of the image goes unexamined.
        std::vector<bool> used(size_t(image.hunkCount()) * image.framesPerHunk(), false);
        // Counts frames in the bin across all tracks and is not reset between them. The image pads
        // its tracks and the bin does not, so the two positions drift apart: the mixed disc's
        // second track starts at bin frame 37 but at image frame 40.
        uint32_t binFrame = 0;
        uint8_t want[chdFrameBytes];
        for (const ChdTrack& t : image.tracks()) {
            SCOPED_TRACE("track " + std::to_string(t.number));
            // Goes over the frames the image stores for the track. A pregap that is not stored is
            // in neither the image nor the bin, so it needs no step here.
            for (uint32_t k = 0; k < t.frames; ++k, ++binFrame) {
                toChdFrame(reinterpret_cast<const uint8_t*>(&source[size_t(binFrame) * 2352]),
                           t.isAudio(), want);
                ASSERT_EQ(std::memcmp(&logical[size_t(t.chdStart + k) * chdFrameBytes], want,
                                      chdFrameBytes),
                          0)
                    << "frame " << k;
                // Reached only after the comparison has passed, as a failed ASSERT returns first.
                used[t.chdStart + k] = true;
            }
        }
        // Shows that the tracks together used up the whole bin; without it, a table that lost
        // frames at its end would still pass the loop above.
        EXPECT_EQ(size_t(binFrame) * 2352, source.size());
        // On the mixed disc this reaches, among others, frames 37 to 39, which pad the first track
        // from 37 to 40 frames, and frames 252 to 255, which fill the last hunk.
        for (size_t f = 0; f < used.size(); ++f) {
            if (used[f]) continue;
            const uint8_t* frame = &logical[f * chdFrameBytes];
            ASSERT_TRUE(std::all_of(frame, frame + chdFrameBytes, [](uint8_t b) { return !b; }))
                << "padding frame " << f;
        }
        if (image.hasRawSha1()) {
            Sha1 sha;
            // The digest covers logicalBytes, not the whole buffer. For the mixed disc that is 252
            // frames; hashing the four filler frames of the last hunk as well would give another
            // digest.
            sha.update(logical.data(), static_cast<size_t>(image.logicalBytes()));
            EXPECT_EQ(Sha1::hex(sha.finish()), Sha1::hex(image.rawSha1()));
        }
    }

    PluginEnvironment environment;
    // Static because SetUpTestSuite runs before any fixture object exists. Null outside the time
    // between setup and teardown.
    static TempFolder* folder;
};
TempFolder* ChdImages::folder = nullptr;

TEST_F(ChdImages, everyFrameOfEveryCodecEqualsTheSource) {
    for (const char* codec : {"", "cdlz", "cdzl", "cdfl", "none"}) {
        SCOPED_TRACE(std::string("codec ") + codec);
        expectImageEqualsSource(chd(codec), folder->file("mixed.bin"), mixedTracks);
    }
    // In this image the disc has a pregap that the file leaves out, so disc positions and image
    // positions differ by more than padding.
    SCOPED_TRACE("unstored pregap");
    expectImageEqualsSource(folder->file("gap.chd"), folder->file("gap.bin"), gapTracks);
}

TEST_F(ChdImages, codecsAndHunkKindsAreTheOnesChdmanWrote) {
    // Expected codec slots in header order. A map entry of kind 0 to 3 names one of these slots,
    // so their order decides what a hunk's kind means; zero marks an unused slot.
    const struct {
        std::string codec;
        std::array<uint32_t, 4> slots;
    } cases[] = {
        {"", {chdCodecLzma, chdCodecDeflate, chdCodecFlac, 0}},
        {"cdlz", {chdCodecLzma, 0, 0, 0}},
        {"cdfl", {chdCodecFlac, 0, 0, 0}},
        {"none", {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        ChdFile image(chd(c.codec));
        EXPECT_EQ(image.codecs(), c.slots);
        EXPECT_EQ(image.hunkBytes(), 19584u);
        // The terms are tracks and their padding: 37 + 3, 45 + 3, then 100 and 64, which are
        // multiples of 4 already. That makes 252 frames, or 31.5 hunks of 8, and so 32 hunks.
        EXPECT_EQ(image.logicalBytes(), uint64_t(37 + 3 + 45 + 3 + 100 + 64) * 2448);
        EXPECT_EQ(image.hunkCount(), 32u);
    }
    // The default image mixes LZMA (data) and FLAC (audio) hunks.
    ChdFile mixed(chd(""));
    // Hunk 0 lies in the Mode 1 track. Hunk 20 holds frames 160 to 167, inside the 100-frame audio
    // track that starts at image frame 88. The kinds 0 and 2 are the LZMA and FLAC slots checked
    // above.
    EXPECT_EQ(mixed.hunkMap()[0].kind, 0);
    EXPECT_EQ(mixed.hunkMap()[20].kind, 2);
}

// chdman strips sync and ECC only from sectors whose ECC it checked itself: the flags show
// that the fixture's ECC is real, and that the rebuilt sectors above went through restoring.
TEST_F(ChdImages, chdmanFlagsTheFixtureSectorsWithValidEcc) {
    ChdFile image(chd("cdlz"));
    const std::string bytes = readFile(chd("cdlz"));
    // A hunk packed by a CD codec begins with its ECC bitmap, one bit for each frame with the
    // lowest bit first. With 8 frames in a hunk the bitmap is the single byte at the hunk's
    // offset, so it can be read without decoding anything.
    auto bitmap = [&](uint32_t hunk) {
        return static_cast<uint8_t>(bytes[static_cast<size_t>(image.hunkMap()[hunk].offset)]);
    };
    // Sectors 5 and 6 of the Mode 1 track carry broken ECC.
    EXPECT_EQ(bitmap(0), 0x9F);
    // Frames 40..47: Mode 2 Form 1 flagged, the Form 2 sector at 44 not (frame 4 of hunk 5).
    EXPECT_EQ(bitmap(5), 0xEF);
}

TEST_F(ChdImages, trackTableFollowsTheMetadata) {
    for (const auto& [path, expected] :
         {std::pair{chd(""), mixedTracks}, std::pair{folder->file("gap.chd"), gapTracks}}) {
        SCOPED_TRACE(path);
        ChdFile image(path);
        // Running sum of the padded track lengths, kept apart from the table under test so that an
        // error in one track's start shows up at that track.
        uint32_t chdStart = 0;
        ASSERT_EQ(image.tracks().size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const ChdTrack& t = image.tracks()[i];
            EXPECT_EQ(t.number, int(i + 1));
            EXPECT_EQ(t.type, expected[i].type);
            EXPECT_EQ(t.frames, expected[i].frames);
            EXPECT_EQ(t.pregap, expected[i].pregap);
            EXPECT_EQ(t.pregapStored(), expected[i].pregapStored);
            EXPECT_EQ(t.discStart, expected[i].discStart);
            EXPECT_EQ(t.chdStart, chdStart);
            EXPECT_EQ(t.dataBytes, 2352u);
            EXPECT_EQ(t.subBytes, 0u);
            // Each track is padded to a multiple of 4 frames: 37 adds 3, 45 adds 3 and 100 adds 0.
            // The outer remainder turns the 4 that a full multiple would give into 0.
            chdStart += t.frames + (4 - t.frames % 4) % 4;
        }
    }
}

TEST_F(ChdImages, damagedHunkFailsItsReadAndOthersStayRight) {
    std::string bytes = readFile(chd("cdlz"));
    ChdFile original(chd("cdlz"));
    const ChdMapEntry& entry = original.hunkMap()[3];
    // Flips one bit in the middle of hunk 3's packed bytes. The map and header stay intact, so the
    // file still opens and the damage only shows when that hunk is read.
    bytes[static_cast<size_t>(entry.offset + entry.length / 2)] ^= 0x40;
    const std::string damagedPath = folder->file("damaged-hunk.chd");
    writeFile(damagedPath, bytes);

    ChdFile damaged(damagedPath);
    // The same decoder serves the failing reads and the good ones, so a failed decode must not
    // leave state behind that spoils the next hunk.
    ChdDecoder decoder(damaged.hunkBytes());
    std::vector<uint8_t> hunk(damaged.hunkBytes()), right(damaged.hunkBytes());
    // The second round shows that the failure repeats, and that the good reads in between did not
    // make the damaged hunk pass.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Compared only up to " is damaged", as the text after it gives the detail of the failure.
        // Hunk 3 starts at frame 24; with the 150 frames before LBA 0 that is 174, or 2 seconds
        // and 24 frames.
        const std::string error = errorOf([&] { damaged.readHunk(3, hunk.data(), decoder); });
        EXPECT_EQ(error.substr(0, error.find(" is damaged")),
                  "Error reading CHD image " + damagedPath + " | hunk 3 (disc time 00:02:24)");
        // The neighbours on both sides must decode to the same bytes as in the undamaged image.
        for (uint32_t h : {2u, 4u}) {
            damaged.readHunk(h, hunk.data(), decoder);
            original.readHunk(h, right.data(), decoder);
            EXPECT_EQ(hunk, right) << "hunk " << h;
        }
    }
}

TEST_F(ChdImages, damagedFilesAreRefusedWithTheirReason) {
    const std::string good = readFile(chd(""));
    const std::string uncompressed = readFile(chd("none"));
    // Reads 8 header bytes as a big-endian number. The cast to uint8_t matters: a char above 0x7F
    // could be sign-extended and set all the upper bits.
    auto headerField = [&](size_t at) {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | uint8_t(good[at + i]);
        return v;
    };
    // Offset 40 of the header holds the position of the hunk map, which the damaged map case needs
    // to hit a byte inside it.
    const uint64_t map = headerField(40);
    std::string renamedTags = good;
    // The new tag has the same length, so lengths and links in the metadata stay valid and only
    // the track tags are unknown to the reader. The search moves on by one after each replacement.
    for (size_t at = 0; (at = renamedTags.find("CHT2", at)) != std::string::npos; ++at)
        renamedTags.replace(at, 4, "XYZ2");

    // Each case changes one thing in an otherwise good image, so that the checks before the one it
    // aims at still pass. The reason is the start of the message the reader must give.
    const struct {
        const char* name;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"not a CHD", "RIFF" + good.substr(4),
         "it is not a CHD image: it does not start with \"MComprHD\""},
        {"empty file", "", "it is not a CHD image: it does not start with \"MComprHD\""},
        {"version 4",
         [&] {
             std::string b = good;
             patchBe(b, 12, 4, 4);
             return b;
         }(),
         "CHD version 4 isn't supported; `chdman copy` converts it"},
        {"version 3",
         [&] {
             std::string b = good;
             patchBe(b, 12, 3, 4);
             return b;
         }(),
         "CHD version 3 isn't supported; `chdman copy` converts it"},
        {"version 6",
         [&] {
             std::string b = good;
             patchBe(b, 12, 6, 4);
             return b;
         }(),
         "CHD version 6 isn't supported"},
        {"header cut", good.substr(0, 100), "the file is cut short inside its header"},
        {"cut file", good.substr(0, good.size() / 2),
         "its hunk map lies past the end of the file; the file may be cut short"},
        {"cut uncompressed file", uncompressed.substr(0, uncompressed.size() - 30000),
         "the file is cut short: hunk 30 ends at byte 626688, past its size of 616272 bytes"},
        {"parent not in the folder",
         [&] {
             std::string b = good;
             // The parent's SHA-1 starts at byte 104 of the header. Setting its seventh byte gives
             // six zero bytes, 01 and thirteen zero bytes, which is the digest spelled out in the
             // reason. A digest that is not all zeros makes the image ask for a parent.
             b[110] = 1;
             return b;
         }(),
         "its parent CHD (SHA-1 000000000000" + std::string("01") + std::string(26, '0') +
             ") is not in the folder"},
        {"damaged map",
         [&] {
             std::string b = good;
             // Changes a bit within the map and leaves its length and position alone, so the
             // reader finds the map but cannot accept its contents.
             b[map + 30] ^= 0x10;
             return b;
         }(),
         "its hunk map is damaged"},
        {"metadata past the end",
         [&] {
             std::string b = good;
             // Points the metadata offset at 1 GiB, far beyond this small file.
             patchBe(b, 48, 1u << 30, 8);
             return b;
         }(),
         "its metadata lies past the end of the file; the file may be cut short"},
        {"no CD metadata", renamedTags, "it holds no CD track metadata (CHT2, CHTR or CHCD)"},
        {"unknown codec",
         [&] {
             std::string b = good;
             // Byte 20 is the second codec slot; the first still names a supported codec, so the
             // reader has to check more than slot 0.
             b.replace(20, 4, "huff");
             return b;
         }(),
         "codec 'huff' isn't supported (only the CD codecs cdlz, cdzl, cdfl and cdzs are)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder->file("broken.chd");
        writeFile(path, c.bytes);
        const std::string error = errorOf([&] { ChdFile image(path); });
        const std::string expected = "Error reading CHD image " + path + " | " + c.reason;
        // Only the beginning is compared, so a message may say more after the reason. When the
        // error is shorter than expected, substr returns all of it and the comparison fails as it
        // should.
        EXPECT_EQ(error.substr(0, expected.size()), expected);
    }
}

// ---- The reader ----

// What a reader must serve at LBA 0.. of the mixed disc: the source's sectors.
std::string mixedSector(const std::string& source, uint32_t lba) {
    // Holds for the mixed disc because its pregaps are stored: LBA n is sector n of the bin. Audio
    // is expected in the bin's byte order, so the reader has to undo the swap the image stores.
    return source.substr(size_t(lba) * 2352, 2352);
}

TEST_F(ChdImages, readerServesSectorsInOrderOutOfOrderAndFromACopy) {
    const std::string source = readFile(folder->file("mixed.bin"));
    // Set before openFile, as the reader sizes its cache from the settings in force.
    SettingsStore::value("cachemode") = "old";
    auto reader = std::make_unique<ChdFileInterface>();
    reader->openFile(chd(""));
    // 246 sectors plus the 150 frames before LBA 0 are 396 frames: 5 seconds and 21 frames.
    EXPECT_EQ(reader->getCDLength(), CDTime(0, 5, 21));
    // Copies the sector out, so that a later seek on the same reader cannot change what is
    // compared.
    auto sectorAt = [](FileInterface& r, uint32_t lba) {
        r.seek(CDTime(lba + 150, CDTime::AbsoluteFrame));
        return std::string(reinterpret_cast<const char*>(r.getBuffer()), 2352);
    };
    // In order (the read-ahead thread at work), then scattered, then alternating with a copy.
    for (uint32_t lba = 0; lba < 246; ++lba)
        ASSERT_EQ(sectorAt(*reader, lba), mixedSector(source, lba)) << "LBA " << lba;
    for (uint32_t i = 0; i < 246; ++i) {
        // 97 and 246 have no common factor, so the walk 0, 97, 194, 45 and so on visits each
        // sector exactly once, with steps far longer than the 8 frames of a hunk.
        const uint32_t lba = (i * 97) % 246;
        ASSERT_EQ(sectorAt(*reader, lba), mixedSector(source, lba)) << "LBA " << lba;
    }
    std::unique_ptr<FileInterface> copy = reader->reopen();
    for (uint32_t lba = 0; lba < 246; lba += 3) {
        // The copy walks backwards while the first reader walks forwards, so neither may disturb
        // the other's position or buffer.
        ASSERT_EQ(sectorAt(*copy, 245 - lba), mixedSector(source, 245 - lba));
        ASSERT_EQ(sectorAt(*reader, lba), mixedSector(source, lba));
    }
    // Destroyed while the read-ahead thread may still be decoding.
    sectorAt(*reader, 0);
    // LBA 8 is the first sector of the next hunk, so the reader moves on just before it is
    // destroyed.
    sectorAt(*reader, 8);
    reader.reset();
}

TEST_F(ChdImages, cacheHoldsAsManyHunksAsTheCacheSettingsAsk) {
    const struct {
        const char* mode;
        const char* size;
        size_t hunks;
    } cases[] = {
        {"new", "4450", 534}, // 4450 sectors of 2352 bytes in hunks of 19584 bytes
        {"new", "", 4},       // never fewer than the hunk in use and those read ahead
        {"old", "4450", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.size);
        SettingsStore::value("cachemode") = c.mode;
        SettingsStore::value("cachesize") = c.size;
        ChdFileInterface reader;
        reader.openFile(chd(""));
        EXPECT_EQ(reader.cacheHunks(), c.hunks);
        // Expected to be 0 in every case, also with the cache setting "new".
        EXPECT_EQ(reader.cacheMode, 0);
        // The audio player's reader shares the parsed image and holds only the hunks it
        // plays and reads ahead: the configured cache is held once.
        auto player = reader.reopen();
        auto* copy = dynamic_cast<ChdFileInterface*>(player.get());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->cacheHunks(), 4u);
        // The same address, not just equal contents: reopen must not parse the file again.
        EXPECT_EQ(&copy->image(), &reader.image());
        // The first sector, one in the middle and the last one of the disc.
        for (uint32_t lba : {0u, 100u, 245u}) {
            const CDTime t = CDTime(lba, CDTime::AbsoluteFrame) + firstStoredSector;
            reader.seek(t);
            copy->seek(t);
            EXPECT_EQ(std::memcmp(reader.getBuffer(), copy->getBuffer(), 2352), 0) << lba;
        }
    }
}

// ---- Images written here ----

bool eccChecks(const uint8_t* sector) {
    uint8_t copy[chdSectorBytes];
    std::memcpy(copy, sector, sizeof(copy));
    // Recomputes the ECC on a copy and compares the complete sector. Equality, together with the
    // sync pattern, means that a decoder can rebuild the stripped bytes exactly; a sector that
    // differs anywhere must be stored whole.
    writeSectorEcc(copy);
    return std::memcmp(sector, sectorSync, 12) == 0 && std::memcmp(copy, sector, sizeof(copy)) == 0;
}

std::string zstd(const uint8_t* data, size_t size) {
    std::string out(ZSTD_compressBound(size), '\0');
    // ZSTD_compress returns the packed size, so the string is cut from the worst-case bound down
    // to that.
    out.resize(ZSTD_compress(&out[0], out.size(), data, size, 19));
    return out;
}

// The cdzs layout: ECC bitmap, base length, zstd of the sectors, zstd of the subcode.
std::string cdzsHunk(const uint8_t* frames, uint32_t count, uint32_t hunkBytes) {
    // One bit for each frame, rounded up to whole bytes: 8 frames take 1 byte, 27 frames take 4.
    std::string bitmap((count + 7) / 8, '\0');
    std::vector<uint8_t> sectors(size_t(count) * chdSectorBytes), subcode(size_t(count) * 96);
    for (uint32_t f = 0; f < count; ++f) {
        uint8_t* s = &sectors[size_t(f) * chdSectorBytes];
        std::memcpy(s, frames + size_t(f) * chdFrameBytes, chdSectorBytes);
        std::memcpy(&subcode[size_t(f) * 96], frames + size_t(f) * chdFrameBytes + 2352, 96);
        // Tested before the bytes are cleared, as the check needs the sync and the ECC in place.
        if (eccChecks(s)) {
            bitmap[f / 8] = static_cast<char>(bitmap[f / 8] | (1 << (f % 8)));
            // The 12 sync bytes and the 276 ECC bytes from 0x81C to the sector's end become zeros,
            // which pack well. The bit set above tells the decoder to rebuild them.
            std::memset(s, 0, 12);
            std::memset(s + 0x81C, 0, 0x930 - 0x81C);
        }
    }
    const std::string base = zstd(sectors.data(), sectors.size());
    std::string out = bitmap;
    // The length field covers the sector stream alone; the subcode stream is what remains of the
    // hunk. Its width depends on the unpacked hunk size: 19584 takes 2 bytes, 66096 takes 3.
    putBe(out, base.size(), hunkBytes < 65536 ? 2 : 3);
    return out + base + zstd(subcode.data(), subcode.size());
}

class WrittenImages : public ::testing::Test {
protected:
    PluginEnvironment environment;
    TempFolder& folder = environment.folder;
};

TEST_F(WrittenImages, cdzsStoredAndCopiedHunksDecode) {
    makeMixedDisc(folder.path());
    const std::string source = readFile(folder.file("mixed.bin"));
    // 8-frame hunks take a 2-byte base length, 27-frame hunks (66096 bytes) a 3-byte one.
    for (uint32_t framesPerHunk : {8u, 27u}) {
        SCOPED_TRACE(framesPerHunk);
        const uint32_t hunkBytes = framesPerHunk * chdFrameBytes;
        // Frames 0..N from the Mode 1 track on, with subcode bytes that name their frame.
        std::vector<uint8_t> logical(size_t(4) * hunkBytes);
        // The larger size takes 81 frames, still short of the 82 sectors in the two data tracks
        // (37 + 45), so no audio frame is involved and nothing is swapped.
        for (uint32_t f = 0; f < 3 * framesPerHunk; ++f) {
            toChdFrame(reinterpret_cast<const uint8_t*>(&source[size_t(f) * 2352]), false,
                       &logical[size_t(f) * chdFrameBytes]);
            for (int i = 0; i < 96; ++i)
                logical[size_t(f) * chdFrameBytes + 2352 + i] = static_cast<uint8_t>(f * 3 + i);
        }
        // The last hunk is written as a copy of hunk 0, so its expected bytes are the same.
        std::memcpy(&logical[size_t(3) * hunkBytes], logical.data(), hunkBytes);
        auto at = [&](int h) { return &logical[size_t(h) * hunkBytes]; };
        auto crc = [&](int h) { return chdCrc16(at(h), hunkBytes); };
        // Kind 0 is the codec in slot 0, here zstd; 4 is a hunk stored as it is; 5 is a copy,
        // which has no bytes and gives the number of the hunk it repeats as its last field.
        const std::vector<WrittenHunk> hunks = {
            {0, cdzsHunk(at(0), framesPerHunk, hunkBytes), crc(0)},
            {4, std::string(reinterpret_cast<const char*>(at(1)), hunkBytes), crc(1)},
            {0, cdzsHunk(at(2), framesPerHunk, hunkBytes), crc(2)},
            {5, "", 0, 0},
        };
        // The first byte is the ECC bitmap of frames 0 to 7. Were it zero, the test would pass
        // without ever rebuilding a sector.
        ASSERT_NE(hunks[0].bytes[0], 0) << "no sector of the first hunk had its ECC stripped";
        const std::string path = folder.file("zstd.chd");
        writeFile(path, writeChd({chdCodecZstd, 0, 0, 0}, hunkBytes, logical.size(),
                                 {"TRACK:1 TYPE:MODE1_RAW SUBTYPE:RW FRAMES:" +
                                  std::to_string(4 * framesPerHunk) +
                                  " PREGAP:0 PGTYPE:MODE1 PGSUB:RW POSTGAP:0"},
                                 hunks));
        ChdFile image(path);
        EXPECT_EQ(image.tracks()[0].subBytes, 96u);
        ChdDecoder decoder(hunkBytes);
        std::vector<uint8_t> hunk(hunkBytes);
        // One decoder handles all four hunks in a row, so changing between packed, stored and
        // copied hunks is tested as well.
        for (int h = 0; h < 4; ++h) {
            image.readHunk(h, hunk.data(), decoder);
            EXPECT_EQ(std::memcmp(hunk.data(), at(h), hunkBytes), 0) << "hunk " << h;
        }
    }
}

TEST_F(WrittenImages, hunkWithAWrongCrcIsNeverServed) {
    const uint32_t hunkBytes = 8 * chdFrameBytes;
    std::vector<uint8_t> logical(hunkBytes, 0x33);
    const uint16_t crc = chdCrc16(logical.data(), hunkBytes);
    const std::string path = folder.file("crc.chd");
    // The packed data is sound and only the map's CRC has one bit changed. The hunk therefore
    // decodes without a complaint from zstd, and nothing but the CRC comparison can reject it.
    writeFile(path, writeChd({chdCodecZstd, 0, 0, 0}, hunkBytes, hunkBytes,
                             {"TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:8 PREGAP:0 PGTYPE:MODE1 "
                              "PGSUB:NONE POSTGAP:0"},
                             {{0, cdzsHunk(logical.data(), 8, hunkBytes),
                               static_cast<uint16_t>(crc ^ 1)}}));
    ChdFile image(path);
    ChdDecoder decoder(hunkBytes);
    std::vector<uint8_t> hunk(hunkBytes);
    char expected[200];
    std::snprintf(expected, sizeof(expected),
                  "Error reading CHD image %s | hunk 0 (disc time 00:02:00) is damaged: its "
                  "CRC-16 is 0x%04X, the map says 0x%04X",
                  path.c_str(), crc, crc ^ 1);
    EXPECT_EQ(errorOf([&] { image.readHunk(0, hunk.data(), decoder); }), expected);
}

// The two layouts of the format's worked example: a 1000-frame data track, then a 500-frame
// audio track after a 150-frame pregap, stored (A) or not (B).
TEST_F(WrittenImages, pregapsStoredOrNotPlaceTracksAsTheWorkedExample) {
    const uint32_t hunkBytes = 8 * chdFrameBytes;
    // In A the pregap counts towards FRAMES (650 = 150 + 500), and the V of VAUDIO marks it as
    // stored; in B it is missing from FRAMES. Both discs end at 1650, but the image holds 1652
    // padded frames in A (206.5 hunks, so 207) and 1500 in B (187.5, so 188).
    const struct {
        const char* name;
        std::string audio;
        uint32_t hunks;
        uint32_t audioChdStart, audioDiscStart, pregapStart, index01, discEnd;
        // Hunk 143 holds image frames 1144..1151: LBA 1144 in A, 1150 + 144 in B.
        const char* hunk143;
    } cases[] = {
        {"A",
         "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:650 PREGAP:150 PGTYPE:VAUDIO PGSUB:NONE "
         "POSTGAP:0",
         207, 1000, 1000, 1000, 1150, 1650, "hunk 143 (disc time 00:17:19)"},
        {"B",
         "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:500 PREGAP:150 PGTYPE:MODE1 PGSUB:NONE "
         "POSTGAP:0",
         188, 1000, 1150, 1000, 1150, 1650, "hunk 143 (disc time 00:19:19)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every hunk but the first is a copy of hunk 0, so an image of over 1600 frames needs only
        // one hunk of zeros in the file. Only the positions matter here.
        std::vector<WrittenHunk> hunks(c.hunks, WrittenHunk{5, "", 0, 0});
        hunks[0] = {4, std::string(hunkBytes, '\0'),
                    chdCrc16(std::vector<uint8_t>(hunkBytes).data(), hunkBytes)};
        const std::string path = folder.file(std::string(c.name) + ".chd");
        // The 652 is the 650 frames of the track and 2 of padding; 500 is a multiple of 4 already.
        const uint64_t logical = uint64_t(1000 + (c.name[0] == 'A' ? 652 : 500)) * 2448;
        writeFile(path, writeChd({chdCodecZstd, 0, 0, 0}, hunkBytes, logical,
                                 {"TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:1000 PREGAP:0 "
                                  "PGTYPE:MODE1 PGSUB:NONE POSTGAP:0",
                                  c.audio},
                                 hunks));
        ChdFile image(path);
        EXPECT_EQ(image.hunkCount(), c.hunks);
        ASSERT_EQ(image.tracks().size(), 2u);
        const ChdTrack& audio = image.tracks()[1];
        EXPECT_EQ(audio.chdStart, c.audioChdStart);
        EXPECT_EQ(audio.discStart, c.audioDiscStart);
        EXPECT_EQ(audio.pregapStart(), c.pregapStart);
        EXPECT_EQ(audio.index01(), c.index01);
        EXPECT_EQ(image.discFrames(), c.discEnd);
        // Image frame 1144 is LBA 1144 in A and 1294 in B, where the missing pregap shifts it.
        // Adding 150 gives 1294 = 17 * 75 + 19 and 1444 = 19 * 75 + 19.
        EXPECT_EQ(image.describeHunk(143), c.hunk143);
    }
}

// Subcode stored cooked (RW) is handed out as it is; raw (RW_RAW) subcode holds one bit of
// each channel per byte and is sorted into channels; a track without subcode gets the
// computed Q channel.
TEST_F(WrittenImages, subchannelComesFromTheImageWhenATrackStoresIt) {
    // Hunks of 4 frames give each of the three tracks a hunk of its own.
    const uint32_t hunkBytes = 4 * chdFrameBytes;
    std::vector<uint8_t> logical(size_t(3) * hunkBytes, 0);
    // A pattern in which frame and byte position both count, so a block from the wrong frame or
    // with its channels mixed up does not match.
    auto cooked = [](uint32_t frame, int i) { return static_cast<uint8_t>(frame * 7 + i * 13); };
    for (uint32_t f = 0; f < 8; ++f) {
        uint8_t* sub = &logical[size_t(f) * chdFrameBytes + 2352];
        for (int i = 0; i < 96; ++i) {
            if (f < 4) {
                sub[i] = cooked(f, i);
            } else {
                // Bit 7 of raw byte i is bit (7 - i % 8) of channel P's byte i / 8, and so on.
                uint8_t raw = 0;
                // For i = 9 and channel 1, bit 0x40 of cooked byte 13 (12 + 9 / 8) becomes bit
                // 0x40 of the raw byte. The reader has to reverse this sorting.
                for (int channel = 0; channel < 8; ++channel)
                    if (cooked(f, channel * 12 + i / 8) & (0x80 >> (i % 8)))
                        raw = static_cast<uint8_t>(raw | (0x80 >> channel));
                sub[i] = raw;
            }
        }
    }
    std::vector<WrittenHunk> hunks;
    for (int h = 0; h < 3; ++h)
        hunks.push_back(
            {4,
             std::string(reinterpret_cast<const char*>(&logical[size_t(h) * hunkBytes]), hunkBytes),
             chdCrc16(&logical[size_t(h) * hunkBytes], hunkBytes)});
    const std::string path = folder.file("sub.chd");
    writeFile(path, writeChd({chdCodecZstd, 0, 0, 0}, hunkBytes, logical.size(),
                             {"TRACK:1 TYPE:MODE1_RAW SUBTYPE:RW FRAMES:4 PREGAP:0 PGTYPE:MODE1 "
                              "PGSUB:RW POSTGAP:0",
                              "TRACK:2 TYPE:MODE1_RAW SUBTYPE:RW_RAW FRAMES:4 PREGAP:0 "
                              "PGTYPE:MODE1 PGSUB:RW_RAW POSTGAP:0",
                              "TRACK:3 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:4 PREGAP:0 "
                              "PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"},
                             hunks));
    ChdFileInterface reader;
    reader.openFile(path);
    ASSERT_TRUE(reader.hasSubchannel());
    // Set before createSubchannelData, which chooses the source of the subchannel.
    SettingsStore::value("subenable") = "1";
    std::unique_ptr<SubchannelData> source = createSubchannelData(folder.file("sub"), {}, &reader);
    EXPECT_STREQ(source->kind(), "subchannel stored in the image");
    for (uint32_t f = 0; f < 12; ++f) {
        SCOPED_TRACE(f);
        const CDTime t(150 + f, CDTime::AbsoluteFrame);
        reader.seek(t);
        source->seek(t);
        // Tracks 1 and 2 must give the same cooked pattern although they store it differently. For
        // the third track only the Q channel is computed, and the other channels stay zero.
        std::vector<uint8_t> expected(96, 0);
        if (f < 8)
            for (int i = 0; i < 96; ++i) expected[i] = cooked(f, i);
        else
            generateQ(expected.data(), t);
        EXPECT_EQ(std::vector<uint8_t>(source->getBuffer(), source->getBuffer() + 96), expected);
    }
}

// A track stored as 2048-byte user data comes back as the whole Mode 1 sector: sync, header
// with its time, EDC and ECC rebuilt. (chdman 0.251 writes a broken map for such a track, so
// the image is written here.)
TEST_F(WrittenImages, cookedMode1TrackIsServedAsWholeSectors) {
    makeMixedDisc(folder.path());
    const std::string source = readFile(folder.file("mixed.bin"));
    const uint32_t hunkBytes = 8 * chdFrameBytes;
    std::vector<uint8_t> logical(size_t(5) * hunkBytes, 0);
    // Skips 16 bytes of the source sector, 12 of sync and 4 of header, and puts the 2048 bytes of
    // user data at the start of the frame. The rest of the frame stays zero, so nothing the reader
    // must rebuild is in the image.
    for (uint32_t lba = 0; lba < 37; ++lba)
        std::memcpy(&logical[size_t(lba) * chdFrameBytes], &source[size_t(lba) * 2352 + 16], 2048);
    std::vector<WrittenHunk> hunks;
    for (int h = 0; h < 5; ++h)
        hunks.push_back(
            {4,
             std::string(reinterpret_cast<const char*>(&logical[size_t(h) * hunkBytes]), hunkBytes),
             chdCrc16(&logical[size_t(h) * hunkBytes], hunkBytes)});
    const std::string path = folder.file("cooked.chd");
    // 40 frames: the 37 of the track and 3 of padding, which fill 5 hunks of 8.
    writeFile(path, writeChd({chdCodecZstd, 0, 0, 0}, hunkBytes, 40 * chdFrameBytes,
                             {"TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:37 PREGAP:0 PGTYPE:MODE1 "
                              "PGSUB:NONE POSTGAP:0"},
                             hunks));
    ChdFileInterface reader;
    reader.openFile(path);
    for (uint32_t lba = 0; lba < 37; ++lba) {
        // The fixture breaks the ECC of sectors 5 and 6; a rebuilt sector has it right.
        if (lba == 5 || lba == 6) continue;
        reader.seek(CDTime(150 + lba, CDTime::AbsoluteFrame));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.getBuffer()), 2352),
                  source.substr(size_t(lba) * 2352, 2352))
            << "LBA " << lba;
    }
}

TEST(ChdChecksums, crc16AndSha1MatchTheirCheckValues) {
    const std::string digits = "123456789";
    EXPECT_EQ(chdCrc16(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()), 0x29B1);
    // Eight bytes a step and the bytes after the last step, against the CRC bit by bit.
    std::vector<uint8_t> bytes(2448 + 7);
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = uint8_t(k * 131 + (k >> 3) * 7 + 1);
    auto bitByBit = [&](size_t size) {
        uint32_t crc = 0xFFFF;
        for (size_t k = 0; k < size; ++k) {
            crc ^= uint32_t(bytes[k]) << 8;
            // Bits above the sixteenth pile up in the 32-bit value but never reach the test of
            // 0x8000, and the cast on return drops them.
            for (int bit = 0; bit < 8; ++bit) crc = crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1;
        }
        return uint16_t(crc);
    };
    // The sizes lie around the multiples of 8: nothing at all, a rest without a step, an exact
    // step, and one byte more or less.
    for (size_t size : {0, 1, 7, 8, 9, 15, 16, 17, 23, 2448, 2455})
        EXPECT_EQ(chdCrc16(bytes.data(), size), bitByBit(size)) << size << " bytes";
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000, 'a'), "291e9a6c66994949b57ba5e650361e98fc36b1ba"},
    };
    for (const auto& c : cases) {
        Sha1 whole, pieces;
        whole.update(c.input.data(), c.input.size());
        // Pieces of 7 bytes do not divide a 64-byte block: the tenth covers bytes 63 to 69, so a
        // piece has to be split between two blocks. The empty input makes no update at all before
        // finish.
        for (size_t at = 0; at < c.input.size(); at += 7)
            pieces.update(c.input.data() + at, std::min<size_t>(7, c.input.size() - at));
        EXPECT_EQ(Sha1::hex(whole.finish()), c.digest);
        EXPECT_EQ(Sha1::hex(pieces.finish()), c.digest);
    }
}

} // namespace
