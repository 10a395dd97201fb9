#include "file/ReadAheadLayer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/SettingsStore.h"

namespace {
// Chunk memory outlives the disc that read into it: the next disc reads into pages the process
// already has, where fresh ones cost a fault each (slow ones where the machine is short of
// memory) and freeing each cost a call. At most a default read-ahead's worth is kept; the
// pool lives as long as the process, since discs may close as the library goes.
class ChunkPool {
public:
    std::unique_ptr<uint8_t[]> take(size_t bytes) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!blocks.empty()) {
                std::unique_ptr<uint8_t[]> block = std::move(blocks.back());
                blocks.pop_back();
                return block;
            }
        }
        // Written by the read before any of it is handed out: not cleared.
        return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes]);
    }
    void give(std::unique_ptr<uint8_t[]> block, size_t keep) {
        std::lock_guard<std::mutex> guard(lock);
        if (blocks.size() < keep) blocks.push_back(std::move(block));
    }

private:
    std::mutex lock;
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
};

ChunkPool& chunkPool() {
    static ChunkPool* pool = new ChunkPool;
    return *pool;
}
} // namespace

size_t readAheadBytesSetting() {
    const std::string& text = SettingsStore::value("readahead");
    char* end = nullptr;
    const long megabytes = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str()) return size_t(defaultReadAheadMegabytes) << 20;
    // A whole disc is the most there is to read ahead.
    return size_t(std::clamp(megabytes, 0L, 1024L)) << 20;
}

ReadAheadLayer::ReadAheadLayer(std::unique_ptr<FileInterface> reader, size_t bytes)
    : chunkCount(std::max<size_t>(2, bytes / chunkBytes)), origin(std::move(reader)),
      aheadBytes(bytes) {
    fileName = origin->getFileName();
    length = origin->getCDLength();
    // The host's window is the chunk it reads in, lent until it moves on: no copy.
    bufferFrames = chunkFrames;
    buffer.reset();
    markWindowEmpty();
    // Made here, on the thread readers are made on; the thread starts at the first read,
    // which may come from another (the sound device's).
    worker = origin->reopen();
    worker->cacheMode = 0;
    // The layer keeps the sector cache a cache mode asks for; the host side's own reads
    // through the reader below would fill a second one.
    origin->cacheMode = 0;
}

ReadAheadLayer::~ReadAheadLayer() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping.store(true, std::memory_order_release);
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
    const size_t keep = (size_t(defaultReadAheadMegabytes) << 20) / chunkBytes + 2;
    for (std::unique_ptr<uint8_t[]>& block : owned) chunkPool().give(std::move(block), keep);
}

std::unique_ptr<FileInterface> ReadAheadLayer::reopen() const {
    return std::make_unique<ReadAheadLayer>(origin->reopen(), aheadBytes);
}

ReadAheadLayer::Counts ReadAheadLayer::counts() const {
    std::lock_guard<std::mutex> guard(lock);
    return seen;
}

uint32_t ReadAheadLayer::sectorsReady() const {
    std::lock_guard<std::mutex> guard(lock);
    uint32_t sectors = 0;
    for (const Chunk& chunk : chunks)
        if (chunk.start + chunk.count > hostFrame)
            sectors += chunk.start + chunk.count - std::max(chunk.start, hostFrame);
    return sectors;
}

void ReadAheadLayer::noteReadTime(std::chrono::steady_clock::duration took) {
    // Down at once, up by halves: one read the machine held up says little about the next.
    readTakes = took < readTakes ? took : (readTakes + took) / 2;
}

void ReadAheadLayer::letGo(Chunk& chunk) {
    if (chunk.bytes) spare.push_back(chunk.bytes);
    chunk.bytes = nullptr;
}

