/*
 * Shows the connection state as a dot and a word in a rounded frame, painted by hand. set turns
 * two flags into the text and the live state, and paintEvent draws from those two members.
 * sizeHint and paintEvent share the same offsets, so a change to one needs the same change in the
 * other.
 */
#include "app/views/StatusPill.h"

#include "app/views/Palette.h"

#include <QPainter>
#include <QPainterPath>

namespace tavlo {

namespace {
constexpr int dot = 8;
constexpr int gap = 6;
} // namespace

StatusPill::StatusPill(QWidget* parent) : QWidget(parent) {
    setFont(Palette::font(12, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text_);
}

void StatusPill::set(bool live, bool connecting) {
    // live wins when both flags are set.
    QString text = live ? "Live" : connecting ? "Connecting" : "Not connected";
    if (text == text_ && live == live_)
        return;
    text_ = text;
    live_ = live;
    setAccessibleName(text_);
    // The policy is Fixed, so the layout has to ask for the new sizeHint when the text changes;
    // update alone would repaint at the old width.
    updateGeometry();
    update();
}

QSize StatusPill::sizeHint() const {
    QFontMetrics metrics(font());
    // With 10 pixels of padding, the dot of 8 and the gap of 6, the text starts at x = 24, and the
    // pill is 34 pixels wider than its text.
    return QSize(10 + dot + gap + metrics.horizontalAdvance(text_) + 10, metrics.height() + 2 * 5);
}

void StatusPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A one-pixel pen is centred on its path, so the half-pixel inset keeps the border on whole
    // pixels and inside the widget.
    QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(frame, frame.height() / 2, frame.height() / 2);
    painter.fillPath(capsule, QColor::fromRgbF(0, 0, 0, 0.3f));
    painter.setPen(QPen(Palette::white(0.16), 1));
    painter.drawPath(capsule);
    painter.setPen(Qt::NoPen);
    painter.setBrush(live_ ? Palette::liveRed() : Palette::secondary());
    painter.drawEllipse(QRectF(10, (height() - dot) / 2.0, dot, dot));
    painter.setPen(Palette::primaryText());
    painter.setFont(font());
    painter.drawText(QRect(10 + dot + gap, 0, width() - (10 + dot + gap), height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text_);
}

} // namespace tavlo
