#include "file/NrgFileInterface.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "file/SectorEcc.h"
#include "file/ReadAheadLayer.h"
#include "file/SectorLayer.h"
#include "file/SpanFileInterface.h"
#include "platform/Dialog.h"
#include "platform/FileSystem.h"

namespace {
constexpr const char* raiseSource = "NrgFileInterface";

constexpr uint64_t footerV2Bytes = 12, footerV1Bytes = 8;
// Sanity caps: a 99-track disc-at-once chain is about 6 KiB and CD-Text adds at most 40.
constexpr size_t maxChunks = 64;
constexpr uint64_t maxChainBytes = 1024 * 1024;
constexpr size_t chunkHeaderBytes = 8;
constexpr size_t cuePointBytes = 8;
constexpr size_t daoHeaderBytes = 22;
constexpr uint8_t leadOutTrack = 0xAA;
constexpr uint32_t subchannelBytes = 96;
constexpr uint32_t subchannelSectorBytes = sectorBytes + subchannelBytes;
// The 150 frames before LBA 0 that Nero stores ahead of track 1, and a track-at-once image
// may hold ahead of its track.
constexpr uint32_t leadInFrames = 150;
// Medium type bits of a CD: CD-R/RW and CD-ROM.
constexpr uint32_t cdMediumBits = 0x00001 | 0x00400;
// No LBA of a disc lies past what a disc position can hold.
constexpr int64_t lastDiscLba = int64_t(maxImageBytes / sectorBytes) - 1;

uint64_t beAt(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

bool validBcd(uint8_t v) { return (v >> 4) < 10 && (v & 15) < 10; }

std::string hexByte(uint32_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v & 0xFF);
    return text;
}

// A chunk ID as a message shows it: bytes that are no printable ASCII become '?'.
std::string chunkName(const uint8_t* id) {
    std::string name;
    for (int i = 0; i < 4; ++i) name += id[i] >= 0x20 && id[i] < 0x7F ? char(id[i]) : '?';
    return name;
}

// The sector size each mode code stores; 0 for codes of no known content.
uint32_t codeSectorBytes(uint8_t code) {
    switch (code) {
    case 0x00:
    case 0x02: return 2048;
    case 0x03: return 2336;
    case 0x05:
    case 0x06:
    case 0x07:
    case 0x08: return sectorBytes;
    case 0x0F:
    case 0x10:
    case 0x11: return subchannelSectorBytes;
    default: return 0;
    }
}

// Mode code 0x08 is listed by one reader as a second audio code, with nothing said of its
// content: it is taken as audio, and only with 2352-byte sectors (checked by its size).
bool codeIsAudio(uint8_t code) { return code == 0x07 || code == 0x10 || code == 0x08; }

std::optional<CookedSector> cookedKind(uint8_t code) {
    switch (code) {
    case 0x00: return CookedSector::mode1;
    case 0x02: return CookedSector::form1;
    case 0x03: return CookedSector::mode2;
    default: return std::nullopt;
    }
}

std::string lbaText(int64_t lba) { return "LBA " + std::to_string(lba); }

class Refusal {
public:
    explicit Refusal(std::string path) : path(std::move(path)) {}
    [[noreturn]] void operator()(const std::string& reason) const {
        RAISE(Exception(path + ": " + reason));
    }

private:
    std::string path;
};

struct Chunk {
    std::string id;
    std::string data;
};

struct CuePoints {
    struct PerTrack {
        std::optional<int32_t> index0, index1;
        uint8_t control = 0;
        std::vector<std::pair<int, int32_t>> more;
    };
    std::map<int, PerTrack> tracks;
    std::optional<int32_t> leadOut;
};

class ChainReader {
public:
    ChainReader(FileAtOffsets& file, NrgImage& image)
        : file(file), fileSize(file.size()), image(image), refuse(image.path) {}

    void read() {
        readFooter();
        readChunks();
        for (const Chunk& chunk : chunks) image.chunks.push_back(chunk.id);
        checkMediumType();
        const Chunk* cue = first({"CUEX", "CUES"});
        const Chunk* dao = first({"DAOX", "DAOI"});
        const Chunk* tao = first({"ETN2", "ETNF", "TINF"});
        if (cue && dao) {
            noteLaterSessions({"CUEX", "CUES"});
            readDao(*cue, *dao);
        } else if (cue || dao) {
            const Chunk& only = cue ? *cue : *dao;
            refuse("its " + only.id + " chunk has no " + (cue ? "DAOX/DAOI" : "CUEX/CUES") +
                   " chunk to go with it");
        } else if (tao) {
            noteLaterSessions({"ETN2", "ETNF", "TINF"});
            readTao(*tao);
        } else {
            refuse("no track information (no cue and disc-at-once chunks, no track-at-once "
                   "chunk)");
        }
        if (image.leadOut > lastDiscLba)
            refuse("the disc would end at " + lbaText(image.leadOut) + ", past the end of any CD");
    }

private:
    bool readAt(uint64_t offset, void* destination, size_t bytes) {
        return file.readAt(offset, destination, bytes) == bytes;
    }

