#pragma once

#include "TavloCore/pairing/SavedPhone.h"
#include "app/installer/CameraFailure.h"

#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace tavlo {

class CameraPreview;
class Card;
class CommandField;
class ElidedLabel;
class GlassButton;
class HealthMeter;
class MacModel;
class Reading;
class StatusPill;

// The main window's content: from each kind of phone's way in and pairing, through the saved phones, to
// watching the connection. It shows the model's state and calls its operations; its only state of
// its own is the phone waiting for the user to confirm its removal.
class MacView : public QWidget {
    Q_OBJECT
public:
    static constexpr int windowWidth = 460;
    static constexpr int minimumHeight = 600;

    static constexpr const char* approvalText =
        "Allow the camera: load its module as administrator with the button below, or run this command in "
        "a terminal:";
    static constexpr const char* approvalCommand =
        "sudo modprobe v4l2loopback exclusive_caps=1 card_label=\"Phone Webcam\"";
    static constexpr const char* approveButtonText = "Load the camera module";
    static constexpr const char* restartText =
        "Restart your computer into its new kernel to finish setting up the camera.";
    // The camera service is not next to the application: a copy that was moved out of its package.
    static constexpr const char* moveText =
        "Install Tavlo with its camera service tavlo-camera, then open it again.";
    static constexpr const char* genericText =
        "The camera could not be set up. Run tavlo --check in a terminal to see why.";
    static constexpr const char* packageText =
        "Install the camera module: sudo apt install v4l2loopback-dkms, then open Tavlo again.";
    // Why the camera is not set up, in the words of the window and of the headless run.
    static QString cameraFailureText(const CameraFailure& failure);
    // The first card: how each kind of phone joins.
    static constexpr const char* getStartedTitle = "FIRST, CHOOSE HOW YOUR PHONE JOINS";
    static constexpr const char* browserWayText =
        "Any phone: scan the code under \u201CUse the phone's browser\u201D with its camera. No app needed.";
    static constexpr const char* linuxWayText =
        "A Linux device: run tavlo-phone with the pairing code below (Copy pairing code).";
    static constexpr const char* appWayText =
        "A phone with the Tavlo app: open it, tap Scan and point it at the "
        "pairing code.";
    static constexpr const char* addPhoneText =
        "Scan this code with the Tavlo app, or copy it for tavlo-phone on a Linux device.";
    static constexpr const char* keepOpenText = "Keep Tavlo open on your phone.";
    static constexpr const char* keepPageOpenText = "Keep the page open in the phone's browser.";
    static constexpr const char* readingPhonesText = "Reading your saved phones from the keyring\u2026";
    static constexpr const char* lastFiguresText = "Last figures before the connection was lost.";
    static constexpr const char* localNetworkText =
        "Tavlo cannot reach your phone. Connect this computer to Wi-Fi or Ethernet, or to the phone by USB.";

    // The size a phone can scan from: the QR code is never drawn smaller.
    static constexpr int qrSize = 176;

    explicit MacView(MacModel& model, QWidget* parent = nullptr);
    // A further section of the pairing state, shown above the footer (the web phone's card): hidden
    // while a phone is connected or being connected, and until the saved phones are known.
    void addSection(QWidget* section);
    ~MacView() override;

    // The phone awaiting confirmation, while the "Remove this phone?" alert is up.
    const std::optional<SavedPhone>& removing() const { return removing_; }
    QMessageBox* removalAlert() const { return alert_; }

    // Without a tray to come back from, closing the window ends Tavlo: while a phone is connected or
    // being connected, the window asks first.
    void setAsksBeforeClosing(bool asks) { asksBeforeClosing_ = asks; }
    QMessageBox* closeAlert() const { return closeAlert_; }

    static constexpr const char* quitTitle = "Quit Tavlo?";
    static constexpr const char* quitText =
        "Video applications lose Phone Webcam and the phone stops streaming when Tavlo quits.";

    // What video applications receive, shown in the live card while the window is shown.
    void setPreview(CameraPreview* preview);

