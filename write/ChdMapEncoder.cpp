#include "write/ChdMapEncoder.h"

#include <algorithm>

namespace {

constexpr unsigned mapSymbols = 16;
constexpr unsigned mapCodeBits = 8;
constexpr unsigned lengthFieldBits = 4;

// Map symbols that only exist while coding.
enum : uint8_t { rleSmall = 7, rleLarge = 8, selfSame = 9, selfNext = 10 };
// Hunks one RLE symbol covers, the hunk before it included.
constexpr uint32_t smallRunMin = 3, largeRunMin = 19, largeRunMax = 274;

class BitWriter {
public:
    void put(uint32_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            if (used % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (used % 8));
            ++used;
        }
    }
    std::vector<uint8_t> bytes;

private:
    uint64_t used = 0;
};

unsigned bitsFor(uint64_t value) {
    unsigned bits = 0;
    while (value >> bits) ++bits;
    return bits;
}

void putBe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Longer codes take the smaller values, as the reader builds them.
std::vector<uint32_t> canonicalCodes(const std::vector<uint8_t>& lengths) {
    uint32_t count[33] = {};
    for (uint8_t length : lengths) ++count[length];
    uint32_t first[33] = {};
    uint32_t next = 0;
    for (int length = 32; length > 0; --length) {
        first[length] = next;
        next = (next + count[length]) >> 1;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t symbol = 0; symbol < lengths.size(); ++symbol)
        if (lengths[symbol]) codes[symbol] = first[lengths[symbol]]++;
    return codes;
}

// The lengths as the reader imports them: a value, or 1 then 1 for a length of one, or 1,
// the length and the count less 3 for a run.
void putLengths(BitWriter& out, const std::vector<uint8_t>& lengths) {
    for (size_t i = 0; i < lengths.size();) {
        const uint8_t length = lengths[i];
        size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == length && run < 18) ++run;
        if (length == 1) {
            out.put(1, lengthFieldBits);
            out.put(1, lengthFieldBits);
            ++i;
        } else if (run >= 3) {
            out.put(1, lengthFieldBits);
            out.put(length, lengthFieldBits);
            out.put(static_cast<uint32_t>(run - 3), lengthFieldBits);
            i += run;
        } else {
            out.put(length, lengthFieldBits);
            ++i;
        }
    }
}

} // namespace

std::vector<uint8_t> limitedHuffmanLengths(const std::vector<uint64_t>& counts, unsigned maxBits) {
    std::vector<uint64_t> weights = counts;
    size_t used = std::count_if(weights.begin(), weights.end(), [](uint64_t w) { return w > 0; });
    for (size_t s = 0; used < 2 && s < weights.size(); ++s)
        if (weights[s] == 0) {
            weights[s] = 1;
            ++used;
        }
    std::vector<uint8_t> lengths(weights.size(), 0);
    for (;;) {
        // Merge the two lightest nodes until one is left; a symbol's length is the number
        // of merges above it.
        struct Node {
            uint64_t weight;
            std::vector<size_t> symbols;
        };
        std::vector<Node> nodes;
        for (size_t s = 0; s < weights.size(); ++s)
            if (weights[s]) nodes.push_back({weights[s], {s}});
        std::fill(lengths.begin(), lengths.end(), 0);
        while (nodes.size() > 1) {
            std::sort(nodes.begin(), nodes.end(),
                      [](const Node& a, const Node& b) { return a.weight > b.weight; });
            Node a = std::move(nodes.back());
            nodes.pop_back();
            Node& b = nodes.back();
            b.weight += a.weight;
            b.symbols.insert(b.symbols.end(), a.symbols.begin(), a.symbols.end());
            for (size_t s : b.symbols) ++lengths[s];
        }
        if (*std::max_element(lengths.begin(), lengths.end()) <= maxBits) return lengths;
        // Flatter counts give a shallower tree; all counts of 1 give a balanced one.
        for (uint64_t& w : weights)
            if (w) w = (w + 1) / 2;
    }
}

