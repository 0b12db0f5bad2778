/*
 * Builds the report text from the model's state and the facts its caller gathered, one list entry
 * per line, adding the stream, network and message lines only when they apply.
 */
#include "app/model/Diagnostics.h"

#include <QStringList>

namespace tavlo::Diagnostics {

QString lines(const MacState& state, const Facts& facts) {
    QStringList lines;
    lines << "Tavlo " + facts.version + " for Linux";
    lines << facts.device + ", " + facts.system;
    lines << "Desktop: " + facts.desktop;
    lines << "Camera extension: " + QString::fromStdString(state.cameraState.description());
    // Appends each string of the list as a line of its own.
    lines << facts.camera;
    // Live is tested first, so a state that is both live and connecting reads as live.
    QString connection = state.live ? "live" : state.connecting ? "connecting" : "not connected";
    lines << "Saved phones: " + QString::number(state.phones.size()) + "; " + connection;
    if (state.live)
        lines << QString::asprintf("Receiving %.1f Mbps, %.0f of %d fps, picture %s, health %d",
                                   state.receivingMbps, state.receivedFps, state.targetFps,
                                   state.pictureSize.toUtf8().constData(), state.healthLevel);
    if (state.localNetworkDenied)
        lines << "No usable local network";
    if (!state.message.isEmpty())
        lines << "Last message: " + state.message;
    return lines.join('\n');
}

} // namespace tavlo::Diagnostics
