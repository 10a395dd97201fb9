#include "file/AudioTrackFileInterface.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include "file/WaveFile.h"
#include "platform/FileSystem.h"

namespace {
constexpr const char* raiseSource = "AudioTrackFileInterface";

constexpr long cdSampleRate = 44100;
constexpr int cdChannels = 2;
constexpr size_t bytesPerSample = 4; // one stereo frame of two 16-bit samples
// Decoders read in small pieces (frame headers of a few bytes): a buffer keeps them off
// the system.
constexpr size_t streamBufferBytes = 64 * 1024;
constexpr size_t id3HeaderBytes = 10;

const char* formatName(AudioFormat format) {
    switch (format) {
    case AudioFormat::flac: return "FLAC";
    case AudioFormat::oggVorbis: return "Ogg Vorbis";
    case AudioFormat::mp3: return "MP3";
    case AudioFormat::aiff: return "AIFF";
    case AudioFormat::otherOgg: return "Ogg";
    case AudioFormat::wave: return "WAVE";
    default: return "audio";
    }
}

bool hostIsLittleEndian() {
    const uint16_t one = 1;
    uint8_t first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

} // namespace

// A reader's file seen as the byte stream the libraries ask for, its position kept here so
// that their frequent tells cost nothing. Read at offsets through the storage rule, a
// buffer at a time: the libraries ask for a few bytes at once.
struct AudioStreamSource {
    FileAtOffsets* in = nullptr;
    uint8_t* buffer = nullptr;
    size_t bufferBytes = 0;
    uint64_t size = 0;
    uint64_t position = 0;
    uint64_t bufferedAt = 0;
    size_t buffered = 0;

    size_t read(void* to, size_t bytes) {
        if (position >= size || bytes == 0) return 0;
        bytes = static_cast<size_t>(std::min<uint64_t>(bytes, size - position));
        uint8_t* out = static_cast<uint8_t*>(to);
        size_t got = 0;
        while (got < bytes) {
            const uint64_t at = position + got;
            if (at >= bufferedAt && at < bufferedAt + buffered) {
                const size_t n = std::min<size_t>(bytes - got, size_t(bufferedAt + buffered - at));
                std::memcpy(out + got, buffer + (at - bufferedAt), n);
                got += n;
                continue;
            }
            if (bytes - got >= bufferBytes) {
                // Large reads straight into the library's memory.
                got += readFromStorage(*in, at, out + got, bytes - got);
                break;
            }
            bufferedAt = at;
            buffered = readFromStorage(*in, at, buffer, bufferBytes);
            if (buffered == 0) break;
        }
        position += got;
        return got;
    }
    bool seek(int64_t offset, int whence) {
        const int64_t base = whence == SEEK_CUR   ? int64_t(position)
                             : whence == SEEK_END ? int64_t(size)
                                                  : 0;
        if (offset > 0 && base > INT64_MAX - offset) return false;
        const int64_t target = base + offset;
        if (target < 0) return false;
        position = uint64_t(target);
        return true;
    }
};
namespace {

// What a file holds, as far as a CD can play it.
struct AudioShape {
    long rate = 0;
    int channels = 0;
    // Empty for 16-bit PCM and for lossy formats (decoded to 16 bits like any player does);
    // otherwise what the samples are ("24-bit").
    std::string otherSamples;
};

} // namespace

// One file's decoder: sample-exact seeks, 16-bit little-endian stereo out.
class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;
    // Empty when the file opened; otherwise the library's reason.
    virtual std::string open(AudioStreamSource& source) = 0;
    virtual AudioShape shape() const = 0;
    // What the headers claim; 0 when unknown.
    virtual uint64_t claimedSamples() const = 0;
    virtual bool seek(uint64_t sample) = 0;
    // Up to `count` frames into `out`; 0 at the end, -1 on a failure (see `reason`).
    virtual int64_t read(uint8_t* out, size_t count) = 0;
    virtual std::string reason() const = 0;
};

