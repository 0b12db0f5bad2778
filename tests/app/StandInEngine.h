#pragma once

#include "TavloCore/Crypto/Hex.h"
#include "TavloCore/net/IPv4.h"
#include "app/engine/ReceiverEngineInterface.h"

#include <QCoreApplication>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavlo::test {

// A receiver engine that records every operation and lets the test send its reports, each from a
// thread of its own as the real engine's queue and receiving thread would.
class StandInEngine : public ReceiverEngineInterface {
public:
    void setCallbacks(Callbacks callbacks) override {
        callbacks_ = std::move(callbacks);
        callbacksSet = true;
    }
    void beginCode() override { calls.push_back("beginCode"); }
    void cancelCode() override { calls.push_back("cancelCode"); }
    void watch(std::vector<Bytes> tokens) override {
        std::string call = "watch(";
        for (size_t i = 0; i < tokens.size(); ++i) {
            if (i)
                call += ',';
            call += Hex::encode(tokens[i]).substr(0, 4);
        }
        calls.push_back(call + ")");
        watched = std::move(tokens);
    }
    void wake(Bytes token) override { calls.push_back("wake(" + Hex::encode(token).substr(0, 4) + ")"); }
    void stopFinding() override { calls.push_back("stopFinding"); }
    void connect(uint32_t ip, uint16_t port, Bytes token) override {
        calls.push_back("connect(" + ipv4Text(ip) + ":" + std::to_string(port) + "," +
                        Hex::encode(token).substr(0, 4) + ")");
    }
    void disconnect() override { calls.push_back("disconnect"); }

    // Each report comes from another thread; then the main thread runs what it posted.
    void event(const StreamClient::Event& event) {
        offThread([&] { callbacks_.onEvent(event); });
    }
    void code(const std::string& text) {
        offThread([&] { callbacks_.onCode(text); });
    }
    void paired(const FoundPhone& phone) {
        offThread([&] { callbacks_.onPaired(phone); });
    }
    void found(const FoundPhone& phone) {
        offThread([&] { callbacks_.onFound(phone); });
    }

    // The calls so far, and forgets them.
    std::vector<std::string> take() { return std::exchange(calls, {}); }

    std::vector<std::string> calls;
    std::vector<Bytes> watched;
    bool callbacksSet = false;

private:
    template <class F>
    void offThread(F report) {
        std::thread(report).join();
        QCoreApplication::sendPostedEvents();
    }

    Callbacks callbacks_;
};

} // namespace tavlo::test
