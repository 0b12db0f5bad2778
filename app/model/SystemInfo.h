#pragma once

#include <QString>

namespace tavlo {

// What the problem report says about this copy and this computer.
namespace SystemInfo {

// This application's version (the build's project version).
QString ownVersion();

// The computer's model from the firmware tables, else the machine architecture.
QString deviceModel();

// The distribution's name and version, with the running kernel's release.
QString systemVersion();

// The value of PRETTY_NAME in an os-release text, unquoted; empty when absent.
QString prettyName(const QByteArray& osRelease);

} // namespace SystemInfo

} // namespace tavlo
