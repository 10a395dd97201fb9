// The command-line companion of the plugin, on the same settings and the same readers.
//   cdrtarko config list | get NAME | set NAME VALUE
//   cdrtarko info IMAGE
//   cdrtarko disc [N|next|prev]   (the discs of the autorun playlist; which one goes in)
//   cdrtarko verify IMAGE         (exit 0 only when every part was checked and is good)
//   cdrtarko verify --dat FILE.dat IMAGE   (exit 0 only when the dat lists the image)
//   cdrtarko hash IMAGE           (each track file as a dump catalogue cuts it, hashed)
//   cdrtarko convert [OPTION...] IMAGE OUT   (a CHD, or a sheet with one file per track)
//   cdrtarko verify --dat FILE.dat PATH...    (every disc of folders and images)
//   cdrtarko convert --to chd|cue PATH... OUTFOLDER   (the same discs, converted)
//   cdrtarko compress FILE        (writes FILE.bz and FILE.track)
//   cdrtarko decompress FILE.bz   (writes FILE)
//   cdrtarko --help | --version
// Every failure ends with a nonzero status and one line on standard error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "audio/PlayCDDAData.h"
#include "base/SettingsStore.h"
#include "check/RedumpDat.h"
#include "check/RedumpTracks.h"
#include "cli/Collection.h"
#include "cli/Convert.h"
#include "cli/Terminal.h"
#include "disc/CDInterface.h"
#include "disc/DiscImage.h"
#include "disc/DiscPreload.h"
#include "file/ChdFileInterface.h"
#include "file/CompressedFileInterface.h"
#include "file/EcmFileInterface.h"
#include "file/ImageFormat.h"
#include "file/MdsFileInterface.h"
#include "file/NrgFileInterface.h"
#include "file/PbpFileInterface.h"
#include "file/PpfLayer.h"
#include "file/SectorEcc.h"
#include "file/SpanFileInterface.h"
#include "platform/CommandLine.h"
#include "platform/Dialog.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/SettingsBackend.h"
#include "subchannel/SubchannelData.h"
#include "write/BzWriter.h"

