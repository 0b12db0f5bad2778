/*
 * Gathers descriptive text about the computer from system files, uname, session variables and the
 * setup check. Each function stands alone and has a fallback or an empty result when its source is
 * missing, so a caller needs no error handling.
 */
#include "app/model/SystemInfo.h"

#include "app/check/SetupCheck.h"

#include <sys/utsname.h>

#include <QFile>

namespace tavlo::SystemInfo {

namespace {

QByteArray readFile(const char* path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // At most 4096 bytes are taken; the rest of a longer file is ignored.
    return file.read(4096);
}

// Up to the first zero byte, invalid UTF-8 repaired, without the line break sysfs adds.
QString text(QByteArray bytes) {
    qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return QString::fromUtf8(bytes).trimmed();
}

} // namespace

QString ownVersion() {
    return QStringLiteral(TAVLO_VERSION);
}

QString deviceModel() {
    // A product name that is missing or blank comes out empty after trimming, and the machine
    // architecture, such as "x86_64", is used instead.
    QString model = text(readFile("/sys/class/dmi/id/product_name"));
    if (!model.isEmpty())
        return model;
    utsname name{};
    return uname(&name) == 0 ? text(QByteArray(name.machine)) : QString();
}

QString desktop() {
    QString name = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    // The second variable is consulted only when the first is unset or empty.
    if (name.isEmpty())
        name = qEnvironmentVariable("DESKTOP_SESSION");
    QString session = qEnvironmentVariable("XDG_SESSION_TYPE");
    if (name.isEmpty() && session.isEmpty())
        return "none";
    if (name.isEmpty())
        return session;
    return session.isEmpty() ? name : name + ", " + session;
}

QStringList cameraLines() {
    // This is a local copy, so clearing a path in it affects this call alone.
    SystemTree tree = SystemTree::standard();
    // Which programs hold the device matters only to the service's links, which the report leaves out.
    tree.procRoot.clear();
    SetupFacts facts = SetupFacts::read(tree);
    QStringList lines;
    // The walk uses the same facts as the diagnostics, so both describe one moment.
    for (const std::string& line : SetupCheck::diagnostics(facts, SetupCheck::walk(facts)))
        lines << QString::fromStdString(line);
    return lines;
}

QString prettyName(const QByteArray& osRelease) {
    for (const QByteArray& line : osRelease.split('\n')) {
        QByteArray trimmed = line.trimmed();
        // The match is at the start of the trimmed line, so a commented-out entry is passed over;
        // the first match wins.
        if (!trimmed.startsWith("PRETTY_NAME="))
            continue;
        // 12 is the length of "PRETTY_NAME=".
        QByteArray value = trimmed.mid(12);
        // The size check keeps a single quote character from serving as both the opening and the
        // closing one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            char quote = value.front();
            value = value.mid(1, value.size() - 2);
            if (quote == '"') {
                // Shell-style escapes of the few characters that need them inside double quotes.
                QByteArray plain;
                for (qsizetype i = 0; i < value.size(); ++i) {
                    // The backslash is skipped and the character after it kept, so \" gives ".
                    // Before any other character, or at the very end, the backslash itself stays.
                    // Single-quoted values never get here and are taken literally.
                    if (value[i] == '\\' && i + 1 < value.size() &&
                        QByteArray("\"\\`$").contains(value[i + 1]))
                        ++i;
                    plain.append(value[i]);
                }
                value = plain;
            }
        }
        return text(value);
    }
    return {};
}

QString systemVersion() {
    QByteArray osRelease = readFile("/etc/os-release");
    // The second path is tried when the first is missing, unreadable or empty.
    if (osRelease.isEmpty())
        osRelease = readFile("/usr/lib/os-release");
    QString name = prettyName(osRelease);
    if (name.isEmpty())
        name = "Linux";
    utsname system{};
    // If uname fails, the name is returned without a kernel part.
    if (uname(&system) == 0)
        name += ", kernel " + text(QByteArray(system.release));
    return name;
}

} // namespace tavlo::SystemInfo
