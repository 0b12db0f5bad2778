/*
 * Turns the model's change signals into text lines for a sink. A signal only marks its topic in
 * dirty_ and queues one flush; the flush later reads the current values, formats them and passes
 * on the lines that differ from those in printed_. The web phone's link takes a shorter way,
 * straight from its signal to the sink. The flags and remembered lines have no lock, so signals
 * and flushes belong on the printer's own thread.
 */
#include "app/main/HeadlessPrinter.h"

#include "app/model/MacModel.h"
#include "app/views/MacView.h"
#include "app/webphone/WebPhoneService.h"

#include <cstdio>

namespace tavlo {

QString HeadlessPrinter::cameraText(const CameraInstaller::State& camera) {
    using Case = CameraInstaller::State::Case;
    std::string where = camera.whereText();
    // As the window's webcam card says it; first, as the state's own text may end in a command.
    QString found =
        where.empty() ? QString() : "Applications find it as " + QString::fromStdString(where) + ".";
    // Puts the location sentence before the state's text, or leaves the text alone when no
    // location is known.
    auto after = [&](const QString& text) { return found.isEmpty() ? text : found + " " + text; };
    switch (camera.kind()) {
    case Case::installed:
        return found.isEmpty() ? QString("\"Phone Webcam\" is set up.") : found;
    case Case::needsApproval:
        return after(MacView::approvalText);
    case Case::needsRestart:
        return after(MacView::restartText);
    case Case::failed:
        // The failure is optional even in this state; without one there is no explanation to add.
        return after(camera.failure() ? MacView::cameraFailureText(*camera.failure()) : QString());
    case Case::unknown:
        break;
    }
    // Reached for the unknown state, where a known location is not mentioned.
    return "Setting up \"Phone Webcam\".";
}

HeadlessPrinter::HeadlessPrinter(MacModel& model, Sink sink, QObject* parent)
    : QObject(parent), model_(model), sink_(std::move(sink)) {
    if (!sink_)
        sink_ = [](const QString& line) {
            std::fputs((line + '\n').toUtf8().constData(), stdout);
            // Each line goes out at once, also into a pipe, so a reader sees the state as it changes.
            std::fflush(stdout);
        };
    // Generic because the signals may differ in type; the slot ignores their arguments, as line()
    // reads the values itself. With `this` as context, the connections end with the printer.
    auto watch = [this](auto signal, Topic topic) {
        QObject::connect(&model_, signal, this, [this, topic] { changed(topic); });
    };
    // Connecting prints nothing by itself: a topic first appears after its signal has fired.
    watch(&MacModel::qrImageChanged, Topic::code);
    watch(&MacModel::cameraStateChanged, Topic::camera);
    watch(&MacModel::phoneNameChanged, Topic::phone);
    watch(&MacModel::connectingChanged, Topic::connecting);
    watch(&MacModel::liveChanged, Topic::live);
    watch(&MacModel::messageChanged, Topic::message);
    // Level and text share a topic, so a step that changes both gives one line.
    watch(&MacModel::healthLevelChanged, Topic::health);
    watch(&MacModel::healthTextChanged, Topic::health);
    watch(&MacModel::receivingMbpsChanged, Topic::figures);
    watch(&MacModel::receivedFpsChanged, Topic::figures);
    watch(&MacModel::targetFpsChanged, Topic::figures);
    watch(&MacModel::pictureSizeChanged, Topic::figures);
    watch(&MacModel::delayMsChanged, Topic::figures);
    watch(&MacModel::localNetworkDeniedChanged, Topic::network);
}

void HeadlessPrinter::watch(WebPhoneService& webPhone) {
    // Holds the service by reference. That is sound because the connection goes when either the
    // service or the printer is destroyed.
    auto print = [this, &webPhone] {
        if (!webPhone.link().isEmpty())
            sink_(webPhone.link());
    };
    QObject::connect(&webPhone, &WebPhoneService::linkChanged, this, print);
    print();
}

void HeadlessPrinter::changed(Topic topic) {
    // The enumerator's value is the index, so a new topic needs a larger dirty_, a case in line()
    // and a place in flush()'s list.
    dirty_[int(topic)] = true;
    if (flushPending_)
        return;
    flushPending_ = true;
    // Queued, so it runs from the event loop after the current step returns. Five figures signals
    // in one step thus set one flag and cause one flush.
    QMetaObject::invokeMethod(this, &HeadlessPrinter::flush, Qt::QueuedConnection);
}

// An empty result means there is nothing to print, as for a pairing code that is not there.
QString HeadlessPrinter::line(Topic topic) const {
    switch (topic) {
    case Topic::code:
        return model_.qrText().isEmpty() ? QString() : "code: " + model_.qrText();
    case Topic::camera:
        return "camera: " + cameraText(model_.cameraState());
    case Topic::phone:
        return "phone: " + model_.phoneName();
    case Topic::connecting:
        return QString("connecting: ") + (model_.connecting() ? "yes" : "no");
    case Topic::live:
        return QString("live: ") + (model_.live() ? "yes" : "no");
    case Topic::message:
        return "message: " + model_.message();
    case Topic::health:
        return "health: " + QString::number(model_.healthLevel()) +
               (model_.healthText().isEmpty() ? QString() : " " + model_.healthText());
    case Topic::figures: {
        QString picture = model_.pictureSize().isEmpty() ? QString("no picture") : model_.pictureSize();
        // The delay only from phones that tell their share of it.
        QString delay =
            model_.delayMs() > 0 ? QString::asprintf(", delay %.0f ms", model_.delayMs()) : QString();
        // For example, 12.34 Mbps at 29.7 of 30 fps without a picture or delay reads "figures:
        // 12.3 Mbps, 30 of 30 fps, no picture".
        return QString::asprintf("figures: %.1f Mbps, %.0f of %d fps, ", model_.receivingMbps(),
                                 model_.receivedFps(), model_.targetFps()) +
               picture + delay;
    }
    case Topic::network:
        return "network: " + QString(model_.localNetworkDenied() ? MacView::localNetworkText : "usable");
    }
    return {};
}

void HeadlessPrinter::flush() {
    // Cleared before any line goes out, so a change signalled while the sink runs queues another
    // flush.
    flushPending_ = false;
    // Lines come out in this fixed order, whatever order the signals came in.
    for (Topic topic : {Topic::code, Topic::camera, Topic::phone, Topic::connecting, Topic::live,
                        Topic::message, Topic::health, Topic::figures, Topic::network}) {
        // Reads and clears the mark in one go, before the sink is called, so a mark set during
        // that call survives for the next flush.
        if (!std::exchange(dirty_[int(topic)], false))
            continue;
        QString text = line(topic);
        // A value that changed and changed back within one step is no change.
        if (text.isEmpty() || printed_[topic] == text)
            continue;
        printed_[topic] = text;
        sink_(text);
    }
}

} // namespace tavlo