std::vector<uint8_t> encodeChdMap(const std::vector<ChdMapEntry>& map, uint64_t firstOffset,
                                  uint32_t hunkBytes) {
    // The symbol of each entry: a copy of the same hunk as the copy before, or of the one
    // after it, needs no field.
    std::vector<uint8_t> types;
    uint64_t lastSelf = 0, maxSelf = 0, maxLength = 0;
    for (const ChdMapEntry& e : map) {
        if (e.kind == ChdMapEntry::self) {
            if (e.offset == lastSelf) {
                types.push_back(selfSame);
            } else if (e.offset == lastSelf + 1) {
                types.push_back(selfNext);
            } else {
                types.push_back(ChdMapEntry::self);
                maxSelf = std::max(maxSelf, e.offset);
            }
            lastSelf = e.offset;
        } else {
            types.push_back(e.kind);
            if (e.kind < ChdMapEntry::stored) maxLength = std::max<uint64_t>(maxLength, e.length);
        }
    }
    // Runs of one type: the type, then the rest in RLE groups, a rest of one or two as
    // plain symbols.
    std::vector<uint8_t> symbols;
    for (size_t i = 0; i < types.size();) {
        const uint8_t type = types[i];
        size_t run = 1;
        while (i + run < types.size() && types[i + run] == type) ++run;
        i += run;
        symbols.push_back(type);
        for (size_t rest = run - 1; rest > 0;) {
            if (rest >= largeRunMin) {
                const size_t group = std::min<size_t>(rest, largeRunMax);
                symbols.push_back(rleLarge);
                symbols.push_back(static_cast<uint8_t>((group - largeRunMin) >> 4));
                symbols.push_back(static_cast<uint8_t>((group - largeRunMin) & 15));
                rest -= group;
            } else if (rest >= smallRunMin) {
                symbols.push_back(rleSmall);
                symbols.push_back(static_cast<uint8_t>(rest - smallRunMin));
                rest = 0;
            } else {
                symbols.push_back(type);
                --rest;
            }
        }
    }
    std::vector<uint64_t> counts(mapSymbols, 0);
    for (uint8_t s : symbols) ++counts[s];
    const std::vector<uint8_t> lengths = limitedHuffmanLengths(counts, mapCodeBits);
    const std::vector<uint32_t> codes = canonicalCodes(lengths);

    const unsigned lengthBits = bitsFor(maxLength);
    const unsigned selfBits = bitsFor(maxSelf);
    BitWriter bits;
    putLengths(bits, lengths);
    for (uint8_t s : symbols) bits.put(codes[s], lengths[s]);
    // Each entry's fields, and the expanded records the map CRC covers.
    std::vector<uint8_t> records;
    records.reserve(map.size() * 12);
    uint64_t offset = firstOffset;
    for (size_t h = 0; h < map.size(); ++h) {
        const ChdMapEntry& e = map[h];
        uint32_t length = 0;
        uint64_t where = e.offset;
        uint16_t crc = 0;
        if (e.kind <= ChdMapEntry::stored) {
            length = e.kind == ChdMapEntry::stored ? hunkBytes : e.length;
            if (e.kind < ChdMapEntry::stored) bits.put(length, lengthBits);
            bits.put(e.crc, 16);
            crc = e.crc;
            where = offset;
            offset += length;
        } else if (types[h] == ChdMapEntry::self) {
            bits.put(static_cast<uint32_t>(e.offset), selfBits);
        }
        records.push_back(e.kind);
        putBe(records, length, 3);
        putBe(records, where, 6);
        putBe(records, crc, 2);
    }
    std::vector<uint8_t> out;
    putBe(out, bits.bytes.size(), 4);
    putBe(out, firstOffset, 6);
    putBe(out, chdCrc16(records.data(), records.size()), 2);
    out.push_back(static_cast<uint8_t>(lengthBits));
    out.push_back(static_cast<uint8_t>(selfBits));
    out.push_back(0); // no parent
    out.push_back(0);
    out.insert(out.end(), bits.bytes.begin(), bits.bytes.end());
    return out;
}
