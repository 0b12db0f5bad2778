/*
 * Forms the feed's address, turns a response into an offer and compares version numbers. An offer
 * is made only if the status, size, JSON shape, version, file name and resulting link all pass;
 * any failure gives nothing, with no reason told.
 */
#include "app/model/UpdateFeed.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <charconv>
#include <cstdint>

namespace tavlo::UpdateFeed {

namespace {

// Whole-text matches: "$" alone would also accept a final line feed, which has no place in a version
// or in a file name that becomes part of an address.
bool matchesVersion(const QString& text) {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,3}(\\.[0-9]{1,3}){1,2}")));
    return pattern.match(text).hasMatch();
}

bool matchesFile(const QString& text) {
    // "/" is not among the characters, so the file lies directly under the site base.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._-]{1,80}\\.deb")));
    return pattern.match(text).hasMatch();
}

int64_t piece(QStringView text) {
    QByteArray digits = text.toUtf8();
    const char* begin = digits.constData();
    const char* end = begin + digits.size();
    // from_chars takes no leading plus sign, so one is skipped here.
    if (begin != end && *begin == '+')
        ++begin;
    int64_t value = 0;
    auto [at, error] = std::from_chars(begin, end, value);
    // A piece counts only if it is a number to its last character: "3b", an empty piece and one
    // too large for 64 bits all give 0.
    if (error != std::errc() || at != end || begin == end)
        return 0;
    return value;
}

} // namespace

QUrl address(const QUrl& siteBase) {
    return QUrl(siteBase.toString() + name, QUrl::StrictMode);
}

std::optional<Offer> read(int status, const QByteArray& data, const QUrl& siteBase) {
    // A size equal to the limit is refused too, since the caller reads no further than that and
    // the body may be cut short.
    if (status != 200 || data.size() >= sizeLimit)
        return std::nullopt;
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QJsonObject feed = document.object();
    QJsonValue version = feed.value("version");
    QJsonValue file = feed.value("file");
    if (!version.isString() || !file.isString() || !matchesVersion(version.toString()) ||
        !matchesFile(file.toString()))
        return std::nullopt;
    QUrl link(siteBase.toString() + file.toString(), QUrl::StrictMode);
    if (!link.isValid())
        return std::nullopt;
    return Offer{version.toString(), link};
}

bool isNewer(QStringView a, QStringView b) {
    // Empty parts are dropped, so "1..2" compares as "1.2".
    auto left = a.split(u'.', Qt::SkipEmptyParts);
    auto right = b.split(u'.', Qt::SkipEmptyParts);
    qsizetype count = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < count; ++i) {
        // A missing piece counts as 0, which makes "1.2" and "1.2.0" equal.
        int64_t x = i < left.size() ? piece(left[i]) : 0;
        int64_t y = i < right.size() ? piece(right[i]) : 0;
        // The first difference decides, by number and not by text: "1.10" is newer than "1.9"
        // because 10 > 9.
        if (x != y)
            return x > y;
    }
    return false;
}

} // namespace tavlo::UpdateFeed
