// A one-track PlayStation disc whose program asks the drive what it cannot answer, as
// protection checks and some games' TOC code do: GetTD of track 2 (one past the last),
// SetLoc 99:00:00 and ReadN (past the lead-out), Play there; three times over. Then it
// paints the screen green and stays. For running the plugin in a real emulator.
#pragma once

#include <string>

#include "tools/GuestProgram.h"

namespace askingdisc {

inline std::vector<uint32_t> program() {
    using namespace guestprogram;
    Program p(4 << 16);
    for (int round = 0; round < 3; ++round) {
        p.command(0x14, {0x02});             // GetTD, track 2
        p.command(0x02, {0x99, 0x00, 0x00}); // SetLoc 99:00:00
        p.command(0x06, {});                 // ReadN
        p.command(0x09, {});                 // Pause
        p.command(0x03, {});                 // Play, from there
        p.command(0x09, {});                 // Pause
    }
    p.paint(0x00C000);
    p.code.insert(p.code.end(), {beq(0, 0, -1), nop});
    return p.code;
}

inline bool writeAskingDisc(const std::string& path) {
    return guestprogram::writeBootDisc(path, "ASKS.EXE", "ASKS",
                                       guestprogram::executable(program()));
}

} // namespace askingdisc
