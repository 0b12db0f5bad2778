/*
 * Builds the application's window and keeps it in step with a MacModel. build() makes the cards
 * once; after that the model's change signals lead to refresh(), which reads the model afresh and
 * sets texts, colours and visibility, while the phone rows are made anew by rebuildPhoneRows().
 * User actions go the other way, as calls on the model, whose signals then bring the result back.
 * Header and footer stay fixed and the cards between them scroll, so fitToContent() and
 * bringCodeIntoSight() settle the window's height and keep the pairing code visible after each
 * change.
 */
#include "app/views/MacView.h"

#include "app/model/CameraPreview.h"
#include "app/model/MacModel.h"
#include "app/views/Caps.h"
#include "app/views/Card.h"
#include "app/views/CommandField.h"
#include "app/views/ElidedLabel.h"
#include "app/views/GlassButton.h"
#include "app/views/HealthMeter.h"
#include "app/views/Palette.h"
#include "app/views/Reading.h"
#include "app/views/StatusPill.h"
#include "app/views/Symbols.h"
#include "app/views/TextWrap.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace tavlo {

namespace {

// An en dash, shown by the readings in place of a figure that isn't known yet.
const QString dash = QString(QChar(0x2013));

// Sets both roles because labels draw their text with WindowText and buttons with ButtonText. The
// palette is the widget's own, so its other colours stay as they were.
void colour(QWidget* widget, const QColor& colour) {
    QPalette colours = widget->palette();
    colours.setColor(QPalette::WindowText, colour);
    colours.setColor(QPalette::ButtonText, colour);
    widget->setPalette(colours);
}

// Makes a wrapping label for the cards. Plain text is forced, so a message that happens to contain
// markup is shown literally instead of being rendered.
QLabel* label(const QString& text, double size, QFont::Weight weight, const QColor& textColour) {
    auto* result = new QLabel(TextWrap::keepWords(text));
    result->setFont(Palette::font(size, weight));
    result->setWordWrap(true);
    result->setTextFormat(Qt::PlainText);
    colour(result, textColour);
    return result;
}

// Sentences wrap between their words only.
void setSentence(QLabel* label, const QString& text) {
    label->setText(TextWrap::keepWords(text));
}

// The camera's line and the terminal command it names, which is offered to copy beside it.
struct CameraLine {
    QString sentence;
    QString command;
};

// Splits a camera message into the sentence to show and the command to copy. An empty command
// makes refresh() hide the command field.
CameraLine cameraLineOf(const QString& message) {
    // The setup check's findings end in "Fix: COMMAND": the command moves into its field.
    const qsizetype fix = message.indexOf(" Fix: sudo ");
    // Adding 6 skips " Fix: " and leaves the command starting at "sudo". "No module. Fix: sudo
    // modprobe x" becomes "No module. To fix it, run:" and "sudo modprobe x". Everything after the
    // mark is taken as the command, so a finding must end with it.
    if (fix >= 0)
        return {message.left(fix) + " To fix it, run:", message.mid(fix + 6)};
    // A message that merely mentions one of these commands keeps its whole sentence, and the
    // command is offered as well. The first match wins.
    for (const char* command : {"sudo apt install v4l2loopback-dkms", "tavlo --check"})
        if (message.contains(command))
            return {message, command};
    return {message, {}};
}

// A flat button that reads as a link.
QPushButton* linkButton(const QString& text, double size) {
    auto* button = new QPushButton(text);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Palette::font(size, QFont::Medium));
    // The focus mark: an underline, since the link has no frame of its own.
    button->setStyleSheet(QString("QPushButton { border: none; padding: 0; color: %1; text-align: left; }"
                                  "QPushButton:focus { text-decoration: underline; }")
                              .arg(Palette::accent().name()));
    // Fixed keeps the clickable area, and the underline on focus, to the text itself instead of
    // the row's whole width.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

} // namespace

// Chooses the sentence for a failed camera; refresh() passes it through cameraLineOf(), which may
// lift a command out of it. The switch names the kinds one by one without a default, so a compiler
// that checks enum switches can point out a kind added later.
QString MacView::cameraFailureText(const CameraFailure& failure) {
    using Kind = CameraFailure::Kind;
    switch (failure.kind) {
    case Kind::serviceMissing:
        return moveText;
    case Kind::noModule:
        return packageText;
    case Kind::setupProblem:
        // The setup check's own words for the link it found broken, with its fix.
        if (failure.finding)
            return QString::fromStdString(failure.finding->sentence());
        // A setup problem that carries no finding falls back to the generic text.
        break;
    case Kind::serviceStopped:
    case Kind::foreignModule:
    case Kind::otherBuild:
    case Kind::cameraNotListed:
    case Kind::startFailed:
    case Kind::exitedAtStart:
    case Kind::silentAtStart:
    case Kind::exited:
    case Kind::stoppedAnswering:
        break;
    }
    return genericText;
}

// Order matters here: build() makes the widgets and countdown_ is created next, because refresh()
// uses both. Only then are the model's signals connected and the first rows and state filled in.
MacView::MacView(MacModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setFixedWidth(windowWidth);
    setAutoFillBackground(false);
    build();
    countdown_ = new QTimer(this);
    countdown_->setInterval(1000);
    // Runs only while reconnecting (refresh() starts and stops it), so that the seconds left are
    // read from the model and shown anew each second.
    QObject::connect(countdown_, &QTimer::timeout, this, &MacView::refresh);

    for (auto signal : {&MacModel::phonesChanged,        &MacModel::qrImageChanged,
                        &MacModel::liveChanged,          &MacModel::connectingChanged,
                        &MacModel::reconnectingChanged,  &MacModel::phoneNameChanged,
                        &MacModel::messageChanged,       &MacModel::healthLevelChanged,
                        &MacModel::healthTextChanged,    &MacModel::receivingMbpsChanged,
                        &MacModel::receivedFpsChanged,   &MacModel::targetFpsChanged,
                        &MacModel::pictureSizeChanged,   &MacModel::delayMsChanged,
                        &MacModel::cameraStateChanged,   &MacModel::addingPhoneChanged,
                        &MacModel::linkTextChanged,      &MacModel::localNetworkDeniedChanged,
                        &MacModel::startsAtLoginChanged, &MacModel::updateVersionChanged})
        QObject::connect(&model_, signal, this, &MacView::refresh);
    // phonesChanged is connected twice. Qt calls the slots in the order they were connected, so
    // refresh() runs first and the rows follow; rebuildPhoneRows() therefore fits the window's
    // height again by itself.
    QObject::connect(&model_, &MacModel::phonesChanged, this, &MacView::rebuildPhoneRows);

    // Granting access in the system's settings is noticed when the user comes back.
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                     [this](Qt::ApplicationState state) {
                         // Without a denial there is nothing to try again, so ordinary switching
                         // between windows doesn't restart the browser.
                         if (state == Qt::ApplicationActive && model_.localNetworkDenied())
                             model_.startBrowser();
                     });

    // Rows before refresh(): the first refresh() measures the window, and the rows are part of its
    // height.
    rebuildPhoneRows();
    refresh();
}

