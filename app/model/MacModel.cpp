/*
 * Turns what the engine, the saved phones, the camera installer, the timers and the user report
 * into one MacState, and emits signals as its fields change. Engine callbacks are posted to main_
 * and handled on the main thread. A connection starts in paired(), connectLink() or found(), which
 * run switchTo() before flow_ takes the new token; handle() then follows the client's events until
 * fail() or disconnect() ends the session. flow_ decides whether events and delayed checks still
 * count, health_ supplies the stream's health and saved_ the known phones. start() joins these
 * parts and has to run first.
 */
#include "app/model/MacModel.h"

#include "TavloCore/net/LocalNetwork.h"
#include "TavloCore/pairing/ManualLink.h"
#include "app/installer/LinuxCameraSystem.h"
#include "app/model/Diagnostics.h"
#include "app/model/MainQueue.h"
#include "app/model/MainScheduler.h"
#include "app/model/ProblemReport.h"
#include "app/model/QrImage.h"
#include "app/model/SystemInfo.h"
#include "app/model/UpdateFeed.h"

#include <QDesktopServices>
#include <algorithm>
#include <cmath>

namespace tavlo {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The fixed words of each notice; the two with words of their own have none here.
const char* fixedText(Notice notice) {
    switch (notice) {
    case Notice::invalidLink:
        return MacModel::invalidLinkText;
    case Notice::notFound:
        return MacModel::notFoundText;
    case Notice::authenticated:
        return MacModel::authenticatedText;
    case Notice::waiting:
        return MacModel::waitingText;
    case Notice::linkRefused:
        return MacModel::linkRefusedText;
    case Notice::phoneRefused:
        return MacModel::phoneRefusedText;
    case Notice::linkLost:
        return MacModel::linkLostText;
    case Notice::phoneLost:
        return MacModel::phoneLostText;
    case Notice::phonesUnreadable:
        return MacModel::phonesUnreadableText;
    case Notice::phonesUnsaved:
        return MacModel::phonesUnsavedText;
    // These have no text here, and say() with an empty text clears the line, so say(Notice::none)
    // is how a message is removed.
    case Notice::none:
    case Notice::looking:
    case Notice::streamError:
        break;
    }
    return "";
}

} // namespace

MacModel::Services MacModel::Services::standard(std::shared_ptr<ReceiverEngineInterface> engine) {
    Services services{std::move(engine),
                      std::make_unique<LinuxCameraSystem>(LinuxCameraSystem::standard()),
                      std::make_unique<MainScheduler>(),
                      SiteSettings::standard(),
                      LoginItem::standard(),
                      [](const QUrl& address) { return QDesktopServices::openUrl(address); },
                      [] { return !LocalNetwork::interfaces().empty(); }};
    return services;
}

MacModel::MacModel(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)), main_(std::make_shared<MainQueue>(this)),
      version_(SystemInfo::ownVersion()) {
    updates_ = new UpdateChecker(services_.site.base, version_, this);
    QObject::connect(updates_, &UpdateChecker::offered, this, &MacModel::offerUpdate);
    state_.startsAtLogin = services_.loginItem.enabled();
    if (!services_.savesPhones)
        saved_.keepInMemory();
}

MacModel::~MacModel() {
    // No report reaches the model from here on; then the engine (with its threads) goes first.
    main_->close();
    services_.engine.reset();
    // Built on services_.camera, so it goes while that still exists.
    installer_.reset();
}

template <class T>
void MacModel::set(T MacState::*field, const T& value, void (MacModel::*changed)()) {
    // An equal value emits nothing. The field is written before the signal, so a slot that reads
    // the state finds the new value.
    if (state_.*field == value)
        return;
    state_.*field = value;
    emit(this->*changed)();
}

// An empty text forces the kind to none, whatever kind was passed: a stream error without a
// message leaves no notice.
void MacModel::say(Notice notice, const QString& text) {
    // The kind first: whoever the change reaches reads both.
    state_.notice = text.isEmpty() ? Notice::none : notice;
    set(&MacState::message, text, &MacModel::messageChanged);
}

void MacModel::say(Notice notice) {
    const char* text = fixedText(notice);
    // browserPhone picks the words, so it must be settled before the notice is said.
    if (state_.browserPhone && notice == Notice::notFound)
        text = browserNotFoundText;
    else if (state_.browserPhone && notice == Notice::phoneLost)
        text = browserLostText;
    say(notice, QString(text));
}

void MacModel::publishPhones() {
    set(&MacState::phones, saved_.list(), &MacModel::phonesChanged);
}

