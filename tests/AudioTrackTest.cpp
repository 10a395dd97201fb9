// Audio tracks kept as FLAC, Ogg Vorbis, MP3 and AIFF files (and WAVE, read as it always
// was): every sector equals what the reference decoder gives, in any read order; lengths
// round up to whole sectors; audio a CD cannot play is refused by name; damaged files fail
// a read, never the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "disc/CDInterface.h"
#include "file/AudioTrackFileInterface.h"
#include "file/SpanFileInterface.h"
#include "tests/AudioFixture.h"

namespace {

// Each test gets its own temporary folder and settings. The folder member is a reference into
// environment, so environment has to stay declared before it: members are built in the order they
// are declared.
class AudioTracks : public ::testing::Test {
protected:
    PluginEnvironment environment;
    TempFolder& folder = environment.folder;
    // SDL's dummy driver needs no sound device, so discs with audio tracks can be opened on a
    // machine that has none. The last argument makes it replace a driver already set in the
    // process environment.
    void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 1); }
};

// Turns a sector counted from 0 into the disc time a reader seeks by. Sector 0 is the first stored
// sector, so that offset is added here and callers must not add it themselves.
CDTime sectorTime(uint32_t sector) {
    return CDTime(sector, CDTime::AbsoluteFrame) + firstStoredSector;
}

// Returns a copy of the sector, so the result stays valid after later seeks on the same reader. An
// exception from the read passes through to the caller, which the damaged-file test relies on.
std::string readSector(FileInterface& reader, uint32_t sector) {
    reader.seek(sectorTime(sector));
    return std::string(reinterpret_cast<const char*>(reader.getBuffer()), sectorBytes);
}

// Expects samples already padded to whole sectors; otherwise the last piece would come out short.
// The widening to size_t comes before the multiplication, so a large sector number does not
// overflow 32 bits. A sector starting beyond the end makes substr throw.
std::string expectedSector(const std::string& padded, uint32_t sector) {
    return padded.substr(size_t(sector) * sectorBytes, sectorBytes);
}

// Lengths that are no multiple of 588 frames: each track's last sector is part silence.
const std::vector<size_t> trackFrames{588 * 30 + 123, 588 * 17 + 587, 588 * 24 + 1};

// Opens each encoded file by itself rather than through the sheet, so sector 0 is the first sector
// of that file. Each file is read three ways: in order, in shuffled order on a second reader, then
// in jumps on the first reader again.
TEST_F(AudioTracks, everyFormatReadsAsItsReferenceDecoderInAnyOrder) {
    SKIP_WITHOUT_AUDIO_TOOLS();
    for (const AudioCodec& codec : audioCodecs()) {
        SCOPED_TRACE(codec.name);
        const AudioDisc disc = writeAudioDisc(folder, "disc", codec, 60, trackFrames);
        ASSERT_EQ(disc.files.size(), trackFrames.size());
        for (size_t k = 0; k < disc.files.size(); ++k) {
            SCOPED_TRACE(disc.files[k]);
            ASSERT_FALSE(disc.expected[k].empty());
            // The other kinds are lossless and must keep the exact length: the first track has 588
            // * 30 + 123 = 17763 frames, which is 71052 bytes. The two lossy kinds are compared
            // with what the reference decoder gave, whatever its length.
            if (std::string(codec.name) != "Ogg Vorbis" && std::string(codec.name) != "MP3") {
                EXPECT_EQ(disc.expected[k].size(), trackFrames[k] * audioSampleBytes);
            }
            // For a lossless first track, 17763 frames become 31 sectors, or 18228 frames, the
            // last 465 of them silence. The second track needs one frame of silence and the third
            // needs 587.
            const std::string padded = paddedToSectors(disc.expected[k]);
            const uint32_t sectors = uint32_t(padded.size() / sectorBytes);
            std::unique_ptr<FileInterface> reader =
                openAudioTrackFile(disc.files[k], AudioFormat::unknown);
            EXPECT_STREQ(reader->kind(), codec.kind);
            // The reader's length counts from disc time zero, so the offset before the first
            // stored sector is taken off to get the number of sectors in the file.
            EXPECT_EQ((reader->getCDLength() - firstStoredSector).absoluteFrame(), sectors);

            std::string sequential;
            for (uint32_t s = 0; s < sectors; ++s) sequential += readSector(*reader, s);
            // Comparing inside EXPECT_TRUE keeps a failure from printing the binary content of a
            // whole track.
            EXPECT_TRUE(sequential == padded) << "sequential reads differ";

            // Every sector once in a shuffled order, on a reader of its own.
            std::vector<uint32_t> order(sectors);
            std::iota(order.begin(), order.end(), 0u);
            // The seed is fixed, so a failing order comes back on the next run with the same
            // standard library. Adding k gives each track of the disc a different order.
            std::shuffle(order.begin(), order.end(), std::mt19937(1234 + unsigned(k)));
            std::unique_ptr<FileInterface> shuffled = reader->reopen();
            // Wrong sectors are counted, so a broken seek gives one failure per track instead of
            // one for each sector.
            size_t wrong = 0;
            for (uint32_t s : order)
                if (readSector(*shuffled, s) != expectedSector(padded, s)) ++wrong;
            EXPECT_EQ(wrong, 0u) << "shuffled reads differ";

            // Back and forth on the reader that read in order: far back, just behind, ahead.
            const std::vector<uint32_t> jumps{
                sectors - 1, 0, sectors / 2, sectors / 2 - 1, (sectors / 2 + 11) % sectors, 3,
                sectors - 2, 1, sectors / 3};
            // With 31 sectors the jumps are 30, 0, 15, 14, 26, 3, 29, 1 and 10. The modulo keeps
            // the fifth one inside a short track: with 18 sectors, 9 + 11 = 20 becomes 2. The
            // fixed jump to sector 3 needs a track of at least four sectors.
            for (uint32_t s : jumps)
                EXPECT_TRUE(readSector(*reader, s) == expectedSector(padded, s)) << "sector " << s;
        }
    }
}

