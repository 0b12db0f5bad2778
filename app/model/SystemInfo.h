#pragma once

#include <QString>
#include <QStringList>

namespace tavlo {

// What the problem report says about this copy and this computer.
namespace SystemInfo {

// This application's version (the build's project version).
QString ownVersion();

// The computer's model from the firmware tables, else the machine architecture.
QString deviceModel();

// The distribution's name and version, with the running kernel's release.
QString systemVersion();

// The desktop and its session type, as the session names them ("GNOME, wayland"); "none" without.
QString desktop();

// The camera's kernel side as the setup check sees it: the module, the camera outputs and the first
// broken link (the camera service is not asked: the report must not wait on it).
QStringList cameraLines();

// The value of PRETTY_NAME in an os-release text, unquoted; empty when absent.
QString prettyName(const QByteArray& osRelease);

} // namespace SystemInfo

} // namespace tavlo
