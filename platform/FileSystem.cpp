#include "platform/FileSystem.h"

#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <strings.h>
#include <unistd.h>
#endif

bool isDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR;
}

// Asked once per data file of a sheet: one system call, no handle.
bool canOpenForReading(const std::string& path) {
#ifdef _WIN32
    // As fopen there, a folder does not count.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    return access(path.c_str(), R_OK) == 0;
#endif
}

bool isAbsolutePath(const std::string& path) {
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
    return path.size() >= 2 && path[1] == ':';
}

std::string findFileIgnoringCase(const std::string& path) {
#ifdef _WIN32
    // The file system ignores case already; answer with the name as stored, as on Linux.
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return path;
    FindClose(search);
    const size_t slash = path.find_last_of("/\\");
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
           found.cFileName;
#else
    struct stat info;
    if (stat(path.c_str(), &info) == 0) return path;
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return path;
    std::string found = path;
    while (dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            found = (slash == std::string::npos ? std::string() : folder) + entry->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
#endif
}

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#ifdef _WIN32
#else
#include <unistd.h>
#endif

bool readWholeStream(std::istream& in, std::string& bytes, int& error) {
    char chunk[65536];
    bytes.clear();
    errno = 0;
    // istream::read turns a failing read into badbit; the system's reason stays in errno.
    while (in.read(chunk, sizeof chunk), in.gcount() > 0)
        bytes.append(chunk, static_cast<size_t>(in.gcount()));
    if (!in.bad()) return true;
    error = errno ? errno : EIO;
    return false;
}

std::FILE* createFileBeside(const std::string& target, std::string& path) {
    path = target + ".partial-XXXXXX";
#ifdef _WIN32
    if (_mktemp_s(&path[0], path.size() + 1) != 0) return nullptr;
    return std::fopen(path.c_str(), "wbx");
#else
    int fd = mkstemp(&path[0]);
    if (fd < 0) return nullptr;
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

bool replaceFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
    std::remove(to.c_str()); // rename does not replace here
#endif
    return std::rename(from.c_str(), to.c_str()) == 0;
}
