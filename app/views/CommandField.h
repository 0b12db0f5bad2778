#pragma once

#include <QWidget>

class QLineEdit;

namespace tavlo {

class GlassButton;

// A command for a terminal: on one line in a monospaced, read-only field that can be selected, with a
// Copy button beside it that puts the whole command on the clipboard.
class CommandField : public QWidget {
    Q_OBJECT
public:
    explicit CommandField(QWidget* parent = nullptr);

    void setCommand(const QString& command);
    QString command() const;

private:
    QLineEdit* field_;
    GlassButton* copy_;
};

} // namespace tavlo
