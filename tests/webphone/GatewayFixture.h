#pragma once

#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/Crypto/Hex.h"
#include "WsClient.h"
#include "app/webphone/WebPhoneGateway.h"
#include "app/webphone/WebPhoneProof.h"
#include "pairing/NetworkNamespaces.h"
#include "stream/StreamSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

namespace tavlo::test {

// A gateway of the test's own on a free port, with its certificate in a fresh folder, a clock the
// test moves, and every report recorded.
class GatewayFixture : public ::testing::Test {
protected:
    struct Ready {
        uint16_t port;
        Bytes token;
        std::string name;
    };

    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("tavlo-webphone-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        WebPhoneGateway::Settings settings;
        settings.port = 0;
        settings.certificateFolder = folder_.string();
        settings.hostName = "tavlo-test";
        settings.addresses = {0x7F000001};
        settings.linkAddress = linkAddress_;
        WebPhoneGateway::Callbacks callbacks;
        callbacks.onPaired = [this](const Bytes& token, const std::string&) {
            std::lock_guard guard(lock_);
            paired_.push_back(token);
        };
        callbacks.onReady = [this](uint16_t port, const Bytes& token, const std::string& name) {
            std::lock_guard guard(lock_);
            ready_.push_back({port, token, name});
        };
        gateway_ = std::make_unique<WebPhoneGateway>(settings, callbacks, clock_.function());
        // Its sockets and threads belong to the namespace they were made in.
        bool started = namespace_.empty()
                           ? gateway_->start()
                           : NetworkNamespaces::inside(namespace_, [&] { return gateway_->start(); });
        ASSERT_TRUE(started);
    }

    void TearDown() override {
        gateway_.reset();
        std::filesystem::remove_all(folder_);
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(gateway_->port()); }

    // A connection upgraded to the page's WebSocket, its challenge read.
    std::unique_ptr<WsClient> page(Bytes* challenge = nullptr) {
        auto client = std::make_unique<WsClient>(gateway_->port(), true);
        EXPECT_EQ(client->upgrade("/ws", host(), "https://" + host()), 101);
        auto first = client->receive(5);
        EXPECT_TRUE(first);
        if (first && challenge)
            *challenge = *Hex::decode(jsonField(first->text, "c"));
        return client;
    }

    std::string secret() {
        std::string link = gateway_->link();
        return link.substr(link.find('#') + 1);
    }

    struct Answer {
        std::string json;
        Bytes nonce, challenge;
    };
    // Proves `key` as a pairing secret or a token; the gateway's answer.
    Answer hello(WsClient& client, const Bytes& challenge, const Bytes& key, bool pairing,
                 const std::string& quality = "720p30") {
        Bytes nonce = randomBytes(WebPhoneProof::nonceSize);
        Bytes proof = WebPhoneProof::pageProof(key, challenge, nonce);
        client.sendText(std::string("hello ") + (pairing ? "pair " : "token ") + Hex::encode(nonce) + " " +
                        Hex::encode(proof) + " " + quality + " Test browser");
        auto answer = client.receive(15);
        return {answer ? answer->text : std::string(), nonce, challenge};
    }

    // A page that paired with the current code; its token.
    Bytes pair(WsClient& client, const Bytes& challenge) {
        Bytes secretBytes = *Hex::decode(secret());
        Answer answer = hello(client, challenge, secretBytes, true);
        EXPECT_EQ(jsonField(answer.json, "t"), "welcome") << answer.json;
        WebPhoneProof::SealedToken sealed{*Hex::decode(jsonField(answer.json, "iv")),
                                          *Hex::decode(jsonField(answer.json, "box"))};
        auto token = WebPhoneProof::openToken(secretBytes, challenge, answer.nonce, sealed);
        EXPECT_TRUE(token);
        return token.value_or(Bytes{});
    }

    std::vector<Ready> ready() {
        std::lock_guard guard(lock_);
        return ready_;
    }
    std::vector<Bytes> paired() {
        std::lock_guard guard(lock_);
        return paired_;
    }

    std::string namespace_;             // where the gateway listens; empty: here
    uint32_t linkAddress_ = 0x7F000001; // the address its link names
    std::filesystem::path folder_;
    TestClock clock_{TestClock::running};
    std::unique_ptr<WebPhoneGateway> gateway_;
    std::mutex lock_;
    std::vector<Ready> ready_;  // guarded by lock_
    std::vector<Bytes> paired_; // guarded by lock_
};

} // namespace tavlo::test
