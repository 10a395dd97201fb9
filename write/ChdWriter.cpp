#include "write/ChdWriter.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/Exception.h"
#include "file/ChdCodecs.h"
#include "file/ChdFile.h"
#include "file/ChdFileInterface.h"
#include "file/Sha1.h"
#include "platform/FileSystem.h"
#include "subchannel/SubchannelData.h"
#include "write/ChdMapEncoder.h"
#include "write/PendingOutput.h"

namespace {

constexpr const char* raiseSource = "ChdWriter";

constexpr uint32_t framesPerHunk = 8;
constexpr uint32_t hunkBytes = framesPerHunk * chdFrameBytes;
constexpr uint32_t trackPadding = 4;
constexpr std::array<uint32_t, 4> codecSlots = {chdCodecLzma, chdCodecDeflate, chdCodecFlac, 0};
constexpr uint8_t metadataChecked = 0x01;
// Hunks read ahead of the one being written, per worker: enough to keep every worker busy
// while the file catches up, few enough that memory stays a few megabytes.
constexpr size_t hunksInFlightPerWorker = 4;
// More workers than this only take memory: no machine it runs on has as many cores.
constexpr unsigned mostWorkers = 64;
// Progress is shown, and a cancel noticed, every this many hunks.
constexpr uint32_t progressEveryHunks = 16;

// How a track's frames are stored: the chdman type and where its bytes sit in the sector.
struct StoredType {
    const char* name;    // as a cue sheet or an image names the track's mode
    const char* chdType; // as chdman writes it
    uint32_t dataBytes;  // stored per frame
    uint32_t dataOffset; // in the 2352-byte sector
};
constexpr StoredType storedTypes[] = {
    {"AUDIO", "AUDIO", 2352, 0},
    {"MODE1/2352", "MODE1_RAW", 2352, 0},
    {"MODE1_RAW", "MODE1_RAW", 2352, 0},
    {"MODE2/2352", "MODE2_RAW", 2352, 0},
    {"MODE2_RAW", "MODE2_RAW", 2352, 0},
    {"CDI/2352", "MODE2_RAW", 2352, 0},
    {"MODE1/2048", "MODE1", 2048, 16},
    {"MODE1", "MODE1", 2048, 16},
    {"MODE2/2336", "MODE2", 2336, 16},
    {"MODE2", "MODE2", 2336, 16},
    {"MODE2_FORM_MIX", "MODE2_FORM_MIX", 2336, 16},
    {"MODE2/2048", "MODE2_FORM1", 2048, 24},
    {"MODE2_FORM1", "MODE2_FORM1", 2048, 24},
    {"MODE2/2324", "MODE2_FORM2", 2324, 24},
    {"MODE2_FORM2", "MODE2_FORM2", 2324, 24},
};

const StoredType* storedTypeNamed(const std::string& name) {
    for (const StoredType& type : storedTypes)
        if (lowerAscii(name) == lowerAscii(type.name)) return &type;
    return nullptr;
}

// One track as the image stores it: its frames from `firstLba` on, then zero frames up to
// a multiple of 4.
struct PlannedTrack {
    int number = 0;
    const StoredType* type = nullptr;
    uint32_t firstLba = 0; // LBA 0 at 00:02:00
    uint32_t frames = 0;
    uint32_t pregap = 0;
    bool pregapStored = false;
    uint32_t postgap = 0;
    uint32_t padFrames = 0;

