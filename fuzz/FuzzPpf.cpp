// The input is a PPF patch beside a small image; the disc is opened, so the patch is found,
// checked, and applied to every sector, also through a reopened reader.
#include "base/Exception.h"
#include "disc/DiscImage.h"
#include "file/FileInterface.h"
#include "fuzz/FuzzSupport.h"

namespace {
constexpr uint32_t imageSectors = 20;

const std::string& image() {
    static const std::string path = [] {
        std::string bytes(size_t(imageSectors) * sectorBytes, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 / sectorBytes + i);
        return writeInput("game.bin", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }();
    return path;
}

void readAll(FileInterface& reader) {
    for (uint32_t i = 0; i < imageSectors; ++i) reader.seek(CDTime(150 + i, CDTime::AbsoluteFrame));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = image();
    writeInput("game.ppf", data, size);
    try {
        DiscImage disc;
        openDiscImage(path, disc);
        readAll(*disc.reader);
        readAll(*disc.reader->reopen());
    } catch (const Exception&) {
    }
    return 0;
}
