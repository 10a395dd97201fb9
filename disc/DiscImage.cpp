#include "disc/DiscImage.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/SettingsStore.h"
#include "file/AudioTrackFileInterface.h"
#include "file/ChdFileInterface.h"
#include "file/CookedFileInterface.h"
#include "file/ImageFormat.h"
#include "file/PpfLayer.h"
#include "file/ReadAheadLayer.h"
#include "file/SectorLayer.h"
#include "file/SpanFileInterface.h"
#include "file/SubchannelRecordFileInterface.h"
#include "file/WaveFile.h"
#include "layout/Playlist.h"
#include "layout/TocParser.h"
#include "platform/Dialog.h"
#include "platform/FileSystem.h"

namespace {
constexpr const char* raiseSource = "DiscImage";

uint32_t framesOf(const FileInterface& reader) {
    return (reader.getCDLength() - firstStoredSector).absoluteFrame();
}

// A relative name is looked for beside the sheet first, wherever the host was started,
// then where sheets were always looked up: from the working folder.
std::string findDataFile(const std::string& sheet, const std::string& name) {
    if (isAbsolutePath(name)) return findFileIgnoringCase(name);
    std::string besideSheet = findFileIgnoringCase(folderOf(sheet) + name);
    if (canOpenForReading(besideSheet) || folderOf(sheet).empty()) return besideSheet;
    std::string fromWorkingFolder = findFileIgnoringCase(name);
    return canOpenForReading(fromWorkingFolder) ? fromWorkingFolder : besideSheet;
}

// Dumps are often kept as ECM beside their sheet: game.bin missing, game.bin.ecm serves it.
// Only that one suffix: any other name might be an unrelated file.
std::string resolveDataFile(const std::string& sheet, const std::string& name) {
    const std::string named = findDataFile(sheet, name);
    if (canOpenForReading(named)) return named;
    const std::string ecm = findDataFile(sheet, name + ".ecm");
    return canOpenForReading(ecm) ? ecm : named;
}

// What an audio FILE line suggests; the file's content has the last word.
AudioFormat audioHint(CueFileType type, const std::string& path) {
    switch (type) {
    case CueFileType::flac: return AudioFormat::flac;
    case CueFileType::ogg: return AudioFormat::oggVorbis;
    case CueFileType::mp3: return AudioFormat::mp3;
    case CueFileType::aiff: return AudioFormat::aiff;
    default: {
        const AudioFormat named = audioFormatOfExtension(path);
        return named == AudioFormat::unknown ? AudioFormat::wave : named;
    }
    }
}

const char* cookedDescription(CookedSector kind) {
    switch (kind) {
    case CookedSector::mode1: return "2048-byte sectors (Mode 1 user data)";
    case CookedSector::form1: return "2048-byte sectors (Mode 2 Form 1 user data)";
    case CookedSector::form2: return "2324-byte sectors (Mode 2 Form 2 user data)";
    case CookedSector::mode2: return "2336-byte sectors (Mode 2)";
    }
    return "";
}

bool startsWithSync(const std::string& path) {
    FileAtOffsets file;
    uint8_t head[sizeof(sectorSync)];
    return file.open(path) && file.readAt(0, head, sizeof head) == sizeof head &&
           std::memcmp(head, sectorSync, sizeof head) == 0;
}

// A plain file of the sheet, read by the sector sizes its TRACK modes give. A file named
// cooked that starts with a sync field is whole sectors, as such sheets were always read.
std::unique_ptr<FileInterface> openSheetDataFile(const CueParser& sheet, size_t k,
                                                 const std::string& path) {
    std::string extension;
    const bool plain = &identifyImage(path) == &imageFormats().back();
    if (plain && sheet.holdsCdg(k)) {
        FileAtOffsets measure;
        const uint64_t bytes = measure.open(path) ? measure.size() : 0;
        constexpr uint64_t recordBytes = sectorBytes + 96;
        return std::make_unique<SubchannelRecordFileInterface>(
            path, 0, uint32_t(std::min<uint64_t>(bytes / recordBytes, UINT32_MAX)), true);
    }
    const std::vector<SectorRun> runs = sheet.sectorRuns(k);
    const auto cooked = std::find_if(runs.begin(), runs.end(),
                                     [](const SectorRun& run) { return run.kind.has_value(); });
    if (!plain || cooked == runs.end() || (runs.front().kind && startsWithSync(path)))
        return createFileInterface(path, extension);
    return std::make_unique<CookedFileInterface>(path, 0, UINT64_MAX, runs,
                                                 cookedDescription(*cooked->kind));
}

SpanFile openSheetFile(const CueParser& sheet, size_t k) {
    const CueFile& entry = sheet.files()[k];
    const std::string path = resolveDataFile(sheet.getFileName(), entry.name);
    SpanFile file;
    try {
        // Raised quietly here and shown once below, with the sheet line that names the file.
        QuietRaise quiet;
        if (entry.type == CueFileType::binary || entry.type == CueFileType::motorola) {
            file.reader = openSheetDataFile(sheet, k, path);
        } else {
            file.reader = openAudioTrackFile(path, audioHint(entry.type, path));
        }
        file.swapBytes = entry.type == CueFileType::motorola;
    } catch (Exception& failure) {
        failure.addLine("line " + std::to_string(entry.line) + " of " + sheet.getFileName() +
                        " names it");
        RAISE(failure);
    }
    return file;
}

std::unique_ptr<CueParser> parseSheet(const std::string& path) {
    auto sheet = std::make_unique<CueParser>(path);
    if (!sheet->isOpen()) RAISE_CANNOT_OPEN(path, 0);
    sheet->parse();
    if (sheet->files().empty()) sheet->fail(0, "no FILE line names the data file");
    return sheet;
}

void describeSheet(const CueParser& sheet, DiscImage& image) {
    bool index0 = false;
    for (const CueTrackPlace& place : sheet.places()) {
        TrackOrigin origin;
        if (place.file < sheet.files().size()) origin.file = sheet.files()[place.file].name;
        origin.index0 = place.index0;
        origin.index1 = place.index1;
        origin.mode = place.mode;
        index0 = index0 || place.index0.isSet();
        image.origins.push_back(origin);
    }
    image.pregapsLeftOut =
        image.rule == PregapRule::firstTrackOnly && (sheet.files().size() > 1 || index0);
}

std::vector<uint32_t> framesOf(const std::vector<SpanFile>& files) {
    std::vector<uint32_t> fileFrames;
    for (const SpanFile& file : files) fileFrames.push_back(framesOf(*file.reader));
    return fileFrames;
}

// Every layout ends here: the table under the rule in force, and the reader behind it. One
// file read straight through, with nothing put in, stays the plain reader it always was.
void composeDisc(DiscLayout layout, std::vector<SpanFile> files, DiscImage& image,
                 PregapRule rule) {
    if (layout.source.empty() && !files.empty()) layout.source = files[0].reader->getFileName();
    FinishedDisc disc = finishLayout(layout, rule);
    // Where a track's INDEX 01 lies in its file, whatever the table rule makes of it.
    for (const LayoutTrack& track : layout.tracks) {
        const FileInterface* file =
            files.empty() ? nullptr : files[std::min(track.file, files.size() - 1)].reader.get();
        image.sectorBytes.push_back(
            file ? file->storedBytes(firstStoredSector.framesLater(track.index1)) : sectorBytes);
    }
    if (layout.tracks.empty() && !files.empty())
        image.sectorBytes.push_back(files[0].reader->storedBytes(firstStoredSector));
    for (const ImageSpan& span : disc.spans)
        if (span.file == ImageSpan::noFile) image.unstored.push_back(span);
    const bool plain = files.size() == 1 && !files[0].swapBytes &&
                       std::none_of(disc.spans.begin(), disc.spans.end(),
                                    [](const ImageSpan& s) { return s.file == ImageSpan::noFile; });
    if (plain)
        image.reader = std::move(files[0].reader);
    else
        image.reader = std::make_unique<SpanFileInterface>(std::move(files), disc.spans);
    image.tracks = std::move(disc.tracks);
}

void composeSheetDisc(const CueParser& sheet, std::vector<SpanFile> files, DiscImage& image) {
    const DiscLayout layout = sheet.discLayout(framesOf(files));
    composeDisc(layout, std::move(files), image, image.rule);
    describeSheet(sheet, image);
}

std::string readTocText(const TocSheet& sheet) {
    std::ifstream in;
    errno = 0;
    openForReading(in, sheet.fileName());
    if (!in) RAISE_CANNOT_OPEN(sheet.fileName(), errno);
    std::string text;
    if (int error = 0; !readWholeStream(in, text, error)) sheet.fail(0, std::strerror(error));
    return text;
}

// The first byte of a run's file the sheet counts from, and what the file holds from there
// (a WAVE file's samples).
struct TocFile {
    std::string path;
    uint64_t base = 0;
    uint64_t bytes = 0;
};

TocFile measureTocFile(const TocSheet& sheet, const TocRun& run) {
    TocFile file{findDataFile(sheet.fileName(), run.name)};
    std::ifstream in;
    openForReading(in, file.path);
    if (!in) sheet.fail(run.line, "file '" + run.name + "' not found");
    if (run.wave) {
        const WaveData data = readWaveHeader(in, file.path);
        file.base = data.offset;
        file.bytes = data.bytes;
    } else {
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        file.bytes = size > 0 ? uint64_t(size) : 0;
    }
    return file;
}

SpanFile openTocRun(const TocFile& file, const TocRun& run) {
    SpanFile span;
    const uint64_t offset = file.base + run.offset;
    if (run.cooked)
        span.reader = std::make_unique<CookedFileInterface>(file.path, offset, run.bytes,
                                                            std::vector<SectorRun>{{0, run.cooked}},
                                                            cookedDescription(*run.cooked));
    else if (run.subchannel == TocSubchannel::none)
        span.reader = openFileRegion(file.path, offset, run.bytes);
    else
        span.reader = std::make_unique<SubchannelRecordFileInterface>(
            file.path, offset, run.blocks, run.subchannel == TocSubchannel::raw);
    span.swapBytes = run.bigEndian;
    return span;
}

void openTocSheet(const std::string& path, DiscImage& image) {
    image.basePath = path.substr(0, path.size() - 4);
    TocSheet sheet(path);
    sheet.parse(readTocText(sheet));
    std::vector<TocFile> tocFiles;
    std::vector<uint64_t> held;
    for (const TocRun* run : sheet.fileRuns()) {
        tocFiles.push_back(measureTocFile(sheet, *run));
        held.push_back(tocFiles.back().bytes);
    }
    const DiscLayout layout = sheet.resolve(held);
    const std::vector<const TocRun*> runs = sheet.fileRuns();
    std::vector<SpanFile> files;
    for (size_t k = 0; k < runs.size(); ++k) files.push_back(openTocRun(tocFiles[k], *runs[k]));
    image.layoutFile = path;
    composeDisc(layout, std::move(files), image, image.rule);
    bool pregaps = false;
    for (const LayoutTrack& track : layout.tracks) {
        TrackOrigin origin;
        origin.file = runs[track.file]->name;
        origin.index1 = CDTime(track.index1, CDTime::AbsoluteFrame);
        if (track.hasIndex0) origin.index0 = CDTime(track.index0, CDTime::AbsoluteFrame);
        pregaps = pregaps || track.hasIndex0 || track.unstoredPregap;
        image.origins.push_back(origin);
    }
    image.pregapsLeftOut = image.rule == PregapRule::firstTrackOnly && pregaps;
}

// The disc a tool asked for, else the one chosen for the playlist.
size_t discToPutIn(const std::string& playlist, size_t count, const DiscImage& image) {
    if (!image.wantedDisc) return chosenDisc(playlist, count);
    if (image.wantedDisc > count)
        RAISE(Exception("No disc " + std::to_string(image.wantedDisc) + " in " + playlist +
                        ": it holds " + std::to_string(count) + (count == 1 ? " disc" : " discs")));
    return image.wantedDisc;
}

// A file of several discs is a playlist of its own: the disc put in is the one chosen for
// it. Inside a playlist it is one entry, and its first disc goes in.
void openDiscInFile(const std::string& path, const ImageFormat& format, DiscImage& image) {
    const size_t count = format.discCount(path);
    size_t disc = 1;
    if (image.playlist.empty() && (count > 1 || image.wantedDisc > 1)) {
        image.playlist = path;
        for (size_t k = 1; k <= count; ++k) image.discs.push_back(discInFile(path, k));
        disc = image.disc = discToPutIn(path, count, image);
    }
    image.discImage = count > 1 ? discInFile(path, disc) : path;
    image.imageFile = path;
    image.reader = format.openDisc(path, disc);
    // Side files of disc N of several: game_N.sbi beside game.pbp.
    const std::string base = basePathFor(path, sideFileExtension(path, format));
    image.basePath = count > 1 ? base + "_" + std::to_string(disc) : base;
    std::vector<SpanFile> files;
    const std::optional<DiscLayout> own = image.reader->ownLayout();
    files.push_back({std::move(image.reader), false});
    composeDisc(*own, std::move(files), image, image.rule);
}

} // namespace

