// Discs from sheets with several data files: under the default rule they read exactly as
// the same disc joined into one file; MOTOROLA and WAVE files; files that cannot be read.
#include <gtest/gtest.h>

#include <dirent.h>

#include <filesystem>
#include <sstream>

#include "base/SettingsStore.h"
#include "disc/CDInterface.h"
#include "file/FileInterface.h"
#include "file/WaveFile.h"
#include "subchannel/SubchannelData.h"
#include "tests/TestSupport.h"
#include "tools/SplitDisc.h"

namespace {

// An unset time becomes a word of its own, so two discs that both lack a pregap still compare
// equal as text.
std::string msf(const CDTime& t) {
    if (!t.isSet()) return "unset";
    std::ostringstream out;
    t.writeMSF(out);
    return out.str();
}

// Puts every field the tests compare into one string, so a single EXPECT_EQ covers a whole track
// and a failure prints both sides in full.
std::string describe(const Track& t) {
    return std::to_string(t.number) + (t.audio ? " audio " : " data ") + msf(t.start) + " " +
           msf(t.end) + " " + msf(t.length) + " pregap " + msf(t.pregapStart);
}

// Counts the entries of /proc/self/fd, which include ".", ".." and the descriptor opendir itself
// holds. The number is therefore too high by a constant, and only the comparison of two calls
// means something.
size_t openDescriptors() {
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

class SheetDiscs : public ::testing::Test {
protected:
    PluginEnvironment environment;
    // Bound to a member of environment, which therefore has to be declared first.
    TempFolder& folder = environment.folder;
    // The dummy driver lets SDL open its audio without a sound device, and it has to be named
    // before a test starts any audio.
    void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 1); }
};

TEST_F(SheetDiscs, oneFilePerTrackReadsAsTheJoinedFileUnderTheDefaultRule) {
    // Odd lengths, so an offset taken from the wrong file shows.
    SplitDiscFiles files;
    ASSERT_TRUE(writeSplitDisc(folder.path(), "game", {1000, 523, 400, 377}, true, files));
    // The four files hold 2300 sectors, so the disc ends at frame 2450, the first one past it. The
    // files begin at frames 150, 1150, 1673 and 2073.
    const uint32_t discEnd = 150 + 1000 + 523 + 400 + 377;
    // The .sub records run out 100 sectors before the end: there the computed Q takes over.
    std::string records;
    // Writes 2200 records, for frames 150 to 2349. Neighbouring records differ by 7 in each byte
    // and repeat only after 256 records, so a record taken from a nearby sector shows.
    for (uint32_t n = 0; n + 100 < discEnd - 150; ++n)
        for (uint32_t i = 0; i < subchannelBytes; ++i) records += char((n * 7 + i * 13) & 0xFF);
    // Set for both passes, so the first one gets the computed Q for want of a .sub file and not
    // because the setting is off.
    SettingsStore::value("subenable") = "1";
    // The pass without .sub files has to come first: the files written by the second stay in the
    // folder.
    for (const bool withSubFile : {false, true}) {
        SCOPED_TRACE(withSubFile ? "with .sub files" : "computed Q");
        if (withSubFile) {
            // One .sub file serves the whole split disc, not one per data file; it gets the same
            // records as the joined image's.
            writeFile(folder.file("game.sub"), records);
            writeFile(folder.file("game-joined.sub"), records);
        }
        CDInterface split, joined;
        split.open(files.sheet);
        joined.open(files.joinedSheet);
        EXPECT_STREQ(split.reader()->kind(), "files of a cue sheet");
        EXPECT_STREQ(joined.reader()->kind(), "raw image");
        EXPECT_STREQ(split.subchannelSource()->kind(),
                     withSubFile ? ".sub file" : "computed Q channel");
        EXPECT_STREQ(joined.subchannelSource()->kind(), split.subchannelSource()->kind());

        // Four tracks and entry 0, whose start is the lead-out. An ASSERT, because the loop below
        // asks for entries by number.
        ASSERT_EQ(split.trackCount(), 5u);
        ASSERT_EQ(joined.trackCount(), split.trackCount());
        for (unsigned k = 0; k < split.trackCount(); ++k)
            EXPECT_EQ(describe(split.getTrack(k)), describe(joined.getTrack(k))) << "entry " << k;
        // The default rule: tracks 2 on start with their stored pregap, the lead-out 2 s early.
        EXPECT_EQ(split.getTrack(2).start.absoluteFrame(), 1150u);
        // The lead-out is 2450 - 150 = 2300, although the data files go on to frame 2449.
        EXPECT_EQ(split.getTrack(0).start.absoluteFrame(), discEnd - 150);

        ASSERT_EQ(split.reader()->getCDLength(), joined.reader()->getCDLength());
        // Matches are counted rather than expected one by one, so a wrong offset gives one failure
        // with a number instead of thousands.
        size_t sameSectors = 0, sameSubchannel = 0, patterned = 0;
        // Starts at frame 0: the 150 frames before the first file belong to no file, and both
        // readers must answer them alike.
        for (uint32_t f = 0; f < discEnd; ++f) {
            const CDTime t(f, CDTime::AbsoluteFrame);
            split.reader()->seek(t);
            joined.reader()->seek(t);
            split.subchannelSource()->seek(t);
            joined.subchannelSource()->seek(t);
            sameSectors +=
                std::memcmp(split.reader()->getBuffer(), joined.reader()->getBuffer(), 2352) == 0;
            // Two readers that are wrong in the same way would still agree, so the bytes are also
            // checked against the pattern for their frame. Frames below 150 are left out, hence
            // the 2300 expected below.
            patterned += f >= 150 && matchesPattern(split.reader()->getBuffer(), f);
            sameSubchannel +=
                std::memcmp(split.subchannelSource()->getBuffer(),
                            joined.subchannelSource()->getBuffer(), subchannelBytes) == 0;
        }
        EXPECT_EQ(sameSectors, discEnd);
        EXPECT_EQ(patterned, discEnd - 150);
        // Covers the change from records to the computed Q at frame 2350 as well, when .sub files
        // are there.
        EXPECT_EQ(sameSubchannel, discEnd);
        // Reading backwards and across file boundaries gives the same bytes too.
        for (uint32_t f : {discEnd - 1, 2073u, 2072u, 1673u, 1672u, 1150u, 1149u, 150u}) {
            // The pairs 2073/2072, 1673/1672 and 1150/1149 are the first sector of one file and
            // the last of the file before it, so each step back within a pair changes files.
            split.reader()->seek(CDTime(f, CDTime::AbsoluteFrame));
            EXPECT_TRUE(matchesPattern(split.reader()->getBuffer(), f)) << f;
        }
        for (CDInterface* disc : {&split, &joined}) {
            try {
                // Frame 2450 is the first that does not exist; 2449 was read just above.
                disc->reader()->seek(CDTime(discEnd, CDTime::AbsoluteFrame));
                ADD_FAILURE() << "read past the end";
            } catch (const Exception& e) {
                EXPECT_EQ(e.messageLines().at(0), "Seek past end of disc");
            }
        }
    }
}

