#include "disc/LibCrypt.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "subchannel/SubchannelData.h"

namespace {

// The serial numbers, shared by SCES and SLES; discs 2 to 4 of a set add 10000 each.
constexpr uint32_t protectedNumbers[] = {
    17,    311,   995,   1041,  1226,  1241,  1301,  1362,  1431,  1444,  1492,  1493,  1494,
    1495,  1516,  1517,  1518,  1519,  1545,  1564,  1695,  1700,  1701,  1702,  1703,  1704,
    1715,  1733,  1763,  1882,  1906,  1907,  1909,  1943,  1979,  2004,  2005,  2006,  2007,
    2024,  2025,  2026,  2027,  2028,  2029,  2030,  2031,  2061,  2071,  2080,  2081,  2082,
    2083,  2084,  2086,  2104,  2105,  2112,  2113,  2118,  2181,  2182,  2184,  2185,  2207,
    2208,  2209,  2210,  2211,  2222,  2264,  2290,  2292,  2293,  2328,  2329,  2330,  2354,
    2355,  2365,  2366,  2367,  2368,  2369,  2395,  2396,  2402,  2430,  2431,  2432,  2433,
    2487,  2488,  2489,  2490,  2491,  2529,  2530,  2531,  2532,  2533,  2538,  2544,  2545,
    2546,  2558,  2559,  2560,  2561,  2562,  2563,  2572,  2573,  2681,  2688,  2689,  2698,
    2700,  2704,  2705,  2706,  2707,  2708,  2722,  2723,  2724,  2733,  2754,  2755,  2756,
    2763,  2766,  2767,  2768,  2769,  2824,  2830,  2831,  2834,  2835,  2839,  2857,  2858,
    2859,  2860,  2861,  2862,  2965,  2966,  2967,  2968,  2969,  2975,  2976,  2977,  2978,
    2979,  3061,  3062,  3189,  3190,  3191,  3241,  3242,  3243,  3244,  3245,  3324,  3489,
    3519,  3520,  3521,  3522,  3523,  3530,  3603,  3604,  3605,  3606,  3607,  3626,  3648,
    12080, 12081, 12082, 12083, 12084, 12328, 12329, 12330, 12558, 12559, 12560, 12561, 12562,
    12965, 12966, 12967, 12968, 12969, 22080, 22081, 22082, 22083, 22084, 22328, 22329, 22330,
    22965, 22966, 22967, 22968, 22969, 32080, 32081, 32082, 32083, 32084, 32965, 32966, 32967,
    32968, 32969,
};

// Absolute disc time of the sector for each key bit, bit 15 first.
const CDTime keyPositions[16] = {
    {3, 8, 5},   {3, 9, 56},  {3, 13, 10}, {3, 14, 29}, {3, 15, 24}, {3, 18, 49},
    {3, 20, 56}, {3, 21, 55}, {3, 23, 17}, {3, 24, 12}, {3, 25, 3},  {3, 28, 28},
    {3, 32, 19}, {3, 33, 56}, {3, 34, 51}, {3, 35, 42},
};

} // namespace

bool libCryptProtected(const std::string& discId) {
    if (discId.size() != 10 || discId[4] != '-') return false;
    const std::string prefix = discId.substr(0, 4);
    if (prefix != "SCES" && prefix != "SLES") return false;
    uint32_t number = 0;
    for (size_t i = 5; i < 10; ++i) {
        if (discId[i] < '0' || discId[i] > '9') return false;
        number = number * 10 + uint32_t(discId[i] - '0');
    }
    return std::binary_search(std::begin(protectedNumbers), std::end(protectedNumbers), number);
}

uint16_t libCryptKey(SubchannelData& source) {
    uint16_t key = 0;
    for (const CDTime& t : keyPositions) {
        key = static_cast<uint16_t>(key << 1);
        if (source.marksModified(t)) key |= 1;
    }
    return key;
}

std::string libCryptMissingWarning(const std::string& discId) {
    return discId +
           " is protected by LibCrypt: put its subchannel file (GAME.sbi or GAME.lsd, named like "
           "the image) beside the image, or the game will stop at its protection check";
}

std::string describeLibCrypt(const LibCryptStatus& status) {
    if (!status.protectedTitle) return "";
    if (status.keySource.empty()) return libCryptMissingWarning(status.discId);
    char key[5];
    std::snprintf(key, sizeof key, "%04x", status.key);
    return std::string("LibCrypt: protected title, key ") + key + " from " + status.keySource;
}