    bool audio() const { return std::strcmp(type->chdType, "AUDIO") == 0; }
};

uint32_t lbaOf(const CDTime& t) { return t.absoluteFrame() - firstStoredSector.absoluteFrame(); }
CDTime timeOf(uint32_t lba) { return CDTime(lba, CDTime::AbsoluteFrame) + firstStoredSector; }

std::string describeSector(uint32_t lba) {
    std::ostringstream out;
    out << "sector " << lba << " (disc time ";
    timeOf(lba).writeMSF(out);
    out << ")";
    return out.str();
}

bool allUnstored(const std::vector<UnstoredGap>& gaps, uint32_t first, uint32_t end) {
    // Gaps never overlap: they add up to the range exactly when they cover it.
    uint64_t covered = 0;
    for (const UnstoredGap& gap : gaps) {
        const uint32_t from = std::max(first, gap.first), to = std::min(end, gap.end);
        if (from < to) covered += to - from;
    }
    return covered == uint64_t(end) - first;
}

// The type a track is stored as: a raw one as its sheet names it (sheets' data files are
// read as 2352-byte sectors, whatever they say), a CHD's own (its reader rebuilds the raw
// sectors of cooked tracks around the stored bytes), else what the first sector's mode
// byte says.
const StoredType* typeOf(const DiscImage& disc, size_t index, uint32_t startLba) {
    const Track& track = disc.tracks[index];
    if (track.audio) return storedTypeNamed("AUDIO");
    if (index - 1 < disc.origins.size()) {
        const StoredType* type = storedTypeNamed(disc.origins[index - 1].mode);
        if (type && type->dataBytes == sectorBytes) return type;
    }
    if (auto* chd = dynamic_cast<const ChdFileInterface*>(imageReader(disc.reader.get())))
        if (index - 1 < chd->image().tracks().size())
            if (const StoredType* type = storedTypeNamed(chd->image().tracks()[index - 1].type))
                return type;
    uint8_t sector[sectorBytes];
    bool mode1 = false;
    try {
        QuietRaise quiet;
        disc.reader->readSectors(timeOf(startLba), 1, sector);
        mode1 = sector[15] == 1;
    } catch (const std::exception&) {
        // A sector that cannot be read fails again, named, when the frames are read.
    } catch (const Exception&) {
    }
    return storedTypeNamed(mode1 ? "MODE1_RAW" : "MODE2_RAW");
}

[[noreturn]] void raiseWriteProblem(const std::string& path, const std::string& problem) {
    Exception error("Cannot write CHD image " + path);
    error.addLine(problem);
    RAISE(error);
}

std::vector<PlannedTrack> planTracks(const DiscImage& disc, const std::string& path) {
    if (disc.tracks.size() < 2 || !disc.reader) raiseWriteProblem(path, "the disc has no tracks");
    const uint32_t leadOut = lbaOf(disc.tracks[0].start);
    const std::vector<UnstoredGap> unstored = unstoredGaps(disc);
    std::vector<PlannedTrack> planned;
    for (size_t i = 1; i < disc.tracks.size(); ++i) {
        const Track& track = disc.tracks[i];
        PlannedTrack out;
        out.number = track.number ? track.number : int(i);
        // Track 1 from LBA 0; a later one from its INDEX 00 when it has one.
        out.firstLba = i == 1                      ? 0
                       : track.pregapStart.isSet() ? lbaOf(track.pregapStart)
                                                   : lbaOf(track.start);
        planned.push_back(out);
    }
    for (size_t k = 0; k < planned.size(); ++k) {
        PlannedTrack& out = planned[k];
        const uint32_t start = std::max(out.firstLba, lbaOf(disc.tracks[k + 1].start));
        const uint32_t end =
            std::max(start, k + 1 < planned.size() ? planned[k + 1].firstLba : leadOut);
        out.type = typeOf(disc, k + 1, start);
        out.pregap = start - out.firstLba;
        out.pregapStored = out.pregap == 0 || !allUnstored(unstored, out.firstLba, start);
        if (!out.pregapStored) out.firstLba = start;
        // A gap after the track that no file holds is its postgap.
        for (const UnstoredGap& gap : unstored)
            if (gap.end == end && gap.first > start && gap.first < end)
                out.postgap = end - gap.first;
        out.frames = end - out.postgap - out.firstLba;
        out.padFrames = (trackPadding - out.frames % trackPadding) % trackPadding;
    }
    return planned;
}

std::string trackMetadata(const PlannedTrack& track, bool subcode) {
    const char* subType = subcode ? "RW" : "NONE";
    std::string pregapType = "MODE1";
    if (track.pregap && track.pregapStored) pregapType = std::string("V") + track.type->chdType;
    const char* pregapSub = subcode && track.pregap && track.pregapStored ? "RW" : "NONE";
    return "TRACK:" + std::to_string(track.number) + " TYPE:" + track.type->chdType +
           " SUBTYPE:" + subType + " FRAMES:" + std::to_string(track.frames) +
           " PREGAP:" + std::to_string(track.pregap) + " PGTYPE:" + pregapType +
           " PGSUB:" + pregapSub + " POSTGAP:" + std::to_string(track.postgap);
}

void putBe(uint8_t* at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

// One hunk on its way: read and hashed here, compressed by a worker, written here in order.
struct HunkJob {
    uint32_t index = 0;
    std::vector<uint8_t> data = std::vector<uint8_t>(hunkBytes);
    uint32_t audioFrames = 0;
    bool ready = false;
    // The result: a codec slot, `stored`, or `self` of `copyOf`.
    uint8_t kind = ChdMapEntry::stored;
    uint32_t copyOf = 0;
    uint16_t crc = 0;
    std::vector<uint8_t> stored;
    std::string problem;
};

// The codecs a hunk is tried with. chdman tries every codec on every hunk and keeps the
// strictly smallest result, the lower slot on a tie; the choice here is the same wherever a
// skipped codec could only have lost, on both sides of a wide margin:
// - a hunk of CD audio: FLAC, and deflate as a cheap measure of what a dictionary coder
//   makes of it; LZMA (the slowest by far) only when FLAC is not well ahead of deflate;
// - a hunk of data: LZMA; deflate only where it can win (data LZMA cannot shrink, whose
//   deflate is stored, and data so repetitive that both take a few bytes); FLAC only for
//   data LZMA cannot shrink;
// - a hunk that mixes the two: every codec.
constexpr double flacWellAhead = 0.8;       // of deflate's size
constexpr double incompressible = 0.9;      // of the hunk
constexpr size_t nearlyNothingBytes = 2048; // LZMA's result for very repetitive data

void compressHunk(ChdEncoder& encoder, HunkJob& job, std::vector<uint8_t>& scratch) {
    job.kind = ChdMapEntry::stored;
    job.stored.clear();
    if (!encoder.load(job.data.data(), job.problem)) return;
    enum : size_t { lzmaSlot = 0, deflateSlot = 1, flacSlot = 2 };
    size_t sizes[3] = {SIZE_MAX, SIZE_MAX, SIZE_MAX};
    // False only when a library fails.
    auto tryCodec = [&](size_t slot) {
        const ChdEncoder::Result result = encoder.encode(codecSlots[slot], scratch, job.problem);
        if (result == ChdEncoder::Result::failed) return false;
        if (result != ChdEncoder::Result::encoded) return true;
        sizes[slot] = scratch.size();
        const bool better = job.kind == ChdMapEntry::stored || scratch.size() < job.stored.size() ||
                            (scratch.size() == job.stored.size() && slot < job.kind);
        if (better) {
            job.kind = static_cast<uint8_t>(slot);
            std::swap(job.stored, scratch);
        }
        return true;
    };
    if (job.audioFrames == framesPerHunk) {
        if (!tryCodec(flacSlot) || !tryCodec(deflateSlot)) return;
        const bool flacAhead = sizes[flacSlot] != SIZE_MAX &&
                               (sizes[deflateSlot] == SIZE_MAX ||
                                sizes[flacSlot] < flacWellAhead * double(sizes[deflateSlot]));
        if (!flacAhead) tryCodec(lzmaSlot);
    } else if (job.audioFrames == 0) {
        if (!tryCodec(lzmaSlot)) return;
        const bool shrinks = sizes[lzmaSlot] < incompressible * hunkBytes;
        if (!shrinks || sizes[lzmaSlot] <= nearlyNothingBytes)
            if (!tryCodec(deflateSlot)) return;
        if (!shrinks) tryCodec(flacSlot);
    } else {
        for (size_t slot : {lzmaSlot, deflateSlot, flacSlot})
            if (!tryCodec(slot)) return;
    }
}

// Workers that compress the hunks handed to them, in any order; the caller takes them back
// in hunk order. Nothing raises on a worker: a failure is kept in its job.
class Compressors {
public:
    explicit Compressors(unsigned count) {
        for (unsigned i = 0; i < count; ++i) workers.emplace_back([this] { work(); });
    }
    ~Compressors() {
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread& worker : workers) worker.join();
    }
    Compressors(const Compressors&) = delete;
    Compressors& operator=(const Compressors&) = delete;

    void submit(HunkJob* job) {
        {
            std::lock_guard<std::mutex> guard(lock);
            queue.push_back(job);
        }
        wake.notify_one();
    }
    void waitFor(const HunkJob& job) {
        std::unique_lock<std::mutex> guard(lock);
        done.wait(guard, [&] { return job.ready; });
    }
    static void finishedHere(HunkJob& job) { job.ready = true; }

private:
    void work() {
        ChdEncoder encoder(hunkBytes);
        std::vector<uint8_t> scratch;
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            wake.wait(guard, [&] { return stopping || !queue.empty(); });
            if (stopping) return;
            HunkJob* job = queue.front();
            queue.pop_front();
            guard.unlock();
            try {
                compressHunk(encoder, *job, scratch);
            } catch (const std::exception& error) {
                job->problem = error.what();
            } catch (...) {
                job->problem = "it could not be compressed";
            }
            guard.lock();
            job->ready = true;
            done.notify_all();
        }
    }

    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<HunkJob*> queue;
    bool stopping = false;
    std::vector<std::thread> workers;
};