namespace {

constexpr const char* raiseSource = "cdrtarko";

// The lines for convert and the collection commands come from convertHelp and collectionHelp,
// spliced in before compress. The exit statuses in the last paragraph are typed out as digits, so
// a changed status constant needs its digit changed here as well.
int help() {
    std::cout << "Usage: cdrtarko COMMAND [ARGUMENT...]\n"
                 "The command-line companion of the TarkoCDR CD-ROM plugin: the same settings and\n"
                 "the same image readers as the plugin.\n"
                 "\n"
                 "  config list              print every setting as NAME=VALUE\n"
                 "  config get NAME          print one setting\n"
                 "  config set NAME VALUE    change one setting (autorun, repeat, volume, ...)\n"
                 "  info IMAGE               describe what the plugin sees in an image: reader,\n"
                 "                           layout file, track table, subchannel source, patch\n"
                 "  verify IMAGE             check every part of an image against its checksums:\n"
                 "                           the image's own, else each sector's EDC and ECC;\n"
                 "                           status 0 only when all of it was checked and good;\n"
                 "                           a patch (.ppf) beside it is not applied\n"
                 "  verify --dat FILE.dat IMAGE\n"
                 "                           rebuild each track file as a Redump dat lists it\n"
                 "                           and look the disc up: status 0 verified, 4 data\n"
                 "                           track verified but audio tracks or the track count\n"
                 "                           differ, 5 not in this dat; as dumped, no patch\n"
                 "  hash IMAGE               print each track file's name, size, CRC-32, MD5\n"
                 "                           and SHA-1, cut as Redump cuts a disc\n"
                 "  disc [N|next|prev]       list the discs of the autorun playlist (.m3u), or\n"
                 "                           choose the one put in at the next open\n"
              << convertHelp << collectionHelp
              << "  compress FILE            write FILE.bz and FILE.track from a raw image\n"
                 "  decompress FILE.bz       write FILE back from a compressed image\n"
                 "  --help                   show this help\n"
                 "  --version                show the version\n"
                 "\n"
                 "Settings live in $TARKOCDR_SETTINGS, else $XDG_CONFIG_HOME/TarkoCDR/settings.\n"
                 "Exit status: 0 done, 1 failed (verify: damaged; convert: nothing written),\n"
                 "2 bad usage, 3 verify: all that could be checked is good, but part of the\n"
                 "image carries no checksum, 4 verify --dat and convert --dat: data track\n"
                 "verified, the rest differs, 5 verify --dat and convert --dat: not in this dat\n"
                 "(convert wrote its outputs all the same), 6 convert: an output exists, nothing\n"
                 "written, 130 cancelled with Ctrl-C (convert: nothing written). For a\n"
                 "collection: 1 some disc unreadable or failed, 4 some mismatch, 5 some not\n"
                 "in the dat, the first that applies; 130 cancelled (convert keeps the discs\n"
                 "done).\n";
    return 0;
}

int version() {
    std::cout << "cdrtarko (TarkoCDR) " << TARKO_VERSION << "\n";
    return 0;
}

bool knownSetting(const std::string& name) {
    const std::vector<std::string>& names = SettingsStore::names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

void listDiscs(const std::vector<std::string>& discs, size_t current) {
    for (size_t k = 0; k < discs.size(); ++k)
        std::cout << (k + 1 == current ? "* " : "  ") << "disc " << k + 1 << ": " << discs[k]
                  << "\n";
}

// The discs of the autorun playlist, and the one put in at the next open.
int disc(int argc, char** argv) {
    if (argc > 3) return misused("disc takes one of N, next or prev");
    const std::string playlist = SettingsStore::value("autorun");
    const std::vector<std::string> discs =
        playlist.empty() ? std::vector<std::string>() : discsOf(playlist);
    if (discs.empty())
        RAISE(Exception("The autorun image is no playlist (.m3u) or PBP of several discs: set "
                        "one with 'cdrtarko config set autorun GAME.m3u'"));
    const size_t count = discs.size();
    size_t current = chosenDisc(playlist, count);
    if (argc == 3) {
        const std::string which = argv[2];
        char* end = nullptr;
        // strtol leaves `end` on the first character it did not use, so "2x" stops at 'x' and is
        // refused. For an empty argument `end` is at the terminator too, which is why emptiness is
        // tested separately. A number too large for long comes back as LONG_MAX and fails the
        // upper bound.
        const long number = std::strtol(which.c_str(), &end, 10);
        // Both directions wrap round, on numbers that start at 1. With 3 discs, next from 3 gives
        // 3 % 3 + 1 = 1, and prev from 1 gives (1 + 3 - 2) % 3 + 1 = 3; adding count before taking
        // 2 away keeps the unsigned sum from going below zero. count is not 0 here, since an empty
        // list has already raised.
        if (which == "next")
            current = current % count + 1;
        else if (which == "prev")
            current = (current + count - 2) % count + 1;
        else if (!which.empty() && *end == '\0' && number >= 1 && size_t(number) <= count)
            current = size_t(number);
        else
            return misused("no disc '" + which + "': the playlist has discs 1 to " +
                           std::to_string(count));
        chooseDisc(playlist, current);
        SettingsStore::save();
    }
    std::cout << "Playlist: " << playlist << "\n";
    listDiscs(discs, current);
    if (argc == 3) std::cout << "Disc " << current << " goes in at the next open.\n";
    return 0;
}

// argc counts the program name and "config", so list needs 3, get 4 and set 5. Anything else,
// extra arguments included, falls through to the usage error at the end.
int config(int argc, char** argv) {
    const std::string verb = argc > 2 ? argv[2] : "";
    if (verb == "list" && argc == 3) {
        for (const std::string& name : SettingsStore::names())
            std::cout << name << "=" << SettingsStore::value(name) << "\n";
        return 0;
    }
    if ((verb == "get" && argc == 4) || (verb == "set" && argc == 5)) {
        const std::string name = argv[3];
        if (!knownSetting(name)) return misused("unknown setting '" + name + "'");
        if (verb == "get") {
            std::cout << SettingsStore::value(name) << "\n";
            return 0;
        }
        SettingsStore::value(name) = argv[4];
        SettingsStore::save();
        // No result of save() is looked at, so success is judged by loading the setting again into
        // a separate map and comparing it with the argument. Comparing with
        // SettingsStore::value(name) would prove nothing, as it was just assigned.
        std::map<std::string, std::string> check;
        if (!loadSettings({name}, check) || check[name] != argv[4]) {
            std::cerr << "cdrtarko: cannot save settings to " << settingsFilePath() << "\n";
            return statusFailed;
        }
        return 0;
    }
    return misused("config takes list, get NAME or set NAME VALUE");
}

std::string frames(const CDTime& t) { return std::to_string(t.absoluteFrame()); }

void describeChd(const ChdFile& chd) {
    std::cout << "CHD: version " << chdVersion << ", codecs";
    // Zero entries among the codecs are skipped; `any` remembers whether one was named, so that a
    // CHD with only zero entries says "none".
    bool any = false;
    for (uint32_t codec : chd.codecs())
        if (codec) std::cout << " " << chdTagText(codec), any = true;
    if (!any) std::cout << " none";
    std::cout << ", hunk size " << chd.hunkBytes() << " bytes (" << chd.framesPerHunk()
              << " frames), " << chd.hunkCount() << " hunks\n";
    for (const ChdTrack& t : chd.tracks()) {
        std::cout << "  track " << t.number << ": " << t.type << ", " << t.frames
                  << " frames, pregap " << t.pregap;
        if (t.pregap) std::cout << (t.pregapStored() ? " (stored)" : " (not stored)");
        std::cout << ", subcode " << t.subType << "\n";
    }
    for (const ChdFile* parent = chd.parent(); parent; parent = parent->parent())
        std::cout << "Parent: " << parent->path() << " (SHA-1 " << Sha1::hex(parent->sha1())
                  << ")\n";
}

void describePbp(const PbpFileInterface& pbp) {
    std::cout << "Title: " << pbp.title() << "\n"
              << "Disc id: " << (pbp.discId().empty() ? "none" : pbp.discId()) << "\n"
              << "PBP: disc " << pbp.discNumber() << " of " << pbp.discCount() << ", "
              << pbpSectorsPerBlock << "-sector blocks: " << pbp.blockCount() << "\n";
    for (const std::string& note : pbp.notes()) std::cout << "  note: " << note << "\n";
}

void describeNrg(const NrgImage& nrg) {
    std::cout << "Nero: version " << nrg.version << (nrg.version == 2 ? " (NER5)" : " (NERO)")
              << ", " << (nrg.trackAtOnce ? "track at once" : "disc at once") << ", chunks";
    for (const std::string& id : nrg.chunks) std::cout << " " << id;
    std::cout << "\n";
    for (const NrgTrack& t : nrg.tracks) {
        std::cout << "  track " << t.number << ": " << nrgModeName(t.code);
        if (t.readAs != t.code) std::cout << ", read as " << nrgModeName(t.readAs);
        // The pregap is the distance between the two indexes: index0 850 and index1 1000 print
        // 150, and equal indexes print 0 with no word on storage.
        std::cout << ", " << t.sectorBytes << "-byte sectors, " << t.sectors << " frames, pregap "
                  << t.index1 - t.index0;
        if (t.index1 != t.index0) std::cout << (t.storedPregap ? " (stored)" : " (not stored)");
        std::cout << ", INDEX 01 at byte " << t.index1Offset << "\n";
    }
    for (const std::string& note : nrg.notes) std::cout << "  note: " << note << "\n";
}

void describeMds(const MdsFileInterface& mds) {
    std::cout << "MDS: version " << mds.version() << "\n";
    for (const std::string& file : mds.dataFiles()) std::cout << "  data file: " << file << "\n";
    for (const MdsTrack& t : mds.tracks()) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "0x%02X", t.mode);
        // A negative index0 is raised to 0 first: index0 -150 with index1 0 gives a pregap of 0,
        // while index0 1000 with index1 1150 gives 150. verifySectors() clamps the same way.
        const int32_t pregap = t.index1 - std::max(t.index0, 0);
        std::cout << "  track " << t.number << ": mode " << mode << ", " << t.sectorSize
                  << "-byte sectors" << (t.subchannel ? " with subchannel" : "") << ", "
                  << t.end - t.index1 << " frames, pregap " << pregap;
        if (pregap) std::cout << (t.pregapStored ? " (stored)" : " (not stored)");
        std::cout << "\n";
    }
    for (const std::string& note : mds.notes()) std::cout << "  note: " << note << "\n";
}