TEST_F(SheetDiscs, oneFileSheetsKeepThePlainReaderUnlessSectorsAreInserted) {
    writePatternImage(folder.file("game.bin"), 3000);
    // Ends inside track 2, so that each sheet adds only its own pregap and index lines.
    const std::string head = "FILE \"game.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                             " TRACK 02 AUDIO\n";
    // The pregap from 00:18:00 to 00:20:00 lies in the file, so no sector has to be made up for
    // it.
    writeFile(folder.file("stored.cue"), head + "  INDEX 00 00:18:00\n  INDEX 01 00:20:00\n");
    // PREGAP asks for 150 sectors the file does not hold, ahead of its sector 1500. Only a rule
    // that honours them needs a reader that can insert sectors, which is the last row below.
    writeFile(folder.file("inserted.cue"), head + "  PREGAP 00:02:00\n  INDEX 01 00:20:00\n");
    struct Row {
        const char *sheet, *rule, *reader;
    } rows[] = {
        {"stored.cue", "", "raw image"},
        {"stored.cue", "accurate", "raw image"},
        {"inserted.cue", "", "raw image"},
        {"inserted.cue", "accurate", "files of a cue sheet"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.sheet) + " " + row.rule);
        // Set before the open and on every row, the empty default included, so no row inherits the
        // rule of the one before.
        SettingsStore::value("pregaps") = row.rule;
        CDInterface disc;
        disc.open(folder.file(row.sheet));
        EXPECT_STREQ(disc.reader()->kind(), row.reader);
        // Frame 1600 is sector 1450 of the file; inserted sectors would begin at 150 + 1500 =
        // 1650. All four rows must therefore read the same bytes here.
        disc.reader()->seek(CDTime(1600, CDTime::AbsoluteFrame)); // before any inserted sector
        EXPECT_TRUE(matchesPattern(disc.reader()->getBuffer(), 1600));
    }
}

