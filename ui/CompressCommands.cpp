/*
 * Converts a raw disc image to a chunked compressed file with an index, and back, one sector at a
 * time. Both directions read through a FileInterface and write through PendingOutput, which keeps
 * the data under a temporary name until finish() and then commit() have succeeded. Leaving early,
 * by cancelling or by an exception, therefore removes the temporary files. The path helpers tie
 * the three names together, and the button callbacks run the same conversions behind file choosers
 * and a progress meter.
 */
#include "ui/CompressCommands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/Dialog.h"
#include "platform/FileSystem.h"
#include "plugin/OpenFlow.h"

namespace {
constexpr const char* raiseSource = "CompressCommands";

// An output file written under a temporary name; removed unless committed.
class PendingOutput {
public:
    // The parameter has been moved from and hides the member of the same name, so the body must
    // say this->target. Clearing errno keeps an old error out of the message if creating the file
    // fails.
    explicit PendingOutput(std::string target) : target(std::move(target)) {
        errno = 0;
        file = createFileBeside(this->target, temporary);
        if (!file) raiseFileError("Cannot create file: ");
    }
    ~PendingOutput() {
        // Still open only when finish() was not reached, as after a cancel or a failed write.
        if (file) std::fclose(file);
        if (!committed) std::remove(temporary.c_str());
    }
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    void write(const void* data, size_t size) {
        if (size && std::fwrite(data, 1, size, file) != size) raiseFileError("Cannot write file: ");
        // The running total doubles as the offset at which the next chunk will start.
        written += size;
    }
    uint64_t size() const { return written; }
    // Flushes and closes; the file keeps its temporary name until commit.
    void finish() {
        std::FILE* f = file;
        // Cleared first, so that the destructor does not close the stream a second time when one
        // of the steps below raises.
        file = nullptr;
        if (std::fflush(f) != 0 || std::ferror(f)) {
            // fclose may change errno, so the reason for the failed flush is kept across it.
            int saved = errno;
            std::fclose(f);
            errno = saved;
            raiseFileError("Cannot write file: ");
        }
        if (std::fclose(f) != 0) raiseFileError("Cannot write file: ");
    }
    // Call after finish(), when the data has been flushed and the file closed. If the replacement
    // fails, committed stays false and the destructor removes the temporary file.
    void commit() {
        if (!replaceFile(temporary, target)) raiseFileError("Cannot write file: ");
        committed = true;
    }

private:
    [[noreturn]] void raiseFileError(const char* what) {
        Exception error(what + target);
        // With errno at 0 there is no system reason to give, and the message stays one line.
        if (errno) error.addLine(std::strerror(errno));
        RAISE(error);
    }

    std::string target;
    std::string temporary;
    std::FILE* file = nullptr;
    uint64_t written = 0;
    bool committed = false;
};

// An image whose length does not pass the first stored sector has nothing to convert. Refusing it
// here comes before any output file is created.
void refuseEmpty(const FileInterface& source) {
    if (source.getCDLength() <= firstStoredSector)
        RAISE(Exception("Nothing to do: " + source.getFileName() + " holds no sector"));
}

// Frame 225 of 900 gives 0.25. Both loops stop before the length itself, so the value stays just
// below 1.
float fractionDone(const CDTime& t, const CDTime& length) {
    return static_cast<float>(t.absoluteFrame()) / static_cast<float>(length.absoluteFrame());
}

} // namespace

