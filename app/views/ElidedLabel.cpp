/*
 * Keeps the whole text in full_ and hands QLabel only the part that fits; setFullText() and each
 * resize cut it anew.
 */
#include "app/views/ElidedLabel.h"

namespace tavlo {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Ignored lets the layout squeeze the label below its hint, so a long text can't push the
    // window wider.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == full_ && !text.isEmpty())
        return;
    full_ = text;
    elide();
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const {
    return QSize(fontMetrics().horizontalAdvance(QChar(0x2026)) * 3, fontMetrics().height());
}

QSize ElidedLabel::sizeHint() const {
    return QSize(fontMetrics().horizontalAdvance(full_), fontMetrics().height());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, contentsRect().width());
    setToolTip(shown == full_ ? QString() : full_);
    if (shown != text())
        QLabel::setText(shown);
}

} // namespace tavlo