std::string msf(const CDTime& t) {
    std::ostringstream out;
    t.writeMSF(out);
    return out.str();
}

// The open's own trace lines would repeat what the tool prints.
void openQuietly(CDInterface& disc, const std::string& path,
                 CDInterface::Patches patches = CDInterface::Patches::apply) {
    // cout writes into `trace` while the disc opens, and what lands there is dropped. `trace` dies
    // with this function, so cout must get its own buffer back on both ways out; otherwise the
    // next print would go through a dangling pointer. cerr is untouched.
    std::ostringstream trace;
    std::streambuf* saved = std::cout.rdbuf(trace.rdbuf());
    try {
        disc.open(path, patches);
    } catch (...) {
        std::cout.rdbuf(saved);
        throw;
    }
    std::cout.rdbuf(saved);
}

void describePatch(const DiscImage& opened, const FileInterface* reader) {
    if (opened.patch.empty()) return;
    std::cout << "Patch: " << opened.patch;
    // An applied patch is recognised by a PpfLayer as the outermost reader, so info() passes
    // disc.reader() and not the image reader it describes elsewhere. With a patch named but no
    // such layer, patchRefused tells the reason.
    if (auto* layer = dynamic_cast<const PpfLayer*>(reader)) {
        const PpfPatch& patch = layer->patch();
        std::cout << ", PPF " << patch.version << ".0, changes " << patch.changedBytes
                  << " bytes\n";
        if (!patch.description.empty()) std::cout << "  description: " << patch.description << "\n";
        if (const uint64_t past = layer->bytesPastEnd())
            std::cout << "  note: " << past << " bytes past the end of the disc are left out\n";
    } else {
        std::cout << ", not applied: " << opened.patchRefused << "\n";
    }
}

// With "preload" on, the disc in the drive is copied into memory: the tool copies it too,
// so what it says is what the drive does.
void describePreload(CDInterface& disc) {
    DiscPreload* copy = disc.preload(false);
    if (!copy) return;
    // The results below are read only once wait() has returned, because the copy may still be
    // running before that. A refusal is looked at first, then completeness; a copy that is neither
    // refused nor complete counts as stopped. The size is in units of 1048576 bytes, so 734003200
    // bytes print as 700.0 MB.
    copy->wait();
    char size[32];
    std::snprintf(size, sizeof size, "%.1f MB", double(copy->bytes()) / (1 << 20));
    if (!copy->refusal().empty())
        std::cout << "Preload: refused: " << copy->refusal() << "\n";
    else if (copy->complete())
        std::cout << "Preload: the disc is in memory (" << size << ")\n";
    else
        std::cout << "Preload: stopped, the disc's files cannot all be read\n";
}