size_t chosenDisc(const std::string& playlist, size_t discs) {
    if (SettingsStore::value("playlist") != playlist) return 1;
    const long disc = std::atol(SettingsStore::value("disc").c_str());
    return disc >= 1 && size_t(disc) <= discs ? size_t(disc) : 1;
}

void chooseDisc(const std::string& playlist, size_t disc) {
    SettingsStore::value("playlist") = playlist;
    SettingsStore::value("disc") = std::to_string(disc);
}

std::vector<std::string> discsOf(const std::string& path) {
    const ImageFormat& format = identifyImage(path);
    if (format.kind == ImageKind::playlist) return readPlaylist(path).discs;
    std::vector<std::string> discs;
    const size_t count = format.discCount ? format.discCount(path) : 1;
    for (size_t disc = 1; count > 1 && disc <= count; ++disc)
        discs.push_back(discInFile(path, disc));
    return discs;
}

namespace {

std::string withoutExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t separator = path.find_last_of("/\\");
    return dot == std::string::npos || (separator != std::string::npos && dot < separator)
               ? path
               : path.substr(0, dot);
}

// The first that exists of <title>.ppf, <title>.<ext>.ppf and, for an entry of a
// playlist, <playlist title>_<entry>.ppf.
std::string findPatch(const DiscImage& image) {
    std::vector<std::string> names{image.basePath + ".ppf", image.imageFile + ".ppf"};
    if (!image.playlist.empty() && image.playlist != image.imageFile)
        names.push_back(withoutExtension(image.playlist) + "_" + std::to_string(image.disc) +
                        ".ppf");
    for (const std::string& name : names) {
        const std::string found = findFileIgnoringCase(name);
        if (canOpenForReading(found)) return found;
    }
    return "";
}