// Reads the planned frames in image order, hunk by hunk: sector bytes as the CHD stores
// them (audio big-endian), subcode from the disc's source, zero padding.
class FrameSource {
public:
    FrameSource(DiscImage& disc, const std::vector<PlannedTrack>& tracks, const std::string& target)
        : disc(disc), tracks(tracks), target(target) {
        if (disc.reader->hasSubchannel()) {
            subchannel = std::make_unique<ImageSubchannelData>(*disc.reader);
        } else if (!disc.basePath.empty()) {
            const std::string sub = findFileIgnoringCase(disc.basePath + ".sub");
            if (canOpenForReading(sub)) {
                auto file = std::make_unique<SUBSubchannelData>();
                file->useCache = false;
                file->openFile(sub);
                subchannel = std::move(file);
            }
        }
        if (subchannel) subchannel->setQTable(disc.tracks);
    }

    bool hasSubcode() const { return subchannel != nullptr; }

    // Fills the hunk; counts its audio frames.
    void fill(HunkJob& job) {
        std::fill(job.data.begin(), job.data.end(), 0);
        job.audioFrames = 0;
        uint32_t slot = 0;
        while (slot < framesPerHunk && track < tracks.size()) {
            const PlannedTrack& t = tracks[track];
            if (frame >= t.frames + t.padFrames) {
                ++track;
                frame = 0;
                continue;
            }
            if (frame >= t.frames) { // padding: zeros
                const uint32_t count =
                    std::min(framesPerHunk - slot, t.frames + t.padFrames - frame);
                slot += count;
                frame += count;
                continue;
            }
            const uint32_t count = std::min(framesPerHunk - slot, t.frames - frame);
            readFrames(t, t.firstLba + frame, count,
                       job.data.data() + size_t(slot) * chdFrameBytes);
            if (t.audio()) job.audioFrames += count;
            slot += count;
            frame += count;
        }
    }

private:
    void readFrames(const PlannedTrack& t, uint32_t lba, uint32_t count, uint8_t* out) {
        sectors.resize(size_t(count) * sectorBytes);
        readSectors(lba, count, sectors.data());
        for (uint32_t k = 0; k < count; ++k) {
            uint8_t* frameOut = out + size_t(k) * chdFrameBytes;
            const uint8_t* sector = &sectors[size_t(k) * sectorBytes];
            std::memcpy(frameOut, sector + t.type->dataOffset, t.type->dataBytes);
            // CD audio is stored big-endian.
            if (t.audio())
                for (uint32_t i = 0; i < sectorBytes; i += 2)
                    std::swap(frameOut[i], frameOut[i + 1]);
            if (subchannel) {
                uint8_t* block = subchannel->getBuffer();
                std::memset(block, 0, chdSubcodeBytes);
                subchannel->seek(timeOf(lba + k));
                std::memcpy(frameOut + t.type->dataBytes, block, chdSubcodeBytes);
            }
        }
    }

