#include "check/RedumpTracks.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "base/Exception.h"
#include "disc/DiscImage.h"
#include "file/MdsFileInterface.h"
#include "file/NrgFileInterface.h"
#include "platform/FileSystem.h"

namespace {
constexpr const char* raiseSource = "RedumpTracks";

// Sheets, .toc files and ISO images of user data are cut from the whole sectors built around
// it, as the drive reads them. Alcohol and Nero images of user data are not: such an image
// of Form 1 data has lost its Form 2 sectors when it was made.
void refuseCookedSectors(const DiscImage& image) {
    uint32_t cooked = 0;
    if (auto* mds = dynamic_cast<const MdsFileInterface*>(imageReader(image.reader.get())))
        for (const MdsTrack& track : mds->tracks())
            if (track.sectorSize != sectorBytes && !track.subchannel) cooked = track.sectorSize;
    if (const NrgFileInterface* nrg = nrgReaderOf(image.reader.get()))
        for (const NrgTrack& track : nrg->image().tracks)
            if (track.cooked()) cooked = track.sectorBytes;
    if (!cooked) return;
    Exception refused("Error reading " + image.imageFile);
    refused.addLine(std::to_string(cooked) + "-byte images cannot be verified against raw dumps");
    RAISE(refused);
}

std::string gameNameOf(const DiscImage& image) {
    return fileNameOf(image.basePath.empty() ? image.imageFile : image.basePath);
}

CDTime timeOfLba(uint32_t lba) { return CDTime(lba, CDTime::AbsoluteFrame) + firstStoredSector; }

// The sector a failed run of reads stumbled on, read again one by one; the failure raised
// names it.
[[noreturn]] void raiseUnreadable(FileInterface& reader, const std::string& image, uint32_t lba,
                                  uint32_t count, const Exception& runFailure) {
    Exception failure = runFailure;
    std::vector<uint8_t> sector(sectorBytes);
    for (uint32_t k = 0; k < count; ++k) {
        try {
            QuietRaise quiet;
            reader.readSectors(timeOfLba(lba + k), 1, sector.data());
        } catch (const Exception& error) {
            failure = error;
            lba += k;
            break;
        }
    }
    std::ostringstream where;
    timeOfLba(lba).writeMSF(where);
    Exception unreadable("Cannot read sector " + where.str() + " (LBA " + std::to_string(lba) +
                         ") of " + image);
    for (const std::string& line : failure.messageLines()) unreadable.addLine(line);
    RAISE(unreadable);
}

} // namespace

uint8_t* HashingSink::buffer() { return pipeline.buffer(); }

void HashingSink::take(size_t, uint32_t, const uint8_t* sectors, uint32_t count, bool endsTrack) {
    const size_t bytes = size_t(count) * sectorBytes;
    // Runs read elsewhere (a sink in front of this one gave the buffer) are copied in.
    uint8_t* into = pipeline.buffer();
    if (bytes && sectors != into) std::copy(sectors, sectors + bytes, into);
    pipeline.submit(bytes, endsTrack);
}

std::vector<Digests> HashingSink::finish() { return pipeline.finish(); }

void openAsDumped(const std::string& path, DiscImage& image, size_t disc, bool patched) {
    // Bytes as dumped are what the catalogue lists.
    image.applyPatches = patched;
    // The accurate rule's table is the one that knows where each INDEX 00 lies on the
    // disc: a sheet's INDEX 00 (in this file or at the end of the one before), its PREGAP
    // lines as unstored sectors, a control file's INDEX 0, the table a CHD or PBP stores.
    // The default table joins files and drops pregaps, so it cannot cut between tracks.
    image.trueTable = true;
    image.wantedDisc = disc;
    openDiscImage(path, image);
}

