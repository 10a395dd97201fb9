#include "disc/CDInterface.h"

#include <iomanip>
#include <iostream>

#include "audio/PlayCDDAData.h"
#include "disc/DiscId.h"
#include "disc/DiscImage.h"
#include "disc/DiscPreload.h"
#include "file/FileInterface.h"
#include "file/ReadAheadLayer.h"
#include "platform/HostName.h"
#include "subchannel/SubchannelData.h"

namespace {
constexpr const char* raiseSource = "CDInterface";
} // namespace

std::unique_ptr<CDInterface> currentDisc;
int hostTimeLayout = CDTime::msfBCD;

// Only the bare file name counts, compared whole and in lower case: "C:\emu\PCSX2.exe" becomes
// "pcsx2" and gives fsmBinary, while "pcsx2-qt.exe" matches nothing and gives msfBCD. An unknown
// host is treated as epsxe, so it gets fsmBinary.
int timeLayoutForHost(const std::string& executablePath, bool known) {
    std::string name = known ? executablePath : "epsxe";
    if (name.size() >= 2 && name[1] == ':') name.erase(0, 2);
    size_t separator = name.find_last_of("/\\");
    if (separator != std::string::npos) name.erase(0, separator + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    name = lowerAscii(name);
    // pcsxr, PCSX-Reloaded's executable on Linux, descends from pcsx and reads track
    // addresses the same way.
    for (const char* binaryHost : {"epsxe", "pcsx", "pcsx2", "pcsxr", "tester"})
        if (name == binaryHost) return CDTime::fsmBinary;
    return CDTime::msfBCD;
}

CDInterface::CDInterface() {
    std::string path;
    bool known = hostExecutablePath(path);
    hostTimeLayout = timeLayoutForHost(path, known);
}

CDInterface::~CDInterface() {
    copy.reset();
    cdda.reset();
    file.reset();
    subchannel.reset();
}

void CDInterface::open(const std::string& path, Patches patches, Serving serving) {
    std::cout << "CDInterface::open(" << path << ")\n";
    DiscImage opened;
    opened.applyPatches = patches == Patches::apply;
    // What the disc reads, its subchannel file too, for a preload.
    OpenedFiles read;
    try {
        openDiscImage(path, opened);
    } catch (...) {
        keep(opened);
        throw;
    }
    keep(opened);
    // Every reader the disc makes from here on (the player's too) reads ahead.
    if (const size_t ahead = file && serving == Serving::host ? readAheadBytesSetting() : 0)
        file = std::make_unique<ReadAheadLayer>(std::move(file), ahead);

    if (file && !image->patch.empty() && image->patchRefused.empty())
        std::cout << "Patch: " << image->patch << "\n";
    std::cout << "Using tracklist:\n";
    for (const Track& track : tracks) {
        std::cout << std::setw(2) << track.number << ' ';
        track.start.writeMSF(std::cout);
        std::cout << ' ';
        track.end.writeMSF(std::cout);
        std::cout << ' ';
        track.length.writeMSF(std::cout);
        std::cout << '\n';
    }
    std::cout.flush();

    cdda = createCDDAData(tracks, *file);
    // A true table (accurate rule, or stored in the image) marks where pregaps begin; the
    // computed Q follows it. The default table keeps the Q it always had.
    const bool truePositions = tracks.size() > 1 && tracks[1].pregapStart.isSet();
    // Read on a reader of its own: the host's first read finds the disc untouched.
    protection.discId = readDiscId(*file->reopen());
    protection.protectedTitle = libCryptProtected(protection.discId);
    if (!protection.discId.empty()) std::cout << "Disc id: " << protection.discId << std::endl;
    subchannel =
        createSubchannelData(image->basePath, truePositions ? tracks : std::vector<Track>(),
                             file.get(), protection.protectedTitle);
    if (protection.protectedTitle && !subchannel->sourceFile().empty()) {
        protection.keySource = subchannel->sourceFile();
        protection.key = libCryptKey(*subchannel);
    }
    if (protection.protectedTitle) std::cout << describeLibCrypt(protection) << std::endl;
    files = read.files();
    if (serving == Serving::host && preloadSetting()) preload();
}

DiscPreload* CDInterface::preload(bool traced) {
    if (copy || !file) return copy.get();
    copy = std::make_unique<DiscPreload>(files, traced);
    if (!traced) return copy.get();
    if (!copy->refusal().empty())
        std::cout << "Preload refused: " << copy->refusal() << std::endl;
    else
        std::cout << "Preload: reading the disc into memory" << std::endl;
    return copy.get();
}

void CDInterface::keep(DiscImage& opened) {
    file = std::move(opened.reader);
    // Copied, not moved, so that description() still shows the tracks after the move below.
    tracks = opened.tracks;
    layoutFile = opened.layoutFile;
    image = std::make_unique<DiscImage>(std::move(opened));
}

const DiscImage& CDInterface::description() const {
    static const DiscImage none;
    return image ? *image : none;
}

Track CDInterface::getTrack(unsigned int index) const {
    // Before an open the table is empty, so even index 0 raises.
    if (index >= tracks.size())
        RAISE(Exception("Track number out of bounds" + std::to_string(index) + "\n"));
    return tracks[index];
}

bool CDInterface::inAudioTrack(const CDTime& t) const {
    for (size_t i = tracks.size(); i-- > 1;) {
        const CDTime begins =
            tracks[i].pregapStart.isSet() ? tracks[i].pregapStart : tracks[i].start;
        if (t >= begins) return tracks[i].audio && t < tracks[0].start;
    }
    return false;
}

CDTime CDInterface::drivePosition() const {
    if (cdda && cdda->isPlaying()) return cdda->position();
    // Without a reader the result is a default CDTime.
    return file ? file->getSeekTime() : CDTime();
}