int info(const std::string& path) {
    std::string image = path;
    CDInterface disc;
    openQuietly(disc, image);
    // For a playlist the disc opened is one of its entries; from here `image` names that entry's
    // own image, so that the lines below speak of the disc and not of the list.
    if (!disc.description().playlist.empty()) {
        std::cout << "Playlist: " << image << ", " << disc.description().discs.size() << " discs\n";
        listDiscs(disc.description().discs, disc.description().disc);
        image = disc.description().discImage;
    }
    // A Nero image whose pregaps are not all in the file is read in pieces: still one image.
    const NrgFileInterface* nrg = nrgReaderOf(disc.reader());
    const FileInterface* own = nrg ? nrg : imageReader(disc.reader());
    std::cout << "Image: " << image << "\n"
              << "Reader: " << own->kind() << " " << own->getFileName() << "\n";
    // A sheet of several files: each file's own reader (raw, ECM, FLAC audio...).
    if (auto* span = dynamic_cast<const SpanFileInterface*>(own)) {
        std::cout << "Files:\n";
        for (size_t k = 0; k < span->files().size(); ++k) {
            const FileInterface& file = *span->files()[k].reader;
            std::cout << (k + 1 < 10 ? "  " : " ") << k + 1 << "  " << file.kind() << "  "
                      << file.getFileName() << "\n";
        }
    }
    // A separate layout file wins over anything in the image. Without one, an image that has no
    // table of its own is reported as a single track. Entry 0 of the track table is the lead-out,
    // hence one less in the count: trackCount() 4 prints "Tracks: 3".
    std::cout << "Layout: "
              << (!disc.layoutFileName().empty() ? disc.layoutFileName()
                  : !own->ownLayout()            ? "none (one track)"
                                                 : "the table stored in the image")
              << "\n"
              << "Tracks: " << disc.trackCount() - 1 << "\n"
              << "  #  start     end       length    (frames: start end length)\n";
    for (unsigned i = 0; i < disc.trackCount(); ++i) {
        Track t = disc.getTrack(i);
        std::cout << (i == 0 ? " LO" : (i < 10 ? "  " : " ") + std::to_string(i)) << "  "
                  << msf(t.start) << "  " << msf(t.end) << "  " << msf(t.length) << "  ("
                  << frames(t.start) << " " << frames(t.end) << " " << frames(t.length) << ")\n";
    }
    const DiscImage& opened = disc.description();
    if (!disc.layoutFileName().empty())
        std::cout << "Pregap rule: "
                  << (opened.rule == PregapRule::accurate ? "accurate (the disc's true table)"
                                                          : "default (only track 1 moves by 2 s)")
                  << "\n";
    if (!opened.origins.empty()) {
        std::cout << "  #  INDEX 00  INDEX 01  file\n";
        // origins has no lead-out entry: element 0 is track 1, unlike getTrack(), where track 1 is
        // entry 1. A track without an INDEX 00 shows dashes instead of a time.
        for (size_t i = 0; i < opened.origins.size(); ++i) {
            const TrackOrigin& origin = opened.origins[i];
            std::cout << (i + 1 < 10 ? "  " : " ") << i + 1 << "  "
                      << (origin.index0.isSet() ? msf(origin.index0) : "--:--:--") << "  "
                      << msf(origin.index1) << "  " << origin.file << "\n";
        }
    }
    // Images of user data: what each track keeps of its sectors.
    const std::vector<uint32_t>& stored = opened.sectorBytes;
    // Stays silent when each track keeps whole sectors. Once one differs, the list covers every
    // track, and those with whole sectors carry no remark: sizes 2048 and sectorBytes give two
    // rows, only the first with an explanation.
    if (std::any_of(stored.begin(), stored.end(), [](uint32_t b) { return b != sectorBytes; })) {
        std::cout << "Sectors stored:\n";
        for (size_t i = 1; i <= stored.size(); ++i) {
            const uint32_t bytes = stored[i - 1];
            std::cout << (i < 10 ? "  " : " ") << i << "  " << bytes << " bytes"
                      << (bytes == 2048 || bytes == 2324
                              ? " of user data: sync, header, EDC and ECC rebuilt"
                          : bytes == 2336 ? " after the header: sync and header rebuilt"
                                          : "")
                      << "\n";
        }
    }
    if (opened.pregapsLeftOut)
        std::cout << "The sheet stores pregaps the default table leaves out; for the disc's true "
                     "table: cdrtarko config set pregaps accurate\n";
    SubchannelData* sub = disc.subchannelSource();
    std::cout << "Subchannel: " << sub->kind();
    if (sub->coveredSectors()) std::cout << ", " << sub->coveredSectors() << " sectors";
    std::cout << "\n";
    if (!disc.libCrypt().discId.empty()) std::cout << "Disc id: " << disc.libCrypt().discId << "\n";
    if (const std::string protection = describeLibCrypt(disc.libCrypt()); !protection.empty())
        std::cout << protection << "\n";
    describePatch(opened, disc.reader());
    if (auto* chd = dynamic_cast<const ChdFileInterface*>(own)) describeChd(chd->image());
    if (auto* pbp = dynamic_cast<const PbpFileInterface*>(own)) describePbp(*pbp);
    if (nrg) describeNrg(nrg->image());
    if (auto* mds = dynamic_cast<const MdsFileInterface*>(own)) describeMds(*mds);
    if (preloadSetting()) describePreload(disc);
    return 0;
}

// Turns a sector number that counts from the first stored sector into disc time: 0 gives the time
// of firstStoredSector.
std::string timeOfFrame(uint32_t lba) {
    return msf(CDTime(lba, CDTime::AbsoluteFrame) + firstStoredSector);
}

// One image of a chain; `role` says which, for the report.
int verifyChdImage(const ChdFile& chd, const std::string& role, TerminalProgress& progress) {
    ChdDecoder decoder(chd.hunkBytes());
    ChdFileHandle file(chd.path());
    std::unique_ptr<ChdParentReader> parent =
        chd.parent() ? std::make_unique<ChdParentReader>(*chd.parent()) : nullptr;
    std::vector<uint8_t> hunk(chd.hunkBytes());
    Sha1 sha;
    uint64_t left = chd.logicalBytes();
    for (uint32_t h = 0; h < chd.hunkCount(); ++h) {
        chd.readHunk(h, hunk.data(), decoder, file, parent.get());
        // Hunks are hashed in order, up to logicalBytes() and no further, since the last hunk can
        // be only partly used. With 19584-byte hunks and 50000 logical bytes the lengths are
        // 19584, 19584 and 10832. Hashing the whole last hunk would give another SHA-1.
        const size_t used = static_cast<size_t>(std::min<uint64_t>(left, hunk.size()));
        sha.update(hunk.data(), used);
        left -= used;
        progress.setValue(float(h + 1) / float(chd.hunkCount()));
        // Leaves before the digest is compared: a hash over part of the data would not match the
        // header and would be reported as damage.
        if (!progress.shown()) return statusCancelled;
    }
    const Sha1::Digest digest = sha.finish();
    // No result of readHunk() is tested, and fail() is followed by more checks and then "intact",
    // so both are relied on to raise when something is wrong. An image without a data SHA-1 skips
    // this comparison.
    if (chd.hasRawSha1() && digest != chd.rawSha1())
        chd.fail("its data does not match the SHA-1 in its header",
                 "data " + Sha1::hex(digest) + ", header " + Sha1::hex(chd.rawSha1()));
    // The overall SHA-1 is what a child names its parent by: check it covers this data.
    const bool hasOverall =
        std::any_of(chd.sha1().begin(), chd.sha1().end(), [](uint8_t b) { return b != 0; });
    // A header SHA-1 of all zero bytes is taken as not recorded. The overall value is computed
    // from `digest`, the one just taken over the hunks, so a match ties the header to the data
    // read here and not to the header's own copy of the data SHA-1.
    if (hasOverall && chd.hasRawSha1() && chd.overallSha1(digest) != chd.sha1())
        chd.fail("its data and metadata do not match the overall SHA-1 in its header",
                 "computed " + Sha1::hex(chd.overallSha1(digest)) + ", header " +
                     Sha1::hex(chd.sha1()));
    const std::vector<ChdMapEntry>& map = chd.hunkMap();
    const auto fromParent = std::count_if(
        map.begin(), map.end(), [](const ChdMapEntry& e) { return e.kind == ChdMapEntry::parent; });
    std::cout << chd.path() << role << ": intact, " << chd.hunkCount() << " hunks";
    if (fromParent) std::cout << " (" << fromParent << " from its parent)";
    std::cout << ", every CRC-16";
    if (chd.hasRawSha1())
        std::cout << (hasOverall ? ", the data SHA-1 and the overall SHA-1"
                                 : " and the data SHA-1");
    std::cout << " checked\n";
    return 0;
}

