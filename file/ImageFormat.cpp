#include "file/ImageFormat.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "file/ChdFileInterface.h"
#include "file/CompressedFileInterface.h"
#include "file/CookedFileInterface.h"
#include "file/EcmFileInterface.h"
#include "file/NrgFileInterface.h"
#include "file/MdsFileInterface.h"
#include "file/PbpFileInterface.h"
#include "platform/Dialog.h"
#include "platform/FileSystem.h"

namespace {
constexpr const char* raiseSource = "ImageFormat";

// Position of the last "." of the file name part, or npos (a "." in a folder name does not count).
size_t lastDotOfName(const std::string& path, size_t before = std::string::npos) {
    size_t separator = path.find_last_of("/\\");
    size_t dot = path.rfind('.', before);
    if (dot == std::string::npos) return dot;
    // In "/a.b/disc" the dot at 2 lies before the separator at 4, so the name has no extension.
    if (separator != std::string::npos && dot < separator) return std::string::npos;
    return dot;
}

std::string extensionFromLastDot(const std::string& path) {
    size_t dot = lastDotOfName(path);
    return dot == std::string::npos ? std::string() : path.substr(dot);
}

// Gives every reader class the same function signature, so the table can hold them side by side.
template <typename Reader> std::unique_ptr<FileInterface> openAs(const std::string& path) {
    auto reader = std::make_unique<Reader>();
    reader->openFile(path);
    return reader;
}

// A CloneCD control file names no data file: its image is the .img beside it, or that
// image kept as ECM (x.img.ecm).
std::unique_ptr<FileInterface> openCloneCd(const std::string& path) {
    // Only the .ccd suffix selects this function, so the path has at least the four characters cut
    // here.
    const std::string image = findFileIgnoringCase(path.substr(0, path.size() - 4) + ".img");
    const std::string ecm = findFileIgnoringCase(image + ".ecm");
    // The plain image wins when both exist; when neither opens, the error names the .img.
    if (!canOpenForReading(image) && canOpenForReading(ecm)) return openAs<EcmFileInterface>(ecm);
    return openAs<UncompressedFileInterface>(image);
}

// An ISO 9660 image is known by its volume descriptor, whatever its name. A PlayStation
// volume's sectors are Mode 2 Form 1, as the console's drive reads them; others Mode 1.
std::unique_ptr<FileInterface> openIso(const std::string& path, const std::string& system) {
    const bool playStation = system == "PLAYSTATION";
    const CookedSector kind = playStation ? CookedSector::form1 : CookedSector::mode1;
    return std::make_unique<CookedFileInterface>(
        path, 0, UINT64_MAX, std::vector<SectorRun>{{0, kind}},
        playStation ? "ISO 9660 image (PlayStation: Mode 2 Form 1 sectors)"
                    : "ISO 9660 image (Mode 1 sectors)");
}

// An .iso of whole 2048-byte blocks that is no volume and no raw image (no sync field in
// front) is neither: reading it as either would give garbage.
void refuseIsoWithoutVolume(const std::string& path) {
    FileAtOffsets file;
    openAtOffsets(file, path);
    uint8_t head[sizeof(sectorSync)] = {};
    const bool sync = file.readAt(0, head, sizeof head) == sizeof head &&
                      std::memcmp(head, sectorSync, sizeof head) == 0;
    const uint64_t size = file.size();
    if (size == 0 || size % 2048 || size % sectorBytes == 0 || sync) return;
    Exception error("Error reading " + path);
    error.addLine("no ISO 9660 volume descriptor (\"CD001\" at byte 32769), and no raw "
                  "sectors (a sync field at its start)");
    RAISE(error);
}

std::unique_ptr<FileInterface> openRaw(const std::string& path) {
    if (const std::optional<std::string> system = isoVolumeSystem(path))
        return openIso(path, *system);
    if (endsWithNoCase(path, ".iso")) {
        refuseIsoWithoutVolume(path);
        dialogs().message("This plugin does not support ISO-9660 images. If this is a binary "
                          "image, rename it with a \".bin\" extension.");
    }
    return openAs<UncompressedFileInterface>(path);
}

// An .mdf is read through the descriptor beside it; without one it stays a raw image.
std::unique_ptr<FileInterface> openMds(const std::string& path) {
    if (!endsWithNoCase(path, ".mdf")) return openAs<MdsFileInterface>(path);
    const std::string descriptor = mdsBesideMdf(path);
    return descriptor.empty() ? openRaw(path) : openAs<MdsFileInterface>(descriptor);
}

std::unique_ptr<FileInterface> openPbpDisc(const std::string& path, size_t disc) {
    auto reader = std::make_unique<PbpFileInterface>();
    reader->openDisc(path, disc);
    return reader;
}

const std::vector<ImageFormat> formats = {
    {"CHD image", ImageKind::sectors, "MComprHD", {".chd"}, openAs<ChdFileInterface>},
    {"PBP image", ImageKind::sectors, std::string("\0PBP", 4), {".pbp"}, openAs<PbpFileInterface>,
     false, pbpDiscCount, openPbpDisc},
    // Version 2's footer first: in a version 1 file the bytes 12 from the end are END!'s.
    {"Nero image", ImageKind::sectors, "", {".nrg"}, openAs<NrgFileInterface>, false, nullptr,
     nullptr, {{"NER5", 12}, {"NERO", 8}}},
    {"MDS image", ImageKind::sectors, "MEDIA DESCRIPTOR", {".mds", ".mdf"}, openMds},
    {"cue sheet", ImageKind::cueSheet, "", {".cue"}},
    {"TOC file", ImageKind::tocSheet, "", {".toc"}},
    {"playlist", ImageKind::playlist, "", {".m3u"}},
    {"CloneCD image", ImageKind::sectors, "", {".ccd"}, openCloneCd},
    {"compressed track file", ImageKind::sectors, "", {".bz"}, openAs<BZIndexFileInterface>, true},
    {"ECM image", ImageKind::sectors, std::string(ecmSignature, sizeof(ecmSignature)), {".ecm"},
     openAs<EcmFileInterface>, true},
    // Anything else: the last entry. Its suffixes only list it in the chooser.
    {"raw image", ImageKind::sectors, "", {".bin", ".img", ".iso", ".bwi"}, openRaw},
};

} // namespace

