// Writes patterned disc images for the demo and the tests.
//   tarko-mkdisc bin PATH SECTORS   raw image of SECTORS patterned sectors
//   tarko-mkdisc demo FOLDER        demo.bin with demo.cue: a data track and two audio tracks
//   tarko-mkdisc split FOLDER NAME FRAMES...
//                                   one file per track (FRAMES sectors each, audio pregaps
//                                   stored), NAME.cue, and NAME-joined.bin with its sheet
//   tarko-mkdisc mixed FOLDER       mixed.bin/.cue: Mode 1 and Mode 2 tracks with real EDC and
//                                   ECC, two audio tracks whose INDEX 00 pregaps are in the bin;
//                                   gap.bin/.cue: the same disc with the last pregap a PREGAP line
//   tarko-mkdisc pbp IMAGE PBP      a one-track PBP of a raw image, deflated blocks
//   tarko-mkdisc mds IMAGE MDS      a one-track MDS of a raw image, its .mdf beside it
//   tarko-mkdisc ecm IMAGE ECM      an ECM file of any file
//   tarko-mkdisc nrg FOLDER         game.nrg: data, audio after a stored pregap, audio after a
//                                   pregap the image does not hold; game.cue/.bin: the same disc
//   tarko-mkdisc protected FOLDER   game.bin, a disc whose SYSTEM.CNF boots a LibCrypt title
//                                   (SLES-02080), and game.sbi marking the sectors of key b001
//   tarko-mkdisc asks PATH          a disc whose program asks the drive what it cannot
//                                   answer, for a real emulator (tools/AskingDisc.h)
//   tarko-mkdisc reads PATH         a disc whose program reads its sectors for ever, the
//                                   same one again after an error (tools/ReadingDisc.h)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/AskingDisc.h"
#include "tools/DataSector.h"
#include "tools/EcmEncoder.h"
#include "tools/NrgWriter.h"
#include "tools/MdsWriter.h"
#include "tools/PbpWriter.h"
#include "tools/PlayStationVolume.h"
#include "tools/ReadingDisc.h"
#include "tools/SectorPattern.h"
#include "tools/SplitDisc.h"

namespace {

bool writeImage(const std::string& path, uint32_t sectors) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    uint8_t sector[patternSectorBytes];
    for (uint32_t i = 0; i < sectors && out; ++i) {
        fillPatternSector(sector, 150 + i);
        out.write(reinterpret_cast<const char*>(sector), sizeof(sector));
    }
    return static_cast<bool>(out);
}

void mode1Sector(uint8_t* s, uint32_t lba, bool breakEcc) {
    ::mode1Sector(s, lba);
    // A sector whose ECC does not check is kept whole by compressors: a second path to test.
    if (breakEcc) s[0x900] ^= 0x5A;
}

// M_PI is not standard C++: the Windows C library leaves it out.
constexpr double pi = 3.14159265358979323846;