TEST_F(SheetDiscs, motorolaAudioIsSwappedForTheReader) {
    ASSERT_TRUE(writePatternFile(folder.file("data.bin"), 150, 300));
    // Fills frames 450 to 649 with the two bytes of each sample exchanged, so the plain pattern
    // comes back only if the reader exchanges them again.
    ASSERT_TRUE(writePatternFile(folder.file("audio.raw"), 450, 200, true));
    writeFile(folder.file("game.cue"),
              "FILE \"data.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n"
              "FILE \"audio.raw\" MOTOROLA\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n");
    CDInterface disc;
    disc.open(folder.file("game.cue"));
    size_t matching = 0;
    // Runs over both files: the 300 sectors of the BINARY one must come through unswapped, the 200
    // of the MOTOROLA one swapped.
    for (uint32_t f = 150; f < 650; ++f) {
        disc.reader()->seek(CDTime(f, CDTime::AbsoluteFrame));
        matching += matchesPattern(disc.reader()->getBuffer(), f);
    }
    EXPECT_EQ(matching, 500u);
    // The player's own reader swaps as well.
    std::unique_ptr<FileInterface> own = disc.reader()->reopen();
    // Frame 500 is sector 50 of audio.raw, so the copy made by reopen has to know about the swap
    // too.
    own->seek(CDTime(500, CDTime::AbsoluteFrame));
    EXPECT_TRUE(matchesPattern(own->getBuffer(), 500));
}

// A CD+G track: 2448-byte records, the sector and its 96 subchannel bytes (P to W
// interleaved), of which R to W go to the host.
TEST_F(SheetDiscs, cdgTracksGiveTheirSubchannelRecords) {
    std::string records;
    // In the interleaved form each byte carries one bit of every channel: P in bit 7, Q in bit 6,
    // R to W in bits 5 to 0. So 0x3F sets all of R to W, and 0xC0 only P and Q.
    for (uint32_t f = 150; f < 160; ++f)
        records += patternSectors(f, 1) + std::string(96, char(f % 2 ? 0x3F : 0xC0));
    writeFile(folder.file("song.cdg.bin"), records);
    writeFile(folder.file("song.cue"),
              "FILE \"song.cdg.bin\" BINARY\n  TRACK 01 CDG\n    INDEX 01 00:00:00\n");
    CDInterface disc;
    disc.open(folder.file("song.cue"));
    // 150 + 10 records = 160. Here entry 0 gives the true end, without the 2 s taken off on the
    // four-file disc above.
    ASSERT_EQ(disc.getTrack(0).start.absoluteFrame(), 160u);
    EXPECT_TRUE(disc.reader()->hasSubchannel());
    for (uint32_t f = 150; f < 160; ++f) {
        SCOPED_TRACE(f);
        const CDTime t(f, CDTime::AbsoluteFrame);
        disc.reader()->seek(t);
        EXPECT_TRUE(matchesPattern(disc.reader()->getBuffer(), f));
        uint8_t block[96];
        // The block comes back sorted by channel, 12 bytes for each of the eight, P first. An
        // ASSERT, since block holds nothing defined if the call fails.
        ASSERT_TRUE(disc.reader()->readSubchannel(t, block));
        // Odd records set every R-W bit, even ones only P and Q, which are not taken.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 24), std::string(24, '\0'));
        // R to W are the last six channels, 6 * 12 = 72 bytes from offset 24.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(block) + 24, 72),
                  std::string(72, f % 2 ? '\xFF' : '\0'));
    }
}

// ---- WAVE files ----

TEST(WaveHeader, theDataChunkIsTheTrack) {
    const std::string samples = patternSectors(150, 3);
    struct Row {
        const char* behaviour;
        void (*change)(WaveShape&); // from the one shape that plays
        // Where the samples begin. The plain file has 12 bytes of RIFF header, 8 + 16 of fmt chunk
        // and 8 of data chunk header, 44 in all; each change adds what it puts ahead of the
        // samples. The extensible fmt chunk has 40 bytes instead of 16, hence 24 more.
        uint64_t offset;
    } rows[] = {
        {"plain PCM", [](WaveShape&) {}, 44},
        {"LIST chunks before and after the data",
         [](WaveShape& s) { s.listBefore = s.listAfter = true; }, 44 + 26},
        {"an odd-sized chunk is padded", [](WaveShape& s) { s.oddChunkBefore = true; }, 44 + 12},
        {"WAVE_FORMAT_EXTENSIBLE naming PCM", [](WaveShape& s) { s.extensible = true; }, 44 + 24},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.behaviour);
        WaveShape shape;
        row.change(shape);
        std::istringstream in(waveFile(shape, samples));
        const WaveData data = readWaveHeader(in, "song.wav");
        EXPECT_EQ(data.offset, row.offset);
        EXPECT_EQ(data.bytes, samples.size());
        // Compared inside EXPECT_TRUE so that a failure does not print thousands of binary bytes.
        EXPECT_TRUE(in.str().substr(data.offset, data.bytes) == samples);
    }
    // With streamingSize set, the size reported must still be that of the samples present, 3 *
    // 2352 = 7056 bytes.
    WaveShape streaming;
    streaming.streamingSize = true;
    std::istringstream in(waveFile(streaming, samples));
    EXPECT_EQ(readWaveHeader(in, "song.wav").bytes, samples.size());
}

