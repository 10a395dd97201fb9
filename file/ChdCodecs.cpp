/*
 * Packs and unpacks one CHD hunk of CD frames at a time, each frame being sector bytes followed by
 * subcode. Both directions keep sectors and subcode as two separately compressed streams: the
 * decoder unpacks them into its own buffers and interleaves them into the caller's hunk, and the
 * encoder splits the hunk and compresses the parts. Sectors whose sync and ECC can be recomputed
 * are flagged in a bitmap and stored with those bytes zeroed, except with FLAC, which stores
 * sectors whole and has no bitmap. On the encoder, load must come before encode, which may then be
 * called once per codec to compare sizes. Library states are started on first use and reused from
 * hunk to hunk.
 */
#include "file/ChdCodecs.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <algorithm>
#include <cstring>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include "file/SectorEcc.h"

namespace {

// chdman's choices for CD hunks: LZMA at its best level, FLAC at its best level.
constexpr uint32_t chdLzmaPreset = 9;
constexpr uint32_t chdFlacLevel = 8;
// Both ECC areas, P then Q, to the end of the sector.
constexpr size_t eccStart = 0x81C;

// The smallest 2^n or 3 * 2^n at least as large as the data: what the encoder chose.
uint32_t lzmaDictionaryFor(uint32_t bytes) {
    // For 18816 bytes (eight sectors of 2352), size goes 4096, 8192, 16384; there 16384 / 2 * 3 =
    // 24576 is enough, so 24576 is returned rather than 32768. Raw LZMA1 does not record its
    // dictionary size, so lzmaEncode and unlzma both derive it here from the uncompressed length:
    // a smaller result would make hunks already written undecodable.
    uint32_t size = 4096;
    while (size < bytes) {
        if (size / 2 * 3 >= bytes && (size & (size - 1)) == 0) return size / 2 * 3;
        size *= 2;
    }
    return size;
}

// STREAMINFO for the frames-only FLAC of a hunk: 44.1 kHz, 2 channels, 16 bits.
constexpr size_t flacHeaderBytes = 42;

uint32_t cdFlacBlockSize(uint32_t frames) {
    // Counts stereo samples of 4 bytes, then halves until the block is no larger than the number
    // of bytes in a sector. With 2352-byte sectors, 8 frames give 4704 samples and so blocks of
    // 2352, while 1 frame gives 588 and stays as it is. The encoder's block size and the decoder's
    // made-up header both come from here.
    uint32_t size = frames * chdSectorBytes / 4;
    while (size > chdSectorBytes) size /= 2;
    return size;
}

void makeFlacHeader(uint8_t* header, uint32_t blockSize) {
    // The "fLaC" marker, then a block header: last metadata block, type STREAMINFO, 0x22 = 34
    // bytes long. 4 + 4 + 34 makes the 42 of flacHeaderBytes. Fields left at zero, such as frame
    // sizes, total samples and MD5, mean "unknown" in FLAC.
    static const uint8_t start[8] = {'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22};
    std::memset(header, 0, flacHeaderBytes);
    std::memcpy(header, start, sizeof(start));
    // Minimum and maximum block size, both big-endian and both the same.
    header[8] = header[10] = static_cast<uint8_t>(blockSize >> 8);
    header[9] = header[11] = static_cast<uint8_t>(blockSize);
    // Packed bit fields: 20 bits of sample rate (0x0AC44 = 44100), 3 bits of channels minus one
    // (1), 5 bits of sample width minus one (15). The last two straddle the low half of 0x42 and
    // the high half of 0xF0.
    header[18] = 0x0A;
    header[19] = 0xC4;
    header[20] = 0x42;
    header[21] = 0xF0;
}

// What the libFLAC callbacks share during one decodeFlac call. It owns neither the compressed data
// nor the output, and both must stay valid until the decoder is finished.
struct FlacFeed {
    uint8_t header[flacHeaderBytes];
    const uint8_t* data = nullptr;
    size_t size = 0;
    // Bytes handed to libFLAC so far, which may run well past what it has decoded since it reads
    // ahead.
    size_t position = 0; // in header + data
    uint8_t* out = nullptr;
    uint32_t wanted = 0; // stereo samples
    uint32_t done = 0;
    // Set once, together with the first problem found; decodeFlac stops its loop on it.
    bool failed = false;
    std::string problem;
};

FLAC__StreamDecoderReadStatus flacRead(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                       size_t* bytes, void* context) {
    FlacFeed& feed = *static_cast<FlacFeed*>(context);
    size_t given = 0;
    // Presents header and data as one stream. A request crossing the seam is filled in two passes:
    // asked for 8192 bytes with 5000 bytes of data, it copies 42, then 5000, and reports 5042. The
    // next call finds nothing left and reports the end of the stream. The data includes the
    // deflated subcode behind the frames, as its start is not known yet.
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

// libFLAC needs this callback to report its decode position: it takes the offset told here and
// subtracts the bytes it has buffered but not used. That is how decodeFlac finds where the frames
// end.
FLAC__StreamDecoderTellStatus flacTell(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                       void* context) {
    *offset = static_cast<const FlacFeed*>(context)->position;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus flacWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                         const FLAC__int32* const channels[], void* context) {
    FlacFeed& feed = *static_cast<FlacFeed*>(context);
    const uint32_t samples = frame->header.blocksize;
    // Checked before anything is written, so a block never runs past the sector buffer. As done
    // never exceeds wanted, the subtraction cannot wrap.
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
    // Only the first problem is kept, so a later decoder error does not replace the reason
    // flacWrite gave.
    if (feed.failed) return;
    feed.failed = true;
    feed.problem = std::string("its FLAC data is damaged (") +
                   FLAC__StreamDecoderErrorStatusString[status] + ")";
}

} // namespace

bool chdCodecKnown(uint32_t tag) {
    // Zstandard is accepted here for reading only: encodeWrapped refuses to write it.
    return tag == chdCodecLzma || tag == chdCodecDeflate || tag == chdCodecFlac ||
           tag == chdCodecZstd;
}

std::string chdTagText(uint32_t tag) {
    std::string text;
    // Takes the tag's bytes from the highest down, so 0x666C6163 reads "flac". A single
    // unprintable byte turns the whole tag into hexadecimal, such as 0x00000001, rather than
    // mixing the two forms.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((tag >> shift) & 0xFF);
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
    // The sync goes in first so that writeSectorEcc sees the sector as it did in rebuildsExactly,
    // where the encoder decided that the ECC could be dropped.
    std::memcpy(sector, sectorSync, sizeof(sectorSync));
    writeSectorEcc(sector);
}

// Library states that live as long as the decoder, so that their memory is not allocated again for
// each hunk.
struct ChdDecoder::Libraries {
    z_stream inflater{};
    bool inflaterReady = false;
    lzma_stream lzma = LZMA_STREAM_INIT;
    ZSTD_DCtx* zstd = nullptr;
    FLAC__StreamDecoder* flac = nullptr;

    ~Libraries() {
        // inflateEnd needs a state that was initialised, hence the flag; lzma_end and
        // ZSTD_freeDCtx accept one that was never started.
        if (inflaterReady) inflateEnd(&inflater);
        lzma_end(&lzma);
        ZSTD_freeDCtx(zstd);
        if (flac) FLAC__stream_decoder_delete(flac);
    }

    bool inflate(const uint8_t* data, size_t size, uint8_t* out, size_t outSize,
                 std::string& problem) {
        if (!inflaterReady) {
            // Negative window bits select raw deflate, without zlib header or checksum, with a 32
            // KB window.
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
        const int code = ::inflate(&inflater, Z_FINISH);
        // Both tests are needed: a stream that ends early still gives Z_STREAM_END but with too
        // few bytes, and one that is too long fills the output without reaching its end.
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
        // These properties are not stored with the data, so they must equal those set in
        // lzmaEncode.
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
            // Input and output left are summed to detect a call that moved neither. Truncated data
            // would otherwise keep the loop waiting for output that cannot come.
            const size_t before = lzma.avail_out + lzma.avail_in;
            code = lzma_code(&lzma, LZMA_RUN);
            if (code == LZMA_STREAM_END) break;
            if (code != LZMA_OK || lzma.avail_out + lzma.avail_in == before) break;
        }
        // With no end mark to look for, a full output is the only sign of success; the return code
        // serves just the message.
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
        // A frame that is too long comes back as a zstd error, one that is too short as a smaller
        // count.
        if (ZSTD_isError(got) || got != outSize) {
            problem = "its zstd data is damaged (" +
                      std::string(ZSTD_isError(got) ? ZSTD_getErrorName(got) : "short") + ")";
            return false;
        }
        return true;
    }
};

// Members are initialised in the order the class declares them, so hunkBytes and frames must stay
// declared ahead of the buffers. The division drops any remainder: only whole frames are handled.
ChdDecoder::ChdDecoder(uint32_t hunkBytes)
    : hunkBytes(hunkBytes), frames(hunkBytes / chdFrameBytes),
      sectors(size_t(frames) * chdSectorBytes), subcode(size_t(frames) * chdSubcodeBytes),
      libraries(std::make_unique<Libraries>()) {}

// Defaulted here because destroying the pointer to Libraries needs its complete type.
ChdDecoder::~ChdDecoder() = default;

// `out` must hold all the frames of a hunk and is written only once every stream has unpacked, so
// a failure leaves it untouched. A tag other than FLAC, zstd or LZMA is taken as deflate, so
// callers should ask chdCodecKnown first.
bool ChdDecoder::decode(uint32_t codec, const uint8_t* data, size_t size, uint8_t* out,
                        std::string& problem) {
    if (codec == chdCodecFlac) return decodeFlac(data, size, out, problem);
    return decodeWrapped(codec, data, size, out, problem);
}

void ChdDecoder::interleave(uint8_t* out) const {
    for (uint32_t f = 0; f < frames; ++f) {
        // With 2352 + 96 bytes per frame, frame 2 goes to offset 4896, its sector taken from
        // offset 4704 of one buffer and its subcode from 192 of the other.
        std::memcpy(out + size_t(f) * chdFrameBytes, &sectors[size_t(f) * chdSectorBytes],
                    chdSectorBytes);
        std::memcpy(out + size_t(f) * chdFrameBytes + chdSectorBytes,
                    &subcode[size_t(f) * chdSubcodeBytes], chdSubcodeBytes);
    }
}

// ECC bitmap, base length, sector stream, subcode stream.
bool ChdDecoder::decodeWrapped(uint32_t codec, const uint8_t* data, size_t size, uint8_t* out,
                               std::string& problem) {
    // One bit per frame, rounded up to whole bytes: 8 frames take 1 byte, 9 take 2. The length
    // field grows to 3 bytes once the hunk size no longer fits in 16 bits; encodeWrapped must use
    // the same rule.
    const size_t bitmapBytes = (frames + 7) / 8;
    const size_t lengthBytes = hunkBytes < 65536 ? 2 : 3;
    const size_t headerBytes = bitmapBytes + lengthBytes;
    if (size < headerBytes) {
        problem = "it is shorter than its own header";
        return false;
    }
    size_t baseLength = 0;
    // Big-endian: bytes 0x12 0x34 give 4660.
    for (size_t i = 0; i < lengthBytes; ++i) baseLength = baseLength << 8 | data[bitmapBytes + i];
    // Compared by subtraction, which the size check above keeps from wrapping; it also keeps
    // subLength from going below zero.
    if (baseLength > size - headerBytes) {
        problem = "its sector data runs past its end";
        return false;
    }
    const uint8_t* base = data + headerBytes;
    const uint8_t* sub = base + baseLength;
    const size_t subLength = size - headerBytes - baseLength;
    bool ok;
    // Zstandard packs both streams with itself, whereas LZMA and deflate hunks both carry deflated
    // subcode.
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
    // Must precede the repair below, which works on the sectors in place in `out`. Bits count from
    // the lowest: frame 10 is bit 2 of byte 1, mask 0x04.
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
    // The null callbacks are seek, length, end-of-file and metadata, which a forward decode does
    // without. Tell is supplied because the decode position is asked for below.
    if (FLAC__stream_decoder_init_stream(lib.flac, flacRead, nullptr, flacTell, nullptr, nullptr,
                                         flacWrite, nullptr, flacError,
                                         &feed) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        problem = "libFLAC could not start";
        return false;
    }
    // Each step handles one metadata block or one frame; the first takes the made-up header and
    // yields no samples. Stopping as soon as all samples are in keeps libFLAC from parsing the
    // subcode as another frame.
    while (!feed.failed && feed.done < feed.wanted) {
        if (!FLAC__stream_decoder_process_single(lib.flac)) break;
        const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(lib.flac);
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED)
            break;
    }
    FLAC__uint64 position = 0;
    // Must be asked before the finish call, which resets the decoder. Finishing comes ahead of the
    // error returns so that the next hunk can initialise it again.
    const bool positioned = FLAC__stream_decoder_get_decode_position(lib.flac, &position);
    FLAC__stream_decoder_finish(lib.flac);
    if (feed.failed) {
        problem = feed.problem;
        return false;
    }
    // The bounds on position also protect the two subtractions that follow.
    if (feed.done != feed.wanted || !positioned || position < flacHeaderBytes ||
        position > flacHeaderBytes + size) {
        problem = "its FLAC data ends before its last sample";
        return false;
    }
    // The position counts the made-up header too: 10042 means 10000 bytes of FLAC, with the
    // subcode starting at data + 10000.
    const size_t flacBytes = static_cast<size_t>(position - flacHeaderBytes);
    if (!lib.inflate(data + flacBytes, size - flacBytes, subcode.data(), subcode.size(), problem))
        return false;
    interleave(out);
    return true;
}

namespace {

// A sector whose sync and ECC the reader rebuilds to exactly these bytes.
bool rebuildsExactly(const uint8_t* sector) {
    // Audio sectors normally stop here, having no sync pattern.
    if (std::memcmp(sector, sectorSync, sizeof(sectorSync)) != 0) return false;
    // The ECC is recomputed on a copy, so the sector keeps its own bytes when they differ, for
    // instance on a disc with deliberate or damaged ECC.
    uint8_t copy[chdSectorBytes];
    std::memcpy(copy, sector, sizeof(copy));
    writeSectorEcc(copy);
    return std::memcmp(copy + eccStart, sector + eccStart, chdSectorBytes - eccStart) == 0;
}

FLAC__StreamEncoderWriteStatus flacEncoded(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                           size_t bytes, uint32_t samples, uint32_t,
                                           void* context) {
    // The stream header and STREAMINFO come with no samples: hunks keep the frames only.
    if (samples == 0) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    auto& out = *static_cast<std::vector<uint8_t>*>(context);
    out.insert(out.end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

} // namespace

// The encoder's counterpart: library states and the FLAC sample buffer, kept between hunks.
struct ChdEncoder::Libraries {
    z_stream deflater{};
    bool deflaterReady = false;
    lzma_stream lzma = LZMA_STREAM_INIT;
    FLAC__StreamEncoder* flac = nullptr;
    std::vector<FLAC__int32> samples;

    ~Libraries() {
        if (deflaterReady) deflateEnd(&deflater);
        lzma_end(&lzma);
        if (flac) FLAC__stream_encoder_delete(flac);
    }

    // Raw deflate at zlib's best level, appended to `out`; false once `out` would reach
    // `limit` bytes.
    ChdEncoder::Result deflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                               size_t limit, std::string& problem) {
        if (!deflaterReady) {
            if (deflateInit2(&deflater, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8,
                             Z_DEFAULT_STRATEGY) != Z_OK) {
                problem = "zlib could not start";
                return ChdEncoder::Result::failed;
            }
            deflaterReady = true;
        } else {
            deflateReset(&deflater);
        }
        const size_t start = out.size();
        // Also keeps the resize below from cutting off bytes already in `out`.
        if (start >= limit) return ChdEncoder::Result::tooLarge;
        out.resize(limit);
        deflater.next_in = const_cast<Bytef*>(data);
        deflater.avail_in = static_cast<uInt>(size);
        deflater.next_out = out.data() + start;
        deflater.avail_out = static_cast<uInt>(limit - start);
        const int code = ::deflate(&deflater, Z_FINISH);
        // Trims to what was used: with 3 bytes present, a limit of 1000 and 400 bytes produced,
        // avail_out is 597 and the size becomes 403. A stream ending exactly at the limit still
        // counts as encoded here; the size checks in encode turn it down.
        out.resize(limit - deflater.avail_out);
        if (code == Z_STREAM_END) return ChdEncoder::Result::encoded;
        // With Z_FINISH, these codes mean that the output space ran out before the stream ended.
        if (code == Z_OK || code == Z_BUF_ERROR) return ChdEncoder::Result::tooLarge;
        problem = "zlib failed (" + std::to_string(code) + ")";
        return ChdEncoder::Result::failed;
    }

    // Raw LZMA1 with the dictionary sized to the data and no end mark: readers stop when
    // the hunk is full.
    ChdEncoder::Result lzmaEncode(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                                  size_t limit, std::string& problem) {
        lzma_options_lzma options{};
        if (lzma_lzma_preset(&options, chdLzmaPreset)) {
            problem = "liblzma has no preset " + std::to_string(chdLzmaPreset);
            return ChdEncoder::Result::failed;
        }
        // Overrides the preset's dictionary and properties with the values unlzma assumes.
        options.dict_size = lzmaDictionaryFor(static_cast<uint32_t>(size));
        options.lc = 3;
        options.lp = 0;
        options.pb = 2;
        // LZMA1EXT lets the end mark be left out, and no flags means it is.
        options.ext_flags = 0;
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        lzma_ret code = lzma_raw_encoder(&lzma, filters);
        if (code != LZMA_OK) {
            problem = "liblzma could not start (" + std::to_string(code) + ")";
            return ChdEncoder::Result::failed;
        }
        const size_t start = out.size();
        if (start >= limit) return ChdEncoder::Result::tooLarge;
        out.resize(limit);
        lzma.next_in = data;
        lzma.avail_in = size;
        lzma.next_out = out.data() + start;
        lzma.avail_out = limit - start;
        // LZMA_FINISH is repeated until the stream ends, an error comes up or the space is used
        // up.
        do code = lzma_code(&lzma, LZMA_FINISH);
        while (code == LZMA_OK && lzma.avail_out > 0);
        out.resize(limit - lzma.avail_out);
        if (code == LZMA_STREAM_END) return ChdEncoder::Result::encoded;
        if (code == LZMA_OK || code == LZMA_BUF_ERROR) return ChdEncoder::Result::tooLarge;
        problem = "liblzma failed (" + std::to_string(code) + ")";
        return ChdEncoder::Result::failed;
    }
};

ChdEncoder::ChdEncoder(uint32_t hunkBytes)
    : hunkBytes(hunkBytes), frames(hunkBytes / chdFrameBytes), eccBitmap((frames + 7) / 8),
      sectors(size_t(frames) * chdSectorBytes), subcode(size_t(frames) * chdSubcodeBytes),
      libraries(std::make_unique<Libraries>()) {}

ChdEncoder::~ChdEncoder() = default;

bool ChdEncoder::load(const uint8_t* data, std::string& problem) {
    // Only the pointer is kept, and encodeFlac reads through it: the caller's hunk must stay valid
    // and unchanged until the last encode call.
    hunk = data;
    // Bits are only ever set below, so those of the previous hunk must go first.
    std::fill(eccBitmap.begin(), eccBitmap.end(), 0);
    for (uint32_t f = 0; f < frames; ++f) {
        const uint8_t* frame = data + size_t(f) * chdFrameBytes;
        uint8_t* sector = &sectors[size_t(f) * chdSectorBytes];
        std::memcpy(sector, frame, chdSectorBytes);
        std::memcpy(&subcode[size_t(f) * chdSubcodeBytes], frame + chdSectorBytes, chdSubcodeBytes);
        if (rebuildsExactly(sector)) {
            eccBitmap[f / 8] |= static_cast<uint8_t>(1u << (f % 8));
            // Zeros compress to almost nothing, and the decoder rebuilds these bytes from the
            // bitmap. Only the copy in `sectors` changes; the caller's hunk stays whole for FLAC.
            std::memset(sector, 0, sizeof(sectorSync));
            std::memset(sector + eccStart, 0, chdSectorBytes - eccStart);
        }
    }
    deflatedSubcode.clear();
    // The subcode is compressed once here and shared by all codecs tried. Running out of space is
    // no failure: the buffer is then hunkBytes long, and encode answers tooLarge.
    return libraries->deflate(subcode.data(), subcode.size(), deflatedSubcode, hunkBytes,
                              problem) != Result::failed;
}

ChdEncoder::Result ChdEncoder::encode(uint32_t codec, std::vector<uint8_t>& out,
                                      std::string& problem) {
    out.clear();
    // Besides sparing useless work, this keeps the limit in encodeWrapped from wrapping below
    // zero.
    if (deflatedSubcode.size() >= hunkBytes) return Result::tooLarge;
    const Result result =
        codec == chdCodecFlac ? encodeFlac(out, problem) : encodeWrapped(codec, out, problem);
    if (result != Result::encoded) return result;
    // The result must be strictly smaller than the raw hunk. After any result but encoded, `out`
    // may hold a partial stream and is not to be used.
    if (out.size() + deflatedSubcode.size() >= hunkBytes) return Result::tooLarge;
    out.insert(out.end(), deflatedSubcode.begin(), deflatedSubcode.end());
    return Result::encoded;
}

// ECC bitmap, base length, sector stream; the subcode stream follows.
ChdEncoder::Result ChdEncoder::encodeWrapped(uint32_t codec, std::vector<uint8_t>& out,
                                             std::string& problem) {
    const size_t lengthBytes = hunkBytes < 65536 ? 2 : 3;
    out.assign(eccBitmap.begin(), eccBitmap.end());
    // Leaves room for the length, which is known only after compression and filled in at the end.
    out.resize(out.size() + lengthBytes);
    const size_t headerBytes = out.size();
    const size_t limit = hunkBytes - deflatedSubcode.size();
    Result result;
    if (codec == chdCodecLzma)
        result = libraries->lzmaEncode(sectors.data(), sectors.size(), out, limit, problem);
    else if (codec == chdCodecDeflate)
        result = libraries->deflate(sectors.data(), sectors.size(), out, limit, problem);
    else {
        problem = "codec '" + chdTagText(codec) + "' cannot be written";
        return Result::failed;
    }
    if (result != Result::encoded) return result;
    const size_t baseLength = out.size() - headerBytes;
    // Highest byte first: 4660 in two bytes is stored as 0x12, 0x34. Two bytes suffice because the
    // stream stays below hunkBytes, which is then under 65536.
    for (size_t i = 0; i < lengthBytes; ++i)
        out[eccBitmap.size() + i] = static_cast<uint8_t>(baseLength >> (8 * (lengthBytes - 1 - i)));
    return Result::encoded;
}

// The sector bytes as 16-bit big-endian stereo samples, frames only.
ChdEncoder::Result ChdEncoder::encodeFlac(std::vector<uint8_t>& out, std::string& problem) {
    Libraries& lib = *libraries;
    if (!lib.flac && !(lib.flac = FLAC__stream_encoder_new())) {
        problem = "libFLAC could not start";
        return Result::failed;
    }
    const uint32_t pairs = frames * chdSectorBytes / 4;
    lib.samples.resize(size_t(pairs) * 2);
    for (uint32_t f = 0; f < frames; ++f) {
        // Reads the original hunk, not `sectors`, whose sync and ECC may be zeroed: the FLAC
        // layout has no bitmap to tell the decoder to restore them.
        const uint8_t* from = hunk + size_t(f) * chdFrameBytes;
        FLAC__int32* to = &lib.samples[size_t(f) * chdSectorBytes / 2];
        // The cast to 16 bits restores the sign before widening: bytes 0xFF 0xFE become -2, not
        // 65534.
        for (uint32_t i = 0; i < chdSectorBytes / 2; ++i)
            to[i] = static_cast<int16_t>(from[2 * i] << 8 | from[2 * i + 1]);
    }
    FLAC__StreamEncoder* encoder = lib.flac;
    // Set again for each hunk, since finishing an encoder puts its settings back to their
    // defaults.
    const bool set = FLAC__stream_encoder_set_verify(encoder, false) &&
                     FLAC__stream_encoder_set_channels(encoder, 2) &&
                     FLAC__stream_encoder_set_bits_per_sample(encoder, 16) &&
                     FLAC__stream_encoder_set_sample_rate(encoder, 44100) &&
                     FLAC__stream_encoder_set_compression_level(encoder, chdFlacLevel) &&
                     FLAC__stream_encoder_set_blocksize(encoder, cdFlacBlockSize(frames)) &&
                     FLAC__stream_encoder_set_total_samples_estimate(encoder, pairs);
    if (!set || FLAC__stream_encoder_init_stream(encoder, flacEncoded, nullptr, nullptr, nullptr,
                                                 &out) != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        problem = "libFLAC could not start";
        return Result::failed;
    }
    // The count is per channel, so it is pairs, half the number of values in the buffer.
    const bool processed =
        FLAC__stream_encoder_process_interleaved(encoder, lib.samples.data(), pairs);
    // Called even when processing failed, to make the encoder ready for the next hunk. It may
    // still write a last frame, so the size of `out` is final only afterwards.
    const bool finished = FLAC__stream_encoder_finish(encoder);
    if (!processed || !finished) {
        problem = "libFLAC failed";
        return Result::failed;
    }
    return out.size() < hunkBytes ? Result::encoded : Result::tooLarge;
}
