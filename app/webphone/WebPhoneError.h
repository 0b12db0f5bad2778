#pragma once

namespace tavlo {

// Why the gateway ended one browser's connection. Each ends only that connection; the gateway logs the
// description with the browser's address.
enum class WebPhoneError {
    tlsFailed,         // the TLS handshake or a record failed
    closed,            // the browser closed the connection
    timedOut,          // a request, message or handshake did not arrive in time
    badRequest,        // not a well-formed HTTP request for the page or its WebSocket
    messageTooLarge,   // a WebSocket message beyond its limit
    badMessage,        // a malformed WebSocket frame or page message
    wrongProof,        // a pairing or token proof that did not verify
    expiredSecret,     // the proof was made with a code's secret that has expired
    replayedChallenge, // a second proof for the connection's one challenge
    notAnnexB,         // an access unit that is not H.264 in Annex B form
    tooManyBrowsers,   // the limit of browsers at once was reached
    notReady,          // the saved phones are not read yet: the page should come again
};

const char* describe(WebPhoneError error);

} // namespace tavlo
