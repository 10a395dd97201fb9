// Audio tracks kept as FLAC, Ogg Vorbis, MP3 or AIFF files: decoded through libsndfile and
// libvorbisfile into the CD's own samples (44100 Hz, 16-bit little-endian, stereo), 588
// frames per sector. A window of sectors and the decoder's state are all it holds; each
// reader owns its decoder and belongs to one thread at a time, like every reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "file/FileInterface.h"

// What a sheet's FILE line or the file's content says the file holds.
enum class AudioFormat { unknown, wave, flac, oggVorbis, mp3, aiff, otherOgg };

constexpr uint32_t samplesPerSector = sectorBytes / 4;

// The format the first bytes show (`head`: the file's start, ID3v2 tag included); unknown
// when they show none. `tagBytes` receives the length of a leading ID3v2 tag, whose end
// holds the real start: call again with the bytes from there.
AudioFormat audioFormatOfContent(const uint8_t* head, size_t bytes, uint64_t& tagBytes);

// The format an audio extension names (.wav, .flac, .ogg, .oga, .mp3, .aif, .aiff, .aifc,
// any letter case); unknown for any other name.
AudioFormat audioFormatOfExtension(const std::string& path);

class AudioDecoder;
struct AudioStreamSource;

class AudioTrackFileInterface : public FileInterface {
public:
    explicit AudioTrackFileInterface(AudioFormat format);
    ~AudioTrackFileInterface() override;

    // Raises naming the file when it cannot be decoded or holds audio a CD cannot play.
    void openFile(const std::string& path) override;
    const char* kind() const override;
    std::unique_ptr<FileInterface> reopen() const override;
    AudioFormat format() const { return audioFormat; }
    // Sample frames the library vouches for; the track is this rounded up to sectors.
    uint64_t decodedSamples() const { return samples; }

protected:
    void fillBuffer(const CDTime& t) override;

private:
    void openDecoder();
    uint64_t lastDecodableSample();
    [[noreturn]] void fail(uint64_t sample, const std::string& problem) const;

    AudioFormat audioFormat;
    std::unique_ptr<AudioStreamSource> source; // outlives the decoder reading through it
    std::unique_ptr<AudioDecoder> decoder;
    uint64_t samples = 0;
    // The sample frame the decoder gives next; ~0 when it must seek first.
    uint64_t decoderAt = ~uint64_t(0);
    std::unique_ptr<char[]> streamBuffer;
};

// The reader of an audio file a sheet names: a RIFF/WAVE file's samples as they are stored,
// any other audio decoded. `hint` (from the FILE line) counts only where the content shows
// no format.
std::unique_ptr<FileInterface> openAudioTrackFile(const std::string& path, AudioFormat hint);
