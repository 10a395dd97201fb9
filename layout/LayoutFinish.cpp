#include "layout/LayoutFinish.h"

#include <algorithm>
#include <cstdio>

#include "base/Exception.h"

namespace {
constexpr const char* raiseSource = "LayoutFinish";

std::string timeText(uint64_t frame) {
    char text[40];
    std::snprintf(text, sizeof text, "%02llu:%02u:%02u", (unsigned long long)(frame / 4500),
                  unsigned(frame / 75 % 60), unsigned(frame % 75));
    return text;
}

// The table's times worked out wide before any is built: sums of pregaps and files that no
// time can hold would otherwise wrap and run the table backwards.
void refusePastLastTime(const DiscLayout& layout, bool accurate, uint32_t endShift) {
    const std::vector<uint32_t>& files = layout.fileFrames;
    std::vector<uint64_t> fileStart(files.size() + 1, 0);
    for (size_t k = 0; k < files.size(); ++k) fileStart[k + 1] = fileStart[k] + files[k];
    uint64_t gaps = 0;
    const LayoutTrack* past = nullptr;
    uint64_t pastStart = 0;
    for (size_t i = 0; i < layout.tracks.size() && !past; ++i) {
        const LayoutTrack& t = layout.tracks[i];
        const size_t file = files.empty() ? 0 : std::min(t.file, files.size() - 1);
        uint64_t start = fileStart[file];
        if (accurate) {
            gaps += t.unstoredPregap;
            start += 150 + gaps + std::min<uint64_t>(t.index1, files.empty() ? 0 : files[file]);
        } else {
            start += uint64_t(t.index1) + t.shift + (i == 0 ? 150 : 0);
        }
        if (start > lastTellableFrame) past = &t, pastStart = start;
    }
    // The joined table takes its length before it moves track 1: the lead-out of several
    // tracks lies 2 s before the files' end.
    const uint64_t end = fileStart.back() +
                         (accurate ? 150 + gaps : endShift + (layout.tracks.size() > 1 ? 0 : 150));
    if (!past && end <= lastTellableFrame) return;
    Exception error("Error reading " + layout.source);
    const LayoutTrack* at = past ? past : layout.tracks.empty() ? nullptr : &layout.tracks.back();
    std::string problem =
        past ? "track " + std::to_string(past->number) + " would start at " + timeText(pastStart)
             : "the disc would end at " + timeText(end);
    problem += ", after 99:59:74, the last time a drive can tell";
    error.addLine(at && at->line ? "line " + std::to_string(at->line) + ": " + problem : problem);
    RAISE(error);
}

CDTime frames(uint32_t count) { return CDTime(count, CDTime::AbsoluteFrame); }

void addLeadOut(std::vector<Track>& tracks, const CDTime& at) {
    Track leadOut;
    leadOut.start = leadOut.end = leadOut.length = at;
    tracks.insert(tracks.begin(), leadOut);
}

// The files laid end to end and read as one file would be: tracks run from one INDEX 01
// to the next, only the first moves by 2 s, and no table has pregaps.
FinishedDisc joinedFileTable(const DiscLayout& layout, const std::vector<uint32_t>& offset) {
    FinishedDisc disc;
    const size_t files = layout.fileFrames.size();
    for (size_t k = 0; k < files; ++k)
        disc.spans.push_back({offset[k] + 150, layout.fileFrames[k], int(k), 0});
    std::vector<Track>& tracks = disc.tracks;
    for (const LayoutTrack& source : layout.tracks) {
        Track track;
        track.number = source.number;
        track.audio = source.audio;
        const uint32_t fileStart = files ? offset[std::min(source.file, files - 1)] : 0;
        track.start = frames(source.index1) + frames(source.shift) + frames(fileStart);
        tracks.push_back(track);
    }
    const CDTime L = frames(offset.back()) + firstStoredSector + frames(layout.endShift);
    if (tracks.empty()) {
        Track only;
        only.start = CDTime(0, 0, 0);
        only.length = L - firstStoredSector;
        tracks.push_back(only);
    } else {
        for (size_t i = 0; i + 1 < tracks.size(); ++i)
            tracks[i].length = tracks[i + 1].start - tracks[i].start;
        tracks.back().length = L - firstStoredSector - tracks.back().start;
    }
    tracks.front().start = tracks.front().start + firstStoredSector;
    for (Track& track : tracks) track.end = track.start + track.length - oneFrame;
    addLeadOut(tracks, tracks.back().end + oneFrame);
    return disc;
}

// The true table: every track at INDEX 01 + 2 s with its pregap from INDEX 00, unstored
// pregaps put in before the first index of their track, the layout's order of tracks the
// order of the disc.
FinishedDisc trueTable(const DiscLayout& layout) {
    FinishedDisc disc;
    const std::vector<uint32_t>& fileFrames = layout.fileFrames;
    auto fileOf = [&](size_t track) {
        return std::min(layout.tracks[track].file, fileFrames.size() - 1);
    };
    uint32_t cursor = firstStoredSector.absoluteFrame();
    size_t nextTrack = 0;
    std::vector<Track> tracks(layout.tracks.size());
    for (size_t k = 0; k < fileFrames.size(); ++k) {
        uint32_t at = 0; // frames of file k placed so far
        const uint32_t fileStartDisc = cursor;
        auto place = [&](uint32_t upTo) {
            if (upTo <= at) return;
            // Stored frames that follow on in the same file stay one span, so a one-file
            // layout without unstored pregaps is still read by the plain reader.
            if (!disc.spans.empty() && disc.spans.back().file == int(k) &&
                disc.spans.back().fileFrame + disc.spans.back().frames == at)
                disc.spans.back().frames += upTo - at;
            else
                disc.spans.push_back({cursor, upTo - at, int(k), at});
            cursor += upTo - at;
            at = upTo;
        };
        uint32_t inserted = 0; // unstored frames placed inside file k so far
        for (; nextTrack < tracks.size() && fileOf(nextTrack) == k; ++nextTrack) {
            const LayoutTrack& p = layout.tracks[nextTrack];
            const uint32_t index1 = std::min(p.index1, fileFrames[k]);
            const bool hasIndex0 = p.hasIndex0 && p.index0File == k && p.index0 < index1;
            // Times that go back in the file start a track where the one above starts.
            const uint32_t first = std::max(hasIndex0 ? p.index0 : index1, at);
            place(first);
            const uint32_t gap = p.unstoredPregap;
            if (gap) {
                disc.spans.push_back({cursor, gap, ImageSpan::noFile, 0});
                cursor += gap;
                inserted += gap;
            }
            const uint32_t start = std::max(index1, first);
            place(start);
            Track& track = tracks[nextTrack];
            track.number = p.number;
            track.audio = p.audio;
            track.start = frames(fileStartDisc + inserted + start);
            track.pregapStart = track.start - frames(gap + start - first);
            // A gap written at the end of an earlier file: those sectors, already placed,
            // start the pregap, unless they lie before the track above.
            if (p.hasIndex0 && p.index0File < k && first == 0) {
                for (const ImageSpan& span : disc.spans) {
                    if (span.file != int(p.index0File) || p.index0 < span.fileFrame ||
                        p.index0 >= span.fileFrame + span.frames)
                        continue;
                    const CDTime gapStart = frames(span.discFrame + p.index0 - span.fileFrame);
                    if (nextTrack == 0 || gapStart > tracks[nextTrack - 1].start)
                        track.pregapStart = gapStart;
                }
            }
        }
        place(fileFrames[k]);
    }
    const CDTime discEnd = frames(cursor);
    for (size_t i = 0; i < tracks.size(); ++i) {
        const CDTime next = i + 1 < tracks.size() ? tracks[i + 1].start : discEnd;
        tracks[i].length = next - tracks[i].start;
        tracks[i].end = next - oneFrame;
    }
    addLeadOut(tracks, discEnd);
    disc.tracks = std::move(tracks);
    return disc;
}

} // namespace

FinishedDisc finishLayout(const DiscLayout& layout, PregapRule rule) {
    std::vector<uint32_t> offset(layout.fileFrames.size() + 1, 0);
    for (size_t k = 0; k < layout.fileFrames.size(); ++k)
        offset[k + 1] = offset[k] + layout.fileFrames[k];
    const bool accurate = rule == PregapRule::accurate || layout.trueTable;
    const bool trueTablePlaced = accurate && !layout.fileFrames.empty() && !layout.tracks.empty();
    // Under the true table a layout of no tracks, or no files, is the joined one without its
    // PREGAP line.
    refusePastLastTime(layout, trueTablePlaced, accurate ? 0 : layout.endShift);
    if (accurate && !layout.fileFrames.empty() && !layout.tracks.empty()) return trueTable(layout);
    if (!accurate) return joinedFileTable(layout, offset);
    // A layout of no tracks is one track; under the true table a PREGAP line with no
    // track after it inserts nothing.
    DiscLayout plain = layout;
    plain.endShift = 0;
    return joinedFileTable(plain, offset);
}
