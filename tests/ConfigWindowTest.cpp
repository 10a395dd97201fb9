// The configuration window and the FLTK dialogs on a real (virtual) display.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Radio_Round_Button.H>
#include <FL/Fl_Value_Slider.H>
#include <FL/fl_draw.H>
#include <cstdio>
#include <cstdlib>
#include <png.h>

#include "base/SettingsStore.h"
#include "disc/CDInterface.h"
#include "disc/DiscImage.h"
#include "file/CompressedFileInterface.h"
#include "plugin/DriveLid.h"
#include "plugin/OpenFlow.h"
#include "tests/TestSupport.h"
#include "ui/ConfigWindow.h"
#include "write/BzWriter.h"

namespace {

// Returns false when the file cannot be opened, when libpng reports an error or when closing
// fails. The caller passes tightly packed rows of 3 bytes per pixel, with no padding at the row
// ends.
bool writePng(const std::string& path, const unsigned char* rgb, int w, int h) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // setjmp gives 0 the first time through. An error in one of the libpng calls below jumps back
    // here with a non-zero value, because no error handler of our own was given above. It
    // therefore has to stand before those calls, and in this function, whose frame must still be
    // alive when the jump comes.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Row y starts at byte 3 * w * y: with w = 320, row 2 starts at byte 1920. The cast only drops
    // const for the call; writing a row does not change the pixels.
    for (int y = 0; y < h; ++y) png_write_row(png, const_cast<unsigned char*>(rgb + 3 * w * y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes what stdio still buffers, so a full disk may show up only here. That is why
    // its result decides the return value.
    return std::fclose(file) == 0;
}

// Tells whether the picture has more than one colour. The count is in bytes, not pixels, and each
// byte is compared with the same channel of the first pixel. With 10 20 30 10 20 31, byte 5 (31)
// differs from byte 5 % 3 = 2 (30), giving true. One pixel or none gives false.
bool variedPixels(const unsigned char* pixels, int count) {
    for (int i = 3; i < count; ++i)
        if (pixels[i] != pixels[i % 3]) return true;
    return false;
}

// Draws the window and writes what is on screen as a PNG in the build folder. The server
// may take a moment to show it: read again until something is drawn.
void screenshot(Fl_Window* window, const std::string& name) {
    // A failing ASSERT returns from this function only, which must return void for that. The
    // calling test goes on, so a timer callback that takes a screenshot still reaches the line
    // that closes its dialog.
    ASSERT_NE(window, nullptr);
    const int w = window->w(), h = window->h();
    unsigned char* pixels = nullptr;
    // At most 60 tries, each waiting up to 0.05 s for events, so about 3 s when nothing arrives.
    // The loop ends early at the first picture with two colours.
    for (int attempt = 0; attempt < 60; ++attempt) {
        // Frees the picture of the try before; on the first pass the pointer is null and delete[]
        // does nothing.
        delete[] pixels;
        window->redraw();
        Fl::wait(0.05);
        Fl::flush();
        // fl_read_image reads from the current drawing target, so this window has to be made
        // current first. Given a null buffer, it allocates one of 3 * w * h bytes with new[],
        // which this function must free.
        window->make_current();
        pixels = fl_read_image(nullptr, 0, 0, w, h);
        ASSERT_NE(pixels, nullptr);
        if (variedPixels(pixels, 3 * w * h)) break;
    }
    EXPECT_TRUE(variedPixels(pixels, 3 * w * h)) << name << " shows a single colour";
    // Written even when the check above has failed, so the single-coloured picture can be looked
    // at afterwards.
    EXPECT_TRUE(writePng(std::string(TARKO_SCREENSHOTS) + "/" + name + ".png", pixels, w, h));
    delete[] pixels;
}

class Gui : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp keeps the test body from running, so a machine without an X display
        // reports these tests as skipped instead of failing when a window opens.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        Fl::scheme("gtk+");
    }
};

class ConfigWindowTest : public Gui {
protected:
    // googletest builds a new fixture object for every test, so each one starts with an
    // environment of its own. As a member it is constructed before SetUp runs, even for a test
    // that is then skipped.
    PluginEnvironment environment;
    // Reads the file anew on each call, so the tests see what has reached the disk and not what
    // SettingsStore holds in memory.
    std::string saved() { return readFile(environment.folder.file("settings")); }
    // Changes the settings in memory only. Assigning to SettingsStore::value writes no file, which
    // the autorun test below relies on when it expects no settings file yet.
    void store(const std::map<std::string, std::string>& settings) {
        for (const auto& [name, value] : settings) SettingsStore::value(name) = value;
    }
};

