/*
 * Builds the main window from plain Win32 controls and carries events and values between them and
 * m_behaviour. Create registers the class, makes the window and its controls, and posts a start
 * message; WindowProc finds the object through the window's user data and passes messages to
 * Handle, which turns them into calls of the behaviour. The behaviour answers through the Show,
 * Ask and Enable methods here. A run stays on the same thread and lets the window live by calling
 * WhileWaiting, which pumps messages through the PreTranslate filter. Text is UTF-8 outside and
 * UTF-16 at the system's calls.
 */
#include "win/Win32MainWindow.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <array>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "boards/Prefectures.h"
#include "front/DialogKinds.h"
#include "win/ControlIds.h"
#include "win/Win32PostingsWindow.h"

namespace karuvo {

namespace {

// The window's size and places in pixels at 96 dots an inch, as the Qt window lays them out.
constexpr int kClientWidth = 265;
// The progress bar in kControls starts at 179 and is 18 high, so it ends exactly at this height; a
// change of one needs a change of the other.
constexpr int kClientHeight = 197;
// Turned into a font height by MakeFont, which scales it by the window's DPI.
constexpr int kFontPixels = 12;
// A combo box is created with the height of its opened list included: 20 + 2 * 16 = 52 for the
// boards and 20 + 20 * 16 = 340 for the prefectures.
constexpr int kSiteListRows = 2;
constexpr int kKenListRows = 20;
constexpr int kListRowPixels = 16;
// Without a sizing frame or a maximize box, the user cannot change the size, so the fixed places
// of kControls hold.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// Messages the window posts to itself. They share the WM_APP range with KARUVO_OPEN_LIST_MESSAGE,
// so the numbers must stay distinct.
constexpr UINT kStartupMessage = WM_APP + 1;
constexpr UINT kEndMessage = WM_APP + 2;

// One control of the window. The place and size are for 96 DPI and go through Scale both at
// creation and at a DPI change; the id is how Item finds the control later.
struct ControlLayout {
    int id;
    const wchar_t* className;
    const wchar_t* text;
    DWORD style;
    int x, y, w, h;
};

// In the keyboard's order: board, prefecture, whether to save icons and where, add mode, start, cancel. A label
// comes just before its control, so that its mnemonic-free text names it for a screen reader.
constexpr std::array kControls = {
    ControlLayout{IDC_LBL_SITE, L"STATIC", L"サイト名 :", SS_LEFT | SS_NOPREFIX, 14, 14, 48, 12},
    ControlLayout{IDC_CMB_SITE, WC_COMBOBOXW, L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 12, 28, 150,
                  20 + kSiteListRows* kListRowPixels},
    ControlLayout{IDC_LBL_KEN, L"STATIC", L"都道府県 :", SS_LEFT | SS_NOPREFIX, 167, 14, 54, 12},
    ControlLayout{IDC_CMB_KEN, WC_COMBOBOXW, L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 165, 28, 88,
                  20 + kKenListRows* kListRowPixels},
    ControlLayout{IDC_CHECK_SAVE_IMG, L"BUTTON", L"アイコン画像を保存する", BS_AUTOCHECKBOX | WS_TABSTOP, 12, 96, 153,
                  17},
    ControlLayout{IDC_LBL_DIR_PATH, L"STATIC", L"画像保存先 :", SS_LEFT | SS_NOPREFIX, 14, 59, 66, 12},
    ControlLayout{IDC_TXT_DIR_PATH, L"EDIT", L"", ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 12, 73, 213, 20},
    ControlLayout{IDC_BTN_DIR_PATH, L"BUTTON", L"...", BS_PUSHBUTTON | WS_TABSTOP, 226, 74, 25, 20},
    ControlLayout{IDC_CHECK_APPEND, L"BUTTON", L"既存のリストに追加", BS_AUTOCHECKBOX | WS_TABSTOP, 12, 113, 120, 17},
    ControlLayout{IDC_CHECK_ALL_PAGES, L"BUTTON", L"全ページ (再開)", BS_AUTOCHECKBOX | WS_TABSTOP, 140, 113, 115, 17},
    ControlLayout{IDC_BTN_ACTION, L"BUTTON", L"取得開始 (&R)", BS_PUSHBUTTON | WS_TABSTOP, 34, 130, 100, 25},
    ControlLayout{IDC_BTN_CANCEL, L"BUTTON", L"キャンセル (&C)", BS_PUSHBUTTON | WS_TABSTOP, 134, 130, 100, 25},
    // Small beside the two big buttons: a picture, with its text for screen readers and the tool tip.
    ControlLayout{IDC_BTN_POSTINGS, L"BUTTON", L"投稿一覧", BS_PUSHBUTTON | BS_ICON | WS_TABSTOP, 236, 130, 25, 25},
    // Right-aligned with its right edge fixed: a longer text grows to the left and is cut at its end.
    ControlLayout{IDC_LBL_STATUS, L"STATIC", L"", SS_RIGHT | SS_NOPREFIX | SS_ENDELLIPSIS, 4, 165, 256, 12},
    ControlLayout{IDC_PRG_BAR, PROGRESS_CLASSW, L"", 0, 0, 179, kClientWidth, 18},
};

// Asks the system to list the fonts of that face name; the callback runs only if there is one, and
// reports it through the pointer passed as its LPARAM.
bool HasFont(const wchar_t* face) {
    LOGFONTW wanted{};
    // DEFAULT_CHARSET lets a face of whatever character set count, so only the name decides.
    wanted.lfCharSet = DEFAULT_CHARSET;
    // At most LF_FACESIZE - 1 characters are copied into the zeroed structure, so the name stays
    // terminated.
    wcsncpy(wanted.lfFaceName, face, LF_FACESIZE - 1);
    const HDC screen = ::GetDC(nullptr);
    bool found = false;
    ::EnumFontFamiliesExW(
        screen, &wanted,
        [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM data) -> int {
            *reinterpret_cast<bool*>(data) = true;
            // Zero ends the listing: the first match is enough.
            return 0;
        },
        reinterpret_cast<LPARAM>(&found), 0);
    ::ReleaseDC(nullptr, screen);
    return found;
}

// The window's face, or where the system lacks it the IPA face of the same kind: the system's own stand-in for a
// proportional face may be a fixed-width one, too wide for the labels.
bool IsLabel(int id) { return id == IDC_LBL_SITE || id == IDC_LBL_KEN || id == IDC_LBL_DIR_PATH; }

// Takes the fallback only when the face is missing and the fallback is there; with neither
// installed the face's name stays and the system picks a substitute. The caller owns the font and
// must delete it.
HFONT MakeFont(const wchar_t* face, const wchar_t* fallback, UINT dpi) {
    if (!HasFont(face) && HasFont(fallback)) face = fallback;
    LOGFONTW font{};
    // A negative height asks for the size of the characters without the internal leading. 12
    // pixels become -12 at 96 DPI, -15 at 120 and -18 at 144.
    font.lfHeight = -MulDiv(kFontPixels, static_cast<int>(dpi), 96);
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = SHIFTJIS_CHARSET;
    font.lfQuality = CLEARTYPE_QUALITY;
    wcsncpy(font.lfFaceName, face, LF_FACESIZE - 1);
    return ::CreateFontIndirectW(&font);
}

// Check boxes are of the class Button too, so the type bits of the style decide. BS_TYPEMASK drops
// flags such as BS_ICON, and the picture button of the list therefore counts as a push button.
bool IsPushButton(HWND control) {
    wchar_t name[16] = {};
    if (::GetClassNameW(control, name, 16) == 0 || _wcsicmp(name, L"Button") != 0) return false;
    const LONG_PTR type = ::GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK;
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

// A label as wide as its text when the face is wider than the layout's: cut, "都道府県 :" would lose its end.
void FitLabel(HWND label, HFONT font, int width) {
    // The buffer has one place more than the text for the terminator that GetWindowTextW writes;
    // the second resize cuts it off again.
    const std::wstring text = [label] {
        std::wstring t(static_cast<std::size_t>(::GetWindowTextLengthW(label)) + 1, L'\0');
        t.resize(static_cast<std::size_t>(::GetWindowTextW(label, t.data(), static_cast<int>(t.size()))));
        return t;
    }();
    // A fresh device context holds the system's default font, so the label's own font must be
    // selected before measuring, and the old one put back before the context is released.
    const HDC dc = ::GetDC(label);
    const HGDIOBJ old = ::SelectObject(dc, font);
    SIZE extent{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    ::SelectObject(dc, old);
    ::ReleaseDC(label, dc);
    // The label only ever grows here. With a layout width of 54, a text of 50 leaves it alone and
    // a text of 60 makes it 60 wide. At a DPI change the layout's width is set again before this
    // is called.
    if (extent.cx <= width) return;
    RECT place{};
    ::GetWindowRect(label, &place);
    ::SetWindowPos(label, nullptr, 0, 0, extent.cx, place.bottom - place.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// GetWindowTextW needs room for the terminator but does not count it in its result. For "ab" the
// buffer has 3 places, the call returns 2 and the text is cut to 2. An empty control gives an
// empty string.
std::wstring WindowText(HWND control) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Holds one reference to a COM object and releases it at the end of the scope. Copying is
// forbidden because two holders would release the same reference twice.
template <class T>
struct ComPtr {
    // Open to callers so that its address can be given to functions that return an interface. Fill
    // it once only: an earlier pointer would not be released.
    T* p = nullptr;
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p != nullptr) p->Release();
    }
    // Does not test for null; use it only after the call that filled p has succeeded.
    T* operator->() const { return p; }
};

// The path chosen in a dialog that was closed with OK, as UTF-8. Empty when there is no result or
// the chosen item has no path in the file system. The dialog stays the caller's.
std::optional<std::string> ResultPath(IFileDialog* dialog) {
    ComPtr<IShellItem> item;
    if (FAILED(dialog->GetResult(&item.p))) return std::nullopt;
    PWSTR path = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) return std::nullopt;
    // The shell allocated the path, so it is copied first and then given back with CoTaskMemFree.
    std::string utf8 = Utf8Text(path);
    ::CoTaskMemFree(path);
    return utf8;
}

// "CSVファイル (*.csv)": the patterns between the last parentheses, separated by ";" as the shell wants them.
std::wstring PatternsOf(const std::wstring& filter) {
    // Searching from the end lets the description hold parentheses of its own: "Text (old) (*.txt
    // *.csv)" gives "*.txt;*.csv". Without a proper pair the filter shows all files.
    const std::size_t open = filter.rfind(L'(');
    const std::size_t close = filter.rfind(L')');
    if (open == std::wstring::npos || close == std::wstring::npos || close < open) return L"*.*";
    std::wstring patterns = filter.substr(open + 1, close - open - 1);
    for (wchar_t& c : patterns) {
        if (c == L' ') c = L';';
    }
    return patterns;
}

// The number dialog, made in memory: a prompt, a field for digits, OK and キャンセル.
struct NumberQuestion {
    std::wstring text;
    std::wstring caption;
    // Goes in as the number first shown and comes out as the number accepted with OK; cancelling
    // leaves it as it was.
    int value;
    int minimum;
    int maximum;
};

// The template in AskNumber and NumberProc must use the same IDs, and they must differ from IDOK
// and IDCANCEL, which the two buttons carry.
constexpr int kNumberEdit = 100;
constexpr int kNumberText = 101;

// The question arrives with WM_INITDIALOG and is kept in the dialog's user data for later
// messages. Messages sent before that find a null pointer, so nothing outside the two cases may
// use it. TRUE means handled; FALSE leaves the message to the dialog manager.
INT_PTR CALLBACK NumberProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* question = reinterpret_cast<NumberQuestion*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG:
            question = reinterpret_cast<NumberQuestion*>(lParam);
            ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            ::SetWindowTextW(dialog, question->caption.c_str());
            ::SetDlgItemTextW(dialog, kNumberText, question->text.c_str());
            ::SetDlgItemInt(dialog, kNumberEdit, static_cast<UINT>(question->value), FALSE);
            // TRUE lets the dialog manager set the focus to the first control with a tab stop,
            // here the number field.
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                BOOL ok = FALSE;
                // Read as unsigned; ok becomes FALSE for an empty field or a number too large for
                // 32 bits. The comparison is made in 64 bits, so 4000000000 is refused as too
                // large instead of turning negative. Both limits belong to the range.
                const UINT value = ::GetDlgItemInt(dialog, kNumberEdit, &ok, FALSE);
                // Like a spin box: a number outside the range is not taken.
                if (!ok || static_cast<long long>(value) < question->minimum ||
                    static_cast<long long>(value) > question->maximum) {
                    ::MessageBeep(MB_ICONWARNING);
                    ::SetFocus(::GetDlgItem(dialog, kNumberEdit));
                    // Without EndDialog the dialog stays open, so the user can correct the number.
                    return TRUE;
                }
                // Stored before the dialog ends, because AskNumber reads it as soon as the modal
                // call returns.
                question->value = static_cast<int>(value);
                ::EndDialog(dialog, IDOK);
                return TRUE;
            }
            // Esc and the close button of the caption arrive with this ID too.
            if (LOWORD(wParam) == IDCANCEL) {
                ::EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            break;
        default:
            break;
    }
    return FALSE;
}

// Assembles a dialog template in memory, as the system would read it from a resource. Call Dialog
// once, then Item as many times as announced there, then Get. The system reads the words strictly
// in order, so no field may be left out or swapped.
class DialogTemplate {
public:
    // Writes the header. The number of items must equal the later calls of Item. Sizes are in
    // dialog units, which follow the font named here, so the dialog grows with its face and
    // points.
    void Dialog(DWORD style, short items, short cx, short cy, const std::wstring& face, WORD points) {
        // DS_SETFONT tells the system that a point size and a face name follow the title; without
        // it those words would be read as the first item.
        Dword(style | DS_SETFONT);
        Dword(0);
        m_words.push_back(static_cast<WORD>(items));
        for (const short v : {short{0}, short{0}, cx, cy}) m_words.push_back(static_cast<WORD>(v));
        m_words.push_back(0);  // no menu
        m_words.push_back(0);  // the standard class
        m_words.push_back(0);  // title set later
        m_words.push_back(points);
        Text(face);
    }
    void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD classAtom, const std::wstring& text) {
        // Each item must start on a DWORD boundary. In AskNumber the header takes 26 words and
        // needs no filler; the first item takes 13 and ends at 39, so one zero word is added and
        // the second starts at 40.
        if (m_words.size() % 2 != 0) m_words.push_back(0);
        Dword(style | WS_CHILD | WS_VISIBLE);
        Dword(0);
        for (const short v : {x, y, cx, cy}) m_words.push_back(static_cast<WORD>(v));
        m_words.push_back(id);
        // 0xFFFF says that the class follows as a number and not as a name.
        m_words.push_back(0xFFFF);
        m_words.push_back(classAtom);
        Text(text);
        // The length of the item's creation data: there is none.
        m_words.push_back(0);
    }
    // Points into m_words, so it holds only until the next Item call or the end of this object.
    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(m_words.data()); }

