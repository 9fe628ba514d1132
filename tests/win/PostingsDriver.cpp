// Drives the window of postings of karuvo.exe as a user would, through its controls' IDs: opens it with --list,
// filters to 女性 in one region, reads the count, sorts by No. both ways, reads the first row's LINE ID, makes that row
// current, lets a screenshot be taken, shows the large QR code, copies the LINE ID, marks the row with Space, hides the
// marked rows, sees a mark another program made, exports the rows shown and closes it, which ends the program; then a
// second start with --list opens the window in a running copy.
//   PostingsDriver.exe KARUVO_EXE REGION COUNT_TEXT HIDDEN_COUNT_TEXT LIVE_COUNT_TEXT EXPORT_PATH
// Prints SORTED, CELL, ADDRESS, then SHOT and waits for a line on stdin; LARGE, COPIED, MARKED, then HIDDEN and waits
// for a line again (the other program marks meanwhile); LIVE, EXPORTED, FORWARDED and CLOSED. Exit status 0 when every
// step saw what it expected; otherwise the failed step is printed.
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>

#include <chrono>
#include <cstdlib>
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

constexpr int kNoColumn = 2;
constexpr int kLineIdColumn = 3;
constexpr int kAddedColumn = 11;

// A block of memory in karuvo.exe, where the list view's messages want their structures: a pointer of this
// process would mean nothing there.
class RemoteBlock {
public:
    explicit RemoteBlock(std::size_t size) : m_size(size) {
        m_address = ::VirtualAllocEx(g_karuvo, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (m_address == nullptr) Fail("no memory in karuvo.exe");
    }
    ~RemoteBlock() { ::VirtualFreeEx(g_karuvo, m_address, 0, MEM_RELEASE); }
    RemoteBlock(const RemoteBlock&) = delete;
    RemoteBlock& operator=(const RemoteBlock&) = delete;
    void* At(std::size_t offset) const { return static_cast<char*>(m_address) + offset; }
    void Write(std::size_t offset, const void* data, std::size_t size) const {
        if (!::WriteProcessMemory(g_karuvo, At(offset), data, size, nullptr)) Fail("cannot write into karuvo.exe");
    }
    void Read(std::size_t offset, void* data, std::size_t size) const {
        if (!::ReadProcessMemory(g_karuvo, At(offset), data, size, nullptr)) Fail("cannot read from karuvo.exe");
    }

private:
    void* m_address = nullptr;
    std::size_t m_size;
};

constexpr int kCellChars = 512;

std::wstring Cell(HWND list, int row, int column) {
    RemoteBlock block(sizeof(LVITEMW) + kCellChars * sizeof(wchar_t));
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = static_cast<wchar_t*>(block.At(sizeof(LVITEMW)));
    item.cchTextMax = kCellChars;
    block.Write(0, &item, sizeof item);
    const LRESULT length =
        ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(block.At(0)));
    if (length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    block.Read(sizeof(LVITEMW), text.data(), text.size() * sizeof(wchar_t));
    return text;
}

// The sort arrow on a column's heading: 1 up, -1 down, 0 none.
int SortArrow(HWND header, int column) {
    RemoteBlock block(sizeof(HDITEMW));
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    block.Write(0, &item, sizeof item);
    if (!::SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(block.At(0)))) {
        Fail("the heading cannot be read");
    }
    block.Read(0, &item, sizeof item);
    return (item.fmt & HDF_SORTUP) != 0 ? 1 : (item.fmt & HDF_SORTDOWN) != 0 ? -1 : 0;
}

// A click on a column's heading, as the mouse makes it.
void ClickHeading(HWND header, int column) {
    RemoteBlock block(sizeof(RECT));
    RECT place{};
    if (!::SendMessageW(header, HDM_GETITEMRECT, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(block.At(0)))) {
        Fail("the heading has no place");
    }
    block.Read(0, &place, sizeof place);
    const LPARAM at = MAKELPARAM((place.left + place.right) / 2, (place.top + place.bottom) / 2);
    ::PostMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::PostMessageW(header, WM_LBUTTONUP, 0, at);
}

void MakeCurrent(HWND list, int row) {
    RemoteBlock block(sizeof(LVITEMW));
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    block.Write(0, &item, sizeof item);
    ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(block.At(0)));
}

// The visible window of class owned by owner whose title is title, or null.
HWND FindOwned(HWND owner, const std::wstring& windowClass, const std::wstring& title) {
    struct Search {
        HWND owner;
        const std::wstring* windowClass;
        const std::wstring* title;
        HWND found;
    } search{owner, &windowClass, &title, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            if (::IsWindowVisible(window) && ::GetWindow(window, GW_OWNER) == s->owner &&
                ClassOf(window) == *s->windowClass && TextOf(window) == *s->title) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitForOwned(HWND owner, const std::wstring& windowClass, const std::wstring& title) {
    HWND found = nullptr;
    if (!WaitFor([&] { return (found = FindOwned(owner, windowClass, title)) != nullptr; })) {
        Fail("no window " + Utf8(title));
    }
    return found;
}

void PressButton(HWND dialog, int button) {
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(dialog, button)));
    if (!WaitFor([&] { return !::IsWindow(dialog) || !::IsWindowVisible(dialog); })) Fail("a box stays");
}

