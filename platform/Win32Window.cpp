/*
 * Creates windows and controls, and runs their messages in a modal or a non-blocking way. Callers
 * register a class, make a hidden top window from it, add controls, then either block in runModal
 * or show the window themselves and call pumpMessages during their work. Both ways pass messages
 * through the same dialog handling. A window ends its modal loop by hiding itself, and destroying
 * it is left to the caller.
 */
#include "platform/Win32Window.h"

#include <commctrl.h>

#include "platform/Utf16.h"

#include <vector>

// Looks the module up by the address of this very function. Asking for the null module would give
// the host's executable instead. The reference count is left alone, so there is nothing to free.
HINSTANCE moduleInstance() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&moduleInstance), &module);
    return module;
}

void initCommonControls() {
    static bool done = false;
    if (done) return;
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    done = true;
}

// For a child window the menu parameter carries the control's id, the one WM_COMMAND reports.
HWND makeControl(HWND parent, const char* className, const char* text, DWORD style, int x, int y,
                 int w, int h, int id, DWORD exStyle) {
    // Wide, so that a path in any language shows as it is.
    HWND control = CreateWindowExW(exStyle, utf16(className).c_str(), utf16(text).c_str(),
                                   WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   moduleInstance(), nullptr);
    // A new control would otherwise use the old system font. This one is a stock object, so nobody
    // has to delete it.
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 TRUE);
    return control;
}

HWND makeTopWindow(const char* className, const char* title, int w, int h, DWORD style) {
    RECT frame{0, 0, w, h};
    // Grows the client size by the caption and borders, leaving left and top negative, so the
    // outer size is a difference of edges. The styles must match those given to the creation call,
    // or the client area comes out a different size.
    AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    // Owned by the thread's active window, so it stays above that window.
    return CreateWindowExA(WS_EX_DLGMODALFRAME, className, title, style, x, y, width, height,
                           GetActiveWindow(), nullptr, moduleInstance(), nullptr);
}

void registerWindowClass(const char* name, WNDPROC procedure) {
    WNDCLASSEXA existing{};
    existing.cbSize = sizeof(existing);
    // A class already registered for this module keeps its first procedure, and a later one under
    // the same name is ignored.
    if (GetClassInfoExA(moduleInstance(), name, &existing)) return;
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = moduleInstance();
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // The class takes a system colour as its index plus one, so that index 0 is not mistaken for
    // no brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = name;
    RegisterClassExA(&windowClass);
}

namespace {

// Windows already disabled are left out, so that the destructor does not enable one that an outer
// modal window had disabled. Returning TRUE continues the enumeration.
BOOL CALLBACK collectWindow(HWND window, LPARAM list) {
    if (IsWindowEnabled(window) && IsWindowVisible(window))
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

// Tab, Enter and Escape are used up by the dialog handling. Translating or dispatching such a
// message again would process it twice.
void handle(HWND window, MSG& message) {
    if (IsDialogMessageA(window, &message)) return;
    TranslateMessage(&message);
    DispatchMessageA(&message);
}

} // namespace

OtherWindowsDisabled::OtherWindowsDisabled(HWND keep) {
    std::vector<HWND> shown;
    EnumThreadWindows(GetCurrentThreadId(), collectWindow, reinterpret_cast<LPARAM>(&shown));
    for (HWND other : shown)
        if (other != keep) {
            EnableWindow(other, FALSE);
            disabled.push_back(other);
        }
}

OtherWindowsDisabled::~OtherWindowsDisabled() {
    for (HWND other : disabled) EnableWindow(other, TRUE);
}

void runModal(HWND window) {
    // Modal as the FLTK windows are: the host's and our other windows wait.
    OtherWindowsDisabled others(window);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    MSG message;
    // Visibility is checked after each message, so hiding the window from its own procedure ends
    // the loop.
    while (IsWindowVisible(window)) {
        BOOL got = GetMessageA(&message, nullptr, 0, 0);
        // Zero means WM_QUIT, which has now been taken off the queue. It is posted again with its
        // exit code so that the outer loop gets it too.
        if (got == 0) {
            PostQuitMessage(static_cast<int>(message.wParam)); // the host's own loop ends
            break;
        }
        if (got < 0) break;
        handle(window, message);
    }
}

void pumpMessages(HWND window) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) handle(window, message);
}
