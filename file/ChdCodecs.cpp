/*
 * Turns the stored bytes of one hunk back into interleaved CD frames. ChdDecoder::decode sends
 * FLAC hunks to decodeFlac and the other codecs to decodeWrapped; both fill the decoder's sector
 * and subcode buffers first, and interleave then merges these into the caller's frames. The
 * library states sit behind ChdDecoder::Libraries, are set up when first needed and are reset for
 * each hunk instead of being rebuilt. A failure comes back as false with a text in `problem`,
 * which the caller joins to the name of the hunk.
 */
#include "file/ChdCodecs.h"

#include <FLAC/stream_decoder.h>
#include <cstring>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include "file/SectorEcc.h"

namespace {

// The smallest 2^n or 3 * 2^n at least as large as the data: what the encoder chose.
uint32_t lzmaDictionaryFor(uint32_t bytes) {
    // Raw LZMA data does not carry its dictionary size, so it has to be worked out from the output
    // size. For 18816 bytes (8 sectors), 4096 and 8192 fail both tests, then 16384 / 2 * 3 = 24576
    // is large enough and is returned. For 28000 bytes 24576 is too small, so the loop doubles
    // once more and returns 32768.
    uint32_t size = 4096;
    while (size < bytes) {
        if (size / 2 * 3 >= bytes && (size & (size - 1)) == 0) return size / 2 * 3;
        size *= 2;
    }
    return size;
}

// STREAMINFO for the frames-only FLAC of a hunk: 44.1 kHz, 2 channels, 16 bits.
constexpr size_t flacHeaderBytes = 42;

// Samples per FLAC block, halved until at most 2352. A hunk of 8 frames has 8 * 2352 / 4 = 4704
// stereo samples, halved once to 2352; a hunk of one frame keeps its 588.
uint32_t cdFlacBlockSize(uint32_t frames) {
    uint32_t size = frames * chdSectorBytes / 4;
    while (size > chdSectorBytes) size /= 2;
    return size;
}

// The 42 bytes are the 4-byte marker, a 4-byte block header and 34 bytes of STREAMINFO. The
// smallest and largest block size are set alike; the sample rate takes 20 bits, 0x0AC44 = 44100,
// followed by channels - 1 and bits - 1. Fields left at zero, such as the total sample count and
// the MD5, mean unknown in FLAC.
void makeFlacHeader(uint8_t* header, uint32_t blockSize) {
    static const uint8_t start[8] = {'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22};
    std::memset(header, 0, flacHeaderBytes);
    std::memcpy(header, start, sizeof(start));
    header[8] = header[10] = static_cast<uint8_t>(blockSize >> 8);
    header[9] = header[11] = static_cast<uint8_t>(blockSize);
    header[18] = 0x0A;
    header[19] = 0xC4;
    header[20] = 0x42;
    header[21] = 0xF0;
}

// The state the libFLAC callbacks share for one hunk, passed to them as `context`. `position` runs
// over the made-up header and the stored data as if they were one stream; `done` never passes
// `wanted`, because flacWrite refuses a block that would not fit.
struct FlacFeed {
    uint8_t header[flacHeaderBytes];
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0; // in header + data
    uint8_t* out = nullptr;
    uint32_t wanted = 0; // stereo samples
    uint32_t done = 0;
    bool failed = false;
    std::string problem;
};

FLAC__StreamDecoderReadStatus flacRead(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                       size_t* bytes, void* context) {
    FlacFeed& feed = *static_cast<FlacFeed*>(context);
    size_t given = 0;
    // One request may span the end of the header and the start of the data, so the loop copies
    // from each part in turn. A short count is a valid answer; the end of the stream is reported
    // only when nothing at all was left to give.
    while (given < *bytes && feed.position < flacHeaderBytes + feed.size) {
        const size_t at = feed.position;
        const uint8_t* from =
            at < flacHeaderBytes ? feed.header + at : feed.data + (at - flacHeaderBytes);
        const size_t left =
            at < flacHeaderBytes ? flacHeaderBytes - at : flacHeaderBytes + feed.size - at;
        const size_t n = std::min(left, *bytes - given);
        std::memcpy(buffer + given, from, n);
        given += n;
        feed.position += n;
    }
    *bytes = given;
    return given ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE
                 : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

// libFLAC needs this to work out its decode position: it takes the bytes handed over so far and
// subtracts those it has not used yet. decodeFlac finds the start of the subcode that way.
FLAC__StreamDecoderTellStatus flacTell(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                       void* context) {
    *offset = static_cast<const FlacFeed*>(context)->position;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus flacWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                         const FLAC__int32* const channels[], void* context) {
    FlacFeed& feed = *static_cast<FlacFeed*>(context);
    const uint32_t samples = frame->header.blocksize;
    // Checked before a sample is written, since the output buffer has room for exactly `wanted`
    // samples. `done` is at most `wanted`, so the subtraction cannot wrap.
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 ||
        samples > feed.wanted - feed.done) {
        feed.failed = true;
        feed.problem = "its FLAC frames are not the 16-bit stereo samples of its sectors";
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // CHD keeps CD audio big-endian, whatever the codec.
    uint8_t* out = feed.out + size_t(feed.done) * 4;
    for (uint32_t i = 0; i < samples; ++i) {
        for (int c = 0; c < 2; ++c) {
            const uint16_t v = static_cast<uint16_t>(channels[c][i]);
            *out++ = static_cast<uint8_t>(v >> 8);
            *out++ = static_cast<uint8_t>(v);
        }
    }
    feed.done += samples;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flacError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* context) {
    FlacFeed& feed = *static_cast<FlacFeed*>(context);
    // The first problem is kept: later errors, which often follow from it, must not replace its
    // text. libFLAC may carry on after an error by looking for the next frame, so the flag is what
    // ends the loop in decodeFlac.
    if (feed.failed) return;
    feed.failed = true;
    feed.problem = std::string("its FLAC data is damaged (") +
                   FLAC__StreamDecoderErrorStatusString[status] + ")";
}

} // namespace

bool chdCodecKnown(uint32_t tag) {
    return tag == chdCodecLzma || tag == chdCodecDeflate || tag == chdCodecFlac ||
           tag == chdCodecZstd;
}

std::string chdTagText(uint32_t tag) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((tag >> shift) & 0xFF);
        // One unprintable byte turns the whole tag into hex and drops the characters gathered so
        // far. Bytes from 0x80 up land here whether char is signed or not: they are either
        // negative or above 0x7E. The tag 0x63646C7A gives "cdlz".
        if (c < 0x20 || c > 0x7E) {
            char hex[16];
            std::snprintf(hex, sizeof(hex), "0x%08X", tag);
            return hex;
        }
        text += c;
    }
    return text;
}

