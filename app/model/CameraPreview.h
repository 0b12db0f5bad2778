#pragma once

#include "app/model/CameraUse.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

namespace tavlo {

class MainQueue;

// What video applications receive from "Phone Webcam", for the window: a few small pictures a second
// of the camera service's own source stream, and the programs using the camera. The stream is read on a
// thread of its own ("tavlo-preview") only between start() and stop(), so a hidden window costs nothing; the
// service may come and go meanwhile.
class CameraPreview : public QObject {
    Q_OBJECT
public:
    static constexpr double picturesPerSecond = 4;
    static constexpr int pictureWidth = 352; // 16:9, like the camera's own pictures
    static constexpr int pictureHeight = 198;

    struct Options {
        std::string socketPath; // the camera service's; empty: the standard one
        // Where the users come from, each asked on the preview's thread; empty: the loopback device's
        // open files and the camera service's PipeWire readers.
        std::vector<CameraUse::UserSource> users;
    };

    explicit CameraPreview(Options options = {}, QObject* parent = nullptr);
    // Does not wait for a stream read in progress; the thread ends on its own right after.
    ~CameraPreview() override;

    void start();
    void stop();
    bool running() const { return running_; }

    // The latest picture (null before the first), its size at most pictureWidth x pictureHeight.
    QImage picture() const { return picture_; }
    QStringList users() const { return users_; }

signals:
    void pictureChanged();
    void usersChanged();

private:
    struct Worker;
    void arrived(QImage picture);
    void described(QStringList users);

    Options options_;
    bool running_ = false;            // main thread
    QImage picture_;                  // main thread
    QStringList users_;               // main thread
    QObject context_;                 // where the worker's results are posted
    std::shared_ptr<MainQueue> main_; // held weakly by the worker
    std::shared_ptr<Worker> worker_;  // the current run's; shared with its thread
};

} // namespace tavlo
