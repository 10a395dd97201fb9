// The host boundary: decode the host's bytes, ask the open disc, encode the answer.
// No exception leaves an export. What a user does (open, configure, about, test) may show a
// message; the host's questions to the drive are answered at once, a question the drive
// cannot answer with its failure value and a line in the trace (plugin/DriveErrors).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

#include "audio/PlayCDDAData.h"
#include "base/SettingsStore.h"
#include "disc/CDInterface.h"
#include "file/FileInterface.h"
#include "platform/Dialog.h"
#include "platform/Export.h"
#include "plugin/About.h"
#include "plugin/DriveErrors.h"
#include "plugin/DriveLid.h"
#include "plugin/OpenFlow.h"
#include "subchannel/SubchannelData.h"
#include "ui/ConfigControls.h"

namespace {

template <typename Result, typename Body> Result guarded(Result failure, Body body) {
    try {
        return body();
    } catch (const Exception&) {
        return failure; // shown where it was raised
    } catch (const std::exception& e) {
        try {
            dialogs().message(std::string("Unexpected error: ") + e.what());
        } catch (...) {
        }
        return failure;
    } catch (...) {
        return failure;
    }
}

template <typename Body> void guardedVoid(Body body) {
    guarded(0, [&] {
        body();
        return 0;
    });
}

std::string oneLine(const Exception& error) {
    std::string line;
    for (const std::string& part : error.messageLines()) {
        std::string text = part;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        if (!text.empty()) line += (line.empty() ? "" : ": ") + text;
    }
    return line;
}

// Inside a handler: tells what was caught. Nothing may leave it.
void tellCaught(const char* call) noexcept {
    try {
        try {
            throw;
        } catch (const DriveAnswer& refused) {
            tellDriveError(call, refused);
        } catch (const Exception& error) {
            tellDriveError(call, {DriveError::unexpected, "", oneLine(error)});
        } catch (const std::exception& error) {
            tellDriveError(call, {DriveError::unexpected, "", error.what()});
        }
    } catch (...) {
    }
}

// One of the host's questions: the body's answer, or `failure`. A drive answers at once:
// nothing raised beneath opens a window, and the trace tells why.
template <typename Result, typename Body>
Result answer(const char* call, Result failure, Body body) {
    QuietRaise quiet;
    NoWindows noWindows;
    try {
        return body();
    } catch (...) {
        tellCaught(call);
        return failure;
    }
}

std::string timeText(const CDTime& t) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned(t.minute()), unsigned(t.second()),
                  unsigned(t.frame()));
    return text;
}

// Hosts get sectors without their 12-byte sync field, starting at the header.
constexpr size_t syncBytes = 12;

uint8_t low(int value) { return static_cast<uint8_t>(value & 0xFF); }

FileInterface* reader() { return currentDisc ? currentDisc->reader() : nullptr; }
CDDAData* player() { return currentDisc ? currentDisc->player() : nullptr; }

// The disc in the drive; a disc whose open failed before it had a reader and a table is none.
CDInterface& discIn() {
    if (!currentDisc || !currentDisc->reader() || currentDisc->trackCount() == 0)
        refuse(DriveError::noDisc);
    return *currentDisc;
}

// Table entry `index`: 0 the lead-out, k the k-th track.
Track trackAt(unsigned int index) {
    const CDInterface& disc = discIn();
    if (index >= disc.trackCount())
        refuse(DriveError::noTrack, "track " + std::to_string(index),
               "the last is " + std::to_string(disc.trackCount() - 1));
    return disc.getTrack(index);
}

// The disc's subchannel source while "Read subchannel data" is on; null when it is off.
SubchannelData* subchannelReading() noexcept {
    SubchannelData* sub = currentDisc ? currentDisc->subchannelSource() : nullptr;
    return sub && sub->getBuffer() ? sub : nullptr;
}

// Seeks the reader and the subchannel source to t. A failed seek leaves the zero sector.
void readSector(const CDTime& t) {
    FileInterface& file = *discIn().reader();
    try {
        file.seek(t);
    } catch (const Exception& error) {
        const CDTime end = file.getCDLength();
        if (t >= end)
            refuse(DriveError::pastLeadOut, timeText(t),
                   "the last sector is " + timeText(end - oneFrame));
        refuse(DriveError::unreadable, timeText(t), oneLine(error));
    }
    // A source switched off has no block to move: no call for every sector.
    if (SubchannelData* sub = subchannelReading()) sub->seek(t);
}

