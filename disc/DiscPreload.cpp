#include "disc/DiscPreload.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/SettingsStore.h"
#include "file/FileInterface.h"
#include "platform/FileSystem.h"

bool preloadSetting() { return SettingsStore::value("preload") == "1"; }

namespace {
double megabytes(uint64_t bytes) { return double(bytes) / (1 << 20); }
} // namespace

std::string preloadRefusal(uint64_t bytes, uint64_t available) {
    if (available == 0) return "the system does not say how much memory is free";
    if (bytes <= available / 2) return "";
    char reason[160];
    std::snprintf(reason, sizeof reason,
                  "the disc's files take %.1f MB, more than half of the free memory (%.1f MB)",
                  megabytes(bytes), megabytes(available));
    return reason;
}

DiscPreload::DiscPreload(std::vector<OpenedFiles::File> opened, bool traced)
    : files(std::move(opened)), traced(traced) {
    for (const OpenedFiles::File& file : files) total += file.bytes;
    refused = preloadRefusal(total, availableMemoryBytes());
    if (refused.empty()) thread = std::thread([this] { run(); });
}

DiscPreload::~DiscPreload() {
    stopping.store(true, std::memory_order_release);
    if (thread.joinable()) thread.join();
    std::lock_guard<std::mutex> guard(heldLock);
    for (const std::string& path : held) releaseFromMemory(path);
}

void DiscPreload::wait() {
    while (!complete() && !failed() && refused.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void DiscPreload::run() {
    StorageRetryStop retryStop(stopping);
    // Pieces small enough that a stop is seen soon, large enough to read at the storage's pace.
    constexpr size_t pieceBytes = 1 << 20;
    for (const OpenedFiles::File& file : files) {
        FileAtOffsets source;
        bool read = source.open(file.path);
        auto copy = std::make_shared<MemoryCopy>();
        copy->offset = file.offset;
        copy->fileBytes = source.size();
        if (read) {
            try {
                copy->bytes.resize(size_t(file.bytes));
            } catch (const std::bad_alloc&) {
                read = false;
            }
        }
        for (uint64_t at = 0; read && at < file.bytes; at += pieceBytes) {
            if (stopping.load(std::memory_order_acquire)) return;
            const size_t wanted = size_t(std::min<uint64_t>(pieceBytes, file.bytes - at));
            read = readFromStorage(source, file.offset + at, copy->bytes.data() + at, wanted) ==
                   wanted;
        }
        if (stopping.load(std::memory_order_acquire)) return;
        if (!read) {
            if (traced) std::printf("Preload stopped: %s cannot be read (%s); the disc is read from its "
                        "files\n",
                        file.path.c_str(), std::strerror(errno ? errno : EIO));
            std::fflush(stdout);
            gaveUp.store(true, std::memory_order_release);
            return;
        }
        {
            std::lock_guard<std::mutex> guard(heldLock);
            held.push_back(file.path);
        }
        holdInMemory(file.path, std::move(copy));
    }
    if (traced)
        std::printf("Preload: the disc is in memory (%.1f MB); it is not read from its files "
                    "again\n",
                    megabytes(total));
    std::fflush(stdout);
    done.store(true, std::memory_order_release);
}
