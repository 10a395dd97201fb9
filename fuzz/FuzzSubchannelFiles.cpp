// The first byte picks the format (.sbi or .m3s); the rest is the file.
#include "fuzz/FuzzSupport.h"
#include "subchannel/SubchannelData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty input has no first byte to choose by, and size - 1 below would wrap around.
    if (size == 0) return 0;
    const bool sbi = data[0] & 1;
    const std::string path = writeInput(sbi ? "game.sbi" : "game.m3s", data + 1, size - 1);
    try {
        std::unique_ptr<SubchannelData> source;
        if (sbi)
            source = std::make_unique<SBISubchannelData>();
        else
            source = std::make_unique<M3SSubchannelData>();
        source->openFile(path);
        // At 75 frames a second these are 00:02:00, 03:00:00, 03:10:00, 03:59:74 and 04:00:00.
        for (uint32_t frame : {150u, 13500u, 14250u, 17999u, 18000u})
            source->seek(CDTime(frame, CDTime::AbsoluteFrame));
    } catch (const Exception&) {
    }
    return 0;
}
