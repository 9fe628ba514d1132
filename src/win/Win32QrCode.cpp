/*
 * Draws a QR code in a small custom control and works out how large its modules may be. Each
 * control owns a QrState, made with the window, kept in its user data and freed with it; SetQrText
 * fills it and asks for a repaint, and Paint reads it. QrModulePixels holds the one rule of size,
 * so that DrawQr and QrShown agree on whether a code fits. RegisterQrControl has to run before a
 * control of the class is created.
 */
#include "win/Win32QrCode.h"

#include <algorithm>
#include <stdexcept>

#include "win/ControlIds.h"

namespace karuvo {
namespace {

struct QrState {
    QrModules code;
    std::wstring placeholder;
};

// Null before WM_NCCREATE has stored the state and after WM_NCDESTROY has cleared it, so callers
// check the result.
QrState* StateOf(HWND control) { return reinterpret_cast<QrState*>(::GetWindowLongPtrW(control, GWLP_USERDATA)); }

void Paint(HWND control) {
    PAINTSTRUCT paint;
    const HDC dc = ::BeginPaint(control, &paint);
    RECT box{};
    ::GetClientRect(control, &box);
    const QrState* state = StateOf(control);
    // DrawQr paints nothing when it fails, so the whole box is filled here. A code too large for
    // the box ends here too, not only a missing one.
    if (state == nullptr || !DrawQr(dc, box, state->code)) {
        ::FillRect(dc, &box, ::GetSysColorBrush(COLOR_BTNFACE));
        if (state != nullptr && !state->placeholder.empty()) {
            // The control keeps no font of its own and borrows its parent's; it is selected out
            // again before EndPaint and not deleted.
            const HGDIOBJ old =
                ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(::GetParent(control), WM_GETFONT, 0, 0)));
            ::SetBkMode(dc, TRANSPARENT);
            ::SetTextColor(dc, ::GetSysColor(COLOR_BTNTEXT));
            // Centred on its lines, as a label's text is.
            RECT measure = box;
            ::DrawTextW(dc, state->placeholder.c_str(), -1, &measure, DT_CENTER | DT_WORDBREAK | DT_CALCRECT);
            RECT place = box;
            // DrawText centres vertically only for single lines, so the wrapped height is measured
            // first: text 30 high in a box of 100 starts 35 down.
            place.top = box.top + (box.bottom - box.top - (measure.bottom - measure.top)) / 2;
            ::DrawTextW(dc, state->placeholder.c_str(), -1, &place, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
            ::SelectObject(dc, old);
        }
    }
    ::EndPaint(control, &paint);
}

LRESULT CALLBACK QrProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCCREATE:
            ::SetWindowLongPtrW(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new QrState));
            // DefWindowProcW must still see this message: its result lets the creation go on.
            break;
        case WM_NCDESTROY:
            delete StateOf(control);
            ::SetWindowLongPtrW(control, GWLP_USERDATA, 0);
            break;
        case WM_ERASEBKGND:
            // Claims the background as erased, since Paint covers the whole box itself; erasing
            // first would flicker.
            return 1;
        case WM_PAINT:
            Paint(control);
            return 0;
        // Module size and centring depend on the whole client area, so a new size redraws all of
        // it, not just the uncovered strip.
        case WM_SIZE:
            ::InvalidateRect(control, nullptr, FALSE);
            return 0;
        default:
            break;
    }
    return ::DefWindowProcW(control, message, wParam, lParam);
}

}  // namespace

int QrModulePixels(int modules, int side) {
    if (modules <= 0 || side <= 0) return 0;
    // Rounds down to whole pixels: 21 modules and a quiet zone of 4 on both sides make 29, so a
    // side of 100 gives 3 and a side of 28 gives 0.
    return side / (modules + 2 * kQrQuietZone);
}

bool DrawQr(HDC dc, const RECT& box, const QrModules& code) {
    const int width = box.right - box.left;
    const int height = box.bottom - box.top;
    // The shorter side decides. An empty code has width 0, which gives 0 pixels and leaves before
    // anything is painted.
    const int module = QrModulePixels(code.width, std::min(width, height));
    if (module < 1) return false;
    ::FillRect(dc, &box, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    const int pixels = (code.width + 2 * kQrQuietZone) * module;
    // For 21 modules in a box 100 wide, a module is 3 pixels and the whole 87, so the first module
    // starts at 6 + 12 = 18.
    const int left = box.left + (width - pixels) / 2 + kQrQuietZone * module;
    const int top = box.top + (height - pixels) / 2 + kQrQuietZone * module;
    const auto black = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
    for (int y = 0; y < code.width; ++y) {
        for (int x = 0; x < code.width; ++x) {
            // The modules lie row after row, width of them to a row.
            if (!code.dark[static_cast<std::size_t>(y * code.width + x)]) continue;
            const RECT cell{left + x * module, top + y * module, left + (x + 1) * module, top + (y + 1) * module};
            ::FillRect(dc, &cell, black);
        }
    }
    return true;
}

void RegisterQrControl(HINSTANCE instance) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &QrProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = KARUVO_QR_CLASS;
    // A repeated registration is accepted, so calling this twice does no harm.
    if (::RegisterClassExW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        throw std::runtime_error("The QR code's window class could not be registered");
    }
}

void SetQrText(HWND control, const std::string& utf8, const std::wstring& placeholder) {
    QrState* state = StateOf(control);
    if (state == nullptr) return;
    state->code = QrCodeModules(utf8);
    // Kept even when there is a code, for a box that is too small to show it.
    state->placeholder = placeholder;
    ::InvalidateRect(control, nullptr, FALSE);
}

bool QrShown(HWND control) {
    const QrState* state = StateOf(control);
    if (state == nullptr || state->code.width == 0) return false;
    RECT box{};
    ::GetClientRect(control, &box);
    // Measures the control as it is now, so the answer can change when it is resized.
    return QrModulePixels(state->code.width, std::min(box.right - box.left, box.bottom - box.top)) >= 1;
}

}  // namespace karuvo
