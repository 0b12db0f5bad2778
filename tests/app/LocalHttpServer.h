#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <vector>

namespace tavlo::test {

// A tiny HTTP server on 127.0.0.1 for the update check: it answers every request with the status and
// body it was given, then closes the connection. Runs on the test's thread, inside its event loop.
class LocalHttpServer : public QObject {
public:
    LocalHttpServer() {
        server_.listen(QHostAddress(QHostAddress::LocalHost), 0);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = server_.nextPendingConnection())
                serve(client);
        });
    }

    void answer(int status, QByteArray body) {
        status_ = status;
        body_ = std::move(body);
    }

    QUrl base() const { return QUrl(QString("http://127.0.0.1:%1/").arg(server_.serverPort())); }
    // The request lines received so far ("GET /latest-linux.json HTTP/1.1").
    const std::vector<QByteArray>& requests() const { return requests_; }

private:
    void serve(QTcpSocket* client) {
        auto* request = new QByteArray;
        QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        QObject::connect(client, &QObject::destroyed, [request] { delete request; });
        QObject::connect(client, &QTcpSocket::readyRead, client, [this, client, request] {
            request->append(client->readAll());
            if (!request->contains("\r\n\r\n"))
                return;
            requests_.push_back(request->left(request->indexOf("\r\n")));
            QByteArray response = "HTTP/1.1 " + QByteArray::number(status_) + " Answer\r\n" +
                                  "Content-Type: application/json\r\n" +
                                  "Content-Length: " + QByteArray::number(body_.size()) + "\r\n" +
                                  "Connection: close\r\n\r\n" + body_;
            client->write(response);
            client->disconnectFromHost();
        });
    }

    QTcpServer server_;
    int status_ = 200;
    QByteArray body_;
    std::vector<QByteArray> requests_;
};

} // namespace tavlo::test
