// A CHD made from a sheet by chdman, for the storage suite: Linux has chdman, Wine has none
// (tests/windows/StorageChdNone.cpp), and there the suite's CHD rows are left out.
#pragma once

#include <string>

// The path of the CHD written, or empty where no chdman can write one.
std::string chdOfSheet(const std::string& sheet, const std::string& chd);
