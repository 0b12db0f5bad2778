#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

namespace tavlo::test {

// A real `tavlo-phone` on this computer: the test pattern served on loopback, its settings (and so its
// pairing token) kept in a directory of its own across restarts.
class PhoneProcess {
public:
    // `ownToken`: the token is kept in the phone's own settings folder rather than in the session's
    // secret store, which every phone of this test process would share.
    PhoneProcess(uint16_t streamPort, uint16_t discoveryPort, bool ownToken = false)
        : streamPort_(streamPort), discoveryPort_(discoveryPort), ownToken_(ownToken) {}
    ~PhoneProcess() { stop(); }

    // Starts it (with a scanned pairing link when given) and waits until it offers its connection link.
    bool start(const QString& pairingLink = {}) {
        stop();
        output_.clear();
        process_ = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", settings_.path());
        environment.insert("HOME", settings_.path());
        if (ownToken_)
            environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavlo-phone-bus");
        process_->setProcessEnvironment(environment);
        process_->setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments{"--address",
                              "127.0.0.1",
                              "--port",
                              QString::number(streamPort_),
                              "--discovery-port",
                              QString::number(discoveryPort_),
                              "--quality",
                              "hd720",
                              "--name",
                              "Test Phone",
                              "--quiet",
                              "--seconds",
                              "120"};
        if (!pairingLink.isEmpty())
            arguments << pairingLink;
        process_->start(TAVLO_PHONE_BINARY, arguments);
        if (!process_->waitForStarted(5000))
            return false;
        return QTest::qWaitFor([&] { return !link().isEmpty(); }, 10000);
    }

    void stop() {
        if (!process_)
            return;
        process_->terminate();
        if (!process_->waitForFinished(5000))
            process_->kill();
        process_->waitForFinished(1000);
        process_.reset();
    }

    // "tvl://127.0.0.1:PORT/TOKEN" once it printed it.
    QString link() {
        if (process_)
            output_ += process_->readAll();
        qsizetype at = output_.indexOf("connection link: ");
        if (at < 0)
            return {};
        qsizetype end = output_.indexOf('\n', at);
        if (end < 0)
            return {};
        return QString::fromUtf8(output_.mid(at + 17, end - at - 17)).trimmed();
    }

    QByteArray output() {
        if (process_)
            output_ += process_->readAll();
        return output_;
    }

private:
    uint16_t streamPort_;
    uint16_t discoveryPort_;
    bool ownToken_;
    QTemporaryDir settings_;
    std::unique_ptr<QProcess> process_;
    QByteArray output_;
};

} // namespace tavlo::test
