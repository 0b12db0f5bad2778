#pragma once

#include <QObject>
#include <QString>

class QSystemTrayIcon;

namespace tavlo {

class MacModel;
class MenuContent;

// The menu-bar item, as a tray icon: titled "Tavlo", with the "video.fill" symbol while live and
// "video" otherwise, opening the menu.
class MenuBarItem : public QObject {
    Q_OBJECT
public:
    explicit MenuBarItem(MacModel& model, QObject* parent = nullptr);
    ~MenuBarItem() override;

    MenuContent& menu() const { return *menu_; }
    QSystemTrayIcon& tray() const { return *tray_; }
    // "video" or "video.fill", the symbol now shown.
    QString symbol() const { return symbol_; }

    void show();

private:
    void refresh();

    MacModel& model_;
    MenuContent* menu_;     // owned here (a menu has no widget parent)
    QSystemTrayIcon* tray_; // child of this object
    QString symbol_;
};

} // namespace tavlo