void restoreSectorSyncAndEcc(uint8_t* sector) {
    std::memcpy(sector, sectorSync, sizeof(sectorSync));
    writeSectorEcc(sector);
}

// The decoder states, created on first use, so a decoder that meets one codec does not pay for the
// others. Each method leaves its state fit for the next call, even after damaged data, because it
// resets or restarts it on entry.
struct ChdDecoder::Libraries {
    z_stream inflater{};
    bool inflaterReady = false;
    lzma_stream lzma = LZMA_STREAM_INIT;
    ZSTD_DCtx* zstd = nullptr;
    FLAC__StreamDecoder* flac = nullptr;

    ~Libraries() {
        // inflateEnd may run only on a stream that inflateInit2 has set up, hence the flag.
        // lzma_end accepts a stream that is merely initialised, and ZSTD_freeDCtx accepts null.
        if (inflaterReady) inflateEnd(&inflater);
        lzma_end(&lzma);
        ZSTD_freeDCtx(zstd);
        if (flac) FLAC__stream_decoder_delete(flac);
    }

    bool inflate(const uint8_t* data, size_t size, uint8_t* out, size_t outSize,
                 std::string& problem) {
        if (!inflaterReady) {
            // Negative window bits mean raw deflate, without the zlib header and checksum; 15
            // allows the full 32 KiB window.
            if (inflateInit2(&inflater, -15) != Z_OK) {
                problem = "zlib could not start";
                return false;
            }
            inflaterReady = true;
        } else {
            inflateReset(&inflater);
        }
        inflater.next_in = const_cast<Bytef*>(data);
        inflater.avail_in = static_cast<uInt>(size);
        inflater.next_out = out;
        inflater.avail_out = static_cast<uInt>(outSize);
        // Input and output are both complete, so a single call must reach the end of the stream.
        // The output size is compared as well, because a valid stream that is too short would
        // leave old bytes of an earlier hunk in the buffer.
        const int code = ::inflate(&inflater, Z_FINISH);
        if (code != Z_STREAM_END || inflater.total_out != outSize) {
            problem = "its deflate data is damaged (zlib " +
                      std::string(inflater.msg ? inflater.msg : std::to_string(code)) + ")";
            return false;
        }
        return true;
    }

