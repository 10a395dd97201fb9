/*
 * Makes no CHD: both paths are ignored and the result is empty.
 */
#include "tests/StorageChd.h"

std::string chdOfSheet(const std::string& sheet, const std::string& chd) {
    (void)sheet;
    (void)chd;
    return "";
}
