/*
 * Stacks a section's widgets in a vertical layout and paints the translucent rounded panel behind
 * them.
 */
#include "app/views/Card.h"

#include "app/views/Palette.h"

#include <QPainter>
#include <QPainterPath>

namespace tavlo {

Card::Card(QWidget* parent) : QWidget(parent), content_(new QVBoxLayout(this)) {
    content_->setContentsMargins(16, 16, 16, 16);
    content_->setSpacing(10);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a point inwards, the 1-point border falls on whole pixels instead of straddling two
    // rows.
    QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, 20, 20);
    painter.fillPath(shape, Palette::white(0.06));
    painter.setPen(QPen(Palette::white(0.13), 1));
    painter.drawPath(shape);
}

} // namespace tavlo
