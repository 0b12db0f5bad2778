#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace tavlo {

// The addresses of a problem report: the site's report page, and the mail to the support address
// when that page cannot be opened.
namespace ProblemReport {

struct Facts {
    QString version;     // this application's
    QString device;      // the computer's model
    QString system;      // the operating system's version text
    QString diagnostics; // the lines of MacModel::diagnostics
};

// UTF-8 with every byte but ASCII letters and digits written as %XX.
QByteArray encodeDetails(const QString& text);

// The report page's address as text: site base + "report.html" with the query app, v, device, os and
// the fragment "details=" + the encoded diagnostics. The fragment never reaches the server; the page
// reads it. Empty when the base gives no valid address. (A QUrl made from it writes "-", ".", "_" and
// "~" back in the clear, which addresses treat as the same.)
QByteArray page(const QUrl& siteBase, const Facts& facts);

// mailto: the support address, with a subject and a body that ends in the diagnostics.
QUrl mail(const QString& support, const Facts& facts);

} // namespace ProblemReport

} // namespace tavlo
