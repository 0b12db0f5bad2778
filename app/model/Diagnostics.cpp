#include "app/model/Diagnostics.h"

#include <QStringList>

namespace tavlo::Diagnostics {

QString lines(const MacState& state, const Facts& facts) {
    QStringList lines;
    lines << "Tavlo " + facts.version + " for Mac";
    lines << facts.device + ", macOS " + facts.system;
    lines << "Camera extension: " + QString::fromStdString(state.cameraState.description());
    QString connection = state.live ? "live" : state.connecting ? "connecting" : "not connected";
    lines << "Saved phones: " + QString::number(state.phones.size()) + "; " + connection;
    if (state.live)
        lines << QString::asprintf("Receiving %.1f Mbps, %.0f of %d fps, picture %s, health %d",
                                   state.receivingMbps, state.receivedFps, state.targetFps,
                                   state.pictureSize.toUtf8().constData(), state.healthLevel);
    if (state.localNetworkDenied)
        lines << "Local Network access is off";
    if (!state.message.isEmpty())
        lines << "Last message: " + state.message;
    return lines.join('\n');
}

} // namespace tavlo::Diagnostics
