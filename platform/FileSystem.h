// The few file-system questions the readers ask that the standard streams cannot answer.
#pragma once

#include <string>
#include <vector>

bool isDirectory(const std::string& path);
// True when the file exists and may be read.
bool canOpenForReading(const std::string& path);
bool isAbsolutePath(const std::string& path);
// The folder part with its last separator ("/" or "\\"); empty for a bare name.
std::string folderOf(const std::string& path);
// What follows the last separator.
std::string fileNameOf(const std::string& path);
// The path itself when it names an existing file; otherwise, where the file system
// tells letter case apart, a file of the same folder whose name differs only in case;
// otherwise the path unchanged.
std::string findFileIgnoringCase(const std::string& path);
// The names of the files (not folders) in `folder` ("" for the current one), in no set
// order; empty when it cannot be listed.
std::vector<std::string> filesInFolder(const std::string& folder);
// The names of the folders in `folder`, in no set order, without "." and ".." and without
// links to folders (which may lead back up the tree).
std::vector<std::string> foldersInFolder(const std::string& folder);
// The path as the file system compares names: folded to lower case where it ignores case
// (Windows), unchanged where it does not.
std::string nameCaseFolded(const std::string& path);

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <istream>
#include <memory>
#include <vector>

struct MemoryCopy;

// A file read at any offset, each read one system call and no copy through a stream's
// buffer: for the readers of raw sectors, which read a window at a time. Paths are UTF-8.
// While a copy of the file is held in memory (platform/Storage.h) it reads from there.
// One owner, one thread at a time.
class FileAtOffsets {
public:
    FileAtOffsets() = default;
    ~FileAtOffsets();
    FileAtOffsets(const FileAtOffsets&) = delete;
    FileAtOffsets& operator=(const FileAtOffsets&) = delete;

    // False with errno set when the file cannot be opened for reading.
    bool open(const std::string& path);
    // Opens the same path again, for a storage that failed under it; false with errno set
    // (the old handle is kept). The size stays as first opened.
    bool reopen();
    const std::string& path() const { return name; }
    // The size in bytes when it was opened.
    uint64_t size() const { return bytes; }
    // Up to `count` bytes from `offset` into `destination`; how many it got: fewer at the
    // end of the file, or where a read failed (errno set).
    size_t readAt(uint64_t offset, void* destination, size_t count);
    // True when the last read came from a copy in memory.
    bool readsFromMemory() const { return lastFromMemory; }

private:
    void close();
    bool openStorage();
    size_t readStorage(uint64_t offset, uint8_t* destination, size_t count);
    intptr_t handle = -1;
    uint64_t bytes = 0;
    std::string name;
    std::shared_ptr<const MemoryCopy> copy;
    unsigned copiesSeen = ~0u;
    bool lastFromMemory = false;
};

// Opens `stream` on the file at `path` for reading, as bytes. Paths are UTF-8 on every
// system, and any length the system takes.
void openForReading(std::ifstream& stream, const std::string& path);

// Reads the rest of the stream into `bytes`. False with `error` set (an errno value) when a
// read fails, for instance on a folder: never throws for it, unlike reading through
// stream buffer iterators.
bool readWholeStream(std::istream& in, std::string& bytes, int& error);

// A new, empty file in the same folder as `target` (so it can be renamed over it);
// null with errno set on failure. `path` receives its name.
std::FILE* createFileBeside(const std::string& target, std::string& path);
// Sets aside room for `bytes` bytes from the start of a new file, as far as the system
// can, without changing its size: writing a large file into room set aside is faster.
// False when the system did not; writing works the same either way.
bool reserveFileSpace(std::FILE* file, uint64_t bytes);
// Moves `from` over `to`, replacing an existing file; false with errno set on failure.
bool replaceFile(const std::string& from, const std::string& to);
// True when something (a file, a folder) has this name.
bool pathExists(const std::string& path);
// Removes a file; false with errno set on failure (ENOENT when there was none).
bool removeFile(const std::string& path);
// Makes one folder; true when it exists afterwards, else false with errno set.
bool makeFolder(const std::string& path);
// Removes an empty folder; false with errno set on failure.
bool removeFolder(const std::string& path);

// True when `text` is UTF-8 as Unicode allows it: no overlong forms, no surrogates,
// nothing past U+10FFFF, no sequence cut short.
bool isValidUtf8(const std::string& text);
// A file name from a cue sheet, as UTF-8. Valid UTF-8 stays as it is; otherwise, on
// Windows, the name is read in the system's ANSI code page, as older tools wrote it;
// elsewhere the bytes are the name.
std::string sheetTextToUtf8(const std::string& text);
// The code page sheetTextToUtf8 reads other text in: Windows' ANSI code page, or 0 where
// it keeps the bytes.
unsigned sheetCodePage();
