#include "check/ReadBack.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "base/Exception.h"
#include "disc/DiscImage.h"

namespace {
constexpr const char* raiseSource = "ReadBack";

uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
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

Exception difference(const std::string& output, const std::string& source,
                     const std::string& what) {
    Exception differs(output + " does not read back as " + source);
    differs.addLine(what);
    return differs;
}

// What the workers share: how far they got, whether to stop, and the earliest failure.
struct CheckState {
    std::atomic<uint64_t> done{0};
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::condition_variable changed;
    unsigned running = 0;
    uint32_t failedAt = ~0u;
    std::optional<Exception> failure;

    void fail(uint32_t lba, const Exception& error) {
        std::lock_guard<std::mutex> guard(lock);
        if (lba < failedAt) {
            failedAt = lba;
            failure = error;
        }
    }
};

// A worker's sectors are counted by the sink; it stops when told to.
class WorkerProgress : public Progress {
public:
    explicit WorkerProgress(const CheckState& state) : state(state) {}
    void setValue(float) override {}
    bool shown() const override { return !state.stop; }

private:
    const CheckState& state;
};

// Compares each sector's print as it passes; stops at the first that differs.
class ComparingSink : public TrackSink {
public:
    ComparingSink(const DiscPrints& source, const std::string& output, CheckState& state)
        : source(source), output(output), state(state) {}
    void take(size_t, uint32_t lba, const uint8_t* sectors, uint32_t count, bool) override {
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t at = lba + k;
            if (at >= source.sectors.size() ||
                sectorPrint(sectors + size_t(k) * sectorBytes) != source.sectors[at]) {
                state.fail(at, difference(output, source.cut.imageFile,
                                          "sector " + msfOfLba(at) + " (LBA " + std::to_string(at) +
                                              ") differs"));
                throw Stop();
            }
        }
        state.done += count;
    }
    struct Stop {};

private:
    const DiscPrints& source;
    const std::string& output;
    CheckState& state;
};

// Reads chunks of the output as they come free, on a reader of its own, until there are
// none left or a difference was found before them. A damaged chunk does not stop the rest:
// the earliest failure is the one raised.
void checkChunks(DiscImage* image, const std::string& path, const RebuiltDisc& cut,
                 const DiscPrints& source, const std::string& name, CheckState& state,
                 std::atomic<uint32_t>& nextChunk, uint32_t chunks, uint32_t total) {
    QuietRaise quiet; // the failure is raised once, on the caller's thread
    DiscImage own;
    for (uint32_t chunk; !state.stop && (chunk = nextChunk++) < chunks;) {
        const uint32_t from = uint32_t(uint64_t(total) * chunk / chunks);
        const uint32_t to = uint32_t(uint64_t(total) * (chunk + 1) / chunks);
        {
            std::lock_guard<std::mutex> guard(state.lock);
            if (from > state.failedAt) continue;
        }
        try {
            if (!image) {
                openAsDumped(path, own);
                image = &own;
            }
            ComparingSink comparing(source, name, state);
            WorkerProgress progress(state);
            readTracks(*image, cut, comparing, progress, from, to);
        } catch (const ComparingSink::Stop&) {
        } catch (const Exception& error) {
            state.fail(from, error);
        } catch (const std::exception& error) {
            Exception failure("Error reading " + name);
            failure.addLine(error.what());
            state.fail(from, failure);
        }
    }
    {
        std::lock_guard<std::mutex> guard(state.lock);
        --state.running;
    }
    state.changed.notify_all();
}

} // namespace

