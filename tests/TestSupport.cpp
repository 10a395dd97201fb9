#include "tests/TestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/Exception.h"
#include "base/SettingsStore.h"
#include "disc/CDInterface.h"
#include "platform/Environment.h"
#include "tools/SectorPattern.h"

TempFolder::TempFolder() {
    folder = makeTemporaryFolder((std::filesystem::temp_directory_path() / "tarko-test-").string());
    if (folder.empty()) throw std::runtime_error("cannot make a temporary folder");
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) { return readFileRange(path, 0, std::string::npos); }

// Reads no further than the size seen at the start: a file another thread keeps writing
// (the sound device's) must not keep the read going for ever.
std::string readFileRange(const std::string& path, size_t offset, size_t maxBytes) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const auto size = static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0));
    if (offset >= size) return {};
    std::string bytes(std::min(size - offset, maxBytes), '\0');
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

bool fileSystemIgnoresCase(const TempFolder& folder) {
    writeFile(folder.file("case-probe"), "");
    const bool ignores = fileExists(folder.file("CASE-PROBE"));
    std::filesystem::remove(folder.file("case-probe"));
    return ignores;
}

void writePatternImage(const std::string& path, uint32_t sectors) {
    std::string bytes(size_t(sectors) * patternSectorBytes, '\0');
    for (uint32_t i = 0; i < sectors; ++i)
        fillPatternSector(reinterpret_cast<uint8_t*>(&bytes[size_t(i) * patternSectorBytes]),
                          150 + i);
    writeFile(path, bytes);
}

std::string openError(CDInterface& disc, const std::string& path) {
    try {
        disc.open(path);
    } catch (const Exception& e) {
        std::string text;
        for (const std::string& line : e.messageLines()) text += line + "\n";
        return text;
    }
    return "opened";
}

std::string outcome(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        std::string text;
        for (const std::string& line : e.messageLines()) text += (text.empty() ? "" : " | ") + line;
        return text;
    }
    return "opens";
}

std::string writeTwoDiscGame(const TempFolder& folder, const std::string& title) {
    writePatternImage(folder.file(title + " (Disc 1).bin"), 20);
    writePatternImage(folder.file(title + " (Disc 2).bin"), 30);
    const std::string playlist = folder.file(title + ".m3u");
    writeFile(playlist, title + " (Disc 1).bin\n" + title + " (Disc 2).bin\n");
    return playlist;
}

namespace {
std::string le(uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
    return out;
}

std::string chunk(const std::string& id, const std::string& body) {
    std::string out = id + le(uint32_t(body.size()), 4) + body;
    if (body.size() & 1) out += '\0';
    return out;
}

} // namespace

std::string waveFile(const WaveShape& s, const std::string& samples) {
    std::string fmt = le(s.extensible ? 0xFFFE : s.tag, 2) + le(s.channels, 2) + le(s.rate, 4) +
                      le(s.rate * s.channels * s.bits / 8, 4) + le(s.channels * s.bits / 8, 2) +
                      le(s.bits, 2);
    if (s.extensible)
        fmt += le(22, 2) + le(s.bits, 2) + le(3, 4) + le(s.subformat, 2) +
               std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    std::string data = chunk("data", samples);
    if (s.streamingSize) data.replace(4, 4, le(0xFFFFFFFF, 4));
    std::string body = s.wave;
    if (s.listBefore) body += chunk("LIST", "INFOISFT" + le(6, 4) + std::string("Tarko", 6));
    if (s.oddChunkBefore) body += chunk("junk", "abc");
    if (s.dataFirst) body += data;
    body += chunk("fmt ", fmt);
    if (!s.dataFirst) body += data;
    if (s.listAfter) body += chunk("LIST", "INFOICMT" + le(4, 4) + std::string("end", 4));
    return s.riff + le(uint32_t(body.size()), 4) + body;
}

namespace {
std::string qWithCrc(const std::string& hex10, unsigned flip) {
    unsigned crc = 0;
    for (size_t i = 0; i + 1 < hex10.size() && i < 20; i += 2) {
        crc ^= unsigned(std::stoul(hex10.substr(i, 2), nullptr, 16)) << 8;
        for (int bit = 0; bit < 8; ++bit) crc = crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1;
    }
    char text[5];
    std::snprintf(text, sizeof text, "%04x", (~crc ^ flip) & 0xFFFF);
    return hex10 + text;
}
} // namespace

