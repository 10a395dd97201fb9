#include "fuzz/FuzzSupport.h"
#include "layout/TrackParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = writeInput("game.ccd", data, size);
    try {
        CCDParser parser(path);
        parser.parse();
        finishTrackTable(parser, CDTime(74, 0, 0));
    } catch (const Exception&) {
    }
    return 0;
}
