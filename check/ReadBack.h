// What a written image must read back as, and the check that it does: the source's track
// files as cut (check/RedumpTracks) and a print of every sector, so that a difference
// names its sector. For the writers and the tool, on their thread; the check reads on
// threads of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check/RedumpTracks.h"

// A 64-bit print of one 2352-byte sector: any one changed word always changes it, and
// it is cheap next to reading the sector.
uint64_t sectorPrint(const uint8_t* sector);

struct DiscPrints {
    RebuiltDisc cut;
    std::vector<uint64_t> sectors; // from LBA 0 to the lead-out
};

// Records the prints of the sectors that pass, for a cut read in disc order.
class PrintingSink : public TrackSink {
public:
    // Starts `prints` afresh for `cut`.
    PrintingSink(DiscPrints& prints, const RebuiltDisc& cut);
    void take(size_t track, uint32_t lba, const uint8_t* sectors, uint32_t count,
              bool endsTrack) override;

private:
    DiscPrints& prints;
};

// Passes every run to each sink in turn, read into the first one's buffer.
class TeeSink : public TrackSink {
public:
    TeeSink(TrackSink& first, TrackSink& second) : first(first), second(second) {}
    uint8_t* buffer() override { return first.buffer(); }
    void take(size_t track, uint32_t lba, const uint8_t* sectors, uint32_t count,
              bool endsTrack) override {
        first.take(track, lba, sectors, count, endsTrack);
        second.take(track, lba, sectors, count, endsTrack);
    }

private:
    TrackSink& first;
    TrackSink& second;
};

// Opens the output at `path` as the source was opened (openAsDumped), reads it whole on
// `threads` threads (0: one per core) and compares it with the source's prints: the same
// track files at the same places, the same bytes in every sector. Raises "NAME does not
// read back as SOURCE", naming the first difference, or a read failure of the output
// under NAME; false when the progress cancels.
bool checkReadBack(const std::string& path, const std::string& name, const DiscPrints& source,
                   Progress& progress, unsigned threads = 0);
