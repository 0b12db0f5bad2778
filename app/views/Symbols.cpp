/*
 * Paints the symbols from vector shapes laid out in a 24-unit square. render scales that square to
 * the wanted pixel size and runs a drawing function on a transparent pixmap; icon repeats this for
 * several sizes, while phone and appIcon ask for a single one. The camera shape in drawVideo
 * serves the plain icon, the tray icon and the application icon, but trayVideo holds its own copy
 * of the coordinates for the outline, so the two must be changed together.
 */
#include "app/views/Symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <functional>

namespace tavlo::Symbols {

namespace {

// The camera body and its lens hood in a 24-unit square.
void drawVideo(QPainter& painter, bool filled, const QColor& colour) {
    QPainterPath body;
    body.addRoundedRect(QRectF(2, 6, 14, 12), 3, 3);
    QPainterPath hood;
    hood.moveTo(17, 10.5);
    hood.lineTo(22, 7.5);
    hood.lineTo(22, 16.5);
    hood.lineTo(17, 13.5);
    hood.closeSubpath();
    if (filled) {
        painter.fillPath(body, colour);
        painter.fillPath(hood, colour);
    } else {
        painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(body);
        painter.drawPath(hood);
    }
}

QPixmap render(int size, const std::function<void(QPainter&)>& draw) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // From here on drawing functions work in units, not pixels: at size 48 the factor is 2, so a
    // 1.8-unit pen is 3.6 pixels wide.
    painter.scale(size / 24.0, size / 24.0);
    draw(painter);
    return pixmap;
}

QIcon icon(const std::function<void(QPainter&)>& draw) {
    QIcon result;
    // Each size is drawn afresh from the shapes rather than scaled from a bitmap, which keeps
    // edges sharp at the sizes listed.
    for (int size : {16, 22, 24, 32, 48, 64})
        result.addPixmap(render(size, draw));
    return result;
}

} // namespace

QIcon video(bool filled, const QColor& colour) {
    return icon([=](QPainter& painter) { drawVideo(painter, filled, colour); });
}

QIcon trayVideo(bool filled) {
    return icon([=](QPainter& painter) {
        // The outline first: the same shapes, stroked wide in a dark colour, under the glyph.
        QPainterPath body;
        body.addRoundedRect(QRectF(2, 6, 14, 12), 3, 3);
        QPainterPath hood;
        hood.moveTo(17, 10.5);
        hood.lineTo(22, 7.5);
        hood.lineTo(22, 16.5);
        hood.lineTo(17, 13.5);
        hood.closeSubpath();
        // A stroke lies half on each side of its path. Under the filled glyph, 3.2 leaves a dark
        // rim of 1.6 units. The outlined glyph has its own 1.8 stroke, so 4.4 is needed to leave
        // 1.3 units showing on both sides of it.
        painter.setPen(
            QPen(QColor(20, 22, 28, 220), filled ? 3.2 : 4.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(body);
        painter.drawPath(hood);
        drawVideo(painter, filled, QColor(245, 245, 247));
    });
}

QIcon gear(const QColor& colour) {
    return icon([=](QPainter& painter) {
        QPainterPath wheel;
        const int teeth = 8;
        // Sixteen points, 22.5 degrees apart, alternate between the outer radius 9.6 and the inner
        // 7.2, which gives eight pointed teeth. The first lies at (21.6, 12).
        for (int i = 0; i < teeth * 2; ++i) {
            double angle = i * M_PI / teeth;
            double radius = i % 2 ? 7.2 : 9.6;
            QPointF point(12 + radius * std::cos(angle), 12 + radius * std::sin(angle));
            // The first point must be a moveTo, since a new path would otherwise draw a line from
            // (0, 0).
            i ? wheel.lineTo(point) : wheel.moveTo(point);
        }
        wheel.closeSubpath();
        QPainterPath hole;
        hole.addEllipse(QPointF(12, 12), 3.2, 3.2);
        // Cutting the hole out of the path leaves the centre transparent, so the background shows
        // through.
        painter.fillPath(wheel.subtracted(hole), colour);
    });
}

QPixmap phone(int size, const QColor& colour) {
    return render(size, [=](QPainter& painter) {
        painter.setPen(QPen(colour, 1.6));
        painter.drawRoundedRect(QRectF(6.5, 2, 11, 20), 2.6, 2.6);
        painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(10.5, 4.6), QPointF(13.5, 4.6));
    });
}

QPixmap appIcon(int size, qreal devicePixelRatio) {
    // Rounding up gives whole pixels without falling short: size 33 at ratio 1.25 is 41.25, so 42
    // pixels are drawn.
    int pixels = int(std::ceil(size * devicePixelRatio));
    QPixmap pixmap = render(pixels, [](QPainter& painter) {
        QLinearGradient tile(0, 0, 0, 24);
        tile.setColorAt(0, QColor::fromRgbF(0.36f, 0.55f, 0.98f));
        tile.setColorAt(1, QColor::fromRgbF(0.20f, 0.28f, 0.72f));
        QPainterPath shape;
        shape.addRoundedRect(QRectF(0.5, 0.5, 23, 23), 5.5, 5.5);
        painter.fillPath(shape, tile);
        // The camera's square shrinks to 19.2 units, and 2.4 on each side centres it in 24. The
        // translation comes first so that the scale does not shrink it too.
        painter.translate(2.4, 2.4);
        painter.scale(0.8, 0.8);
        drawVideo(painter, true, Qt::white);
    });
    // This makes Qt show the pixmap at its logical size: 64 pixels at ratio 2 take up 32.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

} // namespace tavlo::Symbols
