#include "ui/CompressButtons.h"

#include <memory>
#include <string>

#include "file/CompressedFileInterface.h"
#include "file/ImageFormat.h"
#include "platform/Dialog.h"
#include "write/BzWriter.h"

void compressButtonCallback() {
    Dialog& dialog = dialogs();
    auto chosen =
        dialog.chooseFile("Choose a file to compress in bz.track format", imageFilePattern(), "");
    if (!chosen) return;
    const std::string path = *chosen;
    // The chosen file is read as raw sectors, whatever its ending.
    auto source = std::make_unique<UncompressedFileInterface>();
    auto writer = std::make_unique<BZIndexFileInterface>();
    source->openFile(path);
    std::unique_ptr<Progress> meter =
        dialog.progressMeter("Compressing...", "Performing operation...");
    if (compressImage(std::move(source), std::move(writer), compressedPathFor(path),
                      indexPathFor(path), *meter))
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
