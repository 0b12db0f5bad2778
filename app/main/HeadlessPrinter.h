#pragma once

#include "app/installer/CameraInstaller.h"

#include <QObject>
#include <QString>
#include <functional>
#include <map>

namespace tavlo {

class MacModel;
class WebPhoneService;

// The headless program's output: a line for each change of what a user would see (the message,
// live, health, figures, plus the pairing code's text, the phone's name, connecting, the camera's
// state and whether a usable network exists), so that a script or a person can follow the connection without
// a window. Changes made by one step of the model come out together, once it is done, with their final
// values.
class HeadlessPrinter : public QObject {
    Q_OBJECT
public:
    using Sink = std::function<void(const QString& line)>;

    // `sink` receives each line without its line feed; the default writes to standard output.
    explicit HeadlessPrinter(MacModel& model, Sink sink = {}, QObject* parent = nullptr);

    // The camera line's text: the state in the window's words, and where applications find the camera.
    static QString cameraText(const CameraInstaller::State& camera);

    // Also prints the web phone's link, alone on its line, now and whenever it changes.
    void watch(WebPhoneService& webPhone);

private:
    enum class Topic { code, camera, phone, connecting, live, message, health, figures, network };

    void changed(Topic topic);
    void flush();
    QString line(Topic topic) const;

    MacModel& model_;
    Sink sink_;
    std::map<Topic, QString> printed_; // main thread; the last line of each topic
    bool dirty_[9] = {};               // main thread; topics changed since the last flush
    bool flushPending_ = false;        // main thread
};

} // namespace tavlo