TEST(WaveHeader, otherFormatsAreRefusedNamingTheFileAndTheFormat) {
    PluginEnvironment environment;
    const std::string only = "; only PCM, 16-bit, 2 channels, 44100 Hz can be played";
    struct Row {
        const char* behaviour;
        void (*change)(WaveShape&); // from the one shape that plays
        std::string problem;
    } rows[] = {
        {"8-bit", [](WaveShape& s) { s.bits = 8; },
         "it holds PCM, 8-bit, 2 channels, 44100 Hz" + only},
        {"mono", [](WaveShape& s) { s.channels = 1; },
         "it holds PCM, 16-bit, 1 channel, 44100 Hz" + only},
        {"48000 Hz", [](WaveShape& s) { s.rate = 48000; },
         "it holds PCM, 16-bit, 2 channels, 48000 Hz" + only},
        {"floating point",
         [](WaveShape& s) {
             s.tag = 3;
             s.bits = 32;
         },
         "it holds format 0x3, 32-bit, 2 channels, 44100 Hz" + only},
        {"extensible floating point",
         [](WaveShape& s) {
             // An extensible header keeps the real format in its subformat, so the message must
             // name 0x3 from there and not the tag of the wrapper.
             s.extensible = true;
             s.subformat = 3;
         },
         "it holds format 0x3, 16-bit, 2 channels, 44100 Hz" + only},
        {"not RIFF", [](WaveShape& s) { s.riff = "RIFX"; }, "not a RIFF/WAVE file"},
        {"RIFF but not WAVE", [](WaveShape& s) { s.wave = "AVI "; }, "not a RIFF/WAVE file"},
        {"data before fmt", [](WaveShape& s) { s.dataFirst = true; },
         "the data chunk comes before the fmt chunk"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.behaviour);
        WaveShape shape;
        row.change(shape);
        std::istringstream in(waveFile(shape, patternSectors(150, 1)));
        try {
            readWaveHeader(in, "/discs/song.wav");
            ADD_FAILURE() << "accepted";
        } catch (const Exception& e) {
            // The whole list is compared: exactly two lines. The line naming a sheet is added only
            // when the file is opened through one, as in the last test.
            EXPECT_EQ(e.messageLines(), (std::vector<std::string>{
                                            "Cannot read WAVE file /discs/song.wav", row.problem}));
        }
    }
    // 30 bytes are the 12 of the RIFF header, the 8 of the fmt chunk's header and 10 of its 16
    // bytes of content, so the chunk is found but cut short.
    std::istringstream truncated(waveFile({}, "").substr(0, 30));
    try {
        readWaveHeader(truncated, "cut.wav");
        ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.messageLines().at(1), "the fmt chunk is too short");
    }
}

TEST_F(SheetDiscs, waveFileDataIsTheTrack) {
    ASSERT_TRUE(writePatternFile(folder.file("data.bin"), 150, 300));
    WaveShape shape;
    // Everything that can precede the samples at once: they begin at 44 + 26 + 12 + 24 = 106, so
    // audio read from byte 0 or 44 would not match.
    shape.listBefore = shape.oddChunkBefore = shape.listAfter = shape.extensible = true;
    // Written as Song.WAV while the sheet says song.wav, so the open also depends on the name
    // being found whatever its case.
    writeFile(folder.file("Song.WAV"), waveFile(shape, patternSectors(450, 200)));
    writeFile(folder.file("game.cue"),
              "FILE \"data.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n"
              "FILE \"song.wav\" WAVE\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n");
    CDInterface disc;
    disc.open(folder.file("game.cue"));
    EXPECT_EQ(disc.reader()->getCDLength().absoluteFrame(), 650u); // the LIST after is not audio
    size_t matching = 0;
    for (uint32_t f = 150; f < 650; ++f) {
        disc.reader()->seek(CDTime(f, CDTime::AbsoluteFrame));
        matching += matchesPattern(disc.reader()->getBuffer(), f);
    }
    EXPECT_EQ(matching, 500u);
}

