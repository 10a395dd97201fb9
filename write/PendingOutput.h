// An output file written under a temporary name beside its target and renamed over it
// only when complete, so a failure or a cancel never leaves a partial file, nor harms
// the file it would replace. One owner, on one thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class PendingOutput {
public:
    // Creates the temporary file; raises naming the target when it cannot.
    explicit PendingOutput(std::string target);
    // Removes the temporary file unless committed.
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    void write(const void* data, size_t size);
    // For an output whose size is known before it is written: the system sets its room
    // aside, and the writes are faster. Exactly what will be written: room set aside past
    // the last byte stays taken on some systems.
    void reserve(uint64_t bytes);
    uint64_t size() const { return written; }
    // Writes over the first bytes (a header known only at the end); the last write before
    // finish or commit.
    void writeAtStart(const void* data, size_t size);
    // Flushes and closes; the file keeps its temporary name until commit. Another writer
    // may then replace the temporary file with its own.
    void finish();
    // Renames the file over the target.
    void commit();

    const std::string& target() const { return targetPath; }
    const std::string& temporaryPath() const { return temporary; }

private:
    [[noreturn]] void raiseFileError(const char* what);

    std::string targetPath;
    std::string temporary;
    std::FILE* file = nullptr;
    uint64_t written = 0;
    bool committed = false;
};
