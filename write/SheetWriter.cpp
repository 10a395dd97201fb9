/*
 * Writes a disc's tracks to raw files and builds the cue sheets that name them. writeSheet first
 * finds the track modes, then hands readTracks a BackgroundFiles, which takes the prints on the
 * caller's thread and writes the files on its own. The two threads share a ring of slots under one
 * mutex, and finish must return before the file list is used. Two sheets of the same layout
 * follow: one with the final names, left pending, and one with the temporary names, put in place
 * at once for reading back.
 */
#include "write/SheetWriter.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "base/Exception.h"
#include "check/RedumpDat.h"
#include "disc/DiscImage.h"
#include "platform/FileSystem.h"

namespace {
constexpr const char* raiseSource = "SheetWriter";

// Needs at least 12 readable bytes; the pattern is 00, ten times FF, 00, which opens a CD data
// sector.
bool hasSyncField(const uint8_t* sector) {
    static const uint8_t sync[12] = {0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    return std::equal(sync, sync + sizeof sync, sector);
}

// Cuts at the last dot, so "a.b.cue" gives "a.b"; a name whose only dot comes first, such as
// ".cue", is kept whole.
std::string withoutExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// "MM:SS:FF" of a count of sectors.
std::string sheetTime(uint32_t sectors) {
    char text[16];
    // 75 sectors make a second: 4660 sectors are 62 seconds and 10 sectors over, giving 01:02:10.
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", sectors / 75 / 60, sectors / 75 % 60,
                  sectors % 75);
    return text;
}

// Each track's runs go to its file on a thread of its own while the caller prints them and
// reads the next: reading and writing overlap. A file is made when its track's
// first run comes and closed after its last, so a disc of many tracks never holds many
// open. A failure on the writing thread is raised on the caller's at its next call.
class BackgroundFiles : public TrackSink {
public:
    BackgroundFiles(const std::vector<std::string>& paths,
                    std::vector<std::unique_ptr<PendingOutput>>& files, DiscPrints& prints,
                    const RebuiltDisc& cut)
        : paths(paths), files(files), printing(prints, cut), slots(4) {
        for (const RebuiltTrack& track : cut.tracks)
            trackBytes.push_back(uint64_t(track.sectors) * sectorBytes);
        // Sized once, before the thread starts, so that thread can fill entries without the lock.
        // An entry stays null until its track's first run.
        files.clear();
        files.resize(paths.size());
        for (Slot& slot : slots) slot.data.resize(size_t(runLength) * sectorBytes);
        // Started last, as work uses the slots, sizes and file list set up above.
        writer = std::thread([this] { work(); });
    }
    ~BackgroundFiles() override { stop(); }

    // About a megabyte a run: few hand-overs between the threads, few system calls.
    static constexpr uint32_t runLength = 448;
    uint32_t runSectors() const override { return runLength; }

    // Hands out the slot the next take will submit, waiting while it still holds an unwritten run.
    // With 4 slots and `submitted` at 5 that is slot 1, free again once `written` reaches 2. A
    // second call without a take between gives the same slot.
    uint8_t* buffer() override {
        std::unique_lock<std::mutex> guard(lock);
        Slot& slot = slots[submitted % slots.size()];
        changed.wait(guard, [&] { return !slot.busy || failure; });
        raiseFailure();
        return slot.data.data();
    }
    void take(size_t track, uint32_t lba, const uint8_t* sectors, uint32_t count,
              bool endsTrack) override {
        // Printed here, while the writing thread writes the run before: writing is the
        // slower half.
        printing.take(track, lba, sectors, count, endsTrack);
        {
            std::lock_guard<std::mutex> guard(lock);
            raiseFailure();
            // Only the run's description is stored here; its bytes must already be in this slot,
            // so `sectors` has to be the pointer buffer last returned.
            Slot& slot = slots[submitted % slots.size()];
            slot.track = track;
            slot.lba = lba;
            slot.count = count;
            slot.endsTrack = endsTrack;
            slot.busy = true;
            ++submitted;
        }
        changed.notify_all();
    }
    // Waits until every run is written and the files are closed.
    void finish() {
        std::unique_lock<std::mutex> guard(lock);
        // Equal counts also mean that the finish of a track's file, done before its last run is
        // counted, is over.
        changed.wait(guard, [&] { return written == submitted || failure; });
        raiseFailure();
    }

private:
    struct Slot {
        std::vector<uint8_t> data;
        size_t track = 0;
        uint32_t lba = 0, count = 0;
        bool endsTrack = false;
        bool busy = false;
    };

    // Call with the lock held. The failure is kept, so each later call raises it again.
    void raiseFailure() {
        if (failure) RAISE(*failure);
    }

    // The thread leaves only when `written` has caught up with `submitted`, so runs already handed
    // over are still processed before the join.
    void stop() {
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
        }
        changed.notify_all();
        if (writer.joinable()) writer.join();
    }

    void work() {
        QuietRaise quiet; // shown once, by the caller
        for (;;) {
            Slot* slot;
            {
                std::unique_lock<std::mutex> guard(lock);
                changed.wait(guard, [&] { return stopping || written < submitted; });
                if (written == submitted) return;
                slot = &slots[written % slots.size()];
            }
            // File work is done without the lock: a busy slot belongs to this thread, and the
            // caller can fill the others meanwhile.
            try {
                std::unique_ptr<PendingOutput>& file = files[slot->track];
                if (!file) {
                    file = std::make_unique<PendingOutput>(paths[slot->track]);
                    // A page cache takes writes into room set aside a quarter faster.
                    file->reserve(trackBytes[slot->track]);
                }
                file->write(slot->data.data(), size_t(slot->count) * sectorBytes);
                if (slot->endsTrack) file->finish();
            } catch (const Exception& error) {
                std::lock_guard<std::mutex> guard(lock);
                failure = error;
            }
            {
                std::lock_guard<std::mutex> guard(lock);
                // Done after a failure too, so that the counts still meet and the loop can end.
                slot->busy = false;
                ++written;
                if (failure) stopping = true;
            }
            changed.notify_all();
        }
    }