namespace {

sf_count_t sfLength(void* source) {
    return sf_count_t(static_cast<AudioStreamSource*>(source)->size);
}
sf_count_t sfSeek(sf_count_t offset, int whence, void* source) {
    auto* s = static_cast<AudioStreamSource*>(source);
    return s->seek(offset, whence) ? sf_count_t(s->position) : -1;
}
sf_count_t sfRead(void* to, sf_count_t count, void* source) {
    return count <= 0
               ? 0
               : sf_count_t(static_cast<AudioStreamSource*>(source)->read(to, size_t(count)));
}
sf_count_t sfWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t sfTell(void* source) {
    return sf_count_t(static_cast<AudioStreamSource*>(source)->position);
}

// FLAC, AIFF and MP3 through libsndfile.
class SndfileDecoder : public AudioDecoder {
public:
    explicit SndfileDecoder(AudioFormat format) : format(format) {}
    ~SndfileDecoder() override {
        if (handle) sf_close(handle);
    }

    std::string open(AudioStreamSource& source) override {
        SF_VIRTUAL_IO io{sfLength, sfSeek, sfRead, sfWrite, sfTell};
        handle = sf_open_virtual(&io, SFM_READ, &info, &source);
        if (!handle) return sf_strerror(nullptr);
        const int major = info.format & SF_FORMAT_TYPEMASK;
        const int expected = format == AudioFormat::flac   ? SF_FORMAT_FLAC
                             : format == AudioFormat::aiff ? SF_FORMAT_AIFF
                                                           : SF_FORMAT_MPEG;
        if (major != expected) return std::string("it is not a ") + formatName(format) + " file";
        const int sub = info.format & SF_FORMAT_SUBMASK;
        lossy = sub == SF_FORMAT_MPEG_LAYER_I || sub == SF_FORMAT_MPEG_LAYER_II ||
                sub == SF_FORMAT_MPEG_LAYER_III;
        return "";
    }

    AudioShape shape() const override {
        AudioShape s{info.samplerate, info.channels, ""};
        switch (info.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_16: break;
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: s.otherSamples = "8-bit"; break;
        case SF_FORMAT_PCM_24: s.otherSamples = "24-bit"; break;
        case SF_FORMAT_PCM_32: s.otherSamples = "32-bit"; break;
        case SF_FORMAT_FLOAT: s.otherSamples = "32-bit float"; break;
        case SF_FORMAT_DOUBLE: s.otherSamples = "64-bit float"; break;
        default:
            if (!lossy) s.otherSamples = "compressed (not 16-bit PCM)";
        }
        return s;
    }

    uint64_t claimedSamples() const override {
        return info.frames > 0 && info.frames < SF_COUNT_MAX ? uint64_t(info.frames) : 0;
    }

    bool seek(uint64_t sample) override {
        return sf_seek(handle, sf_count_t(sample), SEEK_SET) == sf_count_t(sample);
    }

    int64_t read(uint8_t* out, size_t count) override {
        sf_count_t got;
        if (lossy) {
            // Decoded as floats and rounded here as mpg123 rounds its own 16-bit output:
            // libsndfile's 16-bit path scales by 32767 and lands one step off.
            if (floats.size() < count * cdChannels) floats.resize(count * cdChannels);
            got = sf_readf_float(handle, floats.data(), sf_count_t(count));
            const size_t values = got > 0 ? size_t(got) * cdChannels : 0;
            if (pcm.size() < values) pcm.resize(values);
            for (size_t i = 0; i < values; ++i) {
                // Scaling by a power of two is exact; lrintf rounds to the nearest, ties to
                // even, as mpg123 does (built without errno so it stays one instruction).
                float scaled = floats[i] * 32768.0f;
                scaled = scaled < -32768.0f ? -32768.0f : scaled > 32767.0f ? 32767.0f : scaled;
                pcm[i] = static_cast<int16_t>(std::lrintf(scaled));
            }
            if (values) std::memcpy(out, pcm.data(), values * sizeof(int16_t));
            if (!hostIsLittleEndian())
                for (size_t b = 0; b < values * sizeof(int16_t); b += 2)
                    std::swap(out[b], out[b + 1]);
        } else {
            got = sf_readf_short(handle, reinterpret_cast<short*>(out), sf_count_t(count));
            if (got > 0 && !hostIsLittleEndian())
                for (size_t b = 0; b < size_t(got) * bytesPerSample; b += 2)
                    std::swap(out[b], out[b + 1]);
        }
        if (sf_error(handle) != SF_ERR_NO_ERROR) return -1;
        return got;
    }

