/*
 * Gives one set of file operations over POSIX and Win32: reading at offsets, looking names up,
 * creating and replacing files, and checking text encoding. FileAtOffsets answers a read from a
 * copy in memory when that covers the range, and otherwise from a storage handle, which it opens
 * at that moment if it has none. createFileBeside makes a file in the target's own folder, which
 * replaceFile can then rename over the target. Many failure paths turn Win32 errors into errno, so
 * a caller can report a cause the same way on both systems.
 */
#include "platform/FileSystem.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Storage.h"
#include "platform/StorageInternal.h"

#ifdef _WIN32
#include <windows.h>

#include <io.h>

#include "platform/Utf16.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>
#endif

bool isDirectory(const std::string& path) {
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(utf16Path(path).c_str());
    // A failed query returns a value with every bit set, which would pass the directory test, so
    // it is ruled out first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat info;
    return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR;
#endif
}

FileAtOffsets::~FileAtOffsets() { close(); }

// Can be called again and again, as -1 marks that nothing is open. Only the handle goes: the name
// and the copy stay, so a later readAt() opens the storage again by name.
void FileAtOffsets::close() {
    if (handle == -1) return;
#ifdef _WIN32
    CloseHandle(reinterpret_cast<HANDLE>(handle));
#else
    ::close(static_cast<int>(handle));
#endif
    handle = -1;
}

bool FileAtOffsets::open(const std::string& path) {
    close();
    bytes = 0;
    name = path;
    // Read before the copy is fetched: a change landing between the two leaves this count behind,
    // and the next readAt() fetches again. The other order could pair a new count with an old
    // copy.
    copiesSeen = memoryCopiesChanged.load(std::memory_order_acquire);
    copy = memoryCopyOf(path);
    if (copy) {
        // Held in memory: the storage may be gone. The rest of a part held is opened when
        // read.
        bytes = copy->fileBytes;
        OpenedFiles::note(path, bytes);
        return true;
    }
    if (!openStorage()) return false;
    OpenedFiles::note(path, bytes);
    return true;
}

// Sets `handle` and `bytes` only after both the open and the size query succeed. It does not close
// a handle already there, so `handle` must be -1 on entry.
bool FileAtOffsets::openStorage() {
    const std::string& path = name;
    if (StorageDouble* storage = storageDouble(); storage && !storage->allowOpen(path)) {
        errno = ENOENT;
        return false;
    }
#ifdef _WIN32
    // Shared as the C runtime's fopen shares: others may read and write it meanwhile.
    HANDLE opened = CreateFileW(utf16Path(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        errno = error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ? ENOENT
                : error == ERROR_ACCESS_DENIED                                 ? EACCES
                                                                               : EIO;
        return false;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(opened, &size)) {
        CloseHandle(opened);
        errno = EIO;
        return false;
    }
    handle = reinterpret_cast<intptr_t>(opened);
    bytes = static_cast<uint64_t>(size.QuadPart);
#else
    const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (opened < 0) return false;
    struct stat info;
    if (fstat(opened, &info) != 0) {
        // Closing may overwrite errno, so the reason fstat gave is carried across it.
        const int saved = errno;
        ::close(opened);
        errno = saved;
        return false;
    }
    handle = opened;
    bytes = static_cast<uint64_t>(info.st_size);
#endif
    return true;
}

bool FileAtOffsets::reopen() {
    // Not through open(): that would take the copy again, and it is the storage that is wanted.
    FileAtOffsets other;
    other.name = name;
    if (!other.openStorage()) return false;
    // Swapped only after the open succeeded, so a failure keeps the old handle. The old one now
    // belongs to `other`, whose destructor closes it. `bytes` is not swapped and keeps the size
    // found by open().
    std::swap(handle, other.handle);
    return true;
}

size_t FileAtOffsets::readAt(uint64_t offset, void* destination, size_t count) {
    const unsigned changed = memoryCopiesChanged.load(std::memory_order_acquire);
    // One atomic load on each read is enough to notice that the copies changed; the lookup by name
    // is repeated only then.
    if (changed != copiesSeen) {
        copiesSeen = changed;
        copy = memoryCopyOf(name);
    }
    lastFromMemory = false;
    if (copy) {
        // Cuts the request at the end of the file: with 1000 bytes in the file, 200 wanted at 900
        // give an `end` of 1000 and a result of 100. The max keeps `end` from falling below
        // `offset` for a read past the end, where the subtraction below would wrap around.
        const uint64_t end = std::min<uint64_t>(offset + count, std::max(offset, copy->fileBytes));
        if (offset >= copy->offset && end <= copy->offset + copy->bytes.size()) {
            lastFromMemory = true;
            if (end > offset)
                std::memcpy(destination, copy->bytes.data() + (offset - copy->offset),
                            size_t(end - offset));
            return size_t(end - offset);
        }
    }
    // Past the part held, or the copy let go: the storage, opened now if the open needed
    // only memory.
    if (handle == -1 && !name.empty()) reopen();
    uint8_t* out = static_cast<uint8_t*>(destination);
    if (StorageDouble* storage = storageDouble()) {
        size_t allowed = count;
        if (!storage->allowRead(name, offset, allowed)) {
            errno = EIO;
            return 0;
        }
        // The double can shorten a read: with 2048 wanted and 512 allowed, 512 real bytes arrive
        // and errno says EIO, like a medium failing midway. If the file ends before the 512, errno
        // is left alone, as at any end of file.
        if (allowed < count) {
            const size_t got = readStorage(offset, out, allowed);
            if (got == allowed) errno = EIO;
            return got;
        }
    }
    return readStorage(offset, out, count);
}

// Repeats until `count` bytes have arrived, since one system call may bring fewer. A short result
// means the end of the file or a failure; only a failure sets errno, so a caller who wants to tell
// them apart clears it first.
size_t FileAtOffsets::readStorage(uint64_t offset, uint8_t* out, size_t count) {
    size_t got = 0;
    while (got < count) {
        const uint64_t at = offset + got;
#ifdef _WIN32
        OVERLAPPED place = {};
        // The position travels with the call as two 32-bit halves: 0x100000010 becomes 0x10 here
        // and 1 in OffsetHigh.
        place.Offset = static_cast<DWORD>(at);
        place.OffsetHigh = static_cast<DWORD>(at >> 32);
        // ReadFile takes a 32-bit count, so larger requests go in pieces of at most 1 GiB.
        const DWORD wanted = static_cast<DWORD>(std::min<size_t>(count - got, 1u << 30));
        DWORD read = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(handle), out + got, wanted, &read, &place)) {
            // With a position given, reading at the end of the file is reported as this error and
            // not as a success of 0 bytes.
            if (GetLastError() != ERROR_HANDLE_EOF) errno = EIO;
            break;
        }
#else
        const ssize_t read = pread(static_cast<int>(handle), out + got, count - got,
                                   static_cast<off_t>(at));
        // A signal came before any data; `got` has not moved, so the same place is read again.
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) break;
#endif
        if (read == 0) break; // the end of the file
        got += static_cast<size_t>(read);
    }
    return got;
}

