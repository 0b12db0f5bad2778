/*
 * Styles a label once, in its constructor; the text is shown as passed, so capitals must come from
 * the caller.
 */
#include "app/views/Caps.h"

#include "app/views/Palette.h"

namespace tavlo {

Caps::Caps(const QString& text, QWidget* parent) : QLabel(text, parent) {
    QFont caption = Palette::font(11, QFont::DemiBold);
    caption.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    setFont(caption);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, Palette::tertiary());
    setPalette(colours);
}

} // namespace tavlo