private:
    // The low word goes first, which is how a DWORD lies in memory on Windows.
    void Dword(DWORD value) {
        m_words.push_back(LOWORD(value));
        m_words.push_back(HIWORD(value));
    }
    // A wchar_t is 16 bits wide on Windows, so each one fills a WORD. The terminator is written
    // for an empty text too, as the system looks for it.
    void Text(const std::wstring& text) {
        m_words.insert(m_words.end(), text.begin(), text.end());
        m_words.push_back(0);
    }
    std::vector<WORD> m_words;
};

}  // namespace

// Makes a new font at each call, for other windows that want the main window's face. The caller
// deletes it.
HFONT MakeWindowFont(UINT dpi) { return MakeFont(L"ＭＳ Ｐゴシック", L"IPAPGothic", dpi); }

// The first call only measures and the second converts. As the length is passed, no terminator is
// counted or written. Empty text returns early because the system's call refuses a length of 0.
std::wstring WideText(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int wide = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(wide), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), wide);
    return out;
}

// The way back from WideText, again measured first, since one UTF-16 unit can need up to three
// bytes: "都" is one unit and three bytes.
std::string Utf8Text(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int narrow = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(narrow), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), narrow, nullptr, nullptr);
    return out;
}

// No window exists yet; Create makes it. The behaviour is given this object for its calls back.
Win32MainWindow::Win32MainWindow(std::string configPath)
    : m_configPath(std::move(configPath)), m_behaviour(*this, *this, m_configPath) {}

