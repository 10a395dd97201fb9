// Input: an ECM file. Opening maps its records; then every sector (up to a bound) is read
// in order and in reverse, and the decoded stream from the start, so every record type is
// rebuilt from whatever bytes the records hold.
#include "base/Exception.h"
#include "file/EcmFileInterface.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = writeInput("game.bin.ecm", data, size);
    try {
        EcmFileInterface reader;
        reader.openFile(path);
        const CDTime end = std::min(reader.getCDLength(), CDTime(0, 30, 0));
        for (CDTime t = firstStoredSector; t < end; t = t + oneFrame) {
            reader.seek(t);
            volatile uint8_t sink = reader.getBuffer()[2351];
            (void)sink;
        }
        for (CDTime t(end.absoluteFrame(), CDTime::AbsoluteFrame); t > firstStoredSector;) {
            t = t - oneFrame;
            reader.seek(t);
        }
        uint8_t piece[3 * 2352];
        for (uint64_t at = 0; at < reader.decodedBytes() && at < 4000000; at += sizeof piece)
            reader.readDecoded(at, sizeof piece, piece);
    } catch (const Exception&) {
    }
    return 0;
}
