/*
 * Builds the lists of description and pattern pairs, separated by NULs, that the Windows file
 * dialogs read. A brace list is split, completed and joined again with semicolons.
 */
#include "platform/FileFilter.h"

#include <vector>

namespace {

std::vector<std::string> braceList(const std::string& text) {
    std::vector<std::string> items;
    size_t from = 0;
    for (size_t comma; (comma = text.find(',', from)) != std::string::npos; from = comma + 1)
        items.push_back(text.substr(from, comma - from));
    // The last item has no comma after it; text without commas comes out whole.
    items.push_back(text.substr(from));
    return items;
}

std::string joined(const std::vector<std::string>& extensions) {
    std::string list;
    for (const std::string& extension : extensions)
        list += (list.empty() ? "*." : ";*.") + extension;
    return list;
}

} // namespace

std::string windowsFileFilter(const std::string& pattern) {
    using namespace std::string_literals;
    // The `s` suffix keeps the embedded NULs, where a plain literal would stop at the first.
    const std::string allFiles = "All files (*.*)\0*.*\0"s;
    const size_t open = pattern.find("*.{");
    const size_t close = open == std::string::npos ? open : pattern.find('}', open);
    if (close == std::string::npos) {
        const std::string plain = pattern.empty() ? "*.*" : pattern;
        return plain + '\0' + plain + '\0' + allFiles + '\0';
    }
    // In "Images (*.{cue,ccd})" `open` is 8 and `close` 18, so 7 characters from 11 give
    // "cue,ccd"; the 3 skips "*.{".
    std::vector<std::string> extensions = braceList(pattern.substr(open + 3, close - open - 3));
    bool hasChd = false;
    for (const std::string& extension : extensions) hasChd = hasChd || extension == "chd";
    if (!hasChd) extensions.push_back("chd");
    const std::string list = joined(extensions);
    const std::string description = pattern.substr(0, open) + list + pattern.substr(close + 1);
    return description + '\0' + list + '\0' + allFiles + '\0';
}

std::string windowsSaveFilter(const std::vector<FileType>& types) {
    std::string filter;
    for (const FileType& type : types) {
        const std::string pattern = "*." + type.extension;
        filter += type.name + " (" + pattern + ")" + '\0' + pattern + '\0';
    }
    return filter + '\0';
}