TEST_F(ConfigWindowTest, startingStatesFollowTheStoredSettings) {
    struct Row {
        const char* behaviour;
        std::map<std::string, std::string> settings;
        // Exactly one of the three is true in each row, as for any radio group. The text
        // "RepeatAll" matches no stored word because of its capital R, and ends up at repeat all
        // like an empty setting.
        bool all, one, playOne;
        // The volume is the leading number held within 0 to 100: "250abc" gives 100 and "-5" gives
        // 0, while "loud", with no number, gives the default 100. The cache size is stored as 445
        // per slider step and rounded down: 4449 / 445 gives 9, and 113920 / 445 gives 256.
        double volume, cacheSize;
        // The stored text "0" for subenable still ticks the box: a text that is not empty counts
        // as on, and unticking stores an empty one. The cache mode is ticked for "new" and not for
        // "old" or an empty setting.
        bool subchannel, cacheMode;
        const char* autorun;
    } rows[] = {
        // What is in force: the player plays at 100 % and repeats all.
        {"no settings", {}, true, false, false, 100, 0, false, false, "no image selected"},
        {"stored values",
         {{"repeat", "repeatOne"},
          {"volume", "75"},
          {"cachesize", "4449"},
          {"subenable", "0"},
          {"cachemode", "new"},
          {"autorun", "/games/x.cue"}},
         false,
         true,
         false,
         75,
         9,
         true,
         true,
         "/games/x.cue"},
        {"other texts",
         {{"repeat", "RepeatAll"},
          {"volume", "250abc"},
          {"cachesize", "113920"},
          {"cachemode", "old"}},
         true,
         false,
         false,
         100,
         256,
         false,
         false,
         "no image selected"},
        {"play one",
         {{"repeat", "playOne"}, {"volume", "-5"}},
         false,
         false,
         true,
         0,
         0,
         false,
         false,
         "no image selected"},
        {"repeat all",
         {{"repeat", "repeatAll"}, {"volume", "loud"}},
         true,
         false,
         false,
         100,
         0,
         false,
         false,
         "no image selected"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.behaviour);
        // Drops what the row before left in memory. Without it the subenable text of "stored
        // values" would still tick the box in "other texts", which does not set it and expects it
        // off.
        SettingsStore::reload();
        store(row.settings);
        // Taken after the row's settings are in place and before the window is built, so any
        // difference afterwards comes from the constructor.
        const std::string stored = saved();
        ConfigWindow window(pluginDrive());
        EXPECT_EQ(saved(), stored) << "opening the window stores nothing";
        EXPECT_EQ(window.repeatAllButton->value() != 0, row.all);
        EXPECT_EQ(window.repeatOneButton->value() != 0, row.one);
        EXPECT_EQ(window.playOneButton->value() != 0, row.playOne);
        EXPECT_EQ(window.volumeSlider->value(), row.volume);
        EXPECT_EQ(window.cacheSizeSlider->value(), row.cacheSize);
        EXPECT_EQ(window.subchannelButton->value() != 0, row.subchannel);
        EXPECT_EQ(window.cacheModeButton->value() != 0, row.cacheMode);
        EXPECT_STREQ(window.autorunBox->label(), row.autorun);
    }
}

// FLTK reads "@" in a label as the start of a symbol; the autorun box must show any path as
// it is. What it shows measures as the path drawn without symbols.
TEST_F(ConfigWindowTest, autorunBoxShowsPathsWithAtSignsLiterally) {
    // An "@" inside the path, at its start, doubled and before the extension; the last path has
    // none and serves as the plain case.
    for (const std::string path : {"/media/player@host/game.cue", "@disc/game.cue",
                                   "/games/a@@b/game@.cue", "/games/x.cue"}) {
        SCOPED_TRACE(path);
        store({{"autorun", path}});
        ConfigWindow window(pluginDrive());
        // The text kept beside the box must be the path unchanged. The label itself is judged by
        // its measured size, since it may need a different spelling to be drawn literally.
        EXPECT_EQ(window.autorunText, path);
        // The sizes go in as well as out: a width of 0 asks for no wrapping, so a long path is
        // measured as one line. The same holds for the literal size below.
        int shownWidth = 0, shownHeight = 0;
        window.autorunBox->measure_label(shownWidth, shownHeight);
        // fl_measure uses whatever font was set last, so the box's own font and size must be set
        // first for the two widths to be comparable.
        fl_font(window.autorunBox->labelfont(), window.autorunBox->labelsize());
        int literalWidth = 0, literalHeight = 0;
        // The last argument, 0, turns off the reading of "@" symbols, which gives the size of the
        // path as plain text.
        fl_measure(path.c_str(), literalWidth, literalHeight, 0);
        EXPECT_EQ(shownWidth, literalWidth);
        EXPECT_EQ(shownHeight, literalHeight);
    }
}

