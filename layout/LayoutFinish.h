// One place turns any source's layout into the disc's track table and the spans behind
// its sectors, under the pregap rule in force.
#pragma once

#include <vector>

#include "base/DiscLayout.h"
#include "base/Track.h"

// The table rule: the default moves only the first track by 2 s; the accurate rule gives
// the disc's true table (every track at INDEX 01 + 2 s, PREGAP lines as unstored sectors).
enum class PregapRule { firstTrackOnly, accurate };

struct FinishedDisc {
    std::vector<Track> tracks; // entry 0 the lead-out
    std::vector<ImageSpan> spans;
};

FinishedDisc finishLayout(const DiscLayout& layout, PregapRule rule);