// The image, then each parent it reads from.
int verifyChd(const std::string& path, TerminalProgress& progress) {
    ChdFile chd(path);
    // The child is checked first, then its parent and so on up the chain, and the first status
    // other than 0 ends the walk. A child takes hunks from its parent, so it is only as good as
    // the whole chain; the role text ties a parent's line to the path the user asked for.
    for (const ChdFile* image = &chd; image; image = image->parent()) {
        const int status =
            verifyChdImage(*image, image == &chd ? "" : " (parent of " + path + ")", progress);
        if (status != 0) return status;
    }
    return 0;
}

int verifyCompressed(const std::string& path, TerminalProgress& progress) {
    BZIndexFileInterface reader;
    reader.openFile(path);
    const uint32_t sectors =
        reader.getCDLength().absoluteFrame() - firstStoredSector.absoluteFrame();
    // Rounds up, so that a short last chunk is checked as well: 25 sectors in chunks of 10 give
    // (25 + 9) / 10 = 3.
    const uint32_t chunks = (sectors + reader.framesPerChunk - 1) / reader.framesPerChunk;
    for (uint32_t k = 0; k < chunks; ++k) {
        const uint32_t lba = k * reader.framesPerChunk;
        try {
            QuietRaise quiet;
            // Each chunk's first sector makes the reader decompress that chunk.
            reader.seek(CDTime(lba, CDTime::AbsoluteFrame) + firstStoredSector);
        } catch (const Exception& error) {
            Exception failure("Error reading compressed track file " + path);
            failure.addLine("chunk " + std::to_string(k) + " (disc time " + timeOfFrame(lba) +
                            ") is damaged");
            for (const std::string& line : error.messageLines()) failure.addLine(line);
            RAISE(failure);
        }
        progress.setValue(float(k + 1) / float(chunks));
        if (!progress.shown()) return 130;
    }
    std::cout << path << ": intact, " << chunks << " chunks decompressed\n";
    return 0;
}

constexpr int statusUnchecked = 3; // all that could be checked is good, not all of it

// The ECM files a disc reads from: the image itself, or the data files of its sheet. Empty
// unless every file is one.
std::vector<const EcmFileInterface*> ecmFilesOf(FileInterface* reader) {
    std::vector<const EcmFileInterface*> found;
    if (auto* ecm = dynamic_cast<const EcmFileInterface*>(reader)) found.push_back(ecm);
    if (auto* sheet = dynamic_cast<const SpanFileInterface*>(reader))
        for (const SpanFile& file : sheet->files()) {
            auto* ecm = dynamic_cast<const EcmFileInterface*>(file.reader.get());
            // One file without an ECM checksum makes the answer empty. verifySectors() takes a
            // list with anything in it as cover for every sector of the disc, so a list of just
            // some files would pass unchecked sectors as checked.
            if (!ecm) return {};
            found.push_back(ecm);
        }
    return found;
}

// An ECM file stores the EDC of the whole image it holds, so every byte of it is checked;
// `computed` receives the EDC of what it decodes to. Takes rebuilding every sector.
bool ecmChecksumMatches(const std::string& path, uint32_t& computed, TerminalProgress& progress) {
    EcmFileInterface reader;
    reader.openFile(path);
    std::vector<uint8_t> piece(64 * size_t(sectorBytes));
    computed = 0;
    const uint64_t total = reader.decodedBytes();
    // Works through the file in pieces of 64 sectors, the last one shorter where the total does
    // not divide evenly. A cancel ends the loop early and leaves `computed` covering part of the
    // file, so the caller has to ask progress.shown() before it believes the result.
    for (uint64_t at = 0; at < total && progress.shown(); at += piece.size()) {
        const size_t size = static_cast<size_t>(std::min<uint64_t>(piece.size(), total - at));
        reader.readDecoded(at, size, piece.data());
        // The EDC of the earlier pieces goes in as the starting value, so the result is that of
        // one pass over the whole image; the pieces must come in order.
        computed = sectorEdc(piece.data(), size, computed);
        progress.setValue(float(double(at + size) / double(total)));
    }
    return computed == reader.storedChecksum();
}

