// A storage that misbehaves, for the tests and the bench: every read slow, a stall held
// until released, reads (and opens) failing until the storage comes back. Installed under
// every FileAtOffsets while it lives; reads from memory never reach it. Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Storage.h"

class FaultyStorage : public StorageDouble {
public:
    FaultyStorage() { installStorageDouble(this); }
    ~FaultyStorage() override {
        release();
        installStorageDouble(nullptr);
    }
    FaultyStorage(const FaultyStorage&) = delete;
    FaultyStorage& operator=(const FaultyStorage&) = delete;

    // Every read takes this long (a slow card or share). Scaled by the bench.
    void slowEveryRead(std::chrono::microseconds delay) { readDelay.store(delay.count()); }
    // The next read waits until release(), or at most `longest` (a disk waking up).
    void stallNextRead(std::chrono::milliseconds longest = std::chrono::minutes(1)) {
        std::lock_guard<std::mutex> guard(lock);
        stallArmed = true;
        released = false;
        stallLongest = longest;
    }
    void release() {
        {
            std::lock_guard<std::mutex> guard(lock);
            stallArmed = false;
            released = true;
        }
        wake.notify_all();
    }
    // True while a read waits in the stall.
    bool stalled() const { return stalling.load(); }
    // Reads and opens fail (the share went away) until back().
    void fail() { failing.store(true); }
    void back() { failing.store(false); }
    // Only paths holding this text misbehave (empty: all).
    void onlyPathsWith(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock);
        only = text;
    }

    uint64_t reads() const { return readCount.load(); }
    uint64_t failedReads() const { return failedCount.load(); }

    bool allowOpen(const std::string& path) override { return !(concerns(path) && failing.load()); }

    bool allowRead(const std::string& path, uint64_t offset, size_t& count) override {
        (void)offset;
        (void)count;
        if (!concerns(path)) return true;
        readCount.fetch_add(1);
        if (failing.load()) {
            failedCount.fetch_add(1);
            return false;
        }
        std::unique_lock<std::mutex> guard(lock);
        if (stallArmed) {
            stallArmed = false;
            stalling.store(true);
            wake.wait_for(guard, stallLongest, [&] { return released; });
            stalling.store(false);
        }
        guard.unlock();
        if (const int64_t delay = readDelay.load())
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
        return true;
    }

private:
    bool concerns(const std::string& path) {
        std::lock_guard<std::mutex> guard(lock);
        return only.empty() || path.find(only) != std::string::npos;
    }

    std::mutex lock;
    std::condition_variable wake;
    std::string only;
    bool stallArmed = false;
    bool released = true;
    std::chrono::milliseconds stallLongest{0};
    std::atomic<bool> stalling{false};
    std::atomic<bool> failing{false};
    std::atomic<int64_t> readDelay{0};
    std::atomic<uint64_t> readCount{0};
    std::atomic<uint64_t> failedCount{0};
};
