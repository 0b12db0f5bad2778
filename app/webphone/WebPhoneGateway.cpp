#include "app/webphone/WebPhoneGateway.h"

#include "TavloCore/Clock.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/Crypto/Hex.h"
#include "TavloCore/Error.h"
#include "TavloCore/Thread.h"
#include "TavloCore/net/IPv4.h"
#include "TavloCore/net/SocketWait.h"
#include "app/webphone/HttpRequest.h"
#include "app/webphone/TlsStream.h"
#include "app/webphone/WebPage.h"
#include "app/webphone/WebPhoneError.h"
#include "app/webphone/WebPhoneProof.h"
#include "app/webphone/WebPhoneSession.h"
#include "app/webphone/WebPhoneStream.h"
#include "app/webphone/WebSocketFrame.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace tavlo {

namespace {

constexpr double handshakeTimeout = 3;
constexpr double requestTimeout = 3;
constexpr int freeFailures = 3;      // failed proofs before an address's proofs are slowed down
constexpr double firstPause = 0.25;  // then each further failure doubles the pause...
constexpr double longestPause = 8;   // ...up to this
constexpr double failureMemory = 60; // failures older than this are forgotten

// Security headers of every answer: the page runs only its own files and may be framed by nobody.
constexpr const char* commonHeaders =
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Content-Security-Policy: default-src 'self'; connect-src 'self'; img-src 'self' data:; "
    "object-src 'none'; base-uri 'none'; frame-ancestors 'none'\r\n";

std::string response(int status, const char* reason, const std::string& type, size_t length) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + commonHeaders +
           (type.empty() ? std::string() : "Content-Type: " + type + "\r\n") +
           "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

void sendText(TlsStream& tls, const std::string& text, double deadline) {
    tls.writeAll(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()), deadline);
}

void sendPlain(TlsStream& tls, int status, const char* reason) {
    std::string body = std::string(reason) + "\n";
    sendText(tls, response(status, reason, "text/plain; charset=utf-8", body.size()) + body,
             monotonicNow() + 5);
}

constexpr const char* tls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305";

