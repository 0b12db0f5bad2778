/*
 * Encodes text as a QR symbol and paints it into an RGB image, module by module, with a light
 * margin on each side. The symbol is freed on every return path by its unique_ptr.
 */
#include "app/model/QrImage.h"

#include <qrencode.h>

#include <memory>

namespace tavlo::QrImage {

QImage make(const QString& text) {
    QByteArray bytes = text.toUtf8();
    // The data is passed with its length, so the text may hold any byte (8-bit mode).
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0)
        return {};
    // The margin counts on both sides: a symbol 21 modules wide gives 21 + 8 = 29 modules, or 232
    // pixels.
    int modules = code->width + 2 * quietZone;
    QImage image(modules * scale, modules * scale, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    image.fill(Qt::white);
    const QRgb dark = qRgb(0, 0, 0);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Only the lowest bit of a symbol byte tells dark from light; the higher bits describe
            // the module's role.
            if (!(code->data[y * code->width + x] & 1))
                continue;
            for (int dy = 0; dy < scale; ++dy) {
                auto* row = reinterpret_cast<QRgb*>(image.scanLine((y + quietZone) * scale + dy));
                for (int dx = 0; dx < scale; ++dx)
                    row[(x + quietZone) * scale + dx] = dark;
            }
        }
    }
    return image;
}

} // namespace tavlo::QrImage
