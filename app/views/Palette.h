#pragma once

#include <QColor>
#include <QFont>

class QApplication;

namespace tavlo {

// The window's colours (sRGB) and type, by the names the views use.
namespace Palette {

inline QColor primaryText() {
    return QColor::fromRgbF(0.95f, 0.95f, 0.96f);
}
inline QColor secondary() {
    return QColor::fromRgbF(0.78f, 0.80f, 0.85f);
}
inline QColor tertiary() {
    return QColor::fromRgbF(0.68f, 0.72f, 0.78f);
}
inline QColor accent() {
    return QColor::fromRgbF(0.54f, 0.71f, 0.97f);
}
inline QColor green() {
    return QColor::fromRgbF(0.47f, 0.84f, 0.64f);
}
inline QColor amber() {
    return QColor::fromRgbF(1.00f, 0.71f, 0.33f);
}
inline QColor red() {
    return QColor::fromRgbF(1.00f, 0.42f, 0.42f);
}
inline QColor liveRed() {
    return QColor::fromRgbF(1.00f, 0.27f, 0.23f);
}
// The text on accent-filled buttons.
inline QColor darkText() {
    return QColor::fromRgbF(0.04f, 0.07f, 0.13f);
}

inline QColor white(double opacity) {
    return QColor::fromRgbF(1, 1, 1, float(opacity));
}

// The colour of a health level: 1 green, 2 amber, 3 red, anything else grey.
QColor health(int level);

// The system UI font at `size` points (one point per logical pixel) and `weight`.
QFont font(double size, QFont::Weight weight = QFont::Normal);

// Dark appearance for the whole application: Fusion style with a dark palette, so that fields,
// menus and alerts match the window.
void applyAppearance(QApplication& application);

} // namespace Palette

} // namespace tavlo
