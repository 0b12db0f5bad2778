#pragma once

#include <QWidget>

namespace tavlo {

// The header's connection state: a dot (red while live, grey otherwise) and "Live", "Connecting" or
// "Not connected" in a dark capsule with a hairline border.
class StatusPill : public QWidget {
    Q_OBJECT
public:
    explicit StatusPill(QWidget* parent = nullptr);

    void set(bool live, bool connecting);
    const QString& text() const { return text_; }
    bool live() const { return live_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_ = "Not connected";
    bool live_ = false;
};

} // namespace tavlo
