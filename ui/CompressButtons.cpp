#include "ui/CompressButtons.h"

#include <memory>
#include <string>

#include "disc/DiscImage.h"
#include "file/CompressedFileInterface.h"
#include "file/ImageFormat.h"
#include "platform/Dialog.h"
#include "write/BzWriter.h"
#include "write/ChdWriter.h"

namespace {

// The save chooser's types, in its order.
const std::vector<FileType> compressedTypes = {{"bz/track image", "bz"}, {"CHD image", "chd"}};
constexpr size_t chdType = 1;

std::string withoutSuffix(const std::string& path, const std::string& suffix) {
    return endsWithNoCase(path, suffix) ? path.substr(0, path.size() - suffix.size()) : path;
}

// The type chosen decides: its extension ends the name, in place of the other type's
// (a CHD chosen over the suggested game.bin.bz is game.chd; a bz over game.chd, game.bz).
std::string pathForType(const std::string& chosen, const std::string& image, size_t type) {
    if (type == chdType) {
        if (endsWithNoCase(chosen, ".chd")) return chosen;
        std::string base = withoutSuffix(chosen, ".bz");
        // The suggested game.bin.bz: the CHD takes the image's place, game.chd.
        if (base == image) {
            const size_t dot = base.rfind('.');
            const size_t slash = base.find_last_of("/\\");
            if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                base = base.substr(0, dot);
        }
        return base + ".chd";
    }
    if (endsWithNoCase(chosen, ".bz")) return chosen;
    return withoutSuffix(chosen, ".chd") + ".bz";
}

// The disc as dumped, with its true table, as the writer wants it.
bool writeChdOf(const std::string& image, const std::string& chd, Progress& progress) {
    DiscImage disc;
    disc.applyPatches = false;
    disc.trueTable = true;
    openDiscImage(image, disc);
    return writeChd(disc, chd, ChdWriteOptions{}, progress);
}

} // namespace

void compressButtonCallback() {
    Dialog& dialog = dialogs();
    auto chosen = dialog.chooseFile("Choose an image to compress", imageFilePattern(), "");
    if (!chosen) return;
    const std::string path = *chosen;
    auto target = dialog.chooseSaveFile("Save the compressed image as", compressedTypes,
                                        compressedPathFor(path));
    if (!target) return;
    const std::string output = pathForType(target->path, path, target->type);
    std::unique_ptr<Progress> meter =
        dialog.progressMeter("Compressing...", "Performing operation...");
    bool done;
    if (target->type == chdType) {
        done = writeChdOf(path, output, *meter);
    } else {
        // The chosen file is read as raw sectors, whatever its ending; the index goes where
        // the reader looks for it.
        auto source = std::make_unique<UncompressedFileInterface>();
        source->openFile(path);
        done = compressImage(std::move(source), std::make_unique<BZIndexFileInterface>(), output,
                             indexPathFor(decompressedPathFor(output)), *meter);
    }
    if (done)
        dialog.message("Done");
    else
        dialog.alert("Canceled");
}

void decompressButtonCallback() {
    Dialog& dialog = dialogs();
    auto chosen = dialog.chooseFile("Choose a .bz file to decompress", "*.bz", "");
    if (!chosen) return;
    auto reader = std::make_unique<BZIndexFileInterface>();
    reader->openFile(*chosen);
    std::unique_ptr<Progress> meter =
        dialog.progressMeter("Decompressing...", "Performing operation...");
    if (decompressImage(decompressedPathFor(*chosen), std::move(reader), *meter))
        dialog.message("Done");
    else
        dialog.message("Canceled");
}
