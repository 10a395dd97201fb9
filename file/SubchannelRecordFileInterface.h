// A file of 2448-byte records, each a 2352-byte sector and its 96 subchannel bytes (a .toc
// track with a subchannel mode): the sectors served as usual, the R-W channels of raw
// interleaved records given as subchannel. One owner, one thread at a time.
#pragma once

#include "file/FileInterface.h"

class SubchannelRecordFileInterface : public FileInterface {
public:
    // `records` records from byte `offset` of `path`; `raw`: the 96 bytes are interleaved
    // R-W, else packed R-W, which is skipped. Raises "Cannot open file".
    SubchannelRecordFileInterface(const std::string& path, uint64_t offset, uint32_t records,
                                  bool raw);

    const char* kind() const override { return "raw image with subchannel"; }
    std::unique_ptr<FileInterface> reopen() const override;
    bool hasSubchannel() const override { return raw; }
    // Channels R to W; P and Q are not stored (the Q of the track table goes there).
    bool readSubchannel(const CDTime& t, uint8_t* block) override;
    bool subchannelHasQ() const override { return false; }

protected:
    void fillBuffer(const CDTime& t) override;

private:
    // Reads `count` whole records from record `first` into `records`, zeros past the end of
    // the file; false when the storage failed.
    bool readRecords(uint32_t first, uint32_t count, uint8_t* records);

    uint64_t offset;
    uint32_t records;
    bool raw;
};