void MacModel::setQrImage(const QImage& image, const QString& text) {
    // Images are compared only by being null or not; the text stands for the picture, since both
    // are set together.
    bool changed = state_.qrImage.isNull() != image.isNull() || state_.qrText != text;
    state_.qrImage = image;
    state_.qrText = text;
    if (changed)
        emit qrImageChanged();
}

void MacModel::setLinkText(const QString& text) {
    set(&MacState::linkText, text, &MacModel::linkTextChanged);
}

// Typing takes away the verdict on the last attempt, but not other lines such as the one about
// unsaved phones. connectLink() empties the field through setLinkText() instead, which leaves the
// notice alone.
void MacModel::editLinkText(const QString& text) {
    setLinkText(text);
    switch (state_.notice) {
    case Notice::invalidLink:
    case Notice::linkRefused:
    case Notice::linkLost:
    case Notice::notFound:
    case Notice::phoneRefused:
    case Notice::phoneLost:
        // While connecting, the line belongs to the attempt under way and stays.
        if (!state_.connecting)
            say(Notice::none);
        break;
    default:
        break;
    }
}

void MacModel::start() {
    if (started_)
        return;
    started_ = true;

    // A demo scene ends start() here: no phones are loaded, no engine callbacks are set and no
    // camera installer is made.
    if (auto demo = ScreenshotMode::value()) {
        updates_->setEligible(false);
        applyDemo(*demo);
        return;
    }

    // Both handlers are in place before load(), so nothing it reports is missed.
    saved_.onStored([this](bool saved) { phonesStored(saved); });
    saved_.onChanged([this] {
        publishPhones();
        watchSaved();
    });
    saved_.load([this] { phonesArrived(); });

    std::weak_ptr<MainQueue> main = main_;
    // Each callback copies its argument into the posted work, because the reference it gets need
    // not last until the main thread runs it. main_ is held weakly, so the callbacks do not keep
    // the queue alive.
    services_.engine->setCallbacks({
        [this, main](const StreamClient::Event& event) {
            MainQueue::post(main, [this, event] { handle(event); });
        },
        [this, main](const std::string& code) {
            MainQueue::post(main, [this, code] {
                // A code asked for before a link or a scan took over arrives after its cancel: it
                // would show a code nobody can use any more.
                if (needsCode() && !flow_.streaming())
                    makeQRImage(QString::fromStdString(code));
            });
        },
        [this, main](const FoundPhone& phone) {
            MainQueue::post(main, [this, phone] { paired(phone.ip, phone.port, phone.token); });
        },
        [this, main](const FoundPhone& phone) { MainQueue::post(main, [this, phone] { found(phone); }); },
    });

    installer_ =
        std::make_unique<CameraInstaller>(*services_.camera, [this](const CameraInstaller::State& state) {
            set(&MacState::cameraState, state, &MacModel::cameraStateChanged);
            publishHealth(); // a healthy stream reads differently while the camera is in trouble
        });
    installer_->activate();

    checkForUpdate();
    services_.scheduler->every(UpdateFeed::periodSeconds, [this] { checkForUpdate(); });

    services_.scheduler->after(phonesUnreadableSeconds, [this] { phonesLate(); });
    startBrowser();
}

void MacModel::phonesArrived() {
    // phonesReady is already true here when phonesLate() ran first, so the window has moved on
    // without the list.
    const bool late = state_.phonesReady;
    state_.phonesReady = true;
    state_.phones = saved_.list();
    // Emitted even for an empty list: phonesReady may have changed, and set() would stay silent
    // about that.
    emit phonesChanged();
    if (!late) {
        phonesKnown();
        return;
    }
    // The window already said they could not be read and may show a code: the list is here now.
    if (state_.notice == Notice::phonesUnreadable)
        say(Notice::none);
    // A code begun for want of phones is withdrawn once the list shows that it is not needed.
    if (!needsCode()) {
        services_.engine->cancelCode();
        setQrImage({}, {});
    }
    watchSaved();
}

void MacModel::phonesLate() {
    if (state_.phonesReady)
        return;
    // Set although nothing was read, so the window need not wait any longer; phonesArrived() can
    // still bring the list later.
    state_.phonesReady = true;
    emit phonesChanged();
    if (state_.notice == Notice::none)
        say(Notice::phonesUnreadable);
    phonesKnown();
}

void MacModel::phonesKnown() {
    // A link may have been opened while the phones were loading; its connection needs no code.
    if (needsCode() && !flow_.streaming())
        services_.engine->beginCode();
    watchSaved();
}

