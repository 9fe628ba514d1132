/*
 * Runs the window of postings: user actions go to m_behaviour, and what that asks for is put on
 * the screen. Show makes the object and Create its window, controls and first rows; after that
 * messages arrive through WindowProc, and the object is deleted at WM_NCDESTROY. m_reading is true
 * while the code itself fills controls, so that their notifications are not taken for the user's.
 * One timer waits for a pause in typing, another looks for changes. Tasks from PostToWindow and
 * requests for further rows come as posted messages, so they run on the window's thread and
 * outside drawing.
 */
#include "win/Win32PostingsWindow.h"

#include <commctrl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "boards/Prefectures.h"
#include "front/DialogKinds.h"
#include "library/Library.h"
#include "library/SearchText.h"
#include "win/ControlIds.h"
#include "win/Win32MainWindow.h"
#include "win/Win32QrCode.h"

namespace karuvo {
namespace {

// Numbers from WM_APP up are the program's own, so these two cannot be mistaken for a message of
// the system or of a control.
constexpr UINT kTaskMessage = WM_APP + 1;
constexpr UINT kFetchMoreMessage = WM_APP + 2;
constexpr UINT_PTR kTypingTimer = 1;
constexpr UINT_PTR kWatchTimer = 2;
// Typing waits this long for the next key before the rows are read again, as on Linux.
constexpr UINT kTypingPauseMs = 150;
// How often the window looks whether a run has written; new rows show within about a second.
constexpr UINT kWatchMs = 500;

// Places and sizes in pixels at 96 dots an inch.
constexpr int kDefaultWidth = 1340;
constexpr int kDefaultHeight = 690;
constexpr int kLeastWidth = 720;
constexpr int kLeastHeight = 420;
// The largest window side or column width taken from the settings, before scaling.
constexpr int kMaxSide = 10000;
constexpr int kMargin = 8;
constexpr int kGap = 6;
constexpr int kRowHeight = 22;
constexpr int kButtonHeight = 25;
constexpr int kSideWidth = 200;
constexpr int kQrSide = 200;
constexpr int kAddressHeight = 44;
constexpr int kLargeQrModule = 12;
// What the large QR code's window needs of the screen besides the code: the address, the button, the frame.
constexpr int kLargeQrMargin = 160;
// The height given to the combo boxes. For a drop-down list it covers the opened list as well; the
// closed box takes its height from the font.
constexpr int kDropHeight = 220;

constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;

// The window now open, or null. Create sets it once the system's window exists and the destructor
// clears it, so there is at most one for Show and PreTranslate to find.
Win32PostingsWindow* g_open = nullptr;

// The length asked for first may be larger than the text, so the string is cut to the number of
// characters really copied. The extra place is for the closing zero.
std::wstring TextOf(HWND control) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Measures the text as the control draws it: without DT_NOPREFIX the & of a mnemonic takes no
// room, so (&B) counts as (B).
int TextWidth(HWND control, HFONT font) {
    const std::wstring text = TextOf(control);
    const HDC dc = ::GetDC(control);
    const HGDIOBJ old = ::SelectObject(dc, font);
    RECT box{};
    ::DrawTextW(dc, text.c_str(), -1, &box, DT_CALCRECT | DT_SINGLELINE);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return box.right - box.left;
}

// A negative size becomes 0. LayOut relies on this when the window is smaller than what it
// subtracts.
void Place(HWND control, int x, int y, int w, int h) {
    ::SetWindowPos(control, nullptr, x, y, std::max(w, 0), std::max(h, 0), SWP_NOZORDER | SWP_NOACTIVATE);
}

// Check boxes are of the class Button too, so the type bits of the style decide. A class name too
// long for the buffer arrives cut to 15 characters and cannot equal Button.
bool IsPushButton(HWND control) {
    wchar_t name[16] = {};
    if (::GetClassNameW(control, name, 16) == 0 || _wcsicmp(name, L"Button") != 0) return false;
    const LONG_PTR type = ::GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK;
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

// One control to make; style holds what it needs besides WS_CHILD and WS_VISIBLE, which
// MakeControl adds.
struct ControlEntry {
    int id;
    const wchar_t* className;
    const wchar_t* text;
    DWORD style;
};

// In the keyboard's order, a label just before its control so that a screen reader names the control by it.
constexpr std::array kControls = {
    ControlEntry{IDC_LBL_BOARD, L"STATIC", L"掲示板(&B):", SS_LEFT | SS_CENTERIMAGE},
    ControlEntry{IDC_CMB_BOARD, WC_COMBOBOXW, L"掲示板", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
    ControlEntry{IDC_LBL_SEX, L"STATIC", L"性別(&S):", SS_LEFT | SS_CENTERIMAGE},
    ControlEntry{IDC_CMB_SEX, WC_COMBOBOXW, L"性別", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
    ControlEntry{IDC_LBL_AGE, L"STATIC", L"年代(&A):", SS_LEFT | SS_CENTERIMAGE},
    ControlEntry{IDC_CMB_AGE, WC_COMBOBOXW, L"年代", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
    ControlEntry{IDC_LBL_REGION, L"STATIC", L"地域(&P):", SS_LEFT | SS_CENTERIMAGE},
    ControlEntry{IDC_TXT_REGION, L"EDIT", L"", ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
    ControlEntry{IDC_LBL_SEARCH, L"STATIC", L"検索(&F):", SS_LEFT | SS_CENTERIMAGE},
    ControlEntry{IDC_TXT_SEARCH, L"EDIT", L"", ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
    ControlEntry{IDC_CHECK_NEW_ONLY, L"BUTTON", L"新着のみ(&N)", BS_AUTOCHECKBOX | WS_TABSTOP},
    ControlEntry{IDC_CHECK_HIDE_ADDED, L"BUTTON", L"追加済みを隠す(&H)", BS_AUTOCHECKBOX | WS_TABSTOP},
    ControlEntry{IDC_BTN_CLEAR_FILTERS, L"BUTTON", L"条件をクリア(&L)", BS_PUSHBUTTON | WS_TABSTOP},
};
// After the list, in the keyboard's order.
constexpr std::array kSideControls = {
    ControlEntry{IDC_QR, KARUVO_QR_CLASS, L"友だち追加のQRコード", 0},
    ControlEntry{IDC_LBL_QR_ADDRESS, L"EDIT", L"", ES_MULTILINE | ES_READONLY | ES_CENTER},
    ControlEntry{IDC_BTN_QR_LARGE, L"BUTTON", L"QRコードを拡大(&Z)", BS_PUSHBUTTON | WS_TABSTOP},
    ControlEntry{IDC_BTN_COPY_ID, L"BUTTON", L"LINE ID をコピー (Ctrl+C)", BS_PUSHBUTTON | WS_TABSTOP},
    ControlEntry{IDC_BTN_MARK_ADDED, L"BUTTON", L"追加済み / 解除 (Space)", BS_PUSHBUTTON | WS_TABSTOP},
    ControlEntry{IDC_BTN_OPEN_ICON, L"BUTTON", L"アイコンを開く(&O)", BS_PUSHBUTTON | WS_TABSTOP},
    ControlEntry{IDC_LBL_COUNT, L"STATIC", L"", SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE | SS_ENDELLIPSIS},
    ControlEntry{IDC_BTN_EXPORT, L"BUTTON", L"表示中の投稿を書き出す(&E)...", BS_PUSHBUTTON | WS_TABSTOP},
};

// The size of 10 by 10 is only a start: LayOut, or WM_SIZE in LargeQrProc, gives the real place.
// The control does not own font, which therefore has to live as long as the control uses it.
HWND MakeControl(HWND parent, const ControlEntry& entry, HFONT font) {
    const HWND control = ::CreateWindowExW(0, entry.className, entry.text, entry.style | WS_CHILD | WS_VISIBLE, 0, 0,
                                           10, 10, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(entry.id)),
                                           ::GetModuleHandleW(nullptr), nullptr);
    if (control == nullptr) throw std::runtime_error("A control of the window of postings could not be created");
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

// The list copies the text during the call, so the temporary wide string may go right after it.
void AddItems(HWND list, std::initializer_list<std::string> items) {
    for (const std::string& item : items) {
        ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WideText(item).c_str()));
    }
}

// The large QR code's window: the code, its address and a button that closes it. The code grows with the window.
LRESULT CALLBACK LargeQrProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // Placed from the bottom up, the code taking what is left. With a client height of 500 at
        // 96 dots an inch, bottom is 492, the button starts at 467, the address at 417, and the
        // code reaches from 8 to 411, one gap above the address.
        case WM_SIZE: {
            const int dpi = static_cast<int>(::GetDpiForWindow(hwnd));
            const auto scale = [dpi](int v) { return MulDiv(v, dpi, 96); };
            RECT box{};
            ::GetClientRect(hwnd, &box);
            const int bottom = box.bottom - scale(kMargin);
            const int button = scale(kButtonHeight);
            const int address = scale(kAddressHeight);
            Place(::GetDlgItem(hwnd, IDC_BTN_LARGE_QR_CLOSE), (box.right - scale(100)) / 2, bottom - button, scale(100),
                  button);
            Place(::GetDlgItem(hwnd, IDC_LBL_LARGE_QR_ADDRESS), scale(kMargin), bottom - button - scale(kGap) - address,
                  box.right - 2 * scale(kMargin), address);
            Place(::GetDlgItem(hwnd, IDC_LARGE_QR), scale(kMargin), scale(kMargin), box.right - 2 * scale(kMargin),
                  bottom - button - 2 * scale(kGap) - address - scale(kMargin));
            return 0;
        }
        case WM_COMMAND:
            // IsDialogMessageW turns Esc into IDCANCEL, so the key closes the window as the button
            // does.
            if (LOWORD(wParam) == IDC_BTN_LARGE_QR_CLOSE || LOWORD(wParam) == IDCANCEL) ::DestroyWindow(hwnd);
            return 0;
        case WM_CLOSE:
            ::DestroyWindow(hwnd);
            return 0;
        default:
            break;
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

// Runs for each window of postings that is created. A class stays registered after its window is
// gone, so finding it there already counts as success.
void RegisterClasses(HINSTANCE instance, WNDPROC postingsProc) {
    RegisterQrControl(instance);
    const HICON icon = ::LoadIconW(instance, MAKEINTRESOURCEW(IDI_KARUVO));
    for (const auto& [name, proc] : {std::pair{KARUVO_POSTINGS_CLASS, postingsProc},
                                     std::pair{KARUVO_LARGE_QR_CLASS, static_cast<WNDPROC>(&LargeQrProc)}}) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = proc;
        windowClass.hInstance = instance;
        windowClass.hIcon = icon;
        windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        // The system accepts a colour's index plus one in place of a brush, so there is no brush
        // to delete.
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = name;
        if (::RegisterClassExW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            throw std::runtime_error("The window class of the postings could not be registered");
        }
    }
}

// The columns as kept in the settings: the widths at 96 dots an inch, their places, and the sort heading
// ("3d", "3a", or "-" for the library's own order), separated by ";".
std::string ColumnsText(const std::array<int, kPostingsColumnCount>& widths,
                        const std::array<int, kPostingsColumnCount>& places, const PostingsOrder& order) {
    // The result looks like 72,100,64 and so on for the widths, then ;0,1,2 and so on for the
    // places, then ;3d for column 3 descending. The widths must already be unscaled.
    std::string text;
    for (std::size_t i = 0; i < widths.size(); ++i) text += (i > 0 ? "," : "") + std::to_string(widths[i]);
    text += ";";
    for (std::size_t i = 0; i < places.size(); ++i) text += (i > 0 ? "," : "") + std::to_string(places[i]);
    text += ";";
    text += order.column ? std::to_string(static_cast<int>(*order.column)) + (order.descending ? "d" : "a") : "-";
    return text;
}

// True only when text holds exactly one number for each column. An empty part, one without a
// leading number or one too large for int makes stoi throw and gives false. After false, out may
// be partly filled, so it is used only after true.
bool ReadNumbers(const std::string& text, std::array<int, kPostingsColumnCount>& out) {
    std::istringstream in(text);
    std::string part;
    std::size_t i = 0;
    while (std::getline(in, part, ',')) {
        if (i >= out.size()) return false;
        try {
            out[i++] = std::stoi(part);
        } catch (const std::exception&) {
            return false;
        }
    }
    return i == out.size();
}

}  // namespace

// True when the window is open at the end, false when a box has told why it is not. Other failures
// are thrown on to the caller.
bool Win32PostingsWindow::Show(HWND owner, const std::string& configPath) {
    if (g_open != nullptr) {
        // SW_SHOW alone would leave a minimised window minimised.
        if (::IsIconic(g_open->m_hwnd)) ::ShowWindow(g_open->m_hwnd, SW_RESTORE);
        ::ShowWindow(g_open->m_hwnd, SW_SHOW);
        ::SetForegroundWindow(g_open->m_hwnd);
        return true;
    }
    const PostingsLibrary library = FindPostingsLibrary(configPath);
    if (library.path.empty()) {
        Win32ShowMessage(owner, library.refusal, ApplicationCaption(), DialogIcon::Information, DialogButtons::Ok,
                         DialogResult::Ok);
        return false;
    }
    // A plain pointer, because the object belongs to its system window from WM_NCCREATE on and
    // WindowProc deletes it.
    Win32PostingsWindow* window = nullptr;
    try {
        window = new Win32PostingsWindow(configPath, library.path);
    } catch (const ELibraryError& e) {
        Win32ShowMessage(owner, WithFullStopUtf8(e.Message()), ApplicationCaption(), DialogIcon::Error,
                         DialogButtons::Ok, DialogResult::Ok);
        return false;
    }
    try {
        window->Create(owner);
    } catch (...) {
        // Its window takes it along; without one it goes here.
        if (window->m_hwnd != nullptr) {
            ::DestroyWindow(window->m_hwnd);
        } else {
            delete window;
        }
        throw;
    }
    return true;
}

HWND Win32PostingsWindow::Open() { return g_open != nullptr ? g_open->m_hwnd : nullptr; }

// Takes a message before it is dispatched; true means that it was used up here and must not be
// dispatched as well.
bool Win32PostingsWindow::PreTranslate(MSG& msg) {
    if (g_open == nullptr || g_open->m_hwnd == nullptr) return false;
    Win32PostingsWindow& window = *g_open;
    // The large code's window is owned by this one but is not its child, so IsChild fails for it.
    // Its messages get an IsDialogMessageW of their own, which gives it Tab and Esc.
    if (msg.hwnd != window.m_hwnd && !::IsChild(window.m_hwnd, msg.hwnd)) {
        if (window.m_largeQr != nullptr && ::IsWindow(window.m_largeQr)) {
            return ::IsDialogMessageW(window.m_largeQr, &msg) != FALSE;
        }
        return false;
    }
    if (window.Key(msg)) return true;
    return ::IsDialogMessageW(window.m_hwnd, &msg) != FALSE;
}

// Runs before IsDialogMessageW, so a key taken here never reaches the dialog handling. Ctrl+C and
// Space are taken only while the list has the focus; in the text boxes they keep their usual
// meaning.
bool Win32PostingsWindow::Key(const MSG& msg) {
    if (msg.message != WM_KEYDOWN) return false;
    const bool control = (::GetKeyState(VK_CONTROL) & 0x8000) != 0;
    const bool shift = (::GetKeyState(VK_SHIFT) & 0x8000) != 0;
    const bool alt = (::GetKeyState(VK_MENU) & 0x8000) != 0;
    // Bit 30 says that the key was down already. A held key is still used up but starts nothing,
    // otherwise holding Space would run the marking again and again.
    const bool repeated = (msg.lParam & (1L << 30)) != 0;
    if (msg.hwnd == m_list.Handle()) {
        if (msg.wParam == 'C' && control && !shift && !alt) {
            if (!repeated) Forward([this] { m_behaviour.CopyClicked(); });
            return true;
        }
        if (msg.wParam == VK_SPACE && !control && !shift && !alt) {
            if (!repeated) Forward([this] { m_behaviour.MarkClicked(); });
            return true;
        }
    }
    // Return and keypad Enter press a focused button, as Space does.
    if (msg.wParam == VK_RETURN && ::GetParent(msg.hwnd) == m_hwnd && IsPushButton(msg.hwnd)) {
        // BM_CLICK makes the button send its usual BN_CLICKED, so key and mouse take the same way
        // through Command.
        if (!repeated) ::SendMessageW(msg.hwnd, BM_CLICK, 0, 0);
        return true;
    }
    return false;
}

// The two callbacks given to m_list reach into m_behaviour. They run only from notifications of
// the list's control, which Create makes after construction is over.
Win32PostingsWindow::Win32PostingsWindow(std::string configPath, std::string libraryPath)
    : m_configPath(std::move(configPath)),
      m_list([this](int index) { return RowForList(index); },
             [this](const PostingsOrder& order) {
                 Forward([&] {
                     // The list shows the new arrow only when SortBy returns true. Otherwise it
                     // keeps the order it had, and the next click on a heading counts from that
                     // one.
                     if (m_behaviour.SortBy(order.column ? static_cast<int>(*order.column) : -1, order.descending)) {
                         m_list.ShowOrder(order);
                     }
                 });
             }),
      m_behaviour(*this, m_configPath, std::move(libraryPath)) {}

// Runs at WM_NCDESTROY, when the child controls that used m_font are gone, or from Show when no
// window was made.
Win32PostingsWindow::~Win32PostingsWindow() {
    if (g_open == this) g_open = nullptr;
    if (m_font != nullptr) ::DeleteObject(m_font);
}

// At 144 dots an inch Scale(200) is 300 and Unscale(300) is 200. MulDiv rounds to the nearest, so
// Scale(25) is 38 there.
int Win32PostingsWindow::Scale(int value) const { return MulDiv(value, static_cast<int>(m_dpi), 96); }
int Win32PostingsWindow::Unscale(int value) const { return MulDiv(value, 96, static_cast<int>(m_dpi)); }

// The steps build on each other: the window gives the dots an inch, these give the font, and the
// controls need both. The settings are then put into finished controls, and the rows are read with
// the order that comes from them.
void Win32PostingsWindow::Create(HWND owner) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    RegisterClasses(instance, &Win32PostingsWindow::WindowProc);
    const std::wstring title = L"投稿一覧 - " + WideText(ApplicationCaption());
    // A button of its own on the taskbar, also when the main window is hidden (karuvo.exe --list).
    const HWND hwnd =
        ::CreateWindowExW(WS_EX_CONTROLPARENT | WS_EX_APPWINDOW, KARUVO_POSTINGS_CLASS, title.c_str(), kWindowStyle,
                          CW_USEDEFAULT, CW_USEDEFAULT, kDefaultWidth, kDefaultHeight, owner, nullptr, instance, this);
    if (hwnd == nullptr) throw std::runtime_error("The window of postings could not be created");
    // m_hwnd is set already: WindowProc stored it at WM_NCCREATE, inside the call of
    // CreateWindowExW.
    g_open = this;
    m_dpi = ::GetDpiForWindow(m_hwnd);
    m_font = MakeWindowFont(m_dpi);
    CreateControls();
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // The window was made before its dots an inch were known. Now its content gets the scaled
    // size, the frame is added, and the whole is cut to the work area: at 144 the content is 2010
    // wide, so on a work area of 1920 the window becomes 1920.
    RECT frame{0, 0, Scale(kDefaultWidth), Scale(kDefaultHeight)};
    ::AdjustWindowRectExForDpi(&frame, kWindowStyle, FALSE, WS_EX_CONTROLPARENT, m_dpi);
    ::SetWindowPos(m_hwnd, nullptr, 0, 0, std::min<int>(frame.right - frame.left, work.right - work.left),
                   std::min<int>(frame.bottom - frame.top, work.bottom - work.top), SWP_NOZORDER | SWP_NOMOVE);
    // What the controls report while they are filled is ignored. ShowLayout sets m_startOrder, so
    // the settings have to be read before Start uses it.
    m_reading = true;
    m_behaviour.ReadConfig();
    m_reading = false;
    m_list.ShowOrder(m_startOrder);
    try {
        m_behaviour.Start(m_startOrder);
    } catch (const ELibraryError&) {
        // Kept from before, the order cannot be read: the library's own one instead, and a refusal there is told.
        m_startOrder = {};
        m_list.ShowOrder(m_startOrder);
        Forward([this] { m_behaviour.Start(m_startOrder); });
    }
    LayOut();
    ::ShowWindow(m_hwnd, SW_SHOWNORMAL);
    ::SetForegroundWindow(m_hwnd);
    ::SetFocus(m_list.Handle());
    ::SetTimer(m_hwnd, kWatchTimer, kWatchMs, nullptr);
}

// The order of creation is the order of Tab, which is why the list is made between the filters and
// the side controls.
void Win32PostingsWindow::CreateControls() {
    for (const ControlEntry& entry : kControls) MakeControl(m_hwnd, entry, m_font);
    m_list.Create(m_hwnd, IDC_TBL_POSTINGS, m_dpi, m_font);
    for (const ControlEntry& entry : kSideControls) MakeControl(m_hwnd, entry, m_font);
    // Entry 0 is すべて in all three lists, so 0 is the start value here and the fallback in
    // ShowControls.
    AddItems(Item(IDC_CMB_BOARD), {"すべて", std::string(kSiteItems[0]), std::string(kSiteItems[1])});
    AddItems(Item(IDC_CMB_SEX), {"すべて"});
    for (const char* sex : kPostingsSexes) AddItems(Item(IDC_CMB_SEX), {sex});
    AddItems(Item(IDC_CMB_AGE), {"すべて"});
    for (const char* age : kPostingsAges) AddItems(Item(IDC_CMB_AGE), {age});
    for (const int id : {IDC_CMB_BOARD, IDC_CMB_SEX, IDC_CMB_AGE}) ::SendMessageW(Item(id), CB_SETCURSEL, 0, 0);
    // The limit counts UTF-16 units. TRUE keeps the hint in an empty box even while it has the
    // focus.
    for (const auto& [id, hint] :
         {std::pair{IDC_TXT_REGION, L"都道府県・地域"}, std::pair{IDC_TXT_SEARCH, L"名前・コメント・LINE ID"}}) {
        ::SendMessageW(Item(id), EM_SETLIMITTEXT, static_cast<WPARAM>(kMaxSearchCharacters), 0);
        ::SendMessageW(Item(id), EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(hint));
    }
}

// Works only from the client area, the texts, the font and m_dpi, so it can run again after a
// change of any of them.
void Win32PostingsWindow::LayOut() {
    RECT client{};
    ::GetClientRect(m_hwnd, &client);
    const int width = client.right;
    const int height = client.bottom;
    const int margin = Scale(kMargin);
    const int gap = Scale(kGap);
    const int row = Scale(kRowHeight);
    // The filter row: labels and check boxes as wide as their texts, the lists fixed, the boxes share the rest 2:3.
    const auto textWide = [this](int id, int extra) { return TextWidth(Item(id), m_font) + Scale(extra); };
    // One width for each entry of kControls, in the same order; a control added there needs its
    // width here. The two zeros belong to the text boxes, which get theirs in the loop.
    const int fixed[] = {textWide(IDC_LBL_BOARD, 2),         Scale(110),
                         textWide(IDC_LBL_SEX, 2),           Scale(70),
                         textWide(IDC_LBL_AGE, 2),           Scale(70),
                         textWide(IDC_LBL_REGION, 2),        0,
                         textWide(IDC_LBL_SEARCH, 2),        0,
                         textWide(IDC_CHECK_NEW_ONLY, 22),   textWide(IDC_CHECK_HIDE_ADDED, 22),
                         textWide(IDC_BTN_CLEAR_FILTERS, 20)};
    int used = 2 * margin + gap * (static_cast<int>(kControls.size()) - 1);
    for (const int w : fixed) used += w;
    // If the fixed parts leave 500 pixels, the region box gets 200 and the search box 300. The
    // lower limit keeps both boxes usable in a narrow window: at 96 dots an inch they have at
    // least 48 and 72.
    const int spare = std::max(Scale(120), width - used);
    int x = margin;
    for (std::size_t i = 0; i < kControls.size(); ++i) {
        const int id = kControls[i].id;
        int w = fixed[i];
        if (id == IDC_TXT_REGION) w = spare * 2 / 5;
        if (id == IDC_TXT_SEARCH) w = spare * 3 / 5;
        const bool list = id == IDC_CMB_BOARD || id == IDC_CMB_SEX || id == IDC_CMB_AGE;
        const bool button = id == IDC_BTN_CLEAR_FILTERS;
        // The button is taller than the row and starts a little higher, so that both sit on one
        // line: at 96 dots an inch it reaches from 6 to 31, the row from 8 to 30.
        const int y = margin - (button ? Scale(2) : 0);
        Place(Item(id), x, y, w, list ? Scale(kDropHeight) : button ? Scale(kButtonHeight) : row);
        x += w + gap;
    }
    const int top = margin + row + gap + Scale(2);
    const int buttonHeight = Scale(kButtonHeight);
    const int bottomRow = height - margin - buttonHeight;
    const int side = Scale(kSideWidth);
    const int sideX = width - margin - side;
    // The list takes what the filter row, the side column and the bottom row leave. For a client
    // area of 1340 by 690 at 96 dots an inch, top is 38, sideX 1132 and bottomRow 657, so the list
    // is 1118 wide and 613 high.
    Place(m_list.Handle(), margin, top, sideX - gap - margin, bottomRow - gap - top);
    int y = top;
    Place(Item(IDC_QR), sideX, y, side, Scale(kQrSide));
    y += Scale(kQrSide) + gap;
    Place(Item(IDC_LBL_QR_ADDRESS), sideX, y, side, Scale(kAddressHeight));
    y += Scale(kAddressHeight) + gap;
    Place(Item(IDC_BTN_QR_LARGE), sideX, y, side, buttonHeight);
    y += buttonHeight + Scale(12);
    for (const int id : {IDC_BTN_COPY_ID, IDC_BTN_MARK_ADDED, IDC_BTN_OPEN_ICON}) {
        Place(Item(id), sideX, y, side, buttonHeight);
        y += buttonHeight + gap;
    }
    // Measured from its text, so the count to its left ends one gap before it however wide the
    // text is in the font.
    const int exportWidth = textWide(IDC_BTN_EXPORT, 24);
    Place(Item(IDC_BTN_EXPORT), width - margin - exportWidth, bottomRow, exportWidth, buttonHeight);
    Place(Item(IDC_LBL_COUNT), margin, bottomRow, width - 2 * margin - exportWidth - gap, buttonHeight);
}

LRESULT CALLBACK Win32PostingsWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // lpCreateParams is the object that Create passed as the last argument. It is stored with the
    // window here, so that later messages find it.
    if (message == WM_NCCREATE) {
        auto* window = static_cast<Win32PostingsWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        window->m_hwnd = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    }
    auto* window = reinterpret_cast<Win32PostingsWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Some messages, such as WM_GETMINMAXINFO, come before WM_NCCREATE, when no object is stored
    // yet; they get the default handling.
    if (window == nullptr) return ::DefWindowProcW(hwnd, message, wParam, lParam);
    // The window's last message. The stored pointer is cleared before the object is deleted, so
    // nothing that still arrives can reach it, and from there on only hwnd is used.
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        delete window;
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
    // No exception may cross the system's frames: it is told here.
    try {
        return window->Handle(message, wParam, lParam);
    } catch (...) {
        Win32MainWindow::ShowCurrentException(hwnd);
    }
    return 0;
}

// Runs f and tells an Exception in a box over this window, after which the message counts as
// handled. Anything else f throws leaves Forward; within a message it then reaches the catch in
// WindowProc.
template <typename F>
void Win32PostingsWindow::Forward(F f) {
    try {
        f();
    } catch (const Exception& e) {
        ShowMessage(WithFullStopUtf8(e.Message()), ApplicationCaption(), DialogIcon::Error, DialogButtons::Ok,
                    DialogResult::Ok);
    }
}

// The list calls this for the rows it draws, often several times for one row. The row count must
// not change in the middle of that, so further rows are only asked for by a posted message, and
// m_fetchPosted keeps it to one request at a time. If a page had 100 rows and 300 were read,
// drawing row 275 would ask for more.
const PostingRow* Win32PostingsWindow::RowForList(int index) {
    // Near the end of the rows read, the next page is asked for once the drawing is done.
    if (!m_fetchPosted && m_behaviour.CanFetchMore() &&
        index + PostingsBehaviour::kPageRows / 4 >= static_cast<int>(m_behaviour.RowCount())) {
        m_fetchPosted = true;
        ::PostMessageW(m_hwnd, kFetchMoreMessage, 0, 0);
    }
    return m_behaviour.RowAt(index);
}

LRESULT Win32PostingsWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            Command(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_NOTIFY: {
            const auto& header = *reinterpret_cast<const NMHDR*>(lParam);
            // The focus bit differs between the old and the new state when a row gains or loses
            // the focus; a change of the selection alone is not passed on. What ShowRows changes
            // itself is left out through m_reading.
            if (header.hwndFrom == m_list.Handle() && header.code == LVN_ITEMCHANGED && !m_reading) {
                const auto& change = *reinterpret_cast<const NMLISTVIEW*>(lParam);
                if ((change.uChanged & LVIF_STATE) != 0 &&
                    ((change.uNewState ^ change.uOldState) & LVIS_FOCUSED) != 0) {
                    Forward([this] { m_behaviour.CurrentChanged(); });
                }
                return 0;
            }
            if (const std::optional<LRESULT> result = m_list.Notify(header)) return *result;
            break;
        }
        case WM_CONTEXTMENU:
            if (reinterpret_cast<HWND>(wParam) == m_list.Handle()) {
                ContextMenu(lParam);
                return 0;
            }
            break;
        case WM_TIMER:
            // A timer repeats until it is killed, so this one is stopped at its first tick and
            // acts once for each pause in typing.
            if (wParam == kTypingTimer) {
                ::KillTimer(m_hwnd, kTypingTimer);
                Forward([this] { m_behaviour.FiltersChanged(); });
            } else if (wParam == kWatchTimer) {
                Forward([this] { m_behaviour.CheckForChanges(); });
                // Create alone starts this timer, so once Gone is true the looking ends for as
                // long as the window lives.
                if (m_behaviour.Gone()) ::KillTimer(m_hwnd, kWatchTimer);
            }
            return 0;
        case kTaskMessage: {
            // The tasks are moved out under the lock and run without it, so a task may itself call
            // PostToWindow. One message may take the tasks of several calls; the messages that
            // follow then find the queue empty.
            std::deque<std::function<void()>> tasks;
            {
                const std::lock_guard<std::mutex> lock(m_tasksMutex);
                tasks.swap(m_tasks);
            }
            for (auto& task : tasks) task();
            return 0;
        }
        case kFetchMoreMessage:
            // Cleared before the fetch, so that drawing the new rows can ask for the next page.
            m_fetchPosted = false;
            Forward([this] { m_behaviour.FetchMore(); });
            return 0;
        case WM_SIZE:
            LayOut();
            return 0;
        case WM_GETMINMAXINFO: {
            auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
            // These limits are for the whole window, frame included.
            limits->ptMinTrackSize = {Scale(kLeastWidth), Scale(kLeastHeight)};
            return 0;
        }
        case WM_SETCURSOR:
            // Only over the client area, so the frame keeps its sizing arrows. TRUE ends the
            // handling; otherwise the arrow of the window class would come back with the next
            // mouse movement.
            if (m_busy && LOWORD(lParam) == HTCLIENT) {
                ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
                return TRUE;
            }
            break;
        case WM_DPICHANGED: {
            // m_dpi has to change first, as the font here and later LayOut are worked out from it.
            // The old font is deleted only after each child has been given the new one.
            m_dpi = HIWORD(wParam);
            const HFONT old = m_font;
            m_font = MakeWindowFont(m_dpi);
            for (HWND child = ::GetWindow(m_hwnd, GW_CHILD); child != nullptr;
                 child = ::GetWindow(child, GW_HWNDNEXT)) {
                ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), TRUE);
            }
            ::DeleteObject(old);
            // The system proposes a rectangle that suits the new scale. Taking it changes the
            // size, which brings WM_SIZE and so LayOut, and that is why it comes last.
            const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
            ::SetWindowPos(m_hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                           suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_CLOSE:
            SaveSettings();
            ::DestroyWindow(m_hwnd);
            return 0;
        case WM_DESTROY: {
            // Closed with the main window, it keeps its settings all the same.
            SaveSettings();
            ::KillTimer(m_hwnd, kWatchTimer);
            ::KillTimer(m_hwnd, kTypingTimer);
            if (m_largeQr != nullptr && ::IsWindow(m_largeQr)) ::DestroyWindow(m_largeQr);
            // Opened alone (karuvo.exe --list), its end is the program's.
            const HWND owner = ::GetWindow(m_hwnd, GW_OWNER);
            if (owner != nullptr && !::IsWindowVisible(owner)) ::PostMessageW(owner, WM_CLOSE, 0, 0);
            return 0;
        }
        default:
            break;
    }
    return ::DefWindowProcW(m_hwnd, message, wParam, lParam);
}

// Both WM_CLOSE and WM_DESTROY come here. m_saved is set before Closing runs, so Closing is called
// at most once, even when it throws. The child controls still exist at WM_DESTROY and can be read.
void Win32PostingsWindow::SaveSettings() {
    if (m_saved) return;
    m_saved = true;
    m_behaviour.Closing();
}

void Win32PostingsWindow::Command(int id, int code) {
    // A text box reports EN_CHANGE also when the code sets its text; while m_reading is true
    // nothing is passed on.
    if (m_reading) return;
    switch (id) {
        case IDC_CMB_BOARD:
        case IDC_CMB_SEX:
        case IDC_CMB_AGE:
            if (code == CBN_SELCHANGE) Forward([this] { m_behaviour.FiltersChanged(); });
            break;
        case IDC_TXT_REGION:
        case IDC_TXT_SEARCH:
            // Setting a timer that is running starts it afresh, so each key puts the reading off
            // and the rows are read once, 150 ms after the last one.
            if (code == EN_CHANGE) ::SetTimer(m_hwnd, kTypingTimer, kTypingPauseMs, nullptr);
            break;
        case IDC_CHECK_NEW_ONLY:
        case IDC_CHECK_HIDE_ADDED:
            if (code == BN_CLICKED) Forward([this] { m_behaviour.FiltersChanged(); });
            break;
        case IDC_BTN_CLEAR_FILTERS:
            if (code == BN_CLICKED) Forward([this] { m_behaviour.ClearFilters(); });
            break;
        // From here on a button and the entry of the context menu with the same action share a
        // case. The menu sends its choice as WM_COMMAND to this window, so it needs no handling of
        // its own.
        case IDC_BTN_QR_LARGE:
        case IDM_QR_LARGE:
            ShowLargeQr();
            break;
        case IDC_BTN_COPY_ID:
        case IDM_COPY_ID:
            Forward([this] { m_behaviour.CopyClicked(); });
            break;
        case IDC_BTN_MARK_ADDED:
        case IDM_MARK_ADDED:
            Forward([this] { m_behaviour.MarkClicked(); });
            break;
        case IDC_BTN_OPEN_ICON:
        case IDM_OPEN_ICON:
            Forward([this] { m_behaviour.OpenIconClicked(); });
            break;
        case IDC_BTN_EXPORT:
            Forward([this] { m_behaviour.ExportClicked(); });
            break;
        default:
            break;
    }
}

void Win32PostingsWindow::ContextMenu(LPARAM lParam) {
    const HMENU menu = ::CreatePopupMenu();
    const auto add = [menu](int id, const wchar_t* text, bool enabled) {
        ::AppendMenuW(menu, MF_STRING | (enabled ? MF_ENABLED : MF_GRAYED), static_cast<UINT_PTR>(id), text);
    };
    // The flags are those ShowCurrent used for the buttons, so menu and buttons offer the same
    // actions.
    add(IDM_COPY_ID, L"LINE ID をコピー\tCtrl+C", m_current.canCopy);
    add(IDM_MARK_ADDED, L"追加済み / 解除\tSpace", m_current.canMark);
    add(IDM_QR_LARGE, L"QRコードを拡大", m_current.canShowLargeCode);
    add(IDM_OPEN_ICON, L"アイコンを開く", m_current.canOpenIcon);
    // The halves are signed, since screens left of or above the main one have negative
    // coordinates: 0xFF38 means -200, not 65336.
    POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    if (lParam == -1) {
        // From the keyboard: at the current row, or the list's corner.
        RECT row{};
        const int current = m_list.CurrentRow();
        // When there is no current row or its place cannot be had, the empty rectangle gives the
        // point 0,0 of the list, which is then turned into screen coordinates like the other.
        if (current < 0 || !ListView_GetItemRect(m_list.Handle(), current, &row, LVIR_LABEL)) row = {};
        at = {row.left, row.bottom};
        ::ClientToScreen(m_list.Handle(), &at);
    }
    ::TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, m_hwnd, nullptr);
    ::DestroyMenu(menu);
}

