// The dat parser, then a match of a small disc against what it parsed: skipped entries
// and malformed XML raise or warn, never crash.
#include <cstdlib>

#include "base/Exception.h"
#include "check/RedumpDat.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Errors reach the dialogs: silence them, or a display makes each one wait for a user.
    (void)fuzzFolder();
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const DatFile dat = parseDat(text, "game.dat");
        for (const DatGame& game : dat.games)
            for (size_t k = 1; k < game.tracks.size(); ++k)
                if (game.tracks[k].track < game.tracks[k - 1].track) std::abort();
        const std::vector<Digests> disc{digestsOf("track 1", 7), digestsOf("", 0)};
        const DatMatch match = matchDisc(dat, disc);
        if (match.result != DatMatch::notInDat && !match.game) std::abort();
    } catch (const Exception&) {
    }
    return 0;
}
