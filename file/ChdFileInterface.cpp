#include "file/ChdFileInterface.h"

#include <condition_variable>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "file/SectorEcc.h"

namespace {
// Hunks decoded ahead of the one being read.
constexpr uint32_t readAhead = 2;
// Enough for the hunk in use and the ones ahead when the cache settings ask for none.
constexpr size_t minimumHunks = readAhead + 2;

uint32_t lbaOf(const CDTime& t) { return t.absoluteFrame() - firstStoredSector.absoluteFrame(); }

} // namespace

// Decoded hunks shared by the reader's thread and its read-ahead thread. Only the reader's
// thread calls get(); everything the two share is guarded by `lock`.
class ChdHunkCache {
public:
    using Hunk = std::shared_ptr<const std::vector<uint8_t>>;
    using Buffer = std::shared_ptr<std::vector<uint8_t>>;

    // Reads through a handle of its own: a reader on a shared image never waits on another
    // reader's file reads.
    ChdHunkCache(const ChdFile& chd, size_t capacity)
        : chd(chd), capacity(capacity), decoder(chd.hunkBytes()), file(chd.path()),
          parent(parentReaderFor(chd)) {}

    ~ChdHunkCache() {
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
        }
        wake.notify_all();
        if (worker.joinable()) worker.join();
    }

    // The hunk, decoded here unless it is cached or being decoded ahead; raises when it
    // cannot be decoded, showing the message only the first time for that hunk.
    Hunk get(uint32_t index) {
        std::unique_lock<std::mutex> guard(lock);
        const bool inOrder = index == lastAsked + 1;
        lastAsked = index;
        if (inOrder) startReadAhead(index + 1);
        for (;;) {
            if (Hunk found = cached(index)) return found;
            if (!busy.count(index)) break;
            // While the read-ahead thread decodes this hunk, decode one further on here.
            const uint32_t spare = nextToDecode();
            if (spare == noHunk) {
                ready.wait(guard);
                continue;
            }
            decodeInto(guard, spare, decoder, parent.get());
        }
        busy.insert(index);
        Buffer data = takeSpare();
        guard.unlock();
        std::exception_ptr problem;
        try {
            QuietRaise quiet;
            if (!data) data = std::make_shared<std::vector<uint8_t>>(chd.hunkBytes());
            chd.readHunk(index, data->data(), decoder, file, parent.get());
        } catch (...) {
            // Memory included: whatever stops the decoding fails this read only.
            problem = std::current_exception();
        }
        guard.lock();
        busy.erase(index);
        if (problem) {
            giveBack(std::move(data));
            failed.insert(index);
            const bool first = reported.insert(index).second;
            guard.unlock();
            ready.notify_all();
            Exception error = asException(problem, index);
            // Shown once (unless this thread raises quietly); later reads fail silently.
            if (first) raiseException(error, error.sourceFile().c_str(), error.sourceLine());
            throw error;
        }
        failed.erase(index);
        store(index, data);
        guard.unlock();
        ready.notify_all();
        return data;
    }

    size_t hunkCapacity() const { return capacity; }