// A sector in the reader's window with the subchannel off, as most of a host's reads are:
// made current with no scope set up, since nothing there can raise.
bool readInWindow(const unsigned char* time) noexcept {
    FileInterface* file = reader();
    if (!file || currentDisc->trackCount() == 0 || subchannelReading()) return false;
    return file->seekInWindow(CDTime(fromBcd(time[0]), fromBcd(time[1]), fromBcd(time[2])));
}

// Without a disc or a sector read, hosts still get an address: some never check for null.
unsigned char* zeroSectorAfterSync() noexcept {
    static unsigned char zeros[sectorBytes];
    std::memset(zeros, 0, sizeof(zeros));
    return zeros + syncBytes;
}

unsigned char* sectorAfterSync() noexcept {
    FileInterface* file = reader();
    uint8_t* sector = file ? file->getBuffer() : nullptr;
    return sector ? sector + syncBytes : zeroSectorAfterSync();
}

// Writes the 3 bytes of a track start in the host's layout.
long writeTrackStart(unsigned int index, unsigned char* buffer) {
    CDTime start = trackAt(index).start;
    std::memcpy(buffer, start.getMSFBuffer(hostTimeLayout), 3);
    return 0;
}

// The 96-byte block of the last sector read; null when there is none. Some hosts ask after
// every sector, subchannel reading off or not: told without a raise.
uint8_t* subchannelBlock(const char* call) {
    SubchannelData* sub = discIn().subchannelSource();
    uint8_t* block = sub ? sub->getBuffer() : nullptr;
    if (!block) tellDriveError(call, {DriveError::noSubchannel, "", ""});
    return block;
}

// Who sounds the disc's audio: some hosts pull every audio sector through CDRreadCDDA into
// their own sound output while also asking the plugin to play, and the track would be heard
// twice. Once a host is seen doing so, the plugin's player stays silent until shutdown.
bool hostPullsAudio = false;
std::chrono::steady_clock::time_point lastPlayRequest;
// A host pulling audio starts at once after its play request.
constexpr auto pullAfterPlay = std::chrono::seconds(3);

bool playerSilenced() {
    const std::string& setting = SettingsStore::value("cdaudio");
    if (setting == "plugin") return false;
    if (setting == "host") return true;
    return hostPullsAudio;
}

void noticeAudioPull(const CDTime& t) {
    CDDAData* cdda = player();
    if (hostPullsAudio || !cdda || !currentDisc->inAudioTrack(t)) return;
    const bool recentPlay = std::chrono::steady_clock::now() - lastPlayRequest < pullAfterPlay;
    if (!cdda->isPlaying() && !recentPlay) return;
    hostPullsAudio = true;
    if (playerSilenced()) {
        std::printf("CD audio: the host plays it from the sectors it reads; the plugin's "
                    "player stays silent\n");
        std::fflush(stdout);
    }
    cdda->setMuted(playerSilenced());
}

CDDAData& playerIn() {
    CDDAData* cdda = discIn().player();
    if (!cdda) refuse(DriveError::noDisc);
    return *cdda;
}

long playAt(const unsigned char* time) {
    CDDAData& cdda = playerIn();
    lastPlayRequest = std::chrono::steady_clock::now();
    cdda.setMuted(playerSilenced());
    const CDTime t(time[0], time[1], time[2]);
    if (cdda.play(t) != 0)
        refuse(DriveError::noPlay, timeText(t),
               currentDisc->trackCount() < 3 ? "the disc has no audio track"
                                             : "no audio track there, or no sound device");
    return 0;
}

long stopPlayer() {
    if (playerIn().stop() != 0) refuse(DriveError::noPlay, "", "the disc has no audio track");
    return 0;
}

long configure() {
    if (!dialogs().interactive()) {
        std::fputs("TarkoCDR: no display for the configuration window; change the settings with "
                   "'cdrtarko config' instead.\n",
                   stderr);
        return -1;
    }
    runConfigWindow(pluginDrive());
    return 0;
}

void onLoad() { prepareToolkit(); }

