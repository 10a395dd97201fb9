// A stand-in for an emulator: loads a CD-ROM plugin by path and drives it through its
// exports only, one command per argument, one output line per command.
//   tarko-host PLUGIN [COMMAND...]     (no command: a whole host-like session)
// Times are decimal MM:SS:FF; the stand-in encodes them as each export expects.
#include <algorithm>
#include <dirent.h>

#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/Export.h"
#include "platform/SharedLibrary.h"
#include "tools/SectorPattern.h"

namespace {

// Runs a plugin through a list of text commands and prints what each export returned, for a test
// or a person to compare. main loads the library, load() fills a table of function pointers, and a
// Host looks up each command by name and passes its argument to a handler. Commands share the one
// loaded plugin, so their order matters: a read or an open leaves state that later commands see. A
// failing export is printed and does not stop the run. Exit code 2 means bad usage and 3 a plugin
// that cannot be loaded or lacks an export.
struct CdrStat {
    uint32_t Type;
    uint32_t Status;
    unsigned char Time[3];
};

// Only `library` has a starting value; the function pointers are unset until load() resolves them.
// Copies share the one loaded library, and destroying a copy does not unload it; only the reload
// command does that.
struct Plugin {
    void* library = nullptr;
    unsigned long(TARKO_CALL* PSEgetLibType)();
    const char*(TARKO_CALL* PSEgetLibName)();
    unsigned long(TARKO_CALL* PSEgetLibVersion)();
    long(TARKO_CALL* CDRinit)();
    long(TARKO_CALL* CDRshutdown)();
    long(TARKO_CALL* CDRopen)();
    long(TARKO_CALL* CDRclose)();
    long(TARKO_CALL* CDRconfigure)();
    void(TARKO_CALL* CDRabout)();
    long(TARKO_CALL* CDRtest)();
    long(TARKO_CALL* CDRgetTN)(unsigned char*);
    long(TARKO_CALL* CDRgetTD)(unsigned char, unsigned char*);
    long(TARKO_CALL* CDRreadTrack)(unsigned char*);
    unsigned char*(TARKO_CALL* CDRgetBuffer)();
    long(TARKO_CALL* CDRplay)(unsigned char*);
    long(TARKO_CALL* CDRstop)();
    char(TARKO_CALL* CDRgetDriveLetter)();
    long(TARKO_CALL* CDRgetStatus)(CdrStat*);
    unsigned char*(TARKO_CALL* CDRgetBufferSub)();
    long(TARKO_CALL* CDRreadCDDA)(int, int, int, unsigned char*);
    long(TARKO_CALL* CDRgetTE)(unsigned char, unsigned char*, unsigned char*, unsigned char*);
    char*(TARKO_CALL* CD_Read)(unsigned char*);
    long(TARKO_CALL* CD_Stop)();
    long(TARKO_CALL* CD_Play)(unsigned char*);
    long(TARKO_CALL* CD_GetTD)(char*, int);
    long(TARKO_CALL* CD_GetTN)(char*);
    long(TARKO_CALL* CD_Open)(void*);
    void(TARKO_CALL* CD_Close)();
    long(TARKO_CALL* CD_Wait)();
    long(TARKO_CALL* CD_Configure)(void*);
    void(TARKO_CALL* CD_About)(char*);
    char*(TARKO_CALL* CD_GetSeek)();
};

// The pointer type comes from the field passed in, so each export is called with the signature
// declared in Plugin. An absent export ends the program here, so no later call has to test for
// null.
template <typename F> void resolve(void* library, const char* name, F& function) {
    void* symbol = findExport(library, name);
    if (!symbol) {
        std::fprintf(stderr, "tarko-host: the plugin has no export %s\n", name);
        std::exit(3);
    }
    function = reinterpret_cast<F>(symbol);
}

// Uses one word as both the export's name and the field's name, so the two must be spelled alike.
// It expects locals called `library` and `plugin` where it is used.
#define RESOLVE(name) resolve(library, #name, plugin.name)

// Returns only with every pointer set. An export is required even when no command of this run
// would call it.
Plugin load(const char* path) {
    std::string error;
    void* library = loadLibrary(path, error);
    if (!library) {
        std::fprintf(stderr, "tarko-host: cannot load %s: %s\n", path, error.c_str());
        std::exit(3);
    }
    Plugin plugin;
    plugin.library = library;
    RESOLVE(PSEgetLibType);
    RESOLVE(PSEgetLibName);
    RESOLVE(PSEgetLibVersion);
    RESOLVE(CDRinit);
    RESOLVE(CDRshutdown);
    RESOLVE(CDRopen);
    RESOLVE(CDRclose);
    RESOLVE(CDRconfigure);
    RESOLVE(CDRabout);
    RESOLVE(CDRtest);
    RESOLVE(CDRgetTN);
    RESOLVE(CDRgetTD);
    RESOLVE(CDRreadTrack);
    RESOLVE(CDRgetBuffer);
    RESOLVE(CDRplay);
    RESOLVE(CDRstop);
    RESOLVE(CDRgetDriveLetter);
    RESOLVE(CDRgetStatus);
    RESOLVE(CDRgetBufferSub);
    RESOLVE(CDRreadCDDA);
    RESOLVE(CDRgetTE);
    RESOLVE(CD_Read);
    RESOLVE(CD_Stop);
    RESOLVE(CD_Play);
    RESOLVE(CD_GetTD);
    RESOLVE(CD_GetTN);
    RESOLVE(CD_Open);
    RESOLVE(CD_Close);
    RESOLVE(CD_Wait);
    RESOLVE(CD_Configure);
    RESOLVE(CD_About);
    RESOLVE(CD_GetSeek);
    return plugin;
}

// Packs two decimal digits into one byte: 25 gives 2 * 16 + 5 = 0x25. Meant for 0 to 99, as a
// larger value has no two-digit form.
uint8_t bcd(unsigned v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); }

