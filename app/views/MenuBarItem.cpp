/*
 * Shows the model's live state as a tray icon and opens one menu from it, by context menu or plain
 * click; nothing appears until show() is called.
 */
#include "app/views/MenuBarItem.h"

#include "app/model/MacModel.h"
#include "app/views/MenuContent.h"
#include "app/views/Palette.h"
#include "app/views/Symbols.h"

#include <QSystemTrayIcon>

namespace tavlo {

MenuBarItem::MenuBarItem(MacModel& model, QObject* parent)
    : QObject(parent), model_(model), menu_(new MenuContent(model)), tray_(new QSystemTrayIcon(this)) {
    tray_->setToolTip("Tavlo");
    tray_->setContextMenu(menu_);
    // A plain click on the item opens the same menu, as the menu bar does.
    QObject::connect(tray_, &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger)
                             menu_->popup(QCursor::pos());
                     });
    QObject::connect(&model_, &MacModel::liveChanged, this, &MenuBarItem::refresh);
    refresh();
}

MenuBarItem::~MenuBarItem() {
    // The tray icon is a child of this object, so it is destroyed only after this body ends; it
    // has to let go of the menu before the menu is deleted.
    tray_->setContextMenu(nullptr);
    delete menu_;
}

void MenuBarItem::show() {
    tray_->show();
}

void MenuBarItem::refresh() {
    bool live = model_.live();
    symbol_ = live ? "video.fill" : "video";
    tray_->setIcon(Symbols::trayVideo(live));
}

} // namespace tavlo
