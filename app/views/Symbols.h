#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace tavlo {

// The few symbols the views draw, painted here so that they look the same on every desktop and in
// tests: the menu-bar item's "video" and "video.fill", "gearshape", "iphone" and the application icon.
namespace Symbols {

// A video camera, outlined ("video") or filled ("video.fill"), in `colour`.
QIcon video(bool filled, const QColor& colour);
// The tray's camera: a light glyph inside a dark outline, so that it reads on light and dark panels
// alike (the panel's colour cannot be known beforehand).
QIcon trayVideo(bool filled);
QIcon gear(const QColor& colour);
QPixmap phone(int size, const QColor& colour);
// The application's icon at `size` logical pixels.
QPixmap appIcon(int size, qreal devicePixelRatio = 1);

} // namespace Symbols

} // namespace tavlo
