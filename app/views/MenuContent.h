#pragma once

#include <QMenu>

namespace tavlo {

class MacModel;

// The menu-bar item's menu: the connection state, "Show Tavlo", "Disconnect" while connected, the
// update download while one is offered, "Start at login", "Report a problem" and "Quit Tavlo".
class MenuContent : public QMenu {
    Q_OBJECT
public:
    explicit MenuContent(MacModel& model, QWidget* parent = nullptr);

    QAction* status() const { return status_; }
    QAction* showAction() const { return show_; }
    QAction* disconnectAction() const { return disconnect_; }
    QAction* downloadAction() const { return download_; }
    QAction* loginAction() const { return login_; }
    QAction* reportAction() const { return report_; }
    QAction* quitAction() const { return quit_; }

signals:
    void showRequested();
    void quitRequested();

private:
    void refresh();

    MacModel& model_;
    QAction* status_;
    QAction* show_;
    QAction* disconnect_;
    QAction* download_;
    QAction* login_;
    QAction* report_;
    QAction* quit_;
};

} // namespace tavlo
