#pragma once

// What the Win32 test drivers share: waiting, failing with what karuvo.exe shows, and reading another process's
// controls.

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

namespace driver {

inline constexpr auto kWait = std::chrono::seconds(60);

// The karuvo.exe being driven, ended by Fail.
inline HANDLE g_karuvo = nullptr;

inline std::wstring TextOf(HWND window) {
    wchar_t text[1024] = {};
    // Cross-process: WM_GETTEXT is marshalled, GetWindowText would not read another process's control.
    ::SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, nullptr);
    return text;
}

inline std::string Utf8(const std::wstring& text) {
    std::string out(text.size() * 3 + 1, '\0');
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(size > 0 ? static_cast<std::size_t>(size - 1) : 0);
    return out;
}

// A failed step ends karuvo.exe too: nothing is left waiting on a window nobody drives.
[[noreturn]] inline void Fail(const std::string& step) {
    std::cout << "FAILED: " << step << std::endl;
    // What karuvo.exe shows, for the reason.
    ::EnumWindows(
        [](HWND window, LPARAM) -> BOOL {
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (owner == ::GetProcessId(g_karuvo) && ::IsWindowVisible(window)) {
                wchar_t name[64] = {};
                ::GetClassNameW(window, name, 64);
                std::cout << "  window " << Utf8(name) << ": " << Utf8(TextOf(window)) << std::endl;
                ::EnumChildWindows(
                    window,
                    [](HWND child, LPARAM) -> BOOL {
                        const std::wstring text = TextOf(child);
                        if (!text.empty()) std::cout << "    " << Utf8(text) << std::endl;
                        return TRUE;
                    },
                    0);
            }
            return TRUE;
        },
        0);
    if (g_karuvo != nullptr) ::TerminateProcess(g_karuvo, 1);
    std::exit(1);
}

inline bool WaitFor(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

inline HWND Control(HWND window, int id) {
    const HWND control = ::GetDlgItem(window, id);
    if (control == nullptr) Fail("no control with ID " + std::to_string(id));
    return control;
}

inline std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

// The first edit field inside dialog whose text ends with suffix, or null.
inline HWND FindEdit(HWND dialog, const std::wstring& suffix) {
    struct Search {
        const std::wstring* suffix;
        HWND found;
    } search{&suffix, nullptr};
    ::EnumChildWindows(
        dialog,
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            if (ClassOf(window) != L"Edit") return TRUE;
            if (TextOf(window).ends_with(*s->suffix)) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace driver
