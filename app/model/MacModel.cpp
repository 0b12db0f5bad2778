#include "app/model/MacModel.h"

#include "TavloCore/pairing/Keychain.h"
#include "TavloCore/pairing/ManualLink.h"
#include "app/installer/LinuxCameraSystem.h"
#include "app/model/MainQueue.h"
#include "app/model/MainScheduler.h"
#include "app/model/ProblemReport.h"
#include "app/model/QrImage.h"
#include "app/model/SystemInfo.h"
#include "app/model/UpdateFeed.h"

#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <algorithm>
#include <cstdlib>

namespace tavlo {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

template <class T>
bool change(T& field, const T& value) {
    if (field == value)
        return false;
    field = value;
    return true;
}

// Placeholder tokens of the screenshot phones: never sent anywhere.
SavedPhone demoPhone(uint8_t fill, const char* name) {
    return SavedPhone{Bytes(16, fill), name};
}

} // namespace

MacModel::Services MacModel::Services::standard(std::shared_ptr<ReceiverEngineInterface> engine) {
    Services services{std::move(engine),
                      std::make_unique<LinuxCameraSystem>(LinuxCameraSystem::standard()),
                      std::make_unique<MainScheduler>(),
                      SiteSettings::standard(),
                      LoginItem::standard(),
                      [](const QUrl& address) { return QDesktopServices::openUrl(address); },
                      [] { return true; }};
    return services;
}

MacModel::MacModel(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)), main_(std::make_shared<MainQueue>(this)),
      version_(SystemInfo::ownVersion()) {
    startsAtLogin_ = services_.loginItem.enabled();
}

MacModel::~MacModel() {
    // No report reaches the model from here on; then the engine (with its threads) goes first.
    main_->close();
    services_.engine.reset();
    installer_.reset();
}

// Published setters: each signals only a real change.

void MacModel::setPhones(std::vector<SavedPhone> phones) {
    if (change(phones_, phones))
        emit phonesChanged();
}
void MacModel::setQrImage(const QImage& image, const QString& text) {
    bool changed = qrImage_.isNull() != image.isNull() || qrText_ != text;
    qrImage_ = image;
    qrText_ = text;
    if (changed)
        emit qrImageChanged();
}
void MacModel::setLive(bool value) {
    if (change(live_, value))
        emit liveChanged();
}
void MacModel::setConnecting(bool value) {
    if (change(connecting_, value))
        emit connectingChanged();
}
void MacModel::setPhoneName(const QString& value) {
    if (change(phoneName_, value))
        emit phoneNameChanged();
}
void MacModel::setMessage(const QString& value) {
    if (change(message_, value))
        emit messageChanged();
}
void MacModel::setHealthLevel(int value) {
    if (change(healthLevel_, value))
        emit healthLevelChanged();
}
void MacModel::setHealthText(const QString& value) {
    if (change(healthText_, value))
        emit healthTextChanged();
}
void MacModel::setReceivingMbps(double value) {
    if (change(receivingMbps_, value))
        emit receivingMbpsChanged();
}
void MacModel::setReceivedFps(double value) {
    if (change(receivedFps_, value))
        emit receivedFpsChanged();
}
void MacModel::setTargetFps(int value) {
    if (change(targetFps_, value))
        emit targetFpsChanged();
}
void MacModel::setPictureSize(const QString& value) {
    if (change(pictureSize_, value))
        emit pictureSizeChanged();
}
void MacModel::setCameraState(const CameraInstaller::State& value) {
    if (change(cameraState_, value))
        emit cameraStateChanged();
}
void MacModel::setAddingPhone(bool value) {
    if (change(addingPhone_, value))
        emit addingPhoneChanged();
}
void MacModel::setLinkText(const QString& text) {
    if (change(linkText_, text))
        emit linkTextChanged();
}
void MacModel::setLocalNetworkDenied(bool value) {
    if (change(localNetworkDenied_, value))
        emit localNetworkDeniedChanged();
}
void MacModel::setStartsAtLoginValue(bool value) {
    if (change(startsAtLogin_, value))
        emit startsAtLoginChanged();
}

