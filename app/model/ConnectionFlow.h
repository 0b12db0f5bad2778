#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/pairing/SavedPhone.h"
#include "TavloCore/receiver/StreamClient.h"

#include <cstdint>
#include <optional>

namespace tavlo {

// The model's connection intent: whether a connection is wanted, whether the user paused watching,
// the phone reached through a link and not saved yet, when the wanted connection was last lost, and
// the generation counter that voids delayed checks. It decides; the model shows and acts. Main thread.
class ConnectionFlow {
public:
    static constexpr double giveUpSeconds = 12;

    // What a lost connection means.
    enum class Verdict {
        keepTrying, // the client retries and the engine looks for the phone again
        refused,    // the phone refused the key: give up at once
        lost,       // lost for more than giveUpSeconds: give up
    };

    bool streaming() const { return streaming_; }
    bool paused() const { return paused_; }
    const std::optional<SavedPhone>& unsaved() const { return unsaved_; }
    int64_t attempt() const { return attempt_; }
    // The token of the phone the wanted connection is for; empty when none is wanted.
    const Bytes& current() const { return current_; }
    // When the wanted connection was last lost; nothing while it is not lost.
    std::optional<double> lostSince() const { return lostSince_; }

    // A connection to a known address (a scanned code or a pasted link) of the phone with `token` is
    // wanted. `unsaved` is the phone of a link whose token is not saved yet: it is saved only once it
    // proves the token.
    void begin(const Bytes& token, std::optional<SavedPhone> unsaved);

    // The user asked for a saved phone: the generation a delayed not-found check must still see.
    int64_t look();
    // Whether a look started at `generation` is still unanswered.
    bool stillLooking(int64_t generation) const { return attempt_ == generation && !streaming_; }

    // A finder found the phone with `token` offering a stream; false when the user paused (an answer
    // already on its way when the user disconnected must not connect again).
    bool found(const Bytes& token);

    // Video arrived: the loss, if any, is over.
    void videoFlowing() { lostSince_.reset(); }

    // The connection was lost `now` (monotonic seconds) for `failure`.
    Verdict lost(StreamClient::Failure failure, double now);

    // The phone proved the token: the unsaved phone of its link, once, to be saved now.
    std::optional<SavedPhone> authenticated();

    // Gives up the wanted connection; the unsaved phone it leaves behind, if any.
    std::optional<SavedPhone> giveUp();

    // The user disconnected: nothing is wanted and saved phones are not watched until they ask again.
    void pause();

private:
    void end();

    bool paused_ = false;
    std::optional<SavedPhone> unsaved_;
    bool streaming_ = false;
    std::optional<double> lostSince_;
    int64_t attempt_ = 0;
    Bytes current_;
};

} // namespace tavlo
