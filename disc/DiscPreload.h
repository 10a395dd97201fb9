// Whole-disc preload: the files of the disc in the drive read into memory, each as stored,
// on a thread of its own after the open. Until a file's copy is whole its readers read the
// storage; from then on they read memory and the storage may go away. Owned by the open
// disc; made and destroyed on the host's thread, destroying it stops the copy at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Storage.h"

// The "preload" setting: "1" on; empty or anything else off.
bool preloadSetting();
// Why a copy of `bytes` is refused with `available` bytes of memory free (more than half of
// them, or the system does not say); empty when it is not.
std::string preloadRefusal(uint64_t bytes, uint64_t available);

class DiscPreload {
public:
    // Starts the copy; check refusal() first: nothing starts when the copy would take more
    // than half of the free memory.
    // `traced`: the trace says when the copy is complete or stopped.
    DiscPreload(std::vector<OpenedFiles::File> files, bool traced);
    ~DiscPreload();
    DiscPreload(const DiscPreload&) = delete;
    DiscPreload& operator=(const DiscPreload&) = delete;

    // Why the disc is not copied (empty when it is being copied): for the trace and tools.
    const std::string& refusal() const { return refused; }
    uint64_t bytes() const { return total; }
    // Every file is held in memory.
    bool complete() const { return done.load(std::memory_order_acquire); }
    // The copy stopped short: a file could not be read (said in the trace).
    bool failed() const { return gaveUp.load(std::memory_order_acquire); }
    // For tools: until the copy is complete or has failed.
    void wait();

private:
    void run();

    std::vector<OpenedFiles::File> files;
    uint64_t total = 0;
    bool traced;
    std::string refused;
    std::atomic<bool> stopping{false};
    std::atomic<bool> done{false};
    std::atomic<bool> gaveUp{false};
    std::mutex heldLock;
    std::vector<std::string> held;
    std::thread thread;
};