int MacModel::secondsLeft() const {
    auto since = flow_.lostSince();
    if (!since)
        return int(ConnectionFlow::giveUpSeconds);
    // Lost at 100 and asked at 104.3, 7.7 seconds remain and 8 is returned. Rounding up keeps 0
    // for the moment the time is over.
    double left = ConnectionFlow::giveUpSeconds - (services_.scheduler->now() - *since);
    return left <= 0 ? 0 : int(std::ceil(left));
}

void MacModel::switchTo(const Bytes& token) {
    // Compares with the token flow_ holds, so callers run this before flow_.begin() or
    // flow_.found() replaces it. For the same phone the name and figures stay through a
    // reconnection.
    if (token == flow_.current())
        return;
    set(&MacState::live, false, &MacModel::liveChanged);
    set(&MacState::reconnecting, false, &MacModel::reconnectingChanged);
    set(&MacState::phoneName, QString(), &MacModel::phoneNameChanged);
    state_.browserPhone = std::ranges::find(served_, token) != served_.end();
    health_.reset();
    publishHealth();
    resetStats();
}

void MacModel::publishHealth() {
    // One level for colour, sentence and meter: a healthy stream that video applications cannot see
    // is a problem to the user, so the camera's trouble raises it to the warning level.
    int level = health_.level();
    QString text;
    if (level > 0) {
        switch (health_.problem()) {
        case HealthDisplay::Problem::none: {
            using Case = CameraInstaller::State::Case;
            Case camera = state_.cameraState.kind();
            // An unknown state is not taken for trouble. problem() is none only up to level 1, so
            // in this case trouble turns a 1 into a 2.
            if (camera == Case::installed || camera == Case::unknown) {
                text = healthyText;
            } else {
                text = cameraTroubleText;
                level = std::max(level, 2);
            }
            break;
        }
        case HealthDisplay::Problem::decoding:
            text = decodingSlowlyText;
            break;
        case HealthDisplay::Problem::delay:
            text = delayedText;
            break;
        }
    }
    set(&MacState::healthLevel, level, &MacModel::healthLevelChanged);
    set(&MacState::healthText, text, &MacModel::healthTextChanged);
}

// The health fields are written directly, because in a demo health_ has no measurement to derive
// them from.
void MacModel::applyDemo(const QString& value) {
    MacState scene = ScreenshotMode::scene(value, state_);
    saved_.show(scene.phones);
    state_.phonesReady = true;
    publishPhones();
    set(&MacState::live, scene.live, &MacModel::liveChanged);
    set(&MacState::phoneName, scene.phoneName, &MacModel::phoneNameChanged);
    set(&MacState::healthLevel, scene.healthLevel, &MacModel::healthLevelChanged);
    set(&MacState::healthText, scene.live ? QString(healthyText) : QString(), &MacModel::healthTextChanged);
    set(&MacState::receivingMbps, scene.receivingMbps, &MacModel::receivingMbpsChanged);
    set(&MacState::receivedFps, scene.receivedFps, &MacModel::receivedFpsChanged);
    set(&MacState::targetFps, scene.targetFps, &MacModel::targetFpsChanged);
    set(&MacState::pictureSize, scene.pictureSize, &MacModel::pictureSizeChanged);
    set(&MacState::delayMs, scene.delayMs, &MacModel::delayMsChanged);
    if (!scene.qrText.isEmpty())
        makeQRImage(scene.qrText);
}

void MacModel::awaitSave() {
    // Said only after a while: a failure told at once would be hidden by the connection's own lines.
    services_.scheduler->after(phonesUnsavedSeconds, [this] {
        // A save still unanswered counts as failed for now; if it lands later, phonesStored()
        // takes the line away. saveFailed_ remembers a failure that could not be shown when it
        // came because another line was up.
        if (saved_.unanswered() > 0 || saveFailed_)
            phonesUnsaved();
    });
}

void MacModel::phonesStored(bool saved) {
    if (!saved) {
        saveFailed_ = true;
        phonesUnsaved();
    } else if (saved_.unanswered() == 0) {
        // The failure is forgotten only when no save is outstanding, since one answer says nothing
        // about the saves still to be answered.
        saveFailed_ = false;
        if (state_.notice == Notice::phonesUnsaved)
            say(Notice::none); // a late save has landed
    }
}

