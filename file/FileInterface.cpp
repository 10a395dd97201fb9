#include "file/FileInterface.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/SettingsStore.h"
#include "platform/FileSystem.h"

namespace {
constexpr const char* raiseSource = "FileInterface";
} // namespace

void raiseCannotOpen(const std::string& path, int error, const char* sourceFile,
                     unsigned int sourceLine) {
    Exception failure("Cannot open file: " + path);
    if (error) failure.addLine(std::strerror(error));
    raiseException(failure, sourceFile, sourceLine);
}

// ---- SectorCache ----

void SectorCache::setCapacity(uint32_t n) {
    capacity = n == 0 ? 1 : n;
    while (entries.size() > capacity) evictOldest();
}

bool SectorCache::lookup(const CDTime& time, uint8_t* destination) {
    auto it = entries.find(time);
    if (it == entries.end()) return false;
    std::memcpy(destination, it->second.block.data(), blockSize);
    usage.splice(usage.begin(), usage, it->second.position);
    return true;
}

void SectorCache::insert(const CDTime& time, const uint8_t* block) {
    while (entries.size() >= capacity && !entries.empty()) evictOldest();
    usage.push_front(time);
    Entry& entry = entries[time];
    entry.block.assign(block, block + blockSize);
    entry.position = usage.begin();
}

void SectorCache::evictOldest() {
    if (usage.empty()) return;
    entries.erase(usage.back());
    usage.pop_back();
}

uint32_t cacheCapacitySetting() {
    return static_cast<uint32_t>(std::atoi(SettingsStore::value("cachesize").c_str()));
}

// ---- Storage that fails ----