    std::string reason() const override { return sf_strerror(handle); }

private:
    AudioFormat format;
    SF_INFO info{};
    SNDFILE* handle = nullptr;
    bool lossy = false;
    std::vector<float> floats;
    std::vector<int16_t> pcm;
};

size_t ovRead(void* to, size_t size, size_t count, void* source) {
    if (size == 0) return 0;
    return static_cast<AudioStreamSource*>(source)->read(to, size * count) / size;
}
int ovSeek(void* source, ogg_int64_t offset, int whence) {
    return static_cast<AudioStreamSource*>(source)->seek(offset, whence) ? 0 : -1;
}
long ovTell(void* source) { return long(static_cast<AudioStreamSource*>(source)->position); }

std::string vorbisReason(long code) {
    switch (code) {
    case OV_EREAD: return "the file could not be read";
    case OV_ENOTVORBIS: return "it is not Ogg Vorbis audio";
    case OV_EVERSION: return "its Vorbis version is not supported";
    case OV_EBADHEADER: return "its Vorbis headers are damaged";
    case OV_HOLE: return "a gap in the data (damaged or missing pages)";
    case OV_EBADLINK: return "a damaged link of the stream";
    default: return "libvorbisfile error " + std::to_string(code);
    }
}

// Ogg Vorbis through libvorbisfile, whose own seek lands on the sample asked for.
class VorbisDecoder : public AudioDecoder {
public:
    ~VorbisDecoder() override {
        if (opened) ov_clear(&file);
    }

    std::string open(AudioStreamSource& source) override {
        const ov_callbacks callbacks{ovRead, ovSeek, nullptr, ovTell};
        const int result = ov_open_callbacks(&source, &file, nullptr, 0, callbacks);
        if (result != 0) return vorbisReason(result);
        opened = true;
        // A chained file plays its links in turn: every one must be CD audio.
        for (long link = 0; link < ov_streams(&file); ++link) {
            const vorbis_info* info = ov_info(&file, int(link));
            if (!info) return vorbisReason(OV_EBADLINK);
            s = {info->rate, info->channels, ""};
            if (s.rate != cdSampleRate || s.channels != cdChannels) break;
        }
        const ogg_int64_t total = ov_pcm_total(&file, -1);
        total_ = total > 0 ? uint64_t(total) : 0;
        return "";
    }

    AudioShape shape() const override { return s; }
    uint64_t claimedSamples() const override { return total_; }

    bool seek(uint64_t sample) override {
        code = ov_pcm_seek(&file, ogg_int64_t(sample));
        position = ogg_int64_t(sample);
        return code == 0;
    }

    int64_t read(uint8_t* out, size_t count) override {
        size_t got = 0;
        const size_t wanted = count * bytesPerSample;
        while (got < wanted) {
            int link = 0;
            const long n = ov_read(&file, reinterpret_cast<char*>(out + got),
                                   int(std::min<size_t>(wanted - got, 1 << 20)), 0, 2, 1, &link);
            if (n == 0) break;
            if (n < 0) {
                code = n;
                return -1;
            }
            got += size_t(n);
        }
        // Past missing pages the stream's own positions jump ahead of the samples counted:
        // what follows would be served at the wrong place.
        position += ogg_int64_t(got / bytesPerSample);
        if (ov_pcm_tell(&file) != position) {
            code = OV_HOLE;
            return -1;
        }
        return int64_t(got / bytesPerSample);
    }

