#pragma once

#include <QObject>

class QSocketNotifier;

namespace tavlo {

// Ends the event loop on SIGINT or SIGTERM, so that the model and its engine shut down in order
// (connections stopped, the camera left) instead of the process dying mid-frame. One per process.
class QuitOnSignal : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;

private:
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace tavlo
