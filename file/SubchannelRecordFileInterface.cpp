/*
 * Serves 2352-byte sectors from a file whose records also hold 96 subchannel bytes. Both read
 * paths go through readRecords, which tells a file that ends early from a failed read. fillBuffer
 * then drops the subchannel bytes to fill the window, while readSubchannel uses only those bytes
 * and sorts their bits by channel.
 */
#include "file/SubchannelRecordFileInterface.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/FileSystem.h"

namespace {
constexpr const char* raiseSource = "SubchannelRecordFileInterface";
constexpr uint32_t subchannelBytes = 96;
constexpr uint32_t recordBytes = sectorBytes + subchannelBytes;
} // namespace

SubchannelRecordFileInterface::SubchannelRecordFileInterface(const std::string& path,
                                                             uint64_t offset, uint32_t records,
                                                             bool raw)
    : offset(offset), records(records), raw(raw) {
    openAtOffsets(stored, path);
    fileName = path;
    refuseLargerThanADisc(uint64_t(records) * sectorBytes);
    // Taken from the record count, not from the file's size; records the file lacks read as zeros.
    length = CDTime(records, CDTime::AbsoluteFrame) + firstStoredSector;
}

std::unique_ptr<FileInterface> SubchannelRecordFileInterface::reopen() const {
    return std::make_unique<SubchannelRecordFileInterface>(fileName, offset, records, raw);
}

bool SubchannelRecordFileInterface::readRecords(uint32_t first, uint32_t count, uint8_t* out) {
    const size_t bytes = size_t(count) * recordBytes;
    const uint64_t at = offset + uint64_t(first) * recordBytes;
    const size_t got = readStored(at, out, bytes);
    // Fewer than the file held: the storage failed (it was tried again).
    const uint64_t held = at >= stored.size() ? 0 : std::min<uint64_t>(bytes, stored.size() - at);
    // With 16 records asked for and 10 left in the file, held is 24480 bytes: getting that many is
    // a success, and the other 6 records are zeroed.
    if (got < held) return false;
    std::memset(out + got, 0, bytes - got);
    return true;
}

void SubchannelRecordFileInterface::fillBuffer(const CDTime& t) {
    const uint32_t first = (t - firstStoredSector).absoluteFrame();
    const uint32_t count = first < records ? std::min(bufferFrames, records - first) : 0;
    std::vector<uint8_t> read(size_t(count) * recordBytes);
    if (count && !readRecords(first, count, read.data())) {
        // Saved before the stream and string work, which may change errno.
        const int reason = errno;
        std::ostringstream time;
        t.writeMSF(time);
        Exception error("Error reading image " + fileName);
        error.addLine("the sector at " + time.str() + " cannot be read: " +
                      std::strerror(reason ? reason : EIO));
        // Said in the trace when the storage failed; a host call opens no window for it.
        QuietRaise quiet;
        RAISE(error);
    }
    // Clears the slots after the last record too, as the window is claimed at full size below.
    std::memset(buffer.get(), 0, size_t(bufferFrames) * sectorBytes);
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(buffer.get() + size_t(i) * sectorBytes, &read[size_t(i) * recordBytes],
                    sectorBytes);
    current = buffer.get();
    bufferStart = t;
    bufferEnd = t + CDTime(bufferFrames, CDTime::AbsoluteFrame);
}

bool SubchannelRecordFileInterface::readSubchannel(const CDTime& t, uint8_t* block) {
    if (!raw || t < firstStoredSector || t >= length) return false;
    std::vector<uint8_t> record(recordBytes);
    if (!readRecords((t - firstStoredSector).absoluteFrame(), 1, record.data())) return false;
    const uint8_t* sub = record.data() + sectorBytes;
    // Each byte carries one bit of every channel, P in the top bit; channel k's 12 bytes
    // gather bit 7-k of the 96 bytes in turn.
    std::memset(block, 0, subchannelBytes);
    // Starting at channel 2 leaves bytes 0..23, those of P and Q, at zero. If sub[9] is 0x20,
    // channel 2 is set and i / 8 is 1, so block[25] gets 0x80 >> 1 = 0x40.
    for (uint32_t i = 0; i < subchannelBytes; ++i)
        for (int channel = 2; channel < 8; ++channel)
            if (sub[i] & (0x80 >> channel)) block[channel * 12 + i / 8] |= uint8_t(0x80 >> (i % 8));
    return true;
}