    // Version 2 first: in a version 1 file the bytes 12 from the end are END!'s zero length.
    void readFooter() {
        uint8_t tail[footerV2Bytes] = {};
        if (fileSize < footerV2Bytes || !readAt(fileSize - footerV2Bytes, tail, sizeof tail))
            refuse("not a Nero image: it has no NER5/NERO footer (a cut download?)");
        uint64_t footerBytes = 0;
        if (std::memcmp(tail, "NER5", 4) == 0) {
            image.version = 2;
            image.chainOffset = beAt(tail + 4, 8);
            footerBytes = footerV2Bytes;
        } else if (std::memcmp(tail + 4, "NERO", 4) == 0) {
            image.version = 1;
            image.chainOffset = beAt(tail + 8, 4);
            footerBytes = footerV1Bytes;
        } else {
            refuse("not a Nero image: it has no NER5/NERO footer (a cut download?)");
        }
        footerAt = fileSize - footerBytes;
        if (image.chainOffset >= footerAt)
            refuse("its chunk list starts at byte " + std::to_string(image.chainOffset) +
                   ", at or past its footer (byte " + std::to_string(footerAt) + ")");
    }

    void readChunks() {
        const uint64_t chainBytes = footerAt - image.chainOffset;
        if (chainBytes > maxChainBytes)
            refuse("its chunk list takes " + std::to_string(chainBytes) +
                   " bytes, more than a Nero image holds (1 MiB)");
        std::string chain(static_cast<size_t>(chainBytes), '\0');
        if (!readAt(image.chainOffset, &chain[0], chain.size()))
            refuse("its chunk list cannot be read");
        const auto* bytes = reinterpret_cast<const uint8_t*>(chain.data());
        for (size_t at = 0;;) {
            const uint64_t fileAt = image.chainOffset + at;
            if (at == chain.size()) refuse("its chunk list has no END! chunk");
            if (chain.size() - at < chunkHeaderBytes)
                refuse("the chunk at byte " + std::to_string(fileAt) + " runs past its footer");
            const std::string id = chunkName(bytes + at);
            const uint64_t length = beAt(bytes + at + 4, 4);
            if (id == "END!") return;
            if (length > chain.size() - at - chunkHeaderBytes)
                refuse("its " + id + " chunk at byte " + std::to_string(fileAt) +
                       " runs past its footer");
            if (chunks.size() == maxChunks)
                refuse("its chunk list holds more than " + std::to_string(maxChunks) + " chunks");
            chunks.push_back({id, chain.substr(at + chunkHeaderBytes, length)});
            at += chunkHeaderBytes + length;
        }
    }

    const Chunk* first(std::initializer_list<const char*> ids) const {
        for (const Chunk& chunk : chunks)
            for (const char* id : ids)
                if (chunk.id == id) return &chunk;
        return nullptr;
    }

    // PlayStation discs have one session: later ones are left out, and said so.
    void noteLaterSessions(std::initializer_list<const char*> ids) {
        size_t sessions = 0;
        for (const Chunk& chunk : chunks)
            for (const char* id : ids)
                if (chunk.id == id) ++sessions;
        if (sessions > 1)
            image.notes.push_back("the image holds " + std::to_string(sessions) +
                                  " sessions; only the first is read");
    }

    // MTYP only advises (images made from files may say 0); a DVD, BD or HD DVD is refused.
    void checkMediumType() {
        const Chunk* medium = first({"MTYP"});
        if (!medium || medium->data.size() < 4) return;
        const uint32_t type =
            uint32_t(beAt(reinterpret_cast<const uint8_t*>(medium->data.data()), 4));
        if (type != 0 && !(type & cdMediumBits))
            refuse("not a CD image (its medium type is 0x" + [type] {
                char text[16];
                std::snprintf(text, sizeof text, "%05X", type);
                return std::string(text);
            }() + ")");
    }

