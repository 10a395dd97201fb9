/*
 * Turns the text of a playlist into a checked list of disc image paths. The file is read into
 * memory under a size cap and cut into lines; blank and '#' lines are skipped, and each other line
 * is resolved against the playlist's folder and must open as a file. The first problem ends the
 * read through fail, which raises an Exception, so a caller gets a complete list of at least one
 * disc or none.
 */
#include "layout/Playlist.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/Exception.h"
#include "file/FileInterface.h"
#include "platform/FileSystem.h"

namespace {
constexpr const char* raiseSource = "Playlist";
constexpr size_t maxPlaylistBytes = 64 * 1024;
constexpr size_t maxLineBytes = 4096;

// A line of 0 means the problem belongs to the whole file, so the message names no line.
[[noreturn]] void fail(const std::string& path, size_t line, const std::string& problem) {
    Exception error("Error reading playlist " + path);
    error.addLine(line ? "line " + std::to_string(line) + ": " + problem : problem);
    RAISE(error);
}
} // namespace

Playlist readPlaylist(const std::string& path) {
    std::ifstream in;
    openForReading(in, path);
    if (!in) RAISE_CANNOT_OPEN(path, errno);
    // One byte more than the limit is asked for, so a file of exactly 65536 bytes passes and a
    // longer one is noticed without being read whole.
    std::string text(maxPlaylistBytes + 1, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    if (in.bad()) fail(path, 0, std::strerror(errno ? errno : EIO));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > maxPlaylistBytes)
        fail(path, 0, "it is larger than " + std::to_string(maxPlaylistBytes / 1024) +
                          " KiB: not a playlist");
    // Editors on Windows may start a UTF-8 file with a byte-order mark.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);

    Playlist list;
    list.path = path;
    size_t lineNumber = 0;
    for (size_t at = 0; at < text.size();) {
        // LF, CRLF and a lone CR all end a line.
        const size_t end = text.find_first_of("\r\n", at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size()
                                      : end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        ++lineNumber;
        if (line.size() > maxLineBytes)
            fail(path, lineNumber, "longer than " + std::to_string(maxLineBytes) + " bytes");
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
        // Written on either system: both separators name folders.
        for (char& c : line)
            if (c == '\\') c = '/';
        if (endsWithNoCase(line, ".m3u"))
            fail(path, lineNumber, "playlists inside playlists are not supported");
        // Tested before the push, so the 64th disc is accepted and a 65th fails.
        if (list.discs.size() == maxPlaylistDiscs)
            fail(path, 0, "it has more than " + std::to_string(maxPlaylistDiscs) + " discs");
        const std::string disc =
            findFileIgnoringCase(isAbsolutePath(line) ? line : folderOf(path) + line);
        if (!canOpenForReading(disc) || isDirectory(disc))
            fail(path, lineNumber, "disc image '" + line + "' not found");
        list.discs.push_back(disc);
        list.lines.push_back(lineNumber);
    }
    if (list.discs.empty()) fail(path, 0, "it names no disc image");
    return list;
}
