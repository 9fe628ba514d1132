#pragma once

#include <QImage>
#include <QString>

namespace karuvo {

// The add-friend address of the settings ([Library] AddFriendUrl) when none is set.
inline constexpr const char* kDefaultAddFriendUrl = "https://line.me/ti/p/~%1";

// pattern with every "%1" replaced by lineId's UTF-8 bytes percent-encoded as RFC 3986 asks of data (all but
// letters, digits and "-._~"). Empty when lineId is empty.
QString AddFriendAddress(const QString& pattern, const QString& lineId);

// text's UTF-8 bytes as a QR code (error correction M, the smallest version that holds them), black modules of
// moduleSize pixels on white with the standard quiet zone of four modules. A null image when text is empty or too
// long for a QR code.
QImage QrCodeImage(const QString& text, int moduleSize);
// The same with modules of moduleSize pixels or as many fewer as make it fit within side pixels square. A null image
// also when even modules of one pixel would not fit (side 185 fits every QR code).
QImage QrCodeImage(const QString& text, int moduleSize, int side);

}  // namespace karuvo
