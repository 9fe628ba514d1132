/*
 * Paints the module grid of a QR code into a square image, one filled square per dark module,
 * using smaller modules when a side limit asks for it.
 */
#include "ui/QrCode.h"

#include <QPainter>
#include <algorithm>
#include <climits>

#include "front/PostingsBehaviour.h"

namespace karuvo {

QImage QrCodeImage(const QString& text, int moduleSize) { return QrCodeImage(text, moduleSize, INT_MAX); }

QImage QrCodeImage(const QString& text, int moduleSize, int side) {
    if (moduleSize < 1) return {};
    const QrModules code = QrCodeModules(text.toStdString());
    if (code.width == 0) return {};
    // Division rounds down, so modules stay whole pixels. With width 21 the quiet zones make 29
    // modules: side 100 allows 3 pixels and an image of 87, while side 28 gives 0 and so a null
    // image.
    moduleSize = std::min(moduleSize, side / (code.width + 2 * kQrQuietZone));
    if (moduleSize < 1) return {};
    const int pixels = (code.width + 2 * kQrQuietZone) * moduleSize;
    QImage image(pixels, pixels, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code.width; ++y) {
        for (int x = 0; x < code.width; ++x) {
            if (code.Dark(x, y)) {
                painter.fillRect((x + kQrQuietZone) * moduleSize, (y + kQrQuietZone) * moduleSize, moduleSize,
                                 moduleSize, Qt::black);
            }
        }
    }
    return image;
}

}  // namespace karuvo
