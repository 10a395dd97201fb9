// What lies under every FileAtOffsets besides the system's files: whole files held in
// memory (a disc preloaded), a stand-in for the storage (slow, stalled or failing reads, for
// tests and the bench), the files a disc opened, and the free memory. Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The bytes of a file from `offset` on (all of it, or the part a disc in it reads).
struct MemoryCopy {
    uint64_t offset = 0;
    uint64_t fileBytes = 0; // the whole file's size
    std::vector<uint8_t> bytes;
};
// While a copy of a file is held, every FileAtOffsets on that path reads what it holds from
// memory, opens without the storage and does not touch it again for those bytes; reads
// already under way finish on the storage.
void holdInMemory(const std::string& path, std::shared_ptr<const MemoryCopy> copy);
void releaseFromMemory(const std::string& path);
bool heldInMemory(const std::string& path);

// Stands for the storage under every FileAtOffsets. Called on the reading thread before
// each open and each read of the storage (never for a read from memory); it may wait.
class StorageDouble {
public:
    virtual ~StorageDouble() = default;
    // False fails the open (ENOENT).
    virtual bool allowOpen(const std::string& path) {
        (void)path;
        return true;
    }
    // False fails the read (EIO); a count below `count` cuts it short.
    virtual bool allowRead(const std::string& path, uint64_t offset, size_t& count) = 0;
};
// Null puts the real storage back. Install it while no file is read.
void installStorageDouble(StorageDouble* storage);
StorageDouble* storageDouble();

// The files opened through FileAtOffsets on this thread while one lives, each once, with
// its size when opened: what a disc being opened reads.
class OpenedFiles {
public:
    // The bytes of the file the disc reads: all of it unless its reader narrowed them.
    struct File {
        std::string path;
        uint64_t offset = 0;
        uint64_t bytes = 0;
    };
    OpenedFiles();
    ~OpenedFiles();
    OpenedFiles(const OpenedFiles&) = delete;
    OpenedFiles& operator=(const OpenedFiles&) = delete;
    const std::vector<File>& files() const { return opened; }
    // Called by FileAtOffsets::open.
    static void note(const std::string& path, uint64_t bytes);
    // A reader that reads only part of a file (one disc of several) says which.
    static void narrow(const std::string& path, uint64_t offset, uint64_t bytes);

private:
    std::vector<File> opened;
    OpenedFiles* outer;
};

// Memory the system could give this process now, in bytes; 0 when it does not say.
uint64_t availableMemoryBytes();