    // Raw LZMA1 without an end mark: done when the output is full.
    bool unlzma(const uint8_t* data, size_t size, uint8_t* out, size_t outSize,
                std::string& problem) {
        lzma_options_lzma options{};
        options.dict_size = lzmaDictionaryFor(static_cast<uint32_t>(outSize));
        // A raw stream does not record these settings either. They must equal those used for
        // encoding, or the data decodes to something else.
        options.lc = 3;
        options.lp = 0;
        options.pb = 2;
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        lzma_ret code = lzma_raw_decoder(&lzma, filters);
        if (code != LZMA_OK) {
            problem = "liblzma could not start (" + std::to_string(code) + ")";
            return false;
        }
        lzma.next_in = data;
        lzma.avail_in = size;
        lzma.next_out = out;
        lzma.avail_out = outSize;
        while (lzma.avail_out > 0) {
            // Input and output room both shrink as the decoder works, so an unchanged sum means it
            // is stuck, as when the input runs out early. Without this test truncated data could
            // keep the loop going.
            const size_t before = lzma.avail_out + lzma.avail_in;
            code = lzma_code(&lzma, LZMA_RUN);
            if (code == LZMA_STREAM_END) break;
            if (code != LZMA_OK || lzma.avail_out + lzma.avail_in == before) break;
        }
        if (lzma.avail_out != 0) {
            problem = "its LZMA data is damaged (liblzma " + std::to_string(code) + ")";
            return false;
        }
        return true;
    }

    bool unzstd(const uint8_t* data, size_t size, uint8_t* out, size_t outSize,
                std::string& problem) {
        if (!zstd) zstd = ZSTD_createDCtx();
        const size_t got = ZSTD_decompressDCtx(zstd, out, outSize, data, size);
        if (ZSTD_isError(got) || got != outSize) {
            problem = "its zstd data is damaged (" +
                      std::string(ZSTD_isError(got) ? ZSTD_getErrorName(got) : "short") + ")";
            return false;
        }
        return true;
    }
};

// The hunk size must be a whole number of frames, which ChdFile checks when it reads the header. A
// hunk of 19584 bytes has 8 frames, with 18816 bytes of sectors and 768 of subcode. `frames` is
// declared before the two buffers, so it is set when their sizes are computed.
ChdDecoder::ChdDecoder(uint32_t hunkBytes)
    : hunkBytes(hunkBytes), frames(hunkBytes / chdFrameBytes),
      sectors(size_t(frames) * chdSectorBytes), subcode(size_t(frames) * chdSubcodeBytes),
      libraries(std::make_unique<Libraries>()) {}

ChdDecoder::~ChdDecoder() = default;

bool ChdDecoder::decode(uint32_t codec, const uint8_t* data, size_t size, uint8_t* out,
                        std::string& problem) {
    // A tag that is none of the four known ones would end up being read as deflate, so callers
    // must pass one that chdCodecKnown accepts.
    if (codec == chdCodecFlac) return decodeFlac(data, size, out, problem);
    return decodeWrapped(codec, data, size, out, problem);
}

void ChdDecoder::interleave(uint8_t* out) const {
    for (uint32_t f = 0; f < frames; ++f) {
        std::memcpy(out + size_t(f) * chdFrameBytes, &sectors[size_t(f) * chdSectorBytes],
                    chdSectorBytes);
        std::memcpy(out + size_t(f) * chdFrameBytes + chdSectorBytes,
                    &subcode[size_t(f) * chdSubcodeBytes], chdSubcodeBytes);
    }
}

