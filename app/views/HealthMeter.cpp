#include "app/views/HealthMeter.h"

#include "app/views/Palette.h"

#include <QPainter>

namespace tavlo {

HealthMeter::HealthMeter(QWidget* parent) : QWidget(parent), colour_(Palette::white(0.16)) {
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void HealthMeter::setColour(const QColor& colour) {
    if (colour == colour_)
        return;
    colour_ = colour;
    update();
}

void HealthMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    const double spacing = 4;
    double width = (this->width() - spacing * (segments - 1)) / segments;
    for (int i = 0; i < segments; ++i)
        painter.drawRoundedRect(QRectF(i * (width + spacing), 0, width, height()), 3, 3);
}

} // namespace tavlo
