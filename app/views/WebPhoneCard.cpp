#include "app/views/WebPhoneCard.h"

#include "app/views/Palette.h"

#include <QLabel>
#include <QPixmap>

namespace tavlo {

namespace {

QLabel* text(const QString& value, double size, QFont::Weight weight) {
    auto* label = new QLabel(value);
    label->setFont(Palette::font(size, weight));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

WebPhoneCard::WebPhoneCard(QWidget* parent) : Card(parent) {
    setObjectName("webPhone");
    add(text(titleText, 15, QFont::DemiBold));
    image_ = new QLabel;
    image_->setObjectName("webPhoneCode");
    image_->setAlignment(Qt::AlignCenter);
    add(image_);
    link_ = text({}, 12, QFont::Normal);
    link_->setObjectName("webPhoneLink");
    link_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    add(link_);
    add(text(hintText, 12, QFont::Normal));
    setVisible(false);
}

void WebPhoneCard::setCode(const QString& link, const QImage& qrImage) {
    link_->setText(link);
    image_->setPixmap(qrImage.isNull() ? QPixmap() : QPixmap::fromImage(qrImage).scaledToWidth(180));
    setVisible(!link.isEmpty());
}

} // namespace tavlo
