/*
 * Draws a row of capsules and, while searching, moves a bright one along it. timer_ doubles as the
 * searching flag: setSearching() creates it to start and deletes it to stop, and paintEvent()
 * lights capsule lit_ only while it exists.
 */
#include "app/views/HealthMeter.h"

#include "app/views/Palette.h"

#include <QPainter>
#include <QTimer>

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

void HealthMeter::setSearching(bool searching) {
    if (searching == (timer_ != nullptr))
        return;
    if (searching) {
        timer_ = new QTimer(this);
        timer_->setInterval(120);
        QObject::connect(timer_, &QTimer::timeout, this, [this] {
            // Wraps from 11 back to 0; a new search goes on from where the last one stopped.
            lit_ = (lit_ + 1) % segments;
            update();
        });
        timer_->start();
    } else {
        delete timer_;
        timer_ = nullptr;
    }
    update();
}

void HealthMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    const double spacing = 4;
    // At 200 wide: (200 - 4 * 11) / 12 = 13 per capsule.
    double width = (this->width() - spacing * (segments - 1)) / segments;
    for (int i = 0; i < segments; ++i) {
        painter.setBrush(timer_ && i == lit_ ? Palette::white(0.55) : colour_);
        painter.drawRoundedRect(QRectF(i * (width + spacing), 0, width, height()), 3, 3);
    }
}

} // namespace tavlo
