// Measures the plugin against the physical limits of this machine, from one run:
//   tarko-bench FOLDER        makes (once) a disc image of 300 MB or more in FOLDER and
//                             prints each figure next to its limit; writes FOLDER/bench.csv
//   tarko-bench FOLDER audio  the rows of audio tracks kept as FLAC, Ogg Vorbis and MP3 alone
//   tarko-bench FOLDER hash   the row of cdrtarko hash alone
//   tarko-bench FOLDER convert the row of cdrtarko convert alone
//   tarko-bench FOLDER chd    the rows of the CHD writer alone
//   tarko-bench FOLDER collection  the rows of verify and convert over a folder of discs
#include <SDL/SDL.h>
#include <bzlib.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/PlayCDDAData.h"
#include "base/SettingsStore.h"
#include "disc/CDInterface.h"
#include "disc/DiscImage.h"
#include "disc/DiscPreload.h"
#include "file/ChdFileInterface.h"
#include "file/CompressedFileInterface.h"
#include "file/EcmFileInterface.h"
#include "file/ReadAheadLayer.h"
#include "file/SectorEcc.h"
#include "platform/Dialog.h"
#include "tools/DataSector.h"
#include "tools/EcmEncoder.h"
#include "tools/FaultyStorage.h"
#include "tools/MdsWriter.h"
#include "tools/NrgWriter.h"
#include "tools/PbpWriter.h"
#include "tools/SplitDisc.h"
#include "write/BzWriter.h"
#include "write/ChdWriter.h"

namespace {

constexpr size_t sector = 2352;
constexpr size_t chunkBytes = 10 * sector;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The machine's speed drifts during a run: the limit and ours are measured by turns,
// `rounds` times, and the best of each side is kept (rates: higher is better).
template <class Limit, class Ours>
std::pair<double, double> bestByTurns(int rounds, Limit limit, Ours ours) {
    double bestLimit = 0, bestOurs = 0;
    for (int i = 0; i < rounds; ++i) {
        bestLimit = std::max(bestLimit, limit());
        bestOurs = std::max(bestOurs, ours());
    }
    return {bestLimit, bestOurs};
}

double threadCpu() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

uint64_t fileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? uint64_t(info.st_size) : 0;
}

// ---- the image ----

// Data: bytes of the machine's own files (libraries and programs), as a data track holds.
void appendMachineFiles(std::ofstream& out, uint64_t bytes) {
    uint64_t written = 0;
    std::vector<char> buffer(1 << 20);
    for (const char* folder : {"/usr/lib/x86_64-linux-gnu", "/usr/bin", "/usr/lib", "/usr/share"}) {
        DIR* dir = opendir(folder);
        if (!dir) continue;
        while (dirent* entry = readdir(dir)) {
            std::string path = std::string(folder) + "/" + entry->d_name;
            struct stat info;
            if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
            std::ifstream in(path, std::ios::binary);
            while (in && written < bytes) {
                in.read(buffer.data(),
                        std::streamsize(std::min<uint64_t>(buffer.size(), bytes - written)));
                out.write(buffer.data(), in.gcount());
                written += uint64_t(in.gcount());
            }
            if (written >= bytes) break;
        }
        closedir(dir);
        if (written >= bytes) break;
    }
    while (written < bytes) { // a machine with few files: repeat a pattern
        out.put(char(written * 31 % 251));
        ++written;
    }
}

// Audio: chords with an envelope and a little noise, 44.1 kHz stereo.
void appendMusic(std::ofstream& out, uint64_t sectors, unsigned seed) {
    std::mt19937 noise(seed);
    std::uniform_real_distribution<double> hiss(-200, 200);
    const double notes[][3] = {
        {220.0, 277.2, 329.6}, {196.0, 246.9, 293.7}, {174.6, 220.0, 261.6}, {164.8, 207.7, 246.9}};
    const uint64_t frames = sectors * 588;
    std::vector<int16_t> buffer;
    buffer.reserve(2 * 44100);
    for (uint64_t i = 0; i < frames; ++i) {
        const double t = double(i) / 44100.0;
        const auto& chord = notes[(i / 88200) % 4];
        const double beat = std::fmod(t, 0.5);
        const double envelope = 0.3 + 0.7 * std::exp(-6.0 * beat);
        double v = 0;
        for (double f : chord) v += std::sin(2 * M_PI * f * t);
        const double left = 6000 * envelope * v + hiss(noise);
        const double right =
            6000 * envelope * (v + 0.3 * std::sin(2 * M_PI * 2 * chord[0] * t)) + hiss(noise);
        buffer.push_back(int16_t(left));
        buffer.push_back(int16_t(right));
        if (buffer.size() >= 2 * 44100) {
            out.write(reinterpret_cast<const char*>(buffer.data()),
                      std::streamsize(buffer.size() * 2));
            buffer.clear();
        }
    }
    out.write(reinterpret_cast<const char*>(buffer.data()), std::streamsize(buffer.size() * 2));
}

struct Disc {
    std::string bin, cue;
    uint32_t sectors = 0;
    uint32_t audioStart = 0; // first sector of track 2, counted in the file
};

Disc makeDisc(const std::string& folder) {
    Disc disc{folder + "/bench.bin", folder + "/bench.cue"};
    const uint32_t dataSectors = 200u * 1024 * 1024 / sector;
    const uint32_t trackSectors = 4 * 60 * 75; // three songs of four minutes
    disc.sectors = dataSectors + 3 * trackSectors;
    disc.audioStart = dataSectors;
    if (fileSize(disc.bin) != uint64_t(disc.sectors) * sector) {
        std::fprintf(stderr, "making %s ...\n", disc.bin.c_str());
        std::ofstream out(disc.bin, std::ios::binary | std::ios::trunc);
        appendMachineFiles(out, uint64_t(dataSectors) * sector);
        for (unsigned k = 0; k < 3; ++k) appendMusic(out, trackSectors, k);
    }
    auto msf = [](uint32_t f) {
        char text[16];
        std::snprintf(text, sizeof text, "%02u:%02u:%02u", f / 4500, f / 75 % 60, f % 75);
        return std::string(text);
    };
    std::ofstream cue(disc.cue);
    cue << "FILE \"bench.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    for (unsigned k = 0; k < 3; ++k)
        cue << "  TRACK 0" << k + 2 << " AUDIO\n    INDEX 01 "
            << msf(dataSectors + k * trackSectors) << "\n";
    return disc;
}

