#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

namespace tavlo {

// The update feed: a small JSON document on the product web site naming the latest version and its
// Debian package file.
namespace UpdateFeed {

inline constexpr const char* name = "latest-linux.json";
// A feed this large or larger is not ours: it is dropped unread.
inline constexpr qsizetype sizeLimit = 4096;
inline constexpr int timeoutMs = 20000;
inline constexpr int periodSeconds = 21600;

struct Offer {
    QString version;
    QUrl link; // site base + file name
    bool operator==(const Offer&) const = default;
};

// The feed's address on the site.
QUrl address(const QUrl& siteBase);

// The offer in a fetched feed: the response must be status 200 with fewer than sizeLimit bytes of a
// JSON object whose "version" and "file" strings match their patterns in full. Nothing otherwise.
std::optional<Offer> read(int status, const QByteArray& data, const QUrl& siteBase);

// Whether version `a` is newer than `b`: dot-separated numbers compared from the left, a missing or
// unreadable number counting as 0 (so 1.10 > 1.9, 2.0 == 2, 1.2.1 > 1.2).
bool isNewer(QStringView a, QStringView b);

} // namespace UpdateFeed

} // namespace tavlo
