// The plugin as a host sees it: loaded by path, driven through its exports only.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "tests/HostFixture.h"

namespace {

using Boundary = HostTest;

// Compares complete sets, so a helper that leaks out of the library fails the test just as a
// missing entry point does. A new export has to be added to the list below.
TEST_F(Boundary, onlyTheInterfaceIsExported) {
    ProcessResult r = runProgram({"/usr/bin/nm", "-D", "--defined-only", TARKO_PLUGIN});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> exported;
    std::istringstream in(r.out);
    // With defined symbols only, nm prints three columns per line, so three extractions take one
    // whole line. The names skipped come from the linker and the C startup objects, not from the
    // plugin's sources, and whether they appear depends on the toolchain.
    for (std::string address, type, name; in >> address >> type >> name;)
        if (name != "__bss_start" && name != "_edata" && name != "_end" && name != "_init" &&
            name != "_fini")
            exported.insert(name);
    const std::set<std::string> expected = {
        "PSEgetLibType", "PSEgetLibName",     "PSEgetLibVersion", "CDRinit",         "CDRshutdown",
        "CDRopen",       "CDRclose",          "CDRconfigure",     "CDRabout",        "CDRtest",
        "CDRgetTN",      "CDRgetTD",          "CDRreadTrack",     "CDRgetBuffer",    "CDRplay",
        "CDRstop",       "CDRgetDriveLetter", "CDRgetStatus",     "CDRgetBufferSub", "CDRreadCDDA",
        "CDRgetTE",      "CD_Read",           "CD_Stop",          "CD_Play",         "CD_GetTD",
        "CD_GetTN",      "CD_Open",           "CD_Close",         "CD_Wait",         "CD_Configure",
        "CD_About",      "CD_GetSeek"};
    EXPECT_EQ(exported, expected);
}

// Pins the identity answers and the whole about record byte for byte, so the unused bytes count as
// well: whatever is not set below has to be zero.
TEST_F(Boundary, identityAndAboutRecord) {
    ProcessResult r = host({"id", "about"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The texts start at 4, 68 and 132, which leaves 64 bytes for each of the first two and the
    // remaining 1024 for the last: 132 + 1024 = 1156.
    std::vector<unsigned char> record(1156, 0);
    record[0] = 5;
    record[1] = 7;
    record[2] = 1;
    // Copies the characters without a terminator; the zero fill of the record supplies it. Nothing
    // checks the length, so a text must end before the next one starts.
    auto put = [&record](size_t at, const std::string& text) {
        std::copy(text.begin(), text.end(), record.begin() + static_cast<long>(at));
    };
    put(4, "tko");
    put(68, "Tarko cd disk image driver");
    put(132, "tko");
    std::string hexRecord;
    // Room for two digits and the terminating zero. The loop variable is unsigned so that a byte
    // of 0x80 or more does not widen to a negative int and print eight digits.
    char two[3];
    for (unsigned char b : record) {
        std::snprintf(two, sizeof two, "%02x", b);
        hexRecord += two;
    }
    // The version is printed in decimal: 65799 is 0x10107. A new plugin version changes this
    // literal, while the tool's version test below works its number out from the answer.
    EXPECT_EQ(answers(r),
              (std::vector<std::string>{"id type 1 name \"TarkoCDR Image Driver\" version 65799",
                                        "CD_About " + hexRecord}));
}

TEST_F(Boundary, everyExportAnswersWithoutADisc) {
    // Answers are compared by position, one for each command, so a command added here needs its
    // answer at the same place below. The order matters too: the closes follow an open that
    // failed, and the last open comes after the shutdown.
    ProcessResult r = host({"init",
                            "open",
                            "tn",
                            "td:1",
                            "te:1",
                            "cdtd:1",
                            "cdtn",
                            "read:00:02:00",
                            "readcdda:00:02:00",
                            "cdread:00:02:00",
                            "buffer",
                            "sub",
                            "seek",
                            "status",
                            "play:00:02:00",
                            "cdplay:00:02:00",
                            "stop",
                            "cdstop",
                            "drive",
                            "wait",
                            "test",
                            "aboutbox",
                            "config",
                            "cdconfig",
                            "close",
                            "cdclose",
                            "shutdown",
                            "cdopen"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Where a call has nothing to report, its fields show the byte 0xaa in whatever form the field
    // is printed: 170 is 0xaa and 2863311530 is 0xaaaaaaaa. CDRgetTN differs: it fails, yet still
    // gives 01 01 as first and last track.
    EXPECT_EQ(answers(r), (std::vector<std::string>{
                              "CDRinit 0",
                              "CDRopen -1",
                              "CDRgetTN -1 01 01",
                              "CDRgetTD 1 -1 aaaaaa",
                              "CDRgetTE 1 -1 170 170 170",
                              "CD_GetTD 1 -1 aaaaaa",
                              "CD_GetTN 0 aaaaaa",
                              "CDRreadTrack 00:02:00 -1 -",
                              "CDRreadCDDA 00:02:00 -1 -",
                              "CD_Read 00:02:00 null",
                              "CDRgetBuffer zeros",
                              "CDRgetBufferSub null",
                              "CD_GetSeek null",
                              "CDRgetStatus -1 type 2863311530 status aaaaaaaa time aaaaaa",
                              "CDRplay 00:02:00 -1",
                              "CD_Play 00:02:00 -1",
                              "CDRstop -1",
                              "CD_Stop -1",
                              "CDRgetDriveLetter 0",
                              "CD_Wait 0",
                              "CDRtest 0",
                              "CDRabout",
                              "CDRconfigure -1",
                              "CD_Configure -1",
                              "CDRclose 0",
                              "CD_Close",
                              "CDRshutdown 0",
                              "CD_Open -1",
                          }));
    // Headless, the boxes went to standard error and nothing waited for a user.
    EXPECT_NE(r.err.find("Of course it'll work."), std::string::npos);
    EXPECT_NE(r.err.find("TarkoCDR Image Driver"), std::string::npos);
    // Only the start of the version is matched, so any 1.x release of the bzip2 library passes.
    EXPECT_NE(r.err.find("BZIP2 1."), std::string::npos);
    EXPECT_NE(r.err.find("cdrtarko config"), std::string::npos);
    // Ties the failed opens to their reason: no image was set, rather than one that could not be
    // read.
    EXPECT_NE(r.err.find("No image to open"), std::string::npos);
}

// Runs the same commands under two host names, because the layout of CDRgetTD depends on the
// program that loaded the plugin. The other answers have to stay the same under both.
TEST_F(Boundary, trackQueriesFollowTheHostTimeLayout) {
    // 62:13:40 of sectors after 00:02:00 puts the lead-out of a bare image at 62:15:40.
    const uint32_t sectors = 62 * 4500 + 13 * 75 + 40;
    // resize_file needs an existing file, so an empty one is made first. Growing it gives 280015
    // sectors, about 659 MB, which take next to no disk space where the file system supports
    // holes.
    writeFile(folder.file("big.bin"), "");
    std::filesystem::resize_file(folder.file("big.bin"), uint64_t(sectors) * 2352); // sparse
    setSetting("autorun", folder.file("big.bin"));
    const std::vector<std::string> commands{"open",   "tn",   "td:0", "td:1",   "te:1",
                                            "cdtd:0", "cdtn", "td:2", "td:0x10"};
    ProcessResult bcd = host(commands);
    ASSERT_EQ(bcd.status, 0) << bcd.err;
    // Track 0 asks for the lead-out, here in BCD with the minute first: 62 15 40. CDRgetTE names
    // the last sector of the track, one frame earlier and in plain decimal. CD_GetTD is binary
    // even here: 3e is 62 and 0f is 15, with no frame.
    EXPECT_EQ(answers(bcd),
              (std::vector<std::string>{"CDRopen 0", "CDRgetTN 0 01 01", "CDRgetTD 0 0 621540",
                                        "CDRgetTD 1 0 000200", "CDRgetTE 1 0 62 15 39",
                                        "CD_GetTD 0 0 aa3e0f", "CD_GetTN 0 aa0101",
                                        "CDRgetTD 2 -1 aaaaaa", "CDRgetTD 0x10 -1 aaaaaa"}));
    // Told once a disc: the first track asked past the last.
    EXPECT_EQ(
        linesStartingWith(bcd.out, "Drive error: "),
        (std::vector<std::string>{"Drive error: CDRgetTD track 2: no such track: the last is 1"}));

    // The copy of the host called pcsx is started again by path in the loop below, so this call
    // has to come first.
    ProcessResult binary = host(commands, "", hostNamed("pcsx"));
    ASSERT_EQ(binary.status, 0) << binary.err;
    // Now CDRgetTD is binary with the frame first: 28 0f 3e is 40, 15, 62. Track 1 at 00:02:00
    // reads 000200 in both layouts, so only the lead-out tells them apart.
    EXPECT_EQ(answers(binary),
              (std::vector<std::string>{"CDRopen 0", "CDRgetTN 0 01 01", "CDRgetTD 0 0 280f3e",
                                        "CDRgetTD 1 0 000200", "CDRgetTE 1 0 62 15 39",
                                        "CD_GetTD 0 0 aa3e0f", "CD_GetTN 0 aa0101",
                                        "CDRgetTD 2 -1 aaaaaa", "CDRgetTD 0x10 -1 aaaaaa"}));
    // The track number follows the layout as well: 0x10 is track 10 to a BCD host and 16 to a
    // binary one. Each host is started afresh with this query alone, because after td:2 the one
    // message for the disc would already be spent.
    for (const bool binaryLayout : {false, true}) {
        ProcessResult r =
            host({"open", "td:0x10"}, "", binaryLayout ? folder.file("pcsx") : TARKO_HOST);
        EXPECT_EQ(linesStartingWith(r.out, "Drive error: "),
                  (std::vector<std::string>{"Drive error: CDRgetTD track " +
                                            std::string(binaryLayout ? "16" : "10") +
                                            ": no such track: the last is 1"}));
    }
}

// The library stays loaded when a host unloads it; loading it again and calling init reads
// the settings stored meanwhile, as a fresh load would.
TEST_F(Boundary, initAfterALoadReadsTheSettingsStoredMeanwhile) {
    // The two lengths make the images recognisable by their lead-outs: 20 sectors end at 00:02:20
    // and 30 at 00:02:30.
    writePatternImage(folder.file("first.bin"), 20);
    writePatternImage(folder.file("second.bin"), 30);
    setAutorun(folder.file("first.bin"));
    // The tool runs as a separate process between shutdown and reload, so the new setting can
    // reach the plugin only through the stored settings. Its output is discarded to keep it out of
    // the answers read from the host.
    ProcessResult r = host({"init", "open", "td:0", "close", "shutdown",
                            std::string("run:") + TARKO_TOOL + " config set autorun " +
                                folder.file("second.bin") + " >/dev/null",
                            "reload", "init", "open", "td:0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(answers(r),
              (std::vector<std::string>{"CDRinit 0", "CDRopen 0", "CDRgetTD 0 0 000220",
                                        "CDRclose 0", "CDRshutdown 0", "run 0", "CDRinit 0",
                                        "CDRopen 0", "CDRgetTD 0 0 000230"}));
}

// Forty sectors cover 00:02:00 to 00:02:39, so 00:02:40 is the first address past the end. Reads
// jump about within that range, then one fails, and the buffer is checked after the failure and
// again after the close.
TEST_F(Boundary, readsServeTheRightSectorsAndStatus) {
    writePatternImage(folder.file("game.bin"), 40);
    setSetting("autorun", folder.file("game.bin"));
    ProcessResult r = host({"open", "read:00:02:16", "readcdda:00:02:39", "cdread:00:02:05",
                            "verify:00:02:00:40", "status", "read:00:02:40", "buffer", "status",
                            "close", "buffer", "open", "read:00:02:00"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The status time follows the last address asked for, even when the read failed: 000239 after
    // the verify run, 000240 after the refused read. The final open and read show that a close
    // leaves the plugin usable.
    EXPECT_EQ(answers(r), (std::vector<std::string>{
                              "CDRopen 0",
                              "CDRreadTrack 00:02:16 0 pattern-ok",
                              "CDRreadCDDA 00:02:39 0 pattern-ok",
                              "CD_Read 00:02:05 pattern-ok",
                              "verify 00:02:00 40/40 sectors match",
                              "CDRgetStatus 0 type 1 status 20 time 000239",
                              "CDRreadTrack 00:02:40 -1 -",
                              // Never the sector read before the failed one.
                              "CDRgetBuffer zeros",
                              "CDRgetStatus 0 type 1 status 20 time 000240",
                              "CDRclose 0",
                              "CDRgetBuffer zeros",
                              "CDRopen 0",
                              "CDRreadTrack 00:02:00 0 pattern-ok",
                          }));
    EXPECT_NE(r.out.find("Drive error: CDRreadTrack 00:02:40: past the lead-out: the last sector "
                         "is 00:02:39\n"),
              std::string::npos)
        << r.out;
}

TEST_F(Boundary, sessionWithoutCommandsRunsLikeAHost) {
    writePatternImage(folder.file("game.bin"), 30);
    setSetting("autorun", folder.file("game.bin"));
    // With no commands the host program runs a session of its own, which verifies 20 sectors; the
    // image of 30 is long enough for that. The shutdown answer shows that the session reached its
    // end.
    ProcessResult r = host({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("verify 00:02:00 20/20 sectors match"), std::string::npos);
    EXPECT_NE(r.out.find("CDRshutdown 0"), std::string::npos);
}

// Every failure of the tool ends with a nonzero status and exactly one line on standard
// error; nothing goes to standard output then.
TEST_F(Boundary, toolFailuresEndWithAStatusAndOneLine) {
    // Never created, so the rows that use it reach the error for a file that does not exist.
    const std::string missing = folder.file("none.bin");
    writeFile(folder.file("empty.bin"), "");
    // Status 2 means the command line was refused, 1 that the work itself failed. The same missing
    // file shows both for decompress: without .bz the name is refused with 2 before any file is
    // opened, with .bz opening it fails with 1.
    struct Row {
        std::vector<std::string> arguments;
        int status;
        std::string error;
    } rows[] = {
        {{"config", "set", "colour", "red"}, 2, "unknown setting 'colour'"},
        {{"config", "get"}, 2, "config takes list, get NAME or set NAME VALUE"},
        {{"config"}, 2, "config takes list, get NAME or set NAME VALUE"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{}, 2, "no command given"},
        {{"info"}, 2, "info takes one file"},
        {{"compress", "a", "b"}, 2, "compress takes one file"},
        {{"--version", "x"}, 2, "--version takes no argument"},
        {{"decompress", missing}, 2, missing + " does not end in .bz"},
        {{"info", missing}, 1, "Cannot open file: " + missing + ": No such file or directory"},
        {{"compress", missing}, 1, "Cannot open file: " + missing + ": No such file or directory"},
        {{"compress", folder.file("empty.bin")},
         1,
         "Nothing to do: " + folder.file("empty.bin") + " holds no sector"},
        {{"decompress", missing + ".bz"},
         1,
         "Cannot open file: " + missing + ".bz: No such file or directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.arguments));
        ProcessResult r = tool(row.arguments);
        EXPECT_EQ(r.status, row.status);
        const bool misused = row.status == 2;
        // Compared in full, so a second line or a missing newline fails. Only misuse adds the
        // pointer to the help.
        EXPECT_EQ(r.err,
                  "cdrtarko: " + row.error + (misused ? " (see 'cdrtarko --help')" : "") + "\n");
        EXPECT_EQ(r.out, "");
    }
    // The tool reads back a value stored outside it: get prints the bare value, list prints
    // NAME=VALUE.
    setSetting("volume", "75");
    ProcessResult get = tool({"config", "get", "volume"});
    EXPECT_EQ(get.out, "75\n");
    ProcessResult list = tool({"config", "list"});
    EXPECT_NE(list.out.find("volume=75\n"), std::string::npos);
}

TEST_F(Boundary, toolHelpAndVersionAsCommandLineUsersExpect) {
    ProcessResult help = tool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // rfind from position 0 can match only at the very start, so this means "begins with".
    EXPECT_EQ(help.out.rfind("Usage: cdrtarko COMMAND", 0), 0u) << help.out;
    for (const char* command : {"config list", "info IMAGE", "verify IMAGE", "compress FILE",
                                "decompress FILE.bz", "--help", "--version", "Exit status"})
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
    EXPECT_EQ(tool({"-h"}).out, help.out);

    // The tool's version is the plugin's, as hosts read it (0x10107 is 1.1.7).
    ProcessResult id = host({"id"});
    // Scanned from the host's answer instead of written here, so this test keeps comparing tool
    // and plugin when the version changes.
    unsigned long number = 0;
    ASSERT_EQ(std::sscanf(id.out.c_str() + id.out.find("version "), "version %lu", &number), 1);
    ProcessResult version = tool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    // One byte for each part: 65799 >> 16 is 1, (65799 >> 8) & 0xFF is 1 and 65799 & 0xFF is 7.
    EXPECT_EQ(version.out, "cdrtarko (TarkoCDR) " + std::to_string(number >> 16) + "." +
                               std::to_string((number >> 8) & 0xFF) + "." +
                               std::to_string(number & 0xFF) + "\n");
}

} // namespace