    CuePoints readCue(const Chunk& cue, int firstTrack, int lastTrack) {
        if (cue.data.size() % cuePointBytes != 0)
            refuse("its " + cue.id + " chunk of " + std::to_string(cue.data.size()) +
                   " bytes is no whole number of 8-byte cue points");
        const bool lba = cue.id == "CUEX";
        CuePoints points;
        const auto* bytes = reinterpret_cast<const uint8_t*>(cue.data.data());
        for (size_t k = 0; k < cue.data.size() / cuePointBytes; ++k) {
            const uint8_t* p = bytes + k * cuePointBytes;
            const std::string where = "cue point " + std::to_string(k + 1);
            if (p[1] != leadOutTrack && !validBcd(p[1]))
                refuse(where + " has track " + hexByte(p[1]) + ", no BCD number");
            if (!validBcd(p[2])) refuse(where + " has index " + hexByte(p[2]) + ", no BCD number");
            int64_t position = 0;
            if (lba) {
                position = int32_t(uint32_t(beAt(p + 4, 4)));
            } else {
                // Absolute time as BCD minutes, seconds and frames after a zero byte.
                if (!validBcd(p[5]) || !validBcd(p[6]) || !validBcd(p[7]) || fromBcd(p[6]) >= 60 ||
                    fromBcd(p[7]) >= framesPerSecond)
                    refuse(where + " has no valid time");
                position = int64_t(fromBcd(p[5])) * framesPerMinute +
                           fromBcd(p[6]) * framesPerSecond + fromBcd(p[7]) - leadInFrames;
            }
            if (position < -int64_t(leadInFrames) || position > lastDiscLba)
                refuse(where + " lies at " + lbaText(position) + ", outside any CD");
            // The lead-in and lead-out points are known by their track byte alone.
            if (p[1] == 0x00) continue;
            if (p[1] == leadOutTrack) {
                points.leadOut = int32_t(position);
                continue;
            }
            const int track = fromBcd(p[1]), index = fromBcd(p[2]);
            if (track < firstTrack || track > lastTrack)
                refuse("its cue names track " + std::to_string(track) +
                       ", which its track list lacks");
            CuePoints::PerTrack& entry = points.tracks[track];
            const std::string twice = "its cue gives track " + std::to_string(track) + " index " +
                                      std::to_string(index) + " twice";
            if (index == 0) {
                if (entry.index0) refuse(twice);
                entry.index0 = int32_t(position);
            } else if (index == 1) {
                if (entry.index1) refuse(twice);
                entry.index1 = int32_t(position);
                entry.control = p[0] >> 4;
            } else {
                entry.more.push_back({index, int32_t(position)});
            }
        }
        return points;
    }

    // The header's length copy (its byte order is disputed) and "TOC type", and bytes 15-17
    // of each entry, decide nothing: descriptions of them differ.
    void readDao(const Chunk& cueChunk, const Chunk& dao) {
        const bool wide = dao.id == "DAOX";
        const size_t entryBytes = wide ? 42 : 30;
        const int offsetBytes = wide ? 8 : 4;
        const auto* d = reinterpret_cast<const uint8_t*>(dao.data.data());
        if (dao.data.size() < daoHeaderBytes ||
            (dao.data.size() - daoHeaderBytes) % entryBytes != 0)
            refuse("its " + dao.id + " chunk of " + std::to_string(dao.data.size()) +
                   " bytes is not a 22-byte header and whole " + std::to_string(entryBytes) +
                   "-byte track entries");
        const int firstTrack = d[20], lastTrack = d[21];
        if (firstTrack < 1 || firstTrack > lastTrack || lastTrack > 99)
            refuse("its " + dao.id + " chunk names tracks " + std::to_string(firstTrack) + " to " +
                   std::to_string(lastTrack) + ", not within 1 to 99");
        const size_t count = (dao.data.size() - daoHeaderBytes) / entryBytes;
        if (count != size_t(lastTrack - firstTrack + 1))
            refuse("its " + dao.id + " chunk holds " + std::to_string(count) +
                   " track entries for tracks " + std::to_string(firstTrack) + " to " +
                   std::to_string(lastTrack));
        const CuePoints cue = readCue(cueChunk, firstTrack, lastTrack);
        for (size_t k = 0; k < count; ++k) {
            const uint8_t* e = d + daoHeaderBytes + k * entryBytes;
            NrgTrack track;
            track.number = firstTrack + int(k);
            const std::string name = "track " + std::to_string(track.number);
            track.sectorBytes = uint32_t(beAt(e + 12, 2));
            track.code = e[14];
            fitSectorSize(track, name);
            const uint64_t o0 = beAt(e + 18, offsetBytes);
            const uint64_t o1 = beAt(e + 18 + offsetBytes, offsetBytes);
            const uint64_t end = beAt(e + 18 + 2 * offsetBytes, offsetBytes);
            const uint64_t sectors = checkOffsets(o0, o1, end, track.sectorBytes, name);
            track.pregapOffset = o0;
            track.index1Offset = o1;
            track.storedPregap = uint32_t((o1 - o0) / track.sectorBytes);
            track.sectors = uint32_t(sectors);
            const auto found = cue.tracks.find(track.number);
            if (found == cue.tracks.end() || !found->second.index1)
                refuse(name + " has no INDEX 01 cue point");
            const CuePoints::PerTrack& points = found->second;
            track.index1 = *points.index1;
            track.moreIndexes = points.more;
            placeIndex0(track, points.index0, name);
            track.control = controlOf(track, points.control, name);
            image.tracks.push_back(track);
        }
        checkTrackOrder();
        image.leadOut = image.tracks.back().end();
        if (cue.leadOut && *cue.leadOut != image.leadOut)
            image.notes.push_back("the cue's lead-out is at " + lbaText(*cue.leadOut) +
                                  ", the tracks end at " + lbaText(image.leadOut) +
                                  "; the tracks' end is used");
    }

