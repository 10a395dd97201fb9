// Image readers: a disc image as a run of 2352-byte sectors addressed by disc time,
// read 10 sectors at a time into a window, with an optional LRU sector cache.
// Each reader belongs to one owner and is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/CDTime.h"
#include "base/DiscLayout.h"
#include "base/Track.h"
#include "platform/FileSystem.h"

constexpr uint32_t sectorBytes = bytesPerFrame;
// Disc positions are 32-bit byte counts from 00:00:00: a larger image would wrap. No CD
// comes near; images up to this size open as they always have.
constexpr uint64_t maxImageBytes =
    (uint64_t(UINT32_MAX) / sectorBytes - 2 * framesPerSecond) * sectorBytes;

// Least-recently-used copies of fixed-size blocks keyed by disc time.
class SectorCache {
public:
    explicit SectorCache(size_t blockSize, uint32_t capacity = 10)
        : blockSize(blockSize), capacity(capacity) {}

    // 0 means 1.
    void setCapacity(uint32_t n);
    uint32_t getCapacity() const { return capacity; }
    size_t size() const { return entries.size(); }
    // On a hit copies the block to destination and marks it most recently used.
    bool lookup(const CDTime& time, uint8_t* destination);
    // Only after a miss: the time is not yet present.
    void insert(const CDTime& time, const uint8_t* block);
    void evictOldest();

private:
    struct Entry {
        std::vector<uint8_t> block;
        std::list<CDTime>::iterator position;
    };
    size_t blockSize;
    uint32_t capacity;
    std::list<CDTime> usage;
    std::map<CDTime, Entry> entries;
};

// Raises "Cannot open file: PATH", with the system's reason for `error` (an errno value) when
// there is one, at the given location. Call it through RAISE_CANNOT_OPEN.
[[noreturn]] void raiseCannotOpen(const std::string& path, int error, const char* sourceFile,
                                  unsigned int sourceLine);
// The report names the calling statement, as every raise does.
#define RAISE_CANNOT_OPEN(path, error) raiseCannotOpen((path), (error), raiseSource, __LINE__)

// Opens `data` on the file at `path` for reads at offsets; raises "Cannot open file: PATH"
// with the system's reason, a folder among them.
void openAtOffsets(FileAtOffsets& data, const std::string& path);

// Reads a "cachesize"-style setting: leading decimal digits, 0 when there are none.
uint32_t cacheCapacitySetting();

// How long a read the storage fails is tried again, as a drive retries: the "retryseconds"
// setting (empty: 3), in milliseconds.
constexpr uint32_t defaultRetryMilliseconds = 3000;
uint32_t retryMillisecondsSetting();
// What every reader made since uses; set from the setting when a reader is made.
void setStorageRetry(uint32_t milliseconds);
uint32_t storageRetry();

// Reads up to `count` bytes from `offset` as FileAtOffsets::readAt does. A read the storage
// fails (an error, or fewer bytes than the file held when opened) is tried again, the file
// reopened, until the retry time of this run of failures is over; the trace says once when
// the storage failed and once when it reads again. Returns what it got: still short when the
// storage failed for good, which the caller reports as its read's failure. A stop asked for
// on this thread ends the retries at once.
size_t readFromStorage(FileAtOffsets& file, uint64_t offset, void* destination, size_t count);
// While one lives on a thread, readFromStorage there gives up as soon as `stop` is set.
class StorageRetryStop {
public:
    explicit StorageRetryStop(const std::atomic<bool>& stop);
    ~StorageRetryStop();
    StorageRetryStop(const StorageRetryStop&) = delete;
    StorageRetryStop& operator=(const StorageRetryStop&) = delete;

private:
    const std::atomic<bool>* previous;
};

class FileInterface {
public:
    FileInterface();
    virtual ~FileInterface();
    FileInterface(const FileInterface&) = delete;
    FileInterface& operator=(const FileInterface&) = delete;

    // Raises "Cannot open file: " and the path.
    virtual void openFile(const std::string& path);

