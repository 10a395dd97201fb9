// Every image format the plugin reads, in one table, in the order an image is matched: by
// its first bytes or, for a format that keeps its signature at the end, its last bytes (a
// format with a signature is known whatever the file is called), then by its name, else a
// raw image. Adding a format is one entry here and one reader.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "file/FileInterface.h"

enum class ImageKind {
    sectors,  // a reader serves its sectors; its table comes from itself or a layout file
    cueSheet, // a layout that names its data files: the open disc reads it
    tocSheet, // cdrdao's layout that names its data files: the open disc reads it
    playlist, // the discs of a game: one of them is the disc put in
};

// Bytes a file ends with: `bytes` start `fromEnd` bytes before the end of the file.
struct ImageFooter {
    std::string bytes;
    size_t fromEnd = 0;
};

struct ImageFormat {
    const char* name; // for tools and messages
    ImageKind kind;
    std::string signature;             // the bytes the file starts with; empty: none
    std::vector<std::string> suffixes; // lower case, matched ignoring the case of A to Z
    // For sector formats: the reader, opened on the image; raises as openFile does.
    std::unique_ptr<FileInterface> (*open)(const std::string& path) = nullptr;
    // game.bin.bz: the side files hang off game, not game.bin.
    bool innerExtension = false;
    // A format whose one file may hold several discs: how many the file holds, and the
    // reader of one of them (from 1). Both raise as `open` does.
    size_t (*discCount)(const std::string& path) = nullptr;
    std::unique_ptr<FileInterface> (*openDisc)(const std::string& path, size_t disc) = nullptr;
    // For a format without a leading signature: the footers that tell it, any one of them.
    std::vector<ImageFooter> footers = {};
};

const std::vector<ImageFormat>& imageFormats();
// The chooser's pattern: every suffix of the table ("Common image files (*.{cue,...})").
const std::string& imageFilePattern();
// The entry for the file at `path`; a file that cannot be read is matched by its name.
const ImageFormat& identifyImage(const std::string& path);
// The text that, removed from the path, gives the base path side files hang off.
std::string sideFileExtension(const std::string& path, const ImageFormat& format);

// Opens the reader of a sector format on `path` (a layout is read as a raw image);
// `extension` receives sideFileExtension's text. A cue sheet is not an image file: the
// open disc reads it to find its data files.
std::unique_ptr<FileInterface> createFileInterface(const std::string& path, std::string& extension);

// How a disc of a file holding several is named where a path names other discs (the disc
// list, the drive lid): "PATH#discN".
std::string discInFile(const std::string& path, size_t disc);
