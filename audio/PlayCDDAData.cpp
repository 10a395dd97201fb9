/*
 * Plays a disc's audio tracks by handing sectors from a private reader to SDL, a buffer at a time.
 * planStretch turns a requested time into a start, an end and a restart point; play stores these
 * and opens the device, and from then on fill, on SDL's thread, moves currentTime and sectorOffset
 * along the stretch. The host's thread changes or copies those fields under SDL's audio lock while
 * the device is open. openFile must come before play, which asks the reader for the disc's length.
 */
#include "audio/PlayCDDAData.h"

#include <SDL/SDL.h>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "base/SettingsStore.h"
#include "file/FileInterface.h"

namespace {
constexpr int framesPerBuffer = 2352;  // 9408 bytes: four sectors exactly
constexpr int bytesPerSampleFrame = 4; // left and right, 16 bits each
const CDTime twoSeconds{0, 2, 0};

// Joins two little-endian bytes and truncates toward zero: bytes 00 40 are 16384, which a gain of
// 0.5 makes 8192. A gain from 0 to 1 keeps the result within 16 bits.
int16_t scaled(const uint8_t* sample, float volume) {
    const int16_t value = static_cast<int16_t>(sample[0] | sample[1] << 8);
    return static_cast<int16_t>(static_cast<double>(value) * static_cast<double>(volume));
}

CDTime limitOf(const Track& track) { return track.start + track.length; }
} // namespace

Stretch planStretch(const std::vector<Track>& tracks, const CDTime& t, int repeatMode,
                    const CDTime& imageEnd) {
    Stretch stretch;
    const size_t n = tracks.size();
    if (n < 3) return stretch;
    size_t i = 2;
    while (i < n - 1 && t > tracks[i + 1].start) ++i;
    // Requests within two seconds of a track boundary snap to it. With tracks at 10:00:00 and
    // 14:00:00, 10:01:00 starts at 10:00:00, and 13:59:00 starts at 14:00:00 with i moved on, so
    // the end comes from the later track.
    if (t < tracks[i].start + twoSeconds) {
        stretch.start = tracks[i].start;
    } else if (i + 1 < n && t > tracks[i + 1].start - twoSeconds) {
        stretch.start = tracks[++i].start;
    } else {
        stretch.start = t;
    }
    if (repeatMode == 0 || repeatMode == 1) {
        stretch.restart = stretch.start;
        stretch.end = limitOf(tracks[i]);
    } else {
        stretch.end = limitOf(tracks[n - 1]);
        stretch.restart = tracks[2].start;
    }
    // A PREGAP can push the last track past the data: the image end ends a stretch as the
    // stretch's own end does.
    if (stretch.end > imageEnd) stretch.end = imageEnd;
    // When repeating all, a start beyond the clamped end goes back to the first audio track; in
    // the other modes it makes the stretch unplayable.
    if (repeatMode != 0 && repeatMode != 1 && stretch.start > stretch.end)
        stretch.start = stretch.restart;
    stretch.playable = stretch.start < stretch.end && stretch.restart < stretch.end;
    return stretch;
}

PlayCDDAData::PlayCDDAData(std::vector<Track> table) : tracks(std::move(table)) {
    std::cout << "PlayCDDAData::PlayCDDAData\n";
    setVolume(SettingsStore::value("volume"));
    setRepeatMode(SettingsStore::value("repeat"));
}

