/*
 * Builds a card with a title, a code image, a link and a hint, stacked in the order they are
 * added. The title and hint are fixed, while setCode fills in the image and link and decides
 * whether the card shows at all.
 */
#include "app/views/WebPhoneCard.h"

#include "app/views/Caps.h"
#include "app/views/Palette.h"

#include <QLabel>
#include <QPixmap>

namespace tavlo {

namespace {

QLabel* text(const QString& value, double size, const QColor& colour) {
    auto* label = new QLabel(value);
    label->setFont(Palette::font(size, QFont::Normal));
    label->setWordWrap(true);
    // Without this, QLabel guesses the format and could render text that looks like markup.
    label->setTextFormat(Qt::PlainText);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    return label;
}

} // namespace

WebPhoneCard::WebPhoneCard(QWidget* parent) : Card(parent) {
    setObjectName("webPhone");
    add(new Caps(QString(titleText).toUpper()));
    image_ = new QLabel;
    image_->setObjectName("webPhoneCode");
    image_->setAlignment(Qt::AlignCenter);
    add(image_);
    link_ = text({}, 13, Palette::primaryText());
    link_->setObjectName("webPhoneLink");
    link_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    add(link_);
    add(text(hintText, 12, Palette::secondary()));
    // There is no link yet, so the card stays hidden until setCode brings one.
    setVisible(false);
}

void WebPhoneCard::setCode(const QString& link, const QImage& qrImage) {
    link_->setText(link);
    // A null image clears the previous code. Visibility depends on the link alone, so a link
    // without an image still shows.
    image_->setPixmap(qrImage.isNull() ? QPixmap() : QPixmap::fromImage(qrImage).scaledToWidth(180));
    setVisible(!link.isEmpty());
}

} // namespace tavlo