// The sector count is the frame count divided by 588 and rounded up, so 589 frames take 2 sectors
// and 1769 take 4. A second audio track of 700 frames follows, so that a wrong rounding also shows
// in where that track starts.
TEST_F(AudioTracks, theDiscShowsEachTrackRoundedUpToWholeSectors) {
    SKIP_WITHOUT_AUDIO_TOOLS();
    struct Row {
        const char* behaviour;
        size_t frames;
        uint32_t sectors;
    } rows[] = {
        {"one frame takes a sector", 1, 1},
        {"one short of a sector", 587, 1},
        {"exactly one sector", 588, 1},
        {"one past a sector", 589, 2},
        {"three sectors and five frames", 588 * 3 + 5, 4},
    };
    // Entries 1 and 4 are FLAC and AIFF, which keep the exact number of frames; a lossy codec
    // could shift these boundary cases. The braces copy both entries into a list that lives as
    // long as the loop.
    for (const AudioCodec& codec : {audioCodecs()[1], audioCodecs()[4]}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(codec.name) + ": " + row.behaviour);
            const AudioDisc disc = writeAudioDisc(folder, "round", codec, 40, {row.frames, 700});
            ASSERT_EQ(disc.files.size(), 2u);
            CDInterface cd;
            cd.open(disc.sheet);
            // Four entries: the lead-out at index 0, the data track at 1 and the two audio tracks
            // at 2 and 3.
            ASSERT_EQ(cd.trackCount(), 4u);
            EXPECT_EQ(cd.getTrack(2).length.absoluteFrame(), row.sectors);
            // The start expected here is a plain sector count, 40 data sectors plus the rounded
            // length of track 2. It holds no offset for the first stored sector, unlike the times
            // readSector seeks by.
            EXPECT_EQ(cd.getTrack(3).start.absoluteFrame(), 40 + row.sectors);
            // The last sector: the samples, then silence to its end.
            const std::string last = readSector(*cd.reader(), 40 + row.sectors - 1);
            const std::string expected =
                expectedSector(paddedToSectors(disc.expected[0]), row.sectors - 1);
            EXPECT_TRUE(last == expected);
            // The byte where silence begins in the last sector: 589 frames leave 1 frame, so it
            // starts at byte 4. A result of 0 means the samples fill the sector and there is no
            // silence to check.
            const size_t tail = (row.frames % 588) * audioSampleBytes;
            if (tail) {
                EXPECT_EQ(last.find_first_not_of('\0', tail), std::string::npos);
            }
        }
    }
}