std::string qRight(const std::string& hex10) { return qWithCrc(hex10, 0); }
std::string qFlipped(const std::string& hex10) { return qWithCrc(hex10, 0x0080); }

std::string patternSectors(uint32_t first, uint32_t count) {
    std::string bytes(size_t(count) * 2352, '\0');
    for (uint32_t i = 0; i < count; ++i)
        fillPatternSector(reinterpret_cast<uint8_t*>(&bytes[size_t(i) * 2352]), first + i);
    return bytes;
}

namespace {
class ScriptedProgress : public Progress {
public:
    explicit ScriptedProgress(ScriptedDialog& owner) : owner(owner) {}
    void setValue(float fraction) override {
        owner.progressValues.push_back(fraction);
        if (owner.cancelAfterValues >= 0 &&
            owner.progressValues.size() >= static_cast<size_t>(owner.cancelAfterValues))
            hidden = true;
    }
    bool shown() const override { return !hidden; }

private:
    ScriptedDialog& owner;
    bool hidden = false;
};
} // namespace

int ScriptedDialog::choice(const std::string& question, const std::string&, const std::string&) {
    shown.push_back("choice: " + question);
    if (choiceAnswers.empty()) return 0;
    int answer = choiceAnswers.front();
    choiceAnswers.pop_front();
    return answer;
}

std::optional<std::string> ScriptedDialog::chooseFile(const std::string& title,
                                                      const std::string& pattern,
                                                      const std::string& initialFile) {
    shown.push_back("chooser: " + title + " | " + pattern + " | " + initialFile);
    if (fileAnswers.empty()) return std::nullopt;
    auto answer = fileAnswers.front();
    fileAnswers.pop_front();
    return answer;
}

std::optional<SaveChoice> ScriptedDialog::chooseSaveFile(const std::string& title,
                                                         const std::vector<FileType>& types,
                                                         const std::string& initialFile) {
    std::string offered;
    for (const FileType& type : types)
        offered += (offered.empty() ? "" : ", ") + type.name + " (*." + type.extension + ")";
    shown.push_back("save chooser: " + title + " | " + offered + " | " + initialFile);
    if (saveAnswers.empty()) return std::nullopt;
    auto answer = saveAnswers.front();
    saveAnswers.pop_front();
    return answer;
}

std::unique_ptr<Progress> ScriptedDialog::progressMeter(const std::string& title,
                                                        const std::string& label) {
    shown.push_back("progress: " + title + " | " + label);
    return std::make_unique<ScriptedProgress>(*this);
}

PluginEnvironment::PluginEnvironment() {
    isolateSettings(folder);
    SettingsStore::reload();
    auto dialog = std::make_unique<ScriptedDialog>();
    scripted = dialog.get();
    installDialogs(std::move(dialog));
}

PluginEnvironment::~PluginEnvironment() {
    currentDisc.reset();
    installDialogs(nullptr);
    restoreSettings();
    SettingsStore::reload();
}

std::string ppfFile(const PpfShape& shape, const std::vector<PpfRecord>& records) {
    auto little = [](uint64_t value, size_t bytes) {
        std::string out;
        for (size_t i = 0; i < bytes; ++i) out += char(value >> (8 * i) & 0xFF);
        return out;
    };
    std::string file = "PPF" + std::to_string(shape.version * 10);
    file += char(shape.encoding >= 0 ? shape.encoding : shape.version - 1);
    std::string description = shape.description;
    description.resize(50, ' ');
    file += description;
    std::string block = shape.block;
    if (shape.version == 2) {
        block.resize(1024, '\0');
        file += little(0, 4) + block;
    } else if (shape.version == 3) {
        file += char(shape.imageType);
        file += char(block.empty() ? 0 : 1);
        file += char(shape.undo ? 1 : 0);
        file += '\0';
        file += block;
    }
    for (const PpfRecord& record : records) {
        file += little(record.offset, shape.version == 3 ? 8 : 4);
        file += char(record.bytes.size());
        file += record.bytes;
        if (shape.version == 3 && shape.undo)
            for (char c : record.bytes) file += char(~c);
    }
    if (!shape.fileId.empty() && shape.version > 1) {
        const uint32_t length = shape.statedLength.value_or(uint32_t(shape.fileId.size()));
        file += "@BEGIN_FILE_ID.DIZ" + shape.fileId + "@END_FILE_ID.DIZ";
        file += shape.version == 2 ? little(length, 4) : little(length, 2);
        if (shape.version == 3 && shape.paddedLength) file += little(0, 2);
    }
    return file;
}
