#include "disc/RedumpTracks.h"

#include <algorithm>
#include <cstdlib>

#include "base/Exception.h"
#include "disc/DiscImage.h"
#include "file/ChdFileInterface.h"
#include "file/NrgFileInterface.h"
#include "file/MdsFileInterface.h"
#include "file/SectorLayer.h"
#include "file/SpanFileInterface.h"
#include "platform/FileSystem.h"

namespace {
constexpr const char* raiseSource = "RedumpTracks";

// The sector size a cue sheet's TRACK mode names (MODE1/2048 → 2048); 2352 for the rest.
uint32_t modeSectorBytes(const std::string& mode) {
    const size_t slash = mode.find('/');
    if (slash == std::string::npos) return sectorBytes;
    return static_cast<uint32_t>(std::strtoul(mode.c_str() + slash + 1, nullptr, 10));
}

// Under any layer, and inside the spans that put back the pregaps its own table leaves out.
const FileInterface* imageReader(const FileInterface* reader) {
    while (auto* layer = dynamic_cast<const SectorLayer*>(reader)) reader = &layer->reader();
    auto* span = dynamic_cast<const SpanFileInterface*>(reader);
    if (span && span->files().size() == 1 && span->files()[0].reader->ownLayout())
        return span->files()[0].reader.get();
    return reader;
}

void refuseCookedSectors(const DiscImage& image) {
    uint32_t cooked = 0;
    for (const TrackOrigin& origin : image.origins)
        if (modeSectorBytes(origin.mode) != sectorBytes) cooked = modeSectorBytes(origin.mode);
    if (auto* mds = dynamic_cast<const MdsFileInterface*>(imageReader(image.reader.get())))
        for (const MdsTrack& track : mds->tracks())
            if (track.sectorSize != sectorBytes && !track.subchannel) cooked = track.sectorSize;
    // An .iso holds user data only, whatever opens it.
    if (!cooked && image.layoutFile.empty() && !image.reader->ownLayout() &&
        endsWithNoCase(image.imageFile, ".iso"))
        cooked = 2048;
    if (const NrgFileInterface* nrg = nrgReaderOf(image.reader.get()))
        for (const NrgTrack& track : nrg->image().tracks)
            if (track.cooked()) cooked = track.sectorBytes;
    if (!cooked) return;
    Exception refused("Error reading " + image.imageFile);
    refused.addLine(std::to_string(cooked) + "-byte images cannot be verified against raw dumps");
    RAISE(refused);
}

// LBAs [first, end) the image does not hold: a sheet's PREGAP, a toc's ZERO or SILENCE,
// and a CHD's pregap stored as metadata only.
std::vector<std::pair<uint32_t, uint32_t>> unstoredLbas(const DiscImage& image) {
    const uint32_t origin = firstStoredSector.absoluteFrame();
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (const ImageSpan& span : image.unstored)
        spans.push_back({span.discFrame - origin, span.discFrame - origin + span.frames});
    if (auto* chd = dynamic_cast<const ChdFileInterface*>(imageReader(image.reader.get())))
        for (const ChdTrack& track : chd->image().tracks())
            if (track.pregap && !track.pregapStored())
                spans.push_back({track.pregapStart(), track.discStart});
    return spans;
}

std::string gameNameOf(const DiscImage& image) {
    return fileNameOf(image.basePath.empty() ? image.imageFile : image.basePath);
}

} // namespace

RebuiltDisc rebuildTracks(const std::string& path, Progress& progress) {
    DiscImage image;
    image.applyPatches = false; // the bytes as dumped are what the catalogue lists
    // The accurate rule's table is the one that knows where each INDEX 00 lies on the
    // disc: a sheet's INDEX 00 (in this file or at the end of the one before), its PREGAP
    // lines as unstored sectors, a control file's INDEX 0, the table a CHD or PBP stores.
    // The default table joins files and drops pregaps, so it cannot cut between tracks.
    image.trueTable = true;
    openDiscImage(path, image);
    refuseCookedSectors(image);

    RebuiltDisc disc;
    disc.game = gameNameOf(image);
    disc.imageFile = image.imageFile;
    const uint32_t origin = firstStoredSector.absoluteFrame();
    const uint32_t leadOut = image.tracks[0].start.absoluteFrame() - origin;
    for (size_t i = 1; i < image.tracks.size(); ++i) {
        const Track& track = image.tracks[i];
        RebuiltTrack rebuilt;
        rebuilt.number = track.number ? track.number : int(i);
        rebuilt.audio = track.audio;
        // Track 1 from LBA 0; a later one from its INDEX 00 when it has one.
        const CDTime first = i == 1                      ? firstStoredSector
                             : track.pregapStart.isSet() ? track.pregapStart
                                                         : track.start;
        rebuilt.firstLba = first.absoluteFrame() - origin;
        disc.tracks.push_back(rebuilt);
    }
    for (size_t k = 0; k < disc.tracks.size(); ++k) {
        const uint32_t end = k + 1 < disc.tracks.size() ? disc.tracks[k + 1].firstLba : leadOut;
        RebuiltTrack& track = disc.tracks[k];
        track.sectors = end > track.firstLba ? end - track.firstLba : 0;
        for (const auto& span : unstoredLbas(image))
            track.zerosAssumed =
                track.zerosAssumed || (span.first < end && span.second > track.firstLba);
    }

    // Each sector read once, in disc order; the pipeline hashes while the next is read.
    constexpr uint32_t piece = DigestPipeline::pieceBytes / sectorBytes;
    DigestPipeline pipeline;
    FileInterface& reader = *image.reader;
    uint64_t done = 0;
    for (const RebuiltTrack& track : disc.tracks) {
        uint32_t lba = track.firstLba;
        const uint32_t end = track.firstLba + track.sectors;
        do {
            const uint32_t count = std::min(piece, end - lba);
            uint8_t* buffer = pipeline.buffer();
            if (count)
                reader.readSectors(CDTime(lba + origin, CDTime::AbsoluteFrame), count, buffer);
            lba += count;
            pipeline.submit(size_t(count) * sectorBytes, lba == end);
            done += count;
            progress.setValue(leadOut ? float(double(done) / leadOut) : 1.0f);
            if (!progress.shown()) {
                disc.cancelled = true;
                return disc;
            }
        } while (lba < end);
    }
    const std::vector<Digests> digests = pipeline.finish();
    for (size_t k = 0; k < disc.tracks.size() && k < digests.size(); ++k)
        disc.tracks[k].digests = digests[k];
    return disc;
}