const std::vector<ImageFormat>& imageFormats() { return formats; }

const std::string& imageFilePattern() {
    static const std::string pattern = [] {
        std::string list;
        // The chooser's list follows the table; substr(1) drops each suffix's dot.
        for (const ImageFormat& format : formats)
            for (const std::string& suffix : format.suffixes)
                list += (list.empty() ? "" : ",") + suffix.substr(1);
        return "Common image files (*.{" + list + "})";
    }();
    return pattern;
}

const ImageFormat& identifyImage(const std::string& path) {
    size_t longest = 0, longestFooter = 0;
    for (const ImageFormat& format : formats) {
        longest = std::max(longest, format.signature.size());
        for (const ImageFooter& footer : format.footers)
            longestFooter = std::max(longestFooter, footer.fromEnd);
    }
    std::string head(longest, '\0');
    std::ifstream file;
    openForReading(file, path);
    file.read(&head[0], static_cast<std::streamsize>(longest));
    head.resize(file ? longest : static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    for (const ImageFormat& format : formats)
        if (!format.signature.empty() &&
            head.compare(0, format.signature.size(), format.signature) == 0)
            return format;
    // The last bytes, for formats known by them; none when the file is shorter.
    file.clear();
    const std::streamoff size = file.rdbuf()->pubseekoff(0, std::ios::end, std::ios::in);
    std::string tail(longestFooter, '\0');
    if (size < std::streamoff(longestFooter) || !file.seekg(size - std::streamoff(longestFooter)) ||
        !file.read(&tail[0], static_cast<std::streamsize>(longestFooter)))
        tail.clear();
    for (const ImageFormat& format : formats)
        for (const ImageFooter& footer : format.footers)
            if (!tail.empty() && tail.compare(longestFooter - footer.fromEnd, footer.bytes.size(),
                                              footer.bytes) == 0)
                return format;
    for (const ImageFormat& format : formats)
        for (const std::string& suffix : format.suffixes)
            if (endsWithNoCase(path, suffix.c_str())) return format;
    return formats.back();
}

std::string sideFileExtension(const std::string& path, const ImageFormat& format) {
    for (const std::string& suffix : format.suffixes) {
        if (!endsWithNoCase(path, suffix.c_str())) continue;
        if (format.innerExtension) {
            // The search starts just before the suffix's own dot. For "game.bin.ecm" that is index
            // 7, which finds the dot at 4 and gives ".bin.ecm"; "game.ecm" has no inner dot and
            // gives ".ecm".
            const size_t dot = lastDotOfName(path, path.size() - suffix.size() - 1);
            return dot == std::string::npos ? path.substr(path.size() - suffix.size())
                                            : path.substr(dot);
        }
        // Cut from the path to keep its letter case, because basePathFor searches for the exact
        // text.
        return path.substr(path.size() - suffix.size());
    }
    // Reached when the signature or the fallback chose the format and the name has none of its
    // suffixes.
    return extensionFromLastDot(path);
}

std::unique_ptr<FileInterface> createFileInterface(const std::string& path,
                                                   std::string& extension) {
    const ImageFormat* format = &identifyImage(path);
    // A layout named as a data file is read as the raw bytes it is.
    if (format->kind != ImageKind::sectors) format = &formats.back();
    // Set before opening, so the caller has it even if the reader raises.
    extension = sideFileExtension(path, *format);
    return format->open(path);
}

std::string discInFile(const std::string& path, size_t disc) {
    return path + "#disc" + std::to_string(disc);
}