    // The controls a Tab press walks through, in reading order (hidden ones included).
    QList<QWidget*> readingOrder() const;

signals:
    void quitRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Return presses the focused button; Escape goes back one step.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The control a keyboard user wants first in the current state.
    QWidget* mainAction() const;
    void build();
    QWidget* buildHeader();
    void buildUpdateCard();
    void buildCameraArea();
    void buildConnectionCard();
    void buildWebcamCard();
    void buildGetAppCard();
    void buildAddPhoneCard();
    void buildPhonesCard();
    QWidget* buildFooter();
    void rebuildPhoneRows();
    void refresh();
    void refreshConnection(bool live, bool reconnecting);
    // The window's height follows its content (height for width), up to the screen; beyond that the
    // cards scroll.
    void fitToContent();
    void orderTabs();
    void refreshPreview();
    // Scrolls the pairing code into sight once the layout has settled: `always` for a new code,
    // otherwise only when the code is cut by the edge.
    void bringCodeIntoSight(bool always);
    // How far down the cards may scroll without hiding the first problem line or the title of the
    // card holding the code.
    int scrollLimit() const;
    void askToRemove(const SavedPhone& phone);

    MacModel& model_;
    std::optional<SavedPhone> removing_; // main thread

    QWidget* header_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* body_ = nullptr;
    QWidget* footer_ = nullptr;
    QVBoxLayout* sections_ = nullptr;
    QWidget* extraSections_ = nullptr; // the sections added by addSection
    QString shownState_;               // the state last shown, to scroll to the top when it changes
    QTimer* countdown_ = nullptr;      // refreshes the time left while reconnecting
    GlassButton* download_ = nullptr;
    QPushButton* site_ = nullptr;
    GlassButton* linkConnect_ = nullptr;
    GlassButton* copyCode_ = nullptr;
    QPushButton* report_ = nullptr;
    QLabel* version_ = nullptr;
    QString shownCode_;                // the code last brought into sight; empty while none is shown
    CameraPreview* preview_ = nullptr; // not owned
    QLabel* previewPicture_ = nullptr;
    QLabel* cameraUse_ = nullptr;
    StatusPill* pill_ = nullptr;
    QToolButton* settings_ = nullptr;
    QMenu* settingsMenu_ = nullptr;
    QAction* settingsLogin_ = nullptr;

    Card* updateCard_ = nullptr;
    QLabel* updateTitle_ = nullptr;

    QWidget* cameraArea_ = nullptr;
    QLabel* cameraText_ = nullptr;
    GlassButton* approveButton_ = nullptr;
    CommandField* cameraCommand_ = nullptr; // the command the camera's line names, to copy

    Card* connectionCard_ = nullptr;
    ElidedLabel* connectionTitle_ = nullptr;
    HealthMeter* meter_ = nullptr;
    QLabel* healthLine_ = nullptr;
    QWidget* readings_ = nullptr;
    Reading* receiving_ = nullptr;
    Reading* frameRate_ = nullptr;
    Reading* delay_ = nullptr; // shown only once the phone told its share of the delay
    Reading* picture_ = nullptr;
    QLabel* lastFigures_ = nullptr; // says that the dimmed figures are the last ones
    QLabel* keepOpen_ = nullptr;

    Card* webcamCard_ = nullptr;
    QLabel* webcamWhere_ = nullptr; // where video applications find the camera, when known
    Card* getAppCard_ = nullptr;
    Card* addPhoneCard_ = nullptr;
    QLabel* qr_ = nullptr;
    bool userScrolled_ = false; // the user scrolled the cards since the current code was shown
    QLineEdit* linkField_ = nullptr;
    Card* phonesCard_ = nullptr;
    QVBoxLayout* phoneRows_ = nullptr;
    QLabel* readingPhones_ = nullptr;

    QLabel* message_ = nullptr;
    QWidget* localNetwork_ = nullptr;

    GlassButton* addOrBack_ = nullptr;
    GlassButton* disconnect_ = nullptr;
    QMessageBox* alert_ = nullptr;
    bool asksBeforeClosing_ = false;
    bool closeConfirmed_ = false;
    QMessageBox* closeAlert_ = nullptr;
};

} // namespace tavlo
