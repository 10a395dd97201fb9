/*
 * Parses the input once as a .ccd file, then finishes the disc under both pregap rules with one
 * file of 332850 sectors. Exceptions are an expected outcome.
 */
#include "fuzz/FuzzSupport.h"
#include "layout/TrackParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = writeInput("game.ccd", data, size);
    try {
        CCDParser parser(path);
        parser.parse();
        for (PregapRule rule : {PregapRule::firstTrackOnly, PregapRule::accurate})
            finishParsedDisc(parser, {74 * 4500 - 150}, rule);
    } catch (const Exception&) {
    }
    return 0;
}