uint8_t* ReadAheadLayer::spareBytes() {
    if (!spare.empty()) {
        uint8_t* bytes = spare.back();
        spare.pop_back();
        return bytes;
    }
    // Every chunk there can be at once: those kept, the one the thread reads and the one the
    // host reads.
    if (owned.size() >= chunkCount + 2) return nullptr;
    std::unique_ptr<uint8_t[]> block = chunkPool().take(chunkBytes);
    if (!block) return nullptr;
    owned.push_back(std::move(block));
    return owned.back().get();
}

void ReadAheadLayer::startThread() {
    started = true;
    thread = std::thread([this] { run(); });
}

ReadAheadLayer::Chunk* ReadAheadLayer::readyChunk(uint32_t frame) {
    for (Chunk& chunk : chunks) {
        if (frame >= chunk.start && frame < chunk.start + chunk.count) return &chunk;
        if (chunk.failure && frame == chunk.start + chunk.count) return &chunk;
    }
    return nullptr;
}

void ReadAheadLayer::restartAt(uint32_t frame) {
    for (Chunk& chunk : chunks) letGo(chunk);
    chunks.clear();
    next = frame;
    seekedTo = true;
    idle = false;
    ++generation;
    wakeThread();
}

void ReadAheadLayer::wakeThread() {
    // An idle thread has nothing to read: waking it would cost the host a system call.
    if (threadWaiting && !idle) wake.notify_one();
}

std::chrono::steady_clock::time_point
ReadAheadLayer::waitedFor(std::chrono::steady_clock::time_point asked) const {
    // A read from memory takes microseconds and one from a slow storage its own time; a
    // thread past many times that is not running (a busy machine) or is held by the
    // storage, and the host reads for itself.
    // A read for a place the host has left counts from its own start: a thread still on it
    // long after has not run since.
    const auto since = !threadReading                    ? asked
                       : readingGeneration == generation ? std::max(asked, readingSince)
                                                         : readingSince;
    return since + std::chrono::microseconds(200) + 4 * readTakes;
}

template <typename Ready>
void ReadAheadLayer::waitForThread(std::unique_lock<std::mutex>& guard, Ready isReady) {
    const auto asked = std::chrono::steady_clock::now();
    while (!isReady()) {
        // A host faster than the storage catches up with the thread a chunk at a time: a
        // short spin hands the next chunk over in a microsecond, where sleeping on the
        // condition would cost as much again as reading it.
        // Spinning first, without giving the core away: a busy machine may not give it back
        // for a whole time slice.
        const uint64_t seen = published.load(std::memory_order_relaxed);
        const auto giveUp = waitedFor(asked);
        guard.unlock();
        bool changed = false;
        const auto spinUntil =
            std::min(giveUp, std::chrono::steady_clock::now() + std::chrono::microseconds(50));
        while (!changed && std::chrono::steady_clock::now() < spinUntil)
            for (int k = 0; k < 64 && !changed; ++k)
                changed = published.load(std::memory_order_acquire) != seen;
        guard.lock();
        if (changed || published.load(std::memory_order_relaxed) != seen) continue;
        // The thread may have begun the read meanwhile: its own time counts from there.
        if (std::chrono::steady_clock::now() >= waitedFor(asked)) {
            isReady(); // what came meanwhile
            return;
        }
        hostWaiting = true;
        ready.wait_until(guard, waitedFor(asked));
        hostWaiting = false;
    }
}

