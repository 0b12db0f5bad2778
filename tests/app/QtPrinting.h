#pragma once

#include <QString>
#include <QUrl>
#include <ostream>

// Readable failure messages for the Qt values the tests compare.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QUrl& address, std::ostream* out) {
    *out << address.toString().toStdString();
}
