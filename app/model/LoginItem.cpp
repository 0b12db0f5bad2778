/*
 * Writes, removes and reads one desktop entry file in the user's autostart directory. The file is
 * the whole state: enabled() reads it afresh, so a change made by the desktop is seen.
 * registerItem() puts the program's path into the entry through execWord(), which applies two
 * layers of escaping.
 */
#include "app/model/LoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tavlo {

LoginItem::LoginItem(QString path, QString program) : path_(std::move(path)), program_(std::move(program)) {}

LoginItem LoginItem::standard() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is treated like an unset one, as the XDG base directory specification asks.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + "/.config";
    return LoginItem(config + "/autostart/tavlo.desktop", QCoreApplication::applicationFilePath());
}

QString LoginItem::execWord(const QString& argument) {
    // Field codes start with "%": a literal one is doubled.
    QString word = argument;
    word.replace('%', "%%");
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = word.isEmpty();
    for (QChar c : word)
        quote = quote || reserved.contains(c);
    // The path /opt/a b$ is quoted for its space and becomes "/opt/a b\$"; the string pass below
    // then doubles the backslash, giving "/opt/a b\\$".
    if (quote) {
        QString quoted;
        for (QChar c : word) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        word = '"' + quoted + '"';
    }
    // The Exec value is itself a string value, whose own escapes come on top.
    QString value;
    for (QChar c : word) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '\n')
            value += "\\n";
        else if (c == '\t')
            value += "\\t";
        else if (c == '\r')
            value += "\\r";
        else
            value += c;
    }
    return value;
}

bool LoginItem::registerItem() const {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    // The new entry replaces the old one only in commit(), which returns false if a write failed.
    // An earlier Hidden=true goes with the old file.
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QString entry = "[Desktop Entry]\n"
                    "Type=Application\n"
                    "Name=Tavlo\n"
                    "Comment=Use your phone as a webcam\n"
                    "Exec=" +
                    execWord(program_) +
                    "\n"
                    "Icon=tavlo\n"
                    "Terminal=false\n"
                    "X-GNOME-Autostart-enabled=true\n";
    file.write(entry.toUtf8());
    return file.commit();
}

bool LoginItem::unregisterItem() const {
    // An entry that is already absent counts as success.
    return !QFileInfo::exists(path_) || QFile::remove(path_);
}

bool LoginItem::enabled() const {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool inEntry = false;
    while (!file.atEnd()) {
        QByteArray line = file.readLine().trimmed();
        if (line.startsWith('[')) {
            // Hidden counts only inside the main group, not in another one such as an action's.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        qsizetype equals = line.indexOf('=');
        if (inEntry && equals > 0 && line.left(equals).trimmed() == "Hidden" &&
            line.mid(equals + 1).trimmed() == "true")
            return false;
    }
    return true;
}

} // namespace tavlo