void MacModel::phonesUnsaved() {
    // The phone streams on; the line tells the user that it will be missing next time, unless it
    // would cover something more pressing.
    if (state_.notice == Notice::none || state_.notice == Notice::phonesUnreadable)
        say(Notice::phonesUnsaved);
}

void MacModel::makeQRImage(const QString& text) {
    QImage image = QrImage::make(text);
    if (!image.isNull())
        setQrImage(image, text);
}

void MacModel::paired(uint32_t ip, uint16_t port, const Bytes& token) {
    switchTo(token);
    flow_.begin(token, std::nullopt);
    // Saved at once with an empty name; found() and connectServed() call remember() again when
    // they have one.
    remember(token, {});
    connectTo(ip, port, token);
}

void MacModel::connectLink() {
    auto link = ManualLink::parse(state_.linkText.toStdString());
    if (!link) {
        say(Notice::invalidLink);
        return;
    }
    setLinkText({});
    // A code already on its way is dropped by the callback in start(), because flow_ is streaming
    // by the time it is handled.
    services_.engine->cancelCode();
    // The phone is saved only once it proves the token.
    std::optional<SavedPhone> unsaved;
    // For a known token `unsaved` stays empty, and a later failure is then told in the words for a
    // phone, not for a link.
    if (!saved_.contains(link->token))
        unsaved = SavedPhone{link->token, {}};
    switchTo(link->token);
    flow_.begin(link->token, std::move(unsaved));
    connectTo(link->ip, link->port, link->token);
}

void MacModel::connectTo(uint32_t ip, uint16_t port, const Bytes& token) {
    set(&MacState::addingPhone, false, &MacModel::addingPhoneChanged);
    setQrImage({}, {});
    set(&MacState::connecting, true, &MacModel::connectingChanged);
    say(Notice::none);
    // Comes last: the callers have already told flow_ of the connection, so handle() accepts the
    // events that follow.
    services_.engine->connect(ip, port, token);
}

void MacModel::connectServed(uint16_t port, const Bytes& token, const std::string& name) {
    // Each served token is kept once; switchTo() and connect() look here to tell a browser phone.
    if (std::ranges::find(served_, token) == served_.end())
        served_.push_back(token);
    // Set here as well, because switchTo() returns early when this phone is already the current
    // one.
    state_.browserPhone = true;
    paired(0x7F000001, port, token);
    remember(token, name);
    // Done after paired(), since switchTo() clears the name.
    if (!name.empty())
        set(&MacState::phoneName, qs(name), &MacModel::phoneNameChanged);
}

void MacModel::connect(const SavedPhone& phone) {
    QString name = phone.name.empty() ? QString("your phone") : qs(phone.name);
    // If look() gives 5, a phone found, a link or a disconnect makes it 6, and the check set below
    // finds its 5 out of date. look() also lifts a pause, during which flow_.found() would refuse
    // the phone's answer.
    int64_t expected = flow_.look();
    state_.browserPhone = std::ranges::find(served_, phone.token) != served_.end();
    say(Notice::looking, state_.browserPhone ? "Waiting for " + name + ". Open the page in its browser again."
                                             : "Looking for " + name + ". Keep Tavlo open on it.");
    set(&MacState::connecting, true, &MacModel::connectingChanged);
    // No connection is made here: found() makes it when the phone answers with a port.
    services_.engine->wake(phone.token);
    services_.scheduler->after(notFoundSeconds, [this, expected] { notFound(expected); });
}

void MacModel::notFound(int64_t expected) {
    if (!flow_.stillLooking(expected) || !state_.connecting || state_.live)
        return;
    services_.engine->stopFinding();
    set(&MacState::connecting, false, &MacModel::connectingChanged);
    say(Notice::notFound);
    watchSaved();
}

void MacModel::found(const FoundPhone& phone) {
    // Identify answers and early wake answers (port 0) only rename; an answer already on its way when
    // the user disconnected connects nothing.
    const bool connects = phone.port != 0 && !flow_.paused();
    if (connects)
        switchTo(phone.token);
    if (!phone.name.empty()) {
        // Only the phone being connected names the window; another's late answer renames its entry.
        if (connects || phone.token == flow_.current())
            set(&MacState::phoneName, qs(phone.name), &MacModel::phoneNameChanged);
        remember(phone.token, phone.name);
    }
    // flow_.found() marks the connection as wanted, so it must not run for an answer that only
    // renames; `connects` is tested first for that reason.
    if (!connects || !flow_.found(phone.token))
        return;
    say(Notice::none);
    set(&MacState::connecting, true, &MacModel::connectingChanged);
    services_.engine->connect(phone.ip, phone.port, phone.token);
}

