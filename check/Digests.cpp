/*
 * Computes CRC-32, MD5 and SHA-1 over bytes, in one call or through a pipeline of worker threads.
 * The pipeline's pieces go round a ring of slots: the caller fills the next slot and submits it,
 * and each lane reads every piece in order into its own running hashes. One lock guards the
 * submitted count, the slots' lane counters and the closing flag, while hashing runs outside it.
 * At the end the lanes drain what was submitted, and their separate result lists are joined.
 */
#include "check/Digests.h"

#include <nettle/md5.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace {

uint32_t crcUpdate(uint32_t crc, const uint8_t* data, size_t size) {
    // zlib takes at most a uInt at once.
    while (size) {
        // 1 GiB fits a 32-bit uInt: 2.5 GiB goes in as 1, 1 and 0.5, each call continuing from the
        // CRC before it.
        const size_t n = std::min<size_t>(size, 1u << 30);
        crc = static_cast<uint32_t>(::crc32(crc, data, static_cast<uInt>(n)));
        data += n;
        size -= n;
    }
    return crc;
}

// The running state of one lane's hashes over the current part.
struct Running {
    uint32_t crc = 0;
    md5_ctx md5;
    Sha1 sha1;
    uint64_t bytes = 0;
    Running() { md5_init(&md5); }
};

} // namespace

std::string Digests::crcHex() const {
    char text[9];
    // Padded to eight lower-case digits, so 0x1f gives 0000001f.
    std::snprintf(text, sizeof text, "%08x", crc32);
    return text;
}

Digests digestsOf(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    Digests d;
    d.bytes = size;
    d.crc32 = crcUpdate(0, bytes, size);
    md5_ctx md5;
    md5_init(&md5);
    md5_update(&md5, size, bytes);
    md5_digest(&md5, d.md5.size(), d.md5.data());
    Sha1 sha;
    sha.update(bytes, size);
    d.sha1 = sha.finish();
    return d;
}

// MD5 is the slowest of the three: it gets a thread of its own, SHA-1 and CRC-32 share the
// other, and the caller's thread only reads. Without MD5, SHA-1 and CRC-32 take one each.
// With one core the lanes take turns.
DigestPipeline::DigestPipeline(bool withMd5)
    : lanes(withMd5 ? std::vector<std::vector<Hash>>{{md5}, {sha1, crc}}
                    : std::vector<std::vector<Hash>>{{sha1}, {crc}}),
      slots(6), laneParts(lanes.size()), withMd5(withMd5) {
    for (Slot& slot : slots) slot.data.resize(pieceBytes);
    // Workers start last, since they use the slots and result lists at once.
    for (size_t lane = 0; lane < lanes.size(); ++lane)
        workers.emplace_back(&DigestPipeline::work, this, lane);
}

DigestPipeline::~DigestPipeline() {
    {
        std::lock_guard<std::mutex> guard(lock);
        // Set under the lock, or a worker that has just tested the flag could miss the wake-up and
        // the join would hang.
        closing = true;
    }
    submitted.notify_all();
    for (std::thread& worker : workers)
        if (worker.joinable()) worker.join();
}

uint8_t* DigestPipeline::buffer() {
    std::unique_lock<std::mutex> guard(lock);
    Slot& slot = slots[submittedCount % slots.size()];
    freed.wait(guard, [&] { return slot.lanesLeft == 0; });
    // The pointer stays good without the lock: no lane touches this slot until submit() counts it.
    return slot.data.data();
}

void DigestPipeline::submit(size_t size, bool endsPart) {
    {
        std::unique_lock<std::mutex> guard(lock);
        Slot& slot = slots[submittedCount % slots.size()];
        // Without buffer() first, the slot may still be in use.
        freed.wait(guard, [&] { return slot.lanesLeft == 0; });
        slot.size = std::min(size, pieceBytes);
        slot.endsPart = endsPart;
        slot.lanesLeft = static_cast<int>(lanes.size());
        ++submittedCount;
    }
    submitted.notify_all();
}

std::vector<Digests> DigestPipeline::finish() {
    {
        std::lock_guard<std::mutex> guard(lock);
        closing = true;
    }
    submitted.notify_all();
    for (std::thread& worker : workers) worker.join();
    workers.clear();
    // Lane 0 gives the part list, the byte counts and its own hash; the loop adds the hashes the
    // other lanes ran.
    std::vector<Digests> parts = laneParts[0];
    for (size_t lane = 1; lane < lanes.size(); ++lane)
        for (size_t k = 0; k < parts.size() && k < laneParts[lane].size(); ++k)
            for (Hash hash : lanes[lane]) {
                const Digests& from = laneParts[lane][k];
                parts[k].md5Known = withMd5;
                if (hash == crc) parts[k].crc32 = from.crc32;
                if (hash == md5) parts[k].md5 = from.md5;
                if (hash == sha1) parts[k].sha1 = from.sha1;
            }
    return parts;
}

void DigestPipeline::work(size_t lane) {
    const std::vector<Hash>& hashes = lanes[lane];
    std::vector<Digests>& parts = laneParts[lane];
    Running running;
    for (uint64_t next = 0;; ++next) {
        Slot* slot;
        {
            std::unique_lock<std::mutex> guard(lock);
            submitted.wait(guard, [&] { return submittedCount > next || closing; });
            // Closing alone does not end a lane: with 5 pieces submitted and `next` at 3, it still
            // hashes pieces 3 and 4.
            if (submittedCount <= next) return;
            slot = &slots[next % slots.size()];
        }
        // The slot stays this lane's until it says it is done with it.
        const uint8_t* data = slot->data.data();
        for (Hash hash : hashes) {
            if (hash == crc) running.crc = crcUpdate(running.crc, data, slot->size);
            if (hash == md5) md5_update(&running.md5, slot->size, data);
            if (hash == sha1) running.sha1.update(data, slot->size);
        }
        running.bytes += slot->size;
        // Copied while the slot is still held; once its counter reaches 0, the caller may refill
        // it.
        const bool endsPart = slot->endsPart;
        {
            std::lock_guard<std::mutex> guard(lock);
            --slot->lanesLeft;
        }
        freed.notify_all();
        if (endsPart) {
            Digests done;
            done.bytes = running.bytes;
            done.crc32 = running.crc;
            // nettle's md5_digest also resets the context, so the next part starts fresh.
            md5_digest(&running.md5, done.md5.size(), done.md5.data());
            done.sha1 = running.sha1.finish();
            parts.push_back(done);
            running.crc = 0;
            running.bytes = 0;
        }
    }
}