struct Msf {
    unsigned minute = 0, second = 0, frame = 0;
    // There are 75 frames in a second and 4500 in a minute, so 00:02:00 is frame 150.
    uint32_t absoluteFrame() const { return minute * 4500 + second * 75 + frame; }
};

// The three time bytes as an export takes them: BCD (CDRreadTrack) or binary.
struct TimeBytes {
    unsigned char bytes[3];
    unsigned char* data() { return bytes; }
};
// The caller keeps the result in a local, because the exports take a plain pointer to these bytes.
// Second 25 goes out as 0x25 here and as 0x19 from binaryBytes, so the two must not be swapped.
TimeBytes bcdBytes(const Msf& t) { return {{bcd(t.minute), bcd(t.second), bcd(t.frame)}}; }
TimeBytes binaryBytes(const Msf& t) {
    return {{static_cast<unsigned char>(t.minute), static_cast<unsigned char>(t.second),
             static_cast<unsigned char>(t.frame)}};
}

// All three numbers must be present or the program ends with code 2. Text after the third number
// is ignored.
Msf parseMsf(const std::string& text) {
    Msf t;
    if (std::sscanf(text.c_str(), "%u:%u:%u", &t.minute, &t.second, &t.frame) != 3) {
        std::fprintf(stderr, "tarko-host: bad time '%s'\n", text.c_str());
        std::exit(2);
    }
    return t;
}

// The inverse of absoluteFrame: 4650 gives 4650 / 4500 = 1 minute, 62 % 60 = 2 seconds and 0
// frames. Counting in frames and converting back carries over the ends of seconds and minutes.
Msf fromFrame(uint32_t f) { return Msf{f / 4500, f / 75 % 60, f % 75}; }

// Reads exactly `n` bytes and gives two lower-case digits for each, so the caller must know that
// the buffer is that long.
std::string hex(const unsigned char* bytes, size_t n) {
    std::string out;
    // Two digits and the terminator that snprintf adds.
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

std::string msfText(const Msf& t) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", t.minute, t.second, t.frame);
    return text;
}

