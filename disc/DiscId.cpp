#include "disc/DiscId.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/Exception.h"
#include "file/FileInterface.h"

namespace {

constexpr size_t blockBytes = 2048;
constexpr uint32_t volumeDescriptorLba = 16;
// A root folder of a PlayStation disc fits in a sector or two; SYSTEM.CNF in a few hundred
// bytes. Anything claiming more is read only this far.
constexpr uint32_t mostFolderBlocks = 16;
constexpr uint32_t mostCnfBytes = 4 * blockBytes;

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameName(const uint8_t* name, size_t length, const char* wanted) {
    // "SYSTEM.CNF;1", or without its version as some mastering tools wrote it.
    const size_t n = std::strlen(wanted);
    if (length < n || (length > n && name[n] != ';')) return false;
    for (size_t i = 0; i < n; ++i)
        if (upper(static_cast<char>(name[i])) != wanted[i]) return false;
    return true;
}

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::string discIdFromSystemCnf(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = trim(line.substr(0, equals));
        for (char& c : key) c = upper(c);
        if (key != "BOOT") continue;
        std::string value = trim(line.substr(equals + 1));
        // The file name after the device and any folders: "cdrom:\SLES_020.80;1",
        // "cdrom:SLUS_007.09;1", "cdrom0:\EXE\SCES_123.45;1".
        const size_t separator = value.find_last_of(":\\/");
        if (separator != std::string::npos) value.erase(0, separator + 1);
        value = value.substr(0, value.find(';'));
        // Four letters, then five digits with a separator or a dot among them.
        if (value.size() < 9) return "";
        std::string id;
        for (size_t i = 0; i < 4; ++i) {
            if (!isLetter(value[i])) return "";
            id += upper(value[i]);
        }
        id += '-';
        size_t digits = 0;
        for (size_t i = 4; i < value.size(); ++i) {
            if (isDigit(value[i])) {
                if (++digits > 5) return "";
                id += value[i];
            } else if (value[i] != '_' && value[i] != '-' && value[i] != '.') {
                return "";
            }
        }
        return digits == 5 ? id : "";
    }
    return "";
}

std::string readDiscId(const DataBlockReader& readBlock) {
    uint8_t block[blockBytes];
    if (!readBlock(volumeDescriptorLba, block)) return "";
    if (block[0] != 1 || std::memcmp(block + 1, "CD001", 5) != 0) return "";
    const uint8_t* root = block + 156;
    const uint32_t folderLba = le32(root + 2);
    const uint32_t folderBlocks =
        std::min<uint32_t>((le32(root + 10) + blockBytes - 1) / blockBytes, mostFolderBlocks);

    uint32_t cnfLba = 0, cnfBytes = 0;
    bool found = false;
    for (uint32_t n = 0; n < folderBlocks && !found; ++n) {
        if (folderLba + n < folderLba || !readBlock(folderLba + n, block)) return "";
        // Records never cross a sector: a zero length ends this sector's records.
        for (size_t at = 0; at + 33 < blockBytes && block[at] != 0; at += block[at]) {
            const size_t length = block[at];
            const size_t nameLength = block[at + 32];
            if (length < 34 || at + length > blockBytes || 33 + nameLength > length) break;
            const bool isFolder = block[at + 25] & 0x02;
            if (!isFolder && sameName(block + at + 33, nameLength, "SYSTEM.CNF")) {
                cnfLba = le32(block + at + 2);
                cnfBytes = std::min(le32(block + at + 10), mostCnfBytes);
                found = true;
                break;
            }
        }
    }
    if (!found) return "";
    std::string text;
    for (uint32_t n = 0; text.size() < cnfBytes; ++n) {
        if (cnfLba + n < cnfLba || !readBlock(cnfLba + n, block)) return "";
        text.append(reinterpret_cast<const char*>(block),
                    std::min<size_t>(blockBytes, cnfBytes - text.size()));
    }
    return discIdFromSystemCnf(text);
}

std::string readDiscId(FileInterface& reader) {
    // A sector that fails to read means no id, not a message: the disc may still play.
    QuietRaise quiet;
    const CDTime length = reader.getCDLength();
    try {
        return readDiscId([&](uint32_t lba, uint8_t* data) {
            const uint64_t frame = uint64_t(lba) + firstStoredSector.absoluteFrame();
            if (frame >= length.absoluteFrame()) return false;
            reader.seek(CDTime(static_cast<uint32_t>(frame), CDTime::AbsoluteFrame));
            const uint8_t* sector = reader.getBuffer();
            // Mode 1 data follows the header; Mode 2 Form 1 data its subheader too.
            const uint8_t mode = sector[15];
            if (mode != 1 && mode != 2) return false;
            std::memcpy(data, sector + (mode == 1 ? 16 : 24), blockBytes);
            return true;
        });
    } catch (const Exception&) {
        return "";
    }
}
