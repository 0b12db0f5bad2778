/*
 * Ties the gateway's life to the application's main thread. start() collects the host name and
 * addresses, hands over the saved tokens, and only then listens and starts the timers. From there
 * a one-second timer keeps the link and QR code current, and an hourly one replaces the gateway
 * when its certificate nears its end. Proven browsers are reported on the gateway's own thread and
 * reach the model through a queued call.
 */
#include "app/webphone/WebPhoneService.h"

#include "TavloCore/Clock.h"
#include "TavloCore/net/IPv4.h"
#include "TavloCore/net/LocalNetwork.h"
#include "app/model/MacModel.h"
#include "app/model/QrImage.h"
#include "app/webphone/WebCertificate.h"
#include "app/webphone/WebPhoneGateway.h"

#include <unistd.h>

#include <QPointer>

namespace tavlo {

WebPhoneService::WebPhoneService(MacModel& model, WebPhoneSettings settings, QObject* parent)
    : QObject(parent), model_(model), settings_(std::move(settings)) {
    renew_.setInterval(1000);
    // The gateway makes a new code only when asked for its link, so this polling is what replaces
    // an expired one.
    QObject::connect(&renew_, &QTimer::timeout, this, &WebPhoneService::refreshLink);
    QObject::connect(&model_, &MacModel::phonesChanged, this, &WebPhoneService::savedPhonesChanged);
    certificateCheck_.setInterval(3600 * 1000);
    QObject::connect(&certificateCheck_, &QTimer::timeout, this, &WebPhoneService::checkCertificate);
}

void WebPhoneService::checkCertificate() {
    if (!gateway_)
        return;
    auto left = WebCertificate::secondsLeft(gateway_->certificatePem(), int64_t(wallClockNow()));
    // An unreadable lifetime leaves left empty and leads to a restart, like one within renewDays.
    if (left && *left > int64_t(WebCertificate::renewDays) * 86400)
        return;
    // The reset must come before start(), which returns at once while gateway_ is set. Stopping
    // ends the streams of connected browsers too.
    gateway_->stop();
    gateway_.reset();
    start();
}

WebPhoneService::~WebPhoneService() {
    if (gateway_)
        gateway_->stop();
}

bool WebPhoneService::running() const {
    return gateway_ != nullptr;
}

void WebPhoneService::start() {
    if (!settings_.enabled || gateway_)
        return;
    WebPhoneGateway::Settings settings;
    settings.port = settings_.port;
    settings.certificateFolder = WebPhoneSettings::certificateFolder().toStdString();
    char host[256] = {};
    // Passing one byte less than the buffer keeps its last zero, so a cut name still ends.
    if (::gethostname(host, sizeof host - 1) == 0)
        settings.hostName = host;
    for (const LocalInterface& interface : LocalNetwork::interfaces())
        settings.addresses.push_back(interface.ip);
    auto chosen = ipv4(settings_.address.toStdString());
    settings.linkAddress = chosen                        ? *chosen
                           : !settings.addresses.empty() ? settings.addresses.front()
                                                         : 0x7F000001;
    // A configured address that no interface has now is still added, so that the certificate
    // covers the address the link names.
    if (chosen &&
        std::find(settings.addresses.begin(), settings.addresses.end(), *chosen) == settings.addresses.end())
        settings.addresses.push_back(*chosen);

    QPointer<WebPhoneService> self(this);
    WebPhoneGateway::Callbacks callbacks;
    callbacks.onReady = [self](uint16_t port, const Bytes& token, const std::string& name) {
        // The arguments are captured by value because the references may end before the queued
        // call runs.
        QMetaObject::invokeMethod(
            self.data(),
            [self, port, token, name] {
                if (!self)
                    return;
                self->model_.connectServed(port, token, name);
                // A code that was just used gives way to a fresh one at once.
                self->refreshLink();
            },
            Qt::QueuedConnection);
    };
    gateway_ = std::make_unique<WebPhoneGateway>(settings, callbacks, monotonicNow);
    // Before listening, since a gateway starts with an empty list marked complete and would refuse
    // a saved token.
    savedPhonesChanged();
    if (!gateway_->start()) {
        gateway_.reset();
        return;
    }
    refreshLink();
    renew_.start();
    certificateCheck_.start();
}

void WebPhoneService::savedPhonesChanged() {
    if (!gateway_)
        return;
    std::vector<Bytes> tokens;
    for (const SavedPhone& phone : model_.phones())
        tokens.push_back(phone.token);
    loadedTold_ = model_.phonesLoaded();
    gateway_->setSavedTokens(tokens, loadedTold_);
}

void WebPhoneService::refreshLink() {
    // The keychain's answer may leave the list as it was, which the model does not announce.
    if (gateway_ && !loadedTold_ && model_.phonesLoaded())
        savedPhonesChanged();
    QString link = gateway_ ? QString::fromStdString(gateway_->link()) : QString();
    // Most ticks end here, without redrawing the QR code or signalling.
    if (link == link_)
        return;
    link_ = link;
    qrImage_ = link.isEmpty() ? QImage() : QrImage::make(link);
    emit linkChanged();
}

} // namespace tavlo