private:
    static constexpr uint32_t noHunk = UINT32_MAX;

    Exception asException(std::exception_ptr problem, uint32_t index) const {
        try {
            std::rethrow_exception(problem);
        } catch (const Exception& error) {
            return error;
        } catch (const std::exception& error) {
            Exception converted("Error reading CHD image " + chd.path());
            converted.addLine(chd.describeHunk(index) + " cannot be decoded: " + error.what());
            converted.setFile("ChdFileInterface");
            return converted;
        } catch (...) {
            Exception converted("Error reading CHD image " + chd.path());
            converted.addLine(chd.describeHunk(index) + " cannot be decoded");
            converted.setFile("ChdFileInterface");
            return converted;
        }
    }

    Hunk cached(uint32_t index) {
        auto it = entries.find(index);
        if (it == entries.end()) return nullptr;
        usage.splice(usage.begin(), usage, it->second.position);
        return it->second.data;
    }

    // An evicted hunk nobody holds any more is decoded into again: once the cache is full
    // no hunk is allocated, so two threads' allocations cannot scatter the heap.
    Buffer takeSpare() {
        if (spare.empty()) return nullptr;
        Buffer buffer = std::move(spare.back());
        spare.pop_back();
        return buffer;
    }

    void giveBack(Buffer buffer) {
        if (buffer && buffer.use_count() == 1 && spare.size() < readAhead + 2)
            spare.push_back(std::move(buffer));
    }

    void store(uint32_t index, Buffer data) {
        if (entries.count(index)) {
            giveBack(std::move(data));
            return;
        }
        while (entries.size() >= capacity && !usage.empty()) {
            auto evicted = entries.find(usage.back());
            giveBack(std::move(evicted->second.data));
            entries.erase(evicted);
            usage.pop_back();
        }
        usage.push_front(index);
        entries[index] = Entry{std::move(data), usage.begin()};
    }

    // The first hunk of the read-ahead window that nobody has or is decoding.
    uint32_t nextToDecode() const {
        if (aheadFrom == noHunk) return noHunk;
        for (uint32_t h = aheadFrom; h < aheadFrom + readAhead && h < chd.hunkCount(); ++h)
            if (!entries.count(h) && !busy.count(h) && !failed.count(h)) return h;
        return noHunk;
    }

    // Decodes a hunk nobody asked for yet; a failure is left for the reader to meet.
    void decodeInto(std::unique_lock<std::mutex>& guard, uint32_t index, ChdDecoder& with,
                    ChdParentReader* withParent) {
        busy.insert(index);
        Buffer data = takeSpare();
        guard.unlock();
        bool ok = true;
        try {
            QuietRaise quiet;
            if (!data) data = std::make_shared<std::vector<uint8_t>>(chd.hunkBytes());
            chd.readHunk(index, data->data(), with, file, withParent);
        } catch (...) {
            // Nothing may leave this thread: the process would end.
            ok = false;
        }
        guard.lock();
        busy.erase(index);
        if (ok) {
            store(index, std::move(data));
        } else {
            giveBack(std::move(data));
            failed.insert(index);
        }
        ready.notify_all();
    }

    void startReadAhead(uint32_t from) {
        aheadFrom = from;
        if (!worker.joinable()) worker = std::thread([this] { readAheadLoop(); });
        wake.notify_one();
    }

    void readAheadLoop() {
        ChdDecoder own(chd.hunkBytes());
        std::unique_ptr<ChdParentReader> ownParent = parentReaderFor(chd);
        std::unique_lock<std::mutex> guard(lock);
        while (!stopping) {
            const uint32_t next = nextToDecode();
            if (next == noHunk) {
                wake.wait(guard);
                continue;
            }
            decodeInto(guard, next, own, ownParent.get());
        }
    }

    struct Entry {
        Buffer data;
        std::list<uint32_t>::iterator position;
    };

    // Each thread reads a child's parent through its own: two parent hunks per link, on
    // top of the cache.
    static std::unique_ptr<ChdParentReader> parentReaderFor(const ChdFile& chd) {
        return chd.parent() ? std::make_unique<ChdParentReader>(*chd.parent()) : nullptr;
    }

    const ChdFile& chd;
    const size_t capacity;
    ChdDecoder decoder;                      // the reader's thread's
    ChdFileHandle file;                      // both threads', taking turns
    std::unique_ptr<ChdParentReader> parent; // the reader's thread's
    std::mutex lock;
    std::condition_variable wake;  // the read-ahead thread waits for work
    std::condition_variable ready; // a hunk finished decoding
    std::unordered_map<uint32_t, Entry> entries;
    std::vector<Buffer> spare;
    std::list<uint32_t> usage;
    std::set<uint32_t> busy;
    std::set<uint32_t> failed;
    std::set<uint32_t> reported;
    uint32_t lastAsked = noHunk - 1;
    uint32_t aheadFrom = noHunk;
    bool stopping = false;
    std::thread worker;
};

ChdFileInterface::ChdFileInterface() {
    // The decoded hunks are the cache: the per-sector one would only hold the same data twice.
    const size_t sectors = cacheMode == 1 ? cacheCapacitySetting() : 0;
    cacheMode = 0;
    capacitySectors = sectors;
}

ChdFileInterface::~ChdFileInterface() = default;

size_t ChdFileInterface::cacheHunks() const { return hunks ? hunks->hunkCapacity() : 0; }

void ChdFileInterface::openFile(const std::string& path) {
    // The setting counts 2352-byte sectors; hunks also hold the subcode, so count bytes.
    auto image = std::make_shared<const ChdFile>(path);
    const size_t cacheBytes = capacitySectors * sectorBytes;
    const size_t cacheHunks = std::max(minimumHunks, cacheBytes / image->hunkBytes());
    share(std::move(image), cacheHunks);
}

void ChdFileInterface::share(std::shared_ptr<const ChdFile> image, size_t cacheHunks) {
    chd = std::move(image);
    fileName = chd->path();
    fileSize = chd->fileBytes();
    hunks = std::make_unique<ChdHunkCache>(*chd, cacheHunks);
    length = CDTime(chd->discFrames(), CDTime::AbsoluteFrame) + firstStoredSector;
    markWindowEmpty();
}

