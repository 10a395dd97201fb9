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

// The last time a drive can tell: a BCD minute stops at 99. Every time of a table, its
// lead-out too, lies at or before it.
constexpr uint32_t lastTellableFrame = 100 * 60 * 75 - 1; // 99:59:74

// Raises "Error reading" the layout's source, with the line of the track that carries the
// disc past lastTellableFrame, when the table would run past it.
FinishedDisc finishLayout(const DiscLayout& layout, PregapRule rule);
