#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/pairing/FoundPhone.h"
#include "TavloCore/pairing/SavedPhone.h"
#include "TavloCore/receiver/StreamClient.h"
#include "app/engine/ReceiverEngineInterface.h"
#include "app/installer/CameraInstaller.h"
#include "app/model/LoginItem.h"
#include "app/model/Scheduler.h"
#include "app/model/SiteSettings.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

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
    Q_PROPERTY(QString phoneName READ phoneName NOTIFY phoneNameChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(int healthLevel READ healthLevel NOTIFY healthLevelChanged)
    Q_PROPERTY(QString healthText READ healthText NOTIFY healthTextChanged)
    Q_PROPERTY(double receivingMbps READ receivingMbps NOTIFY receivingMbpsChanged)
    Q_PROPERTY(double receivedFps READ receivedFps NOTIFY receivedFpsChanged)
    Q_PROPERTY(int targetFps READ targetFps NOTIFY targetFpsChanged)
    Q_PROPERTY(QString pictureSize READ pictureSize NOTIFY pictureSizeChanged)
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
        // Linux has no Local Network permission: the standard check always allows.
        std::function<bool()> localNetworkAllowed;

        static Services standard(std::shared_ptr<ReceiverEngineInterface> engine);
    };

    // Fixed texts the model shows.
    static constexpr const char* invalidLinkText = "Paste the complete link copied from your phone.";
    static constexpr const char* notFoundText = "Phone not found. Open Tavlo on it, then click Connect.";
    static constexpr const char* authenticatedText = "Phone authenticated. Waiting for its camera.";
    static constexpr const char* waitingText = "Waiting for video.";
    static constexpr const char* linkRefusedText =
        "That link was not accepted. Copy a new link from your phone, or scan the code.";
    static constexpr const char* phoneRefusedText =
        "This phone no longer accepts this Mac. Remove it, then add it again.";
    static constexpr const char* linkLostText =
        "Could not connect. Keep the camera running on your phone and use the same network.";
    static constexpr const char* phoneLostText =
        "Connection lost. Start the camera on your phone, or click Connect.";
    static constexpr const char* healthyText = "Connection is healthy";
    static constexpr const char* decodingSlowlyText = "This Mac is decoding slowly. Close busy apps.";
    static constexpr const char* delayedText = "Video is delayed. Move closer to Wi-Fi or try USB.";
    static constexpr const char* demoCodeText = "tvl-pair://app-store-screenshot";

    static constexpr double notFoundSeconds = 20;
    static constexpr double giveUpSeconds = 12;

    explicit MacModel(Services services, QObject* parent = nullptr);
    ~MacModel() override;

    // Published state.
    const std::vector<SavedPhone>& phones() const { return phones_; }
    QImage qrImage() const { return qrImage_; }
    bool live() const { return live_; }
    bool connecting() const { return connecting_; }
    QString phoneName() const { return phoneName_; }
    QString message() const { return message_; }
    int healthLevel() const { return healthLevel_; }
    QString healthText() const { return healthText_; }
    double receivingMbps() const { return receivingMbps_; }
    double receivedFps() const { return receivedFps_; }
    int targetFps() const { return targetFps_; }
    QString pictureSize() const { return pictureSize_; }
    CameraInstaller::State cameraState() const { return cameraState_; }
    bool addingPhone() const { return addingPhone_; }
    QString linkText() const { return linkText_; }
    bool localNetworkDenied() const { return localNetworkDenied_; }
    bool startsAtLogin() const { return startsAtLogin_; }
    // Empty while no update is offered.
    QString updateVersion() const { return updateVersion_; }
    QUrl updateLink() const { return updateLink_; }

    // No saved phone, or the user is adding one: a pairing code is shown.
    bool needsCode() const { return phones_.empty() || addingPhone_; }
    // The text of the shown pairing code (empty without one), for the headless printer.
    QString qrText() const { return qrText_; }
    // This copy's version, as the footer and the report show it.
    QString version() const { return version_; }
    const SiteSettings& site() const { return services_.site; }

    // Operations of the views.
    void start();
    void toggleAddingPhone();
    void setLinkText(const QString& text);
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
    // The camera's approval step ("Open System Settings"): loads the loopback module as administrator.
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
    void phoneNameChanged();
    void messageChanged();
    void healthLevelChanged();
    void healthTextChanged();
    void receivingMbpsChanged();
    void receivedFpsChanged();
    void targetFpsChanged();
    void pictureSizeChanged();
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
    void healthMeasured(int level, const std::string& reason, double receivingMbps, double decodedFps);
    void disconnected(const QString& text);

    void fail(const QString& message);
    void resetStats();
    void remember(const Bytes& token, const std::string& name);
    void watchSaved();
    void notFound(int64_t expected);
    void savePhones();
    void applyDemo(const QString& value);
    void offerUpdate(const QString& version, const QUrl& link);

    void setPhones(std::vector<SavedPhone> phones);
    void setQrImage(const QImage& image, const QString& text);
    void setLive(bool value);
    void setConnecting(bool value);
    void setPhoneName(const QString& value);
    void setMessage(const QString& value);
    void setHealthLevel(int value);
    void setHealthText(const QString& value);
    void setReceivingMbps(double value);
    void setReceivedFps(double value);
    void setTargetFps(int value);
    void setPictureSize(const QString& value);
    void setCameraState(const CameraInstaller::State& value);
    void setAddingPhone(bool value);
    void setLocalNetworkDenied(bool value);
    void setStartsAtLoginValue(bool value);

    // Every field is touched on the main thread only.
    Services services_;
    std::shared_ptr<MainQueue> main_; // what the engine's callbacks post through, weakly
    std::unique_ptr<CameraInstaller> installer_;
    QNetworkAccessManager* network_ = nullptr; // child of this model, made for the first check
    QString version_;

    std::vector<SavedPhone> phones_;
    QImage qrImage_;
    QString qrText_;
    bool live_ = false;
    bool connecting_ = false;
    QString phoneName_;
    QString message_;
    int healthLevel_ = 0;
    QString healthText_;
    double receivingMbps_ = 0;
    double receivedFps_ = 0;
    int targetFps_ = 0;
    QString pictureSize_;
    CameraInstaller::State cameraState_;
    bool addingPhone_ = false;
    QString linkText_;
    bool localNetworkDenied_ = false;

    bool started_ = false;
    bool paused_ = false;
    std::optional<SavedPhone> unsaved_;
    bool streaming_ = false;
    std::optional<double> lostSince_;
    int64_t attempt_ = 0;
    bool startsAtLogin_ = false;
    QString updateVersion_;
    QUrl updateLink_;
    bool eligible_ = true; // for update checks; decided at start
};

} // namespace tavlo