    // A run that fails is read again sector by sector to name the one that fails.
    void readSectors(uint32_t lba, uint32_t count, uint8_t* out) {
        try {
            QuietRaise quiet;
            disc.reader->readSectors(timeOf(lba), count, out);
            return;
        } catch (const Exception&) {
        } catch (const std::exception&) {
        }
        for (uint32_t k = 0; k < count; ++k) {
            Exception failure("");
            try {
                QuietRaise quiet;
                disc.reader->readSectors(timeOf(lba + k), 1, out + size_t(k) * sectorBytes);
                continue;
            } catch (const Exception& error) {
                failure = error;
            } catch (const std::exception& error) {
                failure = Exception(error.what());
            }
            Exception error("Cannot write CHD image " + target);
            error.addLine(describeSector(lba + k) + " cannot be read:");
            for (const std::string& line : failure.messageLines()) error.addLine(line);
            RAISE(error);
        }
    }

    DiscImage& disc;
    const std::vector<PlannedTrack>& tracks;
    const std::string& target;
    std::unique_ptr<SubchannelData> subchannel;
    std::vector<uint8_t> sectors;
    size_t track = 0;
    uint32_t frame = 0; // within the track, padding included
};

std::string hunkKey(const Sha1::Digest& digest, uint16_t crc) {
    std::string key(digest.begin(), digest.end());
    key += static_cast<char>(crc >> 8);
    key += static_cast<char>(crc & 0xFF);
    return key;
}

} // namespace

