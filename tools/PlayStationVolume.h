// A disc image whose track 1 holds the ISO 9660 volume a PlayStation disc boots from: a
// root folder with SYSTEM.CNF. Shared by the tests and the fuzz target's seeds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tools/DataSector.h"

struct PlayStationVolume {
    std::string systemCnf = "BOOT = cdrom:\\SLES_020.80;1\r\nTCB = 4\r\nEVENT = 10\r\n";
    bool withSystemCnf = true;
    std::string cnfName = "SYSTEM.CNF;1";
    // Where the folder record says SYSTEM.CNF lies; 0: where it is written.
    uint32_t cnfLbaClaimed = 0;
    uint32_t rootLbaClaimed = 0;
    bool mode1 = false;
};

constexpr uint32_t volumeRootLba = 18;
constexpr uint32_t volumeCnfLba = 19;

// The 2048-byte blocks of LBA 16 to 19: descriptor, terminator, root folder, SYSTEM.CNF.
inline std::vector<uint8_t> playStationVolumeBlocks(const PlayStationVolume& v) {
    std::vector<uint8_t> blocks(4 * 2048, 0);
    auto both32 = [](uint8_t* at, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            at[i] = static_cast<uint8_t>(value >> (8 * i));
            at[7 - i] = static_cast<uint8_t>(value >> (8 * i));
        }
    };
    auto record = [&](uint8_t* at, uint32_t lba, uint32_t size, bool folder,
                      const std::string& name) {
        const size_t length = 33 + name.size() + (name.size() % 2 == 0 ? 1 : 0);
        at[0] = static_cast<uint8_t>(length);
        both32(at + 2, lba);
        both32(at + 10, size);
        at[25] = folder ? 0x02 : 0x00;
        at[32] = static_cast<uint8_t>(name.size());
        std::memcpy(at + 33, name.data(), name.size());
        return length;
    };
    uint8_t* pvd = blocks.data();
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    std::memcpy(pvd + 40, "PLAYSTATION", 11);
    record(pvd + 156, v.rootLbaClaimed ? v.rootLbaClaimed : volumeRootLba, 2048, true,
           std::string(1, '\0'));
    uint8_t* terminator = blocks.data() + 2048;
    terminator[0] = 255;
    std::memcpy(terminator + 1, "CD001", 5);
    uint8_t* root = blocks.data() + 2 * 2048;
    size_t at = record(root, volumeRootLba, 2048, true, std::string(1, '\0'));
    at += record(root + at, volumeRootLba, 2048, true, std::string(1, '\1'));
    if (v.withSystemCnf)
        record(root + at, v.cnfLbaClaimed ? v.cnfLbaClaimed : volumeCnfLba,
               static_cast<uint32_t>(v.systemCnf.size()), false, v.cnfName);
    std::memcpy(blocks.data() + 3 * 2048, v.systemCnf.data(),
                std::min<size_t>(v.systemCnf.size(), 2048));
    return blocks;
}

// A raw image of `sectors` sectors: the volume in Mode 2 Form 1 (or Mode 1) sectors from
// LBA 0 to 19, the rest left as a hole of zeros.
inline bool writePlayStationImage(const std::string& path, const PlayStationVolume& v,
                                  uint32_t sectors) {
    const std::vector<uint8_t> blocks = playStationVolumeBlocks(v);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    uint8_t sector[dataSectorBytes];
    uint8_t data[2048];
    for (uint32_t lba = 0; lba < 20 && lba < sectors; ++lba) {
        if (lba >= 16)
            std::memcpy(data, blocks.data() + (lba - 16) * 2048, 2048);
        else
            std::memset(data, 0, sizeof data);
        if (v.mode1)
            mode1SectorAround(sector, lba, data);
        else
            mode2SectorAround(sector, lba, false, data);
        out.write(reinterpret_cast<const char*>(sector), sizeof sector);
    }
    if (sectors > 20) {
        out.seekp(std::streamoff(sectors) * dataSectorBytes - 1);
        out.put('\0');
    }
    return static_cast<bool>(out);
}