std::string hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// For images that store no checksums of their own: each sector's EDC and ECC, where it
// carries them, and the checksum of ECM files over all they hold. "intact" only when every
// sector was checked.
int verifySectors(const std::string& path, TerminalProgress& progress) {
    CDInterface disc;
    // With patches left out the sectors are checked as the dump holds them; a patch changes bytes,
    // and an EDC stored before the change might then no longer fit.
    openQuietly(disc, path, CDInterface::Patches::leaveOut);
    // Layouts count their table in their own way; every sector stored is read either way.
    const CDTime first = firstStoredSector;
    // The start of entry 0, the lead-out, and the reader's own length can differ; the later one is
    // taken, so sectors past the shorter of the two are still read. The sector at `end` itself is
    // not visited.
    const CDTime end = std::max(disc.getTrack(0).start, disc.reader()->getCDLength());
    const uint32_t count = end.absoluteFrame() - first.absoluteFrame();
    // Sectors a reader builds itself (CHD tracks stored without sync, EDC and ECC) only
    // carry checksums computed here: they prove nothing.
    std::vector<std::pair<CDTime, CDTime>> rebuilt;
    // `rebuilt` holds half-open spans of disc time, first sector in and end out. Track positions
    // count from 0 at the first stored sector, so `first` is added to both ends. Audio tracks are
    // left out, since audio sectors have no EDC to rebuild and are counted as audio later.
    if (auto* chd = dynamic_cast<ChdFileInterface*>(disc.reader()))
        for (const ChdTrack& track : chd->image().tracks())
            if (track.dataBytes != sectorBytes && !track.isAudio())
                rebuilt.emplace_back(CDTime(track.discStart, CDTime::AbsoluteFrame) + first,
                                     CDTime(track.discEnd(), CDTime::AbsoluteFrame) + first);
    // A cast of index0 -150 to uint32_t would give 4294967146, so a negative value is raised to 0
    // before the cast.
    if (auto* mds = dynamic_cast<const MdsFileInterface*>(imageReader(disc.reader())))
        for (const MdsTrack& track : mds->tracks())
            if (track.sectorSize == 2048)
                rebuilt.emplace_back(
                    CDTime(uint32_t(std::max(track.index0, 0)), CDTime::AbsoluteFrame) + first,
                    CDTime(uint32_t(track.end), CDTime::AbsoluteFrame) + first);
    // The span starts at the first pregap frame the image stores, not at index0: index1 1000 with
    // 150 stored frames starts at 850, and with none stored at 1000. The subtraction is signed so
    // that a result below 0 is raised to 0 instead of wrapping.
    if (const NrgFileInterface* nrg = nrgReaderOf(disc.reader()))
        for (const NrgTrack& track : nrg->image().tracks)
            if (track.cooked())
                rebuilt.emplace_back(
                    CDTime(uint32_t(std::max(0, track.index1 - int32_t(track.storedPregap))),
                           CDTime::AbsoluteFrame) +
                        first,
                    CDTime(uint32_t(track.end()), CDTime::AbsoluteFrame) + first);
    // Walks from the last track down to track 1 and takes the first whose beginning is not after
    // t. `i-- > 1` tests before it lowers i, so with trackCount() 4 the body sees 3, 2, 1 and
    // never the lead-out at 0. A pregap counts as part of the track it leads into; a time before
    // track 1 gives false.
    auto inAudioTrack = [&](const CDTime& t) {
        for (size_t i = disc.trackCount(); i-- > 1;) {
            const Track& track = disc.getTrack(i);
            const CDTime from = track.pregapStart.isSet() ? track.pregapStart : track.start;
            if (t >= from) return track.audio;
        }
        return false;
    };
    uint32_t good = 0, audio = 0, unchecked = 0, built = 0, damaged = 0, done = 0;
    CDTime firstDamaged;
    const char* firstProblem = "";
    for (CDTime t = first; t < end; t = t + oneFrame) {
        disc.reader()->seek(t);
        // Sheets, .toc files and ISO images of user data: the reader says which it built.
        const uint32_t stored = disc.reader()->storedBytes(t);
        // A sector counts as made here if the reader says the image keeps only its user data or if
        // it lies in a rebuilt span. 2336 is not in the test: there just the sync and header are
        // made, and what follows comes from the image and is worth checking.
        const bool madeHere = stored == 2048 || stored == 2324 ||
                              std::any_of(rebuilt.begin(), rebuilt.end(), [&](const auto& span) {
                                  return t >= span.first && t < span.second;
                              });
        // The buffer holds the sector sought above. For a sector made here it is not even looked
        // at, because its checksums would fit whatever user data the image holds.
        const SectorChecksums check =
            madeHere ? SectorChecksums::none : checkSectorChecksums(disc.reader()->getBuffer());
        if (madeHere) {
            ++built;
        } else if (check == SectorChecksums::good) {
            ++good;
        } else if (check == SectorChecksums::none) {
            // A missing checksum is normal in an audio track but a gap elsewhere, so the two are
            // counted apart. Either one keeps the final status from being 0, unless ECM files
            // cover the disc.
            ++(inAudioTrack(t) ? audio : unchecked);
        } else if (damaged++ == 0) {
            firstDamaged = t;
            firstProblem = check == SectorChecksums::badEdc ? "EDC" : "ECC";
        }
        progress.setValue(float(++done) / float(count));
        if (!progress.shown()) return statusCancelled;
    }
    // Sectors without checksums of their own are covered by their file's ECM checksum.
    const std::vector<const EcmFileInterface*> ecmFiles = ecmFilesOf(disc.reader());
    for (const EcmFileInterface* ecm : ecmFiles) {
        uint32_t computed = 0;
        const bool matches = ecmChecksumMatches(ecm->getFileName(), computed, progress);
        // Asked before `matches` is used: a cancelled run has a partial EDC, which would otherwise
        // be reported as a mismatch.
        if (!progress.shown()) return statusCancelled;
        if (matches) continue;
        std::cerr << "cdrtarko: " << path << ": ECM checksum mismatch in " << ecm->getFileName()
                  << " (stored " << hex32(ecm->storedChecksum()) << ", computed " << hex32(computed)
                  << "); ";
        // The ECM checksum says only that something in the file is wrong; a sector whose own EDC
        // or ECC failed in the pass above gives a place to look, if there is one.
        if (damaged)
            std::cerr << "the first damaged sector is at " << msf(firstDamaged) << " (its "
                      << firstProblem << " does not match)\n";
        else
            std::cerr << "no sector's own EDC or ECC shows where\n";
        return statusFailed;
    }
    // Matching ECM checksums do not excuse this: they show that the file decodes to the image it
    // was made from, and that image can have held damaged sectors already.
    if (damaged) {
        std::cerr << "cdrtarko: " << path << ": " << damaged << " damaged data sector"
                  << (damaged == 1 ? "" : "s") << ", the first at " << msf(firstDamaged) << " (its "
                  << firstProblem << " does not match); " << good << " data sectors good\n";
        return statusFailed;
    }
    std::ostringstream said;
    if (!ecmFiles.empty()) {
        said << "ECM checksum good over every byte of " << ecmFiles.size() << " file"
             << (ecmFiles.size() == 1 ? "" : "s") << "; ";
        // The ECM checksum covers these sectors as well, so they no longer count as unchecked. A
        // good disc with 5000 audio sectors gets status 0 this way, and statusUnchecked without
        // ECM files.
        audio = unchecked = built = 0;
    }
    said << good << " data sectors: EDC and ECC good";
    if (audio) said << "; " << audio << " audio sectors carry no checksum";
    if (unchecked)
        said << "; " << unchecked
             << " other sectors carry none (no sync field, mode 0, or Form 2 without EDC)";
    if (built)
        said << "; " << built
             << " sectors rebuilt by the reader around the user data the image keeps, their "
                "sync, header, EDC and ECC computed: nothing to check";
    if (audio || unchecked || built) {
        std::cout << path << ": " << said.str() << "\n";
        return statusUnchecked;
    }
    std::cout << path << ": intact, " << said.str() << "\n";
    return 0;
}

