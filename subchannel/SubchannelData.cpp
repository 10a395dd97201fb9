#include "subchannel/SubchannelData.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "base/SettingsStore.h"
#include "platform/FileSystem.h"

namespace {
constexpr const char* raiseSource = "SubchannelData";

constexpr size_t m3sRecordBytes = 16;
constexpr uint32_t m3sRecords = 4500;
const CDTime m3sFirstSector{3, 0, 0};

// Side files are read whole: they are small, and a short read is easy to tell apart.
// Raises "Cannot open file"; a failed read leaves `reason` set and returns false.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& reason) {
    std::ifstream in;
    openForReading(in, path);
    if (!in) RAISE_CANNOT_OPEN(path, errno);
    std::string text;
    if (int error = 0; !readWholeStream(in, text, error)) {
        reason = std::strerror(error);
        return false;
    }
    bytes.assign(text.begin(), text.end());
    return true;
}
} // namespace

uint16_t qChannelCrc(const uint8_t* q) {
    uint16_t crc = 0;
    for (int i = 0; i < 10; ++i) {
        crc ^= static_cast<uint16_t>(q[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return static_cast<uint16_t>(~crc);
}

bool qChannelCrcRight(const uint8_t* q) {
    return q[10] == (qChannelCrc(q) >> 8) && q[11] == (qChannelCrc(q) & 0xFF);
}

void writeQChannelCrc(uint8_t* q, uint16_t crc) {
    q[10] = static_cast<uint8_t>(crc >> 8);
    q[11] = static_cast<uint8_t>(crc & 0xFF);
}

void generateQ(uint8_t* block, const CDTime& t, const std::vector<Track>& table) {
    CDTime relative = t - firstStoredSector;
    uint8_t* q = block + qChannelOffset;
    q[0] = 0x41; // control 4 (data), ADR 1 (position)
    q[1] = 0x01; // track 1
    q[2] = 0x01; // index 1
    // The last track whose pregap has begun. Inside the pregap the relative time counts
    // down and reaches 00:00:00 on its last sector, as pressed discs carry it; INDEX 01
    // starts again from 00:00:00.
    for (size_t i = table.size(); i-- > 1;) {
        const Track& track = table[i];
        if (!track.pregapStart.isSet() || t < track.pregapStart) continue;
        q[0] = track.audio ? 0x01 : 0x41;
        q[1] = toBcd(uint32_t(track.number) % 100);
        q[2] = t < track.start ? 0x00 : 0x01;
        relative = t < track.start ? track.start - t - oneFrame : t - track.start;
        break;
    }
    q[3] = toBcd(relative.minute());
    q[4] = toBcd(relative.second());
    q[5] = toBcd(relative.frame());
    q[6] = 0x00;
    q[7] = toBcd(t.minute());
    q[8] = toBcd(t.second());
    q[9] = toBcd(t.frame());
    // Hosts of the PCSX family take a plugin's Q only with a right CRC.
    writeQChannelCrc(q, qChannelCrc(q));
}

SubchannelData::SubchannelData() : SubchannelData(true) {}

void SubchannelData::computeBlock(uint8_t* block, const CDTime& t) const {
    std::memset(block, 0, subchannelBytes);
    computeQ(block, t);
}

bool SubchannelData::marksModified(const CDTime& t) {
    seek(t);
    return buffer && !qChannelCrcRight(buffer.get() + qChannelOffset);
}

SubchannelData::SubchannelData(bool withBuffer) {
    if (withBuffer) buffer.reset(new uint8_t[subchannelBytes]());
}

// ---- .sub ----

SUBSubchannelData::SUBSubchannelData() { cache.setCapacity(cacheCapacitySetting()); }

void SUBSubchannelData::openFile(const std::string& path) {
    // At offsets through the storage rule: retried when the storage fails, preloaded with
    // the disc.
    openAtOffsets(subFile, path);
    source = path;
    records = static_cast<size_t>(subFile.size() / subchannelBytes);
}

void SUBSubchannelData::seek(const CDTime& t) {
    if (useCache && cache.lookup(t, buffer.get())) return;
    const int64_t record = int64_t(t.absoluteFrame()) - firstStoredSector.absoluteFrame();
    bool ok = record >= 0 && readFromStorage(subFile, uint64_t(record) * subchannelBytes,
                                             buffer.get(), subchannelBytes) == subchannelBytes;
    if (!ok) {
        // The file cannot supply this sector: its Q is computed, and no byte of the record
        // read before stays.
        computeBlock(buffer.get(), t);
        return;
    }
    if (useCache) cache.insert(t, buffer.get());
}

// ---- .sbi and .m3s ----

void MappedSubchannelData::seek(const CDTime& t) {
    auto it = blocks.find(t);
    if (it != blocks.end())
        std::memcpy(buffer.get(), it->second.data(), subchannelBytes);
    else
        computeBlock(buffer.get(), t);
}

void SBISubchannelData::openFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string reason;
    if (!readWholeFile(path, bytes, reason)) {
        Exception error("Error reading SBI file");
        error.addLine(reason);
        RAISE(error);
    }
    // A file too short to hold the header holds nothing: accepted, as an empty list.
    if (bytes.size() < 4) return;
    static const uint8_t header[4] = {'S', 'B', 'I', 0};
    if (std::memcmp(bytes.data(), header, 4) != 0) RAISE(Exception(path + " isn't an SBI file"));
    size_t at = 4;
    while (at + 4 <= bytes.size()) {
        CDTime t(fromBcd(bytes[at]), fromBcd(bytes[at + 1]), fromBcd(bytes[at + 2]));
        const uint8_t type = bytes[at + 3];
        size_t payload, offset;
        switch (type) {
        case 1: payload = 10, offset = 12; break;
        case 2: payload = 3, offset = 15; break;
        case 3: payload = 3, offset = 19; break;
        default: RAISE(Exception("Unknown buffer type in SBI file"));
        }
        at += 4;
        if (at + payload > bytes.size()) break; // a record cut short by the end is dropped
        std::vector<uint8_t> block(subchannelBytes, 0);
        computeQ(block.data(), t);
        std::memcpy(block.data() + offset, bytes.data() + at, payload);
        uint8_t* q = block.data() + qChannelOffset;
        writeQChannelCrc(q, qChannelCrc(q) ^ 0x0080);
        blocks[t] = std::move(block);
        at += payload;
    }
    source = path;
}

namespace {
constexpr size_t lsdRecordBytes = 15;
constexpr size_t lsdMostRecords = 100000; // real files hold tens

bool bcdDigits(uint8_t byte) { return (byte >> 4) <= 9 && (byte & 0x0F) <= 9; }
} // namespace

void LSDSubchannelData::openFile(const std::string& path) {
    auto refuse = [&](const std::string& problem) {
        Exception error("Error reading LSD file");
        error.addLine(problem);
        RAISE(error);
    };
    {
        std::ifstream in;
        openForReading(in, path);
        if (!in) RAISE_CANNOT_OPEN(path, errno);
        in.seekg(0, std::ios::end);
        if (in && static_cast<uint64_t>(in.tellg()) > lsdRecordBytes * lsdMostRecords)
            refuse(path + " is too large for an LSD file");
    }
    std::vector<uint8_t> bytes;
    std::string reason;
    if (!readWholeFile(path, bytes, reason)) refuse(reason);
    const size_t records = bytes.size() / lsdRecordBytes;
    for (size_t n = 0; n < records; ++n) {
        const uint8_t* record = bytes.data() + n * lsdRecordBytes;
        const bool valid = bcdDigits(record[0]) && bcdDigits(record[1]) && bcdDigits(record[2]) &&
                           fromBcd(record[1]) < 60 && fromBcd(record[2]) < framesPerSecond;
        if (!valid) {
            char time[16];
            std::snprintf(time, sizeof time, "%02X:%02X:%02X", record[0], record[1], record[2]);
            refuse(path + ": bad time '" + time + "' in LSD record " + std::to_string(n + 1));
        }
        const CDTime t(fromBcd(record[0]), fromBcd(record[1]), fromBcd(record[2]));
        std::vector<uint8_t> block(subchannelBytes, 0);
        computeQ(block.data(), t);
        std::memcpy(block.data() + qChannelOffset, record + 3, lsdRecordBytes - 3);
        blocks[t] = std::move(block); // a later record for the same time wins
    }
    if (const size_t tail = bytes.size() % lsdRecordBytes)
        std::cout << path << ": the last " << tail << " bytes hold no whole record; ignored\n";
    source = path;
}

void M3SSubchannelData::openFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string reason;
    if (readWholeFile(path, bytes, reason) && bytes.size() < m3sRecords * m3sRecordBytes) {
        reason = "the file holds " + std::to_string(bytes.size()) + " bytes; " +
                 std::to_string(m3sRecords * m3sRecordBytes) + " are needed";
    }
    if (!reason.empty()) {
        Exception error("Error reading M3S file");
        error.addLine(reason);
        RAISE(error);
    }
    CDTime t = m3sFirstSector;
    for (uint32_t k = 0; k < m3sRecords; ++k) {
        std::vector<uint8_t> block(subchannelBytes, 0);
        // Q channel with its check bytes, then the first 4 bytes of channel R.
        std::memcpy(block.data() + qChannelOffset, bytes.data() + k * m3sRecordBytes,
                    m3sRecordBytes);
        blocks[t] = std::move(block);
        t = t + oneFrame;
    }
    source = path;
}

// ---- Selection ----

void ImageSubchannelData::seek(const CDTime& t) {
    if (image.readSubchannel(t, buffer.get())) {
        if (!image.subchannelHasQ()) computeQ(buffer.get(), t);
        return;
    }
    computeBlock(buffer.get(), t);
}

std::unique_ptr<SubchannelData> createSubchannelData(const std::string& basePath,
                                                     const std::vector<Track>& qTable,
                                                     FileInterface* image, bool recordedAnyway) {
    const bool switchedOn = !SettingsStore::value("subenable").empty();
    if (!switchedOn && !recordedAnyway) return std::make_unique<DisabledSubchannelData>();
    std::unique_ptr<SubchannelData> source;
    std::string path;
    auto found = [&](const char* extension) {
        path = findFileIgnoringCase(basePath + extension);
        return canOpenForReading(path);
    };
    if (image && image->hasSubchannel()) {
        source = std::make_unique<ImageSubchannelData>(*image);
    } else if (found(".sub")) {
        source = std::make_unique<SUBSubchannelData>();
    } else if (found(".lsd")) {
        // Before .sbi: an LSD keeps the check bytes an SBI file has no room for.
        source = std::make_unique<LSDSubchannelData>();
    } else if (found(".sbi")) {
        source = std::make_unique<SBISubchannelData>();
    } else if (found(".m3s")) {
        source = std::make_unique<M3SSubchannelData>();
    } else if (switchedOn) {
        source = std::make_unique<NoSubchannelData>();
    } else {
        return std::make_unique<DisabledSubchannelData>();
    }
    source->setQTable(qTable);
    source->openFile(path);
    if (!source->sourceFile().empty()) {
        std::cout << "Subchannel data: " << source->sourceFile();
        if (!switchedOn)
            std::cout << " (read although subchannel reading is off: the disc needs it)";
        std::cout << std::endl;
    }
    return source;
}
