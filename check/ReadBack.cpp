#include "check/ReadBack.h"

#include <zlib.h>

#include <sstream>

#include "base/Exception.h"
#include "disc/DiscImage.h"

namespace {
constexpr const char* raiseSource = "ReadBack";

uint32_t sectorCrc(const uint8_t* sector) {
    return static_cast<uint32_t>(::crc32(0, sector, sectorBytes));
}

std::string msfOfLba(uint32_t lba) {
    std::ostringstream text;
    (CDTime(lba, CDTime::AbsoluteFrame) + firstStoredSector).writeMSF(text);
    return text.str();
}

// The first way the output's cut differs from the source's; empty when it does not.
std::string cutDifference(const RebuiltDisc& source, const RebuiltDisc& output) {
    if (source.tracks.size() != output.tracks.size())
        return "the source has " + std::to_string(source.tracks.size()) + " tracks, the output " +
               std::to_string(output.tracks.size());
    for (size_t k = 0; k < source.tracks.size(); ++k) {
        const RebuiltTrack& a = source.tracks[k];
        const RebuiltTrack& b = output.tracks[k];
        const std::string track = "track " + std::to_string(a.number) + ": ";
        if (a.number != b.number)
            return "track " + std::to_string(k + 1) + " is numbered " + std::to_string(a.number) +
                   " in the source, " + std::to_string(b.number) + " in the output";
        if (a.audio != b.audio)
            return track + (a.audio ? "audio" : "data") + " in the source, " +
                   (b.audio ? "audio" : "data") + " in the output";
        if (a.firstLba != b.firstLba || a.sectors != b.sectors)
            return track + "LBA " + std::to_string(a.firstLba) + " to " +
                   std::to_string(a.firstLba + a.sectors) + " in the source, " +
                   std::to_string(b.firstLba) + " to " + std::to_string(b.firstLba + b.sectors) +
                   " in the output";
        if (a.pregapSectors != b.pregapSectors)
            return track + "a pregap of " + std::to_string(a.pregapSectors) +
                   " sectors in the source, " + std::to_string(b.pregapSectors) + " in the output";
    }
    if (source.leadOutLba != output.leadOutLba)
        return "the lead-out at LBA " + std::to_string(source.leadOutLba) + " in the source, " +
               std::to_string(output.leadOutLba) + " in the output";
    return "";
}

[[noreturn]] void raiseDifference(const std::string& output, const std::string& source,
                                  const std::string& difference) {
    Exception differs(output + " does not read back as " + source);
    differs.addLine(difference);
    RAISE(differs);
}

// Compares each sector's print as it passes; raises at the first that differs.
class ComparingSink : public TrackSink {
public:
    ComparingSink(const DiscPrints& source, const std::string& output)
        : source(source), output(output) {}
    void take(size_t, uint32_t lba, const uint8_t* sectors, uint32_t count, bool) override {
        for (uint32_t k = 0; k < count; ++k)
            if (lba + k >= source.sectorCrcs.size() ||
                sectorCrc(sectors + size_t(k) * sectorBytes) != source.sectorCrcs[lba + k])
                raiseDifference(output, source.cut.imageFile,
                                "sector " + msfOfLba(lba + k) + " (LBA " + std::to_string(lba + k) +
                                    ") differs");
    }

private:
    const DiscPrints& source;
    const std::string& output;
};

} // namespace

PrintingSink::PrintingSink(DiscPrints& prints, const RebuiltDisc& cut) : prints(prints) {
    prints.cut = cut;
    prints.sectorCrcs.assign(cut.leadOutLba, 0);
}

void PrintingSink::take(size_t, uint32_t lba, const uint8_t* sectors, uint32_t count, bool) {
    for (uint32_t k = 0; k < count && lba + k < prints.sectorCrcs.size(); ++k)
        prints.sectorCrcs[lba + k] = sectorCrc(sectors + size_t(k) * sectorBytes);
}

bool checkReadBack(DiscImage& output, const std::string& outputName, const DiscPrints& source,
                   Progress& progress) {
    RebuiltDisc cut = cutTracks(output);
    // A failed read names the output as the user knows it, not its temporary name.
    cut.imageFile = outputName;
    const std::string difference = cutDifference(source.cut, cut);
    if (!difference.empty()) raiseDifference(outputName, source.cut.imageFile, difference);
    ComparingSink comparing(source, outputName);
    return readTracks(output, cut, comparing, progress);
}