    std::string reason() const override { return vorbisReason(code); }

private:
    OggVorbis_File file{};
    bool opened = false;
    AudioShape s;
    uint64_t total_ = 0;
    long code = 0;
    ogg_int64_t position = 0; // of the next sample, as counted from the last seek
};

std::string describeUnplayable(const AudioShape& shape) {
    std::string what;
    if (shape.rate != cdSampleRate) what += std::to_string(shape.rate) + " Hz ";
    if (!shape.otherSamples.empty()) what += shape.otherSamples + " ";
    if (shape.channels == 1)
        what += "mono ";
    else if (shape.channels != cdChannels)
        what += std::to_string(shape.channels) + "-channel ";
    return what;
}

uint32_t syncsafe(const uint8_t* p) {
    return uint32_t(p[0] & 0x7F) << 21 | uint32_t(p[1] & 0x7F) << 14 | uint32_t(p[2] & 0x7F) << 7 |
           uint32_t(p[3] & 0x7F);
}

bool isMpegAudioFrame(const uint8_t* p, size_t bytes) {
    if (bytes < 3 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const int version = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3;
    const int bitrate = p[2] >> 4, rate = (p[2] >> 2) & 3;
    return version != 1 && layer != 0 && bitrate != 15 && rate != 3;
}

// The format of the file's content, looking past a leading ID3v2 tag.
AudioFormat contentFormat(std::ifstream& in, uint64_t size) {
    uint8_t head[64] = {};
    uint64_t at = 0;
    for (int tags = 0; tags < 2; ++tags) {
        in.clear();
        if (at >= size || !in.seekg(static_cast<std::streamoff>(at))) return AudioFormat::unknown;
        in.read(reinterpret_cast<char*>(head), sizeof head);
        const size_t got = static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0));
        uint64_t tagBytes = 0;
        const AudioFormat format = audioFormatOfContent(head, got, tagBytes);
        if (!tagBytes) return format;
        at += tagBytes;
    }
    // A tag after a tag: whatever follows, only an MPEG stream is kept so.
    return AudioFormat::mp3;
}

} // namespace

AudioFormat audioFormatOfContent(const uint8_t* head, size_t bytes, uint64_t& tagBytes) {
    tagBytes = 0;
    auto starts = [&](size_t at, const char* text) {
        const size_t n = std::strlen(text);
        return bytes >= at + n && std::memcmp(head + at, text, n) == 0;
    };
    if (starts(0, "RIFF") && starts(8, "WAVE")) return AudioFormat::wave;
    if (starts(0, "fLaC")) return AudioFormat::flac;
    if (starts(0, "FORM") && (starts(8, "AIFF") || starts(8, "AIFC"))) return AudioFormat::aiff;
    if (starts(0, "OggS")) {
        // The first page holds the first packet only: after its 27-byte header and lacing.
        if (bytes < 27) return AudioFormat::otherOgg;
        const size_t packet = 27 + size_t(head[26]);
        return starts(packet, "\x01vorbis") ? AudioFormat::oggVorbis : AudioFormat::otherOgg;
    }
    if (starts(0, "ID3") && bytes >= id3HeaderBytes) {
        tagBytes = id3HeaderBytes + syncsafe(head + 6) + ((head[5] & 0x10) ? id3HeaderBytes : 0);
        return AudioFormat::mp3;
    }
    if (isMpegAudioFrame(head, bytes)) return AudioFormat::mp3;
    return AudioFormat::unknown;
}