// The user data is cleared first, so that messages sent during DestroyWindow go to the default
// procedure and not to an object being destroyed. The fonts and the icon go last because the
// controls use them until the window is gone.
Win32MainWindow::~Win32MainWindow() {
    if (m_hwnd != nullptr) {
        ::SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
        ::DestroyWindow(m_hwnd);
    }
    if (m_font != nullptr) ::DeleteObject(m_font);
    if (m_pathFont != nullptr) ::DeleteObject(m_pathFont);
    if (m_listIcon != nullptr) ::DestroyIcon(m_listIcon);
}

// Turns a length for 96 DPI into the window's own. MulDiv rounds to the nearest: 25 at 144 DPI is
// 37.5 and gives 38.
int Win32MainWindow::Scale(int value) const { return MulDiv(value, static_cast<int>(m_dpi), 96); }

// Call once, before the message loop starts. Throws std::runtime_error when the class, the window
// or one of its controls cannot be made.
void Win32MainWindow::Create(int showCommand) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &Win32MainWindow::WindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(IDI_KARUVO));
    windowClass.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IDI_KARUVO), IMAGE_ICON,
                                                          ::GetSystemMetrics(SM_CXSMICON),
                                                          ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // A class background given as a system colour is written as its index plus one.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = KARUVO_MAIN_CLASS;
    // A class left registered by an earlier window of this process is used again.
    if (::RegisterClassExW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        throw std::runtime_error("The window class could not be registered");
    }
    const std::wstring title = WideText(ApplicationCaption());
    // The size given here is provisional: the DPI is known only once the window exists, and
    // CreateControls then sets the real size. The last argument hands this object to WindowProc.
    m_hwnd = ::CreateWindowExW(WS_EX_CONTROLPARENT, KARUVO_MAIN_CLASS, title.c_str(), kWindowStyle, 0, 0, kClientWidth,
                               kClientHeight, nullptr, nullptr, instance, this);
    if (m_hwnd == nullptr) throw std::runtime_error("The main window could not be created");
    // Must come before CreateControls, whose fonts and places are computed from it.
    m_dpi = ::GetDpiForWindow(m_hwnd);
    CreateControls();
    ::ShowWindow(m_hwnd, showCommand);
    ::UpdateWindow(m_hwnd);
    // The settings are read once the window is on screen.
    ::PostMessageW(m_hwnd, kStartupMessage, 0, 0);
}

