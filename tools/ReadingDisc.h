// A PlayStation disc whose program reads its data sectors through the drive for ever, as a
// game loads: SetLoc and ReadN for each sector of 00:02:00 to 00:05:74, the next once it is
// read. While the drive answers a sector with an error, the screen is red and the program
// tries that sector again; after three tries it reads 00:06:00 first, as a game's retry
// seeks away and back (PCSX-Reloaded answers the position it asked last from its memory, so
// only reading another sector makes it ask the plugin again). It asks GetTD of track 2 once
// as it starts and reads 99:00:00 (past the lead-out) at the end of each pass, questions the
// plugin tells once in its trace: these mark the program's start and the end of its first
// pass. Each pass paints the screen green. For running the plugin in a real emulator with
// its storage failing under it.
#pragma once

#include <string>

#include "tools/GuestProgram.h"

namespace readingdisc {

constexpr uint32_t sectors = 400;

inline std::vector<uint32_t> program() {
    using namespace guestprogram;
    Program p(8192);
    p.command(0x0E, {0x80}); // SetMode: double speed
    p.command(0x14, {0x02}); // GetTD, track 2
    // Once: after a second reset of the GPU, PCSX-Reloaded's OpenGL plugin shows no fill.
    p.display();
    p.code.push_back(addiu(t7, 0, 0));
    const size_t pass = p.here();
    // t3 and t4 hold the sector's second and frame, in BCD.
    p.code.insert(p.code.end(), {addiu(t3, 0, 0x02), addiu(t4, 0, 0)});
    const size_t sector = p.here();
    p.command(0x02, {0, t3, t4}, true); // SetLoc 00:t3:t4
    p.command(0x06, {});                // ReadN
    // The drive's answer for the sector: 1 it is read, 5 an error; anything else is a late
    // answer to an earlier command.
    const size_t poll = p.here();
    // A load's value comes one instruction late.
    p.code.insert(p.code.end(),
                  {addiu(t1, 0, 1), sb(t1, 0, t0), lbu(t5, 3, t0), nop, andi(t5, t5, 7)});
    p.branch(beq(0, 0, 0), t5, 0, poll);
    p.acknowledge();
    p.code.push_back(addiu(t6, 0, 1));
    const size_t read = p.branch(beq(0, 0, 0), t5, t6);
    p.code.push_back(addiu(t6, 0, 5));
    p.branch(bne(0, 0, 0), t5, t6, poll);
    p.command(0x09, {}); // Pause
    p.fill(0x0000C0);
    // t7 counts the tries of this sector.
    p.code.insert(p.code.end(), {addiu(t7, t7, 1), addiu(t6, 0, 3)});
    p.branch(bne(0, 0, 0), t7, t6, sector);
    p.code.push_back(addiu(t7, 0, 0));
    p.command(0x02, {0x00, 0x06, 0x00}); // SetLoc 00:06:00
    p.command(0x06, {});                 // ReadN: the host asks the plugin for it at once
    p.command(0x09, {});
    p.wait();
    p.acknowledge(); // whatever that read answered
    p.branch(beq(0, 0, 0), 0, 0, sector);
    p.land(read);
    p.code.push_back(addiu(t7, 0, 0));
    p.command(0x09, {});
    p.code.insert(p.code.end(), {addiu(t4, t4, 1), andi(t5, t4, 0xF), addiu(t6, 0, 10)});
    const size_t units = p.branch(bne(0, 0, 0), t5, t6);
    p.code.push_back(addiu(t4, t4, 6));
    p.land(units);
    p.code.push_back(addiu(t6, 0, 0x75));
    p.branch(bne(0, 0, 0), t4, t6, sector);
    p.code.insert(p.code.end(), {addiu(t4, 0, 0), addiu(t3, t3, 1), addiu(t6, 0, 0x06)});
    p.branch(bne(0, 0, 0), t3, t6, sector);
    p.command(0x02, {0x99, 0x00, 0x00}); // SetLoc 99:00:00
    p.command(0x06, {});                 // ReadN
    p.command(0x09, {});                 // Pause
    p.fill(0x00C000);
    p.branch(beq(0, 0, 0), 0, 0, pass);
    return p.code;
}

inline bool writeReadingDisc(const std::string& path) {
    return guestprogram::writeBootDisc(path, "READS.EXE", "READS",
                                       guestprogram::executable(program()), sectors);
}

} // namespace readingdisc
