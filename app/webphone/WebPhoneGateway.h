#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/sender/Quality.h"
#include "app/webphone/WebCertificate.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavlo {

class WebPhoneStream;

// The web phone's door into this computer: one HTTPS port that serves the page and its WebSocket.
// A browser proves a pairing code's secret (and receives a token of its own) or a saved token; then
// its frames feed the core's stream server for that token (WebPhoneStream), and the owner is told
// where the receiver should connect. One thread, "webphone-loop", runs every connection in one event
// loop (Boost.Beast over Boost.Asio and OpenSSL). Callbacks run on it, never under the gateway's lock.
// No host on the network can shut the page for the others: each address holds a few connections at
// most, a connection that proved nothing yet gives way to a newer one when places are short, failed
// proofs slow down only their own address, and each address's noise is one log line a minute.
class WebPhoneGateway {
public:
    static constexpr uint16_t defaultPort = 5962;
    static constexpr int maxBrowsers = 4;         // proven WebSocket sessions at once
    static constexpr int maxConnections = 64;     // any connections at once (page files included)
    static constexpr int maxPerAddress = 4;       // connections at once from one address
    static constexpr double noticePeriod = 60;    // one log line per address in this many seconds
    static constexpr double codeLifetime = 120;   // seconds, as a pairing code's
    static constexpr double expiredMemory = 3600; // how long an expired code is still recognised

    struct Settings {
        uint16_t port = defaultPort;
        std::string certificateFolder; // holds cert.pem and key.pem
        std::string hostName;
        std::vector<uint32_t> addresses; // LAN addresses for the certificate and the link
        uint32_t linkAddress = 0;        // the address the link names
    };
    struct Callbacks {
        // A browser paired: keep its token like a saved phone.
        std::function<void(const Bytes& token, const std::string& name)> onPaired;
        // A proven browser streams to this loopback port with this token: the receiver should connect.
        std::function<void(uint16_t port, const Bytes& token, const std::string& name)> onReady;
    };
    using Clock = std::function<double()>;

    WebPhoneGateway(Settings settings, Callbacks callbacks, Clock clock);
    ~WebPhoneGateway();
    WebPhoneGateway(const WebPhoneGateway&) = delete;
    WebPhoneGateway& operator=(const WebPhoneGateway&) = delete;

    // Makes or loads the certificate and listens. False (with a log line) when either fails.
    bool start();
    // Stops listening, ends every connection and stream, waits for the loop's thread.
    void stop();
    uint16_t port() const;
    const std::string& certificatePem() const { return certificate_.certificatePem; }

    // The tokens of the phones this computer keeps; a token that was kept and is no longer is refused.
    // Until the list is `complete` (read from the keychain), an unknown token is asked to come again
    // rather than refused, so that a page does not forget a token the computer still keeps.
    void setSavedTokens(const std::vector<Bytes>& tokens, bool complete = true);

    // https://ADDRESS:PORT/#SECRET with the current code's secret; a new code once it expired or was used.
    std::string link();

    // Connections held now (for tests and diagnostics).
    int connections() const;

    // One accepted connection's place, as the loop keeps it.
    struct Place {
        enum class Stage { waiting, sending, unproven, proven };
        uint32_t address = 0;
        double opened = 0;            // monotonic
        Stage stage = Stage::waiting; // waiting: no request read yet, the first to give way
        bool evicted = false;         // gave way to a newer connection
        std::function<void()> close;  // ends the connection at once
        std::atomic<int>* held = nullptr;
        ~Place();
    };

    // For the connections, on the loop's thread.
    struct Verdict {
        enum Kind { accepted, wrong, expired, notYet, busy } kind = wrong;
        Bytes key;                              // the secret or token that verified
        Bytes token;                            // the browser's token (new when pairing)
        std::shared_ptr<WebPhoneStream> stream; // when accepted
    };
    enum class ProofKind { pair, token };
    // How long a proof from `address` must wait now for its turn, taking that turn: an address with
    // recent failures waits, each of its proofs after the one before.
    double proofTurn(uint32_t address);
    // Checks the proof; a pairing consumes its code. An accepted proof takes a browser place (the
    // place is then proven).
    Verdict verify(ProofKind kind, ByteView challenge, ByteView nonce, ByteView proof, Quality quality,
                   const std::string& name, Place& place);
    bool browsersFull() const;
    void endBrowser();
    // Logs a refusal or a failure of a connection that proved nothing: the first of a minute from that
    // address at once, the rest as a count at the end of the minute.
    enum class Noise { refused, failed };
    void note(uint32_t address, Noise noise, const std::string& line);
    double now() const { return clock_(); }
    bool stopping() const { return stopping_; }

private:
    struct Code {
        Bytes secret;
        double started;
        bool used = false;
    };
    struct Pacing {
        int failures = 0; // recent failed proofs
        double lastFailure = 0;
        double nextProof = 0; // no check before
    };
    struct Notices {
        double since = 0; // the minute's start
        int refused = 0;  // since then, not logged yet
        int failed = 0;
    };

    struct Loop;
    void accept();
    void tickNotices();
    std::shared_ptr<Place> admit(uint32_t address);
    void flushNotices(bool all);
    static double pause(const Pacing& pacing, double now);
    std::shared_ptr<WebPhoneStream> streamLocked(const Bytes& token, Quality quality, bool& replaced);
    bool acceptedLocked(const std::string& token) const;

    const Settings settings_;
    const Callbacks callbacks_;
    const Clock clock_;
    WebCertificate certificate_; // set by start()
    std::unique_ptr<Loop> loop_; // set by start(), ended by stop()
    uint16_t port_ = 0;          // set by start()
    std::atomic<bool> stopping_{false};
    std::atomic<int> held_{0}; // places not given up

    mutable std::mutex lock_;
    int browsers_ = 0;        // guarded by lock_
    std::vector<Code> codes_; // guarded by lock_: newest last
    // Tokens as strings of their bytes.
    std::set<std::string> saved_;                                    // guarded by lock_
    std::set<std::string> issued_;                                   // guarded by lock_: paired, not yet kept
    std::set<std::string> everSaved_;                                // guarded by lock_
    std::map<std::string, std::shared_ptr<WebPhoneStream>> streams_; // guarded by lock_
    bool complete_ = true;                // guarded by lock_: saved_ is all of them
    std::map<uint32_t, Pacing> pacing_;   // guarded by lock_: by address
    std::map<uint32_t, Notices> notices_; // guarded by lock_: by address, during its minute
};

} // namespace tavlo
