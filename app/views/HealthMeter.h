#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

namespace tavlo {

// Twelve equal capsules in one colour: the stream's health while live, dimmed otherwise.
class HealthMeter : public QWidget {
    Q_OBJECT
public:
    static constexpr int segments = 12;

    explicit HealthMeter(QWidget* parent = nullptr);

    void setColour(const QColor& colour);
    QColor colour() const { return colour_; }

    // While searching, a brighter capsule runs along the dimmed meter, so a long search shows life.
    void setSearching(bool searching);
    bool searching() const { return timer_ != nullptr; }

    QSize sizeHint() const override { return QSize(200, 6); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
    QTimer* timer_ = nullptr; // child; only while searching
    int lit_ = 0;
};

} // namespace tavlo
