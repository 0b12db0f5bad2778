/*
 * Decides whether this start becomes the running instance or passes its request to another.
 * claim() checks the directory, then tries the lock: the winner calls listen() and keeps the
 * descriptor open until destruction, while a loser calls handOn(), which sends one line and waits
 * for "ok". On the winner's side the event loop delivers lines to decode(), and valid ones come
 * out as `requested`.
 */
#include "app/main/SingleInstance.h"

#include "camera-extension/interface/CameraSocketPath.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <cstdlib>

namespace tavlo {

namespace {

constexpr int handOnMs = 2000; // the first instance may still be starting up
constexpr qsizetype maxLine = 4096;

// The camera service's directory: one private place per user for both.
QString standardDirectory() {
    return QString::fromStdString(CameraSocketPath::directory());
}

} // namespace

SingleInstance::SingleInstance(QString directory, QObject* parent)
    : QObject(parent), directory_(directory.isEmpty() ? standardDirectory() : std::move(directory)) {}

SingleInstance::~SingleInstance() {
    // The server closes while the lock is still held, so no new instance can be creating its own
    // socket at that path meanwhile.
    if (server_)
        server_->close();
    if (lock_ >= 0)
        ::close(lock_); // releases the lock
}

QByteArray SingleInstance::encode(const Request& request) {
    return request.link ? "link " + request.link->toUtf8() + "\n" : QByteArray("show\n");
}

std::optional<SingleInstance::Request> SingleInstance::decode(const QByteArray& line) {
    // The limit counts the newline: with 4096 bytes, "link " and the newline leave 4090 for the
    // link. A bare "link " is refused.
    if (!line.endsWith('\n') || line.size() > maxLine)
        return std::nullopt;
    QByteArray body = line.chopped(1);
    if (body == "show")
        return Request{};
    if (body.startsWith("link ") && body.size() > 5 && !body.contains('\n'))
        return Request{QString::fromUtf8(body.mid(5))};
    return std::nullopt;
}

SingleInstance::Outcome SingleInstance::claim(const Request& request) {
    if (directory_.isEmpty())
        return Outcome::unchecked;
    QByteArray path = QFile::encodeName(directory_);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return Outcome::unchecked;
    // lstat does not follow a symbolic link, so one in the directory's place fails S_ISDIR. Mode
    // 0750 leaves 050 under the mask and is refused.
    struct stat info {};
    // Not ours, or open to others: the socket's privacy rests on this directory.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0)
        return Outcome::unchecked;
    QByteArray lockPath = QFile::encodeName(QDir(directory_).filePath("app.lock"));
    // O_CLOEXEC matters for the lock too: a program started from here would otherwise inherit the
    // descriptor and keep the lock held.
    lock_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_ < 0)
        return Outcome::unchecked;
    if (::flock(lock_, LOCK_EX | LOCK_NB) == 0) {
        listen();
        return Outcome::first;
    }
    ::close(lock_);
    lock_ = -1;
    // Another instance holds the lock; should it not take the request, this start runs after all
    // rather than end with nothing shown.
    return handOn(request) ? Outcome::handedOn : Outcome::unchecked;
}

bool SingleInstance::handOn(const Request& request) {
    const QString socketPath = QDir(directory_).filePath("app.socket");
    // One deadline covers all the waits: connecting after 1500 ms leaves about 500 for the write
    // and the answer. Failed connections are retried, since the lock is taken before the socket
    // exists.
    QDeadlineTimer deadline(handOnMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(int(std::max<qint64>(deadline.remainingTime(), 1)))) {
            socket.write(encode(request));
            if (!socket.waitForBytesWritten(int(std::max<qint64>(deadline.remainingTime(), 1))))
                return false;
            // The answer says the request was taken.
            while (!socket.canReadLine() &&
                   socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
                ;
            return socket.readLine() == "ok\n";
        }
        QThread::msleep(50);
    }
    return false;
}

void SingleInstance::listen() {
    const QString socketPath = QDir(directory_).filePath("app.socket");
    // A socket file left by an instance that ended without removing it: the lock says none runs.
    QLocalServer::removeServer(socketPath);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath))
        return;
    QObject::connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QObject::connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (!peer->canReadLine()) {
                    if (peer->bytesAvailable() > maxLine)
                        peer->abort();
                    return;
                }
                // Reads one byte past the limit, so a 5000-byte line arrives as 4097 bytes and
                // decode() refuses it.
                auto request = decode(peer->readLine(maxLine + 1));
                peer->write(request ? "ok\n" : "bad\n");
                // The answer is sent before `requested` is emitted, so slow receivers do not use
                // up the sender's deadline.
                peer->flush();
                peer->disconnectFromServer();
                if (request)
                    emit requested(*request);
            });
        }
    });
}

} // namespace tavlo