// Each row converts one tone into a file with an unsuitable rate, channel count or sample size.
// The message must list just the properties that are wrong, so a mono 48000 Hz file shows both and
// a mono one at 44100 Hz shows only "mono".
TEST_F(AudioTracks, audioACdCannotPlayIsRefusedNamingTheFileAndTheSheetLine) {
    SKIP_WITHOUT_AUDIO_TOOLS();
    const std::string tone = folder.file("tone.wav");
    writeFile(tone, waveFile(WaveShape{}, musicSamples(5000, 3)));
    struct Row {
        const char* behaviour;
        const char* file;
        const char* typeWord;
        std::vector<std::string> make; // the tool's arguments; SRC and DST stand for the files
        const char* holds;
    } rows[] = {
        {"48000 Hz FLAC", "high.flac", "FLAC", {"sox", "SRC", "-r", "48000", "DST"}, "48000 Hz"},
        {"mono FLAC", "mono.flac", "WAVE", {"sox", "SRC", "-c", "1", "DST"}, "mono"},
        {"24-bit FLAC", "deep.flac", "FLAC", {"sox", "SRC", "-b", "24", "DST"}, "24-bit"},
        {"8-bit AIFF", "small.aiff", "AIFF", {"sox", "SRC", "-b", "8", "DST"}, "8-bit"},
        {"22050 Hz Ogg Vorbis",
         "low.ogg",
         "OGG",
         {"oggenc", "-Q", "--resample", "22050", "-o", "DST", "SRC"},
         "22050 Hz"},
        {"mono MP3", "mono.mp3", "MP3", {"lame", "--quiet", "-m", "m", "SRC", "DST"}, "mono"},
        {"mono 48000 Hz FLAC",
         "both.flac",
         "FLAC",
         {"sox", "SRC", "-c", "1", "-r", "48000", "DST"},
         "48000 Hz mono"},
        {"six-channel FLAC", "six.flac", "FLAC", {"sox", "SRC", "-c", "6", "DST"}, "6-channel"},
    };
    writePatternImage(folder.file("data.bin"), 30);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.behaviour);
        std::vector<std::string> command = row.make;
        // Only whole words equal to SRC or DST are replaced, so options pass through untouched.
        // Placeholders are needed because the tools take their files in different orders: oggenc
        // has the output first, sox and lame the source.
        for (std::string& word : command)
            word = word == "SRC" ? tone : word == "DST" ? folder.file(row.file) : word;
        ASSERT_TRUE(runTool(command));
        // The sheet is written anew for each row, always with the audio FILE entry on its fourth
        // line, which is the line number the message must give.
        writeFile(folder.file("game.cue"),
                  std::string("FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n"
                              "    INDEX 01 00:00:00\nFILE \"") +
                      row.file + "\" " + row.typeWord +
                      "\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
        CDInterface cd;
        EXPECT_EQ(openError(cd, folder.file("game.cue")),
                  folder.file(row.file) + ": " + row.holds +
                      " audio can't be played; CD audio is 44100 Hz 16-bit stereo\nline 4 of " +
                      folder.file("game.cue") + " names it\n");
    }
}

// One sheet names all the files, and the reader chosen for each must match what the file holds,
// even where the type word or the extension says otherwise.
TEST_F(AudioTracks, fileTypeWordsAndNamesFindTheDecoderTheContentNeeds) {
    SKIP_WITHOUT_AUDIO_TOOLS();
    const std::string source = folder.file("source.wav");
    const std::string samples = musicSamples(3000, 5);
    writeFile(source, waveFile(WaveShape{}, samples));
    // The rows pick codecs by position, so the order of this list matters: WAVE, FLAC, Ogg Vorbis,
    // MP3, AIFF. They also keep references into it, so it must outlive them.
    const auto& codecs = audioCodecs();
    struct Row {
        const char* behaviour;
        const char* file;
        const char* typeWord;
        const AudioCodec& content;
    } rows[] = {
        {"WAVE naming a .flac file", "a.flac", "WAVE", codecs[1]},
        {"FLAC", "b.flac", "FLAC", codecs[1]},
        {"flac in lower case", "c.flac", "flac", codecs[1]},
        {"OGG", "d.ogg", "OGG", codecs[2]},
        {"Ogg in mixed case", "e.ogg", "Ogg", codecs[2]},
        {"WAVE naming an .oga file", "f.oga", "WAVE", codecs[2]},
        {"MP3", "g.mp3", "MP3", codecs[3]},
        {"WAVE naming an .MP3 file", "h.MP3", "wave", codecs[3]},
        {"AIFF", "i.aiff", "AIFF", codecs[4]},
        {"WAVE naming an .aif file", "j.aif", "WAVE", codecs[4]},
        {"WAVE naming a .wav file", "k.wav", "WAVE", codecs[0]},
        {"MP3 naming a file that holds FLAC: the content wins", "l.mp3", "MP3", codecs[1]},
        {"WAVE naming a .wav file that holds Ogg Vorbis", "m.wav", "WAVE", codecs[2]},
    };
    writePatternImage(folder.file("data.bin"), 30);
    std::string sheet = "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    // Track 1 is the data track, so the rows become tracks 2 to 14.
    int track = 2;
    for (const Row& row : rows) {
        ASSERT_TRUE(encodeAudio(row.content, source, folder.file(row.file))) << row.behaviour;
        sheet += std::string("FILE \"") + row.file + "\" " + row.typeWord + "\n  TRACK " +
                 std::to_string(track++) + " AUDIO\n    INDEX 01 00:00:00\n";
    }
    writeFile(folder.file("types.cue"), sheet);
    CDInterface cd;
    cd.open(folder.file("types.cue"));
    // A disc made of several files is read through a SpanFileInterface. The cast gives null for
    // another kind of reader, and the assertion then ends the test before the pointer is used.
    const auto* span = dynamic_cast<const SpanFileInterface*>(cd.reader());
    ASSERT_NE(span, nullptr);
    ASSERT_EQ(span->files().size(), std::size(rows) + 1);
    for (size_t k = 0; k < std::size(rows); ++k) {
        SCOPED_TRACE(rows[k].behaviour);
        // Entry 0 of the span is data.bin, so row k is found at k + 1.
        EXPECT_STREQ(span->files()[k + 1].reader->kind(), rows[k].content.kind);
    }
    // A lossless file read through the disc: its first sector is the source's.
    EXPECT_TRUE(readSector(*cd.reader(), 30) == samples.substr(0, sectorBytes));
}

