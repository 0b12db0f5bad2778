#pragma once

#include <QObject>
#include <QString>
#include <optional>

class QLocalServer;

namespace tavlo {

// One running Tavlo per user: the first start holds a lock file and listens on a local socket in the
// user's runtime directory; a later start hands its request (show the window, perhaps with a
// connection link) to the first one and ends. Both live in the camera service's directory
// ("$XDG_RUNTIME_DIR/tavlo", mode 0700), so only the same user can reach the socket.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // What a later start asks of the running one.
    struct Request {
        std::optional<QString> link;
        bool operator==(const Request&) const = default;
    };

    // `directory` defaults to the camera service's.
    explicit SingleInstance(QString directory = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Outcome {
        first,     // this is the one running instance: requests arrive as `requested`
        handedOn,  // another instance runs and has the request
        unchecked, // no runtime directory or lock: run anyway, as before
    };

    // Claims the place of the running instance, or hands `request` to the one that holds it.
    Outcome claim(const Request& request);

    // The line a request travels as, and back.
    static QByteArray encode(const Request& request);
    static std::optional<Request> decode(const QByteArray& line);

signals:
    void requested(const tavlo::SingleInstance::Request& request);

private:
    bool handOn(const Request& request);
    void listen();

    QString directory_;
    int lock_ = -1;                  // the held lock file's descriptor
    QLocalServer* server_ = nullptr; // child
};

} // namespace tavlo