// A tone with a little noise, different in every sector; quiet in a pregap.
void audioSector(uint8_t* s, uint32_t lba, bool pregap) {
    uint32_t state = lba * 2654435761u + 99u;
    for (int i = 0; i < 588; ++i) {
        state = state * 1103515245u + 12345u;
        const double t = (double(lba) * 588 + i) / 44100.0;
        const double amplitude = pregap ? 40.0 : 9000.0;
        const int noise = int((state >> 16) & 63) - 32;
        const int left = int(amplitude * std::sin(2 * pi * 440 * t)) + noise;
        const int right = int(amplitude * std::sin(2 * pi * 660 * t)) - noise;
        for (int channel = 0; channel < 2; ++channel) {
            const uint16_t v = static_cast<uint16_t>(channel ? right : left);
            s[4 * i + 2 * channel] = static_cast<uint8_t>(v & 0xFF);
            s[4 * i + 2 * channel + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
}

std::string msf(uint32_t frames) {
    char text[16];
    std::snprintf(text, sizeof(text), "%02u:%02u:%02u", frames / 4500, frames / 75 % 60,
                  frames % 75);
    return text;
}

// The mixed disc. Track lengths are not multiples of 4, so images that pad tracks shift.
constexpr uint32_t mode1Frames = 37, mode2Frames = 45;
constexpr uint32_t audio1Pregap = 30, audio1Frames = 70;
constexpr uint32_t audio2Pregap = 13, audio2Frames = 51;

bool writeMixed(const std::string& folder, const std::string& name, bool storeLastPregap) {
    const uint32_t audio1Start = mode1Frames + mode2Frames;
    const uint32_t audio2Start = audio1Start + audio1Pregap + audio1Frames;
    const uint32_t end = audio2Start + audio2Pregap + audio2Frames;
    std::ofstream bin(folder + "/" + name + ".bin", std::ios::binary | std::ios::trunc);
    uint8_t s[patternSectorBytes];
    for (uint32_t lba = 0; lba < end && bin; ++lba) {
        if (lba < mode1Frames) {
            mode1Sector(s, lba, lba == 5 || lba == 6);
        } else if (lba < audio1Start) {
            mode2Sector(s, lba, (lba - mode1Frames) % 5 == 4);
        } else if (lba < audio2Start) {
            audioSector(s, lba, lba < audio1Start + audio1Pregap);
        } else {
            const bool pregap = lba < audio2Start + audio2Pregap;
            if (pregap && !storeLastPregap) continue;
            audioSector(s, lba, pregap);
        }
        bin.write(reinterpret_cast<const char*>(s), sizeof(s));
    }
    std::ofstream cue(folder + "/" + name + ".cue");
    cue << "REM Mixed disc made by tarko-mkdisc\n"
        << "FILE \"" << name << ".bin\" BINARY\n"
        << "  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
        << "  TRACK 02 MODE2/2352\n    INDEX 01 " << msf(mode1Frames) << "\n"
        << "  TRACK 03 AUDIO\n    INDEX 00 " << msf(audio1Start) << "\n    INDEX 01 "
        << msf(audio1Start + audio1Pregap) << "\n"
        << "  TRACK 04 AUDIO\n";
    if (storeLastPregap)
        cue << "    INDEX 00 " << msf(audio2Start) << "\n    INDEX 01 "
            << msf(audio2Start + audio2Pregap) << "\n";
    else
        cue << "    PREGAP " << msf(audio2Pregap) << "\n    INDEX 01 " << msf(audio2Start) << "\n";
    return bin && cue;
}

// The Nero image and the cue sheet of one disc: every sector patterned by its disc time.
bool writeNeroDisc(const std::string& folder) {
    nrgwriter::Disc disc;
    disc.tracks = {nrgwriter::Track{nrgwriter::mode2Raw, 300, 150},
                   nrgwriter::Track{nrgwriter::audio, 225, 150},
                   nrgwriter::Track{nrgwriter::audio, 100, 0, 75}};
    const std::string nrg = nrgwriter::writeNrg(disc).bytes;
    std::ofstream image(folder + "/game.nrg", std::ios::binary | std::ios::trunc);
    image.write(nrg.data(), std::streamsize(nrg.size()));
    std::ofstream bin(folder + "/game.bin", std::ios::binary | std::ios::trunc);
    uint8_t s[patternSectorBytes];
    for (uint32_t lba = 0; lba < 850 && bin; ++lba) {
        if (lba >= 675 && lba < 750) continue; // the pregap the sheet's PREGAP line puts in
        fillPatternSector(s, lba + 150);
        bin.write(reinterpret_cast<const char*>(s), sizeof s);
    }
    std::ofstream cue(folder + "/game.cue");
    cue << "FILE \"game.bin\" BINARY\n"
        << "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
        << "  TRACK 02 AUDIO\n    INDEX 00 " << msf(300) << "\n    INDEX 01 " << msf(450) << "\n"
        << "  TRACK 03 AUDIO\n    PREGAP " << msf(75) << "\n    INDEX 01 " << msf(675) << "\n";
    return image && bin && cue;
}

int usage() {
    std::fputs("usage: tarko-mkdisc bin PATH SECTORS | tarko-mkdisc demo FOLDER |\n"
               "       tarko-mkdisc mixed FOLDER | tarko-mkdisc split FOLDER NAME FRAMES... |\n"
               "       tarko-mkdisc pbp IMAGE PBP | tarko-mkdisc ecm IMAGE ECM |\n"
               "       tarko-mkdisc nrg FOLDER | tarko-mkdisc mds IMAGE MDS |\n"
               "       tarko-mkdisc protected FOLDER | tarko-mkdisc asks PATH |\n"
               "       tarko-mkdisc reads PATH\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string command = argv[1];
    if (command == "bin" && argc == 4) {
        if (!writeImage(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)))) {
            std::perror(argv[2]);
            return 1;
        }
        return 0;
    }
    if (command == "demo" && argc == 3) {
        const std::string folder = argv[2];
        // 20 s of data, then two audio tracks of 10 s and 12 s, the second after a pregap.
        if (!writeImage(folder + "/demo.bin", 75 * 42)) {
            std::perror((folder + "/demo.bin").c_str());
            return 1;
        }
        std::ofstream cue(folder + "/demo.cue");
        cue << "REM Demo disc made by tarko-mkdisc\n"
               "FILE \"demo.bin\" BINARY\n"
               "  TRACK 01 MODE2/2352\n"
               "    INDEX 01 00:00:00\n"
               "  TRACK 02 AUDIO\n"
               "    INDEX 00 00:18:00\n"
               "    INDEX 01 00:20:00\n"
               "  TRACK 03 AUDIO\n"
               "    INDEX 00 00:28:00\n"
               "    INDEX 01 00:30:00\n";
        return cue ? 0 : 1;
    }
    if (command == "split" && argc >= 5) {
        std::vector<uint32_t> frames;
        for (int i = 4; i < argc; ++i)
            frames.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)));
        SplitDiscFiles files;
        if (!writeSplitDisc(argv[2], argv[3], frames, true, files)) {
            std::perror(argv[2]);
            return 1;
        }
        return 0;
    }
    if (command == "mixed" && argc == 3) {
        const std::string folder = argv[2];
        if (!writeMixed(folder, "mixed", true) || !writeMixed(folder, "gap", false)) {
            std::perror(folder.c_str());
            return 1;
        }
        return 0;
    }
    if (command == "pbp" && argc == 4) {
        if (!pbpwriter::writePbpFile(argv[2], pbpwriter::DiscSource{}, argv[3])) {
            std::perror(argv[3]);
            return 1;
        }
        return 0;
    }
    if (command == "nrg" && argc == 3) {
        if (!writeNeroDisc(argv[2])) {
            std::perror(argv[2]);
            return 1;
        }
        return 0;
    }
    if (command == "mds" && argc == 4) {
        std::ifstream in(argv[2], std::ios::binary);
        const std::string image((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        mdswriter::Disc disc;
        disc.tracks = {mdswriter::Track{false, 0, 0, uint32_t(image.size() / patternSectorBytes)}};
        disc.sector = [&image](int32_t lba, uint8_t* s) {
            std::memcpy(s, image.data() + size_t(lba) * patternSectorBytes, patternSectorBytes);
        };
        const mdswriter::Image written = mdswriter::write(disc);
        const std::string mds = argv[3];
        const std::string mdf = mds.substr(0, mds.rfind('.')) + ".mdf";
        std::ofstream descriptor(mds, std::ios::binary | std::ios::trunc);
        std::ofstream data(mdf, std::ios::binary | std::ios::trunc);
        descriptor << written.mds;
        data << written.mdf;
        if (!in || image.empty() || !descriptor || !data) {
            std::perror(argv[3]);
            return 1;
        }
        return 0;
    }
    if (command == "ecm" && argc == 4) {
        std::ifstream in(argv[2], std::ios::binary);
        std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
        EcmEncoder encoder(out);
        std::vector<char> chunk(1 << 16);
        while (in.read(chunk.data(), std::streamsize(chunk.size())) || in.gcount() > 0)
            encoder.write(chunk.data(), size_t(in.gcount()));
        encoder.finish();
        if (!in.eof() || !out) {
            std::perror(argv[3]);
            return 1;
        }
        return 0;
    }
    if (command == "asks" && argc == 3) {
        if (!askingdisc::writeAskingDisc(argv[2])) {
            std::perror(argv[2]);
            return 1;
        }
        return 0;
    }
    if (command == "reads" && argc == 3) {
        if (!readingdisc::writeReadingDisc(argv[2])) {
            std::perror(argv[2]);
            return 1;
        }
        return 0;
    }
    if (command == "protected" && argc == 3) {
        const std::string folder = argv[2];
        // Key bits 15, 13, 12 and 0; each record moves the absolute time one frame on.
        const uint32_t marked[] = {3 * 4500 + 8 * 75 + 5, 3 * 4500 + 13 * 75 + 10,
                                   3 * 4500 + 14 * 75 + 29, 3 * 4500 + 35 * 75 + 42};
        auto bcd = [](uint32_t v) { return static_cast<char>((v / 10) * 16 + v % 10); };
        std::ofstream sbi(folder + "/game.sbi", std::ios::binary | std::ios::trunc);
        sbi.write("SBI", 4);
        for (uint32_t f : marked) {
            const char record[7] = {
                bcd(f / 4500),       bcd(f / 75 % 60),       bcd(f % 75),      3,
                bcd((f + 1) / 4500), bcd((f + 1) / 75 % 60), bcd((f + 1) % 75)};
            sbi.write(record, sizeof record);
        }
        if (!writePlayStationImage(folder + "/game.bin", PlayStationVolume{}, 16300) || !sbi) {
            std::perror(folder.c_str());
            return 1;
        }
        return 0;
    }
    return usage();
}
