// What the fixture discs for real emulators share: a small assembler for MIPS R3000 code
// (little-endian) with the drive and GPU steps their programs take, the PS-X EXE around it,
// and a one-track Mode 2 disc whose ISO 9660 volume boots it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tools/DataSector.h"

namespace guestprogram {

constexpr uint32_t t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, t5 = 13, t6 = 14, t7 = 15;
// Every instruction used is of the immediate form: opcode, rs, rt and 16 bits.
inline uint32_t immediate(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return op | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
inline uint32_t lui(uint32_t rt, uint32_t imm) { return immediate(0x3C000000, 0, rt, imm); }
inline uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) {
    return immediate(0x34000000, rs, rt, imm);
}
inline uint32_t andi(uint32_t rt, uint32_t rs, uint32_t imm) {
    return immediate(0x30000000, rs, rt, imm);
}
inline uint32_t addiu(uint32_t rt, uint32_t rs, int imm) {
    return immediate(0x24000000, rs, rt, uint32_t(imm));
}
inline uint32_t lbu(uint32_t rt, int offset, uint32_t base) {
    return immediate(0x90000000, base, rt, uint32_t(offset));
}
inline uint32_t sb(uint32_t rt, int offset, uint32_t base) {
    return immediate(0xA0000000, base, rt, uint32_t(offset));
}
inline uint32_t sw(uint32_t rt, int offset, uint32_t base) {
    return immediate(0xAC000000, base, rt, uint32_t(offset));
}
// Branch offsets count instructions from the one after the branch.
inline uint32_t bne(uint32_t rs, uint32_t rt, int offset) {
    return immediate(0x14000000, rs, rt, uint32_t(offset));
}
inline uint32_t beq(uint32_t rs, uint32_t rt, int offset) {
    return immediate(0x10000000, rs, rt, uint32_t(offset));
}
constexpr uint32_t nop = 0;

// t0 holds 0x1F801800 throughout: the drive's index register, command 1, parameters 2, and
// (index 1) its interrupt flags 3; the GPU's GP0 and GP1 at 0x10 and 0x14. t1 and t2 are
// scratch.
struct Program {
    std::vector<uint32_t> code;
    // The turns of a busy wait, long enough for the drive's first answer to a command.
    uint32_t waitTurns;