void MacModel::start() {
    if (started_)
        return;
    started_ = true;

    if (const char* demo = std::getenv("TAVLO_DEMO")) {
        eligible_ = false;
        applyDemo(QString::fromUtf8(demo));
        return;
    }

    if (auto blob = Keychain::load(Keychain::phonesAccount))
        setPhones(SavedPhone::decode(*blob));

    std::weak_ptr<MainQueue> main = main_;
    services_.engine->setCallbacks({
        [this, main](const StreamClient::Event& event) {
            MainQueue::post(main, [this, event] { handle(event); });
        },
        [this, main](const std::string& code) {
            MainQueue::post(main, [this, code] {
                // A code asked for before a link or a scan took over arrives after its cancel: it
                // would show a code nobody can use any more.
                if (needsCode() && !streaming_)
                    makeQRImage(QString::fromStdString(code));
            });
        },
        [this, main](const FoundPhone& phone) {
            MainQueue::post(main, [this, phone] { paired(phone.ip, phone.port, phone.token); });
        },
        [this, main](const FoundPhone& phone) { MainQueue::post(main, [this, phone] { found(phone); }); },
    });

    installer_ = std::make_unique<CameraInstaller>(
        *services_.camera, [this](const CameraInstaller::State& state) { setCameraState(state); });
    installer_->activate();

    checkForUpdate();
    services_.scheduler->every(UpdateFeed::periodSeconds, [this] { checkForUpdate(); });

    if (needsCode())
        services_.engine->beginCode();
    watchSaved();
    startBrowser();
}

void MacModel::applyDemo(const QString& value) {
    if (value == "live" || value == "phones")
        setPhones({demoPhone(0xA1, "My iPhone"), demoPhone(0xB2, "Pixel 9")});
    if (value == "live") {
        setLive(true);
        setPhoneName("My iPhone");
        setHealthLevel(1);
        setHealthText(healthyText);
        setReceivingMbps(8.4);
        setReceivedFps(30.0);
        setTargetFps(30);
        setPictureSize(QString::fromUtf8("1920 \u00D7 1080"));
    } else if (value != "phones") {
        setPhones({});
        makeQRImage(demoCodeText);
    }
}

void MacModel::makeQRImage(const QString& text) {
    QImage image = QrImage::make(text);
    if (!image.isNull())
        setQrImage(image, text);
}

void MacModel::paired(uint32_t ip, uint16_t port, const Bytes& token) {
    paused_ = false;
    remember(token, {});
    setAddingPhone(false);
    setQrImage({}, {});
    setConnecting(true);
    streaming_ = true;
    lostSince_.reset();
    ++attempt_;
    setMessage({});
    services_.engine->connect(ip, port, token);
}

void MacModel::connectLink() {
    auto link = ManualLink::parse(linkText_.toStdString());
    if (!link) {
        setMessage(invalidLinkText);
        return;
    }
    setLinkText({});
    paused_ = false;
    services_.engine->cancelCode();
    bool saved = false;
    for (const SavedPhone& phone : phones_)
        saved = saved || phone.token == link->token;
    // The phone is saved only once it proves the token.
    if (saved)
        unsaved_.reset();
    else
        unsaved_ = SavedPhone{link->token, {}};
    setAddingPhone(false);
    setQrImage({}, {});
    setConnecting(true);
    streaming_ = true;
    lostSince_.reset();
    ++attempt_;
    setMessage({});
    services_.engine->connect(link->ip, link->port, link->token);
}

void MacModel::connectServed(uint16_t port, const Bytes& token, const std::string& name) {
    remember(token, name);
    if (!name.empty())
        setPhoneName(qs(name));
    paired(0x7F000001, port, token);
}

void MacModel::connect(const SavedPhone& phone) {
    paused_ = false;
    QString name = phone.name.empty() ? QString("your phone") : qs(phone.name);
    setMessage("Looking for " + name + ". Keep Tavlo open on it.");
    setConnecting(true);
    services_.engine->wake(phone.token);
    int64_t expected = ++attempt_;
    services_.scheduler->after(notFoundSeconds, [this, expected] { notFound(expected); });
}

void MacModel::notFound(int64_t expected) {
    if (attempt_ != expected || !connecting_ || live_ || streaming_)
        return;
    services_.engine->stopFinding();
    setConnecting(false);
    setMessage(notFoundText);
    watchSaved();
}