void MacModel::handle(const StreamClient::Event& event) {
    // A client winding down after a give-up or a disconnect still reports; none of it counts.
    if (!flow_.streaming())
        return;
    using Kind = StreamClient::Event::Kind;
    switch (event.kind) {
    case Kind::connecting:
        set(&MacState::connecting, true, &MacModel::connectingChanged);
        break;
    case Kind::authenticated:
        // Gives the phone of a link once; a reconnection that authenticates again has nothing left
        // to save.
        if (auto phone = flow_.authenticated())
            remember(phone->token, phone->name);
        say(Notice::authenticated);
        break;
    case Kind::waitingForVideo:
        say(Notice::waiting);
        break;
    case Kind::streaming:
        streamingStarted(event.width, event.height, event.fps, event.rotation);
        break;
    case Kind::health:
        healthMeasured(event.level, event.reason, event.receivingMbps, event.decodedFps);
        break;
    case Kind::disconnected:
        disconnected(event);
        break;
    case Kind::timing:
        set(&MacState::delayMs, event.delayMs, &MacModel::delayMsChanged);
        break;
    }
}

void MacModel::streamingStarted(int width, int height, int fps, int rotation) {
    set(&MacState::live, true, &MacModel::liveChanged);
    set(&MacState::connecting, false, &MacModel::connectingChanged);
    say(Notice::none);
    set(&MacState::reconnecting, false, &MacModel::reconnectingChanged);
    // Clears the time of the loss, so the next one gets the full 12 seconds.
    flow_.videoFlowing();
    health_.healthy();
    publishHealth();
    // A 1920 by 1080 stream with rotation 90 reads 1080 × 1920; a rotation of 180 keeps the order.
    bool quarterTurn = rotation == 90 || rotation == 270;
    set(&MacState::pictureSize,
        QString::number(quarterTurn ? height : width) + QString::fromUtf8(" \u00D7 ") +
            QString::number(quarterTurn ? width : height),
        &MacModel::pictureSizeChanged);
    set(&MacState::targetFps, fps, &MacModel::targetFpsChanged);
}

void MacModel::healthMeasured(int level, HealthReason reason, double receivingMbps, double decodedFps) {
    set(&MacState::receivingMbps, receivingMbps, &MacModel::receivingMbpsChanged);
    set(&MacState::receivedFps, decodedFps, &MacModel::receivedFpsChanged);
    health_.measured(level, reason);
    publishHealth();
}

void MacModel::disconnected(const StreamClient::Event& event) {
    // Video that stops keeps its view and figures while the connection is made again.
    const bool hadVideo = state_.live || state_.reconnecting;
    set(&MacState::live, false, &MacModel::liveChanged);
    set(&MacState::connecting, true, &MacModel::connectingChanged);
    health_.reset();
    publishHealth();
    // This line lasts while the client keeps trying; fail() replaces it with its own.
    say(Notice::streamError, qs(event.message));
    // An unsaved phone tells a link from a saved phone. It is looked up before fail(), whose
    // giveUp() takes it out of flow_.
    const bool byLink = flow_.unsaved().has_value();
    const ConnectionFlow::Verdict verdict = flow_.lost(event.failure, services_.scheduler->now());
    set(&MacState::reconnecting, hadVideo && verdict == ConnectionFlow::Verdict::keepTrying,
        &MacModel::reconnectingChanged);
    switch (verdict) {
    case ConnectionFlow::Verdict::refused:
        fail(byLink ? Notice::linkRefused : Notice::phoneRefused);
        break;
    case ConnectionFlow::Verdict::lost:
        fail(byLink ? Notice::linkLost : Notice::phoneLost);
        break;
    case ConnectionFlow::Verdict::keepTrying:
        // The client retries by itself and the engine looks for the phone again. The countdown the
        // window shows ends on time, whether or not another report comes by then.
        if (flow_.lostSince() == services_.scheduler->now()) {
            const double since = *flow_.lostSince();
            services_.scheduler->after(giveUpSeconds, [this, since] {
                if (flow_.streaming() && flow_.lostSince() == since)
                    fail(flow_.unsaved() ? Notice::linkLost : Notice::phoneLost);
            });
        }
        break;
    }
}

