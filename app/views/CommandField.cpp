/*
 * Pairs a read-only line edit with a copy button. The line edit's text is the only copy of the
 * command: setCommand() writes it, while command() and the button's click handler read it back, so
 * what is copied is what is shown.
 */
#include "app/views/CommandField.h"

#include "app/views/GlassButton.h"
#include "app/views/Palette.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>

namespace tavlo {

CommandField::CommandField(QWidget* parent)
    : QWidget(parent), field_(new QLineEdit), copy_(new GlassButton("Copy", false)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    field_->setFont(mono);
    field_->setReadOnly(true);
    field_->setObjectName("commandText");
    field_->setAccessibleName("Command");
    field_->setMinimumHeight(30);
    // The focus border is 1px thicker and the padding 1px smaller, 2 + 7 against 1 + 8, so the
    // text stays put when focus arrives.
    field_->setStyleSheet(QString("QLineEdit { border: 1px solid %1; border-radius: 8px; padding: 0 8px; "
                                  "background: rgba(0, 0, 0, 96); color: %2; }"
                                  "QLineEdit:focus { border: 2px solid %3; padding: 0 7px; }")
                              .arg(Palette::white(0.18).name(QColor::HexArgb), Palette::primaryText().name(),
                                   Palette::accent().name()));
    copy_->setObjectName("copyCommand");
    copy_->setAccessibleName("Copy the command");
    QObject::connect(copy_, &QPushButton::clicked, this,
                     [this] { QGuiApplication::clipboard()->setText(field_->text()); });
    row->addWidget(field_, 1);
    row->addWidget(copy_);
}

void CommandField::setCommand(const QString& command) {
    // Setting the same text again would drop the user's selection and cursor, and
    // MacView::refresh() calls this on every model change.
    if (field_->text() == command)
        return;
    field_->setText(command);
    // The command's start in sight: the field is narrower than most commands.
    field_->setCursorPosition(0);
    field_->setToolTip(command);
}

QString CommandField::command() const {
    return field_->text();
}

} // namespace tavlo