// Host buffers of exactly the documented size, at an odd address, between guard bytes.
struct Guarded {
    // The data starts at byte 17, so `size` can be 47 at most. For a size of 3 the plugin may
    // write bytes 17 to 19, and the other 61 must keep their fill.
    unsigned char storage[64];
    size_t size;
    // The data part is filled too, so a byte the plugin leaves alone prints as "aa".
    explicit Guarded(size_t size) : size(size) { std::memset(storage, 0xAA, sizeof storage); }
    // The size_t member aligns the whole struct and `storage` comes first, so an offset of 17
    // always gives an odd address.
    unsigned char* data() { return storage + 17; }
    bool intact() const {
        for (size_t i = 0; i < sizeof storage; ++i)
            if ((i < 17 || i >= 17 + size) && storage[i] != 0xAA) return false;
        return true;
    }
    // Begins with a space because it is appended straight to the end of an output line.
    std::string guardText() const { return intact() ? "" : " OVERRUN"; }
};

// The check a drive makes before it reports a Q channel, as hosts of the PCSX family make
// it on a plugin's: CRC-16 (0x1021, initial 0) of bytes 0 to 9, inverted, big-endian after.
bool qCrcRight(const unsigned char* q) {
    unsigned crc = 0;
    for (int i = 0; i < 10; ++i) {
        crc ^= unsigned(q[i]) << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    crc = ~crc & 0xFFFF;
    return q[10] == (crc >> 8) && q[11] == (crc & 0xFF);
}

// The positions a LibCrypt game tests, bit 15 first.
const char* const libCryptPositions[16] = {
    "03:08:05", "03:09:56", "03:13:10", "03:14:29", "03:15:24", "03:18:49", "03:20:56", "03:21:55",
    "03:23:17", "03:24:12", "03:25:03", "03:28:28", "03:32:19", "03:33:56", "03:34:51", "03:35:42"};

// The plugin picks the time layout of track addresses by the host's executable name.
bool binaryTimeLayout(std::string program) {
    const size_t separator = program.find_last_of("/\\");
    if (separator != std::string::npos) program.erase(0, separator + 1);
    program = program.substr(0, program.rfind('.'));
    for (char& c : program) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* name : {"epsxe", "pcsx", "pcsx2", "pcsxr", "tester"})
        if (program == name) return true;
    return false;
}

class Host {
public:
    Host(Plugin p, std::string path, bool binaryLayout)
        : plugin(p), pluginPath(std::move(path)), binaryLayout(binaryLayout) {}

    void run(const std::string& command) {
        std::string name = command, argument;
        // Splits at the first colon only, so that times stay whole: "read:00:02:16" is the command
        // "read" with the argument "00:02:16". Without a colon the argument is empty.
        size_t colon = command.find(':');
        if (colon != std::string::npos) {
            name = command.substr(0, colon);
            argument = command.substr(colon + 1);
        }
        auto it = commands().find(name);
        if (it == commands().end()) {
            std::fprintf(stderr, "tarko-host: unknown command '%s'\n", name.c_str());
            std::exit(2);
        }
        it->second(argument);
        // Sends the output on after each command, so a reader on a pipe sees it before the next
        // one starts, and it is not lost if that one crashes.
        std::fflush(stdout);
    }

    // If the track numbers cannot be read, the per-track commands are left out and the rest still
    // runs.
    void session() {
        for (const char* c : {"id", "init", "open", "tn"}) run(c);
        Guarded tn(2);
        // The "tn" command only prints its result, so the export is called once more to get the
        // last track number for the loop.
        if (plugin.CDRgetTN(tn.data()) == 0) {
            unsigned last = tn.data()[1];
            // Starts at 0, one below the first real track, so the output also shows what the
            // plugin answers for track 0.
            for (unsigned track = 0; track <= last; ++track) {
                run("td:" + std::to_string(track));
                run("te:" + std::to_string(track));
            }
        }
        for (const char* c : {"verify:00:02:00:20", "status", "sub", "close", "shutdown"}) run(c);
    }

private:
    using Handler = std::function<void(const std::string&)>;

