/*
 * Builds the configuration window from plain Win32 controls and routes their messages to the
 * shared control functions. createConfigWindow fills the controls from the stored settings, giving
 * those it must find again an id. configProcedure then receives their messages: buttons go to
 * onCommand, sliders to onSlider, while the disc list and the CD audio choice are handled in
 * place. The procedure has no object of its own, so the drive callbacks and the listed discs live
 * in file-wide variables, which createConfigWindow sets. runConfigWindow builds, runs and destroys
 * the window, then finishes.
 */
#include "ui/Win32ConfigWindow.h"

#include <commctrl.h>

#include <exception>
#include <sstream>

#include "base/Exception.h"
#include "base/SettingsStore.h"
#include "platform/Dialog.h"
#include "platform/Utf16.h"
#include "platform/Win32Window.h"
#include "ui/CompressButtons.h"
#include "ui/ConfigControls.h"

namespace {

constexpr const char* windowClass = "TarkoCDRConfiguration";

// Numbering starts at 100 to stay clear of the system's small ids such as IDOK and IDCANCEL, which
// onCommand handles in the same switch.
enum ControlId {
    // The three repeat ids must stay adjacent and in the order of repeatWords, because onCommand
    // subtracts this one to get the index.
    repeatAllId = 100,
    repeatOneId,
    playOneId,
    volumeId,
    compressId,
    decompressId,
    chooseAutorunId,
    clearAutorunId,
    subchannelId,
    pregapsId,
    cachingId,
    patchesId,
    cacheSizeId,
    autorunBoxId,
    volumeValueId,
    cacheSizeValueId,
    discListId,
    changeDiscId,
    cdAudioId,
    readAheadId,
    readAheadValueId,
    retryId,
    retryValueId,
    preloadId,
};

// What the "Disc" list shows, and what the window asks of the drive; one window is open at
// a time.
DiscList shownDiscs;
// A copy, replaced by the next createConfigWindow.
DriveControl windowDrive;

// Replaces shownDiscs and the list box lines together, since configProcedure takes a line's
// position as the disc's position in shownDiscs.
void showDiscs(HWND window, const DiscList& list) {
    shownDiscs = list;
    HWND box = GetDlgItem(window, discListId);
    SendMessageW(box, LB_RESETCONTENT, 0, 0);
    for (const std::string& name : list.names)
        SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(utf16(name).c_str()));
    SendMessageW(box, LB_SETCURSEL, list.current >= 1 ? WPARAM(list.current - 1) : WPARAM(-1), 0);
}

// A slider as FLTK's value slider draws it: the value in a box on the left, the bar,
// and the label centred below.
constexpr int valueBoxWidth = 40;

// onSlider compares the box's text with a number formatted the same way, so both must keep the
// stream's default format.
void showNumber(HWND window, int valueId, double value) {
    std::ostringstream text;
    text << value;
    SetDlgItemTextA(window, valueId, text.str().c_str());
}

void makeSlider(HWND window, int id, int valueId, const char* label, int x, int y, int low,
                int high, double value) {
    makeControl(window, "STATIC", "", SS_CENTER | SS_CENTERIMAGE, x, y, valueBoxWidth, 25, valueId,
                WS_EX_CLIENTEDGE);
    // The value box takes 40 of the 220 units, leaving 180 for the bar.
    HWND bar = makeControl(window, TRACKBAR_CLASSA, "", TBS_HORZ | TBS_NOTICKS | WS_TABSTOP,
                           x + valueBoxWidth, y, 220 - valueBoxWidth, 25, id);
    // The range must be set before the position: a new trackbar runs from 0 to 100 and would cut a
    // cache size of 200 down to 100.
    SendMessageA(bar, TBM_SETRANGEMIN, FALSE, low);
    SendMessageA(bar, TBM_SETRANGEMAX, FALSE, high);
    SendMessageA(bar, TBM_SETLINESIZE, 0, 1);
    // The bar cannot show a value below its range; the box shows it as stored.
    SendMessageA(bar, TBM_SETPOS, TRUE, static_cast<LPARAM>(value));
    // Neither this nor TBM_SETPOS sends WM_HSCROLL, so building the window stores nothing.
    showNumber(window, valueId, value);
    makeControl(window, "STATIC", label, SS_CENTER, x, y + 25, 220, 18);
}

