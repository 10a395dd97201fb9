// The three digests a dump catalogue lists for each file (CRC-32, MD5, SHA-1), and a
// pipeline that computes them side by side: the caller fills pieces on its thread, worker
// threads hash them. A pipeline belongs to one caller thread.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "file/Sha1.h"

struct Digests {
    uint64_t bytes = 0;
    uint32_t crc32 = 0;
    std::array<uint8_t, 16> md5{};
    Sha1::Digest sha1{};
    // False where the MD5 was not computed (a catalogue check that needs only SHA-1).
    bool md5Known = true;

    std::string crcHex() const;
    std::string md5Hex() const { return hexText(md5.data(), md5.size()); }
    std::string sha1Hex() const { return Sha1::hex(sha1); }
};

// All three over one run of bytes, on the calling thread.
Digests digestsOf(const void* data, size_t size);

class DigestPipeline {
public:
    static constexpr size_t pieceBytes = 128 * 2352;

    // `withMd5` false leaves MD5 out (Digests::md5Known false), for checks that need only
    // CRC-32 and SHA-1: the slowest of the three.
    explicit DigestPipeline(bool withMd5 = true);
    // Stops the workers; what was not finished is dropped.
    ~DigestPipeline();
    DigestPipeline(const DigestPipeline&) = delete;
    DigestPipeline& operator=(const DigestPipeline&) = delete;

    // A buffer of pieceBytes to fill; waits until the workers are done with one.
    uint8_t* buffer();
    // Hands over the buffer last given, holding `size` bytes; `endsPart` closes the part
    // (a track) they end.
    void submit(size_t size, bool endsPart);
    // Waits for the workers: one entry per part closed, in order; bytes of a part left
    // open are dropped.
    std::vector<Digests> finish();

private:
    struct Slot {
        std::vector<uint8_t> data;
        size_t size = 0;
        bool endsPart = false;
        int lanesLeft = 0; // workers that have yet to hash it; 0: free
    };
    enum Hash { crc, md5, sha1 };
    void work(size_t lane);

    std::vector<std::vector<Hash>> lanes;
    std::vector<Slot> slots;
    std::vector<std::vector<Digests>> laneParts;
    std::vector<std::thread> workers;
    std::mutex lock;
    std::condition_variable submitted, freed;
    uint64_t submittedCount = 0; // slots handed over so far
    bool withMd5;
    bool closing = false;
};
