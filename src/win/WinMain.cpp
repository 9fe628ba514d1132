#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "platform/Paths.h"
#include "win/ControlIds.h"
#include "win/Win32MainWindow.h"

namespace {

// The running copy's window brought to the front, or with list its window of postings opened there; false when
// none was found.
bool RaiseRunningWindow(bool list) {
    const HWND window = ::FindWindowW(KARUVO_MAIN_CLASS, nullptr);
    if (window == nullptr) return false;
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    // The running copy may then bring its window forward itself.
    ::AllowSetForegroundWindow(process);
    if (list) return ::PostMessageW(window, KARUVO_OPEN_LIST_MESSAGE, 0, 0) != FALSE;
    if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
    ::SetForegroundWindow(window);
    return true;
}

// "--list" among the arguments: the window of postings instead of the main window.
bool ListAsked() {
    int count = 0;
    LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr) return false;
    bool list = false;
    for (int i = 1; i < count; ++i) {
        if (std::wstring(arguments[i]) == L"--list") list = true;
    }
    ::LocalFree(arguments);
    return list;
}

// Until the window closes or a run ends the application. The window's dialog keys go to it first.
int RunMessageLoop(karuvo::Win32MainWindow& window) {
    MSG msg;
    BOOL got;
    while ((got = ::GetMessageW(&msg, nullptr, 0, 0)) != 0) {
        if (got == -1) return 1;
        if (window.PreTranslate(msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand) {
    const bool list = ListAsked();
    // One copy at a time: a second start brings the first one's window forward, or opens its list, and ends.
    const HANDLE guard = ::CreateMutexW(nullptr, FALSE, L"Karuvo_search");
    if (guard == nullptr) return 1;
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        RaiseRunningWindow(list);
        ::CloseHandle(guard);
        return 1;
    }
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS |
                                                                          ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES};
    ::InitCommonControlsEx(&controls);
    // The shell's file dialogs want a single-threaded apartment.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    int status = 0;
    try {
        karuvo::Win32MainWindow window(karuvo::ConfigFilePath());
        // With --list only the window of postings shows; the main one stays hidden unless the list cannot open.
        window.Create(list ? SW_HIDE : showCommand);
        if (list) window.OpenPostings();
        status = RunMessageLoop(window);
    } catch (...) {
        karuvo::Win32MainWindow::ShowCurrentException(nullptr);
    }
    if (SUCCEEDED(com)) ::CoUninitialize();
    ::ReleaseMutex(guard);
    ::CloseHandle(guard);
    return status;
}