// A host that exits with a disc open: its reader's read-ahead thread was stopped without
// being told, and destroying the disc would wait for it forever. The system takes back
// the memory and the files.
[[maybe_unused]] void onProcessEnd() { (void)currentDisc.release(); }

} // namespace

TARKO_ON_LOAD(onLoad, onProcessEnd)

struct CdrStat {
    uint32_t Type;
    uint32_t Status;
    unsigned char Time[3];
};

// ---- PSEmu Pro set ----

TARKO_EXPORT unsigned long TARKO_CALL PSEgetLibType(void) { return libraryType; }
TARKO_EXPORT const char* TARKO_CALL PSEgetLibName(void) { return libraryName; }
TARKO_EXPORT unsigned long TARKO_CALL PSEgetLibVersion(void) { return libraryVersion; }

TARKO_EXPORT long TARKO_CALL CDRinit(void) {
    // A host may call init again without closing: a disc merely forgotten would keep the
    // sound device open for the rest of the run, so it is closed as CDRclose would.
    return answer("CDRinit", 0L, [] {
        currentDisc.reset();
        hostPullsAudio = false;
        // The library stays loaded when a host unloads it, so loading it again does not
        // read the settings: init does, as a fresh load would, and starts a new session.
        SettingsStore::reload();
        forgetImageToPutIn();
        forgetToldWarnings();
        forgetToldDriveErrors();
        return 0L;
    });
}

TARKO_EXPORT long TARKO_CALL CDRshutdown(void) {
    return answer("CDRshutdown", -1L, [] {
        currentDisc.reset();
        hostPullsAudio = false;
        return 0L;
    });
}

TARKO_EXPORT long TARKO_CALL CDRopen(void) {
    return guarded(-1L, [] {
        runOpenFlow();
        return 0L;
    });
}

// A host closes the drive at every pause: what it was seen doing stays known until shutdown.
TARKO_EXPORT long TARKO_CALL CDRclose(void) {
    return answer("CDRclose", -1L, [] {
        currentDisc.reset();
        return 0L;
    });
}

TARKO_EXPORT long TARKO_CALL CDRconfigure(void) { return guarded(-1L, configure); }

TARKO_EXPORT void TARKO_CALL CDRabout(void) {
    guardedVoid([] { dialogs().message(aboutText()); });
}

TARKO_EXPORT long TARKO_CALL CDRtest(void) {
    return guarded(-1L, [] {
        dialogs().message("Of course it'll work.");
        return 0L;
    });
}

TARKO_EXPORT long TARKO_CALL CDRgetTN(unsigned char* buffer) {
    buffer[0] = 1;
    buffer[1] = 1;
    return answer("CDRgetTN", -1L, [buffer] {
        uint32_t last = static_cast<uint32_t>(discIn().trackCount() - 1);
        buffer[1] = hostTimeLayout == CDTime::fsmBinary ? static_cast<uint8_t>(last) : toBcd(last);
        return 0L;
    });
}

TARKO_EXPORT long TARKO_CALL CDRgetTD(unsigned char track, unsigned char* buffer) {
    return answer("CDRgetTD", -1L, [track, buffer] {
        return writeTrackStart(hostTimeLayout == CDTime::fsmBinary ? track : fromBcd(track),
                               buffer);
    });
}

TARKO_EXPORT long TARKO_CALL CDRreadTrack(unsigned char* time) {
    if (readInWindow(time)) return 0;
    return answer("CDRreadTrack", -1L, [time] {
        readSector(CDTime(fromBcd(time[0]), fromBcd(time[1]), fromBcd(time[2])));
        return 0L;
    });
}

// Runs for every sector a host reads, and nothing in it can raise: no scope to set up.
TARKO_EXPORT unsigned char* TARKO_CALL CDRgetBuffer(void) { return sectorAfterSync(); }

TARKO_EXPORT long TARKO_CALL CDRplay(unsigned char* time) {
    return answer("CDRplay", -1L, [time] { return playAt(time); });
}

TARKO_EXPORT long TARKO_CALL CDRstop(void) { return answer("CDRstop", -1L, stopPlayer); }

TARKO_EXPORT char TARKO_CALL CDRgetDriveLetter(void) { return 0; }