    // Makes the sector at t current; raises "Seek past end of disc" at or past the end.
    // After a failure the current sector is all zeros.
    void seek(const CDTime& t) {
        if (!seekInWindow(t)) seekOutsideWindow(t);
    }
    // Makes t current when the window holds it, as seek would; false, and nothing changed,
    // otherwise. Nine reads in ten fall in the window: those take no call, as hosts read a
    // sector at a time.
    bool seekInWindow(const CDTime& t) noexcept {
        const uint32_t byte = t.absoluteByte();
        if (cacheMode == 1 || byte < bufferStart.absoluteByte() ||
            byte >= bufferEnd.absoluteByte() || byte >= length.absoluteByte())
            return false;
        seekTime = t;
        current = windowBytes() + (byte - bufferStart.absoluteByte());
        return true;
    }
    // The current sector's 2352 bytes, valid until the next seek.
    uint8_t* getBuffer() { return cacheMode == 1 ? cacheCopy.get() : current; }
    CDTime getCDLength() const { return length; }
    CDTime getSeekTime() const { return seekTime; }
    const std::string& getFileName() const { return fileName; }
    // A short description of the reader, for tools.
    virtual const char* kind() const = 0;
    // A format that stores its own table of contents returns it as the layout of one file,
    // this reader's sectors from 00:02:00; the others return nothing and the layout files
    // give the table.
    virtual std::optional<DiscLayout> ownLayout() const { return std::nullopt; }
    // An independent reader on the same image, for the audio player's own thread.
    virtual std::unique_ptr<FileInterface> reopen() const = 0;
    // The `count` sectors from t on, as seek and getBuffer give them one by one, copied to
    // `destination`; a raw file reads them in one go, past its window. Raises as seek does.
    virtual void readSectors(const CDTime& t, uint32_t count, uint8_t* destination);
    // A format that stores subchannel data gives the 96-byte block (channels P to W, 12 bytes
    // each) of the sector at t; false when the image holds none for that sector.
    virtual bool hasSubchannel() const { return false; }
    virtual bool readSubchannel(const CDTime& t, uint8_t* block) {
        (void)t;
        (void)block;
        return false;
    }
    // False when the stored block lacks channel Q, which the track table then gives.
    virtual bool subchannelHasQ() const { return true; }
    // The bytes the image keeps of the sector at t: 2352 for a whole sector, fewer for user
    // data the reader builds a whole sector around (2048 and 2324 hold no EDC or ECC).
    virtual uint32_t storedBytes(const CDTime& t) const {
        (void)t;
        return sectorBytes;
    }

    int cacheMode = 0;

protected:
    // Loads a window holding t and points `current` at it.
    virtual void fillBuffer(const CDTime& t) = 0;
    void markWindowEmpty();
    // Where the window's sectors are: `buffer`, unless a reader lends its own memory.
    uint8_t* windowBytes() const { return lentWindow ? lentWindow : buffer.get(); }
    // What the base's openFile opened, read at offsets as the storage allows (readFromStorage):
    // fewer bytes only at the end of the file or where the storage failed for good.
    size_t readStored(uint64_t offset, void* destination, size_t count) {
        return readFromStorage(stored, offset, destination, count);
    }
    // Raises "Image too large" for an image whose sectors take more than `bytes`.
    void refuseLargerThanADisc(uint64_t bytes) const;

    FileAtOffsets stored;
    uint32_t bufferFrames = 10;
    std::unique_ptr<uint8_t[]> buffer;
    uint8_t* lentWindow = nullptr;
    uint8_t* current = nullptr;
    CDTime length;
    CDTime bufferStart;
    CDTime bufferEnd;
    CDTime seekTime;
    std::string fileName;
    SectorCache cache{sectorBytes};
    std::unique_ptr<uint8_t[]> cacheCopy;
    uint64_t fileSize = 0;
    std::unique_ptr<uint8_t[]> zeros;

private:
    void seekOutsideWindow(const CDTime& t);
    void seekTo(const CDTime& t);
    void showZeros();
};

class UncompressedFileInterface : public FileInterface {
public:
    void openFile(const std::string& path) override;
    const char* kind() const override { return "raw image"; }
    std::unique_ptr<FileInterface> reopen() const override;
    void readSectors(const CDTime& t, uint32_t count, uint8_t* destination) override;
    // Reads only `bytes` bytes from `offset` on, as if they were the whole file. With
    // `wholeSectors` a partial last sector counts as a whole one, silent past the bytes.
    void openRegion(const std::string& path, uint64_t offset, uint64_t bytes,
                    bool wholeSectors = false);

protected:
    void fillBuffer(const CDTime& t) override;

private:
    // Read at offsets rather than through `file`: one system call a window.
    FileAtOffsets data;
    uint64_t regionOffset = 0;
    bool isRegion = false;
    bool regionInWholeSectors = false;
};

// The path with everything from the last occurrence of `extension` removed.
std::string basePathFor(const std::string& path, const std::string& extension);

// Letter case is folded for A to Z only: paths and keywords are 8-bit text, not a locale's.
inline char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline std::string lowerAscii(std::string text) {
    for (char& c : text) c = lowerAscii(c);
    return text;
}

// True when the path ends with the lower-case suffix, ignoring the case of A to Z.
bool endsWithNoCase(const std::string& path, const std::string& suffix);
