#pragma once

#include <QLabel>

namespace tavlo {

// A card's caption: small semibold capitals, widely spaced, in the tertiary colour.
class Caps : public QLabel {
    Q_OBJECT
public:
    explicit Caps(const QString& text, QWidget* parent = nullptr);
};

} // namespace tavlo
