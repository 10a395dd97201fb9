// Writes ECM files as the original encoder does: at each position a Mode 1 sector, else a
// Mode 2 Form 1 or Form 2 sector from its subheader on, else one raw byte; units of one
// type merge into one record. Streams: the input may come in pieces of any size. Shared by
// the tests, the fuzz seeds and the benchmark; not part of the plugin.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "file/SectorEcc.h"

class EcmEncoder {
public:
    explicit EcmEncoder(std::ostream& out) : out(out) { out.write("ECM", 4); }

    void write(const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        pending.insert(pending.end(), bytes, bytes + size);
        edc = sectorEdc(bytes, size, edc);
        encode(false);
    }

    // The last units, the end marker and the checksum of everything written.
    void finish() {
        encode(true);
        flushRun();
        const uint8_t end[5] = {0xFC, 0xFF, 0xFF, 0xFF, 0x3F};
        out.write(reinterpret_cast<const char*>(end), 5);
        const char checksum[4] = {char(edc), char(edc >> 8), char(edc >> 16), char(edc >> 24)};
        out.write(checksum, 4);
    }

    // A record header, as the format packs one (`count` units, from 1).
    static std::string header(uint8_t type, uint32_t count) {
        uint32_t v = count - 1;
        std::string bytes(1, char((v >= 32 ? 0x80 : 0) | (v & 31) << 2 | type));
        for (v >>= 5; v != 0; v >>= 7) bytes += char((v >= 128 ? 0x80 : 0) | (v & 127));
        return bytes;
    }

    static std::string encode(const std::string& decoded) {
        std::ostringstream out;
        EcmEncoder encoder(out);
        encoder.write(decoded.data(), decoded.size());
        encoder.finish();
        return out.str();
    }

private:
    static uint32_t le32(const uint8_t* at) {
        return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 |
               uint32_t(at[3]) << 24;
    }

    // The ECC bytes from 0x81C of a sector holding `from`'s bytes at 16 on (Mode 2: header
    // taken as zero) or the whole of `from` (Mode 1), compared with those `from` carries.
    static bool eccMatches(const uint8_t* sector, const uint8_t* parity) {
        uint8_t copy[2352];
        std::memcpy(copy, sector, 0x81C);
        writeSectorEcc(copy);
        return std::memcmp(copy + 0x81C, parity, 2352 - 0x81C) == 0;
    }

    static bool isMode1(const uint8_t* p) {
        static const uint8_t zeros[8] = {};
        return std::memcmp(p, sectorSync, 12) == 0 && p[15] == 1 &&
               std::memcmp(p + 0x814, zeros, 8) == 0 && sectorEdc(p, 0x810) == le32(p + 0x810) &&
               eccMatches(p, p + 0x81C);
    }

    // p is a subheader: 0 none, else the type of the Mode 2 sector starting there.
    static uint8_t mode2Type(const uint8_t* p) {
        if (std::memcmp(p, p + 4, 4) != 0) return 0;
        if (sectorEdc(p, 0x808) == le32(p + 0x808)) {
            uint8_t sector[2352] = {};
            sector[15] = 2;
            std::memcpy(sector + 16, p, 0x80C);
            if (eccMatches(sector, p + 0x80C)) return 2;
        }
        return sectorEdc(p, 0x91C) == le32(p + 0x91C) ? 3 : 0;
    }

    void encode(bool final) {
        size_t p = 0;
        for (;;) {
            const size_t left = pending.size() - p;
            // Until the end, keep a whole sector ahead: a test needs 2352 bytes.
            if (left == 0 || (!final && left < 2352)) break;
            if (left >= 2352 && isMode1(&pending[p])) {
                unit(1, &pending[p + 12], 3);
                unitMore(&pending[p + 16], 2048);
                p += 2352;
            } else if (const uint8_t type = left >= 2336 ? mode2Type(&pending[p]) : 0) {
                unit(type, &pending[p + 4], type == 2 ? 2052 : 2328);
                p += 2336;
            } else {
                unit(0, &pending[p], 1);
                p += 1;
            }
        }
        pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(p));
    }

    void unit(uint8_t type, const uint8_t* stored, size_t bytes) {
        if (type != runType || runCount == maxRun) flushRun();
        runType = type;
        ++runCount;
        runBytes.insert(runBytes.end(), stored, stored + bytes);
        // Raw bytes are written in runs of a sector's size; sector runs when they grow long.
        if (runBytes.size() >= (1u << 20)) flushRun();
    }
    void unitMore(const uint8_t* stored, size_t bytes) {
        runBytes.insert(runBytes.end(), stored, stored + bytes);
    }

    void flushRun() {
        if (runCount == 0) return;
        const std::string head = header(runType, runCount);
        out.write(head.data(), std::streamsize(head.size()));
        out.write(reinterpret_cast<const char*>(runBytes.data()), std::streamsize(runBytes.size()));
        runBytes.clear();
        runCount = 0;
    }

    static constexpr uint32_t maxRun = 0x7FFFFFFF;
    std::ostream& out;
    std::vector<uint8_t> pending;
    std::vector<uint8_t> runBytes;
    uint8_t runType = 0;
    uint32_t runCount = 0;
    uint32_t edc = 0;
};