    // The sector size the track list gives wins over the code: MagicISO writes the cooked
    // codes with 2352-byte sectors, which are raw sectors of that mode.
    void fitSectorSize(NrgTrack& track, const std::string& name) {
        const uint32_t expected = codeSectorBytes(track.code);
        if (!expected)
            refuse(name + " has mode code " + hexByte(track.code) + ", which is unknown");
        track.readAs = track.code;
        track.audio = codeIsAudio(track.code);
        if (track.sectorBytes == expected) {
            if (track.code == 0x08)
                image.notes.push_back(name + " has mode code 0x08, read as audio");
            return;
        }
        if (track.sectorBytes == sectorBytes && cookedKind(track.code)) {
            track.readAs = track.code == 0x00 ? 0x05 : 0x06;
            image.notes.push_back(name + " has mode code " + hexByte(track.code) +
                                  " with 2352-byte sectors (as MagicISO writes), read as " +
                                  hexByte(track.readAs));
            return;
        }
        refuse(name + " has mode code " + hexByte(track.code) + ", whose sectors take " +
               std::to_string(expected) + " bytes, with " + std::to_string(track.sectorBytes) +
               "-byte sectors");
    }

    // The sectors from INDEX 01 to the end; refuses offsets that do not describe whole
    // sectors in front of the chunks.
    uint64_t checkOffsets(uint64_t o0, uint64_t o1, uint64_t end, uint32_t size,
                          const std::string& name) {
        if (o0 > o1 || o1 > end)
            refuse(name + "'s offsets are out of order (INDEX 00 at byte " + std::to_string(o0) +
                   ", INDEX 01 at " + std::to_string(o1) + ", end at " + std::to_string(end) + ")");
        if (end > image.chainOffset)
            refuse(name + " ends at byte " + std::to_string(end) +
                   ", past the sectors (the chunks start at byte " +
                   std::to_string(image.chainOffset) + ")");
        if ((o1 - o0) % size != 0 || (end - o1) % size != 0)
            refuse(name + "'s offsets are not whole " + std::to_string(size) + "-byte sectors");
        if (end == o1) refuse(name + " holds no sector from its INDEX 01 on");
        if ((end - o0) / size > uint64_t(lastDiscLba))
            refuse(name + " holds more sectors than any CD");
        return (end - o1) / size;
    }

    // The offsets say what the file holds, so a stored pregap places INDEX 00 whatever the
    // cue says (its INDEX 00 of audio tracks is reported wrong in images with subchannel);
    // the cue's INDEX 00 only places a pregap the file does not hold.
    void placeIndex0(NrgTrack& track, std::optional<int32_t> cueIndex0, const std::string& name) {
        if (track.storedPregap) {
            track.index0 = int32_t(int64_t(track.index1) - track.storedPregap);
            return;
        }
        track.index0 = cueIndex0 ? *cueIndex0 : track.index1;
        if (track.index0 > track.index1)
            refuse(name + "'s INDEX 00 (" + lbaText(track.index0) + ") comes after its INDEX 01 (" +
                   lbaText(track.index1) + ")");
        // Track 1's pregap lies before LBA 0, where no sector of the disc is.
        if (image.tracks.empty()) track.index0 = track.index1;
    }

