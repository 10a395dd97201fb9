/*
 * Reads an XML dat into games with their track files, and finds the game that a disc's track
 * digests belong to. Parsing checks each rom entry and turns a bad one into a warning with its
 * line number, so that one bad entry does not cost the whole dat; a text that is not XML raises.
 * Hashes are stored in lower case and tracks sorted by number, and matching relies on both: it
 * compares hashes as text and tracks by position. The lookup starts from the first track's size
 * and CRC-32, then compares the full entries.
 */
#include "check/RedumpDat.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>

#include "base/Exception.h"
#include "file/FileInterface.h"
#include "platform/FileSystem.h"

namespace {
constexpr const char* raiseSource = "RedumpDat";

// Line numbers from byte offsets: the offset of every line start.
class LineIndex {
public:
    explicit LineIndex(const std::string& text) {
        starts.push_back(0);
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
            starts.push_back(at + 1);
    }
    size_t lineOf(ptrdiff_t offset) const {
        if (offset < 0) return 0;
        return size_t(std::upper_bound(starts.begin(), starts.end(), size_t(offset)) -
                      starts.begin());
    }

private:
    std::vector<size_t> starts;
};

bool isDecimal(const std::string& text) {
    // Nineteen digits always fit 64 bits, so the std::stoull in readRom cannot overflow.
    return !text.empty() && text.size() <= 19 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isHex(const std::string& text) {
    // Empty text passes; readRom rules it out by checking the length as well.
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// The number in "(Track N)", 0 when the name has none.
int trackNumberIn(const std::string& name) {
    const std::string lower = lowerAscii(name);
    const size_t at = lower.rfind("(track ");
    if (at == std::string::npos) return 0;
    size_t k = at + 7;
    int number = 0;
    const size_t first = k;
    // At most three digits are read, and a bracket must follow: "(Track 02)" gives 2, while
    // "(Track 1234)" stops before the 4 and gives 0.
    while (k < lower.size() && lower[k] >= '0' && lower[k] <= '9' && k - first < 3)
        number = number * 10 + (lower[k++] - '0');
    return k > first && k < lower.size() && lower[k] == ')' ? number : 0;
}

class DatReader {
public:
    DatReader(const std::string& text, DatFile& dat) : lines(text), dat(dat) {}

    void readGame(const pugi::xml_node& node) {
        DatGame game;
        game.name = node.attribute("name").value();
        // Name and line are set before the roms are read, since the warnings quote the game's
        // name.
        game.line = lines.lineOf(node.offset_debug());
        std::vector<DatRom> unnumbered;
        for (const pugi::xml_node& rom : node.children("rom")) {
            DatRom entry;
            if (!readRom(game, rom, entry)) continue;
            // Tested before the track number, so a cue sheet with "(Track 1)" in its name does not
            // become a track.
            if (endsWithNoCase(entry.name, ".cue"))
                game.cues.push_back(entry);
            else if (entry.track)
                addTrack(game, entry);
            else
                unnumbered.push_back(entry);
        }
        // A disc of one track names its file without a number.
        if (game.tracks.empty() && unnumbered.size() == 1) {
            unnumbered[0].track = 1;
            game.tracks.push_back(unnumbered[0]);
        } else {
            for (const DatRom& rom : unnumbered) skip(game, rom.name, rom.line, "no track number");
        }
        // matchDisc takes tracks[0] as the first track and pairs the others by position.
        std::sort(game.tracks.begin(), game.tracks.end(),
                  [](const DatRom& a, const DatRom& b) { return a.track < b.track; });
        dat.games.push_back(std::move(game));
    }

private:
    bool readRom(const DatGame& game, const pugi::xml_node& rom, DatRom& entry) {
        entry.name = rom.attribute("name").value();
        entry.line = lines.lineOf(rom.offset_debug());
        const std::string size = rom.attribute("size").value();
        if (!isDecimal(size))
            return skip(game, entry.name, entry.line,
                        "size '" + size + "' is not a decimal number");
        entry.size = std::stoull(size);
        // Each row refers to a field of `entry`, so storing through `value` below fills the entry
        // itself.
        const struct {
            const char* attribute;
            size_t digits;
            bool required;
            std::string& value;
        } hashes[] = {{"crc", 8, true, entry.crc},
                      {"md5", 32, false, entry.md5},
                      {"sha1", 40, false, entry.sha1}};
        for (const auto& hash : hashes) {
            const pugi::xml_attribute attribute = rom.attribute(hash.attribute);
            if (!attribute && !hash.required) continue;
            // A missing crc reads as empty text and fails the length check. A missing md5 or sha1
            // was passed over above and stays empty, which romMatches takes as nothing to compare.
            const std::string value = attribute.value();
            if (value.size() != hash.digits || !isHex(value))
                return skip(game, entry.name, entry.line,
                            std::string(hash.attribute) + " '" + value + "' is not " +
                                std::to_string(hash.digits) + " hex digits");
            hash.value = lowerAscii(value);
        }
        entry.track = trackNumberIn(entry.name);
        return true;
    }

    void addTrack(DatGame& game, const DatRom& rom) {
        // The first rom with a given number stays; a later one is dropped with a warning.
        for (const DatRom& known : game.tracks)
            if (known.track == rom.track) {
                skip(game, rom.name, rom.line, "track " + std::to_string(rom.track) + " twice");
                return;
            }
        game.tracks.push_back(rom);
    }

    bool skip(const DatGame& game, const std::string& rom, size_t line, const std::string& why) {
        dat.warnings.push_back(dat.fileName + ": line " + std::to_string(line) + ": game '" +
                               game.name + "', rom '" + rom + "' skipped: " + why);
        // Always false, so that readRom can warn and refuse the rom in one return.
        return false;
    }

    LineIndex lines;
    DatFile& dat;
};

bool sameTrackFile(const DatRom& rom, const Digests& file) { return romMatches(rom, file); }

} // namespace

DatFile parseDat(const std::string& text, const std::string& fileName) {
    DatFile dat;
    dat.fileName = fileName;
    pugi::xml_document document;
    // Naming UTF-8 keeps pugixml from guessing another encoding and converting, so its offsets
    // count bytes of `text`, as LineIndex does.
    const pugi::xml_parse_result parsed =
        document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        // ROM managers' text form: told apart, so the message says what to use instead.
        const size_t first = text.find_first_not_of(" \t\r\n");
        const bool textForm =
            first != std::string::npos &&
            (text.compare(first, 10, "clrmamepro") == 0 || text.compare(first, 6, "game (") == 0);
        const size_t line = textForm ? LineIndex(text).lineOf(ptrdiff_t(first))
                                     : LineIndex(text).lineOf(parsed.offset);
        Exception error("dat file could not be parsed at line " + std::to_string(line) + ": " +
                        fileName);
        error.addLine(textForm ? "a clrmamepro text dat; only XML (Logiqx) dats are read"
                               : parsed.description());
        RAISE(error);
    }
    // The file name must already be in `dat`, as the reader puts it in each warning.
    DatReader reader(text, dat);
    // Games sit under the root; converted dats call them machines.
    for (const pugi::xml_node& node : document.document_element().children()) {
        const std::string name = node.name();
        if (name == "game" || name == "machine") reader.readGame(node);
    }
    return dat;
}

DatFile readDat(const std::string& path) {
    std::ifstream in;
    // Cleared so that an old error is not reported as the reason the open failed.
    errno = 0;
    openForReading(in, path);
    if (!in) RAISE_CANNOT_OPEN(path, errno);
    std::string text;
    int error = 0;
    if (!readWholeStream(in, text, error)) {
        Exception failure("Error reading dat file " + path);
        failure.addLine(std::strerror(error));
        RAISE(failure);
    }
    return parseDat(text, path);
}

std::string redumpTrackName(const std::string& game, size_t track, size_t count) {
    if (count == 1) return game + ".bin";
    std::string number = std::to_string(track);
    // Padded from ten tracks up: track 3 of 12 is "(Track 03)", track 3 of 9 is "(Track 3)".
    if (count >= 10 && number.size() < 2) number = "0" + number;
    return game + " (Track " + number + ").bin";
}

bool romMatches(const DatRom& rom, const Digests& file) {
    if (rom.size != file.bytes || rom.crc != file.crcHex()) return false;
    if (!rom.sha1.empty() && rom.sha1 != file.sha1Hex()) return false;
    // MD5 counts only when both sides have it; a pipeline run without MD5 still matches on the
    // rest.
    return rom.md5.empty() || !file.md5Known || rom.md5 == file.md5Hex();
}

DatMatch matchDisc(const DatFile& dat, const std::vector<Digests>& tracks) {
    DatMatch best;
    if (tracks.empty()) return best;
    // By (size, CRC-32) of the data track first, as catalogue tools index them.
    std::multimap<std::pair<uint64_t, uint32_t>, const DatGame*> byFirstTrack;
    // Games without tracks are left out, as there is no first track to index. For the others
    // readRom has checked that the CRC is eight hex digits, so it converts and fits 32 bits.
    for (const DatGame& game : dat.games)
        if (!game.tracks.empty())
            byFirstTrack.emplace(
                std::make_pair(game.tracks[0].size,
                               uint32_t(std::stoul(game.tracks[0].crc, nullptr, 16))),
                &game);
    const auto found = byFirstTrack.equal_range({tracks[0].bytes, tracks[0].crc32});
    for (auto it = found.first; it != found.second; ++it) {
        const DatGame& game = *it->second;
        if (!sameTrackFile(game.tracks[0], tracks[0])) continue; // a CRC-only match
        DatMatch match;
        // Points into `dat`, which must outlive the result and keep its games in place.
        match.game = &game;
        if (game.tracks.size() != tracks.size()) {
            match.result = DatMatch::trackCountDiffers;
        } else {
            // Track 1 has matched already. Positions are stored from 1, so a difference at k = 2
            // is listed as 3.
            for (size_t k = 1; k < tracks.size(); ++k)
                if (!sameTrackFile(game.tracks[k], tracks[k]))
                    match.differing.push_back(int(k + 1));
            match.result = match.differing.empty() ? DatMatch::verified : DatMatch::audioDiffers;
        }
        // The lower result value wins, so the enum's order ranks the outcomes; on a tie the game
        // earlier in the dat stays.
        if (match.result < best.result) best = match;
    }
    return best;
}