// The image as parsed already; the copy (the audio player's) keeps only the hunks it
// plays and the ones ahead, so the configured cache is held once.
std::unique_ptr<FileInterface> ChdFileInterface::reopen() const {
    auto copy = std::make_unique<ChdFileInterface>();
    copy->share(chd, minimumHunks);
    return copy;
}

std::optional<DiscLayout> ChdFileInterface::ownLayout() const {
    // The table of contents lists INDEX 01; a track runs up to the next one's.
    DiscLayout disc;
    disc.trueTable = true;
    disc.fileFrames.push_back(chd->discFrames());
    for (const ChdTrack& track : chd->tracks()) {
        LayoutTrack out;
        out.number = track.number;
        out.audio = track.isAudio();
        out.index1 = track.index01();
        out.hasIndex0 = true;
        out.index0 = track.pregapStart();
        disc.tracks.push_back(out);
    }
    return disc;
}

const ChdTrack* ChdFileInterface::locate(uint32_t lba, uint32_t& frame) {
    const std::vector<ChdTrack>& list = chd->tracks();
    if (lastTrack >= list.size() || lba < list[lastTrack].discStart ||
        lba >= list[lastTrack].discEnd()) {
        lastTrack = list.size();
        for (size_t i = 0; i < list.size(); ++i)
            if (lba >= list[i].discStart && lba < list[i].discEnd()) lastTrack = i;
        if (lastTrack == list.size()) return nullptr;
    }
    const ChdTrack& track = list[lastTrack];
    frame = track.chdStart + (lba - track.discStart);
    return &track;
}

const uint8_t* ChdFileInterface::frameBytes(uint32_t frame) {
    const uint32_t perHunk = chd->framesPerHunk();
    const uint32_t index = frame / perHunk;
    // Held here, the hunk outlives its eviction from the cache while this reader uses it.
    if (!heldHunk || heldIndex != index) {
        heldHunk.reset();
        heldHunk = hunks->get(index);
        heldIndex = index;
    }
    return heldHunk->data() + size_t(frame % perHunk) * chdFrameBytes;
}

void ChdFileInterface::fillBuffer(const CDTime& t) {
    uint8_t* sector = buffer.get();
    const uint32_t lba = lbaOf(t);
    uint32_t frame = 0;
    const ChdTrack* track = locate(lba, frame);
    if (!track) {
        // A gap the image does not store: silence.
        std::memset(sector, 0, sectorBytes);
    } else {
        const uint8_t* data = frameBytes(frame);
        if (track->dataBytes == sectorBytes) {
            std::memcpy(sector, data, sectorBytes);
            // Images keep CD audio big-endian; hosts and the player take it little-endian.
            if (track->isAudio())
                for (uint32_t i = 0; i < sectorBytes; i += 2) std::swap(sector[i], sector[i + 1]);
        } else {
            // Tracks stored without sync and header: rebuild the raw sector around the data.
            const bool mode1 = track->type == "MODE1" || track->type == "MODE1/2048";
            const CookedSector kind = mode1                      ? CookedSector::mode1
                                      : track->dataBytes == 2336 ? CookedSector::mode2
                                      : track->dataBytes == 2324 ? CookedSector::form2
                                                                 : CookedSector::form1;
            buildRawSector(sector, lba, kind, data);
        }
    }
    current = sector;
    bufferStart = t;
    bufferEnd = t + oneFrame;
}

bool ChdFileInterface::hasSubchannel() const {
    for (const ChdTrack& t : chd->tracks())
        if (t.subBytes) return true;
    return false;
}

bool ChdFileInterface::readSubchannel(const CDTime& t, uint8_t* out) {
    if (t < firstStoredSector || t >= length) return false;
    uint32_t frame = 0;
    const ChdTrack* track = locate(lbaOf(t), frame);
    if (!track || !track->subBytes) return false;
    const uint8_t* sub = frameBytes(frame) + track->dataBytes;
    if (track->subType == "RW") {
        std::memcpy(out, sub, chdSubcodeBytes);
        return true;
    }
    // Raw subcode carries the eight channels interleaved, one bit of each per byte.
    std::memset(out, 0, chdSubcodeBytes);
    for (uint32_t i = 0; i < chdSubcodeBytes; ++i)
        for (int channel = 0; channel < 8; ++channel)
            if (sub[i] & (0x80 >> channel))
                out[channel * 12 + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return true;
}
