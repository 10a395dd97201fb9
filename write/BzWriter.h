// Compressing a raw image into the compressed track format and expanding one back.
// Outputs appear only when complete: written beside the target, then renamed over it.
// Runs on the calling thread; the progress decides when to stop.
#pragma once

#include <memory>
#include <string>

#include "base/Progress.h"
#include "file/CompressedFileInterface.h"

// Reads every sector of `source` and writes the chunks and the index. Returns false when
// cancelled; raises on errors. Either way nothing partial is left and existing files
// at the targets are untouched unless the command completed.
bool compressImage(std::unique_ptr<FileInterface> source,
                   std::unique_ptr<CompressedFileInterface> writer, const std::string& bzPath,
                   const std::string& indexPath, Progress& progress);
bool decompressImage(const std::string& outputPath, std::unique_ptr<FileInterface> source,
                     Progress& progress);