// A patch that cannot be applied leaves the disc as dumped: one message says why.
void applyPatch(DiscImage& image) {
    if (!image.applyPatches || !image.reader) return;
    if (lowerAscii(SettingsStore::value("patches")) == "off") return;
    image.patch = findPatch(image);
    if (image.patch.empty()) return;
    try {
        QuietRaise quiet;
        auto patch = std::make_shared<const PpfPatch>(readPpfFile(image.patch));
        checkPpfMatchesImage(*patch, *image.reader, image.patch);
        image.reader = std::make_unique<PpfLayer>(std::move(image.reader), patch);
    } catch (const Exception& refused) {
        image.patchRefused = refused.messageLines().back();
        dialogs().message(refused.text());
    }
}

void openImage(const std::string& path, DiscImage& image) {
    image.rule = image.trueTable ? PregapRule::accurate : pregapRuleSetting();
    const ImageFormat& format = identifyImage(path);
    if (format.discCount && format.kind == ImageKind::sectors) {
        openDiscInFile(path, format, image);
        return;
    }
    if (format.kind == ImageKind::playlist) {
        const Playlist list = readPlaylist(path);
        image.playlist = path;
        image.discs = list.discs;
        image.disc = discToPutIn(path, list.discs.size(), image);
        // The disc is an image of its own: its side files are its own.
        openImage(list.discs[image.disc - 1], image);
        return;
    }
    image.discImage = path;
    image.imageFile = path;
    if (format.kind == ImageKind::tocSheet) {
        openTocSheet(path, image);
        return;
    }
    if (format.kind == ImageKind::cueSheet) {
        image.basePath = path.substr(0, path.size() - 4);
        std::unique_ptr<CueParser> sheet = parseSheet(path);
        std::vector<SpanFile> files;
        for (size_t k = 0; k < sheet->files().size(); ++k)
            files.push_back(openSheetFile(*sheet, k));
        // A control file of the same name has always given a one-file sheet its table.
        const bool plainOneFile =
            files.size() == 1 && sheet->files()[0].type == CueFileType::binary;
        if (!plainOneFile || findControlFile(image.basePath).empty()) {
            image.layoutFile = path;
            composeSheetDisc(*sheet, std::move(files), image);
            return;
        }
        image.reader = std::move(files[0].reader);
    } else {
        std::string extension;
        image.reader = createFileInterface(path, extension);
        image.basePath = basePathFor(path, extension);
    }

    std::vector<SpanFile> files;
    if (std::optional<DiscLayout> own = image.reader->ownLayout()) {
        files.push_back({std::move(image.reader), false});
        composeDisc(*own, std::move(files), image, image.rule);
        return;
    }
    std::unique_ptr<TrackParser> parser = createTrackParser(image.basePath, *image.reader);
    parser->parse();
    auto* sheet = dynamic_cast<CueParser*>(parser.get());
    const bool swapBytes =
        sheet && !sheet->files().empty() && sheet->files()[0].type == CueFileType::motorola;
    files.push_back({std::move(image.reader), swapBytes});
    if (sheet && !sheet->files().empty()) {
        // A sheet beside the image describes that one file.
        image.layoutFile = parser->getFileName();
        composeSheetDisc(*sheet, std::move(files), image);
        return;
    }
    // A sheet beside the image that names no file has always given its starts to the
    // joined-file table, whatever the rule.
    const std::vector<uint32_t> fileFrames = framesOf(files);
    if (sheet)
        composeDisc(sheet->TrackParser::discLayout(fileFrames), std::move(files), image,
                    PregapRule::firstTrackOnly);
    else
        composeDisc(parser->discLayout(fileFrames), std::move(files), image, image.rule);
    if (!dynamic_cast<NullParser*>(parser.get())) image.layoutFile = parser->getFileName();
}

} // namespace

