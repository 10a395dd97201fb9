// A disc whose audio tracks are FLAC, Ogg Vorbis, MP3, AIFF or WAVE files, through the
// plugin's exports in the host stand-in: the sectors a host reads and the CD audio it hears
// are the samples the reference decoder gives; cdrtarko info names each file's kind.
#include <gtest/gtest.h>

#include "tests/AudioFixture.h"
#include "tests/HostFixture.h"

namespace {

class AudioTrackHost : public HostTest {};

constexpr uint32_t dataSectors = 60;
const std::vector<size_t> trackFrames{588 * 40 + 300, 588 * 25 + 17};

// What CDRgetBuffer shows of each sector (from byte 12), as the stand-in's dump writes it.
std::string dumpOf(const std::string& sectors) {
    std::string shown;
    for (size_t at = 0; at < sectors.size(); at += 2352) shown += sectors.substr(at + 12, 2340);
    return shown;
}

TEST_F(AudioTrackHost, aHostReadsAndHearsTheDecodedSamples) {
    SKIP_WITHOUT_AUDIO_TOOLS();
    captureAudio();
    // The disc's true table: each track at its file's start on the disc.
    setSetting("pregaps", "accurate");
    for (const AudioCodec& codec : audioCodecs()) {
        SCOPED_TRACE(codec.name);
        const AudioDisc disc = writeAudioDisc(folder, "game", codec, dataSectors, trackFrames);
        ASSERT_EQ(disc.files.size(), trackFrames.size());
        std::string audio;
        for (const std::string& samples : disc.expected) audio += paddedToSectors(samples);
        const uint32_t audioSectors = uint32_t(audio.size() / 2352);
        const uint32_t track3 =
            150 + dataSectors + uint32_t(paddedToSectors(disc.expected[0]).size() / 2352);
        const std::string total = std::to_string(dataSectors + audioSectors);
        setAutorun(disc.sheet);
        const std::string dump = folder.file("game.dump");
        ProcessResult r =
            host({"open", "tn", "td:3", "dump:00:02:00:" + total + "=" + dump, "play:00:02:60",
                  "waitaudio:" + std::to_string(audio.size()), "stop"});
        ASSERT_EQ(r.status, 0) << r.err;
        char start[16];
        std::snprintf(start, sizeof start, "%02u%02u%02u", track3 / 4500, track3 / 75 % 60,
                      track3 % 75);
        EXPECT_EQ(
            answers(r),
            (std::vector<std::string>{
                "CDRopen 0", "CDRgetTN 0 01 03", "CDRgetTD 3 0 " + std::string(start),
                "dump 00:02:00 " + total + "/" + total + " sectors read", "CDRplay 00:02:60 0",
                "waitaudio " + std::to_string(audio.size()) + " done", "CDRstop 0"}));
        EXPECT_TRUE(readFile(dump) == dumpOf(patternSectors(150, dataSectors) + audio))
            << "the sectors read through the exports differ";
        EXPECT_TRUE(capturedAudio(audio.size()) == audio) << "the CD audio played differs";

        ProcessResult info = tool({"info", disc.sheet});
        EXPECT_EQ(info.status, 0) << info.err;
        for (const std::string& file : disc.files)
            EXPECT_NE(info.out.find(std::string(codec.kind) + "  " + file), std::string::npos)
                << info.out;
    }
}

TEST_F(AudioTrackHost, aRefusedFileIsNamedWithItsSheetLineAndNoDiscOpens) {
    SKIP_WITHOUT_AUDIO_TOOLS();
    const std::string source = folder.file("tone.wav");
    writeFile(source, waveFile(WaveShape{}, musicSamples(3000, 2)));
    ASSERT_TRUE(runTool({"sox", source, "-r", "48000", folder.file("song.flac")}));
    writePatternImage(folder.file("data.bin"), 30);
    writeFile(folder.file("game.cue"), "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n"
                                       "    INDEX 01 00:00:00\nFILE \"song.flac\" WAVE\n"
                                       "  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    setAutorun(folder.file("game.cue"));
    ProcessResult r = host({"open", "tn"});
    EXPECT_EQ(answers(r)[0], "CDRopen -1");
    EXPECT_NE(r.err.find(folder.file("song.flac") +
                         ": 48000 Hz audio can't be played; CD audio is 44100 Hz 16-bit stereo\n"
                         "line 4 of " +
                         folder.file("game.cue") + " names it"),
              std::string::npos)
        << r.err;
}

} // namespace