void MacModel::found(const FoundPhone& phone) {
    if (!phone.name.empty()) {
        setPhoneName(qs(phone.name));
        remember(phone.token, phone.name);
    }
    if (phone.port == 0)
        return;
    // A watcher's answer already on its way when the user disconnected must not connect again.
    if (paused_)
        return;
    setMessage({});
    setConnecting(true);
    if (!streaming_)
        lostSince_.reset();
    streaming_ = true;
    ++attempt_;
    services_.engine->connect(phone.ip, phone.port, phone.token);
}

void MacModel::handle(const StreamClient::Event& event) {
    // A client winding down after a give-up or a disconnect still reports; none of it counts.
    if (!streaming_)
        return;
    using Kind = StreamClient::Event::Kind;
    switch (event.kind) {
    case Kind::connecting:
        setConnecting(true);
        break;
    case Kind::authenticated:
        if (unsaved_) {
            SavedPhone phone = *unsaved_;
            remember(phone.token, phone.name);
            unsaved_.reset();
        }
        setMessage(authenticatedText);
        break;
    case Kind::waitingForVideo:
        setMessage(waitingText);
        break;
    case Kind::streaming:
        streamingStarted(event.width, event.height, event.fps, event.rotation);
        break;
    case Kind::health:
        healthMeasured(event.level, event.reason, event.receivingMbps, event.decodedFps);
        break;
    case Kind::disconnected:
        disconnected(qs(event.message));
        break;
    }
}

void MacModel::streamingStarted(int width, int height, int fps, int rotation) {
    setLive(true);
    setConnecting(false);
    setMessage({});
    lostSince_.reset();
    setHealthLevel(1);
    setHealthText(healthyText);
    bool quarterTurn = rotation == 90 || rotation == 270;
    setPictureSize(QString::number(quarterTurn ? height : width) + QString::fromUtf8(" \u00D7 ") +
                   QString::number(quarterTurn ? width : height));
    setTargetFps(fps);
}

void MacModel::healthMeasured(int level, const std::string& reason, double receivingMbps, double decodedFps) {
    setHealthLevel(level);
    setReceivingMbps(receivingMbps);
    setReceivedFps(decodedFps);
    if (reason == "decode")
        setHealthText(decodingSlowlyText);
    else if (reason == "transfer" || reason == "delivery")
        setHealthText(delayedText);
    else
        setHealthText(healthyText);
}

void MacModel::disconnected(const QString& text) {
    setLive(false);
    setConnecting(true);
    setHealthLevel(0);
    setHealthText({});
    setMessage(text);
    double now = services_.scheduler->now();
    if (!lostSince_)
        lostSince_ = now;
    if (text == qs(std::string(StreamClient::wrongKeyText))) {
        fail(unsaved_ ? linkRefusedText : phoneRefusedText);
        return;
    }
    if (now - *lostSince_ > giveUpSeconds)
        fail(unsaved_ ? linkLostText : phoneLostText);
    // Otherwise the client retries by itself and the engine looks for the phone again; the next
    // disconnected report checks the time again.
}

void MacModel::fail(const QString& message) {
    services_.engine->disconnect();
    setLive(false);
    setConnecting(false);
    setPhoneName({});
    setHealthLevel(0);
    setHealthText({});
    resetStats();
    streaming_ = false;
    lostSince_.reset();
    ++attempt_;
    if (unsaved_) {
        unsaved_.reset();
        setAddingPhone(!phones_.empty());
    }
    if (needsCode())
        services_.engine->beginCode();
    setMessage(message);
    watchSaved();
}

void MacModel::resetStats() {
    setReceivingMbps(0);
    setReceivedFps(0);
    setTargetFps(0);
    setPictureSize({});
}

void MacModel::disconnect() {
    services_.engine->disconnect();
    setLive(false);
    setConnecting(false);
    setPhoneName({});
    setHealthLevel(0);
    setHealthText({});
    resetStats();
    streaming_ = false;
    lostSince_.reset();
    unsaved_.reset();
    ++attempt_;
    setMessage({});
    paused_ = true;
    services_.engine->watch({});
}

void MacModel::watchSaved() {
    std::vector<Bytes> tokens;
    if (!paused_)
        for (const SavedPhone& phone : phones_)
            tokens.push_back(phone.token);
    services_.engine->watch(std::move(tokens));
}