bool writeChd(DiscImage& disc, const std::string& path, const ChdWriteOptions& options,
              Progress& progress) {
    const std::vector<PlannedTrack> tracks = planTracks(disc, path);
    uint64_t totalFrames = 0;
    for (const PlannedTrack& t : tracks) totalFrames += uint64_t(t.frames) + t.padFrames;
    const uint64_t logicalBytes = totalFrames * chdFrameBytes;
    const uint32_t hunkCount =
        static_cast<uint32_t>((totalFrames + framesPerHunk - 1) / framesPerHunk);
    if (hunkCount == 0) raiseWriteProblem(path, "the disc has no sectors");

    FrameSource source(disc, tracks, path);
    PendingOutput out(path);

    // Header later, when the map and digests are known; the metadata right after it.
    std::vector<uint8_t> header(chdHeaderBytes, 0);
    out.write(header.data(), header.size());
    std::vector<std::array<uint8_t, 24>> checkedRecords;
    for (size_t k = 0; k < tracks.size(); ++k) {
        const std::string text = trackMetadata(tracks[k], source.hasSubcode());
        const uint32_t length = static_cast<uint32_t>(text.size() + 1);
        const uint64_t next = k + 1 < tracks.size() ? out.size() + 16 + length : 0;
        uint8_t entry[16];
        putBe(entry, chdTag("CHT2"), 4);
        entry[4] = metadataChecked;
        putBe(entry + 5, length, 3);
        putBe(entry + 8, next, 8);
        out.write(entry, sizeof(entry));
        out.write(text.c_str(), length);
        Sha1 sha;
        sha.update(text.c_str(), length);
        const Sha1::Digest digest = sha.finish();
        std::array<uint8_t, 24> record{};
        std::memcpy(record.data(), entry, 4);
        std::copy(digest.begin(), digest.end(), record.begin() + 4);
        checkedRecords.push_back(record);
    }
    const uint64_t firstOffset = out.size();

    unsigned workers = options.threads ? options.threads : std::thread::hardware_concurrency();
    workers = std::min(std::max(1u, workers), mostWorkers);
    const size_t inFlight = hunksInFlightPerWorker * workers;
    std::vector<ChdMapEntry> map(hunkCount);
    std::unordered_map<std::string, uint32_t> firstWithData;
    Sha1 rawSha;
    uint64_t hashed = 0;
    uint64_t offset = firstOffset;
    std::deque<std::unique_ptr<HunkJob>> pending, spare;
    Compressors compressors(workers);

    auto writeOldest = [&] {
        std::unique_ptr<HunkJob> job = std::move(pending.front());
        pending.pop_front();
        compressors.waitFor(*job);
        if (!job->problem.empty())
            raiseWriteProblem(path, "hunk " + std::to_string(job->index) +
                                        " cannot be compressed: " + job->problem);
        ChdMapEntry& e = map[job->index];
        e.kind = job->kind;
        e.crc = job->crc;
        if (job->kind == ChdMapEntry::self) {
            e.offset = job->copyOf;
            e.crc = 0;
        } else {
            const std::vector<uint8_t>& bytes =
                job->kind == ChdMapEntry::stored ? job->data : job->stored;
            e.offset = offset;
            e.length = static_cast<uint32_t>(bytes.size());
            out.write(bytes.data(), bytes.size());
            offset += bytes.size();
        }
        spare.push_back(std::move(job));
    };

    for (uint32_t h = 0; h < hunkCount; ++h) {
        if (pending.size() >= inFlight) writeOldest();
        std::unique_ptr<HunkJob> job;
        if (!spare.empty()) {
            job = std::move(spare.back());
            spare.pop_back();
        } else {
            job = std::make_unique<HunkJob>();
        }
        job->index = h;
        job->ready = false;
        job->problem.clear();
        source.fill(*job);
        const uint64_t logicalHere = std::min<uint64_t>(hunkBytes, logicalBytes - hashed);
        rawSha.update(job->data.data(), static_cast<size_t>(logicalHere));
        hashed += logicalHere;
        job->crc = chdCrc16(job->data.data(), hunkBytes);
        Sha1 hunkSha;
        hunkSha.update(job->data.data(), hunkBytes);
        const auto known = firstWithData.emplace(hunkKey(hunkSha.finish(), job->crc), h);
        HunkJob* submitted = job.get();
        pending.push_back(std::move(job));
        if (!known.second) {
            submitted->kind = ChdMapEntry::self;
            submitted->copyOf = known.first->second;
            Compressors::finishedHere(*submitted);
        } else {
            compressors.submit(submitted);
        }
        if ((h + 1) % progressEveryHunks == 0 || h + 1 == hunkCount) {
            progress.setValue(float(double(h + 1) / hunkCount));
            if (!progress.shown()) return false;
        }
    }
    while (!pending.empty()) writeOldest();

    const std::vector<uint8_t> mapBytes = encodeChdMap(map, firstOffset, hunkBytes);
    out.write(mapBytes.data(), mapBytes.size());

    const Sha1::Digest raw = rawSha.finish();
    std::sort(checkedRecords.begin(), checkedRecords.end());
    Sha1 overallSha;
    overallSha.update(raw.data(), raw.size());
    for (const auto& record : checkedRecords) overallSha.update(record.data(), record.size());
    const Sha1::Digest overall = overallSha.finish();

    std::memcpy(header.data(), "MComprHD", 8);
    putBe(&header[8], chdHeaderBytes, 4);
    putBe(&header[12], chdVersion, 4);
    for (size_t k = 0; k < codecSlots.size(); ++k) putBe(&header[16 + 4 * k], codecSlots[k], 4);
    putBe(&header[32], logicalBytes, 8);
    putBe(&header[40], offset, 8);
    putBe(&header[48], chdHeaderBytes, 8);
    putBe(&header[56], hunkBytes, 4);
    putBe(&header[60], chdFrameBytes, 4);
    std::copy(raw.begin(), raw.end(), header.begin() + 64);
    std::copy(overall.begin(), overall.end(), header.begin() + 84);
    out.writeAtStart(header.data(), header.size());
    out.commit();
    return true;
}