uint64_t sectorPrint(const uint8_t* sector) {
    // Eight independent lanes, kept in registers; each step is a bijection of its lane for
    // a given word, so one changed word always changes the lane it goes through.
    constexpr uint64_t k = 0x9E3779B97F4A7C15ull;
    auto word = [sector](size_t at) {
        uint64_t w;
        std::memcpy(&w, sector + at, sizeof w);
        return w;
    };
    uint64_t a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8;
    size_t at = 0;
    for (; at + 64 <= sectorBytes; at += 64) {
        a = (a ^ word(at)) * k;
        b = (b ^ word(at + 8)) * k;
        c = (c ^ word(at + 16)) * k;
        d = (d ^ word(at + 24)) * k;
        e = (e ^ word(at + 32)) * k;
        f = (f ^ word(at + 40)) * k;
        g = (g ^ word(at + 48)) * k;
        h = (h ^ word(at + 56)) * k;
    }
    // 2352 bytes: 36 rounds of 64, then 48 bytes.
    static_assert(sectorBytes % 64 == 48, "the tail below takes 48 bytes");
    a = (a ^ word(at)) * k;
    b = (b ^ word(at + 8)) * k;
    c = (c ^ word(at + 16)) * k;
    d = (d ^ word(at + 24)) * k;
    e = (e ^ word(at + 32)) * k;
    f = (f ^ word(at + 40)) * k;
    return mix(a) ^ mix(b + 1) ^ mix(c + 2) ^ mix(d + 3) ^ mix(e + 4) ^ mix(f + 5) ^ mix(g + 6) ^
           mix(h + 7);
}

PrintingSink::PrintingSink(DiscPrints& prints, const RebuiltDisc& cut) : prints(prints) {
    prints.cut = cut;
    prints.sectors.assign(cut.leadOutLba, 0);
}

void PrintingSink::take(size_t, uint32_t lba, const uint8_t* sectors, uint32_t count, bool) {
    for (uint32_t k = 0; k < count && lba + k < prints.sectors.size(); ++k)
        prints.sectors[lba + k] = sectorPrint(sectors + size_t(k) * sectorBytes);
}

bool checkReadBack(const std::string& path, const std::string& name, const DiscPrints& source,
                   Progress& progress, unsigned threads) {
    DiscImage output;
    openAsDumped(path, output);
    RebuiltDisc cut = cutTracks(output);
    // A failed read names the output as the user knows it, not its temporary name.
    cut.imageFile = name;
    const std::string differs = cutDifference(source.cut, cut);
    if (!differs.empty()) RAISE(difference(name, source.cut.imageFile, differs));

    // Chunks of a few thousand sectors taken by the workers as they come free, so that
    // the parts that decode slowly (data) and fast (audio) even out; each worker reads on
    // a reader of its own.
    if (!threads) threads = std::max(1u, std::thread::hardware_concurrency());
    const uint32_t total = cut.leadOutLba;
    const uint32_t workersWanted = std::max(1u, std::min<uint32_t>(threads, total / 4096));
    const uint32_t chunks =
        std::max(workersWanted, std::min<uint32_t>(workersWanted * 8, total / 1024));
    CheckState state;
    state.running = workersWanted;
    std::atomic<uint32_t> nextChunk{0};
    std::vector<std::thread> workers;
    for (uint32_t p = 0; p < workersWanted; ++p)
        // The image opened here serves the first worker; the others open their own.
        workers.emplace_back(checkChunks, p == 0 ? &output : nullptr, path, std::cref(cut),
                             std::cref(source), std::cref(name), std::ref(state),
                             std::ref(nextChunk), chunks, total);
    bool cancelled = false;
    {
        std::unique_lock<std::mutex> guard(state.lock);
        while (state.running) {
            state.changed.wait_for(guard, std::chrono::milliseconds(50));
            guard.unlock();
            progress.setValue(total ? float(double(state.done) / double(total)) : 1.0f);
            if (!progress.shown() && !cancelled) {
                cancelled = true;
                state.stop = true;
            }
            guard.lock();
        }
    }
    for (std::thread& worker : workers) worker.join();
    if (cancelled) return false;
    if (state.failure) RAISE(*state.failure);
    progress.setValue(1.0f);
    return true;
}
