#pragma once

#include <QWidget>

class QLabel;

namespace tavlo {

// One figure of the readings row: a small label over a large value, with its unit beside it.
class Reading : public QWidget {
    Q_OBJECT
public:
    explicit Reading(const QString& label, QWidget* parent = nullptr);

    void set(const QString& value, const QString& unit);
    // Dimmed: the figure is the last one measured, not a live one.
    void setDimmed(bool dimmed);
    bool dimmed() const { return dimmed_; }

    QString label() const;
    QString value() const;
    QString unit() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitValue();

    QLabel* label_;
    QLabel* value_;
    QLabel* unit_;
    bool dimmed_ = false;
};

} // namespace tavlo
