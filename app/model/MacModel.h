#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/pairing/FoundPhone.h"
#include "TavloCore/pairing/SavedPhone.h"
#include "TavloCore/receiver/StreamClient.h"
#include "app/engine/ReceiverEngineInterface.h"
#include "app/installer/CameraInstaller.h"
#include "app/model/ConnectionFlow.h"
#include "app/model/HealthDisplay.h"
#include "app/model/LoginItem.h"
#include "app/model/MacState.h"
#include "app/model/SavedPhones.h"
#include "app/model/Scheduler.h"
#include "app/model/ScreenshotMode.h"
#include "app/model/SiteSettings.h"
#include "app/model/UpdateChecker.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavlo {

class MainQueue;

// The application's one observable state: what the window, the menu and the headless printer show,
// and the operations they call. It turns the receiver engine's reports into what the user sees and
// alone decides when to connect, when to keep trying and when to give up. Main thread only: every
// engine report is moved onto the main thread before it touches anything.
class MacModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::vector<tavlo::SavedPhone> phones READ phones NOTIFY phonesChanged)
    Q_PROPERTY(QImage qrImage READ qrImage NOTIFY qrImageChanged)
    Q_PROPERTY(bool live READ live NOTIFY liveChanged)
    Q_PROPERTY(bool connecting READ connecting NOTIFY connectingChanged)
    Q_PROPERTY(bool reconnecting READ reconnecting NOTIFY reconnectingChanged)
    Q_PROPERTY(QString phoneName READ phoneName NOTIFY phoneNameChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(int healthLevel READ healthLevel NOTIFY healthLevelChanged)
    Q_PROPERTY(QString healthText READ healthText NOTIFY healthTextChanged)
    Q_PROPERTY(double receivingMbps READ receivingMbps NOTIFY receivingMbpsChanged)
    Q_PROPERTY(double receivedFps READ receivedFps NOTIFY receivedFpsChanged)
    Q_PROPERTY(int targetFps READ targetFps NOTIFY targetFpsChanged)
    Q_PROPERTY(QString pictureSize READ pictureSize NOTIFY pictureSizeChanged)
    Q_PROPERTY(double delayMs READ delayMs NOTIFY delayMsChanged)
    Q_PROPERTY(tavlo::CameraInstaller::State cameraState READ cameraState NOTIFY cameraStateChanged)
    Q_PROPERTY(bool addingPhone READ addingPhone NOTIFY addingPhoneChanged)
    Q_PROPERTY(QString linkText READ linkText WRITE setLinkText NOTIFY linkTextChanged)
    Q_PROPERTY(bool localNetworkDenied READ localNetworkDenied NOTIFY localNetworkDeniedChanged)
    Q_PROPERTY(bool startsAtLogin READ startsAtLogin NOTIFY startsAtLoginChanged)
    Q_PROPERTY(QString updateVersion READ updateVersion NOTIFY updateVersionChanged)

public:
    // What the model works with. `standard` gives the real ones around a given engine; tests replace
    // the engine, the camera's system, the clock, the site and the opener.
    struct Services {
        std::shared_ptr<ReceiverEngineInterface> engine;
        std::unique_ptr<CameraSystem> camera;
        std::unique_ptr<Scheduler> scheduler;
        SiteSettings site;
        LoginItem loginItem;
        // Opens an address in the user's browser or mail program; whether it could.
        std::function<bool(const QUrl&)> openUrl;
        // Linux has no Local Network permission; what stops Tavlo reaching a phone is a computer
        // without a usable network, which the standard check looks for.
        std::function<bool()> localNetworkAllowed;
        // Whether phones are written to the keychain; a headless run saves only when asked.
        bool savesPhones = true;

        static Services standard(std::shared_ptr<ReceiverEngineInterface> engine);
    };

    // Fixed texts the model shows.
    static constexpr const char* invalidLinkText = "Paste the complete link copied from your phone.";
    static constexpr const char* notFoundText = "Phone not found. Open Tavlo on it, then click Connect.";
    // The same for a phone that streams from its browser: reconnecting is the page's to do.
    static constexpr const char* browserNotFoundText =
        "Phone not found. Open the page in its browser again: it connects by itself.";
    static constexpr const char* browserLostText =
        "Connection lost. Open the page in the phone's browser again: it connects by itself.";
    static constexpr const char* authenticatedText = "Phone authenticated. Waiting for its camera.";
    static constexpr const char* waitingText = "Waiting for video.";
    static constexpr const char* linkRefusedText =
        "That link was not accepted. Copy a new link from your phone, or scan the code.";
    static constexpr const char* phoneRefusedText =
        "This phone no longer accepts this computer. Remove it, then add it again.";
    static constexpr const char* linkLostText =
        "Could not connect. Keep the camera running on your phone and use the same network.";
    static constexpr const char* phoneLostText =
        "Connection lost. Start the camera on your phone, or click Connect.";
    static constexpr const char* healthyText = "Connection is healthy";
    // A healthy stream while the camera service is in trouble: the phone is fine, video apps see nothing.
    static constexpr const char* cameraTroubleText = "Connected, but video apps cannot see the camera yet.";
    static constexpr const char* decodingSlowlyText = "This computer is decoding slowly. Close busy apps.";
    static constexpr const char* delayedText = "Video is delayed. Move closer to Wi-Fi or try USB.";
    static constexpr const char* phonesUnreadableText =
        "Saved phones cannot be read: the keyring does not answer. You can still add a phone.";
    // A save of the phones that failed, or that the keyring has not answered in phonesUnsavedSeconds.
    static constexpr const char* phonesUnsavedText = "Phones cannot be saved: the keyring does not answer.";
    static constexpr const char* demoCodeText = ScreenshotMode::codeText;

    static constexpr double notFoundSeconds = 20;
    // How long the keychain may take to give the saved phones before the window says it cannot.
    static constexpr double phonesUnreadableSeconds = 3;
    // How long a save of the phones may take before the window says it cannot be saved.
    static constexpr double phonesUnsavedSeconds = 3;
    static constexpr double giveUpSeconds = ConnectionFlow::giveUpSeconds;

    explicit MacModel(Services services, QObject* parent = nullptr);
    ~MacModel() override;

    // Published state.
    // Whether the saved phones were read from the keychain (until then `phones` may lack some).
    bool phonesLoaded() const { return saved_.loaded(); }
    const std::vector<SavedPhone>& phones() const { return state_.phones; }
    QImage qrImage() const { return state_.qrImage; }
    bool live() const { return state_.live; }
    bool connecting() const { return state_.connecting; }
    bool reconnecting() const { return state_.reconnecting; }
    bool phonesReady() const { return state_.phonesReady; }
    // While reconnecting: whole seconds left before the model gives up (at least 0).
    int secondsLeft() const;
    QString phoneName() const { return state_.phoneName; }
    bool browserPhone() const { return state_.browserPhone; }
    QString message() const { return state_.message; }
    Notice notice() const { return state_.notice; }
    int healthLevel() const { return state_.healthLevel; }
    QString healthText() const { return state_.healthText; }
    double receivingMbps() const { return state_.receivingMbps; }
    double receivedFps() const { return state_.receivedFps; }
    int targetFps() const { return state_.targetFps; }
    QString pictureSize() const { return state_.pictureSize; }
    double delayMs() const { return state_.delayMs; }
    CameraInstaller::State cameraState() const { return state_.cameraState; }
    bool addingPhone() const { return state_.addingPhone; }
    QString linkText() const { return state_.linkText; }
    bool localNetworkDenied() const { return state_.localNetworkDenied; }
    bool startsAtLogin() const { return state_.startsAtLogin; }
    // Empty while no update is offered.
    QString updateVersion() const { return state_.updateVersion; }
    QUrl updateLink() const { return state_.updateLink; }
    const MacState& state() const { return state_; }

    // No saved phone, or the user is adding one: a pairing code is shown.
    bool needsCode() const { return state_.phones.empty() || state_.addingPhone; }
    // The text of the shown pairing code (empty without one), for the headless printer.
    QString qrText() const { return state_.qrText; }
    // This copy's version, as the footer and the report show it.
    QString version() const { return version_; }
    const SiteSettings& site() const { return services_.site; }

    // Operations of the views.
    void start();
    void toggleAddingPhone();
    void setLinkText(const QString& text);
    // The user edited the link field: an error about an earlier link or connection goes away.
    void editLinkText(const QString& text);
    void connectLink();
    void connect(const SavedPhone& phone);
    // A phone whose stream this computer serves itself on loopback (the web phone gateway): keep it
    // and connect to it now, as after a scanned code.
    void connectServed(uint16_t port, const Bytes& token, const std::string& name);
    void remove(const SavedPhone& phone);
    void disconnect();
    void setStartsAtLogin(bool on);
    void startBrowser();
    void reportProblem();
    void checkForUpdate();
    // The camera's approval step ("Load the camera module"): loads the loopback module as administrator.
    void approveCamera();
    // Opens an address (the download, the product site) with the services' opener.
    void open(const QUrl& address);

    // The block of diagnostic lines of a problem report.
    QString diagnostics() const;

    // Whether `a` is a newer version than `b`.
    static bool isNewer(QStringView a, QStringView b);

signals:
    void phonesChanged();
    void qrImageChanged();
    void liveChanged();
    void connectingChanged();
    void reconnectingChanged();
    void phoneNameChanged();
    void messageChanged();
    void healthLevelChanged();
    void healthTextChanged();
    void receivingMbpsChanged();
    void receivedFpsChanged();
    void targetFpsChanged();
    void pictureSizeChanged();
    void delayMsChanged();
    void cameraStateChanged();
    void addingPhoneChanged();
    void linkTextChanged();
    void localNetworkDeniedChanged();
    void startsAtLoginChanged();
    void updateVersionChanged();

private:
    // Entered on the main thread from the engine's reports.
    void paired(uint32_t ip, uint16_t port, const Bytes& token);
    void found(const FoundPhone& phone);
    void handle(const StreamClient::Event& event);
    void makeQRImage(const QString& text);
    void streamingStarted(int width, int height, int fps, int rotation);
    void healthMeasured(int level, HealthReason reason, double receivingMbps, double decodedFps);
    void disconnected(const StreamClient::Event& event);

    void phonesArrived();
    void phonesLate();
    // A save of the phones was answered (`saved`: taken), or is late.
    void phonesStored(bool saved);
    void phonesUnsaved();
    // Looks again after phonesUnsavedSeconds whether the saves made so far were taken.
    void awaitSave();
    // Shows the saved-phone state once the list is known: a code when none is saved, the watchers.
    void phonesKnown();
    // A connection to another phone than the one shown begins: nothing of the old one stays.
    void switchTo(const Bytes& token);
    void publishHealth();
    // Connecting to a known address, once the flow has begun.
    void connectTo(uint32_t ip, uint16_t port, const Bytes& token);
    // Ends the session the user sees: the engine's connection, the shown figures and the flow's intent.
    void endSession();
    void fail(Notice notice);
    void resetStats();
    void remember(const Bytes& token, const std::string& name);
    void watchSaved();
    void notFound(int64_t expected);
    void applyDemo(const QString& value);
    void offerUpdate(const QString& version, const QUrl& link);
    void publishPhones();
    void setQrImage(const QImage& image, const QString& text);

    // Sets one published field and signals a real change.
    template <class T>
    void set(T MacState::*field, const T& value, void (MacModel::*changed)());
    // Shows `text` as the message, of kind `notice` (none when the text is empty).
    void say(Notice notice, const QString& text);
    // Shows the fixed text of `notice`, in its browser phone's words when the phone shown is one.
    void say(Notice notice);

    // Every field is touched on the main thread only.
    Services services_;
    std::shared_ptr<MainQueue> main_; // what the engine's callbacks post through, weakly
    std::unique_ptr<CameraInstaller> installer_;
    UpdateChecker* updates_; // child of this model
    QString version_;

    MacState state_;
    SavedPhones saved_;
    ConnectionFlow flow_;
    HealthDisplay health_;
    bool started_ = false;
    std::vector<Bytes> served_; // main thread; the tokens of browser phones met since the start
    bool saveFailed_ = false;   // main thread; a save was refused since all were last taken
};

} // namespace tavlo
