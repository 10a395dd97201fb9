// A small disc whose audio tracks are kept as WAVE, FLAC, Ogg Vorbis, MP3 or AIFF files,
// encoded at test time with the command-line tools, and the samples each file should read
// as: the source itself for the lossless formats, what the reference decoder (oggdec,
// mpg123) gives for the lossy ones.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/ProcessRunner.h"
#include "tests/TestSupport.h"

// The full path of a program on PATH; empty when there is none.
inline std::string toolPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= folders.size();) {
        size_t end = folders.find(':', at);
        if (end == std::string::npos) end = folders.size();
        const std::string candidate = folders.substr(at, end - at) + "/" + name;
        if (fileExists(candidate)) return candidate;
        at = end + 1;
    }
    return "";
}

// Runs a tool; the test fails with what it printed when it does not succeed.
inline bool runTool(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = arguments;
    command[0] = toolPath(arguments[0]);
    if (command[0].empty()) {
        ADD_FAILURE() << arguments[0] << " is not installed";
        return false;
    }
    const ProcessResult r = runProgram(command);
    EXPECT_EQ(r.status, 0) << arguments[0] << ": " << r.err;
    return r.status == 0;
}

constexpr size_t audioSampleBytes = 4;
constexpr size_t samplesPerAudioSector = 588;

// `frames` stereo frames of two tones and a ramp that depend on `seed`: every track sounds
// different, and no stretch repeats an earlier one (an offset read shows).
inline std::string musicSamples(size_t frames, unsigned seed, double amplitude = 9000) {
    std::string bytes(frames * audioSampleBytes, '\0');
    const double left = 220.0 + 37.0 * seed, right = 330.0 + 53.0 * seed;
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / 44100.0;
        const double sweep = 1.0 + 0.5 * t;
        auto clip = [](double v) { return int16_t(std::max(-32768.0, std::min(32767.0, v))); };
        const int16_t l = clip(amplitude * std::sin(2 * M_PI * left * sweep * t) +
                               double((i * 7 + seed * 131) % 301) - 150.0);
        const int16_t r = clip(amplitude * std::sin(2 * M_PI * right * t + seed) *
                               (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)));
        for (int k = 0; k < 2; ++k) {
            const int16_t v = k ? r : l;
            bytes[i * 4 + size_t(k) * 2] = char(uint16_t(v) & 0xFF);
            bytes[i * 4 + size_t(k) * 2 + 1] = char(uint16_t(v) >> 8);
        }
    }
    return bytes;
}

// The samples padded with silence to whole sectors, as the disc serves them.
inline std::string paddedToSectors(std::string samples) {
    const size_t sector = samplesPerAudioSector * audioSampleBytes;
    samples.resize((samples.size() + sector - 1) / sector * sector, '\0');
    return samples;
}

struct AudioCodec {
    const char* name;      // for traces
    const char* extension; // of the encoded file
    const char* typeWord;  // on the sheet's FILE line
    const char* kind;      // the reader's kind()
};

inline const std::vector<AudioCodec>& audioCodecs() {
    static const std::vector<AudioCodec> codecs{
        {"WAVE", ".wav", "WAVE", "raw image"},
        {"FLAC", ".flac", "FLAC", "FLAC audio"},
        {"Ogg Vorbis", ".ogg", "OGG", "Ogg Vorbis audio"},
        {"MP3", ".mp3", "MP3", "MP3 audio"},
        {"AIFF", ".aiff", "AIFF", "AIFF audio"},
    };
    return codecs;
}

// Encodes the WAVE file `source` as `codec` at `target`; false (the test failed) when a
// tool failed.
inline bool encodeAudio(const AudioCodec& codec, const std::string& source,
                        const std::string& target) {
    const std::string name = codec.name;
    if (name == "WAVE") {
        writeFile(target, readFile(source));
        return true;
    }
    if (name == "FLAC") return runTool({"flac", "-s", "-f", "-o", target, source});
    if (name == "Ogg Vorbis") return runTool({"oggenc", "-Q", "-o", target, source});
    if (name == "MP3") return runTool({"lame", "--quiet", source, target});
    return runTool({"sox", source, target});
}

// What a file should read as: the source's samples, or the reference decoder's.
inline std::string referenceSamples(const AudioCodec& codec, const std::string& encoded,
                                    const std::string& sourceSamples, const std::string& scratch) {
    const std::string name = codec.name;
    if (name == "Ogg Vorbis") {
        if (!runTool(
                {"oggdec", "-Q", "-R", "-b", "16", "-e", "0", "-s", "1", "-o", scratch, encoded}))
            return "";
        return readFile(scratch);
    }
    if (name == "MP3") {
        // mpg123 drops the encoder's delay and padding the LAME tag names (gapless).
        if (!runTool({"mpg123", "-q", "-e", "s16", "-O", scratch, encoded})) return "";
        return readFile(scratch);
    }
    return sourceSamples;
}

inline bool haveAudioTools() {
    for (const char* tool : {"flac", "oggenc", "oggdec", "lame", "mpg123", "sox"})
        if (toolPath(tool).empty()) return false;
    return true;
}

#define SKIP_WITHOUT_AUDIO_TOOLS()                                                                 \
    if (!haveAudioTools())                                                                         \
    GTEST_SKIP() << "flac, vorbis-tools, lame, mpg123 or sox is missing (scripts/setup.sh "        \
                    "installs them)"

// Track 1 data (`dataSectors` patterned sectors), then one audio file per entry of
// `trackFrames`, each of its own music, as `codec`. The sheet names the files with the
// codec's type word.
struct AudioDisc {
    std::string sheet;
    std::vector<std::string> files;    // the encoded audio files
    std::vector<std::string> expected; // what each reads as, unpadded
};

inline AudioDisc writeAudioDisc(const TempFolder& folder, const std::string& name,
                                const AudioCodec& codec, uint32_t dataSectors,
                                const std::vector<size_t>& trackFrames) {
    AudioDisc disc;
    disc.sheet = folder.file(name + ".cue");
    writePatternImage(folder.file(name + ".bin"), dataSectors);
    std::string sheet = "FILE \"" + name +
                        ".bin\" BINARY\n  TRACK 01 MODE1/2352\n"
                        "    INDEX 01 00:00:00\n";
    for (size_t k = 0; k < trackFrames.size(); ++k) {
        // The third track at full scale: lossy decoders overshoot it, and clipping shows.
        const std::string source =
            musicSamples(trackFrames[k], unsigned(k + 1), k == 2 ? 32767 : 9000);
        const std::string wave = folder.file(name + "-source" + std::to_string(k) + ".wav");
        writeFile(wave, waveFile(WaveShape{}, source));
        const std::string fileName = name + " " + std::to_string(k + 2) + codec.extension;
        const std::string encoded = folder.file(fileName);
        if (!encodeAudio(codec, wave, encoded)) return disc;
        disc.files.push_back(encoded);
        disc.expected.push_back(
            referenceSamples(codec, encoded, source, folder.file(name + ".reference")));
        char track[8];
        std::snprintf(track, sizeof track, "%02zu", k + 2);
        sheet += "FILE \"" + fileName + "\" " + codec.typeWord + "\n  TRACK " + track +
                 " AUDIO\n    INDEX 01 00:00:00\n";
    }
    writeFile(disc.sheet, sheet);
    return disc;
}