// Read ahead, retries and preload: what is in force when the window opens (empty texts give
// 8 MB and 3 s), and each control stores its setting and saves at once.
TEST_F(ConfigWindowTest, storageControlsShowWhatIsInForceAndStoreAtOnce) {
    const struct {
        const char* behaviour;
        std::map<std::string, std::string> settings;
        // The row "off" tells a stored 0 from an empty setting: 0 stays 0 and does not fall back
        // to the default of 8 or 3.
        double readAhead, retry;
        bool preload;
    } rows[] = {
        {"no settings", {}, 8, 3, false},
        {"stored values", {{"readahead", "32"}, {"retryseconds", "10"}, {"preload", "1"}}, 32, 10,
         true},
        {"off", {{"readahead", "0"}, {"retryseconds", "0"}, {"preload", "0"}}, 0, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.behaviour);
        SettingsStore::reload();
        store(row.settings);
        ConfigWindow window(pluginDrive());
        EXPECT_EQ(window.readAheadSlider->value(), row.readAhead);
        EXPECT_EQ(window.retrySlider->value(), row.retry);
        EXPECT_EQ(window.preloadButton->value() != 0, row.preload);
    }
    // Built without a reload, so it starts from the values of the "off" row. Each value set below
    // is therefore a real change.
    ConfigWindow window(pluginDrive());
    window.readAheadSlider->value(16);
    // Setting a value from code does not run the callback in FLTK. do_callback stands for the
    // user's action, and it is the callback that stores and saves.
    window.readAheadSlider->do_callback();
    // The line end in the search text makes the value exact: "readahead=160" would not match.
    EXPECT_NE(saved().find("readahead=16\n"), std::string::npos);
    window.retrySlider->value(5);
    window.retrySlider->do_callback();
    EXPECT_NE(saved().find("retryseconds=5\n"), std::string::npos);
    window.preloadButton->value(1);
    window.preloadButton->do_callback();
    EXPECT_NE(saved().find("preload=1\n"), std::string::npos);
    window.preloadButton->value(0);
    window.preloadButton->do_callback();
    // Unticking leaves the key in the file with an empty value; it stores neither 0 nor nothing at
    // all.
    EXPECT_NE(saved().find("preload=\n"), std::string::npos);
}