void Win32PostingsWindow::ShowLargeQr() {
    if (!m_current.canShowLargeCode) return;
    const QrModules code = QrCodeModules(m_current.address);
    // No code could be made of the address, so no window opens for it.
    if (code.width == 0) return;
    // m_largeQr keeps its value after the user has closed that window, so IsWindow has to tell
    // whether it is still there. An open one is used again and keeps the size the user gave it.
    if (m_largeQr == nullptr || !::IsWindow(m_largeQr)) {
        const std::wstring title = L"QRコード - " + WideText(ApplicationCaption());
        m_largeQr = ::CreateWindowExW(WS_EX_CONTROLPARENT, KARUVO_LARGE_QR_CLASS, title.c_str(), WS_OVERLAPPEDWINDOW,
                                      CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, m_hwnd, nullptr,
                                      ::GetModuleHandleW(nullptr), nullptr);
        if (m_largeQr == nullptr) throw std::runtime_error("The window of the large QR code could not be created");
        for (const ControlEntry& entry :
             {ControlEntry{IDC_LARGE_QR, KARUVO_QR_CLASS, L"友だち追加のQRコード", 0},
              ControlEntry{IDC_LBL_LARGE_QR_ADDRESS, L"EDIT", L"", ES_MULTILINE | ES_READONLY | ES_CENTER},
              ControlEntry{IDC_BTN_LARGE_QR_CLOSE, L"BUTTON", L"閉じる", BS_DEFPUSHBUTTON | WS_TABSTOP}}) {
            MakeControl(m_largeQr, entry, m_font);
        }
        // As large as twelve pixels a module make it, within the screen.
        RECT work{};
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        const int most = std::min(work.right - work.left, work.bottom - work.top) - Scale(kLargeQrMargin);
        // A code 25 modules wide counts as 33 here, which makes 396 pixels at 96 dots an inch. If
        // the work area's shorter side is 480, most is 320 and the side becomes 320. The inner max
        // keeps at least one pixel for each module on a very small screen.
        const int side = std::min((code.width + 8) * Scale(kLargeQrModule), std::max(most, code.width + 8));
        // The height adds up the same margins, gaps, address and button that LargeQrProc takes off
        // at WM_SIZE, so the code's control comes out as a square of side.
        RECT frame{0, 0, side + 2 * Scale(kMargin),
                   side + Scale(kMargin) * 2 + Scale(kAddressHeight) + Scale(kButtonHeight) + 2 * Scale(kGap)};
        ::AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT, m_dpi);
        ::SetWindowPos(m_largeQr, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                       SWP_NOZORDER | SWP_NOMOVE);
    }
    // Done for a new window and a reused one alike, so the code and the address below it belong to
    // the same posting.
    SetQrText(::GetDlgItem(m_largeQr, IDC_LARGE_QR), m_current.address, L"");
    ::SetDlgItemTextW(m_largeQr, IDC_LBL_LARGE_QR_ADDRESS, WideText(m_current.address).c_str());
    ::ShowWindow(m_largeQr, SW_SHOW);
    ::SetForegroundWindow(m_largeQr);
}

