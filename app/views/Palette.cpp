/*
 * Supplies the colour for a health level, the fonts and the dark look of the whole application.
 * The colours come from the inline functions in the header, so changing one there alters the
 * palette roles set here as well as each direct caller. applyAppearance replaces the style and
 * palette of the application object it is given, so that object must already exist.
 */
#include "app/views/Palette.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace tavlo::Palette {

QColor health(int level) {
    switch (level) {
    case 1:
        return green();
    case 2:
        return amber();
    case 3:
        return red();
    default:
        return secondary();
    }
}

QFont font(double size, QFont::Weight weight) {
    QFont font("Sans");
    // Adding 0.5 before the cast rounds to the nearest pixel: 12.4 gives 12 and 12.5 gives 13. The
    // lower limit of 1 is there because Qt does not accept a pixel size of zero.
    font.setPixelSize(std::max(1, int(size + 0.5)));
    font.setWeight(weight);
    return font;
}

void applyAppearance(QApplication& application) {
    // create returns null when the style is unavailable; the current style then stays and only the
    // palette changes.
    if (QStyle* fusion = QStyleFactory::create("Fusion"))
        application.setStyle(fusion);
    QPalette dark;
    QColor base = QColor::fromRgbF(0.10f, 0.11f, 0.15f);
    dark.setColor(QPalette::Window, QColor::fromRgbF(0.08f, 0.09f, 0.12f));
    dark.setColor(QPalette::WindowText, primaryText());
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, base.lighter(120));
    dark.setColor(QPalette::Text, primaryText());
    dark.setColor(QPalette::PlaceholderText, tertiary());
    dark.setColor(QPalette::Button, QColor::fromRgbF(0.16f, 0.18f, 0.23f));
    dark.setColor(QPalette::ButtonText, primaryText());
    dark.setColor(QPalette::Highlight, accent());
    dark.setColor(QPalette::HighlightedText, darkText());
    dark.setColor(QPalette::ToolTipBase, base);
    dark.setColor(QPalette::ToolTipText, primaryText());
    dark.setColor(QPalette::Link, accent());
    // These calls touch the Disabled group alone and must follow the ones above, which set the
    // role in all groups and would overwrite them.
    dark.setColor(QPalette::Disabled, QPalette::Text, tertiary());
    dark.setColor(QPalette::Disabled, QPalette::WindowText, tertiary());
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, tertiary());
    application.setPalette(dark);
}

} // namespace tavlo::Palette