    const std::vector<std::string>& paths;
    std::vector<uint64_t> trackBytes;
    std::vector<std::unique_ptr<PendingOutput>>& files;
    PrintingSink printing;
    std::vector<Slot> slots;
    std::mutex lock;
    // Signals both new runs and freed slots, so each wait tests its own condition.
    std::condition_variable changed;
    // Runs handed over and runs dealt with. Both only grow; the remainder by the slot count picks
    // the slot.
    uint64_t submitted = 0, written = 0;
    bool stopping = false;
    std::optional<Exception> failure;
    std::thread writer;
};

void writeWhole(PendingOutput& file, const std::string& text) {
    file.write(text.data(), text.size());
    file.finish();
}

} // namespace

std::vector<std::string> trackModes(DiscImage& image, const RebuiltDisc& cut) {
    std::vector<std::string> modes;
    std::vector<uint8_t> sector(sectorBytes);
    for (size_t k = 0; k < cut.tracks.size(); ++k) {
        const RebuiltTrack& track = cut.tracks[k];
        if (track.audio) {
            modes.push_back("AUDIO");
            continue;
        }
        // A sheet that names the mode is the fallback for sectors that do not say it.
        std::string mode = "MODE2/2352";
        if (k < image.origins.size() && image.origins[k].mode == "MODE1/2352") mode = "MODE1/2352";
        // A track that is all pregap has no later sector to read and keeps the fallback.
        if (track.pregapSectors < track.sectors) {
            const uint32_t lba = track.firstLba + track.pregapSectors;
            image.reader->readSectors(CDTime(lba, CDTime::AbsoluteFrame) + firstStoredSector, 1,
                                      sector.data());
            // Byte 15 is the mode, after 12 sync bytes and 3 address bytes; a value other than 1
            // or 2 leaves the fallback.
            if (hasSyncField(sector.data()) && (sector[15] == 1 || sector[15] == 2))
                mode = sector[15] == 1 ? "MODE1/2352" : "MODE2/2352";
        }
        modes.push_back(mode);
    }
    return modes;
}

// `modes` and `files` need an entry for each track, in the cut's order. Times count from the start
// of the track's own file: a pregap of 150 sectors gives INDEX 01 00:02:00.
std::string redumpSheet(const RebuiltDisc& cut, const std::vector<std::string>& modes,
                        const std::vector<std::string>& files) {
    std::string sheet;
    for (size_t k = 0; k < cut.tracks.size(); ++k) {
        const RebuiltTrack& track = cut.tracks[k];
        char number[8];
        std::snprintf(number, sizeof number, "%02d", track.number);
        sheet += "FILE \"" + files[k] + "\" BINARY\r\n";
        sheet += "  TRACK " + std::string(number) + " " + modes[k] + "\r\n";
        if (track.pregapSectors) sheet += "    INDEX 00 00:00:00\r\n";
        sheet += "    INDEX 01 " + sheetTime(track.pregapSectors) + "\r\n";
    }
    return sheet;
}

std::vector<std::string> sheetTrackPaths(const std::string& sheetPath, size_t tracks) {
    const std::string folder = folderOf(sheetPath);
    const std::string name = withoutExtension(fileNameOf(sheetPath));
    std::vector<std::string> paths;
    // Numbered from 1 by position in the cut, not by the track's own number.
    for (size_t k = 1; k <= tracks; ++k) paths.push_back(folder + redumpTrackName(name, k, tracks));
    return paths;
}

// The path stays empty until writeSheet has put the check sheet in place, so an earlier failure
// leaves nothing to remove here.
WrittenSheet::~WrittenSheet() {
    if (!checkSheetPath.empty()) removeFile(checkSheetPath);
}

bool writeSheet(DiscImage& image, const RebuiltDisc& cut, const std::string& sheetPath,
                WrittenSheet& written, DiscPrints& prints, Progress& progress) {
    const std::vector<std::string> modes = trackModes(image, cut);
    written.sheetPath = sheetPath;
    written.trackPaths = sheetTrackPaths(sheetPath, cut.tracks.size());
    {
        BackgroundFiles files(written.trackPaths, written.files, prints, cut);
        if (!readTracks(image, cut, files, progress)) {
            // The writing thread uses the list's entries, so it must be done before they are
            // cleared; dropping the uncommitted outputs then removes their temporary files.
            files.finish();
            written.files.clear();
            return false;
        }
        files.finish();
    }
    std::vector<std::string> names, temporaryNames;
    for (const auto& file : written.files) {
        names.push_back(fileNameOf(file->target()));
        temporaryNames.push_back(fileNameOf(file->temporaryPath()));
    }
    auto sheet = std::make_unique<PendingOutput>(sheetPath);
    writeWhole(*sheet, redumpSheet(cut, modes, names));
    // Named after the sheet's temporary file, not the target, and committed at once so that it
    // exists under a .cue name while the sheet itself still waits for the caller's commit.
    PendingOutput check(sheet->temporaryPath() + ".cue");
    writeWhole(check, redumpSheet(cut, modes, temporaryNames));
    check.commit();
    written.checkSheetPath = check.target();
    written.files.push_back(std::move(sheet));
    return true;
}
