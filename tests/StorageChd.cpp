/*
 * Writes a CHD with makeChd and returns the path it was given.
 */
#include "tests/StorageChd.h"

#include "tests/ChdFixture.h"

std::string chdOfSheet(const std::string& sheet, const std::string& chd) {
    makeChd(sheet, chd, "");
    return chd;
}
