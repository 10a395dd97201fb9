// The dialog layer on Windows: message boxes, the open-file dialog, and a modal progress
// window with the common-controls bar and Cancel.
#include "platform/Dialog.h"

#include <windows.h>

#include <vector>

#include <commctrl.h>
#include <commdlg.h>

#include "platform/FileFilter.h"
#include "platform/Utf16.h"
#include "platform/Win32Window.h"

namespace {

constexpr const char* boxTitle = "TarkoCDR";
constexpr const char* progressClass = "TarkoCDRProgress";
// The dialog message handling sends this same id for Escape, so the key and the button arrive as
// one command.
constexpr int cancelId = IDCANCEL;

// The window is never destroyed from here: the Win32Progress object owns the handle and still
// sends messages to its bar after a cancel.
LRESULT CALLBACK progressProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Cancel, Escape and the close box all only hide: the command sees it and stops.
    if ((message == WM_COMMAND && LOWORD(wParam) == cancelId) || message == WM_CLOSE) {
        ShowWindow(window, SW_HIDE);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class Win32Progress : public Progress {
public:
    // The order matters: the bar's class and the window's own must be registered before anything
    // is created from them. The final pump lets the window paint before the caller starts its long
    // work.
    Win32Progress(const std::string& title, const std::string& label) {
        initCommonControls();
        registerWindowClass(progressClass, progressProcedure);
        // Created without the visible style, so it stays hidden until its controls are in place.
        window = makeTopWindow(progressClass, title.c_str(), 360, 110,
                               WS_POPUP | WS_CAPTION | WS_SYSMENU);
        makeControl(window, "STATIC", label.c_str(), SS_LEFT, 10, 10, 340, 25);
        bar = makeControl(window, PROGRESS_CLASSA, "", 0, 10, 40, 340, 25);
        SendMessageA(bar, PBM_SETRANGE32, 0, 100);
        makeControl(window, "BUTTON", "Cancel", BS_DEFPUSHBUTTON | WS_TABSTOP, 260, 75, 90, 25,
                    cancelId);
        // Taken before the window shows, so the user cannot reach the host's windows while the
        // work runs.
        others = std::make_unique<OtherWindowsDisabled>(window);
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
        pumpMessages(window);
    }
    ~Win32Progress() override {
        // The other windows must be enabled again before this one goes. With its owner still
        // disabled, Windows would activate some other program's window instead.
        others.reset();
        DestroyWindow(window);
    }

    // Takes a fraction from 0 to 1 and cuts it to a whole percent: 0.426 shows as 42. Messages are
    // pumped on every call, even when the percent is unchanged, because this is where a click on
    // Cancel gets handled during the work.
    void setValue(float fraction) override {
        const int percent = static_cast<int>(fraction * 100.0f);
        if (percent != shownPercent) {
            shownPercent = percent;
            SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
        }
        pumpMessages(window);
    }
    // Turns false once the window procedure has hidden the window, which is how the caller learns
    // of a cancel.
    bool shown() const override { return IsWindowVisible(window) != FALSE; }

private:
    HWND window = nullptr;
    HWND bar = nullptr;
    std::unique_ptr<OtherWindowsDisabled> others;
    // Starts outside 0 to 100 so that a first value of 0 is sent too.
    int shownPercent = -1;
};

// What the open and the save dialogs ask alike. The request points into the strings and
// the path buffer, so it is neither copied nor moved.
struct FileRequest {
    FileRequest(const std::string& title, const std::string& windowsFilter,
                const std::string& initialFile)
        : filter(utf16(windowsFilter)), caption(utf16(title)), path(32768, L'\0') {
        const std::wstring initial = utf16(initialFile);
        if (initial.size() < path.size()) initial.copy(path.data(), initial.size());
        request.lStructSize = sizeof(request);
        request.hwndOwner = GetActiveWindow();
        request.lpstrFilter = filter.c_str();
        request.nFilterIndex = 1;
        request.lpstrFile = path.data();
        request.nMaxFile = static_cast<DWORD>(path.size());
        request.lpstrTitle = caption.c_str();
    }
    FileRequest(const FileRequest&) = delete;
    FileRequest& operator=(const FileRequest&) = delete;

    std::string chosen() const { return utf8(path.data()); }

    const std::wstring filter;
    const std::wstring caption;
    // Room for the longest path the system takes, not MAX_PATH.
    std::vector<wchar_t> path;
    OPENFILENAMEW request{};
};

class Win32Dialog : public Dialog {
public:
    void message(const std::string& text) override {
        MessageBoxW(GetActiveWindow(), utf16(text).c_str(), utf16(boxTitle).c_str(),
                    MB_OK | MB_ICONINFORMATION);
    }
    void alert(const std::string& text) override {
        MessageBoxW(GetActiveWindow(), utf16(text).c_str(), utf16(boxTitle).c_str(),
                    MB_OK | MB_ICONWARNING);
    }
    // The questions are all No/Yes ones: the second button is the one that goes on.
    int choice(const std::string& question, const std::string&, const std::string&) override {
        return MessageBoxW(GetActiveWindow(), utf16(question).c_str(), utf16(boxTitle).c_str(),
                           MB_YESNO | MB_ICONQUESTION) == IDYES
                   ? 1
                   : 0;
    }
    std::optional<std::string> chooseFile(const std::string& title, const std::string& pattern,
                                          const std::string& initialFile) override {
        FileRequest file(title, windowsFileFilter(pattern), initialFile);
        // The host's working folder stays where it was.
        file.request.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY |
                             OFN_NOCHANGEDIR | OFN_EXPLORER;
        if (!GetOpenFileNameW(&file.request)) return std::nullopt;
        return file.chosen();
    }
    std::optional<SaveChoice> chooseSaveFile(const std::string& title,
                                             const std::vector<FileType>& types,
                                             const std::string& initialFile) override {
        FileRequest file(title, windowsSaveFilter(types), initialFile);
        const std::wstring extension = types.empty() ? std::wstring() : utf16(types[0].extension);
        // A name typed without an extension gets the chosen type's.
        file.request.lpstrDefExt = extension.c_str();
        file.request.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY |
                             OFN_NOCHANGEDIR | OFN_EXPLORER;
        if (!GetSaveFileNameW(&file.request)) return std::nullopt;
        SaveChoice choice;
        choice.path = file.chosen();
        const DWORD index = file.request.nFilterIndex;
        choice.type = index >= 1 && index <= types.size() ? size_t(index - 1) : 0;
        return choice;
    }
    std::unique_ptr<Progress> progressMeter(const std::string& title,
                                            const std::string& label) override {
        return std::make_unique<Win32Progress>(title, label);
    }
    bool interactive() const override { return true; }
};

} // namespace

std::unique_ptr<Dialog> makeNativeDialog() { return std::make_unique<Win32Dialog>(); }

// Nothing to set up: Windows draws its own controls.
void prepareToolkit() {}

std::string toolkitVersion() { return "Win32"; }
