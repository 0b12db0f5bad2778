/*
 * Builds the tray menu and ties it to the model: some actions call the model directly, while
 * showing and quitting go out as signals. Changes come back through refresh(), which rereads the
 * whole state whichever signal fired.
 */
#include "app/views/MenuContent.h"

#include "app/model/MacModel.h"

namespace tavlo {

MenuContent::MenuContent(MacModel& model, QWidget* parent) : QMenu(parent), model_(model) {
    status_ = addAction("Not connected");
    status_->setEnabled(false);
    show_ = addAction("Show Tavlo");
    disconnect_ = addAction("Disconnect");
    addSeparator();
    download_ = addAction("Download update");
    login_ = addAction("Start at login");
    login_->setCheckable(true);
    report_ = addAction("Report a problem");
    addSeparator();
    quit_ = addAction("Quit Tavlo");

    QObject::connect(show_, &QAction::triggered, this, &MenuContent::showRequested);
    QObject::connect(disconnect_, &QAction::triggered, this, [this] { model_.disconnect(); });
    QObject::connect(download_, &QAction::triggered, this, [this] { model_.open(model_.updateLink()); });
    // triggered comes from the user's choice and not from setChecked(), so refresh() can set the
    // tick without calling back into the model.
    QObject::connect(login_, &QAction::triggered, this, [this](bool on) { model_.setStartsAtLogin(on); });
    QObject::connect(report_, &QAction::triggered, this, [this] { model_.reportProblem(); });
    QObject::connect(quit_, &QAction::triggered, this, &MenuContent::quitRequested);

    // The braced list compiles only while these signals share one signature.
    for (auto signal : {&MacModel::liveChanged, &MacModel::connectingChanged, &MacModel::updateVersionChanged,
                        &MacModel::startsAtLoginChanged})
        QObject::connect(&model_, signal, this, &MenuContent::refresh);
    refresh();
}

void MenuContent::refresh() {
    // Live wins over connecting when both are true.
    status_->setText(model_.live() ? "Live" : model_.connecting() ? "Connecting" : "Not connected");
    disconnect_->setVisible(model_.live() || model_.connecting());
    download_->setVisible(!model_.updateVersion().isEmpty());
    // With no update the version is empty, but the action is then hidden.
    download_->setText("Download update (" + model_.updateVersion() + ")");
    login_->setChecked(model_.startsAtLogin());
}

} // namespace tavlo