// Returns false when cancelled and raises on failure; in both cases the destructors of the pending
// outputs clean up.
bool compressImage(std::unique_ptr<FileInterface> source,
                   std::unique_ptr<CompressedFileInterface> writer, const std::string& bzPath,
                   const std::string& indexPath, Progress& progress) {
    source->cacheMode = 0;
    refuseEmpty(*source);
    const CDTime length = source->getCDLength();
    PendingOutput chunks(bzPath);
    const uint32_t framesPerChunk = writer->framesPerChunk;
    std::vector<uint8_t> raw(size_t(framesPerChunk) * sectorBytes);
    // One sector more than the raw chunk, as room for data that grows when compressed.
    std::vector<uint8_t> compressed(size_t(framesPerChunk + 1) * sectorBytes);
    std::vector<uint32_t> offsets, sizes;
    CDTime t = firstStoredSector;
    // Cancelling takes effect between chunks.
    while (progress.shown() && t < length) {
        uint32_t count = 0;
        // Gathers up to framesPerChunk sectors; the last chunk may be shorter. With 10 to a chunk,
        // 25 sectors make chunks of 10, 10 and 5.
        do {
            progress.setValue(fractionDone(t, length));
            source->seek(t);
            std::memcpy(raw.data() + size_t(count) * sectorBytes, source->getBuffer(), sectorBytes);
            ++count;
            t = t + oneFrame;
        } while (count < framesPerChunk && t < length);
        // Taken before the write, so it is the start of this chunk: after chunks of 700 and 500
        // bytes the third offset is 1200.
        offsets.push_back(static_cast<uint32_t>(chunks.size()));
        // Goes in as the room available and is used afterwards as the number of bytes to write, so
        // it must be set afresh for each chunk.
        uint32_t compressedLength = static_cast<uint32_t>(compressed.size());
        writer->compressChunk(raw.data(), compressed.data(), count * sectorBytes, compressedLength);
        chunks.write(compressed.data(), compressedLength);
        sizes.push_back(compressedLength);
    }
    // Tells a cancelled loop from a completed one. A cancel during the last chunk also counts, and
    // no index is written.
    if (!progress.shown()) return false;
    const std::string index = writer->buildIndex(offsets, sizes);
    PendingOutput indexFile(indexPath);
    indexFile.write(index.data(), index.size());
    // Both files are flushed and closed before either takes its final name, so a full disk
    // discovered here leaves earlier files of those names as they were.
    chunks.finish();
    indexFile.finish();
    chunks.commit();
    indexFile.commit();
    return true;
}

bool decompressImage(const std::string& outputPath, std::unique_ptr<FileInterface> source,
                     Progress& progress) {
    source->cacheMode = 0;
    refuseEmpty(*source);
    const CDTime length = source->getCDLength();
    PendingOutput output(outputPath);
    // Cancelling takes effect after the sector in progress.
    for (CDTime t = firstStoredSector; t < length && progress.shown(); t = t + oneFrame) {
        progress.setValue(fractionDone(t, length));
        source->seek(t);
        output.write(source->getBuffer(), sectorBytes);
    }
    if (!progress.shown()) return false;
    output.finish();
    output.commit();
    return true;
}

std::string compressedPathFor(const std::string& rawPath) { return rawPath + ".bz"; }
std::string indexPathFor(const std::string& rawPath) { return rawPath + ".track"; }
// Cuts the last three characters whatever they are: game.bin.bz gives game.bin. A path shorter
// than that gives an empty string instead of a huge wrapped length.
std::string decompressedPathFor(const std::string& bzPath) {
    return bzPath.substr(0, bzPath.size() >= 3 ? bzPath.size() - 3 : 0);
}

void compressButtonCallback() {
    Dialog& dialog = dialogs();
    auto chosen = dialog.chooseFile("Choose a file to compress in bz.track format", imageFilePattern, "");
    if (!chosen) return;
    const std::string path = *chosen;
    // The chosen file is read as raw sectors, whatever its ending.
    auto source = std::make_unique<UncompressedFileInterface>();
    auto writer = std::make_unique<BZIndexFileInterface>();
    source->openFile(path);
    std::unique_ptr<Progress> meter = dialog.progressMeter("Compressing...", "Performing operation...");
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
    // Opened before the meter is made, so a file that cannot be opened brings up no meter.
    reader->openFile(*chosen);
    std::unique_ptr<Progress> meter =
        dialog.progressMeter("Decompressing...", "Performing operation...");
    if (decompressImage(decompressedPathFor(*chosen), std::move(reader), *meter))
        dialog.message("Done");
    else
        dialog.message("Canceled");
}