// A CHD checks itself when every hunk has a CRC-16 or the header a SHA-1 of the data.
bool chdChecksItself(const std::string& path) {
    // Without the data SHA-1, one hunk marked unchecked is enough for false. verify() then goes
    // through the sectors, whose own EDC and ECC are the checksums left.
    ChdFile chd(path);
    if (chd.hasRawSha1()) return true;
    const std::vector<ChdMapEntry>& map = chd.hunkMap();
    return std::none_of(map.begin(), map.end(),
                        [](const ChdMapEntry& e) { return e.kind == ChdMapEntry::unchecked; });
}

int verify(const std::string& path) {
    // Lives as long as the check, and its CatchInterrupt with it, so Ctrl-C reaches all three ways
    // below as a cancel they can report.
    TerminalProgress progress("Verifying");
    int status;
    // The format is chosen by comparing text, so the two strings below must stay the same as the
    // names identifyImage() gives; another spelling would quietly send the image to
    // verifySectors().
    const std::string format = identifyImage(path).name;
    if (format == "CHD image" && chdChecksItself(path))
        status = verifyChd(path, progress);
    else if (format == "compressed track file")
        status = verifyCompressed(path, progress);
    else
        status = verifySectors(path, progress);
    if (status == statusCancelled) std::cerr << "cdrtarko: cancelled\n";
    return status;
}


// The table `hash` prints; null when cancelled.
std::unique_ptr<RebuiltDisc> rebuildWithProgress(const std::string& path, const char* title) {
    TerminalProgress progress(title);
    auto disc = std::make_unique<RebuiltDisc>(rebuildTracks(path, progress));
    if (!disc->cancelled) return disc;
    std::cerr << "cdrtarko: cancelled\n";
    return nullptr;
}

void printZerosAssumed(const RebuiltTrack& track) {
    std::cout << "track " << track.number << ": pregap not present in image, zeros assumed\n";
}

int hash(const std::string& path) {
    const std::unique_ptr<RebuiltDisc> disc = rebuildWithProgress(path, "Hashing");
    if (!disc) return statusCancelled;
    std::cout << "Game: " << disc->game << "\n"
              << "      size crc32    md5                              sha1"
                 "                                     file\n";
    const size_t count = disc->tracks.size();
    for (size_t k = 0; k < count; ++k) {
        const RebuiltTrack& track = disc->tracks[k];
        char size[32];
        std::snprintf(size, sizeof size, "%10llu",
                      static_cast<unsigned long long>(track.digests.bytes));
        std::cout << size << " " << track.digests.crcHex() << " " << track.digests.md5Hex() << " "
                  << track.digests.sha1Hex() << " " << redumpTrackName(disc->game, k + 1, count)
                  << "\n";
    }
    // These notes follow the table because they qualify it: the digests of such a track include
    // zeros in place of a pregap the image lacks.
    for (const RebuiltTrack& track : disc->tracks)
        if (track.zerosAssumed) printZerosAssumed(track);
    return 0;
}

std::string trackList(const std::vector<int>& tracks) {
    std::string list;
    for (int track : tracks) list += (list.empty() ? "" : ", ") + std::to_string(track);
    return list;
}

// The user's cue sheet counts only when it is the very file the dat lists.
void describeCue(const DatGame& game, const std::string& imageFile) {
    // Affects the text only; verifyAgainstDat() returns 0 either way. A dat game without cue
    // sheets gets no line. "not checked" covers an image that is not a .cue, a sheet that cannot
    // be read and one whose digests match none listed: a sheet worded differently does not make
    // the tracks wrong.
    if (game.cues.empty()) return;
    bool same = false;
    if (endsWithNoCase(imageFile, ".cue")) {
        std::ifstream in;
        openForReading(in, imageFile);
        std::string text;
        int error = 0;
        if (in && readWholeStream(in, text, error)) {
            const Digests digests = digestsOf(text.data(), text.size());
            same = std::any_of(game.cues.begin(), game.cues.end(),
                               [&](const DatRom& rom) { return romMatches(rom, digests); });
        }
    }
    std::cout << "cue sheet: " << (same ? "identical to the dat's" : "not checked") << "\n";
}

