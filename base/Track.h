// One entry of a disc's track table. Entry 0 of a table is the lead-out, entries 1 to n
// the tracks in layout order. A plain value: copy it freely.
#pragma once

#include "base/CDTime.h"

struct Track {
    int number = 0;
    CDTime start;
    CDTime end; // the last sector
    CDTime length;
};