    explicit Program(uint32_t waitTurns) : waitTurns(waitTurns) {
        code.insert(code.end(), {lui(t0, 0x1F80), ori(t0, t0, 0x1800)});
    }
    size_t here() const { return code.size(); }
    // A branch to `target`, already written or (patched later with `land`) still to come.
    size_t branch(uint32_t op, uint32_t rs, uint32_t rt, size_t target = 0) {
        code.push_back(immediate(op, rs, rt, uint32_t(int(target) - int(code.size()) - 1)));
        code.push_back(nop);
        return code.size() - 2;
    }
    void land(size_t at) {
        code[at] = (code[at] & 0xFFFF0000) | (uint32_t(int(code.size()) - int(at) - 1) & 0xFFFF);
    }
    void wait() {
        if (waitTurns >> 16) {
            code.push_back(lui(t2, waitTurns >> 16));
            if (waitTurns & 0xFFFF) code.push_back(ori(t2, t2, waitTurns));
        } else {
            code.push_back(ori(t2, 0, waitTurns));
        }
        code.insert(code.end(), {addiu(t2, t2, -1), bne(t2, 0, -2), nop});
    }
    // Index 1, every interrupt flag acknowledged, back to index 0.
    void acknowledge() {
        code.insert(code.end(), {addiu(t1, 0, 1), sb(t1, 0, t0), addiu(t1, 0, 0x1F), sb(t1, 3, t0),
                                 sb(0, 0, t0)});
    }
    // A drive command; each parameter a constant, or (`fromRegister`) the register it names.
    void command(uint32_t number, std::vector<uint32_t> parameters, bool fromRegister = false) {
        code.push_back(sb(0, 0, t0));
        for (uint32_t p : parameters) {
            if (fromRegister) {
                code.push_back(sb(p, 2, t0));
            } else {
                code.insert(code.end(), {addiu(t1, 0, int(p)), sb(t1, 2, t0)});
            }
        }
        code.insert(code.end(), {addiu(t1, 0, int(number)), sb(t1, 1, t0)});
        wait();
        acknowledge();
        wait();
    }
    void put(uint32_t value, int offset) {
        code.insert(code.end(),
                    {lui(t1, value >> 16), ori(t1, t1, value & 0xFFFF), sw(t1, offset, t0)});
    }
    // Display on, 320x240.
    void display() {
        for (uint32_t gp1 :
             {0x00000000u, 0x03000000u, 0x08000001u, 0x05000000u, 0x06C60260u, 0x07042018u})
            put(gp1, 0x14);
    }
    // The whole screen filled with `colour` (0xBBGGRR).
    void fill(uint32_t colour) {
        for (uint32_t gp0 : {0xE1000400u, 0xE3000000u, 0xE403C140u, 0xE5000000u,
                             0x02000000u | colour, 0x00000000u, 0x00F00140u})
            put(gp0, 0x10);
    }
    void paint(uint32_t colour) {
        display();
        fill(colour);
    }
};

// A PS-X EXE: a 2048-byte header, then the code loaded at 0x80010000.
inline std::vector<uint8_t> executable(const std::vector<uint32_t>& code) {
    std::vector<uint8_t> exe(2048 + (code.size() * 4 + 2047) / 2048 * 2048, 0);
    std::memcpy(exe.data(), "PS-X EXE", 8);
    const uint32_t load = 0x80010000;
    putLe32(&exe[0x10], load);                        // pc0
    putLe32(&exe[0x18], load);                        // t_addr
    putLe32(&exe[0x1C], uint32_t(exe.size() - 2048)); // t_size
    putLe32(&exe[0x30], 0x801FFF00);                  // stack
    const char region[] = "Sony Computer Entertainment Inc. for Europe area";
    std::memcpy(&exe[0x4C], region, sizeof region - 1);
    for (size_t i = 0; i < code.size(); ++i) putLe32(&exe[2048 + 4 * i], code[i]);
    return exe;
}

// ---- The volume: ISO 9660 with SYSTEM.CNF and the program ----

inline void both32(uint8_t* at, uint32_t v) {
    putLe32(at, v);
    for (int i = 0; i < 4; ++i) at[7 - i] = uint8_t(v >> (8 * i));
}
inline void both16(uint8_t* at, uint16_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
    at[2] = uint8_t(v >> 8);
    at[3] = uint8_t(v);
}
inline size_t record(uint8_t* at, uint32_t lba, uint32_t size, bool folder,
                     const std::string& name) {
    const size_t length = 33 + name.size() + (name.size() % 2 == 0 ? 1 : 0);
    at[0] = uint8_t(length);
    both32(at + 2, lba);
    both32(at + 10, size);
    at[25] = folder ? 2 : 0;
    both16(at + 28, 1);
    at[32] = uint8_t(name.size());
    std::memcpy(at + 33, name.data(), name.size());
    return length;
}

// `name` is the program's file name (upper case, 8.3), `volume` the volume's; the disc holds
// at least `sectors` sectors, ten after the program if that is more.
inline bool writeBootDisc(const std::string& path, const std::string& name,
                          const std::string& volume, const std::vector<uint8_t>& exe,
                          uint32_t sectors = 0) {
    const std::string cnf =
        "BOOT = cdrom:\\" + name + ";1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
    constexpr uint32_t rootLba = 18, cnfLba = 19, exeLba = 20;
    sectors = std::max(sectors, exeLba + uint32_t(exe.size() / 2048) + 10);
    std::vector<uint8_t> blocks(size_t(sectors) * 2048, 0);
    uint8_t* pvd = &blocks[16 * 2048];
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    std::memcpy(pvd + 8, "PLAYSTATION", 11);
    std::memcpy(pvd + 40, volume.data(), std::min<size_t>(volume.size(), 32));
    both32(pvd + 80, sectors);
    both16(pvd + 120, 1);
    both16(pvd + 124, 1);
    both16(pvd + 128, 2048);
    record(pvd + 156, rootLba, 2048, true, std::string(1, '\0'));
    pvd[881] = 1;
    uint8_t* terminator = &blocks[17 * 2048];
    terminator[0] = 255;
    std::memcpy(terminator + 1, "CD001", 5);
    terminator[6] = 1;
    uint8_t* root = &blocks[rootLba * 2048];
    size_t at = record(root, rootLba, 2048, true, std::string(1, '\0'));
    at += record(root + at, rootLba, 2048, true, std::string(1, '\1'));
    at += record(root + at, cnfLba, uint32_t(cnf.size()), false, "SYSTEM.CNF;1");
    record(root + at, exeLba, uint32_t(exe.size()), false, name + ";1");
    std::memcpy(&blocks[cnfLba * 2048], cnf.data(), cnf.size());
    std::memcpy(&blocks[exeLba * 2048], exe.data(), exe.size());

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    uint8_t sector[dataSectorBytes];
    for (uint32_t lba = 0; lba < sectors && out; ++lba) {
        mode2SectorAround(sector, lba, false, &blocks[size_t(lba) * 2048]);
        out.write(reinterpret_cast<const char*>(sector), sizeof sector);
    }
    return static_cast<bool>(out);
}

} // namespace guestprogram