MacView::~MacView() = default;

// Lays out the fixed header, the scrolling body and the fixed footer, and fills the body with its
// cards. The margins of 20 and the spacing of 14 are repeated as numbers in fitToContent(), so the
// two must change together.
void MacView::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->setSpacing(14);
    header_ = buildHeader();
    outer->addWidget(header_);

    // Body and viewport are left unfilled, so that the gradient and glows from paintEvent() show
    // through between the cards.
    body_ = new QWidget;
    body_->setObjectName("body");
    body_->setAutoFillBackground(false);
    sections_ = new QVBoxLayout(body_);
    sections_->setContentsMargins(0, 0, 0, 0);
    sections_->setSpacing(14);
    scroll_ = new QScrollArea;
    scroll_->setObjectName("scroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The body takes the viewport's width, and with the horizontal bar off its texts wrap instead
    // of running out sideways.
    scroll_->setWidgetResizable(true);
    scroll_->setWidget(body_);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setStyleSheet(
        QString("QScrollArea, QScrollArea > QWidget > QWidget#body { background: transparent; }"
                "QScrollBar:vertical { background: transparent; width: 8px; margin: 0 0 0 2px; }"
                "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
                "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
            .arg(Palette::white(0.25).name(QColor::HexArgb)));
    scroll_->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll_, 1);
    // The cards' height can change after the code was shown (an update card arriving late, a text
    // wrapping anew): the code is brought back into sight, unless the user scrolled away from it.
    QObject::connect(scroll_->verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
                     [this](int) { userScrolled_ = true; });
    // actionTriggered comes from the user's own scrolling and not from setValue(), so
    // userScrolled_ stays false when this class moves the bar. Here qr_ is tested first because
    // the bar is wired up before buildAddPhoneCard() makes the code's label. Once the user has
    // scrolled, only a code cut by the edge is brought back.
    QObject::connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (qr_ && qr_->isVisibleTo(this))
            bringCodeIntoSight(!userScrolled_);
    });

    // Each of these appends its card to sections_, so the order of the calls is the order on
    // screen. readingOrder() follows the same order for the Tab key, and scrollLimit() uses the
    // cards' positions.
    buildUpdateCard();
    buildCameraArea();
    buildConnectionCard();
    buildWebcamCard();
    buildGetAppCard();
    buildAddPhoneCard();
    buildPhonesCard();

    message_ = label({}, 13, QFont::Normal, Palette::secondary());
    message_->setObjectName("message");
    sections_->addWidget(message_);

    localNetwork_ = new QWidget;
    localNetwork_->setObjectName("localNetwork");
    auto* warning = new QVBoxLayout(localNetwork_);
    warning->setContentsMargins(0, 0, 0, 0);
    // Linux has no Local Network permission, so there is no settings pane to offer with it.
    warning->addWidget(label(localNetworkText, 13, QFont::Normal, Palette::amber()));
    sections_->addWidget(localNetwork_);

    // A slot for sections supplied from outside through addSection(). refresh() shows or hides
    // them together, by this one container.
    extraSections_ = new QWidget;
    extraSections_->setObjectName("extraSections");
    auto* extras = new QVBoxLayout(extraSections_);
    extras->setContentsMargins(0, 0, 0, 0);
    extras->setSpacing(14);
    sections_->addWidget(extraSections_);

    // Takes up spare height at the bottom, so the cards stay at the top instead of spreading apart
    // when the window is taller than they need.
    sections_->addStretch(1);
    footer_ = buildFooter();
    outer->addWidget(footer_);
}

// Adds a section below the built-in cards, in the order of the calls. The layout makes it a child
// of extraSections_, so it is visible only when the phones are known and no connection is active
// or being made.
void MacView::addSection(QWidget* section) {
    extraSections_->layout()->addWidget(section);
}

// Makes the top row: icon and name at the left, status pill and settings menu pushed to the right
// by the stretch. pill_ and settingsLogin_ are kept as members because refresh() updates them.
QWidget* MacView::buildHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    auto* icon = new QLabel;
    icon->setPixmap(Symbols::appIcon(28, devicePixelRatioF()));
    icon->setFixedSize(28, 28);
    icon->setAccessibleName(QString()); // decoration only
    row->addWidget(icon);
    row->addWidget(label("Tavlo", 19, QFont::DemiBold, Palette::primaryText()));
    row->addStretch(1);

    pill_ = new StatusPill;
    pill_->setObjectName("statusPill");
    row->addWidget(pill_);

    settings_ = new QToolButton;
    settings_->setObjectName("settings");
    settings_->setAccessibleName("Settings");
    settings_->setToolTip("Settings");
    settings_->setIcon(Symbols::gear(Palette::secondary()));
    settings_->setIconSize(QSize(16, 16));
    settings_->setAutoRaise(true);
    // The button has no action of its own, so a click opens the menu at once.
    settings_->setPopupMode(QToolButton::InstantPopup);
    settings_->setFocusPolicy(Qt::StrongFocus);
    settings_->setStyleSheet(
        QString("QToolButton { border: 1px solid transparent; border-radius: 6px; padding: 2px; }"
                "QToolButton:focus { border-color: %1; }"
                "QToolButton::menu-indicator { image: none; }")
            .arg(Palette::accent().name()));
    settingsMenu_ = new QMenu(settings_);
    settingsLogin_ = settingsMenu_->addAction("Start at login");
    settingsLogin_->setCheckable(true);
    // triggered comes only from the user's choice. refresh() calls setChecked() on this action,
    // which doesn't emit triggered, so showing the model's value never writes it back.
    QObject::connect(settingsLogin_, &QAction::triggered, this,
                     [this](bool on) { model_.setStartsAtLogin(on); });
    QObject::connect(settingsMenu_->addAction("Report a problem"), &QAction::triggered, this,
                     [this] { model_.reportProblem(); });
    // Quitting is only announced through quitRequested; what follows is up to whoever is connected
    // to it.
    QObject::connect(settingsMenu_->addAction("Quit Tavlo"), &QAction::triggered, this,
                     &MacView::quitRequested);
    settings_->setMenu(settingsMenu_);
    row->addWidget(settings_);
    return header;
}

