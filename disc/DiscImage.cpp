#include "disc/DiscImage.h"

#include "layout/TrackParser.h"
#include "platform/FileSystem.h"

namespace {

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::unique_ptr<FileInterface> openSheetData(const std::string& cuePath) {
    CueParser parser(cuePath);
    if (!parser.isOpen()) raiseCannotOpen(cuePath, 0);
    parser.parse();
    std::string name = parser.getDataFileName();
    if (name.empty()) parser.fail(0, "no FILE line names the data file");
    // A relative name is relative to the sheet, wherever the host was started.
    std::string path = isAbsolutePath(name) ? name : folderOf(cuePath) + name;
    auto reader = std::make_unique<UncompressedFileInterface>();
    reader->openFile(findFileIgnoringCase(path));
    return reader;
}

} // namespace

void openDiscImage(const std::string& path, DiscImage& image) {
    std::string extension;
    if (endsWithNoCase(path, ".cue")) {
        extension = path.substr(path.size() - 4);
        image.reader = openSheetData(path);
    } else {
        image.reader = createFileInterface(path, extension);
    }
    image.basePath = basePathFor(path, extension);

    if (std::vector<Track> own = image.reader->ownTrackTable(); !own.empty()) {
        image.tracks = std::move(own);
        return;
    }
    std::unique_ptr<TrackParser> parser = createTrackParser(image.basePath, *image.reader);
    parser->parse();
    finishTrackTable(*parser, image.reader->getCDLength());
    image.tracks = parser->getTracks();
    if (!dynamic_cast<NullParser*>(parser.get())) image.layoutFile = parser->getFileName();
}
