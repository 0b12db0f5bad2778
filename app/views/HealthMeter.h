#pragma once

#include <QColor>
#include <QWidget>

namespace tavlo {

// Twelve equal capsules in one colour: the stream's health while live, dimmed otherwise.
class HealthMeter : public QWidget {
    Q_OBJECT
public:
    static constexpr int segments = 12;

    explicit HealthMeter(QWidget* parent = nullptr);

    void setColour(const QColor& colour);
    QColor colour() const { return colour_; }

    QSize sizeHint() const override { return QSize(200, 6); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
};

} // namespace tavlo
