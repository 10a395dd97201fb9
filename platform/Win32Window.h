// Helpers shared by the Win32 dialogs and the Win32 configuration window: the
// library's module handle, common controls, child controls in the dialog font, and a
// modal message loop. Host thread only.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The DLL's (or test program's) own module, which owns the window classes.
HINSTANCE moduleInstance();
// Registers the progress bar and trackbar classes, once.
void initCommonControls();
// A child control at x, y, w, h (pixels from the parent's client area) with the dialog font.
HWND makeControl(HWND parent, const char* className, const char* text, DWORD style, int x, int y,
                 int w, int h, int id = 0, DWORD exStyle = 0);
// A top-level window whose client area is w by h, centred on the screen.
HWND makeTopWindow(const char* className, const char* title, int w, int h, DWORD style);
// Registers a window class with that procedure, once per name.
void registerWindowClass(const char* name, WNDPROC procedure);
// Disables the thread's other shown windows while it lives, as a modal window does.
class OtherWindowsDisabled {
public:
    explicit OtherWindowsDisabled(HWND keep);
    ~OtherWindowsDisabled();
    OtherWindowsDisabled(const OtherWindowsDisabled&) = delete;
    OtherWindowsDisabled& operator=(const OtherWindowsDisabled&) = delete;

private:
    std::vector<HWND> disabled;
};

// Runs the messages for `window` (Tab, Enter and Escape as in a dialog) until it is hidden,
// with the other windows of the thread disabled meanwhile.
void runModal(HWND window);
// Handles the messages waiting now, without blocking.
void pumpMessages(HWND window);