    // ---- The position a game asks for (GetlocP), as a PCSX-family host keeps it ----

    // Track number and start (absolute frame) of each track, from the plugin's table.
    std::vector<std::pair<unsigned, uint32_t>> trackStarts() {
        std::vector<std::pair<unsigned, uint32_t>> starts;
        Guarded tn(2);
        if (plugin.CDRgetTN(tn.data()) != 0) return starts;
        auto decode = [this](unsigned char v) {
            return binaryLayout ? v : (v >> 4) * 10u + (v & 15);
        };
        const unsigned last = decode(tn.data()[1]);
        for (unsigned track = 1; track <= last; ++track) {
            Guarded td(3);
            const unsigned char asked =
                static_cast<unsigned char>(binaryLayout ? track : bcd(track));
            if (plugin.CDRgetTD(asked, td.data()) != 0) break;
            const unsigned char* b = td.data();
            const Msf start = binaryLayout ? Msf{b[2], b[1], b[0]}
                                           : Msf{decode(b[0]), decode(b[1]), decode(b[2])};
            starts.push_back({track, start.absoluteFrame()});
        }
        return starts;
    }

    // Reads t as the host's drive emulation does, and updates the position it would report:
    // in track 1 from the plugin's Q when its CRC is right (a wrong one leaves the last
    // position), else, or without subchannel, computed from the table.
    bool readForPosition(const Msf& t) {
        if (starts.empty()) starts = trackStarts();
        TimeBytes time = bcdBytes(t);
        if (plugin.CDRreadTrack(time.data()) != 0) return false;
        (void)plugin.CDRgetBuffer();
        const uint32_t frame = t.absoluteFrame();
        unsigned track = 1;
        uint32_t start = 150;
        for (const auto& [number, begins] : starts)
            if (frame >= begins) track = number, start = begins;
        const unsigned char* sub = track == 1 ? plugin.CDRgetBufferSub() : nullptr;
        if (sub) {
            const unsigned char* q = sub + 12;
            if (qCrcRight(q)) {
                const unsigned char fromQ[8] = {q[1], q[2], q[3], q[4], q[5], q[7], q[8], q[9]};
                std::memcpy(position, fromQ, sizeof fromQ);
            }
            return true;
        }
        const Msf relative = fromFrame(frame >= start ? frame - start : 0);
        const unsigned char computed[8] = {bcd(track),           1,
                                           bcd(relative.minute), bcd(relative.second),
                                           bcd(relative.frame),  bcd(t.minute),
                                           bcd(t.second),        bcd(t.frame)};
        std::memcpy(position, computed, sizeof computed);
        return true;
    }

    std::vector<std::pair<unsigned, uint32_t>> starts;
    // Track, index, relative and absolute time, BCD, as GetlocP answers.
    unsigned char position[8] = {};

    // Base 0 accepts hexadecimal with 0x, and reads a leading zero as octal: "0x10" is 16 and
    // "010" is 8. Text that is no number gives 0.
    unsigned long number(const std::string& text) { return std::strtoul(text.c_str(), nullptr, 0); }

