/*
 * Keeps one stdio stream on the temporary file from creation through writing and closing to the
 * rename. Its errors name the target and add the system's reason when errno holds one, which is
 * why errno is cleared before the calls that may fail.
 */
#include "write/PendingOutput.h"

#include <cerrno>
#include <cstring>

#include "base/Exception.h"
#include "platform/FileSystem.h"

namespace {
constexpr const char* raiseSource = "PendingOutput";
}

PendingOutput::PendingOutput(std::string target) : targetPath(std::move(target)) {
    errno = 0;
    file = createFileBeside(targetPath, temporary);
    if (!file) raiseFileError("Cannot create file: ");
}

PendingOutput::~PendingOutput() {
    if (file) std::fclose(file);
    if (!committed) removeFile(temporary);
}

void PendingOutput::write(const void* data, size_t size) {
    errno = 0; // a short write without a reason names none, not an old one
    if (size && std::fwrite(data, 1, size, file) != size) raiseFileError("Cannot write file: ");
    written += size;
}

void PendingOutput::reserve(uint64_t bytes) { reserveFileSpace(file, bytes); }

// `written` stays as it is, since these bytes replace ones already counted.
void PendingOutput::writeAtStart(const void* data, size_t size) {
    errno = 0;
    if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0 ||
        std::fwrite(data, 1, size, file) != size)
        raiseFileError("Cannot write file: ");
}

// A second call finds no stream and returns, so commit may follow an explicit finish.
void PendingOutput::finish() {
    std::FILE* f = file;
    if (!f) return;
    // Cleared before anything can raise, or the destructor would close the same stream again.
    file = nullptr;
    if (std::fflush(f) != 0 || std::ferror(f)) {
        // fclose may change errno, which still holds the reason for the failed flush.
        int saved = errno;
        std::fclose(f);
        errno = saved;
        raiseFileError("Cannot write file: ");
    }
    if (std::fclose(f) != 0) raiseFileError("Cannot write file: ");
}

void PendingOutput::commit() {
    finish();
    errno = 0;
    if (!replaceFile(temporary, targetPath)) raiseFileError("Cannot write file: ");
    committed = true;
}

void PendingOutput::raiseFileError(const char* what) {
    Exception error(what + targetPath);
    if (errno) error.addLine(std::strerror(errno));
    RAISE(error);
}