// The lists are given by index, where 0 is すべて; the texts are passed on as typed.
PostingsControls Win32PostingsWindow::Controls() const {
    PostingsControls values;
    values.board = static_cast<int>(::SendMessageW(Item(IDC_CMB_BOARD), CB_GETCURSEL, 0, 0));
    values.sex = static_cast<int>(::SendMessageW(Item(IDC_CMB_SEX), CB_GETCURSEL, 0, 0));
    values.age = static_cast<int>(::SendMessageW(Item(IDC_CMB_AGE), CB_GETCURSEL, 0, 0));
    values.region = Utf8Text(TextOf(Item(IDC_TXT_REGION)));
    values.search = Utf8Text(TextOf(Item(IDC_TXT_SEARCH)));
    values.newOnly = ::SendMessageW(Item(IDC_CHECK_NEW_ONLY), BM_GETCHECK, 0, 0) == BST_CHECKED;
    values.hideAdded = ::SendMessageW(Item(IDC_CHECK_HIDE_ADDED), BM_GETCHECK, 0, 0) == BST_CHECKED;
    return values;
}

void Win32PostingsWindow::ShowControls(const PostingsControls& values) {
    // The old value is put back at the end instead of false, so that a call made while Create
    // reads the settings does not end that state early.
    const bool reading = std::exchange(m_reading, true);
    // An index the list does not have falls back to 0: a 9 for a list of three entries selects
    // すべて.
    const auto index = [this](int id, int i) {
        const auto count = static_cast<int>(::SendMessageW(Item(id), CB_GETCOUNT, 0, 0));
        ::SendMessageW(Item(id), CB_SETCURSEL, static_cast<WPARAM>(i >= 0 && i < count ? i : 0), 0);
    };
    index(IDC_CMB_BOARD, values.board);
    index(IDC_CMB_SEX, values.sex);
    index(IDC_CMB_AGE, values.age);
    ::SetWindowTextW(Item(IDC_TXT_REGION), WideText(values.region).c_str());
    ::SetWindowTextW(Item(IDC_TXT_SEARCH), WideText(values.search).c_str());
    ::SendMessageW(Item(IDC_CHECK_NEW_ONLY), BM_SETCHECK, values.newOnly ? BST_CHECKED : BST_UNCHECKED, 0);
    ::SendMessageW(Item(IDC_CHECK_HIDE_ADDED), BM_SETCHECK, values.hideAdded ? BST_CHECKED : BST_UNCHECKED, 0);
    // The typing pause the texts started: the behaviour applies the values itself.
    ::KillTimer(m_hwnd, kTypingTimer);
    m_reading = reading;
}