    static void pause(unsigned long milliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

    // Checks the sector the plugin serves after a read (from byte 12, after the sync).
    const char* checkAfterSync(const unsigned char* data, const Msf& t) {
        if (!data) return "null";
        // The expected sector is built from the absolute frame, so a sector served from a
        // neighbouring position is reported as bad even though its data is well formed.
        uint8_t expected[patternSectorBytes];
        fillPatternSector(expected, t.absoluteFrame());
        return std::memcmp(data, expected + 12, patternSectorBytes - 12) == 0 ? "pattern-ok"
                                                                              : "pattern-bad";
    }

    // In the attribute the hidden `this` counts as argument 1, so the format is 2 and the values
    // begin at 3. The compiler then checks each call's values against its format.
    void print(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        std::vprintf(format, args);
        va_end(args);
        std::putchar('\n');
    }

    std::map<std::string, Handler>& commands() {
        static std::map<std::string, Handler> table = {
            {"id",
             [this](auto&) {
                 print("id type %lu name \"%s\" version %lu", plugin.PSEgetLibType(),
                       plugin.PSEgetLibName(), plugin.PSEgetLibVersion());
             }},
            {"init", [this](auto&) { print("CDRinit %ld", plugin.CDRinit()); }},
            {"shutdown", [this](auto&) { print("CDRshutdown %ld", plugin.CDRshutdown()); }},
            {"open", [this](auto&) { print("CDRopen %ld", plugin.CDRopen()); }},
            {"close", [this](auto&) { print("CDRclose %ld", plugin.CDRclose()); }},
            {"cdopen", [this](auto&) { print("CD_Open %ld", plugin.CD_Open(nullptr)); }},
            {"cdclose",
             [this](auto&) {
                 plugin.CD_Close();
                 print("CD_Close");
             }},
            {"config", [this](auto&) { print("CDRconfigure %ld", plugin.CDRconfigure()); }},
            {"cdconfig",
             [this](auto&) { print("CD_Configure %ld", plugin.CD_Configure(nullptr)); }},
            {"aboutbox",
             [this](auto&) {
                 plugin.CDRabout();
                 print("CDRabout");
             }},
            {"test", [this](auto&) { print("CDRtest %ld", plugin.CDRtest()); }},
            {"drive", [this](auto&) { print("CDRgetDriveLetter %d", plugin.CDRgetDriveLetter()); }},
            {"wait", [this](auto&) { print("CD_Wait %ld", plugin.CD_Wait()); }},
            {"tn",
             [this](auto&) {
                 Guarded b(2);
                 long r = plugin.CDRgetTN(b.data());
                 print("CDRgetTN %ld %02x %02x%s", r, b.data()[0], b.data()[1],
                       b.guardText().c_str());
             }},
            {"td",
             [this](const std::string& a) {
                 Guarded b(3);
                 long r = plugin.CDRgetTD(static_cast<unsigned char>(number(a)), b.data());
                 print("CDRgetTD %s %ld %s%s", a.c_str(), r, hex(b.data(), 3).c_str(),
                       b.guardText().c_str());
             }},
            {"te",
             [this](const std::string& a) {
                 unsigned char m = 0xAA, s = 0xAA, f = 0xAA;
                 long r = plugin.CDRgetTE(static_cast<unsigned char>(number(a)), &m, &s, &f);
                 print("CDRgetTE %s %ld %u %u %u", a.c_str(), r, m, s, f);
             }},
            {"cdtd",
             [this](const std::string& a) {
                 Guarded b(3);
                 long r = plugin.CD_GetTD(reinterpret_cast<char*>(b.data()),
                                          static_cast<int>(number(a)));
                 print("CD_GetTD %s %ld %s%s", a.c_str(), r, hex(b.data(), 3).c_str(),
                       b.guardText().c_str());
             }},
            {"cdtn",
             [this](auto&) {
                 Guarded b(3);
                 long r = plugin.CD_GetTN(reinterpret_cast<char*>(b.data()));
                 print("CD_GetTN %ld %s%s", r, hex(b.data(), 3).c_str(), b.guardText().c_str());
             }},
            {"read",
             [this](const std::string& a) {
                 Msf t = parseMsf(a);
                 TimeBytes time = bcdBytes(t);
                 long r = plugin.CDRreadTrack(time.data());
                 print("CDRreadTrack %s %ld %s", msfText(t).c_str(), r,
                       r == 0 ? checkAfterSync(plugin.CDRgetBuffer(), t) : "-");
             }},
            {"bytes",
             [this](const std::string& a) {
                 Msf t = parseMsf(a);
                 TimeBytes time = bcdBytes(t);
                 long r = plugin.CDRreadTrack(time.data());
                 unsigned char* data = r == 0 ? plugin.CDRgetBuffer() : nullptr;
                 print("bytes %s %ld %s", msfText(t).c_str(), r,
                       data ? hex(data, 16).c_str() : "null");
             }},
            {"readcdda",
             [this](const std::string& a) {
                 Msf t = parseMsf(a);
                 std::vector<unsigned char> sector(patternSectorBytes + 8, 0xAA);
                 long r = plugin.CDRreadCDDA(static_cast<int>(t.minute), static_cast<int>(t.second),
                                             static_cast<int>(t.frame), sector.data());
                 bool guard = sector[patternSectorBytes] == 0xAA;
                 print("CDRreadCDDA %s %ld %s%s", msfText(t).c_str(), r,
                       r == 0 ? (matchesPattern(sector.data(), t.absoluteFrame()) ? "pattern-ok"
                                                                                  : "pattern-bad")
                              : "-",
                       guard ? "" : " OVERRUN");
             }},
            // A CD-audio read's first 16 bytes, also when it fails: what a host that plays
            // whatever it gets would hear (the buffer starts as 0xAA bytes).
            {"cddabytes",
             [this](const std::string& a) {
                 Msf t = parseMsf(a);
                 std::vector<unsigned char> sector(patternSectorBytes, 0xAA);
                 long r = plugin.CDRreadCDDA(static_cast<int>(t.minute), static_cast<int>(t.second),
                                             static_cast<int>(t.frame), sector.data());
                 print("CDRreadCDDA %s %ld %s", msfText(t).c_str(), r,
                       hex(sector.data(), 16).c_str());
             }},
            {"cdread",
             [this](const std::string& a) {
                 Msf t = parseMsf(a);
                 TimeBytes time = binaryBytes(t);
                 char* data = plugin.CD_Read(time.data());
                 print("CD_Read %s %s", msfText(t).c_str(),
                       checkAfterSync(reinterpret_cast<unsigned char*>(data), t));
             }},
            {"verify",
             [this](const std::string& a) {
                 size_t last = a.rfind(':');
                 Msf first = parseMsf(a.substr(0, last));
                 unsigned long count = number(a.substr(last + 1));
                 unsigned long good = 0;
                 for (unsigned long i = 0; i < count; ++i) {
                     Msf t = fromFrame(first.absoluteFrame() + static_cast<uint32_t>(i));
                     TimeBytes time = bcdBytes(t);
                     if (plugin.CDRreadTrack(time.data()) == 0 &&
                         std::strcmp(checkAfterSync(plugin.CDRgetBuffer(), t), "pattern-ok") == 0)
                         ++good;
                 }
                 print("verify %s %lu/%lu sectors match", msfText(first).c_str(), good, count);
             }},
            // Writes what CDRgetBuffer shows of each sector (2340 bytes from byte 12) to a file,
            // for comparing with an image; a failed read writes 0xEE bytes.
            {"dump",
             [this](const std::string& a) {
                 size_t equals = a.find('=');
                 std::string range = a.substr(0, equals), to = a.substr(equals + 1);
                 size_t last = range.rfind(':');
                 Msf first = parseMsf(range.substr(0, last));
                 unsigned long count = number(range.substr(last + 1));
                 std::FILE* out = std::fopen(to.c_str(), "wb");
                 unsigned long good = 0;
                 std::vector<unsigned char> failed(patternSectorBytes - 12, 0xEE);
                 for (unsigned long i = 0; out && i < count; ++i) {
                     Msf t = fromFrame(first.absoluteFrame() + static_cast<uint32_t>(i));
                     TimeBytes time = bcdBytes(t);
                     const bool ok = plugin.CDRreadTrack(time.data()) == 0;
                     const unsigned char* data = ok ? plugin.CDRgetBuffer() : failed.data();
                     if (ok) ++good;
                     std::fwrite(data ? data : failed.data(), 1, failed.size(), out);
                 }
                 if (out) std::fclose(out);
                 print("dump %s %lu/%lu sectors read", msfText(first).c_str(), good, count);
             }},
            {"buffer",
             [this](auto&) {
                 // What a host that ignores a failed read would take for the sector.
                 const unsigned char* data = plugin.CDRgetBuffer();
                 const bool zeros = data && std::all_of(data, data + patternSectorBytes - 12,
                                                        [](unsigned char b) { return b == 0; });
                 print("CDRgetBuffer %s", !data   ? "null"
                                          : zeros ? "zeros"
                                                  : ("data " + hex(data, 16)).c_str());
             }},
            // Reads a sector and answers as a game's GetlocP would find the position.
            {"locp",
             [this](const std::string& a) {
                 Msf t = parseMsf(a);
                 const bool read = readForPosition(t);
                 print("GetlocP %s %s", msfText(t).c_str(), read ? hex(position, 8).c_str() : "-");
             }},
            // The LibCrypt key check: for each position, reads from three sectors before it up
            // to it and asks for the position; one that did not move there sets the bit.
            {"libcrypt",
             [this](auto&) {
                 unsigned key = 0;
                 for (const char* text : libCryptPositions) {
                     const Msf target = parseMsf(text);
                     for (uint32_t f = target.absoluteFrame() - 3; f <= target.absoluteFrame(); ++f)
                         readForPosition(fromFrame(f));
                     const unsigned char expected[3] = {bcd(target.minute), bcd(target.second),
                                                        bcd(target.frame)};
                     key = (key << 1) | (std::memcmp(position + 5, expected, 3) != 0 ? 1u : 0u);
                 }
                 print("LibCrypt key %04x", key);
             }},
            {"sub",
             [this](auto&) {
                 unsigned char* s = plugin.CDRgetBufferSub();
                 print("CDRgetBufferSub %s", s ? hex(s, 96).c_str() : "null");
             }},
            {"seek",
             [this](auto&) {
                 char* s = plugin.CD_GetSeek();
                 print("CD_GetSeek %s",
                       s ? hex(reinterpret_cast<unsigned char*>(s), 12).c_str() : "null");
             }},
            {"status",
             [this](auto&) {
                 CdrStat stat;
                 std::memset(&stat, 0xAA, sizeof stat);
                 long r = plugin.CDRgetStatus(&stat);
                 print("CDRgetStatus %ld type %u status %02x time %s", r, stat.Type, stat.Status,
                       hex(stat.Time, 3).c_str());
             }},
            // Polls the status until the drive no longer plays, for at most MS milliseconds.
            {"waitidle",
             [this](const std::string& a) {
                 const unsigned long limit = number(a);
                 CdrStat stat;
                 for (unsigned long waited = 0;; waited += 5) {
                     std::memset(&stat, 0xAA, sizeof stat);
                     if (plugin.CDRgetStatus(&stat) != 0 || stat.Type != 2 || waited >= limit)
                         break;
                     pause(5);
                 }
                 print("waitidle %s", stat.Type == 2 ? "still playing" : "idle");
             }},
            // The process's open file descriptors: a disc that is forgotten but not closed
            // keeps its files open.
            {"fds",
             [this](auto&) {
                 DIR* dir = opendir("/proc/self/fd");
                 long count = -1; // the listing's own descriptor
                 while (dirent* entry = dir ? readdir(dir) : nullptr)
                     if (entry->d_name[0] != '.') ++count;
                 if (dir) closedir(dir);
                 print("fds %ld", count);
             }},
            {"play",
             [this](const std::string& a) {
                 Msf t = parseMsf(a);
                 TimeBytes time = binaryBytes(t);
                 print("CDRplay %s %ld", msfText(t).c_str(), plugin.CDRplay(time.data()));
             }},
            {"cdplay",
             [this](const std::string& a) {
                 Msf t = parseMsf(a);
                 TimeBytes time = binaryBytes(t);
                 print("CD_Play %s %ld", msfText(t).c_str(), plugin.CD_Play(time.data()));
             }},
            {"stop", [this](auto&) { print("CDRstop %ld", plugin.CDRstop()); }},
            {"cdstop", [this](auto&) { print("CD_Stop %ld", plugin.CD_Stop()); }},
            {"sleep", [this](const std::string& a) { pause(number(a)); }},
            // A host that changes plugins: the library goes back to the loader without
            // CDRclose or CDRshutdown, whatever it is doing, and is loaded again.
            {"reload",
             [this](auto&) {
                 unloadLibrary(plugin.library);
                 plugin = load(pluginPath.c_str());
                 print("reload");
             }},
            // What the user does while the host is paused, such as choosing another disc
            // with cdrtarko: a command line run to its end.
            {"run",
             [this](const std::string& a) {
                 print("run %d", std::system(a.c_str()) == 0 ? 0 : 1);
             }},
            // Waits (30 s at most) until the SDL disk audio driver's file holds BYTES bytes
            // after the silent buffers the device writes while it starts.
            {"waitaudio",
             [this](const std::string& a) {
                 const char* path = std::getenv("SDL_DISKAUDIOFILE");
                 const size_t wanted = number(a), deviceBuffer = 9408;
                 const std::time_t deadline = std::time(nullptr) + 30;
                 bool enough = false;
                 long start = 0; // past the silent buffers seen so far
                 while (path && !enough && std::time(nullptr) < deadline) {
                     // The device may write faster than we read: read a bounded window.
                     std::string bytes(wanted + deviceBuffer, '\0');
                     size_t got = 0;
                     if (std::FILE* in = std::fopen(path, "rb")) {
                         if (std::fseek(in, start, SEEK_SET) == 0)
                             got = std::fread(&bytes[0], 1, bytes.size(), in);
                         std::fclose(in);
                     }
                     bytes.resize(got);
                     size_t silent = 0;
                     while (silent + deviceBuffer <= bytes.size() &&
                            bytes.find_first_not_of('\0', silent) >= silent + deviceBuffer)
                         silent += deviceBuffer;
                     start += static_cast<long>(silent);
                     enough = bytes.size() >= silent + wanted;
                     struct timespec pause {
                         0, 5000000L
                     };
                     if (!enough) nanosleep(&pause, nullptr);
                 }
                 print("waitaudio %s %s", a.c_str(), enough ? "done" : "timed out");
             }},
            // Stands in for a user who fixes a file between two opens.
            {"copy",
             [this](const std::string& a) {
                 size_t equals = a.find('=');
                 std::string from = a.substr(0, equals), to = a.substr(equals + 1);
                 std::FILE* in = std::fopen(from.c_str(), "rb");
                 std::FILE* out = in ? std::fopen(to.c_str(), "wb") : nullptr;
                 char chunk[65536];
                 for (size_t n; out && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
                     std::fwrite(chunk, 1, n, out);
                 if (in) std::fclose(in);
                 print("copy %s", out && std::fclose(out) == 0 ? "done" : "failed");
             }},
            {"about",
             [this](auto&) {
                 std::vector<unsigned char> record(1156 + 16, 0xAA);
                 plugin.CD_About(reinterpret_cast<char*>(record.data()));
                 bool guard = true;
                 for (size_t i = 1156; i < record.size(); ++i) guard = guard && record[i] == 0xAA;
                 print("CD_About %s%s", hex(record.data(), 1156).c_str(), guard ? "" : " OVERRUN");
             }},
        };
        return table;
    }

    Plugin plugin;
    std::string pluginPath;
    bool binaryLayout = false;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: tarko-host PLUGIN [COMMAND...]\n", stderr);
        return 2;
    }
    Host host(load(argv[1]), argv[1], binaryTimeLayout(argv[0]));
    if (argc == 2) {
        host.session();
        return 0;
    }
    for (int i = 2; i < argc; ++i) host.run(argv[i]);
    return 0;
}
