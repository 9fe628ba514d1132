#pragma once

#include <QImage>
#include <QString>

namespace karuvo {

// text's UTF-8 bytes as a QR code (QrCodeModules), black modules of moduleSize pixels on white with the standard
// quiet zone of four modules. A null image when text is empty or too long for a QR code.
QImage QrCodeImage(const QString& text, int moduleSize);
// The same with modules of moduleSize pixels or as many fewer as make it fit within side pixels square. A null image
// also when even modules of one pixel would not fit (side 185 fits every QR code).
QImage QrCodeImage(const QString& text, int moduleSize, int side);

}  // namespace karuvo