namespace {
std::atomic<uint32_t> retryMilliseconds{defaultRetryMilliseconds};
thread_local const std::atomic<bool>* retryStop = nullptr;

// One run of failures, whichever files and threads meet it: said once, and its retry time
// counts from its first failure, so a host is never held longer than that however many
// reads fail meanwhile.
std::mutex failureLock;
// Written under the lock; read without it first, as every good read asks.
std::atomic<bool> failing{false};
std::chrono::steady_clock::time_point failingSince;
// Where it began: reads before that in the same file (a file cut short) do not end it.
std::string failedPath;
uint64_t failedOffset = 0;

using Clock = std::chrono::steady_clock;

Clock::time_point noteFailure(const std::string& path, uint64_t offset, int error) {
    std::lock_guard<std::mutex> guard(failureLock);
    if (!failing.load(std::memory_order_relaxed)) {
        failing.store(true, std::memory_order_relaxed);
        failingSince = Clock::now();
        failedPath = path;
        failedOffset = offset;
        std::printf("Storage failed: %s cannot be read (%s); retrying for %.1f s\n", path.c_str(),
                    std::strerror(error ? error : EIO), storageRetry() / 1000.0);
        std::fflush(stdout);
    }
    return failingSince + std::chrono::milliseconds(storageRetry());
}

void noteSuccess(const std::string& path, uint64_t end) {
    if (!failing.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> guard(failureLock);
    if (!failing.load(std::memory_order_relaxed) || (path == failedPath && end <= failedOffset))
        return;
    failing.store(false, std::memory_order_relaxed);
    std::printf("Storage back: %s reads again\n", path.c_str());
    std::fflush(stdout);
}

bool stopAsked() { return retryStop && retryStop->load(std::memory_order_acquire); }
} // namespace

uint32_t retryMillisecondsSetting() {
    const std::string& text = SettingsStore::value("retryseconds");
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return defaultRetryMilliseconds;
    // A drive gives up within a minute; longer would only look like a frozen host.
    return static_cast<uint32_t>(std::clamp(seconds, 0.0, 60.0) * 1000);
}

void setStorageRetry(uint32_t milliseconds) { retryMilliseconds.store(milliseconds); }
uint32_t storageRetry() { return retryMilliseconds.load(); }

StorageRetryStop::StorageRetryStop(const std::atomic<bool>& stop) : previous(retryStop) {
    retryStop = &stop;
}
StorageRetryStop::~StorageRetryStop() { retryStop = previous; }

size_t readFromStorage(FileAtOffsets& file, uint64_t offset, void* destination, size_t count) {
    // What the file held when opened: fewer bytes than that is the storage failing, not the end.
    const size_t held =
        offset >= file.size() ? 0 : size_t(std::min<uint64_t>(count, file.size() - offset));
    errno = 0;
    size_t got = file.readAt(offset, destination, count);
    if (got >= held) {
        if (held && !file.readsFromMemory()) noteSuccess(file.path(), offset + got);
        return got;
    }
    const Clock::time_point giveUp = noteFailure(file.path(), offset + got, errno);
    // Tries spaced as a drive's, a few a second; a stop is seen within one space.
    constexpr auto space = std::chrono::milliseconds(50);
    constexpr auto slice = std::chrono::milliseconds(5);
    while (Clock::now() < giveUp && !stopAsked()) {
        const Clock::time_point next = std::min(giveUp, Clock::now() + space);
        while (Clock::now() < next && !stopAsked()) std::this_thread::sleep_for(slice);
        if (stopAsked()) break;
        file.reopen();
        errno = 0;
        got = file.readAt(offset, destination, count);
        if (got >= held) {
            noteSuccess(file.path(), offset + got);
            return got;
        }
    }
    if (!errno) errno = EIO;
    return got;
}

// ---- FileInterface ----

// The window is written before any of it is handed out: no need to clear it (a sheet of 99
// files opens 198 of them).
FileInterface::FileInterface()
    : buffer(new uint8_t[size_t(bufferFrames) * sectorBytes]),
      cacheCopy(new uint8_t[sectorBytes]()) {
    cache.setCapacity(cacheCapacitySetting());
    setStorageRetry(retryMillisecondsSetting());
    const std::string& mode = SettingsStore::value("cachemode");
    if (mode == "new") cacheMode = 1;
    markWindowEmpty();
}

FileInterface::~FileInterface() = default;

void FileInterface::markWindowEmpty() {
    bufferStart = CDTime(255, 255, 255);
    bufferEnd = CDTime();
}

void FileInterface::openFile(const std::string& path) {
    // At offsets, through no stream buffer: the window is our buffer.
    openAtOffsets(stored, path);
    fileName = path;
    fileSize = stored.size();
    refuseLargerThanADisc(fileSize);
    length = CDTime(static_cast<uint32_t>(fileSize), CDTime::AbsoluteByte) + firstStoredSector;
    markWindowEmpty();
}

void FileInterface::refuseLargerThanADisc(uint64_t bytes) const {
    if (bytes <= maxImageBytes) return;
    Exception error("Image too large: " + fileName);
    error.addLine(std::to_string(bytes) + " bytes; no disc holds more than " +
                  std::to_string(maxImageBytes) + " bytes of sectors");
    RAISE(error);
}

void FileInterface::seekOutsideWindow(const CDTime& t) {
    try {
        seekTo(t);
    } catch (...) {
        // A host that ignores the failure must not take the previous sector for this one,
        // and the next read must not trust a window the failure may have half filled.
        showZeros();
        markWindowEmpty();
        throw;
    }
}

void FileInterface::showZeros() {
    if (!zeros) zeros.reset(new uint8_t[sectorBytes]);
    std::memset(zeros.get(), 0, sectorBytes);
    current = zeros.get();
    if (cacheMode == 1 && cacheCopy) std::memset(cacheCopy.get(), 0, sectorBytes);
}

void FileInterface::seekTo(const CDTime& t) {
    seekTime = t;
    if (t.absoluteByte() >= length.absoluteByte()) RAISE(Exception("Seek past end of disc"));
    if (t < firstStoredSector) {
        // The lead-in is not stored in any image: it reads as silence.
        showZeros();
        return;
    }
    if (cacheMode == 1 && cache.lookup(t, cacheCopy.get())) return;
    if (bufferStart.absoluteByte() <= t.absoluteByte() &&
        t.absoluteFrame() + 1 <= bufferEnd.absoluteFrame()) {
        current = windowBytes() + (t.absoluteByte() - bufferStart.absoluteByte());
    } else {
        fillBuffer(t);
    }
    if (cacheMode == 1) {
        std::memcpy(cacheCopy.get(), current, sectorBytes);
        cache.insert(t, cacheCopy.get());
    }
}

void FileInterface::readSectors(const CDTime& t, uint32_t count, uint8_t* destination) {
    for (uint32_t i = 0; i < count; ++i) {
        seek(t + CDTime(i, CDTime::AbsoluteFrame));
        std::memcpy(destination + size_t(i) * sectorBytes, getBuffer(), sectorBytes);
    }
}

namespace {
// Reads the sectors from `t` (at or after the first stored one) of a raw file or region;
// bytes past the end of the file (a partial last sector) read as zero. A read the storage
// fails for good fails: the host must not take zeros for the disc's bytes.
void readRaw(FileAtOffsets& file, uint64_t regionOffset, uint64_t fileSize, const CDTime& t,
             size_t bytes, uint8_t* destination) {
    const uint64_t offset = t.absoluteByte() - firstStoredSector.absoluteByte();
    // A region ends where its bytes end, whatever follows them in the file.
    const size_t wanted =
        offset >= fileSize ? 0 : size_t(std::min<uint64_t>(bytes, fileSize - offset));
    const size_t got =
        wanted ? readFromStorage(file, regionOffset + offset, destination, wanted) : 0;
    if (got < wanted) {
        const int reason = errno;
        std::ostringstream time;
        t.framesLater(uint32_t(got / sectorBytes)).writeMSF(time);
        Exception error("Error reading image " + file.path());
        error.addLine("the sector at " + time.str() +
                      " cannot be read: " + std::strerror(reason ? reason : EIO));
        // Said in the trace when the storage failed; a host call opens no window for it.
        QuietRaise quiet;
        RAISE(error);
    }
    if (got < bytes) std::memset(destination + got, 0, bytes - got);
}
} // namespace

void UncompressedFileInterface::readSectors(const CDTime& t, uint32_t count, uint8_t* destination) {
    if (count == 0 || t < firstStoredSector ||
        t.absoluteByte() + uint64_t(count - 1) * sectorBytes >= length.absoluteByte()) {
        FileInterface::readSectors(t, count, destination); // the lead-in, or raises as seek
        return;
    }
    seekTime = t.framesLater(count - 1);
    readRaw(data, regionOffset, fileSize, t, size_t(count) * sectorBytes, destination);
}

void UncompressedFileInterface::fillBuffer(const CDTime& t) {
    readRaw(data, regionOffset, fileSize, t, size_t(bufferFrames) * sectorBytes, buffer.get());
    current = buffer.get();
    bufferStart = t;
    bufferEnd = t.framesLater(bufferFrames);
}

void openAtOffsets(FileAtOffsets& data, const std::string& path) {
    if (isDirectory(path)) RAISE_CANNOT_OPEN(path, EISDIR);
    errno = 0;
    if (!data.open(path)) RAISE_CANNOT_OPEN(path, errno);
}

void UncompressedFileInterface::openFile(const std::string& path) {
    openAtOffsets(data, path);
    fileName = path;
    fileSize = data.size();
    refuseLargerThanADisc(fileSize);
    length = CDTime(static_cast<uint32_t>(fileSize), CDTime::AbsoluteByte) + firstStoredSector;
    markWindowEmpty();
}

std::unique_ptr<FileInterface> UncompressedFileInterface::reopen() const {
    auto other = std::make_unique<UncompressedFileInterface>();
    if (isRegion)
        other->openRegion(fileName, regionOffset, fileSize, regionInWholeSectors);
    else
        other->openFile(fileName);
    return other;
}

void UncompressedFileInterface::openRegion(const std::string& path, uint64_t offset, uint64_t bytes,
                                           bool wholeSectors) {
    openFile(path);
    isRegion = true;
    regionInWholeSectors = wholeSectors;
    regionOffset = std::min(offset, fileSize);
    fileSize = std::min(bytes, fileSize - regionOffset);
    const uint64_t shown =
        wholeSectors ? (fileSize + sectorBytes - 1) / sectorBytes * sectorBytes : fileSize;
    length = CDTime(static_cast<uint32_t>(shown), CDTime::AbsoluteByte) + firstStoredSector;
}

// ---- Image type selection ----

bool endsWithNoCase(const std::string& path, const std::string& suffix) {
    if (path.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        if (lowerAscii(path[path.size() - suffix.size() + i]) != suffix[i]) return false;
    }
    return true;
}

std::string basePathFor(const std::string& path, const std::string& extension) {
    if (extension.empty()) return path;
    size_t at = path.rfind(extension);
    return at == std::string::npos ? path : path.substr(0, at);
}
