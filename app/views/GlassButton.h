#pragma once

#include <QPushButton>

namespace tavlo {

// The window's button: a rounded rectangle with a hairline white border, accent-filled with dark text
// when primary, faint white with light text otherwise; drawn at 75 % while pressed.
class GlassButton : public QPushButton {
    Q_OBJECT
public:
    GlassButton(const QString& text, bool primary, QWidget* parent = nullptr);

    bool primary() const { return primary_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool primary_;
};

} // namespace tavlo
