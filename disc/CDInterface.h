// The open disc: owns the track table and the reader, subchannel source and audio
// player that serve it. At most one exists (currentDisc). Host thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/CDTime.h"
#include "base/Track.h"
#include "disc/LibCrypt.h"
#include "platform/Storage.h"

class FileInterface;
class SubchannelData;
class CDDAData;
class DiscPreload;
struct DiscImage;

class CDInterface {
public:
    // Sets hostTimeLayout from the host executable's name.
    CDInterface();
    ~CDInterface();
    CDInterface(const CDInterface&) = delete;
    CDInterface& operator=(const CDInterface&) = delete;

    enum class Patches { apply, leaveOut };
    // A disc in the drive reads ahead of the host as the settings say; a tool's reads the
    // image as it comes.
    enum class Serving { tool, host };
    // Builds reader, track table, player and subchannel source; raises on failure and
    // keeps whatever was built until then. Tools that check the image as dumped leave a
    // patch found beside it out.
    void open(const std::string& path, Patches patches = Patches::apply,
              Serving serving = Serving::tool);

    // Entry 0 is the lead-out, entry k the k-th track; raises past the end.
    Track getTrack(unsigned int index) const;
    size_t trackCount() const { return tracks.size(); }
    // Whether t lies in an audio track (its pregap included).
    bool inAudioTrack(const CDTime& t) const;
    // The play position while audio plays, else the last sector sought (also once a play-one
    // track has run out).
    CDTime drivePosition() const;

    // Absent until open got that far.
    FileInterface* reader() const { return file.get(); }
    SubchannelData* subchannelSource() const { return subchannel.get(); }
    CDDAData* player() const { return cdda.get(); }

    // What the last open used, for tools that describe an image.
    const std::string& layoutFileName() const { return layoutFile; }
    // The open's table rule and where its tracks come from; empty before an open.
    const DiscImage& description() const;
    // The disc's id and protection, as the open found them.
    const LibCryptStatus& libCrypt() const { return protection; }

    // Starts copying the disc's files into memory, unless that would take more than half
    // of the free memory (said in the trace); the disc in the drive does so at open when
    // "preload" is on. Null before an open. A tool that says it itself leaves the trace out.
    DiscPreload* preload(bool traced = true);
    const DiscPreload* preloaded() const { return copy.get(); }

private:
    // Takes over what an open built, also when it failed part way.
    void keep(DiscImage& image);

    std::vector<Track> tracks;
    std::unique_ptr<SubchannelData> subchannel;
    std::unique_ptr<CDDAData> cdda;
    std::unique_ptr<FileInterface> file;
    std::string layoutFile;
    // The open's table rule and track origins; its reader has moved to `file`.
    std::unique_ptr<DiscImage> image;
    LibCryptStatus protection;
    // The files the open read the disc from, each once.
    std::vector<OpenedFiles::File> files;
    std::unique_ptr<DiscPreload> copy;
};

extern std::unique_ptr<CDInterface> currentDisc;
// getMSFBuffer layout the host expects for track addresses: 1 (fsmBinary) or 3 (msfBCD).
extern int hostTimeLayout;

// The layout for a host executable path; `known` false means the name could not be obtained.
int timeLayoutForHost(const std::string& executablePath, bool known);
