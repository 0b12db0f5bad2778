#pragma once

#include <QVBoxLayout>
#include <QWidget>

namespace tavlo {

// A section of the window: its content stacked 10 points apart, inset by 16, full width, on faint
// white inside a rounded rectangle with a hairline border.
class Card : public QWidget {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr);

    QVBoxLayout* content() const { return content_; }
    void add(QWidget* widget) { content_->addWidget(widget); }
    void add(QLayout* layout) { content_->addLayout(layout); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* content_;
};

} // namespace tavlo