TARKO_EXPORT long TARKO_CALL CDRgetStatus(CdrStat* stat) {
    return answer("CDRgetStatus", -1L, [stat] {
        const bool lidOpen = driveLid().readsOpen();
        if (!currentDisc && !lidOpen) refuse(DriveError::noDisc);
        CDDAData* cdda = player();
        const bool playing = cdda && cdda->isPlaying();
        // After a swap the lid reads open for a while; with no disc it stays open.
        const uint32_t type = !reader() ? 0xFF : playing ? 2 : 1;
        const uint32_t status = lidOpen ? 0x10 : playing ? 0x80 : 0x20;
        CDTime position = currentDisc ? currentDisc->drivePosition() : CDTime(0, 0, 0);
        // Hosts may hand an unaligned record.
        unsigned char* record = reinterpret_cast<unsigned char*>(stat);
        std::memcpy(record, &type, 4);
        std::memcpy(record + 4, &status, 4);
        std::memcpy(record + 8, position.getMSFBuffer(CDTime::msfBCD), 3);
        return 0L;
    });
}

TARKO_EXPORT unsigned char* TARKO_CALL CDRgetBufferSub(void) {
    return answer<unsigned char*>("CDRgetBufferSub", nullptr,
                                  [] { return subchannelBlock("CDRgetBufferSub"); });
}

TARKO_EXPORT long TARKO_CALL CDRreadCDDA(int minute, int second, int frame, unsigned char* buffer) {
    return answer("CDRreadCDDA", -1L, [=] {
        // A host that plays what it gets, failed or not, hears silence.
        std::memset(buffer, 0, sectorBytes);
        const CDTime t(low(minute), low(second), low(frame));
        readSector(t);
        noticeAudioPull(t);
        std::memcpy(buffer, reader()->getBuffer(), sectorBytes);
        return 0L;
    });
}

TARKO_EXPORT long TARKO_CALL CDRgetTE(unsigned char track, unsigned char* minute,
                                      unsigned char* second, unsigned char* frame) {
    return answer("CDRgetTE", -1L, [=] {
        CDTime end = trackAt(fromBcd(track)).end;
        *minute = end.minute();
        *second = end.second();
        *frame = end.frame();
        return 0L;
    });
}

// ---- CD_ set ----

TARKO_EXPORT char* TARKO_CALL CD_Read(unsigned char* time) {
    return answer<char*>("CD_Read", nullptr, [time] {
        readSector(CDTime(time[0], time[1], time[2]));
        return reinterpret_cast<char*>(sectorAfterSync());
    });
}

TARKO_EXPORT long TARKO_CALL CD_Stop(void) { return answer("CD_Stop", -1L, stopPlayer); }

TARKO_EXPORT long TARKO_CALL CD_Play(unsigned char* time) {
    return answer("CD_Play", -1L, [time] { return playAt(time); });
}

TARKO_EXPORT long TARKO_CALL CD_GetTD(char* result, int track) {
    return answer("CD_GetTD", -1L, [result, track] {
        CDTime start = trackAt(fromBcd(low(track))).start;
        result[1] = static_cast<char>(start.minute());
        result[2] = static_cast<char>(start.second());
        return 0L;
    });
}

TARKO_EXPORT long TARKO_CALL CD_GetTN(char* result) {
    return answer("CD_GetTN", 0L, [result] {
        const size_t entries = discIn().trackCount();
        result[1] = 1;
        result[2] = static_cast<char>(entries - 1);
        return 0L;
    });
}

TARKO_EXPORT long TARKO_CALL CD_Open(void*) { return CDRopen(); }

TARKO_EXPORT void TARKO_CALL CD_Close(void) { CDRshutdown(); }

TARKO_EXPORT long TARKO_CALL CD_Wait(void) { return 0; }

TARKO_EXPORT long TARKO_CALL CD_Configure(void*) { return CDRconfigure(); }

TARKO_EXPORT void TARKO_CALL CD_About(char* record) {
    guardedVoid([record] { fillAboutRecord(reinterpret_cast<unsigned char*>(record)); });
}

TARKO_EXPORT char* TARKO_CALL CD_GetSeek(void) {
    return answer<char*>("CD_GetSeek", nullptr, []() -> char* {
        uint8_t* block = subchannelBlock("CD_GetSeek");
        return block ? reinterpret_cast<char*>(block + qChannelOffset) : nullptr;
    });
}
