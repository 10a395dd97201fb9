// Input: a CHD image. Opening reads the header, the map and the metadata; then every hunk
// (up to a bound) is decoded, so the codecs see whatever bytes the map points at.
#include "base/Exception.h"
#include "file/ChdFile.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = writeInput("image.chd", data, size);
    try {
        ChdFile image(path);
        ChdDecoder decoder(image.hunkBytes());
        std::vector<uint8_t> hunk(image.hunkBytes());
        for (uint32_t h = 0; h < image.hunkCount() && h < 64; ++h) {
            try {
                image.readHunk(h, hunk.data(), decoder);
            } catch (const Exception&) {
            }
        }
        (void)image.describeHunk(image.hunkCount() - 1);
    } catch (const Exception&) {
    }
    return 0;
}
