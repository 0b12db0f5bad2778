#pragma once

#include "TavloCore/pairing/SavedPhone.h"
#include "app/installer/CameraInstaller.h"

#include <QImage>
#include <QString>
#include <QUrl>
#include <vector>

namespace tavlo {

// What the model publishes, as plain values: what the views show and the problem report describes.
struct MacState {
    std::vector<SavedPhone> phones;
    QImage qrImage;
    QString qrText; // the text of qrImage; empty without one
    bool live = false;
    bool connecting = false;
    QString phoneName;
    QString message;
    int healthLevel = 0;
    QString healthText;
    double receivingMbps = 0;
    double receivedFps = 0;
    int targetFps = 0;
    QString pictureSize;
    CameraInstaller::State cameraState;
    bool addingPhone = false;
    QString linkText;
    bool localNetworkDenied = false;
    bool startsAtLogin = false;
    QString updateVersion; // empty while no update is offered
    QUrl updateLink;
};

} // namespace tavlo