void openForReading(std::ifstream& stream, const std::string& path) {
#ifdef _WIN32
    // The wide path avoids the ANSI code page a narrow one would normally be read in. Success
    // shows only in the stream's state.
    stream.open(utf16Path(path).c_str(), std::ios::binary | std::ios::in);
#else
    stream.open(path, std::ios::binary | std::ios::in);
#endif
}

// Asked once per data file of a sheet: one system call, no handle.
bool canOpenForReading(const std::string& path) {
#ifdef _WIN32
    // As fopen there, a folder does not count.
    if (path.find_first_of("*?") != std::string::npos) return false; // no file has such a name
    const DWORD attributes = GetFileAttributesW(utf16Path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    // Says yes for a readable folder too, and judges by the real user, not the effective one.
    return access(path.c_str(), R_OK) == 0;
#endif
}

// Accepts the forms of both systems on either: "/a", "\a" and "C:\a". A colon in second place is
// enough, so "C:a" counts as well.
bool isAbsolutePath(const std::string& path) {
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
    return path.size() >= 2 && path[1] == ':';
}

// Keeps the trailing separator: "cds/game.cue" gives "cds/", and a bare "game.cue" gives empty
// text. fileNameOf() relies on this, and the two results joined always give back the path.
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string fileNameOf(const std::string& path) { return path.substr(folderOf(path).size()); }

std::string findFileIgnoringCase(const std::string& path) {
#ifdef _WIN32
    // The file system ignores case already; answer with the name as stored, as on Linux.
    // A name with wildcards names no file: the search would expand them.
    if (path.find_first_of("*?") != std::string::npos) return path;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(utf16Path(path).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return path;
    FindClose(search);
    // Only the last component takes its stored spelling; the folder part stays as the caller wrote
    // it.
    return folderOf(path) + utf8(found.cFileName);
#else
    struct stat info;
    // An exact match wins, so "GAME.BIN" is not picked when the "game.bin" asked for exists too.
    if (stat(path.c_str(), &info) == 0) return path;
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return path;
    std::string found = path;
    while (dirent* entry = readdir(dir)) {
        // Entries come in no set order, so among several names differing only in case the first
        // one met is taken. Only the last component is searched this way: the folder must already
        // be spelled right.
        if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            found = (slash == std::string::npos ? std::string() : folder) + entry->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
#endif
}

// The plain files in `folder`, or with `folders` its real folders: never a link or junction
// to one, which can point back up the tree.
static std::vector<std::string> namesInFolder(const std::string& folder, bool folders) {
    // Names come back bare, without the folder and unsorted. A folder that cannot be opened gives
    // the same empty list as one with nothing in it.
    std::vector<std::string> names;
#ifdef _WIN32
    std::string pattern = folder.empty() ? std::string(".") : folder;
    if (pattern.back() != '/' && pattern.back() != '\\') pattern += '\\';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(utf16Path(pattern + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    // The search call has already filled in the first entry, so it is handled before asking for
    // the next.
    do {
        const std::string name = utf8(found.cFileName);
        const bool isFolder = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        if (!folders ? !isFolder
                     : isFolder && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                           name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
#else
    const std::string base = folder.empty() ? std::string("./") : folder;
    const std::string prefix = base.back() == '/' ? base : base + "/";
    DIR* dir = opendir(prefix.c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // d_type is not filled in on every file system; stat settles it. A link to a file
        // counts as the file, a link to a folder never.
        struct stat info;
        const std::string path = prefix + name;
        const int got = folders ? lstat(path.c_str(), &info) : stat(path.c_str(), &info);
        if (got == 0 && (info.st_mode & S_IFMT) == (folders ? S_IFDIR : S_IFREG))
            names.push_back(name);
    }
    closedir(dir);
#endif
    return names;
}

std::vector<std::string> filesInFolder(const std::string& folder) {
    return namesInFolder(folder, false);
}

std::vector<std::string> foldersInFolder(const std::string& folder) {
    return namesInFolder(folder, true);
}

std::string nameCaseFolded(const std::string& path) {
#ifdef _WIN32
    // NTFS compares names without case: the system's own upper-to-lower mapping.
    std::wstring wide = utf16(path);
    // Works in place on a counted buffer; the guard keeps `wide[0]` from being handed over for
    // empty text.
    if (!wide.empty()) CharLowerBuffW(&wide[0], static_cast<DWORD>(wide.size()));
    return utf8(wide);
#else
    return path;
#endif
}


#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#ifdef _WIN32
#else
#include <unistd.h>
#endif

// Goes by the count of each read and not by the stream's state, because the last, partial chunk
// sets failbit though it holds data: 70000 bytes arrive as 65536 and then 4464. After a failure
// `bytes` keeps what came before it.
bool readWholeStream(std::istream& in, std::string& bytes, int& error) {
    char chunk[65536];
    bytes.clear();
    // Cleared so that an older error is not reported as the reason for this one.
    errno = 0;
    // istream::read turns a failing read into badbit; the system's reason stays in errno.
    while (in.read(chunk, sizeof chunk), in.gcount() > 0)
        bytes.append(chunk, static_cast<size_t>(in.gcount()));
    // The end of the data sets eofbit and failbit but not badbit. A stream whose open failed also
    // lacks badbit and would pass as empty, so the open has to be tested beforehand.
    if (!in.bad()) return true;
    error = errno ? errno : EIO;
    return false;
}

// On success `path` holds the name actually created. The caller owns the stream and the file: it
// closes the one, then renames or removes the other. On failure the result is null and errno tells
// why.
std::FILE* createFileBeside(const std::string& target, std::string& path) {
    path = target + ".partial-XXXXXX";
#ifdef _WIN32
    // CREATE_NEW refuses a name that exists, whatever the C runtime's fopen modes.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The template is written anew each round, since the previous one replaced its Xs.
        path = target + ".partial-XXXXXX";
        if (_mktemp_s(&path[0], path.size() + 1) != 0) return nullptr;
        HANDLE handle = CreateFileW(utf16Path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS) continue;
            errno = error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ? ENOENT
                    : error == ERROR_ACCESS_DENIED                                 ? EACCES
                    : error == ERROR_DISK_FULL                                     ? ENOSPC
                                                                                   : EIO;
            return nullptr;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
        std::FILE* file = fd < 0 ? nullptr : _fdopen(fd, "wb");
        if (!file) {
            // Once _open_osfhandle succeeds the descriptor owns the handle, and _close releases
            // both. Only when it failed is the handle still to be closed here.
            if (fd >= 0)
                _close(fd);
            else
                CloseHandle(handle);
            DeleteFileW(utf16Path(path).c_str());
            errno = EIO;
        }
        return file;
    }
    errno = EEXIST;
    return nullptr;
#else
    int fd = mkstemp(&path[0]);
    if (fd < 0) return nullptr;
    // mkstemp creates the file for its owner alone; without this the finished file would stay
    // unreadable to others. The mode is set outright, so the umask plays no part.
    fchmod(fd, 0644);
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        int saved = errno;
        close(fd);
        std::remove(path.c_str());
        errno = saved;
    }
    return file;
#endif
}

bool reserveFileSpace(std::FILE* file, uint64_t bytes) {
#ifdef _WIN32
    FILE_ALLOCATION_INFO room;
    // An allocation smaller than the present file would cut the file to that size, so `bytes` must
    // not be below what is already written.
    room.AllocationSize.QuadPart = static_cast<LONGLONG>(bytes);
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return handle != INVALID_HANDLE_VALUE &&
           SetFileInformationByHandle(handle, FileAllocationInfo, &room, sizeof room);
#elif defined(__linux__)
    // Only the system's own reservation: posix_fallocate would write zeros where it has none.
    return fallocate(fileno(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0;
#else
    (void)file;
    (void)bytes;
    return false;
#endif
}

// Both names must lie on one volume, as neither call falls back to copying. On Windows the stream
// from createFileBeside() has to be closed first, because its handle does not share deletion and
// the move would fail.
bool replaceFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
    if (MoveFileExW(utf16Path(from).c_str(), utf16Path(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    const DWORD error = GetLastError();
    errno = error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ? ENOENT
            : error == ERROR_ACCESS_DENIED                                 ? EACCES
                                                                           : EIO;
    return false;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

bool pathExists(const std::string& path) {
#ifdef _WIN32
    return GetFileAttributesW(utf16Path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat info;
    // lstat does not follow links, so a link whose target is gone still counts: its name is taken.
    return lstat(path.c_str(), &info) == 0;
#endif
}

#ifdef _WIN32
namespace {
int errnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    // Another program holding the file open is reported like a missing permission.
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_DISK_FULL: return ENOSPC;
    default: return EIO;
    }
}
} // namespace
#endif

bool removeFile(const std::string& path) {
#ifdef _WIN32
    if (DeleteFileW(utf16Path(path).c_str())) return true;
    errno = errnoOf(GetLastError());
    return false;
#else
    // Unlike DeleteFileW, this also removes an empty folder.
    return std::remove(path.c_str()) == 0;
#endif
}

// A folder already there counts as success, so repeated calls do no harm. Only the last component
// is made; its parent must exist.
bool makeFolder(const std::string& path) {
#ifdef _WIN32
    if (CreateDirectoryW(utf16Path(path).c_str(), nullptr)) return true;
    // Taken at once, because isDirectory() makes a system call of its own that can replace it.
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS && isDirectory(path)) return true;
    errno = errnoOf(error);
    return false;
#else
    if (mkdir(path.c_str(), 0777) == 0) return true;
    if (errno == EEXIST && isDirectory(path)) return true;
    // The name belongs to something other than a folder, which "already exists" would not make
    // clear to the caller.
    if (errno == EEXIST) errno = ENOTDIR;
    return false;
#endif
}

// Removes only an empty folder; one with entries is left as it is and the call fails.
bool removeFolder(const std::string& path) {
#ifdef _WIN32
    if (RemoveDirectoryW(utf16Path(path).c_str())) return true;
    errno = errnoOf(GetLastError());
    return false;
#else
    return rmdir(path.c_str()) == 0;
#endif
}

// Steps from one lead byte to the next: C3 A9 takes length 2, finds A9 between 80 and BF, and
// moves on by 2. Empty text is valid.
bool isValidUtf8(const std::string& text) {
    const auto* byte = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        const unsigned lead = byte[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        // The second byte's range carries the rules a lead byte alone cannot: E0 and F0
        // would start overlong forms below A0 and 90, ED surrogates from A0, F4 code
        // points past U+10FFFF from 90.
        unsigned low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false; // a continuation byte, C0 and C1 (always overlong), F5 and above
        }
        // Must come before the bytes after the lead are looked at: a sequence cut off by the end
        // of the text is invalid. `i` is below `size` here, so the subtraction cannot wrap.
        if (size - i < length) return false;
        if (byte[i + 1] < low || byte[i + 1] > high) return false;
        for (size_t k = 2; k < length; ++k)
            if ((byte[i + k] & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

std::string sheetTextToUtf8(const std::string& text) {
    // Plain ASCII passes here too. "café" in a Western code page ends in E9, a lead byte with
    // nothing after it, so that text goes on to be converted.
    if (isValidUtf8(text)) return text;
#ifdef _WIN32
    const int size = static_cast<int>(text.size());
    // The first call only measures, the second fills a buffer of that size. The length is passed
    // explicitly, so no terminator is counted. Empty text never gets here, being valid above.
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    if (length <= 0) return text;
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, &wide[0], length);
    return utf8(wide);
#else
    // No code page is assumed here, so the bytes come back unchanged and may still not be UTF-8.
    return text;
#endif
}

unsigned sheetCodePage() {
#ifdef _WIN32
    // The page that CP_ACP stands for in sheetTextToUtf8(); the 0 elsewhere goes with text left
    // unconverted.
    return GetACP();
#else
    return 0;
#endif
}