void openDiscImage(const std::string& path, DiscImage& image) {
    openImage(path, image);
    applyPatch(image);
}

const FileInterface* imageReader(const FileInterface* reader) {
    for (;;) {
        if (auto* ahead = dynamic_cast<const ReadAheadLayer*>(reader))
            reader = &ahead->reader();
        else if (auto* layer = dynamic_cast<const SectorLayer*>(reader))
            reader = &layer->reader();
        else
            break;
    }
    auto* span = dynamic_cast<const SpanFileInterface*>(reader);
    if (span && span->files().size() == 1 && span->files()[0].reader->ownLayout())
        return span->files()[0].reader.get();
    return reader;
}

std::vector<UnstoredGap> unstoredGaps(const DiscImage& image) {
    std::vector<UnstoredGap> gaps;
    const uint32_t origin = firstStoredSector.absoluteFrame();
    for (const ImageSpan& span : image.unstored)
        gaps.push_back({span.discFrame - origin, span.discFrame - origin + span.frames, false});
    // A CHD's own table puts no unstored spans in: its gaps are in its metadata.
    if (auto* chd = dynamic_cast<const ChdFileInterface*>(imageReader(image.reader.get())))
        for (const ChdTrack& track : chd->image().tracks()) {
            if (track.pregap && !track.pregapStored())
                gaps.push_back({track.pregapStart(), track.discStart, false});
            if (track.postgap)
                gaps.push_back({track.discEnd(), track.discEnd() + track.postgap, true});
        }
    return gaps;
}