int verifyAgainstDat(const std::string& datPath, const std::string& path) {
    // Read before the long rebuild, so a dat that makes readDat() raise ends the command at once.
    // Warnings go to standard error and do not change the status.
    const DatFile dat = readDat(datPath);
    for (const std::string& warning : dat.warnings)
        std::cerr << "cdrtarko: warning: " << warning << "\n";
    const std::unique_ptr<RebuiltDisc> disc = rebuildWithProgress(path, "Verifying");
    if (!disc) return statusCancelled;
    std::vector<Digests> digests;
    // Same order as disc->tracks: matchDisc() reports differing tracks by number from 1, which is
    // turned back into an index below.
    for (const RebuiltTrack& track : disc->tracks) digests.push_back(track.digests);
    const DatMatch match = matchDisc(dat, digests);
    switch (match.result) {
    case DatMatch::verified:
        std::cout << "verified: " << match.game->name << "\n";
        describeCue(*match.game, disc->imageFile);
        return 0;
    case DatMatch::audioDiffers:
        std::cout << match.game->name << ": data track verified, audio differs (tracks "
                  << trackList(match.differing) << ")\n";
        // Of the tracks that differ, those with an assumed pregap get a note, since zeros put in
        // for missing sectors may be what makes the digest differ. Track number 2 is element 1.
        for (int number : match.differing)
            if (disc->tracks[size_t(number - 1)].zerosAssumed)
                printZerosAssumed(disc->tracks[size_t(number - 1)]);
        return statusDataTrackOnly;
    case DatMatch::trackCountDiffers:
        std::cout << match.game->name << ": data track verified, track count differs (the dat "
                  << "lists " << match.game->tracks.size() << ", the image has "
                  << disc->tracks.size() << ")\n";
        return statusDataTrackOnly;
    case DatMatch::notInDat: break;
    }
    std::cout << "not in this dat: " << disc->game << " (" << dat.fileName << ")\n";
    return statusNotInDat;
}

int compress(const std::string& path) {
    auto source = std::make_unique<UncompressedFileInterface>();
    source->openFile(path);
    TerminalProgress progress("Compressing");
    if (!compressImage(std::move(source), std::make_unique<BZIndexFileInterface>(),
                       compressedPathFor(path), indexPathFor(path), progress)) {
        std::cerr << "cdrtarko: cancelled; nothing written\n";
        return statusCancelled;
    }
    return 0;
}

int decompress(const std::string& path) {
    // Checked before anything is opened, as the output name is worked out from this path. Case
    // does not matter, so GAME.BZ is accepted.
    if (!endsWithNoCase(path, ".bz")) return misused(path + " does not end in .bz");
    auto reader = std::make_unique<BZIndexFileInterface>();
    reader->openFile(path);
    TerminalProgress progress("Decompressing");
    if (!decompressImage(decompressedPathFor(path), std::move(reader), progress)) {
        std::cerr << "cdrtarko: cancelled; nothing written\n";
        return statusCancelled;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments = commandLineArguments(argc, argv);
    std::vector<char*> pointers;
    // argv is rebuilt as pointers into the strings of `arguments`, which therefore must stay
    // unchanged from here on and live until main() ends. &argument[0] is valid for an empty
    // argument as well, and the null at the end is what argv promises.
    for (std::string& argument : arguments) pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    argc = static_cast<int>(arguments.size());
    argv = pointers.data();
    installDialogs(makeSilentDialog()); // errors are printed once, as one line, below
    // Set only when the user has not chosen a driver, and before any command runs, so that the
    // choice is in place by the time sound could be opened.
    if (!std::getenv("SDL_AUDIODRIVER"))
        setEnvironment("SDL_AUDIODRIVER", "dummy"); // describing a disc needs no sound
    if (argc < 2) return misused("no command given");
    const std::string command = argv[1];
    const bool wantsHelp = command == "--help" || command == "-h" || command == "help";
    if ((wantsHelp || command == "--version") && argc > 2)
        return misused(command + " takes no argument");
    if (wantsHelp) return help();
    if (command == "--version") return version();
    // Commands that take one path and nothing else; the lookup at the end of the try block insists
    // on argc 3 for them. verify is here for its form without --dat.
    const std::map<std::string, int (*)(const std::string&)> oneArgument = {
        {"info", info},
        {"verify", verify},
        {"hash", hash},
        {"compress", compress},
        {"decompress", decompress}};
    try {
        if (command == "config") return config(argc, argv);
        if (command == "disc") return disc(argc, argv);
        const std::vector<std::string> rest(argv + 2, argv + argc);
        if (command == "convert")
            return isCollectionConvert(rest) ? convertCollection(rest) : convert(rest);
        // The order matters: the collection form of verify is tested first, then the form with one
        // dat and one image, and what is left must be a plain verify of one file. `verify IMAGE
        // --dat`, when it is no collection, has argc 4 and ends at "takes one file".
        const bool datGiven = std::find(rest.begin(), rest.end(), "--dat") != rest.end();
        if (command == "verify" && datGiven && isCollectionVerify(rest))
            return verifyCollection(rest);
        if (command == "verify" && argc > 2 && std::string(argv[2]) == "--dat") {
            if (argc != 5) return misused("verify --dat takes a dat file and an image");
            return verifyAgainstDat(argv[3], argv[4]);
        }
        auto it = oneArgument.find(command);
        if (it == oneArgument.end()) return misused("unknown command '" + command + "'");
        if (argc != 3) return misused(command + " takes one file");
        return it->second(argv[2]);
    } catch (const Exception& error) {
        // Messages may span several lines and end in breaks, which oneLine() removes to keep one
        // line per failure. Both handlers go on to the return of statusFailed.
        std::cerr << "cdrtarko: " << oneLine(error.messageLines()) << "\n";
    } catch (const std::exception& error) {
        std::cerr << "cdrtarko: " << oneLine({error.what()}) << "\n";
    }
    return statusFailed;
}