// Makes the fonts, sizes the frame, creates the controls in the order of kControls, which is also
// the Tab order, and fills them with their first values.
void Win32MainWindow::CreateControls() {
    m_font = MakeFont(L"ＭＳ Ｐゴシック", L"IPAPGothic", m_dpi);
    m_pathFont = MakeFont(L"ＭＳ ゴシック", L"IPAGothic", m_dpi);
    // The rectangle starts as the client area and is widened by borders and caption. Its left and
    // top become negative, so the outer size is the difference of the edges.
    RECT frame{0, 0, Scale(kClientWidth), Scale(kClientHeight)};
    ::AdjustWindowRectExForDpi(&frame, kWindowStyle, FALSE, WS_EX_CONTROLPARENT, m_dpi);
    ::SetWindowPos(m_hwnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    for (const ControlLayout& entry : kControls) {
        const HWND control =
            ::CreateWindowExW(0, entry.className, entry.text, entry.style | WS_CHILD | WS_VISIBLE, Scale(entry.x),
                              Scale(entry.y), Scale(entry.w), Scale(entry.h), m_hwnd,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(entry.id)), instance, nullptr);
        if (control == nullptr) throw std::runtime_error("A control of the main window could not be created");
        ::SendMessageW(control, WM_SETFONT,
                       reinterpret_cast<WPARAM>(entry.id == IDC_TXT_DIR_PATH ? m_pathFont : m_font), FALSE);
        if (IsLabel(entry.id)) FitLabel(control, m_font, Scale(entry.w));
    }
    // The behaviour receives and sets the choice as an index, so the order of these items is part
    // of its meaning; the same holds for the prefectures.
    for (const std::string_view item : kSiteItems) {
        ::SendMessageW(Item(IDC_CMB_SITE), CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(WideText(std::string(item)).c_str()));
    }
    for (const std::string_view item : kPrefectureItems) {
        ::SendMessageW(Item(IDC_CMB_KEN), CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(WideText(std::string(item)).c_str()));
    }
    ::SendMessageW(Item(IDC_CMB_SITE), CB_SETCURSEL, 0, 0);
    ::SendMessageW(Item(IDC_CMB_KEN), CB_SETCURSEL, 0, 0);
    ::SendMessageW(Item(IDC_CMB_KEN), CB_SETMINVISIBLE, kKenListRows, 0);
    ::SendMessageW(Item(IDC_PRG_BAR), PBM_SETRANGE32, 0, 100);
    ::EnableWindow(Item(IDC_CHECK_ALL_PAGES), FALSE);
    // The picture is optional: when the system has none to give, the button still works. The icon
    // belongs to this window and is destroyed with it.
    SHSTOCKICONINFO stock{};
    stock.cbSize = sizeof stock;
    if (SUCCEEDED(::SHGetStockIconInfo(SIID_DOCASSOC, SHGSI_ICON | SHGSI_SMALLICON, &stock))) {
        m_listIcon = stock.hIcon;
        ::SendMessageW(Item(IDC_BTN_POSTINGS), BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(m_listIcon));
    }
    // Owned by the main window, so the system destroys the tool tip together with it.
    const HWND tip = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                       CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hwnd, nullptr, instance, nullptr);
    if (tip != nullptr) {
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        // TTF_IDISHWND makes uId the button's handle instead of a number, and TTF_SUBCLASS lets
        // the tool tip watch the button's mouse messages itself, so nothing has to be relayed.
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = m_hwnd;
        tool.uId = reinterpret_cast<UINT_PTR>(Item(IDC_BTN_POSTINGS));
        // The key named here is caught in PreTranslate; keep the two alike.
        tool.lpszText = const_cast<wchar_t*>(L"投稿一覧 (Ctrl+L)");
        ::SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    ::SetFocus(Item(IDC_CMB_SITE));
    // Comes last, when the controls exist, since the methods the behaviour can call back look them
    // up by ID.
    m_behaviour.Start();
}

// Ties the system's handle to the object. WM_NCCREATE brings the pointer that Create passed and it
// is kept in the user data. Messages that come earlier, or after the destructor has cleared it,
// get the default treatment.
LRESULT CALLBACK Win32MainWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* window = static_cast<Win32MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        // Set here already because Handle needs the handle for messages that arrive before
        // CreateWindowExW has returned.
        window->m_hwnd = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    }
    auto* window = reinterpret_cast<Win32MainWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (window == nullptr) return ::DefWindowProcW(hwnd, message, wParam, lParam);
    // No exception may cross the system's frames: it is told here, as the message loop would.
    try {
        return window->Handle(message, wParam, lParam);
    } catch (...) {
        ShowCurrentException(hwnd);
    }
    return 0;
}

