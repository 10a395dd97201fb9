// The Win32 configuration window: its controls, where they are, how they start, and what
// using them stores. Needs a display (windows.sh runs Wine under Xvfb).
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "base/SettingsStore.h"
#include "file/ImageFormat.h"
#include "plugin/OpenFlow.h"
#include "tests/TestSupport.h"
#include "ui/Win32ConfigWindow.h"

namespace {

// One child window reduced to what a test compares: lower-case class name, text, and position and
// size in client pixels. Equality takes in all of these, so one moved pixel or changed letter is a
// mismatch.
struct Control {
    std::string kind, text;
    int x, y, w, h;
    bool operator==(const Control& o) const {
        return kind == o.kind && text == o.text && x == o.x && y == o.y && w == o.w && h == o.h;
    }
};

// GoogleTest picks this up to print the controls of a failed comparison, for example: button "OK"
// 400,510 80x25.
std::ostream& operator<<(std::ostream& out, const Control& c) {
    return out << c.kind << " \"" << c.text << "\" " << c.x << "," << c.y << " " << c.w << "x"
               << c.h;
}

// The window's children in creation order, placed in its client area.
std::vector<Control> controlsOf(HWND window) {
    std::vector<Control> controls;
    // GetWindow walks siblings in Z order, where an earlier child stands above a later one. That
    // is creation order as long as nothing restacks the controls.
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char kind[64], text[1100];
        GetClassNameA(child, kind, sizeof(kind));
        GetWindowTextA(child, text, sizeof(text));
        RECT place;
        GetWindowRect(child, &place);
        // GetWindowRect answers in screen coordinates. The RECT is converted as two points, corner
        // by corner, so the result doesn't depend on where the window stands on the desktop.
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&place), 2);
        // CharLowerA folds the buffer in place and returns it, so the expected class names can be
        // lower case however the class was registered.
        controls.push_back({CharLowerA(kind), text, static_cast<int>(place.left),
                            static_cast<int>(place.top), static_cast<int>(place.right - place.left),
                            static_cast<int>(place.bottom - place.top)});
    }
    return controls;
}

// Finds a child by its exact text; if two share a text, the earlier one wins. A miss is recorded
// as a failure but doesn't stop the test: the null it returns makes later SendMessage calls do
// nothing and return 0.
HWND control(HWND window, const char* text) {
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char found[1100];
        GetWindowTextA(child, found, sizeof(found));
        // Wrapping one side in std::string compares characters; two bare pointers would compare
        // addresses.
        if (text == std::string(found)) return child;
    }
    ADD_FAILURE() << "no control \"" << text << "\"";
    return nullptr;
}