void MacModel::remember(const Bytes& token, const std::string& name) {
    std::vector<SavedPhone> phones = phones_;
    auto same =
        std::find_if(phones.begin(), phones.end(), [&](const SavedPhone& p) { return p.token == token; });
    if (same != phones.end()) {
        if (!name.empty())
            same->name = name;
    } else {
        phones.insert(phones.begin(), SavedPhone{token, name});
        if (phones.size() > SavedPhone::maxCount)
            phones.pop_back();
    }
    setPhones(std::move(phones));
    savePhones();
}

void MacModel::savePhones() {
    Keychain::save(SavedPhone::encode(phones_), Keychain::phonesAccount);
}

void MacModel::remove(const SavedPhone& phone) {
    std::vector<SavedPhone> phones = phones_;
    std::erase(phones, phone);
    setPhones(std::move(phones));
    savePhones();
    if (phones_.empty())
        services_.engine->beginCode();
    watchSaved();
}

void MacModel::toggleAddingPhone() {
    setAddingPhone(!addingPhone_);
    if (needsCode()) {
        services_.engine->beginCode();
    } else {
        services_.engine->cancelCode();
        setQrImage({}, {});
    }
}

void MacModel::setStartsAtLogin(bool on) {
    if (on)
        services_.loginItem.registerItem();
    else
        services_.loginItem.unregisterItem();
    setStartsAtLoginValue(services_.loginItem.enabled());
}

void MacModel::startBrowser() {
    setLocalNetworkDenied(!services_.localNetworkAllowed());
}

void MacModel::approveCamera() {
    if (installer_)
        installer_->approve();
}

void MacModel::open(const QUrl& address) {
    if (address.isValid())
        services_.openUrl(address);
}

bool MacModel::isNewer(QStringView a, QStringView b) {
    return UpdateFeed::isNewer(a, b);
}

void MacModel::checkForUpdate() {
    if (!eligible_)
        return;
    QUrl feed = UpdateFeed::address(services_.site.base);
    if (!feed.isValid())
        return;
    if (!network_)
        network_ = new QNetworkAccessManager(this);
    QNetworkRequest request(feed);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(UpdateFeed::timeoutMs);
    QNetworkReply* reply = network_->get(request);
    // A feed of the size limit or more is never ours: stop reading it rather than hold it.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received >= UpdateFeed::sizeLimit)
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError)
            return;
        int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        auto offer = UpdateFeed::read(status, reply->read(UpdateFeed::sizeLimit), services_.site.base);
        if (offer)
            offerUpdate(offer->version, offer->link);
    });
}

void MacModel::offerUpdate(const QString& version, const QUrl& link) {
    if (!isNewer(version, version_))
        return;
    updateLink_ = link;
    if (change(updateVersion_, version))
        emit updateVersionChanged();
}

QString MacModel::diagnostics() const {
    QStringList lines;
    lines << "Tavlo " + version_ + " for Mac";
    lines << SystemInfo::deviceModel() + ", macOS " + SystemInfo::systemVersion();
    lines << "Camera extension: " + qs(cameraState_.description());
    QString connection = live_ ? "live" : connecting_ ? "connecting" : "not connected";
    lines << "Saved phones: " + QString::number(phones_.size()) + "; " + connection;
    if (live_)
        lines << QString::asprintf("Receiving %.1f Mbps, %.0f of %d fps, picture %s, health %d",
                                   receivingMbps_, receivedFps_, targetFps_,
                                   pictureSize_.toUtf8().constData(), healthLevel_);
    if (localNetworkDenied_)
        lines << "Local Network access is off";
    if (!message_.isEmpty())
        lines << "Last message: " + message_;
    return lines.join('\n');
}

void MacModel::reportProblem() {
    ProblemReport::Facts facts{version_, SystemInfo::deviceModel(), SystemInfo::systemVersion(),
                               diagnostics()};
    QByteArray page = ProblemReport::page(services_.site.base, facts);
    QUrl address = QUrl::fromEncoded(page, QUrl::StrictMode);
    if (!page.isEmpty() && address.isValid() && services_.openUrl(address))
        return;
    QUrl mail = ProblemReport::mail(services_.site.support, facts);
    if (mail.isValid())
        services_.openUrl(mail);
}

} // namespace tavlo
