/*
 * Draws a push button entirely by itself, while QPushButton still handles clicks, focus and the
 * pressed state. sizeHint() and the Fixed size policy set its size from the text, and paintEvent()
 * picks its colours from primary_.
 */
#include "app/views/GlassButton.h"

#include "app/views/Palette.h"

#include <QPainter>
#include <QPainterPath>

namespace tavlo {

GlassButton::GlassButton(const QString& text, bool primary, QWidget* parent)
    : QPushButton(text, parent), primary_(primary) {
    setFont(Palette::font(13, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// 14 points of room on either side and at least 30 high: a text 50 wide gives 78, and a font 20
// high gives 32.
QSize GlassButton::sizeHint() const {
    QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(text()) + 2 * 14, std::max(30, metrics.height() + 12));
}

void GlassButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before any drawing, so fill, border, text and focus ring fade together.
    if (isDown())
        painter.setOpacity(0.75);
    else if (!isEnabled())
        painter.setOpacity(0.5);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    painter.fillPath(shape, primary_ ? Palette::accent() : Palette::white(0.12));
    painter.setPen(QPen(Palette::white(primary_ ? 0.35 : 0.18), 1));
    painter.drawPath(shape);
    painter.setPen(primary_ ? Palette::darkText() : Palette::primaryText());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus()) {
        // A solid ring that stands out from the fill beside it: dark inside the accent, accent inside
        // the faint white.
        painter.setPen(QPen(primary_ ? Palette::darkText() : Palette::accent(), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 7, 7);
    }
}

} // namespace tavlo
