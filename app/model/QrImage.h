#pragma once

#include <QImage>
#include <QString>

namespace tavlo {

// The picture of a pairing code.
namespace QrImage {

inline constexpr int scale = 8;     // pixels per module
inline constexpr int quietZone = 4; // light modules around the symbol, as scanners need

// `text` (its UTF-8 bytes) as a QR code at error correction level M: dark modules on white, each
// `scale` pixels square. A null image when the text cannot be encoded.
QImage make(const QString& text);

} // namespace QrImage

} // namespace tavlo