AudioFormat audioFormatOfExtension(const std::string& path) {
    static const struct {
        const char* suffix;
        AudioFormat format;
    } names[] = {{".wav", AudioFormat::wave},      {".flac", AudioFormat::flac},
                 {".ogg", AudioFormat::oggVorbis}, {".oga", AudioFormat::oggVorbis},
                 {".mp3", AudioFormat::mp3},       {".aif", AudioFormat::aiff},
                 {".aiff", AudioFormat::aiff},     {".aifc", AudioFormat::aiff}};
    for (const auto& name : names)
        if (endsWithNoCase(path, name.suffix)) return name.format;
    return AudioFormat::unknown;
}

AudioTrackFileInterface::AudioTrackFileInterface(AudioFormat format) : audioFormat(format) {}

AudioTrackFileInterface::~AudioTrackFileInterface() {
    // The decoder reads through `file`: it goes first.
    decoder.reset();
}

const char* AudioTrackFileInterface::kind() const {
    switch (audioFormat) {
    case AudioFormat::flac: return "FLAC audio";
    case AudioFormat::oggVorbis: return "Ogg Vorbis audio";
    case AudioFormat::mp3: return "MP3 audio";
    case AudioFormat::aiff: return "AIFF audio";
    default: return "Ogg audio";
    }
}

std::unique_ptr<FileInterface> AudioTrackFileInterface::reopen() const {
    auto other = std::make_unique<AudioTrackFileInterface>(audioFormat);
    other->openFile(fileName);
    return other;
}

void AudioTrackFileInterface::openDecoder() {
    decoder.reset();
    decoderAt = ~uint64_t(0);
    if (audioFormat == AudioFormat::oggVorbis)
        decoder = std::make_unique<VorbisDecoder>();
    else
        decoder = std::make_unique<SndfileDecoder>(audioFormat);
    source = std::make_unique<AudioStreamSource>();
    source->in = &stored;
    source->buffer = reinterpret_cast<uint8_t*>(streamBuffer.get());
    source->bufferBytes = streamBufferBytes;
    source->size = fileSize;
    const std::string problem = decoder->open(*source);
    if (problem.empty()) return;
    decoder.reset();
    Exception error(std::string("Cannot read ") + formatName(audioFormat) + " file " + fileName);
    error.addLine(problem);
    RAISE(error);
}

void AudioTrackFileInterface::openFile(const std::string& path) {
    decoder.reset();
    if (!streamBuffer) streamBuffer.reset(new char[streamBufferBytes]);
    openAtOffsets(stored, path);
    fileName = path;
    fileSize = stored.size();
    markWindowEmpty();

    // libsndfile's Ogg Opus (48000 Hz only) and FLAC need nothing we could play, and its
    // Ogg probing leaks on damaged streams: only libvorbisfile reads Ogg.
    if (audioFormat == AudioFormat::otherOgg) {
        Exception error("Cannot read Ogg file " + path);
        error.addLine("it holds no Vorbis audio (Opus, FLAC or another codec)");
        RAISE(error);
    }
    openDecoder();
    const AudioShape shape = decoder->shape();
    const std::string unplayable = describeUnplayable(shape);
    if (!unplayable.empty()) {
        decoder.reset();
        RAISE(Exception(path + ": " + unplayable +
                        "audio can't be played; CD audio is 44100 Hz 16-bit stereo"));
    }
    // Checked before any probe: a header may claim more than any disc holds.
    const uint64_t claimed = decoder->claimedSamples();
    refuseLargerThanADisc(claimed > UINT64_MAX / bytesPerSample ? UINT64_MAX
                                                                : claimed * bytesPerSample);
    samples = lastDecodableSample();
    const uint64_t sectors = (samples + samplesPerSector - 1) / samplesPerSector;
    length = CDTime(static_cast<uint32_t>(sectors), CDTime::AbsoluteFrame) + firstStoredSector;
}