ReadAheadLayer::Chunk* ReadAheadLayer::readOnHostSide(std::unique_lock<std::mutex>& guard,
                                                      uint32_t frame, uint32_t frames,
                                                      bool threadReadsOn) {
    // Nothing is kept from before the frame; the thread reads on after it, or waits, and
    // what it is reading now is dropped.
    for (Chunk& chunk : chunks) letGo(chunk);
    chunks.clear();
    Chunk own;
    own.start = frame;
    own.bytes = spareBytes();
    next = std::min(frame + frames, length.absoluteFrame());
    seekedTo = false;
    idle = !threadReadsOn || next >= length.absoluteFrame();
    ++generation;
    ++seen.readByHost;
    wakeThread();
    // A thread left waiting lends its reader: one reader's caches between them (a CHD's
    // hunks). One still reading keeps it, and the host reads on its own reader rather than
    // wait for a read it drops.
    FileInterface* from = origin.get();
    if (!threadReadsOn && !threadReading) {
        from = worker.get();
        hostHasWorker = true;
    }
    guard.unlock();
    const auto started = std::chrono::steady_clock::now();
    {
        // Its failure, if any, is met below as one the thread read.
        DeferredRaise deferred;
        readChunk(own, frames, *from);
    }
    guard.lock();
    hostHasWorker = false;
    noteReadTime(std::chrono::steady_clock::now() - started);
    if (own.failure) {
        // Nothing past a failure is kept until the host has had it.
        for (Chunk& chunk : chunks) letGo(chunk);
        chunks.clear();
        next = own.start + own.count;
        idle = true;
        ++generation;
    }
    chunks.push_front(std::move(own));
    return &chunks.front();
}

void ReadAheadLayer::fillBuffer(const CDTime& t) {
    const uint32_t frame = t.absoluteFrame();
    std::unique_lock<std::mutex> guard(lock);
    hostFrame = frame;
    Chunk* chunk = readyChunk(frame);
    if (chunk) {
        ++seen.ready;
    } else if (!started) {
        // The first read is the host's own, on the reader the open has used (a CHD's decoder
        // made ready), where the thread's would start cold; the thread reads on after it.
        ++seen.waitedAfterSeek;
        lastMiss = std::chrono::steady_clock::now();
        chunk = readOnHostSide(guard, frame, afterSeekFrames, true);
        startThread();
    } else {
        hostAskedAgain = true;
        // In order: the thread is reading toward it, or has it next (or the host itself).
        const bool inOrder = (hostReads || !idle) &&
                             frame >= (chunks.empty() ? next : chunks.front().start) &&
                             frame <= next + chunkFrames;
        if (inOrder)
            ++seen.waitedInOrder;
        else
            ++seen.waitedAfterSeek;
        // A host back for more sooner than a read takes reads faster than the thread can read
        // ahead: a few of those in a row and it reads for itself, the thread waiting, until it
        // slows down (an emulator's pace) and the thread can keep ahead of it again.
        const auto asked = std::chrono::steady_clock::now();
        const bool eager =
            inOrder && asked - lastMiss < 4 * readTakes + std::chrono::microseconds(500);
        lastMiss = asked;
        if (!eager) {
            hostReads = false;
            caughtUp = 0;
        }
        if (!inOrder) restartAt(frame);
        // Room for the thread: nothing before the host is needed any more.
        while (!chunks.empty() && chunks.front().start + chunks.front().count <= frame &&
               !(chunks.front().failure && chunks.front().start + chunks.front().count == frame)) {
            letGo(chunks.front());
            chunks.pop_front();
        }
        if (hostReads) {
            chunk = readOnHostSide(guard, frame, chunkFrames, false);
        } else {
            if (idle && inOrder) idle = false; // the host read the chunk before: on from there
            wakeThread();
            waitForThread(guard, [&] {
                chunk = readyChunk(frame);
                return chunk != nullptr || idle;
            });
            // Not there in time, or the thread stopped short of it (a failure before it).
            if (!chunk)
                chunk = readOnHostSide(guard, frame, inOrder ? chunkFrames : afterSeekFrames, true);
            if (eager && ++caughtUp >= 4) hostReads = true;
        }
    }
    // What lies before the host is let go: the thread may read that much further.
    while (!chunks.empty() && &chunks.front() != chunk) {
        letGo(chunks.front());
        chunks.pop_front();
        wakeThread();
    }
    if (frame == chunk->start + chunk->count) {
        // Its failure, once: the next read of this sector reads it again.
        Exception failure = *chunk->failure;
        const bool show = chunk->showFailure;
        letGo(*chunk);
        chunks.pop_front();
        idle = true;
        ++generation;
        guard.unlock();
        // Shown as the reader would have, unless this thread raises quietly.
        if (show) raiseException(failure, failure.sourceFile().c_str(), failure.sourceLine());
        throw failure;
    }
    // The chunk stays while the host reads in it: only those before it are let go, and its
    // bytes are not moved until then.
    lentWindow = chunk->bytes;
    bufferStart = CDTime(chunk->start, CDTime::AbsoluteFrame);
    bufferEnd = bufferStart.framesLater(chunk->count);
    current = lentWindow + size_t(frame - chunk->start) * sectorBytes;
}

