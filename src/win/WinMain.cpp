#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <objbase.h>

#include <string>

#include "platform/Paths.h"
#include "win/ControlIds.h"
#include "win/Win32MainWindow.h"

namespace {

// The running copy's window, brought to the front; false when none was found.
bool RaiseRunningWindow() {
    const HWND window = ::FindWindowW(KARUVO_MAIN_CLASS, nullptr);
    if (window == nullptr) return false;
    if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
    ::SetForegroundWindow(window);
    return true;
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
    // One copy at a time: a second start brings the first one's window forward and ends.
    const HANDLE guard = ::CreateMutexW(nullptr, FALSE, L"Karuvo_search");
    if (guard == nullptr) return 1;
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        RaiseRunningWindow();
        ::CloseHandle(guard);
        return 1;
    }
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    // The shell's file dialogs want a single-threaded apartment.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    int status = 0;
    try {
        karuvo::Win32MainWindow window(karuvo::ConfigFilePath());
        window.Create(showCommand);
        status = RunMessageLoop(window);
    } catch (...) {
        karuvo::Win32MainWindow::ShowCurrentException(nullptr);
    }
    if (SUCCEEDED(com)) ::CoUninitialize();
    ::ReleaseMutex(guard);
    ::CloseHandle(guard);
    return status;
}
