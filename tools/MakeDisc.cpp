// Writes patterned disc images for the demo and the tests.
//   tarko-mkdisc bin PATH SECTORS   raw image of SECTORS patterned sectors
//   tarko-mkdisc demo FOLDER        demo.bin with demo.cue: a data track and two audio tracks
//   tarko-mkdisc split FOLDER NAME FRAMES...
//                                   one file per track (FRAMES sectors each, audio pregaps
//                                   stored), NAME.cue, and NAME-joined.bin with its sheet
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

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

int usage() {
    std::fputs("usage: tarko-mkdisc bin PATH SECTORS | tarko-mkdisc demo FOLDER |\n"
               "       tarko-mkdisc split FOLDER NAME FRAMES...\n",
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
    return usage();
}