// A case that returns has dealt with the message; one that breaks leaves it to the default
// procedure at the end.
LRESULT Win32MainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            Command(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_CONTEXTMENU:
            ContextMenu(lParam);
            return 0;
        // A disabled edit box asks for its colours with this message, as labels do.
        case WM_CTLCOLORSTATIC:
            // The folder box keeps the colour its board gave it, also while a run disables it.
            if (reinterpret_cast<HWND>(lParam) == Item(IDC_TXT_DIR_PATH)) {
                // The text's background and the returned brush must have the same colour, or the
                // text would stand on a strip of its own. A system colour brush is not to be
                // deleted.
                const int colour = m_folderEditable ? COLOR_WINDOW : COLOR_BTNFACE;
                ::SetBkColor(reinterpret_cast<HDC>(wParam), ::GetSysColor(colour));
                return reinterpret_cast<LRESULT>(::GetSysColorBrush(colour));
            }
            break;
        case WM_SETCURSOR:
            // Only the client area shows the busy cursor. The controls are covered too, since by
            // default they ask their parent first; TRUE keeps them from setting their own.
            if (m_busy && LOWORD(lParam) == HTCLIENT) {
                ::SetCursor(::LoadCursorW(nullptr, IDC_APPSTARTING));
                return TRUE;
            }
            break;
        case WM_DPICHANGED: {
            // Set first: Scale and MakeFont below compute from it.
            m_dpi = HIWORD(wParam);
            // The old fonts are deleted only after the loop has given the new ones to the
            // controls, because a control keeps using the handle it was given.
            const HFONT oldFont = m_font;
            const HFONT oldPathFont = m_pathFont;
            m_font = MakeFont(L"ＭＳ Ｐゴシック", L"IPAPGothic", m_dpi);
            m_pathFont = MakeFont(L"ＭＳ ゴシック", L"IPAGothic", m_dpi);
            for (const ControlLayout& entry : kControls) {
                const HWND control = Item(entry.id);
                ::SetWindowPos(control, nullptr, Scale(entry.x), Scale(entry.y), Scale(entry.w), Scale(entry.h),
                               SWP_NOZORDER | SWP_NOACTIVATE);
                ::SendMessageW(control, WM_SETFONT,
                               reinterpret_cast<WPARAM>(entry.id == IDC_TXT_DIR_PATH ? m_pathFont : m_font), TRUE);
                if (IsLabel(entry.id)) FitLabel(control, m_font, Scale(entry.w));
            }
            ::DeleteObject(oldFont);
            ::DeleteObject(oldPathFont);
            // The system proposes the place and size of the window for the new DPI.
            const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
            ::SetWindowPos(m_hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                           suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_ACTIVATE:
            // The focus comes back to the control that had it before a box or another window took it, as in a dialog.
            if (LOWORD(wParam) == WA_INACTIVE) {
                // Only a control of this window is remembered, so a focus elsewhere does not
                // replace the last useful one.
                const HWND focus = ::GetFocus();
                if (focus != nullptr && ::IsChild(m_hwnd, focus)) m_lastFocus = focus;
            } else if (m_lastFocus != nullptr && ::IsWindow(m_lastFocus) && ::IsWindowEnabled(m_lastFocus)) {
                ::SetFocus(m_lastFocus);
                // The default treatment would put the focus on the window itself and undo the line
                // above.
                return 0;
            }
            break;
        case kStartupMessage:
            // Posted by Create, so this runs from the message loop and not inside Create.
            m_behaviour.ReadConfig();
            return 0;
        case KARUVO_OPEN_LIST_MESSAGE:
            OpenPostings();
            return 0;
        // Sent by EndApplication; unlike WM_CLOSE it does not ask CloseQuery first.
        case kEndMessage:
            ::DestroyWindow(m_hwnd);
            return 0;
        case WM_CLOSE:
            // The behaviour may refuse, in which case the window simply stays open.
            if (m_behaviour.CloseQuery()) ::DestroyWindow(m_hwnd);
            return 0;
        // Ends the message loop. If this comes while a run is pumping messages, ProcessMessages
        // passes the quit on to the outer loop.
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return ::DefWindowProcW(m_hwnd, message, wParam, lParam);
}

// Receives the controls' notifications, the choices of the context menu and the Esc key. Controls
// report several events under one ID, so the code is checked for them; menu choices need no such
// check.
void Win32MainWindow::Command(int id, int code) {
    switch (id) {
        case IDC_CMB_SITE:
            if (code == CBN_SELCHANGE) m_behaviour.SiteChosen();
            break;
        case IDC_CHECK_APPEND:
            if (code == BN_CLICKED) {
                // The box has already changed itself when the click is reported, so its present
                // state is the new one.
                m_behaviour.AppendToggled(::SendMessageW(Item(IDC_CHECK_APPEND), BM_GETCHECK, 0, 0) == BST_CHECKED);
            }
            break;
        case IDC_BTN_DIR_PATH:
            if (code == BN_CLICKED) m_behaviour.DirPathClicked();
            break;
        case IDC_BTN_ACTION:
            if (code == BN_CLICKED) m_behaviour.ActionClicked();
            break;
        case IDC_BTN_CANCEL:
            if (code == BN_CLICKED) m_behaviour.CancelClicked();
            break;
        case IDC_BTN_POSTINGS:
            if (code == BN_CLICKED) OpenPostings();
            break;
        // IsDialogMessageW, called in PreTranslate, turns Esc into this command.
        case IDCANCEL:
            // Esc cancels a run, as the button does; idle, it does nothing.
            if (::IsWindowEnabled(Item(IDC_BTN_CANCEL))) m_behaviour.CancelClicked();
            break;
        case IDM_REMOVE_UNSEEN:
            m_behaviour.RemoveUnseenClicked();
            break;
        case IDM_EMPTY_LIBRARY:
            m_behaviour.EmptyLibraryClicked();
            break;
        default:
            break;
    }
}

// Shows the menu and returns once it is closed. A choice reaches Command as WM_COMMAND, not as a
// result here, so the menu can be destroyed at once.
void Win32MainWindow::ContextMenu(LPARAM lParam) {
    const HMENU menu = ::CreatePopupMenu();
    ::AppendMenuW(menu, MF_STRING, IDM_REMOVE_UNSEEN, L"ライブラリから古い投稿を削除...");
    ::AppendMenuW(menu, MF_STRING, IDM_EMPTY_LIBRARY, L"ライブラリを空にする...");
    // Screen coordinates are signed: on a monitor left of the main one x may be 0xFF9C, which must
    // be read as -100 and not as 65436.
    POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    if (lParam == -1) {
        // From the keyboard: at the window's top left corner.
        at = {0, 0};
        ::ClientToScreen(m_hwnd, &at);
    }
    ::TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, m_hwnd, nullptr);
    ::DestroyMenu(menu);
}

// Reached from the button, from Ctrl+L and from the message a second start sends. In the last case
// the main window may still be hidden.
void Win32MainWindow::OpenPostings() {
    // Without the list (the reason was told), the main window shows instead.
    if (!Win32PostingsWindow::Show(m_hwnd, m_configPath) && !::IsWindowVisible(m_hwnd)) {
        ::ShowWindow(m_hwnd, SW_SHOW);
        ::SetForegroundWindow(m_hwnd);
    }
}

// Looks at a message before it is dispatched. True means it is used up and the caller must neither
// translate nor dispatch it. The list window is asked first, then the keys of this window are
// tried, and IsDialogMessageW comes last with Tab, the mnemonics and Esc.
bool Win32MainWindow::PreTranslate(MSG& msg) {
    if (m_hwnd == nullptr) return false;
    if (Win32PostingsWindow::PreTranslate(msg)) return true;
    if (msg.message == WM_KEYDOWN && msg.wParam == 'L' && (::GetKeyState(VK_CONTROL) & 0x8000) != 0 &&
        (msg.hwnd == m_hwnd || ::IsChild(m_hwnd, msg.hwnd))) {
        // Bit 30 is set when the key was down already, so holding it opens the list once. A
        // repeat, or a press while the button is disabled, is still used up.
        if ((msg.lParam & (1L << 30)) == 0 && ::IsWindowEnabled(Item(IDC_BTN_POSTINGS))) OpenPostings();
        return true;
    }
    // Return and keypad Enter press a focused button, as Space does; a held key does not press again and again.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && ::GetParent(msg.hwnd) == m_hwnd &&
        IsPushButton(msg.hwnd)) {
        if ((msg.lParam & (1L << 30)) == 0) ::SendMessageW(msg.hwnd, BM_CLICK, 0, 0);
        return true;
    }
    return ::IsDialogMessageW(m_hwnd, &msg) != FALSE;
}