// A damaged file may be refused on opening or fail on single sectors. Either way the error must be
// an Exception naming the file; another type of exception would escape the handlers and fail the
// test.
TEST_F(AudioTracks, damagedFilesFailTheReadAndTheNextReadStartsClean) {
    SKIP_WITHOUT_AUDIO_TOOLS();
    const std::string source = folder.file("source.wav");
    const size_t frames = 588 * 120 + 77;
    const std::string samples = musicSamples(frames, 7);
    writeFile(source, waveFile(WaveShape{}, samples));
    for (const AudioCodec& codec : audioCodecs()) {
        if (std::string(codec.name) == "WAVE") continue;
        const std::string encoded = folder.file(std::string("clean") + codec.extension);
        ASSERT_TRUE(encodeAudio(codec, source, encoded));
        // The reference comes from the undamaged file, so sectors of the damaged copy can be
        // compared with what they should have held.
        const std::string padded = paddedToSectors(
            referenceSamples(codec, encoded, samples, folder.file("reference.raw")));
        const std::string bytes = readFile(encoded);
        std::string flipped = bytes;
        // XOR with a value other than zero changes each of the 400 bytes for certain. The encoded
        // file must be at least 800 bytes long, or the index would run past its end.
        for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 400; ++i) flipped[i] ^= 0x5A;
        struct Damage {
            // The first character also selects the checks after the read loop: 'c' for the cut
            // file and '4' for the flipped bytes. Rewording these texts can silently switch checks
            // off.
            const char* behaviour;
            std::string bytes;
        } damages[] = {
            {"cut at 60 %", bytes.substr(0, bytes.size() * 6 / 10)},
            {"400 bytes flipped in the middle", flipped},
        };
        for (const Damage& damage : damages) {
            SCOPED_TRACE(std::string(codec.name) + ", " + damage.behaviour);
            const std::string path = folder.file(std::string("damaged") + codec.extension);
            writeFile(path, damage.bytes);
            std::unique_ptr<FileInterface> reader;
            try {
                reader = openAudioTrackFile(path, AudioFormat::unknown);
            } catch (const Exception& refused) {
                // Refused whole: the message names the file.
                EXPECT_NE(refused.messageLines()[0].find(path), std::string::npos);
                // No reader exists after a refusal, so the sector checks are passed over.
                continue;
            }
            const uint32_t sectors = (reader->getCDLength() - firstStoredSector).absoluteFrame();
            // Damage must not make the track look longer than the clean one. This bound also keeps
            // expectedSector inside the reference.
            EXPECT_LE(sectors, padded.size() / sectorBytes);
            size_t failed = 0, differ = 0;
            for (uint32_t s = 0; s < sectors; ++s) {
                try {
                    // A sector that throws never reaches the comparison, so it counts as failed
                    // and not as different. The two counts therefore stay separate for the checks
                    // below.
                    if (readSector(*reader, s) != expectedSector(padded, s)) ++differ;
                } catch (const Exception& failure) {
                    ++failed;
                    EXPECT_NE(failure.messageLines()[0].find(path), std::string::npos);
                    // The failed read shows zeros, and the next read starts clean.
                    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader->getBuffer()),
                                          sectorBytes),
                              std::string(sectorBytes, '\0'));
                    // Sector 0 is encoded ahead of the damage in the middle, so it must still
                    // decode correctly. The loop then seeks forward again, so a reader stuck in
                    // its error state would be noticed here or on the next sector.
                    EXPECT_TRUE(readSector(*reader, 0) == expectedSector(padded, 0));
                }
            }
            // A cut file ends where the library can decode: every sector before reads right.
            if (damage.behaviour[0] == 'c') {
                // The shortened length must already be known when the file is opened. If the
                // reader still reported the full length, the sectors beyond the cut would fail
                // here.
                EXPECT_EQ(failed, 0u);
                EXPECT_LE(differ, 1u); // the last, cut mid-block, may decode differently
                EXPECT_LT(sectors, padded.size() / sectorBytes);
            }
            // FLAC frames and Ogg pages carry checksums: reads over the damage fail.
            const bool checked =
                std::string(codec.name) == "FLAC" || std::string(codec.name) == "Ogg Vorbis";
            // AIFF and MP3 are left out: plain AIFF samples carry no checksum, so flipped bytes
            // are simply other samples, which may differ without any read failing.
            if (checked && damage.behaviour[0] == '4') {
                EXPECT_GT(failed, 0u);
            }
            // FLAC checks every block: no flipped sample is served as good.
            if (std::string(codec.name) == "FLAC" && damage.behaviour[0] == '4') {
                EXPECT_EQ(differ, 0u);
            }
        }
    }
}

