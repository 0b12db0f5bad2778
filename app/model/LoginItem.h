#pragma once

#include <QString>

namespace tavlo {

// "Start at login": an XDG autostart entry for this program. Registering writes the entry,
// unregistering removes it; it is enabled while present and not marked Hidden=true (the desktop's
// own way of switching an entry off).
class LoginItem {
public:
    // `path` of the entry file; `program` is the absolute path of the binary it starts.
    LoginItem(QString path, QString program);

    // $XDG_CONFIG_HOME/autostart/tavlo.desktop (~/.config when unset), starting this process's binary.
    static LoginItem standard();

    bool registerItem() const;
    bool unregisterItem() const;
    bool enabled() const;

    const QString& path() const { return path_; }

    // `argument` as one word of a desktop entry's Exec key, escaped as the entry format requires.
    static QString execWord(const QString& argument);

private:
    QString path_;
    QString program_;
};

} // namespace tavlo