std::wstring ClipboardText() {
    std::wstring text;
    if (!::OpenClipboard(nullptr)) return text;
    if (const HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* chars = static_cast<const wchar_t*>(::GlobalLock(data))) {
            text = chars;
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return text;
}

PROCESS_INFORMATION Start(const std::wstring& exe, const std::wstring& arguments) {
    std::wstring command = L"\"" + exe + L"\"" + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        Fail("karuvo.exe does not start");
    }
    ::CloseHandle(process.hThread);
    return process;
}

DWORD WaitForEnd(const PROCESS_INFORMATION& process, const std::string& step) {
    if (::WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) Fail(step + ": karuvo.exe does not end");
    DWORD status = 1;
    ::GetExitCodeProcess(process.hProcess, &status);
    return status;
}

void WaitForText(HWND control, const std::wstring& expected, const std::string& step) {
    if (!WaitFor([&] { return TextOf(control) == expected; })) {
        Fail(step + ": " + Utf8(TextOf(control)) + " instead of " + Utf8(expected));
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 7) {
        std::cout << "usage: PostingsDriver KARUVO_EXE REGION COUNT_TEXT HIDDEN_COUNT_TEXT LIVE_COUNT_TEXT EXPORT_PATH"
                  << std::endl;
        return 2;
    }
    const std::wstring liveCountText = argv[5];
    const std::wstring exportPath = argv[6];
    const std::wstring exe = argv[1];
    const std::wstring region = argv[2];
    const std::wstring countText = argv[3];
    const std::wstring hiddenCountText = argv[4];

    // Times for the log, as an indication only: Wine's speed is not Windows'.
    const ULONGLONG started = ::GetTickCount64();
    PROCESS_INFORMATION process = Start(exe, L" --list");
    g_karuvo = process.hProcess;
    HWND window = nullptr;
    if (!WaitFor([&] {
            window = ::FindWindowW(KARUVO_POSTINGS_CLASS, nullptr);
            return window != nullptr && ::IsWindowVisible(window);
        })) {
        Fail("no window of postings");
    }
    const HWND main = ::FindWindowW(KARUVO_MAIN_CLASS, nullptr);
    if (main == nullptr || ::IsWindowVisible(main)) Fail("--list shows the main window");
    const HWND list = Control(window, IDC_TBL_POSTINGS);
    const HWND count = Control(window, IDC_LBL_COUNT);
    if (!WaitFor([&] { return !TextOf(count).empty(); })) Fail("no count");
    std::cout << "ALL " << Utf8(TextOf(count)) << " (" << ::GetTickCount64() - started << " ms)" << std::endl;
    if (TextOf(Control(window, IDC_CHECK_HIDE_ADDED)) != L"追加済みを隠す(&H)" ||
        TextOf(Control(window, IDC_LBL_SEX)) != L"性別(&S):") {
        Fail("the controls' texts");
    }

    // 女性, and the region typed: applied after the typing pause.
    const HWND sex = Control(window, IDC_CMB_SEX);
    const ULONGLONG filtering = ::GetTickCount64();
    ::SendMessageW(sex, CB_SETCURSEL, 1, 0);
    ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_CMB_SEX, CBN_SELCHANGE), reinterpret_cast<LPARAM>(sex));
    ::SendMessageW(Control(window, IDC_TXT_REGION), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(region.c_str()));
    WaitForText(count, countText, "the filtered count");
    std::cout << "FILTERED in " << ::GetTickCount64() - filtering << " ms, the typing pause included" << std::endl;

    // A click on No. sorts by it with the arrow up, a second one turns it round.
    const HWND header = ::FindWindowExW(list, nullptr, WC_HEADERW, nullptr);
    if (header == nullptr) Fail("the list has no headings");
    if (SortArrow(header, kNoColumn) != 0) Fail("an arrow before any click");
    ClickHeading(header, kNoColumn);
    if (!WaitFor([&] { return SortArrow(header, kNoColumn) == 1; })) Fail("no arrow up after a click");
    if (!WaitFor(
            [&] { return std::stol(L"0" + Cell(list, 0, kNoColumn)) < std::stol(L"0" + Cell(list, 1, kNoColumn)); })) {
        Fail("the rows are not in the order of No.");
    }
    ClickHeading(header, kNoColumn);
    if (!WaitFor([&] { return SortArrow(header, kNoColumn) == -1; })) Fail("no arrow down after a second click");
    if (!WaitFor(
            [&] { return std::stol(L"0" + Cell(list, 0, kNoColumn)) > std::stol(L"0" + Cell(list, 1, kNoColumn)); })) {
        Fail("the rows are not in the reverse order of No.");
    }
    std::cout << "SORTED" << std::endl;

    const std::wstring lineId = Cell(list, 0, kLineIdColumn);
    if (lineId.empty()) Fail("the first row's LINE ID cannot be read");
    std::cout << "CELL " << Utf8(lineId) << std::endl;
    MakeCurrent(list, 0);
    const HWND address = Control(window, IDC_LBL_QR_ADDRESS);
    if (!WaitFor([&] { return !TextOf(address).empty(); })) Fail("no address under the QR code");
    std::cout << "ADDRESS " << Utf8(TextOf(address)) << std::endl;
    if (!::IsWindowEnabled(Control(window, IDC_BTN_QR_LARGE))) Fail("QRコードを拡大 is disabled");
    std::cout << "SHOT" << std::endl;
    std::string line;
    std::getline(std::cin, line);

    ::SendMessageW(Control(window, IDC_BTN_QR_LARGE), BM_CLICK, 0, 0);
    const HWND large = WaitForOwned(window, KARUVO_LARGE_QR_CLASS, L"QRコード - Karuvo");
    WaitForText(Control(large, IDC_LBL_LARGE_QR_ADDRESS), TextOf(address), "the large QR code's address");
    ::PostMessageW(Control(large, IDC_BTN_LARGE_QR_CLOSE), BM_CLICK, 0, 0);
    if (!WaitFor([&] { return !::IsWindow(large); })) Fail("the large QR code stays");
    std::cout << "LARGE" << std::endl;

    ::SendMessageW(Control(window, IDC_BTN_COPY_ID), BM_CLICK, 0, 0);
    if (!WaitFor([&] { return ClipboardText() == lineId; })) Fail("the clipboard holds " + Utf8(ClipboardText()));
    std::cout << "COPIED" << std::endl;

    // Space on the list marks the current row.
    ::PostMessageW(list, WM_KEYDOWN, VK_SPACE, 1);
    ::PostMessageW(list, WM_KEYUP, VK_SPACE, static_cast<LPARAM>(0xC0000001));
    if (!WaitFor([&] { return Cell(list, 0, kAddedColumn) == L"追加済み"; })) Fail("the row is not marked");
    std::cout << "MARKED" << std::endl;
    ::SendMessageW(Control(window, IDC_CHECK_HIDE_ADDED), BM_CLICK, 0, 0);
    WaitForText(count, hiddenCountText, "the count without the marked row");
    std::cout << "HIDDEN" << std::endl;
    std::getline(std::cin, line);
    // Another program's mark shows within a moment.
    WaitForText(count, liveCountText, "the count after another program's mark");
    std::cout << "LIVE" << std::endl;

    ::PostMessageW(Control(window, IDC_BTN_EXPORT), BM_CLICK, 0, 0);
    const HWND dialog = WaitForOwned(window, L"#32770", L"表示中の投稿の保存先を指定してください");
    HWND name = nullptr;
    if (!WaitFor([&] { return (name = FindEdit(dialog, L"投稿一覧.csv")) != nullptr; })) {
        Fail("the save dialog does not propose the list's name");
    }
    ::SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(exportPath.c_str()));
    PressButton(dialog, IDOK);
    PressButton(WaitForOwned(window, L"#32770", L"Karuvo"), IDOK);
    std::cout << "EXPORTED" << std::endl;

    // Opened alone, the window's end is the program's.
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    if (::WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        Fail(std::string("karuvo.exe does not end; the window of postings ") +
             (::IsWindow(window) ? "stays" : "is gone") + ", the main window " +
             (!::IsWindow(main)         ? "is gone"
              : ::IsWindowVisible(main) ? "shows"
                                        : "stays hidden"));
    }
    if (WaitForEnd(process, "--list") != 0) Fail("karuvo.exe --list does not end with 0");
    ::CloseHandle(process.hProcess);

    // A second start with --list opens the running copy's window of postings, with the filters it kept.
    process = Start(exe, L"");
    g_karuvo = process.hProcess;
    HWND running = nullptr;
    if (!WaitFor([&] {
            running = ::FindWindowW(KARUVO_MAIN_CLASS, nullptr);
            return running != nullptr && ::IsWindowVisible(running);
        })) {
        Fail("no main window");
    }
    if (WaitForEnd(Start(exe, L" --list"), "the second start") != 1) Fail("a second start was not refused");
    if (!WaitFor([&] {
            window = ::FindWindowW(KARUVO_POSTINGS_CLASS, nullptr);
            return window != nullptr && ::IsWindowVisible(window) && ::GetWindow(window, GW_OWNER) == running;
        })) {
        Fail("the running copy does not open its window of postings");
    }
    WaitForText(Control(window, IDC_LBL_COUNT), liveCountText, "the count with the kept filters");
    std::cout << "FORWARDED" << std::endl;
    ::PostMessageW(running, WM_CLOSE, 0, 0);
    if (WaitForEnd(process, "closing the main window") != 0) Fail("karuvo.exe does not end with 0");
    std::cout << "CLOSED" << std::endl;
    return 0;
}