    // The mode code decides data or audio; the cue's nibble keeps its other bits.
    uint8_t controlOf(const NrgTrack& track, uint8_t cueControl, const std::string& name) {
        const bool cueSaysData = cueControl & 0x4;
        if (cueSaysData == !track.audio) return cueControl;
        image.notes.push_back(name + ": the cue's control " + hexByte(cueControl) + " says " +
                              (cueSaysData ? "data" : "audio") + ", mode code " +
                              hexByte(track.code) + " says " + (track.audio ? "audio" : "data") +
                              "; the mode code is followed");
        return track.audio ? uint8_t(cueControl & ~0x4) : uint8_t(cueControl | 0x4);
    }

    void checkTrackOrder() {
        const std::vector<NrgTrack>& tracks = image.tracks;
        if (tracks.front().index1 != 0)
            refuse("track " + std::to_string(tracks.front().number) + "'s INDEX 01 is at " +
                   lbaText(tracks.front().index1) + ", not LBA 0");
        for (size_t k = 1; k < tracks.size(); ++k) {
            const NrgTrack &above = tracks[k - 1], &track = tracks[k];
            const std::string name = "track " + std::to_string(track.number);
            if (track.index1 <= above.index1)
                refuse(name + "'s INDEX 01 (" + lbaText(track.index1) +
                       ") does not come after track " + std::to_string(above.number) + "'s (" +
                       lbaText(above.index1) + ")");
            const int64_t aboveEnd = int64_t(above.index1) + above.sectors;
            if (aboveEnd != track.index0)
                refuse("track " + std::to_string(above.number) + " ends at " + lbaText(aboveEnd) +
                       " but " + name + " starts at " + lbaText(track.index0) + " (" +
                       (aboveEnd < track.index0 ? "a gap" : "an overlap") + ")");
        }
    }

    void readTao(const Chunk& tao) {
        image.trackAtOnce = true;
        const size_t entryBytes = tao.id == "ETN2" ? 32 : tao.id == "ETNF" ? 20 : 12;
        const int fieldBytes = tao.id == "ETN2" ? 8 : 4;
        if (tao.data.size() % entryBytes != 0)
            refuse("its " + tao.id + " chunk of " + std::to_string(tao.data.size()) +
                   " bytes is no whole number of " + std::to_string(entryBytes) +
                   "-byte track entries");
        const size_t count = tao.data.size() / entryBytes;
        if (count == 0) refuse("its " + tao.id + " chunk lists no track");
        // Readers disagree on where a track-at-once image puts each track's pregap and its
        // run-in and run-out: only one track can be placed without guessing.
        if (count > 1)
            refuse("Nero track-at-once image with " + std::to_string(count) +
                   " tracks is not supported");
        const auto* e = reinterpret_cast<const uint8_t*>(tao.data.data());
        // The start LBA and the fields after it are left alone: readers disagree on them.
        const uint64_t offset = beAt(e, fieldBytes);
        const uint64_t bytes = beAt(e + fieldBytes, fieldBytes);
        NrgTrack track;
        track.number = 1;
        track.code = uint8_t(beAt(e + 2 * fieldBytes, 4) & 0xFF);
        track.sectorBytes = codeSectorBytes(track.code);
        if (!track.sectorBytes)
            refuse("track 1 has mode code " + hexByte(track.code) + ", which is unknown");
        track.readAs = track.code;
        track.audio = codeIsAudio(track.code);
        if (track.code == 0x08) image.notes.push_back("track 1 has mode code 0x08, read as audio");
        if (offset > image.chainOffset || bytes > image.chainOffset - offset)
            refuse("track 1 ends past the sectors (the chunks start at byte " +
                   std::to_string(image.chainOffset) + ")");
        if (bytes % track.sectorBytes != 0)
            refuse("track 1's length is not whole " + std::to_string(track.sectorBytes) +
                   "-byte sectors");
        if (bytes == 0) refuse("track 1 holds no sector");
        const uint64_t sectors = bytes / track.sectorBytes;
        if (sectors > uint64_t(lastDiscLba)) refuse("track 1 holds more sectors than any CD");
        const uint32_t skipped = track.audio ? 0 : taoLeadIn(offset, sectors, track);
        track.pregapOffset = offset;
        track.index1Offset = offset + uint64_t(skipped) * track.sectorBytes;
        track.storedPregap = skipped;
        track.index0 = -int32_t(skipped);
        track.index1 = 0;
        track.sectors = uint32_t(sectors - skipped);
        track.control = track.audio ? 0x0 : 0x4;
        image.tracks.push_back(track);
        image.leadOut = int32_t(track.sectors);
    }

