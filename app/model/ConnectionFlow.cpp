/*
 * Keeps one connection intent in a few fields. begin() and an accepted found() turn it on,
 * giveUp() and pause() turn it off through end(). These, like look(), raise attempt_, so a check
 * started earlier no longer matches.
 */
#include "app/model/ConnectionFlow.h"

#include <utility>

namespace tavlo {

void ConnectionFlow::begin(const Bytes& token, std::optional<SavedPhone> unsaved) {
    paused_ = false;
    current_ = token;
    unsaved_ = std::move(unsaved);
    streaming_ = true;
    lostSince_.reset();
    ++attempt_;
}

int64_t ConnectionFlow::look() {
    paused_ = false;
    return ++attempt_;
}

bool ConnectionFlow::found(const Bytes& token) {
    if (paused_)
        return false;
    current_ = token;
    // A loss already running keeps its start, so finding the phone again does not prolong the 12
    // seconds.
    if (!streaming_)
        lostSince_.reset();
    streaming_ = true;
    ++attempt_;
    return true;
}

ConnectionFlow::Verdict ConnectionFlow::lost(StreamClient::Failure failure, double now) {
    if (!lostSince_)
        lostSince_ = now;
    if (failure == StreamClient::Failure::wrongKey)
        return Verdict::refused;
    // First lost at 100, a report at 112 still tries on; one at 112.5 gives up.
    if (now - *lostSince_ > giveUpSeconds)
        return Verdict::lost;
    return Verdict::keepTrying;
}

std::optional<SavedPhone> ConnectionFlow::authenticated() {
    return std::exchange(unsaved_, std::nullopt);
}

std::optional<SavedPhone> ConnectionFlow::giveUp() {
    end();
    return std::exchange(unsaved_, std::nullopt);
}

void ConnectionFlow::pause() {
    end();
    unsaved_.reset();
    paused_ = true;
}

void ConnectionFlow::end() {
    current_.clear();
    streaming_ = false;
    lostSince_.reset();
    ++attempt_;
}

} // namespace tavlo
