#pragma once

#include "ManualClock.h"
#include "MemoryDefaults.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/net/LocalNetwork.h"
#include "TavloCore/net/UDPSocket.h"
#include "TavloCore/sender/PhoneResponder.h"
#include "TavloCore/sender/SavedComputers.h"
#include "support/Loopback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace tavlo::test {

// A network scan that addresses only 127.0.0.1, so that nothing leaves this machine.
inline LocalNetwork::Scan loopbackOnly() {
    return {{loopback}, {}};
}

// A real phone responder on a free UDP port of 127.0.0.1, with a manual clock and callbacks that record
// what they were told. The state it reports is the fixture's `state`.
class ResponderFixture : public ::testing::Test {
protected:
    static constexpr uint16_t streamPort = 5960;
    static constexpr const char* phoneName = "Pixel 9";

    void SetUp() override {
        PhoneResponder::Callbacks callbacks;
        callbacks.state = [this] {
            std::lock_guard guard(lock);
            return state;
        };
        callbacks.accepts = [this](uint32_t ip) {
            std::lock_guard guard(lock);
            return ip != refused;
        };
        callbacks.wake = [this](const std::string& id) {
            std::lock_guard guard(lock);
            wakes.push_back(id);
        };
        callbacks.named = [this](const std::string& name) {
            std::lock_guard guard(lock);
            names.push_back(name);
        };
        callbacks.status = [this](PhoneResponder::Status status) {
            std::lock_guard guard(lock);
            statuses.push_back(status);
        };
        responder = std::make_unique<PhoneResponder>(token, computers, phoneName, streamPort, callbacks,
                                                     clock.function());
        ASSERT_TRUE(responder->start(0));
        port = *responder->port();
    }

    void TearDown() override { responder->close(); }

    void setState(PhoneResponder::State next) {
        std::lock_guard guard(lock);
        state = std::move(next);
    }

    template <class T>
    T read(const T& field) {
        std::lock_guard guard(lock);
        return field;
    }

    // Waits (a few seconds at most) until `done` holds; for effects of the responder's thread.
    template <class Done>
    bool eventually(Done done) {
        for (int i = 0; i < 300; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    const Bytes token = randomBytes(16);
    ManualClock clock;
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    std::shared_ptr<SavedComputers> computers = std::make_shared<SavedComputers>(defaults);
    std::unique_ptr<PhoneResponder> responder;
    uint16_t port = 0;

    std::mutex lock;
    PhoneResponder::State state{true, false, std::nullopt}; // guarded by lock
    uint32_t refused = 0;                                   // guarded by lock
    std::vector<std::string> wakes, names;                  // guarded by lock
    std::vector<PhoneResponder::Status> statuses;           // guarded by lock
};

// A socket on 127.0.0.1 that plays the other end.
struct Peer {
    UDPSocket socket{0, false, false};

    void send(ByteView bytes, uint16_t port) { socket.send(bytes, loopback, port); }

    // The next datagram within `timeout` seconds.
    std::optional<Datagram> receive(double timeout = 3) { return socket.receive(timeout); }
};

} // namespace tavlo::test
