// The worked-example disc of the Redump track files (16 data sectors, sector k filled with
// the byte k; an audio track with a 150-sector silent pregap, then 75 sectors whose byte j
// is j mod 256), and the images of it every format the project can make in tests gives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/ChdFixture.h"
#include "tests/ProcessRunner.h"
#include "tests/TestSupport.h"
#include "tools/EcmEncoder.h"
#include "tools/PbpWriter.h"

namespace worked {

const uint32_t dataSectors = 16, pregapSectors = 150, audioSectors = 75;

inline std::string trackOne() {
    std::string bytes;
    for (uint32_t k = 0; k < dataSectors; ++k) bytes += std::string(2352, char(k));
    return bytes;
}

inline std::string audioAfterPregap() {
    std::string sector(2352, '\0');
    for (size_t j = 0; j < sector.size(); ++j) sector[j] = char(j % 256);
    std::string bytes;
    for (uint32_t k = 0; k < audioSectors; ++k) bytes += sector;
    return bytes;
}

inline std::string trackTwo() {
    return std::string(size_t(pregapSectors) * 2352, '\0') + audioAfterPregap();
}

inline std::string joined() { return trackOne() + trackTwo(); }

inline std::string swapped(std::string bytes) {
    for (size_t b = 0; b + 1 < bytes.size(); b += 2) std::swap(bytes[b], bytes[b + 1]);
    return bytes;
}

// The sheet Redump lists for the disc, its files named after `game`.
inline std::string redumpCue(const std::string& game) {
    return "FILE \"" + game +
           " (Track 1).bin\" BINARY\r\n"
           "  TRACK 01 MODE2/2352\r\n"
           "    INDEX 01 00:00:00\r\n"
           "FILE \"" +
           game +
           " (Track 2).bin\" BINARY\r\n"
           "  TRACK 02 AUDIO\r\n"
           "    INDEX 00 00:00:00\r\n"
           "    INDEX 01 00:02:00\r\n";
}

const char* const index0Cue = "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                              "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                              "    INDEX 00 00:00:16\n    INDEX 01 00:02:16\n";

// Each maker writes its image into the folder `at`; the image's name is the row's.
using Maker = std::function<void(const std::string& at)>;

inline void makeRedumpCue(const std::string& at) {
    writeFile(at + "/Worked Example (USA) (Track 1).bin", trackOne());
    writeFile(at + "/Worked Example (USA) (Track 2).bin", trackTwo());
    writeFile(at + "/Worked Example (USA).cue", redumpCue("Worked Example (USA)"));
}

inline void makeIndex0Cue(const std::string& at) {
    writeFile(at + "/game.bin", joined());
    writeFile(at + "/game.cue", index0Cue);
}

// The pregap a PREGAP line: not in the file, read as zeros.
inline void makePregapCue(const std::string& at) {
    writeFile(at + "/game.bin", trackOne() + audioAfterPregap());
    writeFile(at + "/game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                                "    PREGAP 00:02:00\n    INDEX 01 00:00:16\n");
}

inline void makeCloneCd(const std::string& at) {
    writeFile(at + "/game.img", joined());
    writeFile(at + "/game.ccd", "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=5\n"
                                "Sessions=1\n[TRACK 1]\nMODE=2\nINDEX 1=0\n"
                                "[TRACK 2]\nMODE=0\nINDEX 0=16\nINDEX 1=166\n");
}

// chdman createcd of the Redump cue.
inline void makeChdOfRedumpCue(const std::string& at) {
    writeFile(at + "/Worked Example (USA) (Track 1).bin", trackOne());
    writeFile(at + "/Worked Example (USA) (Track 2).bin", trackTwo());
    writeFile(at + "/redump.cue", redumpCue("Worked Example (USA)"));
    makeChd(at + "/redump.cue", at + "/game.chd", "");
}

// A child CHD (chdman createcd -op) of another release's CHD, which differs in one audio
// sample; the parent is found in the same folder.
inline void makeChildChd(const std::string& at) {
    writeFile(at + "/Worked Example (USA) (Track 1).bin", trackOne());
    std::string other = trackTwo();
    other[size_t(pregapSectors + 10) * 2352] ^= 1;
    writeFile(at + "/Worked Example (USA) (Track 2).bin", other);
    writeFile(at + "/redump.cue", redumpCue("Worked Example (USA)"));
    makeChd(at + "/redump.cue", at + "/parent.chd", "");
    writeFile(at + "/Worked Example (USA) (Track 2).bin", trackTwo());
    ProcessResult made = runProgram({chdmanPath(), "createcd", "-f", "-i", at + "/redump.cue", "-o",
                                     at + "/game.chd", "-op", at + "/parent.chd"});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    std::filesystem::remove(at + "/Worked Example (USA) (Track 1).bin");
    std::filesystem::remove(at + "/Worked Example (USA) (Track 2).bin");
}

inline void makeEcm(const std::string& at) {
    writeFile(at + "/game.bin.ecm", EcmEncoder::encode(joined()));
    writeFile(at + "/game.cue", index0Cue);
}

// index0 0: the table leaves INDEX 00 out, as homebrew converters do.
inline pbpwriter::DiscSource pbpDisc(uint32_t index0) {
    pbpwriter::DiscSource disc;
    disc.image = joined();
    disc.tracks = {pbpwriter::TocTrack{false, 150, 0, 0},
                   pbpwriter::TocTrack{true, 150 + dataSectors + pregapSectors, index0, 0}};
    return disc;
}

inline Maker makePbp(uint32_t index0) {
    return [index0](const std::string& at) {
        writeFile(at + "/game.pbp", pbpwriter::writePbp({pbpDisc(index0)}));
    };
}

// cdrdao's sheet, the pregap stored (START).
inline void makeToc(const std::string& at) {
    writeFile(at + "/game.bin", joined());
    writeFile(at + "/game.toc", "CD_ROM_XA\nTRACK MODE2_RAW\nDATAFILE \"game.bin\" 00:00:16\n"
                                "TRACK AUDIO\nFILE \"game.bin\" SWAP #37632 0\n"
                                "START 00:02:00\n");
}

// Our .bz with its .track, made by the tool; the sheet beside it.
inline Maker makeBz(std::function<ProcessResult(const std::vector<std::string>&)> tool) {
    return [tool](const std::string& at) {
        writeFile(at + "/game.bin", joined());
        writeFile(at + "/game.cue", index0Cue);
        ProcessResult r = tool({"compress", at + "/game.bin"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::filesystem::remove(at + "/game.bin");
    };
}

// The worked example's two games and one that shares its data track's size and CRC-32 but
// not its SHA-1, one with a third track, and one with a size that is no number. Upper-case
// hex in places, a cue with a made-up hash.
inline const char* const workedDat = R"dat(<?xml version="1.0"?>
<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management Datafile//EN" "http://www.logiqx.com/Dats/datafile.dtd">
<datafile>
  <header>
    <name>Sony - PlayStation</name>
    <author>redump.org</author>
  </header>
  <game name="Worked Example (USA)">
    <category>Games</category>
    <description>Worked Example (USA)</description>
    <rom name="Worked Example (USA).cue" size="250" crc="0badc0de" md5="00112233445566778899aabbccddeeff" sha1="00112233445566778899aabbccddeeff00112233"/>
    <rom name="Worked Example (USA) (Track 2).bin" size="529200" crc="CDFA7CEF" md5="ceb92ab1e280645558d3dd96a4f12307" sha1="0942C3881D01C8D1173BF7FB595361380771139F"/>
    <rom name="Worked Example (USA) (Track 1).bin" size="37632" crc="a80e1ff7" md5="b9a9fc58336e375dd9a577e15788ad0d" sha1="1a4f034cf5c99d92097164850dab7a224dcfc2c6"/>
  </game>
  <game name="Same CRC (Europe)">
    <rom name="Same CRC (Europe) (Track 1).bin" size="37632" crc="a80e1ff7" md5="b9a9fc58336e375dd9a577e15788ad0e" sha1="1a4f034cf5c99d92097164850dab7a224dcfc2c7"/>
    <rom name="Same CRC (Europe) (Track 2).bin" size="529200" crc="cdfa7cef" md5="ceb92ab1e280645558d3dd96a4f12307" sha1="0942c3881d01c8d1173bf7fb595361380771139f"/>
  </game>
  <game name="Three Tracks (Japan)">
    <rom sha1="1A4F034CF5C99D92097164850DAB7A224DCFC2C6" md5="B9A9FC58336E375DD9A577E15788AD0D" crc="A80E1FF7" size="37632" name="Three Tracks (Japan) (Track 1).bin"/>
    <rom name="Three Tracks (Japan) (Track 2).bin" size="529200" crc="cdfa7cef" md5="ceb92ab1e280645558d3dd96a4f12307" sha1="0942c3881d01c8d1173bf7fb595361380771139f"/>
    <rom name="Three Tracks (Japan) (Track 3).bin" size="2352" crc="be97ce3f" md5="0123456789abcdef0123456789abcdef" sha1="0123456789abcdef0123456789abcdef01234567"/>
  </game>
  <game name="Size Typo (USA)">
    <rom name="Size Typo (USA).bin" size="abc" crc="a80e1ff7"/>
  </game>
</datafile>
)dat";

// The dat without the named games.
inline std::string datWithout(const std::vector<std::string>& games) {
    std::string dat = workedDat;
    for (const std::string& game : games) {
        const size_t from = dat.find("  <game name=\"" + game + "\">");
        const size_t to = dat.find("</game>\n", from);
        dat.erase(from, to + 8 - from);
    }
    return dat;
}

} // namespace worked