PostingsLayout Win32PostingsWindow::Layout() const {
    PostingsLayout layout;
    WINDOWPLACEMENT place{};
    place.length = sizeof place;
    ::GetWindowPlacement(m_hwnd, &place);
    // The size it has when not maximised or minimised, without the frame, at 96 dots an inch.
    RECT frame{};
    ::AdjustWindowRectExForDpi(&frame, kWindowStyle, FALSE, WS_EX_CONTROLPARENT, m_dpi);
    const RECT& normal = place.rcNormalPosition;
    // The size of the content without its frame, which is what ShowLayout takes: at 144 dots an
    // inch a window 2032 wide with 22 of frame gives 2010, kept as 1340.
    layout.width = Unscale((normal.right - normal.left) - (frame.right - frame.left));
    layout.height = Unscale((normal.bottom - normal.top) - (frame.bottom - frame.top));
    std::array<int, kPostingsColumnCount> widths = m_list.Widths();
    for (int& w : widths) w = Unscale(w);
    // The widths were unscaled above, so the settings hold the same numbers whatever the screen's
    // scale.
    layout.columns = ColumnsText(widths, m_list.Places(), m_behaviour.Order());
    return layout;
}

void Win32PostingsWindow::ShowLayout(const PostingsLayout& layout) {
    // Sizes of 0 or less leave the window as Create made it. Others are brought into range before
    // scaling, so a width of 300 becomes 720.
    if (layout.width > 0 && layout.height > 0) {
        RECT frame{0, 0, Scale(std::min(std::max(layout.width, kLeastWidth), kMaxSide)),
                   Scale(std::min(std::max(layout.height, kLeastHeight), kMaxSide))};
        ::AdjustWindowRectExForDpi(&frame, kWindowStyle, FALSE, WS_EX_CONTROLPARENT, m_dpi);
        ::SetWindowPos(m_hwnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                       SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    }
    std::istringstream in(layout.columns);
    std::string widthsText;
    std::string placesText;
    std::string orderText;
    // A missing part leaves its text empty; ReadNumbers then returns false, and the columns keep
    // the widths and places they have.
    std::getline(in, widthsText, ';');
    std::getline(in, placesText, ';');
    std::getline(in, orderText, ';');
    std::array<int, kPostingsColumnCount> widths{};
    if (ReadNumbers(widthsText, widths)) {
        // A width out of range becomes 0, which SetWidths skips, so one bad number does not spoil
        // the others.
        for (int& w : widths) w = w > 0 && w < kMaxSide ? Scale(w) : 0;
        m_list.SetWidths(widths);
    }
    std::array<int, kPostingsColumnCount> places{};
    if (ReadNumbers(placesText, places)) m_list.SetPlaces(places);
    m_startOrder = {};
    // 3d means column 3 descending. A lone - is too short to pass and leaves the library's own
    // order, as does a column out of range.
    if (orderText.size() >= 2 && (orderText.back() == 'a' || orderText.back() == 'd')) {
        int column = -1;
        if (std::sscanf(orderText.c_str(), "%d", &column) == 1 && column >= 0 && column < kPostingsColumnCount) {
            m_startOrder.column = static_cast<PostingsColumn>(column);
            m_startOrder.descending = orderText.back() == 'd';
        }
    }
}

void Win32PostingsWindow::ShowOrder(const PostingsOrder& order) { m_list.ShowOrder(order); }

std::vector<int> Win32PostingsWindow::SelectedRows() const { return m_list.SelectedRows(); }

int Win32PostingsWindow::CurrentRow() const { return m_list.CurrentRow(); }

// Has to run while the old rows are still there. It keeps the id of the top row as well as its
// index, because new rows may move it; ShowRows looks for that id afterwards. An id of 0 means
// that there was no such row.
void Win32PostingsWindow::RowsAboutToChange() {
    m_topIndex = ListView_GetTopIndex(m_list.Handle());
    const PostingRow* top = m_behaviour.RowAt(m_topIndex);
    m_topId = top != nullptr ? top->id : 0;
}

// Shows the rows m_behaviour now holds, then sets selection and focus afresh, since the list
// itself only knows indices and these may now mean other postings. m_reading keeps these changes
// from being reported as the user's.
void Win32PostingsWindow::ShowRows(const std::vector<int>& selected, int current) {
    const bool reading = std::exchange(m_reading, true);
    const HWND list = m_list.Handle();
    m_list.SetRowCount(static_cast<int>(m_behaviour.RowCount()));
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    for (const int row : selected) ListView_SetItemState(list, row, LVIS_SELECTED, LVIS_SELECTED);
    if (current >= 0) ListView_SetItemState(list, current, LVIS_FOCUSED, LVIS_FOCUSED);
    // At the very top the newest rows come into view; elsewhere the row that was at the top stays there.
    const int topRow = m_topIndex > 0 && m_topId != 0 ? m_behaviour.RowOf(m_topId) : -1;
    // Read after the new count was set, since a shorter list may already have moved its top row.
    const int nowTop = ListView_GetTopIndex(list);
    RECT item{};
    if (m_behaviour.RowCount() > 0 && ListView_GetItemRect(list, 0, &item, LVIR_BOUNDS)) {
        const int rowPixels = item.bottom - item.top;
        // If row 10 was at the top and three new postings came in above it, topRow is 13; with
        // nowTop still 10 and rows 32 pixels high, the list scrolls by 96. If the old top row is
        // gone, wanted equals nowTop and nothing moves.
        const int wanted = topRow >= 0 ? topRow : (m_topIndex == 0 ? 0 : nowTop);
        if (wanted != nowTop) ListView_Scroll(list, 0, (wanted - nowTop) * rowPixels);
    }
    m_reading = reading;
}

// For rows added at the end: those already drawn stay valid, so unlike SetRowCount this does not
// have everything drawn again. The total comes from m_behaviour, which makes the two arguments
// unnecessary.
void Win32PostingsWindow::ShowMoreRows(int, int) {
    ListView_SetItemCountEx(m_list.Handle(), static_cast<int>(m_behaviour.RowCount()),
                            LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
}

void Win32PostingsWindow::ShowCount(const std::string& text) {
    ::SetWindowTextW(Item(IDC_LBL_COUNT), WideText(text).c_str());
}

// Keeps current for the context menu and ShowLargeQr, which run later and go by its flags and
// address.
void Win32PostingsWindow::ShowCurrent(const PostingsCurrent& current) {
    m_current = current;
    SetQrText(Item(IDC_QR), current.address, WideText(current.noCodeText));
    ::SetWindowTextW(Item(IDC_LBL_QR_ADDRESS), WideText(current.address).c_str());
    const std::pair<int, bool> states[] = {{IDC_BTN_QR_LARGE, current.canShowLargeCode},
                                           {IDC_BTN_COPY_ID, current.canCopy},
                                           {IDC_BTN_MARK_ADDED, current.canMark},
                                           {IDC_BTN_OPEN_ICON, current.canOpenIcon}};
    for (const auto& [id, enabled] : states) {
        // Disabling the control under the focus would leave the keyboard nowhere.
        if (!enabled && ::GetFocus() == Item(id)) ::SetFocus(m_list.Handle());
        ::EnableWindow(Item(id), enabled ? TRUE : FALSE);
    }
    // An open large code follows the current posting. When that posting has no code to show, the
    // window keeps the last one, with its matching address.
    if (m_largeQr != nullptr && ::IsWindow(m_largeQr) && ::IsWindowVisible(m_largeQr) && current.canShowLargeCode) {
        SetQrText(::GetDlgItem(m_largeQr, IDC_LARGE_QR), current.address, L"");
        ::SetDlgItemTextW(m_largeQr, IDC_LBL_LARGE_QR_ADDRESS, WideText(current.address).c_str());
    }
}

// The lock and PostMessageW allow a call from another thread; the task itself runs later in
// Handle, on the window's thread. The task is queued before the message is posted, so the message
// cannot arrive ahead of it.
void Win32PostingsWindow::PostToWindow(std::function<void()> task) {
    {
        const std::lock_guard<std::mutex> lock(m_tasksMutex);
        m_tasks.push_back(std::move(task));
    }
    ::PostMessageW(m_hwnd, kTaskMessage, 0, 0);
}

DialogResult Win32PostingsWindow::ShowMessage(const std::string& text, const std::string& caption, DialogIcon icon,
                                              DialogButtons buttons, DialogResult defaultButton) {
    return Win32ShowMessage(m_hwnd, text, caption, icon, buttons, defaultButton);
}

std::optional<std::string> Win32PostingsWindow::AskSaveFile(const std::string& title, const std::string& filter,
                                                            const std::string& proposedName,
                                                            std::string* selectedFilter, bool askToReplace) {
    return Win32AskSaveFile(m_hwnd, title, filter, proposedName, selectedFilter, askToReplace);
}

void Win32PostingsWindow::SetClipboardText(const std::string& text) {
    // Windows' line ends, which every program pastes as lines.
    std::wstring wide;
    // A text of A, line feed, B becomes A, carriage return, line feed, B.
    for (const wchar_t c : WideText(text)) {
        if (c == L'\n') wide.push_back(L'\r');
        wide.push_back(c);
    }
    // The clipboard may be held by another program; then nothing is copied and its content stays.
    if (!::OpenClipboard(m_hwnd)) return;
    ::EmptyClipboard();
    // The closing zero is part of CF_UNICODETEXT, hence one more: four characters take 10 bytes.
    const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    if (const HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* target = ::GlobalLock(memory)) {
            std::copy_n(wide.c_str(), wide.size() + 1, static_cast<wchar_t*>(target));
            ::GlobalUnlock(memory);
            // On success the memory belongs to the system and must not be freed here; only after a
            // failure is it still ours.
            if (::SetClipboardData(CF_UNICODETEXT, memory) == nullptr) ::GlobalFree(memory);
        } else {
            ::GlobalFree(memory);
        }
    }
    ::CloseClipboard();
}

// The pointer is set at once, because WM_SETCURSOR, which keeps it while m_busy is true, comes
// only when the mouse moves.
void Win32PostingsWindow::ShowBusy(bool busy) {
    m_busy = busy;
    ::SetCursor(::LoadCursorW(nullptr, busy ? IDC_WAIT : IDC_ARROW));
}

void Win32PostingsWindow::OpenDocument(const std::string& path) { Win32OpenDocument(m_hwnd, path); }

}  // namespace karuvo