// Call it only from a catch block: the bare throw below raises the exception in progress again to
// learn its type, and with none the program would end. An exception not derived from
// std::exception leaves the message empty. As noexcept, it must let nothing out.
void Win32MainWindow::ShowCurrentException(HWND owner) noexcept {
    try {
        std::string message;
        try {
            throw;
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
        ::MessageBoxW(owner, WideText(WithFullStopUtf8(message)).c_str(), WideText(ApplicationCaption()).c_str(),
                      MB_OK | MB_ICONERROR);
    } catch (...) {
        // The box itself failed; there is nobody left to tell.
    }
}

// Reads the controls afresh at each call; no copy is kept. The two lists give zero-based indexes,
// and -1 when nothing is chosen.
MainWindowValues Win32MainWindow::Values() const {
    MainWindowValues values;
    values.site = static_cast<int>(::SendMessageW(Item(IDC_CMB_SITE), CB_GETCURSEL, 0, 0));
    values.ken = static_cast<int>(::SendMessageW(Item(IDC_CMB_KEN), CB_GETCURSEL, 0, 0));
    values.imageDir = Utf8Text(WindowText(Item(IDC_TXT_DIR_PATH)));
    values.saveImg = ::SendMessageW(Item(IDC_CHECK_SAVE_IMG), BM_GETCHECK, 0, 0) == BST_CHECKED;
    values.append = ::SendMessageW(Item(IDC_CHECK_APPEND), BM_GETCHECK, 0, 0) == BST_CHECKED;
    values.allPages = ::SendMessageW(Item(IDC_CHECK_ALL_PAGES), BM_GETCHECK, 0, 0) == BST_CHECKED;
    return values;
}

// Setting a list or a check box by message sends no notification to Command, so none of the
// behaviour's handlers run by themselves here.
void Win32MainWindow::ShowSettings(const MainWindowSettings& settings) {
    ::SendMessageW(Item(IDC_CMB_SITE), CB_SETCURSEL, static_cast<WPARAM>(settings.site), 0);
    ::SendMessageW(Item(IDC_CMB_KEN), CB_SETCURSEL, static_cast<WPARAM>(settings.ken), 0);
    ::SendMessageW(Item(IDC_CHECK_SAVE_IMG), BM_SETCHECK, settings.saveImg ? BST_CHECKED : BST_UNCHECKED, 0);
    // Read before the box is set, since afterwards the old state is lost.
    const bool wasAppend = Values().append;
    ::SendMessageW(Item(IDC_CHECK_APPEND), BM_SETCHECK, settings.append ? BST_CHECKED : BST_UNCHECKED, 0);
    // A check box set by the program tells its change as a click would.
    if (wasAppend != settings.append) m_behaviour.AppendToggled(settings.append);
    // Without a folder in the settings the text in the box stays as it is.
    if (settings.imageDir) ShowFolderText(*settings.imageDir);
}

void Win32MainWindow::ShowFolderText(const std::string& text) {
    ::SetWindowTextW(Item(IDC_TXT_DIR_PATH), WideText(text).c_str());
}

void Win32MainWindow::Uncheck(MainCheck box) {
    ::SendMessageW(Item(box == MainCheck::SaveImg ? IDC_CHECK_SAVE_IMG : IDC_CHECK_ALL_PAGES), BM_SETCHECK,
                   BST_UNCHECKED, 0);
}

// Works in three steps: enable, move the focus, disable. At the start of a run キャンセル is enabled,
// takes the focus, and only then 取得開始 is disabled.
void Win32MainWindow::EnableControls(const MainWindowControls& controls) {
    const std::pair<int, bool> states[] = {{IDC_CMB_SITE, controls.site},
                                           {IDC_CMB_KEN, controls.ken},
                                           {IDC_TXT_DIR_PATH, controls.imageDir},
                                           {IDC_BTN_DIR_PATH, controls.dirButton},
                                           {IDC_CHECK_SAVE_IMG, controls.saveImg},
                                           {IDC_CHECK_APPEND, controls.append},
                                           {IDC_CHECK_ALL_PAGES, controls.allPages},
                                           {IDC_BTN_ACTION, controls.action},
                                           {IDC_BTN_CANCEL, controls.cancel}};
    // Enabling goes first because a disabled control cannot take the focus.
    for (const auto& [id, enabled] : states) {
        if (enabled) ::EnableWindow(Item(id), TRUE);
    }
    // Disabling the control under the focus would leave the keyboard nowhere.
    if (controls.cancel && !controls.action) {
        ::SetFocus(Item(IDC_BTN_CANCEL));
    } else if (controls.action && !controls.cancel && ::GetFocus() == Item(IDC_BTN_CANCEL)) {
        // The next run starts at 取得開始, not round at the first control.
        ::SetFocus(Item(IDC_BTN_ACTION));
    }
    for (const auto& [id, enabled] : states) {
        if (!enabled) ::EnableWindow(Item(id), FALSE);
    }
    // While the board cannot be chosen, m_folderEditable keeps its last value, and the folder box
    // so keeps its colour. Otherwise the new value is stored and the box is drawn again with it.
    if (!controls.site) return;
    m_folderEditable = controls.imageDir;
    ::InvalidateRect(Item(IDC_TXT_DIR_PATH), nullptr, TRUE);
}

void Win32MainWindow::ShowStatusText(const std::string& text) { ShowStatus(text); }

void Win32MainWindow::ResetProgress() { ::SendMessageW(Item(IDC_PRG_BAR), PBM_SETPOS, 0, 0); }

void Win32MainWindow::ShowBusy(bool busy) {
    // Repeated calls with the same state change nothing, so calls are not counted: a single false
    // ends the busy state.
    if (busy == m_busy) return;
    // Stored before the cursor is touched, because WM_SETCURSOR reads it to choose the shape.
    m_busy = busy;
    POINT cursor{};
    ::GetCursorPos(&cursor);
    // The cursor changes at once, not at the mouse's next move.
    ::SetCursorPos(cursor.x, cursor.y);
    if (busy) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_APPSTARTING));
        ::UpdateWindow(m_hwnd);
    }
}

