// The settings file: a comment line, then one "name=value" line per setting.
// Backslash, line feed, carriage return, "=" and "#" are escaped (\\ \n \r \= \#), so any
// text without a NUL byte round-trips. Saving replaces the file atomically.
#include "platform/SettingsBackend.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// With "=" escaped inside names and values, the first bare "=" on a line is the separator: name
// "a=b" with value "c" is stored as a\=b=c. Escaped line feeds keep each setting on one line for
// getline.
std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '=': out += "\\="; break;
        case '#': out += "\\#"; break; // a line may not start with the comment mark
        default: out += c;
        }
    }
    return out;
}

// Splits a line at its first unescaped "=" and unescapes both halves.
bool parseLine(const std::string& line, std::string& name, std::string& value) {
    std::string* target = &name;
    bool split = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // A backslash that ends the line has nothing to escape and is kept as it is.
        if (c == '\\' && i + 1 < line.size()) {
            char next = line[++i];
            *target += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else if (c == '=' && !split) {
            split = true;
            target = &value;
        } else {
            *target += c;
        }
    }
    // False for a line without a bare "=", which readSettingsFile() then skips.
    return split;
}

// Creates the folders above the file, not the last part: "/a/b/settings" makes "/a" and "/a/b".
// The search starts at 1 to pass over the root slash, and a folder that exists already is no
// failure.
bool makeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

} // namespace

std::string settingsFilePath() {
    // A variable that is set but empty counts as unset, here and for XDG_CONFIG_HOME.
    if (const char* explicitPath = std::getenv("TARKOCDR_SETTINGS"); explicitPath && *explicitPath)
        return explicitPath;
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : ".") + "/.config";
    }
    return base + "/TarkoCDR/settings";
}

bool readSettingsFile(const std::string& path, std::map<std::string, std::string>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::string name, value;
        // When a name occurs twice, the later line wins.
        if (parseLine(line, name, value)) out[name] = value;
    }
    return !in.bad();
}

bool writeSettingsFile(const std::string& path,
                       const std::map<std::string, std::string>& settings) {
    if (!makeFolders(path)) return false;
    // In the target's own folder, so that the rename stays within one file system and replaces the
    // old file in one step.
    std::string temporary = path + ".XXXXXX";
    int fd = mkstemp(&temporary[0]);
    if (fd < 0) return false;
    std::ostringstream text;
    text << "# TarkoCDR settings\n";
    for (const auto& [name, value] : settings) text << escape(name) << '=' << escape(value) << '\n';
    const std::string bytes = text.str();
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        // A signal arrived before anything was written: try again. A partial write just moves
        // `written` on.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    bool ok = written == bytes.size() && fsync(fd) == 0;
    // close stands first so that it runs even after a failed write.
    ok = close(fd) == 0 && ok;
    if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
    // Also covers a failed rename; the previous settings file is still in place.
    if (!ok) unlink(temporary.c_str());
    return ok;
}

bool loadSettings(const std::vector<std::string>& names, std::map<std::string, std::string>& out) {
    std::map<std::string, std::string> stored;
    if (!readSettingsFile(settingsFilePath(), stored)) return false;
    for (const std::string& name : names) {
        auto it = stored.find(name);
        // A value of 1023 bytes loads, one of 1024 comes back empty. Each requested name gets an
        // entry either way.
        out[name] = (it == stored.end() || it->second.size() > maxSettingLength) ? "" : it->second;
    }
    return true;
}

void saveSettings(const std::map<std::string, std::string>& settings) {
    writeSettingsFile(settingsFilePath(), settings);
}