// ECC bitmap, base length, sector stream, subcode stream.
bool ChdDecoder::decodeWrapped(uint32_t codec, const uint8_t* data, size_t size, uint8_t* out,
                               std::string& problem) {
    // One bit per frame, rounded up to whole bytes, then a big-endian length of two bytes, or
    // three when the hunk has 65536 bytes or more. With 8 frames and 19584 bytes the header takes
    // 1 + 2 = 3 bytes.
    const size_t bitmapBytes = (frames + 7) / 8;
    const size_t lengthBytes = hunkBytes < 65536 ? 2 : 3;
    const size_t headerBytes = bitmapBytes + lengthBytes;
    if (size < headerBytes) {
        problem = "it is shorter than its own header";
        return false;
    }
    size_t baseLength = 0;
    for (size_t i = 0; i < lengthBytes; ++i) baseLength = baseLength << 8 | data[bitmapBytes + i];
    if (baseLength > size - headerBytes) {
        problem = "its sector data runs past its end";
        return false;
    }
    const uint8_t* base = data + headerBytes;
    const uint8_t* sub = base + baseLength;
    const size_t subLength = size - headerBytes - baseLength;
    // The sector codec differs, but the subcode is deflated except under zstd, where both streams
    // are zstd. For deflate the same inflater runs twice and is reset in between.
    bool ok;
    if (codec == chdCodecZstd) {
        ok = libraries->unzstd(base, baseLength, sectors.data(), sectors.size(), problem) &&
             libraries->unzstd(sub, subLength, subcode.data(), subcode.size(), problem);
    } else {
        ok =
            (codec == chdCodecLzma
                 ? libraries->unlzma(base, baseLength, sectors.data(), sectors.size(), problem)
                 : libraries->inflate(base, baseLength, sectors.data(), sectors.size(), problem)) &&
            libraries->inflate(sub, subLength, subcode.data(), subcode.size(), problem);
    }
    if (!ok) return false;
    // Sync and ECC are rebuilt in the interleaved output, so this has to come first. The bitmap
    // counts from the lowest bit: frame 10 is bit 2 of byte 1.
    interleave(out);
    for (uint32_t f = 0; f < frames; ++f)
        if (data[f / 8] & (1u << (f % 8))) restoreSectorSyncAndEcc(out + size_t(f) * chdFrameBytes);
    return true;
}

// FLAC frames for every sample, then the deflated subcode where the FLAC data ends.
bool ChdDecoder::decodeFlac(const uint8_t* data, size_t size, uint8_t* out, std::string& problem) {
    Libraries& lib = *libraries;
    if (!lib.flac && !(lib.flac = FLAC__stream_decoder_new())) {
        problem = "libFLAC could not start";
        return false;
    }
    FlacFeed feed;
    makeFlacHeader(feed.header, cdFlacBlockSize(frames));
    feed.data = data;
    feed.size = size;
    feed.out = sectors.data();
    feed.wanted = frames * chdSectorBytes / 4;
    if (FLAC__stream_decoder_init_stream(lib.flac, flacRead, nullptr, flacTell, nullptr, nullptr,
                                         flacWrite, nullptr, flacError,
                                         &feed) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        problem = "libFLAC could not start";
        return false;
    }
    // Each step handles one metadata block or one frame, so the first takes in the made-up header.
    // The loop stops as soon as the last sample is there: what follows is deflated subcode, which
    // libFLAC would take for damaged frames.
    while (!feed.failed && feed.done < feed.wanted) {
        if (!FLAC__stream_decoder_process_single(lib.flac)) break;
        const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(lib.flac);
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED)
            break;
    }
    // The position must be asked for before finish, which drops the decoder's state. Finish in
    // turn has to run before `feed` goes out of scope and before the next hunk can initialise the
    // decoder again.
    FLAC__uint64 position = 0;
    const bool positioned = FLAC__stream_decoder_get_decode_position(lib.flac, &position);
    FLAC__stream_decoder_finish(lib.flac);
    if (feed.failed) {
        problem = feed.problem;
        return false;
    }
    if (feed.done != feed.wanted || !positioned || position < flacHeaderBytes ||
        position > flacHeaderBytes + size) {
        problem = "its FLAC data ends before its last sample";
        return false;
    }
    // The decoder's position includes the 42 made-up bytes, which are not in `data`. A position of
    // 9042 therefore means the subcode starts at byte 9000 of the stored data.
    const size_t flacBytes = static_cast<size_t>(position - flacHeaderBytes);
    if (!lib.inflate(data + flacBytes, size - flacBytes, subcode.data(), subcode.size(), problem))
        return false;
    interleave(out);
    return true;
}
