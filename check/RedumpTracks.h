// Cuts a disc into the track files a dump catalogue lists (one raw file per track, each
// pregap with the track after it), from any image the plugin reads, as dumped; reads them
// and hashes them. Used by the command-line tool and the writers, on their thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/CDTime.h"
#include "base/Progress.h"
#include "check/Digests.h"

struct DiscImage;

struct RebuiltTrack {
    int number = 0;
    bool audio = false;
    uint32_t firstLba = 0; // LBA 0 at 00:02:00
    uint32_t sectors = 0;
    // From the file's start to INDEX 01: the pregap the file holds.
    uint32_t pregapSectors = 0;
    // Part of the track is a pregap the image does not hold, read as zeros.
    bool zerosAssumed = false;
    Digests digests;
};

struct RebuiltDisc {
    std::string game;      // the image's base name, as the catalogue names the set
    std::string imageFile; // the file opened (a sheet for a sheet)
    std::vector<RebuiltTrack> tracks;
    uint32_t leadOutLba = 0; // the files tile the disc from LBA 0 to here
    bool cancelled = false;
};

// Opens `path` as the catalogue sees it: the bytes as dumped (a PPF patch beside it only
// when `patched`), the disc's true table whatever the settings, no side files. `disc`
// (from 1) picks one disc of a playlist or of a file of several; 0 the first.
void openAsDumped(const std::string& path, DiscImage& image, size_t disc = 0, bool patched = false);

// Where each track file lies. Raises for Alcohol and Nero images of 2048-byte (or other
// cooked) sectors; sheets and ISO images of them give the sectors their readers build.
RebuiltDisc cutTracks(const DiscImage& image);

// Receives the track files' bytes in disc order, a run of whole sectors at a time.
class TrackSink {
public:
    static constexpr uint32_t defaultRunSectors = DigestPipeline::pieceBytes / bytesPerFrame;

    virtual ~TrackSink() = default;
    // The longest run it takes at once.
    virtual uint32_t runSectors() const { return defaultRunSectors; }
    // Where the next run is read to (room for runSectors()); null: a buffer of the reader's.
    virtual uint8_t* buffer() { return nullptr; }
    // `count` sectors of track `track` (an index into the cut's tracks) from `lba` on, in
    // the buffer last given; `endsTrack` on the last run of a track (a track of no sectors
    // gets one empty run).
    virtual void take(size_t track, uint32_t lba, const uint8_t* sectors, uint32_t count,
                      bool endsTrack) = 0;
};

// Reads every sector of the cut once, in disc order. False when the progress cancels. A
// sector the image cannot give raises, naming the sector and the image.
bool readTracks(DiscImage& image, const RebuiltDisc& disc, TrackSink& sink, Progress& progress);
// The same for the sectors from `fromLba` up to `toLba` only; the progress counts those.
bool readTracks(DiscImage& image, const RebuiltDisc& disc, TrackSink& sink, Progress& progress,
                uint32_t fromLba, uint32_t toLba);

// Hashes each track file as its runs pass; finish() gives the digests, one per track.
class HashingSink : public TrackSink {
public:
    // `withMd5` as for DigestPipeline.
    explicit HashingSink(bool withMd5 = true) : pipeline(withMd5) {}
    uint8_t* buffer() override;
    void take(size_t track, uint32_t lba, const uint8_t* sectors, uint32_t count,
              bool endsTrack) override;
    std::vector<Digests> finish();

private:
    DigestPipeline pipeline;
};

// Hashes every track file (the digests of `disc`'s tracks); false when cancelled.
bool hashTracks(DiscImage& image, RebuiltDisc& disc, Progress& progress);

// openAsDumped, cutTracks and hashTracks; `cancelled` set when the progress cancels.
RebuiltDisc rebuildTracks(const std::string& path, Progress& progress);