// The card exists from the start, with an empty title. refresh() fills the title in and shows the
// card once the model has an update version.
void MacView::buildUpdateCard() {
    updateCard_ = new Card;
    updateCard_->setObjectName("updateCard");
    updateCard_->add(new Caps("UPDATE AVAILABLE"));
    updateTitle_ = label({}, 15, QFont::DemiBold, Palette::primaryText());
    updateCard_->add(updateTitle_);
    updateCard_->add(
        label("Install the downloaded Debian package (sudo apt install with its path) to replace "
              "this version. Your phones stay paired.",
              12.5, QFont::Normal, Palette::secondary()));
    download_ = new GlassButton("Download update", true);
    download_->setObjectName("downloadUpdate");
    // The link is read at the click, not when the card is built, so a later offer is the one that
    // opens.
    QObject::connect(download_, &QPushButton::clicked, this, [this] { model_.open(model_.updateLink()); });
    updateCard_->add(download_);
    sections_->addWidget(updateCard_);
}

// One area serves the different camera states: the text gives the problem, the command field a
// command to run, and the button asks for approval. refresh() decides which of the three are seen,
// and hides the whole area when the camera is installed or its state still unknown.
void MacView::buildCameraArea() {
    cameraArea_ = new QWidget;
    cameraArea_->setObjectName("cameraArea");
    auto* stack = new QVBoxLayout(cameraArea_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    cameraText_ = label({}, 13, QFont::Normal, Palette::amber());
    cameraText_->setObjectName("cameraText");
    stack->addWidget(cameraText_);
    cameraCommand_ = new CommandField;
    cameraCommand_->setObjectName("cameraCommand");
    stack->addWidget(cameraCommand_);
    approveButton_ = new GlassButton(approveButtonText, true);
    approveButton_->setObjectName("approveCamera");
    QObject::connect(approveButton_, &QPushButton::clicked, this, [this] { model_.approveCamera(); });
    stack->addWidget(approveButton_);
    sections_->addWidget(cameraArea_);
}

// This card serves connecting, live and reconnecting. Its parts are made once, and
// refreshConnection(), refresh() and refreshPreview() show the ones each state needs.
void MacView::buildConnectionCard() {
    connectionCard_ = new Card;
    connectionCard_->setObjectName("connectionCard");
    // An eliding label, because the title contains the phone's name, which can be longer than the
    // card is wide.
    connectionTitle_ = new ElidedLabel;
    connectionTitle_->setFont(Palette::font(21, QFont::DemiBold));
    colour(connectionTitle_, Palette::primaryText());
    connectionTitle_->setObjectName("connectionTitle");
    connectionCard_->add(connectionTitle_);
    meter_ = new HealthMeter;
    meter_->setObjectName("meter");
    connectionCard_->add(meter_);
    healthLine_ = label({}, 13, QFont::Normal, Palette::green());
    healthLine_->setObjectName("healthText");
    connectionCard_->add(healthLine_);

    previewPicture_ = new QLabel;
    previewPicture_->setObjectName("preview");
    previewPicture_->setAccessibleName("What video applications see");
    previewPicture_->setFixedSize(CameraPreview::pictureWidth, CameraPreview::pictureHeight);
    previewPicture_->setAlignment(Qt::AlignCenter);
    previewPicture_->setStyleSheet("QLabel { background: black; border-radius: 8px; }");
    // Stays hidden until refreshPreview() has a picture to show; otherwise an empty black box
    // would stand in the card.
    previewPicture_->hide();
    // Goes through content() because add() takes no alignment, and this fixed-size picture has to
    // be centred.
    connectionCard_->content()->addWidget(previewPicture_, 0, Qt::AlignHCenter);

    readings_ = new QWidget;
    readings_->setObjectName("readings");
    auto* row = new QHBoxLayout(readings_);
    row->setContentsMargins(0, 4, 0, 0);
    row->setSpacing(12);
    receiving_ = new Reading("Receiving");
    frameRate_ = new Reading("Frame rate");
    delay_ = new Reading("Delay");
    picture_ = new Reading("Picture");
    receiving_->setObjectName("receiving");
    frameRate_->setObjectName("frameRate");
    delay_->setObjectName("delay");
    picture_->setObjectName("picture");
    delay_->setAccessibleName("Delay from the phone's camera to video applications");
    // Shares by what each figure holds at most: "38.3 Mbps", "30 fps of 30", "1854 ms", "2160 × 3840".
    row->addWidget(receiving_, 4);
    row->addWidget(frameRate_, 4);
    row->addWidget(delay_, 3);
    row->addWidget(picture_, 5);
    // Hidden until refresh() finds a delay above zero.
    delay_->hide();
    connectionCard_->add(readings_);
    lastFigures_ = label(lastFiguresText, 12, QFont::Normal, Palette::tertiary());
    lastFigures_->setObjectName("lastFigures");
    connectionCard_->add(lastFigures_);

    keepOpen_ = label(keepOpenText, 13, QFont::Normal, Palette::secondary());
    keepOpen_->setObjectName("keepOpen");
    connectionCard_->add(keepOpen_);
    sections_->addWidget(connectionCard_);
}

// Tells the user what to pick in a video application. webcamWhere_ is filled by refresh() from the
// camera's state, and cameraUse_ by refreshPreview() from the preview's list of users.
void MacView::buildWebcamCard() {
    webcamCard_ = new Card;
    webcamCard_->setObjectName("webcamCard");
    webcamCard_->add(new Caps("USE AS A WEBCAM"));
    webcamCard_->add(label("Phone Webcam", 16, QFont::DemiBold, Palette::primaryText()));
    webcamCard_->add(label("Choose Phone Webcam as the camera in Zoom, Teams, OBS or your browser. "
                           "The camera shows up to 1080p.",
                           13, QFont::Normal, Palette::secondary()));
    webcamWhere_ = label({}, 12, QFont::Normal, Palette::secondary());
    webcamWhere_->setObjectName("webcamWhere");
    webcamCard_->add(webcamWhere_);
    cameraUse_ = label({}, 12, QFont::Normal, Palette::tertiary());
    cameraUse_->setObjectName("cameraUse");
    cameraUse_->hide();
    webcamCard_->add(cameraUse_);
    sections_->addWidget(webcamCard_);
}

// Shown together with the pairing card, and only to someone with no saved phone; the condition is
// in refresh().
void MacView::buildGetAppCard() {
    getAppCard_ = new Card;
    getAppCard_->setObjectName("getAppCard");
    getAppCard_->add(new Caps(getStartedTitle));
    for (const char* way : {browserWayText, linuxWayText, appWayText})
        getAppCard_->add(label(way, 13, QFont::Normal, Palette::primaryText()));
    // The text shows only the host name, while the click opens the whole base address.
    site_ = linkButton("Open " + model_.site().base.host(), 13);
    site_->setObjectName("openSite");
    QObject::connect(site_, &QPushButton::clicked, this, [this] { model_.open(model_.site().base); });
    getAppCard_->add(site_);
    sections_->addWidget(getAppCard_);
}

// Offers two ways to pair: the phone scans the code shown here, or a link from the phone is pasted
// into the field. Both parts only pass things on; the code and the link text live in the model.
void MacView::buildAddPhoneCard() {
    addPhoneCard_ = new Card;
    addPhoneCard_->setObjectName("addPhoneCard");
    addPhoneCard_->add(new Caps("ADD A PHONE"));
    addPhoneCard_->add(label(addPhoneText, 13, QFont::Normal, Palette::secondary()));

    qr_ = new QLabel;
    qr_->setObjectName("qr");
    qr_->setAccessibleName("Pairing QR code");
    qr_->setFixedSize(qrSize, qrSize);
    // refresh() already scales the code to the screen's own pixels. Scaling it a second time in
    // the label could blur the edges of its modules.
    qr_->setScaledContents(false);
    copyCode_ = new GlassButton("Copy pairing code", false);
    copyCode_->setObjectName("copyCode");
    // Copies the code's text as the model has it at the click, so it is the current one even if
    // the code was renewed since the card was built.
    QObject::connect(copyCode_, &QPushButton::clicked, this,
                     [this] { QGuiApplication::clipboard()->setText(model_.qrText()); });
    // The code stays centred; the copy action sits beside it.
    auto* qrRow = new QHBoxLayout;
    qrRow->setSpacing(12);
    qrRow->addStretch(1);
    qrRow->addWidget(qr_);
    qrRow->addWidget(copyCode_, 0, Qt::AlignVCenter);
    qrRow->addStretch(1);
    qrRow->setStretch(0, 1);
    addPhoneCard_->add(qrRow);

    auto* linkRow = new QHBoxLayout;
    linkRow->setSpacing(8);
    linkField_ = new QLineEdit;
    linkField_->setObjectName("linkField");
    linkField_->setPlaceholderText("Or paste a link from your phone");
    linkField_->setFont(Palette::font(13));
    linkField_->setMinimumHeight(30);
    linkField_->setStyleSheet(QString("QLineEdit { border: 1px solid %1; border-radius: 8px; padding: 0 8px; "
                                      "background: rgba(0, 0, 0, 64); color: %2; }"
                                      "QLineEdit:focus { border: 2px solid %3; padding: 0 7px; }")
                                  .arg(Palette::white(0.18).name(QColor::HexArgb),
                                       Palette::primaryText().name(), Palette::accent().name()));
    // textEdited reports the user's typing only. When refresh() puts the model's text into the
    // field with setText(), nothing is sent back, so the two can't chase each other.
    QObject::connect(linkField_, &QLineEdit::textEdited, this,
                     [this](const QString& text) { model_.editLinkText(text); });
    // Return in the field does the same as the Connect button. It is handled here and not in
    // keyPressEvent(), which looks after buttons.
    QObject::connect(linkField_, &QLineEdit::returnPressed, this, [this] { model_.connectLink(); });
    linkRow->addWidget(linkField_, 1);
    linkConnect_ = new GlassButton("Connect", true);
    linkConnect_->setObjectName("linkConnect");
    QObject::connect(linkConnect_, &QPushButton::clicked, this, [this] { model_.connectLink(); });
    linkRow->addWidget(linkConnect_);
    addPhoneCard_->add(linkRow);
    sections_->addWidget(addPhoneCard_);
}

// Holds the saved phones. phoneRows_ starts empty and is filled by rebuildPhoneRows();
// readingPhones_ stands in for the rows until the model has read them.
void MacView::buildPhonesCard() {
    phonesCard_ = new Card;
    phonesCard_->setObjectName("phonesCard");
    phonesCard_->add(new Caps("MY PHONES"));
    phoneRows_ = new QVBoxLayout;
    phoneRows_->setSpacing(8);
    phonesCard_->add(phoneRows_);
    readingPhones_ = label(readingPhonesText, 13, QFont::Normal, Palette::secondary());
    readingPhones_->setObjectName("readingPhones");
    phonesCard_->add(readingPhones_);
    phonesCard_->add(label("Start the camera on your phone and this computer picks it up by itself.", 12,
                           QFont::Normal, Palette::secondary()));
    sections_->addWidget(phonesCard_);
}

// Makes the bottom part: a row of actions and, below it, the version line. refresh() decides when
// the two buttons at the left are shown; the report link stays.
QWidget* MacView::buildFooter() {
    auto* footer = new QWidget;
    auto* lines = new QVBoxLayout(footer);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    lines->addLayout(row);
    addOrBack_ = new GlassButton("Add a new phone", false);
    addOrBack_->setObjectName("addOrBack");
    QObject::connect(addOrBack_, &QPushButton::clicked, this, [this] { model_.toggleAddingPhone(); });
    row->addWidget(addOrBack_);
    disconnect_ = new GlassButton("Disconnect", false);
    disconnect_->setObjectName("disconnect");
    QObject::connect(disconnect_, &QPushButton::clicked, this, [this] { model_.disconnect(); });
    row->addWidget(disconnect_);
    row->addStretch(1);
    report_ = linkButton("Report a problem", 11.5);
    report_->setObjectName("reportProblem");
    QObject::connect(report_, &QPushButton::clicked, this, [this] { model_.reportProblem(); });
    row->addWidget(report_);
    // A line of its own: beside the buttons it would have to wrap or be cut.
    version_ = label(QString::fromUtf8("Encrypted \u00B7 Stays local \u00B7 ") + model_.version(), 11.5,
                     QFont::Normal, Palette::secondary());
    // Undoes the wrapping that label() turns on, so the line is measured and shown as one.
    version_->setWordWrap(false);
    version_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    version_->setObjectName("version");
    lines->addWidget(version_);
    return footer;
}

// Throws away every row and makes new ones from the model's list. It runs on each phonesChanged,
// which may come from a click on a button inside one of these very rows.
void MacView::rebuildPhoneRows() {
    // takeAt(0) returns null once the layout is empty, which ends the loop. It hands over the
    // layout item, which is deleted here; the row widget is a separate object.
    while (QLayoutItem* item = phoneRows_->takeAt(0)) {
        // Later, not now: the click that changed the list may still be running in one of them.
        if (QWidget* row = item->widget()) {
            // Hidden at once, since the old row would otherwise stay on screen beside the new ones
            // until the event loop deletes it.
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
    for (const SavedPhone& phone : model_.phones()) {
        auto* row = new QWidget;
        row->setObjectName("phoneRow");
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto* icon = new QLabel;
        // Drawn in device pixels and then marked with the ratio: at a ratio of 2 the glyph has 36
        // pixels and still takes up 18 points.
        QPixmap glyph = Symbols::phone(int(18 * devicePixelRatioF()), Palette::secondary());
        glyph.setDevicePixelRatio(devicePixelRatioF());
        icon->setPixmap(glyph);
        line->addWidget(icon);
        QString name = phone.name.empty() ? QString("Phone") : QString::fromStdString(phone.name);
        auto* title = new ElidedLabel;
        title->setFont(Palette::font(14, QFont::Medium));
        colour(title, Palette::primaryText());
        title->setFullText(name);
        title->setObjectName("phoneName");
        line->addWidget(title, 1);
        auto* connect = new GlassButton("Connect", true);
        connect->setObjectName("phoneConnect");
        // The phone is captured by value. The click comes long after this loop, when the model's
        // list may have changed, so a reference could dangle.
        QObject::connect(connect, &QPushButton::clicked, this, [this, phone] { model_.connect(phone); });
        line->addWidget(connect);
        auto* remove = new GlassButton("Remove", false);
        remove->setObjectName("phoneRemove");
        QObject::connect(remove, &QPushButton::clicked, this, [this, phone] { askToRemove(phone); });
        line->addWidget(remove);
        phoneRows_->addWidget(row);
        row->show(); // now, not when the layout gets to it: focus may move to it at once
    }
    // New buttons join the end of the Tab chain, so the order is set again, and the window's
    // height follows the number of rows.
    orderTabs();
    fitToContent();
}

// Asks before removing a saved phone, without blocking: open() returns at once and the answer
// arrives in the finished handler. removing_ remembers the phone in the meantime, and a new
// question replaces one still open.
void MacView::askToRemove(const SavedPhone& phone) {
    removing_ = phone;
    if (alert_)
        alert_->deleteLater();
    alert_ = new QMessageBox(this);
    alert_->setObjectName("removeAlert");
    alert_->setIcon(QMessageBox::Warning);
    alert_->setWindowTitle("Remove this phone?");
    QString name = phone.name.empty() ? QString("Phone") : QString::fromStdString(phone.name);
    alert_->setText(QString::fromUtf8("Remove \u201C") + name + QString::fromUtf8("\u201D?"));
    alert_->setInformativeText("You will need to scan its code to use it again.");
    QPushButton* remove = alert_->addButton("Remove", QMessageBox::DestructiveRole);
    QPushButton* cancel = alert_->addButton("Cancel", QMessageBox::RejectRole);
    // Cancel is both the default and the Escape button, so neither Return nor Escape removes a
    // phone by accident.
    alert_->setDefaultButton(cancel);
    alert_->setEscapeButton(cancel);
    // The handler needs the box it was made for. alert_ may point to a newer one by the time this
    // one finishes, which is also why alert_ is cleared only when it still matches.
    QMessageBox* alert = alert_;
    QObject::connect(alert, &QMessageBox::finished, this, [this, alert, remove] {
        if (alert->clickedButton() == remove && removing_)
            model_.remove(*removing_);
        // Whichever way the alert went away, nothing waits for removal any more.
        removing_.reset();
        if (alert_ == alert)
            alert_ = nullptr;
        alert->deleteLater();
    });
    alert_->open();
}

// Brings the whole window in line with the model, whichever property changed. It must be cheap to
// repeat and must not disturb the user, so scrolling, focus, the link field and the timer are
// touched only when something relevant is different. Visibility is set first and the height last,
// because fitToContent() measures what is showing.
void MacView::refresh() {
    const bool live = model_.live();
    const bool active = live || model_.connecting();
    // A stream that stopped keeps the live view, with its figures, while it is made again.
    const bool reconnecting = !live && model_.reconnecting();
    const bool videoView = live || reconnecting;

    pill_->set(live, model_.connecting());
    settingsLogin_->setChecked(model_.startsAtLogin());

    updateCard_->setVisible(!model_.updateVersion().isEmpty());
    setSentence(updateTitle_, "Tavlo " + model_.updateVersion() + " is ready to download.");

    CameraInstaller::State camera = model_.cameraState();
    using Case = CameraInstaller::State::Case;
    // Unknown and installed need nothing from the user, so the area shows for the remaining
    // states.
    cameraArea_->setVisible(camera.kind() != Case::unknown && camera.kind() != Case::installed);
    approveButton_->setVisible(camera.kind() == Case::needsApproval);
    // Starts from the failure, if there is one; without it both parts are empty. The states that
    // wait for approval or a restart then put their own words in its place.
    CameraLine line = cameraLineOf(camera.failure() ? cameraFailureText(*camera.failure()) : QString());
    if (camera.kind() == Case::needsApproval)
        line = {approvalText, approvalCommand};
    else if (camera.kind() == Case::needsRestart)
        line = {restartText, {}};
    setSentence(cameraText_, line.sentence);
    cameraCommand_->setCommand(line.command);
    cameraCommand_->setVisible(!line.command.isEmpty());
    // Red is kept for an actual failure; waiting for approval or a restart is amber.
    colour(cameraText_, camera.kind() == Case::failed ? Palette::red() : Palette::amber());
    // Named as applications list it: PipeWire's internal node name is not what they show.
    QStringList where;
    // Either name may be missing. With both, the line reads "Applications find it as NAME and as
    // “Phone Webcam” in PipeWire."; with neither it is hidden.
    if (!camera.where().loopback.empty())
        where << QString::fromStdString(camera.where().loopback);
    if (!camera.where().pipewire.empty())
        where << QString::fromUtf8("\u201CPhone Webcam\u201D in PipeWire");
    webcamWhere_->setVisible(!where.isEmpty());
    setSentence(webcamWhere_, "Applications find it as " + where.join(" and as ") + ".");

    connectionCard_->setVisible(active);
    webcamCard_->setVisible(videoView);
    // Until the saved phones are known there is nothing to choose from and no reason for a code.
    const bool ready = model_.phonesReady();
    // While nothing is active, exactly one of the next two cards shows: the pairing card when the
    // phones are known and a code is needed, the phones' card otherwise. This one joins the
    // pairing card if there are no saved phones. With a connection active or being made, the three
    // are hidden.
    getAppCard_->setVisible(ready && !active && model_.needsCode() && model_.phones().empty());
    addPhoneCard_->setVisible(ready && !active && model_.needsCode());
    // While the keyring is being read, the phones' card says so in place of the list.
    phonesCard_->setVisible(!active && (!ready || !model_.needsCode()));
    readingPhones_->setVisible(!ready);
    extraSections_->setVisible(ready && !active);

    refreshConnection(live, reconnecting);
    // Zero means nothing measured, and a dash is shown instead. 38.26 is shown as "38.3".
    receiving_->set(model_.receivingMbps() > 0 ? QString::asprintf("%.1f", model_.receivingMbps()) : dash,
                    "Mbps");
    // Rounded to whole frames: 29.7 received with a target of 30 reads "30" and "fps of 30".
    // Without a target the unit is plain "fps".
    frameRate_->set(model_.receivedFps() > 0 ? QString::asprintf("%.0f", model_.receivedFps()) : dash,
                    model_.targetFps() >= 1 ? "fps of " + QString::number(model_.targetFps())
                                            : QString("fps"));
    picture_->set(model_.pictureSize().isEmpty() ? dash : model_.pictureSize(), {});
    // Only phones that tell their share of the delay have one to show.
    delay_->setVisible(model_.delayMs() > 0);
    // Rounded to the nearest millisecond, so 185.4 reads "185".
    delay_->set(QString::number(std::lround(model_.delayMs())), "ms");

    QImage code = model_.qrImage();
    qr_->setVisible(!code.isNull());
    copyCode_->setVisible(!code.isNull());
    if (!code.isNull()) {
        // Drawn without smoothing: every module stays a sharp square.
        qreal ratio = devicePixelRatioF();
        QPixmap pixmap = QPixmap::fromImage(code.scaled(int(qrSize * ratio), int(qrSize * ratio),
                                                        Qt::IgnoreAspectRatio, Qt::FastTransformation));
        // The pixmap has ratio times as many pixels as points; with the ratio set it fills the
        // fixed label exactly instead of overflowing it.
        pixmap.setDevicePixelRatio(ratio);
        qr_->setPixmap(pixmap);
    }
    // Each new state is read from its top: its first card and any problem line above it.
    const QString state = QString("%1%2%3%4%5%6%7")
                              .arg(live)
                              .arg(model_.connecting())
                              .arg(reconnecting)
                              .arg(model_.addingPhone())
                              .arg(model_.needsCode())
                              .arg(ready)
                              .arg(int(camera.kind()));
    // The key is made of what decides which cards are shown, and leaves out figures such as bit
    // rate or frame rate. Those change while the user reads, and must neither scroll the cards
    // back to the top nor move the focus.
    if (state != shownState_) {
        shownState_ = state;
        scroll_->verticalScrollBar()->setValue(0);
        // Once the rows and cards of the new state exist: the button that was pressed may be gone.
        QTimer::singleShot(0, this, [this] {
            // mainAction() may find nothing suitable, and then the focus stays where it is.
            if (QWidget* action = mainAction())
                action->setFocus(Qt::OtherFocusReason);
        });
    }
    // On a short screen the cards scroll: a new code, or the code's card coming back (after a
    // refused link), is brought into sight once laid out, as far as the problem lines allow.
    const QString shownCode = addPhoneCard_->isVisibleTo(this) ? model_.qrText() : QString();
    // shownCode_ is empty while the card is hidden, so a code that comes back counts as new even
    // when its text is the same.
    if (shownCode != shownCode_) {
        shownCode_ = shownCode;
        if (!shownCode_.isEmpty()) {
            // A new code cancels earlier scrolling: the user hasn't seen this one yet.
            userScrolled_ = false;
            bringCodeIntoSight(true);
        }
    } else if (!shownCode_.isEmpty()) {
        // The same code as before is moved only if the view's edge cuts it; one the user scrolled
        // fully away is left there.
        bringCodeIntoSight(false);
    }
    // setText() moves the cursor to the end. Since each keystroke goes to the model and can come
    // back through here, writing an equal text would make editing in the middle of a link
    // impossible.
    if (linkField_->text() != model_.linkText())
        linkField_->setText(model_.linkText());

    message_->setVisible(!model_.message().isEmpty());
    setSentence(message_, model_.message());
    localNetwork_->setVisible(model_.localNetworkDenied());

    // There is a list to go back to only if phones are saved, so without any the button would lead
    // nowhere.
    addOrBack_->setVisible(!model_.phones().empty() && !active);
    addOrBack_->setText(model_.addingPhone() ? "Back to my phones" : "Add a new phone");
    addOrBack_->updateGeometry();
    disconnect_->setVisible(active);

    // Needed here because live and reconnecting decide whether the preview runs at all.
    refreshPreview();
    // Calling start() on a running QTimer begins its interval again. As refresh() can run several
    // times a second, doing so each time could keep the countdown from ever firing.
    if (reconnecting != countdown_->isActive()) {
        if (reconnecting)
            countdown_->start();
        else
            countdown_->stop();
    }
    fitToContent();
}

// Sets the texts and colours inside the connection card for its three states: live, reconnecting,
// and the first connection, which is what remains when both flags are false. refresh() hides the
// card itself when none applies.
void MacView::refreshConnection(bool live, bool reconnecting) {
    const QString name = model_.phoneName().isEmpty() ? QString("your phone") : model_.phoneName();
    if (live)
        connectionTitle_->setFullText("Connected to " + name);
    else if (reconnecting)
        connectionTitle_->setFullText("Reconnecting to " + name);
    else
        connectionTitle_->setFullText("Connecting to your phone");
    QColor health = Palette::health(model_.healthLevel());
    // The health colour means something only for a running stream, so the meter is dimmed
    // otherwise, with the running capsule on top.
    meter_->setColour(live ? health : Palette::white(0.16));
    meter_->setSearching(!live);
    healthLine_->setVisible(live || reconnecting);
    if (reconnecting) {
        // The number is read from the model on each pass; countdown_ calls refresh() every second
        // to move it on.
        setSentence(healthLine_, QString("Trying again. Gives up in %1 s.").arg(model_.secondsLeft()));
        colour(healthLine_, Palette::secondary());
    } else {
        setSentence(healthLine_, model_.healthText());
        colour(healthLine_, health);
    }
    readings_->setVisible(live || reconnecting);
    // While reconnecting the figures are the last ones measured: dimmed, and said to be.
    for (Reading* reading : {receiving_, frameRate_, delay_, picture_})
        reading->setDimmed(reconnecting);
    // The note on the old figures belongs to reconnecting alone, and the advice to keep the
    // phone's side open to the first connection, so the two lines never show together.
    lastFigures_->setVisible(reconnecting);
    keepOpen_->setVisible(!live && !reconnecting);
    setSentence(keepOpen_, model_.browserPhone() ? keepPageOpenText : keepOpenText);
}

// Fixes the window's height to what its visible content needs, within the limits of the screen. It
// has to be called after any change that shows, hides or rewraps something.
void MacView::fitToContent() {
    if (!sections_)
        return;
    // The window's width less the outer margins of 20 on each side, which is the width the texts
    // wrap at.
    constexpr int inner = windowWidth - 40;
    // A wrapped text is taller the narrower it is, so its height is asked for at the real width.
    // The plain size hint would be measured at some other width, and serves only for layouts
    // without wrapping content.
    auto heightOf = [](QWidget* widget) {
        QLayout* layout = widget->layout();
        if (layout && layout->hasHeightForWidth())
            return layout->totalHeightForWidth(inner);
        return widget->sizeHint().height();
    };
    // The same margins and spacings as in build(), from top to bottom. The body is measured in
    // full here, including what would have to scroll.
    const int content = 20 + heightOf(header_) + 14 + heightOf(body_) + 14 + heightOf(footer_) + 20;
    int room = content;
    // Without a screen there is no limit, and the content decides. On one with 768 points
    // available the room is 720, so content of 900 gets a window of 720 and scrolls, while content
    // of 600 gets the larger of 600 and the minimum.
    if (QScreen* display = screen())
        room = display->availableGeometry().height() - 48; // the window's frame and title
    // Never taller than the screen (the cards scroll then), never below the design's minimum when
    // the screen has room for it.
    const int height = std::max(std::min(content, room), std::min(int(MacView::minimumHeight), room));
    // The second test catches a height that is already right but not yet fixed. MacView has a
    // constant called minimumHeight too, hence the QWidget:: in front. Skipping an unchanged
    // height also spares a needless layout pass.
    if (this->height() != height || QWidget::minimumHeight() != height)
        setFixedHeight(height);
}

// Lists the controls from top to bottom as they appear on screen, hidden ones included, so the
// order needn't be set again when cards come and go. A control added to a card belongs here as
// well.
QList<QWidget*> MacView::readingOrder() const {
    QList<QWidget*> order{settings_, download_};
    // CommandField keeps its line edit and button private, so they are picked up as its child
    // widgets.
    for (QWidget* control : cameraCommand_->findChildren<QWidget*>())
        order << control;
    order << approveButton_ << site_ << copyCode_ << linkField_ << linkConnect_;
    // Goes through the layout rather than searching the card, because rows waiting to be deleted
    // are still the card's children but have already left the layout.
    for (int i = 0; i < phoneRows_->count(); ++i)
        if (QWidget* row = phoneRows_->itemAt(i)->widget())
            for (const char* name : {"phoneConnect", "phoneRemove"})
                if (auto* button = row->findChild<QPushButton*>(name))
                    order << button;
    order << addOrBack_ << disconnect_ << report_;
    return order;
}

// Finds the control that should have the focus in a new state: Disconnect while a connection is
// active, else the first phone's Connect button, else the link field. While the phones are still
// being read there may be none, and the result is null.
QWidget* MacView::mainAction() const {
    if (disconnect_->isVisibleTo(this))
        return disconnect_;
    if (phonesCard_->isVisibleTo(this))
        for (int i = 0; i < phoneRows_->count(); ++i)
            if (QWidget* row = phoneRows_->itemAt(i)->widget())
                if (auto* connect = row->findChild<QPushButton*>("phoneConnect");
                    connect && row->isVisibleTo(this))
                    return connect;
    if (addPhoneCard_->isVisibleTo(this))
        return linkField_;
    return nullptr;
}

// Lets Return press the focused button and Escape leave the pairing card. Other keys, and these
// two when they don't apply, go on to QWidget.
void MacView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Buttons take only Space by themselves; a text field handles Return before this.
        if (auto* button = qobject_cast<QAbstractButton*>(focusWidget());
            button && isAncestorOf(button) && button->isEnabled()) {
            button->click();
            return;
        }
    } else if (key == Qt::Key_Escape) {
        // With no saved phone there is no list to return to, so Escape isn't taken.
        if (model_.addingPhone() && !model_.phones().empty()) {
            model_.toggleAddingPhone();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// setTabOrder() links one pair at a time, so it is called from the front: A to B, then B to C,
// makes the chain A, B, C.
void MacView::orderTabs() {
    QList<QWidget*> order = readingOrder();
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

// Closing during a connection takes two passes. The first is refused and opens the question; if
// the user chooses Quit, closeConfirmed_ is set and close() brings us back here, where the event
// is let through.
void MacView::closeEvent(QCloseEvent* event) {
    if (!asksBeforeClosing_ || closeConfirmed_ || !(model_.live() || model_.connecting())) {
        // The confirmation counts for this one closing, so if the window is shown again, the next
        // one asks again.
        closeConfirmed_ = false;
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    // A further attempt to close while the question is open is refused too, but doesn't open a
    // second box.
    if (closeAlert_)
        return;
    closeAlert_ = new QMessageBox(this);
    closeAlert_->setObjectName("quitAlert");
    closeAlert_->setIcon(QMessageBox::Question);
    closeAlert_->setWindowTitle(quitTitle);
    closeAlert_->setText(quitTitle);
    closeAlert_->setInformativeText(quitText);
    QPushButton* quit = closeAlert_->addButton("Quit", QMessageBox::DestructiveRole);
    QPushButton* stay = closeAlert_->addButton("Cancel", QMessageBox::RejectRole);
    closeAlert_->setDefaultButton(stay);
    closeAlert_->setEscapeButton(stay);
    QMessageBox* alert = closeAlert_;
    QObject::connect(alert, &QMessageBox::finished, this, [this, alert, quit] {
        closeAlert_ = nullptr;
        // deleteLater() waits for the event loop, so the box can still be asked which button was
        // clicked.
        alert->deleteLater();
        if (alert->clickedButton() == quit) {
            closeConfirmed_ = true;
            close();
        }
    });
    closeAlert_->open();
}

// The model is started when the window is shown, not in the constructor; the call is repeated on
// each later showing. The preview is refreshed because isVisible() has only now become true.
void MacView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.start();
    refreshPreview();
}

void MacView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The height changes with the state, and may arrive after the code was first brought into sight.
    if (qr_->isVisibleTo(this))
        bringCodeIntoSight(false);
}

// Scrolls down just far enough to show the whole pairing code. It waits for the event loop,
// because the callers have only just changed texts and visibility and the positions aren't final
// yet. With `always` false, a code wholly outside the view is left alone.
void MacView::bringCodeIntoSight(bool always) {
    QTimer::singleShot(0, this, [this, always] {
        // Asked again, since the state may have moved on between the call and this moment.
        if (!qr_->isVisibleTo(this))
            return;
        // Layouts still waiting (the scroll area sizes the cards and its range on its own request),
        // then the window's layout (it sizes the scroll area) and the cards inside it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        layout()->activate();
        body_->layout()->activate();
        // A second round, for requests that the two activations themselves posted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // In the viewport's coordinates, so it already takes the present scroll position into
        // account: a code above the view has a negative y.
        const QRect inView(qr_->mapTo(scroll_->viewport(), QPoint(0, 0)), qr_->size());
        const QRect view = scroll_->viewport()->rect();
        // A code cut by the edge is never left so; one the user scrolled wholly away stays away,
        // unless it is new.
        if (view.contains(inView) || (!always && !view.intersects(inView)))
            return;
        QScrollBar* bar = scroll_->verticalScrollBar();
        // Leaves 8 points below the code. Scrolled to 100 in a view 400 high, a code whose bottom
        // is at 449 needs 100 + 449 + 8 - 400 = 157.
        const int needed = bar->value() + inView.bottom() + 8 - view.height();
        // With a limit of 120 the bar would stop there instead of 157. The outer max means this
        // never scrolls upwards, even when the limit lies above the present position.
        bar->setValue(std::max(bar->value(), std::min(needed, scrollLimit())));
    });
}

// The furthest bringCodeIntoSight() may scroll. A widget's y within the body is the scroll value
// that puts it at the very top of the view, so going beyond it would begin to hide the widget.
// With the update card 150 high above it, the camera area is at 150 + 14 = 164, and that is the
// limit.
int MacView::scrollLimit() const {
    int limit = scroll_->verticalScrollBar()->maximum();
    // A problem about the camera stays in sight, and so does the title of the code's card.
    for (QWidget* kept : {static_cast<QWidget*>(cameraArea_), static_cast<QWidget*>(addPhoneCard_)})
        if (kept->isVisibleTo(body_))
            limit = std::min(limit, kept->mapTo(body_, QPoint(0, 0)).y());
    return limit;
}

// refreshPreview() tests isVisible(), so hiding the window stops the preview.
void MacView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    refreshPreview();
}

// Supplies the source of the preview picture; until then refreshPreview() does nothing. Its
// signals go to refreshPreview() rather than refresh(), so a new picture doesn't work through the
// whole window.
void MacView::setPreview(CameraPreview* preview) {
    preview_ = preview;
    QObject::connect(preview_, &CameraPreview::pictureChanged, this, &MacView::refreshPreview);
    QObject::connect(preview_, &CameraPreview::usersChanged, this, &MacView::refreshPreview);
    refreshPreview();
}

// Runs the preview only while it can be seen and a stream is live or being made again, then shows
// its latest picture and the applications using the camera.
void MacView::refreshPreview() {
    if (!preview_)
        return;
    // start() or stop() is called on every pass, not just on a change, so CameraPreview must take
    // repeated calls. A signal it sends from within them would lead straight back here.
    const bool wanted = isVisible() && (model_.live() || model_.reconnecting());
    if (wanted)
        preview_->start();
    else
        preview_->stop();
    const QImage picture = preview_->picture();
    previewPicture_->setVisible(wanted && !picture.isNull());
    if (!picture.isNull()) {
        const qreal ratio = devicePixelRatioF();
        // Scaled to device pixels for a sharp result. The proportions are kept, so a picture of
        // another shape leaves the label's black background showing at its sides.
        QPixmap pixmap = QPixmap::fromImage(
            picture.scaled(QSize(CameraPreview::pictureWidth, CameraPreview::pictureHeight) * ratio,
                           Qt::KeepAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(ratio);
        previewPicture_->setPixmap(pixmap);
    }
    // Where applications find the camera is the line above; this one says who has it now.
    const QStringList users = preview_->users();
    cameraUse_->setText(users.isEmpty() ? QString() : "In use by " + users.join(", "));
    cameraUse_->setVisible(!users.isEmpty());
    // The picture and the line on users come and go, and the cards' height with them.
    fitToContent();
}

// Paints the window's backdrop: a dark gradient from top to bottom, with the glows laid over it.
// Everything is derived from the current size, so it adapts when the height changes.
void MacView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, 0, height());
    background.setColorAt(0, QColor::fromRgbF(0.12f, 0.14f, 0.20f));
    background.setColorAt(1, QColor::fromRgbF(0.03f, 0.03f, 0.05f));
    painter.fillRect(rect(), background);
    // Three soft glows of colour behind the cards.
    struct Glow {
        QPointF centre;
        double radius;
        QColor colour;
    };
    // Centres and radii are fractions of the window: at a width of 400 the first glow is centred
    // at x = 60 with a radius of 280.
    const Glow glows[] = {
        {QPointF(width() * 0.15, height() * 0.08), width() * 0.7,
         QColor::fromRgbF(0.30f, 0.45f, 0.95f, 0.22f)},
        {QPointF(width() * 0.95, height() * 0.40), width() * 0.6,
         QColor::fromRgbF(0.60f, 0.35f, 0.90f, 0.16f)},
        {QPointF(width() * 0.30, height() * 0.95), width() * 0.7,
         QColor::fromRgbF(0.20f, 0.75f, 0.70f, 0.12f)},
    };
    for (const Glow& glow : glows) {
        QRadialGradient light(glow.centre, glow.radius);
        light.setColorAt(0, glow.colour);
        // Fades to the same colour at zero opacity, so only the strength changes towards the edge
        // and not the hue.
        QColor clear = glow.colour;
        clear.setAlphaF(0);
        light.setColorAt(1, clear);
        // Filling the whole window is harmless: beyond its radius the gradient goes on with its
        // last colour, which is fully transparent.
        painter.fillRect(rect(), light);
    }
}

} // namespace tavlo
