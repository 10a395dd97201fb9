#include "platform/Storage.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <fstream>
#include <sstream>
#endif

#include "platform/StorageInternal.h"

namespace {
std::mutex copiesLock;
std::map<std::string, std::shared_ptr<const MemoryCopy>>& copies() {
    static std::map<std::string, std::shared_ptr<const MemoryCopy>> held;
    return held;
}
std::atomic<StorageDouble*> installedDouble{nullptr};
thread_local OpenedFiles* recording = nullptr;
} // namespace

std::atomic<unsigned> memoryCopiesChanged{0};

std::shared_ptr<const MemoryCopy> memoryCopyOf(const std::string& path) {
    std::lock_guard<std::mutex> guard(copiesLock);
    auto found = copies().find(path);
    return found == copies().end() ? nullptr : found->second;
}

void holdInMemory(const std::string& path, std::shared_ptr<const MemoryCopy> copy) {
    {
        std::lock_guard<std::mutex> guard(copiesLock);
        copies()[path] = std::move(copy);
    }
    memoryCopiesChanged.fetch_add(1, std::memory_order_release);
}

void releaseFromMemory(const std::string& path) {
    {
        std::lock_guard<std::mutex> guard(copiesLock);
        copies().erase(path);
    }
    memoryCopiesChanged.fetch_add(1, std::memory_order_release);
}

bool heldInMemory(const std::string& path) { return memoryCopyOf(path) != nullptr; }

void installStorageDouble(StorageDouble* storage) { installedDouble.store(storage); }

StorageDouble* storageDouble() { return installedDouble.load(std::memory_order_acquire); }

OpenedFiles::OpenedFiles() : outer(recording) { recording = this; }

OpenedFiles::~OpenedFiles() { recording = outer; }

void OpenedFiles::note(const std::string& path, uint64_t bytes) {
    if (!recording) return;
    for (const File& file : recording->opened)
        if (file.path == path) return;
    recording->opened.push_back({path, 0, bytes});
}

void OpenedFiles::narrow(const std::string& path, uint64_t offset, uint64_t bytes) {
    if (!recording) return;
    for (File& file : recording->opened)
        if (file.path == path) {
            file.offset = std::min(offset, file.bytes);
            file.bytes = std::min(bytes, file.bytes - file.offset);
        }
}

uint64_t availableMemoryBytes() {
#ifdef _WIN32
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    // A 32-bit process cannot use more than its own address space, whatever the machine has.
    return std::min<uint64_t>(status.ullAvailPhys, status.ullAvailVirtual);
#else
    std::ifstream info("/proc/meminfo");
    std::string line;
    while (std::getline(info, line)) {
        if (line.compare(0, 13, "MemAvailable:") != 0) continue;
        std::istringstream fields(line.substr(13));
        uint64_t kilobytes = 0;
        if (fields >> kilobytes) return kilobytes * 1024;
    }
    return 0;
#endif
}
