// Input: an audio track file (FLAC, Ogg, MP3, AIFF, WAVE or anything else a sheet might name
// as one). It is opened as a sheet opens it, its sectors read in order and at seeks drawn
// from the input, and again through a reopened reader, as the CD audio player does.
#include "base/Exception.h"
#include "file/AudioTrackFileInterface.h"
#include "fuzz/FuzzSupport.h"

namespace {
void readSome(FileInterface& reader, uint32_t seed) {
    const uint32_t sectors = (reader.getCDLength() - firstStoredSector).absoluteFrame();
    if (sectors == 0) return;
    const uint32_t inOrder = std::min<uint32_t>(sectors, 200);
    for (uint32_t s = 0; s < inOrder; ++s) {
        try {
            reader.seek(CDTime(s, CDTime::AbsoluteFrame) + firstStoredSector);
            volatile uint8_t sink = reader.getBuffer()[2351];
            (void)sink;
        } catch (const Exception&) {
        }
    }
    for (int k = 0; k < 40; ++k) {
        seed = seed * 1103515245u + 12345u;
        try {
            reader.seek(CDTime(seed % sectors, CDTime::AbsoluteFrame) + firstStoredSector);
        } catch (const Exception&) {
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Where the content shows no format, the FILE line's word decides: any of them.
    static const AudioFormat hints[] = {AudioFormat::wave, AudioFormat::flac,
                                        AudioFormat::oggVorbis, AudioFormat::mp3,
                                        AudioFormat::aiff};
    const std::string path = writeInput("track", data, size);
    try {
        std::unique_ptr<FileInterface> reader = openAudioTrackFile(path, hints[size % 5]);
        readSome(*reader, uint32_t(size));
        std::unique_ptr<FileInterface> again = reader->reopen();
        readSome(*again, uint32_t(size) ^ 0x5A5A5A5Au);
    } catch (const Exception&) {
    }
    return 0;
}