// A fan translation's kind of patch: short records spread over the whole disc (one in
// every eight sectors, some across a sector boundary), version 3.0 without a block.
std::string makeBenchPatch(const Disc& disc) {
    const std::string path = disc.bin.substr(0, disc.bin.size() - 4) + ".ppf";
    std::string file = "PPF30";
    file += char(2);
    file += std::string(50, ' ');
    file += std::string(4, '\0'); // BIN image, no block, no undo
    std::mt19937 random(7);
    for (uint64_t lba = 0; lba < disc.sectors; lba += 8) {
        const uint64_t offset = lba * sector + random() % sector;
        const uint8_t length = uint8_t(1 + random() % 64);
        for (int i = 0; i < 8; ++i) file += char(offset >> (8 * i));
        file += char(length);
        for (int i = 0; i < length; ++i) file += char(random());
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
    return path;
}

// The same disc as one file per track, as dump sets ship it: each track's bytes copied
// from the one-file image (made once), with its sheet.
std::string makeSplitDisc(const std::string& folder, const Disc& disc) {
    const std::string sheet = folder + "/bench-split.cue";
    const uint32_t trackSectors = (disc.sectors - disc.audioStart) / 3;
    const uint32_t lengths[] = {disc.audioStart, trackSectors, trackSectors, trackSectors};
    std::ofstream cue(sheet, std::ios::trunc);
    std::ifstream in(disc.bin, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    for (size_t k = 0; k < 4; ++k) {
        const std::string name = trackFileName("bench", k + 1);
        cue << "FILE \"" << name << "\" BINARY\n  TRACK 0" << k + 1
            << (k == 0 ? " MODE2/2352\n" : " AUDIO\n") << "    INDEX 01 00:00:00\n";
        const uint64_t bytes = uint64_t(lengths[k]) * sector;
        if (fileSize(folder + "/" + name) == bytes) {
            in.seekg(std::streamoff(bytes), std::ios::cur);
            continue;
        }
        std::fprintf(stderr, "making %s/%s ...\n", folder.c_str(), name.c_str());
        std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
        for (uint64_t left = bytes; left > 0;) {
            in.read(buffer.data(), std::streamsize(std::min<uint64_t>(buffer.size(), left)));
            out.write(buffer.data(), in.gcount());
            left -= uint64_t(in.gcount());
        }
    }
    return sheet;
}

// Milliseconds for the open disc to take up a 99-track one-file-per-track sheet (made
// once), the median of several opens; the track list it prints goes nowhere.
double openManyTracksMs(const std::string& folder) {
    const std::vector<uint32_t> lengths(99, 300);
    SplitDiscFiles files;
    const std::string last = folder + "/" + trackFileName("tracks99", 99);
    if (fileSize(last) != 300 * sector || fileSize(folder + "/tracks99.cue") == 0)
        writeSplitDisc(folder, "tracks99", lengths, false, files);
    SettingsStore::value("pregaps") = "accurate";
    std::ostringstream discard;
    std::streambuf* console = std::cout.rdbuf(discard.rdbuf());
    std::vector<double> ms;
    for (int i = 0; i < 21; ++i) {
        CDInterface cd;
        const double start = now();
        cd.open(folder + "/tracks99.cue");
        ms.push_back((now() - start) * 1e3);
        if (cd.trackCount() != 100) std::exit(1);
        discard.str("");
    }
    std::cout.rdbuf(console);
    SettingsStore::value("pregaps") = "";
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// A disc of about 250 MB cut from the bench image (160 MB of data, two songs), made into a
// CHD by chdman with its default codecs, once.
struct ChdDisc {
    std::string chd;
    uint32_t sectors = 0;
};

// NAME.bin and NAME.cue in the folder: the bench's CHD disc, with the sectors in `changed`
// altered.
std::string writeChdSource(const Disc& disc, const std::string& folder, const std::string& name,
                           uint32_t dataSectors, uint32_t songSectors,
                           const std::vector<uint32_t>& changed) {
    const std::string bin = folder + "/" + name + ".bin", cue = folder + "/" + name + ".cue";
    std::ifstream in(disc.bin, std::ios::binary);
    std::vector<char> buffer(dataSectors * sector);
    in.read(buffer.data(), std::streamsize(buffer.size()));
    buffer.resize(size_t(in.gcount()));
    for (uint32_t at : changed)
        if (size_t(at) * sector + 200 < buffer.size()) buffer[size_t(at) * sector + 200] ^= 0x5A;
    std::ofstream piece(bin, std::ios::binary | std::ios::trunc);
    piece.write(buffer.data(), std::streamsize(buffer.size()));
    in.seekg(std::streamoff(disc.audioStart) * std::streamoff(sector));
    buffer.resize(size_t(2) * songSectors * sector);
    in.read(buffer.data(), std::streamsize(buffer.size()));
    piece.write(buffer.data(), in.gcount());
    std::ofstream sheet(cue);
    auto msf = [](uint32_t f) {
        char text[16];
        std::snprintf(text, sizeof text, "%02u:%02u:%02u", f / 4500, f / 75 % 60, f % 75);
        return std::string(text);
    };
    sheet << "FILE \"" << name << ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
          << "  TRACK 02 AUDIO\n    INDEX 01 " << msf(dataSectors) << "\n"
          << "  TRACK 03 AUDIO\n    INDEX 01 " << msf(dataSectors + songSectors) << "\n";
    return cue;
}

constexpr uint32_t chdDataSectors = 160u * 1024 * 1024 / sector;
constexpr uint32_t chdSongSectors = 4 * 60 * 75;

void runChdman(const std::string& arguments) {
    const std::string command = "chdman createcd -f " + arguments + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "chdman createcd failed\n");
        std::exit(1);
    }
}

ChdDisc makeChdDisc(const Disc& disc, const std::string& folder) {
    ChdDisc out{folder + "/bench-chd.chd", chdDataSectors + 2 * chdSongSectors};
    if (fileSize(out.chd) > 0) return out;
    const std::string cue =
        writeChdSource(disc, folder, "bench-chd", chdDataSectors, chdSongSectors, {});
    std::fprintf(stderr, "making %s with chdman ...\n", out.chd.c_str());
    runChdman("-i '" + cue + "' -o '" + out.chd + "'");
    std::remove((folder + "/bench-chd.bin").c_str());
    return out;
}

// A child of that CHD beside it: the same disc with a sector changed here and there, so
// nearly every hunk comes from the parent.
std::string makeChdChild(const Disc& disc, const std::string& folder, const ChdDisc& parent) {
    const std::string child = folder + "/bench-chd-child.chd";
    if (fileSize(child) > 0) return child;
    const std::string cue = writeChdSource(disc, folder, "bench-chd-child", chdDataSectors,
                                           chdSongSectors, {100, 20000, 40000, 60000});
    std::fprintf(stderr, "making %s with chdman ...\n", child.c_str());
    runChdman("-i '" + cue + "' -o '" + child + "' -op '" + parent.chd + "'");
    std::remove((folder + "/bench-chd-child.bin").c_str());
    return child;
}

// Seconds chdman takes to extract the whole CHD to memory.
double chdmanExtractSeconds(const std::string& chd) {
    const std::string cue = "/dev/shm/tarko-bench-extract.cue",
                      bin = "/dev/shm/tarko-bench-extract.bin";
    const std::string command =
        "chdman extractcd -f -i '" + chd + "' -o " + cue + " -ob " + bin + " >/dev/null 2>&1";
    const double start = now();
    const int status = std::system(command.c_str());
    const double seconds = now() - start;
    std::remove(cue.c_str());
    std::remove(bin.c_str());
    if (status != 0) {
        std::fprintf(stderr, "chdman extractcd failed\n");
        std::exit(1);
    }
    return seconds;
}

// A PlayStation disc of 650 MB as ECM, made once from the bench image: Mode 2 Form 1
// sectors around its data bytes (taken round again until the file is that large), then its
// three songs. Each data sector is stored as a 16-byte raw record and a Form 1 record.
struct EcmDisc {
    std::string ecm;
    uint32_t dataSectors = 0, sectors = 0;
};

EcmDisc makeEcmDisc(const Disc& disc, const std::string& folder) {
    constexpr uint64_t targetBytes = 650ull * 1000 * 1000;
    constexpr uint64_t storedPerDataSector = 1 + 16 + 1 + 2052;
    const uint64_t audioSectors = disc.sectors - disc.audioStart;
    EcmDisc out{folder + "/bench-ecm.bin.ecm"};
    out.dataSectors = uint32_t((targetBytes - audioSectors * sector) / storedPerDataSector);
    out.sectors = out.dataSectors + uint32_t(audioSectors);
    if (fileSize(out.ecm) > 0) return out;
    std::fprintf(stderr, "making %s ...\n", out.ecm.c_str());
    std::ofstream file(out.ecm, std::ios::binary | std::ios::trunc);
    EcmEncoder encoder(file);
    std::ifstream in(disc.bin, std::ios::binary);
    std::vector<uint8_t> data(2048);
    uint8_t s[sector];
    for (uint32_t lba = 0; lba < out.dataSectors; ++lba) {
        if (lba % disc.audioStart == 0) in.seekg(0);
        in.read(reinterpret_cast<char*>(data.data()), 2048);
        mode2SectorAround(s, lba, false, data.data());
        encoder.write(s, sector);
    }
    in.seekg(std::streamoff(disc.audioStart) * std::streamoff(sector));
    for (uint64_t k = 0; k < audioSectors; ++k) {
        in.read(reinterpret_cast<char*>(s), sector);
        encoder.write(s, sector);
    }
    encoder.finish();
    return out;
}

// Sectors per second of the work no ECM reader can skip: EDC and ECC of every Form 1
// sector of the disc (the songs need none), on bytes already in memory.
double ecmRebuildAlone(const EcmDisc& ecm) {
    std::vector<uint8_t> data(1 << 20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + (i >> 11));
    uint8_t s[sector] = {};
    s[15] = 2;
    unsigned sum = 0;
    const double start = now();
    for (uint32_t lba = 0; lba < ecm.dataSectors; ++lba) {
        std::memcpy(s + 16, data.data() + size_t(lba % 500) * 2052, 2056);
        putLe32(s + 0x818, sectorEdc(s + 16, 0x818 - 16));
        writeSectorEcc(s);
        sum += s[0x92F];
    }
    const double seconds = now() - start;
    if (sum == 1) std::puts("");
    return ecm.sectors / seconds;
}

// Seconds to open the ECM file: one pass over its records.
double ecmOpenSeconds(const std::string& path) {
    const double start = now();
    EcmFileInterface reader;
    reader.openFile(path);
    return now() - start;
}

// Single-sector reads at random places of a fresh reader: microseconds per read, sorted.
std::vector<double> chdRandomReadsUs(const std::string& chd, uint32_t sectors) {
    SettingsStore::value("cachemode") = "old";
    ChdFileInterface reader;
    reader.openFile(chd);
    std::mt19937 random(7);
    std::uniform_int_distribution<uint32_t> pick(0, sectors - 1);
    std::vector<double> times;
    unsigned sum = 0;
    for (int i = 0; i < 2000; ++i) {
        const double start = now();
        reader.seek(CDTime(150 + pick(random), CDTime::AbsoluteFrame));
        sum += reader.getBuffer()[7];
        times.push_back((now() - start) * 1e6);
    }
    if (sum == 1) std::puts("");
    std::sort(times.begin(), times.end());
    return times;
}

// ---- PBP ----

// The bench disc as a one-disc PBP (made once), its table the sheet's.
// The bench disc as one data track of an Alcohol 120% image: the .mdf holds the same bytes.
std::string makeMdsDisc(const Disc& disc, const std::string& folder) {
    const std::string mds = folder + "/bench.mds", mdf = folder + "/bench.mdf";
    if (fileSize(mds) > 0 && fileSize(mdf) == fileSize(disc.bin)) return mds;
    std::fprintf(stderr, "making %s ...\n", mds.c_str());
    std::ifstream in(disc.bin, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    mdswriter::Disc layout;
    layout.tracks = {mdswriter::Track{false, 0, 0, disc.sectors, false}};
    layout.sector = [&image](int32_t lba, uint8_t* out) {
        if (lba < 0) return std::memset(out, 0, sector), void();
        std::memcpy(out, image.data() + size_t(lba) * sector, sector);
    };
    const mdswriter::Image written = mdswriter::write(layout);
    std::ofstream(mds, std::ios::binary | std::ios::trunc) << written.mds;
    std::ofstream(mdf, std::ios::binary | std::ios::trunc) << written.mdf;
    return mds;
}

// The same track as a Nero image: the sectors, then the chunks and the footer.
std::string makeNrgDisc(const Disc& disc, const std::string& folder) {
    const std::string nrg = folder + "/bench.nrg";
    if (fileSize(nrg) > fileSize(disc.bin)) return nrg;
    std::fprintf(stderr, "making %s ...\n", nrg.c_str());
    std::ifstream in(disc.bin, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    nrgwriter::Disc layout;
    nrgwriter::Track track;
    track.sectors = disc.sectors;
    layout.tracks = {track};
    layout.sector = [&image](size_t, int32_t lba, uint32_t bytes) {
        return lba < 0 ? std::string(bytes, '\0') : image.substr(size_t(lba) * sector, bytes);
    };
    std::ofstream(nrg, std::ios::binary | std::ios::trunc) << nrgwriter::writeNrg(layout).bytes;
    return nrg;
}

std::string makePbpDisc(const Disc& disc, const std::string& folder) {
    const std::string pbp = folder + "/bench.pbp";
    if (fileSize(pbp) > 0) return pbp;
    std::fprintf(stderr, "making %s ...\n", pbp.c_str());
    pbpwriter::DiscSource source;
    source.tracks.push_back(pbpwriter::TocTrack{});
    const uint32_t trackSectors = (disc.sectors - disc.audioStart) / 3;
    for (uint32_t k = 0; k < 3; ++k)
        source.tracks.push_back({true, 150 + disc.audioStart + k * trackSectors, 0, 0});
    if (!pbpwriter::writePbpFile(disc.bin, source, pbp)) {
        std::fprintf(stderr, "cannot write %s\n", pbp.c_str());
        std::exit(1);
    }
    return pbp;
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Sectors per second reading every block of the PBP's index and inflating it with zlib
// alone: the work the reader cannot avoid.
double inflateBlocksAlone(const std::string& pbp) {
    int fd = ::open(pbp.c_str(), O_RDONLY);
    uint8_t head[0x28];
    std::vector<uint8_t> disc(0x4000 + 32256 * 32);
    if (fd < 0 || pread(fd, head, sizeof head, 0) != ssize_t(sizeof head)) std::exit(1);
    const uint64_t base = le32(head + 0x24);
    const ssize_t got = pread(fd, disc.data(), disc.size(), off_t(base));
    if (got < 0x4000) std::exit(1);
    const uint64_t data = base + le32(&disc[0xBFC]);
    std::vector<uint8_t> packed(pbpwriter::blockBytes), block(pbpwriter::blockBytes);
    z_stream stream{};
    inflateInit2(&stream, -15);
    unsigned sum = 0;
    uint32_t blocks = 0;
    const double start = now();
    for (size_t at = 0x4000; at + 32 <= size_t(got); at += 32, ++blocks) {
        const uint32_t offset = le32(&disc[at]), length = disc[at + 4] | disc[at + 5] << 8;
        if (length == 0) break;
        if (pread(fd, packed.data(), length, off_t(data + offset)) != ssize_t(length)) std::exit(1);
        if (length == pbpwriter::blockBytes) {
            std::memcpy(block.data(), packed.data(), length);
        } else {
            inflateReset(&stream);
            stream.next_in = packed.data();
            stream.avail_in = length;
            stream.next_out = block.data();
            stream.avail_out = pbpwriter::blockBytes;
            if (inflate(&stream, Z_FINISH) != Z_STREAM_END) std::exit(1);
        }
        sum += block[100];
    }
    const double seconds = now() - start;
    inflateEnd(&stream);
    ::close(fd);
    if (sum == 1) std::puts("");
    return blocks * pbpwriter::blockSectors / seconds;
}

// ---- the plugin as a host loads it ----

struct Plugin {
    void* library = nullptr;
    long (*init)();
    long (*open)();
    long (*close)();
    long (*readTrack)(unsigned char*);
    unsigned char* (*getBuffer)();
};

Plugin loadPlugin() {
    Plugin p;
    p.library = dlopen(TARKO_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (!p.library) {
        std::fprintf(stderr, "cannot load the plugin: %s\n", dlerror());
        std::exit(1);
    }
    p.init = reinterpret_cast<long (*)()>(dlsym(p.library, "CDRinit"));
    p.open = reinterpret_cast<long (*)()>(dlsym(p.library, "CDRopen"));
    p.close = reinterpret_cast<long (*)()>(dlsym(p.library, "CDRclose"));
    p.readTrack = reinterpret_cast<long (*)(unsigned char*)>(dlsym(p.library, "CDRreadTrack"));
    p.getBuffer = reinterpret_cast<unsigned char* (*)()>(dlsym(p.library, "CDRgetBuffer"));
    return p;
}

uint8_t bcd(uint32_t v) { return uint8_t((v / 10) * 16 + v % 10); }

uint8_t nextBcd(uint8_t v) { return (v & 0x0F) == 9 ? uint8_t(v + 7) : uint8_t(v + 1); }

// The next sector's BCD minute, second and frame, as a host's drive steps its position:
// the loop must cost the host little next to the plugin it measures.
void stepBcdTime(unsigned char* time) {
    time[2] = nextBcd(time[2]);
    if (time[2] != 0x75) return;
    time[2] = 0;
    time[1] = nextBcd(time[1]);
    if (time[1] != 0x60) return;
    time[1] = 0;
    time[0] = nextBcd(time[0]);
}

// Sectors per second reading the whole disc in order through CDRreadTrack + CDRgetBuffer.
double pluginSequential(Plugin& plugin, uint32_t sectors) {
    plugin.init();
    if (plugin.open() != 0) {
        std::fprintf(stderr, "the plugin could not open the image\n");
        std::exit(1);
    }
    unsigned sum = 0;
    unsigned char time[3] = {0x00, 0x02, 0x00};
    const double start = now();
    for (uint32_t i = 0; i < sectors; ++i, stepBcdTime(time)) {
        plugin.readTrack(time);
        sum += plugin.getBuffer()[100];
    }
    const double seconds = now() - start;
    plugin.close();
    if (sum == 1) std::puts("");
    return sectors / seconds;
}

// Sectors per second reading the files one after the other, 10 sectors a call.
double preadSequential(const std::vector<std::string>& paths) {
    std::vector<uint8_t> block(chunkBytes);
    uint64_t sectors = 0;
    unsigned sum = 0;
    const double start = now();
    for (const std::string& path : paths) {
        int fd = ::open(path.c_str(), O_RDONLY);
        for (off_t at = 0;; at += off_t(chunkBytes)) {
            ssize_t n = pread(fd, block.data(), chunkBytes, at);
            if (n <= 0) break;
            sectors += uint64_t(n) / sector;
            sum += block[100];
        }
        close(fd);
    }
    const double seconds = now() - start;
    if (sum == 1) std::puts("");
    return double(sectors) / seconds;
}

double preadSequential(const std::string& path) {
    return preadSequential(std::vector<std::string>{path});
}

double preadSeconds(const std::string& path) {
    const double start = now();
    preadSequential(path);
    return now() - start;
}

void writeSettings(const std::string& path, const std::string& autorun, const char* mode,
                   const char* size) {
    std::ofstream out(path, std::ios::trunc);
    out << "autorun=" << autorun << "\ncachemode=" << mode << "\ncachesize=" << size << "\n";
}

// The next CDRinit reads the settings again, as after a host reloads the plugin, so one
// loaded plugin serves every image.
void switchImage(const std::string& settings, const std::string& image) {
    writeSettings(settings, image, "old", "");
}

// ---- reader paths measured in this process ----

double randomReadsNs(const std::string& image, uint32_t sectors, const char* mode, bool hitsOnly) {
    SettingsStore::value("cachemode") = mode;
    SettingsStore::value("cachesize") = "4450"; // 10 MB
    UncompressedFileInterface reader;
    reader.openFile(image);
    std::mt19937 random(42);
    std::uniform_int_distribution<uint32_t> pick(0, hitsOnly ? 999 : sectors - 1);
    const int reads = hitsOnly ? 2000000 : 200000;
    if (hitsOnly)
        for (uint32_t i = 0; i < 1000; ++i) reader.seek(CDTime(150 + i, CDTime::AbsoluteFrame));
    unsigned sum = 0;
    const double start = now();
    for (int i = 0; i < reads; ++i) {
        reader.seek(CDTime(150 + pick(random), CDTime::AbsoluteFrame));
        sum += reader.getBuffer()[7];
    }
    const double ns = (now() - start) * 1e9 / reads;
    if (sum == 1) std::puts("");
    return ns;
}

class Quiet : public Progress {
public:
    void setValue(float) override {}
    bool shown() const override { return true; }
};

// One thread of libbz2 over the same chunks: compress (or decompress) every chunk.
double bzipOneThread(const std::string& raw, const std::string& bz, const std::string& indexPath,
                     bool compress) {
    int fd = ::open(raw.c_str(), O_RDONLY);
    std::vector<char> in(chunkBytes), out(chunkBytes + sector);
    std::vector<uint32_t> index;
    if (!compress) {
        std::ifstream file(indexPath, std::ios::binary);
        uint32_t v;
        while (file.read(reinterpret_cast<char*>(&v), 4)) index.push_back(v);
        close(fd);
        fd = ::open(bz.c_str(), O_RDONLY);
    }
    const double start = now();
    if (compress) {
        for (off_t at = 0;; at += off_t(chunkBytes)) {
            ssize_t n = pread(fd, in.data(), chunkBytes, at);
            if (n <= 0) break;
            unsigned int length = unsigned(out.size());
            BZ2_bzBuffToBuffCompress(out.data(), &length, in.data(), unsigned(n), 1, 0, 30);
        }
    } else {
        std::vector<char> packed(chunkBytes + sector);
        for (size_t k = 0; k + 1 < index.size(); ++k) {
            const uint32_t size = index[k + 1] - index[k];
            pread(fd, packed.data(), size, off_t(index[k]));
            unsigned int length = unsigned(out.size());
            BZ2_bzBuffToBuffDecompress(out.data(), &length, packed.data(), size, 0, 0);
        }
    }
    const double seconds = now() - start;
    close(fd);
    return seconds;
}

double audioCallbackMs(const Disc& disc) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SettingsStore::value("volume") = "75";
    CDInterface cd;
    cd.open(disc.cue);
    CDDAData* player = cd.player();
    player->play(CDTime(150 + disc.audioStart + 1000, CDTime::AbsoluteFrame));
    std::vector<uint8_t> buffer(9408);
    const int calls = 3000;
    SDL_LockAudio(); // the device's own thread waits while we call the callback ourselves
    const double start = threadCpu();
    for (int i = 0; i < calls; ++i)
        PlayCDDAData::audioCallback(player, buffer.data(), int(buffer.size()));
    const double ms = (threadCpu() - start) * 1e3 / calls;
    SDL_UnlockAudio();
    player->stop();
    return ms;
}

// Peak resident memory of a fresh process that reads the whole disc through a 256 MB cache.
int memoryChild(const std::string& image, const std::string& cacheMb) {
    SettingsStore::value("cachemode") = "new";
    SettingsStore::value("cachesize") = std::to_string(std::stoi(cacheMb) * 445);
    std::unique_ptr<FileInterface> made;
    if (image.size() > 4 && image.substr(image.size() - 4) == ".chd")
        made = std::make_unique<ChdFileInterface>();
    else
        made = std::make_unique<UncompressedFileInterface>();
    FileInterface& reader = *made;
    reader.openFile(image);
    const uint32_t sectors = reader.getCDLength().absoluteFrame() - 150;
    for (uint32_t i = 0; i < sectors; ++i) reader.seek(CDTime(150 + i, CDTime::AbsoluteFrame));
    return 0;
}

// The same for an open disc whose sector reads and CD audio player have each gone through
// as many sectors as the cache holds: the player must not keep a second cache.
int discMemoryChild(const std::string& image, const std::string& cacheMb) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SettingsStore::value("cachemode") = "new";
    const uint32_t cacheSectors = uint32_t(std::stoi(cacheMb)) * 445;
    SettingsStore::value("cachesize") = std::to_string(cacheSectors);
    CDInterface cd;
    cd.open(image);
    const uint32_t sectors = cd.reader()->getCDLength().absoluteFrame() - 150;
    for (uint32_t i = 0; i < cacheSectors; ++i)
        cd.reader()->seek(CDTime(150 + i % sectors, CDTime::AbsoluteFrame));
    CDTime audio;
    for (size_t i = 1; i < cd.trackCount() && !audio.isSet(); ++i)
        if (cd.getTrack(int(i)).audio) audio = cd.getTrack(int(i)).start;
    if (!audio.isSet()) return 1;
    CDDAData* player = cd.player();
    if (player->play(audio) != 0) return 1;
    std::vector<uint8_t> buffer(9408); // 4 sectors a call; repeat-all wraps round the disc
    SDL_LockAudio(); // the device's own thread waits while the callback is called here
    for (uint32_t played = 0; played < cacheSectors; played += 4)
        PlayCDDAData::audioCallback(player, buffer.data(), int(buffer.size()));
    SDL_UnlockAudio();
    player->stop();
    return 0;
}

// The child's own peak, which it writes where TARKO_PEAK_FILE says as it ends: the kernel's
// count for a child (ru_maxrss) starts from the parent's size at the fork, so late in a full
// run it measured the bench rather than the child.
double peakMemoryMb(const char* self, const std::string& image, int cacheMb = 256,
                    const char* mode = "--memory-child") {
    char peakFile[] = "/tmp/tarko-bench-peak.XXXXXX";
    const int descriptor = mkstemp(peakFile);
    if (descriptor >= 0) close(descriptor);
    pid_t child = fork();
    if (child == 0) {
        const std::string cache = std::to_string(cacheMb);
        setenv("TARKO_PEAK_FILE", peakFile, 1);
        execl(self, self, mode, image.c_str(), cache.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    double kilobytes = 0;
    std::ifstream in(peakFile);
    if (!(in >> kilobytes)) kilobytes = double(usage.ru_maxrss);
    std::remove(peakFile);
    return kilobytes / 1024.0;
}

// VmHWM of this process, in kilobytes, to the file the parent named.
int reportOwnPeak(int status) {
    const char* target = std::getenv("TARKO_PEAK_FILE");
    if (!target) return status;
    std::ifstream statusFile("/proc/self/status");
    for (std::string line; std::getline(statusFile, line);)
        if (line.compare(0, 6, "VmHWM:") == 0) {
            std::ofstream(target) << std::stod(line.substr(6)) << "\n";
            break;
        }
    return status;
}

// Sectors per second through the exports of a fresh process whose settings open `image`:
// the plugin reads its settings once, when it loads.
double sequentialInFreshPlugin(const char* self, const std::string& settings,
                               const std::string& image, uint32_t sectors) {
    switchImage(settings, image);
    const std::string result = settings + ".rate", count = std::to_string(sectors);
    std::remove(result.c_str());
    pid_t child = fork();
    if (child == 0) {
        execl(self, self, "--sequential-child", count.c_str(), result.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    double rate = 0;
    std::ifstream in(result);
    if (!(in >> rate) || status != 0) {
        std::fprintf(stderr, "reading %s in a fresh process failed\n", image.c_str());
        std::exit(1);
    }
    return rate;
}

int sequentialChild(const std::string& sectors, const std::string& result) {
    Plugin plugin = loadPlugin();
    const double rate = pluginSequential(plugin, uint32_t(std::stoul(sectors)));
    std::ofstream(result) << rate << "\n";
    return 0;
}

// A disc swap as a host makes it (close disc 1, open disc 2, its first sector) and a fresh
// open of disc 2 (open, first sector), median seconds of each, by turns in one process.
// The choice of disc is written between them, as the tool does while the host is paused.
std::pair<double, double> swapAndFreshOpen(Plugin& plugin, const std::string& settings,
                                           const std::string& playlist) {
    auto choose = [&](int disc) {
        std::ofstream out(settings, std::ios::trunc);
        out << "autorun=" << playlist << "\nplaylist=" << playlist << "\ndisc=" << disc
            << "\ncachemode=old\ncachesize=\n";
    };
    auto firstSector = [&] {
        unsigned char time[3] = {0x00, 0x02, 0x00};
        if (plugin.readTrack(time) != 0 || !plugin.getBuffer()) std::exit(1);
    };
    plugin.init();
    std::vector<double> swaps, fresh;
    for (int round = 0; round < 31; ++round) {
        choose(1);
        if (plugin.open() != 0) std::exit(1);
        firstSector();
        choose(2);
        double start = now();
        plugin.close();
        if (plugin.open() != 0) std::exit(1);
        firstSector();
        swaps.push_back(now() - start);
        plugin.close();
        start = now();
        if (plugin.open() != 0) std::exit(1);
        firstSector();
        fresh.push_back(now() - start);
        plugin.close();
    }
    std::sort(swaps.begin(), swaps.end());
    std::sort(fresh.begin(), fresh.end());
    return {swaps[swaps.size() / 2], fresh[fresh.size() / 2]};
}

// ---- audio tracks kept as FLAC, Ogg Vorbis and MP3 ----

constexpr uint32_t audioBenchSectors = 3 * 60 * 75; // one song of three minutes

struct AudioBenchDisc {
    const char* codec; // for the row
    std::string file, sheet;
};

// One long track of the bench's music per codec, each on a sheet of its own, encoded with
// the command-line tools once (kept for the next run).
std::vector<AudioBenchDisc> makeAudioDiscs(const std::string& folder) {
    const std::string wave = folder + "/bench-song.wav";
    const uint32_t dataBytes = audioBenchSectors * uint32_t(sector);
    if (fileSize(wave) != 44 + uint64_t(dataBytes)) {
        std::ofstream out(wave, std::ios::binary | std::ios::trunc);
        auto le = [&](uint32_t v, int bytes) {
            for (int i = 0; i < bytes; ++i) out.put(char((v >> (8 * i)) & 0xFF));
        };
        out << "RIFF";
        le(36 + dataBytes, 4);
        out << "WAVEfmt ";
        le(16, 4), le(1, 2), le(2, 2), le(44100, 4), le(44100 * 4, 4), le(4, 2), le(16, 2);
        out << "data";
        le(dataBytes, 4);
        appendMusic(out, audioBenchSectors, 7);
    }
    const struct {
        const char* codec;
        const char* name;
        const char* type;
        std::string encode;
    } codecs[] = {
        {"FLAC", "bench-song.flac", "FLAC", "flac -s -f -o '%s' '" + wave + "'"},
        {"Ogg Vorbis", "bench-song.ogg", "OGG", "oggenc -Q -o '%s' '" + wave + "'"},
        {"MP3", "bench-song.mp3", "MP3", "lame --quiet '" + wave + "' '%s'"},
    };
    std::vector<AudioBenchDisc> discs;
    for (const auto& codec : codecs) {
        AudioBenchDisc disc{codec.codec, folder + "/" + codec.name,
                            folder + "/" + codec.name + ".cue"};
        if (fileSize(disc.file) == 0) {
            std::fprintf(stderr, "making %s ...\n", disc.file.c_str());
            char command[1024];
            std::snprintf(command, sizeof command, codec.encode.c_str(), disc.file.c_str());
            if (std::system(command) != 0) {
                std::fprintf(stderr, "encoding %s failed (scripts/setup.sh installs the tools)\n",
                             disc.file.c_str());
                std::exit(1);
            }
        }
        std::ofstream cue(disc.sheet, std::ios::trunc);
        cue << "FILE \"" << codec.name << "\" " << codec.type
            << "\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
        discs.push_back(disc);
    }
    return discs;
}

// Sectors per second of the library decoding the whole file alone into one buffer.
double decodeAlone(const AudioBenchDisc& disc) {
    std::vector<short> samples(10 * 588 * 2);
    uint64_t frames = 0;
    unsigned sum = 0;
    const double start = now();
    if (std::string(disc.codec) == "Ogg Vorbis") {
        OggVorbis_File file;
        if (ov_fopen(disc.file.c_str(), &file) != 0) std::exit(1);
        int link = 0;
        for (long n; (n = ov_read(&file, reinterpret_cast<char*>(samples.data()),
                                  int(samples.size() * 2), 0, 2, 1, &link)) > 0;) {
            frames += uint64_t(n) / 4;
            sum += unsigned(samples[7]);
        }
        ov_clear(&file);
    } else {
        SF_INFO info{};
        SNDFILE* file = sf_open(disc.file.c_str(), SFM_READ, &info);
        if (!file) std::exit(1);
        for (sf_count_t n; (n = sf_readf_short(file, samples.data(), 10 * 588)) > 0;) {
            frames += uint64_t(n);
            sum += unsigned(samples[7]);
        }
        sf_close(file);
    }
    const double seconds = now() - start;
    if (sum == 1) std::puts("");
    return double(frames) / 588.0 / seconds;
}

// MB/s of a command over a file, its output thrown away; 0 when it fails.
double commandMbPerSecond(const std::string& command, const std::string& path) {
    const double start = now();
    const int status = std::system((command + " '" + path + "' >/dev/null").c_str());
    const double seconds = now() - start;
    return status == 0 ? double(fileSize(path)) / 1e6 / seconds : 0;
}

// MB/s of zlib's CRC-32 alone over the file, read as the tool reads it.
double crc32MbPerSecond(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<uint8_t> block(128 * sector);
    uLong crc = 0;
    uint64_t bytes = 0;
    const double start = now();
    for (ssize_t n; (n = ::read(fd, block.data(), block.size())) > 0; bytes += uint64_t(n))
        crc = crc32(crc, block.data(), uInt(n));
    const double seconds = now() - start;
    ::close(fd);
    if (crc == 1) std::puts("");
    return double(bytes) / 1e6 / seconds;
}

// The slowest of the three hashes the tool computes, each alone over the file.
double slowestHashMbPerSecond(const std::string& path) {
    return std::min({commandMbPerSecond("md5sum", path), commandMbPerSecond("sha1sum", path),
                     crc32MbPerSecond(path)});
}

// MB/s of copying the file as a plain program does: read and written in 1 MiB blocks, the
// copy closed (and taken away afterwards, outside the time).
double copyMbPerSecond(const std::string& from, const std::string& to) {
    std::vector<char> block(1 << 20);
    const double start = now();
    int in = ::open(from.c_str(), O_RDONLY);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    uint64_t bytes = 0;
    bool good = in >= 0 && out >= 0;
    for (ssize_t n; good && (n = ::read(in, block.data(), block.size())) > 0; bytes += uint64_t(n))
        good = ::write(out, block.data(), size_t(n)) == n;
    if (in >= 0) ::close(in);
    if (out >= 0) good = ::close(out) == 0 && good;
    const double seconds = now() - start;
    ::unlink(to.c_str());
    return good ? double(bytes) / 1e6 / seconds : 0;
}

struct Row {
    std::string measure, unit;
    double value, limit;
    std::string ratioNote, goal;
};

// ---- a host paced at 2x over storage that is slow, stalls or fails ----

struct PacedRun {
    double longestWaitMs = 0; // after the first second
    uint64_t failedReads = 0;
    uint64_t reads = 0;
};

enum class Storage { slow, stallOnce, goneAfterPreload };

// A host reading in order at 2x (150 sectors a second, each read at its time, as an
// emulator's controller paces them) for 11 s of the image, through the open disc as the
// exports reach it, in real time: the storage under it takes 20 ms a read, or also stalls
// once for 3 s at 5 s in, or (preloaded) goes away once the copy is complete.
PacedRun pacedHost(const std::string& image, const char* readAhead, Storage storageKind) {
    using Clock = std::chrono::steady_clock;
    setenv("SDL_AUDIODRIVER", "dummy", 1); // the disc's player opens no sound device
    SettingsStore::value("cachemode") = "old";
    SettingsStore::value("cachesize") = "";
    SettingsStore::value("readahead") = readAhead;
    SettingsStore::value("preload") = storageKind == Storage::goneAfterPreload ? "1" : "";
    FaultyStorage storage;
    storage.onlyPathsWith(image);
    CDInterface cd;
    {
        std::ostringstream trace;
        std::streambuf* saved = std::cout.rdbuf(trace.rdbuf());
        cd.open(image, CDInterface::Patches::apply, CDInterface::Serving::host);
        std::cout.rdbuf(saved);
    }
    if (storageKind == Storage::goneAfterPreload) {
        DiscPreload* copy = cd.preload(false);
        if (!copy || !copy->refusal().empty()) {
            std::fprintf(stderr, "preload refused: %s\n", copy ? copy->refusal().c_str() : "");
            std::exit(1);
        }
        copy->wait();
        if (!copy->complete()) std::exit(1);
        storage.fail();
    } else {
        storage.slowEveryRead(std::chrono::milliseconds(20));
    }
    constexpr uint32_t perSecond = 150, seconds = 11;
    PacedRun run;
    const Clock::time_point start = Clock::now();
    unsigned sum = 0;
    for (uint32_t i = 0; i < perSecond * seconds; ++i) {
        if (storageKind == Storage::stallOnce && i == perSecond * 5)
            storage.stallNextRead(std::chrono::milliseconds(3000));
        std::this_thread::sleep_until(start +
                                      std::chrono::microseconds(uint64_t(i) * 1000000 / perSecond));
        const Clock::time_point asked = Clock::now();
        try {
            QuietRaise quiet;
            cd.reader()->seek(CDTime(150 + i, CDTime::AbsoluteFrame));
            sum += cd.reader()->getBuffer()[100];
        } catch (...) {
            ++run.failedReads;
        }
        ++run.reads;
        const double waited =
            std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
        if (i >= perSecond) run.longestWaitMs = std::max(run.longestWaitMs, waited);
    }
    if (sum == 1) std::puts("");
    storage.release();
    return run;
}

// Peak memory of a disc read whole through reads ahead, with a sector cache.
int readAheadMemoryChild(const std::string& image, const std::string& cacheMb) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SettingsStore::value("cachemode") = "new";
    SettingsStore::value("cachesize") = std::to_string(std::stoi(cacheMb) * 445);
    SettingsStore::value("readahead") = "";
    CDInterface cd;
    cd.open(image, CDInterface::Patches::apply, CDInterface::Serving::host);
    const uint32_t sectors = cd.reader()->getCDLength().absoluteFrame() - 150;
    for (uint32_t i = 0; i < sectors; ++i)
        cd.reader()->seek(CDTime(150 + i, CDTime::AbsoluteFrame));
    return 0;
}

void addStorageRows(std::vector<Row>& rows, const char* self, const Disc& disc,
                    const std::string& chd) {
    for (const auto& [name, image] : {std::pair<const char*, std::string>{"raw", disc.bin},
                                      std::pair<const char*, std::string>{"CHD", chd}}) {
        preadSequential(image);
        for (Storage kind : {Storage::slow, Storage::stallOnce}) {
            const PacedRun today = pacedHost(image, "0", kind);
            const PacedRun ahead = pacedHost(image, "", kind);
            const std::string what =
                kind == Storage::slow ? "20 ms a read" : "20 ms a read, one 3 s stall";
            rows.push_back({std::string("2x host, ") + name + ", " + what + ", longest wait", "ms",
                            ahead.longestWaitMs, today.longestWaitMs, "",
                            "value <= 1 ms (limit: no read-ahead)"});
            if (ahead.failedReads || today.failedReads) {
                std::fprintf(stderr, "paced reads failed: %llu and %llu\n",
                             (unsigned long long)ahead.failedReads,
                             (unsigned long long)today.failedReads);
                std::exit(1);
            }
        }
    }
    for (const auto& [name, image] : {std::pair<const char*, std::string>{"raw", disc.bin},
                                      std::pair<const char*, std::string>{"CHD", chd}}) {
        const PacedRun gone = pacedHost(image, "", Storage::goneAfterPreload);
        rows.push_back({std::string("2x host, ") + name + ", preloaded, storage gone, failed reads",
                        "reads", double(gone.failedReads), double(gone.reads), "", "value 0"});
    }
    const int cacheMb = 64;
    rows.push_back({"peak memory, raw disc read ahead, 64 MB cache", "MB",
                    peakMemoryMb(self, disc.bin, cacheMb, "--readahead-memory-child"),
                    cacheMb + double(defaultReadAheadMegabytes) + 16, "",
                    "<= 1 (cache + read-ahead + 16 MB)"});
    rows.push_back({"peak memory, CHD disc read ahead, 64 MB cache", "MB",
                    peakMemoryMb(self, chd, cacheMb, "--readahead-memory-child"),
                    cacheMb + double(defaultReadAheadMegabytes) + 16, "",
                    "<= 1 (cache + read-ahead + 16 MB)"});
}

// CRC-32, MD5 and SHA-1 of every track at once, against the slowest of them alone.
void addHashRow(std::vector<Row>& rows, const Disc& disc) {
    const auto [slowestHash, oursHash] = bestByTurns(
        3, [&] { return slowestHashMbPerSecond(disc.bin); },
        [&] { return commandMbPerSecond(std::string(TARKO_TOOL) + " hash", disc.bin); });
    rows.push_back({"cdrtarko hash of a raw image", "MB/s", oursHash, slowestHash, "",
                    ">= 0.8 (slowest of md5sum, sha1sum, CRC-32)"});
}

// The sheet and its track files, written, read back and checked, against copying the image.
void addConvertRow(std::vector<Row>& rows, const Disc& disc, const std::string& folder) {
    const std::string out = folder + "/convert";
    mkdir(out.c_str(), 0755);
    auto clear = [&] {
        for (const char* name : {"bench.cue", "bench (Track 1).bin", "bench (Track 2).bin",
                                 "bench (Track 3).bin", "bench (Track 4).bin"})
            ::unlink((out + "/" + name).c_str());
    };
    auto convert = [&] {
        clear();
        const double start = now();
        const int status = std::system((std::string(TARKO_TOOL) + " convert '" + disc.cue + "' '" +
                                        out + "/bench.cue' >/dev/null")
                                           .c_str());
        const double seconds = now() - start;
        clear();
        return status == 0 ? double(fileSize(disc.bin)) / 1e6 / seconds : 0;
    };
    // Writing a third of a gigabyte takes a tenth of a second, and how fast the system takes
    // new pages varies by half from one pass to the next: the best of many.
    const auto [copying, converting] = bestByTurns(
        7, [&] { return copyMbPerSecond(disc.bin, out + "/copy.bin"); }, convert);
    rows.push_back({"cdrtarko convert to cue/bin, read back", "MB/s", converting, copying, "",
                    ">= 0.8 (copying the same bytes)"});
}

// The CHD writer against chdman createcd on the same sheet, by turns, each with all cores;
// and the two files' sizes.
void addChdWriteRows(std::vector<Row>& rows, const Disc& disc, const std::string& folder) {
    const std::string ours = folder + "/bench-written.chd", theirs = folder + "/bench-chdman.chd";
    const double imageMb = double(fileSize(disc.bin)) / 1e6;
    const auto [limit, value] = bestByTurns(
        2,
        [&] {
            const double start = now();
            runChdman("-i '" + disc.cue + "' -o '" + theirs + "'");
            return imageMb / (now() - start);
        },
        [&] {
            const double start = now();
            DiscImage image;
            image.applyPatches = false;
            image.trueTable = true;
            openDiscImage(disc.cue, image);
            Quiet progress;
            if (!writeChd(image, ours, ChdWriteOptions{}, progress)) std::exit(1);
            return imageMb / (now() - start);
        });
    rows.push_back({"convert to CHD (all cores)", "MB/s", value, limit, "",
                    ">= 1.5 (chdman createcd, all cores)"});
    rows.push_back({"CHD file written", "MB", double(fileSize(ours)) / 1e6,
                    double(fileSize(theirs)) / 1e6, "", "<= 1.01 (chdman createcd's)"});
    std::remove(ours.c_str());
    std::remove(theirs.c_str());
}

// Seconds a shell command takes; exits the bench when it fails.
double commandSeconds(const std::string& command) {
    const double start = now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return now() - start;
}

uint64_t folderSize(const std::string& folder, const char* suffix) {
    uint64_t bytes = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > std::strlen(suffix) &&
                name.compare(name.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
                bytes += fileSize(folder + "/" + name);
        }
        closedir(dir);
    }
    return bytes;
}

// A collection of discs of the bench disc's kind, each a little different: their sheets,
// the CHDs chdman makes of them, and a dat listing them. Made once.
struct CollectionBench {
    std::string sheets, chds, dat;
    uint64_t rawBytes = 0;
};

constexpr unsigned collectionDiscs = 8;
constexpr uint32_t collectionDataSectors = 32u * 1024 * 1024 / sector;
constexpr uint32_t collectionSongSectors = 90 * 75;

CollectionBench makeCollection(const Disc& disc, const std::string& folder) {
    CollectionBench bench{folder + "/collection-sheets", folder + "/collection-chds",
                          folder + "/collection.dat"};
    mkdir(bench.sheets.c_str(), 0755);
    mkdir(bench.chds.c_str(), 0755);
    std::string dat = "<?xml version=\"1.0\"?>\n<datafile>\n";
    for (unsigned k = 0; k < collectionDiscs; ++k) {
        const std::string name = "Bench Game " + std::to_string(k + 1) + " (Europe)";
        const std::string cue = bench.sheets + "/" + name + ".cue";
        const std::string chd = bench.chds + "/" + name + ".chd";
        if (fileSize(bench.sheets + "/" + name + ".bin") == 0)
            writeChdSource(disc, bench.sheets, name, collectionDataSectors, collectionSongSectors,
                           {100 + k, 5000 + 7 * k});
        if (fileSize(chd) == 0) {
            std::fprintf(stderr, "making %s with chdman ...\n", chd.c_str());
            runChdman("-i '" + cue + "' -o '" + chd + "'");
        }
        bench.rawBytes += fileSize(bench.sheets + "/" + name + ".bin");
        // The dat's entries are what hash prints for the disc.
        const std::string command = std::string(TARKO_TOOL) + " hash '" + chd + "'";
        FILE* out = popen(command.c_str(), "r");
        dat += "  <game name=\"" + name + "\">\n";
        char line[512];
        int track = 0;
        while (out && std::fgets(line, sizeof line, out)) {
            unsigned long long size = 0;
            char crc[16], md5[40], sha1[48];
            if (std::sscanf(line, "%llu %15s %39s %47s", &size, crc, md5, sha1) != 4) continue;
            dat += "    <rom name=\"" + name + " (Track " + std::to_string(++track) +
                   ").bin\" size=\"" + std::to_string(size) + "\" crc=\"" + crc + "\" md5=\"" +
                   md5 + "\" sha1=\"" + sha1 + "\"/>\n";
        }
        if (!out || pclose(out) != 0) {
            std::fprintf(stderr, "cdrtarko hash failed\n");
            std::exit(1);
        }
        dat += "  </game>\n";
    }
    std::ofstream(bench.dat, std::ios::trunc) << dat << "</datafile>\n";
    return bench;
}

// `taskset` for two cores, or nothing for all.
std::string cores(bool two) { return two ? "taskset -c 0,1 " : ""; }

// verify --dat of the folder of CHDs against what verifydump does with each: chdman
// extractcd to a temporary folder, then the SHA-1 of what it wrote, one disc after another.
void addCollectionVerifyRows(std::vector<Row>& rows, const CollectionBench& bench) {
    const std::string temporary = "/dev/shm/tarko-bench-verifydump";
    for (bool two : {false, true}) {
        const double mb = double(bench.rawBytes) / 1e6;
        const auto [pipeline, ours] = bestByTurns(
            2,
            [&] {
                const std::string command =
                    "mkdir -p " + temporary + " && for f in '" + bench.chds + "'/*.chd; do " +
                    cores(two) + "chdman extractcd -f -i \"$f\" -o " + temporary + "/x.cue -ob " +
                    temporary + "/x.bin >/dev/null 2>&1 && " + cores(two) + "sha1sum " + temporary +
                    "/*.bin >/dev/null || exit 1; rm -f " + temporary + "/*; done; rmdir " +
                    temporary;
                return mb / commandSeconds(command);
            },
            [&] {
                return mb / commandSeconds(cores(two) + TARKO_TOOL + " verify --dat '" + bench.dat +
                                           "' '" + bench.chds + "' >/dev/null");
            });
        rows.push_back({two ? "verify --dat, a folder of CHDs (2 cores)"
                            : "verify --dat, a folder of CHDs (all cores)",
                        "MB/s", ours, pipeline, "", ">= 3 (chdman extractcd, then sha1sum)"});
    }
}

// convert of the folder of sheets to CHDs against chdman createcd run on every sheet, as
// many at once as there are cores, as people script it; and the sizes.
void addCollectionConvertRows(std::vector<Row>& rows, const CollectionBench& bench,
                              const std::string& folder) {
    // chdman runs in the sheets' folder: the outputs' paths must not depend on it.
    char* absolute = realpath(folder.c_str(), nullptr);
    const std::string at = absolute ? absolute : folder;
    std::free(absolute);
    const std::string ours = at + "/collection-ours", theirs = at + "/collection-chdman";
    const double mb = double(bench.rawBytes) / 1e6;
    for (bool two : {false, true}) {
        const unsigned atOnce = two ? 2 : std::max(1u, unsigned(sysconf(_SC_NPROCESSORS_ONLN)));
        const auto [limit, value] = bestByTurns(
            two ? 1 : 2,
            [&] {
                std::system(("rm -rf '" + theirs + "' && mkdir -p '" + theirs + "'").c_str());
                return mb / commandSeconds("cd '" + bench.sheets + "' && ls *.cue | " + cores(two) +
                                           "xargs -P " + std::to_string(atOnce) +
                                           " -I{} chdman createcd -f -i {} -o '" + theirs +
                                           "/{}.chd' >/dev/null 2>&1");
            },
            [&] {
                std::system(("rm -rf '" + ours + "'").c_str());
                return mb / commandSeconds(cores(two) + TARKO_TOOL + " convert --to chd '" +
                                           bench.sheets + "' '" + ours + "' >/dev/null");
            });
        rows.push_back({two ? "convert a folder of sheets to CHD (2 cores)"
                            : "convert a folder of sheets to CHD (all cores)",
                        "MB/s", value, limit, "", ">= 1.5 (chdman createcd, several at once)"});
        if (!two)
            rows.push_back({"CHD files written, a folder of sheets", "MB",
                            double(folderSize(ours, ".chd")) / 1e6,
                            double(folderSize(theirs, ".chd")) / 1e6, "",
                            "<= 1.01 (chdman createcd's)"});
    }
    std::system(("rm -rf '" + ours + "' '" + theirs + "'").c_str());
}

// One disc's convert as a user runs it, read back and checked, against chdman createcd.
void addConvertCommandChdRow(std::vector<Row>& rows, const Disc& disc, const std::string& folder) {
    const std::string ours = folder + "/bench-command.chd", theirs = folder + "/bench-chdman.chd";
    const double imageMb = double(fileSize(disc.bin)) / 1e6;
    const auto [limit, value] = bestByTurns(
        3,
        [&] {
            return imageMb / commandSeconds("chdman createcd -f -i '" + disc.cue + "' -o '" +
                                            theirs + "' >/dev/null 2>&1");
        },
        [&] {
            return imageMb / commandSeconds(std::string(TARKO_TOOL) + " convert --force '" +
                                            disc.cue + "' '" + ours + "' >/dev/null");
        });
    rows.push_back({"cdrtarko convert to CHD, read back", "MB/s", value, limit, "",
                    ">= 1.5 (chdman createcd, all cores)"});
    std::remove(ours.c_str());
    std::remove(theirs.c_str());
}

// Audio tracks decoded as they are read, against the library decoding alone, by turns.
void addAudioRows(std::vector<Row>& rows, Plugin& plugin, const std::string& settings,
                  const std::string& folder) {
    for (const AudioBenchDisc& audio : makeAudioDiscs(folder)) {
        preadSequential(audio.file);
        switchImage(settings, audio.sheet);
        const auto [alone, reads] = bestByTurns(
            3, [&] { return decodeAlone(audio); },
            [&] { return pluginSequential(plugin, audioBenchSectors); });
        const std::string library =
            std::string(audio.codec) == "Ogg Vorbis" ? "libvorbisfile" : "libsndfile";
        rows.push_back({std::string(audio.codec) + " track reads via exports", "sectors/s", reads,
                        alone, "", ">= 0.9 (" + library + " decoding alone)"});
    }
}

} // namespace

// The plugin loaded here reads its settings from FOLDER/settings, shows nothing and plays
// into no device; returns that file's path.
std::string usePluginSettings(const std::string& folder) {
    const std::string settings = folder + "/settings";
    setenv("TARKOCDR_SETTINGS", settings.c_str(), 1);
    setenv("TARKOCDR_NO_GUI", "1", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    return settings;
}

// Sequential reads of uncompressed images through the exports: the sectors of `disc` from
// one file, with a patch, from one file per track, and as MDS and Nero images.
void addSequentialReadRows(std::vector<Row>& rows, Plugin& plugin, const std::string& settings,
                           const std::string& folder, const Disc& disc) {
    // A pass takes a tenth of a second; the system's page cache serves the same file at
    // speeds that differ by half from one moment to the next, so many passes are taken.
    constexpr int rounds = 15;
    switchImage(settings, disc.bin);
    const auto [limitRaw, oursRaw] = bestByTurns(
        rounds, [&] { return preadSequential(disc.bin); },
        [&] { return pluginSequential(plugin, disc.sectors); });
    rows.push_back(
        {"raw sequential reads via exports", "sectors/s", oursRaw, limitRaw, "", ">= 0.9"});

    // The same reads with a patch applied, by turns with the setting that leaves it out.
    const std::string patch = makeBenchPatch(disc);
    auto patches = [&](const char* value) {
        std::ofstream out(settings, std::ios::trunc);
        out << "autorun=" << disc.bin << "\ncachemode=old\ncachesize=\npatches=" << value << "\n";
    };
    {
        // Unpatched sectors would make the row measure nothing.
        patches("");
        plugin.init();
        if (plugin.open() != 0) std::exit(1);
        std::ifstream image(disc.bin, std::ios::binary);
        bool changed = false;
        for (uint32_t f = 150; f < 150 + 64 && !changed; ++f) {
            unsigned char time[3] = {bcd(f / 4500), bcd(f / 75 % 60), bcd(f % 75)};
            std::string raw(sector, '\0');
            image.read(raw.data(), sector);
            changed = plugin.readTrack(time) == 0 &&
                      std::memcmp(plugin.getBuffer(), raw.data() + 12, sector - 12) != 0;
        }
        plugin.close();
        if (!changed) {
            std::fprintf(stderr, "the plugin did not apply %s\n", patch.c_str());
            std::exit(1);
        }
    }
    const auto [limitPpf, oursPpf] = bestByTurns(
        rounds,
        [&] {
            patches("off");
            return pluginSequential(plugin, disc.sectors);
        },
        [&] {
            patches("");
            return pluginSequential(plugin, disc.sectors);
        });
    std::remove(patch.c_str());
    rows.push_back({"raw sequential reads with a PPF patch", "sectors/s", oursPpf, limitPpf, "",
                    ">= 0.95 (without it)"});

    // Against pread of the track files themselves: the page cache may serve two files of the
    // same bytes at different speeds.
    const std::string splitSheet = makeSplitDisc(folder, disc);
    std::vector<std::string> trackFiles;
    for (size_t k = 1; k <= 4; ++k) trackFiles.push_back(folder + "/" + trackFileName("bench", k));
    preadSequential(trackFiles);
    switchImage(settings, splitSheet);
    const auto [limitSplit, oursSplit] = bestByTurns(
        rounds, [&] { return preadSequential(trackFiles); },
        [&] { return pluginSequential(plugin, disc.sectors); });
    rows.push_back({"raw sequential reads, one file per track", "sectors/s", oursSplit, limitSplit,
                    "", ">= 0.8"});
    // MDS and Nero images of the same sectors: the exports against pread of the same bytes.
    for (const auto& [name, image] :
         {std::pair<const char*, std::string>{"MDS", makeMdsDisc(disc, folder)},
          std::pair<const char*, std::string>{"NRG", makeNrgDisc(disc, folder)}}) {
        const std::string data = std::string(name) == "MDS" ? folder + "/bench.mdf" : image;
        preadSequential(data);
        switchImage(settings, image);
        const auto [limit, ours] = bestByTurns(
            rounds, [&] { return preadSequential(data); },
            [&] { return pluginSequential(plugin, disc.sectors); });
        rows.push_back({std::string(name) + " sequential reads via exports", "sectors/s", ours,
                        limit, "", ">= 0.8"});
    }
}

// Rows run alone: printed, not written to the CSV of a full run.
void printRowsAlone(const std::vector<Row>& rows) {
    for (const Row& row : rows)
        std::printf("%-42s %14.4g %14.4g %8.3f  %-10s %s\n", row.measure.c_str(), row.value,
                    row.limit, row.value / row.limit, row.unit.c_str(), row.goal.c_str());
}

int main(int argc, char** argv) {
    installDialogs(makeHeadlessDialog());
    if (argc == 4 && std::string(argv[1]) == "--memory-child")
        return reportOwnPeak(memoryChild(argv[2], argv[3]));
    if (argc == 4 && std::string(argv[1]) == "--disc-memory-child")
        return reportOwnPeak(discMemoryChild(argv[2], argv[3]));
    if (argc == 4 && std::string(argv[1]) == "--sequential-child")
        return sequentialChild(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--readahead-memory-child")
        return reportOwnPeak(readAheadMemoryChild(argv[2], argv[3]));
    // "audio", "hash", "convert", "chd", "reads" or "storage" after the folder: those rows
    // alone.
    const bool audioOnly = argc == 3 && std::string(argv[2]) == "audio";
    const bool hashOnly = argc == 3 && std::string(argv[2]) == "hash";
    const bool convertOnly = argc == 3 && std::string(argv[2]) == "convert";
    const bool chdOnly = argc == 3 && std::string(argv[2]) == "chd";
    const bool readsOnly = argc == 3 && std::string(argv[2]) == "reads";
    const bool storageOnly = argc == 3 && std::string(argv[2]) == "storage";
    const bool collectionOnly = argc == 3 && std::string(argv[2]) == "collection";
    if (argc != 2 && !audioOnly && !hashOnly && !convertOnly && !chdOnly && !readsOnly &&
        !storageOnly && !collectionOnly) {
        std::fputs("usage: tarko-bench FOLDER [audio|hash|convert|chd|reads|storage|collection]\n",
                   stderr);
        return 2;
    }
    const std::string folder = argv[1];
    if (audioOnly) {
        const std::string settings = usePluginSettings(folder);
        const std::vector<AudioBenchDisc> discs = makeAudioDiscs(folder);
        switchImage(settings, discs[0].sheet);
        Plugin plugin = loadPlugin();
        std::vector<Row> rows;
        addAudioRows(rows, plugin, settings, folder);
        printRowsAlone(rows);
        return 0;
    }
    const Disc disc = makeDisc(folder);
    const double imageMb = double(fileSize(disc.bin)) / 1e6;
    std::vector<Row> rows;
    if (hashOnly || convertOnly || chdOnly || readsOnly || storageOnly || collectionOnly) {
        preadSequential(disc.bin);
        if (storageOnly) addStorageRows(rows, argv[0], disc, makeChdDisc(disc, folder).chd);
        if (readsOnly) {
            const std::string settings = usePluginSettings(folder);
            Plugin plugin = loadPlugin();
            addSequentialReadRows(rows, plugin, settings, folder, disc);
        }
        if (hashOnly) addHashRow(rows, disc);
        if (convertOnly) addConvertRow(rows, disc, folder);
        if (chdOnly) {
            addChdWriteRows(rows, disc, folder);
            addConvertCommandChdRow(rows, disc, folder);
        }
        if (collectionOnly) {
            const CollectionBench bench = makeCollection(disc, folder);
            addCollectionVerifyRows(rows, bench);
            addCollectionConvertRows(rows, bench, folder);
        }
        printRowsAlone(rows);
        return 0;
    }

    // Warm the page cache so both sides of every ratio read from memory.
    preadSequential(disc.bin);
    const std::string settings = usePluginSettings(folder);

    switchImage(settings, disc.bin);
    Plugin plugin = loadPlugin();
    addSequentialReadRows(rows, plugin, settings, folder, disc);
    rows.push_back(
        {"open a 99-track one-file-per-track sheet", "ms", openManyTracksMs(folder), 5, "", "< 5"});

    const double mode0 = randomReadsNs(disc.bin, disc.sectors, "old", false);
    const double mode1 = randomReadsNs(disc.bin, disc.sectors, "new", false);
    const double hits = randomReadsNs(disc.bin, disc.sectors, "new", true);
    rows.push_back({"raw random reads, cache mode 0", "ns/read", mode0, 0, "", ""});
    rows.push_back({"raw random reads, cache mode 1", "ns/read", mode1, 0, "", ""});
    rows.push_back({"cache-hit reads, cache mode 1", "ns/read", hits, 0, "", ""});

    // Compression: the command's code path against one libbz2 thread.
    const auto [limitCompress, oursCompress] = bestByTurns(
        2,
        [&] {
            return imageMb / bzipOneThread(disc.bin, disc.bin + ".bz", disc.bin + ".track", true);
        },
        [&] {
            std::remove((disc.bin + ".bz").c_str());
            const double start = now();
            auto source = std::make_unique<UncompressedFileInterface>();
            source->openFile(disc.bin);
            Quiet progress;
            compressImage(std::move(source), std::make_unique<BZIndexFileInterface>(),
                          disc.bin + ".bz", disc.bin + ".track", progress);
            return imageMb / (now() - start);
        });
    rows.push_back(
        {"compression (command, all cores)", "MB/s", oursCompress, limitCompress, "", ">= 1.7"});

    const auto [limitDecompress, oursDecompress] = bestByTurns(
        2,
        [&] {
            return imageMb / bzipOneThread(disc.bin, disc.bin + ".bz", disc.bin + ".track", false);
        },
        [&] {
            const double start = now();
            auto reader = std::make_unique<BZIndexFileInterface>();
            reader->openFile(disc.bin + ".bz");
            Quiet progress;
            decompressImage(folder + "/bench.out", std::move(reader), progress);
            const double rate = imageMb / (now() - start);
            std::remove((folder + "/bench.out").c_str());
            return rate;
        });
    rows.push_back({"decompression (command)", "MB/s", oursDecompress, limitDecompress, "", ""});

    switchImage(settings, disc.bin + ".bz");
    // Its limit is libbz2's decompression again, measured by turns with these reads.
    const auto [limitBz, oursBz] = bestByTurns(
        2,
        [&] {
            return disc.sectors /
                   bzipOneThread(disc.bin, disc.bin + ".bz", disc.bin + ".track", false);
        },
        [&] { return pluginSequential(plugin, disc.sectors); });
    rows.push_back(
        {"compressed sequential reads via exports", "sectors/s", oursBz, limitBz, "", ">= 0.9"});

    // ECM: reads against the EDC and ECC they must compute; opening against reading the file.
    const EcmDisc ecm = makeEcmDisc(disc, folder);
    preadSequential(ecm.ecm);
    switchImage(settings, ecm.ecm);
    const auto [limitEcm, oursEcm] = bestByTurns(
        3, [&] { return ecmRebuildAlone(ecm); },
        [&] { return pluginSequential(plugin, ecm.sectors); });
    rows.push_back({"ECM sequential reads via exports", "sectors/s", oursEcm, limitEcm, "",
                    ">= 0.9 (EDC and ECC alone)"});
    // Rates, so the best of each side is its fastest run.
    const auto [readRate, openRate] = bestByTurns(
        3, [&] { return 1 / preadSeconds(ecm.ecm); }, [&] { return 1 / ecmOpenSeconds(ecm.ecm); });
    rows.push_back({"opening a 650 MB ECM (building its map)", "ms", 1e3 / openRate, 1e3 / readRate,
                    "", "<= 1.3 (one sequential read)"});

    const double callback = audioCallbackMs(disc);
    rows.push_back({"audio callback, 9408-byte buffer", "ms CPU", callback, 9408.0 / 176400.0 * 1e3,
                    "", "budget"});

    const double peak = peakMemoryMb(argv[0], disc.bin);
    rows.push_back({"peak memory, 256 MB cache, whole disc", "MB", peak,
                    256 * 445 * 2352.0 / 1048576.0, "", "payload"});

    // CHD: the exports against chdman extracting the same file to memory, in this run.
    const ChdDisc chd = makeChdDisc(disc, folder);
    preadSequential(chd.chd);
    const double extract = chdmanExtractSeconds(chd.chd);
    switchImage(settings, chd.chd);
    const double oursChd = pluginSequential(plugin, chd.sectors);
    rows.push_back({"CHD sequential reads via exports", "sectors/s", oursChd, chd.sectors / extract,
                    "", ">= 1.2 (chdman extractcd)"});
    const std::vector<double> latency = chdRandomReadsUs(chd.chd, chd.sectors);
    rows.push_back(
        {"CHD random single-sector read, median", "us", latency[latency.size() / 2], 0, "", ""});
    rows.push_back({"CHD random single-sector read, p99", "us", latency[latency.size() * 99 / 100],
                    0, "", ""});
    const int chdCacheMb = 64;
    rows.push_back({"peak memory, CHD, 64 MB cache, whole disc", "MB",
                    peakMemoryMb(argv[0], chd.chd, chdCacheMb), chdCacheMb + 16.0, "",
                    "<= 1 (cache + 16 MB)"});
    rows.push_back({"peak memory, CHD disc, reads and player, 64 MB", "MB",
                    peakMemoryMb(argv[0], chd.chd, chdCacheMb, "--disc-memory-child"),
                    chdCacheMb + 16.0, "", "<= 1 (cache + 16 MB)"});

    // Disc 1 the sheet, disc 2 the CHD made from it.
    const std::string playlist = folder + "/bench.m3u";
    {
        std::ofstream out(playlist, std::ios::trunc);
        out << disc.cue << "\n" << chd.chd << "\n";
    }
    // The machine may have let the sheet's pages go since the first rows read them: a swap
    // would wait for the disk where a fresh open of the CHD does not.
    preadSequential(disc.bin);
    preadSequential(chd.chd);
    const auto [swap, freshOpen] = swapAndFreshOpen(plugin, settings, playlist);
    rows.push_back({"disc swap (close, open disc 2, first sector)", "ms", swap * 1e3,
                    freshOpen * 1e3, "", "<= 1.2 (fresh open of disc 2)"});
    // A child against its parent alone, by turns, each in a fresh process: the plugin
    // takes the image to open from the settings it read when it loaded.
    const std::string child = makeChdChild(disc, folder, chd);
    preadSequential(child);
    const auto [parentAlone, childReads] = bestByTurns(
        3, [&] { return sequentialInFreshPlugin(argv[0], settings, chd.chd, chd.sectors); },
        [&] { return sequentialInFreshPlugin(argv[0], settings, child, chd.sectors); });
    rows.push_back({"child CHD sequential reads via exports", "sectors/s", childReads, parentAlone,
                    "", ">= 0.9 (its parent alone)"});
    // PBP: the exports against zlib inflating the same blocks, by turns.
    const std::string pbp = makePbpDisc(disc, folder);
    preadSequential(pbp);
    switchImage(settings, pbp);
    const auto [limitPbp, oursPbp] = bestByTurns(
        3, [&] { return inflateBlocksAlone(pbp); },
        [&] { return pluginSequential(plugin, disc.sectors); });
    rows.push_back({"PBP sequential reads via exports", "sectors/s", oursPbp, limitPbp, "",
                    ">= 0.9 (zlib inflate alone)"});

    addAudioRows(rows, plugin, settings, folder);
    addStorageRows(rows, argv[0], disc, chd.chd);

    addHashRow(rows, disc);
    addConvertRow(rows, disc, folder);

    addChdWriteRows(rows, disc, folder);
    addConvertCommandChdRow(rows, disc, folder);
    const CollectionBench collection = makeCollection(disc, folder);
    addCollectionVerifyRows(rows, collection);
    addCollectionConvertRows(rows, collection, folder);

    std::printf("image: %s, %.0f MB, %u sectors\n\n", disc.bin.c_str(), imageMb, disc.sectors);
    std::printf("%-42s %14s %14s %8s  %-10s %s\n", "measure", "value", "limit", "ratio", "unit",
                "goal");
    std::ofstream csv(folder + "/bench.csv");
    csv << "measure,unit,value,limit,ratio,goal\n";
    for (const Row& row : rows) {
        // For time and memory the ratio is the share of the limit used; elsewhere, of the speed.
        const double ratio = row.limit > 0 ? row.value / row.limit : 0;
        char ratioText[32] = "-";
        if (row.limit > 0) std::snprintf(ratioText, sizeof ratioText, "%.3f", ratio);
        char limitText[32] = "-";
        if (row.limit > 0) std::snprintf(limitText, sizeof limitText, "%.4g", row.limit);
        std::printf("%-42s %14.4g %14s %8s  %-10s %s\n", row.measure.c_str(), row.value, limitText,
                    ratioText, row.unit.c_str(), row.goal.c_str());
        csv << '"' << row.measure << "\"," << row.unit << ',' << row.value << ','
            << (row.limit > 0 ? std::to_string(row.limit) : "") << ','
            << (row.limit > 0 ? std::to_string(ratio) : "") << ',' << row.goal << '\n';
    }
    std::printf("\nwritten: %s/bench.csv\n", folder.c_str());
    return 0;
}