// Headers may claim more than the file holds (an MP3 without a length tag is estimated from
// its size, a file may be cut short): the track ends where the library can decode.
uint64_t AudioTrackFileInterface::lastDecodableSample() {
    const uint64_t claimed = decoder->claimedSamples();
    uint8_t one[bytesPerSample];
    auto decodable = [&](uint64_t sample) {
        decoderAt = ~uint64_t(0);
        if (!decoder) openDecoder();
        if (decoder->seek(sample) && decoder->read(one, 1) == 1) return true;
        // A failure may leave the decoder's state behind: the next probe starts anew.
        decoder.reset();
        return false;
    };
    if (claimed == 0 || decodable(claimed - 1)) return claimed;
    // Samples [0, good) taken as decodable, `bad` not. A cut or damaged file mostly fails
    // near its end: steps back growing from there find the end close to where it is.
    uint64_t good = 0, bad = claimed - 1;
    for (uint64_t step = samplesPerSector; step <= bad; step *= 2) {
        if (decodable(bad - step)) {
            good = bad - step + 1;
            break;
        }
        bad -= step;
    }
    while (good < bad) {
        const uint64_t middle = good + (bad - good) / 2;
        if (decodable(middle))
            good = middle + 1;
        else
            bad = middle;
    }
    return good;
}

void AudioTrackFileInterface::fillBuffer(const CDTime& t) {
    markWindowEmpty();
    const uint64_t first = uint64_t((t - firstStoredSector).absoluteFrame()) * samplesPerSector;
    const uint64_t wanted = uint64_t(bufferFrames) * samplesPerSector;
    const uint64_t available = first < samples ? std::min(wanted, samples - first) : 0;
    uint8_t* out = buffer.get();
    uint64_t got = 0;
    try {
        if (available && !decoder) openDecoder();
        if (available && decoderAt != first) {
            if (!decoder->seek(first)) fail(first, "cannot seek there: " + decoder->reason());
            decoderAt = first;
        }
        while (got < available) {
            const int64_t n = decoder->read(out + got * bytesPerSample, size_t(available - got));
            if (n < 0) fail(first + got, decoder->reason());
            if (n == 0)
                fail(first + got, "the file ends there, before the " + std::to_string(samples) +
                                      " samples it held when opened");
            got += uint64_t(n);
            decoderAt += uint64_t(n);
        }
    } catch (...) {
        // The next read starts from a decoder opened anew, not from the state this one left.
        decoder.reset();
        decoderAt = ~uint64_t(0);
        throw;
    }
    std::memset(out + available * bytesPerSample, 0, size_t(wanted - available) * bytesPerSample);
    current = out;
    bufferStart = t;
    bufferEnd = t + CDTime(bufferFrames, CDTime::AbsoluteFrame);
}

void AudioTrackFileInterface::fail(uint64_t sample, const std::string& problem) const {
    Exception error(std::string("Error decoding ") + formatName(audioFormat) + " file " + fileName);
    error.addLine("at sample " + std::to_string(sample) + ": " + problem);
    RAISE(error);
}

std::unique_ptr<FileInterface> openAudioTrackFile(const std::string& path, AudioFormat hint) {
    std::ifstream in;
    errno = 0;
    if (!isDirectory(path)) openForReading(in, path);
    AudioFormat format = AudioFormat::unknown;
    if (in) {
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        format = contentFormat(in, size > 0 ? uint64_t(size) : 0);
    }
    if (format == AudioFormat::unknown) format = hint;
    if (format == AudioFormat::unknown || format == AudioFormat::wave) {
        // The WAVE reader says what is wrong with a file that is no RIFF/WAVE file.
        if (!in) RAISE_CANNOT_OPEN(path, isDirectory(path) ? EISDIR : errno);
        in.clear();
        in.seekg(0);
        const WaveData data = readWaveHeader(in, path);
        // As every audio track: its samples rounded up to whole sectors of silence.
        auto reader = std::make_unique<UncompressedFileInterface>();
        reader->openRegion(path, data.offset, data.bytes, true);
        return reader;
    }
    auto reader = std::make_unique<AudioTrackFileInterface>(format);
    reader->openFile(path);
    return reader;
}