// Posted and not done here, so that the caller can return before the window is destroyed.
void Win32MainWindow::EndApplication() { ::PostMessageW(m_hwnd, kEndMessage, 0, 0); }

DialogResult Win32MainWindow::ShowMessage(const std::string& text, const std::string& caption, DialogIcon icon,
                                          DialogButtons buttons, DialogResult defaultButton) {
    return Win32ShowMessage(m_hwnd, text, caption, icon, buttons, defaultButton);
}

DialogResult Win32ShowMessage(HWND owner, const std::string& text, const std::string& caption, DialogIcon icon,
                              DialogButtons buttons, DialogResult defaultButton) {
    // A box with only OK needs no default button; for Yes and No the first button, Yes, is the
    // default unless No is asked for below.
    UINT type = buttons == DialogButtons::YesNo ? MB_YESNO : MB_OK;
    switch (icon) {
        case DialogIcon::Information:
            type |= MB_ICONINFORMATION;
            break;
        case DialogIcon::Question:
            type |= MB_ICONQUESTION;
            break;
        case DialogIcon::Error:
            type |= MB_ICONERROR;
            break;
    }
    if (buttons == DialogButtons::YesNo && defaultButton == DialogResult::No) type |= MB_DEFBUTTON2;
    const int answer = ::MessageBoxW(owner, WideText(text).c_str(), WideText(caption).c_str(), type);
    // With a single button there is nothing to tell apart. For a question only a clear Yes counts:
    // a box that could not be shown gives No.
    if (buttons == DialogButtons::Ok) return DialogResult::Ok;
    return answer == IDYES ? DialogResult::Yes : DialogResult::No;
}

std::optional<std::string> Win32MainWindow::AskSaveFile(const std::string& title, const std::string& filter,
                                                        const std::string& proposedName, std::string* selectedFilter,
                                                        bool askToReplace) {
    return Win32AskSaveFile(m_hwnd, title, filter, proposedName, selectedFilter, askToReplace);
}

// Filters come as "A (*.csv);;B (*.txt)". The selectedFilter may be null; otherwise it names the
// type to start with and, after a file was chosen, receives the type in force. Empty when
// cancelled or when the dialog fails; throws when it cannot be made.
std::optional<std::string> Win32AskSaveFile(HWND owner, const std::string& title, const std::string& filter,
                                            const std::string& proposedName, std::string* selectedFilter,
                                            bool askToReplace) {
    ComPtr<IFileSaveDialog> dialog;
    if (FAILED(::CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.p)))) {
        throw std::runtime_error("The save dialog could not be opened");
    }
    std::vector<std::wstring> names;
    std::string rest = filter;
    // Cuts off one filter at a time. In "A (*.csv);;B (*.txt)" the separator is at 9, so 9
    // characters are taken and 11 erased; what remains without a separator is added after the
    // loop.
    for (std::size_t cut; (cut = rest.find(";;")) != std::string::npos; rest.erase(0, cut + 2)) {
        names.push_back(WideText(rest.substr(0, cut)));
    }
    names.push_back(WideText(rest));
    std::vector<std::wstring> patterns;
    std::vector<COMDLG_FILTERSPEC> specs;
    // Completed before the next loop, since specs keeps bare pointers into both lists and a
    // growing vector could move its strings.
    for (const std::wstring& name : names) patterns.push_back(PatternsOf(name));
    // The dialog counts its types from 1. A name that matches none of them leaves the first type
    // chosen.
    UINT chosen = 1;
    for (std::size_t i = 0; i < names.size(); ++i) {
        specs.push_back({names[i].c_str(), patterns[i].c_str()});
        if (selectedFilter != nullptr && WideText(*selectedFilter) == names[i]) chosen = static_cast<UINT>(i + 1);
    }
    dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
    dialog->SetFileTypeIndex(chosen);
    // The extension follows the chosen type, so that a name typed without one gets it.
    const std::wstring& startPattern = patterns[chosen - 1];
    const std::size_t dot = startPattern.find(L'.');
    if (dot != std::wstring::npos) dialog->SetDefaultExtension(startPattern.substr(dot + 1).c_str());
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // FOS_FORCEFILESYSTEM keeps to items that have a real path, which ResultPath needs.
    // FOS_NOCHANGEDIR leaves the process's current folder alone, so relative paths mean the same
    // afterwards.
    options |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
    // A save dialog asks before replacing by default, so the flag must be removed and not just
    // left unset.
    options = askToReplace ? (options | FOS_OVERWRITEPROMPT) : (options & ~static_cast<DWORD>(FOS_OVERWRITEPROMPT));
    dialog->SetOptions(options);
    dialog->SetTitle(WideText(title).c_str());
    std::wstring name = WideText(proposedName);
    // Splits off a folder given with the name: "C:/Lists/a.csv" has its last slash at 8, which
    // gives the folder "C:\Lists" and the name "a.csv".
    const std::size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) {
        std::wstring folder = name.substr(0, slash);
        // The shell's parser takes only backslashes.
        for (wchar_t& c : folder) {
            if (c == L'/') c = L'\\';
        }
        ComPtr<IShellItem> folderItem;
        // A folder that does not exist is passed over, and the dialog chooses where to open.
        if (SUCCEEDED(::SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_PPV_ARGS(&folderItem.p)))) {
            dialog->SetFolder(folderItem.p);
        }
        name.erase(0, slash + 1);
    }
    dialog->SetFileName(name.c_str());
    // Cancelling is reported as a failure code as well, so both end here without a path.
    if (FAILED(dialog->Show(owner))) return std::nullopt;
    std::optional<std::string> path = ResultPath(dialog.p);
    if (!path || path->empty()) return std::nullopt;
    UINT type = 0;
    // The index counts from 1, hence the check of both ends before it is used on names.
    if (selectedFilter != nullptr && SUCCEEDED(dialog->GetFileTypeIndex(&type)) && type >= 1 && type <= names.size()) {
        *selectedFilter = Utf8Text(names[type - 1]);
    }
    return path;
}

