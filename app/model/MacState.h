#pragma once

#include "TavloCore/pairing/SavedPhone.h"
#include "app/installer/CameraInstaller.h"
#include "app/model/Notice.h"

#include <QImage>
#include <QString>
#include <QUrl>
#include <vector>

namespace tavlo {

// What the model publishes, as plain values: what the views show and the problem report describes.
struct MacState {
    std::vector<SavedPhone> phones;
    // The saved phones have been read, or the keychain did not answer in time.
    bool phonesReady = false;
    QImage qrImage;
    QString qrText; // the text of qrImage; empty without one
    bool live = false;
    bool connecting = false;
    // Video stopped and the connection is being made again: the live view stays, with its figures.
    bool reconnecting = false;
    QString phoneName;
    // The phone shown is a browser's, streaming through this computer's web phone: it has no Tavlo
    // app to open, only its page.
    bool browserPhone = false;
    QString message;
    Notice notice = Notice::none; // the kind of `message`
    int healthLevel = 0;
    QString healthText;
    double receivingMbps = 0;
    double receivedFps = 0;
    int targetFps = 0;
    QString pictureSize;
    // Glass-to-glass, from the phone's capture to the picture in the camera; 0 while the phone has not
    // told its share (phones that never do show no figure).
    double delayMs = 0;
    CameraInstaller::State cameraState;
    bool addingPhone = false;
    QString linkText;
    bool localNetworkDenied = false;
    bool startsAtLogin = false;
    QString updateVersion; // empty while no update is offered
    QUrl updateLink;
};

} // namespace tavlo
