/*
 * Finds the QR codes in a picture by giving zbar a tightly packed 8-bit grey copy of it and
 * collecting the decoded texts; a picture without codes gives an empty list.
 */
#include "QrReader.h"

#include <zbar.h>

#include <cstring>

namespace tavlo::test {

std::vector<std::string> readQrCodes(const QImage& image) {
    QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    const int width = grey.width();
    const int height = grey.height();
    // Rows without the image's padding, as zbar's Y800 layout wants them.
    std::vector<unsigned char> pixels(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels.data() + size_t(y) * size_t(width), grey.constScanLine(y), size_t(width));

    zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
    // The order matters: ZBAR_NONE addresses all symbologies at once, so they are switched off
    // first and QR alone is switched on after. Swapped, QR would be off too.
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::zbar_image_t* frame = zbar::zbar_image_create();
    zbar::zbar_image_set_format(frame, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(frame, unsigned(width), unsigned(height));
    // With no cleanup handler the buffer still belongs to `pixels`, which must outlive `frame`.
    zbar::zbar_image_set_data(frame, pixels.data(), pixels.size(), nullptr);
    zbar::zbar_scan_image(scanner, frame);
    std::vector<std::string> texts;
    // The symbols belong to `frame`, so their texts are copied out, by length, before it is
    // destroyed.
    for (const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(frame); symbol;
         symbol = zbar::zbar_symbol_next(symbol))
        texts.emplace_back(zbar::zbar_symbol_get_data(symbol), zbar::zbar_symbol_get_data_length(symbol));
    zbar::zbar_image_destroy(frame);
    zbar::zbar_image_scanner_destroy(scanner);
    return texts;
}

} // namespace tavlo::test
