#pragma once

#include <windows.h>

#include <string>

#include "front/PostingsBehaviour.h"

namespace karuvo {

// The pixels of one module when the code with its quiet zone of four modules fits side pixels square; 0 when even
// one pixel a module does not fit.
int QrModulePixels(int modules, int side);

// Paints white over box and the code centred in it, each module a whole number of pixels so that it stays sharp at
// any scale; false, having painted nothing, when it does not fit.
bool DrawQr(HDC dc, const RECT& box, const QrModules& code);

// The control that shows a QR code: class KARUVO_QR_CLASS, made with CreateWindowExW like any other. Its window text
// is its name for screen readers; SetQrText gives it the text to encode. Without a code (none set, or the text
// does not make one) it shows placeholder, centred.
void RegisterQrControl(HINSTANCE instance);
void SetQrText(HWND control, const std::string& utf8, const std::wstring& placeholder);
// Whether the control now shows a code.
bool QrShown(HWND control);

}  // namespace karuvo
