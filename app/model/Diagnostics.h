#pragma once

#include "app/model/MacState.h"

#include <QString>
#include <QStringList>

namespace tavlo {

// The block of diagnostic lines of a problem report: this copy, this computer, the camera and the
// connection, listing only what applies.
namespace Diagnostics {

struct Facts {
    QString version; // this copy's
    QString device;
    QString system;
    QString desktop;
    QStringList camera; // the setup check's lines (SystemInfo::cameraLines)
};

QString lines(const MacState& state, const Facts& facts);

} // namespace Diagnostics

} // namespace tavlo