SSL_CTX* makeContext(const WebCertificate& certificate) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context)
        return nullptr;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // TLS 1.2 only with AEAD suites for our P-256 key (CBC ones leak through padding and timing);
    // TLS 1.3 has nothing else and keeps OpenSSL's own list.
    if (SSL_CTX_set_cipher_list(context, tls12Ciphers) != 1) {
        SSL_CTX_free(context);
        return nullptr;
    }
    // A page that goes away without closing TLS has simply left.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    BIO* certBio = BIO_new_mem_buf(certificate.certificatePem.data(), int(certificate.certificatePem.size()));
    BIO* keyBio = BIO_new_mem_buf(certificate.keyPem.data(), int(certificate.keyPem.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    bool ok = cert && key && SSL_CTX_use_certificate(context, cert) == 1 &&
              SSL_CTX_use_PrivateKey(context, key) == 1 && SSL_CTX_check_private_key(context) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(certBio);
    BIO_free(keyBio);
    if (!ok) {
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

std::string keyOf(const Bytes& token) {
    return std::string(token.begin(), token.end());
}

} // namespace

WebPhoneGateway::WebPhoneGateway(Settings settings, Callbacks callbacks, Clock clock)
    : settings_(std::move(settings)), callbacks_(std::move(callbacks)), clock_(std::move(clock)) {}

WebPhoneGateway::~WebPhoneGateway() {
    stop();
    if (tls_)
        SSL_CTX_free(tls_);
}

bool WebPhoneGateway::start() {
    if (listener_ >= 0)
        return true;
    auto certificate = WebCertificate::loadOrMake(settings_.certificateFolder, settings_.hostName,
                                                  settings_.addresses, int64_t(wallClockNow()));
    if (!certificate) {
        std::fprintf(stderr, "webphone: cannot make or store the certificate in %s\n",
                     settings_.certificateFolder.c_str());
        return false;
    }
    certificate_ = *certificate;
    if (!tls_)
        tls_ = makeContext(certificate_);
    if (!tls_) {
        std::fprintf(stderr, "webphone: the certificate in %s is not usable\n",
                     settings_.certificateFolder.c_str());
        return false;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = socketAddress(0, settings_.port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        std::fprintf(stderr, "webphone: cannot listen on TCP port %u: %s\n", settings_.port,
                     std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    listener_ = fd;
    stopping_ = false;
    acceptor_ = std::thread([this] {
        nameCurrentThread("webphone-accept");
        acceptLoop();
    });
    return true;
}

void WebPhoneGateway::stop() {
    if (listener_ < 0)
        return;
    stopping_ = true;
    if (acceptor_.joinable())
        acceptor_.join();
    ::close(listener_);
    listener_ = -1;
    std::list<Connection> workers;
    std::map<std::string, std::shared_ptr<WebPhoneStream>> streams;
    {
        std::lock_guard guard(lock_);
        for (Connection& worker : workers_)
            if (worker.fd >= 0)
                ::shutdown(worker.fd, SHUT_RDWR);
        workers.splice(workers.end(), workers_);
        streams.swap(streams_);
    }
    for (Connection& worker : workers)
        worker.thread.join();
    for (auto& [token, stream] : streams)
        stream->close();
    flushNotices(true);
}

uint16_t WebPhoneGateway::port() const {
    return port_;
}

int WebPhoneGateway::connections() const {
    std::lock_guard guard(lock_);
    return int(std::count_if(workers_.begin(), workers_.end(),
                             [](const Connection& c) { return !c.done && !c.evicted; }));
}

bool WebPhoneGateway::admitLocked(uint32_t address) {
    int held = 0, fromAddress = 0;
    for (const Connection& c : workers_) {
        if (c.done || c.evicted)
            continue;
        ++held;
        fromAddress += c.address == address;
    }
    const bool sameAddress = fromAddress >= maxPerAddress;
    if (!sameAddress && held < maxConnections)
        return true;
    // The oldest connection that proved nothing gives way: first one still without a request (an
    // idle or half-open socket), then a page that has not proved its secret. A file being sent
    // finishes on its own in moments.
    Connection* victim = nullptr;
    for (const bool waitingOnly : {true, false}) {
        for (Connection& c : workers_) {
            if (c.done || c.evicted || c.proven || c.sending || (waitingOnly && !c.waiting) ||
                (sameAddress && c.address != address))
                continue;
            if (!victim || c.opened < victim->opened)
                victim = &c;
        }
        if (victim)
            break;
    }
    if (!victim)
        return false;
    victim->evicted = true;
    if (victim->fd >= 0)
        ::shutdown(victim->fd, SHUT_RDWR);
    return true;
}

void WebPhoneGateway::note(uint32_t address, Noise noise, const std::string& line) {
    {
        std::lock_guard guard(lock_);
        auto [notices, first] = notices_.try_emplace(address);
        if (!first) {
            ++(noise == Noise::refused ? notices->second.refused : notices->second.failed);
            return;
        }
        notices->second.since = clock_();
    }
    std::fprintf(stderr, "webphone: %s: %s\n", ipv4Text(address).c_str(), line.c_str());
}

void WebPhoneGateway::flushNotices(bool all) {
    std::vector<std::string> lines;
    {
        std::lock_guard guard(lock_);
        const double now = clock_();
        for (auto it = notices_.begin(); it != notices_.end();) {
            Notices& n = it->second;
            if (!all && now - n.since < noticePeriod) {
                ++it;
                continue;
            }
            if (n.refused || n.failed)
                lines.push_back(ipv4Text(it->first) + ": in the last minute, " + std::to_string(n.refused) +
                                " more connections refused and " + std::to_string(n.failed) +
                                " more failed before a proof");
            // An address that kept on stays counted for another minute; a quiet one may log at once.
            if ((n.refused || n.failed) && !all) {
                n = Notices{now};
                ++it;
            } else {
                it = notices_.erase(it);
            }
        }
    }
    for (const std::string& line : lines)
        std::fprintf(stderr, "webphone: %s\n", line.c_str());
}

void WebPhoneGateway::acceptLoop() {
    while (!stopping_) {
        flushNotices(false);
        {
            std::lock_guard guard(lock_);
            for (auto it = workers_.begin(); it != workers_.end();) {
                if (it->done) {
                    it->thread.join();
                    it = workers_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        pollfd fds{listener_, POLLIN, 0};
        if (::poll(&fds, 1, 250) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t size = sizeof from;
        int fd =
            ::accept4(listener_, reinterpret_cast<sockaddr*>(&from), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (acceptMustWait(errno))
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            continue;
        }
        uint32_t peer = ntohl(from.sin_addr.s_addr);
        std::unique_lock guard(lock_);
        if (!admitLocked(peer)) {
            guard.unlock();
            ::close(fd);
            note(peer, Noise::refused, "refused: no place for another connection now");
            continue;
        }
        Connection& worker = workers_.emplace_back();
        worker.fd = fd;
        worker.address = peer;
        worker.opened = monotonicNow();
        worker.thread = std::thread([this, &worker, fd] {
            nameCurrentThread("webphone-conn");
            // OpenSSL writes with write(): a page that left must give EPIPE here, not end the program.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            serve(worker, fd);
            {
                // Closed under the lock, so stop() never shuts down a number reused meanwhile.
                std::lock_guard guard(lock_);
                worker.fd = -1;
                ::close(fd);
            }
            worker.done = true;
        });
    }
}

void WebPhoneGateway::serve(Connection& connection, int fd) {
    const std::string peer = ipv4Text(connection.address);
    int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    try {
        TlsStream tls(tls_, fd, wake);
        tls.handshake(monotonicNow() + handshakeTimeout);

        std::string head;
        const double deadline = monotonicNow() + requestTimeout;
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (head.size() >= HttpRequest::maxHead) {
                sendPlain(tls, 431, "Request Header Fields Too Large");
                fail(WebPhoneError::badRequest);
            }
            uint8_t chunk[1024];
            size_t got =
                tls.readSome({chunk, std::min(sizeof chunk, HttpRequest::maxHead - head.size())}, deadline);
            head.append(reinterpret_cast<char*>(chunk), got);
        }
        connection.waiting = false;
        size_t end = head.find("\r\n\r\n") + 4;
        bool extra = end != head.size();
        auto request = HttpRequest::parse(std::string_view(head).substr(0, end));
        if (!request) {
            sendPlain(tls, 400, "Bad Request");
            fail(WebPhoneError::badRequest);
        }
        if (request->method != "GET") {
            sendPlain(tls, 405, "Method Not Allowed");
            fail(WebPhoneError::badRequest);
        }
        const std::string path = request->path();
        if (path == "/ws") {
            // Only the page itself may open the socket: a page of another site cannot.
            const std::string origin = request->header("origin");
            const std::string key = request->header("sec-websocket-key");
            if (extra || !request->headerHas("upgrade", "websocket") ||
                !request->headerHas("connection", "upgrade") ||
                request->header("sec-websocket-version") != "13" || key.size() != 24 ||
                origin != "https://" + request->header("host")) {
                sendPlain(tls, 400, "Bad Request");
                fail(WebPhoneError::badRequest);
            }
            sendText(tls,
                     "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: " +
                         WebSocketFrame::acceptKey(key) + "\r\n\r\n",
                     monotonicNow() + 5);
            auto session = std::make_shared<WebPhoneSession>(*this, tls, wake, connection,
                                                             request->header("user-agent"));
            if (browsersFull()) {
                session->refuse("busy");
                fail(WebPhoneError::tooManyBrowsers);
            }
            session->run();
        } else if (const WebPage::File* file = WebPage::find(path)) {
            connection.sending = true;
            std::string header = response(200, "OK", std::string(file->contentType), file->body.size());
            sendText(tls, header, monotonicNow() + 10);
            tls.writeAll(file->body, monotonicNow() + 10);
        } else {
            sendPlain(tls, 404, "Not Found");
        }
    } catch (const Error<WebPhoneError>& error) {
        const bool browser = connection.proven;
        if (error.value == WebPhoneError::closed && browser)
            std::fprintf(stderr, "webphone: %s: the page left\n", peer.c_str());
        else if (browser)
            std::fprintf(stderr, "webphone: %s: connection ended: %s\n", peer.c_str(), describe(error.value));
        else if (error.value != WebPhoneError::closed && error.value != WebPhoneError::wrongProof &&
                 !connection.evicted)
            note(connection.address, Noise::failed,
                 std::string("connection ended: ") + describe(error.value));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "webphone: %s: connection ended: %s\n", peer.c_str(), error.what());
    }
    if (connection.proven)
        endBrowser();
    ::close(wake);
}

bool WebPhoneGateway::browsersFull() const {
    std::lock_guard guard(lock_);
    return browsers_ >= maxBrowsers;
}

void WebPhoneGateway::endBrowser() {
    std::lock_guard guard(lock_);
    --browsers_;
}

double WebPhoneGateway::pause(const Pacing& pacing, double now) {
    if (pacing.failures < freeFailures || now - pacing.lastFailure > failureMemory)
        return 0;
    return std::min(firstPause * std::pow(2.0, pacing.failures - freeFailures), longestPause);
}

bool WebPhoneGateway::acceptedLocked(const std::string& token) const {
    return saved_.count(token) || (issued_.count(token) && !everSaved_.count(token));
}

std::shared_ptr<WebPhoneStream> WebPhoneGateway::streamLocked(const Bytes& token, Quality quality,
                                                              bool& replaced) {
    auto found = streams_.find(keyOf(token));
    if (found != streams_.end() && found->second->quality() == quality)
        return found->second;
    replaced = found != streams_.end();
    auto stream = WebPhoneStream::create(token, quality);
    if (!stream->start())
        return nullptr;
    if (replaced)
        found->second->close();
    streams_[keyOf(token)] = stream;
    return stream;
}

WebPhoneGateway::Verdict WebPhoneGateway::verify(ProofKind kind, ByteView challenge, ByteView nonce,
                                                 ByteView proof, Quality quality, const std::string& name,
                                                 Connection& connection) {
    const uint32_t address = connection.address;
    const std::string peer = ipv4Text(address);
    double wait = 0;
    {
        // Each proof from a slowed address takes its own turn, so that guesses sent at once wait in a row.
        std::lock_guard guard(lock_);
        if (auto found = pacing_.find(address); found != pacing_.end()) {
            const double now = clock_(), turn = std::max(now, found->second.nextProof);
            found->second.nextProof = turn + pause(found->second, now);
            wait = turn - now;
        }
    }
    // In short steps, so that neither stopping the gateway, nor a connection giving way, nor a page
    // that left waits out a pause.
    for (const double until = monotonicNow() + wait;
         !stopping_ && !connection.evicted && monotonicNow() < until;) {
        pollfd hangUp{connection.fd, POLLRDHUP, 0};
        if (::poll(&hangUp, 1, 20) > 0 && (hangUp.revents & (POLLRDHUP | POLLHUP | POLLERR)))
            fail(WebPhoneError::closed);
    }
    if (stopping_ || connection.evicted)
        fail(WebPhoneError::closed);

    Verdict verdict;
    bool paired = false;
    std::string failure;
    {
        std::lock_guard guard(lock_);
        const double now = clock_();
        if (browsers_ >= maxBrowsers) {
            verdict.kind = Verdict::busy;
        } else if (kind == ProofKind::pair) {
            for (auto code = codes_.rbegin(); code != codes_.rend(); ++code) {
                if (!constantTimeEqual(WebPhoneProof::pageProof(code->secret, challenge, nonce), proof))
                    continue;
                if (code->used || now - code->started >= codeLifetime) {
                    verdict.kind = Verdict::expired;
                    break;
                }
                code->used = true;
                verdict.kind = Verdict::accepted;
                verdict.key = code->secret;
                verdict.token = randomBytes(16);
                issued_.insert(keyOf(verdict.token));
                paired = true;
                break;
            }
        } else {
            std::set<std::string> candidates = saved_;
            candidates.insert(issued_.begin(), issued_.end());
            for (const std::string& candidate : candidates) {
                Bytes token(candidate.begin(), candidate.end());
                if (acceptedLocked(candidate) &&
                    constantTimeEqual(WebPhoneProof::pageProof(token, challenge, nonce), proof)) {
                    verdict.kind = Verdict::accepted;
                    verdict.key = token;
                    verdict.token = token;
                }
            }
            if (verdict.kind != Verdict::accepted && !complete_)
                verdict.kind = Verdict::notYet;
        }
        if (verdict.kind == Verdict::accepted) {
            bool replaced = false;
            verdict.stream = streamLocked(verdict.token, quality, replaced);
            if (!verdict.stream) {
                std::fprintf(stderr, "webphone: cannot open the stream for %s\n", peer.c_str());
                verdict.kind = Verdict::wrong;
            } else {
                ++browsers_;
                connection.proven = true;
            }
            pacing_.erase(address);
        } else if (verdict.kind == Verdict::wrong) {
            // A guesser's pauses are its own: other addresses prove at once.
            if (pacing_.size() >= 1024)
                std::erase_if(pacing_, [&](const auto& entry) {
                    return now - entry.second.lastFailure > failureMemory;
                });
            Pacing& pacing = pacing_[address];
            if (now - pacing.lastFailure > failureMemory)
                pacing.failures = 0;
            ++pacing.failures;
            pacing.lastFailure = now;
            const double next = pause(pacing, now);
            pacing.nextProof = std::max(pacing.nextProof, now + next);
            failure = std::string("wrong ") + (kind == ProofKind::pair ? "pairing" : "token") + " proof (" +
                      std::to_string(pacing.failures) + " in a row)" +
                      (next > 0 ? "; the next proof waits " + std::to_string(next).substr(0, 4) + " s" : "");
        }
    }
    if (!failure.empty())
        note(address, Noise::failed, failure);
    if (verdict.kind == Verdict::accepted) {
        if (paired && callbacks_.onPaired)
            callbacks_.onPaired(verdict.token, name);
        if (callbacks_.onReady)
            callbacks_.onReady(verdict.stream->port(), verdict.token, name);
    }
    return verdict;
}

void WebPhoneGateway::setSavedTokens(const std::vector<Bytes>& tokens, bool complete) {
    std::vector<std::shared_ptr<WebPhoneStream>> gone;
    {
        std::lock_guard guard(lock_);
        complete_ = complete;
        saved_.clear();
        for (const Bytes& token : tokens) {
            saved_.insert(keyOf(token));
            everSaved_.insert(keyOf(token));
        }
        for (auto it = streams_.begin(); it != streams_.end();) {
            if (acceptedLocked(it->first)) {
                ++it;
            } else {
                gone.push_back(it->second);
                it = streams_.erase(it);
            }
        }
    }
    for (auto& stream : gone)
        stream->close();
}

std::string WebPhoneGateway::link() {
    std::lock_guard guard(lock_);
    const double now = clock_();
    std::erase_if(codes_, [&](const Code& code) { return now - code.started > expiredMemory; });
    if (codes_.empty() || codes_.back().used || now - codes_.back().started >= codeLifetime) {
        codes_.push_back(Code{randomBytes(16), now});
        if (codes_.size() > 64)
            codes_.erase(codes_.begin());
    }
    return "https://" + ipv4Text(settings_.linkAddress) + ":" + std::to_string(port_) + "/#" +
           Hex::encode(codes_.back().secret);
}

} // namespace tavlo