// Each step sets a control, runs its callback and looks at the file at once, while the window is
// still open. This is the opposite of the autorun image, which reaches the file only on closing.
TEST_F(ConfigWindowTest, controlsStoreAndSaveAtOnce) {
    ConfigWindow window(pluginDrive());
    window.volumeSlider->value(75);
    window.volumeSlider->do_callback();
    EXPECT_NE(saved().find("volume=75\n"), std::string::npos);
    window.cacheSizeSlider->value(10);
    window.cacheSizeSlider->do_callback();
    // The slider counts in steps of 445, so 10 is stored as 4450. That is the inverse of the
    // division checked in the test of the starting states.
    EXPECT_NE(saved().find("cachesize=4450\n"), std::string::npos);
    window.subchannelButton->value(1);
    window.subchannelButton->do_callback();
    EXPECT_NE(saved().find("subenable=1\n"), std::string::npos);
    window.subchannelButton->value(0);
    window.subchannelButton->do_callback();
    EXPECT_NE(saved().find("subenable=\n"), std::string::npos);
    window.cacheModeButton->value(1);
    window.cacheModeButton->do_callback();
    EXPECT_NE(saved().find("cachemode=new\n"), std::string::npos);
    window.cacheModeButton->value(0);
    window.cacheModeButton->do_callback();
    EXPECT_NE(saved().find("cachemode=old\n"), std::string::npos);
    EXPECT_EQ(window.accuratePregapsButton->value(), 0);
    window.accuratePregapsButton->value(1);
    window.accuratePregapsButton->do_callback();
    EXPECT_NE(saved().find("pregaps=accurate\n"), std::string::npos);
    // A second window, built while the first is still open, has to find the stored word and show
    // it. This checks the way back from setting to control.
    EXPECT_EQ(ConfigWindow(pluginDrive()).accuratePregapsButton->value(), 1);
    window.accuratePregapsButton->value(0);
    window.accuratePregapsButton->do_callback();
    EXPECT_NE(saved().find("pregaps=\n"), std::string::npos);
    // This box works the other way round from the ones above: ticked is the default and stored as
    // an empty text, and unticking stores "off".
    EXPECT_EQ(window.patchesButton->value(), 1);
    window.patchesButton->value(0);
    window.patchesButton->do_callback();
    EXPECT_NE(saved().find("patches=off\n"), std::string::npos);
    EXPECT_EQ(ConfigWindow(pluginDrive()).patchesButton->value(), 0);
    window.patchesButton->value(1);
    window.patchesButton->do_callback();
    EXPECT_NE(saved().find("patches=\n"), std::string::npos);
    EXPECT_EQ(window.cdAudioChoice->value(), 0);
    // Starts away from the initial entry 0 and ends on it, so every pass is a change and the
    // default is checked as a stored word too.
    for (int k : {2, 1, 0}) {
        window.cdAudioChoice->value(k);
        window.cdAudioChoice->do_callback();
        EXPECT_NE(saved().find(std::string("cdaudio=") + cdAudioWords[k] + "\n"),
                  std::string::npos);
        // The entry shown is compared by its text, so cdAudioWords and cdAudioLabels must keep the
        // same order: index k has to mean the same choice in both.
        EXPECT_EQ(std::string(ConfigWindow(pluginDrive()).cdAudioChoice->text()), cdAudioLabels[k]);
    }
    struct Choice {
        Fl_Radio_Round_Button* button;
        const char* word;
    } choices[] = {{window.playOneButton, "playOne"},
                   {window.repeatOneButton, "repeatOne"},
                   {window.repeatAllButton, "repeatAll"}};
    for (const Choice& choice : choices) {
        // No button is set beforehand. do_callback does not press the button, so the callback
        // itself has to set this one and clear the other two, which the inner loop checks.
        choice.button->do_callback();
        EXPECT_NE(saved().find(std::string("repeat=") + choice.word + "\n"), std::string::npos);
        for (const Choice& other : choices)
            EXPECT_EQ(other.button->value() != 0, other.button == choice.button) << choice.word;
    }
}

TEST_F(ConfigWindowTest, autorunIsSavedOnlyWhenTheWindowCloses) {
    ScriptedDialog& dialog = environment.dialog();
    // The last image used is where the chooser starts; it appears as the third part of the
    // "chooser:" lines expected below.
    SettingsStore::value("lastrun") = "/games/last.cue";
    // The answers are used in order: the first chooser is cancelled, the question after it is
    // answered with 1, to pick again, and the second chooser gives the new path.
    dialog.fileAnswers = {std::nullopt, std::string("/games/new.cue")};
    dialog.choiceAnswers = {1};
    {
        ConfigWindow window(pluginDrive());
        window.chooseAutorunButton->do_callback();
        EXPECT_EQ(
            dialog.shown,
            (std::vector<std::string>{
                "chooser: Choose an image to run | Common image files "
                "(*.{chd,pbp,nrg,mds,mdf,cue,toc,m3u,ccd,bz,ecm,bin,img,iso,bwi}) | /games/last.cue",
                "choice: You hit cancel or didn't pick a file.\nPick a different file?",
                "chooser: Choose an image to run | Common image files "
                "(*.{chd,pbp,nrg,mds,mdf,cue,toc,m3u,ccd,bz,ecm,bin,img,iso,bwi}) | /games/last.cue"}));
        EXPECT_STREQ(window.autorunBox->label(), "/games/new.cue");
        EXPECT_EQ(SettingsStore::value("autorun"), "/games/new.cue");
        // The setting has changed in memory but nothing is on disk yet: the file does not even
        // exist, as no other control was used.
        EXPECT_FALSE(fileExists(environment.folder.file("settings")));

        // Cancel, then "No": nothing changes.
        dialog.fileAnswers = {std::nullopt};
        // 0 is the "No" answer, so the chooser is not opened again and the path chosen before
        // stays.
        dialog.choiceAnswers = {0};
        window.chooseAutorunButton->do_callback();
        EXPECT_EQ(SettingsStore::value("autorun"), "/games/new.cue");
    }
    // The close box ends the loop and saves like OK.
    Fl::add_timeout(0.05, [](void*) {
        // The window's own callback is what FLTK runs for the close box. The timer is set before
        // runConfigWindow because that call does not return until its loop ends.
        if (Fl_Window* shown = Fl::first_window()) shown->do_callback();
    });
    runConfigWindow(pluginDrive());
    EXPECT_NE(saved().find("autorun=/games/new.cue\n"), std::string::npos);

    {
        ConfigWindow window(pluginDrive());
        window.clearAutorunButton->do_callback();
        EXPECT_STREQ(window.autorunBox->label(), "no image selected");
        // The box is cleared on screen while the file still holds the old path: this window goes
        // out of scope without passing through the loop that saves.
        EXPECT_NE(saved().find("autorun=/games/new.cue\n"), std::string::npos);
    }
    // OK ends the loop too.
    SettingsStore::value("autorun") = "";
    Fl::add_timeout(0.05, [](void*) {
        Fl_Window* shown = Fl::first_window();
        // Looks through the window's direct children for a button labelled exactly "OK". If the
        // label changes or the button moves into a group, nothing ends the loop and the test
        // hangs.
        for (int i = 0; shown && i < shown->children(); ++i) {
            Fl_Widget* child = shown->child(i);
            if (child->label() && std::string(child->label()) == "OK") child->do_callback();
        }
    });
    runConfigWindow(pluginDrive());
    EXPECT_NE(saved().find("autorun=\n"), std::string::npos);
}