// Asks the button itself rather than the store, so a test can tell what is shown from what is
// stored. A missing control reads as unchecked.
bool checked(HWND window, const char* text) {
    return SendMessageA(control(window, text), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void pump() {
    MSG message;
    // PeekMessage returns at once when the queue is empty, which ends the loop; GetMessage would
    // wait there for good.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

// Holds one window at a time. A test fills the store, calls open(), then drives the controls with
// messages as a user would; TearDown runs before the members are destroyed, so the window goes
// while the environment still exists.
class Win32Window : public ::testing::Test {
protected:
    PluginEnvironment environment;
    // Null means there is nothing to destroy. A test that destroys the window itself must set this
    // back to null, or TearDown would use a dead handle.
    HWND window = nullptr;

    // Settings that should show at the start must be stored before this call. Opening again
    // without destroying the first window would lose its handle.
    HWND open() {
        window = createConfigWindow(pluginDrive());
        ShowWindow(window, SW_SHOW);
        pump();
        return window;
    }
    void TearDown() override {
        if (window) DestroyWindow(window);
    }
    void click(const char* text) {
        // BM_CLICK is sent, not posted, so the parent's click handler has finished when this
        // returns; the pump then deals with whatever was posted meanwhile.
        SendMessageA(control(window, text), BM_CLICK, 0, 0);
        pump();
    }
    // The trackbars in creation order: volume, then cache size.
    // The bars in creation order: volume, cache size, read ahead, retry.
    HWND trackbar(int which) {
        HWND bar = FindWindowExA(window, nullptr, TRACKBAR_CLASSA, nullptr);
        // Each step searches after the bar just found. The check on bar matters: a null there
        // would start again from the first child and return the wrong bar instead of null.
        for (int k = 0; k < which && bar; ++k)
            bar = FindWindowExA(window, bar, TRACKBAR_CLASSA, nullptr);
        return bar;
    }
    // What dragging the bar to `value` sends.
    void slide(int which, int value) {
        HWND bar = trackbar(which);
        SendMessageA(bar, TBM_SETPOS, TRUE, value);
        // TBM_SETPOS moves the thumb without telling the parent, so the notification is sent by
        // hand: the code in the low word, the position in the high word, and the bar's handle to
        // say which one moved.
        SendMessageA(window, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, value),
                     reinterpret_cast<LPARAM>(bar));
    }
};

TEST_F(Win32Window, everyControlSitsAtItsPlaceWithItsLabel) {
    SettingsStore::value("volume") = "75";
    // The bar's position is the stored number less 4440, so 4449 has to show as 9 in the value
    // box.
    SettingsStore::value("cachesize") = "4449";
    SettingsStore::value("autorun") = "C:\\games\\game.cue";
    open();
    char title[64];
    GetWindowTextA(window, title, sizeof(title));
    EXPECT_STREQ(title, "TarkoCDR Configuration");
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 500);
    EXPECT_EQ(client.bottom, 545);

    // The whole list is compared in order, so an added, missing or reordered control fails too. A
    // value box and its bar together fill one column: the box runs from 20 to 60, the bar from 60
    // to 240, the same right edge as a label 220 wide at 20.
    const std::vector<Control> expected = {
        {"static", "CDDA Play Options:", 20, 10, 220, 25},
        {"button", "Repeat all tracks", 20, 35, 220, 20},
        {"button", "Repeat one track", 20, 55, 220, 20},
        {"button", "Play one track and stop", 20, 75, 220, 20},
        {"static", "75", 20, 105, 40, 25},
        {"msctls_trackbar32", "", 60, 105, 180, 25},
        {"static", "CDDA Volume", 20, 130, 220, 18},
        {"static", "Compress to bz/track or CHD:", 20, 150, 220, 25},
        {"button", "Compress", 20, 175, 220, 25},
        {"button", "Decompress", 20, 205, 220, 25},
        {"static", "Autorun:", 260, 150, 220, 25},
        {"button", "Choose an autorun image", 260, 175, 220, 25},
        {"button", "Clear the autorun image", 260, 205, 220, 25},
        {"button", "OK", 400, 510, 80, 25},
        {"static", "Image Read Options:", 260, 10, 220, 25},
        {"button", "Read subchannel data", 260, 33, 220, 18},
        {"button", "Accurate pregaps", 260, 51, 220, 18},
        {"button", "Alternative caching mode", 260, 69, 220, 18},
        {"button", "Apply patches (.ppf)", 260, 87, 220, 18},
        {"static", "9", 260, 105, 40, 25},
        {"msctls_trackbar32", "", 300, 105, 180, 25},
        {"static", "Cache size (MB)", 260, 130, 220, 18},
        {"static", "Autorun image:", 20, 235, 220, 25},
        {"static", "C:\\games\\game.cue", 20, 260, 460, 55},
        {"static", "Disc:", 20, 320, 220, 25},
        {"listbox", "", 20, 345, 340, 75},
        {"button", "Change disc...", 370, 345, 110, 25},
        {"static", "CD audio played by:", 20, 430, 126, 25},
        // A closed drop-down list is as tall as its font makes it.
        {"combobox", "Automatic", 150, 430, 210, 21},
        {"static", "8", 20, 465, 40, 25},
        {"msctls_trackbar32", "", 60, 465, 180, 25},
        {"static", "Read ahead (MB)", 20, 490, 220, 18},
        {"static", "3", 260, 465, 40, 25},
        {"msctls_trackbar32", "", 300, 465, 180, 25},
        {"static", "Retry failed reads (s)", 260, 490, 220, 18},
        {"button", "Preload the disc into memory", 20, 512, 220, 20},
    };
    EXPECT_EQ(controlsOf(window), expected);
}

TEST_F(Win32Window, startingStatesFollowTheStore) {
    // Each row gives four stored words and the six ticks they must lead to. An empty subenable is
    // off and any other word, even "0", is on, while pregaps needs exactly "accurate": "yes"
    // leaves it off.
    const struct {
        const char* name;
        const char* repeat;
        const char* subenable;
        const char* cachemode;
        const char* pregaps;
        std::vector<bool> on; // all, one, play one, subchannel, caching, pregaps
    } rows[] = {
        // What is in force: the player repeats all.
        {"nothingStored", "", "", "", "", {true, false, false, false, false, false}},
        {"repeatOneAndNewCaching",
         "repeatOne",
         "",
         "new",
         "",
         {false, true, false, false, true, false}},
        {"anyNonEmptySubenableIsOn",
         "playOne",
         "0",
         "old",
         "accurate",
         {false, false, true, true, false, true}},
        {"unknownWordsRepeatAll",
         "repeatSome",
         "1",
         "",
         "yes",
         {true, false, false, true, false, false}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SettingsStore::value("repeat") = row.repeat;
        SettingsStore::value("subenable") = row.subenable;
        SettingsStore::value("cachemode") = row.cachemode;
        SettingsStore::value("pregaps") = row.pregaps;
        // A new window for each row, since the starting states are what is being tested.
        open();
        EXPECT_EQ(
            (std::vector<bool>{
                checked(window, "Repeat all tracks"), checked(window, "Repeat one track"),
                checked(window, "Play one track and stop"), checked(window, "Read subchannel data"),
                checked(window, "Alternative caching mode"), checked(window, "Accurate pregaps")}),
            row.on);
        DestroyWindow(window);
        // Keeps TearDown from destroying the same window again if a later step ends the test.
        window = nullptr;
    }
    // No row touched the autorun image or the volume, so this window shows what they look like
    // with nothing stored.
    open();
    EXPECT_NE(control(window, "no image selected"), nullptr);
    EXPECT_NE(control(window, "100"), nullptr) << "an empty volume plays, and shows, 100";
}

TEST_F(Win32Window, controlsStoreAndSaveAtOnce) {
    open();
    click("Play one track and stop");
    EXPECT_EQ(SettingsStore::value("repeat"), "playOne");
    // The repeat choices exclude one another: choosing one must untick the one before, on the
    // screen as well as in the store.
    EXPECT_FALSE(checked(window, "Repeat all tracks"));
    click("Repeat all tracks");
    EXPECT_EQ(SettingsStore::value("repeat"), "repeatAll");
    EXPECT_FALSE(checked(window, "Play one track and stop"));
    click("Read subchannel data");
    EXPECT_EQ(SettingsStore::value("subenable"), "1");
    click("Read subchannel data");
    // Off is stored as an empty string here, because "0" would count as on; the caching mode below
    // has a word for off, "old".
    EXPECT_EQ(SettingsStore::value("subenable"), "");
    click("Alternative caching mode");
    EXPECT_EQ(SettingsStore::value("cachemode"), "new");
    click("Alternative caching mode");
    EXPECT_EQ(SettingsStore::value("cachemode"), "old");
    click("Accurate pregaps");
    EXPECT_EQ(SettingsStore::value("pregaps"), "accurate");
    // Nothing was stored for patches, yet the box starts ticked, so the first click turns them
    // off.
    EXPECT_TRUE(checked(window, "Apply patches (.ppf)"));
    click("Apply patches (.ppf)");
    EXPECT_EQ(SettingsStore::value("patches"), "off");
    slide(0, 64);
    EXPECT_EQ(SettingsStore::value("volume"), "64");
    slide(1, 10);
    // Position 10 is stored as 4440 + 10.
    EXPECT_EQ(SettingsStore::value("cachesize"), "4450");
    EXPECT_NE(control(window, "10"), nullptr) << "the value box follows the bar";
    // A drop-down list's window text is its current choice, so it has to be found by "Automatic"
    // before the selection changes.
    HWND cdAudio = control(window, "Automatic");
    ASSERT_NE(cdAudio, nullptr);
    SendMessageA(cdAudio, CB_SETCURSEL, 2, 0);
    // CB_SETCURSEL doesn't notify the parent, so the selection change is sent by hand. Index 2 is
    // the third entry, counting from 0.
    SendMessageA(window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(cdAudio), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(cdAudio));
    EXPECT_EQ(SettingsStore::value("cdaudio"), "host");
    slide(2, 0);
    EXPECT_EQ(SettingsStore::value("readahead"), "0");
    slide(3, 12);
    EXPECT_EQ(SettingsStore::value("retryseconds"), "12");
    click("Preload the disc into memory");
    EXPECT_EQ(SettingsStore::value("preload"), "1");

    // Each of those saved: a fresh load sees the last state.
    SettingsStore::reload();
    // The last state of each setting must come back, so the repeat choice is the second one
    // clicked, not "playOne".
    EXPECT_EQ(SettingsStore::value("repeat"), "repeatAll");
    EXPECT_EQ(SettingsStore::value("cachemode"), "old");
    EXPECT_EQ(SettingsStore::value("pregaps"), "accurate");
    EXPECT_EQ(SettingsStore::value("volume"), "64");
    EXPECT_EQ(SettingsStore::value("cachesize"), "4450");
    EXPECT_EQ(SettingsStore::value("cdaudio"), "host");
    EXPECT_EQ(SettingsStore::value("readahead"), "0");
    EXPECT_EQ(SettingsStore::value("retryseconds"), "12");
    EXPECT_EQ(SettingsStore::value("preload"), "1");
}

TEST_F(Win32Window, autorunButtonsStoreWithoutSaving) {
    SettingsStore::value("lastrun") = "C:\\games\\last.cue";
    // The first chooser is cancelled and the second picks a file; the choice answer 1 in between
    // asks for another try.
    environment.dialog().fileAnswers = {std::nullopt, std::string("C:\\games\\new.cue")};
    environment.dialog().choiceAnswers = {1};
    open();
    click("Choose an autorun image");
    // The chooser is expected to start from the last image run, both times.
    const std::string chooser = std::string("chooser: Choose an image to run | ") +
                                imageFilePattern() + " | C:\\games\\last.cue";
    EXPECT_EQ(environment.dialog().shown,
              (std::vector<std::string>{
                  chooser, "choice: You hit cancel or didn't pick a file.\nPick a different file?",
                  chooser}));
    EXPECT_EQ(SettingsStore::value("autorun"), "C:\\games\\new.cue");
    EXPECT_NE(control(window, "C:\\games\\new.cue"), nullptr);
    SettingsStore::reload();
    EXPECT_EQ(SettingsStore::value("autorun"), "") << "not saved before the window closes";

    // The reload emptied this, so it is filled again; otherwise clearing would pass without doing
    // anything.
    SettingsStore::value("autorun") = "C:\\games\\new.cue";
    click("Clear the autorun image");
    EXPECT_EQ(SettingsStore::value("autorun"), "");
    EXPECT_NE(control(window, "no image selected"), nullptr);
}

// The "Disc" area lists the autorun playlist's discs; picking one remembers it for the
// next open, and "Change disc..." takes any image.
TEST_F(Win32Window, discAreaListsThePlaylistAndChoosesADisc) {
    TempFolder& folder = environment.folder;
    const std::string playlist = writeTwoDiscGame(folder, "Game");
    writePatternImage(folder.file("Other.bin"), 40);
    SettingsStore::value("autorun") = playlist;
    open();
    HWND list = FindWindowExA(window, nullptr, "LISTBOX", nullptr);
    ASSERT_NE(list, nullptr);
    // Reads the list afresh at each call and marks the selected line. With no selection
    // LB_GETCURSEL gives -1, which matches no index.
    auto lines = [list] {
        std::vector<std::string> shown;
        const LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            // LB_GETTEXT is given no buffer size, so a listed name must fit in these 300 bytes
            // with its terminator.
            char text[300] = "";
            SendMessageA(list, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
            shown.push_back(text + std::string(SendMessageA(list, LB_GETCURSEL, 0, 0) == i
                                                   ? " (selected)"
                                                   : ""));
        }
        return shown;
    };
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"Game (Disc 1).bin (selected)", "Game (Disc 2).bin"}));
    SendMessageA(list, LB_SETCURSEL, 1, 0);
    // LB_SETCURSEL is silent as well, so the parent is told by hand.
    SendMessageA(window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(list));
    EXPECT_EQ(SettingsStore::value("playlist"), playlist);
    // Discs are stored counting from 1: list index 1 becomes "2".
    EXPECT_EQ(SettingsStore::value("disc"), "2");
    // The image to put in is the playlist itself, not the chosen disc's file; the disc number is
    // kept apart from it.
    EXPECT_EQ(imageToPutIn(), playlist);

    environment.dialog().fileAnswers = {folder.file("Other.bin")};
    click("Change disc...");
    EXPECT_EQ(lines(), std::vector<std::string>{}) << "a lone image has no discs to list";
    EXPECT_EQ(imageToPutIn(), folder.file("Other.bin"));
    // The chosen image is kept outside the fixture, so it is dropped here to keep it from reaching
    // another test.
    forgetImageToPutIn();
}

TEST_F(Win32Window, okAndTheCloseBoxOnlyHide) {
    open();
    click("OK");
    EXPECT_FALSE(IsWindowVisible(window));
    // Shown again so that the next check sees the effect of WM_CLOSE and not the hiding left over
    // from OK.
    ShowWindow(window, SW_SHOW);
    SendMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(window));
    // The default handling of WM_CLOSE destroys a window, so a live handle here shows that the
    // window handles the message itself.
    EXPECT_TRUE(IsWindow(window)) << "closing hides; the entry point destroys it";
}

} // namespace
