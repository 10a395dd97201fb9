// The .toc parser, then its layout under both table rules, with each file run's file
// length taken from the input's last bytes; then the runs of user data read from the input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include "base/Exception.h"
#include "file/CookedFileInterface.h"
#include "fuzz/FuzzSupport.h"
#include "layout/LayoutFinish.h"
#include "layout/TocParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The text is parsed without a file, but errors still reach the dialogs: silence them,
    // or a display makes each one wait for a user.
    const std::string path = writeInput("data.bin", data, size);
    FuzzedDataProvider lengths(data, size);
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (PregapRule rule : {PregapRule::firstTrackOnly, PregapRule::accurate}) {
        try {
            TocSheet sheet("game.toc");
            sheet.parse(text);
            std::vector<uint64_t> fileBytes;
            for (size_t k = 0; k < sheet.fileRuns().size(); ++k)
                fileBytes.push_back(lengths.ConsumeIntegralInRange<uint64_t>(0, uint64_t(1) << 31));
            const DiscLayout layout = sheet.resolve(fileBytes);
            const FinishedDisc disc = finishLayout(layout, rule);
            // Spans run on from 00:02:00 without gaps.
            uint32_t at = 150;
            for (const ImageSpan& span : disc.spans) {
                if (span.discFrame != at) std::abort();
                at += span.frames;
            }
            if (disc.tracks.size() != layout.tracks.size() + 1) std::abort();
            // Runs of user data over the input itself, as far as it reaches.
            if (rule == PregapRule::accurate)
                for (const TocRun* run : sheet.fileRuns()) {
                    if (!run->cooked) continue;
                    CookedFileInterface reader(path, run->offset, run->bytes, {{0, run->cooked}},
                                               "fuzz");
                    std::vector<uint8_t> sector(sectorBytes);
                    for (uint32_t f = 0; f < reader.frames() && f < 64; ++f) {
                        reader.readSectors(firstStoredSector.framesLater(f), 1, sector.data());
                        if (sector[15] != 1 && sector[15] != 2) std::abort();
                    }
                }
        } catch (const Exception&) {
        }
    }
    return 0;
}