void ReadAheadLayer::readChunk(Chunk& chunk, uint32_t frames, FileInterface& from) {
    const uint32_t end = length.absoluteFrame();
    const uint32_t count = std::min(frames, end - std::min(end, chunk.start));
    const CDTime start(chunk.start, CDTime::AbsoluteFrame);
    chunk.count = count;
    // A reader shows a run of failures once: the first, which the run may have met.
    bool runFailureShown = false;
    try {
        if (chunk.bytes) {
            from.readSectors(start, count, chunk.bytes);
            return;
        }
    } catch (const Exception& error) {
        runFailureShown = error.meantToBeShown();
    } catch (...) {
        // Memory among them: whatever stops the run is met sector by sector below.
    }
    // A failure somewhere in the run: the sectors before it are good, and it is the host's
    // when it reaches it, as if it had read it itself.
    const uint32_t room = chunk.bytes ? chunkFrames : 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (i >= room) {
            Exception error("Error reading image " + fileName);
            error.addLine("no memory to read the sector into");
            chunk.count = i;
            chunk.failure = error;
            return;
        }
        try {
            from.seek(start.framesLater(i));
            std::memcpy(chunk.bytes + size_t(i) * sectorBytes, from.getBuffer(), sectorBytes);
        } catch (const Exception& error) {
            chunk.count = i;
            chunk.failure = error;
            chunk.showFailure = error.meantToBeShown() || runFailureShown;
            return;
        } catch (...) {
            Exception error("Error reading image " + fileName);
            error.addLine("the read of the sector failed");
            chunk.count = i;
            chunk.failure = error;
            return;
        }
    }
}

void ReadAheadLayer::run() {
    DeferredRaise deferred;
    StorageRetryStop retryStop(stopping);
    std::unique_lock<std::mutex> guard(lock);
    // A disc is often closed just after its first read (a swap, a tool's look at it): the
    // thread waits a moment before it reads on, unless the host needs more first, so such a
    // close waits for no read of the thread's.
    const auto warmUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
    while (!stopping.load() && !hostAskedAgain && std::chrono::steady_clock::now() < warmUp) {
        threadWaiting = true;
        wake.wait_until(guard, warmUp);
        threadWaiting = false;
    }
    for (;;) {
        while (!stopping.load() && !(!idle && !hostHasWorker && chunks.size() < chunkCount &&
                                     next < length.absoluteFrame())) {
            threadWaiting = true;
            wake.wait(guard);
            threadWaiting = false;
        }
        if (stopping.load()) return;
        Chunk chunk;
        chunk.start = next;
        chunk.bytes = spareBytes();
        const uint64_t asked = generation;
        const uint32_t frames = seekedTo ? afterSeekFrames : chunkFrames;
        seekedTo = false;
        threadReading = true;
        readingGeneration = asked;
        readingSince = std::chrono::steady_clock::now();
        guard.unlock();
        readChunk(chunk, frames, *worker);
        guard.lock();
        threadReading = false;
        noteReadTime(std::chrono::steady_clock::now() - readingSince);
        if (stopping.load()) return;
        if (asked != generation) {
            letGo(chunk);
            continue;
        }
        next = chunk.start + chunk.count;
        // Nothing further is read past a failure until the host has had it.
        if (chunk.failure || next >= length.absoluteFrame()) idle = true;
        chunks.push_back(std::move(chunk));
        published.fetch_add(1, std::memory_order_release);
        if (hostWaiting) ready.notify_all();
    }
}
