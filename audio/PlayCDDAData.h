// CD audio players: the disc's audio tracks played on the sound device. One per open
// disc, owned by it; play, stop and queries come from the host's thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "disc/CDInterface.h"
#include "disc/CDTime.h"

class CDDAData {
public:
    virtual ~CDDAData() = default;
    virtual void openFile(const std::string& path) = 0;
    // 0 started or moved, -1 failed.
    virtual int play(const CDTime& t) = 0;
    virtual int stop() = 0;
    // The "volume" setting: a percentage; unreadable text means full volume.
    void setVolume(const std::string& text);
    // The "repeat" setting; any text but the three words means repeat all.
    void setRepeatMode(const std::string& text);
    virtual bool isPlaying() { return false; }
    virtual CDTime position() { return CDTime(); }

    int repeatMode = 2;
    float volume = 1.0f;
};

// The player of a disc without audio tracks.
class NoCDDAData : public CDDAData {
public:
    void openFile(const std::string&) override {}
    int play(const CDTime&) override { return -1; }
    int stop() override { return -1; }
};

// The silent player for fewer than three table entries, else the streaming player
// opened on the image.
std::unique_ptr<CDDAData> createCDDAData(const std::vector<Track>& tracks, const std::string& path);
