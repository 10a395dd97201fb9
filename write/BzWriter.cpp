#include "write/BzWriter.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "write/PendingOutput.h"

namespace {
constexpr const char* raiseSource = "BzWriter";

// Takes away an index of an earlier compression; raises unless it is gone.
void removeStaleIndex(const std::string& path) {
    errno = 0;
    if (removeFile(path) || errno == ENOENT) return;
    Exception error("Cannot write file: " + path);
    error.addLine(std::strerror(errno));
    RAISE(error);
}

void refuseEmpty(const FileInterface& source) {
    if (source.getCDLength() <= firstStoredSector)
        RAISE(Exception("Nothing to do: " + source.getFileName() + " holds no sector"));
}

float fractionDone(const CDTime& t, const CDTime& length) {
    return static_cast<float>(t.absoluteFrame()) / static_cast<float>(length.absoluteFrame());
}

// Compresses chunks on worker threads, one per core, and hands the results back in the
// order they were submitted, so the output is the same as compressing one by one.
// Only a few chunks are in flight at once.
class ParallelCompressor {
public:
    ParallelCompressor(CompressedFileInterface& writer, uint32_t capacity)
        : writer(writer), capacity(capacity) {
        const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
        limit = 2 * threads + 1;
        for (unsigned i = 0; i < threads; ++i) workers.emplace_back([this] { work(); });
    }
    ~ParallelCompressor() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        workAvailable.notify_all();
        for (std::thread& worker : workers) worker.join();
    }
    ParallelCompressor(const ParallelCompressor&) = delete;
    ParallelCompressor& operator=(const ParallelCompressor&) = delete;

    void submit(std::vector<uint8_t> raw) {
        auto job = std::make_shared<Job>();
        job->raw = std::move(raw);
        {
            std::lock_guard<std::mutex> lock(mutex);
            inOrder.push_back(job);
            waiting.push_back(job);
        }
        workAvailable.notify_one();
    }
    bool full() const { return inOrder.size() >= limit; }
    bool empty() const { return inOrder.empty(); }

    // Waits for the oldest chunk. Its failure is shown here, on the calling thread.
    std::vector<uint8_t> takeOldest() {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(mutex);
            jobDone.wait(lock, [this] { return inOrder.front()->done; });
            job = inOrder.front();
            inOrder.pop_front();
        }
        if (job->error) showAndThrow(*job->error);
        return std::move(job->compressed);
    }

private:
    struct Job {
        std::vector<uint8_t> raw;
        std::vector<uint8_t> compressed;
        std::optional<Exception> error;
        bool done = false;
    };

    void work() {
        QuietRaise quiet; // no dialog on a worker thread
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                workAvailable.wait(lock, [this] { return stopping || !waiting.empty(); });
                if (stopping) return;
                job = waiting.front();
                waiting.pop_front();
            }
            job->compressed.resize(capacity);
            uint32_t length = capacity;
            try {
                writer.compressChunk(job->raw.data(), job->compressed.data(),
                                     static_cast<uint32_t>(job->raw.size()), length);
                job->compressed.resize(length);
            } catch (const Exception& e) {
                job->error = e;
            } catch (const std::exception& e) {
                job->error = Exception("BZCompress error");
                job->error->addLine(e.what());
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                job->done = true;
            }
            jobDone.notify_all();
        }
    }

    CompressedFileInterface& writer;
    const uint32_t capacity;
    size_t limit = 3;
    std::mutex mutex;
    std::condition_variable workAvailable, jobDone;
    std::deque<std::shared_ptr<Job>> inOrder; // submitted, not yet taken
    std::deque<std::shared_ptr<Job>> waiting; // not yet started
    bool stopping = false;
    std::vector<std::thread> workers;
};

} // namespace

bool compressImage(std::unique_ptr<FileInterface> source,
                   std::unique_ptr<CompressedFileInterface> writer, const std::string& bzPath,
                   const std::string& indexPath, Progress& progress) {
    source->cacheMode = 0;
    refuseEmpty(*source);
    const CDTime length = source->getCDLength();
    PendingOutput chunks(bzPath);
    const uint32_t framesPerChunk = writer->framesPerChunk;
    std::vector<uint32_t> offsets, sizes;
    ParallelCompressor compressor(*writer, (framesPerChunk + 1) * sectorBytes);
    auto writeOldest = [&] {
        const std::vector<uint8_t> compressed = compressor.takeOldest();
        offsets.push_back(static_cast<uint32_t>(chunks.size()));
        chunks.write(compressed.data(), compressed.size());
        sizes.push_back(static_cast<uint32_t>(compressed.size()));
    };
    CDTime t = firstStoredSector;
    // Cancelling takes effect between chunks.
    while (progress.shown() && t < length) {
        std::vector<uint8_t> raw;
        raw.reserve(size_t(framesPerChunk) * sectorBytes);
        do {
            progress.setValue(fractionDone(t, length));
            source->seek(t);
            raw.insert(raw.end(), source->getBuffer(), source->getBuffer() + sectorBytes);
            t = t + oneFrame;
        } while (raw.size() < size_t(framesPerChunk) * sectorBytes && t < length);
        compressor.submit(std::move(raw));
        while (compressor.full()) writeOldest();
    }
    if (!progress.shown()) return false;
    while (!compressor.empty()) writeOldest();
    const std::string index = writer->buildIndex(offsets, sizes);
    PendingOutput indexFile(indexPath);
    indexFile.write(index.data(), index.size());
    chunks.finish();
    indexFile.finish();
    // The old index goes first: between the two renames the new .bz then has no index, which
    // cannot open, instead of the old one. The reader prefers FILE.bz.index, so a stale one
    // of those goes too.
    removeStaleIndex(indexPath);
    removeStaleIndex(bzPath + ".index");
    chunks.commit();
    indexFile.commit();
    return true;
}

bool decompressImage(const std::string& outputPath, std::unique_ptr<FileInterface> source,
                     Progress& progress) {
    source->cacheMode = 0;
    refuseEmpty(*source);
    const CDTime length = source->getCDLength();
    PendingOutput output(outputPath);
    // Cancelling takes effect after the sector in progress.
    for (CDTime t = firstStoredSector; t < length && progress.shown(); t = t + oneFrame) {
        progress.setValue(fractionDone(t, length));
        source->seek(t);
        output.write(source->getBuffer(), sectorBytes);
    }
    if (!progress.shown()) return false;
    output.finish();
    output.commit();
    return true;
}