TEST(AudioFormatOfContent, signaturesNameTheFormatAndAnId3TagIsLookedPast) {
    // Heads with zero bytes inside are given an explicit length, since a plain literal ends at its
    // first zero. The FLAC row has no length and so shrinks to "fLaC": those four bytes alone must
    // be enough. The AIFF literals are split after \x10 because the letter A would otherwise be
    // read as another hex digit.
    struct Row {
        const char* behaviour;
        std::string head;
        AudioFormat format;
        // The bytes to skip before the audio. Syncsafe bytes carry 7 bits each, so 01 7F is 1 *
        // 128 + 127 = 255, plus the 10-byte header. The footer flag adds 10 more: 10 + 5 + 10 =
        // 25.
        uint64_t tagBytes;
    } rows[] = {
        {"RIFF WAVE", std::string("RIFF\x24\0\0\0WAVEfmt ", 16), AudioFormat::wave, 0},
        {"FLAC", "fLaC\0\0\0\x22", AudioFormat::flac, 0},
        {"AIFF",
         std::string("FORM\0\0\0\x10"
                     "AIFFCOMM",
                     16),
         AudioFormat::aiff, 0},
        {"AIFF-C",
         std::string("FORM\0\0\0\x10"
                     "AIFCFVER",
                     16),
         AudioFormat::aiff, 0},
        {"Ogg Vorbis",
         std::string("OggS\0\x02", 6) + std::string(20, '\0') + "\x01\x1e" + "\x01vorbis",
         AudioFormat::oggVorbis, 0},
        {"Ogg Opus", std::string("OggS\0\x02", 6) + std::string(20, '\0') + "\x01\x13" + "OpusHead",
         AudioFormat::otherOgg, 0},
        {"MPEG layer III frame", "\xFF\xFB\x90\x64", AudioFormat::mp3, 0},
        {"an ID3v2 tag: its length from syncsafe bytes", std::string("ID3\x04\0\0\0\0\x01\x7F", 10),
         AudioFormat::mp3, 10 + 255},
        {"an ID3v2 tag with a footer", std::string("ID3\x04\0\x10\0\0\0\x05", 10), AudioFormat::mp3,
         10 + 5 + 10},
        {"a reserved MPEG layer is no frame", "\xFF\xF9\x90\x64", AudioFormat::unknown, 0},
        {"a free-format bit rate 15 is no frame", "\xFF\xFB\xF0\x64", AudioFormat::unknown, 0},
        {"raw sectors", std::string(16, '\0'), AudioFormat::unknown, 0},
        {"too short for a signature", "fLa", AudioFormat::unknown, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.behaviour);
        // The start value occurs in no row, so the function must set the count in each case, even
        // when the format is unknown.
        uint64_t tagBytes = 99;
        EXPECT_EQ(audioFormatOfContent(reinterpret_cast<const uint8_t*>(row.head.data()),
                                       row.head.size(), tagBytes),
                  row.format);
        EXPECT_EQ(tagBytes, row.tagBytes);
    }
}

} // namespace