RebuiltDisc cutTracks(const DiscImage& image) {
    refuseCookedSectors(image);
    RebuiltDisc disc;
    disc.game = gameNameOf(image);
    disc.imageFile = image.imageFile;
    const uint32_t origin = firstStoredSector.absoluteFrame();
    disc.leadOutLba = image.tracks[0].start.absoluteFrame() - origin;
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
        rebuilt.pregapSectors =
            track.start > first ? track.start.absoluteFrame() - first.absoluteFrame() : 0;
        disc.tracks.push_back(rebuilt);
    }
    const std::vector<UnstoredGap> unstored = unstoredGaps(image);
    for (size_t k = 0; k < disc.tracks.size(); ++k) {
        const uint32_t end =
            k + 1 < disc.tracks.size() ? disc.tracks[k + 1].firstLba : disc.leadOutLba;
        RebuiltTrack& track = disc.tracks[k];
        track.sectors = end > track.firstLba ? end - track.firstLba : 0;
        track.pregapSectors = std::min(track.pregapSectors, track.sectors);
        // The notice speaks of pregaps: a CHD's postgaps stay out of it.
        for (const UnstoredGap& gap : unstored)
            track.zerosAssumed =
                track.zerosAssumed || (!gap.postgap && gap.first < end && gap.end > track.firstLba);
    }
    return disc;
}

bool readTracks(DiscImage& image, const RebuiltDisc& disc, TrackSink& sink, Progress& progress) {
    return readTracks(image, disc, sink, progress, 0, disc.leadOutLba);
}

bool readTracks(DiscImage& image, const RebuiltDisc& disc, TrackSink& sink, Progress& progress,
                uint32_t fromLba, uint32_t toLba) {
    const uint32_t piece = sink.runSectors();
    std::vector<uint8_t> own;
    FileInterface& reader = *image.reader;
    const uint64_t total = toLba > fromLba ? toLba - fromLba : 0;
    uint64_t done = 0;
    for (size_t k = 0; k < disc.tracks.size(); ++k) {
        const RebuiltTrack& track = disc.tracks[k];
        const uint32_t trackEnd = track.firstLba + track.sectors;
        // A track of no sectors belongs to the part that holds its place.
        const bool inRange = track.sectors
                                 ? trackEnd > fromLba && track.firstLba < toLba
                                 : track.firstLba >= fromLba &&
                                       (track.firstLba < toLba ||
                                        (track.firstLba == toLba && toLba == disc.leadOutLba));
        if (!inRange) continue;
        uint32_t lba = std::max(track.firstLba, fromLba);
        const uint32_t end = std::min(trackEnd, toLba);
        do {
            const uint32_t count = std::min(piece, end - lba);
            uint8_t* buffer = sink.buffer();
            if (!buffer) {
                own.resize(size_t(piece) * sectorBytes);
                buffer = own.data();
            }
            if (count) {
                try {
                    reader.readSectors(timeOfLba(lba), count, buffer);
                } catch (const Exception& error) {
                    raiseUnreadable(reader, disc.imageFile, lba, count, error);
                }
            }
            sink.take(k, lba, buffer, count, lba + count == trackEnd);
            lba += count;
            done += count;
            progress.setValue(total ? float(double(done) / double(total)) : 1.0f);
            if (!progress.shown()) return false;
        } while (lba < end);
    }
    return true;
}

bool hashTracks(DiscImage& image, RebuiltDisc& disc, Progress& progress) {
    HashingSink hashing;
    // Each sector read once, in disc order; the pipeline hashes while the next is read.
    if (!readTracks(image, disc, hashing, progress)) return false;
    const std::vector<Digests> digests = hashing.finish();
    for (size_t k = 0; k < disc.tracks.size() && k < digests.size(); ++k)
        disc.tracks[k].digests = digests[k];
    return true;
}

RebuiltDisc rebuildTracks(const std::string& path, Progress& progress) {
    DiscImage image;
    openAsDumped(path, image);
    RebuiltDisc disc = cutTracks(image);
    disc.cancelled = !hashTracks(image, disc, progress);
    return disc;
}
