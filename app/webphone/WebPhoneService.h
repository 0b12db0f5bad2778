#pragma once

#include "TavloCore/Bytes.h"
#include "app/webphone/WebPhoneSettings.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

namespace tavlo {

class MacModel;
class WebPhoneGateway;

// The web phone inside the application: runs the gateway while the setting allows it, shows its link
// and QR code ("Use the phone's browser"), keeps the gateway's tokens in step with the saved phones,
// and hands each proven browser's stream to the model like a phone that was just paired. Main thread.
class WebPhoneService : public QObject {
    Q_OBJECT
public:
    WebPhoneService(MacModel& model, WebPhoneSettings settings, QObject* parent = nullptr);
    ~WebPhoneService() override;

    // Starts the gateway unless the web phone is turned off.
    void start();
    bool running() const;
    // https://ADDRESS:PORT/#SECRET, empty while not running.
    QString link() const { return link_; }
    QImage qrImage() const { return qrImage_; }

signals:
    void linkChanged();

private:
    void refreshLink();
    void savedPhonesChanged();
    // A gateway running for weeks renews its certificate too, before it expires: a restart makes one.
    void checkCertificate();

    MacModel& model_;
    const WebPhoneSettings settings_;
    std::unique_ptr<WebPhoneGateway> gateway_;
    QTimer renew_;
    QTimer certificateCheck_;
    bool loadedTold_ = false; // whether the gateway was told the list is complete
    QString link_;
    QImage qrImage_;
};

} // namespace tavlo