// The open dialog, switched to folders by FOS_PICKFOLDERS. Empty when the user cancels or no path
// can be had; throws when the dialog cannot be made.
std::optional<std::string> Win32MainWindow::AskFolder(const std::string& title) {
    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.p)))) {
        throw std::runtime_error("The folder browser could not be opened");
    }
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR);
    dialog->SetTitle(WideText(title).c_str());
    if (FAILED(dialog->Show(m_hwnd))) return std::nullopt;
    return ResultPath(dialog.p);
}

// Asks for a whole number from minimum to maximum, both included. Empty when cancelled or when the
// dialog could not be shown.
std::optional<int> Win32MainWindow::AskNumber(const std::string& text, const std::string& caption, int value,
                                              int minimum, int maximum) {
    // Can live on the stack because the call below returns only after the dialog has closed.
    NumberQuestion question{WideText(text), WideText(caption), value, minimum, maximum};
    DialogTemplate dialog;
    // The 4 stands for the four items added next; adding or removing one means changing it.
    dialog.Dialog(DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU, 4, 200, 66, L"MS Shell Dlg", 9);
    // The class numbers are those the system defines: 0x0082 for a label, 0x0081 for an edit field
    // and 0x0080 for a button.
    dialog.Item(SS_LEFT | SS_NOPREFIX, 7, 7, 186, 20, kNumberText, 0x0082, L"");
    dialog.Item(ES_NUMBER | ES_LEFT | WS_BORDER | WS_TABSTOP, 7, 28, 60, 13, kNumberEdit, 0x0081, L"");
    dialog.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, 89, 46, 50, 14, IDOK, 0x0080, L"OK");
    dialog.Item(BS_PUSHBUTTON | WS_TABSTOP, 143, 46, 50, 14, IDCANCEL, 0x0080, L"キャンセル");
    const INT_PTR answer = ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), dialog.Get(), m_hwnd, &NumberProc,
                                                     reinterpret_cast<LPARAM>(&question));
    if (answer != IDOK) return std::nullopt;
    return question.value;
}

void Win32MainWindow::OpenDocument(const std::string& path) { Win32OpenDocument(m_hwnd, path); }

void Win32OpenDocument(HWND owner, const std::string& path) {
    const std::wstring file = WideText(path);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The system's own error box is turned off because a message is shown below instead.
    // SEE_MASK_NOASYNC makes the call finish its work before it returns, so it does not depend on
    // messages being pumped afterwards.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.hwnd = owner;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) {
        Win32ShowMessage(owner, "保存したファイルを開くアプリケーションが見つかりませんでした。\n" + path, "Error",
                         DialogIcon::Information, DialogButtons::Ok, DialogResult::Ok);
    }
}

void Win32MainWindow::ShowStatus(const std::string& utf8Text) {
    const HWND status = Item(IDC_LBL_STATUS);
    ::SetWindowTextW(status, WideText(utf8Text).c_str());
    // Drawn at once: a run holds the loop between two rows.
    ::InvalidateRect(status, nullptr, TRUE);
    ::UpdateWindow(status);
}

void Win32MainWindow::ShowProgressRange(std::int32_t total) {
    ::SendMessageW(Item(IDC_PRG_BAR), PBM_SETRANGE32, 0, total);
    ::SendMessageW(Item(IDC_PRG_BAR), PBM_SETPOS, 0, 0);
}

void Win32MainWindow::ShowProgressPosition(std::int32_t position) {
    ::SendMessageW(Item(IDC_PRG_BAR), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

// Handles what is waiting and returns when the queue is empty, without blocking. The handlers run
// inside the run that called it, so a click on キャンセル or a close request reaches the behaviour in
// the middle of the run.
void Win32MainWindow::ProcessMessages() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // PeekMessageW has taken the message off the queue, so it must be posted again or the
        // program would not end.
        if (msg.message == WM_QUIT) {
            // For the outer loop, once the run has returned.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        // The same filter as for the outer loop, so the keys work during a run too.
        if (!PreTranslate(msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
}

// True while the run may go on. The messages are handled first, so that a stop asked for by one of
// them is seen at once and not at the next call.
bool Win32MainWindow::WhileWaiting() {
    ProcessMessages();
    return StopRequest() == skNone;
}

}  // namespace karuvo
