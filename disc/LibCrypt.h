// LibCrypt, the copy protection of PAL discs from late 1998 on: whether a disc is one of
// the protected titles, and the key its subchannel source gives. The game reads the key
// from 16 sectors in minute 3 whose Q channel the pressed disc changed (with a wrong CRC).
#pragma once

#include <cstdint>
#include <string>

class SubchannelData;

// True for a disc id ("SLES-02080") of a protected title.
bool libCryptProtected(const std::string& discId);

// Bit 15 to bit 0: whether the source marks the sector at each of the 16 positions the
// game tests as changed. Moves the source.
uint16_t libCryptKey(SubchannelData& source);

// What a protected disc opened without a subchannel source is told.
std::string libCryptMissingWarning(const std::string& discId);

// What the open disc knows of its protection, for the plugin and the tools.
struct LibCryptStatus {
    std::string discId; // empty when the disc has none
    bool protectedTitle = false;
    std::string keySource; // the file the key comes from; empty without one
    uint16_t key = 0;
};

// "LibCrypt: protected title, key b001 from FILE", the warning, or empty for a disc that
// is not protected.
std::string describeLibCrypt(const LibCryptStatus& status);
