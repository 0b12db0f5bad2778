#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

namespace tavlo {

// Fetches the site's update feed and reports a version newer than this copy's. Failures of every kind
// are silent. Main thread; the network object is made for the first check.
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    UpdateChecker(QUrl siteBase, QString ownVersion, QObject* parent = nullptr);

    // Copies that may not check (screenshot mode) never touch the network.
    void setEligible(bool eligible) { eligible_ = eligible; }

    // One check; `offered` follows when the feed names a newer version.
    void check();

signals:
    void offered(const QString& version, const QUrl& link);

private:
    const QUrl siteBase_;
    const QString ownVersion_;
    bool eligible_ = true;
    QNetworkAccessManager* network_ = nullptr; // child of this object
};

} // namespace tavlo