// The "Disc" area: choosing a disc of the list or any image puts it in when the window
// closes if a disc is open (the lid opens for it), else at the next open.
TEST_F(ConfigWindowTest, discAreaChoosesTheDiscPutIn) {
    TempFolder& folder = environment.folder;
    const std::string playlist = writeTwoDiscGame(folder, "Game");
    writePatternImage(folder.file("Other.bin"), 40);
    // Clears the process-wide disc and the image waiting to be put in, even when an ASSERT leaves
    // the test early. Otherwise later tests would start with this one's disc open.
    struct Reset {
        ~Reset() {
            currentDisc.reset();
            forgetImageToPutIn();
        }
    } reset;
    // Turns the list into texts that can be compared, with the chosen line marked. Lines of an
    // FLTK browser count from 1, not 0.
    auto lines = [](const ConfigWindow& window) {
        std::vector<std::string> shown;
        for (int i = 1; i <= window.discBrowser->size(); ++i)
            shown.push_back(std::string(window.discBrowser->text(i)) +
                            (window.discBrowser->selected(i) ? " (selected)" : ""));
        return shown;
    };
    const std::vector<std::string> none;

    {
        SCOPED_TRACE("no autorun playlist: nothing listed");
        ConfigWindow window(pluginDrive());
        EXPECT_EQ(lines(window), none);
    }
    SettingsStore::value("autorun") = playlist;
    {
        SCOPED_TRACE("no disc open: the autorun playlist, its disc 2 chosen for the next open");
        ConfigWindow window(pluginDrive());
        // "@." at the start of a browser line tells FLTK to take the rest literally, so a file
        // name with an "@" is not read as formatting. With no choice made yet, disc 1 is the one
        // marked.
        EXPECT_EQ(lines(window), (std::vector<std::string>{"@.Game (Disc 1).bin (selected)",
                                                           "@.Game (Disc 2).bin"}));
        // select only marks the line; the callback records the choice, which finishConfigWindow
        // then acts on.
        window.discBrowser->select(2);
        window.discBrowser->do_callback();
    }
    finishConfigWindow(pluginDrive());
    EXPECT_EQ(currentDisc, nullptr) << "no disc is put in before the host opens one";
    EXPECT_NE(saved().find("disc=2\n"), std::string::npos);
    runOpenFlow();
    EXPECT_EQ(currentDisc->description().disc, 2u);
    EXPECT_FALSE(driveLid().readsOpen()) << "the first disc of a process";

    {
        SCOPED_TRACE("a disc open: disc 1 goes in when the window closes");
        ConfigWindow window(pluginDrive());
        // The list now follows the open disc, so disc 2 is marked, where the window before it
        // began with disc 1.
        EXPECT_EQ(lines(window), (std::vector<std::string>{"@.Game (Disc 1).bin",
                                                           "@.Game (Disc 2).bin (selected)"}));
        window.discBrowser->select(1);
        window.discBrowser->do_callback();
        EXPECT_EQ(currentDisc->description().disc, 2u) << "not before it closes";
    }
    finishConfigWindow(pluginDrive());
    ASSERT_NE(currentDisc, nullptr);
    EXPECT_EQ(currentDisc->description().disc, 1u);
    EXPECT_EQ(currentDisc->trackCount(), 2u);
    // Replacing a disc that was already open makes the lid read as open, unlike the first disc of
    // the process above.
    EXPECT_TRUE(driveLid().readsOpen());

    {
        SCOPED_TRACE("\"Change disc...\": any image; cancelled, then chosen");
        ScriptedDialog& dialog = environment.dialog();
        dialog.fileAnswers = {std::nullopt};
        dialog.choiceAnswers = {0};
        ConfigWindow window(pluginDrive());
        window.changeDiscButton->do_callback();
        EXPECT_EQ(lines(window).size(), 2u) << "a cancel changes nothing";
        dialog.fileAnswers = {folder.file("Other.bin")};
        window.changeDiscButton->do_callback();
        // The list changes as soon as the image is picked, although the disc itself is replaced
        // only by finishConfigWindow below.
        EXPECT_EQ(lines(window), none) << "a lone image has no discs to list";
    }
    finishConfigWindow(pluginDrive());
    EXPECT_EQ(currentDisc->description().discImage, folder.file("Other.bin"));
    EXPECT_EQ(currentDisc->description().playlist, "");
    // Pausing and resuming keeps the disc chosen, not the autorun image.
    runOpenFlow();
    EXPECT_EQ(currentDisc->description().discImage, folder.file("Other.bin"));
    // A new autorun image is what the next open puts in.
    environment.dialog().fileAnswers = {playlist};
    {
        ConfigWindow window(pluginDrive());
        // finishConfigWindow is not called here, so the open that follows has to find the new
        // choice in the settings in memory.
        window.chooseAutorunButton->do_callback();
    }
    runOpenFlow();
    EXPECT_EQ(currentDisc->description().discImage, folder.file("Game (Disc 1).bin"));
}