    // Where LBA 0 is in a track-at-once data track: at its first sector, or 150 further on
    // when the 2-second pregap was stored. The sector headers, or for cooked sectors the ISO
    // 9660 volume descriptor at LBA 16, say which.
    uint32_t taoLeadIn(uint64_t offset, uint64_t sectors, const NrgTrack& track) {
        const uint64_t size = track.sectorBytes;
        if (size >= sectorBytes) {
            if (headerSays(offset, 0x02)) return 0;
            if (sectors > leadInFrames && headerSays(offset, 0x00) &&
                headerSays(offset + leadInFrames * size, 0x02))
                return leadInFrames;
            refuse("the start of its track-at-once track cannot be placed: no sector header "
                   "says 00:02:00 where LBA 0 would be");
        }
        // 2336-byte sectors keep the 8-byte subheader in front of the user data.
        const uint64_t dataAt = size == 2336 ? 8 : 0;
        for (const uint32_t skip : {0u, leadInFrames}) {
            const uint64_t descriptor = 16 + uint64_t(skip);
            char id[5];
            if (descriptor < sectors && readAt(offset + descriptor * size + dataAt + 1, id, 5) &&
                std::memcmp(id, "CD001", 5) == 0)
                return skip;
        }
        refuse("the start of its track-at-once track cannot be placed: no ISO 9660 volume "
               "descriptor where LBA 16 would be");
    }

    // A Mode 1 or 2 header at `at` says 00:SECOND:00.
    bool headerSays(uint64_t at, uint8_t second) {
        uint8_t header[3];
        return readAt(at + 12, header, 3) && header[0] == 0 && header[1] == second &&
               header[2] == 0;
    }

    FileAtOffsets& file;
    const uint64_t fileSize;
    NrgImage& image;
    Refusal refuse;
    uint64_t footerAt = 0;
    std::vector<Chunk> chunks;
};

NrgImage parseNrg(FileAtOffsets& file, const std::string& path) {
    NrgImage image;
    image.path = path;
    ChainReader(file, image).read();
    return image;
}

} // namespace

const char* nrgModeName(uint8_t code) {
    switch (code) {
    case 0x00: return "Mode 1 user data";
    case 0x02: return "Mode 2 Form 1 user data";
    case 0x03: return "Mode 2 without sync and header";
    case 0x05: return "Mode 1 raw";
    case 0x06: return "Mode 2 raw";
    case 0x07: return "audio";
    case 0x08: return "audio (code 0x08)";
    case 0x0F: return "Mode 1 raw with subchannel";
    case 0x10: return "audio with subchannel";
    case 0x11: return "Mode 2 raw with subchannel";
    default: return "unknown";
    }
}

NrgImage readNrgImage(const std::string& path) {
    FileAtOffsets file;
    openAtOffsets(file, path);
    return parseNrg(file, path);
}

// A run of stored sectors the reader serves one after another, from one track.
struct NrgRun {
    uint32_t firstFrame = 0; // the reader's frame of its first sector (0 at LBA 0)
    uint32_t frames = 0;
    int32_t firstLba = 0;
    uint64_t offset = 0; // of its first sector
    uint32_t sectorBytes = 0;
    std::optional<CookedSector> cooked;
};

struct NrgDisc {
    NrgImage image;
    std::vector<NrgRun> runs;
    uint32_t frames = 0;
    DiscLayout layout;
};

