#pragma once

#include "app/views/Card.h"

#include <QImage>
#include <QString>

class QLabel;

namespace tavlo {

// "Use the phone's browser": the web phone's QR code and link, and what the browser's certificate
// warning means. Hidden while there is no link (the web phone is off).
class WebPhoneCard : public Card {
    Q_OBJECT
public:
    static constexpr const char* titleText = "Use the phone's browser";
    static constexpr const char* hintText =
        "No app needed: scan this code with the phone's camera, or open the link in its browser. The "
        "first time, the browser warns about this computer's own certificate; continue. If it warns again "
        "for a computer already paired, someone else is answering: stop.";

    explicit WebPhoneCard(QWidget* parent = nullptr);

    void setCode(const QString& link, const QImage& qrImage);

private:
    QLabel* image_;
    QLabel* link_;
};

} // namespace tavlo