TEST_F(ConfigWindowTest, screenshotsOfTheWindowAndTheDialogs) {
    store({{"repeat", "repeatOne"},
           {"volume", "75"},
           {"cachesize", "4450"},
           {"subenable", "1"},
           {"pregaps", "accurate"}});
    // The autorun image a playlist, so the "Disc" area lists its discs.
    TempFolder& folder = environment.folder;
    const std::string playlist = writeTwoDiscGame(folder, "A Long Game Name");
    // Together these two settings name the chosen disc: the playlist and the number of the disc
    // within it.
    store({{"autorun", playlist}, {"playlist", playlist}, {"disc", "2"}});
    {
        ConfigWindow window(pluginDrive());
        // The constructor builds the window without showing it. It must be on screen before a
        // screenshot can make it current and read it.
        window.window->show();
        screenshot(window.window, "config-window");
    }
    // Replaces the scripted dialogs of the environment with real FLTK ones for the rest of the
    // test.
    installDialogs(makeFltkDialog());
    {
        // Held in a variable so that the meter's window lives until the end of the block and is
        // gone before the next dialog is looked for as the first window.
        auto meter = dialogs().progressMeter("Compressing...", "Performing operation...");
        meter->setValue(0.42f);
        screenshot(Fl::first_window(), "progress-meter");
    }
    // message() below blocks until its box closes, so the picture has to be taken from a timer
    // running inside that wait, and hiding the box is what ends it. FLTK timers take a plain
    // function pointer, so the lambda captures nothing.
    Fl::add_timeout(0.2, [](void*) {
        Fl_Window* box = Fl::first_window();
        screenshot(box, "message-box");
        box->hide();
    });
    dialogs().message("Seek past end of disc\nOn line: 120\nIn file: FileInterface\n");
    // The Compress button's save chooser, its type list offering both formats.
    writePatternImage(folder.file("game.bin"), 20);
    Fl::add_timeout(0.3, [](void*) {
        Fl_Window* chooser = Fl::first_window();
        screenshot(chooser, "save-chooser");
        chooser->do_callback(); // the close box: a cancel
    });
    // Blocks like message(), and the timer above closes it. A cancel must come back as nullopt and
    // not as an empty path.
    EXPECT_EQ(dialogs().chooseSaveFile("Save the compressed image as",
                                       {{"bz/track image", "bz"}, {"CHD image", "chd"}},
                                       folder.file("game.bin.bz")),
              std::nullopt);
}

