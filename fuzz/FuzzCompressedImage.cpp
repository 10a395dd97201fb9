// Input: 2 bytes giving the index length, the index, then the compressed track file.
#include "file/CompressedFileInterface.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The length is little-endian and cut to what follows it: bytes 5 and 1 ask for 261, but a
    // 100-byte input gives 98.
    size_t indexBytes = std::min<size_t>(size - 2, data[0] | data[1] << 8);
    writeInput("game.bin.bz.index", data + 2, indexBytes);
    const std::string bz = writeInput("game.bin.bz", data + 2 + indexBytes, size - 2 - indexBytes);
    try {
        BZIndexFileInterface reader;
        reader.openFile(bz);
        const CDTime length = reader.getCDLength();
        // Stops at 00:04:00, which bounds the time one input can take.
        for (CDTime t = firstStoredSector; t < length && t < CDTime(0, 4, 0); t = t + oneFrame) {
            reader.seek(t);
            // Touches the sector's last byte; volatile keeps the unused read from being optimised
            // away.
            volatile uint8_t sink = reader.getBuffer()[2351];
            (void)sink;
        }
    } catch (const Exception&) {
    }
    return 0;
}