namespace {

// The reader's frames are the stored sectors from LBA 0 on, in disc order; pregaps the file
// does not hold are the layout's unstored sectors between them. What the file keeps before
// LBA 0 (Nero's 150 sectors ahead of track 1) is not served: the disc starts at LBA 0, and
// the lead-in reads as zeros, as for every image.
std::shared_ptr<const NrgDisc> arrange(NrgImage image) {
    auto disc = std::make_shared<NrgDisc>();
    disc->layout.trueTable = true;
    uint32_t frame = 0;
    for (size_t k = 0; k < image.tracks.size(); ++k) {
        const NrgTrack& track = image.tracks[k];
        const int32_t from = k == 0 ? track.index1 : track.index1 - int32_t(track.storedPregap);
        NrgRun run;
        run.firstFrame = frame;
        run.frames = uint32_t(track.end() - from);
        run.firstLba = from;
        run.offset = track.index1Offset - uint64_t(track.index1 - from) * track.sectorBytes;
        run.sectorBytes = track.sectorBytes;
        run.cooked = cookedKind(track.readAs);
        disc->runs.push_back(run);
        LayoutTrack out;
        out.number = track.number;
        out.audio = track.audio;
        out.index1 = frame + uint32_t(track.index1 - from);
        out.hasIndex0 = k > 0 && track.storedPregap > 0;
        out.index0 = frame;
        out.unstoredPregap = k > 0 ? track.unstoredPregap() : 0;
        disc->layout.tracks.push_back(out);
        frame += run.frames;
    }
    disc->frames = frame;
    disc->layout.fileFrames.push_back(frame);
    disc->image = std::move(image);
    return disc;
}

// Raw interleaved subchannel: each byte carries one bit of every channel, P in the top bit.
void deinterleave(const uint8_t* raw, uint8_t* block) {
    std::memset(block, 0, subchannelBytes);
    for (uint32_t i = 0; i < subchannelBytes; ++i)
        for (int channel = 0; channel < 8; ++channel)
            if (raw[i] & (0x80 >> channel))
                block[channel * 12 + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
}

} // namespace

NrgFileInterface::NrgFileInterface()
    : stored(new uint8_t[size_t(bufferFrames) * subchannelSectorBytes]) {}

NrgFileInterface::~NrgFileInterface() = default;

void NrgFileInterface::openFile(const std::string& path) {
    openAtOffsets(data, path);
    NrgImage image = parseNrg(data, path);
    for (const std::string& note : image.notes) std::cout << "Nero image: " << note << "\n";
    std::cout.flush();
    for (const NrgTrack& track : image.tracks)
        if (track.readAs == 0x02) {
            // Said once: every such track lost the same thing.
            dialogs().message(path + ": track " + std::to_string(track.number) +
                              " holds Mode 2 Form 1 user data only: Form 2 sectors (XA audio, "
                              "video) were lost when the image was made");
            break;
        }
    share(arrange(std::move(image)));
}

void NrgFileInterface::share(std::shared_ptr<const NrgDisc> parsed) {
    disc = std::move(parsed);
    fileName = disc->image.path;
    refuseLargerThanADisc(uint64_t(disc->frames) * sectorBytes);
    length = CDTime(disc->frames, CDTime::AbsoluteFrame) + firstStoredSector;
    lastRun = 0;
    storedSectorBytes = 0;
    markWindowEmpty();
}

std::unique_ptr<FileInterface> NrgFileInterface::reopen() const {
    auto copy = std::make_unique<NrgFileInterface>();
    openAtOffsets(copy->data, fileName);
    copy->share(disc);
    return copy;
}

const NrgImage& NrgFileInterface::image() const { return disc->image; }

std::optional<DiscLayout> NrgFileInterface::ownLayout() const { return disc->layout; }

bool NrgFileInterface::hasSubchannel() const {
    const std::vector<NrgTrack>& tracks = disc->image.tracks;
    return std::any_of(tracks.begin(), tracks.end(),
                       [](const NrgTrack& t) { return t.hasSubchannel(); });
}

size_t NrgFileInterface::readAt(uint64_t offset, uint8_t* destination, size_t bytes) {
    return readFromStorage(data, offset, destination, bytes);
}

// The offsets were checked against the file when it was opened: a short read means it has
// changed since. Shown once for a run of failures; the host gets the failure every time.
void NrgFileInterface::failRead(const CDTime& t, uint64_t offset) {
    std::ostringstream time;
    t.writeMSF(time);
    Exception error("Error reading Nero image " + fileName);
    error.addLine("the sector at " + time.str() + " (byte " + std::to_string(offset) +
                  ") cannot be read: the file is shorter than when it was opened");
    if (!reportedReadError) {
        reportedReadError = true;
        RAISE(error);
    }
    error.setFile(raiseSource);
    throw error;
}

const NrgRun& NrgFileInterface::runAt(uint32_t frame) {
    const std::vector<NrgRun>& runs = disc->runs;
    if (lastRun >= runs.size() || frame < runs[lastRun].firstFrame ||
        frame - runs[lastRun].firstFrame >= runs[lastRun].frames) {
        const auto after =
            std::upper_bound(runs.begin(), runs.end(), frame,
                             [](uint32_t f, const NrgRun& run) { return f < run.firstFrame; });
        lastRun = size_t(after - runs.begin()) - 1;
    }
    return runs[lastRun];
}

void NrgFileInterface::readSectors(const CDTime& t, uint32_t count, uint8_t* destination) {
    if (count > 0 && t >= firstStoredSector && t.absoluteFrame() + count <= length.absoluteFrame()) {
        const uint32_t frame = t.absoluteFrame() - firstStoredSector.absoluteFrame();
        const NrgRun& run = runAt(frame);
        const uint32_t inRun = frame - run.firstFrame;
        if (run.sectorBytes == sectorBytes && inRun + uint64_t(count) <= run.frames) {
            const size_t wanted = size_t(count) * sectorBytes;
            if (readAt(run.offset + uint64_t(inRun) * sectorBytes, destination, wanted) == wanted) {
                reportedReadError = false;
                seekTime = t.framesLater(count - 1);
                return;
            }
        }
    }
    // Anything else, a failure among them, as seek gives it.
    FileInterface::readSectors(t, count, destination);
}

void NrgFileInterface::fillBuffer(const CDTime& t) {
    // Until the window is whole it holds bytes of no known sector.
    markWindowEmpty();
    storedSectorBytes = 0;
    const uint32_t frame = t.absoluteFrame() - firstStoredSector.absoluteFrame();
    const NrgRun& run = runAt(frame);
    const uint32_t inRun = frame - run.firstFrame;
    const uint64_t offset = run.offset + uint64_t(inRun) * run.sectorBytes;
    // Audio is stored little-endian, as in a .bin, and served as stored.
    const bool raw = run.sectorBytes == sectorBytes;
    uint8_t* into = raw ? buffer.get() : stored.get();
    const size_t wanted = size_t(std::min(bufferFrames, run.frames - inRun)) * run.sectorBytes;
    // The window holds the whole sectors read; a file cut short fails only past its end.
    const uint32_t count = uint32_t(readAt(offset, into, wanted) / run.sectorBytes);
    if (count == 0) failRead(t, offset);
    reportedReadError = false;
    for (uint32_t i = 0; !raw && i < count; ++i) {
        const uint8_t* sector = stored.get() + size_t(i) * run.sectorBytes;
        uint8_t* out = buffer.get() + size_t(i) * sectorBytes;
        if (run.cooked)
            buildRawSector(out, uint32_t(run.firstLba) + inRun + i, *run.cooked, sector);
        else
            std::memcpy(out, sector, sectorBytes);
    }
    storedSectorBytes = raw ? 0 : run.sectorBytes;
    current = buffer.get();
    bufferStart = t;
    bufferEnd = t.framesLater(count);
}

bool NrgFileInterface::readSubchannel(const CDTime& t, uint8_t* block) {
    if (t < firstStoredSector || t >= length) return false;
    // The window read with the sector holds its subchannel too.
    if (storedSectorBytes == subchannelSectorBytes && t >= bufferStart && t < bufferEnd) {
        const uint32_t i = t.absoluteFrame() - bufferStart.absoluteFrame();
        deinterleave(stored.get() + size_t(i) * subchannelSectorBytes + sectorBytes, block);
        return true;
    }
    const uint32_t frame = t.absoluteFrame() - firstStoredSector.absoluteFrame();
    const std::vector<NrgRun>& runs = disc->runs;
    const auto after =
        std::upper_bound(runs.begin(), runs.end(), frame,
                         [](uint32_t f, const NrgRun& run) { return f < run.firstFrame; });
    const NrgRun& run = *(after - 1);
    if (run.sectorBytes != subchannelSectorBytes) return false;
    uint8_t raw[subchannelBytes];
    const uint64_t offset =
        run.offset + uint64_t(frame - run.firstFrame) * run.sectorBytes + sectorBytes;
    if (readAt(offset, raw, sizeof raw) != sizeof raw) return false;
    deinterleave(raw, block);
    return true;
}

const NrgFileInterface* nrgReaderOf(const FileInterface* reader) {
    if (auto* ahead = dynamic_cast<const ReadAheadLayer*>(reader)) reader = &ahead->reader();
    while (auto* layer = dynamic_cast<const SectorLayer*>(reader)) reader = &layer->reader();
    if (auto* pieces = dynamic_cast<const SpanFileInterface*>(reader))
        reader = pieces->files().size() == 1 ? pieces->files()[0].reader.get() : nullptr;
    return dynamic_cast<const NrgFileInterface*>(reader);
}
