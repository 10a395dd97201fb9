// What a written image must read back as, and the check that it does: the source's track
// files as cut (check/RedumpTracks) and a CRC-32 of every sector, so that a difference
// names its sector. For the writers and the tool, on their thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check/RedumpTracks.h"

struct DiscPrints {
    RebuiltDisc cut;
    std::vector<uint32_t> sectorCrcs; // from LBA 0 to the lead-out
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

// Passes every run to each sink in turn.
class TeeSink : public TrackSink {
public:
    TeeSink(TrackSink& first, TrackSink& second) : first(first), second(second) {}
    void take(size_t track, uint32_t lba, const uint8_t* sectors, uint32_t count,
              bool endsTrack) override {
        first.take(track, lba, sectors, count, endsTrack);
        second.take(track, lba, sectors, count, endsTrack);
    }

private:
    TrackSink& first;
    TrackSink& second;
};

// Reads the output (opened as the source was: openAsDumped) whole and compares it with the
// source's prints: the same track files at the same places, the same bytes in every sector.
// Raises "OUTPUT does not read back as SOURCE", naming the first difference; false when
// the progress cancels.
bool checkReadBack(DiscImage& output, const std::string& outputName, const DiscPrints& source,
                   Progress& progress);
