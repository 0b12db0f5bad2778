/*
 * Listens for browsers, limits how many connections each address and the whole gateway may hold,
 * and decides whether a browser's proof admits it to a stream. One thread runs the loop on which
 * connections are accepted, given a Place and, when room is short, evicted; the list of places is
 * touched only there. Codes, tokens, streams, proof pacing and log notices are shared between
 * threads and guarded by `lock_`. A browser proves either a fresh code from link(), which earns it
 * a new token, or a token it already has. stop() reverses start() in a fixed order: loop thread,
 * streams, then the loop itself.
 */
#include "app/webphone/WebPhoneGateway.h"

#include "TavloCore/Clock.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/Crypto/Hex.h"
#include "TavloCore/Error.h"
#include "TavloCore/Thread.h"
#include "TavloCore/net/IPv4.h"
#include "TavloCore/net/SocketWait.h"
#include "app/webphone/WebPhoneConnection.h"
#include "app/webphone/WebPhoneError.h"
#include "app/webphone/WebPhoneProof.h"
#include "app/webphone/WebPhoneStream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <list>
#include <thread>

namespace tavlo {

namespace {

constexpr int freeFailures = 3;      // failed proofs before an address's proofs are slowed down
constexpr double firstPause = 0.25;  // then each further failure doubles the pause...
constexpr double longestPause = 8;   // ...up to this
constexpr double failureMemory = 60; // failures older than this are forgotten

constexpr const char* tls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305";

// Gives a context the caller owns, or null if the certificate and key cannot be read or do not
// belong together.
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
    // A connection that waits holds no record buffers.
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
    // Both BIOs read from the certificate's strings without copying them.
    BIO* certBio = BIO_new_mem_buf(certificate.certificatePem.data(), int(certificate.certificatePem.size()));
    BIO* keyBio = BIO_new_mem_buf(certificate.keyPem.data(), int(certificate.keyPem.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    bool ok = cert && key && SSL_CTX_use_certificate(context, cert) == 1 &&
              SSL_CTX_use_PrivateKey(context, key) == 1 && SSL_CTX_check_private_key(context) == 1;
    // The context holds its own references by now, and the free functions accept null, so this
    // serves success and failure alike.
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

// Tokens become plain byte strings to serve as keys of sets and maps; they may hold zero bytes and
// are not meant for printing.
std::string keyOf(const Bytes& token) {
    return std::string(token.begin(), token.end());
}

} // namespace

WebPhoneGateway::WebPhoneGateway(Settings settings, Callbacks callbacks, Clock clock)
    : settings_(std::move(settings)), callbacks_(std::move(callbacks)), clock_(std::move(clock)) {}

// The loop and everything it runs. Declared in this order so that the loop's handlers (and the
// connections they hold) go before the TLS context their sessions use.
struct WebPhoneGateway::Loop {
    // The Boost context takes ownership of the SSL_CTX and frees it together with the Loop.
    explicit Loop(SSL_CTX* context) : tls(context) {}
    boost::asio::ssl::context tls;
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor{io};
    boost::asio::steady_timer rest{io}; // out of descriptors: before accepting again
    boost::asio::steady_timer tick{io}; // for the log's minutes
    // Weak, so the list does not keep a finished connection's place alive; admit() drops the dead
    // entries as it passes them.
    std::list<std::weak_ptr<Place>> places;
    std::thread thread;
};

// An evicted place was already subtracted in admit(), so counting it here again would make `held_`
// too small.
WebPhoneGateway::Place::~Place() {
    if (held && !evicted)
        --*held;
}

WebPhoneGateway::~WebPhoneGateway() {
    stop();
}

bool WebPhoneGateway::start() {
    if (loop_)
        return true;
    auto certificate = WebCertificate::loadOrMake(settings_.certificateFolder, settings_.hostName,
                                                  settings_.addresses, int64_t(wallClockNow()));
    if (!certificate) {
        std::fprintf(stderr, "webphone: cannot make or store the certificate in %s\n",
                     settings_.certificateFolder.c_str());
        return false;
    }
    certificate_ = *certificate;
    SSL_CTX* context = makeContext(certificate_);
    if (!context) {
        std::fprintf(stderr, "webphone: the certificate in %s is not usable\n",
                     settings_.certificateFolder.c_str());
        return false;
    }
    // The context belongs to the Loop from here on, so a failure to listen below frees it on
    // return.
    auto loop = std::make_unique<Loop>(context);
    namespace ip = boost::asio::ip;
    boost::system::error_code error;
    // Each step runs only if the ones before it succeeded, so `error` keeps the first failure for
    // the message.
    loop->acceptor.open(ip::tcp::v4(), error);
    if (!error)
        loop->acceptor.set_option(ip::tcp::acceptor::reuse_address(true), error);
    if (!error)
        loop->acceptor.bind(ip::tcp::endpoint(ip::address_v4::any(), settings_.port), error);
    // The system's longest backlog: a burst of connections waits for the loop instead of being
    // dropped and tried again a second later.
    if (!error)
        loop->acceptor.listen(SOMAXCONN, error);
    if (error) {
        std::fprintf(stderr, "webphone: cannot listen on TCP port %u: %s\n", settings_.port,
                     error.message().c_str());
        return false;
    }
    // Read back from the socket, since with port 0 in the settings the system chooses one.
    port_ = loop->acceptor.local_endpoint().port();
    stopping_ = false;
    loop_ = std::move(loop);
    // Both calls queue work before the thread starts; run() returns at once when it has nothing to
    // wait for.
    accept();
    tickNotices();
    loop_->thread = std::thread([this] {
        nameCurrentThread("webphone-loop");
        loop_->io.run();
    });
    return true;
}

void WebPhoneGateway::stop() {
    if (!loop_)
        return;
    // Set before the post, so a handler that runs in between starts no new accept or tick.
    stopping_ = true;
    // The acceptor and the places belong to the loop's thread, so they are closed there and not
    // from the caller's.
    boost::asio::post(loop_->io, [this] {
        boost::system::error_code ignored;
        loop_->acceptor.close(ignored);
        for (auto& weak : loop_->places)
            if (auto place = weak.lock(); place && place->close)
                place->close();
        loop_->io.stop();
    });
    // stop() must not be called from a handler on the loop, as a thread cannot join itself.
    loop_->thread.join();
    // The streams' threads may still post to the pages until they are closed; then the loop and the
    // connections its handlers hold go.
    std::map<std::string, std::shared_ptr<WebPhoneStream>> streams;
    {
        // The streams are taken out under the lock but closed outside it, so closing them never
        // waits with `lock_` held.
        std::lock_guard guard(lock_);
        streams.swap(streams_);
    }
    for (auto& [token, stream] : streams)
        stream->close();
    loop_.reset();
    // Writes out counts that were still waiting for their minute to end.
    flushNotices(true);
}

uint16_t WebPhoneGateway::port() const {
    return port_;
}

int WebPhoneGateway::connections() const {
    return held_;
}

void WebPhoneGateway::accept() {
    loop_->acceptor.async_accept(
        [this](boost::system::error_code error, boost::asio::ip::tcp::socket socket) {
            if (stopping_ || error == boost::asio::error::operation_aborted)
                return;
            if (error) {
                // Out of descriptors the waiting connection stays: rest instead of spinning on it.
                if (acceptMustWait(error.value())) {
                    // The next accept starts only after the 250 ms pause; accepting at once would
                    // fail again immediately for as long as descriptors are short.
                    loop_->rest.expires_after(std::chrono::milliseconds(250));
                    loop_->rest.async_wait([this](boost::system::error_code waited) {
                        if (!waited && !stopping_)
                            accept();
                    });
                    return;
                }
                accept();
                return;
            }
            boost::system::error_code ignored;
            const auto peer = socket.remote_endpoint(ignored);
            // A peer that is already gone, or one without an IPv4 address, is counted under
            // address 0.
            const uint32_t address = peer.address().is_v4() ? peer.address().to_v4().to_uint() : 0;
            if (auto place = admit(address)) {
                std::make_shared<WebPhoneConnection>(*this, loop_->tls, std::move(socket), std::move(place))
                    ->start();
            } else {
                socket.close(ignored);
                note(address, Noise::refused, "refused: no place for another connection now");
            }
            // The next accept is asked for only here, after this connection has been dealt with,
            // so one is pending at a time.
            accept();
        });
}

void WebPhoneGateway::tickNotices() {
    loop_->tick.expires_after(std::chrono::seconds(1));
    loop_->tick.async_wait([this](boost::system::error_code error) {
        if (error || stopping_)
            return;
        flushNotices(false);
        tickNotices();
    });
}

std::shared_ptr<WebPhoneGateway::Place> WebPhoneGateway::admit(uint32_t address) {
    // Counts living places and clears dead ones in one pass. An evicted place may live on until
    // its connection's handlers are done, but it no longer counts.
    int held = 0, fromAddress = 0;
    std::vector<std::shared_ptr<Place>> live;
    for (auto it = loop_->places.begin(); it != loop_->places.end();) {
        auto place = it->lock();
        if (!place) {
            it = loop_->places.erase(it);
            continue;
        }
        ++it;
        if (place->evicted)
            continue;
        ++held;
        fromAddress += place->address == address;
        // Holding the places here keeps `victim`, a plain pointer, valid until the end of the
        // function.
        live.push_back(std::move(place));
    }
    // When the address itself is at its limit, only one of its own connections may give way, so it
    // cannot push out another's.
    const bool sameAddress = fromAddress >= maxPerAddress;
    if (sameAddress || held >= maxConnections) {
        // The oldest connection that proved nothing gives way: first one still without a request (an
        // idle or half-open socket), then a page that has not proved its secret. A page file being
        // sent finishes on its own in moments.
        Place* victim = nullptr;
        // The first round considers waiting connections only; the second runs if that found none
        // and so can only turn up unproven pages. Within a round the earliest `opened` wins.
        for (const bool waitingOnly : {true, false}) {
            for (auto& place : live) {
                const auto stage = place->stage;
                if (stage == Place::Stage::proven || stage == Place::Stage::sending ||
                    (waitingOnly && stage != Place::Stage::waiting) ||
                    (sameAddress && place->address != address))
                    continue;
                if (!victim || place->opened < victim->opened)
                    victim = place.get();
            }
            if (victim)
                break;
        }
        if (!victim)
            return nullptr;
        // Marked before it is closed, because the connection's end() reads the flag to stay out of
        // the log and ~Place() reads it to avoid subtracting twice.
        victim->evicted = true;
        --held_;
        if (victim->close)
            victim->close();
    }
    auto place = std::make_shared<Place>();
    place->address = address;
    place->opened = monotonicNow();
    // Ties the new place to the counter, so that its destruction gives the room back.
    place->held = &held_;
    ++held_;
    loop_->places.push_back(place);
    return place;
}

void WebPhoneGateway::note(uint32_t address, Noise noise, const std::string& line) {
    {
        std::lock_guard guard(lock_);
        // The first event from an address is printed at once and opens a period; later ones in
        // that period only raise a counter, which flushNotices() reports as one line.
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
    // Lines are collected under the lock and printed after it, so slow output does not hold up
    // other threads.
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
                // Starts a new period from now, so an address that keeps failing gets one summary
                // line per period.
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

bool WebPhoneGateway::browsersFull() const {
    std::lock_guard guard(lock_);
    // Only a snapshot: the count may change right after, so verify() tests the limit again under
    // the same lock that raises it.
    return browsers_ >= maxBrowsers;
}

void WebPhoneGateway::endBrowser() {
    std::lock_guard guard(lock_);
    // Call this once for each verdict that was accepted; verify() added one for it.
    --browsers_;
}

double WebPhoneGateway::pause(const Pacing& pacing, double now) {
    // Three failures bring the first pause and each further one doubles it: 0.25 s at the third,
    // 0.5 s at the fourth, 8 s at the eighth, and no more after that. A failure more than 60
    // seconds old costs nothing.
    if (pacing.failures < freeFailures || now - pacing.lastFailure > failureMemory)
        return 0;
    return std::min(firstPause * std::pow(2.0, pacing.failures - freeFailures), longestPause);
}

bool WebPhoneGateway::acceptedLocked(const std::string& token) const {
    // An issued token counts until it first appears in the saved list; from then on only the saved
    // list decides. A phone just paired can thus connect before it is stored, and one removed
    // later is refused although its token was once issued.
    return saved_.count(token) || (issued_.count(token) && !everSaved_.count(token));
}

std::shared_ptr<WebPhoneStream> WebPhoneGateway::streamLocked(const Bytes& token, Quality quality,
                                                              bool& replaced) {
    // The caller holds `lock_`. A token has at most one stream in the map: the same quality shares
    // it, another quality replaces it.
    auto found = streams_.find(keyOf(token));
    if (found != streams_.end() && found->second->quality() == quality)
        return found->second;
    replaced = found != streams_.end();
    auto stream = WebPhoneStream::create(token, quality);
    // The new stream must run before the old one is closed, so a failed start leaves the existing
    // stream in place.
    if (!stream->start())
        return nullptr;
    if (replaced)
        found->second->close();
    streams_[keyOf(token)] = stream;
    return stream;
}

double WebPhoneGateway::proofTurn(uint32_t address) {
    // Each proof from a slowed address takes its own turn, so that guesses sent at once wait in a row.
    std::lock_guard guard(lock_);
    auto found = pacing_.find(address);
    if (found == pacing_.end())
        return 0;
    // Returns the seconds the caller should wait. With five failures the pause is 1 s: if the time
    // is 100 and `nextProof` is 101, the first proof waits 1 s and moves `nextProof` to 102, and a
    // second sent at the same moment waits 2 s.
    const double now = clock_(), turn = std::max(now, found->second.nextProof);
    found->second.nextProof = turn + pause(found->second, now);
    return turn - now;
}

WebPhoneGateway::Verdict WebPhoneGateway::verify(ProofKind kind, ByteView challenge, ByteView nonce,
                                                 ByteView proof, Quality quality, const std::string& name,
                                                 Place& place) {
    const uint32_t address = place.address;
    const std::string peer = ipv4Text(address);
    Verdict verdict;
    bool paired = false;
    std::string failure;
    {
        std::lock_guard guard(lock_);
        const double now = clock_();
        // With no room for a browser the proof is not examined at all, so it neither uses up a
        // code nor counts as a failure.
        if (browsers_ >= maxBrowsers) {
            verdict.kind = Verdict::busy;
        } else if (kind == ProofKind::pair) {
            // Newest first, since the code last shown is the likeliest. Old and used codes stay in
            // the list for a while, so that a right proof made too late can be told from a wrong
            // one.
            for (auto code = codes_.rbegin(); code != codes_.rend(); ++code) {
                if (!constantTimeEqual(WebPhoneProof::pageProof(code->secret, challenge, nonce), proof))
                    continue;
                if (code->used || now - code->started >= codeLifetime) {
                    verdict.kind = Verdict::expired;
                    break;
                }
                // A code pairs one browser. The token made below replaces it for later visits.
                code->used = true;
                verdict.kind = Verdict::accepted;
                verdict.key = code->secret;
                verdict.token = randomBytes(16);
                issued_.insert(keyOf(verdict.token));
                paired = true;
                break;
            }
        } else {
            // Saved and issued tokens are merged into one set, so a token present in both is tried
            // once.
            std::set<std::string> candidates = saved_;
            candidates.insert(issued_.begin(), issued_.end());
            for (const std::string& candidate : candidates) {
                Bytes token(candidate.begin(), candidate.end());
                // The loop runs on after a match, so the number of proofs computed does not depend
                // on which token fits.
                if (acceptedLocked(candidate) &&
                    constantTimeEqual(WebPhoneProof::pageProof(token, challenge, nonce), proof)) {
                    verdict.kind = Verdict::accepted;
                    verdict.key = token;
                    verdict.token = token;
                }
            }
            // While the saved list is still incomplete, an unknown token may belong to a phone not
            // read yet, so the page is told to come again and is not charged with a failure.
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
                // Raised under the same lock as the test above, so two proofs arriving together
                // cannot both take the last room.
                ++browsers_;
                place.stage = Place::Stage::proven;
            }
            // Also reached when the stream could not be opened: the proof itself was right, so the
            // address loses its record of failures.
            pacing_.erase(address);
        } else if (verdict.kind == Verdict::wrong) {
            // A guesser's pauses are its own: other addresses prove at once.
            if (pacing_.size() >= 1024)
                std::erase_if(pacing_, [&](const auto& entry) {
                    return now - entry.second.lastFailure > failureMemory;
                });
            // An address without an entry gets a new one here. Old failures are cleared before
            // this one is added, so a lone mistake after a quiet minute counts as the first.
            Pacing& pacing = pacing_[address];
            if (now - pacing.lastFailure > failureMemory)
                pacing.failures = 0;
            ++pacing.failures;
            pacing.lastFailure = now;
            const double next = pause(pacing, now);
            // Taking the later time keeps turns that proofTurn() has already handed out; a new
            // failure may push the next proof back but never bring it forward.
            pacing.nextProof = std::max(pacing.nextProof, now + next);
            failure = std::string("wrong ") + (kind == ProofKind::pair ? "pairing" : "token") + " proof (" +
                      std::to_string(pacing.failures) + " in a row)" +
                      (next > 0 ? "; the next proof waits " + std::to_string(next).substr(0, 4) + " s" : "");
        }
    }
    // note() takes `lock_` itself, so it is called only after the block above has released it. The
    // callbacks below also run without the lock, which lets them call back into the gateway.
    if (!failure.empty())
        note(address, Noise::failed, failure);
    if (verdict.kind == Verdict::accepted) {
        // A new pairing is announced before the stream is, so the receiver knows the token by the
        // time onReady names it.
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
        // The given list replaces the former one, while `everSaved_` only grows: a token missing
        // from a later list is thereby known to have been removed.
        saved_.clear();
        for (const Bytes& token : tokens) {
            saved_.insert(keyOf(token));
            everSaved_.insert(keyOf(token));
        }
        // Streams of tokens no longer accepted are taken out under the lock and closed after it.
        // One whose token was issued but not yet saved stays open.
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
    // Codes are kept past their lifetime for verify()'s sake and dropped only after
    // `expiredMemory`.
    std::erase_if(codes_, [&](const Code& code) { return now - code.started > expiredMemory; });
    // An unused code that is still young is given out again, so asking repeatedly shows the same
    // link; a new one is made once it has been used or has run out.
    if (codes_.empty() || codes_.back().used || now - codes_.back().started >= codeLifetime) {
        codes_.push_back(Code{randomBytes(16), now});
        // At most 64 codes are remembered, and the oldest goes first.
        if (codes_.size() > 64)
            codes_.erase(codes_.begin());
    }
    // The secret follows the "#", a part that browsers do not send with their requests; its 16
    // bytes become 32 hex digits.
    return "https://" + ipv4Text(settings_.linkAddress) + ":" + std::to_string(port_) + "/#" +
           Hex::encode(codes_.back().secret);
}

} // namespace tavlo
