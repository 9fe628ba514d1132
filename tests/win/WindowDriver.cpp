// Drives karuvo.exe as a user would, through its controls' IDs: chooses a board, starts a run, answers the save
// dialog, sees rows arrive, cancels, starts again and closes the window during the run, answering its question.
//   WindowDriver.exe KARUVO_EXE OUT_FOLDER [--pause]
// --pause: once rows arrive, prints "RUNNING" and waits for a line on stdin (a screenshot is taken meanwhile).
// Exit status 0 when every step saw what it expected; otherwise the failed step is printed.
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "DriverSupport.h"
#include "win/ControlIds.h"

namespace {

using driver::ClassOf;
using driver::Control;
using driver::Fail;
using driver::FindEdit;
using driver::g_karuvo;
using driver::kWait;
using driver::TextOf;
using driver::Utf8;
using driver::WaitFor;

// The visible dialog owned by main whose title is title, or null.
HWND FindDialog(HWND main, const std::wstring& title) {
    struct Search {
        HWND main;
        const std::wstring* title;
        HWND found;
    } search{main, &title, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            if (::IsWindowVisible(window) && ::GetWindow(window, GW_OWNER) == s->main && ClassOf(window) == L"#32770" &&
                TextOf(window) == *s->title) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The first edit field inside dialog whose text ends with suffix, or null.

void Click(HWND main, int id) { ::PostMessageW(Control(main, id), BM_CLICK, 0, 0); }

void Answer(HWND main, const std::wstring& title, int button) {
    HWND box = nullptr;
    if (!WaitFor([&] { return (box = FindDialog(main, title)) != nullptr; })) Fail("no box " + Utf8(title));
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(box, button)));
    if (!WaitFor([&] { return !::IsWindow(box) || !::IsWindowVisible(box); })) Fail("box stays " + Utf8(title));
}

void ChooseSite(HWND main, int site) {
    ::SendMessageW(Control(main, IDC_CMB_SITE), CB_SETCURSEL, static_cast<WPARAM>(site), 0);
    ::SendMessageW(main, WM_COMMAND, MAKEWPARAM(IDC_CMB_SITE, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(Control(main, IDC_CMB_SITE)));
}

bool Enabled(HWND main, int id) { return ::IsWindowEnabled(Control(main, id)) != FALSE; }

// The control with the keyboard focus in main's thread.
HWND Focus(HWND main) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(main, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

// A key pressed on control, as the keyboard would send it.
void Press(HWND control, WPARAM key) {
    ::PostMessageW(control, WM_KEYDOWN, key, 1);
    ::PostMessageW(control, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001));
}

// Starts a run into path: presses 取得開始 (a click, or Return on the focused button), answers the save dialog, waits
// for rows to arrive.
void StartRun(HWND main, const std::wstring& path, bool byKey) {
    if (byKey) {
        if (Focus(main) != Control(main, IDC_BTN_ACTION)) Fail("取得開始 does not have the focus");
        Press(Control(main, IDC_BTN_ACTION), VK_RETURN);
    } else {
        Click(main, IDC_BTN_ACTION);
    }
    HWND dialog = nullptr;
    if (!WaitFor([&] { return (dialog = FindDialog(main, L"取得情報の保存先を指定してください")) != nullptr; })) {
        Fail("no save dialog");
    }
    HWND name = nullptr;
    if (!WaitFor([&] { return (name = FindEdit(dialog, L"IDリスト.csv")) != nullptr; })) {
        Fail("the save dialog does not propose the list's name");
    }
    ::SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDOK)));
    const HWND progress = Control(main, IDC_PRG_BAR);
    if (!WaitFor([&] {
            return TextOf(Control(main, IDC_LBL_STATUS)).find(L"取得中") != std::wstring::npos &&
                   ::SendMessageW(progress, PBM_GETPOS, 0, 0) > 0;
        })) {
        Fail("no rows arrive; the status says " + Utf8(TextOf(Control(main, IDC_LBL_STATUS))));
    }
    // A run takes only キャンセル and the close box.
    for (const int id : {IDC_CMB_SITE, IDC_CMB_KEN, IDC_CHECK_APPEND, IDC_BTN_ACTION}) {
        if (Enabled(main, id)) Fail("control " + std::to_string(id) + " is enabled during a run");
    }
    if (!Enabled(main, IDC_BTN_CANCEL)) Fail("キャンセル is disabled during a run");
    if (Focus(main) != Control(main, IDC_BTN_CANCEL)) Fail("キャンセル does not take the focus");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::cout << "usage: WindowDriver KARUVO_EXE OUT_FOLDER [--pause]" << std::endl;
        return 2;
    }
    const std::wstring exe = argv[1];
    const std::wstring out = argv[2];
    const bool pause = argc > 3 && std::wstring(argv[3]) == L"--pause";

    std::wstring command = L"\"" + exe + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        Fail("karuvo.exe does not start");
    }
    g_karuvo = process.hProcess;
    HWND main = nullptr;
    if (!WaitFor([&] { return (main = ::FindWindowW(KARUVO_MAIN_CLASS, nullptr)) != nullptr; })) Fail("no window");
    // The settings are read once the window shows; then the controls are idle.
    if (!WaitFor([&] { return ::IsWindowVisible(main) && Enabled(main, IDC_BTN_ACTION); })) Fail("window not idle");

    // One copy at a time: a second start brings this window forward and ends.
    PROCESS_INFORMATION second{};
    std::wstring secondCommand = command;
    if (!::CreateProcessW(exe.c_str(), secondCommand.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &second)) {
        Fail("the second karuvo.exe does not start");
    }
    if (::WaitForSingleObject(second.hProcess, 60000) != WAIT_OBJECT_0) Fail("the second karuvo.exe stays");
    DWORD secondStatus = 0;
    ::GetExitCodeProcess(second.hProcess, &secondStatus);
    ::CloseHandle(second.hThread);
    ::CloseHandle(second.hProcess);
    if (secondStatus != 1 || ::FindWindowExW(nullptr, main, KARUVO_MAIN_CLASS, nullptr) != nullptr) {
        Fail("a second start was not refused");
    }

    if (TextOf(Control(main, IDC_BTN_ACTION)) != L"取得開始 (&R)" ||
        TextOf(Control(main, IDC_BTN_CANCEL)) != L"キャンセル (&C)" ||
        TextOf(Control(main, IDC_CHECK_APPEND)) != L"既存のリストに追加") {
        Fail("the buttons' texts");
    }
    if (Enabled(main, IDC_BTN_CANCEL) || Enabled(main, IDC_CHECK_ALL_PAGES)) Fail("idle state");
    // The icons and their folder belong to the exchange board.
    ChooseSite(main, 1);
    if (!Enabled(main, IDC_CHECK_SAVE_IMG) || !Enabled(main, IDC_BTN_DIR_PATH)) Fail("exchange board's controls");
    ChooseSite(main, 0);
    if (Enabled(main, IDC_CHECK_SAVE_IMG) || Enabled(main, IDC_TXT_DIR_PATH)) Fail("friends board's controls");

    StartRun(main, out + L"\\一覧.csv", false);
    if (pause) {
        std::cout << "RUNNING" << std::endl;
        std::string line;
        std::getline(std::cin, line);
    }
    // Esc cancels a run, asking first.
    Press(Control(main, IDC_BTN_CANCEL), VK_ESCAPE);
    Answer(main, L"中断確認", IDYES);
    if (!WaitFor([&] { return Enabled(main, IDC_BTN_ACTION) && TextOf(Control(main, IDC_LBL_STATUS)).empty(); })) {
        Fail("the cancelled run does not end");
    }
    if (Enabled(main, IDC_BTN_CANCEL)) Fail("キャンセル stays enabled after the run");
    std::cout << "CANCELLED" << std::endl;

    // Closing during a run asks; Yes ends the run and the program.
    StartRun(main, out + L"\\二回目.csv", true);
    ::PostMessageW(main, WM_CLOSE, 0, 0);
    Answer(main, L"終了確認", IDYES);
    if (::WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) Fail("karuvo.exe does not end");
    DWORD status = 1;
    ::GetExitCodeProcess(process.hProcess, &status);
    if (status != 0) Fail("karuvo.exe ends with " + std::to_string(status));
    std::cout << "CLOSED" << std::endl;
    return 0;
}
