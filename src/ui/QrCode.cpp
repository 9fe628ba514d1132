#include "ui/QrCode.h"

#include <qrencode.h>

#include <QByteArray>
#include <QPainter>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <memory>

namespace karuvo {
namespace {

constexpr int kQuietZone = 4;

struct QrCodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

QString AddFriendAddress(const QString& pattern, const QString& lineId) {
    if (lineId.isEmpty()) return {};
    // toPercentEncoding keeps exactly RFC 3986's unreserved characters.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(lineId));
    return QString(pattern).replace(QStringLiteral("%1"), encoded);
}

QImage QrCodeImage(const QString& text, int moduleSize) { return QrCodeImage(text, moduleSize, INT_MAX); }

QImage QrCodeImage(const QString& text, int moduleSize, int side) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty() || moduleSize < 1) return {};
    const std::unique_ptr<QRcode, QrCodeFree> code(QRcode_encodeData(
        static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M));
    if (!code) return {};
    const int modules = code->width;
    moduleSize = std::min(moduleSize, side / (modules + 2 * kQuietZone));
    if (moduleSize < 1) return {};
    const int pixels = (modules + 2 * kQuietZone) * moduleSize;
    QImage image(pixels, pixels, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // Bit 0 of each byte says whether the module is dark.
            if ((code->data[y * modules + x] & 1) != 0) {
                painter.fillRect((x + kQuietZone) * moduleSize, (y + kQuietZone) * moduleSize, moduleSize, moduleSize,
                                 Qt::black);
            }
        }
    }
    return image;
}

}  // namespace karuvo
