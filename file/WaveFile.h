// WAVE data files of cue sheets: where the samples of a RIFF/WAVE file lie. Only the CD's
// own format can be played (PCM, 16-bit, 2 channels, 44100 Hz); anything else is refused.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

struct WaveData {
    uint64_t offset = 0; // of the first sample byte
    uint64_t bytes = 0;  // the data chunk, cut to what the file holds
};

// Reads the chunk headers from the start of `in`; raises naming `path` and, for a format
// that can't be played, the format.
WaveData readWaveHeader(std::istream& in, const std::string& path);
