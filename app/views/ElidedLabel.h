#pragma once

#include <QLabel>

namespace tavlo {

// One line of text that never widens its window: beyond its width it ends in "…", and the whole text
// is its tooltip. For names that come from outside (a phone may call itself anything up to 48 bytes).
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString full_;
};

} // namespace tavlo