void makeHeading(HWND window, const char* text, int x, int y) {
    makeControl(window, "STATIC", text, SS_LEFT | SS_CENTERIMAGE, x, y, 220, 25);
}

// BS_PUSHBUTTON is 0, so adding BS_DEFPUSHBUTTON through `style` makes a default button.
HWND makeButton(HWND window, const char* text, int id, int x, int y, int w, DWORD style = 0) {
    return makeControl(window, "BUTTON", text, BS_PUSHBUTTON | WS_TABSTOP | style, x, y, w, 25, id);
}

// Serves radio buttons and check boxes. The BS_AUTO styles passed in make a control switch itself
// before it reports the click, so onCommand reads the new state. BM_SETCHECK reports no click.
HWND makeChoice(HWND window, const char* text, int id, int x, int y, DWORD style, bool on,
                int height = 20) {
    HWND button = makeControl(window, "BUTTON", text, style | WS_TABSTOP, x, y, 220, height, id);
    SendMessageA(button, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    return button;
}

bool isChecked(HWND window, int id) { return IsDlgButtonChecked(window, id) == BST_CHECKED; }

// Called on every change of the bar's value, dragging included, as FLTK's slider is.
void onSlider(HWND window, HWND bar) {
    const int id = GetDlgCtrlID(bar);
    const double value = static_cast<double>(SendMessageA(bar, TBM_GETPOS, 0, 0));
    // An id not named here counts as the cache size, here and in the store chain below, so a new
    // slider needs a branch in both.
    const int valueId = id == volumeId      ? volumeValueId
                        : id == readAheadId ? readAheadValueId
                        : id == retryId     ? retryValueId
                                            : cacheSizeValueId;
    char shown[32] = "";
    GetDlgItemTextA(window, valueId, shown, sizeof(shown));
    std::ostringstream text;
    text << value;
    // The box doubles as the memory of the last value. Releasing the bar sends further messages
    // with an unchanged position: after a drag to 50 the box already reads "50", and nothing is
    // saved again.
    if (text.str() == shown) return;
    SetDlgItemTextA(window, valueId, text.str().c_str());
    if (id == volumeId)
        storeVolume(value);
    else if (id == readAheadId)
        storeReadAhead(value);
    else if (id == retryId)
        storeRetrySeconds(value);
    else
        storeCacheSize(value);
}

void onCommand(HWND window, int id) {
    switch (id) {
    case repeatAllId:
    case repeatOneId:
    // For example playOneId is 102, and 102 - 100 picks repeatWords[2], "playOne".
    case playOneId: storeRepeat(repeatWords[id - repeatAllId]); break;
    case subchannelId: storeSubchannel(isChecked(window, id)); break;
    case pregapsId: storeAccuratePregaps(isChecked(window, id)); break;
    case patchesId: storeApplyPatches(isChecked(window, id)); break;
    case cachingId: storeAlternativeCaching(isChecked(window, id)); break;
    case preloadId: storePreload(isChecked(window, id)); break;
    case compressId: runWindowCommand(compressButtonCallback); break;
    case decompressId: runWindowCommand(decompressButtonCallback); break;
    case chooseAutorunId:
        // When the user gives up choosing, the box keeps its text.
        if (auto text = chooseAutorunImage(windowDrive))
            SetDlgItemTextW(window, autorunBoxId, utf16(*text).c_str());
        break;
    case clearAutorunId:
        SetDlgItemTextW(window, autorunBoxId, utf16(clearAutorunImage(windowDrive)).c_str());
        break;
    case changeDiscId:
        if (auto list = changeDisc(windowDrive)) showDiscs(window, *list);
        break;
    // IDCANCEL is the id that the system's dialog key handling sends for Escape. It undoes
    // nothing, since the settings were stored as they were changed.
    case IDOK:
    case IDCANCEL: ShowWindow(window, SW_HIDE); break;
    }
}

LRESULT CALLBACK configProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        // Nothing may leave a window procedure: it would unwind through the system.
        try {
            // The id has to be tested with the code, because codes are only unique per kind of
            // control: LBN_SELCHANGE and CBN_SELCHANGE are both 1.
            if (LOWORD(wParam) == discListId && HIWORD(wParam) == LBN_SELCHANGE) {
                const LRESULT line = SendDlgItemMessageW(window, discListId, LB_GETCURSEL, 0, 0);
                if (line != LB_ERR) {
                    // The list box line counts from 0, the disc from 1: the first line, 0, is disc
                    // 1.
                    chooseListedDisc(windowDrive, shownDiscs, size_t(line) + 1);
                    shownDiscs.current = size_t(line) + 1;
                }
            } else if (LOWORD(wParam) == cdAudioId && HIWORD(wParam) == CBN_SELCHANGE) {
                // The item's index is also the index into cdAudioWords.
                storeCdAudio(int(SendDlgItemMessageW(window, cdAudioId, CB_GETCURSEL, 0, 0)));
            } else if (HIWORD(wParam) == BN_CLICKED) {
                onCommand(window, LOWORD(wParam));
            }
        } catch (const Exception&) {
            // shown where it was raised
        } catch (const std::exception& error) {
            dialogs().message(std::string("Unexpected error: ") + error.what());
        } catch (...) {
            dialogs().message("Unexpected error");
        }
        // The message counts as handled even after a failure, and the window stays open.
        return 0;
    case WM_HSCROLL:
        // lParam holds the trackbar's handle; it is null when a scroll bar of the window itself
        // sent the message.
        if (lParam) onSlider(window, reinterpret_cast<HWND>(lParam));
        return 0;
    case WM_CLOSE: // the close box only hides, as "OK" does
        // The default handling would destroy the window here, but runConfigWindow still holds the
        // handle and destroys it itself.
        ShowWindow(window, SW_HIDE);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

HWND createConfigWindow(const DriveControl& drive) {
    // Set before any control exists, so that a command can never reach an earlier window's
    // callbacks.
    windowDrive = drive;
    // Must precede the first makeSlider, because the trackbar class belongs to the common controls
    // library.
    initCommonControls();
    registerWindowClass(windowClass, configProcedure);
    HWND window = makeTopWindow(windowClass, "TarkoCDR Configuration", 500, 545,
                                WS_POPUP | WS_CAPTION | WS_SYSMENU);
    const ConfigStart start = readConfigStart();

    makeHeading(window, "CDDA Play Options:", 20, 10);
    // WS_GROUP opens the radio group: a click clears the other automatic radio buttons created
    // after it, up to the next control with WS_GROUP. The order of creation therefore matters.
    makeChoice(window, "Repeat all tracks", repeatAllId, 20, 35, BS_AUTORADIOBUTTON | WS_GROUP,
               start.repeat == repeatWords[0]);
    makeChoice(window, "Repeat one track", repeatOneId, 20, 55, BS_AUTORADIOBUTTON,
               start.repeat == repeatWords[1]);
    makeChoice(window, "Play one track and stop", playOneId, 20, 75, BS_AUTORADIOBUTTON,
               start.repeat == repeatWords[2]);
    makeSlider(window, volumeId, volumeValueId, "CDDA Volume", 20, 105, 0, 100, start.volume);

    makeHeading(window, "Compress to bz/track or CHD:", 20, 150);
    // WS_GROUP here ends the group of the repeat buttons.
    makeButton(window, "Compress", compressId, 20, 175, 220, WS_GROUP);
    makeButton(window, "Decompress", decompressId, 20, 205, 220);
    makeHeading(window, "Autorun:", 260, 150);
    makeButton(window, "Choose an autorun image", chooseAutorunId, 260, 175, 220);
    makeButton(window, "Clear the autorun image", clearAutorunId, 260, 205, 220);
    // Enter presses "OK", as FLTK's return button does.
    makeButton(window, "OK", IDOK, 400, 510, 80, BS_DEFPUSHBUTTON);

    makeHeading(window, "Image Read Options:", 260, 10);
    // Four rows of 18 between the heading and the slider, as in the FLTK window.
    makeChoice(window, "Read subchannel data", subchannelId, 260, 33, BS_AUTOCHECKBOX | WS_GROUP,
               start.subchannel, 18);
    makeChoice(window, "Accurate pregaps", pregapsId, 260, 51, BS_AUTOCHECKBOX,
               start.accuratePregaps, 18);
    makeChoice(window, "Alternative caching mode", cachingId, 260, 69, BS_AUTOCHECKBOX,
               start.alternativeCaching, 18);
    makeChoice(window, "Apply patches (.ppf)", patchesId, 260, 87, BS_AUTOCHECKBOX,
               start.applyPatches, 18);
    makeSlider(window, cacheSizeId, cacheSizeValueId, "Cache size (MB)", 260, 105, 1, 256,
               start.cacheSizeMegabytes);

    makeHeading(window, "Autorun image:", 20, 235);
    makeControl(window, "STATIC", start.autorunText.c_str(), SS_LEFT, 20, 260, 460, 55,
                autorunBoxId, WS_EX_CLIENTEDGE);

    makeHeading(window, "Disc:", 20, 320);
    // LBS_NOTIFY is what makes the list report LBN_SELCHANGE. LBS_SORT must stay out, as sorted
    // lines would no longer match the disc numbers.
    makeControl(window, "LISTBOX", "", LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP,
                20, 345, 340, 75, discListId, WS_EX_CLIENTEDGE);
    makeButton(window, "Change disc...", changeDiscId, 370, 345, 110);
    showDiscs(window, readDiscList(drive));

    // Right-aligned text ending at 146, just before the choice at 150, gives the look of FLTK's
    // label on the left.
    makeControl(window, "STATIC", "CD audio played by:", SS_RIGHT | SS_CENTERIMAGE, 20, 430, 126,
                25);
    // A drop-down list's height includes its open list.
    HWND cdAudio = makeControl(window, "COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP,
                               150, 430, 210, 100, cdAudioId);
    // Without CBS_SORT the items keep this order, on which the stored index depends.
    for (const char* label : cdAudioLabels)
        SendMessageW(cdAudio, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(utf16(label).c_str()));
    // Setting the selection by message sends no CBN_SELCHANGE, so nothing is stored.
    SendMessageW(cdAudio, CB_SETCURSEL, WPARAM(start.cdAudio), 0);

    // For slow or unreliable storage (a card, a network share), as in the FLTK window.
    makeSlider(window, readAheadId, readAheadValueId, "Read ahead (MB)", 20, 465, 0,
               readAheadSliderMegabytes, start.readAheadMegabytes);
    makeSlider(window, retryId, retryValueId, "Retry failed reads (s)", 260, 465, 0,
               retrySliderSeconds, start.retrySeconds);
    makeChoice(window, "Preload the disc into memory", preloadId, 20, 512, BS_AUTOCHECKBOX,
               start.preload);
    return window;
}

void runConfigWindow(const DriveControl& drive) {
    HWND window = createConfigWindow(drive);
    runModal(window);
    // The window only hides itself on closing, so it is destroyed here, before finishConfigWindow,
    // which may raise when the chosen disc cannot be opened.
    DestroyWindow(window);
    finishConfigWindow(drive);
}