// A dialog layer with scripted choosers and FLTK's real progress meter.
class MeterDialog : public ScriptedDialog {
public:
    std::unique_ptr<Progress> progressMeter(const std::string& title,
                                            const std::string& label) override {
        return fltk->progressMeter(title, label);
    }
    std::unique_ptr<Dialog> fltk = makeFltkDialog();
};

TEST_F(ConfigWindowTest, cancelPressedWhileCompressingLeavesNoOutput) {
    auto owned = std::make_unique<MeterDialog>();
    // Taken before ownership moves to installDialogs. Moving the pointer does not move the dialog,
    // so the reference stays good while that dialog is installed.
    MeterDialog& dialog = *owned;
    installDialogs(std::move(owned));
    const std::string raw = environment.folder.file("game.bin");
    // Much longer than the 25 of the next test, so that compression is still running when the
    // timer finds the bar moving.
    writePatternImage(raw, 6000);
    dialog.fileAnswers = {raw};
    // The number is the index of the chosen file type; 0 is the first one, the .bz with its
    // .track.
    dialog.saveAnswers = {SaveChoice{raw + ".bz", 0}};
    ConfigWindow window(pluginDrive());
    // Pressed once the bar has moved, not after a fixed time: a fast machine compresses the
    // whole image before a tenth of a second is over.
    static void (*pressCancel)(void*) = [](void*) {
        // Goes through all windows shown and takes the one with both a "Cancel" button and a
        // progress bar, so the meter is found whatever the window order is.
        for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) {
            Fl_Widget* cancel = nullptr;
            const Fl_Progress* bar = nullptr;
            for (int i = 0; i < w->children(); ++i) {
                Fl_Widget* child = w->child(i);
                if (child->label() && std::string(child->label()) == "Cancel") cancel = child;
                if (auto* progress = dynamic_cast<const Fl_Progress*>(child)) bar = progress;
            }
            if (cancel && bar && bar->value() > 0) {
                cancel->do_callback(); // hides the meter's window: stop walking the list
                return;
            }
        }
        // A delay above zero: FLTK would call a due one again before it returns.
        Fl::add_timeout(0.002, pressCancel);
    };
    // Scheduled before the button's callback, which does not return until the compression has
    // ended or been cancelled. The function then schedules itself again until the bar is above 0;
    // it is held in a static so that it can name itself without a capture.
    Fl::add_timeout(0.0, pressCancel);
    window.compressButton->do_callback();
    // If the compression ended first, the timer would still be pending and would run during a
    // later test.
    Fl::remove_timeout(pressCancel);
    EXPECT_EQ(dialog.shown.back(), "alert: Canceled");
    // Both outputs have to go: the compressed data and its .track index.
    EXPECT_FALSE(fileExists(raw + ".bz"));
    EXPECT_FALSE(fileExists(raw + ".track"));
}

TEST_F(ConfigWindowTest, decompressButtonWritesTheImageBeside) {
    const std::string raw = environment.folder.file("game.bin");
    writePatternImage(raw, 25);
    const std::string original = readFile(raw);
    ScriptedDialog& dialog = environment.dialog();
    dialog.fileAnswers = {raw};
    dialog.saveAnswers = {SaveChoice{raw + ".bz", 0}};
    ConfigWindow window(pluginDrive());
    window.compressButton->do_callback();
    EXPECT_EQ(dialog.shown.back(), "message: Done");
    // Spoils the raw image, so the comparison below can only succeed if the decompression really
    // wrote the file again.
    writeFile(raw, "overwritten by the decompression");
    // No save answer is given for this step: the output name is the .bz path without its ending,
    // here game.bin.
    dialog.fileAnswers = {raw + ".bz"};
    window.decompressButton->do_callback();
    EXPECT_EQ(dialog.shown.back(), "message: Done");
    // A plain true or false check, so a mismatch does not print the whole image.
    EXPECT_TRUE(readFile(raw) == original);
    // Counted from the end: the chooser is third from last, with one entry between it and the
    // final "message: Done".
    EXPECT_EQ(dialog.shown[dialog.shown.size() - 3],
              "chooser: Choose a .bz file to decompress | *.bz | ");
}

} // namespace
