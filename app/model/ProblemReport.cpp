/*
 * Builds two addresses from the same facts, one for a web page and one for a mail program, and
 * opens neither. Each value is percent-encoded before it is joined in, so line breaks and
 * separators in the facts stay part of their own field.
 */
#include "app/model/ProblemReport.h"

namespace tavlo::ProblemReport {

namespace {

bool letterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A query value: unreserved characters stay, everything else (including "+", "&", "=") is escaped so
// that no value can add or change a parameter.
QByteArray value(const QString& text) {
    return QUrl::toPercentEncoding(text);
}

} // namespace

QByteArray encodeDetails(const QString& text) {
    static const char digits[] = "0123456789ABCDEF";
    QByteArray out;
    for (char c : text.toUtf8()) {
        if (letterOrDigit(c)) {
            out.append(c);
        } else {
            // A plain char may be signed; the cast keeps both table indexes within 0 to 15. "é" is
            // the bytes C3 A9 and becomes "%C3%A9".
            auto byte = static_cast<unsigned char>(c);
            out.append('%');
            out.append(digits[byte >> 4]);
            out.append(digits[byte & 0xF]);
        }
    }
    return out;
}

QByteArray page(const QUrl& siteBase, const Facts& facts) {
    // The name is appended as text, so the base has to end in "/" already.
    QUrl base(siteBase.toString() + "report.html", QUrl::StrictMode);
    if (!base.isValid())
        return {};
    QByteArray address = base.toEncoded();
    // The details go last because everything after "#" belongs to the fragment.
    address += "?app=" + value("Linux") + "&v=" + value(facts.version) + "&device=" + value(facts.device) +
               "&os=" + value(facts.system) + "#details=" + encodeDetails(facts.diagnostics);
    return address;
}

QUrl mail(const QString& support, const Facts& facts) {
    QString subject = "Tavlo " + facts.version + " (Linux): problem report";
    QString body = "What happened?\n\nWhat did you expect?\n\n\n---- please keep the lines below ----\n" +
                   facts.diagnostics;
    // "@" stays unescaped so that the recipient keeps its usual form.
    QByteArray address = "mailto:" + QUrl::toPercentEncoding(support, "@") + "?subject=" + value(subject) +
                         "&body=" + value(body);
    return QUrl::fromEncoded(address, QUrl::StrictMode);
}

} // namespace tavlo::ProblemReport
