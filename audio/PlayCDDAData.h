// CD audio players: the disc's audio tracks played on the sound device. One per open
// disc, owned by it; play, stop and queries come from the host's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/CDTime.h"
#include "base/Track.h"

class FileInterface;

class CDDAData {
public:
    virtual ~CDDAData() = default;
    // Opens the player's own reader on the image the disc reads.
    virtual void openFile(const FileInterface& image) = 0;
    // 0 started or moved, -1 failed.
    virtual int play(const CDTime& t) = 0;
    virtual int stop() = 0;
    // The "volume" setting: a percentage; unreadable text means full volume.
    void setVolume(const std::string& text) { volume = volumeOf(text); }
    // The "repeat" setting; any text but the three words means repeat all.
    void setRepeatMode(const std::string& text) { repeatMode = repeatModeOf(text); }
    // What the two settings' texts mean, for whatever shows them: a gain from 0 to 1, and
    // 0 play one, 1 repeat one, 2 repeat all.
    static float volumeOf(const std::string& text);
    static int repeatModeOf(const std::string& text);
    virtual bool isPlaying() { return false; }
    virtual CDTime position() { return CDTime(); }
    // A muted player plays on, positions and all, in silence: for a host that sounds the
    // audio itself.
    void setMuted(bool on) { muted = on; }
    bool isMuted() const { return muted; }

    int repeatMode = 2;
    float volume = 1.0f;

protected:
    std::atomic<bool> muted{false};
};

// The player of a disc without audio tracks.
class NoCDDAData : public CDDAData {
public:
    void openFile(const FileInterface&) override {}
    int play(const CDTime&) override { return -1; }
    int stop() override { return -1; }
};

// Where a play request starts and how far it runs.
struct Stretch {
    bool playable = false; // false when the adjusted start lies at or past the stretch's end
    CDTime start;          // the adjusted time
    CDTime end;            // exclusive
    CDTime restart;        // where the repeating modes continue
};

// The track choice and start adjustment for a request at t (entry 0 is the lead-out,
// entry 1 the data track; audio tracks start at entry 2). No stretch runs past `imageEnd`.
Stretch planStretch(const std::vector<Track>& tracks, const CDTime& t, int repeatMode,
                    const CDTime& imageEnd);

// Streams the audio tracks to the sound device with a reader of its own. The device's
// thread runs the callback; play, stop and queries take SDL's audio lock while it runs.
class PlayCDDAData : public CDDAData {
public:
    explicit PlayCDDAData(std::vector<Track> tracks);
    ~PlayCDDAData() override;
    void openFile(const FileInterface& image) override;
    int play(const CDTime& t) override;
    int stop() override;
    // False once a play-one stretch has ended, as a host waiting for the track's end expects.
    bool isPlaying() override;
    CDTime position() override;

    static void audioCallback(void* player, uint8_t* stream, int length);

private:
    void fill(uint8_t* stream, int length);
    // Writes a streaming failure to standard error, once until the next play.
    void reportOnce(const char* failure);
    const uint8_t* sectorAt(const CDTime& t);

    CDTime currentTime;
    CDTime endTime;
    CDTime restartTime;
    CDTime requestedTime;
    int sectorOffset = 0;
    std::unique_ptr<FileInterface> reader;
    std::vector<Track> tracks;
    bool playing = false;
    bool audioReady = false;
    // Written by the callback, read by the host's thread.
    std::atomic<bool> ended{false};
    std::atomic<bool> failureReported{false};
    uint8_t silence[2352] = {};
};

// The silent player for fewer than three table entries, else the streaming player
// opened on the image.
std::unique_ptr<CDDAData> createCDDAData(const std::vector<Track>& tracks,
                                         const FileInterface& image);