// A sheet that cannot be read fails the open with a message naming what and where, keeps
// no file open, and the next open of a good sheet works.
TEST_F(SheetDiscs, unreadableDataFilesAreReportedAndNothingStaysOpen) {
    ASSERT_TRUE(writePatternFile(folder.file("data.bin"), 150, 300));
    ASSERT_TRUE(writePatternFile(folder.file("audio.bin"), 450, 200));
    WaveShape eightBit;
    eightBit.bits = 8;
    writeFile(folder.file("eight.wav"), waveFile(eightBit, patternSectors(450, 10)));
    // Files named as audio that hold none: text, not a stream the libraries know.
    writeFile(folder.file("song.mp3"), std::string(4000, 'x'));
    // Begins as a first Ogg page does: 26 bytes of fixed header, one segment of 30 bytes, then the
    // start of a Vorbis identification header. The rest is zeros, so recognising the start is not
    // enough to accept the file.
    writeFile(folder.file("song.ogg"),
              "OggS" + std::string(22, '\0') + "\x01\x1e\x01vorbis" + std::string(100, '\0'));
    const std::string head =
        "FILE \"data.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n";
    // Writes the sheet and returns its path. The rows call it while they are being initialised, so
    // every sheet exists before the first open.
    auto sheet = [&](const std::string& name, const std::string& file, const std::string& type) {
        writeFile(folder.file(name), head + "FILE \"" + file + "\" " + type +
                                         "\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n");
        return folder.file(name);
    };
    struct Row {
        const char* behaviour;
        std::string sheet, message;
    } rows[] = {
        {"a missing file names the file and its line", sheet("missing.cue", "gone.bin", "BINARY"),
         "Cannot open file: " + folder.file("gone.bin") +
             "\nNo such file or directory\nline 4 of " + folder.file("missing.cue") +
             " names it\n"},
        {"a folder named as a file", sheet("folder.cue", ".", "BINARY"),
         "Cannot open file: " + folder.file(".") + "\nIs a directory\nline 4 of " +
             folder.file("folder.cue") + " names it\n"},
        {"an MP3 file holding no audio names the file, the library's reason and the line",
         sheet("song.cue", "song.mp3", "MP3"),
         "Cannot read MP3 file " + folder.file("song.mp3") +
             "\nFormat not recognised.\nline 4 of " + folder.file("song.cue") + " names it\n"},
        {"an Ogg file too", sheet("ogg.cue", "song.ogg", "OGG"),
         "Cannot read Ogg Vorbis file " + folder.file("song.ogg") +
             "\nit is not Ogg Vorbis audio\nline 4 of " + folder.file("ogg.cue") + " names it\n"},
        {"a WAVE file of another format names the file and the format",
         sheet("eight.cue", "eight.wav", "WAVE"),
         "Cannot read WAVE file " + folder.file("eight.wav") +
             "\nit holds PCM, 8-bit, 2 channels, 44100 Hz; only PCM, 16-bit, 2 channels, 44100 Hz "
             "can be played\nline 4 of " +
             folder.file("eight.cue") + " names it\n"},
    };
    const std::string good = sheet("good.cue", "audio.bin", "BINARY");
    // Taken while no disc is open and after all files are written, so any higher count later is a
    // descriptor left behind by an open.
    const size_t before = openDescriptors();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.behaviour);
        // The list grows over the whole test; emptied here, its only entry below belongs to this
        // row.
        environment.dialog().shown.clear();
        {
            // The inner block ends this disc before the descriptors are counted.
            CDInterface disc;
            // openError returns the text of the failure, or "opened" when there is none, as for
            // the good sheet below.
            EXPECT_EQ(openError(disc, row.sheet), row.message);
            EXPECT_EQ(disc.reader(), nullptr);
            EXPECT_EQ(disc.trackCount(), 0u);
        }
        ASSERT_EQ(environment.dialog().shown.size(), 1u);
        // rfind with position 0 can match only at the start, so this is a test for the prefix.
        EXPECT_EQ(environment.dialog().shown[0].rfind("message: " + row.message.substr(0, 20), 0),
                  0u)
            << environment.dialog().shown[0];
        EXPECT_EQ(openDescriptors(), before);
        CDInterface disc;
        EXPECT_EQ(openError(disc, good), "opened");
        // Frame 600 is sector 150 of audio.bin, so the second file of the good sheet is read, not
        // just opened.
        disc.reader()->seek(CDTime(600, CDTime::AbsoluteFrame));
        EXPECT_TRUE(matchesPattern(disc.reader()->getBuffer(), 600));
    }
}

} // namespace
