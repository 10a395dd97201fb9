// The cue sheet parser, then the disc of the sheet under both table rules, with file
// lengths taken from the input's last bytes (a multi-file sheet gets one length per file),
// and each file's sectors of the sizes its TRACK modes give, read from the input itself.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fuzz/FuzzSupport.h"
#include "layout/TrackParser.h"

namespace {

// What every disc must hold whatever the sheet says: spans from 00:02:00 on without gaps,
// each file placed whole and in order, and a table that runs forward to its lead-out.
void checkDisc(const FinishedDisc& disc, const std::vector<uint32_t>& fileFrames, PregapRule rule) {
    uint32_t at = 150;
    std::vector<uint32_t> placed(fileFrames.size(), 0);
    for (const ImageSpan& span : disc.spans) {
        if (span.discFrame != at) std::abort();
        at += span.frames;
        if (span.file == ImageSpan::noFile) continue;
        if (span.file < 0 || size_t(span.file) >= fileFrames.size()) std::abort();
        if (span.fileFrame != placed[size_t(span.file)]) std::abort();
        placed[size_t(span.file)] += span.frames;
    }
    if (placed != fileFrames) std::abort();
    // A sheet without files never opens; without tracks it is one track: the default table.
    if (rule != PregapRule::accurate || disc.tracks.empty() || fileFrames.empty()) return;
    const uint32_t leadOut = disc.tracks[0].start.absoluteFrame();
    if (leadOut != at) std::abort();
    for (size_t i = 1; i < disc.tracks.size(); ++i) {
        const Track& track = disc.tracks[i];
        const uint32_t next =
            i + 1 < disc.tracks.size() ? disc.tracks[i + 1].start.absoluteFrame() : leadOut;
        if (track.start.absoluteFrame() > next) std::abort();
        if (track.pregapStart > track.start) std::abort();
        if (track.start.absoluteFrame() + track.length.absoluteFrame() != next) std::abort();
    }
}

// Every sector of each file, read as the sheet's modes lay it out, over the input's bytes:
// whole sectors, or a refusal.
void readFiles(const CueParser& parser, const std::string& path) {
    std::vector<uint8_t> sectors(10 * sectorBytes);
    for (size_t k = 0; k < parser.files().size() && k < 8; ++k) {
        try {
            CookedFileInterface reader(path, 0, UINT64_MAX, parser.sectorRuns(k), "fuzz");
            const uint32_t frames = reader.frames();
            for (uint32_t f = 0; f < frames; f += 10) {
                const uint32_t count = std::min<uint32_t>(10, frames - f);
                reader.readSectors(firstStoredSector.framesLater(f), count, sectors.data());
                // Every sector the reader built is whole: sync, then a data mode.
                for (uint32_t i = 0; i < count; ++i) {
                    const uint8_t* sector = &sectors[size_t(i) * sectorBytes];
                    if (reader.storedBytes(firstStoredSector.framesLater(f + i)) != sectorBytes &&
                        (std::memcmp(sector, sectorSync, sizeof sectorSync) != 0 ||
                         (sector[15] != 1 && sector[15] != 2)))
                        std::abort();
                }
            }
        } catch (const Exception&) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = writeInput("game.cue", data, size);
    try {
        CueParser parser(path);
        parser.parse();
        finishParsedDisc(parser, {74 * 4500 - 150}, PregapRule::firstTrackOnly);
    } catch (const Exception&) {
    }
    try {
        CueParser parser(path);
        parser.parse();
        readFiles(parser, path);
    } catch (const Exception&) {
    }
    FuzzedDataProvider lengths(data, size);
    for (PregapRule rule : {PregapRule::firstTrackOnly, PregapRule::accurate}) {
        try {
            CueParser parser(path);
            parser.parse();
            std::vector<uint32_t> fileFrames;
            // Up to 100 minutes of files: every disc position stays a valid time.
            for (size_t k = 0; k < parser.files().size(); ++k)
                fileFrames.push_back(lengths.ConsumeIntegralInRange<uint32_t>(
                    0, 450000 / uint32_t(parser.files().size())));
            if (fileFrames.size() > 99) continue;
            checkDisc(finishParsedDisc(parser, fileFrames, rule), fileFrames, rule);
        } catch (const Exception&) {
        }
    }
    return 0;
}
