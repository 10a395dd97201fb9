// Multi-disc games: .m3u playlists, the disc chosen for each, and the drive lid a disc
// change opens.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/Exception.h"
#include "base/SettingsStore.h"
#include "disc/DiscImage.h"
#include "layout/Playlist.h"
#include "plugin/DriveLid.h"
#include "tests/TestSupport.h"
#include "tools/SectorPattern.h"

namespace {

// The second line of an error, or "no error".
template <typename Action> std::string problemOf(Action action) {
    try {
        action();
    } catch (const Exception& e) {
        // An error with one line gives that line, so the index never runs past the end and a
        // failed comparison still shows what was thrown.
        return e.messageLines().size() > 1 ? e.messageLines()[1] : e.messageLines()[0];
    }
    return "no error";
}

class Playlists : public ::testing::Test {
protected:
    PluginEnvironment environment;
    // Bound to a member of `environment`, so it has to stay declared after it: members are
    // initialized in order of declaration.
    TempFolder& folder = environment.folder;

    void SetUp() override {
        std::filesystem::create_directories(folder.file("discs"));
        // The sizes differ (20 and 30 sectors) so that a disc's length alone tells which of the
        // two was opened.
        writePatternImage(folder.file("discs/Game (Disc 1).bin"), 20);
        writePatternImage(folder.file("discs/Game (Disc 2).bin"), 30);
    }
};

TEST_F(Playlists, entriesAreFoundBesideThePlaylistOrRefusedWithTheirLine) {
    const std::string d1 = folder.file("discs/Game (Disc 1).bin");
    const std::string d2 = folder.file("discs/Game (Disc 2).bin");
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> discs; // empty: refused with `problem`
        std::string problem;
    } cases[] = {
        {"relative, LF", "discs/Game (Disc 1).bin\ndiscs/Game (Disc 2).bin\n", {d1, d2}, ""},
        {"absolute", d2 + "\n" + d1, {d2, d1}, ""},
        {"comments, blank lines, spaces and tabs",
         "#EXTM3U\n  # a comment\n\n \tdiscs/Game (Disc 1).bin \t\n\n",
         {d1},
         ""},
        {"byte-order mark, CRLF and a lone CR",
         "\xEF\xBB\xBF# FF7\r\ndiscs/Game (Disc 1).bin\r\rdiscs/Game (Disc 2).bin\r\n",
         {d1, d2},
         ""},
        {"backslashes and another letter case", "discs\\game (disc 2).BIN\n", {d2}, ""},
        {"missing entry",
         "discs/Game (Disc 1).bin\n# two\ndiscs/Game (Disc 3).bin\n",
         {},
         "line 3: disc image 'discs/Game (Disc 3).bin' not found"},
        {"nested playlist",
         "discs/Game (Disc 1).bin\nother.M3U\n",
         {},
         "line 2: playlists inside playlists are not supported"},
        {"a folder", "discs\n", {}, "line 1: disc image 'discs' not found"},
        {"no entry", "# nothing\n\n", {}, "it names no disc image"},
        {"65 entries",
         [] {
             // One entry past the limit of 64. Each line names the same existing image, so a
             // missing file cannot be the reason for the refusal.
             std::string text;
             for (int k = 0; k < 65; ++k) text += "discs/Game (Disc 1).bin\n";
             return text;
         }(),
         {},
         "it has more than 64 discs"},
        {"a line over 4096 bytes",
         std::string(4097, 'x') + "\n",
         {},
         "line 1: longer than 4096 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file("game.m3u");
        writeFile(path, c.text);
        // An empty `discs` marks a refusal. Should the playlist be accepted after all, problemOf
        // returns "no error", which matches none of the expected texts.
        if (c.discs.empty()) {
            EXPECT_EQ(problemOf([&] { readPlaylist(path); }), c.problem);
            continue;
        }
        const std::vector<std::string> found = readPlaylist(path).discs;
        EXPECT_EQ(found.size(), c.discs.size());
        // The size check above doesn't stop the test, so the loop ends at the shorter list. Paths
        // are compared as files rather than as text, because an entry may spell its file with
        // another letter case or separator.
        for (size_t k = 0; k < std::min(found.size(), c.discs.size()); ++k)
            EXPECT_TRUE(std::filesystem::equivalent(found[k], c.discs[k])) << found[k];
    }
}

// Each entry may be any image the plugin reads; its side files are its own.
TEST_F(Playlists, theDiscPutInIsTheOneChosenForThatPlaylistElseDisc1) {
    // The sheet lies over the .bin that SetUp wrote and shares its name, so the base path of disc
    // 2 is the same with either extension.
    writeFile(folder.file("discs/Game (Disc 2).cue"),
              "FILE \"Game (Disc 2).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const std::string game = folder.file("game.m3u"), other = folder.file("other.m3u");
    writeFile(game, "discs/Game (Disc 1).bin\ndiscs/Game (Disc 2).cue\n");
    // The same discs in reverse order: a choice of 2 made for `game` but wrongly applied here
    // would open the 20-sector .bin instead of the 30-sector sheet.
    writeFile(other, "discs/Game (Disc 2).cue\ndiscs/Game (Disc 1).bin\n");
    const struct {
        const char* name;
        std::string playlist, chosenFor, chosen;
        // Counted from 1, as the setting is. A choice of 3 in a playlist of two discs falls back
        // to 1.
        size_t disc;
        std::string image, base;
        uint32_t sectors;
    } cases[] = {
        {"nothing chosen", game, "", "", 1, "discs/Game (Disc 1).bin", "discs/Game (Disc 1)", 20},
        {"disc 2 chosen for it", game, game, "2", 2, "discs/Game (Disc 2).cue",
         "discs/Game (Disc 2)", 30},
        {"disc 2 chosen for another playlist", other, game, "2", 1, "discs/Game (Disc 2).cue",
         "discs/Game (Disc 2)", 30},
        {"a choice past its discs", game, game, "3", 1, "discs/Game (Disc 1).bin",
         "discs/Game (Disc 1)", 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both settings are written for each case before the open, so nothing chosen in an earlier
        // case carries over.
        SettingsStore::value("playlist") = c.chosenFor;
        SettingsStore::value("disc") = c.chosen;
        DiscImage image;
        openDiscImage(c.playlist, image);
        EXPECT_EQ(image.playlist, c.playlist);
        EXPECT_EQ(image.discs.size(), 2u);
        EXPECT_EQ(image.disc, c.disc);
        EXPECT_EQ(image.discImage, folder.file(c.image));
        EXPECT_EQ(image.basePath, folder.file(c.base));
        // The length is an absolute time, with the 150 frames (2 seconds) before the first sector
        // counted in: 20 sectors give 170, 30 give 180.
        EXPECT_EQ(image.reader->getCDLength(), CDTime(150 + c.sectors, CDTime::AbsoluteFrame));
    }
    // The last case left "3" in the disc setting, so the "2" read back below comes from this call.
    chooseDisc(game, 2);
    EXPECT_EQ(SettingsStore::value("playlist"), game);
    EXPECT_EQ(SettingsStore::value("disc"), "2");
}

// ---- The lid, on a clock the test moves ----

double fakeNow = 0;
// Handed to DriveLid as its time source, in seconds. The time stands still until a test assigns
// fakeNow, so no case depends on how fast the machine runs.
double fakeClock() { return fakeNow; }

// With no limits set here, the cases pin the defaults: the lid reads open for at least 60 calls
// and until 2.5 s after the first call, whichever ends later. Putting in the first disc or the
// same disc again opens nothing.
TEST(DriveLid, readsOpenAfterAChangeUntilBothLimitsHavePassed) {
    PluginEnvironment environment;
    struct Poll {
        double at; // fake seconds of the status call
        bool open; // what it must read
    };
    const struct {
        const char* name;
        // An empty string stands for a disc that could not be opened; the lid then reads open with
        // no limit, until a disc goes in.
        std::vector<std::string> discs; // put in, in order; the last one's change is watched
        std::vector<Poll> polls;
    } cases[] = {
        {"the first disc of a process", {"a"}, {{0, false}}},
        {"the same disc again (pause and resume)", {"a", "a"}, {{0, false}}},
        {"ten calls within 100 ms",
         {"a", "b"},
         [] {
             std::vector<Poll> polls;
             // Calls at 0 to 0.09 s: neither limit is reached, so each one reads open.
             for (int k = 0; k < 10; ++k) polls.push_back({k * 0.01, true});
             return polls;
         }()},
        {"60 calls over 2.6 s, then one more",
         {"a", "b"},
         [] {
             std::vector<Poll> polls;
             // The 60th call (k = 59) falls at 2.6 s, past the time limit, yet still reads open
             // because the count has not been exceeded. The 61st, at 2.65 s, is the first to read
             // shut.
             for (int k = 0; k < 60; ++k) polls.push_back({k * 2.6 / 59, true});
             polls.push_back({2.65, false});
             polls.push_back({2.7, false});
             return polls;
         }()},
        {"a host paused 10 s before its first call", {"a", "b"}, {{10, true}, {10.04, true}}},
        {"fast-forward: 200 calls in 0.5 s, then 2.5 s after the first",
         {"a", "b"},
         [] {
             std::vector<Poll> polls;
             // The 200th call comes at 0.4975 s: the count is long used up and time alone holds
             // the lid open, still at 2.49 s but no longer at 2.5 s.
             for (int k = 0; k < 200; ++k) polls.push_back({k * 0.0025, true});
             polls.push_back({2.49, true});
             polls.push_back({2.5, false});
             return polls;
         }()},
        {"a disc that could not be opened stays open",
         {"a", ""},
         {{0, true}, {100, true}, {200, true}}},
        {"then a disc opens: a new window", {"a", "", "b"}, {{0, true}, {3, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new lid for each case, since whether a disc counts as a change depends on what was put
        // in before it.
        DriveLid lid(fakeClock);
        // The polls start at 0 or later, at least 50 s after the change. A window measured from
        // putIn would be over by then, so the cases pass only if it starts at the first call.
        fakeNow = -50; // the change happens long before the first call
        for (const std::string& disc : c.discs) lid.putIn(disc);
        size_t k = 0;
        for (const Poll& poll : c.polls) {
            fakeNow = poll.at;
            EXPECT_EQ(lid.readsOpen(), poll.open) << "call " << ++k << " at " << poll.at;
        }
    }
}

TEST(DriveLid, theSettingsGiveBothLimits) {
    PluginEnvironment environment;
    SettingsStore::value("lidseconds") = "1";
    SettingsStore::value("lidcalls") = "3";
    DriveLid lid(fakeClock);
    lid.putIn("a");
    // The second, different disc is what opens the lid; the first alone would leave it shut.
    lid.putIn("b");
    std::vector<bool> seen;
    // The third call, at 1.0 s, has reached the time limit but is still one of the 3 calls, so it
    // reads open. The fourth, at the same instant, is past both limits and reads shut: a full
    // second elapsed already counts as passed.
    for (double at : {0.0, 0.5, 1.0, 1.0, 1.1}) {
        fakeNow = at;
        seen.push_back(lid.readsOpen());
    }
    EXPECT_EQ(seen, (std::vector<bool>{true, true, true, false, false}));
}

} // namespace
