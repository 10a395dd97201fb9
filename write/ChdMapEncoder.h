// The compressed hunk map of a CHD image, the reverse of the reader's: a Huffman code of
// at most 8 bits over the entry types and their run lengths, then each entry's fields.
// Pure functions: any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "file/ChdFile.h"

// The 16-byte map header and the bitstream for `map`, whose entries are codec slots 0-3
// and `stored`, stored back to back in hunk order from file offset `firstOffset` (their
// own offsets are not looked at), or `self` (the offset names the earlier hunk copied).
std::vector<uint8_t> encodeChdMap(const std::vector<ChdMapEntry>& map, uint64_t firstOffset,
                                  uint32_t hunkBytes);

// Code lengths of at most `maxBits` for symbols of these counts, every length the code
// needs (at least two symbols get one, so that the code is complete).
std::vector<uint8_t> limitedHuffmanLengths(const std::vector<uint64_t>& counts, unsigned maxBits);
