// Real image layouts opened by the plugin through its exports, and by cdrtarko info.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/HostFixture.h"

namespace {

// Fixture for image layouts. A test writes images and side files into its folder, points autorun
// at one of them, then runs a list of commands in one host process. answers(r) holds the reply
// lines in command order, so expected indexes depend on which commands reply: sleep, for one, adds
// no line. Settings and autorun have to be written before host() is called, since the host is a
// process of its own. tool() runs cdrtarko on the same files without a host.
class Images : public HostTest {
protected:
    // Entry k of a compressed image's index file.
    static uint32_t indexEntry(const std::string& index, size_t k) {
        // Entries are 32-bit little-endian byte offsets into the .bz. Taking the highest byte
        // first and shifting by 8 rebuilds the number: bytes 10 27 00 00 (hex) give 10000. The
        // cast to uint8_t keeps a byte of 0x80 or more from being sign-extended where char is
        // signed. Entry k is where chunk k starts and entry k + 1 where it ends. The caller must
        // keep 4 * k + 3 inside the string.
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(index[4 * k + size_t(i)]);
        return v;
    }

    // The demo-like disc: 20 s data, audio from 00:20:00 (INDEX 00 at 00:18:00), audio after a
    // 2 s PREGAP at 00:30:00 of the file.
    void writeThreeTrackCue(const std::string& cue, const std::string& dataName) {
        // Callers pair this sheet with an image of 42 * 75 sectors, which leaves 12 s for track 3.
        // The two gaps count differently: the INDEX 00 stretch of track 2 is in the file and adds
        // to the length of track 1, while the PREGAP of track 3 is not stored and only moves track
        // 3 and the lead-out. The data name is written as given, so finding the file is left to
        // the reader.
        writeFile(cue, "REM three tracks\nFILE \"" + dataName +
                           "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                           "  TRACK 02 AUDIO\n    INDEX 00 00:18:00\n    INDEX 01 00:20:00\n"
                           "  TRACK 03 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:30:00\n");
    }
};

// Pins the default table for a mixed disc. Track 1 moves by 2 s to 00:02:00, track 2 stays at its
// file time 00:20:00, and track 3 lands on 00:30:00 plus its 2 s pregap. Track 1 therefore ends at
// 00:21:74, after track 2 has begun; a change that removes this overlap changes the table hosts
// get.
TEST_F(Images, cueSheetWithDataAndTwoAudioTracks) {
    writePatternImage(folder.file("game.bin"), 42 * 75);
    writeThreeTrackCue(folder.file("game.cue"), "game.bin");
    setAutorun(folder.file("game.cue"));
    // 3150 sectors from 00:02:00 run up to 00:43:74, and the read after them asks for 00:44:00,
    // the first time without a sector. Together they fix the image end from both sides.
    ProcessResult r = host({"open", "tn", "td:0", "td:1", "td:2", "td:3", "te:1", "te:2", "te:3",
                            "verify:00:02:00:3150", "read:00:44:00"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The lead-out is the file end plus the pregap: 42 s of sectors from 00:02:00, plus 2 s.
    EXPECT_EQ(answers(r),
              (std::vector<std::string>{
                  "CDRopen 0", "CDRgetTN 0 01 03", "CDRgetTD 0 0 004400", "CDRgetTD 1 0 000200",
                  "CDRgetTD 2 0 002000", "CDRgetTD 3 0 003200", "CDRgetTE 1 0 0 21 74",
                  "CDRgetTE 2 0 0 31 74", "CDRgetTE 3 0 0 43 74",
                  "verify 00:02:00 3150/3150 sectors match", "CDRreadTrack 00:44:00 -1 -"}));
    // The printed table gives start, end and length, with the lead-out as track 0. An end is the
    // last frame of the track, not the first one after it: 00:02:00 plus 00:20:00 is frame 1650,
    // so track 1 ends at frame 1649, 00:21:74.
    EXPECT_NE(r.out.find("Using tracklist:\n 0 00:44:00 00:44:00 00:44:00\n"
                         "01 00:02:00 00:21:74 00:20:00\n02 00:20:00 00:31:74 00:12:00\n"
                         "03 00:32:00 00:43:74 00:12:00\n"),
              std::string::npos)
        << r.out;
}

// Two relative paths with two different bases: autorun is taken from the host's working folder,
// the FILE name from the folder of the sheet. The working folder holds no data/game.bin, so
// looking the image up from there would fail the open.
TEST_F(Images, cueSheetNamesItsDataFileRelativeToItself) {
    std::filesystem::create_directories(folder.file("cd/data"));
    writePatternImage(folder.file("cd/data/game.bin"), 50);
    writeFile(folder.file("cd/game.cue"),
              "FILE \"data/game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    std::filesystem::create_directories(folder.file("elsewhere"));
    // A relative autorun path, from a host started in another folder.
    setAutorun("../cd/game.cue");
    ProcessResult r = host({"open", "tn", "verify:00:02:00:50"}, folder.file("elsewhere"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(answers(r), (std::vector<std::string>{"CDRopen 0", "CDRgetTN 0 01 01",
                                                    "verify 00:02:00 50/50 sectors match"}));
}

// The search order for a FILE name: first beside the sheet, then from the working folder. In the
// first run sheets/images does not exist, so only the second place can give the 50 sectors.
TEST_F(Images, aDataFileNotBesideTheSheetIsStillFoundFromTheWorkingFolder) {
    std::filesystem::create_directories(folder.file("sheets"));
    std::filesystem::create_directories(folder.file("images"));
    writePatternImage(folder.file("images/game.bin"), 50);
    writeFile(folder.file("sheets/game.cue"),
              "FILE \"images/game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    setAutorun(folder.file("sheets/game.cue"));
    ProcessResult r = host({"open", "tn", "verify:00:02:00:50"}, folder.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(answers(r), (std::vector<std::string>{"CDRopen 0", "CDRgetTN 0 01 01",
                                                    "verify 00:02:00 50/50 sectors match"}));
    // Beside the sheet wins when both exist.
    std::filesystem::create_directories(folder.file("sheets/images"));
    // The two images differ in length so that the lead-out tells which was opened: 20 sectors end
    // at frame 170, 00:02:20, while the 50 of the other would end at 00:02:50.
    writePatternImage(folder.file("sheets/images/game.bin"), 20);
    r = host({"open", "tn", "td:0"}, folder.path());
    ASSERT_EQ(answers(r).size(), 3u) << r.out;
    EXPECT_EQ(answers(r)[2], "CDRgetTD 0 0 000220");
}

// Runs one check over two spellings of a control file. The second has an upper-case name beside a
// lower-case .img, CR LF line ends, no [CloneCD] section and no newline after its last line, and
// must parse just the same.
TEST_F(Images, cloneCdImagesOpenThroughTheirControlFile) {
    writePatternImage(folder.file("game.img"), 100);
    writeFile(folder.file("game.ccd"), "[CloneCD]\nVersion=3\n[TRACK 1]\nINDEX 1=0\n[TRACK 2]\n"
                                       "INDEX 0=40\nINDEX 1=45\n");
    std::filesystem::create_directories(folder.file("upper"));
    writePatternImage(folder.file("upper/DISC.img"), 100);
    writeFile(folder.file("upper/DISC.CCD"), "[TRACK 1]\r\nINDEX 1=0\r\n[TRACK 2]\r\nINDEX 1=60");
    // INDEX values are plain frame counts, so INDEX 1=45 puts track 2 at 00:00:45. Track 1 then
    // starts at frame 150 and is 45 frames long: it ends at frame 194, 00:02:44. With INDEX 1=60
    // the end is frame 209, 00:02:59.
    for (const auto& [autorun, secondStart, firstEnd] :
         {std::tuple<std::string, std::string, std::string>{folder.file("game.ccd"), "000045",
                                                            "0 2 44"},
          {folder.file("upper/DISC.CCD"), "000060", "0 2 59"}}) {
        SCOPED_TRACE(autorun);
        setAutorun(autorun);
        // The lead-out is 00:01:25, yet 100 sectors from 00:02:00 still match. Reads are bounded
        // by the image and not by the table, and must stay so for sectors the table leaves out.
        ProcessResult r = host({"open", "tn", "td:0", "td:2", "te:1", "verify:00:02:00:100"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(answers(r), (std::vector<std::string>{
                                  // Only the first track moves by 2 s, so the lead-out
                                  // stays at the layout's own end, 2 s before the image's.
                                  "CDRopen 0", "CDRgetTN 0 01 02", "CDRgetTD 0 0 000125",
                                  "CDRgetTD 2 0 " + secondStart, "CDRgetTE 1 0 " + firstEnd,
                                  "verify 00:02:00 100/100 sectors match"}));
    }
}

// Without a control file the image is a single track from 00:02:00. 75 sectors put the lead-out at
// frame 225, 00:03:00, and the end of track 1 one frame earlier, at 00:02:74.
TEST_F(Images, bareAndIsoImagesAreOneTrack) {
    writePatternImage(folder.file("game.bin"), 75);
    writePatternImage(folder.file("game.iso"), 75);
    for (const char* name : {"game.bin", "game.iso"}) {
        SCOPED_TRACE(name);
        setAutorun(folder.file(name));
        ProcessResult r = host({"open", "tn", "td:0", "te:1", "verify:00:02:00:75"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(answers(r), (std::vector<std::string>{
                                  "CDRopen 0", "CDRgetTN 0 01 01", "CDRgetTD 0 0 000300",
                                  "CDRgetTE 1 0 0 2 74", "verify 00:02:00 75/75 sectors match"}));
        // Comparing two booleans checks both ways at once: the .iso name brings the ISO-9660
        // message on stderr and the .bin name must not. The message is only a notice, since the
        // same 2352-byte sectors have just been read from both.
        EXPECT_EQ(r.err.find("ISO-9660") != std::string::npos, std::string(name) == "game.iso");
    }
}

// A failed open must leave the plugin usable. The file is put right by a copy command inside the
// same host process, between two opens, so anything the first attempt left behind would show in
// the second.
TEST_F(Images, brokenImagesFailTheOpenAndALaterOpenWorks) {
    writePatternImage(folder.file("good.bin"), 10);
    writeFile(folder.file("good.cue"),
              "FILE \"good.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    writeFile(folder.file("nodata.cue"),
              "FILE \"absent.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    writeFile(folder.file("broken.cue"),
              "FILE \"good.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00\n");
    writePatternImage(folder.file("noindex.img"), 10);
    writeFile(folder.file("noindex.ccd"), "[TRACK 1]\nINDEX 0=0\n");
    struct Row {
        std::string name, replacement, message;
    } rows[] = {
        {"missing.bin", "good.bin", "Cannot open file: " + folder.file("missing.bin")},
        {"nodata.cue", "good.cue", "Cannot open file: " + folder.file("absent.bin")},
        {"broken.cue", "good.cue",
         "Error reading cue sheet " + folder.file("broken.cue") + "\nline 3: bad time '00:00'"},
        {"noindex.ccd", "good.cue",
         "Error reading cue sheet " + folder.file("noindex.ccd") +
             "\nno INDEX 1 line in the control file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = folder.file(row.name);
        setAutorun(path);
        std::string copyBack = "copy:" + folder.file(row.replacement) + "=" + path;
        // This row leaves the control file as it is and copies the good image under its base name
        // instead. The open that follows is not checked for this row; the conditions below leave
        // it out.
        if (row.name == "noindex.ccd")
            copyBack = "copy:" + folder.file("good.bin") + "=" + folder.file("noindex.bin");
        std::vector<std::string> commands{"open", "tn", "read:00:02:00", "status", copyBack};
        if (row.name == "noindex.ccd") {
            // Without the control file the same base name opens as a bare image.
            commands.push_back("copy:" + folder.file("good.cue") + "=" +
                               folder.file("noindex.cue"));
        }
        commands.insert(commands.end(), {"close", "open", "verify:00:02:00:10"});
        ProcessResult r = host(commands);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> got = answers(r);
        // The size is asserted first because the entries below are read by index. The results of
        // the second open are read from the back, so whatever the commands in between answer does
        // not shift them.
        ASSERT_GE(got.size(), 4u);
        EXPECT_EQ(got[0], "CDRopen -1");
        // After a failed open CDRgetTN reports an error but still fills in first and last track as
        // 01 01, so a host that ignores the return value finds a valid pair of numbers.
        EXPECT_EQ(got[1], "CDRgetTN -1 01 01");
        // The control file fails after its image was opened: that reader stays with the disc.
        if (row.name != "noindex.ccd") {
            EXPECT_EQ(got[2], "CDRreadTrack 00:02:00 -1 -");
        }
        EXPECT_EQ(got[3].rfind("CDRgetStatus ", 0), 0u);
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
        if (row.name != "noindex.ccd") {
            EXPECT_EQ(got.back(), "verify 00:02:00 10/10 sectors match");
            EXPECT_EQ(got[got.size() - 2], "CDRopen 0");
        }
    }
}

// Side files are read whole; a folder of that name (or a failing disk) must end in the
// file's own message with the system's reason, not in a stream library's.
TEST_F(Images, sideFilesThatCannotBeReadAreReportedByName) {
    writePatternImage(folder.file("game.bin"), 10);
    // Subchannel data is off unless this is set, and the .sbi and .m3s rows are about files that
    // serve it. It stays on for the cue and ccd rows too, where the control file fails the open.
    setSetting("subenable", "1");
    struct Row {
        const char* folderName;
        const char* autorun;
        std::string message;
    } rows[] = {
        {"sheet.cue", "sheet.cue", "Error reading cue sheet " + folder.file("sheet.cue")},
        {"game.cue", "game.bin", "Error reading cue sheet " + folder.file("game.cue")},
        {"game.ccd", "game.bin", "Error reading cue sheet " + folder.file("game.ccd")},
        {"game.sbi", "game.bin", "Error reading SBI file"},
        {"game.m3s", "game.bin", "Error reading M3S file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folderName);
        const std::string side = folder.file(row.folderName);
        // Opening a folder for reading can succeed on Linux while reading from it fails with
        // EISDIR. This gives a read error without needing a bad disk, and its system text is the
        // "Is a directory" expected below.
        std::filesystem::create_directories(side);
        setAutorun(folder.file(row.autorun));
        ProcessResult r = host({"open", "tn"});
        // Removed before the first assertion, so that a failing row still cleans up. A folder left
        // here would lie beside game.bin in the later rows and could fail their open with its own
        // message.
        std::filesystem::remove(side);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(answers(r).at(0), "CDRopen -1");
        EXPECT_NE(r.err.find("TarkoCDR: " + row.message + "\nIs a directory\nOn line: "),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("Unexpected error"), std::string::npos) << r.err;
    }
}

// Every report ends with the location of the statement that raised it: the line named must
// hold a raising statement in a source file of the name given.
TEST_F(Images, reportsNameTheRaisingStatementsOwnLocation) {
    // A report names a source without folder or extension. FileInterface stands for two files
    // here, and the line counts as right when either of them raises there. A new source that
    // raises reports has to be added, or the count check below fails.
    const std::map<std::string, std::vector<std::string>> sources = {
        {"FileInterface", {"file/FileInterface.cpp", "file/CompressedFileInterface.cpp"}},
        {"CDInterface", {"disc/CDInterface.cpp"}},
        {"DiscImage", {"disc/DiscImage.cpp"}},
        {"TrackParser", {"layout/TrackParser.cpp"}},
        {"SubchannelData", {"subchannel/SubchannelData.cpp"}},
    };
    auto sourceLine = [](const std::string& file, unsigned line) {
        std::istringstream in(readFile(std::string(TARKO_SOURCE) + "/" + file));
        std::string text;
        for (unsigned n = 0; n < line && std::getline(in, text);) ++n;
        return text;
    };
    writePatternImage(folder.file("game.bin"), 10);
    // An empty .bz with no index beside it: the open fails on the index, and the report names
    // game.bin.track instead of the image.
    writeFile(folder.file("game.bin.bz"), "");
    writeFile(folder.file("nodata.cue"),
              "FILE \"absent.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    writeFile(folder.file("bad.cue"), "FILE \"game.bin\" BINARY\n TRACK 01 MODE2/2352\n");
    // The bad .sbi gets a folder of its own, so that it lies beside no image another row opens.
    std::filesystem::create_directories(folder.file("sbi"));
    writePatternImage(folder.file("sbi/game.bin"), 10);
    writeFile(folder.file("sbi/game.sbi"), "SBIX");
    struct Row {
        std::string autorun, command, message, file;
    } rows[] = {
        {"missing.bin", "tn", "Cannot open file: " + folder.file("missing.bin") + "\n",
         "FileInterface"},
        {"missing.cue", "tn", "Cannot open file: " + folder.file("missing.cue") + "\n",
         "DiscImage"},
        {"nodata.cue", "tn", "Cannot open file: " + folder.file("absent.bin") + "\n", "DiscImage"},
        {"game.bin.bz", "tn", "Cannot open file: " + folder.file("game.bin.track") + "\n",
         "FileInterface"},
        {"bad.cue", "tn", "Error reading cue sheet " + folder.file("bad.cue") + "\n",
         "TrackParser"},
        {"sbi/game.bin", "tn", folder.file("sbi/game.sbi") + " isn't an SBI file\n",
         "SubchannelData"},
    };
    setSetting("subenable", "1");
    // A lambda, so that a failed assertion ends only its own row.
    auto check = [&](const Row& row) {
        setAutorun(folder.file(row.autorun));
        ProcessResult r = host({"open", row.command});
        ASSERT_EQ(r.status, 0) << r.err;
        const size_t at = r.err.find("TarkoCDR: " + row.message);
        ASSERT_NE(at, std::string::npos) << r.err;
        unsigned line = 0;
        char file[64] = {};
        // Searching from `at` ties the location to this report and not to one printed earlier.
        const size_t location = r.err.find("On line: ", at);
        ASSERT_NE(location, std::string::npos) << r.err;
        // Two conversions must succeed, line and name. The newline in the format matches whatever
        // white space separates them, and the width 63 leaves room for the terminating zero in
        // file[64].
        ASSERT_EQ(std::sscanf(r.err.c_str() + location, "On line: %u\nIn file: %63s", &line, file),
                  2)
            << r.err;
        EXPECT_EQ(file, row.file);
        bool raises = false;
        ASSERT_EQ(sources.count(file), 1u) << file;
        for (const std::string& source : sources.at(file))
            raises = raises || sourceLine(source, line).find("RAISE") != std::string::npos;
        EXPECT_TRUE(raises) << "line " << line << " of " << file;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.autorun + " " + row.command);
        check(row);
    }
}

// The round trip: compress, open the result in the plugin, decompress, compare. A chunk holds 10
// sectors, so 1234 sectors make 123 full chunks and a last one of 4.
TEST_F(Images, compressedImagesMadeByTheToolOpenInThePlugin) {
    const std::string raw = folder.file("game.bin");
    writePatternImage(raw, 1234);
    const std::string original = readFile(raw);
    ProcessResult packed = tool({"compress", raw});
    ASSERT_EQ(packed.status, 0) << packed.err;
    // With the raw image gone, the sectors verified below can only come from the .bz, and the
    // decompress later has to create the file anew.
    std::filesystem::remove(raw);
    setAutorun(raw + ".bz");
    ProcessResult r = host({"open", "tn", "td:0", "verify:00:02:00:1234", "read:00:18:34"});
    ASSERT_EQ(r.status, 0) << r.err;
    // 1234 sectors after 00:02:00 end at 00:18:34: the short last chunk is not padded out.
    EXPECT_EQ(answers(r),
              (std::vector<std::string>{"CDRopen 0", "CDRgetTN 0 01 01", "CDRgetTD 0 0 001834",
                                        "verify 00:02:00 1234/1234 sectors match",
                                        "CDRreadTrack 00:18:34 -1 -"}));
    ProcessResult unpacked = tool({"decompress", raw + ".bz"});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on failure, nearly 3
    // MB of binary each.
    EXPECT_TRUE(readFile(raw) == original);

    struct Row {
        std::vector<std::string> arguments;
        std::string error;
    } failures[] = {
        {{"compress", folder.file("none.bin")},
         "cdrtarko: Cannot open file: " + folder.file("none.bin") +
             ": No such file or directory\n"},
        {{"decompress", raw},
         "cdrtarko: " + raw + " does not end in .bz (see 'cdrtarko --help')\n"},
    };
    for (const Row& row : failures) {
        ProcessResult failed = tool(row.arguments);
        EXPECT_NE(failed.status, 0);
        EXPECT_EQ(failed.err, row.error);
    }
}

// A drive tells times up to 99:59:74: no disc may end later. Images past what disc positions
// reach (4 GiB, whose size would wrap around in 32 bits) are refused before their table.
TEST_F(Images, imagesLargerThanDiscPositionsReachAreRefusedAtOpen) {
    const std::string image = folder.file("big.bin");
    setAutorun(image);
    // UINT32_MAX / 2352 is 1826091 whole sectors. Taking off the 150 in front of 00:02:00 leaves
    // 1825941, or 4294613232 bytes. This is lower than 4 GiB because the position of the last
    // sector, offset included, has to fit as well. The sums are done in 64 bits, or the limits
    // would wrap themselves.
    const uint64_t largest = (uint64_t(UINT32_MAX) / 2352 - 150) * 2352;
    const uint64_t fourGiB = uint64_t(1) << 32;
    // The lead-out of a bare image lies just past its last sector: at 99:59:74 at most, the
    // last time a BCD minute can tell.
    const uint64_t longest = uint64_t(100 * 60 * 75 - 1 - 150) * 2352;
    const std::string tooLarge =
        "no disc holds more than " + std::to_string(largest) + " bytes of sectors";
    const std::string pastLastTime = ", after 99:59:74, the last time a drive can tell";
    struct Row {
        const char* behaviour;
        uint64_t bytes;
        std::string reason; // empty: it opens
    } rows[] = {
        {"4 GiB and 10 sectors", fourGiB + 10 * 2352,
         "Image too large: " + image + "\n" + std::to_string(fourGiB + 10 * 2352) + " bytes; " +
             tooLarge},
        {"exactly 4 GiB", fourGiB,
         "Image too large: " + image + "\n" + std::to_string(fourGiB) + " bytes; " + tooLarge},
        {"one byte more than disc positions reach", largest + 1,
         "Image too large: " + image + "\n" + std::to_string(largest + 1) + " bytes; " + tooLarge},
        {"the largest image disc positions reach, past the last time", largest,
         "Error reading " + image + "\nthe disc would end at 405:47:66" + pastLastTime},
        {"one sector past the longest disc", longest + 2352,
         "Error reading " + image + "\nthe disc would end at 100:00:00" + pastLastTime},
        {"the longest disc", longest, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.behaviour);
        writeFile(image, "");
        std::filesystem::resize_file(image, row.bytes); // sparse
        // For the longest disc these are the last sector and the lead-out: 99:59:73 gives a buffer
        // and 99:59:74 null. The buffer is reported as pattern-bad because a sparse file reads as
        // zeros and not as the test pattern, which is enough to show that a sector came.
        ProcessResult r = host({"open", "tn", "cdread:99:59:73", "cdread:99:59:74", "close"});
        ASSERT_EQ(r.status, 0) << r.err;
        ProcessResult info = tool({"info", image});
        if (row.reason.empty()) {
            EXPECT_EQ(answers(r),
                      (std::vector<std::string>{"CDRopen 0", "CDRgetTN 0 01 01",
                                                "CD_Read 99:59:73 pattern-bad",
                                                "CD_Read 99:59:74 null", "CDRclose 0"}));
            EXPECT_EQ(info.status, 0) << info.err;
            EXPECT_NE(info.out.find(" LO  99:59:74  99:59:74  99:59:74  (449999 449999 449999)"),
                      std::string::npos)
                << info.out;
            continue;
        }
        EXPECT_EQ(answers(r), (std::vector<std::string>{"CDRopen -1", "CDRgetTN -1 01 01",
                                                        "CD_Read 99:59:73 null",
                                                        "CD_Read 99:59:74 null", "CDRclose 0"}));
        EXPECT_NE(r.err.find("TarkoCDR: " + row.reason + "\n"), std::string::npos) << r.err;
        // Plugin and tool share the reason but not its form: the plugin breaks the line after the
        // file name, the tool puts ": " there. Replacing the first newline is enough, since a
        // reason holds just one.
        std::string oneLine = row.reason;
        oneLine.replace(oneLine.find('\n'), 1, ": ");
        EXPECT_EQ(info.status, 1);
        EXPECT_EQ(info.err, "cdrtarko: " + oneLine + "\n");
    }
    std::filesystem::remove(image);

    // Files of a sheet that each fit on a disc, but not together.
    const uint64_t half = (largest / 2352 / 2 + 1) * 2352;
    for (const char* name : {"one.bin", "two.bin"}) {
        writeFile(folder.file(name), "");
        std::filesystem::resize_file(folder.file(name), half); // sparse
    }
    writeFile(folder.file("two.cue"), "FILE \"one.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                      "    INDEX 01 00:00:00\nFILE \"two.bin\" BINARY\n"
                                      "  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    ProcessResult sheet = tool({"info", folder.file("two.cue")});
    EXPECT_EQ(sheet.status, 1);
    EXPECT_EQ(sheet.err, "cdrtarko: Error reading cue sheet " + folder.file("two.cue") +
                             ": line 5: track 2 would start at 202:52:71" + pastLastTime + "\n");
    std::filesystem::remove(folder.file("one.bin"));
    std::filesystem::remove(folder.file("two.bin"));

    // A compressed image is as long as its index says: 182600 empty chunks claim more.
    const std::string bz = folder.file("many.bin.bz");
    writeFile(bz, "");
    // 182601 entries bound 182600 chunks of 10 sectors, so 1826000 sectors are claimed. The
    // entries are zero, so the last chunk ends at byte 0, the size of the empty .bz: the pair fits
    // together and only the size check is left to refuse it.
    writeFile(folder.file("many.bin.track"), std::string(4 * 182601, '\0'));
    ProcessResult info = tool({"info", bz});
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.err, "cdrtarko: Image too large: " + bz + ": " +
                            std::to_string(uint64_t(1826000) * 2352) +
                            " bytes; no disc holds more than " + std::to_string(largest) +
                            " bytes of sectors\n");
}

// The .bz and its index are replaced one after the other: a pair whose index does not end
// exactly at the .bz's size never opens, and the old index goes before the new .bz comes.
TEST_F(Images, aCompressedPairThatDoesNotBelongTogetherIsRefused) {
    // Two versions of one image with different chunk counts. 35 sectors make 4 chunks, so entry 4
    // of the old index is its end; 57 make 6, so entry 6 ends the new one. These ends are what the
    // expected messages quote.
    const std::string raw = folder.file("game.bin");
    const std::string bz = raw + ".bz";
    writePatternImage(raw, 35);
    ASSERT_EQ(tool({"compress", raw}).status, 0);
    const std::string oldBz = readFile(bz), oldIndex = readFile(raw + ".track");
    writePatternImage(raw, 57);
    ASSERT_EQ(tool({"compress", raw}).status, 0);
    const std::string newBz = readFile(bz), newIndex = readFile(raw + ".track");
    auto refusal = [&](uint64_t chunksEnd, uint64_t fileBytes) {
        return "Index file " + raw + ".track does not fit " + bz + ": its chunks end at byte " +
               std::to_string(chunksEnd) + ", the file holds " + std::to_string(fileBytes) +
               " bytes; compress the image again\n";
    };
    struct Row {
        const char* behaviour;
        std::string bzBytes, indexBytes, error;
    } rows[] = {
        {"a new .bz beside the old index", newBz, oldIndex,
         refusal(indexEntry(oldIndex, 4), newBz.size())},
        {"an old .bz beside the new index", oldBz, newIndex,
         refusal(indexEntry(newIndex, 6), oldBz.size())},
        {"bytes after the last chunk", newBz + "more", newIndex,
         refusal(newBz.size(), newBz.size() + 4)},
        {"the pair that belongs together", newBz, newIndex, ""},
    };
    setAutorun(bz);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.behaviour);
        writeFile(bz, row.bzBytes);
        // Both halves are rewritten for each row, so no row depends on the pair the one before it
        // left. The last row puts the matching pair in place and shows that the refusals come from
        // the mismatch alone.
        writeFile(raw + ".track", row.indexBytes);
        ProcessResult info = tool({"info", bz});
        ProcessResult r = host({"open", "verify:00:02:00:57"});
        if (row.error.empty()) {
            EXPECT_EQ(info.status, 0) << info.err;
            EXPECT_EQ(answers(r), (std::vector<std::string>{
                                      "CDRopen 0", "verify 00:02:00 57/57 sectors match"}));
            continue;
        }
        EXPECT_EQ(info.status, 1);
        EXPECT_EQ(info.err, "cdrtarko: " + row.error);
        EXPECT_EQ(answers(r).at(0), "CDRopen -1");
        // The part before ": its" is common to both reports; there the plugin continues on a new
        // line, where the tool stays on the same one.
        const std::string firstLine = row.error.substr(0, row.error.find(": its"));
        EXPECT_NE(r.err.find("TarkoCDR: " + firstLine + "\nits chunks end at byte "),
                  std::string::npos)
            << r.err;
    }

    // An old index that cannot be taken away stops the command before the new .bz is in place.
    writeFile(bz, "an older compressed file");
    // The index file has to go first so that a folder can take its name. With something inside
    // that folder a plain remove fails with "Directory not empty", which stands in for an index
    // that cannot be deleted. The .bz must keep its old bytes, or it would be left beside an index
    // that is not its own.
    std::filesystem::remove(raw + ".track");
    std::filesystem::create_directories(raw + ".track/in-the-way");
    ProcessResult blocked = tool({"compress", raw});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.err, "cdrtarko: Cannot write file: " + raw + ".track: Directory not empty\n");
    EXPECT_TRUE(readFile(bz) == "an older compressed file");
    std::filesystem::remove_all(raw + ".track");

    // A stale index under the name the reader prefers is taken away too.
    writeFile(bz + ".index", oldIndex);
    ASSERT_EQ(tool({"compress", raw}).status, 0);
    EXPECT_FALSE(fileExists(bz + ".index"));
    EXPECT_EQ(tool({"info", bz}).status, 0);
}

TEST_F(Images, subchannelReachesTheHostAfterEveryRead) {
    writeFile(folder.file("game.bin"), "");
    // 13 * 4500 sectors are 13 minutes, enough for the read at 12:34:56. The contents do not
    // matter here, only the positions.
    std::filesystem::resize_file(folder.file("game.bin"), uint64_t(13 * 4500) * 2352); // sparse
    setAutorun(folder.file("game.bin"));
    // The two "sub" and four "seek" commands give six lines, and the indexes below follow this
    // order: 0 and 1 for 00:02:00, 2 for 12:34:56, 3 for 03:10:20, 4 for 03:00:00 and 5 for
    // 04:00:00.
    const std::vector<std::string> reads{"open",          "read:00:02:00", "sub",           "seek",
                                         "read:12:34:56", "seek",          "read:03:10:20", "seek",
                                         "read:03:00:00", "seek",          "read:04:00:00", "sub"};
    auto subOf = [](const ProcessResult& r) {
        std::vector<std::string> lines;
        for (const std::string& line : answers(r))
            if (line.rfind("CDRgetBufferSub", 0) == 0 || line.rfind("CD_GetSeek", 0) == 0)
                lines.push_back(line);
        return lines;
    };
    // A full record is 96 bytes in hex: 12 zero bytes of P, 12 of Q, then 72 zero bytes, the 144
    // digits appended below, for R to W.
    const std::string zeros12(24, '0');
    {
        SCOPED_TRACE("switched off");
        ProcessResult r = host({"open", "read:00:02:00", "sub", "seek"});
        EXPECT_EQ(subOf(r), (std::vector<std::string>{"CDRgetBufferSub null", "CD_GetSeek null"}));
    }
    ProcessResult on = tool({"config", "set", "subenable", "1"});
    ASSERT_EQ(on.status, 0);
    {
        SCOPED_TRACE("computed");
        ProcessResult r = host(reads);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> got = subOf(r);
        ASSERT_EQ(got.size(), 6u);
        EXPECT_EQ(got[0], "CDRgetBufferSub " + zeros12 + qRight("41010100000000000200") +
                              std::string(144, '0'));
        EXPECT_EQ(got[1], "CD_GetSeek " + qRight("41010100000000000200"));
        // Q carries the time twice in BCD, first within the track and then on the disc. Track 1
        // starts at 00:02:00, so disc time 12:34:56 is 12:32:56 in the track.
        EXPECT_EQ(got[2], "CD_GetSeek " + qRight("41010112325600123456"));
    }
    {
        SCOPED_TRACE(".sbi and .m3s");
        std::string m3s;
        // One minute of 16-byte records, 60 * 75 of them, with the first belonging to 03:00:00.
        // The low six bits of the record number fill the bytes, so a neighbouring record would
        // show: record 0 is 80 throughout, record 1 is 81.
        for (int k = 0; k < 4500; ++k) m3s += std::string(16, static_cast<char>(0x80 | (k & 0x3F)));
        writeFile(folder.file("game.m3s"), m3s);
        ProcessResult r = host(reads);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> got = subOf(r);
        ASSERT_EQ(got.size(), 6u);
        std::string record0;
        for (int i = 0; i < 6; ++i) record0 += "80";
        EXPECT_EQ(got[4], "CD_GetSeek " + record0 + record0); // record 0
        // 04:00:00 is computed, with nothing of the last M3S block (record 0) left over.
        EXPECT_EQ(got[5], "CDRgetBufferSub " + zeros12 + qRight("41010103580000040000") +
                              std::string(144, '0'));
        EXPECT_NE(r.out.find("Subchannel data: " + folder.file("game.m3s")), std::string::npos);

        // The lengths are given because "SBI\0" holds a zero byte, where a plain literal would end
        // early. The entry lists 03:10:20 and carries 03:10:21 as the disc time to report. The
        // expected Q keeps the computed track time 03:08:20 and changes only the disc time.
        writeFile(folder.file("game.sbi"),
                  std::string("SBI\0", 4) + std::string("\x03\x10\x20\x03\x03\x10\x21", 7));
        r = host(reads);
        got = subOf(r);
        ASSERT_EQ(got.size(), 6u);
        // The listed sector's check bytes are wrong, as the disc's are.
        EXPECT_EQ(got[3], "CD_GetSeek " + qFlipped("41010103082000031021"));
        EXPECT_EQ(got[4], "CD_GetSeek " + qRight("41010102580000030000")); // .sbi wins over .m3s
        ProcessResult info = tool({"info", folder.file("game.bin")});
        EXPECT_NE(info.out.find("Subchannel: .sbi file, 1 sectors\n"), std::string::npos)
            << info.out;
    }
    {
        SCOPED_TRACE(".sub wins and runs out into the computed Q");
        std::string records;
        // Three records, for 00:02:00 to 00:02:02, filled with 40, 41 and 42. The read at 00:02:02
        // must return the third unchanged, all 96 bytes, although the .sbi and .m3s are still
        // there. 00:02:03 is the first sector the file does not reach.
        for (int n = 0; n < 3; ++n) records += std::string(96, static_cast<char>(0x40 + n));
        writeFile(folder.file("game.sub"), records);
        ProcessResult r = host({"open", "read:00:02:02", "sub", "read:00:02:03", "sub"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> got = subOf(r);
        ASSERT_EQ(got.size(), 2u);
        std::string last;
        for (int i = 0; i < 12; ++i) last += "42";
        EXPECT_EQ(got[0],
                  "CDRgetBufferSub " + last + last + last + last + last + last + last + last);
        // Past the file: nothing of the record before.
        EXPECT_EQ(got[1], "CDRgetBufferSub " + zeros12 + qRight("41010100000300000203") +
                              std::string(144, '0'));
        // The .sub is taken before the .sbi, so it has to go, or the damaged .sbi of the next
        // block would not come into play.
        std::filesystem::remove(folder.file("game.sub"));
    }
    {
        SCOPED_TRACE("a damaged .sbi fails the open cleanly");
        writeFile(folder.file("game.sbi"), "SBIX");
        ProcessResult r = host({"open", "tn", "close", "open"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The track table is already built when the .sbi fails, so CDRgetTN still answers 0 after
        // the failed open. The second open fails in the same way, which shows that the close
        // between them left nothing half done.
        EXPECT_EQ(answers(r), (std::vector<std::string>{"CDRopen -1", "CDRgetTN 0 01 01",
                                                        "CDRclose 0", "CDRopen -1"}));
        EXPECT_NE(r.err.find(folder.file("game.sbi") + " isn't an SBI file"), std::string::npos);
    }
}

// CDRgetStatus has two sources of time: the player while it plays, with type 2 and status 80, and
// the last sector read otherwise, with type 1 and status 20. The stop must bring back 00:02:05
// from the read before the play.
TEST_F(Images, statusFollowsThePlayer) {
    writePatternImage(folder.file("game.bin"), 42 * 75);
    writeThreeTrackCue(folder.file("game.cue"), "game.bin");
    setAutorun(folder.file("game.cue"));
    ProcessResult r = host({"open", "read:00:02:05", "play:00:24:00", "sleep:250", "status",
                            "sleep:500", "status", "stop", "status", "cdplay:00:24:00", "cdstop"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got = answers(r);
    ASSERT_EQ(got.size(), 9u) << r.out;
    EXPECT_EQ(got[2], "CDRplay 00:24:00 0");
    const std::string playingPrefix = "CDRgetStatus 0 type 2 status 80 time ";
    // The prefix is asserted before the time is cut out; substr on a shorter line would throw and
    // end the test without a useful message.
    ASSERT_EQ(got[3].rfind(playingPrefix, 0), 0u) << got[3];
    ASSERT_EQ(got[4].rfind(playingPrefix, 0), 0u) << got[4];
    // BCD MM SS FF compares like the time itself.
    const std::string first = got[3].substr(playingPrefix.size());
    const std::string second = got[4].substr(playingPrefix.size());
    EXPECT_GE(first, "002400");
    EXPECT_GT(second, first);
    EXPECT_EQ(got[5], "CDRstop 0");
    EXPECT_EQ(got[6], "CDRgetStatus 0 type 1 status 20 time 000205");
    EXPECT_EQ(got[7], "CD_Play 00:24:00 0");
    EXPECT_EQ(got[8], "CD_Stop 0");
}

// Here the player stops by itself at the end of the track instead of being told to. Status must
// then fall back to the last read, follow a later read to 00:02:07, and stay there after a stop
// with nothing playing.
TEST_F(Images, afterAPlayOneTrackEndsTheDriveIsWhereTheLastReadWas) {
    writePatternImage(folder.file("game.bin"), 42 * 75);
    writeThreeTrackCue(folder.file("game.cue"), "game.bin");
    setAutorun(folder.file("game.cue"));
    setSetting("repeat", "playOne");
    // 15 sectors before the end of the last track.
    ProcessResult r = host({"open", "read:00:02:05", "play:00:43:60", "waitidle:10000", "status",
                            "read:00:02:07", "status", "stop", "status"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(answers(r),
              (std::vector<std::string>{"CDRopen 0", "CDRreadTrack 00:02:05 0 pattern-ok",
                                        "CDRplay 00:43:60 0", "waitidle idle",
                                        "CDRgetStatus 0 type 1 status 20 time 000205",
                                        "CDRreadTrack 00:02:07 0 pattern-ok",
                                        "CDRgetStatus 0 type 1 status 20 time 000207", "CDRstop 0",
                                        "CDRgetStatus 0 type 1 status 20 time 000207"}));
}

// A PREGAP of 3 s moves the audio track 1 s past the data: the table says it runs to
// 00:48:74, the image ends at 00:48:00. The image end ends the stretch as its own end does.
TEST_F(Images, playbackReachingTheImageEndEndsTheStretch) {
    // 46 s of sectors from 00:02:00 end at 00:48:00. The table puts track 2 at 40 s plus the 3 s
    // pregap, 00:43:00, with a length of 6 s, so its end is 00:48:74. Requests between 00:48:00
    // and 00:48:74 are inside the track but have no data.
    writePatternImage(folder.file("game.bin"), 46 * 75);
    writeFile(folder.file("game.cue"), "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                       "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                                       "    PREGAP 00:03:00\n    INDEX 01 00:40:00\n");
    setAutorun(folder.file("game.cue"));
    struct Row {
        const char* behaviour;
        const char* repeat;
        const char* request;
        const char* playAnswer;
        const char* firstDigits; // of the BCD time while playing; empty: expect idle
        const char* lowest;      // the status time lies in [lowest, highest)
        const char* highest;
    } rows[] = {
        {"play one stops at the image end", "playOne", "00:47:60", "0", "", "000205", "000206"},
        {"repeat one restarts at the request", "repeatOne", "00:47:60", "0", "0047", "004760",
         "004800"},
        {"repeat all restarts at track 2", "repeatAll", "00:47:60", "0", "004", "004300", "004800"},
        {"play one refuses a start past the image", "playOne", "00:48:30", "-1", "", "000205",
         "000206"},
        {"repeat all starts a request past the image at track 2", "repeatAll", "00:48:30", "0",
         "004", "004300", "004800"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.behaviour);
        setSetting("repeat", row.repeat);
        ProcessResult r =
            host({"open", "td:2", "te:2", "read:00:02:05", std::string("play:") + row.request,
                  "waitidle:800", "status", "stop"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> got = answers(r);
        ASSERT_EQ(got.size(), 8u) << testing::PrintToString(got);
        EXPECT_EQ(got[1], "CDRgetTD 2 0 004300");
        EXPECT_EQ(got[2], "CDRgetTE 2 0 0 48 74");
        EXPECT_EQ(got[4], std::string("CDRplay ") + row.request + " " + row.playAnswer);
        // An empty firstDigits selects the idle case, whose status time is that of the read at
        // 00:02:05. The range is half open: 000205 up to 000206 admits just the one value.
        const bool playing = *row.firstDigits != 0;
        EXPECT_EQ(got[5], playing ? "waitidle still playing" : "waitidle idle");
        const std::string prefix = playing ? "CDRgetStatus 0 type 2 status 80 time "
                                           : "CDRgetStatus 0 type 1 status 20 time ";
        ASSERT_EQ(got[6].rfind(prefix, 0), 0u) << got[6];
        const std::string time = got[6].substr(prefix.size());
        EXPECT_GE(time, row.lowest);
        EXPECT_LT(time, row.highest);
        EXPECT_EQ(r.err.find("past the end"), std::string::npos) << r.err;
    }
}

// CDRplay answers 0 because the bad chunk is only met afterwards, on the audio thread. A failure
// there must be reported on stderr without holding the host, and once, not again whenever the
// device asks for more sound. The host then goes on to verify sectors from sound chunks.
TEST_F(Images, aDamagedChunkOnTheAudioThreadIsReportedOnceWithoutADialog) {
    const std::string raw = folder.file("game.bin");
    writePatternImage(raw, 42 * 75);
    writeThreeTrackCue(folder.file("game.cue"), "game.bin");
    ASSERT_EQ(tool({"compress", raw}).status, 0);
    std::filesystem::remove(raw);
    // Damage the chunk that holds the sectors of 00:24:00 (file sector 1650, chunk 165).
    std::string index = readFile(raw + ".track");
    auto entry = [&index](size_t k) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(index[4 * k + size_t(i)]);
        return v;
    };
    std::string bz = readFile(raw + ".bz");
    // The first 4 bytes of the chunk, the bzip2 stream header, stay as they are and the rest is
    // zeroed up to the next chunk. The length is unchanged, so the index still ends at the file
    // size and the open does not refuse the pair.
    for (uint32_t at = entry(165) + 4; at < entry(166); ++at) bz[at] = 0;
    writeFile(raw + ".bz", bz);
    setAutorun(raw + ".bz");
    ProcessResult r = host(
        {"open", "play:00:24:00", "sleep:300", "status", "stop", "verify:00:02:00:20", "close"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got = answers(r);
    ASSERT_EQ(got.size(), 6u) << r.out;
    EXPECT_EQ(got[1], "CDRplay 00:24:00 0");
    EXPECT_EQ(got[4], "verify 00:02:00 20/20 sectors match");
    size_t reports = 0;
    for (size_t at = r.err.find("BZDecompress error"); at != std::string::npos;
         at = r.err.find("BZDecompress error", at + 1))
        ++reports;
    EXPECT_EQ(reports, 1u) << r.err;
    EXPECT_NE(r.err.find("PlayCDDAData: BZDecompress error"), std::string::npos) << r.err;
}

// The chunk's bytes decode in full before bzip2 finds the block's check value wrong: the
// window has been written over by then, and must no longer claim the chunk it held.
TEST_F(Images, aChunkThatFailsItsCheckValueLeavesNoSectorBehindForLaterReads) {
    const std::string raw = folder.file("game.bin");
    writePatternImage(raw, 35);
    ASSERT_EQ(tool({"compress", raw}).status, 0);
    const uint32_t chunk1 = indexEntry(readFile(raw + ".track"), 1);
    std::string bz = readFile(raw + ".bz");
    // "BZh1", the 6-byte block magic, then the block's CRC.
    bz[chunk1 + 10] = static_cast<char>(bz[chunk1 + 10] ^ 0x5A);
    writeFile(raw + ".bz", bz);
    setAutorun(raw + ".bz");
    // After the failed read the buffer must hold zeros, not the sector read before. 00:02:09 is
    // the last sector of chunk 0 and 00:02:20 the first of chunk 2, so both neighbours of the bad
    // chunk are tried.
    ProcessResult r = host({"open", "read:00:02:03", "read:00:02:13", "buffer", "read:00:02:03",
                            "read:00:02:09", "read:00:02:13", "read:00:02:20"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(answers(r),
              (std::vector<std::string>{
                  "CDRopen 0", "CDRreadTrack 00:02:03 0 pattern-ok", "CDRreadTrack 00:02:13 -1 -",
                  "CDRgetBuffer zeros", "CDRreadTrack 00:02:03 0 pattern-ok",
                  "CDRreadTrack 00:02:09 0 pattern-ok", "CDRreadTrack 00:02:13 -1 -",
                  "CDRreadTrack 00:02:20 0 pattern-ok"}));
    EXPECT_NE(r.out.find("Drive error: CDRreadTrack 00:02:13: the image cannot give this sector: "
                         "BZDecompress error"),
              std::string::npos)
        << r.out;
}

// A host may call CDRinit again without closing: the disc it forgets must give back the
// sound device and its files, or the next disc can never play.
TEST_F(Images, initWithADiscOpenClosesItSoTheNextDiscPlays) {
    writePatternImage(folder.file("game.bin"), 42 * 75);
    writeThreeTrackCue(folder.file("game.cue"), "game.bin");
    setAutorun(folder.file("game.cue"));
    // Both compared fds counts are taken with a disc open, the first before a play and the second
    // after an init that interrupted it. A leaked image file or device would raise the second
    // count. An open and close come before the first count, so what that first round leaves open
    // is in both.
    ProcessResult r = host({"init", "open", "close", "open", "fds", "play:00:24:00", "init", "open",
                            "fds", "play:00:24:00", "status", "init", "fds", "close"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got = answers(r);
    ASSERT_EQ(got.size(), 14u) << testing::PrintToString(got);
    EXPECT_EQ(got[4].rfind("fds ", 0), 0u);
    EXPECT_EQ(got[5], "CDRplay 00:24:00 0");
    EXPECT_EQ(got[6], "CDRinit 0");
    EXPECT_EQ(got[7], "CDRopen 0");
    EXPECT_EQ(got[8], got[4]); // the forgotten disc's files are closed
    EXPECT_EQ(got[9], "CDRplay 00:24:00 0");
    EXPECT_EQ(got[10].rfind("CDRgetStatus 0 type 2 status 80 time 00", 0), 0u) << got[10];
    EXPECT_EQ(got[12].rfind("fds ", 0), 0u);
    EXPECT_EQ(got[13], "CDRclose 0"); // nothing left to close
    EXPECT_EQ(r.err.find("Couldn't open audio"), std::string::npos) << r.err;
}

TEST_F(Images, withoutASoundDevicePlayFailsAndTheHostGoesOn) {
    writePatternImage(folder.file("game.bin"), 42 * 75);
    writeThreeTrackCue(folder.file("game.cue"), "game.bin");
    setAutorun(folder.file("game.cue"));
    // SDL finds no driver of this name, so opening the sound device fails. That must cost only the
    // play: the open before it succeeds and sectors can still be read after it. The status time is
    // 000000 because nothing has been read yet.
    environment["SDL_AUDIODRIVER"] = "nosuchdriver";
    ProcessResult r = host({"open", "play:00:24:00", "status", "verify:00:02:00:10", "close"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(answers(r),
              (std::vector<std::string>{"CDRopen 0", "CDRplay 00:24:00 -1",
                                        "CDRgetStatus 0 type 1 status 20 time 000000",
                                        "verify 00:02:00 10/10 sectors match", "CDRclose 0"}));
    EXPECT_NE(r.err.find("Couldn't open audio: "), std::string::npos) << r.err;
}

TEST_F(Images, ctrlCCancelsCompressionAndLeavesNothing) {
    const std::string raw = folder.file("big.bin");
    writePatternImage(raw, 40000);
    writeFile(raw + ".bz", "an older compressed file");
    // The last argument makes the interrupt wait until a file with "partial" in its name is there,
    // so it arrives while output is being written. The 40000 sectors, about 94 MB, keep the tool
    // busy long enough.
    ProcessResult r = runProgram({TARKO_TOOL, "compress", raw}, environment, "", "",
                                 fileAppears(folder.path(), "partial"));
    // 130 is 128 plus 2, the number of SIGINT. The older .bz must still be there unchanged, since
    // the new one is written under another name until it is complete.
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_EQ(readFile(raw + ".bz"), "an older compressed file");
    EXPECT_FALSE(fileExists(raw + ".track"));
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().string().find("partial"), std::string::npos) << entry.path();
}

// The tool must show the table the plugin gives to a host: the times are those of
// cueSheetWithDataAndTwoAudioTracks, with frame counts beside them. The lower table has the
// positions in the file, before either pregap rule moves them.
TEST_F(Images, infoDescribesWhatThePluginWouldOpen) {
    writePatternImage(folder.file("game.bin"), 42 * 75);
    writeThreeTrackCue(folder.file("game.cue"), "game.bin");
    ProcessResult r = tool({"info", folder.file("game.cue")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Image: " + folder.file("game.cue") + "\nReader: raw image " +
                         folder.file("game.bin") + "\nLayout: " + folder.file("game.cue") +
                         "\nTracks: 3\n"
                         "  #  start     end       length    (frames: start end length)\n"
                         " LO  00:44:00  00:44:00  00:44:00  (3300 3300 3300)\n"
                         "  1  00:02:00  00:21:74  00:20:00  (150 1649 1500)\n"
                         "  2  00:20:00  00:31:74  00:12:00  (1500 2399 900)\n"
                         "  3  00:32:00  00:43:74  00:12:00  (2400 3299 900)\n"
                         "Pregap rule: default (only track 1 moves by 2 s)\n"
                         "  #  INDEX 00  INDEX 01  file\n"
                         "  1  --:--:--  00:00:00  game.bin\n"
                         "  2  00:18:00  00:20:00  game.bin\n"
                         "  3  --:--:--  00:30:00  game.bin\n"
                         "The sheet stores pregaps the default table leaves out; for the disc's "
                         "true table: cdrtarko config set pregaps accurate\n"
                         "Subchannel: switched off\n");
    // Under the accurate rule the 2 s in front of track 1 move the later tracks too: track 2 goes
    // from 00:20:00 to 00:22:00, track 3 from 00:32:00 to 00:34:00 and the lead-out to 00:46:00.
    // Track 1 now ends at frame 1649, right before track 2 at 1650, and the hint about left-out
    // pregaps has to disappear.
    setSetting("pregaps", "accurate");
    ProcessResult accurate = tool({"info", folder.file("game.cue")});
    ASSERT_EQ(accurate.status, 0) << accurate.err;
    EXPECT_NE(accurate.out.find(" LO  00:46:00  00:46:00  00:46:00  (3450 3450 3450)\n"
                                "  1  00:02:00  00:21:74  00:20:00  (150 1649 1500)\n"
                                "  2  00:22:00  00:33:74  00:12:00  (1650 2549 900)\n"
                                "  3  00:34:00  00:45:74  00:12:00  (2550 3449 900)\n"
                                "Pregap rule: accurate (the disc's true table)\n"),
              std::string::npos)
        << accurate.out;
    EXPECT_EQ(accurate.out.find("leaves out"), std::string::npos);
    ProcessResult missing = tool({"info", folder.file("none.bin")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "cdrtarko: Cannot open file: " + folder.file("none.bin") +
                               ": No such file or directory\n");
}

} // namespace