// The device closes first, because its callback reads through the reader released next.
PlayCDDAData::~PlayCDDAData() {
    if (playing) {
        std::cout << "PlayCDDAData::stop\n";
        SDL_CloseAudio();
        playing = false;
    }
    reader.reset();
    if (audioReady) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void PlayCDDAData::openFile(const FileInterface& image) {
    std::cout << "PlayCDDAData::openFile(" << image.getFileName() << ")\n";
    reader = image.reopen();
    // Without sound the disc still opens: play reports the device failure instead.
    audioReady = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (!audioReady) std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    reader->cacheMode = 0;
}

int PlayCDDAData::play(const CDTime& t) {
    std::cout << "PlayCDDAData::play\n";
    // Compares the time as requested, not as adjusted, so a host repeating its play command does
    // not restart the sound. After a play-one stretch has ended, the same time plays again.
    if (playing && t == requestedTime && !ended) return 0;
    std::cout << "Requested time:" << t;
    const Stretch stretch = planStretch(tracks, t, repeatMode, reader->getCDLength());
    std::cout << "Adjusted time:" << stretch.start;
    std::cout.flush();
    // Refused before any field changes, so a stretch already playing carries on.
    if (!stretch.playable) return -1;

    // The callback uses all of these fields; under the lock it sees either the old stretch or the
    // new one, never a mixture.
    if (playing) SDL_LockAudio();
    requestedTime = t;
    restartTime = stretch.restart;
    endTime = stretch.end;
    currentTime = stretch.start;
    sectorOffset = 0;
    ended = false;
    failureReported = false;
    // The device is still open, even after a play-one stretch has ended, so the new fields are
    // enough to move the sound.
    if (playing) {
        SDL_UnlockAudio();
        return 0;
    }

    if (!audioReady) audioReady = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    SDL_AudioSpec desired;
    std::memset(&desired, 0, sizeof desired);
    desired.freq = 44100;
    desired.format = AUDIO_S16LSB;
    desired.channels = 2;
    desired.samples = framesPerBuffer;
    desired.callback = [](void* user, Uint8* stream, int length) {
        audioCallback(user, stream, length);
    };
    desired.userdata = this;
    // With no obtained spec requested, SDL converts to the device's own format, and fill can rely
    // on 16-bit little-endian stereo.
    if (!audioReady || SDL_OpenAudio(&desired, nullptr) < 0) {
        std::fprintf(stderr, "Couldn't open audio: %s\n", SDL_GetError());
        return -1;
    }
    std::cout << "(" << desired.samples << ") (" << framesPerBuffer << ")\n";
    std::cout.flush();
    // SDL opens the device paused; callbacks begin here, after the stretch is in place.
    SDL_PauseAudio(0);
    playing = true;
    return 0;
}

// Leaves currentTime alone, so position still tells where the sound stopped.
int PlayCDDAData::stop() {
    std::cout << "PlayCDDAData::stop\n";
    std::cout.flush();
    if (playing) {
        SDL_CloseAudio();
        playing = false;
        ended = false;
    }
    return 0;
}

bool PlayCDDAData::isPlaying() { return playing && !ended; }

CDTime PlayCDDAData::position() {
    // With the device closed no callback can move the time; otherwise the lock keeps the copy from
    // mixing two positions.
    if (!playing) return currentTime;
    SDL_LockAudio();
    CDTime at = currentTime;
    SDL_UnlockAudio();
    return at;
}

void PlayCDDAData::reportOnce(const char* failure) {
    // The exchange returns the old flag, so only the first failure since play prints.
    if (!failureReported.exchange(true)) std::fprintf(stderr, "PlayCDDAData: %s\n", failure);
}

void PlayCDDAData::audioCallback(void* player, uint8_t* stream, int length) {
    static_cast<PlayCDDAData*>(player)->fill(stream, length);
}

const uint8_t* PlayCDDAData::sectorAt(const CDTime& t) {
    // Checked here so a stretch past the image ends in silence, never in a raise.
    if (t >= reader->getCDLength()) return nullptr;
    reader->seek(t);
    return reader->getBuffer();
}

// Runs on the sound device's thread under SDL's audio lock: copies and scales only.
// A reader failure silences the rest of the buffer; it is reported once, on standard error.
void PlayCDDAData::fill(uint8_t* stream, int length) {
    const int mode = repeatMode;
    // Muting only zeroes the gain: sectors are still read and the position advances.
    const float gain = muted ? 0.0f : volume;
    const int frames = length / bytesPerSampleFrame;
    int done = 0;
    QuietRaise quiet;
    try {
        const uint8_t* sector = ended ? silence : sectorAt(currentTime);
        for (; sector && done < frames; ++done) {
            // Tested before a sample is taken, not after. A 9408-byte buffer begun at offset 0
            // plays four sectors but steps the time three times; the next call makes the fourth
            // step.
            if (sectorOffset == static_cast<int>(sectorBytes)) {
                currentTime = currentTime + oneFrame;
                if (currentTime >= endTime) {
                    if (mode == 0) {
                        // Steps back so that position stays on the last sector played while
                        // silence follows.
                        currentTime = currentTime - oneFrame;
                        ended = true;
                    } else {
                        currentTime = restartTime;
                    }
                }
                // Reset before the read, so if the read fails the next callback tries this sector
                // from its beginning.
                sectorOffset = 0;
                sector = ended ? silence : sectorAt(currentTime);
                if (!sector) break;
            }
            uint8_t* out = stream + done * bytesPerSampleFrame;
            const int16_t left = scaled(sector + sectorOffset, gain);
            const int16_t right = scaled(sector + sectorOffset + 2, gain);
            out[0] = static_cast<uint8_t>(left & 0xFF);
            out[1] = static_cast<uint8_t>((left >> 8) & 0xFF);
            out[2] = static_cast<uint8_t>(right & 0xFF);
            out[3] = static_cast<uint8_t>((right >> 8) & 0xFF);
            sectorOffset += bytesPerSampleFrame;
        }
        if (done < frames) reportOnce("the stretch runs past the end of the image");
    } catch (const Exception& error) {
        // No exception may leave through SDL's C code, so both handlers end here.
        reportOnce(error.messageLines().at(0).c_str());
    } catch (...) {
        reportOnce("read failed");
    }
    // Frames already written are kept; the remainder is zeroed, which is silence in signed
    // samples.
    std::memset(stream + done * bytesPerSampleFrame, 0,
                static_cast<size_t>(length - done * bytesPerSampleFrame));
}
