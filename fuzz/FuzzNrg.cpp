// Input: a Nero image. The reader opens it (footer, chunk chain, cue points, track lists),
// its own layout is finished under both table rules and must place every track where the
// image says, then the disc is read as the plugin composes it: the first sectors of each
// track, with their subchannel.
// The mutator knows the format: starting from valid files it changes the footer's offset,
// chunk IDs and lengths, cue points, the DAO header and entries, track-at-once entries and
// the medium type, so inputs get past the footer to the checks behind it.
#include <cstdlib>
#include <cstring>
#include <random>

#include "base/Exception.h"
#include "file/NrgFileInterface.h"
#include "file/SpanFileInterface.h"
#include "fuzz/FuzzSupport.h"
#include "layout/LayoutFinish.h"

namespace {

constexpr uint32_t sectorsPerTrackRead = 4;

void mutateField(std::minstd_rand& rng, uint8_t* at, int bytes, size_t fileSize) {
    const uint64_t current = getBe(at, bytes);
    // Sector sizes, and a sector either side of what the field holds.
    const uint64_t sizes[] = {2048, 2336, 2352, 2448, current + 2352, current - 2352};
    setBe(at, bytes, fieldValue(rng, current, bytes, fileSize, sizes));
}

struct Found {
    size_t at; // of the chunk header
    uint32_t length;
};

// The chunks from the footer's offset, as far as they lie inside the input.
size_t chunksOf(const uint8_t* data, size_t size, Found* found, size_t most, size_t& footerAt) {
    if (size < 16) return 0;
    uint64_t chain = 0;
    if (std::memcmp(data + size - 12, "NER5", 4) == 0) {
        chain = getBe(data + size - 8, 8);
        footerAt = size - 8;
    } else if (std::memcmp(data + size - 8, "NERO", 4) == 0) {
        chain = getBe(data + size - 4, 4);
        footerAt = size - 4;
    } else {
        return 0;
    }
    footerAt -= 4;
    size_t count = 0;
    for (uint64_t at = chain; count < most && at <= size && size - at >= 8;) {
        const uint32_t length = uint32_t(getBe(data + at + 4, 4));
        found[count++] = {size_t(at), length};
        if (std::memcmp(data + at, "END!", 4) == 0) break;
        at += 8 + uint64_t(length);
    }
    return count;
}

const char* const knownIds[] = {"CUEX", "CUES", "DAOX", "DAOI", "ETN2", "ETNF",
                                "TINF", "SINF", "MTYP", "CDTX", "END!", "DINF"};

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    std::minstd_rand rng(seed);
    Found chunks[64];
    size_t footerAt = 0;
    const size_t count = chunksOf(data, size, chunks, 64, footerAt);
    if (count == 0 || rng() % 8 == 0) return LLVMFuzzerMutate(data, size, maxSize);
    const Found& chunk = chunks[rng() % count];
    uint8_t* body = data + chunk.at + 8;
    const size_t room = size - chunk.at - 8;
    const size_t length = std::min<size_t>(chunk.length, room);
    const bool wide = body[-8 + 3] == 'X' || body[-8 + 3] == '2';
    switch (rng() % 6) {
    case 0: // the footer's offset
        mutateField(rng, data + footerAt + 4, int(size - footerAt - 4), size);
        break;
    case 1: // a chunk's ID or length
        if (rng() % 2)
            std::memcpy(data + chunk.at, knownIds[rng() % (sizeof knownIds / sizeof *knownIds)], 4);
        else
            mutateField(rng, data + chunk.at + 4, 4, size);
        break;
    case 2: { // a byte of a cue point: control, BCD track or index, position
        if (length < 8 || std::memcmp(data + chunk.at, "CUE", 3) != 0)
            return LLVMFuzzerMutate(data, size, maxSize);
        uint8_t* point = body + 8 * (rng() % (length / 8));
        const size_t field = rng() % 4;
        if (field == 3)
            mutateField(rng, point + 4, 4, size);
        else
            point[field] = static_cast<uint8_t>(rng() % 3 ? rng() : field == 1 ? 0xAA : 0x99);
        break;
    }
    case 3: { // the DAO header's track numbers, or an entry's size, code or offsets
        if (length < 22 || std::memcmp(data + chunk.at, "DAO", 3) != 0)
            return LLVMFuzzerMutate(data, size, maxSize);
        const size_t entry = wide ? 42 : 30, entries = (length - 22) / entry;
        if (entries == 0 || rng() % 4 == 0) {
            body[20 + rng() % 2] = static_cast<uint8_t>(rng() % 3 ? rng() % 101 : rng());
            break;
        }
        uint8_t* e = body + 22 + entry * (rng() % entries);
        switch (rng() % 3) {
        case 0: mutateField(rng, e + 12, 2, size); break;
        case 1: e[14] = static_cast<uint8_t>(rng() % 2 ? rng() % 0x12 : rng()); break;
        default: {
            const int bytes = wide ? 8 : 4;
            mutateField(rng, e + 18 + bytes * (rng() % 3), bytes, size);
        }
        }
        break;
    }
    case 4: { // a track-at-once entry's offset, length or mode
        const bool tao = std::memcmp(data + chunk.at, "ETN", 3) == 0 ||
                         std::memcmp(data + chunk.at, "TINF", 4) == 0;
        if (!tao || length < 12) return LLVMFuzzerMutate(data, size, maxSize);
        const int bytes = std::memcmp(data + chunk.at, "ETN2", 4) == 0 ? 8 : 4;
        const size_t field = rng() % 3;
        if (size_t(bytes) * 2 + 4 > length) return LLVMFuzzerMutate(data, size, maxSize);
        if (field == 2)
            body[2 * bytes + 3] = static_cast<uint8_t>(rng() % 0x12);
        else
            mutateField(rng, body + bytes * field, bytes, size);
        break;
    }
    default: // the medium type, or sector bytes the track-at-once checks look at
        if (std::memcmp(data + chunk.at, "MTYP", 4) == 0 && length >= 4)
            setBe(body, 4, rng() % 2 ? uint64_t(1) << (rng() % 20) : rng());
        else
            mutateWindowAfter(rng, data, 0, chunks[0].at ? chunks[0].at : size);
    }
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = writeInput("image.nrg", data, size);
    try {
        auto reader = std::make_unique<NrgFileInterface>();
        reader->openFile(path);
        const NrgImage& image = reader->image();
        const DiscLayout layout = *reader->ownLayout();
        FinishedDisc disc;
        for (PregapRule rule : {PregapRule::firstTrackOnly, PregapRule::accurate}) {
            disc = finishLayout(layout, rule);
            // The image's own table whatever the rule: every track where the image puts it.
            if (disc.tracks.size() != image.tracks.size() + 1) std::abort();
            if (disc.tracks[0].start.absoluteFrame() != uint32_t(image.leadOut) + 150) std::abort();
            for (size_t k = 0; k < image.tracks.size(); ++k)
                if (disc.tracks[k + 1].start.absoluteFrame() !=
                    uint32_t(image.tracks[k].index1) + 150)
                    std::abort();
        }
        std::vector<SpanFile> files;
        files.push_back({reader->reopen(), false});
        SpanFileInterface composed(std::move(files), disc.spans);
        for (size_t k = 1; k < disc.tracks.size(); ++k) {
            const CDTime from = disc.tracks[k].pregapStart.isSet() ? disc.tracks[k].pregapStart
                                                                   : disc.tracks[k].start;
            for (uint32_t s = 0; s < sectorsPerTrackRead; ++s) {
                const CDTime t = from + CDTime(s, CDTime::AbsoluteFrame);
                if (t >= composed.getCDLength()) break;
                try {
                    composed.seek(t);
                    volatile uint8_t sink = composed.getBuffer()[sectorBytes - 1];
                    (void)sink;
                    uint8_t block[96];
                    (void)composed.readSubchannel(t, block);
                } catch (const Exception&) {
                }
            }
        }
    } catch (const Exception&) {
    }
    return 0;
}
