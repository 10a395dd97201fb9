// Reads ahead of the host: a thread of its own keeps the sectors after the host's position
// ready while the host reads in order, from a reader of its own on the same image, so a
// slow or stalled storage holds the thread, not the host. Any reader goes under it; nothing
// below knows the thread exists. The host's side is used by one thread at a time, as every
// reader is; it waits only for a sector not yet read (after a seek), and holds no lock while
// the file is read. A host that reads faster than the thread can read ahead of it (a tool, a
// host at full speed), or that finds the thread not running, reads for itself meanwhile.
// Destroying it stops the thread at once (a read already under way ends first).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/Exception.h"
#include "file/FileInterface.h"

// The "readahead" setting in bytes: megabytes, empty for the default, 0 for none.
constexpr uint32_t defaultReadAheadMegabytes = 8;
size_t readAheadBytesSetting();

class ReadAheadLayer : public FileInterface {
public:
    // Reads ahead at most `bytes` of sectors (at least two windows' worth).
    ReadAheadLayer(std::unique_ptr<FileInterface> reader, size_t bytes);
    ~ReadAheadLayer() override;

    const char* kind() const override { return origin->kind(); }
    std::optional<DiscLayout> ownLayout() const override { return origin->ownLayout(); }
    bool hasSubchannel() const override { return origin->hasSubchannel(); }
    // Off the thread, on the reader the host's side keeps for its other questions.
    bool readSubchannel(const CDTime& t, uint8_t* block) override {
        return origin->readSubchannel(t, block);
    }
    bool subchannelHasQ() const override { return origin->subchannelHasQ(); }
    std::unique_ptr<FileInterface> reopen() const override;
    const FileInterface& reader() const { return *origin; }

    // What the host's side found on each window it needed: ready, or waited for after a seek
    // or while reading in order (the thread behind); and the windows it read itself, the
    // thread not there in time.
    struct Counts {
        uint64_t ready = 0;
        uint64_t waitedAfterSeek = 0;
        uint64_t waitedInOrder = 0;
        uint64_t readByHost = 0;
    };
    Counts counts() const;
    // Sectors read and not yet let go, from the host's position on.
    uint32_t sectorsReady() const;
    size_t bytesAhead() const { return chunkBytes * chunkCount; }

protected:
    void fillBuffer(const CDTime& t) override;

private:
    struct Chunk {
        uint32_t start = 0;       // absolute frame
        uint32_t count = 0;       // sectors read
        uint8_t* bytes = nullptr; // chunkBytes of `owned`, or null when there was no memory
        // The sector after the last one read failed: its failure, given when the host reaches it.
        std::optional<Exception> failure;
        bool showFailure = false;
    };
    void run();
    // Up to `frames` sectors from the chunk's start, as far as the disc goes.
    void readChunk(Chunk& chunk, uint32_t frames, FileInterface& from);
    // Under `lock`, which it gives up while it reads: the chunk at the frame, read on the
    // host's side.
    Chunk* readOnHostSide(std::unique_lock<std::mutex>& guard, uint32_t frame, uint32_t frames,
                          bool threadReadsOn);
    // Under `lock`: how long a read took, on either side.
    void noteReadTime(std::chrono::steady_clock::duration took);
    void startThread();
    // Under `lock`: memory for a chunk, null when there is none.
    uint8_t* spareBytes();
    // Under `lock`: the chunk's place is free again.
    void letGo(Chunk& chunk);
    // Under `lock`: the chunk holding the frame, or its failure; null when not ready.
    Chunk* readyChunk(uint32_t frame);
    void restartAt(uint32_t frame);
    // Under `lock`: the other side is woken only when it waits, so reading in order costs
    // no system call a chunk.
    void wakeThread();
    // Until isReady, or until the thread is not there in time (waitedFor).
    template <typename Ready>
    void waitForThread(std::unique_lock<std::mutex>& guard, Ready isReady);
    // Under `lock`: when a host that asked at `asked` stops waiting for the thread.
    std::chrono::steady_clock::time_point
    waitedFor(std::chrono::steady_clock::time_point asked) const;

    // Long reads in order cost the fewest calls a sector; the first after a seek is short,
    // since the host waits for all of it.
    static constexpr uint32_t chunkFrames = 64;
    static constexpr uint32_t afterSeekFrames = 16;
    static constexpr size_t chunkBytes = size_t(chunkFrames) * sectorBytes;
    size_t chunkCount;
    std::unique_ptr<FileInterface> origin;
    std::unique_ptr<FileInterface> worker;
    size_t aheadBytes;

    mutable std::mutex lock;
    std::condition_variable wake;  // the thread: room, a new place, or stop
    std::condition_variable ready; // the host: a chunk came
    std::deque<Chunk> chunks;
    std::vector<std::unique_ptr<uint8_t[]>> owned; // every chunk's memory, taken as needed
    std::vector<uint8_t*> spare;                   // those no chunk holds
    uint32_t next = 0;                             // the frame the thread reads next
    bool seekedTo = false;                         // and it is where the host seeked to
    bool idle = true;                              // nothing asked since the last seek or failure
    uint64_t generation = 0; // changes with every new place: a read for an old one is dropped
    uint32_t hostFrame = 0;  // where the host reads, for what may be let go
    bool started = false;
    bool threadWaiting = false;
    bool hostWaiting = false;
    std::atomic<uint64_t> published{0}; // chunks the thread has handed over
    // The thread's read under way, and how long its reads take: the host waits for it only
    // as long as such a read takes, many times over.
    bool threadReading = false;
    uint64_t readingGeneration = 0;
    std::chrono::steady_clock::time_point readingSince;
    std::chrono::steady_clock::duration readTakes{};
    // The host's side alone: when it last needed a window, how many in a row it came back
    // for sooner than a read takes, and whether it now reads them itself.
    std::chrono::steady_clock::time_point lastMiss;
    uint32_t caughtUp = 0;
    bool hostReads = false;
    bool hostHasWorker = false;  // the host reads with the thread's reader
    bool hostAskedAgain = false; // since its first read
    std::atomic<bool> stopping{false};
    Counts seen;
    std::thread thread;
};
