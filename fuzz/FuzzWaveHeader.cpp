// The WAVE header reader over any bytes: it either refuses with an Exception or names a
// data region that lies inside the file.
#include <cstdlib>
#include <sstream>

#include "base/Exception.h"
#include "file/WaveFile.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzFolder(); // installs the silent dialog layer
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        const WaveData wave = readWaveHeader(in, "song.wav");
        if (wave.offset > size || wave.bytes > size - wave.offset) std::abort();
    } catch (const Exception&) {
    }
    return 0;
}