// Ends the engine's connection and what the window shows of it, but leaves flow_ alone: fail()
// follows with giveUp() and disconnect() with pause(), and from then on handle() drops late
// events.
void MacModel::endSession() {
    services_.engine->disconnect();
    set(&MacState::live, false, &MacModel::liveChanged);
    set(&MacState::connecting, false, &MacModel::connectingChanged);
    set(&MacState::reconnecting, false, &MacModel::reconnectingChanged);
    set(&MacState::phoneName, QString(), &MacModel::phoneNameChanged);
    health_.reset();
    publishHealth();
    resetStats();
}

void MacModel::fail(Notice notice) {
    endSession();
    // giveUp() yields a phone only when a link's phone had not proved its token yet. The adding
    // view is then opened again if other phones are saved.
    if (flow_.giveUp())
        set(&MacState::addingPhone, !saved_.empty(), &MacModel::addingPhoneChanged);
    if (needsCode())
        services_.engine->beginCode();
    // Said after the session has ended, over the stream error that disconnected() may have put up.
    say(notice);
    watchSaved();
}

void MacModel::disconnect() {
    endSession();
    // Comes before watchSaved(), which then hands the engine an empty list instead of the saved
    // phones.
    flow_.pause();
    say(Notice::none);
    watchSaved();
}

void MacModel::resetStats() {
    set(&MacState::receivingMbps, 0.0, &MacModel::receivingMbpsChanged);
    set(&MacState::receivedFps, 0.0, &MacModel::receivedFpsChanged);
    set(&MacState::targetFps, 0, &MacModel::targetFpsChanged);
    set(&MacState::pictureSize, QString(), &MacModel::pictureSizeChanged);
    set(&MacState::delayMs, 0.0, &MacModel::delayMsChanged);
}

void MacModel::watchSaved() {
    services_.engine->watch(flow_.paused() ? std::vector<Bytes>{} : saved_.tokens());
}

void MacModel::remember(const Bytes& token, const std::string& name) {
    // The list is published without waiting for the save to be answered; awaitSave() looks at the
    // outcome later.
    saved_.remember(token, name);
    publishPhones();
    awaitSave();
}

void MacModel::remove(const SavedPhone& phone) {
    saved_.remove(phone);
    publishPhones();
    awaitSave();
    if (saved_.empty())
        services_.engine->beginCode();
    watchSaved();
}

void MacModel::toggleAddingPhone() {
    set(&MacState::addingPhone, !state_.addingPhone, &MacModel::addingPhoneChanged);
    // Asked after addingPhone has flipped. When no code is needed, one still under way is
    // cancelled and its picture removed.
    if (needsCode()) {
        services_.engine->beginCode();
    } else {
        services_.engine->cancelCode();
        setQrImage({}, {});
    }
}

void MacModel::setStartsAtLogin(bool on) {
    // The state is afterwards taken from what enabled() reads back, not from `on`, so a write that
    // failed is not shown as done.
    if (on)
        services_.loginItem.registerItem();
    else
        services_.loginItem.unregisterItem();
    set(&MacState::startsAtLogin, services_.loginItem.enabled(), &MacModel::startsAtLoginChanged);
}

// Starts no search itself: it asks whether a local network can be used and records the opposite.
void MacModel::startBrowser() {
    set(&MacState::localNetworkDenied, !services_.localNetworkAllowed(),
        &MacModel::localNetworkDeniedChanged);
}

void MacModel::approveCamera() {
    // There is no installer before start(), nor in a demo.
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
    updates_->check();
}

void MacModel::offerUpdate(const QString& version, const QUrl& link) {
    // The link is stored without a signal of its own, so it has to be in place before the
    // version's signal makes readers look.
    state_.updateLink = link;
    set(&MacState::updateVersion, version, &MacModel::updateVersionChanged);
}

QString MacModel::diagnostics() const {
    return Diagnostics::lines(state_, {version_, SystemInfo::deviceModel(), SystemInfo::systemVersion(),
                                       SystemInfo::desktop(), SystemInfo::cameraLines()});
}

void MacModel::reportProblem() {
    ProblemReport::Facts facts{version_, SystemInfo::deviceModel(), SystemInfo::systemVersion(),
                               diagnostics()};
    QByteArray page = ProblemReport::page(services_.site.base, facts);
    // The page is parsed as already encoded text. Strict mode makes malformed input an invalid
    // address, which leads to the mail below, as do an empty page and an address that could not be
    // opened.
    QUrl address = QUrl::fromEncoded(page, QUrl::StrictMode);
    if (!page.isEmpty() && address.isValid() && services_.openUrl(address))
        return;
    QUrl mail = ProblemReport::mail(services_.site.support, facts);
    if (mail.isValid())
        services_.openUrl(mail);
}

} // namespace tavlo
