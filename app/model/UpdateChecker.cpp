/*
 * Requests the feed without blocking, then hands the reply to the feed reader and emits a signal
 * if the version found is newer. Each check has its own reply, while the network manager is shared
 * between checks.
 */
#include "app/model/UpdateChecker.h"

#include "app/model/UpdateFeed.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace tavlo {

UpdateChecker::UpdateChecker(QUrl siteBase, QString ownVersion, QObject* parent)
    : QObject(parent), siteBase_(std::move(siteBase)), ownVersion_(std::move(ownVersion)) {}

void UpdateChecker::check() {
    if (!eligible_)
        return;
    QUrl feed = UpdateFeed::address(siteBase_);
    if (!feed.isValid())
        return;
    if (!network_)
        network_ = new QNetworkAccessManager(this);
    QNetworkRequest request(feed);
    // The cache is neither read nor written, so each check sees the feed as the server has it now.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(UpdateFeed::timeoutMs);
    QNetworkReply* reply = network_->get(request);
    // A feed of the size limit or more is never ours: stop reading it rather than hold it.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        // Aborting makes the reply finish with an error, so the handler below drops it.
        if (received >= UpdateFeed::sizeLimit)
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // Deletion is deferred because this runs inside the reply's own signal.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError)
            return;
        int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A body that fills the whole limit is refused by the reader, so a cut-off feed is not
        // parsed.
        auto offer = UpdateFeed::read(status, reply->read(UpdateFeed::sizeLimit), siteBase_);
        if (offer && UpdateFeed::isNewer(offer->version, ownVersion_))
            emit offered(offer->version, offer->link);
    });
}

} // namespace tavlo
