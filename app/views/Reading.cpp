#include "app/views/Reading.h"

#include "app/views/Palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tavlo {

namespace {

void colour(QLabel* label, const QColor& colour) {
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
}

constexpr double valueSize = 19;

} // namespace

Reading::Reading(const QString& label, QWidget* parent)
    : QWidget(parent), label_(new QLabel(label)), value_(new QLabel), unit_(new QLabel) {
    QFont labelFont = Palette::font(11, QFont::DemiBold);
    labelFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    label_->setFont(labelFont);
    colour(label_, Palette::tertiary());
    value_->setFont(Palette::font(valueSize, QFont::DemiBold));
    colour(value_, Palette::primaryText());
    unit_->setFont(Palette::font(11));
    colour(unit_, Palette::secondary());

    value_->setObjectName("readingValue");
    unit_->setObjectName("readingUnit");
    // Both sit on the baseline of a full-size value (see fitValue), whatever size the value has.
    value_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    unit_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* figure = new QHBoxLayout;
    figure->setSpacing(4);
    figure->addWidget(value_, 0, Qt::AlignTop);
    figure->addWidget(unit_, 0, Qt::AlignTop);
    figure->addStretch(1);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    stack->addWidget(label_);
    stack->addLayout(figure);
    // Labels line up across the row even when one value shrank to fit.
    stack->addStretch(1);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void Reading::set(const QString& value, const QString& unit) {
    value_->setText(value);
    unit_->setText(unit);
    unit_->setVisible(!unit.isEmpty());
    fitValue();
}

void Reading::setDimmed(bool dimmed) {
    dimmed_ = dimmed;
    colour(value_, dimmed ? Palette::white(0.45) : Palette::primaryText());
    colour(unit_, dimmed ? Palette::white(0.45) : Palette::secondary());
}

QString Reading::label() const {
    return label_->text();
}
QString Reading::value() const {
    return value_->text();
}
QString Reading::unit() const {
    return unit_->text();
}

void Reading::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitValue();
}

// The value shrinks down to 70 % of its size to fit its share of the row.
void Reading::fitValue() {
    int room = width() - (unit_->isVisible() ? unit_->sizeHint().width() + 4 : 0);
    double size = valueSize;
    QFont font = Palette::font(size, QFont::DemiBold);
    while (size > valueSize * 0.7 && QFontMetrics(font).horizontalAdvance(value_->text()) > room) {
        size -= 0.5;
        font = Palette::font(size, QFont::DemiBold);
    }
    value_->setFont(font);
    // A shrunk value keeps the full value's height and baseline, so that the figures of the row and
    // their units line up.
    const QFontMetrics full(Palette::font(valueSize, QFont::DemiBold));
    const auto place = [&](QLabel* label) {
        label->setContentsMargins(0, full.ascent() - label->fontMetrics().ascent(), 0, 0);
        label->setFixedHeight(full.height());
    };
    place(value_);
    place(unit_);
}

} // namespace tavlo
